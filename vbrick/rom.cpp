/*
 * Keeps a firmware image as it arrives in blocks and judges it at the end. start() empties the
 * memory and sets the write address, block() appends and moves that address on, and unlock()
 * accepts the image only after a closing block 0. The two progress flags, open and complete, steer
 * which blocks are taken and what unlock() answers.
 */
#include "rom.h"

#include "protocol/srecord.h"
#include "protocol/tower.h"

#include <algorithm>

namespace vbrick {

namespace sr = protocol::srecord;
namespace status = protocol::tower::status;

Rom::Rom() : m_memory(sr::kImageEnd - sr::kImageStart, 0) {}

void Rom::clear()
{
    std::fill(m_memory.begin(), m_memory.end(), 0);
    m_progress = {};
    m_nextIndex = 1;
    m_announced = 0;
}

void Rom::forgetDownload()
{
    m_progress.open = false;
    m_progress.complete = false;
}

std::uint8_t Rom::start(std::uint32_t address, std::uint16_t checksum)
{
    clear();
    m_announced = checksum;
    m_at = address;
    m_progress.open = true;
    return status::Ok;
}

std::optional<std::uint8_t> Rom::block(int index, const std::uint8_t* data, std::size_t size, std::uint8_t sum)
{
    const bool lastAgain = !m_progress.open && m_progress.complete && index == 0 &&
                           m_repeatedLast == RepeatedLast::TakesAgain;
    if (!m_progress.open && !lastAgain)
        return status::NoDownload;
    if (index != 0 && index != m_nextIndex)
        return std::nullopt;
    // A failed sum leaves m_nextIndex and m_at alone, so the same block can be sent again. Block 0
    // skips this check.
    if (index != 0 && protocol::tower::checksum(data, size) != sum)
        return status::BlockChecksum;
    if (m_at < sr::kImageStart || m_at + size > sr::kImageEnd) {
        // Beyond the room the firmware has: the download as a whole is void.
        m_progress.open = false;
        m_progress.complete = false;
        return status::FirmwareChecksum;
    }
    // Started at 0x8000, a first block of 200 bytes fills offsets 0 to 199 and the next goes to
    // 0x80C8.
    std::copy(data, data + size, m_memory.begin() + (m_at - sr::kImageStart));
    m_at += static_cast<std::uint32_t>(size);
    m_progress.bytes += size;
    ++m_progress.blocks;
    if (index != 0) {
        ++m_nextIndex;
        return status::Ok;
    }
    m_progress.open = false;
    m_progress.complete = true;
    return status::Ok;
}

std::uint16_t Rom::memoryChecksum() const { return sr::imageChecksum(m_memory); }

Rom::Unlock Rom::unlock() const
{
    if (!m_progress.complete)
        return Unlock::NoImage;
    if (memoryChecksum() != m_announced)
        return Unlock::BadChecksum;
    if (!sr::hasSignature(m_memory))
        return Unlock::NoSignature;
    return Unlock::Accepted;
}

}  // namespace vbrick
