/*
 * Builds the same made-up commissioning round for the report tests and for the sample writer,
 * varying only in language and number of rows. The tests look for these literals in the finished
 * PDF, so a value changed here must change there too.
 */
#include "sample_report.h"

namespace {

const QStringList kLabels{QStringLiteral("3F-东-会议室"), QStringLiteral("二楼走廊"), QStringLiteral("roof-north")};

}  // namespace

handover_report::HandoverReport SampleReport(handover_report::ReportLanguage language, int count)
{
    const bool chinese = language == handover_report::ReportLanguage::Chinese;
    handover_report::HandoverReport report;
    report.site = QStringLiteral("滨江大厦 B 座");
    report.technician = QStringLiteral("wang.li");
    report.time = QDateTime(QDate(2026, 12, 18), QTime(9, 41));
    report.toolName = QStringLiteral("pv28d4n-cli");
    report.toolVersion = QStringLiteral("0.2");
    report.language = language;
    report.port = QStringLiteral("/dev/ttyUSB0");
    report.baud = 9600;
    for (int i = 1; i <= count; ++i) {
        handover_report::SensorRow row;
        row.sequence = i;
        // Rows past the three fixed labels get a padded number: row 4 is "sensor-04", and its
        // sensor name is the same text.
        row.label = i <= kLabels.size() ? kLabels.at(i - 1) : QStringLiteral("sensor-%1").arg(i, 2, 10, QLatin1Char('0'));
        row.sensorName = i <= kLabels.size() ? QStringLiteral("sensor_%1").arg(i) : row.label;
        row.address = i + 1;
        row.values = std::array<std::uint16_t, 5>{2512, 4830, 35, 612, 10132};
        row.parameters = std::array<std::uint16_t, 12>{10000, 10000, 65525, 0, 45000, 0, 5000, 30, 0, 10000, 0, 65535};
        // With a count of 0 the loop does not run, so there is no failed row either.
        row.failed = i == count;
        row.outcome = row.failed ? (chinese ? QStringLiteral("仍在出厂地址应答") : QStringLiteral("still answers at 1"))
                                 : (chinese ? QStringLiteral("完成") : QStringLiteral("done"));
        if (row.failed)
            row.parameters.reset();
        report.rows << row;
    }
    return report;
}
