// The window's wrapper names the control's DISPIDs, the source kinds and the
// brick's sounds itself (brick/ may not use protocol/); they are the numbers
// protocol/ defines, checked here when it compiles.

#include "brick/SPIRITLib_TLB.h"
#include "protocol/calllink.h"
#include "protocol/tower.h"

namespace {

namespace tlb = spiritlib::dispid;
namespace id = protocol::calllink::id;

static_assert(tlb::OpenLink == id::OpenLink);
static_assert(tlb::BrickResponds == id::BrickResponds);
static_assert(tlb::ReadLogEntries == id::ReadLogEntries);
static_assert(tlb::SetLogSize == id::SetLogSize);
static_assert(tlb::SelectProgramSlot == id::SelectProgramSlot);
static_assert(tlb::BeginTaskDefinition == id::BeginTaskDefinition);
static_assert(tlb::SetInputType == id::SetInputType);
static_assert(tlb::SetInputMode == id::SetInputMode);
static_assert(tlb::BeginRepeat == id::BeginRepeat);
static_assert(tlb::LogSample == id::LogSample);
static_assert(tlb::WaitFor == id::WaitFor);
static_assert(tlb::Beep == id::Beep);
static_assert(tlb::EndRepeat == id::EndRepeat);
static_assert(tlb::EndTaskDefinition == id::EndTaskDefinition);
static_assert(tlb::SignalOnBrick == id::SignalOnBrick);
static_assert(tlb::CloseLink == id::CloseLink);
static_assert(tlb::OnDownloadDone == id::OnDownloadDone);

namespace src = protocol::tower::source;
static_assert(spiritlib::source::Variable == src::Variable);
static_assert(spiritlib::source::Timer == src::Timer);
static_assert(spiritlib::source::Constant == src::Constant);
static_assert(spiritlib::source::SensorValue == src::SensorValue);
static_assert(spiritlib::source::Clock == src::Clock);

namespace snd = protocol::tower::sound;
static_assert(spiritlib::sound::Blip == snd::Blip);
static_assert(spiritlib::sound::BeepBeep == snd::BeepBeep);
static_assert(spiritlib::sound::FallingTones == snd::FallingTones);
static_assert(spiritlib::sound::RisingTones == snd::RisingTones);
static_assert(spiritlib::sound::LowBuzz == snd::LowBuzz);
static_assert(spiritlib::sound::FastRising == snd::FastRising);

}  // namespace
