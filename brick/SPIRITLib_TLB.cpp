/*
 * Carries commands to a brick control created from its class id and brings its events back through
 * a callback. The constructor creates the control and registers for events, CreateWnd() later
 * gives it a window, and the destructor withdraws the registration. The command methods go through
 * call(), and those returning bool read the reply with truth(). In the other direction the control
 * enters at invokeEvent(), which passes one event id on to OnDownloadDone.
 */
#include "SPIRITLib_TLB.h"

#include "toolkit/application.h"
#include "ole/error.h"
#include "ole/latebound.h"
#include "ole/registry.h"

#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace spiritlib {

QUuid classId() { return QUuid(QStringLiteral("{F1018E83-A196-11CF-B6FA-80D8E6F30000}")); }

QByteArray designState()
{
    return QByteArray::fromHex("00 00 01 00 64 03 00 00 BB 02 00 00 00 00 00 00 01 00 01 00 00 00 61 00");
}

}  // namespace spiritlib

namespace {

// A 16-bit truth value: true when not zero. An empty result counts as false.
bool truth(const ole::Variant& v)
{
    if (v.isEmpty())
        return false;
    if (v.type() == ole::VarType::Bool)
        return v.boolValue();
    // The cut to 16 bits comes before the test: -1 is true, but 65536 has only zeros in its low 16
    // bits and is false.
    return static_cast<std::int16_t>(v.toInt32()) != 0;
}

}  // namespace

TSpirit::TSpirit(QWidget* site, QObject* owner) : QObject(owner), m_site(site)
{
    setObjectName(QStringLiteral("Spirit1"));
    std::shared_ptr<ole::Dispatch> object = ole::createObject(spiritlib::classId());
    m_control = std::dynamic_pointer_cast<ole::Control>(object);
    // The cast yields null for an object of another type too. Throwing before advise() leaves no
    // control with a pointer to an object that was never finished.
    if (!m_control)
        throw ole::OleError(ole::hr::NoInterface);
    m_control->advise(this);
}

TSpirit::~TSpirit()
{
    // call() can keep the control alive past this object, so the event pointer must be withdrawn
    // here.
    if (m_control)
        m_control->advise(nullptr);
}

void TSpirit::CreateWnd()
{
    if (m_windowCreated)
        return;
    // Set before the work, so a nested call returns at once; after a failure a later call does not
    // try again either.
    m_windowCreated = true;
    m_control->loadState(spiritlib::designState());
    QObject* window = m_control->createWindow(m_site);
    if (auto* widget = qobject_cast<QWidget*>(window)) {
        // The layout installs itself on the site, which must not have one yet, and makes the site
        // the widget's parent.
        auto* layout = new QVBoxLayout(m_site);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(widget);
        widget->show();
    }
}

ole::Variant TSpirit::call(ole::DispId id, std::initializer_list<int> args)
{
    ole::Args list;
    list.reserve(args.size());
    // The cut keeps the low 16 bits as a signed number: 40000 goes out as -25536.
    for (int a : args)
        list.push_back(ole::byVal(ole::Variant(static_cast<std::int16_t>(a))));
    // Keep the control alive for the call even if a handler inside it drops us.
    const std::shared_ptr<ole::Control> control = m_control;
    return ole::invokeId(*control, id, ole::InvokeKind::Method, list);
}

bool TSpirit::OpenLink() { return truth(call(spiritlib::dispid::OpenLink, {})); }
bool TSpirit::BrickResponds() { return truth(call(spiritlib::dispid::BrickResponds, {})); }
ole::Variant TSpirit::ReadLogEntries(int first, int count)
{
    return call(spiritlib::dispid::ReadLogEntries, {first, count});
}
bool TSpirit::SetLogSize(int size) { return truth(call(spiritlib::dispid::SetLogSize, {size})); }
bool TSpirit::SelectProgramSlot(int slot) { return truth(call(spiritlib::dispid::SelectProgramSlot, {slot})); }
bool TSpirit::BeginTaskDefinition(int task) { return truth(call(spiritlib::dispid::BeginTaskDefinition, {task})); }
bool TSpirit::SetInputType(int input, int type) { return truth(call(spiritlib::dispid::SetInputType, {input, type})); }
bool TSpirit::SetInputMode(int input, int mode, int slope)
{
    return truth(call(spiritlib::dispid::SetInputMode, {input, mode, slope}));
}
bool TSpirit::BeginRepeat(int sourceType, int value)
{
    return truth(call(spiritlib::dispid::BeginRepeat, {sourceType, value}));
}
bool TSpirit::LogSample(int sourceType, int number)
{
    return truth(call(spiritlib::dispid::LogSample, {sourceType, number}));
}
// For a constant source the value is in hundredths of a second: upload() turns 250 in its time
// field into 25.
bool TSpirit::WaitFor(int sourceType, int value) { return truth(call(spiritlib::dispid::WaitFor, {sourceType, value})); }
bool TSpirit::Beep(int frequency, int duration) { return truth(call(spiritlib::dispid::Beep, {frequency, duration})); }
bool TSpirit::EndRepeat() { return truth(call(spiritlib::dispid::EndRepeat, {})); }
std::int16_t TSpirit::EndTaskDefinition()
{
    const ole::Variant result = call(spiritlib::dispid::EndTaskDefinition, {});
    return result.isEmpty() ? std::int16_t(0) : static_cast<std::int16_t>(result.toInt32());
}
bool TSpirit::SignalOnBrick(int signal) { return truth(call(spiritlib::dispid::SignalOnBrick, {signal})); }
bool TSpirit::CloseLink() { return truth(call(spiritlib::dispid::CloseLink, {})); }

void TSpirit::invokeEvent(ole::DispId id, const std::vector<ole::Variant>& args)
{
    if (id != spiritlib::dispid::OnDownloadDone || !OnDownloadDone)
        return;
    // Whatever the handler raises is reported here and never reaches the control.
    Application.guard([&] {
        // The conversions run inside the guard too, so an argument that cannot be converted is
        // handled like an error of the handler.
        const std::int16_t errorCode = args.size() > 0 ? static_cast<std::int16_t>(args[0].toInt32()) : 0;
        const std::int16_t downloadNo = args.size() > 1 ? static_cast<std::int16_t>(args[1].toInt32()) : 0;
        OnDownloadDone(this, errorCode, downloadNo);
    });
}
