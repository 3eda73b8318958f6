#pragma once
// The firmware file the user chose, read and checked whole: nothing goes to
// the brick before this says yes (protocol/srecord.h).

#include "protocol/srecord.h"
#include "tower/result.h"

#include <QString>

namespace firmware {

using Image = protocol::srecord::Image;

// The image, or one German sentence that names the file and the line at
// fault and says that the brick keeps what it had.
tower::Result<Image> readFirmwareFile(const QString& path);

// The blocks the image goes in, as the load counts them (protocol/transfer.h).
int blockCount(const Image& image);

// "16384 Bytes, 82 Blöcke, Prüfsumme 0x3A7C".
QString describe(const Image& image);

}  // namespace firmware
