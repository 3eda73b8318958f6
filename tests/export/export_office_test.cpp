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

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

bool officesGone(const QByteArray& needle)
{
    QElapsedTimer clock;
    clock.start();
    while (!testsupport::processesWith(QString::fromUtf8(needle)).empty()) {
        if (clock.elapsed() > 15000)
            return false;
        QThread::msleep(50);
    }
    return true;
}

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

    EXPECT_TRUE(officesGone(QFile::encodeName(tmp.path()))) << "office processes left behind";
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

}  // namespace
