#include "protocol/transfer.h"

#include "protocol/bytes.h"
#include "protocol/srecord.h"
#include "protocol/tower.h"

#include <algorithm>
#include <iterator>

namespace protocol::transfer {

namespace {
// Before the transfer has shown its own light: one block heard in two, one
// reply lost in twenty heard.
constexpr double kPriorHeard = 1, kPriorUnheard = 1, kPriorLost = 1, kPriorKept = 19;
}  // namespace

Blocks Blocks::program(std::vector<std::uint8_t> code)
{
    const std::size_t size = code.size();
    return cut(std::move(code), size, false, false);
}

Blocks Blocks::firmware(std::vector<std::uint8_t> image)
{
    const std::size_t size = image.size();
    // Room for the two zeros and one repeat of the last.
    const bool zeros = size + 3 <= srecord::kImageEnd - srecord::kImageStart;
    return cut(std::move(image), size, zeros, true);
}

Blocks Blocks::cut(std::vector<std::uint8_t> bytes, std::size_t imageSize, bool zeros, bool firmware)
{
    Blocks b;
    // A program's last block goes as it is; the one before it carries one
    // byte (the same use as a firmware's first zero).
    const bool oneByte = !zeros && imageSize > kBlockSize;
    const std::size_t whole = oneByte ? (imageSize - 2) / kBlockSize * kBlockSize : imageSize;
    for (std::size_t at = 0; at < whole || (b.m_blocks.empty() && !oneByte); at += kBlockSize)
        b.m_blocks.push_back({0, at, std::min(kBlockSize, whole - at)});
    if (oneByte) {
        b.m_blocks.push_back({0, whole, 1});
        b.m_blocks.push_back({0, whole + 1, imageSize - whole - 1});
    }
    b.m_imageBlocks = b.m_blocks.size();
    b.m_beforeLast = b.m_imageBlocks - 1;
    b.m_checkedAfter = firmware;
    if (zeros) {
        b.m_beforeLast = b.m_imageBlocks;
        bytes.insert(bytes.end(), 2, 0);
        b.m_blocks.push_back({0, imageSize, 1});
        b.m_blocks.push_back({0, imageSize + 1, 1});
    }
    for (std::size_t i = 0; i + 1 < b.m_blocks.size(); ++i)
        b.m_blocks[i].index = static_cast<std::uint16_t>(i + 1);
    b.m_bytes = std::move(bytes);
    return b;
}

std::uint8_t Blocks::checksum(const Block& b, const std::uint8_t* data)
{
    return b.index == 0 ? 0 : tower::checksum(data, b.size);
}

std::vector<std::uint8_t> Blocks::params(std::size_t i) const
{
    const Block& b = m_blocks[i];
    const std::uint8_t* data = m_bytes.data() + b.offset;
    std::vector<std::uint8_t> p;
    p.reserve(tower::transferDataLength(b.size) - 1);  // all but the opcode
    bytes::putShort(p, b.index);
    bytes::putShort(p, static_cast<std::uint16_t>(b.size));
    p.insert(p.end(), data, data + b.size);
    p.push_back(checksum(b, data));
    return p;
}

Policy::Policy(const Blocks& blocks, std::int64_t quietMs, std::int64_t noBlockMs)
    : Policy(blocks.count(), blocks.beforeLast(), blocks.checkedAfter(), quietMs, noBlockMs)
{
}

Policy::Policy(std::size_t blocks, std::size_t beforeLast, bool checkedAfter, std::int64_t quietMs,
               std::int64_t noBlockMs)
    : m_blocks(std::max<std::size_t>(1, blocks)),
      m_beforeLast(std::min(beforeLast, m_blocks - 1)),
      m_checkedAfter(checkedAfter),
      m_quietMs(quietMs),
      m_noBlockMs(noBlockMs)
{
}

const Step& Policy::begin(std::int64_t nowMs)
{
    m_now = m_progressAt = m_heardAt = nowMs;
    return set(Step::Kind::Start);
}

const Step& Policy::next(const Reply& reply, std::int64_t nowMs)
{
    m_now = nowMs;
    if (reply.kind != Reply::Kind::Silent)
        m_heardAt = nowMs;
    switch (m_step.kind) {
    case Step::Kind::Start: afterStart(reply); break;
    case Step::Kind::Block: afterBlock(reply); break;
    case Step::Kind::Alive: afterAlive(reply); break;
    case Step::Kind::Done:
    case Step::Kind::Failed: return m_step;
    }
    if (!m_step.finished() && (m_now - m_heardAt >= m_quietMs || m_now - m_progressAt >= m_noBlockMs))
        return fail(Step::Failure::NoProgress);
    return m_step;
}

const Step& Policy::afterStart(const Reply& r)
{
    switch (r.kind) {
    case Reply::Kind::Clean:
        if (r.status != tower::status::Ok)
            return fail(Step::Failure::Start, r.status);
        return send(0);
    case Reply::Kind::Garbled:
        return send(0);  // heard and carried out; a refusal shows as 6 at the block
    case Reply::Kind::Silent: break;
    }
    return set(Step::Kind::Start);  // a start is carried out every time: again
}

const Step& Policy::afterBlock(const Reply& r)
{
    const std::size_t k = m_step.block;
    if (r.kind == Reply::Kind::Silent) {
        if (isLast(k)) {
            m_lastUnsure = true;
            return send(k);
        }
        unheardOrLost(k);
        return resume();
    }
    if (r.kind == Reply::Kind::Garbled || r.status == tower::status::Ok) {
        heard(k);
        if (isLast(k))
            return set(Step::Kind::Done);
        m_held = k;
        stored();
        return send(m_held);
    }
    if (r.status == tower::status::NoDownload) {
        if (isLast(k) && m_lastUnsure && m_checkedAfter)
            return set(Step::Kind::Done);  // the first try ended the download, as unlock will show
        ++m_restarts;
        m_held = 0;
        m_lastUnsure = false;
        m_unsure = m_quiet = m_damaged = 0;
        m_waits = {1, 0, 0};
        m_silences = 0;
        return set(Step::Kind::Start);
    }
    if (r.status == tower::status::BlockChecksum) {
        // The brick waited for k: it holds every block before it.
        heard(k);
        if (k > m_held) {
            m_held = k;
            m_progressAt = m_now;
            m_damaged = 0;
        }
        m_unsure = m_quiet = 0;
        m_waits = {1, 0, 0};
        m_silences = 0;
        if (++m_damaged >= kBadBlockTries)
            return fail(Step::Failure::BadBlock);
        return send(k);
    }
    return fail(Step::Failure::Refused, r.status);
}

const Step& Policy::afterAlive(const Reply& r)
{
    // It hears, and still ignores the block before the last: it holds it.
    if (r.kind != Reply::Kind::Silent && isLast(m_held + 1) && ++m_quiet >= kQuietProofs) {
        ++m_lost;
        stored();
        return send(m_held);
    }
    return pick();
}

void Policy::stored()
{
    ++m_held;
    m_unsure = m_quiet = m_damaged = 0;
    m_waits = {1, 0, 0};
    m_silences = 0;
    m_progressAt = m_now;
}

double Policy::heardRate() const
{
    return (m_heard + kPriorHeard) / (m_heard + m_unheard + kPriorHeard + kPriorUnheard);
}

double Policy::lostRate() const
{
    return (m_lost + kPriorLost) / (m_heard + m_lost + kPriorLost + kPriorKept);
}

void Policy::heard(std::size_t block)
{
    // An answer to m_held + j: the replies to the j blocks before it were
    // lost; for j = 0 every silence of the block since its last answer was
    // a request unheard.
    ++m_heard;
    if (block == m_held)
        m_unheard += m_silences;
    else if (block > m_held)
        m_lost += static_cast<int>(block - m_held);
}

void Policy::unheardOrLost(std::size_t block)
{
    if (block < m_held || block - m_held >= m_waits.size())
        return;
    const std::size_t j = block - m_held;
    if (j == 0)
        ++m_silences;
    // Waiting for this block, the brick either did not hear it and waits
    // still, or stored it and its reply was lost: it waits for the next.
    const double h = heardRate();
    const double was = m_waits[j];
    m_waits[j] = was * (1 - h);
    if (j + 1 < m_waits.size())
        m_waits[j + 1] += was * h * lostRate();
    double sum = 0;
    for (const double w : m_waits)
        sum += w;
    if (sum > 0)
        for (double& w : m_waits)
            w /= sum;
}

const Step& Policy::resume()
{
    ++m_unsure;
    if (m_held >= m_beforeLast)
        return send(m_blocks - 1);  // what is left before the last may be missing
    // Before the last block the first try in the dark goes to the same
    // block, then alive is the proof that the block is held.
    if (isLast(m_held + 1))
        return m_unsure == 1 ? send(m_held) : set(Step::Kind::Alive);
    // Without an answer for a while: does the brick hear at all? Its answer
    // keeps the transfer waiting for a light that carries small packets only.
    if (m_now - m_heardAt >= m_quietMs / 3)
        return set(Step::Kind::Alive);
    return pick();
}

const Step& Policy::pick()
{
    // The block the brick most likely waits for: m_held when it did not hear,
    // one or two after when replies were lost, by what this transfer has
    // shown so far. Never the last block while the one before it may be missing.
    std::size_t best = 0;
    for (std::size_t j = 1; j < m_waits.size(); ++j)
        if (m_waits[j] > m_waits[best] && m_held + j + 1 < m_blocks)
            best = j;
    return send(m_held + best);
}

const Step& Policy::send(std::size_t block)
{
    m_step = Step{Step::Kind::Block, block};
    return m_step;
}

const Step& Policy::set(Step::Kind kind)
{
    m_step = Step{kind, m_held};
    return m_step;
}

const Step& Policy::fail(Step::Failure why, std::uint8_t status)
{
    // Where it stood: the block it was at, or the first one not known to be held.
    const std::size_t at = m_step.kind == Step::Kind::Block && why != Step::Failure::NoProgress ? m_step.block : m_held;
    m_step = Step{Step::Kind::Failed, at, why, status};
    return m_step;
}

}  // namespace protocol::transfer
