#pragma once
// The brick's ROM taking a firmware: start firmware download opens the
// image memory (0x8000 up to 0xFFFF, cleared), transfer data writes the
// blocks into it under the same rules as a program's blocks (1, 2, ... and
// the last as 0, the block checksum for a non-zero index, no reply for an
// index out of order; index 0 ends it at any time, as the ROM knows no
// length), and unlock checks what the memory holds: the sum of
// 0x8000..0xCBFF must be the checksum given at the start and the signature
// text must lie in that range. What the real ROM does with a last block that
// comes again is not known; both readings can be chosen. Plain C++, no Qt.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vbrick {

class Rom {
public:
    enum class Unlock {
        Accepted,
        NoImage,      // no download ended with block 0 since the last start
        BadChecksum,  // the memory's sum is not the one announced
        NoSignature,  // the text a firmware carries is missing
    };
    struct Progress {
        bool open = false;    // a download is under way
        std::size_t bytes = 0;  // stored since its start
        int blocks = 0;
        bool complete = false;  // it ended with block 0
    };

    // A last block (index 0) again after the download ended with one.
    enum class RepeatedLast {
        NoDownload,  // status 6, as for any block with no download open
        TakesAgain,  // written after what the ROM holds, status 0: the download stays open for index 0
    };

    Rom();

    void setRepeatedLast(RepeatedLast what) { m_repeatedLast = what; }
    RepeatedLast repeatedLast() const { return m_repeatedLast; }

    // Start firmware download: the status of its reply (always 0: the ROM
    // takes any start, a download under way is dropped).
    std::uint8_t start(std::uint32_t address, std::uint16_t checksum);
    // A transfer data block; nothing when the ROM keeps still (an index out
    // of order), else the reply's status.
    std::optional<std::uint8_t> block(int index, const std::uint8_t* data, std::size_t size, std::uint8_t sum);
    Unlock unlock() const;
    // What the memory sums to, as unlock sees it.
    std::uint16_t memoryChecksum() const;
    std::uint16_t announcedChecksum() const { return m_announced; }
    const Progress& progress() const { return m_progress; }
    // Forgets the image (the firmware was deleted or now runs).
    void clear();
    // Forgets the download under way, as a power cut does; the memory keeps
    // what it holds until the next start.
    void forgetDownload();

private:
    std::vector<std::uint8_t> m_memory;  // from 0x8000
    std::uint16_t m_announced = 0;
    std::uint32_t m_at = 0;  // the next block's address
    int m_nextIndex = 1;
    Progress m_progress;
    RepeatedLast m_repeatedLast = RepeatedLast::NoDownload;
};

}  // namespace vbrick
