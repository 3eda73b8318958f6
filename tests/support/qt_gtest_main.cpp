// main() for test executables: a QApplication (offscreen in CI), the
// automation layer initialised, then all tests.

#include "ole/registry.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ole::Scope com;
    return RUN_ALL_TESTS();
}
