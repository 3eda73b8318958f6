// The export through the real "Excel.Application" (LibreOffice), with our
// example template beside the program and without one, read back through
// TExcel itself.

#include "toolkit/savedialog.h"
#include "calc/register.h"
#include "export/Excel.h"
#include "export/dataexport.h"
#include "ole/registry.h"
#include "support/processes.h"
#include "support/recording_modal.h"
#include "support/env_var.h"
#include "support/xserver.h"
#include "ole/latebound.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QUrl>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {


QString read(TExcel& excel, int row, int column)
{
    QString text = QStringLiteral("<not read>");
    excel.hole(QStringLiteral("Tabelle1"), row, column, text);
    return text;
}

TEST(ExportToOffice, WritesFromRowFourWithAndWithoutTheTemplate)
{
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "no office installed";

    // The adapter's private office folders land below the runtime folder:
    // ours, so its processes can be told from any other office.
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/quorvel-exporttest-XXXXXX"));
    ASSERT_TRUE(tmp.isValid());
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp.path()));
    qunsetenv("DISPLAY");
    calc::registerExcelApplication();

    const QStringList rows[] = {
        {"1", "Sensor Value", "0", "3,5"},
        {"2", "Constant", "1", "-7"},
        {"3", "Timer", "2", "1,2,3"},
    };

    for (bool withTemplate : {true, false}) {
        SCOPED_TRACE(withTemplate ? "template" : "new workbook");
        const QString programFolder = tmp.filePath(withTemplate ? "with" : "without") + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(programFolder));
        if (withTemplate) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVEL_EXAMPLES_DIR "/vorlage.xls"), programFolder + "vorlage.xls"));
        }
        const auto templateBytes = [&] {
            QFile f(programFolder + QStringLiteral("vorlage.xls"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray templateBefore = templateBytes();
        const QString target = programFolder + QStringLiteral("Messung 1");

        testsupport::RecordingModal modal;
        modal.saveAnswers.push_back(target);
        TSaveDialog dialog(nullptr);
        TExcel excel;
        dataexport::Table table{[] { return 3; },
                                [&](int column, int row) { return row >= 1 && row <= 3 ? rows[row - 1].value(column) : QString(); }};

        dataexport::exportTable(dialog, excel, table, programFolder);

        EXPECT_TRUE(modal.texts().isEmpty()) << modal.texts().join(u'|').toStdString();
        EXPECT_EQ(templateBytes(), templateBefore) << "the template is only read";
        const QString saved = target + QStringLiteral(".xls");
        ASSERT_TRUE(QFileInfo(saved).isFile());

        TExcel reader;
        reader.oeffnen(saved);
        EXPECT_EQ(read(reader, 1, 1), withTemplate ? QStringLiteral("Versuch:") : QString());
        EXPECT_EQ(read(reader, 2, 3), withTemplate ? QStringLiteral("Klasse:") : QString());
        EXPECT_EQ(read(reader, 3, 1), withTemplate ? QStringLiteral("Datennummer") : QString());
        EXPECT_EQ(read(reader, 3, 4), withTemplate ? QStringLiteral("Wert") : QString());
        EXPECT_EQ(read(reader, 4, 1), "1");
        EXPECT_EQ(read(reader, 4, 2), "Sensor Value");
        EXPECT_EQ(read(reader, 4, 4), ole::Variant(3.5).toText());  // stored as the number
        EXPECT_EQ(read(reader, 5, 4), "-7");
        EXPECT_EQ(read(reader, 6, 4), "1.2.3");  // not a number: kept as text
        EXPECT_EQ(read(reader, 7, 1), QString());
        reader.schliessen();
        EXPECT_TRUE(modal.texts().isEmpty()) << modal.texts().join(u'|').toStdString();
    }

    EXPECT_TRUE(testsupport::waitForOfficesToEnd(tmp.path())) << "office processes or folders left behind";
    ole::unregisterClass(calc::kExcelApplicationClassId);
    if (oldTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
    if (oldRuntime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
}

// The ground of one test against the real office: a private folder that
// is also the runtime folder (the office's own folders land in it), the
// office on the given display or headless, "Excel.Application" registered.
class OfficeGround {
public:
    explicit OfficeGround(const QString& display = {})
        : m_tmp(QDir::tempPath() + QStringLiteral("/quorvel-exporttest-XXXXXX")),
          m_oldTmp(qgetenv("TMPDIR")),
          m_oldRuntime(qgetenv("XDG_RUNTIME_DIR")),
          m_oldDisplay(qgetenv("DISPLAY"))
    {
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_tmp.path()));
        if (display.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", display.toLocal8Bit());
        calc::registerExcelApplication();
    }
    ~OfficeGround()
    {
        EXPECT_TRUE(testsupport::waitForOfficesToEnd(m_tmp.path())) << "office processes or folders left behind";
        ole::unregisterClass(calc::kExcelApplicationClassId);
        restore("TMPDIR", m_oldTmp);
        restore("XDG_RUNTIME_DIR", m_oldRuntime);
        restore("DISPLAY", m_oldDisplay);
    }
    QString path(const QString& name) const { return m_tmp.filePath(name); }

private:
    static void restore(const char* name, const QByteArray& value)
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QTemporaryDir m_tmp;
    QByteArray m_oldTmp;
    QByteArray m_oldRuntime;
    QByteArray m_oldDisplay;
};

bool haveOffice() { return !QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty(); }

// n rows as the grid holds them after a download.
dataexport::Table sensorRows(int n)
{
    return {[n] { return n; },
            [n](int column, int row) {
                if (row < 1 || row > n)
                    return QString();
                const QString cells[] = {QString::number(row), QStringLiteral("Sensor Value"), QStringLiteral("1"),
                                         QString::number(row % 100)};
                return cells[column];
            }};
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Where a saved workbook opens: its active cell and the first row and
// column in view, as the office reads them from the file.
struct View {
    int row, column, scrollRow, scrollColumn;
    bool operator==(const View&) const = default;
};
std::ostream& operator<<(std::ostream& os, const View& v)
{
    return os << "cell (" << v.row << ", " << v.column << "), view from (" << v.scrollRow << ", " << v.scrollColumn << ")";
}

View openedView(const QString& file)
{
    using ole::Variant;
    const Variant app(ole::createObject(QStringLiteral("Excel.Application")));
    // Shown, as a person opens it: a hidden workbook does not take its view.
    ole::put(ole::get(app, QStringLiteral("Application")), QStringLiteral("visible"), ole::byVal(Variant(true)));
    ole::call(ole::get(app, QStringLiteral("Workbooks")), QStringLiteral("Open"),
              {ole::named(QStringLiteral("FileName"), Variant(file))});
    const Variant cell = ole::get(app, QStringLiteral("ActiveCell"));
    const Variant window = ole::get(app, QStringLiteral("ActiveWindow"));
    const View v{ole::get(cell, QStringLiteral("Row")).toInt32(), ole::get(cell, QStringLiteral("Column")).toInt32(),
                 ole::get(window, QStringLiteral("ScrollRow")).toInt32(),
                 ole::get(window, QStringLiteral("ScrollColumn")).toInt32()};
    ole::call(app, QStringLiteral("Quit"));
    return v;
}

// A long export leaves the office's window at its last row; the workbook
// is saved at its top, A1 selected and row 1 in view, so that is where it
// opens, in the office's window shown during the export (on an X server)
// and without one.
TEST(ExportToOffice, TheWorkbookOpensAtItsTop)
{
    if (!haveOffice())
        GTEST_SKIP() << "no office installed";
    testsupport::XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb";
    for (bool shown : {true, false}) {
        for (bool withTemplate : {true, false}) {
            SCOPED_TRACE(std::string(shown ? "office window shown" : "headless") + (withTemplate ? ", template" : ", new workbook"));
            OfficeGround ground(shown ? x.display() : QString());
            const QString programFolder = ground.path(QStringLiteral("programm/"));
            ASSERT_TRUE(QDir().mkpath(programFolder));
            if (withTemplate) {
                ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVEL_EXAMPLES_DIR "/vorlage.xls"), programFolder + "vorlage.xls"));
            }
            const QString target = ground.path(QStringLiteral("Messung.xls"));
            testsupport::RecordingModal modal;
            modal.saveAnswers.push_back(target);
            TSaveDialog dialog(nullptr);
            TExcel excel;
            dataexport::exportTable(dialog, excel, sensorRows(3000), programFolder);
            EXPECT_TRUE(modal.texts().isEmpty()) << modal.texts().join(u'|').toStdString();
            ASSERT_TRUE(QFileInfo(target).isFile());

            // Opened later, as a person does: in the office's window.
            testsupport::EnvVar onTheScreen("DISPLAY", x.display().toLocal8Bit());
            EXPECT_EQ(openedView(target), (View{1, 1, 1, 1}));
            TExcel reader;
            reader.oeffnen(target);
            EXPECT_EQ(read(reader, 3003, 4), QStringLiteral("0")) << "the data are all there";
            reader.schliessen();
        }
    }
}

// An export onto a file that exists: "Nein" and a cancel leave it byte for
// byte and start no office; "Ja" replaces it with the workbook.
TEST(ExportToOffice, AFileThatExistsIsReplacedOnlyAfterJa)
{
    if (!haveOffice())
        GTEST_SKIP() << "no office installed";
    OfficeGround ground;
    const QString target = ground.path(QStringLiteral("Stunde 1.xls"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("die Notizen der letzten Stunde");
    }
    const QByteArray before = fileBytes(target);
    TSaveDialog dialog(nullptr);
    TExcel excel;

    testsupport::RecordingModal modal;
    modal.saveAnswers = {target, std::nullopt};
    modal.questionAnswers = {false};
    dataexport::exportTable(dialog, excel, sensorRows(5), ground.path(QStringLiteral("programm/")));
    ASSERT_EQ(modal.questions.size(), 1u);
    EXPECT_EQ(modal.questions[0].title, QStringLiteral("Export nach Excel"));
    EXPECT_EQ(modal.questions[0].text,
              QStringLiteral("Die Datei „Stunde 1.xls“ existiert bereits. Möchten Sie sie ersetzen?"));
    EXPECT_EQ(fileBytes(target), before) << "Nein keeps the file";
    EXPECT_TRUE(excel.app().isEmpty() || excel.app() == ole::Variant(std::int32_t(0))) << "no office started";

    modal.clear();
    modal.saveAnswers = {target};
    modal.questionAnswers = {true};
    dataexport::exportTable(dialog, excel, sensorRows(5), ground.path(QStringLiteral("programm/")));
    EXPECT_EQ(modal.questions.size(), 1u);
    EXPECT_TRUE(modal.texts().isEmpty()) << modal.texts().join(u'|').toStdString();
    EXPECT_NE(fileBytes(target), before) << "Ja replaces it";
    TExcel reader;
    reader.oeffnen(target);
    EXPECT_EQ(read(reader, 8, 1), QStringLiteral("5"));
    reader.schliessen();
}

// A name with double quotes is saved exactly where it was named.
TEST(ExportToOffice, ANameWithDoubleQuotesLandsWhereItWasNamed)
{
    if (!haveOffice())
        GTEST_SKIP() << "no office installed";
    OfficeGround ground;
    const QString target = ground.path(QStringLiteral("Messung \"A\".xls"));
    testsupport::RecordingModal modal;
    modal.saveAnswers = {target};
    TSaveDialog dialog(nullptr);
    TExcel excel;
    dataexport::exportTable(dialog, excel, sensorRows(2), ground.path(QStringLiteral("programm/")));
    EXPECT_TRUE(modal.texts().isEmpty()) << modal.texts().join(u'|').toStdString();
    ASSERT_TRUE(QFileInfo(target).isFile());
    EXPECT_FALSE(QFileInfo::exists(ground.path(QStringLiteral("A.xls"))));
    TExcel reader;
    reader.oeffnen(target);
    EXPECT_EQ(read(reader, 5, 1), QStringLiteral("2"));
    reader.schliessen();
}

// Offices of this test: their command lines name their profile below root.
std::vector<pid_t> officesBelow(const QString& root) { return testsupport::processesWith(root + QStringLiteral("/")); }

// The office's folders of a test whose runtime folder is root.
QStringList officeFolders(const QString& root)
{
    return QDir(root + QStringLiteral("/quorvel")).entryList({QStringLiteral("office-*")}, QDir::Dirs);
}

// Waits, with the event loop running as in a dialog, until done() or ms.
bool waitFor(const std::function<bool()>& done, int ms = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.hasExpired(ms))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// The save dialog as a person uses it: open a while (whileOpen runs while
// it is), then the choice from the queue.
class SlowDialog : public testsupport::RecordingModal {
public:
    std::function<void()> whileOpen;
    std::optional<QString> getSaveFileName(const ui::SaveDialogRequest& request) override
    {
        if (whileOpen)
            whileOpen();
        return RecordingModal::getSaveFileName(request);
    }
};

// The office that starts while the name is chosen, as the program has it.
class StartAhead {
public:
    StartAhead() { dataexport::setPreparation(calc::startAhead); }
    ~StartAhead() { dataexport::setPreparation({}); }
};

// A workbook with the given text in A1 of the sheet sheetName: the
// office's own conversion of a CSV file of that name, with a profile of
// its own.
QString workbookWith(const OfficeGround& ground, const QString& sheetName, const QString& a1)
{
    const QString folder = ground.path(QStringLiteral("made-") + sheetName);
    QDir().mkpath(folder);
    const QString csv = folder + u'/' + sheetName + QStringLiteral(".csv");
    {
        QFile f(csv);
        f.open(QIODevice::WriteOnly);
        f.write(a1.toUtf8() + "\n");
    }
    QProcess convert;
    convert.start(QStandardPaths::findExecutable(QStringLiteral("soffice")),
                  {QStringLiteral("--headless"), QStringLiteral("--norestore"),
                   QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(folder + QStringLiteral("/profile")).toString(),
                   QStringLiteral("--convert-to"), QStringLiteral("xls"), QStringLiteral("--outdir"), folder, csv});
    convert.waitForFinished(120000);
    QDir(folder + QStringLiteral("/profile")).removeRecursively();
    return folder + u'/' + sheetName + QStringLiteral(".xls");
}

// The office that starts while the dialog is open serves the export: the
// template it opened then is the one the workbook is made of, the file
// beside the program stays as it was; a template replaced while the dialog
// was open is read anew.
TEST(ExportToOffice, TheOfficeStartedWhileTheNameIsChosenServesTheExport)
{
    if (!haveOffice())
        GTEST_SKIP() << "no office installed";
    testsupport::XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb";
    for (bool shown : {true, false}) {
        for (bool replacedMeanwhile : {false, true}) {
            SCOPED_TRACE(std::string(shown ? "office window shown" : "headless") +
                         (replacedMeanwhile ? ", template replaced while the dialog is open" : ""));
            OfficeGround ground(shown ? x.display() : QString());
            const StartAhead ahead;
            const QString other = replacedMeanwhile ? workbookWith(ground, QStringLiteral("Tabelle1"), "Andere Vorlage")
                                                    : QString();
            const QString programFolder = ground.path(QStringLiteral("programm/"));
            ASSERT_TRUE(QDir().mkpath(programFolder));
            const QString templ = programFolder + QStringLiteral("vorlage.xls");
            ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVEL_EXAMPLES_DIR "/vorlage.xls"), templ));
            const QByteArray before = fileBytes(templ);
            const QString target = ground.path(QStringLiteral("Messung.xls"));

            SlowDialog modal;
            modal.saveAnswers.push_back(target);
            modal.whileOpen = [&] {
                // Up before the name is chosen, with nothing to see.
                EXPECT_TRUE(waitFor([&] { return !officesBelow(ground.path(QStringLiteral("quorvel"))).empty(); }));
                QThread::msleep(1500);
                if (replacedMeanwhile) {
                    ASSERT_TRUE(QFile::remove(templ));
                    ASSERT_TRUE(QFile::copy(other, templ));
                }
            };
            TSaveDialog dialog(nullptr);
            TExcel excel;
            dataexport::exportTable(dialog, excel, sensorRows(20), programFolder);
            EXPECT_TRUE(modal.texts().isEmpty()) << modal.texts().join(u'|').toStdString();
            if (!replacedMeanwhile) {
                EXPECT_EQ(fileBytes(templ), before) << "the template is only read";
            }

            TExcel reader;
            reader.oeffnen(target);
            EXPECT_EQ(read(reader, 1, 1), replacedMeanwhile ? QStringLiteral("Andere Vorlage") : QStringLiteral("Versuch:"));
            EXPECT_EQ(read(reader, 23, 1), QStringLiteral("20"));
            reader.schliessen();
        }
    }
}

// A cancelled dialog leaves nothing of the office that started while it
// was open: no process and no folder, whether the office was still
// starting or up with the template open, and the template as it was.
TEST(ExportToOffice, ACancelledDialogEndsTheOfficeStartedForIt)
{
    if (!haveOffice())
        GTEST_SKIP() << "no office installed";
    for (int openMs : {0, 80, 2000}) {
        SCOPED_TRACE("dialog open " + std::to_string(openMs) + " ms");
        OfficeGround ground;
        const StartAhead ahead;
        const QString programFolder = ground.path(QStringLiteral("programm/"));
        ASSERT_TRUE(QDir().mkpath(programFolder));
        const QString templ = programFolder + QStringLiteral("vorlage.xls");
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVEL_EXAMPLES_DIR "/vorlage.xls"), templ));
        const QByteArray before = fileBytes(templ);
        SlowDialog modal;
        modal.saveAnswers.push_back(std::nullopt);
        modal.whileOpen = [&] { QThread::msleep(openMs); };
        TSaveDialog dialog(nullptr);
        TExcel excel;
        dataexport::exportTable(dialog, excel, sensorRows(5), programFolder);
        EXPECT_TRUE(modal.texts().isEmpty()) << modal.texts().join(u'|').toStdString();
        EXPECT_TRUE(testsupport::waitForOfficesToEnd(ground.path(QString()), 5000));
        EXPECT_TRUE(officesBelow(ground.path(QStringLiteral("quorvel"))).empty());
        EXPECT_TRUE(officeFolders(ground.path(QString())).isEmpty()) << officeFolders(ground.path(QString())).join(u' ').toStdString();
        EXPECT_EQ(fileBytes(templ), before);
        EXPECT_EQ(QDir(programFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("vorlage.xls")})
            << "no lock file left beside the template";
    }
}

// Where the office cannot start, or dies early, the export ends with a few
// boxes, each once: never one box a cell. With the office missing: the
// start, the sheet and the save, whether or not it was tried while the
// dialog was open. A template without "Tabelle1": one box, and the
// workbook saved all the same.
TEST(ExportToOffice, AFailingOfficeGivesEachBoxOnce)
{
    if (!haveOffice())
        GTEST_SKIP() << "no office installed";
    const QStringList noOffice{QStringLiteral("Konnte Excel nicht starten"),
                               QStringLiteral("Blatt Tabelle1 konnte nicht gefunden werden"),
                               QStringLiteral("Datei konnte nicht gespiechert werden")};
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "office tried while the dialog is open" : "office tried after the dialog");
        OfficeGround ground;
        std::optional<StartAhead> starting;
        if (ahead)
            starting.emplace();
        testsupport::EnvVar missing("QUORVEL_SOFFICE", QFile::encodeName(ground.path(QStringLiteral("kein-office"))));
        SlowDialog modal;
        modal.saveAnswers.push_back(ground.path(QStringLiteral("Messung.xls")));
        modal.whileOpen = [] { QThread::msleep(200); };
        TSaveDialog dialog(nullptr);
        TExcel excel;
        dataexport::exportTable(dialog, excel, sensorRows(3000), ground.path(QStringLiteral("programm/")));
        EXPECT_EQ(modal.texts(), noOffice);
    }
    {
        SCOPED_TRACE("template without Tabelle1");
        OfficeGround ground;
        const StartAhead ahead;
        const QString programFolder = ground.path(QStringLiteral("programm/"));
        ASSERT_TRUE(QDir().mkpath(programFolder));
        ASSERT_TRUE(QFile::copy(workbookWith(ground, QStringLiteral("Daten"), "Kopf"), programFolder + "vorlage.xls"));
        const QString target = ground.path(QStringLiteral("Messung.xls"));
        SlowDialog modal;
        modal.saveAnswers.push_back(target);
        TSaveDialog dialog(nullptr);
        TExcel excel;
        dataexport::exportTable(dialog, excel, sensorRows(3000), programFolder);
        EXPECT_EQ(modal.texts(), QStringList{noOffice[1]});
        ASSERT_TRUE(QFileInfo(target).isFile()) << "saved all the same";
        TExcel reader;
        reader.oeffnen(target);
        QString a1;
        reader.hole(QStringLiteral("Daten"), 1, 1, a1);
        EXPECT_EQ(a1, QStringLiteral("Kopf"));
        reader.schliessen();
    }
}

// The office killed 0.1 to 0.3 s after it starts, while it opens the
// template, with 3,000 rows: a few boxes, each once, and the export ends.
TEST(ExportToOffice, AnOfficeKilledEarlyEndsTheExportWithAFewBoxes)
{
    if (!haveOffice())
        GTEST_SKIP() << "no office installed";
    const QStringList possible{QStringLiteral("Konnte Excel nicht starten"),
                               QStringLiteral("Blatt Tabelle1 konnte nicht gefunden werden"),
                               QStringLiteral("Datei konnte nicht gespiechert werden")};
    for (bool ahead : {false, true}) {
        for (int afterMs : {100, 200, 300}) {
            SCOPED_TRACE(std::string(ahead ? "started while the dialog is open" : "started after the dialog") +
                         ", killed after " + std::to_string(afterMs) + " ms");
            OfficeGround ground;
            std::optional<StartAhead> starting;
            if (ahead)
                starting.emplace();
            const QString programFolder = ground.path(QStringLiteral("programm/"));
            ASSERT_TRUE(QDir().mkpath(programFolder));
            const QString templ = programFolder + QStringLiteral("vorlage.xls");
            ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVEL_EXAMPLES_DIR "/vorlage.xls"), templ));
            // Every office of this round, killed afterMs after it appears.
            std::atomic<bool> stop{false};
            std::thread killer([&] {
                std::vector<pid_t> killed;
                while (!stop) {
                    for (pid_t pid : officesBelow(ground.path(QStringLiteral("quorvel")))) {
                        if (std::find(killed.begin(), killed.end(), pid) != killed.end())
                            continue;
                        killed.push_back(pid);
                        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
                        ::kill(pid, SIGKILL);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
            SlowDialog modal;
            modal.saveAnswers.push_back(ground.path(QStringLiteral("Messung.xls")));
            modal.whileOpen = [] { QThread::msleep(50); };
            TSaveDialog dialog(nullptr);
            TExcel excel;
            dataexport::exportTable(dialog, excel, sensorRows(3000), programFolder);
            stop = true;
            killer.join();
            EXPECT_LE(modal.texts().size(), 3) << modal.texts().join(u'|').toStdString();
            EXPECT_EQ(modal.texts().removeDuplicates(), 0) << modal.texts().join(u'|').toStdString();
            for (const QString& text : modal.texts()) {
                const bool known = possible.contains(text) ||
                                   text == QStringLiteral("Konnte ") + templ + QStringLiteral(" nicht öffnen");
                EXPECT_TRUE(known) << text.toStdString();
            }
        }
    }
}

// The question before a file is replaced names who has it open in
// LibreOffice, from the office's lock file beside it.
TEST(ExportToOffice, TheReplaceQuestionSaysWhoHasTheFileOpen)
{
    if (!haveOffice())
        GTEST_SKIP() << "no office installed";
    OfficeGround ground;
    const QString target = ground.path(QStringLiteral("Stunde 2.xls"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("alt");
        QFile lock(ground.path(QStringLiteral(".~lock.Stunde 2.xls#")));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("Anna Beispiel,pc07,anna,18.12.2026 10:15,file:///home/anna/.config/libreoffice/4;");
    }
    testsupport::RecordingModal modal;
    modal.saveAnswers = {target, std::nullopt};
    modal.questionAnswers = {false};
    TSaveDialog dialog(nullptr);
    TExcel excel;
    dataexport::exportTable(dialog, excel, sensorRows(5), ground.path(QStringLiteral("programm/")));
    ASSERT_EQ(modal.questions.size(), 1u);
    EXPECT_EQ(modal.questions[0].text,
              QStringLiteral("Die Datei „Stunde 2.xls“ existiert bereits. Sie ist gerade in LibreOffice geöffnet, von "
                             "Anna Beispiel (Benutzer anna auf pc07) seit 18.12.2026 10:15. Möchten Sie sie ersetzen?"));
    EXPECT_EQ(fileBytes(target), QByteArray("alt"));
}

// An .xls sheet holds 65,536 rows: an export that fits is saved whole; one
// row more and the save says it failed rather than drop the rows that do
// not fit, and no file is written. The same rows go into an .xlsx.
TEST(ExportToOffice, RowsAnXlsCannotHoldAreNotDroppedWithoutAWord)
{
    if (!haveOffice())
        GTEST_SKIP() << "no office installed";
    OfficeGround ground;
    const struct {
        int rows;
        const char* name;
        bool saved;
    } cases[] = {{65533, "passt.xls", true}, {65534, "zu lang.xls", false}, {70000, "zu lang.xlsx", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = ground.path(QString::fromUtf8(c.name));
        testsupport::RecordingModal modal;
        modal.saveAnswers.push_back(target);
        TSaveDialog dialog(nullptr);
        TExcel excel;
        dataexport::exportTable(dialog, excel, sensorRows(c.rows), ground.path(QStringLiteral("programm/")));
        EXPECT_EQ(modal.texts(), c.saved ? QStringList() : QStringList{QStringLiteral("Datei konnte nicht gespiechert werden")});
        EXPECT_EQ(QFileInfo(target).isFile(), c.saved);
        if (!c.saved)
            continue;
        TExcel reader;
        reader.oeffnen(target);
        EXPECT_EQ(read(reader, c.rows + 3, 1), QString::number(c.rows)) << "the last row is there";
        reader.schliessen();
    }
}

}  // namespace
