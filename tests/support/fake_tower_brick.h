#pragma once
// A small brick behind a pseudo-terminal, speaking the brick's own protocol,
// for tests of the control's tower link. It runs on a thread of its own (the
// control's calls block the test's thread), parses requests with
// protocol::tower::RequestParser by a request table of its own (written from
// the protocol notes, so it checks the project's), answers them like the brick (the memory of
// the last packet, none for downloads and log reads, the toggle forms, the
// log, the download with its block order), and can be told
// to misbehave: no echo, lost or garbled replies, silence, light noise both
// ways, a receiver that loses step, faults tied to one transfer block (a
// lost or garbled reply, a silence, a power cut), and no firmware: then its ROM answers, and a
// firmware can be loaded into it.
//
// The other end (slave) is set raw by the fake itself, so the control may
// treat it as a serial port (it sets the line again) or, reached through a
// fake sysfs, as the USB tower's node (it does not).
//
// Why a second brick at the byte level beside quorvel-brick --tower (which
// the tower benchmark and the e2e tests use): these tests need what the
// virtual brick deliberately never does, and to look inside the exchange.
// It answers a start or a block with any status, any number of times (no
// memory, a bad task, a block damaged once or always, no download); loses
// a request before it is carried out as well as a reply after; drops the
// replies' leading 55 as the USB tower does; reports any firmware version;
// and hands the test, in the same process, every request as it came (toggle
// bit included), those carried out, the raw bytes and the program stored.
// Taught to the virtual brick, all this would be fault flags and trace
// parsing only these tests use, in a program meant to be a well-behaved brick.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FakeTowerBrick {
public:
    struct Record {
        std::uint8_t kind;
        std::int16_t value;
    };

    FakeTowerBrick();
    ~FakeTowerBrick();
    FakeTowerBrick(const FakeTowerBrick&) = delete;
    FakeTowerBrick& operator=(const FakeTowerBrick&) = delete;

    // The device the control opens.
    const std::string& slavePath() const { return m_slavePath; }
    // Closes the master side: the control's end sees the device go away.
    void unplug();

    // Behaviour; each may be changed while the control talks to it.
    void setEcho(bool on) { m_echo = on; }
    void setSilent(bool on) { m_silent = on; }          // switched off: hears nothing
    void setDropHeader(bool on) { m_dropHeader = on; }  // replies without their leading 55, as the USB tower
    void loseReplies(int n) { m_loseReplies = n; }      // carry out, but the next n replies never arrive
    void loseRequests(int n) { m_loseRequests = n; }    // the next n requests never arrive
    void garbleReplies(int n) { m_garbleReplies = n; }  // the next n replies arrive with a flipped bit
    // The firmware the brick runs; 0.0: none, its ROM answers (below).
    void setFirmware(int major, int minor);
    void setBlockStatus(std::uint8_t status, int times);  // transfer data answers this status n times
    void setStartStatus(std::uint8_t status);            // start task download's status
    // The next request arrives, then the terminal's other end closes without
    // a reply, as when the adapter is pulled out during a call.
    void hangUpOnNextRequest() { m_hangUp = true; }
    // A line that chatters: a stray byte every 2 ms, whatever else happens.
    void setChatter(bool on) { m_chatter = on; }
    // Wire time: every byte sent and received takes this long (0: none).
    void setByteMicros(int micros) { m_byteMicros = micros; }

    // Light noise, repeatable by seed: each byte is changed (xor a random
    // non-zero value) with this probability in percent. Reply noise: the
    // bytes of the brick's replies (not the echo). Request noise: each byte
    // the brick hears, before it parses it (the echo stays clean), so a
    // misheard request fails its complements or checksum and gets no reply.
    void setReplyNoise(double percent, std::uint32_t seed = 1);
    void setRequestNoise(double percent, std::uint32_t seed = 1);
    // A receiver that can lose step (protocol::tower::HuntingReceiver): a
    // misheard byte may lock it onto a header lookalike in a block's data,
    // and it swallows what follows until two broken pairs in a row.
    void setLoseStep(bool on) { m_loseStep = on; }
    // A read of the log for more than `records` at once (0: no limit) meets
    // a limit of the brick's or the tower's: no reply, a reply without
    // records, or one cut off after `records` records.
    enum class ReadLimit { Silent, Refuse, Cut };
    void setReadLimit(int records, ReadLimit kind = ReadLimit::Silent);

    // Faults tied to a transfer block, by its index as on the wire (the last
    // block is 0), for program and firmware downloads alike. Each counts the
    // arrivals of that index from the moment it is set.
    // The next n arrivals that are carried out (get a reply) lose it.
    void loseReplyToBlock(int index, int n = 1);
    // The next n arrivals that are carried out get their reply garbled.
    void garbleReplyToBlock(int index, int n = 1);
    // When the block next arrives, the brick hears nothing, that block
    // included, for ms milliseconds of real time (the tower still echoes).
    void silentAtBlock(int index, int ms);
    // When the block next arrives, its data byte `at` is misheard (on the
    // wire, the byte before its complement): the packet is lost, and a
    // receiver that loses step hunts for a header in what follows.
    void mishearBlockData(int index, std::size_t at);
    // When the block next arrives: no reply, and the brick is as if switched
    // off and on: the download under way is forgotten (its later blocks get
    // status 6) and so is the memory of the last packet. The firmware and
    // the programs stored stay.
    void powerCutAtBlock(int index);

    // The ROM of a brick without firmware answers alive, versions (firmware
    // 0.0), delete firmware, start firmware download, transfer data and
    // unlock, nothing else. It writes each block it accepts at the next
    // address from the start's (0x8000), takes index 0 as the last block at
    // any time (it knows no length), and at unlock checks the sum of
    // 0x8000..0xCBFF against the start's checksum and the signature text in
    // that range; accepted, the brick runs a firmware of this version
    // (default 3.9) with no programs and an empty log.
    void setUnlockedVersion(int major, int minor);
    // What the ROM does with a last block that comes again after its
    // download ended with one: not described for the real brick, so both.
    enum class RepeatedLast {
        TakesAgain,  // writes it after what it holds and answers 0: open for index 0 alone
        NoDownload,  // answers status 6 (the default)
    };
    void setRepeatedLast(RepeatedLast what);

    // The log: entry 0 is the size entry; records follow.
    void setLog(const std::vector<Record>& records);

    // What arrived: each request's payload (as sent, toggle bit included),
    // also those answered from the memory of the last packet and those met
    // by a block's silence or power cut; under request noise, those the
    // brick still made out.
    std::vector<std::vector<std::uint8_t>> requests() const;
    // The requests carried out (retries answered from memory not counted).
    std::vector<std::vector<std::uint8_t>> executed() const;
    // Raw bytes received, in order, as sent (before any request noise).
    std::vector<std::uint8_t> rawReceived() const;
    // Bytes on the wire: what the control sent plus the replies (echo not counted).
    std::uint64_t wireBytes() const;
    int selectedSlot() const;
    std::vector<std::uint8_t> program() const;  // the last complete download
    int programTask() const;
    // The ROM's memory from 0x8000 up to the highest byte written since the
    // last start of a firmware download.
    std::vector<std::uint8_t> firmwareMemory() const;
    // A firmware runs: set so, or unlocked by the ROM.
    bool firmwareLoaded() const;
    // The indices of the blocks accepted (answered 0) since the last start
    // of a download, program or firmware, in order.
    std::vector<int> blocksStored() const;
    void clearRecords();
    // Waits (bounded) until n requests have arrived.
    bool waitForRequests(std::size_t n, int timeoutMs = 5000) const;

private:
    using Clock = std::chrono::steady_clock;
    // What a block fault does to the block that has just arrived.
    enum class BlockFault { None, Silence, PowerCut };

    void run();
    void handle(const std::vector<std::uint8_t>& payload);
    std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& payload);
    // The ROM's own requests (m_mutex held); transfer data goes to firmwareBlock.
    std::vector<std::uint8_t> romAnswer(const std::vector<std::uint8_t>& payload);
    // A block's status onto the reply; false: no reply (an index out of order).
    bool firmwareBlock(const std::vector<std::uint8_t>& p, std::vector<std::uint8_t>& reply);
    bool programBlock(const std::vector<std::uint8_t>& p, std::vector<std::uint8_t>& reply);
    void eraseFirmware();
    BlockFault blockFault(int index);
    // A misheard data byte as mishearBlockData asked (m_mutex held).
    void mishear(std::vector<std::uint8_t>& heard);
    bool hearsNothing() const;
    static void addNoise(std::vector<std::uint8_t>& bytes, double percent, std::mt19937& rng);
    void send(std::vector<std::uint8_t> bytes, bool isReply);
    void pace(std::size_t bytes) const;

    int m_master = -1;
    int m_slaveKeep = -1;
    std::string m_slavePath;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    int m_wake[2] = {-1, -1};

    std::atomic<bool> m_echo{true};
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_dropHeader{false};
    std::atomic<int> m_loseReplies{0};
    std::atomic<int> m_loseRequests{0};
    std::atomic<int> m_garbleReplies{0};
    std::atomic<int> m_byteMicros{0};
    std::atomic<bool> m_hangUp{false};
    std::atomic<bool> m_chatter{false};
    std::atomic<bool> m_loseStep{false};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    int m_fwMajor = 3, m_fwMinor = 9;
    std::uint8_t m_blockStatus = 0;
    int m_blockStatusTimes = 0;
    std::uint8_t m_startStatus = 0;
    int m_readLimit = 0;
    ReadLimit m_readLimitKind = ReadLimit::Silent;
    std::vector<Record> m_log;
    std::vector<std::vector<std::uint8_t>> m_requests;
    std::vector<std::vector<std::uint8_t>> m_executed;
    std::vector<std::uint8_t> m_raw;
    std::uint64_t m_wireBytes = 0;
    std::vector<std::uint8_t> m_lastPayload;
    std::vector<std::uint8_t> m_lastReply;
    int m_slot = 0;
    int m_downloadTask = -1;
    std::size_t m_downloadLength = 0;
    int m_nextIndex = 1;
    std::vector<std::uint8_t> m_downloading;
    std::vector<std::uint8_t> m_program;
    int m_programTask = -1;
    std::vector<int> m_blocksStored;

    double m_replyNoise = 0, m_requestNoise = 0;
    std::mt19937 m_replyRng, m_requestRng;
    std::map<int, int> m_loseBlockReplies, m_garbleBlockReplies;  // index: arrivals still to hit
    std::map<int, int> m_silentAtBlock;                           // index: milliseconds
    std::set<int> m_powerCutAtBlock;
    std::map<int, std::size_t> m_mishearAtBlock;  // index: data byte
    std::vector<std::uint8_t> m_recentHeard;      // the last bytes heard, for a block's header
    std::size_t m_mishearIn = 0;                  // bytes to the one misheard (0: none)
    Clock::time_point m_silentUntil{};

    // The ROM and its firmware download.
    int m_unlockedMajor = 3, m_unlockedMinor = 9;
    RepeatedLast m_repeatedLast = RepeatedLast::NoDownload;
    std::vector<std::uint8_t> m_romMemory;  // 0x8000..0xFFFF
    std::size_t m_romHigh = 0;              // bytes from 0x8000 up to the highest written
    bool m_romOpen = false;                 // a download takes blocks
    bool m_romEnded = false;                // ... and it ended with a last block
    std::uint32_t m_romAt = 0;              // the next block's address
    int m_romNextIndex = 1;
    std::uint16_t m_romChecksum = 0;        // announced at the start
};

}  // namespace testsupport
