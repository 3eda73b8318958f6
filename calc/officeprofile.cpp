/*
 * Finds out which office a launcher belongs to and prepares the profile folders it starts on. The
 * version read from the installation feeds both writeSettings, which refuses an empty one, and
 * seedFolder, which mixes it into the seed's name. keepAsSeed builds on copyTree and a final
 * rename. Failures come back as false or an empty string, and the only shared state is the version
 * cache behind a mutex.
 */
#include "officeprofile.h"

#include "officeguard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <map>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace calc::profile {

namespace {

// The launcher's folder with symbolic links resolved: /usr/bin/soffice
// leads to the office's program folder.
QString programDir(const QString& launcher) { return QFileInfo(QFileInfo(launcher).canonicalFilePath()).absolutePath(); }

QString readVersion(const QString& program)
{
    QFile file(program + QStringLiteral("/../share/registry/main.xcd"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    const qsizetype prop = all.indexOf("oor:name=\"ooSetupVersion\">");
    if (prop < 0)
        return {};
    // The search starts at the property, since the file holds many other values before it.
    const qsizetype open = all.indexOf("<value>", prop);
    const qsizetype close = all.indexOf("</value>", open);
    // The value follows its property at once; anything farther belongs to another.
    if (open < 0 || close < 0 || open - prop > 200)
        return {};
    // 7 is the length of "<value>": with open at 100 and close at 110, the three characters from
    // 107 on are taken, such as "7.4". Anything but digits separated by single dots counts as
    // unknown.
    const QString version = QString::fromUtf8(all.mid(open + 7, close - open - 7)).trimmed();
    static const QRegularExpression shape(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return shape.match(version).hasMatch() ? version : QString();
}

QByteArray buildId(const QString& program)
{
    QFile file(program + QStringLiteral("/versionrc"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith("buildid="))
            return line.mid(8);
    }
    return {};
}

}  // namespace

QString officeVersion(const QString& launcher)
{
    // Read once per program: the configuration file is two megabytes.
    static QMutex mutex;
    static std::map<QString, QString> known;
    const QString program = programDir(launcher);
    // Held during the read as well, so a second thread waits for the result instead of reading the
    // file again. An empty result is remembered too and not tried again in this process.
    QMutexLocker lock(&mutex);
    const auto found = known.find(program);
    if (found != known.end())
        return found->second;
    return known[program] = readVersion(program);
}

bool writeSettings(const QString& profileDir, const QString& version)
{
    if (version.isEmpty() || !QDir().mkpath(profileDir + QStringLiteral("/user")))
        return false;
    // NewOnly makes the open fail when the file exists, so the settings of a profile already in
    // use are not overwritten.
    QFile file(profileDir + QStringLiteral("/user/registrymodifications.xcu"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // The version goes in unescaped, which holds as long as it has the digits-and-dots shape that
    // readVersion admits.
    const QByteArray text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
        "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\"><value>" +
        version.toUtf8() + "</value></prop></item>\n</oor:items>\n";
    // The write may only reach Qt's buffer; the flush brings a full disk to light in the result.
    return file.write(text) == text.size() && file.flush();
}

QString seedFolder(const QString& base, const QString& launcher, const QString& version)
{
    const QString program = programDir(launcher);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QFile::encodeName(QFileInfo(launcher).canonicalFilePath()));
    // The line breaks keep neighbouring parts apart: "ab" and "c" would otherwise hash like "a"
    // and "bc".
    hash.addData(QByteArrayView("\n", 1));
    hash.addData(buildId(program));
    hash.addData(QByteArrayView("\n", 1));
    hash.addData(version.toUtf8());
    return base + QStringLiteral("/profile-seed-") + QString::fromLatin1(hash.result().toHex().left(16));
}

bool trustedSeed(const QString& seed)
{
    // lstat looks at the link itself, so a symbolic link to a folder fails S_ISDIR. 022 are the
    // write bits of group and others: 0755 passes, 0775 leaves 020 and fails.
    struct stat st {};
    return ::lstat(QFile::encodeName(seed).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 022) == 0;
}

bool copyTree(const QString& from, const QString& to)
{
    // Hidden and System bring dot files, sockets and broken links into the listing, so an entry
    // that cannot be copied fails the copy instead of being left out.
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir source(from);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        const QString target = to + u'/' + source.relativeFilePath(entry.filePath());
        // Tested first, because isDir and isFile answer for the link's target.
        if (entry.isSymLink())
            return false;
        if (entry.isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (entry.isFile()) {
            if (!QFile::copy(entry.filePath(), target))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

void keepAsSeed(const QString& profileDir, const QString& scratch, const QString& seed)
{
    const QByteArray scratchPath = QFile::encodeName(scratch);
    // Closed to others, so the seed passes trustedSeed() whatever the umask.
    if (::mkdir(scratchPath.constData(), 0700) == 0 && copyTree(profileDir, scratch) &&
        std::rename(scratchPath.constData(), QFile::encodeName(seed).constData()) == 0)
        return;
    // Reached after a failure at any step, including a rename onto a seed that already has
    // content, so no partial copy stays behind.
    removeTree(scratchPath.constData());
}

}  // namespace calc::profile
