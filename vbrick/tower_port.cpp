#include "tower_port.h"

#include "protocol/bytes.h"
#include "protocol/socketpath.h"
#include "protocol/towerlock.h"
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

// Light noise: each byte changed (xor a value not 0) with this probability,
// by chance but the same for the same seed.
void changeBytes(std::uint8_t* bytes, std::size_t size, double percent, std::mt19937& rng)
{
    if (percent <= 0)
        return;
    std::uniform_real_distribution<double> chance(0, 100);
    std::uniform_int_distribution<int> flip(1, 255);
    for (std::size_t i = 0; i < size; ++i)
        if (chance(rng) < percent)
            bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ flip(rng));
}

// What failed and errno's reason, taken before anything else can change errno.
protocol::Failure sysError(const char* what)
{
    return {protocol::Failure::Kind::Unavailable, std::string(what) + ": " + std::strerror(errno)};
}

}  // namespace

TowerPort::TowerPort(Brick* brick, QObject* parent) : QObject(parent), m_brick(brick), m_requests(*brick)
{
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TowerPort::flushDue);
    m_summary.setSingleShot(true);
    m_summary.setInterval(kTraceSummaryMs);
    connect(&m_summary, &QTimer::timeout, this, &TowerPort::traceJunkSummary);
    m_noise.seed(m_faults.noiseSeed);
    m_hearNoise.seed(m_faults.hearNoiseSeed);
}

TowerPort::~TowerPort() { close(); }

qint64 TowerPort::byteNs() const { return static_cast<qint64>(std::llround(kByteSeconds * 1e9 / m_speed)); }

qint64 TowerPort::gapNs() const { return static_cast<qint64>(std::llround(kGapSeconds * 1e9 / m_speed)); }

void TowerPort::setFaults(const TowerFaults& f)
{
    m_faults = f;
    m_noise.seed(f.noiseSeed);
    m_hearNoise.seed(f.hearNoiseSeed);
}

protocol::Result<> TowerPort::open(int port)
{
    const std::string dir = protocol::sock::runtimeDir();
    if (const protocol::Result<> refused = protocol::sock::ensureRuntimeDir(dir, ::getuid()); !refused)
        return refused;
    const auto fail = [this](const protocol::Failure& f) {
        close();
        return f;
    };
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        return fail(sysError("Ein Pseudo-Terminal für den Tower lässt sich nicht öffnen"));
    }
    char name[PATH_MAX] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0) {
        return fail(sysError("Der Name des Pseudo-Terminals für den Tower lässt sich nicht ermitteln"));
    }
    m_terminal = QString::fromLocal8Bit(name);
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0) {
        return fail(sysError("Das andere Ende des Pseudo-Terminals für den Tower lässt sich nicht öffnen"));
    }
    // Raw bytes both ways: no echo by the line discipline, no translation
    // of CR, no signals from bytes that happen to be ^C.
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B2400);
    ::cfsetospeed(&tio, B2400);
    ::tcsetattr(m_slave, TCSANOW, &tio);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);

    // Publish: a link beside the socket, put in place by rename so a stale
    // one is replaced in one step; first the lock beside it that tells the
    // control this brick serves the terminal.
    const std::string link = dir + "/tower-" + std::to_string(port);
    const protocol::Result<int> lock = protocol::towerlock::hold(link, name);
    if (!lock)
        return fail(lock.failure());
    m_lockFd = lock.value();
    m_lockLink = link;
    const std::string fresh = link + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(name, fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0) {
        const protocol::Failure f = sysError("Der Tower lässt sich nicht im Laufzeitverzeichnis eintragen");
        ::unlink(fresh.c_str());
        return fail(f);
    }
    m_linkPath = QString::fromStdString(link);
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TowerPort::onReadable);
    return {};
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
    protocol::towerlock::release(m_lockLink, m_lockFd);
    m_lockFd = -1;
    traceJunkSummary();
    m_summary.stop();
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

void TowerPort::traceJunk(const std::string& kind, std::size_t bytes, bool withBytes)
{
    if (!m_trace)
        return;
    JunkCount& u = m_junkCounts[kind];
    if (u.open) {
        ++u.times;
        u.bytes += bytes;
        u.withBytes = withBytes;
        return;
    }
    u.open = true;
    trace(withBytes ? kind + " " + std::to_string(bytes) : kind);
    if (!m_summary.isActive())
        m_summary.start();
}

void TowerPort::traceJunkSummary()
{
    bool told = false;
    for (auto& [kind, u] : m_junkCounts) {
        if (u.times == 0) {
            u.open = false;
            continue;
        }
        // "Lost 30720 (60 times)": 60 more pieces, 30720 bytes in all.
        trace((u.withBytes ? kind + " " + std::to_string(u.bytes) : kind) + " (" + std::to_string(u.times) + " times)");
        u.times = 0;
        u.bytes = 0;
        told = true;
    }
    // Keep summarising while the junk goes on.
    if (told && m_master >= 0)
        m_summary.start();
}

bool TowerPort::carried(qint64 now, std::size_t size)
{
    m_lightRoom = std::min(static_cast<double>(kLightBurst),
                           m_lightRoom + static_cast<double>(now - m_lightRoomNs) / static_cast<double>(byteNs()));
    m_lightRoomNs = now;
    if (now < m_noiseUntilNs) {
        m_noiseUntilNs = now + gapNs();
        traceJunk("Lost", size);
        return false;
    }
    // A write while the light still has much of an earlier one to carry is
    // not one sender keeping to the link's pace.
    const bool busy = m_lightEndNs - now > static_cast<qint64>(kLightBehind) * byteNs();
    const bool sameWrite = m_lastTakenNs >= 0 && now - m_lastTakenNs <= kSameWriteNs;
    if ((busy && !sameWrite) || static_cast<double>(size) > m_lightRoom) {
        collide(now);
        traceJunk("Lost", size);
        return false;
    }
    m_lightRoom -= static_cast<double>(size);
    m_lastTakenNs = now;
    return true;
}

void TowerPort::collide(qint64 now)
{
    // Light beyond what the path carries garbles what it still carried: none
    // of that arrives, and the brick hears nothing until the line is quiet.
    m_timer.stop();
    m_queue.clear();
    m_lastDueNs = now;
    m_lightEndNs = now;
    if (m_replyEndNs > now)
        m_replyEndNs = now;
    m_parser = protocol::tower::RequestParser();
    m_hunting = protocol::tower::HuntingReceiver();
    m_noiseUntilNs = now + gapNs();
}

void TowerPort::received(const std::uint8_t* data, std::size_t size)
{
    const qint64 now = nowNs();
    if (!carried(now, size))
        return;
    // Light sent while the brick still answers, or right after, is lost in
    // the brick's own: the sender has to keep the gap.
    const bool lost = m_replyEndNs >= 0 && now < m_replyEndNs + gapNs();
    if (m_queue.size() + size > kMaxQueued) {
        traceJunk("Lost", size);
        return;
    }
    if (m_echo)
        queueBytes({data, data + size});
    else
        queuePause(static_cast<qint64>(size) * byteNs());  // the request's own time on the light path
    m_lightEndNs = m_lastDueNs;
    if (lost) {
        traceJunk("Lost", size);
        return;
    }
    // The light garbles what the brick hears; the tower's own echo came clean.
    std::vector<std::uint8_t> heard(data, data + size);
    changeBytes(heard.data(), heard.size(), m_faults.hearNoisePercent, m_hearNoise);
    if (m_faults.loseStep)
        m_hunting.feed(heard.data(), heard.size());
    else
        m_parser.feed(heard.data(), heard.size());
    while (auto r = m_faults.loseStep ? m_hunting.next() : m_parser.next()) {
        switch (r->kind) {
        case protocol::tower::RequestParser::Result::Request: answer(r->payload); break;
        case protocol::tower::RequestParser::Result::BadChecksum: traceJunk("BadChecksum", 0, false); break;
        case protocol::tower::RequestParser::Result::Skipped: traceJunk("Skipped", r->payload.size()); break;
        }
    }
}

void TowerPort::answer(const std::vector<std::uint8_t>& payload)
{
    ++m_requestCount;
    const std::string line = TowerRequests::describe(payload);
    const std::uint8_t kind = protocol::tower::baseOpcode(payload.at(0));
    const int ofKind = ++m_kindCount[kind];
    if (const auto silence = m_faults.silentFor.find(m_requestCount); silence != m_faults.silentFor.end())
        m_silentUntilNs = nowNs() + static_cast<qint64>(silence->second) * 1000000;
    if ((m_faults.silentFrom > 0 && m_requestCount >= m_faults.silentFrom) || nowNs() < m_silentUntilNs ||
        !m_brick->powered()) {
        trace(line);
        return;
    }
    if (m_faults.powerCuts.count(m_requestCount)) {
        m_requests.powerCut();
        trace(line);
        trace("PowerCut");
        return;
    }
    std::vector<std::uint8_t> heard = payload;
    if (kind == protocol::tower::op::TransferData && m_faults.damageBlocks.count(ofKind) && heard.size() > 6) {
        heard[5] ^= 0x01;
        heard.back() = protocol::tower::checksum(heard.data() + 5, heard.size() - 6);
    }
    TowerRequests::Outcome outcome = m_requests.handle(heard);
    trace(outcome.repeated ? line + " (repeat)" : line);
    for (const std::string& note : outcome.notes)
        trace(note);
    // Past the read limit: none, a reply without records, or one cut off after the limit.
    using ReadLimit = TowerFaults::ReadLimit;
    const bool pastLimit = kind == protocol::tower::op::ReadLog && m_faults.readLimit > 0 && heard.size() >= 5 &&
                           protocol::bytes::shortAt(heard, 3) > m_faults.readLimit;
    if (pastLimit) {
        trace("ReadLimit " + std::to_string(m_faults.readLimit));
        if (m_faults.readLimitKind == ReadLimit::Silent)
            return;
        if (m_faults.readLimitKind == ReadLimit::Refuse && outcome.reply)
            outcome.reply->resize(1);
    }
    if (!outcome.reply || m_faults.dropRequests.count(m_requestCount) || m_faults.dropOfKind.count({kind, ofKind}))
        return;
    std::vector<std::uint8_t> packet = protocol::tower::encodePacket(*outcome.reply);
    if (pastLimit && m_faults.readLimitKind == ReadLimit::Cut)
        packet.resize(std::min(packet.size(), protocol::tower::kHeader.size() +
                                                  2 * (1 + static_cast<std::size_t>(m_faults.readLimit) *
                                                               protocol::tower::record::kSize)));
    if (m_faults.garbleRequests.count(m_requestCount))
        packet[packet.size() - 2] ^= 0x10;  // the checksum no longer matches
    if (m_faults.loseLead)
        packet.erase(packet.begin());
    changeBytes(packet.data(), packet.size(), m_faults.noisePercent, m_noise);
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
