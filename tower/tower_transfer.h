#pragma once
// A transfer (protocol/transfer.h) carried out on a TowerLink, one exchange
// a step: the program download of the control and the firmware load of the
// loader both go through here. The link retries nothing on its own for
// these requests, so that the policy alone decides what a silence or a
// garbled reply means.

#include "protocol/transfer.h"
#include "tower/tower_link.h"

#include <QElapsedTimer>

namespace tower {

class TowerTransfer {
public:
    using Step = protocol::transfer::Step;

    // `start` is the request that opens the download; `activity` names the
    // transfer in a failure's sentence.
    TowerTransfer(TowerLink& link, protocol::transfer::Blocks blocks, TowerLink::Request start, QString activity);

    // Carries out the step under way; the step that comes next. A link that
    // was lost (or another failure that is no silence and no garbled reply)
    // ends the transfer with that failure.
    Result<Step> advance();
    const Step& step() const { return m_policy.step(); }
    const protocol::transfer::Blocks& blocks() const { return m_blocks; }
    const protocol::transfer::Policy& policy() const { return m_policy; }

    // A request the policy's steps may be sent with: one attempt, nothing
    // asked again after a garbled reply.
    static TowerLink::Request once(std::uint8_t op, std::vector<std::uint8_t> params = {});

private:
    std::int64_t nowMs() const { return m_clock.elapsed(); }

    TowerLink& m_link;
    protocol::transfer::Blocks m_blocks;
    protocol::transfer::Policy m_policy;
    TowerLink::Request m_start;
    QString m_activity;
    QElapsedTimer m_clock;
};

}  // namespace tower
