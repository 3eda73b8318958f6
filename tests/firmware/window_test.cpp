// The loader's window against the virtual brick's tower: the file is checked
// before anything else (the dialog opens in the home folder), the load
// shows its blocks and the brick's state before and after, a load
// cancelled halfway says so and can be started again, a firmware is deleted
// only after a "Ja" that knew the log's records, and a close during a load
// asks, stops it and says what the brick holds.

#include "firmware/window.h"
#include "support/qstring_print.h"
#include "support/brick_process.h"
#include "support/firmware_image.h"
#include "support/recording_modal.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

class FirmwareWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = files.filePath(QStringLiteral("firmware.srec"));
        ASSERT_TRUE(writeTextFile(file, joinLines(srecordLines(firmwareImage(2048)))));
        window.show();
    }
    bool startBrick(const QStringList& options)
    {
        return brick.start(QStringList{QStringLiteral("--tower")} + options);
    }
    bool idle(int timeoutMs = 60000)
    {
        return spinUntil([&] { return !window.busy(); }, timeoutMs);
    }
    QStringList tower() const
    {
        QStringList out;
        for (const QString& l : brick.traceLines())
            out << l.mid(6);
        return out;
    }

    RuntimeDir runtime;
    QTemporaryDir files;
    BrickProcess brick{runtime.file(QStringLiteral("trace.txt"))};
    QString file;
    firmware::FirmwareWindow window;
};

TEST_F(FirmwareWindowTest, TheFileIsCheckedFirstAndTheDialogOpensAtHome)
{
    ASSERT_TRUE(startBrick({QStringLiteral("--speed"), QStringLiteral("50")}));
    std::vector<std::string> lines = srecordLines(firmwareImage(2048));
    lines.erase(lines.begin() + 3);
    const QString gap = files.filePath(QStringLiteral("gap.srec"));
    ASSERT_TRUE(writeTextFile(gap, joinLines(lines)));
    QString folder;
    window.setFileChooser([&](QWidget*, const QString& f) {
        folder = f;
        return gap;
    });
    QTest::mouseClick(window.chooseButton(), Qt::LeftButton);
    EXPECT_EQ(folder, QDir::homePath());
    const QString error = QStringLiteral("Die Datei gap.srec ist keine brauchbare Firmware: vor Zeile 4 fehlen die Daten "
                                         "von 0x8040 bis 0x805F, das Abbild hat eine Lücke; der Brick bleibt, wie er ist – "
                                         "wählen Sie die Firmware-Datei des Bricks.");
    EXPECT_EQ(window.fileLabel()->text(), error);
    // A refused file cannot be loaded.
    EXPECT_FALSE(window.loadButton()->isEnabled());
    QTest::mouseClick(window.loadButton(), Qt::LeftButton);
    EXPECT_FALSE(window.busy());
    EXPECT_EQ(window.beforeLabel()->text(), QStringLiteral("unbekannt"));
    EXPECT_TRUE(tower().isEmpty());

    // A cancelled dialog keeps the file as it was.
    window.setFileChooser([](QWidget*, const QString&) { return QString(); });
    QTest::mouseClick(window.chooseButton(), Qt::LeftButton);
    EXPECT_EQ(window.fileLabel()->text(), error);
    window.setFile(file);
    EXPECT_EQ(window.fileLabel()->text(), QStringLiteral("2048 Bytes, 11 Blöcke, Prüfsumme 0x%1")
                                              .arg(QString::number(protocol::srecord::imageChecksum(firmwareImage(2048)), 16)
                                                       .toUpper()
                                                       .rightJustified(4, QLatin1Char('0'))));
    EXPECT_TRUE(window.loadButton()->isEnabled());
    // Asking the brick changes nothing on it.
    QTest::mouseClick(window.askButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(window.beforeLabel()->text(), QStringLiteral("Firmware 3.9"));
    EXPECT_EQ(tower(), (QStringList{QStringLiteral("Alive"), QStringLiteral("Versions 1 3 5 7 11"),
                                    QStringLiteral("ReadLog 0 1")}));
}

// The blocks and "Firmware laden" follow the file: none before one is
// chosen, the file's blocks for a good one, none and no load for a refused
// one until a good one is chosen again.
TEST_F(FirmwareWindowTest, TheBlocksAndTheLoadButtonFollowTheFile)
{
    const QString gap = files.filePath(QStringLiteral("gap.srec"));
    std::vector<std::string> lines = srecordLines(firmwareImage(2048));
    lines.erase(lines.begin() + 3);
    ASSERT_TRUE(writeTextFile(gap, joinLines(lines)));
    struct Step {
        QString file;
        bool loadable;
        QString blocks;  // empty: no block count shown
    };
    EXPECT_FALSE(window.progressBar()->isTextVisible());
    EXPECT_FALSE(window.loadButton()->isEnabled());
    for (const Step& s : {Step{file, true, QStringLiteral("Block 0 von 11")}, Step{gap, false, {}},
                          Step{file, true, QStringLiteral("Block 0 von 11")}}) {
        SCOPED_TRACE(s.file.toStdString());
        window.setFile(s.file);
        EXPECT_EQ(window.loadButton()->isEnabled(), s.loadable);
        EXPECT_EQ(window.progressBar()->isTextVisible(), !s.blocks.isEmpty());
        if (!s.blocks.isEmpty()) {
            EXPECT_EQ(window.progressBar()->text(), s.blocks);
        }
    }
}

// Before it deletes a firmware the window asks, with the log's records;
// "Nein" leaves the brick as it was, "Ja" deletes and loads.
TEST_F(FirmwareWindowTest, AsksBeforeDeletingAndNeinChangesNothing)
{
    ASSERT_TRUE(startBrick({QStringLiteral("--speed"), QStringLiteral("50"), QStringLiteral("--log-preset"),
                            QStringLiteral("12")}));
    RecordingModal modal;
    window.setFile(file);
    modal.questionAnswers = {false};
    QTest::mouseClick(window.loadButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_EQ(modal.questions.size(), 1u);
    EXPECT_EQ(modal.questions[0].title, QStringLiteral("Firmware löschen?"));
    EXPECT_TRUE(modal.questions[0].text.startsWith(
        QStringLiteral("Auf dem Brick ist Firmware 3.9 geladen. Um die neue Firmware zu laden, wird sie gelöscht, und "
                       "mit ihr die Programme des Bricks und sein Datenspeicher (12 Messwerte).")))
        << modal.questions[0].text.toStdString();
    EXPECT_EQ(tower(), (QStringList{QStringLiteral("Alive"), QStringLiteral("Versions 1 3 5 7 11"),
                                    QStringLiteral("ReadLog 0 1")}));
    EXPECT_EQ(window.messageLabel()->text(), QStringLiteral("Das Laden wurde abgebrochen, bevor sich am Brick etwas "
                                                            "geändert hat; er hat weiter Firmware 3.9."));
    EXPECT_EQ(window.afterLabel()->text(), QStringLiteral("Firmware 3.9"));
    EXPECT_TRUE(window.loadButton()->isEnabled());

    modal.questionAnswers = {true};
    QTest::mouseClick(window.loadButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(modal.questions.size(), 2u);
    const QStringList heard = tower();
    EXPECT_EQ(heard.count(QStringLiteral("DeleteFirmware 1 3 5 7 11")), 1) << heard.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(heard.count(QStringLiteral("FirmwareLoaded 3 9")), 1);
    EXPECT_EQ(window.afterLabel()->text(), QStringLiteral("Firmware 3.9"));
}

// Closing the window during a load asks; "Nein" goes on, "Ja" stops the
// load between blocks, then a box says what the brick holds and the window
// closes.
TEST_F(FirmwareWindowTest, ClosingDuringALoadAsksThenStopsAndSaysWhatTheBrickHolds)
{
    ASSERT_TRUE(startBrick({QStringLiteral("--no-firmware"), QStringLiteral("--speed"), QStringLiteral("5")}));
    RecordingModal modal;
    window.setFile(file);
    QTest::mouseClick(window.loadButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return window.progressBar()->value() >= 2; }, 30000));

    modal.questionAnswers = {false};
    window.close();
    ASSERT_EQ(modal.questions.size(), 1u);
    EXPECT_EQ(modal.questions[0].title, QStringLiteral("Laden abbrechen?"));
    EXPECT_TRUE(modal.questions[0].text.contains(QStringLiteral("der Brick hat dann keine Firmware")))
        << modal.questions[0].text.toStdString();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.busy());

    modal.questionAnswers = {true};
    window.close();
    EXPECT_EQ(modal.questions.size(), 2u);
    // It stays until the load has stopped.
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(spinUntil([&] { return !window.isVisible(); }, 30000));
    EXPECT_FALSE(window.busy());
    EXPECT_EQ(modal.texts(), (QStringList{QStringLiteral("Das Laden wurde abgebrochen; der Brick hat jetzt keine "
                                                         "Firmware, Sie können das Laden jederzeit neu starten.")}));
    const QStringList heard = tower();
    EXPECT_FALSE(heard.contains(QStringLiteral("TransferData 0 48")));
    EXPECT_FALSE(heard.contains(QStringLiteral("UnlockFirmware 76 69 71 79 174")));
}

TEST_F(FirmwareWindowTest, LoadShowsTheBlocksAndTheStateBeforeAndAfter)
{
    ASSERT_TRUE(startBrick({QStringLiteral("--no-firmware"), QStringLiteral("--speed"), QStringLiteral("20")}));
    window.setFile(file);
    std::vector<int> values;
    QObject::connect(window.progressBar(), &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });
    QTest::mouseClick(window.loadButton(), Qt::LeftButton);
    EXPECT_TRUE(window.busy());
    EXPECT_FALSE(window.loadButton()->isEnabled());
    EXPECT_TRUE(window.cancelButton()->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return !window.timeLabel()->text().isEmpty(); }, 30000));
    EXPECT_TRUE(window.timeLabel()->text().startsWith(QStringLiteral("noch etwa 0:"))) << window.timeLabel()->text().toStdString();
    ASSERT_TRUE(idle());
    EXPECT_EQ(window.beforeLabel()->text(), QStringLiteral("nur ROM 3.1"));
    EXPECT_EQ(window.afterLabel()->text(), QStringLiteral("Firmware 3.9"));
    EXPECT_EQ(window.messageLabel()->text(),
              QStringLiteral("Firmware 3.9 ist geladen (vorher: nur ROM 3.1); der Brick ist bereit für Quorvel."));
    EXPECT_EQ(window.progressBar()->maximum(), 11);
    EXPECT_EQ(window.progressBar()->value(), 11);
    EXPECT_EQ(window.progressBar()->text(), QStringLiteral("Block 11 von 11"));
    // Block by block.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_GE(values.size(), 11u);
    EXPECT_TRUE(window.loadButton()->isEnabled());
    EXPECT_FALSE(window.cancelButton()->isEnabled());
}

TEST_F(FirmwareWindowTest, CancelledHalfwayThenLoadedAgain)
{
    ASSERT_TRUE(startBrick({QStringLiteral("--no-firmware"), QStringLiteral("--speed"), QStringLiteral("5")}));
    window.setFile(file);
    QTest::mouseClick(window.loadButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return window.progressBar()->value() >= 3; }, 30000));
    QTest::mouseClick(window.cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(window.messageLabel()->text(),
              QStringLiteral("Das Laden wurde abgebrochen; der Brick hat jetzt keine Firmware, Sie können das Laden "
                             "jederzeit neu starten."));
    // The state after is asked afresh.
    EXPECT_EQ(window.afterLabel()->text(), QStringLiteral("nur ROM 3.1"));
    EXPECT_LT(window.progressBar()->value(), 11);
    EXPECT_FALSE(tower().contains(QStringLiteral("UnlockFirmware 76 69 71 79 174")));

    QTest::mouseClick(window.loadButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(window.afterLabel()->text(), QStringLiteral("Firmware 3.9"));
    EXPECT_EQ(tower().count(QStringLiteral("FirmwareLoaded 3 9")), 1);
}

// Ctrl+C or SIGTERM during a load: it stops between blocks and the window
// closes as after a close that went ahead, asking nothing and showing no
// box (nobody need be at the window); the sentence is kept for the terminal.
TEST_F(FirmwareWindowTest, AnInterruptStopsTheLoadWithoutAsking)
{
    ASSERT_TRUE(startBrick({QStringLiteral("--no-firmware"), QStringLiteral("--speed"), QStringLiteral("5")}));
    RecordingModal modal;
    window.setFile(file);
    QTest::mouseClick(window.loadButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return window.progressBar()->value() >= 2; }, 30000));
    window.interrupt();
    ASSERT_TRUE(spinUntil([&] { return !window.isVisible(); }, 30000));
    EXPECT_FALSE(window.busy());
    EXPECT_TRUE(modal.questions.empty());
    EXPECT_TRUE(modal.boxes.empty());
    EXPECT_EQ(window.stoppedText(), QStringLiteral("Das Laden wurde abgebrochen; der Brick hat jetzt keine Firmware, "
                                                   "Sie können das Laden jederzeit neu starten."));
    EXPECT_FALSE(tower().contains(QStringLiteral("UnlockFirmware 76 69 71 79 174")));
}

}  // namespace
