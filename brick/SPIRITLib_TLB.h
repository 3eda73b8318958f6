#pragma once
// TSpirit: the wrapper of the brick control (type library SPIRITLib,
// dispatch interface _DSpirit). Every method calls the control by its
// dispatch number with 16-bit signed arguments; wider values are cut to
// their low 16 bits here.

#include "ole/dispatch.h"
#include "ole/variant.h"

#include <QByteArray>
#include <QObject>
#include <QRect>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <memory>

class QWidget;
class TSpirit;

using TSpiritDownloadDone = std::function<void(TSpirit* Sender, std::int16_t ErrorCode, std::int16_t DownloadNo)>;

namespace spiritlib {
// {F1018E83-A196-11CF-B6FA-80D8E6F30000}
QUuid classId();
// The control's stored state from the window definition (port, size, ...).
QByteArray designState();

namespace dispid {
inline constexpr ole::DispId OpenLink = 22;
inline constexpr ole::DispId BrickResponds = 37;
inline constexpr ole::DispId ReadLogEntries = 68;
inline constexpr ole::DispId SetLogSize = 66;
inline constexpr ole::DispId SelectProgramSlot = 48;
inline constexpr ole::DispId BeginTaskDefinition = 39;
inline constexpr ole::DispId SetInputType = 42;
inline constexpr ole::DispId SetInputMode = 43;
inline constexpr ole::DispId BeginRepeat = 60;
inline constexpr ole::DispId LogSample = 67;
inline constexpr ole::DispId WaitFor = 59;
inline constexpr ole::DispId Beep = 23;
inline constexpr ole::DispId EndRepeat = 53;
inline constexpr ole::DispId EndTaskDefinition = 6;
inline constexpr ole::DispId SignalOnBrick = 24;
inline constexpr ole::DispId CloseLink = 85;
// Events.
inline constexpr ole::DispId OnDownloadDone = 4;
}  // namespace dispid

// Source kinds: where a value of the brick's program comes from, for the
// loop count of BeginRepeat, the time of WaitFor and the sample of LogSample.
// The log's replies name their entries' sources by the same numbers.
namespace source {
inline constexpr int Variable = 0;
inline constexpr int Timer = 1;
inline constexpr int Constant = 2;
inline constexpr int MotorState = 3;
inline constexpr int Random = 4;
inline constexpr int ProgramSlot = 8;
inline constexpr int SensorValue = 9;
inline constexpr int SensorType = 10;
inline constexpr int SensorMode = 11;
inline constexpr int SensorRaw = 12;
inline constexpr int SensorBoolean = 13;
inline constexpr int Clock = 14;
inline constexpr int Message = 15;
}  // namespace source

// The brick's own sounds, the signal numbers of SignalOnBrick.
namespace sound {
inline constexpr int Blip = 0;
inline constexpr int BeepBeep = 1;
inline constexpr int FallingTones = 2;
inline constexpr int RisingTones = 3;
inline constexpr int LowBuzz = 4;
inline constexpr int FastRising = 5;
}  // namespace sound
}  // namespace spiritlib

class TSpirit : public QObject, public ole::EventSink {
    Q_OBJECT
public:
    // Creates the control from its class id; throws when it cannot be created
    // or is no control. The control's own window is made on the first
    // showing of the host, inside `site`, at the site's place.
    TSpirit(QWidget* site, QObject* owner);
    ~TSpirit() override;

    // Makes the control's window (once) and hands it its stored state.
    void CreateWnd();
    QWidget* site() const { return m_site; }

    TSpiritDownloadDone OnDownloadDone;

    bool OpenLink();
    bool BrickResponds();
    ole::Variant ReadLogEntries(int first, int count);
    bool SetLogSize(int size);
    bool SelectProgramSlot(int slot);
    bool BeginTaskDefinition(int task);
    bool SetInputType(int input, int type);
    bool SetInputMode(int input, int mode, int slope);
    bool BeginRepeat(int sourceType, int value);
    bool LogSample(int sourceType, int number);
    bool WaitFor(int sourceType, int value);
    bool Beep(int frequency, int duration);
    bool EndRepeat();
    std::int16_t EndTaskDefinition();
    bool SignalOnBrick(int signal);
    bool CloseLink();

    void invokeEvent(ole::DispId id, const std::vector<ole::Variant>& args) override;

private:
    ole::Variant call(ole::DispId id, std::initializer_list<int> args);

    std::shared_ptr<ole::Control> m_control;
    QWidget* m_site;
    bool m_windowCreated = false;
};
