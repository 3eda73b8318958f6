#pragma once
// The kept copy of a download, written as the rows come. Each record is one
// line and reaches the file in one write, so a tool that is killed midway
// leaves the complete lines of the rows it had read, and never half a line.
// The file is created new under a free name and never replaces anything:
// the same second's second download takes " (2)", and a name that anything
// holds (a file, a folder, a symbolic link pointing nowhere) is passed over.

#include "measurement.h"

#include <QString>

namespace measure {

// The reason of a failed file operation (an errno value) as a German
// phrase, for the sentences below: "Auf dem Datenträger ist kein Platz mehr".
QString fileErrorText(int error);

class KeptFile {
public:
    // Nothing is created before the first record: a download that brings
    // none leaves no file.
    explicit KeptFile(const QDateTime& taken, const QString& folder = keptFolder());
    ~KeptFile();
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    // Adds the next record to the measurement and its line to the file; the
    // first creates the folder when it is missing and the file, headings
    // first. A failure is one German sentence with the file's path and the
    // reason; it is told once: the records after it are still collected in
    // measurement() but no longer written, and the file keeps the complete
    // lines it had (a file that got no record is removed again).
    protocol::Result<> append(const Record& record);

    // The file, empty until the first record made it.
    QString path() const { return m_path; }
    const Measurement& measurement() const { return m_measurement; }
    // Records whose lines are in the file.
    int written() const { return m_written; }
    bool failed() const { return m_failed; }

private:
    protocol::Result<> create();
    protocol::Result<> writeAll(const QByteArray& bytes);
    protocol::Result<> fail(const QString& sentence);

    QString m_folder;
    Measurement m_measurement;
    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;  // bytes of complete lines in the file
    int m_written = 0;
    bool m_failed = false;
};

// Keeps a whole measurement at once, by the same rules: the file's path, or
// why it could not be written.
protocol::Result<QString> keep(const Measurement& m, const QString& folder = keptFolder());

}  // namespace measure
