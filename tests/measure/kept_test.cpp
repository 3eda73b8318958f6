// The kept CSV: written as the rows come, in complete lines, under a name
// nothing else holds; read back with a reason when it is not one of ours
// or is damaged; and what a full disk or a killed tool leaves.

#include "support/qstring_print.h"
#include "support/test_home.h"

#include "measure/keptfile.h"
#include "measure/settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

// The moment each test here takes as the time of its measurement; keep_probe hard-codes the same
// one. The file names are this time with hyphens for the colons, "2026-12-18 10-15-03.csv", so a
// change here must also reach the names spelled out in the tests and the time in the probe.
const QDateTime kTaken(QDate(2026, 12, 18), QTime(10, 15, 3));

// A file that cannot be opened comes back empty, so a comparison cannot tell a missing file from
// an empty one.
QByteArray bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE leaves only this function, not the test that called it. The content is on disk when
// put returns, because f is closed as it goes out of scope.
void put(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

TEST(KeptFileReading, NamesWhyAFileIsNotAMeasurement)
{
    const QByteArray head = "Datennummer;Quellenart;Quellennr.;Wert\n";
    QByteArray eleven = head;
    for (int k = 1; k <= 10; ++k)
        eleven += QByteArray::number(k) + ";Sensor Value;1;" + QByteArray::number(100 + k) + "\n";
    // The newline decides between unfinished and damaged. "11;Sensor Va" without one is dropped
    // and ten rows remain, while the unreadable value "zwölf" followed by one is an error. A last
    // row that is whole counts even without its newline, which gives 11. Row numbers must run on
    // without a gap, but a blank line between rows 1 and 2 does no harm.
    const struct {
        const char* what;
        QByteArray text;
        int records;         // -1: not read
        const char* reason;  // part of the reason
    } cases[] = {
        {"ours", eleven, 10, ""},
        {"headings only", head, 0, ""},
        {"a blank line among them", head + "1;Constant;2;-3\n\n2;5;0;7\n", 2, ""},
        {"a line being written", eleven + "11;Sensor Va", 10, ""},
        {"a whole last line without its newline", eleven + "11;Sensor Value;1;5", 11, ""},
        {"a file of another program", "Zeit;Temperatur\n0;21,5\n", -1, "kein Messungs-CSV von Quorvel"},
        {"an empty file", "", -1, "kein Messungs-CSV von Quorvel"},
        {"a workbook", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), -1, "kein Messungs-CSV von Quorvel"},
        {"a changed value", eleven + "11;Sensor Value;1;zwölf\n", -1, "Zeile 12 ist beschädigt"},
        {"a row left out", head + "1;Timer;1;5\n3;Timer;1;5\n", -1, "Zeile 3 ist beschädigt"},
        {"a field too many", head + "1;Timer;1;5;6\n", -1, "Zeile 2 ist beschädigt"},
        {"a source type no one names", head + "1;Ferne;1;5\n", -1, "Zeile 2 ist beschädigt"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows carry no time, so the name has to be a valid one: it is where the expected
        // taken comes from. Each case overwrites the file of the one before.
        const QString path = dir.filePath(QStringLiteral("2026-12-18 10-15-03.csv"));
        put(path, c.text);
        const protocol::Result<measure::Measurement> read = measure::readKept(path);
        if (c.records < 0) {
            ASSERT_FALSE(read);
            // Just a part of the message is compared, so the words around it may change without
            // touching the table.
            EXPECT_NE(read.error().find(c.reason), std::string::npos) << read.error();
        } else {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(int(read->records.size()), c.records);
            EXPECT_EQ(read->taken, kTaken);
        }
        EXPECT_EQ(bytes(path), c.text) << "reading changes nothing";
    }
    const protocol::Result<measure::Measurement> missing = measure::readKept(dir.filePath(QStringLiteral("fehlt.csv")));
    ASSERT_FALSE(missing);
    // The kind, not the wording, is what lets a caller tell a file that is not there from one that
    // is damaged.
    EXPECT_EQ(missing.failure().kind, protocol::Failure::Kind::Unavailable);
}

TEST(KeptFileReading, ListsNewestFirst)
{
    QTemporaryDir dir;
    // The numbers in brackets must be compared as numbers: as plain text "(10)" would sort before
    // "(2)", and newest first would then put (2) ahead of (10). The content "x" is no measurement,
    // so the listing has to go by names alone. A .csv without a time in its name comes last, and
    // the .txt is left out.
    for (const char* name : {"2026-12-18 10-15-03.csv", "2026-12-18 10-15-03 (2).csv", "2026-12-18 10-15-03 (10).csv",
                             "2026-12-19 08-00-00.csv", "2025-01-01 00-00-00.csv", "notizen.csv", "2026-12-18 10-15-03.txt"})
        put(dir.filePath(QString::fromLatin1(name)), "x");
    QStringList names;
    for (const QString& path : measure::keptFiles(dir.path()))
        names << QFileInfo(path).fileName();
    EXPECT_EQ(names, QStringList({"2026-12-19 08-00-00.csv", "2026-12-18 10-15-03 (10).csv", "2026-12-18 10-15-03 (2).csv",
                                  "2026-12-18 10-15-03.csv", "2025-01-01 00-00-00.csv", "notizen.csv"}));
    EXPECT_EQ(measure::takenFromName(QStringLiteral("2026-12-18 10-15-03 (2).csv")), kTaken);
    EXPECT_FALSE(measure::takenFromName(QStringLiteral("notizen.csv")).isValid());
}

// After every record the file holds the headings and one complete line per
// record so far, exactly what keptText gives for them.
TEST(KeptFileWriting, GrowsLineByLine)
{
    QTemporaryDir dir;
    // Two levels of folders are missing here, and the first append has to make both.
    const QString folder = dir.filePath(QStringLiteral("neu/Quorvel-Messungen"));
    measure::KeptFile file(kTaken, folder);
    // An empty path means that no file has been made yet; keep_probe relies on it to print "keine
    // Datei".
    EXPECT_TRUE(file.path().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder)) << "nothing before the first record";
    const std::vector<measure::Record> records = {{9, 1, 57}, {2, 2, -3}, {5, 0, 32767}, {-4, 3, -32768}};
    measure::Measurement so_far{kTaken, {}};
    for (const measure::Record& r : records) {
        ASSERT_TRUE(file.append(r));
        so_far.records.push_back(r);
        // bytes opens the file afresh each time, so a row still waiting in a buffer of the writer
        // would be missing here. This is what lets a killed program leave its rows behind.
        EXPECT_EQ(bytes(file.path()), measure::keptText(so_far));
    }
    EXPECT_EQ(QFileInfo(file.path()).fileName(), QStringLiteral("2026-12-18 10-15-03.csv"));
    EXPECT_EQ(file.written(), 4);
}

// Every name that anything holds is passed over: a file, a folder, a
// symbolic link pointing nowhere or at a file, a settings file of that
// name. The first free one is taken, and nothing that was there changes.
TEST(KeptFileWriting, TakesTheNextFreeName)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("2026-12-18 10-15-03"));
    put(base + QStringLiteral(".csv"), "Notizen der letzten Stunde\n");
    // QFile::exists follows links and answers false for one that points nowhere, so a check by
    // that alone would take (2) for free.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("weg/nirgends.csv")), base + QStringLiteral(" (2).csv")));
    put(dir.filePath(QStringLiteral("ziel.csv")), "Ziel\n");
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("ziel.csv")), base + QStringLiteral(" (3).csv")));
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral(" (4).csv")));
    // A run's settings lie beside its CSV under the same name with .txt. If (5) were taken because
    // its .csv is free, the new measurement would stand next to the settings of an old one.
    put(base + QStringLiteral(" (5).txt"), "Titel: ein alter Versuch\n");
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("weg/auch.txt")), base + QStringLiteral(" (6).txt")));

    const protocol::Result<QString> kept = measure::keep({kTaken, {{9, 1, 1}}}, dir.path());
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, base + QStringLiteral(" (7).csv"));
    EXPECT_EQ(bytes(base + QStringLiteral(".csv")), "Notizen der letzten Stunde\n");
    EXPECT_EQ(bytes(dir.filePath(QStringLiteral("ziel.csv"))), "Ziel\n");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("weg")))) << "nothing made through a link";
    EXPECT_EQ(bytes(base + QStringLiteral(" (5).txt")), "Titel: ein alter Versuch\n");
}

TEST(KeptFileWriting, AFolderThatCannotBeMadeIsNamed)
{
    QTemporaryDir dir;
    put(dir.filePath(QStringLiteral("Quorvel-Messungen")), "kein Ordner");
    measure::KeptFile file(kTaken, dir.filePath(QStringLiteral("Quorvel-Messungen")));
    const protocol::Result<> first = file.append({9, 1, 1});
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().find("An der Stelle des Ordners liegt eine Datei"), std::string::npos) << first.error();
    // The first failure is the only notice a caller gets: this append reports success although the
    // folder still cannot be made. The record goes into measurement() all the same, so the values
    // are not lost.
    EXPECT_TRUE(file.append({9, 1, 2})) << "told once";
    EXPECT_EQ(file.measurement().records.size(), 2u) << "the records are still collected";
    EXPECT_EQ(bytes(dir.filePath(QStringLiteral("Quorvel-Messungen"))), "kein Ordner");
}

TEST(KeptFileWriting, ErrorsAreGerman)
{
    EXPECT_EQ(measure::fileErrorText(ENOSPC), QStringLiteral("Auf dem Datenträger ist kein Platz mehr"));
    // 12345 stands for a code without a text of its own; it too must not fall through to what
    // strerror says.
    for (int error : {ENOSPC, EDQUOT, EFBIG, EACCES, EPERM, EROFS, ENOTDIR, ENOENT, EIO, 12345})
        EXPECT_FALSE(measure::fileErrorText(error).contains(QString::fromLatin1(std::strerror(error))))
            << "not the system's English: " << error;
}

// The keeping run as a program of its own, and killed while it writes:
// the file holds complete lines only, as many as it had said it wrote, or
// one more (written, not yet said).
TEST(KeptFileWriting, AKilledToolLeavesCompleteLines)
{
    QTemporaryDir dir;
    QProcess probe;
    // A count far beyond what is read below, so that the probe is still writing when it is killed.
    probe.start(QStringLiteral(KEEP_PROBE), {dir.path(), QStringLiteral("100000000")});
    ASSERT_TRUE(probe.waitForStarted(5000));
    int said = 0;
    QByteArray pending;
    // Output arrives in pieces that may end inside a line, so the rest stays in pending until its
    // newline comes. The loop gives up when nothing arrives for ten seconds.
    while (said < 5000 && probe.waitForReadyRead(10000)) {
        pending += probe.readAllStandardOutput();
        while (pending.contains('\n')) {
            const qsizetype end = pending.indexOf('\n');
            // "geschrieben " has 12 characters: in "geschrieben 5000" the newline is at 16, and
            // mid(12, 4) gives 5000.
            if (pending.startsWith("geschrieben "))
                said = pending.mid(12, end - 12).toInt();
            pending.remove(0, end + 1);
        }
    }
    ASSERT_GE(said, 5000);
    ::kill(pid_t(probe.processId()), SIGKILL);
    ASSERT_TRUE(probe.waitForFinished(10000));
    // Lines printed between the last read and the kill are still in the pipe. The probe counts up
    // by one, so each further line adds one to said.
    pending += probe.readAllStandardOutput();
    said += int(pending.count("geschrieben "));

    const QString path = dir.filePath(QStringLiteral("2026-12-18 10-15-03.csv"));
    const QByteArray text = bytes(path);
    EXPECT_TRUE(text.endsWith('\n')) << "no line cut";
    const protocol::Result<measure::Measurement> read = measure::readKept(path);
    ASSERT_TRUE(read) << read.error();
    EXPECT_GE(int(read->records.size()), said);
    EXPECT_LE(int(read->records.size()), said + 1);
}

// A disk that fills up midway: a small disk of its own in a mount namespace
// (where the machine allows one). The reason is German, the file keeps the
// complete lines it had, and it says how many.
TEST(KeptFileWriting, AFullDiskIsNamedAndTheCompleteLinesStay)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        GTEST_SKIP() << "no unshare";
    QTemporaryDir dir;
    // Mounting needs the mapped root of the new user namespace, and the mount is seen only inside
    // it. 16 KB cannot hold 100000 rows of some 20 bytes, so the disk must fill. exec puts the
    // probe in the shell's place, which makes its exit code the one seen here.
    const QString script = QStringLiteral("mount -t tmpfs -o size=16k quorvel-voll '%1' && exec '%2' '%1' 100000")
                               .arg(dir.path(), QStringLiteral(KEEP_PROBE));
    QProcess probe;
    probe.start(unshare, {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                          QStringLiteral("sh"), QStringLiteral("-c"), script});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    const QString err = QString::fromUtf8(probe.readAllStandardError());
    // The probe returns 0 even after a failed write, so another code means that unshare or mount
    // was refused, and the test is skipped.
    if (probe.exitCode() != 0 || !out.contains(QStringLiteral("geschrieben")))
        GTEST_SKIP() << "no mount namespace here: " << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("konnte nicht zu Ende geschrieben werden: Auf dem Datenträger ist kein Platz mehr."))) << out.right(400).toStdString();
    const qsizetype lastWritten = out.lastIndexOf(QStringLiteral("\ngeschrieben "));
    // The 13 is the newline plus the 12 characters of "geschrieben ". With a single line
    // lastIndexOf gives -1, and position 12 still falls on its digits.
    const int written = out.mid(lastWritten + 13).section(QLatin1Char('\n'), 0, 0).toInt();
    EXPECT_GT(written, 100);
    // Three counts must agree: the last row the probe reported, the one in the error message and
    // the one read back.
    EXPECT_TRUE(out.contains(QStringLiteral("Sie hält die ersten %1 Messwerte.").arg(written))) << out.right(400).toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("gelesen %1\n").arg(written))) << out.right(400).toStdString();
}

}  // namespace
