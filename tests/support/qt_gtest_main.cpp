// main() for test executables: a home folder of their own, a QApplication
// (offscreen in CI), the automation layer initialised, then all tests.

#include "ole/registry.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A download keeps its measurement in the documents folder, a transfer
    // its settings in the state folder: no test, nor a program a test
    // starts, writes into the user's own.
    QTemporaryDir home;
    if (home.isValid()) {
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
        qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral(".local/state"))));
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ole::Scope com;
    return RUN_ALL_TESTS();
}
