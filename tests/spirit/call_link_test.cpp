// The brick control against peers that are no brick: one that sends more
// than a brick ever would, and a brick too busy to take the connection.

#include "support/brick_process.h"
#include "support/scripted_peer.h"
#include "support/control_support.h"
#include "protocol/socketpath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace testsupport;
namespace calllink = protocol::calllink;

namespace {

const calllink::Message kTransferDone{calllink::Kind::Event, calllink::id::OnDownloadDone, 0, 0, {0, 1}};

// Far more than any brick sends, yet bounded so that a control that reads it
// all still comes back.
constexpr std::size_t kFloodBytes = 16u << 20;
constexpr int kFloodMs = 3000;

class CallLinkAbuseTest : public ::testing::Test {
protected:
    RuntimeDir runtime;
    std::shared_ptr<spirit::SpiritCtrl> control = makeControl();
    RecordingSink sink;
    bool lost = false;

    void SetUp() override
    {
        ASSERT_TRUE(control);
        ASSERT_TRUE(protocol::sock::ensureRuntimeDir(protocol::sock::runtimeDir(), ::getuid()).ok());
        control->advise(&sink);
        QObject::connect(&control->callLink(), &spirit::CallLink::lost, [this] { lost = true; });
    }
    void TearDown() override { control->advise(nullptr); }
    std::string path() const { return protocol::sock::socketPath(1); }
};

TEST_F(CallLinkAbuseTest, PeerSendingMoreThanABrickWouldBreaksTheLink)
{
    struct Case {
        const char* what;
        ScriptedPeer::Script script;
        bool openLinkAnswers;  // the peer misbehaves only once the calls are done
        bool startTransfer;
        std::vector<std::pair<int, int>> events;  // what the window gets to see
    };
    const std::vector<Case> cases = {
        {"events while a call waits",
         [](ScriptedPeer::Conn& c) {
             const auto request = c.readRequest();
             c.flood(kTransferDone, kFloodBytes, kFloodMs);
             if (request)
                 c.reply(*request, {1});
         },
         false, false, {}},
        {"replies nobody asked for",
         [](ScriptedPeer::Conn& c) {
             const auto request = c.readRequest();
             if (!request)
                 return;
             c.flood({calllink::Kind::Reply, request->id, static_cast<std::uint16_t>(request->seq + 100), 0, {1}},
                     kFloodBytes, kFloodMs);
             c.reply(*request, {1});
         },
         false, false, {}},
        {"events while idle",
         [](ScriptedPeer::Conn& c) {
             if (const auto request = c.readRequest())
                 c.reply(*request, {1});
             if (c.awaitProceed())
                 c.flood(kTransferDone, kFloodBytes, kFloodMs);
         },
         true, false, {}},
        {"a transfer that ends twice",
         [](ScriptedPeer::Conn& c) {
             if (const auto open = c.readRequest())
                 c.reply(*open, {1});
             if (const auto end = c.readRequest())
                 c.reply(*end, {1});
             if (!c.awaitProceed())
                 return;
             c.send(kTransferDone);
             c.send(kTransferDone);
             c.readRequest();  // until the control hangs up
         },
         true, true, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.events.clear();
        lost = false;
        ScriptedPeer peer(path());
        ASSERT_TRUE(peer.listening());
        peer.serve(c.script);
        const QString error = errorOf([&] {
            EXPECT_EQ(call(*control, calllink::id::OpenLink).toBool(), c.openLinkAnswers);
            if (c.startTransfer) {
                EXPECT_EQ(call(*control, calllink::id::EndTaskDefinition).intValue(), 1);
            }
        });
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        peer.proceed();
        // The link breaks: the control hangs up on the peer, and the window
        // learns of it after every event that came before.
        ASSERT_TRUE(spinUntil([&] { return lost; }, 10000));
        EXPECT_FALSE(control->linkOpen());
        EXPECT_EQ(sink.events, c.events);
        ASSERT_TRUE(spinUntil([&] { return peer.finished(); }, 10000));
        EXPECT_TRUE(peer.closedByControl());
    }
}

TEST_F(CallLinkAbuseTest, BrickTooBusyToTakeTheConnectionIsNoContact)
{
    // A brick that takes no connection, with its queue of waiting ones full.
    ScriptedPeer busy(path(), 0);
    ASSERT_TRUE(busy.listening());
    std::vector<int> waiting;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path().c_str(), sizeof addr.sun_path - 1);
    bool full = false;
    for (int k = 0; k < 64 && !full; ++k) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        full = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EAGAIN;
        waiting.push_back(fd);
    }
    ASSERT_TRUE(full);

    bool opened = true, responds = true;
    const QString error = errorOf([&] {
        opened = call(*control, calllink::id::OpenLink).toBool();
        responds = call(*control, calllink::id::BrickResponds).toBool();
    });
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_FALSE(opened);
    EXPECT_FALSE(responds);
    EXPECT_FALSE(control->linkOpen());
    for (int fd : waiting)
        ::close(fd);
}

}  // namespace
