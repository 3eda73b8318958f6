#include "tower_port.h"

#include "protocol/socketpath.h"
#include "vbrick/brick.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace vbrick {

namespace {

QString sysError(const char* what) { return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno))); }

}  // namespace

TowerPort::TowerPort(Brick* brick, QObject* parent) : QObject(parent), m_brick(brick), m_requests(*brick)
{
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TowerPort::flushDue);
}

TowerPort::~TowerPort() { close(); }

qint64 TowerPort::byteNs() const { return static_cast<qint64>(std::llround(kByteSeconds * 1e9 / m_speed)); }

bool TowerPort::open(int port, QString* error)
{
    const std::string dir = protocol::sock::socketDir();
    const std::string refused = protocol::sock::ensureSocketDir(dir, ::getuid());
    if (!refused.empty()) {
        *error = QString::fromStdString(refused);
        return false;
    }
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        *error = sysError("cannot open a pseudo-terminal");
        close();
        return false;
    }
    char name[PATH_MAX] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0) {
        *error = sysError("cannot name the pseudo-terminal");
        close();
        return false;
    }
    m_terminal = QString::fromLocal8Bit(name);
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0) {
        *error = sysError("cannot open the pseudo-terminal's other end");
        close();
        return false;
    }
    // Raw bytes both ways: no echo by the line discipline, no translation
    // of CR, no signals from bytes that happen to be ^C.
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B2400);
    ::cfsetospeed(&tio, B2400);
    ::tcsetattr(m_slave, TCSANOW, &tio);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);

    // Publish: a link beside the socket, put in place by rename so a stale
    // one is replaced in one step.
    const std::string link = dir + "/tower-" + std::to_string(port);
    const std::string fresh = link + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(name, fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0) {
        *error = sysError("cannot publish the tower");
        ::unlink(fresh.c_str());
        close();
        return false;
    }
    m_linkPath = QString::fromStdString(link);
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TowerPort::onReadable);
    return true;
}

void TowerPort::close()
{
    if (!m_linkPath.isEmpty()) {
        // Only our own link: another brick may have taken the name since.
        const QByteArray link = QFile::encodeName(m_linkPath);
        char target[PATH_MAX] = {};
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && QString::fromLocal8Bit(target, static_cast<int>(n)) == m_terminal)
            ::unlink(link.constData());
        m_linkPath.clear();
    }
    delete m_notifier;
    m_notifier = nullptr;
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
    m_timer.stop();
    m_queue.clear();
}

void TowerPort::trace(const std::string& line)
{
    if (m_trace)
        m_trace("tower " + line);
}

void TowerPort::onReadable()
{
    std::uint8_t buf[512];
    for (int rounds = 0; rounds < 64; ++rounds) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            return;  // EAGAIN: all read; the slave we hold keeps EIO away
        received(buf, static_cast<std::size_t>(n));
    }
}

void TowerPort::received(const std::uint8_t* data, std::size_t size)
{
    const qint64 now = nowNs();
    // Light sent while the brick still answers, or right after, is lost in
    // the brick's own: the sender has to keep the gap.
    const bool lost = m_replyEndNs >= 0 && now < m_replyEndNs + static_cast<qint64>(kGapSeconds * 1e9 / m_speed);
    if (m_queue.size() + size > kMaxQueued) {
        trace("Lost " + std::to_string(size));
        return;
    }
    if (m_echo)
        queueBytes({data, data + size});
    else
        queuePause(static_cast<qint64>(size) * byteNs());  // the request's own time on the light path
    if (lost) {
        trace("Lost " + std::to_string(size));
        return;
    }
    m_parser.feed(data, size);
    while (auto r = m_parser.next()) {
        switch (r->kind) {
        case protocol::tower::RequestParser::Result::Request: answer(r->payload); break;
        case protocol::tower::RequestParser::Result::BadChecksum: trace("BadChecksum"); break;
        case protocol::tower::RequestParser::Result::Skipped: trace("Skipped " + std::to_string(r->payload.size())); break;
        }
    }
}

void TowerPort::answer(const std::vector<std::uint8_t>& payload)
{
    ++m_requestCount;
    std::string line = TowerRequests::describe(payload);
    const std::string kind = line.substr(0, line.find(' '));
    const int ofKind = ++m_kindCount[kind];
    if ((m_faults.silentFrom > 0 && m_requestCount >= m_faults.silentFrom) || !m_brick->powered()) {
        trace(line);
        return;
    }
    std::vector<std::uint8_t> heard = payload;
    if (kind == "TransferData" && m_faults.damageBlocks.count(ofKind) && heard.size() > 6) {
        heard[5] ^= 0x01;
        heard.back() = protocol::tower::checksum(heard.data() + 5, heard.size() - 6);
    }
    const TowerRequests::Outcome outcome = m_requests.handle(heard);
    trace(outcome.repeated ? line + " (repeat)" : line);
    for (const std::string& note : outcome.notes)
        trace(note);
    if (!outcome.reply || m_faults.dropRequests.count(m_requestCount) || m_faults.dropOfKind.count({kind, ofKind}))
        return;
    std::vector<std::uint8_t> packet = protocol::tower::encodePacket(*outcome.reply);
    if (m_faults.garbleRequests.count(m_requestCount))
        packet[packet.size() - 2] ^= 0x10;  // the checksum no longer matches
    if (m_faults.delayMs > 0)
        queuePause(static_cast<qint64>(m_faults.delayMs) * 1000000);
    queueBytes(packet);
    m_replyEndNs = m_lastDueNs;
}

void TowerPort::queuePause(qint64 ns)
{
    m_lastDueNs = std::max(m_lastDueNs, nowNs()) + ns;
}

void TowerPort::queueBytes(const std::vector<std::uint8_t>& bytes)
{
    for (std::uint8_t b : bytes) {
        m_lastDueNs = std::max(m_lastDueNs, nowNs()) + byteNs();
        m_queue.push_back({m_lastDueNs, b});
    }
    if (!m_timer.isActive())
        flushDue();
}

void TowerPort::flushDue()
{
    const qint64 now = nowNs();
    std::vector<std::uint8_t> due;
    while (!m_queue.empty() && m_queue.front().dueNs <= now) {
        due.push_back(m_queue.front().byte);
        m_queue.pop_front();
    }
    if (!due.empty() && m_master >= 0) {
        // Nobody reading and the terminal full: the bytes are lost, as light is.
        const ssize_t n = ::write(m_master, due.data(), due.size());
        if (n > 0)
            m_sent += n;
    }
    if (!m_queue.empty()) {
        const qint64 waitNs = m_queue.front().dueNs - now;
        m_timer.start(static_cast<int>(std::min<qint64>((waitNs + 999999) / 1000000, 1000000000)));
    }
}

}  // namespace vbrick
