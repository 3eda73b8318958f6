// libFuzzer target for the firmware file's reader: any text is read in
// bounded time and memory; an image it accepts is gap-free from 0x8000,
// below 0x10000, carries the signature and its own checksum, and reads back
// the same when written out as S-records again.

#include "protocol/srecord.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sr = protocol::srecord;

namespace {

std::string write(const std::vector<std::uint8_t>& bytes)
{
    std::string out = "S00600004844521B\n";
    char line[80];
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
        const unsigned address = static_cast<unsigned>(sr::kImageStart + at);
        unsigned sum = static_cast<unsigned>(n + 3) + (address >> 8) + (address & 0xFF);
        int len = std::snprintf(line, sizeof line, "S1%02X%04X", static_cast<unsigned>(n + 3), address);
        for (std::size_t i = 0; i < n; ++i) {
            sum += bytes[at + i];
            len += std::snprintf(line + len, sizeof line - static_cast<std::size_t>(len), "%02X", bytes[at + i]);
        }
        std::snprintf(line + len, sizeof line - static_cast<std::size_t>(len), "%02X\n", ~sum & 0xFF);
        out += line;
    }
    return out + "S9030000FC\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const protocol::Result<sr::Image> r = sr::readFirmware(text);
    if (!r) {
        if (r.error().empty() || r.failure().kind != protocol::Failure::Kind::Invalid)
            std::abort();
        return 0;
    }
    const sr::Image& image = r.value();
    if (image.bytes.empty() || image.start != sr::kImageStart || image.bytes.size() > sr::kImageEnd - sr::kImageStart)
        std::abort();
    if (image.checksum != sr::imageChecksum(image.bytes) || !sr::hasSignature(image.bytes))
        std::abort();
    const auto again = sr::readFirmware(write(image.bytes));
    if (!again || again.value().bytes != image.bytes)
        std::abort();
    return 0;
}
