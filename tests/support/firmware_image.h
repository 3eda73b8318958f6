#pragma once
// Firmware images for the tests and benchmarks (Quorvel ships no firmware):
// bytes with the signature the brick's ROM looks for, and their S-record
// text, well formed or broken on purpose.

#include "protocol/srecord.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

// `size` bytes from 0x8000: seeded noise with the signature at `at`.
inline std::vector<std::uint8_t> firmwareImage(std::size_t size, std::uint32_t seed = 1, std::size_t at = 100)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    const std::string sig = protocol::srecord::kSignature;
    if (at + sig.size() <= size)
        std::copy(sig.begin(), sig.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

// Plants a header lookalike at `at` of every block of `image`: a data byte
// FF goes on the wire as FF 00, and followed by 45 it reads as the start of
// a transfer-data packet, here of the length 7FFF. A receiver out of step
// that hunts for a header locks onto it.
inline void plantHeaderLookalikes(std::vector<std::uint8_t>& image, std::size_t at, std::size_t blockSize = 200)
{
    static constexpr std::uint8_t kLookalike[] = {0xFF, 0x45, 0x11, 0x22, 0xFF, 0x7F};
    for (std::size_t block = 0; block + at + sizeof kLookalike <= image.size(); block += blockSize)
        std::copy(std::begin(kLookalike), std::end(kLookalike), image.begin() + static_cast<std::ptrdiff_t>(block + at));
}

// One S-record line (without its line end): type, count, address, data, checksum.
inline std::string srecordLine(int type, std::uint32_t address, const std::vector<std::uint8_t>& data)
{
    const int addressBytes = type == 2 || type == 8 ? 3 : type == 3 || type == 7 ? 4 : 2;
    std::vector<std::uint8_t> b{static_cast<std::uint8_t>(data.size() + addressBytes + 1)};
    for (int i = addressBytes - 1; i >= 0; --i)
        b.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    b.insert(b.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t x : b)
        sum += x;
    b.push_back(static_cast<std::uint8_t>(~sum));
    std::string line = "S" + std::to_string(type);
    char hex[3];
    for (std::uint8_t x : b) {
        std::snprintf(hex, sizeof hex, "%02X", x);
        line += hex;
    }
    return line;
}

// The lines of a file holding `image` from `start`: a header, data lines of
// `perLine` bytes, the end.
inline std::vector<std::string> srecordLines(const std::vector<std::uint8_t>& image, std::size_t perLine = 32,
                                             std::uint32_t start = protocol::srecord::kImageStart)
{
    std::vector<std::string> lines{srecordLine(0, 0, {'t', 'e', 's', 't'})};
    for (std::size_t at = 0; at < image.size(); at += perLine) {
        const std::size_t n = std::min(perLine, image.size() - at);
        lines.push_back(srecordLine(1, static_cast<std::uint32_t>(start + at),
                                    std::vector<std::uint8_t>(image.begin() + static_cast<std::ptrdiff_t>(at),
                                                              image.begin() + static_cast<std::ptrdiff_t>(at + n))));
    }
    lines.push_back(srecordLine(9, start, {}));
    return lines;
}

inline std::string joinLines(const std::vector<std::string>& lines, const char* end = "\n")
{
    std::string text;
    for (const std::string& l : lines)
        text += l + end;
    return text;
}

inline bool writeTextFile(const QString& path, const std::string& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

}  // namespace testsupport
