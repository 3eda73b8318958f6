#pragma once
// The brick at the byte level: carries out the request payloads that come
// through the tower (protocol/tower.h) on the brick model and gives the reply
// payloads, with the brick's memory of the last command (the toggle rule)
// and the state of a program download. Without firmware the ROM answers
// (vbrick/rom.h) and a firmware can be loaded. Plain C++ around the model;
// the pseudo-terminal, the echo and the timing are TowerPort's.

#include "vbrick/brick.h"
#include "vbrick/rom.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vbrick {

class TowerRequests {
public:
    using Bytes = std::vector<std::uint8_t>;

    static constexpr int kBatteryMillivolts = 9300;
    static constexpr int kRomMajor = Brick::kRomMajor, kRomMinor = Brick::kRomMinor;
    static constexpr int kFirmwareMajor = 3, kFirmwareMinor = 9;
    // The most records one read-log reply carries: 255 data bytes, about
    // the longest reply the brick can send.
    static constexpr int kMaxRecordsPerReply = 85;

    explicit TowerRequests(Brick& brick) : m_brick(brick) {}

    // Without firmware the brick answers from its ROM the requests the
    // table marks so (tower::kRequests; versions then say firmware 0.0);
    // every other request gets no reply. A firmware the ROM unlocks runs at
    // once, reporting kFirmwareMajor.kFirmwareMinor.
    // The state is the brick's, which the call link asks as well.
    void setFirmware(bool loaded) { m_brick.setFirmware(loaded); }
    bool firmware() const { return m_brick.firmware(); }
    const Rom& rom() const { return m_rom; }
    // Why the ROM refused the last unlock; Accepted when it did not.
    Rom::Unlock lastRefusal() const { return m_refusal; }
    // What the ROM does with a last block that comes again.
    void setRepeatedLast(Rom::RepeatedLast what) { m_rom.setRepeatedLast(what); }
    // Off and on again, briefly: the download under way (a program's or a
    // firmware's) and the memory of the last command are gone; what is
    // stored stays.
    void powerCut();

    struct Outcome {
        std::optional<Bytes> reply;  // nothing: the brick stays silent
        bool repeated = false;       // the same packet again: answered, not carried out
        // What the request did besides its reply, for the trace:
        // "Stored 0 0 26 3200...", "FirmwareLoaded 3 9", "FirmwareRefused checksum".
        std::vector<std::string> notes;
    };
    // One request payload (opcode and parameters, checksum already checked).
    Outcome handle(const Bytes& payload);

    // "ReadLog 1 25", "TransferData 0 26": the request's name and its
    // parameters in decimal (a transfer's data left out).
    static std::string describe(const Bytes& payload);

private:
    std::optional<Bytes> carryOut(const Bytes& p);
    // Alive, versions and delete firmware: the ROM and the firmware answer them alike.
    std::optional<Bytes> keyedRequest(const Bytes& p);
    std::optional<Bytes> startDownload(const Bytes& p);
    std::optional<Bytes> setLogSize(const Bytes& p);
    std::optional<Bytes> command(const Bytes& p);
    std::optional<Bytes> transferData(const Bytes& p);
    std::optional<Bytes> romRequest(const Bytes& p);
    // Delete firmware: programs, log and the firmware go.
    void eraseFirmware();
    // The records of a read-log reply (none for a read outside the log).
    Bytes logRecordsReply(int first, int count) const;

    Brick& m_brick;
    Rom m_rom;
    Rom::Unlock m_refusal = Rom::Unlock::Accepted;
    std::vector<std::string> m_notes;
    // The last request carried out and its reply.
    std::optional<Bytes> m_lastRequest;
    Bytes m_lastReply;

    struct Download {
        int slot = 0;
        int task = 0;
        std::size_t length = 0;
        int nextIndex = 1;
        ByteCode code;
    };
    std::optional<Download> m_download;
};

}  // namespace vbrick
