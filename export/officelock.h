#pragma once
// Who has a file open in LibreOffice, from the lock file the office keeps
// beside it while it is open (".~lock.NAME#"): for the question before an
// export replaces that file.

#include <QString>

namespace dataexport {

// The sentence that names who has path open, e.g. "Sie ist gerade in
// LibreOffice geöffnet, von Anna Beispiel (Benutzer anna auf pc07) seit
// 18.12.2026 10:15."; empty when no lock file says so. The lock file is
// outside input: read only when it is a small plain file, never through a
// link, its texts cut short and stripped of control characters.
QString openElsewhereNote(const QString& path);

}  // namespace dataexport
