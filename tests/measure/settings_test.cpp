// A run's settings beside its CSV: read back as written, forgiving what a
// teacher's editor does to them, never guessing, written in one step, and
// the rule that decides whether a program's settings fit a download.

#include "support/qstring_print.h"
#include "support/test_home.h"

#include "measure/settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using measure::RunSettings;

QByteArray bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces what the file held. A failed open ends put alone, and the calling test runs on.
void put(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

RunSettings temperatureRun()
{
    // Input and slot go in counted from 0 and are kept counted from 1, so both zeros become 1. The
    // wait goes in as hundredths of a second and is kept in milliseconds: 100 becomes 1000.
    RunSettings s = measure::transferSettings(0, 2, 5, 0, 100, 30, true, 0, QDateTime(QDate(2026, 12, 18), QTime(10, 12, 45)));
    s.title = QStringLiteral("Wasser kühlt ab");
    // Each line of the note is a trap for the parser: a colon, an equals sign, a blank line and a
    // leading "#". They come back unchanged only if the note is taken as it stands.
    s.note = QStringLiteral("200 ml im Becher; Fühler: in der Mitte\nzweite Zeile = auch Notiz\n\n# keine Anmerkung");
    return s;
}

TEST(RunSettingsFile, ReadsBackWhatItWrote)
{
    const RunSettings s = temperatureRun();
    EXPECT_EQ(*s.input, 1);
    EXPECT_EQ(*s.intervalMs, 1000);
    EXPECT_EQ(*s.slot, 1);
    const QByteArray text = measure::settingsText(s, QStringLiteral("2026-12-18 10-15-03.csv"));
    // What a teacher sees in an editor.
    const QString shown = QString::fromUtf8(text);
    // The newline at the end of an entry makes the check cover the whole value: "Eingang: 1\n"
    // would not match an input of 10.
    for (const char* line : {"Eingang: 1\n", "Sensortyp: Temp\n", "Modus: Celsius\n", "Flankensteilheit: 0\n",
                             "Zeitintervall in ms: 1000\n", "Anzahl der Messwerte: 30\n", "Piep: mit Piep\n",
                             "Programmnr.: 1\n", "Übertragen: 2026-12-18 10:12:45\n", "Titel: Wasser kühlt ab\n",
                             "2026-12-18 10-15-03.csv"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    // The CSV's name is in the text for the reader alone; s has no place for it, and the
    // comparison holds without it.
    EXPECT_EQ(measure::parseSettings(text), s);

    // Unknown stays unknown both ways; codes outside the lists stay numbers.
    RunSettings odd;
    // No list has a sensor type -1 or a mode 9, so they are written as bare numbers. The interval
    // is left unset and becomes "unbekannt", which must read back as unset and not as 0. A beep of
    // false is a known value, different from none.
    odd.sensorType = -1;
    odd.mode = 9;
    odd.beep = false;
    const QByteArray oddText = measure::settingsText(odd);
    EXPECT_TRUE(oddText.contains("Zeitintervall in ms: unbekannt\n")) << oddText.toStdString();
    EXPECT_TRUE(oddText.contains("Sensortyp: -1\n")) << oddText.toStdString();
    EXPECT_EQ(measure::parseSettings(oddText), odd);
    EXPECT_TRUE(measure::parseSettings(measure::settingsText(RunSettings{})).programUnknown());
}

TEST(RunSettingsFile, ForgivesHandEditsAndGuessesNothing)
{
    const struct {
        const char* what;
        const char* text;
        std::function<void(const RunSettings&)> check;
    } cases[] = {
        {"Windows line ends and a byte-order mark", "\xEF\xBB\xBFZeitintervall in ms: 500\r\nModus: Prozent\r\n",
         [](const RunSettings& s) {
             // The byte-order mark stands right before the first name and "\r" right after the
             // value; with either left in, this line would not be read as 500.
             EXPECT_EQ(s.intervalMs, 500);
             EXPECT_EQ(s.mode, 4);
         }},
        {"case, blanks and '='", "  zeitintervall   IN ms =  250 \nMODUS:celsius\nsensortyp: licht\n",
         [](const RunSettings& s) {
             // Names are matched without regard to case or to the number of blanks, "=" serves as
             // well as ":", and the blank after it may be missing. Words for modes and sensor
             // types ignore case too.
             EXPECT_EQ(s.intervalMs, 250);
             EXPECT_EQ(s.mode, 5);
             EXPECT_EQ(s.sensorType, 3);
         }},
        {"a mode by its number", "Modus: 7\n", [](const RunSettings& s) { EXPECT_EQ(s.mode, 7); }},
        {"words where a number belongs", "Zeitintervall in ms: eine Sekunde\nAnzahl der Messwerte: 3O\n",
         [](const RunSettings& s) {
             // The last character of "3O" is a letter. A value that is not a number from end to
             // end stays unknown, so the 3 is not salvaged.
             EXPECT_FALSE(s.intervalMs);
             EXPECT_FALSE(s.sampleCount);
         }},
        {"a name nobody knows, a line without a colon", "Farbe: blau\nirgendwas\nEingang: 2\n",
         [](const RunSettings& s) {
             // Lines that mean nothing are passed over one by one: the input after them is still
             // read, and they do not end up in the note.
             EXPECT_EQ(s.input, 2);
             EXPECT_TRUE(s.note.isEmpty());
         }},
        {"unbekannt in any case", "Zeitintervall in ms: Unbekannt\nPiep: UNBEKANNT\n",
         [](const RunSettings& s) {
             EXPECT_FALSE(s.intervalMs);
             EXPECT_FALSE(s.beep);
         }},
        {"a mode that no list has", "Modus: Kelvin\n", [](const RunSettings& s) { EXPECT_FALSE(s.mode); }},
        {"a note of several lines, last", "Titel: A\nVersuch: eins\nZeitintervall in ms: 5\n\n",
         [](const RunSettings& s) {
             EXPECT_EQ(s.title, QStringLiteral("A"));
             // "Versuch" opens the note, and from there on lines are no longer looked at as
             // settings. The blank lines at the end are dropped.
             EXPECT_EQ(s.note, QStringLiteral("eins\nZeitintervall in ms: 5"));
             EXPECT_FALSE(s.intervalMs) << "what follows the note is the note's";
         }},
        {"an empty file", "", [](const RunSettings& s) { EXPECT_TRUE(s.programUnknown()); }},
        {"bytes that are no text", "\xFF\xFE\x00\x01\x02",
         [](const RunSettings& s) { EXPECT_TRUE(s.programUnknown()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.check(measure::parseSettings(QByteArray(c.text)));
    }
}

TEST(RunSettingsFile, WritingReplacesInOneStepAndLeavesTheCsvAlone)
{
    testsupport::TestHome home;
    const QString csv = home.path(QStringLiteral("2026-12-18 10-15-03.csv"));
    put(csv, "Datennummer;Quellenart;Quellennr.;Wert\n1;Sensor Value;1;215\n");
    const QByteArray csvHash = QCryptographicHash::hash(bytes(csv), QCryptographicHash::Md5);
    const QString path = measure::settingsPathFor(csv);
    EXPECT_EQ(path, home.path(QStringLiteral("2026-12-18 10-15-03.txt")));

    RunSettings s = temperatureRun();
    ASSERT_TRUE(measure::writeSettings(path, s, QStringLiteral("2026-12-18 10-15-03.csv")));
    s.title = QStringLiteral("Zweiter Versuch");
    s.intervalMs = 2000;
    ASSERT_TRUE(measure::writeSettings(path, s));
    const protocol::Result<std::optional<RunSettings>> read = measure::readSettings(path);
    // Two layers to look through: the Result fails when reading fails, and the optional inside is
    // empty when there is no file. Hence the double star below.
    ASSERT_TRUE(read && *read) << (read ? "" : read.error());
    EXPECT_EQ(**read, s);
    EXPECT_EQ(QCryptographicHash::hash(bytes(csv), QCryptographicHash::Md5), csvHash);
    // The two are the CSV and its settings. Hidden files are counted because a temporary file may
    // have a name with a leading dot.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file left";

    // A write that cannot be made leaves the old file whole.
    const QByteArray before = bytes(path);
    // Only the folder becomes read-only, not the file. Writing a new file and renaming it over the
    // old one needs the folder and so must fail, whereas writing into the old file would still
    // succeed and be caught below.
    QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Root may write despite the permissions, which would make the failure impossible to provoke.
    // Whether the probe file can be made tells which case this is.
    const bool root = QFile(home.path(QStringLiteral("probe"))).open(QIODevice::WriteOnly);
    if (!root) {
        const protocol::Result<> failed = measure::writeSettings(path, RunSettings{});
        EXPECT_FALSE(failed);
        if (!failed) {
            EXPECT_NE(failed.error().find("konnten nicht geschrieben werden"), std::string::npos) << failed.error();
        }
    }
    // The folder has to be writable again before the probe file can be removed from it.
    QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::remove(home.path(QStringLiteral("probe")));
    if (!root) {
        EXPECT_EQ(bytes(path), before);
    }

    // No file: nothing known, and no failure.
    const protocol::Result<std::optional<RunSettings>> none = measure::readSettings(home.path(QStringLiteral("fehlt.txt")));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(RunSettingsFit, TheRecordsMustBeThatProgramsSensorValues)
{
    // A program for input 2, given as 1 because inputs are passed counted from 0, that takes three
    // values.
    const RunSettings program = measure::transferSettings(1, 2, 5, 0, 100, 3, false, 0, QDateTime());
    ASSERT_EQ(program.input, 2);
    // Source type 9 is a sensor value and 2 the input it came from. The cases below change one of
    // the two, or the number of records.
    const measure::Record ok{9, 2, 215};
    const struct {
        const char* what;
        std::vector<measure::Record> records;
        bool fits;
    } cases[] = {
        {"as many as the program takes", {ok, ok, ok}, true},
        {"fewer (the brick was stopped)", {ok}, true},
        {"none", {}, true},
        {"more than the program takes", {ok, ok, ok, ok}, false},
        {"another input", {ok, {9, 1, 215}}, false},
        {"not sensor values", {ok, {2, 2, 215}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(measure::fits(program, c.records), c.fits) << c.what;
    EXPECT_FALSE(measure::fits(RunSettings{}, {ok})) << "an unknown program fits nothing";
    // The same limit when just the count is known: 3 of 3 fits, 4 does not.
    EXPECT_TRUE(measure::fitsCount(program, 3));
    EXPECT_FALSE(measure::fitsCount(program, 4));
}

// The values the upload passed, as the brick got them: 16 bits, the wait
// in hundredths.
TEST(RunSettingsFit, TransferSettingsAreWhatTheBrickGot)
{
    const RunSettings s = measure::transferSettings(2, 4, 7, 40, 123, 70000, true, 4, QDateTime());
    EXPECT_EQ(s.input, 3);
    EXPECT_EQ(s.sensorType, 4);
    EXPECT_EQ(s.mode, 7);
    EXPECT_EQ(s.slope, 40);
    EXPECT_EQ(s.intervalMs, 1230) << "interval 1234 ms waits 123 hundredths";
    // 70000 - 65536 = 4464.
    EXPECT_EQ(s.sampleCount, 4464) << "70000 cut to 16 bits";
    EXPECT_EQ(s.slot, 5);
    // An input of -1 is moved up by one like the others and gives 0; it is kept as a value, not as
    // unknown.
    EXPECT_EQ(measure::transferSettings(-1, -1, -1, 0, 0, 1, false, 0, QDateTime()).input, 0);
}

}  // namespace
