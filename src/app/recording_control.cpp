/*
 * Drives one record file for the operator: StartWithChoice gets a path from the chooser, Start
 * opens the file with the CSV header, Add appends a row for a sample and Stop ends the recording.
 * The marker in the window caption follows these steps. A failure to open comes back from the file
 * as a text, while a later one arrives through its Failed signal; both take the marker off before
 * the message box appears.
 */
#include "app/recording_control.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QWidget>

#include "app/message_box.h"
#include "recording/csv_record.h"

namespace app {

namespace {

QString AskForRecordFile(QWidget* parent, const QString& suggested)
{
    return QFileDialog::getSaveFileName(parent, QStringLiteral("开始记录数据"), suggested,
                                        QStringLiteral("CSV (*.csv)"));
}

}  // namespace

RecordingControl::RecordingControl(QWidget& window, QObject* parent)
    : QObject(parent), window_(window), chooser_(AskForRecordFile)
{
    connect(&file_, &recording::RecordFile::Failed, this, &RecordingControl::OnFailed);
}

QString RecordingControl::SuggestedPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    const QString name =
        QStringLiteral("pv28d4n-%1.csv").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    return QDir(folder).filePath(name);
}

void RecordingControl::StartWithChoice()
{
    const QString path = chooser_(&window_, SuggestedPath());
    if (!path.isEmpty())
        Start(path);
}

bool RecordingControl::Start(const QString& path)
{
    if (const auto problem = file_.Start(path, recording::CsvHeader())) {
        ShowMarker(false);
        // Both values go in through one arg() call, so a "%2" inside the path is not taken for a
        // placeholder.
        ShowMessageBox(&window_, kRecordOpenFailedMessage.arg(QDir::toNativeSeparators(path), *problem), {},
                       exchange::MessageIcon::None);
        return false;
    }
    ShowMarker(true);
    return true;
}

void RecordingControl::Stop()
{
    file_.Stop();
    ShowMarker(false);
}

void RecordingControl::Add(const sensor::MeasuredSample& sample)
{
    // Samples arrive whether or not a recording runs; outside one they are dropped before a row is
    // built.
    if (file_.Active())
        file_.Append(recording::CsvRow(sample));
}

void RecordingControl::OnFailed(const QString& reason)
{
    ShowMarker(false);
    ShowMessageBox(&window_, kRecordWriteFailedMessage.arg(QDir::toNativeSeparators(file_.Path()), reason), {},
                   exchange::MessageIcon::None);
}

void RecordingControl::ShowMarker(bool recording)
{
    QString title = window_.windowTitle();
    // An existing marker is cut off first, so repeated calls with true never stack it and false
    // leaves an unmarked title as it is.
    if (title.endsWith(kRecordingMarker))
        title.chop(kRecordingMarker.size());
    window_.setWindowTitle(recording ? title + kRecordingMarker : title);
}

}  // namespace app
