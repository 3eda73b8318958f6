#pragma once
// Creating the brick control as the window does, calling it by DISPID, and
// recording its events.

#include "ole/error.h"
#include "protocol/bytecode.h"
#include "ole/registry.h"
#include "spirit/register.h"
#include "spirit/spiritctrl.h"

#include <QString>
#include <QUuid>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace testsupport {

// The text of the error a call raises, or empty when it raises none.
inline QString errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ole::OleError& e) {
        return e.text();
    }
    return {};
}

// The window definition's stored state of the control: port 1.
inline QByteArray windowState()
{
    return QByteArray::fromHex("00 00 01 00 64 03 00 00 BB 02 00 00 00 00 00 00 01 00 01 00 00 00 61 00");
}

inline std::shared_ptr<spirit::SpiritCtrl> makeControl(const QByteArray& state = windowState())
{
    spirit::registerControl();
    auto object = ole::createObject(QUuid(QStringLiteral("{F1018E83-A196-11CF-B6FA-80D8E6F30000}")));
    auto control = std::dynamic_pointer_cast<spirit::SpiritCtrl>(object);
    if (control)
        control->loadState(state);
    return control;
}

inline ole::Args i2Args(std::initializer_list<int> values)
{
    ole::Args args;
    for (int v : values)
        args.push_back(ole::byVal(ole::Variant(static_cast<std::int16_t>(v))));
    return args;
}

inline ole::Variant call(ole::Control& c, ole::DispId id, std::initializer_list<int> values = {})
{
    return c.invoke(id, ole::InvokeKind::Method, i2Args(values), 0);
}

// Records OnDownloadDone and whether it came while a call was running.
class RecordingSink : public ole::EventSink {
public:
    void invokeEvent(ole::DispId id, const std::vector<ole::Variant>& args) override
    {
        if (insideCall)
            deliveredInsideCall = true;
        if (id == 4 && args.size() == 2)
            events.emplace_back(static_cast<int>(args[0].intValue()), static_cast<int>(args[1].intValue()));
        if (onEvent)
            onEvent();
    }
    std::vector<std::pair<int, int>> events;  // ErrorCode, DownloadNo
    bool insideCall = false;
    bool deliveredInsideCall = false;
    std::function<void()> onEvent;
};

// The upload sequence of the window for one program; `edit` may change a step.
struct Step {
    ole::DispId id;
    std::vector<int> args;
};

inline std::vector<Step> loggingProgram(int count = 3, int waitHundredths = 1)
{
    namespace id = protocol::calllink::id;
    return {{id::SetLogSize, {count}},
            {id::SelectProgramSlot, {0}},
            {id::BeginTaskDefinition, {0}},
            {id::SetInputType, {0, 3}},
            {id::SetInputMode, {0, 4, 0}},
            {id::BeginRepeat, {2, count}},
            {id::LogSample, {9, 0}},
            {id::WaitFor, {2, waitHundredths}},
            {id::Beep, {440, 10}},
            {id::EndRepeat, {}},
            {id::EndTaskDefinition, {}}};
}

// The byte code the control makes of a task definition's calls (between
// BeginTaskDefinition and EndTaskDefinition; the calls around it left out),
// for the slot: what a brick must hold after the upload.
inline std::vector<std::uint8_t> compiled(const std::vector<Step>& steps, int slot = 0)
{
    protocol::bytecode::TaskCompiler c;
    for (const Step& s : steps) {
        if (s.id == 39)
            c.begin(s.args[0]);
        else if (s.id != 66 && s.id != 48 && s.id != 6)
            c.add(static_cast<std::uint8_t>(s.id), std::vector<std::int16_t>(s.args.begin(), s.args.end()));
    }
    return c.finish(slot).code_bytes;
}

inline ole::Variant run(ole::Control& c, const std::vector<Step>& steps)
{
    ole::Variant last;
    for (const Step& s : steps) {
        ole::Args args;
        for (int v : s.args)
            args.push_back(ole::byVal(ole::Variant(static_cast<std::int16_t>(v))));
        last = c.invoke(s.id, ole::InvokeKind::Method, args, 0);
    }
    return last;
}

// The log read through the control as the window reads it: entry 0 for the
// count, then entries 1 to count - 1, one call each. `afterEach` runs after
// every entry that came. The reading stops at the first call that fails.
struct LogRead {
    std::int32_t count = 0;                      // entry 0's value
    std::vector<std::array<int, 3>> entries;     // [source type, number, value] of 1, 2, ...
    QString failure;                             // "entry K: the error", empty when all came
};

inline LogRead readWholeLog(ole::Control& c, const std::function<void(int entry)>& afterEach = {})
{
    LogRead read;
    ole::Variant e;
    auto entry = [&](int k) {
        const QString error = errorOf([&] { e = call(c, protocol::calllink::id::ReadLogEntries, {k, 1}); });
        if (!error.isEmpty())
            read.failure = QStringLiteral("entry %1: %2").arg(k).arg(error);
        return error.isEmpty();
    };
    if (!entry(0))
        return read;
    read.count = e.at(2, 0).toInt32();
    for (int k = 1; k < read.count; ++k) {
        if (!entry(k))
            return read;
        read.entries.push_back({e.at(0, 0).toInt32(), e.at(1, 0).toInt32(), e.at(2, 0).toInt32()});
        if (afterEach)
            afterEach(k);
    }
    return read;
}

}  // namespace testsupport
