#pragma once
// Shared ground for the tests against the real office: a private temporary
// folder per test, which is also the runtime folder (the adapter's office
// folders land in it, so its processes can be found by that path), headless
// offices, and the call chains the export makes.

#include "ole/latebound.h"
#include "ole/variant.h"
#include "support/processes.h"

#include <com/sun/star/uno/XInterface.hpp>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/types.h>
#include <vector>

namespace calctest {

using testsupport::processesWith;
// Polls cond every 50 ms until it holds or ms have passed.
bool waitUntil(const std::function<bool()>& cond, int ms);

// Puts the Basic source into the document's Standard library as Module1.
void putBasicModule(const css::uno::Reference<css::uno::XInterface>& document, const char* source);

class OfficeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Our offices' processes: those started with a profile in this test's folder.
    std::vector<pid_t> ourOffices() const { return processesWith(m_dir->path()); }
    // Our offices' folders (profile and temporary files) still on disk.
    QStringList officeFolders() const;

    static ole::Variant start();
    static void newWorkbook(const ole::Variant& app);
    static void open(const ole::Variant& app, const QString& file);
    static void setCell(const ole::Variant& app, const QString& sheet, int row, int column, const QString& text);
    static ole::Variant cell(const ole::Variant& app, const QString& sheet, int row, int column);
    static void saveAs(const ole::Variant& app, const QString& file);
    static void closeAndQuit(const ole::Variant& app);
    // A new workbook with text in Tabelle1's A1, saved as file and closed:
    // a template for the tests that open one.
    static void saveTemplate(const QString& file, const QString& a1);

    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_oldTmp;
    QByteArray m_oldRuntime;
};

}  // namespace calctest
