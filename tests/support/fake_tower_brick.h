#pragma once
// A small brick behind a pseudo-terminal, speaking the brick's own protocol,
// for tests of the control's tower link. It runs on a thread of its own (the
// control's calls block the test's thread), parses requests with
// protocol::tower::RequestParser, answers them like the brick (the memory of
// the last packet, none for downloads and log reads, the toggle forms, the
// log, the download with its block order), and can be told
// to misbehave: no echo, lost or garbled replies, silence, no firmware.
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
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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

    // The log: entry 0 is the size entry; records follow.
    void setLog(const std::vector<Record>& records);

    // What arrived: each request's payload (as sent, toggle bit included),
    // also those answered from the memory of the last packet.
    std::vector<std::vector<std::uint8_t>> requests() const;
    // The requests carried out (retries answered from memory not counted).
    std::vector<std::vector<std::uint8_t>> executed() const;
    // Raw bytes received, in order.
    std::vector<std::uint8_t> rawReceived() const;
    // Bytes on the wire: what the control sent plus the replies (echo not counted).
    std::uint64_t wireBytes() const;
    int selectedSlot() const;
    std::vector<std::uint8_t> program() const;  // the last complete download
    int programTask() const;
    void clearRecords();
    // Waits (bounded) until n requests have arrived.
    bool waitForRequests(std::size_t n, int timeoutMs = 5000) const;

private:
    void run();
    void handle(const std::vector<std::uint8_t>& payload);
    std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& payload);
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

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    int m_fwMajor = 3, m_fwMinor = 9;
    std::uint8_t m_blockStatus = 0;
    int m_blockStatusTimes = 0;
    std::uint8_t m_startStatus = 0;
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
};

}  // namespace testsupport
