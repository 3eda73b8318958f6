#include "spiritctrl.h"

#include "ole/error.h"
#include "spirit/call_words.h"
#include "tower/port_search.h"
#include "protocol/socketpath.h"

#include <QtEndian>

namespace spirit {

using tower::PortAnswer;
using tower::PortSearch;
using tower::searchPort;

namespace sock = protocol::sock;

namespace {

std::int16_t toI16(const ole::Variant& v)
{
    // Wider values are cut to their low 16 bits, as the caller's wrapper does.
    switch (v.type()) {
    case ole::VarType::I2:
    case ole::VarType::I4:
    case ole::VarType::Bool:
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(v.intValue() & 0xFFFF));
    default:
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v.toInt32()) & 0xFFFF));
    }
}

// The ReadLogEntries reply: a 3 x count array, field by entry.
ole::Variant logVariant(const std::vector<LogRecord>& records)
{
    const int count = static_cast<int>(records.size());
    ole::Variant result = ole::Variant::array({{0, 3}, {0, count}});
    for (int e = 0; e < count; ++e) {
        const LogRecord& rec = records[static_cast<std::size_t>(e)];
        result.at(0, e) = ole::Variant(rec.type);
        result.at(1, e) = ole::Variant(rec.number);
        result.at(2, e) = ole::Variant(rec.value);
    }
    return result;
}

}  // namespace

SpiritCtrl::SpiritCtrl()
{
    for (BrickLink* l : m_links) {
        connect(l, &BrickLink::downloadDone, this, &SpiritCtrl::raiseDownloadDone);
        connect(l, &BrickLink::lost, this, &SpiritCtrl::noteLinkState);
    }
}

SpiritCtrl::~SpiritCtrl()
{
    m_sink = nullptr;
    if (m_picture)
        m_picture->deleteLater();
}

QString SpiritCtrl::socketPath() const { return QString::fromStdString(sock::socketPath(m_comPortNo)); }

void SpiritCtrl::setDeviceRoots(const QString& sysRoot, const QString& devRoot)
{
    m_sysRoot = sysRoot;
    m_devRoot = devRoot;
}

ole::DispId SpiritCtrl::idOfName(const QString& name, ole::Lcid)
{
    if (const calllink::CallInfo* c = calllink::findCall(name.toStdString()))
        return c->id;
    static const std::pair<const char*, ole::DispId> properties[] = {
        {"ComPortNo", kComPortNo}, {"LinkType", kLinkType}, {"PBrick", kPBrick}};
    for (const auto& [n, id] : properties)
        if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
            return id;
    throw ole::OleError(ole::hr::UnknownName);
}

ole::Variant SpiritCtrl::invoke(ole::DispId id, ole::InvokeKind kind, const ole::Args& args, ole::Lcid)
{
    if (id == kComPortNo || id == kLinkType || id == kPBrick) {
        int* field = id == kComPortNo ? &m_comPortNo : id == kLinkType ? &m_linkType : &m_pBrick;
        if (kind == ole::InvokeKind::PropertyPut) {
            if (args.size() != 1)
                throw ole::OleError(ole::hr::BadParamCount);
            *field = toI16(args[0].value);
            return {};
        }
        if (!args.empty())
            throw ole::OleError(ole::hr::BadParamCount);
        return ole::Variant(static_cast<std::int16_t>(*field));
    }
    const calllink::CallInfo* call = id >= 0 && id < 256 ? calllink::findCall(static_cast<std::uint8_t>(id)) : nullptr;
    if (!call || kind == ole::InvokeKind::PropertyPut)
        throw ole::OleError(ole::hr::MemberNotFound);
    if (static_cast<int>(args.size()) != call->argc)
        throw ole::OleError(ole::hr::BadParamCount);
    std::vector<std::int16_t> values;
    values.reserve(args.size());
    for (const ole::Arg& a : args)
        values.push_back(toI16(a.value));
    return callMethod(call->id, values);
}

void SpiritCtrl::fail(const QString& description) { throw ole::OleError(ole::hr::Exception, description); }

BrickLink* SpiritCtrl::active() const
{
    for (BrickLink* l : m_links)
        if (l->isOpen())
            return l;
    return nullptr;
}

void SpiritCtrl::closeLinks()
{
    const bool wasOpen = linkOpen();
    for (BrickLink* l : m_links)
        l->close();
    if (wasOpen)
        noteLinkState();
}

Result<bool> SpiritCtrl::openLink()
{
    // The one port search (port_search.h); the call link is tried by
    // opening it, so a brick that answers there is reached at once.
    PortSearch how;
    how.sysRoot = m_sysRoot;
    how.devRoot = m_devRoot;
    how.callLink = [this](const QString& path) { return m_callLink.open(path); };
    const Result<PortAnswer> found = searchPort(m_comPortNo, how);
    if (!found)
        return found.failure();
    const PortAnswer& answer = found.value();
    if (answer.kind == PortAnswer::Kind::Nothing)
        return false;
    if (answer.kind == PortAnswer::Kind::CallLink) {
        // The brick learns of the connection; a brick that is switched off
        // stays silent, which BrickResponds then reports.
        static_cast<void>(m_callLink.call(calllink::id::OpenLink, {}, kPingTimeoutMs));
        return m_callLink.isOpen();
    }
    // A tower: an error when it cannot be opened, never a quiet fall-back.
    if (const Result<> r = m_tower.open(answer.device); !r)
        return r.failure();
    return true;
}

void SpiritCtrl::forgetGoneLink()
{
    // A tower pulled out, or a stand-in started again on the same path: the
    // next call opens the device afresh instead of failing on the old one.
    if (BrickLink* l = active(); l && !l->stillThere()) {
        l->close();
        noteLinkState();
    }
}

void SpiritCtrl::ensureOpen(std::uint8_t id)
{
    forgetGoneLink();
    if (linkOpen())
        return;
    if (!m_openWanted)
        fail(notOpenText(id));
    const Result<bool> opened = openLink();
    noteLinkState();
    if (!opened)
        fail(errorText(opened.failure()));
    if (!opened.value())
        fail(QStringLiteral("Die Verbindung zum Brick ist nicht geöffnet, darum ist das %1 nicht möglich: auf Port "
                            "%2 antwortet weder ein Tower noch der virtuelle Brick; stecken Sie den Tower ein oder "
                            "starten Sie den virtuellen Brick")
                 .arg(callActivity(id))
                 .arg(m_comPortNo));
}

ole::Variant SpiritCtrl::callMethod(std::uint8_t id, const std::vector<std::int16_t>& args)
{
    switch (id) {
    case calllink::id::OpenLink: {
        // Always a fresh link: a brick started again since the last OpenLink
        // is then reached without further ado.
        closeLinks();
        m_openWanted = true;
        const Result<bool> opened = openLink();
        noteLinkState();
        if (!opened)
            fail(errorText(opened.failure()));
        return ole::Variant(opened.value());
    }
    case calllink::id::BrickResponds: {
        forgetGoneLink();
        if (!linkOpen() && m_openWanted) {
            // A brick back since the link broke answers; any failure to
            // reach it is a plain "no" here.
            static_cast<void>(openLink());
            noteLinkState();
        }
        BrickLink* l = active();
        if (!l)
            return ole::Variant(false);
        const bool yes = l->responds();
        noteLinkState();
        return ole::Variant(yes);
    }
    case calllink::id::CloseLink: {
        m_openWanted = false;
        if (BrickLink* l = active())
            l->hangUp();
        // Also what a link that is closed still holds (a transfer under way).
        for (BrickLink* l : m_links)
            l->close();
        noteLinkState();
        return ole::Variant(true);
    }
    default: break;
    }
    ensureOpen(id);
    BrickLink& link = *active();
    switch (id) {
    case calllink::id::ReadLogEntries: {
        const Result<std::vector<LogRecord>> r = link.readLog(args[0], args[1]);
        noteLinkState();
        if (!r)
            fail(errorText(r.failure()));
        return logVariant(r.value());
    }
    case calllink::id::EndTaskDefinition: {
        const Result<std::int16_t> r = link.endTaskDefinition();
        noteLinkState();
        if (!r)
            fail(errorText(r.failure()));
        return ole::Variant(r.value());
    }
    default: {
        const Result<bool> r = link.command(id, args);
        noteLinkState();
        if (!r)
            fail(errorText(r.failure()));
        return ole::Variant(r.value());
    }
    }
}

QObject* SpiritCtrl::createWindow(QObject* parentWidget)
{
    auto* picture = new BrickPicture(this, qobject_cast<QWidget*>(parentWidget));
    m_picture = picture;
    return picture;
}

void SpiritCtrl::loadState(const QByteArray& state)
{
    // The stored state, 24 bytes, little-endian:
    //   0-3   format version (0x00010000)
    //   4-7   width, 8-11 height, in hundredths of a millimetre (868 x 699)
    //   12-15 reserved, 0
    //   16-17 ComPortNo: the link's port N, socket "brick-N"  (1)
    //   18-19 LinkType (1), 20-21 PBrick (0): kept, they do not change the link
    //   22-23 reserved, kept as read
    // A shorter state leaves the defaults (port 1) in force.
    m_state = state;
    if (state.size() < 22)
        return;
    const auto* b = reinterpret_cast<const uchar*>(state.constData());
    m_comPortNo = qFromLittleEndian<qint16>(b + 16);
    m_linkType = qFromLittleEndian<qint16>(b + 18);
    m_pBrick = qFromLittleEndian<qint16>(b + 20);
}

void SpiritCtrl::advise(ole::EventSink* sink) { m_sink = sink; }

void SpiritCtrl::raiseDownloadDone(std::int16_t code, std::int16_t downloadNo)
{
    if (!m_sink)
        return;
    try {
        m_sink->invokeEvent(calllink::id::OnDownloadDone, {ole::Variant(code), ole::Variant(downloadNo)});
    } catch (const std::exception& e) {
        // The host reports its handler's errors itself; one escaping here
        // must not unwind through the event loop.
        qWarning("Das Ende der Übertragung (OnDownloadDone) ließ sich nicht melden: %s", e.what());
    }
}

void SpiritCtrl::noteLinkState()
{
    // The picture shows only whether the link is open: it is repainted when
    // that changes, not after every call (a download makes thousands).
    const bool open = linkOpen();
    if (open == m_wasOpen)
        return;
    m_wasOpen = open;
    if (m_picture)
        m_picture->update();
    emit linkStateChanged(open);
}

}  // namespace spirit
