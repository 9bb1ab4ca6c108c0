/*
 * Hands rows from the caller's thread to a RowWriter that lives on a private thread. Start opens
 * the file and writes the header on the calling thread, then passes the file over; Append and Stop
 * only queue work. Because one event queue carries both rows and close, they run in the order they
 * were called.
 */
#include "recording/record_file.h"

#include <QFile>
#include <utility>

#include "recording/row_writer.h"

namespace recording {

RecordFile::RecordFile(QObject* parent) : QObject(parent), threadAnchor_(new QObject)
{
    thread_.setObjectName(QStringLiteral("record file"));
    threadAnchor_->moveToThread(&thread_);
    thread_.start();
}

RecordFile::~RecordFile()
{
    // Stop queues the close behind the waiting rows and the blocking call queues behind that, so
    // it returns once the writer is gone.
    Stop();
    // Rows still queued are written before the thread ends.
    QMetaObject::invokeMethod(threadAnchor_, [] {}, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete threadAnchor_;
}

std::optional<QString> RecordFile::Start(const QString& path, const QByteArray& firstLine)
{
    Stop();
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return file->errorString();
    if (file->write(firstLine) != firstLine.size())
        return file->errorString();
    if (const auto problem = FlushToDisk(*file))
        return problem;
    // The writer becomes the file's parent, so moving it to the thread moves the file too.
    writer_ = new RowWriter(file.release());
    writer_->moveToThread(&thread_);
    connect(writer_, &RowWriter::Failed, this, &RecordFile::OnWriterFailed, Qt::QueuedConnection);
    path_ = path;
    return std::nullopt;
}

void RecordFile::Append(const QByteArray& line)
{
    if (!writer_)
        return;
    RowWriter* writer = writer_;
    QMetaObject::invokeMethod(writer, [writer, line] { writer->Write(line); }, Qt::QueuedConnection);
}

void RecordFile::Stop()
{
    if (!writer_)
        return;
    RowWriter* writer = std::exchange(writer_, nullptr);
    disconnect(writer, nullptr, this, nullptr);
    QMetaObject::invokeMethod(
        writer,
        [writer] {
            writer->Close();
            delete writer;
        },
        Qt::QueuedConnection);
}

void RecordFile::OnWriterFailed(const QString& reason)
{
    // A failure queued by an earlier writer can arrive after Stop or a new Start; it must not
    // close the current file.
    if (!writer_ || sender() != writer_)
        return;
    Stop();
    emit Failed(reason);
}

}  // namespace recording
