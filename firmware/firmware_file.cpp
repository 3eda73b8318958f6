#include "firmware_file.h"

#include "protocol/tower.h"

#include <QFile>
#include <QFileInfo>

namespace firmware {

namespace sr = protocol::srecord;
using spirit::Failure;

namespace {

Failure unusable(const QString& path, const QString& why)
{
    return spirit::failure(Failure::Kind::Invalid,
                           QStringLiteral("Die Datei %1 ist keine brauchbare Firmware: %2; der Brick bleibt, wie er "
                                          "ist – wählen Sie die Firmware-Datei des Bricks")
                               .arg(QFileInfo(path).fileName(), why));
}

}  // namespace

spirit::Result<Image> readFirmwareFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString why = !QFileInfo::exists(path) ? QStringLiteral("es gibt sie nicht")
                            : QFileInfo(path).isDir() ? QStringLiteral("sie ist ein Ordner")
                                                      : QStringLiteral("sie lässt sich nicht lesen (%1)").arg(file.errorString());
        return spirit::failure(Failure::Kind::Invalid,
                               QStringLiteral("Die Firmware-Datei %1 lässt sich nicht öffnen: %2; wählen Sie eine "
                                              "andere Datei")
                                   .arg(path, why));
    }
    // One byte more than a firmware can be, so the reader sees that it is too large.
    const QByteArray text = file.read(static_cast<qint64>(sr::kMaxFileBytes) + 1);
    const protocol::Result<Image> image = sr::readFirmware(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (!image)
        return unusable(path, QString::fromStdString(image.error()));
    return image.value();
}

QString describe(const Image& image)
{
    const std::size_t blocks = (image.bytes.size() + protocol::tower::kBlockSize - 1) / protocol::tower::kBlockSize;
    return QStringLiteral("%1 Bytes, %2 Blöcke, Prüfsumme 0x%3")
        .arg(image.bytes.size())
        .arg(blocks)
        .arg(QString::number(image.checksum, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

}  // namespace firmware
