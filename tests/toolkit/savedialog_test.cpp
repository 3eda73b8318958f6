// The save dialog component: the default extension, the full path, and the
// name offered next time.

#include "toolkit/savedialog.h"
#include "support/recording_modal.h"

#include <QDir>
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

}  // namespace
