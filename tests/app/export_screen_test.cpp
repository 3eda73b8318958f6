// The closed save dialog on a real X server with a window manager: when the
// export starts the office (the event loop held), the screen shows the
// window's own picture, not the dialog or its completion list. The probe
// compares the two at that moment; here a user types into the real dialog.

#include "support/brick_process.h"
#include "support/xsession.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

TEST(ExportScreenTest, TheClosedDialogIsOffTheWindowWhenTheOfficeStarts)
{
    const QString missing = XSession::missingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "needs " << missing.toStdString();
    RuntimeDir runtime;
    XSession x;
    ASSERT_TRUE(x.start(runtime.path())) << x.why().toStdString();
    // A file the typed name begins with, so the completion list opens.
    QFile earlier(runtime.file(QStringLiteral("messung-alt.xls")));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.close();

    const struct {
        const char* what;
        const char* name;
    } cases[] = {
        {"a new name", "neu"},
        {"with the completion list open", "messung-a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Helper probe;
        probe.proc.setProcessEnvironment(x.env());
        probe.proc.start(QStringLiteral(EXPORT_SCREEN_PROBE), {});
        ASSERT_TRUE(probe.proc.waitForStarted(5000));

        // The window manager activates the new window; should it have
        // started too late for that, the test activates it.
        QString dialog = x.waitForWindow(QStringLiteral("^Export nach Excel$"), 5000);
        if (dialog.isEmpty()) {
            const QString window = x.waitForWindow(QStringLiteral("^Quorvel$"), 15000);
            ASSERT_FALSE(window.isEmpty()) << qPrintable(x.windowNames().join(QLatin1Char('|')));
            x.xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
            dialog = x.waitForWindow(QStringLiteral("^Export nach Excel$"), 15000);
        }
        ASSERT_FALSE(dialog.isEmpty()) << qPrintable(x.windowNames().join(QLatin1Char('|')));
        x.type(dialog, runtime.file(QString::fromLatin1(c.name)));
        x.key(dialog, QStringLiteral("Return"));

        ASSERT_TRUE(probe.proc.waitForFinished(30000)) << "the probe did not end";
        const QString output = QString::fromUtf8(probe.proc.readAllStandardError());
        EXPECT_EQ(probe.proc.exitCode(), 0) << qPrintable(output);
        const QRegularExpressionMatch screen =
            QRegularExpression(QStringLiteral("screen (\\d+) of (\\d+) differ\nbox Konnte Excel nicht starten\n"))
                .match(output);
        ASSERT_TRUE(screen.hasMatch()) << qPrintable(output);
        // The dialog covered about half of the window; what may differ is a
        // small part at most (a button the pointer hovers).
        const qint64 differing = screen.captured(1).toLongLong();
        const qint64 total = screen.captured(2).toLongLong();
        EXPECT_LT(differing * 100, total) << differing << " of " << total << " pixels differ";
    }
}

}  // namespace
