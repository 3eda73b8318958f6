// The one port search (tower/port_search.h) that the control, the firmware
// loader and the practice launcher share: for a table of what is there on
// port 1 (a device QUORVEL_TOWER_1 names, a virtual brick's call link, its
// published tower, a USB tower in a fake sysfs), which one answers, for the
// control and for the loader, which leaves the call link out. Then what does
// not count (a published tower whose brick is gone, a link that leads
// nowhere) and the folder that must be the user's own, and the control
// reaching a published tower through the search.

#include "tower/port_search.h"

#include "protocol/socketpath.h"
#include "protocol/towerlock.h"
#include "support/brick_process.h"
#include "support/control_support.h"
#include "support/env_var.h"
#include "support/fake_sysfs.h"
#include "support/fake_tower_brick.h"
#include "support/qstring_print.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace testsupport;
using Kind = tower::PortAnswer::Kind;
namespace calllink = protocol::calllink;

namespace {

// Something that accepts at the call link's socket, as a virtual brick does.
class CallLinkListener {
public:
    explicit CallLinkListener(const std::string& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.data(), path.size());
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(m_fd, 8), 0);
    }
    ~CallLinkListener()
    {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }

private:
    std::string m_path;
    int m_fd = -1;
};

// A virtual brick's published tower: the link tower-1 to a terminal and the
// lock beside it, held while `alive`, else left behind as a brick that was
// killed leaves it.
class PublishedTower {
public:
    PublishedTower(const std::string& terminal, bool alive)
        : m_link(protocol::sock::runtimeDir() + "/tower-1")
    {
        EXPECT_TRUE(protocol::sock::ensureRuntimeDir(protocol::sock::runtimeDir(), ::getuid()).ok());
        EXPECT_EQ(::symlink(terminal.c_str(), m_link.c_str()), 0) << std::strerror(errno);
        const protocol::Result<int> held = protocol::towerlock::hold(m_link, terminal);
        EXPECT_TRUE(held.ok());
        if (held && alive)
            m_lock = held.value();
        else if (held)
            ::close(held.value());
    }
    ~PublishedTower()
    {
        if (m_lock >= 0)
            protocol::towerlock::release(m_link, m_lock);
        ::unlink(protocol::towerlock::lockPath(m_link).c_str());
        ::unlink(m_link.c_str());
    }
    QString link() const { return QString::fromStdString(m_link); }

private:
    std::string m_link;
    int m_lock = -1;
};

struct There {
    bool named = false, callLink = false, published = false, usb = false;
};

std::string what(const There& t)
{
    std::string s;
    for (const auto& [on, name] : {std::pair{t.named, "named "}, std::pair{t.callLink, "call-link "},
                                   std::pair{t.published, "published "}, std::pair{t.usb, "usb"}})
        if (on)
            s += name;
    return s.empty() ? "nothing" : s;
}

class PortSearchTest : public ::testing::Test {
protected:
    PortSearchTest() : sysfs({{QStringLiteral("tower0"), std::string()}}), empty({}) {}

    // Sets up what the case has on port 1 and searches it both ways.
    std::pair<tower::Result<tower::PortAnswer>, tower::Result<tower::PortAnswer>> search(const There& t)
    {
        std::unique_ptr<EnvVar> named;
        if (t.named)
            named = std::make_unique<EnvVar>("QUORVEL_TOWER_1", QByteArray("/nonexistent/ttyS7"));
        EXPECT_TRUE(protocol::sock::ensureRuntimeDir(protocol::sock::runtimeDir(), ::getuid()).ok());
        std::unique_ptr<CallLinkListener> listener;
        if (t.callLink)
            listener = std::make_unique<CallLinkListener>(protocol::sock::socketPath(1));
        std::unique_ptr<PublishedTower> published;
        if (t.published)
            published = std::make_unique<PublishedTower>(terminal.slavePath(), true);
        tower::PortSearch how;
        const FakeSysfs& roots = t.usb ? sysfs : empty;
        how.sysRoot = roots.sys();
        how.devRoot = roots.dev();
        const auto all = tower::searchPort(1, how);
        how.towersOnly = true;
        const auto towers = tower::searchPort(1, how);
        return {all, towers};
    }

    RuntimeDir runtime;
    FakeTowerBrick terminal;
    FakeSysfs sysfs, empty;
};

TEST_F(PortSearchTest, TheFirstThatIsThereAnswersInTheControlsOrder)
{
    struct Case {
        There there;
        Kind control;  // all four
        Kind loader;   // towers only
    };
    const std::vector<Case> cases = {
        {{}, Kind::Nothing, Kind::Nothing},
        {{.usb = true}, Kind::UsbTower, Kind::UsbTower},
        {{.published = true, .usb = true}, Kind::PublishedTower, Kind::PublishedTower},
        {{.callLink = true}, Kind::CallLink, Kind::Nothing},
        {{.callLink = true, .usb = true}, Kind::CallLink, Kind::UsbTower},
        {{.callLink = true, .published = true, .usb = true}, Kind::CallLink, Kind::PublishedTower},
        {{.named = true, .callLink = true, .published = true, .usb = true}, Kind::NamedDevice, Kind::NamedDevice},
        // The user's choice counts even where nothing is behind it.
        {{.named = true, .usb = true}, Kind::NamedDevice, Kind::NamedDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(what(c.there));
        const auto [all, towers] = search(c.there);
        ASSERT_TRUE(all.ok()) << all.error();
        ASSERT_TRUE(towers.ok()) << towers.error();
        EXPECT_EQ(all.value().kind, c.control);
        EXPECT_EQ(towers.value().kind, c.loader);
    }
}

TEST_F(PortSearchTest, EachAnswerSaysWhereItIs)
{
    const auto [named, namedTowers] = search({.named = true});
    EXPECT_EQ(named.value().device.path, QStringLiteral("/nonexistent/ttyS7"));
    EXPECT_EQ(named.value().description(), QStringLiteral("/nonexistent/ttyS7 aus QUORVEL_TOWER_1"));
    const auto [call, callTowers] = search({.callLink = true});
    EXPECT_EQ(call.value().socketPath, QString::fromStdString(protocol::sock::socketPath(1)));
    const auto [published, publishedTowers] = search({.published = true});
    EXPECT_EQ(published.value().device.path, QString::fromStdString(protocol::sock::runtimeDir() + "/tower-1"));
    EXPECT_EQ(published.value().device.kind, tower::TowerDevice::Kind::Serial);
    const auto [usb, usbTowers] = search({.usb = true});
    EXPECT_EQ(usb.value().device.path, sysfs.dev() + QStringLiteral("/usb/tower0"));
    EXPECT_EQ(usb.value().device.kind, tower::TowerDevice::Kind::Usb);
    EXPECT_EQ(usb.value().description(), QStringLiteral("USB-Tower %1").arg(usb.value().device.path));
}

// A published tower counts only while its brick holds the lock and its
// link leads somewhere: what a killed brick left behind lets the search go
// on to the USB tower.
TEST_F(PortSearchTest, APublishedTowerWhoseBrickIsGoneDoesNotAnswer)
{
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "link to nothing" : "lock not held");
        const std::string target = dangling ? protocol::sock::runtimeDir() + "/gone-pts" : terminal.slavePath();
        PublishedTower left(target, false);
        tower::PortSearch how;
        how.sysRoot = sysfs.sys();
        how.devRoot = sysfs.dev();
        for (const bool towersOnly : {false, true}) {
            how.towersOnly = towersOnly;
            const auto found = tower::searchPort(1, how);
            ASSERT_TRUE(found.ok()) << found.error();
            EXPECT_EQ(found.value().kind, Kind::UsbTower);
        }
    }
}

// The folder of the call link and the published tower must be the user's
// own, closed to others: the search says so rather than go past it. A device
// the user named comes before it.
TEST_F(PortSearchTest, AFolderOpenToOthersIsRefused)
{
    const std::string dir = protocol::sock::runtimeDir();
    ASSERT_TRUE(protocol::sock::ensureRuntimeDir(dir, ::getuid()).ok());
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    tower::PortSearch how;
    how.sysRoot = sysfs.sys();
    how.devRoot = sysfs.dev();
    for (const bool towersOnly : {false, true}) {
        how.towersOnly = towersOnly;
        const auto found = tower::searchPort(1, how);
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error(), "Das Verzeichnis " + dir + " für die Verbindung zum Brick ist für andere Benutzer offen");
    }
    EnvVar named("QUORVEL_TOWER_1", QByteArray("/dev/ttyS0"));
    const auto found = tower::searchPort(1, how);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value().kind, Kind::NamedDevice);
    ::chmod(dir.c_str(), 0700);
}

// The control opens what the search finds, the published tower too.
TEST_F(PortSearchTest, TheControlReachesAPublishedTower)
{
    FakeTowerBrick brick;
    PublishedTower published(brick.slavePath(), true);
    auto control = makeControl();
    control->setDeviceRoots(empty.sys(), empty.dev());
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    EXPECT_TRUE(control->onTower());
    EXPECT_TRUE(call(*control, calllink::id::BrickResponds).toBool());
}

}  // namespace
