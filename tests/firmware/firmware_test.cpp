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

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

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

// A brick with firmware: it is deleted first, then the new one loaded.
TEST_F(FirmwareCli, FirmwareThereIsDeletedFirst)
{
    ASSERT_TRUE(startBrick({QStringLiteral("--speed"), QStringLiteral("50")}));
    const Outcome r = load();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(lastLine(r.out),
              QStringLiteral("Firmware 3.9 ist geladen (vorher: Firmware 3.9); der Brick ist bereit für Quorvel."));
    const QStringList heard = tower();
    ASSERT_GE(heard.size(), 4);
    EXPECT_EQ(heard.mid(0, 4), (QStringList{QStringLiteral("Alive"), QStringLiteral("Versions 1 3 5 7 11"),
                                            QStringLiteral("DeleteFirmware 1 3 5 7 11"),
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

    ASSERT_TRUE(startBrick({QStringLiteral("--no-firmware"), QStringLiteral("--fault"), QStringLiteral("tower-silent")}));
    r = load();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, QStringLiteral("Der Brick antwortet beim Verbinden mit dem Brick nicht (3 Versuche); schalten Sie "
                                    "ihn ein und stellen Sie ihn vor den Tower.\n"));

    for (const QStringList& bad : {QStringList{QStringLiteral("--port"), QStringLiteral("0"), file},
                                   QStringList{file, file}}) {
        r = load(bad);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("quorvel-firmware: "))) << r.err.toStdString();
    }
}

}  // namespace
