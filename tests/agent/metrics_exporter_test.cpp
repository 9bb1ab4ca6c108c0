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

// Two buses without names, so the bus label falls back to the port. Address 1 is used on both, so
// the bus label is needed to tell those sensors apart, and the second bus has a single sensor that
// some tests leave unpolled.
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

// Raw register values in the order temperature, humidity, illuminance, CO2, pressure. The exporter
// scales them: 2504 becomes 25.04 °C, 6000 becomes 60 %, 100 becomes 1000 lux, 400 stays 400 ppm
// and 10005 becomes 100050 Pa. Tests that compare the served values depend on these numbers.
agent::SensorReading Reading()
{
    agent::SensorReading reading;
    reading.registers = {2504, 6000, 100, 400, 10005};
    reading.time = QDateTime::currentDateTime();
    return reading;
}

// Finds the value of one series by comparing text, so `series` must have its labels in the order
// the exporter writes them: address, bus, sensor, then le. The value comes back as text, which
// makes "60" and "60.0" different. A missing series gives a null string, which QCOMPARE takes as
// equal to QString() but not to "0".
QString Sample(const QByteArray& text, const QString& series)
{
    for (const QByteArray& line : text.split('\n')) {
        const QString sample = QString::fromUtf8(line);
        // The added space ends the series name. Without it, a name without labels would also match
        // a longer name that begins the same way.
        if (sample.startsWith(series + ' '))
            return sample.mid(series.size() + 1);
    }
    return {};
}

}  // namespace

// Qt Test runs each private slot as a test. They share no exporter: each builds its own and calls
// it directly in place of the agent's polls. Port 0 lets the system pick a free port, which
// ListeningPorts() then tells, so tests can run side by side.
class MetricsExporterTest : public QObject {
    Q_OBJECT

private slots:
    // Gives hall-north three polls with two replies and a timeout, hall-south one poll that goes
    // wrong, and roof nothing, then checks that the counts stay with their own sensor.
    void servesWhatThePollsGave()
    {
        agent::MetricsExporter exporter(Buses());
        std::string error;
        QVERIFY2(exporter.Listen("127.0.0.1:0", &error), error.c_str());
        QCOMPARE(exporter.ListeningPorts().size(), 1u);

        for (int i = 0; i < 3; ++i)
            exporter.CountPoll("hall-north");
        // RecordReading does more than store values: no other call here counts replies or marks
        // hall-north as up, yet 2 replies and up 1 are expected below. The two latencies lie on
        // either side of the 0.03 s bucket limit.
        exporter.RecordReading("hall-north", Reading(), 25ms);
        exporter.RecordReading("hall-north", Reading(), 40ms);
        exporter.CountTimeout("hall-north");
        exporter.CountPoll("hall-south");
        // One poll is given both a bad reply and an exception reply. The two counters are
        // independent, so each must show 1.
        exporter.CountBadReply("hall-south");
        exporter.CountExceptionReply("hall-south");
        exporter.SetUp("hall-south", false);
        // 0.875 is 7/8, exact in binary, so it can be compared as text without rounding.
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
        // The sum is in seconds: 25 ms + 40 ms = 0.065.
        QCOMPARE(Sample(text, "pv28d4n_reply_latency_seconds_sum" + north), "0.065");
        // Histogram buckets are cumulative: up to 0.03 s there is the 25 ms reply alone, up to
        // 0.05 s both the 25 ms and the 40 ms one.
        QCOMPARE(Sample(text, "pv28d4n_reply_latency_seconds_bucket{address=\"1\",bus=\"/dev/ttyUSB0\",sensor=\"hall-north\",le=\"0.03\"}"), "1");
        QCOMPARE(Sample(text, "pv28d4n_reply_latency_seconds_bucket{address=\"1\",bus=\"/dev/ttyUSB0\",sensor=\"hall-north\",le=\"0.05\"}"), "2");
        QCOMPARE(Sample(text, "pv28d4n_polls_total" + south), "1");
        QCOMPARE(Sample(text, "pv28d4n_bad_replies_total" + south), "1");
        QCOMPARE(Sample(text, "pv28d4n_exception_replies_total" + south), "1");
        QCOMPARE(Sample(text, "pv28d4n_up" + south), "0");
        // A sensor that never answered has no values, not zeros.
        QCOMPARE(Sample(text, "pv28d4n_temperature_celsius" + south), QString());
        // Nothing was recorded for roof or its bus, yet both have series at 0: these come from the
        // configuration, not from the first event.
        QCOMPARE(Sample(text, "pv28d4n_up{address=\"1\",bus=\"tcp://192.168.1.20:4001\",sensor=\"roof\"}"), "0");
        QCOMPARE(Sample(text, "pv28d4n_bus_busy_ratio{bus=\"/dev/ttyUSB0\"}"), "0.875");
        QCOMPARE(Sample(text, "pv28d4n_bus_busy_ratio{bus=\"tcp://192.168.1.20:4001\"}"), "0");
    }

    // Ours and the process's, nothing of a library's.
    void servesOnlyItsOwnAndTheProcesssMetrics()
    {
        agent::MetricsExporter exporter(Buses());
        std::string error;
        QVERIFY2(exporter.Listen("127.0.0.1:0", &error), error.c_str());
        const QByteArray text = Scrape(exporter.ListeningPorts().front());
        QVERIFY(!text.isEmpty());
        for (const QByteArray& line : text.split('\n')) {
            // Skips the HELP and TYPE lines, and the empty piece that split() leaves after the
            // last newline.
            if (line.isEmpty() || line.startsWith("# "))
                continue;
            QVERIFY2(line.startsWith("pv28d4n_") || line.startsWith("process_"), line.constData());
        }
        // The value is a constant 1 and the version is carried by the label. PV28D4N_VERSION has
        // to be a string literal, since it is joined to its neighbours at compile time.
        QCOMPARE(Sample(text, "pv28d4n_build_info{version=\"" PV28D4N_VERSION "\"}"), "1");
        QVERIFY(!Sample(text, "process_cpu_seconds_total").isEmpty());
        // The process figures differ from run to run, so they get plausible bounds: over a
        // megabyte of memory, and at least the three standard streams open.
        QVERIFY(Sample(text, "process_resident_memory_bytes").toDouble() > 1e6);
        QVERIFY(Sample(text, "process_open_fds").toDouble() >= 3);
        const double start = Sample(text, "process_start_time_seconds").toDouble();
        const double now = QDateTime::currentSecsSinceEpoch();
        // The start must lie within the last ten minutes, so a test program that runs longer than
        // that before this point fails here. The extra second is for `now`, which is cut to whole
        // seconds: a start at 100.7 is still right when `now` reads 100.
        QVERIFY2(start > now - 600 && start <= now + 1, qPrintable(QString::number(start, 'f')));
    }

    // A sensor that stops answering has no values, so graphs show a gap;
    // they come back with its next reply.
    void valuesOnlyWhileTheSensorAnswers()
    {
        agent::MetricsExporter exporter(Buses());
        std::string error;
        QVERIFY2(exporter.Listen("127.0.0.1:0", &error), error.c_str());
        const int port = exporter.ListeningPorts().front();
        const QString north = "{address=\"1\",bus=\"/dev/ttyUSB0\",sensor=\"hall-north\"}";
        agent::SensorReading reading = Reading();
        // A fixed time, so that the last reply's timestamp can be compared exactly further down.
        reading.time = QDateTime::fromSecsSinceEpoch(1'800'000'000);
        exporter.RecordReading("hall-north", reading, 25ms);
        exporter.SetUp("hall-north", true);
        QCOMPARE(Sample(Scrape(port), "pv28d4n_co2_ppm" + north), "400");

        exporter.SetUp("hall-north", false);
        QByteArray text = Scrape(port);
        QCOMPARE(Sample(text, "pv28d4n_up" + north), "0");
        // Looks for the series itself, not for a value: a 0 or a stale number would fail as well.
        // The labels are part of the search because the HELP and TYPE lines may still name the
        // metric.
        for (const char* value : {"pv28d4n_temperature_celsius", "pv28d4n_relative_humidity_percent", "pv28d4n_illuminance_lux",
                                  "pv28d4n_co2_ppm", "pv28d4n_pressure_pascals"})
            QVERIFY2(!text.contains(value + north.toUtf8()), value);
        // When it last answered stays, for an alert on how long ago that was.
        QCOMPARE(Sample(text, "pv28d4n_last_reply_timestamp_seconds" + north), "1800000000");

        // No SetUp(true) comes before this: the reading alone must bring the values back.
        exporter.RecordReading("hall-north", Reading(), 25ms);
        QCOMPARE(Sample(Scrape(port), "pv28d4n_co2_ppm" + north), "400");
    }

    // A reload keeps the series, counters and all, of a sensor whose name,
    // address and bus stay; one that changed starts again.
    void countersOutliveAReload()
    {
        agent::MetricsExporter exporter(Buses());
        std::string error;
        QVERIFY2(exporter.Listen("127.0.0.1:0", &error), error.c_str());
        const int port = exporter.ListeningPorts().front();
        // 217 is unusual enough to search for in the whole text, which is how the test shows below
        // that roof's old count was not carried over.
        for (int i = 0; i < 217; ++i) {
            exporter.CountPoll("hall-north");
            exporter.CountPoll("roof");
        }
        exporter.CountRetries("hall-north", 2);
        exporter.CountBusReconnect("/dev/ttyUSB0");

        // The reload changes the interval of hall-south, which is in no label, and the address of
        // roof, which is. hall-north and the serial bus stay as they were.
        std::vector<agent::BusConfig> changed = Buses();
        changed[0].sensors[1].intervalMs = 5000;
        changed[1].sensors[0].address = 2;
        exporter.ReplaceBuses(changed);
        // A poll after the reload shows that the kept series still counts: 217 + 1 = 218. The
        // retries and the bus reconnect must outlive the reload too.
        exporter.CountPoll("hall-north");
        const QByteArray text = Scrape(port);
        QCOMPARE(Sample(text, "pv28d4n_polls_total{address=\"1\",bus=\"/dev/ttyUSB0\",sensor=\"hall-north\"}"), "218");
        QCOMPARE(Sample(text, "pv28d4n_retries_total{address=\"1\",bus=\"/dev/ttyUSB0\",sensor=\"hall-north\"}"), "2");
        QCOMPARE(Sample(text, "pv28d4n_bus_reconnects_total{bus=\"/dev/ttyUSB0\"}"), "1");
        // With address 2, roof is a new series and starts from 0. The two checks after it make
        // sure that neither the old count nor the old address is still served.
        QCOMPARE(Sample(text, "pv28d4n_polls_total{address=\"2\",bus=\"tcp://192.168.1.20:4001\",sensor=\"roof\"}"), "0");
        QVERIFY(!text.contains("sensor=\"roof\"} 217"));
        QVERIFY(!text.contains("address=\"1\",bus=\"tcp://192.168.1.20:4001\""));
    }

    // A gateway's series: each configured face from 0, its refusals by
    // every reason too, counts kept over a reload that keeps the face, and
    // gone with the face; promtool finds nothing wrong.
    void gatewaySeries()
    {
        std::vector<agent::BusConfig> buses = Buses();
        buses[0].gateway = agent::GatewayConfig{};
        buses[0].gateway->rtuOverTcp = "127.0.0.1:4001";
        buses[0].gateway->modbusTcp = "127.0.0.1:5020";
        agent::MetricsExporter exporter(buses);
        std::string error;
        QVERIFY2(exporter.Listen("127.0.0.1:0", &error), error.c_str());
        const int port = exporter.ListeningPorts().front();
        const QString rtu = "{bus=\"/dev/ttyUSB0\",face=\"rtu_over_tcp\"}";
        const QString mbap = "{bus=\"/dev/ttyUSB0\",face=\"modbus_tcp\"}";
        QByteArray text = Scrape(port);
        // The counters must be there before the first request: Prometheus works out an increase
        // from samples, so a series that first appears at 1 hides its first event.
        for (const char* name : {"pv28d4n_gateway_requests_total", "pv28d4n_gateway_replies_total", "pv28d4n_gateway_timeouts_total",
                                 "pv28d4n_gateway_cached_replies_total", "pv28d4n_gateway_clients", "pv28d4n_gateway_up"}) {
            QCOMPARE(Sample(text, name + rtu), "0");
            QCOMPARE(Sample(text, name + mbap), "0");
        }
        for (const char* reason : {"write", "function", "line", "malformed", "client", "capacity"}) {
            for (const char* face : {"rtu_over_tcp", "modbus_tcp"})
                QCOMPARE(Sample(text, QString("pv28d4n_gateway_refusals_total{bus=\"/dev/ttyUSB0\",face=\"%1\",reason=\"%2\"}").arg(face, reason)), "0");
        }
        // The second bus has no gateway, so its label must not be followed by a face.
        QVERIFY(!text.contains("tcp://192.168.1.20:4001\",face="));

        using Count = agent::MetricsExporter::GatewayCount;
        for (const Count count : {Count::Request, Count::Request, Count::Reply, Count::Timeout, Count::CachedReply})
            exporter.CountGateway("/dev/ttyUSB0", "modbus_tcp", count);
        exporter.CountGatewayRefusal("/dev/ttyUSB0", "rtu_over_tcp", "write");
        exporter.CountGatewayRefusal("/dev/ttyUSB0", "rtu_over_tcp", "write");
        exporter.CountGatewayRefusal("/dev/ttyUSB0", "modbus_tcp", "client");
        exporter.SetGatewayClients("/dev/ttyUSB0", "rtu_over_tcp", 3);
        exporter.SetGatewayUp("/dev/ttyUSB0", "modbus_tcp", true);
        exporter.SetGatewayUp("/dev/ttyUSB0", "rtu_over_tcp", false);
        // Must be ignored rather than create a series. The last check of this test would find one,
        // as it allows no gateway series at all once the first bus has lost its gateway.
        exporter.CountGateway("tcp://192.168.1.20:4001", "modbus_tcp", Count::Request);  // no gateway there
        text = Scrape(port);
        QCOMPARE(PromtoolFindings(text), QString());
        QCOMPARE(Sample(text, "pv28d4n_gateway_requests_total" + mbap), "2");
        QCOMPARE(Sample(text, "pv28d4n_gateway_replies_total" + mbap), "1");
        QCOMPARE(Sample(text, "pv28d4n_gateway_timeouts_total" + mbap), "1");
        QCOMPARE(Sample(text, "pv28d4n_gateway_cached_replies_total" + mbap), "1");
        QCOMPARE(Sample(text, "pv28d4n_gateway_cached_replies_total" + rtu), "0");
        QCOMPARE(Sample(text, "pv28d4n_gateway_clients" + rtu), "3");
        QCOMPARE(Sample(text, "pv28d4n_gateway_up" + mbap), "1");
        QCOMPARE(Sample(text, "pv28d4n_gateway_up" + rtu), "0");
        QCOMPARE(Sample(text, "pv28d4n_gateway_refusals_total{bus=\"/dev/ttyUSB0\",face=\"rtu_over_tcp\",reason=\"write\"}"), "2");
        QCOMPARE(Sample(text, "pv28d4n_gateway_refusals_total{bus=\"/dev/ttyUSB0\",face=\"modbus_tcp\",reason=\"client\"}"), "1");

        // An empty address means that the face is not configured. Its series must go, while
        // modbus_tcp on the same bus keeps its 2 requests and its up state.
        buses[0].gateway->rtuOverTcp.clear();
        exporter.ReplaceBuses(buses);
        text = Scrape(port);
        QCOMPARE(Sample(text, "pv28d4n_gateway_requests_total" + mbap), "2");
        QCOMPARE(Sample(text, "pv28d4n_gateway_up" + mbap), "1");
        QVERIFY(!text.contains("rtu_over_tcp"));
        // Now the gateway as a whole goes, and the remaining face's series with it.
        buses[0].gateway.reset();
        exporter.ReplaceBuses(buses);
        QVERIFY(!Scrape(port).contains("pv28d4n_gateway_"));
    }

    // A bus with a name is labelled with it rather than its long port.
    void busLabelIsItsName()
    {
        std::vector<agent::BusConfig> buses = Buses();
        buses[0].port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
        buses[0].name = "hall-line";
        agent::MetricsExporter exporter(buses);
        std::string error;
        QVERIFY2(exporter.Listen("127.0.0.1:0", &error), error.c_str());
        // The setters take the bus by its port even when it has a name; the name appears in the
        // label alone.
        exporter.SetBusLineUp(buses[0].port, true);
        exporter.SetBusLineUp(buses[1].port, false);
        const QByteArray text = Scrape(exporter.ListeningPorts().front());
        QCOMPARE(Sample(text, "pv28d4n_polls_total{address=\"1\",bus=\"hall-line\",sensor=\"hall-north\"}"), "0");
        QCOMPARE(Sample(text, "pv28d4n_bus_line_up{bus=\"hall-line\"}"), "1");
        QCOMPARE(Sample(text, "pv28d4n_bus_line_up{bus=\"tcp://192.168.1.20:4001\"}"), "0");
        QVERIFY(!text.contains("usb-FTDI"));
    }

    // MQTT series exist between the first SetMqtt and ForgetMqtt, so an agent without MQTT does
    // not look like one that has lost its broker.
    void mqttAndReloadMetrics()
    {
        agent::MetricsExporter exporter(Buses());
        std::string error;
        QVERIFY2(exporter.Listen("127.0.0.1:0", &error), error.c_str());
        const int port = exporter.ListeningPorts().front();
        // With the space, the search finds a sample without labels and the HELP and TYPE lines
        // too, so the metric must be missing altogether.
        QVERIFY(!Scrape(port).contains("pv28d4n_mqtt_connected "));
        exporter.SetMqtt(true, 0);
        // The later call decides the state: connected, then not, reads 0.
        exporter.SetMqtt(false, 3);
        exporter.SetConfigReload(false, std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
        QByteArray text = Scrape(port);
        QCOMPARE(Sample(text, "pv28d4n_mqtt_connected"), "0");
        QCOMPARE(Sample(text, "pv28d4n_mqtt_publish_failures_total"), "3");
        QCOMPARE(Sample(text, "pv28d4n_config_reload_success"), "0");
        QCOMPARE(Sample(text, "pv28d4n_config_reload_timestamp_seconds"), "1800000000");
        exporter.ForgetMqtt();
        QVERIFY(!Scrape(port).contains("pv28d4n_mqtt_connected "));
    }

    // A host name is resolved before listening, and one that has no address is refused with a
    // message that names it.
    void listensOnAHostName()
    {
        agent::MetricsExporter exporter(Buses());
        std::string error;
        QVERIFY2(exporter.Listen("localhost:0", &error), error.c_str());
        QVERIFY(Scrape(exporter.ListeningPorts().front()).contains("pv28d4n_up"));
        agent::MetricsExporter nowhere(Buses());
        // The .invalid domain is reserved and has no addresses, so this fails on any network with
        // a proper resolver.
        QVERIFY(!nowhere.Listen("no-such-host.invalid:9602", &error));
        // Compares the beginning of the message alone, so text may follow it.
        QVERIFY2(error.find("cannot serve metrics at no-such-host.invalid:9602: no address for host 'no-such-host.invalid'") == 0, error.c_str());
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
        // Merges stderr into what readAll() returns, so findings are seen whichever stream
        // promtool prints them to.
        promtool.setProcessChannelMode(QProcess::MergedChannels);
        promtool.start("promtool", {"check", "metrics"});
        QVERIFY2(promtool.waitForStarted(), "promtool is missing: scripts/install-deps installs it");
        promtool.write(text);
        // promtool reads its input to the end. Without this it would go on waiting and
        // waitForFinished() would run out of time.
        promtool.closeWriteChannel();
        QVERIFY(promtool.waitForFinished(60000));
        const QByteArray findings = promtool.readAll();
        // Output counts as a failure even with exit code 0, so a mere remark on style fails the
        // test too.
        QVERIFY2(promtool.exitCode() == 0 && findings.trimmed().isEmpty(), findings.constData());
    }

    // The first exporter holds a port the system picked, and the second asks for that same one.
    // Neither has buses: listening does not depend on them.
    void refusesAnAddressInUse()
    {
        agent::MetricsExporter first({});
        std::string error;
        QVERIFY2(first.Listen("127.0.0.1:0", &error), error.c_str());
        const std::string taken = "127.0.0.1:" + std::to_string(first.ListeningPorts().front());
        agent::MetricsExporter second({});
        QVERIFY(!second.Listen(taken, &error));
        QVERIFY2(error.find("cannot serve metrics at " + taken + ": address already in use") == 0, error.c_str());
        // The message is meant for the agent's user, so the web server library's class name must
        // not show in it.
        QVERIFY2(error.find("CivetServer") == std::string::npos, error.c_str());
        QVERIFY(second.ListeningPorts().empty());
    }
};

QTEST_GUILESS_MAIN(MetricsExporterTest)
#include "metrics_exporter_test.moc"
