// main() for the viewer's window tests: the windows are real X windows on a
// private X server (Xvfb), so the mouse and the paint are a display's, and
// a home folder of their own. Without Xvfb they run offscreen.

#include "support/xserver.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (home.isValid()) {
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
        qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral(".local/state"))));
    }
    // Listing the tests needs no display.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || QByteArray(argv[i]).startsWith("--gtest_list_tests");
    testsupport::XServer x;
    if (!listing && x.start()) {
        qputenv("DISPLAY", x.display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // No session bus, as the other tests with X windows have none: the
        // window's tests do not need one, and the bus library keeps memory
        // to its end that the leak check would report.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    int code = 0;
    {
        QApplication app(argc, argv);
        code = RUN_ALL_TESTS();
    }
    return code;
}
