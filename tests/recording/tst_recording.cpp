/*
 * Checks the CSV text built from a measured sample and the writer that puts such rows on disk. The
 * row tests compare a finished row byte for byte. The file tests send rows through RecordFile from
 * Start over Append to Stop and read the file back by its path. A row may reach the disk after
 * Append has returned, so these tests wait with a timeout for the expected line count or failure
 * signal.
 */
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "recording/csv_record.h"
#include "recording/record_file.h"

namespace {

model::MeasuredSample Sample(std::initializer_list<std::optional<std::uint16_t>> raw)
{
    model::MeasuredSample sample;
    sample.time = QDateTime(QDate(2026, 12, 15), QTime(10, 4, 5, 67), Qt::OffsetFromUTC, 8 * 3600);
    sample.pollCount = QStringLiteral("12");
    sample.eventCount = 13;
    // The list fills raw from register 0 upwards without a bounds check, so it must not be longer
    // than raw. A nullopt entry stands for a register the reply did not carry.
    std::size_t i = 0;
    for (const auto& value : raw)
        sample.raw[i++] = value;
    return sample;
}

QStringList Lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Rows end in CR LF, so the last terminator leaves an empty piece that has to go: "a\r\nb\r\n"
    // counts as 2 lines, an empty file as 0.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

}  // namespace

class RecordingTest : public QObject {
    Q_OBJECT
private slots:
    void headerNamesEveryColumn()
    {
        QCOMPARE(recording::CsvHeader(),
                 QByteArray("time,poll_count,event_count,temperature_c,humidity_percent_rh,illuminance_lux,co2_ppm,"
                            "pressure_kpa,register_0_raw,register_1_raw,register_2_raw,register_3_raw,register_4_raw\r\n"));
    }

    void rowHoldsTheValuesAsTheyAreShown_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QByteArray>("expected");
        // The scale depends on the register: 2500 / 100 gives 25.00, 100 * 10 gives 1000, 400
        // stays as it is and 10000 / 100 gives 100.00. The unscaled values follow in the last five
        // columns.
        QTest::newRow("default reply") << recording::CsvRow(Sample({2500, 6000, 100, 400, 10000}))
                                       << QByteArray("2026-12-15T10:04:05.067+08:00,12,13,25.00,60.00,1000,400,100.00,"
                                                     "2500,6000,100,400,10000\r\n");
        QTest::newRow("largest values, none negative")
            << recording::CsvRow(Sample({65535, 5, 65535, 65535, 0}))
            << QByteArray("2026-12-15T10:04:05.067+08:00,12,13,655.35,0.05,655350,65535,0.00,65535,5,65535,65535,0\r\n");
        // A missing register empties both its scaled and its raw column, but the commas stay, so
        // the row keeps its 13 fields.
        QTest::newRow("registers the reply did not carry stay empty")
            << recording::CsvRow(Sample({std::nullopt, 6000}))
            << QByteArray("2026-12-15T10:04:05.067+08:00,12,13,,60.00,,,,,6000,,,\r\n");
    }

    void rowHoldsTheValuesAsTheyAreShown()
    {
        QFETCH(QByteArray, row);
        QFETCH(QByteArray, expected);
        QCOMPARE(row, expected);
    }

    void decimalPointWhateverTheLocale()
    {
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QByteArray row = recording::CsvRow(Sample({2500}));
        // Restored before the check, because a failing QVERIFY2 returns at once and would leave
        // the German locale to later tests. A decimal comma would split 25,00 into two columns.
        QLocale::setDefault(before);
        QVERIFY2(row.contains(",25.00,"), row.constData());
    }

    void utcTimeCarriesAnExplicitOffset()
    {
        model::MeasuredSample sample = Sample({1});
        sample.time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
        // Qt's ISO format writes UTC as "Z"; the row has to spell out +00:00 like other offsets.
        QVERIFY(recording::CsvRow(sample).startsWith("2026-01-02T03:04:05.006+00:00,"));
    }

    void rowsReachTheFileAsTheyAreAppended()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("record.csv");
        recording::RecordFile file;
        QCOMPARE(file.Start(path, recording::CsvHeader()), std::nullopt);
        QVERIFY(file.Active());
        // The header is on disk before Start returns.
        QCOMPARE(Lines(path).size(), 1);
        for (int i = 0; i < 3; ++i)
            file.Append(recording::CsvRow(Sample({std::uint16_t(i)})));
        // Flushed row by row: readable while the file is still open.
        QTRY_COMPARE_WITH_TIMEOUT(Lines(path).size(), 4, 5000);
        file.Stop();
        QVERIFY(!file.Active());
        file.Append("after stop\r\n");
        // Gives a wrongly accepted row time to reach the disk; the count must stay at the header
        // plus three rows.
        QTest::qWait(50);
        QCOMPARE(Lines(path).size(), 4);
    }

    void fileThatCannotBeCreatedIsReportedAtStart()
    {
        QTemporaryDir dir;
        recording::RecordFile file;
        // The parent directory does not exist, and Start is expected to return a text instead of
        // creating it.
        const auto problem = file.Start(dir.filePath("missing/record.csv"), recording::CsvHeader());
        QVERIFY(problem.has_value());
        QVERIFY(!problem->isEmpty());
        QVERIFY(!file.Active());
    }

    void failedWriteIsReportedOnceAndStops_data()
    {
        QTest::addColumn<bool>("deleteFile");
        QTest::newRow("file deleted") << true;
        QTest::newRow("disk full") << false;
    }

    void failedWriteIsReportedOnceAndStops()
    {
        QFETCH(bool, deleteFile);
        QTemporaryDir dir;
        recording::RecordFile file;
        // Attached before Start, so that a failure signalled early is counted too.
        QSignalSpy failed(&file, &recording::RecordFile::Failed);
        if (deleteFile) {
            const QString path = dir.filePath("record.csv");
            QCOMPARE(file.Start(path, recording::CsvHeader()), std::nullopt);
            QVERIFY(QFile::remove(path));
        } else {
            // Nothing is written to /dev/full: an empty first line passes, the first row fails.
            if (!QFile::exists("/dev/full"))
                QSKIP("no /dev/full");
            QCOMPARE(file.Start("/dev/full", QByteArray()), std::nullopt);
        }
        for (int i = 0; i < 5; ++i)
            file.Append(recording::CsvRow(Sample({1})));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 5000);
        QVERIFY(!file.Active());
        // The wait above ends at the first signal. Only this second one can reveal a repeated
        // report for the remaining rows.
        QTest::qWait(100);
        QCOMPARE(failed.size(), 1);
    }
};

QTEST_GUILESS_MAIN(RecordingTest)
#include "tst_recording.moc"
