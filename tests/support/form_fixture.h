#pragma once
// A fixture with the window built on the recording brick control and the
// recording modal seam.

#include "app/main.h"
#include "support/env_var.h"
#include "support/fake_spirit.h"
#include "support/recording_modal.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace testsupport {

class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registration = std::make_unique<FakeSpiritRegistration>(fake);
        fake->setLog({});
    }
    void TearDown() override
    {
        form.reset();
        registration.reset();
        DatalogReply = ole::Variant();
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }

    // Builds the window; not shown, so nothing has run yet.
    TForm1& build()
    {
        form.reset();
        form = std::make_unique<TForm1>();
        return *form;
    }
    // Shows the window and waits (bounded) until it is the active window,
    // which runs the first activation.
    TForm1& showActive()
    {
        if (!form)
            build();
        form->show();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get(), 5000));
        return *form;
    }
    // The window in its working state: shown, connected, calls cleared.
    TForm1& connected(int samples = 0)
    {
        std::vector<LogEntry> log;
        for (int i = 0; i < samples; ++i)
            log.push_back(LogEntry{std::int16_t(9), std::int16_t(0), std::int16_t(i)});
        fake->setLog(log);
        build();
        form->ConnectBtn->click();
        fake->clearCalls();
        modal.clear();
        return *form;
    }

    // A state folder of each test's own: what one test's transfer or
    // download remembers never decides another's upload question.
    QTemporaryDir stateDir;
    EnvVar stateHome{"XDG_STATE_HOME", QFile::encodeName(stateDir.path())};
    std::shared_ptr<FakeSpirit> fake = std::make_shared<FakeSpirit>();
    std::unique_ptr<FakeSpiritRegistration> registration;
    RecordingModal modal;
    std::unique_ptr<TForm1> form;
};

}  // namespace testsupport
