#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <optional>

namespace recording {

class RowWriter;

// A record file written on a thread of its own, so that a slow or stalled
// disk never holds up the window. Every row is flushed and synced as it is
// written: a crash or a power cut loses at most the row being written. The
// first write that fails closes the file and is reported once.
class RecordFile : public QObject {
    Q_OBJECT
public:
    explicit RecordFile(QObject* parent = nullptr);
    ~RecordFile() override;

    // Creates or empties the file and writes the first line (the header)
    // before returning. The reason when the file cannot be written.
    std::optional<QString> Start(const QString& path, const QByteArray& firstLine);
    void Append(const QByteArray& line);
    // Rows already handed over are still written.
    void Stop();

    bool Active() const { return writer_ != nullptr; }
    QString Path() const { return path_; }

signals:
    // The file was closed after a failed write; Active() is false again.
    void Failed(const QString& reason);

private:
    void OnWriterFailed(const QString& reason);

    QThread thread_;
    QObject* threadAnchor_;  // lives on thread_, to wait for its queue to drain
    RowWriter* writer_ = nullptr;
    QString path_;
};

}  // namespace recording
