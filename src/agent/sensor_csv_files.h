#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/sensor_state.h"
#include "recording/record_file.h"

namespace agent {

// A CSV file per sensor in the recording's format, one row per good reply,
// each row on the disk before the next; poll_count is the sensor's polls so
// far, event_count (the window's receive events) stays 0. A file is named
// after its sensor and the time the agent started writing it
// (hall-north-20261215-103724.csv), so a restart or a reload never
// overwrites what was written before.
class SensorCsvFiles : public QObject {
    Q_OBJECT
public:
    explicit SensorCsvFiles(QObject* parent = nullptr);
    ~SensorCsvFiles() override;

    // Creates the files; the reason when one cannot be created (none is kept
    // then, and `before` is left as it was). With `before` writing to the
    // same folder, a sensor it has a file for goes on in that file, with its
    // poll count: a reload starts no new file for a sensor it keeps.
    bool Start(const QString& folder, const std::vector<std::string>& sensorNames, const QDateTime& now, std::string* error,
               SensorCsvFiles* before = nullptr);
    void CountPoll(const std::string& sensorName);
    void Record(const std::string& sensorName, const SensorReading& reading);

private:
    struct SensorFile {
        std::unique_ptr<recording::RecordFile> file;
        long long polls = 0;
    };
    QString folder_;
    std::map<std::string, SensorFile> files_;
};

}  // namespace agent
