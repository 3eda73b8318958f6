// The sentence of the replace question that names who has the file open,
// from the office's lock file beside it: what the office writes there, and
// what else can lie there (the lock file is anybody's to write).

#include "export/officelock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(OfficeLockNote, NamesWhoHasTheFileOpenAndTrustsNothingElseOfTheLock)
{
    const struct {
        const char* what;
        QByteArray lock;  // written as the lock file; "" for none
        QString note;
    } cases[] = {
        {"no lock file", {}, {}},
        {"as the office writes it", "Anna Beispiel,pc07,anna,18.12.2026 10:15,file:///home/anna/.config/libreoffice/4;",
         "Sie ist gerade in LibreOffice geöffnet, von Anna Beispiel (Benutzer anna auf pc07) seit 18.12.2026 10:15."},
        {"no name in the office's settings", ",pc07,anna,18.12.2026 10:15,file:///x;",
         "Sie ist gerade in LibreOffice geöffnet, von anna (auf pc07) seit 18.12.2026 10:15."},
        {"escaped separators in the name", "M\\, Muster\\; Lehrer,pc1,mm,01.01.2027 08:00,file:///x;",
         "Sie ist gerade in LibreOffice geöffnet, von M, Muster; Lehrer (Benutzer mm auf pc1) seit 01.01.2027 08:00."},
        {"control characters and a new line", "Eve\x1b[2J\nMallory,host\r,eve,heute,;",
         "Sie ist gerade in LibreOffice geöffnet, von Eve[2JMallory (Benutzer eve auf host) seit heute."},
        {"a name far too long", QByteArray(500, 'x') + ",h,u,d,;",
         "Sie ist gerade in LibreOffice geöffnet, von " + QString(63, u'x') + u'…' +
             " (Benutzer u auf h) seit d."},
        {"fields all empty", ",,,,;", "Sie ist gerade in LibreOffice geöffnet."},
        {"larger than any lock", QByteArray(5000, 'a'), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Stunde 1.xls"));
        if (!c.lock.isEmpty()) {
            QFile f(dir.filePath(QStringLiteral(".~lock.Stunde 1.xls#")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.lock);
        }
        EXPECT_EQ(dataexport::openElsewhereNote(target), c.note);
    }
}

// A link or a pipe in the lock file's place is not read: the question
// neither shows what a link points at nor waits on a pipe nobody writes.
TEST(OfficeLockNote, ALinkOrAPipeInItsPlaceIsNotRead)
{
    QTemporaryDir dir;
    const QString lockName = dir.filePath(QStringLiteral(".~lock.a.xls#"));
    {
        QFile secret(dir.filePath(QStringLiteral("geheim")));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("Geheim,h,u,d,;");
    }
    ASSERT_EQ(::symlink("geheim", QFile::encodeName(lockName).constData()), 0);
    EXPECT_EQ(dataexport::openElsewhereNote(dir.filePath(QStringLiteral("a.xls"))), QString());
    ASSERT_TRUE(QFile::remove(lockName));
    ASSERT_EQ(::mkfifo(QFile::encodeName(lockName).constData(), 0600), 0);
    EXPECT_EQ(dataexport::openElsewhereNote(dir.filePath(QStringLiteral("a.xls"))), QString());
}

}  // namespace
