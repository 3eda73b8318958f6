#include "firmware_file.h"

#include "protocol/transfer.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace firmware {

namespace sr = protocol::srecord;
using tower::Failure;

namespace {

Failure unusable(const QString& path, const QString& why)
{
    return tower::failure(Failure::Kind::Invalid,
                           QStringLiteral("Die Datei %1 ist keine brauchbare Firmware: %2; der Brick bleibt, wie er "
                                          "ist – wählen Sie die Firmware-Datei des Bricks")
                               .arg(QFileInfo(path).fileName(), why));
}

Failure notOpened(const QString& path, const QString& why)
{
    return tower::failure(Failure::Kind::Invalid,
                           QStringLiteral("Die Firmware-Datei %1 lässt sich nicht öffnen: %2; wählen Sie eine "
                                          "andere Datei")
                               .arg(path, why));
}

// What a path that is no regular file is, for the sentence.
QString notAFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("sie ist ein Ordner");
    if (S_ISFIFO(mode))
        return QStringLiteral("sie ist eine benannte Pipe, keine Datei");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("sie ist ein Gerät, keine Datei");
    if (S_ISSOCK(mode))
        return QStringLiteral("sie ist ein Socket, keine Datei");
    return QStringLiteral("sie ist keine gewöhnliche Datei");
}

// Only a regular file is opened: opening a named pipe waits for a writer
// that may never come, and a device may never end. The kind is looked at
// before the opening and again on what was opened, as the path may have
// changed in between.
tower::Result<int> openRegularFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat named {};
    if (::stat(native.constData(), &named) != 0) {
        const int error = errno;
        return notOpened(path, error == ENOENT || error == ENOTDIR
                                   ? QStringLiteral("es gibt sie nicht")
                                   : QStringLiteral("sie lässt sich nicht lesen (%1)")
                                         .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    if (!S_ISREG(named.st_mode))
        return notOpened(path, notAFile(named.st_mode));
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return notOpened(path, QStringLiteral("sie lässt sich nicht lesen (%1)")
                                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        ::close(fd);
        return notOpened(path, QStringLiteral("sie wurde beim Öffnen gegen etwas anderes getauscht"));
    }
    return fd;
}

}  // namespace

tower::Result<Image> readFirmwareFile(const QString& path)
{
    const tower::Result<int> fd = openRegularFile(path);
    if (!fd)
        return fd.failure();
    QFile file;
    if (!file.open(fd.value(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd.value());
        return notOpened(path, QStringLiteral("sie lässt sich nicht lesen (%1)").arg(file.errorString()));
    }
    // One byte more than a firmware can be, so the reader sees that it is too large.
    const QByteArray text = file.read(static_cast<qint64>(sr::kMaxFileBytes) + 1);
    const protocol::Result<Image> image = sr::readFirmware(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (!image)
        return unusable(path, QString::fromStdString(image.error()));
    return image.value();
}

int blockCount(const Image& image)
{
    return static_cast<int>(protocol::transfer::Blocks::firmware(image.bytes).imageBlocks());
}

QString describe(const Image& image)
{
    return QStringLiteral("%1 Bytes, %2 Blöcke, Prüfsumme 0x%3")
        .arg(image.bytes.size())
        .arg(blockCount(image))
        .arg(QString::number(image.checksum, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

}  // namespace firmware
