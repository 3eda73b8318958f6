// The window's wrapper names the control's DISPIDs, the source kinds and the
// brick's sounds itself (brick/ may not use protocol/); they are the numbers
// protocol/ defines, checked here when it compiles, the source kinds against
// the one table of their names too.

#include "brick/SPIRITLib_TLB.h"
#include "protocol/calllink.h"
#include "protocol/names.h"
#include "protocol/tower.h"

#include <array>
#include <utility>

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
namespace wrap = spiritlib::source;
// Every source type the log can name, the wrapper's number beside the
// protocol's, and each with its one name.
constexpr std::array<std::pair<int, int>, 13> kSources = {{
    {wrap::Variable, src::Variable},
    {wrap::Timer, src::Timer},
    {wrap::Constant, src::Constant},
    {wrap::MotorState, src::MotorState},
    {wrap::Random, src::Random},
    {wrap::ProgramSlot, src::ProgramSlot},
    {wrap::SensorValue, src::SensorValue},
    {wrap::SensorType, src::SensorType},
    {wrap::SensorMode, src::SensorMode},
    {wrap::SensorRaw, src::SensorRaw},
    {wrap::SensorBoolean, src::SensorBoolean},
    {wrap::Clock, src::Clock},
    {wrap::Message, src::Message},
}};
constexpr bool sourcesAgree()
{
    if (kSources.size() != protocol::names::kSourceTypes.size())
        return false;
    for (std::size_t i = 0; i < kSources.size(); ++i)
        if (kSources[i].first != kSources[i].second || protocol::names::kSourceTypes[i].code != kSources[i].second ||
            protocol::names::kSourceTypes[i].name.empty())
            return false;
    return true;
}
static_assert(sourcesAgree());

namespace snd = protocol::tower::sound;
static_assert(spiritlib::sound::Blip == snd::Blip);
static_assert(spiritlib::sound::BeepBeep == snd::BeepBeep);
static_assert(spiritlib::sound::FallingTones == snd::FallingTones);
static_assert(spiritlib::sound::RisingTones == snd::RisingTones);
static_assert(spiritlib::sound::LowBuzz == snd::LowBuzz);
static_assert(spiritlib::sound::FastRising == snd::FastRising);

}  // namespace
