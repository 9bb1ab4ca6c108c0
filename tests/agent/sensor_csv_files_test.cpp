// The agent's CSV files: one per sensor in the recording's format, and a new
// file each time, never one written before.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "agent/sensor_csv_files.h"
#include "recording/csv_record.h"

namespace {

// Raw register values: 2504 is written as 25.04, 6000 as 60.00, 100 as 1000 and 10005 as 100.05,
// while 400 stays. Only the temperature varies, which tells the rows apart. The offset of 3600 s
// gives the +01:00 in the expected rows.
agent::SensorReading Reading(std::uint16_t temperature)
{
    agent::SensorReading reading;
    reading.registers = {temperature, 6000, 100, 400, 10005};
    reading.time = QDateTime(QDate(2026, 12, 15), QTime(10, 37, 24, 566), Qt::OffsetFromUTC, 3600);
    return reading;
}

// The newline at the end of a file leaves an empty last piece, which is dropped, so the size is
// the header plus the rows. Rows end in "\r\n" and keep their "\r". A file that cannot be opened
// gives an empty list.
QList<QByteArray> Lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

}  // namespace

// File names are built from the sensor and the start time passed to Start, so the tests use a
// fixed start and know the names beforehand.
class SensorCsvFilesTest : public QObject {
    Q_OBJECT

private slots:
    void writesARowPerReadingPerSensor()
    {
        QTemporaryDir dir;
        const QDateTime start(QDate(2026, 12, 15), QTime(10, 0, 0));
        {
            agent::SensorCsvFiles files;
            std::string error;
            QVERIFY2(files.Start(dir.path(), {"hall", "roof"}, start, &error), error.c_str());
            // Two polls but one reading: the second column of the row must show 2, the polls so
            // far, not the number of rows.
            files.CountPoll("hall");
            files.CountPoll("hall");
            files.Record("hall", Reading(2504));
            files.CountPoll("roof");
            files.Record("roof", Reading(2600));
            // A sensor that Start was not given is ignored; the line counts below show that its
            // reading lands in neither file.
            files.Record("not-configured", Reading(1));
        }
        const QList<QByteArray> hall = Lines(dir.filePath("hall-20261215-100000.csv"));
        QCOMPARE(hall.size(), 2);
        QCOMPARE(hall[0] + '\n', recording::CsvHeader());
        QCOMPARE(hall[1], QByteArray("2026-12-15T10:37:24.566+01:00,2,0,25.04,60.00,1000,400,100.05,2504,6000,100,400,10005\r"));
        const QList<QByteArray> roof = Lines(dir.filePath("roof-20261215-100000.csv"));
        QCOMPARE(roof.size(), 2);
        QVERIFY(roof[1].startsWith("2026-12-15T10:37:24.566+01:00,1,0,26.00,"));
    }

    void neverWritesOverAnEarlierFile()
    {
        QTemporaryDir dir;
        const QDateTime start(QDate(2026, 12, 15), QTime(10, 0, 0));
        std::string error;
        {
            agent::SensorCsvFiles files;
            QVERIFY(files.Start(dir.path(), {"hall"}, start, &error));
            files.Record("hall", Reading(2504));
        }
        // A reload in the same second.
        agent::SensorCsvFiles again;
        QVERIFY(again.Start(dir.path(), {"hall"}, start, &error));
        // Still the header and one row, so the second Start has neither emptied the first file nor
        // added to it.
        QCOMPARE(Lines(dir.filePath("hall-20261215-100000.csv")).size(), 2);
        QVERIFY(QFile::exists(dir.filePath("hall-20261215-100000-2.csv")));
    }

    // A reload goes on in the files of the sensors it keeps, with their poll
    // counts; only a new sensor gets a file of its own.
    void aReloadKeepsTheFilesOfTheSensorsThatStay()
    {
        QTemporaryDir dir;
        const QDateTime start(QDate(2026, 12, 15), QTime(10, 0, 0));
        std::string error;
        agent::SensorCsvFiles before;
        QVERIFY(before.Start(dir.path(), {"hall", "roof"}, start, &error));
        before.CountPoll("hall");
        before.Record("hall", Reading(2504));
        {
            agent::SensorCsvFiles after;
            // The start is a minute later, so a new file for hall would end in 100100; its absence
            // below shows that the old one is continued.
            QVERIFY2(after.Start(dir.path(), {"hall", "store"}, start.addSecs(60), &error, &before), error.c_str());
            after.CountPoll("hall");
            after.Record("hall", Reading(2505));
            after.Record("store", Reading(2000));
        }
        const QList<QByteArray> hall = Lines(dir.filePath("hall-20261215-100000.csv"));
        QCOMPARE(hall.size(), 3);
        // One poll counted before the reload and one after it make 2.
        QVERIFY(hall[2].startsWith("2026-12-15T10:37:24.566+01:00,2,0,25.05,"));
        QVERIFY(!QFile::exists(dir.filePath("hall-20261215-100100.csv")));
        QCOMPARE(Lines(dir.filePath("store-20261215-100100.csv")).size(), 2);

        // Another folder: new files for all.
        QTemporaryDir other;
        agent::SensorCsvFiles elsewhere;
        // Sensor and start time are those of the first Start; only the folder differs, and that is
        // enough for a new file.
        QVERIFY(elsewhere.Start(other.path(), {"roof"}, start, &error, &before));
        QVERIFY(QFile::exists(other.filePath("roof-20261215-100000.csv")));
    }

    void saysWhyAFileCannotBeCreated()
    {
        agent::SensorCsvFiles files;
        std::string error;
        QVERIFY(!files.Start("/nonexistent/csv", {"hall"}, QDateTime::currentDateTime(), &error));
        // The time in the name is the current one, so only the beginning of the message is
        // compared.
        QVERIFY2(error.find("cannot write /nonexistent/csv/hall-") == 0, error.c_str());
    }
};

QTEST_GUILESS_MAIN(SensorCsvFilesTest)
#include "sensor_csv_files_test.moc"
