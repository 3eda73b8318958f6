#pragma once
// The brick's firmware as the user has it: an S-record text file. Read and
// checked whole before anything goes to the brick, so a broken file is
// refused with the line that is wrong and the brick keeps what it had.
//
// A line is "S", the record type, then hex pairs: a count (of the address,
// data and checksum bytes), the address, the data, and a checksum that makes
// the ones' complement of the sum of the count, address and data bytes.
// S0 is a header (ignored), S1 data at a 16-bit address, S5 a record count
// (ignored), S9 the end with the start address. The data must form one
// gap-free image from 0x8000, below 0x10000.
//
// The ROM takes an image only when the sum of the bytes 0x8000..0xCBFF as it
// holds them (missing bytes are zero) matches the checksum given with the
// start of the download, and the text kSignature lies in that range. Both
// are checked here too, so a file the ROM would refuse never deletes the
// firmware the brick has.

#include "protocol/result.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace protocol::srecord {

inline constexpr std::uint32_t kImageStart = 0x8000;
inline constexpr std::uint32_t kImageEnd = 0x10000;      // first address past the image's room
inline constexpr std::uint32_t kChecksumEnd = 0xCC00;    // the ROM sums 0x8000 up to here
inline constexpr char kSignature[] = "Do you byte, when I knock?";
// A file larger than this is no firmware (32 KB of image is about 80 KB of text).
inline constexpr std::size_t kMaxFileBytes = 512 * 1024;

struct Image {
    std::uint32_t start = kImageStart;
    std::vector<std::uint8_t> bytes;  // from start, gap-free
    std::uint16_t checksum = 0;       // what start firmware download carries
    std::uint32_t entry = 0;          // S9's start address
    int lines = 0;                    // records read
};

// The image checksum: the sum of the bytes from kImageStart up to
// kChecksumEnd modulo 65536, bytes beyond `bytes` counting as zero.
std::uint16_t imageChecksum(const std::vector<std::uint8_t>& bytes);
// Whether kSignature lies within the checksummed range of the image.
bool hasSignature(const std::vector<std::uint8_t>& bytes);

// The whole file's text. The failure (kind Invalid) says what is wrong, in
// German, naming the line where there is one: "in Zeile 12 stimmt die
// Prüfsumme nicht (3A statt 3B)".
Result<Image> readFirmware(std::string_view text);

}  // namespace protocol::srecord
