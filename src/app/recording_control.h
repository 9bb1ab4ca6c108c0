#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "recording/record_file.h"
#include "sensor/measured_quantities.h"

class QWidget;

namespace app {

inline const QString kRecordingMarker = QStringLiteral(" [记录中]");
inline const QString kRecordOpenFailedMessage = QStringLiteral("无法写入记录文件 %1：%2");
inline const QString kRecordWriteFailedMessage = QStringLiteral("写入记录文件 %1 失败，记录已停止：%2");

// Recording of the measured values to a CSV file, as the operator starts and
// stops it: the file choice, the caption marker while it runs and the one
// message when the file cannot be written. Polling never waits for it.
class RecordingControl : public QObject {
    Q_OBJECT
public:
    // Asks for the file to record to, starting from a suggested path; empty: cancelled.
    using FileChooser = std::function<QString(QWidget* parent, const QString& suggested)>;

    explicit RecordingControl(QWidget& window, QObject* parent = nullptr);

    bool Recording() const { return file_.Active(); }
    QString Path() const { return file_.Path(); }
    // "开始记录数据…": asks for a file, then starts.
    void StartWithChoice();
    bool Start(const QString& path);
    void Stop();  // "停止记录"
    void Add(const sensor::MeasuredSample& sample);

    void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    static QString SuggestedPath();

private:
    void OnFailed(const QString& reason);
    void ShowMarker(bool recording);

    QWidget& window_;
    recording::RecordFile file_;
    FileChooser chooser_;
};

}  // namespace app
