/*
 * Carries a block transfer over the link, one exchange per advance(): the policy's current step is
 * sent, the outcome is reduced to clean, garbled or silent, and the policy picks the next step.
 * Other failures return without moving the policy on.
 */
#include "tower_transfer.h"

namespace tower {

namespace transfer = protocol::transfer;
namespace op = wire::op;

TowerLink::Request TowerTransfer::once(std::uint8_t op, std::vector<std::uint8_t> params)
{
    TowerLink::Request r = TowerLink::request(op, std::move(params));
    r.attempts = 1;
    // With 0 the exchange's age is never below the limit, so a garbled first try ends it.
    r.garbledRetryMs = 0;
    return r;
}

// m_policy is built from the member, as `blocks` is already moved from; m_blocks must stay
// declared before it.
TowerTransfer::TowerTransfer(TowerLink& link, transfer::Blocks blocks, TowerLink::Request start, QString activity)
    : m_link(link),
      m_blocks(std::move(blocks)),
      m_policy(m_blocks),
      m_start(std::move(start)),
      m_activity(std::move(activity))
{
    m_start.attempts = 1;
    m_start.garbledRetryMs = 0;
    // Must run before begin(), since nowMs() reads this clock.
    m_clock.start();
    m_policy.begin(nowMs());
}

Result<TowerTransfer::Step> TowerTransfer::advance()
{
    const Step& s = m_policy.step();
    if (s.finished())
        return s;
    Result<std::vector<std::uint8_t>> r = Failure{Failure::Kind::Invalid, {}};
    switch (s.kind) {
    case Step::Kind::Start: r = m_link.exchange(m_start, m_activity); break;
    case Step::Kind::Block:
        r = m_link.exchange(once(op::TransferData, m_blocks.params(s.block)), m_activity);
        break;
    case Step::Kind::Alive: r = m_link.exchange(once(op::Alive), m_activity); break;
    case Step::Kind::Done:
    case Step::Kind::Failed: break;
    }
    transfer::Reply reply;
    if (r) {
        // The policy sees only the first data byte; an empty reply counts as 0.
        reply = transfer::Reply::clean(r.value().empty() ? 0 : r.value()[0]);
    } else if (r.failure().kind == Failure::Kind::Garbled) {
        reply = transfer::Reply::garbled();
    } else if (r.failure().kind == Failure::Kind::NoReply) {
        reply = transfer::Reply::silent();
    } else {
        return r.failure();
    }
    return m_policy.next(reply, nowMs());
}

}  // namespace tower
