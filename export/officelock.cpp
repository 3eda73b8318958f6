#include "officelock.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dataexport {

namespace {

// More than any lock file the office writes (a name, a host, a user, a
// date and a profile's address).
constexpr qsizetype kMaxLockBytes = 4096;
constexpr qsizetype kMaxFieldChars = 64;

QByteArray readSmallPlainFile(const QString& path)
{
    // Not through a link, and without waiting on a pipe put in its place.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxLockBytes) {
        bytes.resize(kMaxLockBytes);
        const ssize_t n = ::read(fd, bytes.data(), bytes.size());
        bytes.resize(n > 0 ? n : 0);
    }
    ::close(fd);
    return bytes;
}

// The office's fields: separated by ",", ended by ";", "\" escaping the
// next character.
QStringList fields(const QString& line)
{
    QStringList out{QString()};
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'\\' && i + 1 < line.size())
            out.back() += line[++i];
        else if (c == u',')
            out << QString();
        else if (c == u';')
            break;
        else
            out.back() += c;
    }
    return out;
}

// Printable, on one line, not too long.
QString clean(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c.isPrint())
            out += c;
    }
    out = out.simplified();
    if (out.size() > kMaxFieldChars)
        out = out.left(kMaxFieldChars - 1) + u'…';
    return out;
}

}  // namespace

QString openElsewhereNote(const QString& path)
{
    const QFileInfo file(path);
    const QByteArray bytes =
        readSmallPlainFile(file.absolutePath() + QStringLiteral("/.~lock.") + file.fileName() + u'#');
    if (bytes.isEmpty())
        return {};
    const QStringList f = fields(QString::fromUtf8(bytes));
    const QString name = clean(f.value(0)), host = clean(f.value(1)), user = clean(f.value(2)),
                  since = clean(f.value(3));
    QString who = name.isEmpty() ? user : name;
    if (who.isEmpty() && host.isEmpty())
        return QStringLiteral("Sie ist gerade in LibreOffice geöffnet.");
    QStringList where;
    if (!user.isEmpty() && user != who)
        where << QStringLiteral("Benutzer ") + user;
    if (!host.isEmpty())
        where << QStringLiteral("auf ") + host;
    QString text = QStringLiteral("Sie ist gerade in LibreOffice geöffnet");
    if (!who.isEmpty())
        text += QStringLiteral(", von ") + who;
    else
        text += QStringLiteral(",");
    if (!where.isEmpty())
        text += (who.isEmpty() ? QStringLiteral(" ") : QStringLiteral(" (")) + where.join(u' ') +
                (who.isEmpty() ? QString() : QStringLiteral(")"));
    if (!since.isEmpty())
        text += QStringLiteral(" seit ") + since;
    return text + u'.';
}

}  // namespace dataexport
