#pragma once
// One transfer into the brick, a program into a slot or a firmware into the
// ROM: the image cut into blocks, and the policy that decides after each
// reply what to send next. No I/O and no clock of its own: the caller
// carries out each step on the link and tells the policy what came back and
// when.
//
// The brick's rules it rests on: the brick carries out a start and a block
// every time they come; it stores a block only when its index is the one it
// waits for and answers nothing to any other; it takes the last block
// (index 0) whenever it comes, as the ROM knows no length; after a power cut
// it has no download open and answers a block with status 6. What follows:
//
// - A reply to block k, clean or garbled, shows that the brick waited for k,
//   so it holds every block before k; a clean 0 says it holds k too, and so
//   does a garbled reply, short of a block damaged while its packet's
//   checksum held (status 3), which light does not do.
// - Silence after block k leaves two states: k unheard (the brick still
//   waits for k) or k stored and its reply lost (it waits for k+1). Only an
//   answer tells them apart: to k, or to k+1, which shows the brick holds k.
//   Storing the block it waits for is progress either way, so the transfer
//   resumes at the block and never starts over while the brick answers.
// - Which of the two to try is a matter of time only, as the brick ignores
//   a block out of order without a reply, so never of a right image. Each
//   silence to the block the brick may wait for weighs the states anew: it
//   waits still if the block went unheard (1 - h), it waits for the next if
//   the block was stored and its reply lost (h x l). h and l are what this
//   transfer has shown of its light: how often a block came through (an
//   answer after silences shows those requests went unheard) and how often
//   a reply was lost (an answer to k+1, or the proof below). The likelier
//   state is tried. Under request noise a long packet is heard whole less
//   than half the time while a reply is almost never lost, so k goes again
//   and again, and k+1 only after more silences than unheard requests
//   would well explain; where requests come through and replies get lost,
//   k+1 goes after a repeat or two. Two lost in a row are weighed the same
//   way (k+2).
// - Without any answer for a third of kQuietMs, alive asks whether the
//   brick hears at all: its answer keeps the transfer waiting for a light
//   that carries small packets only.
// - The last block is sent only once the blocks before it are known to be
//   held (Blocks::beforeLast), as the brick would take it in the place of
//   one missing. When the block before the last met silence throughout, a
//   brick that answers alive while it goes on ignoring the block holds it:
//   kQuietProofs such rounds settle it. A brick that took two blocks before
//   the last with both replies lost is never sent the last: the transfer
//   then fails rather than risk a wrong image.
// - The last block may come twice: its first try stored, its reply lost.
//   The brick then answers 6 (no download open), or, as a ROM may, takes it
//   again after what it holds. A firmware's blocks end in two zero bytes of
//   their own (Blocks::firmware) so that a repeat writes a zero past the
//   image, which its checksum does not see; either answer ends a firmware's
//   transfer, as the ROM's unlock checks the image afterwards. For a
//   program a 6 there may as well mean that the brick was switched off
//   before it took the last block, and nothing checks a program later: it
//   starts over (a second whole download is harmless).
// - Status 6 anywhere else means the brick lost the download: start over.
// - It gives up only after kQuietMs without any answer of the brick, or
//   kNoBlockMs without a block stored, or when the brick refuses (a start's
//   status, a block damaged kBadBlockTries times running, any other status).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace protocol::transfer {

// Bytes of image per block: known to work with real hardware.
inline constexpr std::size_t kBlockSize = 200;

struct Block {
    std::uint16_t index = 0;  // 1, 2, ...; the last goes as 0
    std::size_t offset = 0;   // into Blocks::bytes()
    std::size_t size = 0;
};

class Blocks {
public:
    // A program: 200-byte blocks, the last as 0 (one block: 0 alone). A
    // longer one sends its last but one byte as a block of its own before
    // the last: while the policy makes sure the brick holds the block before
    // the last, it sends that block again and again, and a short one gets
    // through a light that loses long ones.
    static Blocks program(std::vector<std::uint8_t> code);
    // A firmware image: its 200-byte blocks, then two blocks of one zero
    // byte each past its end, the second as 0. A lost reply to any block of
    // the image is then settled by the block after it, which still belongs
    // to the transfer; the first zero is a block cheap to send again while
    // the policy makes sure the brick holds it; and the last block, written
    // again by a ROM that takes a repeat, adds a zero where zeros count as
    // nothing. Without room for them below 0x10000 the image goes alone.
    static Blocks firmware(std::vector<std::uint8_t> image);

    std::size_t count() const { return m_blocks.size(); }
    const Block& operator[](std::size_t i) const { return m_blocks[i]; }
    // What goes to the brick, the zeros of a firmware included.
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    // The blocks that carry the caller's bytes, as a user counts them.
    std::size_t imageBlocks() const { return m_imageBlocks; }
    // The blocks the brick must hold before the last may go: all of a
    // program's; a firmware's image blocks, since a zero missing before the
    // last zero changes nothing.
    std::size_t beforeLast() const { return m_beforeLast; }
    // Whether the brick checks the image after the transfer (a firmware, at
    // unlock), so that "no download open" to a repeated last block may be
    // taken as its end.
    bool checkedAfter() const { return m_checkedAfter; }
    // The transfer-data request's parameters for block i: index and length
    // (little-endian shorts), the data, the block checksum.
    std::vector<std::uint8_t> params(std::size_t i) const;
    // The block checksum: the sum of the data bytes modulo 256. The brick
    // checks it for a non-zero index only; the last block carries 00, as in
    // the exchanges recorded with real hardware.
    static std::uint8_t checksum(const Block& b, const std::uint8_t* data);

private:
    static Blocks cut(std::vector<std::uint8_t> bytes, std::size_t imageSize, bool zeros, bool firmware);
    std::vector<std::uint8_t> m_bytes;
    std::vector<Block> m_blocks;
    std::size_t m_imageBlocks = 0;
    std::size_t m_beforeLast = 0;
    bool m_checkedAfter = false;
};

// What came back to the step the policy asked for.
struct Reply {
    enum class Kind { Clean, Garbled, Silent };
    Kind kind = Kind::Silent;
    std::uint8_t status = 0;  // a clean reply's status byte (none for alive)

    static Reply clean(std::uint8_t status = 0) { return {Kind::Clean, status}; }
    static Reply garbled() { return {Kind::Garbled, 0}; }
    static Reply silent() { return {Kind::Silent, 0}; }
};

struct Step {
    enum class Kind {
        Start,   // open the download (again): the start request
        Block,   // send block `block`
        Alive,   // ask whether the brick hears at all
        Done,    // the brick holds every block, once and in order
        Failed,  // `failure` says why
    };
    enum class Failure {
        None,
        NoProgress,  // no answer for kQuietMs, or no block stored for kNoBlockMs
        Start,       // the start was refused with `status`
        BadBlock,    // block `block` arrived damaged kBadBlockTries times running
        Refused,     // a block was refused with `status`
    };
    Kind kind = Kind::Start;
    std::size_t block = 0;
    Failure failure = Failure::None;
    std::uint8_t status = 0;

    bool finished() const { return kind == Kind::Done || kind == Kind::Failed; }
};

class Policy {
public:
    // Without any answer this long the brick is gone: a pupil between tower
    // and brick for ten seconds is not.
    static constexpr std::int64_t kQuietMs = 18000;
    // A brick that answers alive but takes no block for this long sits
    // behind a light that carries no block. Under request noise that lets
    // a long packet through less than half the time, a block may take a
    // dozen tries of about 2.1 s while the transfer cannot tell an unheard block
    // from a lost reply and tries both: so a minute and a half.
    static constexpr std::int64_t kNoBlockMs = 90000;
    // A block the brick reports damaged this often in a row is damaged on
    // the way every time.
    static constexpr int kBadBlockTries = 3;
    // Rounds of "alive answered, the block before the last still ignored"
    // that show the brick holds that block.
    static constexpr int kQuietProofs = 3;

    explicit Policy(const Blocks& blocks, std::int64_t quietMs = kQuietMs, std::int64_t noBlockMs = kNoBlockMs);
    // `blocks` blocks of which the first `beforeLast` must be held before
    // the last may go; `checkedAfter` as Blocks says.
    Policy(std::size_t blocks, std::size_t beforeLast, bool checkedAfter = false, std::int64_t quietMs = kQuietMs,
           std::int64_t noBlockMs = kNoBlockMs);

    // The first step: always Start.
    const Step& begin(std::int64_t nowMs);
    // The step after `reply`, the answer to the step last returned.
    const Step& next(const Reply& reply, std::int64_t nowMs);
    const Step& step() const { return m_step; }

    // Blocks the brick holds for certain.
    std::size_t held() const { return m_held; }
    std::size_t blocks() const { return m_blocks; }
    // Downloads started again because the brick had lost the one under way.
    int restarts() const { return m_restarts; }

private:
    const Step& afterStart(const Reply& r);
    const Step& afterBlock(const Reply& r);
    const Step& afterAlive(const Reply& r);
    // Block `held()` is stored now too: progress.
    void stored();
    // The next try after a block met silence.
    const Step& resume();
    // The block the brick most likely waits for.
    const Step& pick();
    // An answer to `block` (before the progress it makes), a silence after it.
    void heard(std::size_t block);
    void unheardOrLost(std::size_t block);
    // The share of the blocks the brick hears, and of the replies lost.
    double heardRate() const;
    double lostRate() const;
    const Step& send(std::size_t block);
    const Step& set(Step::Kind kind);
    const Step& fail(Step::Failure why, std::uint8_t status = 0);
    bool isLast(std::size_t block) const { return block + 1 == m_blocks; }

    std::size_t m_blocks;
    std::size_t m_beforeLast;
    bool m_checkedAfter;
    std::int64_t m_quietMs, m_noBlockMs;
    Step m_step;
    std::int64_t m_now = 0;
    std::int64_t m_progressAt = 0;  // a block stored
    std::int64_t m_heardAt = 0;     // any answer
    std::size_t m_held = 0;
    // Silences since the last block stored.
    std::size_t m_unsure = 0;
    // How likely the brick waits for m_held, m_held + 1, m_held + 2.
    std::array<double, 3> m_waits{1, 0, 0};
    // Silences of block m_held since its last answer.
    int m_silences = 0;
    // What the transfer has shown of its light: blocks answered, requests
    // known unheard, replies known lost.
    int m_heard = 0, m_unheard = 0, m_lost = 0;
    int m_quiet = 0;
    int m_damaged = 0;
    // The last block met silence: it may be stored already.
    bool m_lastUnsure = false;
    int m_restarts = 0;
};

}  // namespace protocol::transfer
