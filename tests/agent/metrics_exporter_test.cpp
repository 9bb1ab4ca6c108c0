// The agent's metrics as Prometheus sees them: scraped over loopback, checked
// by promtool, with the values, counts and labels the polls gave.
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include "agent/metrics_exporter.h"
#include "agent_process.h"

using namespace std::chrono_literals;

namespace {

std::vector<agent::BusConfig> Buses()
{
    agent::BusConfig serial;
    serial.port = "/dev/ttyUSB0";
    serial.sensors = {{1, "hall-north", 1000}, {7, "hall-south", 1000}};
    agent::BusConfig server;
    server.port = "tcp://192.168.1.20:4001";
    server.sensors = {{1, "roof", 2000}};
    return {serial, server};
}

agent::SensorReading Reading()
{
    agent::SensorReading reading;
    reading.registers = {2504, 6000, 100, 400, 10005};
    reading.time = QDateTime::currentDateTime();
    return reading;
}

QString Sample(const QByteArray& text, const QString& series)
{
    for (const QByteArray& line : text.split('\n')) {
        const QString sample = QString::fromUtf8(line);
        if (sample.startsWith(series + ' '))
            return sample.mid(series.size() + 1);
    }
    return {};
}

}  // namespace

class MetricsExporterTest : public QObject {
    Q_OBJECT

private slots:
    void servesWhatThePollsGave()
    {
        agent::MetricsExporter exporter(Buses());
        std::string error;
        QVERIFY2(exporter.Listen("127.0.0.1:0", &error), error.c_str());
        QCOMPARE(exporter.ListeningPorts().size(), 1u);

        for (int i = 0; i < 3; ++i)
            exporter.CountPoll("hall-north");
        exporter.RecordReading("hall-north", Reading(), 25ms);
        exporter.RecordReading("hall-north", Reading(), 40ms);
        exporter.CountTimeout("hall-north");
        exporter.CountPoll("hall-south");
        exporter.CountBadReply("hall-south");
        exporter.CountExceptionReply("hall-south");
        exporter.SetUp("hall-south", false);
        exporter.SetBusBusyRatio("/dev/ttyUSB0", 0.875);

        const QByteArray text = Scrape(exporter.ListeningPorts().front());
        QVERIFY(!text.isEmpty());
        const QString north = "{address=\"1\",bus=\"/dev/ttyUSB0\",sensor=\"hall-north\"}";
        const QString south = "{address=\"7\",bus=\"/dev/ttyUSB0\",sensor=\"hall-south\"}";
        QCOMPARE(Sample(text, "pv28d4n_temperature_celsius" + north), "25.04");
        QCOMPARE(Sample(text, "pv28d4n_relative_humidity_percent" + north), "60");
        QCOMPARE(Sample(text, "pv28d4n_illuminance_lux" + north), "1000");
        QCOMPARE(Sample(text, "pv28d4n_co2_ppm" + north), "400");
        QCOMPARE(Sample(text, "pv28d4n_pressure_pascals" + north), "100050");
        QCOMPARE(Sample(text, "pv28d4n_polls_total" + north), "3");
        QCOMPARE(Sample(text, "pv28d4n_replies_total" + north), "2");
        QCOMPARE(Sample(text, "pv28d4n_timeouts_total" + north), "1");
        QCOMPARE(Sample(text, "pv28d4n_up" + north), "1");
        QCOMPARE(Sample(text, "pv28d4n_reply_latency_seconds_count" + north), "2");
        QCOMPARE(Sample(text, "pv28d4n_reply_latency_seconds_sum" + north), "0.065");
        QCOMPARE(Sample(text, "pv28d4n_reply_latency_seconds_bucket{address=\"1\",bus=\"/dev/ttyUSB0\",sensor=\"hall-north\",le=\"0.03\"}"), "1");
        QCOMPARE(Sample(text, "pv28d4n_reply_latency_seconds_bucket{address=\"1\",bus=\"/dev/ttyUSB0\",sensor=\"hall-north\",le=\"0.05\"}"), "2");
        QCOMPARE(Sample(text, "pv28d4n_polls_total" + south), "1");
        QCOMPARE(Sample(text, "pv28d4n_bad_replies_total" + south), "1");
        QCOMPARE(Sample(text, "pv28d4n_exception_replies_total" + south), "1");
        QCOMPARE(Sample(text, "pv28d4n_up" + south), "0");
        // A sensor that never answered has no values, not zeros.
        QCOMPARE(Sample(text, "pv28d4n_temperature_celsius" + south), QString());
        QCOMPARE(Sample(text, "pv28d4n_up{address=\"1\",bus=\"tcp://192.168.1.20:4001\",sensor=\"roof\"}"), "0");
        QCOMPARE(Sample(text, "pv28d4n_bus_busy_ratio{bus=\"/dev/ttyUSB0\"}"), "0.875");
        QCOMPARE(Sample(text, "pv28d4n_bus_busy_ratio{bus=\"tcp://192.168.1.20:4001\"}"), "0");
    }

    void promtoolAcceptsTheText()
    {
        agent::MetricsExporter exporter(Buses());
        std::string error;
        QVERIFY2(exporter.Listen("127.0.0.1:0", &error), error.c_str());
        exporter.CountPoll("roof");
        exporter.RecordReading("roof", Reading(), 31ms);
        const QByteArray text = Scrape(exporter.ListeningPorts().front());
        QVERIFY(text.contains("pv28d4n_pressure_pascals"));

        QProcess promtool;
        promtool.setProcessChannelMode(QProcess::MergedChannels);
        promtool.start("promtool", {"check", "metrics"});
        QVERIFY2(promtool.waitForStarted(), "promtool is missing: scripts/install-deps installs it");
        promtool.write(text);
        promtool.closeWriteChannel();
        QVERIFY(promtool.waitForFinished(60000));
        const QByteArray findings = promtool.readAll();
        QVERIFY2(promtool.exitCode() == 0 && findings.trimmed().isEmpty(), findings.constData());
    }

    void refusesAnAddressInUse()
    {
        agent::MetricsExporter first({});
        std::string error;
        QVERIFY2(first.Listen("127.0.0.1:0", &error), error.c_str());
        const std::string taken = "127.0.0.1:" + std::to_string(first.ListeningPorts().front());
        agent::MetricsExporter second({});
        QVERIFY(!second.Listen(taken, &error));
        QVERIFY2(error.find("cannot serve metrics at " + taken) == 0, error.c_str());
        QVERIFY(second.ListeningPorts().empty());
    }
};

QTEST_GUILESS_MAIN(MetricsExporterTest)
#include "metrics_exporter_test.moc"
