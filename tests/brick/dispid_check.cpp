// The window's wrapper names the control's DISPIDs itself (brick/ may not use
// protocol/); they are the call link's table, checked here when it compiles.

#include "brick/SPIRITLib_TLB.h"
#include "protocol/calllink.h"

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

}  // namespace
