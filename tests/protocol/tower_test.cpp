// The tower codec against the exchanges recorded with real hardware, in both
// directions, and against the ways the tower mangles them.

#include "protocol/reply_scanner.h"
#include "protocol/request_parser.h"
#include "protocol/tower.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tower = protocol::tower;
using Bytes = std::vector<std::uint8_t>;

namespace {

// On the wire a packet is 55 FF 00, then each payload byte followed by its complement, then the
// low byte of the payload's sum and its complement. For 91 04 that is 91 6E, 04 FB and, as 91 + 04
// = 95, the closing 95 6A.
struct Exchange {
    const char* name;
    Bytes request;  // payload
    Bytes sent;     // on the wire
    Bytes reply;    // payload
    Bytes received; // the reply on the wire
};

// As recorded with a serial tower; every request was echoed before its reply.
const std::vector<Exchange>& recorded()
{
    // Tests pick rows by position: 0 is alive, 1 the slot selection, 2 the start of a download.
    // New rows belong at the end. The table is built on the first call, and the references handed
    // out stay valid until the program ends.
    static const std::vector<Exchange> table = {
        {"alive", {0x10}, {0x55, 0xFF, 0x00, 0x10, 0xEF, 0x10, 0xEF}, {0xEF}, {0x55, 0xFF, 0x00, 0xEF, 0x10, 0xEF, 0x10}},
        {"select program slot 4",
         {0x91, 0x04},
         {0x55, 0xFF, 0x00, 0x91, 0x6E, 0x04, 0xFB, 0x95, 0x6A},
         {0x6E},
         {0x55, 0xFF, 0x00, 0x6E, 0x91, 0x6E, 0x91}},
        {"start task download",
         {0x25, 0x00, 0x00, 0x00, 0x04, 0x00},
         {0x55, 0xFF, 0x00, 0x25, 0xDA, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x04, 0xFB, 0x00, 0xFF, 0x29, 0xD6},
         {0xDA, 0x00},
         {0x55, 0xFF, 0x00, 0xDA, 0x25, 0x00, 0xFF, 0xDA, 0x25}},
        {"transfer data",
         {0x45, 0x00, 0x00, 0x04, 0x00, 0x51, 0x01, 0x27, 0x81, 0x00},
         {0x55, 0xFF, 0x00, 0x45, 0xBA, 0x00, 0xFF, 0x00, 0xFF, 0x04, 0xFB, 0x00, 0xFF, 0x51, 0xAE, 0x01, 0xFE,
          0x27, 0xD8, 0x81, 0x7E, 0x00, 0xFF, 0x43, 0xBC},
         {0xBA, 0x00},
         {0x55, 0xFF, 0x00, 0xBA, 0x45, 0x00, 0xFF, 0xBA, 0x45}},
    };
    return table;
}

// Joins the parts in order. An empty part adds nothing, which the error reply without data relies
// on.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// front must not exceed the size of b, or the range would start past its end. With 1 it takes the
// 55 off a packet, with 3 the whole header.
Bytes drop(const Bytes& b, std::size_t front) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(front), b.end()); }

// The reply without its opcode, which is what the scanner hands out as data. For alive, whose
// reply is the opcode alone, this is empty; a reply with no bytes at all is not allowed.
Bytes dataOf(const Exchange& x) { return Bytes(x.reply.begin() + 1, x.reply.end()); }

// Runs one exchange through a scanner, the stream cut into the given pieces.
tower::ReplyScanner scan(const Bytes& sent, std::uint8_t replyOp, std::size_t dataLength, const Bytes& stream,
                         const std::vector<std::size_t>& cuts = {})
{
    // The cuts are offsets into the whole stream, not lengths. They must ascend and stay within
    // the stream, because cut - from is unsigned and would wrap. Cuts {3, 5} on 7 bytes feed 3, 2
    // and 2 bytes.
    tower::ReplyScanner s;
    // The scanner gets the sent bytes first, so that it can tell their echo from a reply with the
    // expected opcode and data length.
    s.start(sent, replyOp, dataLength);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        s.feed(stream.data() + from, cut - from);
        from = cut;
    }
    // Feeds what follows the last cut, or the whole stream when there are no cuts.
    s.feed(stream.data() + from, stream.size() - from);
    return s;
}

// chunk must be at least 1, or the loop would not advance. A stream of 7 bytes with chunk 3 is fed
// as 3, 3 and 1.
std::vector<tower::RequestParser::Result> parseAll(const Bytes& stream, std::size_t chunk)
{
    tower::RequestParser p;
    std::vector<tower::RequestParser::Result> out;
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
        p.feed(stream.data() + i, std::min(chunk, stream.size() - i));
        // One piece can complete several results, so the parser is drained before the next piece
        // goes in. A packet still incomplete at the end of the stream gives no result here.
        while (auto r = p.next())
            out.push_back(*r);
    }
    return out;
}

std::string hex(const Bytes& b)
{
    std::string s;
    // Two digits, a blank and the terminating zero fill the four bytes exactly.
    char buf[4];
    for (std::uint8_t v : b) {
        std::snprintf(buf, sizeof buf, "%02X ", v);
        s += buf;
    }
    return s;
}

}  // namespace

TEST(TowerPackets, RecordedExchangesEncodeByteForByte)
{
    for (const Exchange& x : recorded()) {
        SCOPED_TRACE(x.name);
        EXPECT_EQ(tower::encodePacket(x.request), x.sent);
        EXPECT_EQ(tower::encodePacket(x.reply), x.received);
        EXPECT_EQ(tower::replyOpcode(x.request[0]), x.reply[0]);
        // For a complete request the length found from its first bytes must be its own size. The
        // reply's length on the next line leaves out the opcode, hence the - 1.
        EXPECT_EQ(tower::requestLength(x.request.data(), x.request.size()), static_cast<int>(x.request.size()));
        EXPECT_EQ(tower::replyDataLength(x.request.data(), x.request.size()), static_cast<int>(x.reply.size()) - 1);
    }
}

TEST(TowerPackets, OpcodesLengthsAndToggleForms)
{
    // Opcodes come in two forms that differ in the bit 0x08: 0x18 and 0x10 are both alive. The
    // reply opcode is the complement of the form that was sent, so 0x18 gives 0xE7 and not the
    // 0xEF that answers 0x10.
    EXPECT_EQ(tower::baseOpcode(0x18), tower::op::Alive);
    EXPECT_EQ(tower::baseOpcode(0x10), tower::op::Alive);
    EXPECT_EQ(tower::replyOpcode(0x18), 0xE7);
    EXPECT_EQ(tower::replyOpcode(0x2D), 0xD2);

    struct Case {
        Bytes payload;
        std::optional<int> length;
    };
    // No value means that more bytes are needed, -1 that no valid request starts this way. Most
    // lengths follow from the opcode alone; a transfer also needs its length field, in bytes 3 and
    // 4, low byte first. With 200 there, the total is 1 opcode, 2 index, 2 length, 200 data and 1
    // checksum, 206 in all.
    const std::vector<Case> cases = {
        {{0x18}, 1},
        {{0x30}, 1},
        {{0x1D, 1, 3, 5, 7, 11}, 6},
        {{0xA4}, 5},
        {{0xAC}, 5},
        {{0x2B}, 4},
        {{0x4D, 1, 0}, std::nullopt},  // the length field is still to come
        {{0x4D, 1, 0, 200, 0}, 206},
        {{0x45, 0, 0, 0, 1}, 262},  // 256 data bytes: the most taken
        {{0x45, 0, 0, 1, 1}, -1},   // 257
        {{0x00}, -1},
        {{0xFF}, -1},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.payload));
        EXPECT_EQ(tower::requestLength(c.payload.data(), c.payload.size()), c.length);
    }
    // The count field asks for 50 log records of 3 bytes each, so 150 data bytes must come back.
    const Bytes readLog = {0xA4, 0x00, 0x00, 50, 0x00};
    EXPECT_EQ(tower::replyDataLength(readLog.data(), readLog.size()), 150);
    const Bytes battery = {0x38};
    EXPECT_EQ(tower::replyDataLength(battery.data(), battery.size()), 2);
}

TEST(TowerPackets, RecordKindsMapToSources)
{
    struct Case {
        std::uint8_t kind;
        std::optional<tower::RecordSource> source;
    };
    // The cases sit on the edges of each range: 0x1F is the last kind of source type 0, 0x23 of
    // type 1, 0x42 of type 9, and the kind just after a range may have no source.
    const std::vector<Case> cases = {
        {0xFF, tower::RecordSource{0, 0}}, {0x00, tower::RecordSource{0, 0}},   {0x1F, tower::RecordSource{0, 31}},
        {0x20, tower::RecordSource{1, 0}}, {0x23, tower::RecordSource{1, 3}},   {0x24, std::nullopt},
        {0x40, tower::RecordSource{9, 0}}, {0x42, tower::RecordSource{9, 2}},   {0x43, std::nullopt},
        {0x80, tower::RecordSource{14, 0}}, {0x81, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(tower::recordSource(c.kind), c.source);
        // Kinds 0xFF and 0x00 share the source {0, 0}, and recordKind can return only one of them.
        // The way back is therefore not checked for SizeEntry.
        if (c.source && c.kind != tower::record::SizeEntry) {
            EXPECT_EQ(tower::recordKind(c.source->type, c.source->number), c.kind);
        }
    }
    // Number 3 of type 9 would be kind 0x43, which the table above shows to have no source.
    EXPECT_EQ(tower::recordKind(9, 3), std::nullopt);
    EXPECT_EQ(tower::recordKind(2, 0), std::nullopt);  // the log takes no constants
}

// Every way the tower delivers a recorded reply: with and without the echo,
// without the leading 55, after a filler FF, after a garbled or cut echo.
TEST(ReplyScanner, FindsEveryRecordedReplyHoweverItArrives)
{
    // A variant builds its stream from whichever exchange it is given, so each way of arriving is
    // tried with each recorded row.
    struct Variant {
        const char* name;
        std::function<Bytes(const Exchange&)> stream;
    };
    const std::vector<Variant> variants = {
        {"echo and reply", [](const Exchange& x) { return cat({x.sent, x.received}); }},
        {"reply alone", [](const Exchange& x) { return x.received; }},
        {"echo, reply without 55", [](const Exchange& x) { return cat({x.sent, drop(x.received, 1)}); }},
        {"reply without 55", [](const Exchange& x) { return drop(x.received, 1); }},
        {"stray bytes, reply without 55", [](const Exchange& x) { return cat({{0x13, 0x37}, drop(x.received, 1)}); }},
        {"filler, reply", [](const Exchange& x) { return cat({{0xFF}, x.received}); }},
        {"echo, filler, reply without 55", [](const Exchange& x) { return cat({x.sent, {0xFF}, drop(x.received, 1)}); }},
        {"garbled echo",
         [](const Exchange& x) {
             // Works on a copy, since the recorded row is shared by the other variants. Index 3 is
             // the opcode after the three header bytes and index 4 its complement; for alive the
             // pair 10 EF becomes 10 CE and no longer matches.
             Bytes echo = x.sent;
             echo[4] ^= 0x21;  // the opcode's complement
             return cat({echo, x.received});
         }},
        {"echo without its header", [](const Exchange& x) { return cat({drop(x.sent, 3), x.received}); }},
        {"echo cut short", [](const Exchange& x) {
             // Takes off the sum and its complement, so the reply's 55 arrives where the echo's
             // checksum was due.
             return cat({Bytes(x.sent.begin(), x.sent.end() - 2), x.received});
         }},
        {"stray bytes, reply", [](const Exchange& x) { return cat({{0x00, 0x42, 0x13}, x.received}); }},
    };
    for (const Exchange& x : recorded()) {
        for (const Variant& v : variants) {
            const Bytes stream = v.stream(x);
            SCOPED_TRACE(std::string(x.name) + ", " + v.name + ": " + hex(stream));
            const auto whole = scan(x.sent, x.reply[0], x.reply.size() - 1, stream);
            ASSERT_EQ(whole.state(), tower::ReplyScanner::State::Reply);
            EXPECT_EQ(whole.data(), dataOf(x));
            // The result must not depend on how the port splits the bytes. Alive with its echo is
            // 7 + 7 bytes, which gives 13 places to cut.
            for (std::size_t cut = 1; cut < stream.size(); ++cut) {
                const auto split = scan(x.sent, x.reply[0], x.reply.size() - 1, stream, {cut});
                ASSERT_EQ(split.state(), tower::ReplyScanner::State::Reply) << "cut at " << cut;
                EXPECT_EQ(split.data(), dataOf(x)) << "cut at " << cut;
            }
            // The other extreme: with a cut after each byte, the scanner is fed one byte at a
            // time.
            std::vector<std::size_t> everyByte;
            for (std::size_t cut = 1; cut < stream.size(); ++cut)
                everyByte.push_back(cut);
            EXPECT_EQ(scan(x.sent, x.reply[0], x.reply.size() - 1, stream, everyByte).data(), dataOf(x));
        }
    }
}

// The control to the USB tower sends a filler before the packet; no echo comes.
TEST(ReplyScanner, FillerSentAndNoEcho)
{
    for (const Exchange& x : recorded()) {
        SCOPED_TRACE(x.name);
        const Bytes sent = cat({{tower::kFiller}, x.sent});
        // The third stream repeats the filler as part of the echo, because the scanner was told
        // that it was sent.
        for (const Bytes& stream : {x.received, drop(x.received, 1), cat({sent, drop(x.received, 1)})}) {
            const auto s = scan(sent, x.reply[0], x.reply.size() - 1, stream);
            ASSERT_EQ(s.state(), tower::ReplyScanner::State::Reply) << hex(stream);
            EXPECT_EQ(s.data(), dataOf(x));
        }
    }
}

TEST(ReplyScanner, TheEchoAloneIsNoReply)
{
    // A program block whose data holds a well-framed transfer reply with status
    // 0 ("BA 00 BA" gives the pairs BA 45 00 FF BA 45), and the alive packet,
    // whose echo read one byte off looks like its own reply.
    const Bytes trap = {0x45, 0x00, 0x00, 0x03, 0x00, 0xBA, 0x00, 0xBA, 0x00};
    const Bytes trapSent = tower::encodePacket(trap);
    // The real reply carries status 3, so taking the decoy in the echo shows up as 00 instead of
    // 03.
    const Bytes statusThree = tower::encodePacket({0xBA, 0x03});
    const Exchange& alive = recorded()[0];
    struct Case {
        const char* name;
        Bytes sent;
        std::uint8_t op;
        Bytes stream;
        std::optional<Bytes> data;  // nothing: no reply may be found
    };
    // Breaks the pair of the block number's low byte, 00 FF to 40 FF, and leaves the decoy in the
    // data intact.
    Bytes garbled = trapSent;
    garbled[5] ^= 0x40;
    // Dropping the complement at index 6 shifts the rest by one, so the echo no longer lines up
    // with the sent bytes, while the decoy's own bytes stay together.
    Bytes lostByte = trapSent;
    lostByte.erase(lostByte.begin() + 6);  // before the block's data
    // Flipping the same bits in a byte and its complement, 00 FF to 11 EE, keeps the pair valid.
    // Only the packet's sum is wrong, so a check of pairs alone would not notice.
    Bytes burst = trapSent;
    burst[7] ^= 0x11;
    burst[8] ^= 0x11;
    // The alive echo ends in 10 EF 10 EF. One more 10 makes its last four bytes EF 10 EF 10,
    // exactly the body of the alive reply, though nothing but the echo and a stray byte came.
    const std::vector<Case> cases = {
        {"block echo", trapSent, 0xBA, trapSent, std::nullopt},
        {"block echo, reply", trapSent, 0xBA, cat({trapSent, statusThree}), Bytes{0x03}},
        {"block echo less its first byte", trapSent, 0xBA, drop(trapSent, 1), std::nullopt},
        {"block echo less its first byte, reply", trapSent, 0xBA, cat({drop(trapSent, 1), statusThree}), Bytes{0x03}},
        {"garbled block echo, reply", trapSent, 0xBA, cat({garbled, drop(statusThree, 1)}), Bytes{0x03}},
        {"block echo that lost a byte", trapSent, 0xBA, lostByte, std::nullopt},
        {"block echo that lost a byte, reply", trapSent, 0xBA, cat({lostByte, statusThree}), Bytes{0x03}},
        {"block echo with a burst", trapSent, 0xBA, burst, std::nullopt},
        {"block echo with a burst, reply", trapSent, 0xBA, cat({burst, statusThree}), Bytes{0x03}},
        {"alive echo, 10", alive.sent, 0xEF, cat({alive.sent, {0x10}}), std::nullopt},
        {"alive echo less its 55, 10", alive.sent, 0xEF, cat({drop(alive.sent, 1), {0x10}}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + hex(c.stream));
        // The alive reply has no data and the transfer reply one status byte: the comparison gives
        // 1 for opcode 0xEF and so length 0.
        auto s = scan(c.sent, c.op, 1 - (c.op == 0xEF), c.stream);
        // Tells the scanner that no more bytes are coming, so that a reply it had been holding
        // back would show now. The cases without a reply must still find none.
        s.bytesStopped();
        if (c.data) {
            ASSERT_EQ(s.state(), tower::ReplyScanner::State::Reply);
            EXPECT_EQ(s.data(), *c.data);
        } else {
            EXPECT_NE(s.state(), tower::ReplyScanner::State::Reply) << hex(s.data());
        }
    }
}

// What came after the echo is the brick's, garbled or not: through the USB
// tower (a filler sent, no echo, the reply's 55 lost) a garbled one-record
// read-log reply is shorter than the request, and still a reply.
TEST(ReplyScanner, BytesAfterTheEchoAreTheBricks)
{
    const Bytes sent = cat({{tower::kFiller}, tower::encodePacket({0xA4, 0x05, 0x00, 0x01, 0x00})});
    // Without its 55 the reply is 12 bytes, while the request with its filler is 16. Index 6 is
    // the record's value 2A, which becomes 0B and no longer matches its complement D5, so the
    // packet cannot be read as a reply.
    Bytes reply = drop(tower::encodePacket({0x5B, 0x40, 0x2A, 0x00}), 1);
    reply[6] ^= 0x21;
    // Index 9 is the complement of a zero byte in the request, counted with the filler in front:
    // one wrong byte in an otherwise complete echo.
    Bytes garbledEcho = sent;
    garbledEcho[9] ^= 0x04;
    Bytes burstEcho = sent;  // two in a row: past recognition as the echo, still mostly its bytes
    burstEcho[6] ^= 0x30;
    burstEcho[7] ^= 0x30;
    struct Case {
        const char* name;
        Bytes stream;
        // How many bytes the scanner must credit to the brick: 0 when what came is the echo,
        // whole, clipped or damaged, otherwise the full length of the damaged reply.
        std::size_t after;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, 0},
        {"the echo", sent, 0},
        {"the echo less its filler and 55", drop(sent, 2), 0},
        {"a garbled echo", garbledEcho, 0},
        {"no echo, a garbled reply without its 55", reply, reply.size()},
        {"the echo, a garbled reply without its 55", cat({sent, reply}), reply.size()},
        {"a garbled echo, a garbled reply", cat({garbledEcho, reply}), reply.size()},
        {"an echo with a burst", burstEcho, 0},
        {"an echo with a burst, a garbled reply", cat({burstEcho, reply}), reply.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = scan(sent, 0x5B, 3, c.stream);
        // bytesStopped comes before afterEcho, so the count is read once the stream is known to be
        // over.
        EXPECT_NE(s.bytesStopped(), tower::ReplyScanner::State::Reply);
        EXPECT_EQ(s.afterEcho(), c.after);
    }
}

TEST(ReplyScanner, BadChecksumIsPassedOverAndJunkEndsInGarbled)
{
    const Exchange& x = recorded()[2];
    Bytes bad = x.received;
    // Turns the closing pair DA 25 into DB 24. Both bytes have to change, or the pair itself would
    // be at fault instead of the sum.
    bad[7] ^= 0x01;
    bad[8] ^= 0x01;  // complement still right, sum wrong
    auto s = scan(x.sent, 0xDA, 1, cat({x.sent, bad}));
    EXPECT_EQ(s.state(), tower::ReplyScanner::State::NeedMore);
    // A bad packet followed by a pause does not end the search: the same scanner goes on and takes
    // the good reply fed next.
    s.bytesStopped();
    EXPECT_EQ(s.state(), tower::ReplyScanner::State::NeedMore);
    s.feed(x.received.data(), x.received.size());
    ASSERT_EQ(s.state(), tower::ReplyScanner::State::Reply);
    EXPECT_EQ(s.data(), Bytes{0x00});

    tower::ReplyScanner junk;
    junk.start(x.sent, 0xDA, 1);
    const Bytes noise(100, 0x5A);
    // At most 5000 bytes are offered, so a scanner that never gave up would fail the check below
    // and not hang the test. The limit on received() then shows that it gave up early.
    for (int i = 0; i < 50 && junk.state() == tower::ReplyScanner::State::NeedMore; ++i)
        junk.feed(noise.data(), noise.size());
    EXPECT_EQ(junk.state(), tower::ReplyScanner::State::Garbled);
    EXPECT_LT(junk.received(), x.sent.size() + x.received.size() + 2 * tower::ReplyScanner::kSlack);
    // Garbled is final: even a perfect reply fed afterwards is not taken until the scanner is
    // started anew.
    junk.feed(x.received.data(), x.received.size());
    EXPECT_EQ(junk.state(), tower::ReplyScanner::State::Garbled);
}

// Read-log replies: the full count at once, an error or fewer records once
// the bytes stop, and a record that reads like a checksum does not cut the
// reply short.
TEST(ReplyScanner, ReadLogRepliesOfEveryLength)
{
    const Bytes request = {0xA4, 0x00, 0x00, 0x02, 0x00};
    const Bytes sent = tower::encodePacket(request);
    // 53 + (40 AD 00) sums to 40, the next record's kind.
    const Bytes records = {0x40, 0xAD, 0x00, 0x40, 0x39, 0x01};
    struct Case {
        const char* name;
        Bytes data;
        // The two-record reply begins 53 AC 40 BF AD 52 00 FF 40 BF. Up to there it is also a
        // complete one-record reply, as 53 + 40 + AD + 00 ends in 40. Only the pause tells the two
        // apart, so a short reply must wait for it.
        bool beforeStop;  // the reply is taken without waiting for the bytes to stop
    };
    const std::vector<Case> cases = {
        {"two records", records, true},
        {"one record", Bytes(records.begin(), records.begin() + 3), false},
        {"error", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes reply = tower::encodePacket(cat({{0x53}, c.data}));
        for (const Bytes& stream : {cat({sent, reply}), drop(reply, 1)}) {
            tower::ReplyScanner s;
            // Two records of 3 bytes are expected. acceptShorter follows start and lets fewer
            // records, or none, count as a reply once the bytes stop.
            s.start(sent, 0x53, 6);
            s.acceptShorter(true);
            for (std::uint8_t b : stream) {
                // Checked before each byte, so a reply taken too early is caught at the byte where
                // it happens.
                EXPECT_EQ(s.state(), tower::ReplyScanner::State::NeedMore);
                s.feed(&b, 1);
            }
            // After the last byte only the full count may already be a reply.
            EXPECT_EQ(s.state() == tower::ReplyScanner::State::Reply, c.beforeStop);
            EXPECT_EQ(s.bytesStopped(), tower::ReplyScanner::State::Reply);
            EXPECT_EQ(s.data(), c.data);
        }
    }
    // Without acceptShorter an error reply is no reply of this exchange.
    auto strict = scan(sent, 0x53, 6, tower::encodePacket({0x53}));
    EXPECT_NE(strict.bytesStopped(), tower::ReplyScanner::State::Reply);
}

TEST(RequestParser, RecordedRequestsInAnyPieces)
{
    Bytes stream;
    for (const Exchange& x : recorded())
        stream = cat({stream, x.sent});
    // The four requests make 58 bytes. At chunk 1 each is pieced together byte by byte; at 58 a
    // single feed has to yield all four.
    for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
        SCOPED_TRACE(chunk);
        const auto results = parseAll(stream, chunk);
        ASSERT_EQ(results.size(), recorded().size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].kind, tower::RequestParser::Result::Request);
            EXPECT_EQ(results[i].payload, recorded()[i].request);
        }
    }
    // The brick's side of the recorded exchanges: each reply encodes to the recorded bytes.
    for (const Exchange& x : recorded()) {
        const auto r = parseAll(x.sent, x.sent.size());
        ASSERT_EQ(r.size(), 1u);
        // Builds the answer from the parsed request, the way a brick would, so parser, reply
        // opcode and encoder are checked as one chain.
        Bytes reply = cat({{tower::replyOpcode(r[0].payload[0])}, dataOf(x)});
        EXPECT_EQ(tower::encodePacket(reply), x.received) << x.name;
    }
}

// Junk is skipped and reported, the header and a filler are not; a bad
// checksum is reported once and the next request still parses.
TEST(RequestParser, ResyncsOnJunkAndReportsBadChecksums)
{
    const Exchange& alive = recorded()[0];
    const Exchange& select = recorded()[1];
    // The sum's pair 95 6A becomes 97 68: still complements, but not the sum of 91 04. The parser
    // can then name the payload, which it cannot do for the broken pair below.
    Bytes badSum = select.sent;
    badSum[7] ^= 0x02;
    badSum[8] ^= 0x02;
    Bytes brokenPair = select.sent;
    brokenPair[6] ^= 0x10;  // the slot's complement
    using R = tower::RequestParser::Result;
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<R> results;
    };
    // A packet with a bad sum is reported by its payload, without header or complements. Skipped
    // junk is reported as it arrived, and once a pair breaks that includes the header in front of
    // it. The long transfer claims 0xFFFF data bytes, more than the 256 allowed, so it is dropped
    // at the length field; waiting for its data would swallow the alive request behind it.
    const std::vector<Case> cases = {
        {"filler and header", cat({{0xFF}, alive.sent}), {{R::Request, {0x10}}}},
        {"header without 55", drop(alive.sent, 1), {{R::Request, {0x10}}}},
        {"no header", drop(alive.sent, 3), {{R::Request, {0x10}}}},
        {"the bytes that step a receiver back into line, after a filler",
         cat({{0xFF, 0x33, 0x33, 0x33}, alive.sent}),
         {{R::Request, {0x10}}}},
        {"those bytes without a header after them are junk", cat({{0x33, 0x33, 0x33, 0x10, 0xEF}, alive.sent}),
         {{R::Skipped, {0x33, 0x33, 0x33, 0x10, 0xEF}}, {R::Request, {0x10}}}},
        {"junk", cat({{0x01, 0x02, 0x03, 0x04, 0x05}, alive.sent}),
         {{R::Skipped, {0x01, 0x02, 0x03, 0x04, 0x05}}, {R::Request, {0x10}}}},
        {"bad checksum", cat({badSum, alive.sent}), {{R::BadChecksum, {0x91, 0x04}}, {R::Request, {0x10}}}},
        {"broken pair", cat({brokenPair, alive.sent}),
         {{R::Skipped, {0x55, 0xFF, 0x00, 0x91, 0x6E, 0x04, 0xEB, 0x95, 0x6A}}, {R::Request, {0x10}}}},
        {"opcode pair then header", cat({{0x10, 0xEF}, alive.sent}),
         {{R::Skipped, {0x10, 0xEF}}, {R::Request, {0x10}}}},
        {"long transfer length", cat({{0x45, 0xBA, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00}, alive.sent}),
         {{R::Skipped, {0x45, 0xBA, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00}}, {R::Request, {0x10}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + hex(c.stream));
        // The same results are wanted for each chunk size, so a run of junk must come out as one
        // result even when it arrives in pieces.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, c.stream.size()}) {
            const auto got = parseAll(c.stream, chunk);
            ASSERT_EQ(got.size(), c.results.size()) << "chunk " << chunk;
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].kind, c.results[i].kind) << "chunk " << chunk << ", result " << i;
                EXPECT_EQ(got[i].payload, c.results[i].payload) << "chunk " << chunk << ", result " << i;
            }
        }
    }
}

TEST(RequestParser, MemoryStaysBoundedOnEndlessJunk)
{
    tower::RequestParser p;
    // The noise holds a lone 55 and the matching pair 01 FE, so it keeps looking like the
    // beginning of something without ever becoming a request.
    const Bytes noise = {0x55, 0x01, 0xFE, 0x77, 0x00, 0x13};
    std::size_t skipped = 0;
    for (int i = 0; i < 20000; ++i) {
        p.feed(noise.data(), noise.size());
        while (auto r = p.next()) {
            EXPECT_EQ(r->kind, tower::RequestParser::Result::Skipped);
            skipped += r->payload.size();
        }
        // After draining, no more than 8 bytes may stay behind, however much has gone in: 120,000
        // bytes over the whole loop.
        ASSERT_LE(p.buffered(), 8u);
    }
    // Shows that the noise really was reported, since the loop above would also pass if next()
    // gave nothing.
    EXPECT_GT(skipped, 0u);
}
