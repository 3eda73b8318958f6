// F2 in the main window starts the viewer "Quorvel-Messungen" from the
// program folder; only the window's F2 does, and a viewer that is missing or
// does not start is told in a box.

#include "support/form_fixture.h"

#include "app/viewerkey.h"
#include "toolkit/application.h"

#include <QDir>
#include <QFile>
#include <QShortcut>
#include <QTemporaryDir>

using testsupport::FormTest;

namespace {

// Records what would be started; installed for its lifetime.
struct RecordingStarter {
    RecordingStarter()
    {
        // The lambda holds this object's address, so the object must stay where it is until its
        // destructor has replaced the starter. What it returns is what the code under test takes
        // as the outcome of the launch.
        viewerkey::setStarter([this](const QString& program) {
            started << program;
            return answer;
        });
    }
    // An empty function takes the place of the lambda, which would otherwise point to a destroyed
    // object in the next test.
    ~RecordingStarter() { viewerkey::setStarter({}); }
    QStringList started;
    bool answer = true;
};

TEST_F(FormTest, F2InTheWindowStartsTheViewer)
{
    RecordingStarter starter;
    TForm1& f = showActive();
    const viewerkey::ViewerKey viewerKey(&f);
    const QString program = QDir(Application.ExeFolder()).filePath(QStringLiteral("quorvel-messungen"));
    // The file has to exist beside the test program: a missing viewer leads to a box instead of a
    // call to the starter, as the next test shows.
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();

    // Shift+F2 and F3 come before the plain F2, so the empty list shows that neither starts
    // anything. Clearing the list at the end lets each pass expect exactly one start.
    for (QWidget* control : std::initializer_list<QWidget*>{f.TimeEdit, f.StringGrid1, f.SensormodeBox}) {
        SCOPED_TRACE(control->objectName().toStdString());
        control->setFocus();
        QTest::keyClick(control, Qt::Key_F2, Qt::ShiftModifier);
        QTest::keyClick(control, Qt::Key_F3);
        EXPECT_TRUE(starter.started.isEmpty());
        QTest::keyClick(control, Qt::Key_F2);
        EXPECT_EQ(starter.started, QStringList{program});
        starter.started.clear();
    }
    EXPECT_TRUE(modal.boxes.empty());
    EXPECT_TRUE(f.findChildren<QShortcut*>().isEmpty());

    // A second top-level window with no tie to the form; F2 pressed there must not reach the
    // form's key handling.
    QWidget other;
    other.show();
    QTest::keyClick(&other, Qt::Key_F2);
    EXPECT_TRUE(starter.started.isEmpty());
}

TEST_F(FormTest, ViewerMissingOrNotStartingIsToldInABox)
{
    RecordingStarter starter;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The folder is still empty, so the starter must not even be asked.
    viewerkey::start(folder.path());
    EXPECT_TRUE(starter.started.isEmpty());
    ASSERT_EQ(modal.boxes.size(), 1u);
    EXPECT_TRUE(modal.boxes[0].text.startsWith(QStringLiteral("Das Programm „Quorvel-Messungen“ ist nicht installiert")))
        << modal.boxes[0].text.toStdString();

    // An empty file with the owner's execute bit is enough to count as installed; it is never run,
    // because the starter only records its path.
    QFile program(folder.filePath(QStringLiteral("quorvel-messungen")));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.close();
    ASSERT_TRUE(program.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    modal.clear();
    starter.answer = false;
    viewerkey::start(folder.path());
    EXPECT_EQ(starter.started, QStringList{program.fileName()});
    ASSERT_EQ(modal.boxes.size(), 1u);
    EXPECT_TRUE(modal.boxes[0].text.contains(QStringLiteral("ließ sich nicht starten"))) << modal.boxes[0].text.toStdString();
}

}  // namespace
