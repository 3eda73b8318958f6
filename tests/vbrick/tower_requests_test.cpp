// The virtual brick at the byte level: every request of the brick's
// protocol through the model, the recorded exchanges, the toggle rule and
// the requests it carries out every time, the download of a program in
// blocks, and the ROM taking a firmware.

#include "support/brick_process.h"
#include "support/firmware_image.h"
#include "protocol/bytecode.h"
#include "protocol/request_parser.h"
#include "protocol/tower.h"
#include "vbrick/brick.h"
#include "vbrick/tower_requests.h"

#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace vbrick;
namespace tower = protocol::tower;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Drops the outcome's repeated flag and notes. An empty optional is the brick staying silent,
// which is not the same as a reply with an error status. The call still goes through handle, so it
// takes part in the memory of the last packet.
std::optional<Bytes> ask(TowerRequests& t, const Bytes& payload) { return t.handle(payload).reply; }

// A task that branches to itself for ever, running in slot 0.
void runForever(Brick& b, int task = 0)
{
    // storeTask takes the slot, then the task, then its bytes. The program has to sit in the slot
    // that is selected afterwards, because run starts the selected slot's program.
    b.storeTask(0, task, {protocol::bytecode::cmd::BranchNear, 0x81});
    b.selectSlot(0);
    b.run();
    // A failing ASSERT in this void helper returns from the helper only. The test that called it
    // goes on with a brick that does not run.
    ASSERT_TRUE(b.running());
}

// Runs a table of requests, each against a fresh brick: setup prepares the state directly on the
// model, the request goes in as raw bytes, and both the reply and what the brick became are
// compared. The state check matters because a reply alone does not prove an effect: selecting
// program 8 is answered like program 5 and yet slot 0 stays selected, and logging a constant is
// answered with status 0 without adding an entry.
TEST(TowerRequests, EachRequestHasItsReplyAndEffect)
{
    using Setup = std::function<void(Brick&)>;
    using Check = std::function<void(Brick&)>;
    const Setup none = [](Brick&) {};
    const Check nothing = [](Brick&) {};
    // Four samples: variable 3, the clock, input 2 and timer 0.
    const Setup fourSamples = [](Brick& b) {
        // Five entries of room for four samples, so none is refused. Entry 0 is not one of the
        // samples: it is read back as 0xFF with the number of samples plus one, here 5. A full
        // read is therefore five records of three bytes.
        b.setLogSize(5);
        b.setVariable(3, -2);
        // The source gives input 2 a fixed reading, which the log shows as 0x00, 0x02, low byte
        // first: 512.
        b.input(1).source = Source::parse("const:50").value();
        // The order of these four calls is the order of the records in the reply: 0x03 with -2 as
        // 0xFE, 0xFF, then 0x80 for the clock, 0x41 for input 2 and 0x20 for timer 0. The partial
        // read from index 2 for two records gives just the clock and the input.
        b.logValue(0, 3);
        b.logValue(14, 0);
        b.logValue(9, 1);
        b.logValue(1, 0);
    };
    // An empty optional in reply means silence is expected. The setup works on the Brick itself
    // and not through requests, so it leaves nothing in the memory of the last packet.
    struct Case {
        const char* what;
        Setup setup;
        Bytes request;
        std::optional<Bytes> reply;
        Check check;
    };
    // A reply opens with the complement of the request's opcode, toggle bit included: 0x10 gives
    // 0xEF, 0x18 gives 0xE7. Numbers go low byte first, so 0x2C, 0x01 is 300. A log entry takes
    // three bytes of a memory of 6000 shared with the programs of all slots: 2000 entries just fit
    // and 2001 do not, and beside a program of 3000 bytes 1001 entries are refused, since 3003
    // more would be needed. A refused size leaves the four samples in place. Wrong keys, unknown
    // opcodes and short requests get silence.
    const std::vector<Case> cases = {
        {"alive", none, {0x10}, Bytes{0xEF}, nothing},
        {"alive, other form", none, {0x18}, Bytes{0xE7}, nothing},
        {"battery", none, {0x30}, Bytes{0xCF, 0x54, 0x24}, nothing},
        {"versions", none, {0x15, 1, 3, 5, 7, 0x0B}, Bytes{0xEA, 0, 3, 0, 1, 0, 3, 0, 9}, nothing},
        {"versions, wrong key", none, {0x1D, 1, 3, 5, 7, 0x0C}, std::nullopt, nothing},
        {"select program 5", none, {0x91, 4}, Bytes{0x6E}, [](Brick& b) { EXPECT_EQ(b.selectedSlot(), 4); }},
        {"select program 8", none, {0x91, 7}, Bytes{0x6E}, [](Brick& b) { EXPECT_EQ(b.selectedSlot(), 0); }},
        {"select program stops what runs", [](Brick& b) { runForever(b); }, {0x99, 2}, Bytes{0x66},
         [](Brick& b) {
             // Selecting a slot has to stop the running program as well as move the selection. The
             // request uses the other form of the opcode, 0x99, to show that both forms have the
             // same effect.
             EXPECT_FALSE(b.running());
             EXPECT_EQ(b.selectedSlot(), 2);
         }},
        {"stop all tasks", [](Brick& b) { runForever(b); }, {0x50}, Bytes{0xAF}, [](Brick& b) { EXPECT_FALSE(b.running()); }},
        {"delete task",
         [](Brick& b) {
             // Two tasks are stored so that the check can tell deleting one from clearing the
             // slot: after task 3 goes, exactly one must be left.
             b.storeTask(0, 0, {0x81, 0});
             b.storeTask(0, 3, {0x81, 3});
         },
         {0x61, 3}, Bytes{0x9E}, [](Brick& b) { EXPECT_EQ(b.tasks(0).size(), 1u); }},
        {"delete all tasks", [](Brick& b) { runForever(b); }, {0x40}, Bytes{0xBF},
         [](Brick& b) {
             EXPECT_FALSE(b.running());
             EXPECT_FALSE(b.slotHasProgram(0));
         }},
        {"set log size", none, {0x52, 20, 0}, Bytes{0xAD, 0}, [](Brick& b) { EXPECT_EQ(b.logSize(), 20); }},
        {"set log size 0 clears the log", fourSamples, {0x52, 0, 0}, Bytes{0xAD, 0}, [](Brick& b) { EXPECT_EQ(b.logCount(), 0); }},
        {"set log size 2000, all the memory", none, {0x52, 0xD0, 0x07}, Bytes{0xAD, 0},
         [](Brick& b) { EXPECT_EQ(b.logSize(), 2000); }},
        {"set log size 2001", fourSamples, {0x52, 0xD1, 0x07}, Bytes{0xAD, 1}, [](Brick& b) { EXPECT_EQ(b.logCount(), 4); }},
        {"set log size -1", none, {0x5A, 0xFF, 0xFF}, Bytes{0xA5, 1}, nothing},
        {"set log size beside a program", [](Brick& b) { b.storeTask(1, 0, ByteCode(3000, 0x81)); }, {0x52, 0xE9, 0x03},
         Bytes{0xAD, 1}, nothing},
        {"read log", fourSamples, {0xA4, 0, 0, 5, 0},
         Bytes{0x5B, 0xFF, 5, 0, 0x03, 0xFE, 0xFF, 0x80, 0, 0, 0x41, 0x00, 0x02, 0x20, 0, 0}, nothing},
        {"read log, a part", fourSamples, {0xAC, 2, 0, 2, 0}, Bytes{0x53, 0x80, 0, 0, 0x41, 0x00, 0x02}, nothing},
        {"read log, nothing", fourSamples, {0xA4, 5, 0, 0, 0}, Bytes{0x5B}, nothing},
        {"read log, past the end", fourSamples, {0xA4, 2, 0, 4, 0}, Bytes{0x5B}, nothing},
        {"read log, before the start", fourSamples, {0xA4, 0xFF, 0xFF, 1, 0}, Bytes{0x5B}, nothing},
        {"play sound", none, {0x51, 1}, Bytes{0xAE}, [](Brick& b) { EXPECT_EQ(b.lastSignal(), QStringLiteral("Signal 1")); }},
        {"play sound 6", none, {0x51, 6}, Bytes{0xAE}, [](Brick& b) { EXPECT_TRUE(b.lastSignal().isEmpty()); }},
        {"play tone", none, {0x23, 0xB8, 0x01, 10}, Bytes{0xDC},
         [](Brick& b) { EXPECT_EQ(b.lastSignal(), QStringLiteral("Piep 440 Hz")); }},
        {"set sensor type", none, {0x32, 0, 3}, Bytes{0xCD}, [](Brick& b) { EXPECT_EQ(b.input(0).type, TypeLight); }},
        {"set sensor type, input 4", none, {0x32, 3, 3}, Bytes{0xCD}, nothing},
        {"set sensor mode", none, {0x42, 1, 0x85}, Bytes{0xBD},
         [](Brick& b) {
             // The one byte 0x85 carries both settings: the slope 5 in its low bits and the
             // percent mode in its high bits, so the two are checked apart.
             EXPECT_EQ(b.input(1).mode, ModePercent);
             EXPECT_EQ(b.input(1).slope, 5);
         }},
        {"log a value", [](Brick& b) { b.setLogSize(2); }, {0x62, 9, 0}, Bytes{0x9D, 0},
         [](Brick& b) { EXPECT_EQ(b.logEntry(1)[0], 9); }},
        {"log a value, full", none, {0x62, 0, 0}, Bytes{0x9D, 1}, [](Brick& b) { EXPECT_TRUE(b.logOverflowed()); }},
        {"log a constant", [](Brick& b) { b.setLogSize(2); }, {0x62, 2, 7}, Bytes{0x9D, 0},
         [](Brick& b) { EXPECT_EQ(b.logCount(), 0); }},
        {"stop task", [](Brick& b) { runForever(b); }, {0x81, 0}, Bytes{0x7E}, [](Brick& b) { EXPECT_FALSE(b.running()); }},
        {"stop task, another", [](Brick& b) { runForever(b); }, {0x89, 1}, Bytes{0x76}, [](Brick& b) { EXPECT_TRUE(b.running()); }},
        {"set variable", none, {0x14, 5, 2, 0x2C, 0x01}, Bytes{0xEB}, [](Brick& b) { EXPECT_EQ(b.variable(5), 300); }},
        {"set variable from a variable", [](Brick& b) { b.setVariable(5, -7); }, {0x1C, 6, 0, 5, 0}, Bytes{0xE3},
         [](Brick& b) { EXPECT_EQ(b.variable(6), -7); }},
        {"unknown request", none, {0x77}, std::nullopt, nothing},
        {"a request cut short", none, {0x52, 20}, std::nullopt, [](Brick& b) { EXPECT_EQ(b.logSize(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new brick and a new request handler for each case. With shared ones, a log filled by
        // one case or a packet remembered from it could change the next reply.
        Brick b;
        TowerRequests t(b);
        c.setup(b);
        EXPECT_EQ(ask(t, c.request), c.reply);
        c.check(b);
    }

    // A reply carries at most 85 records: 255 data bytes.
    Brick b;
    TowerRequests t(b);
    // With 100 samples both reads lie inside the log. The refusal of the second can then only come
    // from its length of 86 records, not from running past the end.
    b.presetLog(100);
    EXPECT_EQ(ask(t, {0xA4, 1, 0, 85, 0})->size(), 1u + 85 * 3);
    // Too long a read is not cut to 85 records: the reply is the opcode alone, as for a read
    // outside the log.
    EXPECT_EQ(ask(t, {0xAC, 1, 0, 86, 0}), Bytes{0x53});
}

// With the firmware off, three requests in the table still get a reply: alive, versions, which
// then gives the firmware version as zeros, and a data block, which is told that no download is
// open. The others get silence, even though the same bytes are answered when firmware is present.
TEST(TowerRequests, WithoutFirmwareOnlyTheRomAnswers)
{
    struct Case {
        Bytes request;
        std::optional<Bytes> reply;
    };
    // One brick serves the whole table, so the checks after the loop cover the effects of all its
    // requests together.
    Brick b;
    TowerRequests t(b);
    t.setFirmware(false);
    for (const Case& c : {Case{{0x10}, Bytes{0xEF}}, Case{{0x30}, std::nullopt},
                          Case{{0x15, 1, 3, 5, 7, 0x0B}, Bytes{0xEA, 0, 3, 0, 1, 0, 0, 0, 0}},
                          Case{{0x91, 1}, std::nullopt}, Case{{0x52, 5, 0}, std::nullopt},
                          Case{{0xA4, 0, 0, 1, 0}, std::nullopt}, Case{{0x25, 0, 0, 0, 4, 0}, std::nullopt},
                          Case{{0x45, 0, 0, 1, 0, 0x81, 0}, Bytes{0xBA, tower::status::NoDownload}},
                          Case{{0x51, 1}, std::nullopt}}) {
        SCOPED_TRACE(static_cast<int>(c.request[0]));
        EXPECT_EQ(ask(t, c.request), c.reply);
    }
    // These are the values of a new brick. They show that the silent requests were not carried out
    // behind the silence either: select, log size and sound left nothing.
    EXPECT_EQ(b.selectedSlot(), 0);
    EXPECT_EQ(b.logSize(), 0);
    EXPECT_TRUE(b.lastSignal().isEmpty());
}

// Feeds the bytes of a packet through the brick's parser and gives the
// packet of the reply, empty when the brick stays silent.
Bytes exchange(tower::RequestParser& parser, TowerRequests& t, const Bytes& sent)
{
    // All bytes go in at once, then next is called until it has nothing more to give. A packet cut
    // short therefore yields no request here and its bytes wait in the parser for the next call.
    parser.feed(sent.data(), sent.size());
    Bytes out;
    while (auto r = parser.next()) {
        EXPECT_EQ(r->kind, tower::RequestParser::Result::Request);
        // The EXPECT above records a failure but does not leave the function, so anything that is
        // not a request is skipped here before its payload is used.
        if (r->kind != tower::RequestParser::Result::Request)
            continue;
        if (const auto reply = ask(t, r->payload)) {
            // encodePacket adds the header, the complement after each byte and the checksum with
            // its complement. The payload 0xDA, 0x00 becomes 55 FF 00, DA 25, 00 FF, and then the
            // sum DA 25.
            const Bytes packet = tower::encodePacket(*reply);
            out.insert(out.end(), packet.begin(), packet.end());
        }
    }
    return out;
}

// The exchanges are one session and depend on their order: the second selects slot 4, the third
// opens a download for task 0, and the fourth delivers its four bytes. Brick, request handler and
// parser are therefore shared by all of them. The recorded block carries 0x00 as its own checksum
// although its data add up to 0xFA, and it is still accepted, because the checksum of block 0 is
// not checked.
TEST(TowerRequests, TheRecordedExchangesGetTheRecordedReplies)
{
    Brick b;
    TowerRequests t(b);
    tower::RequestParser parser;
    struct Exchange {
        const char* what;
        Bytes sent;
        Bytes reply;
    };
    const std::vector<Exchange> recorded = {
        {"alive", {0x55, 0xFF, 0x00, 0x10, 0xEF, 0x10, 0xEF}, {0x55, 0xFF, 0x00, 0xEF, 0x10, 0xEF, 0x10}},
        {"select program slot 4", {0x55, 0xFF, 0x00, 0x91, 0x6E, 0x04, 0xFB, 0x95, 0x6A},
         {0x55, 0xFF, 0x00, 0x6E, 0x91, 0x6E, 0x91}},
        {"start task download, task 0, 4 bytes",
         {0x55, 0xFF, 0x00, 0x25, 0xDA, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x04, 0xFB, 0x00, 0xFF, 0x29, 0xD6},
         {0x55, 0xFF, 0x00, 0xDA, 0x25, 0x00, 0xFF, 0xDA, 0x25}},
        {"transfer data, block 0, 4 bytes",
         {0x55, 0xFF, 0x00, 0x45, 0xBA, 0x00, 0xFF, 0x00, 0xFF, 0x04, 0xFB, 0x00, 0xFF, 0x51, 0xAE,
          0x01, 0xFE, 0x27, 0xD8, 0x81, 0x7E, 0x00, 0xFF, 0x43, 0xBC},
         {0x55, 0xFF, 0x00, 0xBA, 0x45, 0x00, 0xFF, 0xBA, 0x45}},
    };
    for (const Exchange& e : recorded) {
        SCOPED_TRACE(e.what);
        EXPECT_EQ(exchange(parser, t, e.sent), e.reply);
    }
    EXPECT_EQ(b.selectedSlot(), 4);
    // ASSERT and not EXPECT, because at(0) on the next line would throw if the task were not
    // there.
    ASSERT_EQ(b.tasks(4).count(0), 1u);
    EXPECT_EQ(b.tasks(4).at(0), (ByteCode{0x51, 0x01, 0x27, 0x81}));
    // And it runs: beep beep, then round and round until stopped.
    b.run();
    EXPECT_TRUE(b.running());
    EXPECT_EQ(b.lastSignal(), QStringLiteral("Signal 1"));
    b.stop();
}

// The steps run on one brick and each depends on what the ones before left in the memory of the
// last packet. A packet equal to the remembered one gets the remembered reply and has no effect. A
// request without a reply leaves the memory as it was, while alive makes the brick forget it and
// is itself carried out each time.
TEST(TowerRequests, TheSamePacketAgainIsAnsweredNotCarriedOut)
{
    Brick b;
    TowerRequests t(b);
    b.setLogSize(3);
    // The two differ in the toggle bit alone, 0x08. That bit is how a control marks a new command
    // with the same content, as opposed to the old one sent again.
    const Bytes log{0x62, 0, 5}, logAgain{0x6A, 0, 5};
    struct Step {
        const char* what;
        Bytes request;
        std::optional<Bytes> reply;
        bool repeated;
        int logged;  // log entries after the step
    };
    // The log takes three samples. They come from the first step, from the other form, and from
    // that same form again after alive. From then on carrying out a log request gives status 1, so
    // the repeat that still answers 0 must have its reply from memory.
    const std::vector<Step> steps = {
        {"log", log, Bytes{0x9D, 0}, false, 1},
        {"the same packet", log, Bytes{0x9D, 0}, true, 1},
        {"the other form", logAgain, Bytes{0x95, 0}, false, 2},
        {"that again", logAgain, Bytes{0x95, 0}, true, 2},
        {"a wrong key: no reply, nothing remembered", {0x15, 0, 0, 0, 0, 0}, std::nullopt, false, 2},
        {"still the same packet", logAgain, Bytes{0x95, 0}, true, 2},
        {"alive", {0x10}, Bytes{0xEF}, false, 2},
        {"after alive it is carried out", logAgain, Bytes{0x95, 0}, false, 3},
        // The log is full now; the repeat still gets the reply it had.
        {"the repeat keeps its reply", logAgain, Bytes{0x95, 0}, true, 3},
        {"carried out: full", log, Bytes{0x9D, 1}, false, 3},
        {"alive twice", {0x10}, Bytes{0xEF}, false, 3},
        {"alive twice, both answered", {0x10}, Bytes{0xEF}, false, 3},
        {"another request in the same form is carried out", {0x62, 0, 6}, Bytes{0x9D, 1}, false, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Calls handle itself, since ask would drop the repeated flag. The reply looks alike in
        // both cases: only the flag and the log count tell a repeat from a command carried out.
        const TowerRequests::Outcome o = t.handle(s.request);
        EXPECT_EQ(o.reply, s.reply);
        EXPECT_EQ(o.repeated, s.repeated);
        EXPECT_EQ(b.logCount(), s.logged);
    }
}

// Blocks count up from 1, and index 0 marks the last one whatever came before, so a short program
// is a single block 0. Each case plays its steps on a fresh brick, compares the status of every
// reply, and at the end compares the stored task byte by byte with what the accepted blocks
// carried.
TEST(TowerRequests, ADownloadGoesInBlocksOneTwoAndZeroLast)
{
    struct Step {
        enum Kind { Start, Block, LogSize } kind;
        int number;      // Start: the task; Block: the index; LogSize: n
        int size;        // Start: the announced length; Block: the bytes sent
        bool goodSum;    // Block: the block checksum right
        // The table uses 0 for accepted, 1 for too little memory, 2 for a task number out of
        // range, 3 for a wrong block checksum, 4 for a length that does not match the announced
        // one, and 6 for no open download.
        int status;      // the reply's status; -1 no reply
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int stored;  // bytes of task 0 stored in slot 0; -1 none
    };
    // After a wrong checksum or an index out of order the download stays open and the expected
    // block can still come. A wrong length closes it, and a refused start opens none. Announced
    // bytes count as taken from the start on: 1900 log entries use 5700 of 6000 bytes, so 300 fit
    // and 301 do not, and while those 300 are on their way a log of 1901 is refused. A task that
    // is replaced gives its bytes back: with 1999 entries three bytes are left, enough to store
    // task 0 anew but not to add a task 1.
    const std::vector<Case> cases = {
        {"one block, as block 0", {{Step::Start, 0, 4, true, 0}, {Step::Block, 0, 4, true, 0}}, 4},
        {"three blocks",
         {{Step::Start, 0, 450, true, 0}, {Step::Block, 1, 200, true, 0}, {Step::Block, 2, 200, true, 0},
          {Step::Block, 0, 50, true, 0}},
         450},
        {"a wrong block checksum, then the block again",
         {{Step::Start, 0, 300, true, 0}, {Step::Block, 1, 200, false, 3}, {Step::Block, 1, 200, true, 0},
          {Step::Block, 0, 100, true, 0}},
         300},
        {"block 0's checksum is not checked", {{Step::Start, 0, 4, true, 0}, {Step::Block, 0, 4, false, 0}}, 4},
        {"an index out of order gets no reply",
         {{Step::Start, 0, 300, true, 0}, {Step::Block, 2, 100, true, -1}, {Step::Block, 1, 200, true, 0},
          {Step::Block, 1, 200, true, -1}, {Step::Block, 0, 100, true, 0}},
         300},
        {"no download started", {{Step::Block, 1, 4, true, 6}, {Step::Block, 0, 4, true, 6}}, -1},
        {"after block 0 a new start is needed",
         {{Step::Start, 0, 4, true, 0}, {Step::Block, 0, 4, true, 0}, {Step::Block, 0, 4, true, 6}}, 4},
        {"fewer bytes than announced",
         {{Step::Start, 0, 10, true, 0}, {Step::Block, 0, 4, true, 4}, {Step::Block, 0, 10, true, 6}}, -1},
        {"more bytes than announced",
         {{Step::Start, 0, 4, true, 0}, {Step::Block, 1, 8, true, 4}, {Step::Block, 0, 4, true, 6}}, -1},
        {"task 10", {{Step::Start, 10, 4, true, 2}, {Step::Block, 0, 4, true, 6}}, -1},
        {"more than the memory", {{Step::Start, 0, 6001, true, 1}}, -1},
        {"the memory beside the log",
         {{Step::LogSize, 1900, 0, true, 0}, {Step::Start, 0, 301, true, 1}, {Step::Start, 0, 300, true, 0},
          {Step::LogSize, 1901, 0, true, 1}, {Step::Block, 1, 200, true, 0}, {Step::Block, 0, 100, true, 0},
          {Step::LogSize, 1901, 0, true, 1}, {Step::LogSize, 1900, 0, true, 0}},
         300},
        {"a task replaced frees its bytes",
         {{Step::LogSize, 1999, 0, true, 0}, {Step::Start, 0, 3, true, 0}, {Step::Block, 0, 3, true, 0},
          {Step::Start, 1, 1, true, 1}, {Step::Block, 0, 1, true, 6}, {Step::Start, 0, 3, true, 0},
          {Step::Block, 0, 3, true, 0}},
         3},
        {"a new start drops the download before it",
         {{Step::Start, 0, 300, true, 0}, {Step::Block, 1, 200, true, 0}, {Step::Start, 0, 4, true, 0},
          {Step::Block, 2, 100, true, -1}, {Step::Block, 0, 4, true, 0}},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Brick b;
        TowerRequests t(b);
        bool toggle = false;  // every request in the other form than the one before, as a control sends them
        // Runs on across the blocks of a case, so blocks differ in content: the first of 200 bytes
        // starts at 0x10, the next at 0x18. Blocks swapped or stored twice would show in the final
        // comparison. A block sent again also has new bytes, so keeping those of a refused block
        // would show too.
        std::uint8_t fill = 0;
        ByteCode sent;         // what the blocks answered 0 since the last start carried
        ByteCode stored;       // what they were when block 0 was answered 0
        for (const Step& s : c.steps) {
            Bytes request;
            std::uint8_t op = 0;
            switch (s.kind) {
            case Step::Start:
                op = tower::op::StartTaskDownload;
                request = {0, static_cast<std::uint8_t>(s.number), 0, static_cast<std::uint8_t>(s.size & 0xFF),
                           static_cast<std::uint8_t>(s.size >> 8)};
                // A new start drops what the blocks before it brought, here as in the brick. What
                // was stored by a finished download stays in stored.
                sent.clear();
                break;
            case Step::LogSize:
                op = tower::op::SetLogSize;
                request = {static_cast<std::uint8_t>(s.number & 0xFF), static_cast<std::uint8_t>(s.number >> 8)};
                break;
            case Step::Block: {
                op = tower::op::TransferData;
                request = {static_cast<std::uint8_t>(s.number), 0, static_cast<std::uint8_t>(s.size & 0xFF),
                           static_cast<std::uint8_t>(s.size >> 8)};
                ByteCode data;
                for (int i = 0; i < s.size; ++i)
                    data.push_back(static_cast<std::uint8_t>(0x10 + fill++ % 0x60));
                request.insert(request.end(), data.begin(), data.end());
                const std::uint8_t sum = tower::checksum(data.data(), data.size());
                // The cast keeps the sum in one byte: 0xFF plus one becomes 0x00, which is still a
                // wrong checksum.
                request.push_back(s.goodSum ? sum : static_cast<std::uint8_t>(sum + 1));
                // Goes by the status the table expects, not by the reply. If the brick accepts a
                // block it should refuse, the comparison at the end fails as well as the one of
                // the reply.
                if (s.status == 0)
                    sent.insert(sent.end(), data.begin(), data.end());
                if (s.status == 0 && s.number == 0)
                    stored = sent;
                break;
            }
            }
            // Alternating the form keeps the repeat rule out of this test. The case with the log
            // of 1901 asks for that size twice with only blocks in between: in the same form the
            // second could be answered from memory, in the other form it is carried out.
            const std::uint8_t form = toggle ? static_cast<std::uint8_t>(op | tower::kToggleBit) : op;
            toggle = !toggle;
            request.insert(request.begin(), form);
            const std::optional<Bytes> reply = ask(t, request);
            if (s.status < 0) {
                EXPECT_FALSE(reply) << "step with " << s.number;
            } else {
                // The expected opcode is the complement of the form that was sent, so the toggle
                // bit has to come back in the reply too.
                EXPECT_EQ(reply, (Bytes{tower::replyOpcode(form), static_cast<std::uint8_t>(s.status)})) << "step with " << s.number;
            }
        }
        if (c.stored < 0) {
            EXPECT_FALSE(b.slotHasProgram(0));
        } else {
            ASSERT_EQ(b.tasks(0).count(0), 1u);
            EXPECT_EQ(static_cast<int>(b.tasks(0).at(0).size()), c.stored);
            // The size alone would not notice blocks joined in the wrong order, so the content is
            // compared too.
            EXPECT_TRUE(b.tasks(0).at(0) == stored);
        }
    }
}

}  // namespace

namespace {

// Requests in the form the control sends them (the toggle bit alternating is
// no matter for these).
Bytes startFirmware(std::uint16_t checksum) { return {tower::op::StartFirmwareDownload, 0x00, 0x80, static_cast<std::uint8_t>(checksum), static_cast<std::uint8_t>(checksum >> 8), 0}; }
// The five bytes after the opcode are a key that must match. With others the request gets no reply
// and the image is not even looked at.
Bytes unlock() { return {tower::op::UnlockFirmware, 0x4C, 0x45, 0x47, 0x4F, 0xAE}; }
// Builds opcode, index, length, data and checksum, the two numbers as 16 bits with the low byte
// first. A block 1 of 200 bytes begins 0x45, 0x01, 0x00, 0xC8, 0x00. With goodSum false the
// checksum is one too high, which the ROM answers with status 3 for blocks other than 0.
Bytes block(int index, const Bytes& data, bool goodSum = true)
{
    Bytes p{tower::op::TransferData, static_cast<std::uint8_t>(index), 0, static_cast<std::uint8_t>(data.size()),
            static_cast<std::uint8_t>(data.size() >> 8)};
    p.insert(p.end(), data.begin(), data.end());
    const std::uint8_t sum = tower::checksum(data.data(), data.size());
    p.push_back(goodSum ? sum : static_cast<std::uint8_t>(sum + 1));
    return p;
}
const Bytes kUnlocked = [] {
    Bytes r{tower::replyOpcode(tower::op::UnlockFirmware)};
    r.insert(r.end(), tower::kUnlockReply, tower::kUnlockReply + tower::kUnlockReplyLength);
    return r;
}();
// The reply of requests that answer with a status: the complement of the opcode and one byte, 0
// when it went well.
Bytes ok(std::uint8_t requestOp, std::uint8_t status = 0) { return {tower::replyOpcode(requestOp), status}; }

}  // namespace

// The start announces the checksum of the whole image, the blocks follow the same order as for a
// program, and the image as a whole is judged at unlock. So a wrong image checksum or a missing
// signature goes unnoticed through all the blocks, each answered 0, and shows only as silence to
// the unlock.
TEST(TowerRequests, TheRomTakesAFirmwareInBlocksAndChecksItAtUnlock)
{
    // 450 bytes with the signature: blocks 1 and 2 of 200, then 50 as block 0.
    const Bytes image = testsupport::firmwareImage(450);
    const std::uint16_t sum = protocol::srecord::imageChecksum(image);
    const Bytes b1(image.begin(), image.begin() + 200), b2(image.begin() + 200, image.begin() + 400),
        b0(image.begin() + 400, image.end());
    struct Step {
        Bytes request;
        std::optional<Bytes> reply;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool loaded;
        // Accepted also stands for no refusal so far. The case with the wrong key expects it
        // although nothing is loaded, because that request never reaches the check of the image.
        Rom::Unlock refusal;
    };
    const std::optional<Bytes> none;
    // A block that comes again finds the ROM waiting for the next index and gets silence, so the
    // control has to begin with a new start. Block 0 sent again after the end gets status 6 and
    // does no harm to the finished image, which still unlocks.
    const std::vector<Case> cases = {
        {"in order", {{startFirmware(sum), ok(tower::op::StartFirmwareDownload)}, {block(1, b1), ok(0x45)},
                      {block(2, b2), ok(0x45)}, {block(0, b0), ok(0x45)}, {unlock(), kUnlocked}},
         true, Rom::Unlock::Accepted},
        {"a block again after its answer was lost: silence; a new start takes all",
         {{startFirmware(sum), ok(tower::op::StartFirmwareDownload)}, {block(1, b1), ok(0x45)}, {block(1, b1), none},
          {startFirmware(sum), ok(tower::op::StartFirmwareDownload)}, {block(1, b1), ok(0x45)},
          {block(2, b2), ok(0x45)}, {block(0, b0), ok(0x45)}, {block(0, b0), ok(0x45, 6)}, {unlock(), kUnlocked}},
         true, Rom::Unlock::Accepted},
        {"a damaged block is sent again",
         {{startFirmware(sum), ok(tower::op::StartFirmwareDownload)}, {block(1, b1, false), ok(0x45, 3)},
          {block(1, b1), ok(0x45)}, {block(2, b2), ok(0x45)}, {block(0, b0), ok(0x45)}, {unlock(), kUnlocked}},
         true, Rom::Unlock::Accepted},
        {"a wrong checksum: no reply, a low buzz, still a ROM",
         {{startFirmware(static_cast<std::uint16_t>(sum + 1)), ok(tower::op::StartFirmwareDownload)},
          {block(1, b1), ok(0x45)}, {block(2, b2), ok(0x45)}, {block(0, b0), ok(0x45)}, {unlock(), none}},
         false, Rom::Unlock::BadChecksum},
        {"no signature",
         {{startFirmware(protocol::srecord::imageChecksum(Bytes(200, 7))), ok(tower::op::StartFirmwareDownload)},
          {block(0, Bytes(200, 7)), ok(0x45)}, {unlock(), none}},
         false, Rom::Unlock::NoSignature},
        {"unlock before the last block",
         {{startFirmware(sum), ok(tower::op::StartFirmwareDownload)}, {block(1, b1), ok(0x45)}, {unlock(), none}},
         false, Rom::Unlock::NoImage},
        {"blocks without a start", {{block(1, b1), ok(0x45, 6)}, {block(0, b0), ok(0x45, 6)}, {unlock(), none}},
         false, Rom::Unlock::NoImage},
        {"a wrong unlock key", {{startFirmware(sum), ok(tower::op::StartFirmwareDownload)}, {block(1, b1), ok(0x45)},
                                {block(2, b2), ok(0x45)}, {block(0, b0), ok(0x45)},
                                {{tower::op::UnlockFirmware, 1, 2, 3, 4, 5}, none}},
         false, Rom::Unlock::Accepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Brick b;
        TowerRequests t(b);
        t.setFirmware(false);
        for (const Step& s : c.steps)
            EXPECT_EQ(ask(t, s.request), s.reply) << TowerRequests::describe(s.request);
        EXPECT_EQ(t.firmware(), c.loaded);
        EXPECT_EQ(t.lastRefusal(), c.refusal);
        // A refused image is heard as Signal 4. Neither a loaded one nor a wrong key makes a
        // sound.
        EXPECT_EQ(b.lastSignal(), c.refusal == Rom::Unlock::Accepted ? QString() : QStringLiteral("Signal 4"));
        const Bytes versions = *ask(t, {0x15, 1, 3, 5, 7, 0x0B});
        // Byte 6 of the reply belongs to the firmware version, 3 when loaded and 0 with the ROM
        // alone. Both states answer this request, so the optional holds a reply either way.
        EXPECT_EQ(versions[6], c.loaded ? 3 : 0);
        // Loaded, it is a brick with firmware: a program request is answered.
        EXPECT_EQ(ask(t, {0x91, 1}).has_value(), c.loaded);
    }
}

TEST(TowerRequests, DeleteFirmwareLeavesTheRomAlone)
{
    Brick b;
    TowerRequests t(b);
    // A program outside slot 0 and a log with a sample in it give the deletion something to remove
    // in both parts of the memory.
    b.storeTask(2, 0, {0x51, 0x01});
    b.setLogSize(10);
    b.logValue(tower::source::Variable, 1);
    const Bytes del{tower::op::DeleteFirmware, 1, 3, 5, 7, 0x0B};
    // The wrong key differs in the last byte only. It gets silence and changes nothing, so the
    // right request after it is carried out as a first one.
    EXPECT_EQ(ask(t, {tower::op::DeleteFirmware, 1, 3, 5, 7, 0x0C}), std::nullopt);  // a wrong key
    EXPECT_TRUE(t.firmware());
    EXPECT_EQ(ask(t, del), Bytes{tower::replyOpcode(tower::op::DeleteFirmware)});
    EXPECT_FALSE(t.firmware());
    EXPECT_FALSE(b.slotHasProgram(2));
    EXPECT_EQ(b.logSize(), 0);
    EXPECT_EQ(b.logCount(), 0);
    // The ROM answers it too, and the same packet again from its memory.
    EXPECT_EQ(t.handle(del).repeated, true);
    // The toggle bit makes this a new command and not a repeat. It succeeds although the firmware
    // is already gone, so a control that missed the first reply can ask again.
    EXPECT_EQ(ask(t, {tower::op::DeleteFirmware | tower::kToggleBit, 1, 3, 5, 7, 0x0B}),
              Bytes{tower::replyOpcode(tower::op::DeleteFirmware | tower::kToggleBit)});
    // With firmware, the ROM's own requests get no reply. The state is the
    // brick's, so that its call link refuses programs alike.
    EXPECT_FALSE(b.firmware());
    // A second brick is needed here because the first has lost its firmware, and with it the state
    // in which these requests are ignored.
    Brick another;
    TowerRequests withFirmware(another);
    EXPECT_EQ(ask(withFirmware, startFirmware(0)), std::nullopt);
    EXPECT_EQ(ask(withFirmware, unlock()), std::nullopt);
}

// Reading the log and downloading are left out of the repeat rule in both directions: an identical
// packet is carried out again, and it does not push another request's packet out of the memory.
// For a download it is the state of the download that decides what a second copy gets.
TEST(TowerRequests, DownloadsAndLogReadsAreCarriedOutEveryTime)
{
    Brick b;
    TowerRequests t(b);
    b.setLogSize(5);
    const Bytes read{tower::op::ReadLog, 0, 0, 1, 0};
    // Entry 0 of an empty log already says 1, the number of samples plus one. After one sample it
    // says 2, which a reply taken from memory would miss.
    EXPECT_EQ(ask(t, read), (Bytes{0x5B, 0xFF, 1, 0}));
    b.logValue(tower::source::Variable, 1);
    // The identical packet again is read again: entry 0 has grown.
    const TowerRequests::Outcome again = t.handle(read);
    EXPECT_FALSE(again.repeated);
    EXPECT_EQ(again.reply, (Bytes{0x5B, 0xFF, 2, 0}));

    const Bytes start{tower::op::StartTaskDownload, 0, 0, 0, 4, 0};
    const Bytes last = [] {
        // The last byte is the block checksum. The data add up to 0xFA, but 0 is accepted here
        // because this is block 0.
        Bytes p{tower::op::TransferData, 0, 0, 4, 0, 0x51, 0x01, 0x27, 0x81, 0};
        return p;
    }();
    EXPECT_EQ(ask(t, start), ok(tower::op::StartTaskDownload));
    EXPECT_EQ(ask(t, start), ok(tower::op::StartTaskDownload));  // a new start each time
    const TowerRequests::Outcome stored = t.handle(last);
    EXPECT_EQ(stored.reply, ok(tower::op::TransferData));
    // The note is for whoever drives the brick and is not part of the reply. It ends with the
    // length and the stored bytes in hex.
    EXPECT_EQ(stored.notes, (std::vector<std::string>{"Stored 0 0 4 51012781"}));
    // The last block again: no download open, whatever the memory held.
    EXPECT_EQ(ask(t, last), ok(tower::op::TransferData, tower::status::NoDownload));
    EXPECT_EQ(b.tasks(0).at(0), (ByteCode{0x51, 0x01, 0x27, 0x81}));
    // Other requests keep their memory across them: select program was the last carried out with one.
    const Bytes select{tower::op::SelectProgram, 1};
    EXPECT_FALSE(t.handle(select).repeated);
    EXPECT_FALSE(t.handle(read).repeated);
    // Still a repeat although a log read came in between. Alive in the same place would have made
    // the brick forget the select request.
    EXPECT_TRUE(t.handle(select).repeated);
}

// The ROM's block rules under either reading of a last block that comes
// again, and a power cut in the middle of a download (an empty request in
// the table): the download is forgotten, what was stored stays.
TEST(TowerRequests, TheRomUnderEitherReadingOfARepeatedLastBlockAndAPowerCut)
{
    const Bytes image = testsupport::firmwareImage(450);
    const std::uint16_t sum = protocol::srecord::imageChecksum(image);
    const Bytes b1(image.begin(), image.begin() + 200), b2(image.begin() + 200, image.begin() + 400),
        b0(image.begin() + 400, image.end());
    // An empty request stands for the power cut in the table. The loop never sends it, it calls
    // powerCut in its place.
    const Bytes cut;
    const std::optional<Bytes> none;
    const Bytes noDownload = ok(0x45, tower::status::NoDownload);
    struct Case {
        const char* what;
        Rom::RepeatedLast repeatedLast;
        std::vector<std::pair<Bytes, std::optional<Bytes>>> steps;
        bool loaded;
        // Compared only where nothing gets loaded, since the count is back at 0 once an image is
        // accepted.
        std::size_t held;  // bytes the ROM's memory took since the last start
    };
    using RL = Rom::RepeatedLast;
    // Under TakesAgain each further block 0 is appended: 450 bytes and twice 50 make 550, and the
    // image no longer passes at unlock. Only index 0 is taken again, block 1 is told that no
    // download is open. An early block 0 ends the download with what is there, 200 and 50 bytes.
    // After a power cut a block 0 is no repeat of anything, even under TakesAgain, and a finished
    // image that was not unlocked has to be sent anew.
    const std::vector<Case> cases = {
        {"the last block again: no download open", RL::NoDownload,
         {{startFirmware(sum), ok(tower::op::StartFirmwareDownload)}, {block(1, b1), ok(0x45)}, {block(2, b2), ok(0x45)},
          {block(0, b0), ok(0x45)}, {block(0, b0), noDownload}, {block(1, b1), noDownload}, {unlock(), kUnlocked}},
         true, 450},
        {"the last block again: taken again, the image refused", RL::TakesAgain,
         {{startFirmware(sum), ok(tower::op::StartFirmwareDownload)}, {block(1, b1), ok(0x45)}, {block(2, b2), ok(0x45)},
          {block(0, b0), ok(0x45)}, {block(0, b0), ok(0x45)}, {block(0, b0), ok(0x45)}, {block(1, b1), noDownload},
          {unlock(), none}},
         false, 550},
        {"taken again, then loaded anew", RL::TakesAgain,
         {{startFirmware(sum), ok(tower::op::StartFirmwareDownload)}, {block(1, b1), ok(0x45)}, {block(2, b2), ok(0x45)},
          {block(0, b0), ok(0x45)}, {block(0, b0), ok(0x45)}, {unlock(), none},
          {startFirmware(sum), ok(tower::op::StartFirmwareDownload)}, {block(1, b1), ok(0x45)}, {block(2, b2), ok(0x45)},
          {block(0, b0), ok(0x45)}, {unlock(), kUnlocked}},
         true, 450},
        {"index 0 ends the download at any time", RL::NoDownload,
         {{startFirmware(sum), ok(tower::op::StartFirmwareDownload)}, {block(1, b1), ok(0x45)}, {block(0, b0), ok(0x45)},
          {block(2, b2), noDownload}, {unlock(), none}},
         false, 250},
        {"a power cut forgets the download", RL::TakesAgain,
         {{startFirmware(sum), ok(tower::op::StartFirmwareDownload)}, {block(1, b1), ok(0x45)}, {cut, none},
          {block(2, b2), noDownload}, {block(0, b0), noDownload}, {unlock(), none},
          {startFirmware(sum), ok(tower::op::StartFirmwareDownload)}, {block(1, b1), ok(0x45)}, {block(2, b2), ok(0x45)},
          {block(0, b0), ok(0x45)}, {unlock(), kUnlocked}},
         true, 450},
        {"a power cut after the last block: it is no repeat", RL::TakesAgain,
         {{startFirmware(sum), ok(tower::op::StartFirmwareDownload)}, {block(1, b1), ok(0x45)}, {block(2, b2), ok(0x45)},
          {block(0, b0), ok(0x45)}, {cut, none}, {block(0, b0), noDownload}, {unlock(), none}},
         false, 450},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Brick b;
        TowerRequests t(b);
        t.setFirmware(false);
        // Has to be set before the steps, because it decides what the ROM does with a block 0 that
        // follows a finished download.
        t.setRepeatedLast(c.repeatedLast);
        for (const auto& [request, reply] : c.steps) {
            if (request.empty()) {
                t.powerCut();
                continue;
            }
            EXPECT_EQ(ask(t, request), reply) << TowerRequests::describe(request);
        }
        EXPECT_EQ(t.firmware(), c.loaded);
        EXPECT_EQ(t.rom().progress().bytes, c.loaded ? 0 : c.held);
    }
}

// A power cut in a program's download: its later blocks find none open, the
// program stored before stays, and the same command again is carried out anew.
TEST(TowerRequests, APowerCutInAProgramDownload)
{
    Brick b;
    TowerRequests t(b);
    const Bytes start{tower::op::StartTaskDownload, 0, 0, 0, 4, 0};
    const Bytes last{tower::op::TransferData, 0, 0, 4, 0, 0x51, 0x01, 0x27, 0x81, 0};
    EXPECT_EQ(ask(t, start), ok(tower::op::StartTaskDownload));
    EXPECT_EQ(ask(t, last), ok(tower::op::TransferData));
    const Bytes select{tower::op::SelectProgram, 1};
    EXPECT_FALSE(t.handle(select).repeated);
    // Shows that the brick remembers the select request before the cut. Without this the check
    // after the cut would prove nothing.
    EXPECT_TRUE(t.handle(select).repeated);
    // Two of the six bytes announced below, with their true checksum 0x51 + 0x02 = 0x53, since
    // blocks other than 0 are checked.
    const Bytes first{tower::op::TransferData, 1, 0, 2, 0, 0x51, 0x02, 0x53};
    EXPECT_EQ(ask(t, {tower::op::StartTaskDownload, 0, 1, 0, 6, 0}), ok(tower::op::StartTaskDownload));
    EXPECT_EQ(ask(t, first), ok(tower::op::TransferData));
    t.powerCut();
    // These four bytes would have completed the six announced, so without the cut this block would
    // end the download. The status shows that the cut closed it.
    EXPECT_EQ(ask(t, last), ok(tower::op::TransferData, tower::status::NoDownload));
    // The same bytes as before the cut, now carried out: the memory of the last packet is lost
    // with the power.
    EXPECT_FALSE(t.handle(select).repeated);
    EXPECT_EQ(b.tasks(0).at(0), (ByteCode{0x51, 0x01, 0x27, 0x81}));
    // The two bytes that had arrived for task 1 must not appear as a task: a program is stored
    // only when its last block is accepted.
    EXPECT_EQ(b.tasks(1).count(1), 0u);
}
