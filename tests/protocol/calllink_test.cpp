// The link's frames and socket rules, without a brick.

#include "protocol/calllink.h"
#include "protocol/socketpath.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calllink = protocol::calllink;

namespace {

// Writes the length, low byte first, and then the body. The length is not taken from the body, so
// a test can announce more bytes than it sends.
std::vector<std::uint8_t> frame(std::uint32_t length, std::vector<std::uint8_t> body)
{
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    for (std::uint8_t b : body)
        out.push_back(b);
    return out;
}

TEST(Frames, RoundTripWholeAndByteByByte)
{
    // Picked for the edges: the largest and smallest 16-bit values, 65535 in the third field, a
    // reply with a nonzero fourth field and no values, and a message with as many values as are
    // allowed.
    const std::vector<calllink::Message> messages = {
        {calllink::Kind::Request, calllink::id::SetInputMode, 7, 0, {0, 4, 0}},
        {calllink::Kind::Reply, calllink::id::ReadLogEntries, 65535, 0, {9, 0, -32768, 32767, -1, 57}},
        {calllink::Kind::Reply, calllink::id::ReadLogEntries, 1, 3, {}},
        {calllink::Kind::Event, calllink::id::OnDownloadDone, 0, 0, {0, 1}},
        {calllink::Kind::Reply, 1, 2, 0, std::vector<std::int16_t>(calllink::kMaxValues, -2)},
    };
    std::vector<std::uint8_t> stream;
    for (const auto& m : messages)
        calllink::encode(m, stream);

    calllink::Decoder whole;
    whole.feed(stream.data(), stream.size());
    for (const auto& m : messages)
        EXPECT_EQ(whole.next(), m);
    // Running out of frames gives an empty result without marking the decoder as failed. Callers
    // need failed() to tell the two apart.
    EXPECT_FALSE(whole.next());
    EXPECT_FALSE(whole.failed());

    calllink::Decoder bytewise;
    std::vector<calllink::Message> got;
    for (std::uint8_t b : stream) {
        bytewise.feed(&b, 1);
        // Most single bytes complete no frame, so an empty result must leave the part read so far
        // in place for the next feed().
        while (auto m = bytewise.next())
            got.push_back(*m);
    }
    EXPECT_EQ(got, messages);
    EXPECT_EQ(bytewise.buffered(), 0u);
}

TEST(Frames, MalformedAndOversizedFail)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // A body starts with five bytes of header, so 4 is too short, and values take two bytes each,
    // so 6 leaves half a value. The two bad kinds have correct lengths, which leaves the kind as
    // the one thing to refuse.
    const std::vector<Case> cases = {
        {"oversized length", frame(calllink::kMaxBody + 1, {})},
        {"huge length", frame(0xFFFFFFFFu, {1, 22})},
        {"body shorter than its header", frame(4, {1, 22, 0, 0})},
        {"odd value bytes", frame(6, {1, 22, 0, 0, 0, 9})},
        {"unknown kind 0", frame(5, {0, 22, 0, 0, 0})},
        {"unknown kind 4", frame(5, {4, 22, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calllink::Decoder d;
        d.feed(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(d.next());
        EXPECT_TRUE(d.failed());
        EXPECT_FALSE(d.error().empty());
        // A failed decoder stays failed, whatever follows.
        const auto good = calllink::encode({calllink::Kind::Request, 22, 1, 0, {}});
        // This frame is valid by itself. It must still not come out, because after a bad length
        // there is no telling where the next frame starts.
        d.feed(good.data(), good.size());
        EXPECT_FALSE(d.next());
    }
}

TEST(Frames, OversizedLengthFailsBeforeTheBodyArrives)
{
    calllink::Decoder d;
    // Four bytes announce a body of 1 GiB. The decoder has to refuse on the length alone, since
    // waiting for the body would mean collecting all of it first.
    const auto header = frame(1u << 30, {});
    d.feed(header.data(), header.size());
    EXPECT_FALSE(d.next());
    EXPECT_TRUE(d.failed());
}

TEST(Frames, TraceLines)
{
    // A line holds the name and the values; the kind and the other two numbers are left out. An id
    // without a name is printed as its number, as 99 shows.
    EXPECT_EQ(calllink::traceLine({calllink::Kind::Request, 43, 1, 0, {0, 4, 0}}), "SetInputMode 0 4 0");
    EXPECT_EQ(calllink::traceLine({calllink::Kind::Request, 53, 1, 0, {}}), "EndRepeat");
    EXPECT_EQ(calllink::traceLine({calllink::Kind::Request, 59, 1, 0, {2, -1}}), "WaitFor 2 -1");
    EXPECT_EQ(calllink::traceLine({calllink::Kind::Event, 4, 0, 0, {0, 1}}), "OnDownloadDone 0 1");
    EXPECT_EQ(calllink::traceLine({calllink::Kind::Request, 99, 1, 0, {5}}), "99 5");
}

TEST(SocketRules, PathFollowsTheRuntimeDirectory)
{
    // The variable belongs to the whole process, so its value is kept before the test changes it.
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/run/user/4711");
    EXPECT_EQ(protocol::sock::socketPath(3), "/run/user/4711/quorvel/brick-3");
    qunsetenv("XDG_RUNTIME_DIR");
    const std::string fallback = protocol::sock::runtimeDir();
    // The user's number is part of the fallback name, which keeps two users apart. The directory
    // above it is left open, so the test searches for the name instead of comparing the whole
    // path.
    EXPECT_NE(fallback.find("quorvel-" + std::to_string(getuid())), std::string::npos);
    qputenv("XDG_RUNTIME_DIR", old);
}

// The reason a socket rule refused, empty when it did not.
std::string why(const protocol::Result<>& r) { return r ? std::string() : r.error(); }

TEST(SocketRules, DirectoryIsCreatedPrivateAndRefusedWhenOpenOrForeign)
{
    QTemporaryDir tmp;
    const std::string fresh = (tmp.path() + "/fresh").toStdString();
    EXPECT_TRUE(protocol::sock::ensureRuntimeDir(fresh, getuid()).ok());
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    struct Case {
        const char* what;
        mode_t mode;
        const char* reason;
    };
    // 0701 lets others pass through without listing, and even that single bit must be enough for a
    // refusal.
    for (const Case& c : {Case{"group may enter", 0750, "offen"}, Case{"others may enter", 0701, "offen"},
                          Case{"everyone", 0777, "offen"}}) {
        SCOPED_TRACE(c.what);
        const std::string dir = (tmp.path() + "/" + c.what).toStdString();
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        // The mode given to mkdir is cut by the process's umask: with 022, 0777 would become 0755.
        // chmod sets exactly the bits the case asks for.
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        const std::string reason = why(protocol::sock::ensureRuntimeDir(dir, getuid()));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
    // Owned by someone else: seen through the expected owner.
    EXPECT_NE(why(protocol::sock::ensureRuntimeDir(fresh, getuid() + 1)).find("anderen Benutzer"), std::string::npos);

    const std::string file = (tmp.path() + "/plain").toStdString();
    // creat returns a descriptor, or -1 on failure, and closing -1 fails too, so one check covers
    // both steps.
    ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
    EXPECT_NE(why(protocol::sock::ensureRuntimeDir(file, getuid())).find("kein Verzeichnis"), std::string::npos);
    const std::string link = (tmp.path() + "/link").toStdString();
    // The link leads to a directory that passed above. It must be refused all the same, so the
    // rule has to look at the link itself and not at what it leads to.
    ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
    EXPECT_NE(why(protocol::sock::ensureRuntimeDir(link, getuid())).find("kein Verzeichnis"), std::string::npos);
}

TEST(SocketRules, PeerOfAnotherUserIsRefused)
{
    // Both ends belong to this process, so the peer's user is the one running the test. A foreign
    // peer is then played by expecting the next user number.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    uid_t uid = 0;
    ASSERT_TRUE(protocol::sock::peerUid(fds[0], &uid));
    EXPECT_EQ(uid, getuid());
    EXPECT_TRUE(protocol::sock::checkPeer(fds[0], getuid()).ok());
    EXPECT_NE(why(protocol::sock::checkPeer(fds[0], getuid() + 1)).find("anderen Benutzer"), std::string::npos);
    ::close(fds[0]);
    ::close(fds[1]);
    // A pipe has no peer whose user could be asked for. An unanswered question must count as a
    // refusal, not as a match.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    EXPECT_FALSE(protocol::sock::checkPeer(pipeFds[0], getuid()).ok());  // no socket: cannot be checked
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

}  // namespace
