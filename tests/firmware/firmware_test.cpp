// quorvel-firmware from the command line against the virtual brick's tower
// (quorvel-brick --tower --no-firmware): a load with and without echo, with
// replies lost anywhere, a broken file, a firmware the ROM refuses, a brick
// that has firmware already, a load cancelled halfway and started again,
// and no tower or a silent brick. The images are the tests' own.

#include "support/qstring_print.h"
#include "support/brick_process.h"
#include "support/env_var.h"
#include "support/firmware_image.h"
#include "support/tower_process.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace testsupport;

namespace {

// 2 KB: eleven blocks, the last of 48 bytes.
constexpr std::size_t kImageBytes = 2048;
const QString kLoaded = QStringLiteral("Firmware 3.9 ist geladen (vorher: nur ROM 3.1); der Brick ist bereit für Quorvel.");

struct Outcome {
    int exitCode = -1;
    QString out, err;
};

class FirmwareCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        image = firmwareImage(kImageBytes);
        file = files.filePath(QStringLiteral("firmware.srec"));
        ASSERT_TRUE(writeTextFile(file, joinLines(srecordLines(image))));
    }

    // The brick publishes its tower for port 1; the loader finds it there.
    bool startBrick(const QStringList& options)
    {
        return brick.start(QStringList{QStringLiteral("--tower")} + options);
    }

    void startLoader(const QStringList& args)
    {
        loader.setProgram(QStringLiteral(QUORVEL_FIRMWARE));
        loader.setArguments(args);
        loader.start();
        ASSERT_TRUE(loader.waitForStarted(5000));
    }
    Outcome finish(int timeoutMs = 60000)
    {
        Outcome r;
        if (!loader.waitForFinished(timeoutMs)) {
            loader.kill();
            loader.waitForFinished(2000);
            ADD_FAILURE() << "quorvel-firmware did not finish";
        }
        r.exitCode = loader.exitStatus() == QProcess::NormalExit ? loader.exitCode() : -1;
        r.out = QString::fromUtf8(loader.readAllStandardOutput());
        r.err = QString::fromUtf8(loader.readAllStandardError());
        return r;
    }
    Outcome load(const QStringList& args = {}, int timeoutMs = 60000)
    {
        startLoader(args.isEmpty() ? QStringList{file} : args);
        return finish(timeoutMs);
    }
    QStringList tower() const { return brick.towerLines(); }
    QString lastLine(const QString& text) const { return text.trimmed().split(QLatin1Char('\n')).last(); }

    RuntimeDir runtime;
    QTemporaryDir files;
    BrickProcess brick{runtime.file(QStringLiteral("trace.txt"))};
    QProcess loader;
    std::vector<std::uint8_t> image;
    QString file;
};

// The load as it goes through: the requests in order, with and without echo,
// and through QUORVEL_TOWER_1 as through the virtual brick's own tower.
TEST_F(FirmwareCli, LoadsIntoABrickWithoutFirmware)
{
    struct Case {
        const char* what;
        QStringList options;
        bool named;
    };
    const std::vector<Case> cases = {{"echo, the virtual brick's tower", {}, false},
                                     {"no echo, as the USB tower", {QStringLiteral("--no-echo")}, false},
                                     {"named by QUORVEL_TOWER_1", {}, true}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        BrickProcess b(runtime.file(QStringLiteral("trace-%1.txt").arg(i)));
        ASSERT_TRUE(b.start(QStringList{QStringLiteral("--tower"), QStringLiteral("--no-firmware"),
                                        QStringLiteral("--speed"), QStringLiteral("50")} + c.options))
            << b.errors().toStdString();
        std::unique_ptr<EnvVar> env;
        if (c.named)
            env = std::make_unique<EnvVar>("QUORVEL_TOWER_1", QFile::encodeName(towerPath(runtime)));
        const Outcome r = load();
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.err, QString());
        EXPECT_EQ(lastLine(r.out), kLoaded);
        EXPECT_TRUE(r.out.contains(QStringLiteral("Brick vorher: nur ROM 3.1")));
        EXPECT_TRUE(r.out.contains(QStringLiteral("Block 11 von 11 (100 %)")));
        QStringList heard;
        for (const QString& l : b.traceLines())
            heard << l.mid(6);
        QStringList want{QStringLiteral("Alive"), QStringLiteral("Versions 1 3 5 7 11"),
                         QStringLiteral("StartFirmwareDownload 32768 %1 0").arg(protocol::srecord::imageChecksum(image))};
        for (int i = 1; i <= 10; ++i)
            want << QStringLiteral("TransferData %1 200").arg(i);
        // The image's last 48 bytes, then its two zeros, the second as block 0.
        want << QStringLiteral("TransferData 11 48") << QStringLiteral("TransferData 12 1")
             << QStringLiteral("TransferData 0 1") << QStringLiteral("UnlockFirmware 76 69 71 79 174")
             << QStringLiteral("FirmwareLoaded 3 9") << QStringLiteral("Versions 1 3 5 7 11");
        EXPECT_EQ(heard, want);
    }
}

// A reply lost anywhere, or two in a row: the load still goes through.
class LostReplies : public FirmwareCli, public ::testing::WithParamInterface<const char*> {};

TEST_P(LostReplies, TheLoadStillGoesThrough)
{
    QStringList options{QStringLiteral("--no-firmware"), QStringLiteral("--speed"), QStringLiteral("50")};
    for (const QString& f : QString::fromLatin1(GetParam()).split(QLatin1Char(' ')))
        options << QStringLiteral("--fault") << f;
    ASSERT_TRUE(startBrick(options)) << brick.errors().toStdString();
    const Outcome r = load();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(lastLine(r.out), kLoaded);
    EXPECT_EQ(tower().count(QStringLiteral("FirmwareLoaded 3 9")), 1) << tower().join(QLatin1Char('|')).toStdString();
    // A block's answer lost: the download went on at the block, never from its start.
    if (QString::fromLatin1(GetParam()).contains(QLatin1String("TransferData"))) {
        EXPECT_EQ(tower().filter(QStringLiteral("StartFirmwareDownload")).size(), 1)
            << tower().join(QLatin1Char('|')).toStdString();
    }
}

const char* const kLostReplies[] = {
    "tower-drop:Versions:1",       "tower-drop:StartFirmwareDownload:1",
    "tower-drop:TransferData:1",   "tower-drop:TransferData:6",
    "tower-drop:TransferData:11",  "tower-drop:TransferData:6 tower-drop:TransferData:7",
    "tower-drop:UnlockFirmware:1", "tower-drop:UnlockFirmware:1 tower-drop:UnlockFirmware:2",
    "tower-drop:Versions:2",       "tower-garble:9",
};

std::string lostRepliesName(const ::testing::TestParamInfo<const char*>& info)
{
    std::string name;
    for (const char* p = info.param; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Anywhere, LostReplies, ::testing::ValuesIn(kLostReplies), lostRepliesName);

// A brick whose receiver a misheard byte can put out of step, and an image
// with a header lookalike late in every block, which such a receiver locks
// onto: the load steps it back into line and goes on at the block.
TEST_F(FirmwareCli, AReceiverOutOfStepOnAHeaderLookalikeIsSteppedBackIntoLine)
{
    plantHeaderLookalikes(image, 185);
    ASSERT_TRUE(writeTextFile(file, joinLines(srecordLines(image))));
    ASSERT_TRUE(startBrick({QStringLiteral("--no-firmware"), QStringLiteral("--speed"), QStringLiteral("50"),
                            QStringLiteral("--fault"), QStringLiteral("tower-lose-step"), QStringLiteral("--fault"),
                            QStringLiteral("tower-hear-noise:0.2:3"), QStringLiteral("--fault"),
                            QStringLiteral("tower-noise:1:3")}))
        << brick.errors().toStdString();
    const Outcome r = load({}, 240000);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(lastLine(r.out), kLoaded);
    EXPECT_EQ(tower().filter(QStringLiteral("StartFirmwareDownload")).size(), 1)
        << tower().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(tower().count(QStringLiteral("FirmwareLoaded 3 9")), 1);
}

// The file first: a broken one is refused with its line before anything
// goes to the brick, which keeps its firmware.
TEST_F(FirmwareCli, BrokenFileIsRefusedBeforeTheBrickHearsAnything)
{
    ASSERT_TRUE(startBrick({QStringLiteral("--speed"), QStringLiteral("50")}));
    std::vector<std::string> lines = srecordLines(image);
    lines[4].back() = lines[4].back() == '0' ? '1' : '0';
    const QString broken = files.filePath(QStringLiteral("broken.srec"));
    ASSERT_TRUE(writeTextFile(broken, joinLines(lines)));
    struct Case {
        QString path;
        QString error;
    };
    for (const Case& c :
         {Case{broken, QStringLiteral("Die Datei broken.srec ist keine brauchbare Firmware: in Zeile 5 stimmt die "
                                      "Prüfsumme nicht")},
          Case{files.filePath(QStringLiteral("missing.srec")),
               QStringLiteral("Die Firmware-Datei %1 lässt sich nicht öffnen: es gibt sie nicht")
                   .arg(files.filePath(QStringLiteral("missing.srec")))}}) {
        const Outcome r = load({c.path});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.startsWith(c.error)) << r.err.toStdString();
        // One sentence, ending with what to do.
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1);
        EXPECT_TRUE(r.err.endsWith(QLatin1String(".\n")));
    }
    EXPECT_TRUE(tower().isEmpty()) << tower().join(QLatin1Char('|')).toStdString();
}

// The ROM refuses an image that arrived damaged (its checksum does not
// match at unlock): it is loaded once more; refused again, a clear sentence,
// and the brick has no firmware.
class RomRefusal : public FirmwareCli, public ::testing::WithParamInterface<int> {};

TEST_P(RomRefusal, IsLoadedAgainThenGivenUp)
{
    // 2048 bytes: 11 blocks of the image and its two zeros a download.
    constexpr int kBlocksADownload = 13;
    const int refusals = GetParam();
    QStringList options{QStringLiteral("--no-firmware"), QStringLiteral("--speed"), QStringLiteral("50")};
    for (int i = 0; i < refusals; ++i)
        options << QStringLiteral("--fault") << QStringLiteral("tower-damage:%1").arg(i * kBlocksADownload + 4);
    ASSERT_TRUE(startBrick(options));
    const Outcome r = load();
    const QStringList heard = tower();
    EXPECT_EQ(heard.filter(QStringLiteral("StartFirmwareDownload")).size(), 2);
    EXPECT_TRUE(heard.contains(QStringLiteral("FirmwareRefused checksum")));
    if (refusals == 1) {
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(lastLine(r.out), kLoaded);
        EXPECT_TRUE(heard.contains(QStringLiteral("FirmwareLoaded 3 9")));
        return;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, QStringLiteral("Der Brick hat die Firmware nach dem Laden 2-mal abgelehnt (tiefer Summton): sie "
                                    "ist beschädigt angekommen; der Brick hat jetzt keine Firmware – stellen Sie ihn "
                                    "näher vor den Tower und laden Sie sie erneut.\n"));
    EXPECT_FALSE(heard.contains(QStringLiteral("FirmwareLoaded 3 9")));
}

INSTANTIATE_TEST_SUITE_P(Damaged, RomRefusal, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 1 ? "Once" : "Twice"; });

// A pupil between tower and brick at block 5 (request 8: alive, versions,
// the start, blocks 1 to 4 before it): for 8 s the load waits and goes on
// from there; one who stays, and the sentence says where it stopped.
TEST_F(FirmwareCli, ABrickOutOfSightIsWaitedForThenNamedWhereItStopped)
{
    struct Case {
        const char* what;
        QString fault;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"silent for 8 s", QStringLiteral("tower-silent:8:8000"), 0},
        {"silent from then on", QStringLiteral("tower-silent:8"), 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        BrickProcess b(runtime.file(QStringLiteral("silent-%1.txt").arg(i)));
        ASSERT_TRUE(b.start({QStringLiteral("--tower"), QStringLiteral("--no-firmware"), QStringLiteral("--speed"),
                             QStringLiteral("50"), QStringLiteral("--fault"), c.fault}));
        const Outcome r = load({file}, 120000);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        QStringList heard;
        for (const QString& l : b.traceLines())
            heard << l.mid(6);
        // Never from the start again: the brick did not lose the download.
        EXPECT_EQ(heard.filter(QStringLiteral("StartFirmwareDownload")).size(), 1);
        if (c.exitCode == 0) {
            EXPECT_EQ(lastLine(r.out), kLoaded);
        } else {
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("Der Brick antwortet beim Laden der Firmware nicht mehr (bei "
                                                        "Block 5 von 11)")))
                << r.err.toStdString();
        }
    }
}

// A brick with firmware: it is deleted first, then the new one loaded. The
// command line asks nothing but says first what goes: the firmware and the
// records of the log, read from its entry 0.
TEST_F(FirmwareCli, FirmwareThereIsDeletedFirst)
{
    ASSERT_TRUE(startBrick({QStringLiteral("--speed"), QStringLiteral("50"), QStringLiteral("--log-preset"),
                            QStringLiteral("12")}));
    const Outcome r = load();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(lastLine(r.out),
              QStringLiteral("Firmware 3.9 ist geladen (vorher: Firmware 3.9); der Brick ist bereit für Quorvel."));
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    const qsizetype said = lines.indexOf(QStringLiteral("Lösche Firmware 3.9 und mit ihr die Programme des Bricks und "
                                                        "seinen Datenspeicher (12 Messwerte) …"));
    EXPECT_GT(said, lines.indexOf(QStringLiteral("Brick vorher: Firmware 3.9"))) << r.out.toStdString();
    const QStringList heard = tower();
    ASSERT_GE(heard.size(), 5);
    EXPECT_EQ(heard.mid(0, 5), (QStringList{QStringLiteral("Alive"), QStringLiteral("Versions 1 3 5 7 11"),
                                            QStringLiteral("ReadLog 0 1"), QStringLiteral("DeleteFirmware 1 3 5 7 11"),
                                            QStringLiteral("StartFirmwareDownload 32768 %1 0")
                                                .arg(protocol::srecord::imageChecksum(image))}));
    EXPECT_TRUE(heard.contains(QStringLiteral("FirmwareLoaded 3 9")));
}

// Ctrl+C halfway: it stops between blocks and says the brick has no
// firmware now; a second load goes through.
TEST_F(FirmwareCli, CancelledHalfwayThenLoadedAgain)
{
    ASSERT_TRUE(startBrick({QStringLiteral("--no-firmware"), QStringLiteral("--speed"), QStringLiteral("10")}));
    startLoader({file});
    ASSERT_TRUE(spinUntil([&] { return tower().contains(QStringLiteral("TransferData 3 200")); }, 30000));
    ::kill(static_cast<pid_t>(loader.processId()), SIGINT);
    const Outcome r = finish();
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, QStringLiteral("Das Laden wurde abgebrochen; der Brick hat jetzt keine Firmware, Sie können das "
                                    "Laden jederzeit neu starten.\n"));
    const QStringList heard = tower();
    EXPECT_FALSE(heard.contains(QStringLiteral("TransferData 0 48")));
    EXPECT_FALSE(heard.contains(QStringLiteral("UnlockFirmware 76 69 71 79 174")));

    const Outcome again = load();
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(lastLine(again.out), kLoaded);
}

// No tower on the port, a silent brick, a bad command line: one sentence each.
TEST_F(FirmwareCli, NoTowerSilentBrickAndBadArguments)
{
    Outcome r = load({QStringLiteral("--port"), QStringLiteral("2"), file});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("Auf Port 2 ist kein Tower zu finden; stecken Sie den USB-Tower ein")))
        << r.err.toStdString();

    // Said to a teacher: no variable, no option.
    EXPECT_EQ(r.err, QStringLiteral("Auf Port 2 ist kein Tower zu finden; stecken Sie den USB-Tower ein, oder wählen Sie "
                                    "zum Üben im Menü von Quorvel-Firmware „Mit dem virtuellen Brick üben“.\n"));

    ASSERT_TRUE(startBrick({QStringLiteral("--no-firmware"), QStringLiteral("--fault"), QStringLiteral("tower-silent")}));
    r = load();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, QStringLiteral("Der Brick antwortet beim Verbinden mit dem Brick nicht (3 Versuche); schalten Sie "
                                    "ihn ein und stellen Sie ihn vor den Tower.\n"));
    // The output is a pipe here: no blank line before the sentence.
    EXPECT_FALSE(r.out.contains(QStringLiteral("\n\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("Verbinde mit dem Brick …\n"))) << r.out.toStdString();

    for (const QStringList& bad : {QStringList{QStringLiteral("--port"), QStringLiteral("0"), file},
                                   QStringList{file, file}}) {
        r = load(bad);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("quorvel-firmware: "))) << r.err.toStdString();
    }
}

// A virtual brick without a tower on the port, as the practice with Quorvel
// leaves it: the loader says what it is and what to do, and sends nothing.
TEST_F(FirmwareCli, VirtualBrickWithoutATowerIsToldWithWhatToDo)
{
    ASSERT_TRUE(brick.start());
    const Outcome r = load();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, QStringLiteral("Auf Port 1 läuft ein virtueller Brick ohne Tower (etwa vom Üben mit Quorvel), und "
                                    "die Firmware lädt nur über einen Tower; schließen Sie das Fenster von "
                                    "Quorvel-Brick und wählen Sie dann im Menü von Quorvel-Firmware „Mit dem "
                                    "virtuellen Brick üben“.\n"));
    EXPECT_TRUE(brick.traceLines().isEmpty()) << brick.traceLines().join(u'|').toStdString();
}

// A bad command line is answered without a display (no window is made for
// it): exit 2, the mistake and the usage, in German as Qt's own texts.
TEST_F(FirmwareCli, BadCommandLinesExitTwoWithTheUsageWithoutADisplay)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    loader.setProcessEnvironment(env);
    struct Case {
        QStringList args;
        QString error;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("--schnell"), file}, QStringLiteral("quorvel-firmware: Unbekannte Option 'schnell'.")},
        {{QStringLiteral("--port")}, QStringLiteral("quorvel-firmware: Nach '--port' fehlt der Wert.")},
        {{QStringLiteral("--port"), QStringLiteral("x"), file},
         QStringLiteral("quorvel-firmware: Der Port „x“ ist keine Zahl von 1 bis 9.")},
        {{file, file}, QStringLiteral("quorvel-firmware: Geben Sie höchstens eine Firmware-Datei an.")},
        {{QString()}, QStringLiteral("quorvel-firmware: Der Name der Firmware-Datei ist leer; geben Sie eine Datei "
                                     "an, oder lassen Sie den Namen weg, um das Fenster zu öffnen.")},
        {{QStringLiteral("  ")}, QStringLiteral("quorvel-firmware: Der Name der Firmware-Datei ist leer; geben Sie eine "
                                               "Datei an, oder lassen Sie den Namen weg, um das Fenster zu öffnen.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const Outcome r = load(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(c.error + QStringLiteral("\n\nAufruf: "))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("[Optionen] [DATEI]"))) << r.err.toStdString();
        EXPECT_EQ(r.out, QString());
    }
    const Outcome help = load({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("Zeigt Hilfe zu den Kommandozeilenoptionen an."))) << help.out.toStdString();
}

// Only a regular file is read: a named pipe with no writer, a device and a
// folder are refused at once (opening the pipe would wait for good), and
// the brick hears nothing.
TEST_F(FirmwareCli, WhatIsNoFileIsRefusedAtOnce)
{
    ASSERT_TRUE(startBrick({QStringLiteral("--speed"), QStringLiteral("50")}));
    const QString fifo = files.filePath(QStringLiteral("firmware.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = files.filePath(QStringLiteral("link.srec"));
    ASSERT_TRUE(QFile::link(fifo, link));
    struct Case {
        QString path;
        QString why;
    };
    for (const Case& c : {Case{fifo, QStringLiteral("sie ist eine benannte Pipe, keine Datei")},
                          Case{link, QStringLiteral("sie ist eine benannte Pipe, keine Datei")},
                          Case{QStringLiteral("/dev/null"), QStringLiteral("sie ist ein Gerät, keine Datei")},
                          Case{files.path(), QStringLiteral("sie ist ein Ordner")}}) {
        SCOPED_TRACE(c.path.toStdString());
        const Outcome r = load({c.path}, 10000);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, QStringLiteral("Die Firmware-Datei %1 lässt sich nicht öffnen: %2; wählen Sie eine andere "
                                        "Datei.\n")
                             .arg(c.path, c.why));
        EXPECT_EQ(r.out, QString());
    }
    EXPECT_TRUE(tower().isEmpty()) << tower().join(QLatin1Char('|')).toStdString();
}

// Ctrl+C and SIGTERM end with exit code 3 whenever they come: while the
// loader waits for a silent brick (before anything changed, whatever the
// exchange then says) and halfway through the blocks.
TEST_F(FirmwareCli, InterruptsAlwaysEndWithExitCodeThree)
{
    struct Case {
        const char* what;
        int signal;
        QStringList brick;
        QString waitFor;  // on the loader's output
        QString error;
    };
    const QString notAnswering = QStringLiteral("Der Brick antwortet beim Verbinden mit dem Brick nicht (3 Versuche); "
                                                "schalten Sie ihn ein und stellen Sie ihn vor den Tower.\n");
    const std::vector<Case> cases = {
        {"SIGINT, a silent brick", SIGINT, {QStringLiteral("--fault"), QStringLiteral("tower-silent")},
         QStringLiteral("Verbinde mit dem Brick"), notAnswering},
        {"SIGTERM, a silent brick", SIGTERM, {QStringLiteral("--fault"), QStringLiteral("tower-silent")},
         QStringLiteral("Verbinde mit dem Brick"), notAnswering},
        {"SIGTERM, halfway", SIGTERM, {QStringLiteral("--speed"), QStringLiteral("10")}, QStringLiteral("Block 3 von"),
         QStringLiteral("Das Laden wurde abgebrochen; der Brick hat jetzt keine Firmware, Sie können das Laden "
                        "jederzeit neu starten.\n")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        BrickProcess b(runtime.file(QStringLiteral("trace-%1.txt").arg(i)));
        ASSERT_TRUE(b.start(QStringList{QStringLiteral("--tower"), QStringLiteral("--no-firmware")} + c.brick));
        startLoader({file});
        QString out;
        ASSERT_TRUE(spinUntil(
            [&] {
                out += QString::fromUtf8(loader.readAllStandardOutput());
                return out.contains(c.waitFor);
            },
            30000))
            << out.toStdString();
        ::kill(static_cast<pid_t>(loader.processId()), c.signal);
        const Outcome r = finish();
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, c.error);
    }
}

// Whether the process has its own handler for the signal yet (the
// program's first step): a signal before that would end it by the signal.
bool catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

// The window too ends with 3 on Ctrl+C and SIGTERM: idle at once, during a
// load once it has stopped between blocks, saying on standard error what the
// brick holds.
TEST_F(FirmwareCli, InterruptsEndTheWindowWithExitCodeThree)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    loader.setProcessEnvironment(env);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        loader.setProgram(QStringLiteral(QUORVEL_FIRMWARE));
        loader.setArguments({});
        loader.start();
        ASSERT_TRUE(loader.waitForStarted(5000));
        ASSERT_TRUE(spinUntil([&] { return catches(loader.processId(), signal); }, 10000));
        ::kill(static_cast<pid_t>(loader.processId()), signal);
        const Outcome r = finish(20000);
        EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    }
}

}  // namespace
