#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <optional>

namespace recording {

// Writes lines to an open file on the record thread: each one written,
// flushed to the system and synced to the disk before the next.
class RowWriter : public QObject {
    Q_OBJECT
public:
    explicit RowWriter(QFile* file);  // takes the file over as a child

    void Write(const QByteArray& line);
    void Close();

signals:
    void Failed(const QString& reason);

private:
    void Fail(const QString& reason);

    QFile* file_;
};

// Flushes the file and syncs it to the disk; the reason when that fails or
// the file has been deleted meanwhile (writes to it would go nowhere).
std::optional<QString> FlushToDisk(QFile& file);

}  // namespace recording
