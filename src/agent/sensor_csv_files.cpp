/*
 * Keeps a file and a poll counter per sensor name in files_. Start fills the map with newly
 * created files or with entries moved out of `before`; CountPoll then raises a counter and Record
 * appends a row carrying it. Both ignore a name that Start did not enter.
 */
#include "agent/sensor_csv_files.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include "recording/csv_record.h"

Q_LOGGING_CATEGORY(lcCsv, "pv28d4n.agent.csv")

namespace agent {

SensorCsvFiles::SensorCsvFiles(QObject* parent) : QObject(parent) {}

SensorCsvFiles::~SensorCsvFiles() = default;

bool SensorCsvFiles::Start(const QString& folder, const std::vector<std::string>& sensorNames, const QDateTime& now, std::string* error,
                           SensorCsvFiles* before)
{
    // A file no longer active is not kept: its sensor gets a new one and counts from 0.
    const auto keeps = [&](const std::string& name) {
        if (!before || before->folder_ != folder)
            return false;
        const auto found = before->files_.find(name);
        return found != before->files_.end() && found->second.file->Active();
    };
    folder_ = folder;
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (const std::string& name : sensorNames) {
        if (keeps(name))
            continue;
        const QString base = QDir(folder).filePath(QStringLiteral("%1-%2").arg(QString::fromStdString(name), stamp));
        QString path = base + QStringLiteral(".csv");
        // A second start within the same second finds the name taken and tries -2.csv, then
        // -3.csv.
        for (int n = 2; QFileInfo::exists(path); ++n)
            path = QStringLiteral("%1-%2.csv").arg(base).arg(n);
        auto file = std::make_unique<recording::RecordFile>();
        if (const auto problem = file->Start(path, recording::CsvHeader())) {
            *error = "cannot write " + path.toStdString() + ": " + problem->toStdString();
            files_.clear();
            return false;
        }
        // The file itself is the context object, so the connection survives a move to another
        // SensorCsvFiles.
        connect(file.get(), &recording::RecordFile::Failed, file.get(), [path](const QString& reason) {
            qCCritical(lcCsv, "CSV file %s closed: %s", qUtf8Printable(path), qUtf8Printable(reason));
        });
        files_[name].file = std::move(file);
    }
    // Entries move only after every new file was created, since a failure above must leave
    // `before` whole.
    for (const std::string& name : sensorNames) {
        if (!keeps(name))
            continue;
        const auto kept = before->files_.find(name);
        files_[name] = std::move(kept->second);
        before->files_.erase(kept);
    }
    return true;
}

// Separate from Record, so polls that bring no row still show as gaps in poll_count.
void SensorCsvFiles::CountPoll(const std::string& sensorName)
{
    const auto found = files_.find(sensorName);
    if (found != files_.end())
        ++found->second.polls;
}

void SensorCsvFiles::Record(const std::string& sensorName, const SensorReading& reading)
{
    const auto found = files_.find(sensorName);
    if (found == files_.end() || !found->second.file->Active())
        return;
    found->second.file->Append(recording::CsvRow(model::SampleOf(reading, QString::number(found->second.polls))));
}

}  // namespace agent
