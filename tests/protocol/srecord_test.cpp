// The firmware file's reader: a good file gives the image and the checksum
// the ROM will compare; every way a file can be broken gives a sentence
// that names the line at fault.

#include "protocol/srecord.h"
#include "support/firmware_image.h"

#include <gtest/gtest.h>

using namespace testsupport;
namespace sr = protocol::srecord;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Independent reference for the reader's checksum: adds the first n bytes and keeps the low 16
// bits. The bound stops at the end of a short image, so 300 bytes with n = 0x4C00 give the same
// sum as that image padded with zeros.
std::uint16_t sum(const Bytes& b, std::size_t n)
{
    unsigned s = 0;
    for (std::size_t i = 0; i < std::min(n, b.size()); ++i)
        s += b[i];
    return static_cast<std::uint16_t>(s);
}

TEST(SRecord, AGoodFileGivesItsImageAndChecksum)
{
    struct Case {
        const char* what;
        std::size_t size;
        std::string text;
    };
    const Bytes small = firmwareImage(300);
    const Bytes large = firmwareImage(0x5000);  // beyond 0xCBFF: only the first 0x4C00 bytes count
    const Bytes full = firmwareImage(0x8000, 7);
    // At 16 bytes a record, with S0 in front, index 1 holds address 0x8000 and index 5 holds
    // 0x8040, so the swap puts the image's start behind later data.
    std::vector<std::string> shuffled = srecordLines(small, 16);
    std::swap(shuffled[1], shuffled[5]);  // records need not come in order
    // The case below cuts two characters off the end, the last CR LF, so the final record ends
    // with the text itself.
    std::string lower = joinLines(srecordLines(small), "\r\n");
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::vector<Case> cases = {
        {"300 bytes", 300, joinLines(srecordLines(small))},
        {"CRLF, lower case, no line end at the end", 300, lower.substr(0, lower.size() - 2)},
        {"out of order", 300, joinLines(shuffled)},
        {"blank lines and trailing blanks", 300, "\n" + joinLines(srecordLines(small), "  \n\n")},
        {"longer than the checked range", 0x5000, joinLines(srecordLines(large, 250))},
        {"all of 0x8000 to 0xFFFF", 0x8000, joinLines(srecordLines(full, 64))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = sr::readFirmware(c.text);
        ASSERT_TRUE(r) << r.error();
        // The size doubles as the key to the expected image. A new case with another size would be
        // compared with full, so it needs its own branch here.
        const Bytes& want = c.size == 300 ? small : c.size == 0x5000 ? large : full;
        EXPECT_EQ(r.value().start, 0x8000u);
        EXPECT_EQ(r.value().bytes, want);
        EXPECT_EQ(r.value().checksum, sum(want, 0x4C00));
        EXPECT_EQ(r.value().entry, 0x8000u);
    }
    // Missing bytes count as zero: a short image's checksum is its own sum.
    EXPECT_EQ(sr::imageChecksum(small), sum(small, 300));
    // The signature must lie below 0xCC00.
    EXPECT_FALSE(sr::hasSignature(firmwareImage(0x5000, 1, 0x4C00 - 10)));
    // A start below the limit is not enough: at offset 0x4BF6 (address 0xCBF6) the signature is
    // turned down, at 0x4BE6 (0xCBE6) it is found.
    EXPECT_TRUE(sr::hasSignature(firmwareImage(0x5000, 1, 0x4C00 - 26)));
}

TEST(SRecord, ABrokenFileNamesTheLineAtFault)
{
    const Bytes image = firmwareImage(256);
    const std::vector<std::string> good = srecordLines(image, 32);  // S0, 8 x S1, S9: lines 1 to 10
    // Each case changes its own copy of the good lines, so one fault cannot leak into the next.
    // Index i in a change is line i + 1 in the message.
    auto with = [&](auto change) {
        std::vector<std::string> l = good;
        change(l);
        return joinLines(l);
    };
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty", "", "der Schlussdatensatz (S9) fehlt, sie ist unvollständig"},
        {"a checksum", with([](auto& l) { l[3].back() = l[3].back() == '0' ? '1' : '0'; }), "in Zeile 4 stimmt die Prüfsumme nicht"},
        {"not a record", with([](auto& l) { l[2] = ":10000000"; }), "Zeile 3 ist kein S-Record (sie beginnt nicht mit S und einer Ziffer)"},
        {"not hex", with([](auto& l) { l[4][10] = 'G'; }), "Zeile 5 enthält Zeichen, die keine Hexadezimalziffern sind"},
        {"an odd digit count", with([](auto& l) { l[4].pop_back(); }), "in Zeile 5 ist die Zahl der Hexadezimalziffern ungerade"},
        {"a count that does not fit", with([](auto& l) { l[4] = srecordLine(1, 0x8060, Bytes(32, 1)).substr(0, 40); }),
         "in Zeile 5 passt die Längenangabe nicht zur Länge der Zeile"},
        {"a 24-bit record", with([](auto& l) { l[2] = srecordLine(2, 0x8020, Bytes(32, 1)); }),
         "Zeile 3 ist ein S2-Datensatz, eine Firmware des Bricks besteht aus S0-, S1- und S9-Zeilen mit 16-Bit-Adressen"},
        {"a gap", with([](auto& l) { l.erase(l.begin() + 3); }),
         "vor Zeile 4 fehlen die Daten von 0x8040 bis 0x805F, das Abbild hat eine Lücke"},
        {"an address twice", with([](auto& l) { l.insert(l.begin() + 9, srecordLine(1, 0x8010, {1, 2})); }),
         "Zeile 10 beschreibt die Adresse 0x8010 ein zweites Mal"},
        {"not at 0x8000", joinLines(srecordLines(image, 32, 0x9000)), "das Abbild beginnt in Zeile 2 bei 0x9000 statt bei 0x8000"},
        {"past 0xFFFF", with([](auto& l) { l.insert(l.begin() + 9, srecordLine(1, 0xFFF0, Bytes(32, 1))); }),
         "Zeile 10 reicht über die Adresse 0xFFFF hinaus"},
        {"no end", with([](auto& l) { l.pop_back(); }), "der Schlussdatensatz (S9) fehlt, sie ist unvollständig"},
        {"more after the end", with([](auto& l) { l.push_back(l[1]); }),
         "Zeile 11 folgt auf den Schlussdatensatz (S9), sie ist dort nicht zu Ende"},
        {"no data", joinLines({good.front(), good.back()}), "sie enthält keine Daten (keine S1-Zeilen)"},
        {"no signature", joinLines(srecordLines(Bytes(256, 0xAA))),
         "ihr fehlt die Kennung, die der Brick in jeder Firmware verlangt, er würde sie ablehnen"},
        {"too large", std::string(sr::kMaxFileBytes + 1, 'S'), "sie ist mit mehr als 512 KB zu groß für eine Firmware"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = sr::readFirmware(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.failure().kind, protocol::Failure::Kind::Invalid);
        // Only the start of the message is compared, so text after the sentence is allowed. A
        // message that is too short still fails, since substr stops at its end.
        EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
    }
}

}  // namespace
