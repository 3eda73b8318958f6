/*
 * Turns the text of an S-record file into one contiguous, checked firmware image, or into a
 * failure that says what is wrong with it. readFirmware drives the steps in order: readRecords
 * splits the text into lines, which parseLine and lineBytes decode, and collects the S1 data;
 * joinImage then orders that data by address and refuses gaps and overlaps; last come the
 * signature and the checksum, both taken from the joined bytes. The first failure ends the run and
 * is handed up unchanged. Nothing is kept between calls.
 */
#include "srecord.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace protocol::srecord {

namespace {

Failure invalid(std::string text) { return {Failure::Kind::Invalid, std::move(text)}; }

// The values arrive as long, so a pattern must use the l forms (%ld, %lX). It may use fewer than
// three of them, as printf ignores surplus arguments; text beyond 255 characters is cut off.
std::string format(const char* pattern, long a, long b = 0, long c = 0)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, pattern, a, b, c);
    return buf;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Refers to its bytes by position instead of owning them, so joinImage can sort and drop records
// while the shared data stays put. The line number is kept for messages raised after the sort.
struct Record {
    std::uint32_t address;
    std::size_t offset;  // of its data in `data`
    std::size_t size;
    int line;
};

std::string_view trimmed(std::string_view s)
{
    // The carriage return of a CRLF file ends up here, since readRecords splits at the newline
    // alone.
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

}  // namespace

std::uint16_t imageChecksum(const std::vector<std::uint8_t>& bytes)
{
    // At most 0x4C00 bytes count (0xCC00 - 0x8000). A shorter image needs no padding, as zeros add
    // nothing. The largest sum, 19456 * 255, fits in unsigned, so cutting to 16 bits once at the
    // end is enough.
    const std::size_t counted = std::min<std::size_t>(bytes.size(), kChecksumEnd - kImageStart);
    unsigned sum = 0;
    for (std::size_t i = 0; i < counted; ++i)
        sum += bytes[i];
    return static_cast<std::uint16_t>(sum);
}

bool hasSignature(const std::vector<std::uint8_t>& bytes)
{
    const std::size_t counted = std::min<std::size_t>(bytes.size(), kChecksumEnd - kImageStart);
    const std::string_view sig(kSignature);
    // The search stops at the checksum's bound, so a signature that straddles 0xCC00 is not found.
    return std::search(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(counted), sig.begin(), sig.end()) !=
           bytes.begin() + static_cast<std::ptrdiff_t>(counted);
}

namespace {

// One line's record, its count and checksum checked: the type digit, the
// 16-bit address and the data.
struct Line {
    char type;
    std::uint32_t address;
    std::vector<std::uint8_t> data;
};

// The line's bytes from its hex pairs, the count and the checksum checked.
Result<std::vector<std::uint8_t>> lineBytes(std::string_view hex, int line)
{
    if (hex.size() % 2 != 0)
        return invalid(format("in Zeile %ld ist die Zahl der Hexadezimalziffern ungerade", line));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return invalid(format("Zeile %ld enthält Zeichen, die keine Hexadezimalziffern sind", line));
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    // The count leaves itself out: a line of four bytes must start with 03. The test for empty
    // comes first because a bare "S1" gets here with no byte to index.
    if (bytes.empty() || bytes[0] + 1u != bytes.size())
        return invalid(format("in Zeile %ld passt die Längenangabe nicht zur Länge der Zeile", line));
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        sum += bytes[i];
    // For S90380007C the bytes 03, 80 and 00 sum to 0x83, and the complement 0x7C is the last
    // byte.
    const std::uint8_t want = static_cast<std::uint8_t>(~sum);
    if (bytes.back() != want)
        return invalid(format("in Zeile %ld stimmt die Prüfsumme nicht (%02lX statt %02lX)", line, bytes.back(), want));
    return bytes;
}

// One non-empty line, trimmed: S0, S1, S5 or S9 with a 16-bit address.
Result<Line> parseLine(std::string_view s, int line)
{
    if (s.size() < 2 || (s[0] != 'S' && s[0] != 's') || s[1] < '0' || s[1] > '9')
        return invalid(format("Zeile %ld ist kein S-Record (sie beginnt nicht mit S und einer Ziffer)", line));
    const char type = s[1];
    const Result<std::vector<std::uint8_t>> read = lineBytes(s.substr(2), line);
    if (!read)
        return read.failure();
    const std::vector<std::uint8_t>& bytes = read.value();
    // Count, a 16-bit address, the checksum: at least three bytes after the count.
    if (type != '0' && type != '1' && type != '5' && type != '9')
        return invalid(format("Zeile %ld ist ein S%ld-Datensatz, eine Firmware des Bricks besteht aus S0-, S1- und "
                              "S9-Zeilen mit 16-Bit-Adressen",
                              line, type - '0'));
    // lineBytes has made sure that there are exactly count + 1 bytes, so a count of at least 3
    // guarantees the address and the checksum. Without this test the accesses below could leave
    // the vector. A count of exactly 3 gives empty data.
    if (bytes[0] < 3)
        return invalid(format("Zeile %ld ist zu kurz für ihre Adresse", line));
    const std::uint32_t address = static_cast<std::uint32_t>(bytes[1] << 8 | bytes[2]);
    return Line{type, address, std::vector<std::uint8_t>(bytes.begin() + 3, bytes.end() - 1)};
}

// The S1 records in the order of the file, their data one after another.
struct Records {
    std::vector<Record> records;
    std::vector<std::uint8_t> data;
};

// Every line of the text up to S9, which must end it; S9 gives the entry.
Result<Records> readRecords(std::string_view text, Image& image)
{
    Records read;
    bool ended = false;
    int line = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        const std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        // Blank lines count here, so messages match the line numbers of an editor; image.lines
        // counts only parsed records, S0, S5 and S9 included.
        ++line;
        const std::string_view s = trimmed(raw);
        if (s.empty())
            continue;
        // Blank lines after S9 have already been skipped; other text is refused without being
        // parsed.
        if (ended)
            return invalid(format("Zeile %ld folgt auf den Schlussdatensatz (S9), sie ist dort nicht zu Ende", line));
        const Result<Line> parsed = parseLine(s, line);
        if (!parsed)
            return parsed.failure();
        const Line& r = parsed.value();
        ++image.lines;
        if (r.type == '9') {
            image.entry = r.address;
            ended = true;
            continue;
        }
        if (r.type != '1')
            continue;
        // The sum is the address after the last byte, so a single byte at 0xFFFF gives 0x10000 and
        // still fits.
        if (r.address + r.data.size() > kImageEnd)
            return invalid(format("Zeile %ld reicht über die Adresse 0xFFFF hinaus", line));
        // The offset is the size of the data before this record's bytes are appended, so this must
        // stay ahead of the insert.
        read.records.push_back({r.address, read.data.size(), r.data.size(), line});
        read.data.insert(read.data.end(), r.data.begin(), r.data.end());
    }
    if (!ended)
        return invalid("der Schlussdatensatz (S9) fehlt, sie ist unvollständig");
    return read;
}

// The records put in the order of their addresses as one gap-free image from kImageStart.
Result<std::vector<std::uint8_t>> joinImage(Records read)
{
    std::vector<Record>& records = read.records;
    // Stable, so of two records with the same address the later one in the file is reported as the
    // repeat.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.address < b.address; });
    // Records without data go before the checks below, or an empty one at a stray address would be
    // reported as a wrong start or a gap.
    records.erase(std::remove_if(records.begin(), records.end(), [](const Record& r) { return r.size == 0; }), records.end());
    if (records.empty())
        return invalid("sie enthält keine Daten (keine S1-Zeilen)");
    if (records.front().address != kImageStart)
        return invalid(format("das Abbild beginnt in Zeile %ld bei 0x%04lX statt bei 0x8000", records.front().line,
                              records.front().address));
    std::vector<std::uint8_t> bytes;
    std::uint32_t next = kImageStart;
    for (const Record& r : records) {
        // next is the first address not yet filled, so partial overlaps are caught too: after 16
        // bytes at 0x8000 it is 0x8010, and a record at 0x8008 is refused while one at 0x8020
        // leaves a gap.
        if (r.address < next)
            return invalid(format("Zeile %ld beschreibt die Adresse 0x%04lX ein zweites Mal", r.line, r.address));
        if (r.address > next)
            return invalid(format("vor Zeile %ld fehlen die Daten von 0x%04lX bis 0x%04lX, das Abbild hat eine Lücke",
                                  r.line, next, r.address - 1));
        bytes.insert(bytes.end(), read.data.begin() + static_cast<std::ptrdiff_t>(r.offset),
                     read.data.begin() + static_cast<std::ptrdiff_t>(r.offset + r.size));
        next = r.address + static_cast<std::uint32_t>(r.size);
    }
    return bytes;
}

}  // namespace

Result<Image> readFirmware(std::string_view text)
{
    if (text.size() > kMaxFileBytes)
        return invalid(format("sie ist mit mehr als %ld KB zu groß für eine Firmware", static_cast<long>(kMaxFileBytes / 1024)));
    Image image;
    Result<Records> records = readRecords(text, image);
    if (!records)
        return records.failure();
    Result<std::vector<std::uint8_t>> bytes = joinImage(std::move(records.value()));
    if (!bytes)
        return bytes.failure();
    image.bytes = std::move(bytes.value());
    // Runs on the joined image because the text may be spread over several records.
    if (!hasSignature(image.bytes))
        return invalid("ihr fehlt die Kennung, die der Brick in jeder Firmware verlangt, er würde sie ablehnen");
    image.checksum = imageChecksum(image.bytes);
    return image;
}

}  // namespace protocol::srecord
