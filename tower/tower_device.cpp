#include "tower_device.h"

#include "protocol/towerlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace tower {

namespace {

std::optional<std::uint16_t> readHexId(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const uint v = QString::fromLatin1(f.read(16)).trimmed().toUInt(&ok, 16);
    if (!ok || v > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

// tower0 before tower1 before tower10.
bool nodeNameLess(const QString& a, const QString& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

QString userName()
{
    if (const passwd* pw = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return QStringLiteral("$USER");
}

QString where(const TowerDevice& d)
{
    return d.variable.isEmpty() ? QStringLiteral("Das Gerät %1 des USB-Towers").arg(d.path)
                                : QStringLiteral("Das Gerät %1 aus %2").arg(d.path, d.variable);
}

Failure unavailable(const QString& text) { return failure(Failure::Kind::Unavailable, text); }

// The kernel's major number of usbmisc devices, the USB tower's among them.
constexpr unsigned kUsbMiscMajor = 180;

Failure openFailure(const TowerDevice& d, int error)
{
    const QString device = where(d);
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return unavailable(d.variable.isEmpty()
                               ? QStringLiteral("%1 gibt es nicht; stecken Sie den Tower ein").arg(device)
                               : QStringLiteral("%1 gibt es nicht; stecken Sie den Tower ein oder setzen Sie %2 "
                                                "auf den richtigen Namen")
                                     .arg(device, d.variable));
    case EACCES:
    case EPERM: {
        struct stat st {};
        QString groupName;
        const bool known = ::stat(QFile::encodeName(d.path).constData(), &st) == 0;
        if (known)
            if (const struct group* g = ::getgrgid(st.st_gid))
                groupName = QString::fromLocal8Bit(g->gr_name);
        // The USB tower's node is the kernel's usbmisc device; anything else
        // is a serial line.
        const bool usbNode = (d.kind == TowerDevice::Kind::Usb && d.variable.isEmpty()) ||
                             (known && S_ISCHR(st.st_mode) && ::major(st.st_rdev) == kUsbMiscMajor);
        if (groupName.isEmpty() || groupName == QLatin1String("root")) {
            if (usbNode)
                return unavailable(QStringLiteral("%1 darf nur root öffnen; die udev-Regel für den Tower gibt es "
                                                  "dem angemeldeten Benutzer: installieren Sie sie und stecken Sie "
                                                  "den Tower neu ein")
                                       .arg(device));
            return unavailable(QStringLiteral("%1 darf nur root öffnen; serielle Schnittstellen gehören sonst der "
                                              "Gruppe dialout: geben Sie sie dieser Gruppe, treten Sie ihr bei (sudo "
                                              "adduser %2 dialout) und melden Sie sich neu an")
                                   .arg(device, userName()));
        }
        return unavailable(QStringLiteral("%1 darf nur die Gruppe %2 öffnen; treten Sie ihr bei (sudo adduser %3 "
                                          "%2) und melden Sie sich neu an")
                               .arg(device, groupName, userName()));
    }
    case EBUSY:
        return unavailable(QStringLiteral("%1 ist belegt; beenden Sie das Programm, das den Tower benutzt").arg(device));
    case ENXIO:
    case ENODEV:
        return unavailable(QStringLiteral("%1 hat kein Gerät dahinter; stecken Sie den Tower neu ein").arg(device));
    default:
        return unavailable(QStringLiteral("%1 lässt sich nicht öffnen (%2)")
                               .arg(device, QString::fromLocal8Bit(std::strerror(error))));
    }
}

namespace towerlock = protocol::towerlock;

// A virtual brick's published tower is used only while its brick lives and
// only when the path leads to the terminal the brick serves: the link a
// killed brick left behind may name somebody else's terminal by now. The
// device number of that terminal, or nothing for a device nobody publishes.
// A link of the user's own to the published tower counts as the published
// tower: each link on the way is looked at, not only the name given.
towerlock::Publication publication(const std::string& path)
{
    std::string hop = path;
    for (int i = 0; i < 8; ++i) {
        const towerlock::Publication pub = towerlock::examine(hop);
        if (pub.state != towerlock::Publication::State::None)
            return pub;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(hop.c_str(), target, sizeof target - 1);
        if (n <= 0)
            break;
        const std::string next(target, static_cast<std::size_t>(n));
        const std::size_t slash = hop.rfind('/');
        hop = next.front() == '/' || slash == std::string::npos ? next : hop.substr(0, slash + 1) + next;
    }
    return {};
}

Result<std::optional<dev_t>> publishedTerminal(const TowerDevice& d, const QByteArray& native)
{
    const towerlock::Publication pub = publication(native.toStdString());
    if (pub.state == towerlock::Publication::State::None)
        return std::optional<dev_t>();
    if (pub.state == towerlock::Publication::State::Stale)
        return unavailable(QStringLiteral("%1 gehört zu einem virtuellen Brick, der nicht mehr läuft; starten Sie "
                                          "ihn wieder (quorvel-brick --tower)")
                               .arg(where(d)));
    struct stat terminal {}, named {};
    if (pub.terminal.empty() || ::stat(pub.terminal.c_str(), &terminal) != 0 || !S_ISCHR(terminal.st_mode) ||
        ::stat(native.constData(), &named) != 0 || named.st_rdev != terminal.st_rdev)
        return unavailable(QStringLiteral("%1 führt nicht zum Terminal seines virtuellen Bricks (%2); starten Sie "
                                          "den virtuellen Brick neu (quorvel-brick --tower)")
                               .arg(where(d), QString::fromStdString(pub.terminal)));
    return std::optional<dev_t>(terminal.st_rdev);
}

// 2400 baud, 8 data bits, odd parity, 1 stop bit, no flow control, raw.
bool setSerialLine(int fd)
{
    termios t {};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | PARENB | PARODD | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, B2400) != 0 || ::cfsetospeed(&t, B2400) != 0)
        return false;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        // A pseudo-terminal keeps no parity, and refuses a second request
        // for it while nothing else changes; by way of a line without
        // parity it takes the request again.
        termios plain = t;
        plain.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
        if (::tcsetattr(fd, TCSANOW, &plain) != 0 || ::tcsetattr(fd, TCSANOW, &t) != 0)
            return false;
    }
    ::tcflush(fd, TCIOFLUSH);
    return true;
}

}  // namespace

QString towerVariable(int port) { return QStringLiteral("QUORVEL_TOWER_%1").arg(port); }

std::optional<TowerDevice> towerFromEnvironment(int port)
{
    const QString name = towerVariable(port);
    const QString path = qEnvironmentVariable(name.toLatin1().constData());
    if (path.isEmpty())
        return std::nullopt;
    return TowerDevice{path, TowerDevice::Kind::Serial, name};
}

std::vector<QString> usbTowerNodes(const QString& sysRoot, const QString& devRoot)
{
    std::vector<QString> names;
    const QDir cls(sysRoot + QStringLiteral("/class/usbmisc"));
    for (const QString& name : cls.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        // The class device's "device" is the USB interface; its parent, the
        // USB device, carries the ids.
        const QString iface = QFileInfo(cls.filePath(name) + QStringLiteral("/device")).canonicalFilePath();
        if (iface.isEmpty())
            continue;
        const QString usbDevice = QFileInfo(iface).path();
        if (readHexId(usbDevice + QStringLiteral("/idVendor")) == kTowerVendorId &&
            readHexId(usbDevice + QStringLiteral("/idProduct")) == kTowerProductId)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), nodeNameLess);
    std::vector<QString> nodes;
    for (const QString& n : names)
        nodes.push_back(devRoot + QStringLiteral("/usb/") + n);
    return nodes;
}

std::optional<TowerDevice> usbTower(int port, const QString& sysRoot, const QString& devRoot)
{
    const std::vector<QString> nodes = usbTowerNodes(sysRoot, devRoot);
    if (port < 1 || static_cast<std::size_t>(port) > nodes.size())
        return std::nullopt;
    return TowerDevice{nodes[static_cast<std::size_t>(port - 1)], TowerDevice::Kind::Usb, {}};
}

Result<OpenedTower> openTowerDevice(const TowerDevice& device)
{
    const QByteArray native = QFile::encodeName(device.path);
    const Result<std::optional<dev_t>> published = publishedTerminal(device, native);
    if (!published)
        return published.failure();
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return openFailure(device, errno);
    if (!S_ISCHR(st.st_mode))
        return unavailable(QStringLiteral("%1 ist keine serielle Schnittstelle und kein Tower").arg(where(device)));
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return openFailure(device, errno);
    if (const std::optional<dev_t> terminal = published.value()) {
        // The brick may have ended between the look and the opening.
        struct stat got {};
        const Result<std::optional<dev_t>> still = publishedTerminal(device, native);
        if (::fstat(fd, &got) != 0 || got.st_rdev != *terminal || !still || still.value() != terminal) {
            ::close(fd);
            return still ? unavailable(QStringLiteral("%1 führt nicht zum Terminal seines virtuellen Bricks; "
                                                      "starten Sie den virtuellen Brick neu (quorvel-brick --tower)")
                                           .arg(where(device)))
                         : still.failure();
        }
    }
    // One program at a time on a tower: a second one would talk over the
    // first. The lock is taken before anything is written or set, so the
    // first goes on undisturbed (the terminal's own exclusive mode does not
    // hold against root; this lock holds between our programs).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return openFailure(device, error == EWOULDBLOCK ? EBUSY : error);
    }
    TowerDevice opened = device;
    // A device found by the USB search is the tower's node whatever it is;
    // a named one is a serial line exactly when it is a terminal.
    if (!device.variable.isEmpty())
        opened.kind = ::isatty(fd) ? TowerDevice::Kind::Serial : TowerDevice::Kind::Usb;
    if (opened.kind == TowerDevice::Kind::Serial && !setSerialLine(fd)) {
        const int error = errno;
        ::close(fd);
        return unavailable(QStringLiteral("%1 lässt sich nicht auf 2400 Baud, 8 Bit, ungerade Parität einstellen (%2)")
                               .arg(where(device), QString::fromLocal8Bit(std::strerror(error))));
    }
    return OpenedTower{fd, opened};
}

}  // namespace tower
