// The save dialog component: the default extension, the full path, the
// name offered next time, and the folder it opens in before that.

#include "toolkit/savedialog.h"
#include "support/test_home.h"
#include "support/recording_modal.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

struct Case {
    const char* typed;
    const char* chosen;  // relative to the root folder
};

TEST(SaveDialog, AddsTheDefaultExtensionOnlyToANameWithoutOne)
{
    const Case cases[] = {
        {"/data/messung", "/data/messung.xls"},
        {"/data/messung.xls", "/data/messung.xls"},
        {"/data/messung.ods", "/data/messung.ods"},
        {"/data/Messung Nr. 1", "/data/Messung Nr. 1.xls"},  // ". 1" is no extension
        {"/data/v1.2/werte", "/data/v1.2/werte.xls"},        // a dot in a folder counts for nothing
    };
    for (const Case& c : cases) {
        testsupport::RecordingModal modal;
        TSaveDialog dialog(nullptr);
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
    modal.saveAnswers = {QStringLiteral("/data/erste.xls"), std::nullopt, std::nullopt};

    EXPECT_TRUE(dialog.Execute());
    EXPECT_FALSE(dialog.Execute());
    EXPECT_FALSE(dialog.Execute());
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
    const FolderCase cases[] = {
        {"the desktop's documents folder", "$HOME/Dokumente", "Dokumente", "Dokumente"},
        {"named but missing", "$HOME/Dokumente", nullptr, ""},
        {"named as home itself", "$HOME/", nullptr, ""},
        {"no settings, the usual folder", nullptr, "Documents", "Documents"},
        {"no settings, no folder", nullptr, nullptr, ""},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        Home home;
        if (c.named)
            home.nameDocuments(c.named);
        if (c.made)
            home.makeFolder(QString::fromUtf8(c.made));
        const QString expected = QDir::cleanPath(home.path(QString::fromUtf8(c.expected)));
        EXPECT_EQ(QDir::cleanPath(TSaveDialog::startFolder()), expected);

        // Only while no name is offered: a name brings its own folder.
        testsupport::RecordingModal modal;
        TSaveDialog dialog(nullptr);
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
    Home home;
    home.nameDocuments("$HOME/Dokumente");
    home.makeFolder(QStringLiteral("Dokumente"));
    home.makeFolder(QStringLiteral("Messungen"));
    TSaveDialog dialog(nullptr);
    dialog.Title = QStringLiteral("Export nach Excel");
    dialog.DefaultExt = QStringLiteral("xls");

    for (const QString& offered : {QString(), home.path(QStringLiteral("Messungen/erste.xls"))}) {
        dialog.FileName = offered;
        QString shownFolder;
        QString shownName;
        // The dialog is looked at and cancelled once it is up.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                shownFolder = fileDialog->directory().absolutePath();
                shownName = fileDialog->selectedFiles().value(0);
                fileDialog->reject();
            }
        });
        poll.start(10);
        EXPECT_FALSE(dialog.Execute());
        EXPECT_EQ(shownFolder, offered.isEmpty() ? home.path(QStringLiteral("Dokumente")) : home.path(QStringLiteral("Messungen")));
        if (!offered.isEmpty()) {
            EXPECT_EQ(shownName, offered);
        }
    }
}

}  // namespace
