// The real program quorvel-messungen as a screen reader meets it: a private
// X server with a window manager, a session bus of the test's own with the
// accessibility bus, and a client that reads the window through the bus
// (accessible_names.py). Every control has a name, and the graph tells the
// cursor's time and value when the arrow keys move it.

#include "kept_runs.h"

#include "support/brick_process.h"
#include "support/qstring_print.h"
#include "support/xsession.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

struct Control {
    QString role, name, description;
};

TEST(ViewerAccessibility, EveryControlHasANameAndTheGraphTellsTheCursor)
{
    QString missing = XSession::missingTools();
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        missing += QStringLiteral(" dbus-daemon");
    if (!QFileInfo::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")))
        missing += QStringLiteral(" at-spi2-core");
    if (QProcess::execute(kPython, {QStringLiteral("-c"), QStringLiteral("import pyatspi")}) != 0)
        missing += QStringLiteral(" python3-pyatspi");
    if (!missing.trimmed().isEmpty())
        GTEST_SKIP() << "needs " << missing.trimmed().toStdString();

    RuntimeDir runtime;
    const QString folder = runtime.file(QStringLiteral("Quorvel-Messungen"));
    const QString run = keepRun(folder, QDateTime(QDate(2026, 12, 18), QTime(10, 15, 3)), {200, 203, 206, 209},
                                celsiusAt(1000, 4));
    ASSERT_FALSE(run.isEmpty());
    XSession x;
    ASSERT_TRUE(x.start(runtime.path())) << x.why().toStdString();
    QProcessEnvironment env = x.env();
    Helper bus;
    bus.proc.setProcessEnvironment(env);
    bus.proc.start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                    QStringLiteral("--address=unix:path=") + runtime.file(QStringLiteral("bus"))});
    QByteArray address;
    ASSERT_TRUE(spinUntil([&] {
        bus.proc.waitForReadyRead(50);
        address += bus.proc.readAllStandardOutput();
        return address.contains('\n') || bus.proc.state() == QProcess::NotRunning;
    }, 15000));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address.trimmed()));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));

    Helper viewer;
    viewer.proc.setProcessEnvironment(env);
    viewer.proc.start(QStringLiteral(QUORVEL_VIEWER), {QStringLiteral("--folder"), folder, run});
    ASSERT_TRUE(viewer.proc.waitForStarted(5000));
    const QString window = x.waitForWindow(QStringLiteral("^Quorvel-Messungen$"), 20000);
    ASSERT_FALSE(window.isEmpty()) << viewer.proc.readAllStandardError().toStdString();

    const auto read = [&] {
        std::vector<Control> controls;
        const QString out = runBounded(kPython, {QStringLiteral(ACCESSIBLE_NAMES), QStringLiteral("Quorvel-Messungen")}, env, 60000);
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList f = line.split(QLatin1Char('\t'));
            controls.push_back({f.value(0), f.value(1), f.value(2)});
        }
        return controls;
    };
    std::vector<Control> controls;
    ASSERT_TRUE(spinUntil([&] { return !(controls = read()).empty(); }, 30000)) << "the window is not on the bus";

    // Every control a user reaches has a name; labels may be empty text.
    QStringList names;
    for (const Control& c : controls) {
        names << c.name;
        if (c.role != QLatin1String("label") && c.role != QLatin1String("filler") && c.role != QLatin1String("panel")) {
            EXPECT_FALSE(c.name.isEmpty()) << "a " << c.role.toStdString() << " without a name";
        }
    }
    for (const char* expected : {"Messungen", "Werte", "Kennzahlen", "Titel", "Notiz", "Titel und Notiz speichern",
                                 "Eingang", "Sensortyp", "Modus", "Zeitintervall in ms", "Einstellungen speichern",
                                 "Graph der gewählten Messungen", "Cursor", "Marken", "Datei", "Ansicht"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(expected))) << expected << " is not on the bus: "
                                                                 << names.join(QLatin1Char('|')).toStdString();

    // F6 to the graph, then the arrow keys: the graph's description is the
    // readout, which a reader speaks.
    x.key(window, QStringLiteral("F6"));
    x.key(window, QStringLiteral("Right"));
    x.key(window, QStringLiteral("Right"));
    ASSERT_TRUE(spinUntil([&] {
        for (const Control& c : read())
            if (c.name == QStringLiteral("Graph der gewählten Messungen") && c.description.endsWith(QStringLiteral(": 1 s, 20,3 °C")))
                return true;
        return false;
    }, 30000));
}

}  // namespace
