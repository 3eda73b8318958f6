// The save dialog component: the default extension, the full path, the
// name offered next time, and the folder it opens in before that.

#include "toolkit/savedialog.h"
#include "support/test_home.h"
#include "support/dialog_driver.h"
#include "support/qstring_print.h"
#include "support/recording_modal.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// One row of the extension table: the name handed in as the answer and the FileName that Execute
// must leave. Both are UTF-8 literals, converted with fromUtf8 where they are used.
struct Case {
    const char* typed;
    const char* chosen;  // relative to the root folder
};

TEST(SaveDialog, AddsTheDefaultExtensionOnlyToANameWithoutOne)
{
    // The .ods row shows that DefaultExt only fills a gap and never replaces an extension the user
    // typed.
    const Case cases[] = {
        {"/data/messung", "/data/messung.xls"},
        {"/data/messung.xls", "/data/messung.xls"},
        {"/data/messung.ods", "/data/messung.ods"},
        {"/data/Messung Nr. 1", "/data/Messung Nr. 1.xls"},  // ". 1" is no extension
        {"/data/v1.2/werte", "/data/v1.2/werte.xls"},        // a dot in a folder counts for nothing
    };
    for (const Case& c : cases) {
        // The dialog is never handed this object, yet its requests and answers pass through it, so
        // it has to exist before Execute runs. A new one for each row keeps answers and requests
        // from carrying over.
        testsupport::RecordingModal modal;
        TSaveDialog dialog(nullptr);
        // Given without the dot; "/data/messung" with "xls" must come out as "/data/messung.xls".
        dialog.DefaultExt = QStringLiteral("xls");
        modal.saveAnswers.push_back(QString::fromUtf8(c.typed));
        ASSERT_TRUE(dialog.Execute()) << c.typed;
        EXPECT_EQ(dialog.FileName, QString::fromUtf8(c.chosen)) << c.typed;
    }
}

TEST(SaveDialog, OffersTheLastChosenNameAndACancelKeepsIt)
{
    testsupport::RecordingModal modal;
    TSaveDialog dialog(nullptr);
    dialog.Title = QStringLiteral("Export nach Excel");
    dialog.DefaultExt = QStringLiteral("xls");
    // One answer for each Execute below, where nullopt is a cancel. The second call shows that the
    // chosen name is offered again, the third that the cancel in between did not lose it.
    modal.saveAnswers = {QStringLiteral("/data/erste.xls"), std::nullopt, std::nullopt};

    EXPECT_TRUE(dialog.Execute());
    EXPECT_FALSE(dialog.Execute());
    EXPECT_FALSE(dialog.Execute());
    // Fatal, because the lines below index the requests and would read past the end if one were
    // absent.
    ASSERT_EQ(modal.saveRequests.size(), 3u);
    EXPECT_EQ(modal.saveRequests[0].initialFileName, QString());
    EXPECT_EQ(modal.saveRequests[1].initialFileName, QStringLiteral("/data/erste.xls"));
    EXPECT_EQ(modal.saveRequests[2].initialFileName, QStringLiteral("/data/erste.xls"));
    EXPECT_EQ(modal.saveRequests[0].title, QStringLiteral("Export nach Excel"));
    EXPECT_EQ(dialog.FileName, QStringLiteral("/data/erste.xls"));
}

using Home = testsupport::TestHome;

TEST(SaveDialog, StartsInTheDocumentsFolderElseAtHome)
{
    struct FolderCase {
        const char* what;
        const char* named;    // XDG_DOCUMENTS_DIR, or nullptr for no settings
        const char* made;     // the folder that exists, or nullptr
        const char* expected; // relative to home; "" is home itself
    };
    // A named folder counts only if it exists: "$HOME/Dokumente" without the folder falls back to
    // home, and so does having neither settings nor a Documents folder.
    const FolderCase cases[] = {
        {"the desktop's documents folder", "$HOME/Dokumente", "Dokumente", "Dokumente"},
        {"named but missing", "$HOME/Dokumente", nullptr, ""},
        {"named as home itself", "$HOME/", nullptr, ""},
        {"no settings, the usual folder", nullptr, "Documents", "Documents"},
        {"no settings, no folder", nullptr, nullptr, ""},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new home for each row, so that folders and settings made for an earlier row cannot
        // decide a later one.
        Home home;
        if (c.named)
            home.nameDocuments(c.named);
        if (c.made)
            home.makeFolder(QString::fromUtf8(c.made));
        // Both sides of the comparisons go through cleanPath, so a trailing slash, as in "$HOME/",
        // does not make equal folders differ.
        const QString expected = QDir::cleanPath(home.path(QString::fromUtf8(c.expected)));
        EXPECT_EQ(QDir::cleanPath(TSaveDialog::startFolder()), expected);

        // Only while no name is offered: a name brings its own folder.
        testsupport::RecordingModal modal;
        TSaveDialog dialog(nullptr);
        // Cancel, choose, cancel. The second request is still made without a name, since its
        // answer arrives only afterwards, so requests 0 and 1 carry the start folder. The third
        // offers "/data/erste.xls" and must leave the folder empty.
        modal.saveAnswers = {std::nullopt, QStringLiteral("/data/erste.xls"), std::nullopt};
        dialog.Execute();
        dialog.Execute();
        dialog.Execute();
        ASSERT_EQ(modal.saveRequests.size(), 3u);
        EXPECT_EQ(QDir::cleanPath(modal.saveRequests[0].initialFolder), expected);
        EXPECT_EQ(QDir::cleanPath(modal.saveRequests[1].initialFolder), expected);
        EXPECT_EQ(modal.saveRequests[2].initialFolder, QString());
        EXPECT_EQ(modal.saveRequests[2].initialFileName, QStringLiteral("/data/erste.xls"));
    }
}

// The real dialog opens where the request says, and at the offered name's
// folder once there is one.
TEST(SaveDialog, TheRealDialogOpensInTheDocumentsFolder)
{
    // No RecordingModal is set up in this test, so Execute brings up a real QFileDialog.
    Home home;
    home.nameDocuments("$HOME/Dokumente");
    home.makeFolder(QStringLiteral("Dokumente"));
    home.makeFolder(QStringLiteral("Messungen"));
    TSaveDialog dialog(nullptr);
    dialog.Title = QStringLiteral("Export nach Excel");
    dialog.DefaultExt = QStringLiteral("xls");

    // The first pass offers no name and must land in Dokumente; the second offers a file in
    // Messungen and must land there. The file itself is not created, only its folder.
    for (const QString& offered : {QString(), home.path(QStringLiteral("Messungen/erste.xls"))}) {
        dialog.FileName = offered;
        QString shownFolder;
        QString shownName;
        // The dialog is looked at and cancelled once it is up.
        QTimer poll;
        // Execute does not return while the dialog is up, so the look at it has to come from a
        // timer that fires inside the dialog's own event loop. Ticks before the dialog is the
        // active modal widget do nothing.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                shownFolder = fileDialog->directory().absolutePath();
                // value(0) gives an empty string when nothing is selected, where indexing an empty
                // list would be invalid.
                shownName = fileDialog->selectedFiles().value(0);
                fileDialog->reject();
            }
        });
        // Must start before Execute, or nothing would ever cancel the dialog and the test would
        // hang.
        poll.start(10);
        EXPECT_FALSE(dialog.Execute());
        EXPECT_EQ(shownFolder, offered.isEmpty() ? home.path(QStringLiteral("Dokumente")) : home.path(QStringLiteral("Messungen")));
        if (!offered.isEmpty()) {
            EXPECT_EQ(shownName, offered);
        }
    }
}

}  // namespace

namespace {

// A file that cannot be opened reads as empty, so a comparison with "Notizen" fails for a missing
// file as well as for a changed one.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function and leaves only this helper: the test is marked as failed, but
// its caller carries on. The data is flushed when f is destroyed, so it is on disk once the call
// returns.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Takes the bare file name, not the path; the text must match the dialog's question to the letter.
QString replaceQuestion(const QString& name)
{
    return QStringLiteral("Die Datei „%1“ existiert bereits. Möchten Sie sie ersetzen?").arg(name);
}

// A file that exists is replaced only after "Ja"; "Nein" returns to the
// same dialog for another choice, and a cancel there chooses nothing.
TEST(SaveDialog, AsksBeforeAFileIsReplaced)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("Stunde 1.xls"));
    writeFile(existing, "Notizen");
    // A folder whose name ends like a file, to tell "something exists at this path" from "a file
    // would be replaced".
    QDir(dir.path()).mkdir(QStringLiteral("Ordner.xls"));
    const QString fresh = dir.filePath(QStringLiteral("Stunde 2.xls"));

    // choices are the names picked one after another in a single dialog, answers the replies to
    // the questions they raise, and questions how many are expected. A choice that raises no
    // question uses up no answer.
    struct Case {
        const char* what;
        std::vector<std::optional<QString>> choices;
        std::vector<bool> answers;
        bool chosen;
        QString fileName;
        int questions;
    };
    // In the default extension row "Stunde 1" becomes "Stunde 1.xls" and one question is expected,
    // so the extension has to be added before the check for an existing file.
    const Case cases[] = {
        {"Ja replaces", {existing}, {true}, true, existing, 1},
        {"Nein, then Ja", {existing, existing}, {false, true}, true, existing, 2},
        {"Nein, then another name", {existing, fresh}, {false}, true, fresh, 1},
        {"Nein, then cancel", {existing, std::nullopt}, {false}, false, QString(), 1},
        {"the default extension makes the name of a file that exists",
         {dir.filePath(QStringLiteral("Stunde 1"))}, {true}, true, existing, 1},
        {"a new name asks nothing", {fresh}, {}, true, fresh, 0},
        {"a folder is no file to replace", {dir.filePath(QStringLiteral("Ordner.xls"))}, {}, true,
         dir.filePath(QStringLiteral("Ordner.xls")), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RecordingModal modal;
        TSaveDialog dialog(nullptr);
        dialog.Title = QStringLiteral("Export nach Excel");
        dialog.DefaultExt = QStringLiteral("xls");
        modal.saveAnswers.assign(c.choices.begin(), c.choices.end());
        modal.questionAnswers.assign(c.answers.begin(), c.answers.end());
        EXPECT_EQ(dialog.Execute(), c.chosen);
        // After "Nein" and a cancel this is still empty: a refused name must not stay behind in
        // FileName.
        EXPECT_EQ(dialog.FileName, c.fileName);
        EXPECT_EQ(modal.saveRequests.size(), 1u) << "one dialog, whatever the answers";
        ASSERT_EQ(int(modal.questions.size()), c.questions);
        // Holds for the row that ends with "Stunde 2.xls" too, as its only question was about the
        // first choice.
        for (const ui::Question& q : modal.questions) {
            EXPECT_EQ(q.title, QStringLiteral("Export nach Excel"));
            EXPECT_EQ(q.text, replaceQuestion(QStringLiteral("Stunde 1.xls")));
        }
        EXPECT_EQ(contents(existing), QByteArray("Notizen")) << "the dialog itself writes nothing";
    }
}

using testsupport::RealDialogDriver;

void typeAndEnter(QLineEdit& edit, const QString& text) { RealDialogDriver::typeAndEnter(edit, text); }

// A name with double quotes is one name, where it was typed: Qt's dialog
// alone would read it as a list and save "A.xls".
TEST(SaveDialog, TheRealDialogTakesANameWithQuotesAsItStands)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("Klasse 7"));
    // The extension goes after the closing quote, and a typed subfolder is still followed, which
    // is why "Klasse 7" is made beforehand.
    const struct {
        const char* typed;
        const char* chosen;  // relative to the folder
    } cases[] = {
        {"Messung \"A\".xls", "Messung \"A\".xls"},
        {"Messung \"A\"", "Messung \"A\".xls"},
        {"\"B\"", "\"B\".xls"},
        {"Klasse 7/Messung \"C\".xls", "Klasse 7/Messung \"C\".xls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        testsupport::RecordingModal modal;
        // Shows the real file dialog while the questions are still recorded and answered here.
        modal.realSaveDialog = true;
        TSaveDialog dialog(nullptr);
        dialog.Title = QStringLiteral("Export nach Excel");
        dialog.DefaultExt = QStringLiteral("xls");
        // The offered name sets the folder the dialog opens in, and the typed names are relative
        // to it.
        dialog.FileName = dir.filePath(QStringLiteral("erste.xls"));
        // Built before Execute, which blocks until the step has typed the name and pressed Enter.
        RealDialogDriver driver({[&](QFileDialog&, QLineEdit& edit) { typeAndEnter(edit, QString::fromUtf8(c.typed)); }});
        ASSERT_TRUE(dialog.Execute());
        EXPECT_EQ(dialog.FileName, dir.filePath(QString::fromUtf8(c.chosen)));
        // The first two rows choose the same name, yet neither asks, because Execute creates no
        // file.
        EXPECT_TRUE(modal.questions.empty());
    }

    // One that exists is asked about like any other.
    writeFile(dir.filePath(QStringLiteral("Messung \"A\".xls")), "alt");
    testsupport::RecordingModal modal;
    modal.realSaveDialog = true;
    modal.questionAnswers = {true};
    TSaveDialog dialog(nullptr);
    dialog.DefaultExt = QStringLiteral("xls");
    dialog.FileName = dir.filePath(QStringLiteral("erste.xls"));
    RealDialogDriver driver({[&](QFileDialog&, QLineEdit& edit) { typeAndEnter(edit, QStringLiteral("Messung \"A\".xls")); }});
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, dir.filePath(QStringLiteral("Messung \"A\".xls")));
    ASSERT_EQ(modal.questions.size(), 1u);
    EXPECT_EQ(modal.questions[0].text, replaceQuestion(QStringLiteral("Messung \"A\".xls")));
}

// "Nein" leaves the real dialog open as it was: its folder, the name in
// its field; Enter there asks again, "Ja" chooses.
TEST(SaveDialog, NeinKeepsTheRealDialogOpenAsItWas)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("Messungen"));
    const QString existing = dir.filePath(QStringLiteral("Messungen/Stunde 1.xls"));
    writeFile(existing, "Notizen");

    testsupport::RecordingModal modal;
    modal.realSaveDialog = true;
    // The first answer sends the user back to the dialog, the second lets the same name through.
    modal.questionAnswers = {false, true};
    TSaveDialog dialog(nullptr);
    dialog.Title = QStringLiteral("Export nach Excel");
    dialog.DefaultExt = QStringLiteral("xls");
    dialog.FileName = existing;
    QString folderAfterNein;
    QString nameAfterNein;
    QString titleAfterNein;
    RealDialogDriver driver({
        [](QFileDialog&, QLineEdit& edit) { QTest::keyClick(&edit, Qt::Key_Return); },  // the offered name
        [&](QFileDialog& d, QLineEdit& edit) {
            // Read before the second Enter, since that one is answered "Ja" and ends the dialog.
            folderAfterNein = d.directory().absolutePath();
            nameAfterNein = edit.text();
            titleAfterNein = d.windowTitle();
            QTest::keyClick(&edit, Qt::Key_Return);
        },
    });
    ASSERT_TRUE(dialog.Execute());
    // Two steps and two questions against a single save request show that the dialog stayed open
    // instead of being opened a second time.
    EXPECT_EQ(driver.stepsRun(), 2u);
    EXPECT_EQ(modal.saveRequests.size(), 1u);
    EXPECT_EQ(modal.questions.size(), 2u);
    EXPECT_EQ(folderAfterNein, dir.filePath(QStringLiteral("Messungen")));
    // The field holds the name without its folder, although FileName was set to the full path.
    EXPECT_EQ(nameAfterNein, QStringLiteral("Stunde 1.xls"));
    EXPECT_EQ(titleAfterNein, QStringLiteral("Export nach Excel"));
    EXPECT_EQ(dialog.FileName, existing);
    EXPECT_EQ(contents(existing), QByteArray("Notizen"));
}

}  // namespace
