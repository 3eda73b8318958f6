// The transfer's blocks and its policy, alone: tables of replies and the
// steps they must lead to, then a brick of the documented rules behind a
// noisy light, where every finished transfer must leave the image in the
// brick exactly once and in order.

#include "protocol/bytes.h"
#include "protocol/tower.h"
#include "protocol/transfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace tr = protocol::transfer;
namespace status = protocol::tower::status;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Neighbouring blocks differ: 200 bytes further on, a value has moved by 1400, which is 120 modulo
// 256. A block stored twice or out of order therefore shows up in a comparison. The bytes depend
// only on their position, so counting(200) is the start of counting(403).
Bytes counting(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

TEST(TransferBlocks, ProgramsAndFirmwareAreCutAsTheBrickTakesThem)
{
    struct Case {
        const char* what;
        tr::Blocks blocks;
        // Empty when a case checks only the number of image blocks.
        std::vector<std::size_t> sizes;
        std::size_t imageBlocks;
    };
    // Blocks hold at most 200 bytes, and a program of several blocks sends one byte before its
    // last: 950 is 4 x 200, then 150 as 1 + 149. A firmware's added zeros count as blocks but not
    // as image blocks. The full image is cut like a program: 163 blocks of 200 leave 168 bytes,
    // sent as 1 + 167, which makes 165.
    const std::vector<Case> cases = {
        {"a program of one block goes as block 0 alone", tr::Blocks::program(counting(26)), {26}, 1},
        {"an empty program still sends its last block", tr::Blocks::program({}), {0}, 1},
        {"exactly one block", tr::Blocks::program(counting(200)), {200}, 1},
        {"one byte more: one byte, then the rest", tr::Blocks::program(counting(201)), {1, 200}, 2},
        {"a long program: one byte before the last", tr::Blocks::program(counting(950)), {200, 200, 200, 200, 1, 149}, 6},
        {"two bytes past a block", tr::Blocks::program(counting(402)), {200, 200, 1, 1}, 4},
        {"a firmware ends in two single zeros", tr::Blocks::firmware(counting(450)), {200, 200, 50, 1, 1}, 3},
        {"a full image has no room for them", tr::Blocks::firmware(counting(0x8000)), {}, 165},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.blocks.imageBlocks(), c.imageBlocks);
        if (!c.sizes.empty()) {
            ASSERT_EQ(c.blocks.count(), c.sizes.size());
            for (std::size_t i = 0; i < c.sizes.size(); ++i)
                EXPECT_EQ(c.blocks[i].size, c.sizes[i]) << "block " << i;
        }
        // Numbered from 1, the last as 0; together they are the bytes, in order.
        std::size_t at = 0;
        // The offsets must join without a gap or an overlap, and the number 0 marks the last
        // block, even when it is the only one.
        for (std::size_t i = 0; i < c.blocks.count(); ++i) {
            EXPECT_EQ(c.blocks[i].index, i + 1 == c.blocks.count() ? 0 : i + 1);
            EXPECT_EQ(c.blocks[i].offset, at);
            at += c.blocks[i].size;
        }
        EXPECT_EQ(at, c.blocks.bytes().size());
    }
    const tr::Blocks fw = tr::Blocks::firmware(counting(450));
    EXPECT_EQ(Bytes(fw.bytes().begin(), fw.bytes().begin() + 450), counting(450));
    EXPECT_EQ(fw.bytes()[450], 0);
    EXPECT_EQ(fw.bytes()[451], 0);
}

TEST(TransferBlocks, ParametersMatchTheRecordedBlock)
{
    // Recorded with real hardware: block 0 of `51 01 27 81`, its checksum 00.
    const tr::Blocks one = tr::Blocks::program({0x51, 0x01, 0x27, 0x81});
    // Block number 0 and length 4, both low byte first, then the data and a checksum of 00.
    EXPECT_EQ(one.params(0), (Bytes{0x00, 0x00, 0x04, 0x00, 0x51, 0x01, 0x27, 0x81, 0x00}));
    // A numbered block carries the sum of its data.
    const tr::Blocks two = tr::Blocks::program(counting(403));
    // 403 bytes are cut as 200, 200, 1 and 2. Position 0 is therefore a full block with number 1,
    // and position 3 is the last, whose checksum stays 0.
    const Bytes p = two.params(0);
    ASSERT_EQ(p.size(), 4u + 200u + 1u);
    EXPECT_EQ(protocol::bytes::wordAt(p, 0), 1);
    EXPECT_EQ(protocol::bytes::wordAt(p, 2), 200);
    EXPECT_EQ(p.back(), protocol::tower::checksum(counting(200).data(), 200));
    EXPECT_EQ(two.params(3).back(), 0);
}

// One exchange of a table: the reply, the time it took, the step it must lead to.
struct Turn {
    // The status the brick gives, as a number: in these tests 3 is a damaged block and 6 no open
    // download.
    std::string reply;  // "0", "3", "6", "4": a clean status; "g" garbled; "-" silence
    // The number after B is the position in the list of blocks, counted from 0, not the number
    // sent on the wire.
    std::string then;   // "S", "B3", "A", "D", "F NoProgress 4", "F Start 1"
    std::int64_t ms = 1000;
};

std::string show(const tr::Step& s)
{
    switch (s.kind) {
    case tr::Step::Kind::Start: return "S";
    case tr::Step::Kind::Block: return "B" + std::to_string(s.block);
    case tr::Step::Kind::Alive: return "A";
    case tr::Step::Kind::Done: return "D";
    case tr::Step::Kind::Failed: break;
    }
    // Indexed by the value of the Failure enum, so the names have to stay in its order.
    static const char* const why[] = {"None", "NoProgress", "Start", "BadBlock", "Refused"};
    std::string out = std::string("F ") + why[static_cast<int>(s.failure)] + " " + std::to_string(s.block);
    // The status is added only for the failures that come from a status the brick sent: "F Start 0
    // 1" is block 0, status 1.
    if (s.failure == tr::Step::Failure::Start || s.failure == tr::Step::Failure::Refused)
        out += " " + std::to_string(s.status);
    return out;
}

// Anything but g and - must be a number, or stoi throws.
tr::Reply reply(const std::string& r)
{
    if (r == "g")
        return tr::Reply::garbled();
    if (r == "-")
        return tr::Reply::silent();
    return tr::Reply::clean(static_cast<std::uint8_t>(std::stoi(r)));
}

TEST(TransferPolicy, RepliesLeadToTheirSteps)
{
    struct Case {
        const char* what;
        std::size_t blocks;
        std::vector<Turn> turns;
        // Decides what status 6 means for a last block that was sent before and met silence: done
        // for a firmware, start over for a program.
        bool checkedAfter = false;  // a firmware's: unlock checks the image
    };
    // Silence leaves two explanations: the request went unheard, or the block was stored and its
    // reply lost. A brick answers only the block it expects, so repeating a stored block meets
    // silence again. Once the policy tries the next block, an answer to it settles the matter: in
    // the case of the lost reply, B1 answered with 0 shows that B0 was stored, and B2 follows.
    // Garbled replies count as heard, because the brick spoke at all.
    const std::vector<Case> cases = {
        {"a clean line", 3, {{"0", "B0"}, {"0", "B1"}, {"0", "B2"}, {"0", "D"}}},
        {"one block", 1, {{"0", "B0"}, {"0", "D"}}},
        {"a start unheard is sent again", 2, {{"-", "S"}, {"0", "B0"}}},
        {"a garbled start was heard", 2, {{"g", "B0"}}},
        {"the start refused", 2, {{"1", "F Start 0 1"}}},
        {"a garbled reply: the block after it", 3, {{"0", "B0"}, {"g", "B1"}, {"0", "B2"}}},
        {"a request unheard: the same block again", 4, {{"0", "B0"}, {"-", "B0"}, {"0", "B1"}}},
        {"a reply lost: the block again meets silence until the next is the likelier, which is answered",
         4,
         {{"0", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B1"}, {"0", "B2"}, {"0", "B3"}, {"0", "D"}}},
        {"silence after silence: the block, the next one when likelier, alive after a while without answer",
         4,
         {{"0", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B1"}, {"-", "A"}, {"0", "B0"}, {"-", "B1"},
          {"0", "B2"}, {"0", "B3"}}},
        {"where replies got lost, the next block goes sooner each time",
         8,
         {{"0", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B1"}, {"0", "B2"},
          {"-", "B2"}, {"-", "B2"}, {"-", "B3"}, {"0", "B4"}, {"-", "B4"}, {"-", "B5"}, {"0", "B6"}}},
        {"where requests went unheard, the block again and again, the next one rarely",
         8,
         {{"0", "B0"}, {"-", "B0"}, {"-", "B0"}, {"0", "B1"}, {"-", "B1"}, {"-", "B1"}, {"0", "B2"}, {"-", "B2"},
          {"-", "B2"}, {"0", "B3"}, {"-", "B3"}, {"-", "B3"}, {"0", "B4"}, {"-", "B4"}, {"-", "B4"}, {"-", "B4"},
          {"-", "B4"}, {"-", "B4"}, {"-", "A"}, {"0", "B4"}, {"-", "B4"}, {"-", "B5"}, {"-", "B4"}, {"0", "B5"}}},
        {"a lost reply at the first block", 3, {{"0", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B1"}, {"0", "B2"}}},
        {"a firmware's last block: its reply lost, no download open: done, unlock will tell",
         2,
         {{"0", "B0"}, {"0", "B1"}, {"-", "B1"}, {"6", "D"}},
         true},
        {"a program's last block: its reply lost, no download open: switched off, or stored? start over",
         2,
         {{"0", "B0"}, {"0", "B1"}, {"-", "B1"}, {"6", "S"}, {"0", "B0"}}},
        {"the last block's reply lost, a ROM takes it again: done",
         2,
         {{"0", "B0"}, {"0", "B1"}, {"-", "B1"}, {"0", "D"}},
         true},
        {"a garbled reply to the last block: done", 2, {{"0", "B0"}, {"0", "B1"}, {"g", "D"}}},
        {"before the last, silence is settled with the block itself and alive",
         3,
         {{"0", "B0"}, {"0", "B1"}, {"-", "B1"}, {"-", "A"}, {"0", "B1"}, {"-", "A"}, {"0", "B1"}, {"-", "A"}, {"0", "B2"}}},
        {"an alive unheard proves nothing",
         2,
         {{"0", "B0"}, {"-", "B0"}, {"-", "A"}, {"-", "B0"}, {"-", "A"}, {"0", "B0"}, {"-", "A"}, {"0", "B0"}, {"-", "A"}, {"0", "B1"}}},
        {"the block before the last answered on a later try", 3, {{"0", "B0"}, {"0", "B1"}, {"-", "B1"}, {"-", "A"}, {"0", "B1"}, {"0", "B2"}}},
        {"no download open in the middle: the brick lost it, start over",
         3,
         {{"0", "B0"}, {"0", "B1"}, {"6", "S"}, {"0", "B0"}}},
        {"no download open at the last block's first try: start over", 2, {{"0", "B0"}, {"0", "B1"}, {"6", "S"}}},
        {"a damaged block is sent again", 3, {{"0", "B0"}, {"3", "B0"}, {"0", "B1"}}},
        {"a block damaged every time", 3, {{"0", "B0"}, {"3", "B0"}, {"3", "B0"}, {"3", "F BadBlock 0"}}},
        {"status 3 to the block after an unsure one shows that one held",
         4,
         {{"0", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B0"}, {"-", "B1"}, {"3", "B1"}, {"0", "B2"}}},
        {"any other status refuses", 2, {{"0", "B0"}, {"0", "B1"}, {"4", "F Refused 1 4"}}},
        {"a brick silent for ten seconds: on from where it was",
         5,
         {{"0", "B0"},
          {"0", "B1"},
          {"-", "B1", 2500},
          {"-", "B1", 2500},
          {"-", "A", 2500},
          {"-", "B2", 300},
          {"-", "A", 2500},
          {"-", "B1", 2500},
          {"0", "B2", 300},
          {"0", "B3"},
          {"0", "B4"},
          {"0", "D"}}},
        {"silent longer than the bound: failed where it stood",
         5,
         {{"0", "B0"}, {"0", "B1"}, {"-", "A", 6000}, {"-", "B1", 6000}, {"-", "F NoProgress 1", 6000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tr::Policy policy(c.blocks, c.blocks - 1, c.checkedAfter);
        std::int64_t now = 0;
        ASSERT_EQ(show(policy.begin(now)), "S");
        // The whole course is collected and compared once at the end, so a wrong step is shown
        // together with the replies that led to it.
        std::string seen = "S";
        std::string wanted = "S";
        for (const Turn& t : c.turns) {
            // The clock moves before the reply is handed in: t.ms is the time that exchange took.
            now += t.ms;
            seen += " | " + t.reply + " > " + show(policy.next(reply(t.reply), now));
            wanted += " | " + t.reply + " > " + t.then;
        }
        EXPECT_EQ(seen, wanted);
    }
    // The last case ends failed: the bound counts from the last block stored.
    tr::Policy policy(5, 5 - 1);
    // Three clean replies answer the start, block 0 and block 1, so two blocks are held and block
    // 2 is in progress. The last success was at 3000 ms, and silence kQuietMs later must end the
    // transfer at block 2.
    policy.begin(0);
    for (int t = 1; t <= 3; ++t)
        policy.next(tr::Reply::clean(), t * 1000);
    EXPECT_EQ(policy.held(), 2u);
    EXPECT_EQ(show(policy.next(tr::Reply::silent(), 3000 + tr::Policy::kQuietMs)), "F NoProgress 2");

    // A brick that answers alive and never a block ends too, later.
    tr::Policy deaf(5, 5 - 1);
    std::int64_t now = 0;
    // begin and next return a reference to the current step. The pointer is set again after each
    // call, so it refers to the newest one.
    const tr::Step* step = &deaf.begin(now);
    // The time limit only keeps a policy that never gives up from hanging the test; the checks
    // below would then fail.
    while (!step->finished() && now < 10 * tr::Policy::kNoBlockMs) {
        now += 1000;
        step = &deaf.next(step->kind == tr::Step::Kind::Block ? tr::Reply::silent() : tr::Reply::clean(), now);
    }
    EXPECT_EQ(show(*step), "F NoProgress 0");
    // Time moves in steps of one second, so the end must come within two seconds after the bound.
    EXPECT_GE(now, tr::Policy::kNoBlockMs);
    EXPECT_LT(now, tr::Policy::kNoBlockMs + 2000);
}

// A brick of the documented rules, and the light between it and the policy.
class Brick {
public:
    // What the brick does when the last block comes again after it has ended the download: refuse
    // it for want of an open download, or store it a second time and answer Ok.
    enum class Repeat { NoDownload, TakesAgain };
    explicit Brick(Repeat repeat) : m_repeat(repeat) {}

    // Forgets the bytes held so far, so a transfer that starts over leaves the image once and not
    // twice.
    std::optional<std::uint8_t> start()
    {
        m_open = true;
        m_ended = false;
        m_next = 1;
        m_held.clear();
        return status::Ok;
    }
    // Takes the parameters as Blocks::params lays them out: number, size, data, checksum. No value
    // returned means that the brick stays silent.
    std::optional<std::uint8_t> block(const Bytes& p)
    {
        const int index = protocol::bytes::wordAt(p, 0);
        const std::size_t size = protocol::bytes::wordAt(p, 2);
        const std::uint8_t* data = p.data() + 4;
        if (!m_open) {
            // The repeat adds its data again, which is why a finished firmware may hold one zero
            // more than was sent.
            if (m_ended && index == 0 && m_repeat == Repeat::TakesAgain) {
                m_held.insert(m_held.end(), data, data + size);
                return status::Ok;
            }
            return status::NoDownload;
        }
        // A block out of turn gets no answer. When block 3 is due, a repeated block 2 meets
        // silence, just like a request that was not heard. Block 0 is taken at any time and ends
        // the download.
        if (index != 0 && index != m_next)
            return std::nullopt;
        // The last block is not checked, since its checksum is sent as 00 whatever its data.
        if (index != 0 && protocol::tower::checksum(data, size) != p[4 + size])
            return status::BlockChecksum;
        m_held.insert(m_held.end(), data, data + size);
        ++m_next;
        if (index == 0) {
            m_open = false;
            m_ended = true;
        }
        return status::Ok;
    }
    // Closes the download but leaves the held bytes alone. The next block is refused, and the
    // bytes go when the policy starts over.
    void powerCut() { m_open = m_ended = false; }
    const Bytes& held() const { return m_held; }
    bool ended() const { return m_ended; }

private:
    Repeat m_repeat;
    bool m_open = false;
    bool m_ended = false;
    int m_next = 1;
    Bytes m_held;
};

struct Light {
    // A chance for each byte, so long blocks suffer more than short requests. The two chances
    // below apply once to a whole reply.
    double requestByteLost = 0;  // a byte misheard: the brick ignores the whole packet
    double replyLost = 0;    // carried out, nothing comes back
    double replyGarbled = 0;
    // Both times are in milliseconds of the simulated clock; -1 turns the event off.
    std::int64_t silentFrom = -1, silentMs = 0;  // the brick hears nothing then
    std::int64_t powerCutAt = -1;
};

struct Outcome {
    tr::Step end;
    std::int64_t ms = 0;
    int exchanges = 0;
};

Outcome carry(const tr::Blocks& blocks, Brick& brick, const Light& light, std::uint32_t seed)
{
    // The seed makes a failing run repeatable: the seed named in the trace gives the same losses
    // again.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> chance(0, 1);
    tr::Policy policy(blocks);
    Outcome run;
    std::int64_t now = 0;
    const tr::Step* step = &policy.begin(now);
    bool cut = false;
    while (!step->finished()) {
        ++run.exchanges;
        // The window includes its first millisecond and not its last: from 30000 for 8000 the
        // brick hears again at 38000.
        const bool silent = light.silentFrom >= 0 && now >= light.silentFrom && now < light.silentFrom + light.silentMs;
        // The flag keeps the power cut to a single one, as the time condition stays true from then
        // on.
        if (!cut && light.powerCutAt >= 0 && now >= light.powerCutAt) {
            cut = true;
            brick.powerCut();
        }
        std::optional<std::uint8_t> answer;
        bool answered = false;
        const std::size_t payload = step->kind == tr::Step::Kind::Block ? 5 + blocks[step->block].size
                                    : step->kind == tr::Step::Kind::Start ? 6
                                                                         : 1;
        // Three header bytes, then two for each payload byte and two for the sum: alive gives 7, a
        // start 17, as recorded.
        const std::size_t wire = 3 + 2 * (payload + 1);
        // The packet is heard only if none of its bytes is misheard, with the chance (1 - p) to
        // the power of wire. For p = 0.002 and 100 bytes that is about 82%. With p = 0 the
        // threshold is 0 and each request outside the silence is heard.
        const bool heard = !silent && chance(rng) >= 1 - std::pow(1 - light.requestByteLost, static_cast<double>(wire));
        // Roughly the wire time: request, echo and reply, the gap.
        const std::int64_t cost = 35 + static_cast<std::int64_t>(wire + 9) * 46 / 10;
        if (heard) {
            switch (step->kind) {
            case tr::Step::Kind::Start: answer = brick.start(); break;
            case tr::Step::Kind::Block: answer = brick.block(blocks.params(step->block)); break;
            default: answer = 0; break;  // alive
            }
            // The brick has already acted by now. A reply lost here leaves the block stored while
            // the policy sees only silence, the case it has to work out.
            answered = answer.has_value() && chance(rng) >= light.replyLost;
        }
        tr::Reply r = tr::Reply::silent();
        if (answered)
            r = chance(rng) < light.replyGarbled ? tr::Reply::garbled() : tr::Reply::clean(*answer);
        // An exchange without an answer costs more, as the wait must run out: alive takes 108 ms
        // answered and 108 + 27 + 150 = 285 ms unanswered.
        now += answered ? cost : cost + cost / 4 + 150;
        step = &policy.next(r, now);
    }
    run.end = *step;
    run.ms = now;
    return run;
}

// The brick holds the image exactly. After a firmware's image, zeros: the
// last, the one before it unless it went missing, and one more from a ROM
// that took the last block twice.
void expectHeld(const tr::Blocks& blocks, const Brick& brick)
{
    const Bytes& want = blocks.bytes();
    const Bytes& held = brick.held();
    EXPECT_TRUE(brick.ended());
    // The blocks added after a firmware's image, one zero byte each. For programs and the full
    // image there are none, and the bytes must match exactly.
    const std::size_t zeros = blocks.count() - blocks.imageBlocks();
    if (zeros == 0) {
        EXPECT_EQ(held, want);
        return;
    }
    const std::size_t image = want.size() - zeros;
    // At least the last zero must have arrived. This also keeps the comparison below from reading
    // past the held bytes.
    ASSERT_GE(held.size(), image + 1);
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(image), held.begin()))
        << "the image differs";
    for (std::size_t i = image; i < held.size(); ++i)
        EXPECT_EQ(held[i], 0) << "not a zero past the image, at " << i;
}

TEST(TransferPolicy, ThroughANoisyLightTheBrickHoldsTheImageOnceAndInOrder)
{
    struct Case {
        const char* what;
        Light light;
        // Whether it must end loaded: a light that loses whole replies may
        // lose two running before the last block, and that transfer fails.
        bool loads = true;
    };
    // The numbers follow the order of Light's fields. A transfer reply is 9 bytes on the wire, so
    // 1% a byte is entered as about 9% a reply. The silence at 30 s and the power cut at 40 s
    // reach only the firmware images, because at about 2 s for a full block both programs are
    // finished long before.
    const std::vector<Case> cases = {
        {"clean", {}},
        {"1% of reply bytes changed", {0, 0, 0.01 * 9}},
        {"5% of reply bytes changed, a few replies lost", {0, 0.02, 0.05 * 9}},
        {"0.2% of request bytes misheard, 1% reply noise", {0.002, 0, 0.09}},
        {"a fifth of the replies lost", {0, 0.2, 0}, false},
        {"everything at once", {0.001, 0.15, 0.3}, false},
        {"a brick silent for 8 s", {0, 0, 0, 30000, 8000}},
        {"a power cut", {0, 0, 0, -1, 0, 40000}},
    };
    struct Image {
        const char* name;
        tr::Blocks blocks;
        bool rom;  // a brick with firmware never takes a repeat; a ROM may
    };
    const std::vector<Image> images = {
        {"a program", tr::Blocks::program(counting(26)), false},
        {"a long program", tr::Blocks::program(counting(950)), false},
        {"a 16 KB firmware", tr::Blocks::firmware(counting(16384)), true},
        {"a firmware to 0xE160", tr::Blocks::firmware(counting(0x6160)), true},
    };
    for (const Case& c : cases)
        for (const auto& [name, blocks, rom] : images)
            for (const Brick::Repeat repeat : {Brick::Repeat::NoDownload, Brick::Repeat::TakesAgain})
                for (std::uint32_t seed = 1; seed <= 40; ++seed) {
                    // Programs go only to a brick that runs a firmware, so the repeat that a ROM
                    // would take is not tried with them.
                    if (repeat == Brick::Repeat::TakesAgain && !rom)
                        continue;
                    SCOPED_TRACE(std::string(c.what) + ", " + name + ", seed " + std::to_string(seed) +
                                 (repeat == Brick::Repeat::TakesAgain ? ", a ROM that takes a repeat" : ""));
                    Brick brick(repeat);
                    const Outcome run = carry(blocks, brick, c.light, seed);
                    // A failure is accepted only where the case allows it and only for want of
                    // progress. There is no complete image to compare then.
                    if (!c.loads && run.end.kind == tr::Step::Kind::Failed) {
                        EXPECT_EQ(run.end.failure, tr::Step::Failure::NoProgress);
                        continue;
                    }
                    ASSERT_EQ(show(run.end), "D");
                    expectHeld(blocks, brick);
                }
}

TEST(TransferPolicy, ALostReplyCostsAFewExchangesNotTheWholeDownload)
{
    // 16384 bytes make 82 image blocks and two zeros; with the start, a clean run takes 85
    // exchanges.
    const tr::Blocks blocks = tr::Blocks::firmware(counting(16384));
    Brick clean(Brick::Repeat::NoDownload);
    const Outcome base = carry(blocks, clean, {}, 1);
    Brick noisy(Brick::Repeat::NoDownload);
    // Loses 2% of the replies and garbles 5%. A garbled reply still shows that the brick heard the
    // block, so mostly the lost ones cost extra exchanges.
    const Outcome lossy = carry(blocks, noisy, {0, 0.02, 0.05}, 1);
    // The count below means something only for a transfer that finished, as one that failed early
    // would have few exchanges too.
    ASSERT_EQ(show(lossy.end), "D");
    // Each lost reply costs about two exchanges; starting over would cost 85.
    EXPECT_LT(lossy.exchanges, base.exchanges + 20);
}

}  // namespace
