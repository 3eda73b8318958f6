/*
 * Plays the brick control for tests, without a brick. Calls come in through invoke, which records
 * each one before it decides between an error, a scripted answer and a default one. The records,
 * the log and the switches are public state that a test sets and reads directly, while the
 * registration at the end makes object creation by class id hand out the test's own instance.
 * Events go the other way, from the test through raiseDownloadDone to the sink given to advise.
 */
#include "fake_spirit.h"

#include "brick/SPIRITLib_TLB.h"
#include "ole/error.h"
#include "ole/registry.h"

#include <QLabel>
#include <QWidget>
#include <map>

namespace testsupport {

namespace {

const std::map<int, QString>& names()
{
    static const std::map<int, QString> table = {
        {22, QStringLiteral("OpenLink")},          {37, QStringLiteral("BrickResponds")},
        {68, QStringLiteral("ReadLogEntries")},    {66, QStringLiteral("SetLogSize")},
        {48, QStringLiteral("SelectProgramSlot")}, {39, QStringLiteral("BeginTaskDefinition")},
        {42, QStringLiteral("SetInputType")},      {43, QStringLiteral("SetInputMode")},
        {60, QStringLiteral("BeginRepeat")},       {67, QStringLiteral("LogSample")},
        {59, QStringLiteral("WaitFor")},           {23, QStringLiteral("Beep")},
        {53, QStringLiteral("EndRepeat")},         {6, QStringLiteral("EndTaskDefinition")},
        {24, QStringLiteral("SignalOnBrick")},     {85, QStringLiteral("CloseLink")},
    };
    return table;
}

}  // namespace

QString SpiritCall::name() const { return FakeSpirit::nameOf(dispid); }

QString SpiritCall::text() const
{
    // I2 arguments print as plain numbers; any other type goes through debugString.
    QStringList shown;
    for (const ole::Variant& a : args)
        shown << (a.type() == ole::VarType::I2 ? QString::number(a.intValue()) : a.debugString());
    return name() + QLatin1Char('(') + shown.join(QStringLiteral(", ")) + QLatin1Char(')');
}

bool SpiritCall::allArgsAre16Bit() const
{
    // A call without arguments passes.
    for (const ole::Variant& a : args)
        if (a.type() != ole::VarType::I2)
            return false;
    return true;
}

QString FakeSpirit::nameOf(int dispid)
{
    const auto it = names().find(dispid);
    return it != names().end() ? it->second : QStringLiteral("#%1").arg(dispid);
}

ole::DispId FakeSpirit::idOfName(const QString& name, ole::Lcid)
{
    // The table is keyed by number, so a name takes a linear search; the locale plays no part.
    for (const auto& [id, n] : names())
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return id;
    throw ole::OleError(ole::hr::UnknownName);
}

ole::Variant FakeSpirit::reply(const LogEntry& entry)
{
    ole::Variant v = ole::Variant::array({{0, 3}, {0, 1}});
    v.at(0, 0) = entry.sourceType;
    v.at(1, 0) = entry.sourceNumber;
    v.at(2, 0) = entry.value;
    return v;
}

void FakeSpirit::setLog(const std::vector<LogEntry>& samples)
{
    log.clear();
    // Three samples give entry 0 the value 4, and the samples become entries 1 to 3.
    log.push_back(LogEntry{std::int16_t(0), std::int16_t(0), std::int32_t(samples.size() + 1)});
    log.insert(log.end(), samples.begin(), samples.end());
}

ole::Variant FakeSpirit::invoke(ole::DispId id, ole::InvokeKind, const ole::Args& args, ole::Lcid)
{
    // A local copy, so it stays valid when beforeReply clears the records or makes further calls
    // that grow them.
    SpiritCall call;
    call.dispid = id;
    for (const ole::Arg& a : args)
        call.args.push_back(a.value);
    calls.push_back(call);
    // Tested after recording, so a call on the closed link still shows up in calls, but
    // beforeReply does not run for it.
    if (failAfterClose && linkClosed)
        throw ole::OleError(ole::hr::Disconnected, QStringLiteral("Die Verbindung zum Brick ist geschlossen"));
    if (beforeReply)
        beforeReply(call);
    // An argument the caller left out reads as 0.
    auto arg = [&](size_t i) { return i < call.args.size() ? int(call.args[i].intValue()) : 0; };
    switch (id) {
    case spiritlib::dispid::BrickResponds: return ole::Variant(responds);
    case spiritlib::dispid::ReadLogEntries: {
        if (readLog)
            return readLog(arg(0), arg(1));
        // The count is ignored here: one entry comes back per call. With four entries in the log,
        // first = 4 or -1 gets empty elements, not an error.
        const int first = arg(0);
        if (first >= 0 && size_t(first) < log.size())
            return reply(log[size_t(first)]);
        return reply(LogEntry{});
    }
    // The closing call itself succeeds; linkClosed then stays set, as no later call resets it,
    // OpenLink included.
    case spiritlib::dispid::CloseLink: linkClosed = true; return ole::Variant(true);
    case spiritlib::dispid::EndTaskDefinition: return ole::Variant(std::int16_t(0));
    default: return ole::Variant(true);
    }
}

QObject* FakeSpirit::createWindow(QObject* parentWidget)
{
    ++windowsCreated;
    // Without a parent widget the cast gives null and the label has no parent to delete it.
    auto* label = new QLabel(QStringLiteral("Brick"), qobject_cast<QWidget*>(parentWidget));
    label->setObjectName(QStringLiteral("FakeSpiritWindow"));
    return label;
}

void FakeSpirit::loadState(const QByteArray& s) { state = s; }

// The sink is held as a plain pointer, so it must outlive any later raiseDownloadDone or be
// replaced first.
void FakeSpirit::advise(ole::EventSink* sink) { m_sink = sink; }

void FakeSpirit::raiseDownloadDone(std::int16_t errorCode, std::int16_t downloadNo)
{
    if (m_sink)
        m_sink->invokeEvent(spiritlib::dispid::OnDownloadDone, {ole::Variant(errorCode), ole::Variant(downloadNo)});
}

QStringList FakeSpirit::callTexts() const
{
    QStringList out;
    for (const SpiritCall& c : calls)
        out << c.text();
    return out;
}

FakeSpiritRegistration::FakeSpiritRegistration(std::shared_ptr<FakeSpirit> fake)
{
    // The factory shares ownership of the fake and returns that same object each time, so records
    // and linkClosed carry over between creations.
    ole::registerClass(spiritlib::classId(), QStringLiteral("SPIRIT.SpiritCtrl.1"),
                       [fake]() -> std::shared_ptr<ole::Dispatch> { return fake; });
}

FakeSpiritRegistration::~FakeSpiritRegistration() { ole::unregisterClass(spiritlib::classId()); }

}  // namespace testsupport
