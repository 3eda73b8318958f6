#include "keptfile.h"

#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace measure {

namespace {

// Names a second download of the same second may take before the keeping
// gives up: far more than a person can click.
constexpr int kMaxNamesPerSecond = 1000;

protocol::Failure failure(protocol::Failure::Kind kind, const QString& text) { return {kind, text.toStdString()}; }

// Makes the folder and those above it; 0, or the errno of the step that failed.
int makeFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(QDir::cleanPath(path));
    struct stat st {};
    if (::stat(name.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const QString parent = QFileInfo(path).path();
    if (parent != path) {
        if (const int error = makeFolder(parent))
            return error;
    }
    if (::mkdir(name.constData(), 0777) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

bool taken(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

QString fileErrorText(int error)
{
    switch (error) {
    case ENOSPC: return QStringLiteral("Auf dem Datenträger ist kein Platz mehr");
    case EDQUOT: return QStringLiteral("Der Speicherplatz, der Ihnen auf dem Datenträger zusteht, ist aufgebraucht");
    case EFBIG: return QStringLiteral("Die Datei wäre größer, als der Datenträger erlaubt");
    case EACCES:
    case EPERM: return QStringLiteral("Sie haben keine Berechtigung, dort zu schreiben");
    case EROFS: return QStringLiteral("Der Datenträger ist schreibgeschützt");
    case ENOTDIR: return QStringLiteral("An der Stelle des Ordners liegt eine Datei");
    case ENOENT: return QStringLiteral("Den Ordner gibt es nicht");
    case ENAMETOOLONG: return QStringLiteral("Der Name ist zu lang");
    case EIO: return QStringLiteral("Der Datenträger meldet einen Schreibfehler");
    case ELOOP: return QStringLiteral("Der Pfad führt im Kreis über symbolische Verknüpfungen");
    case EMFILE:
    case ENFILE: return QStringLiteral("Es sind zu viele Dateien offen");
    default: return QStringLiteral("Fehler Nummer %1 des Systems").arg(error);
    }
}

KeptFile::KeptFile(const QDateTime& taken, const QString& folder) : m_folder(folder), m_measurement{taken, {}} {}

KeptFile::~KeptFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

protocol::Result<> KeptFile::append(const Record& record)
{
    m_measurement.records.push_back(record);
    if (m_failed)
        return {};
    const int k = int(m_measurement.records.size());
    if (m_fd < 0) {
        if (protocol::Result<> made = create(); !made)
            return made;
    }
    if (protocol::Result<> line = writeAll(keptLine(k, record)); !line)
        return line;
    ++m_written;
    return {};
}

protocol::Result<> KeptFile::create()
{
    if (const int error = makeFolder(m_folder))
        return fail(QStringLiteral("Der Ordner %1 konnte nicht angelegt werden: %2.").arg(m_folder, fileErrorText(error)));
    const QDir dir(m_folder);
    for (int n = 1; n <= kMaxNamesPerSecond; ++n) {
        const QString base = keptBaseName(m_measurement.taken, n);
        const QString path = dir.filePath(base + QStringLiteral(".csv"));
        // The settings go beside under the same name: a name whose settings
        // file is there already belongs to someone else.
        if (taken(settingsPathFor(path)))
            continue;
        // O_EXCL: the name is taken at the moment of creation, so an older
        // file is never opened for writing, whoever made it meanwhile; and
        // it holds for a symbolic link too, dangling or not, which is then
        // passed over like any other taken name.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(QStringLiteral("Die Datei %1 konnte nicht angelegt werden: %2.").arg(path, fileErrorText(errno)));
        }
        m_fd = fd;
        m_path = path;
        return writeAll(keptHeadingLine());
    }
    return fail(QStringLiteral("In %1 ist kein freier Name für %2 mehr.").arg(m_folder, keptBaseName(m_measurement.taken)));
}

protocol::Result<> KeptFile::writeAll(const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // Back to the last complete line: a cut line would read as a
            // damaged file, or worse, as a different value.
            if (::ftruncate(m_fd, m_size) != 0) {
                // Nothing more can be done for the cut line; the reader
                // leaves an unterminated last line out.
            }
            const QString path = m_path;
            if (m_written == 0) {
                // Headings alone are no measurement.
                ::close(m_fd);
                m_fd = -1;
                QFile::remove(m_path);
                m_path.clear();
                return fail(QStringLiteral("Die Datei %1 konnte nicht geschrieben werden: %2.").arg(path, fileErrorText(error)));
            }
            return fail(QStringLiteral("Die Datei %1 konnte nicht zu Ende geschrieben werden: %2. Sie hält die ersten %3 "
                                       "Messwerte.")
                            .arg(path, fileErrorText(error))
                            .arg(m_written));
        }
        done += n;
    }
    m_size += bytes.size();
    return {};
}

protocol::Result<> KeptFile::fail(const QString& sentence)
{
    m_failed = true;
    return failure(protocol::Failure::Kind::Unavailable, sentence);
}

protocol::Result<QString> keep(const Measurement& m, const QString& folder)
{
    KeptFile file(m.taken, folder);
    for (const Record& r : m.records) {
        if (protocol::Result<> line = file.append(r); !line)
            return line.failure();
    }
    return file.path();
}

}  // namespace measure
