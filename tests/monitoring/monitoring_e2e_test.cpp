// The packaged dashboard and alert rules against a real Prometheus that
// scrapes a real agent polling the simulated bus, with clients on its
// gateway: every panel's query must find data, so that a renamed metric
// breaks this test and not a user's dashboard.
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>

#include <algorithm>
#include <csignal>

#include "gateway_bus.h"

namespace {

// Sensors 1 to 3 answer; the file also names a sensor at 4, which nothing
// answers, so that the timeouts and an alert have something to show.
constexpr int kAnsweringSensors = 3;
constexpr int kNamedSensors = 4;
// Grafana's $__rate_interval for a scrape every second.
const QString kRateInterval = QStringLiteral("5s");

// A dashboard panel's query as Grafana sends it once the variables are set.
struct PanelQuery {
    // The panel's title goes only into the test row's name, so that a failure tells which panel is
    // without data.
    QString panel;
    // The expression as the dashboard holds it, with `$bus`, `$sensor` and `$__rate_interval`
    // still inside. dashboardQueriesFindData_data fills them in through WithVariables.
    QString expr;
};

// A file that cannot be opened ends the whole run with qFatal, since QVERIFY cannot return from a
// function that has a result. Text that is not JSON gives a null document, whose object() is
// empty.
QJsonDocument ReadJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return QJsonDocument::fromJson(file.readAll());
}

// A panel with two targets gives two entries, and one without targets gives none. The dashboard is
// read when the test data are built, so a new panel is covered without a change here.
QList<PanelQuery> DashboardQueries()
{
    QList<PanelQuery> queries;
    const QJsonObject dashboard = ReadJson(QStringLiteral(PV28D4N_DASHBOARD)).object();
    for (const QJsonValue& panel : dashboard["panels"].toArray()) {
        for (const QJsonValue& target : panel["targets"].toArray())
            queries.append({panel["title"].toString(), target["expr"].toString()});
    }
    return queries;
}

// Plain text replacement on a copy of the expression. A `$` that stays behind belongs to a
// variable not known here, and dashboardQueriesFindData looks for exactly that. The picture's
// export passes `.*` as the sensor to take in all of them.
QString WithVariables(QString expr, const QString& sensor, const QString& rateInterval = kRateInterval)
{
    expr.replace(QStringLiteral("$__rate_interval"), rateInterval);
    expr.replace(QStringLiteral("$sensor"), sensor);
    expr.replace(QStringLiteral("$bus"), kBus);
    return expr;
}

// Prometheus on a free loopback port with its own storage, scraping the
// agent every second and evaluating the packaged rules every second.
class PrometheusServer {
public:
    // Waits for the killed process to end, so that nothing still writes into the data folder when
    // dir_ removes it.
    ~PrometheusServer()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    // Returns an empty string on success and otherwise the text that initTestCase shows as its
    // failure. Success means that the server has answered as ready, so queries may follow at once.
    QString Start(int metricsPort)
    {
        if (!dir_.isValid())
            return QStringLiteral("no temporary folder");
        QFile config(dir_.filePath("prometheus.yml"));
        if (!config.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write prometheus.yml");
        config.write(QStringLiteral("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                    "rule_files:\n  - %1\n"
                                    "scrape_configs:\n  - job_name: pv28d4n\n    static_configs:\n      - targets: [\"127.0.0.1:%2\"]\n")
                         .arg(QStringLiteral(PV28D4N_ALERT_RULES))
                         .arg(metricsPort)
                         .toUtf8());
        // Closing writes out QFile's buffer. Prometheus reads the file as it starts and could
        // otherwise find it empty or cut.
        config.close();
        port_ = FreePort();
        // Both output channels in one stream, so that Log() with its single readAll() has the
        // server's messages whichever channel they use.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("prometheus"), {"--config.file=" + config.fileName(), "--storage.tsdb.path=" + dir_.filePath("data"),
                                                      QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port_)});
        if (!process_.waitForStarted(10000))
            return QStringLiteral("prometheus did not start: scripts/install-deps installs it");
        // The wait also ends when the process exits, so that a refused configuration is reported
        // at once and not after kWaitMs. qWaitFor returns true in both cases, which is why the
        // state is tested again behind it.
        if (!QTest::qWaitFor([&] { return Get("/-/ready").status == 200 || process_.state() != QProcess::Running; }, kWaitMs)
            || process_.state() != QProcess::Running)
            return "prometheus is not ready:\n" + Log();
        return {};
    }

    // A status of 0 means that no usable HTTP reply came: no connection, or a header without its
    // end.
    struct Reply {
        int status = 0;
        QByteArray body;
    };

    // HTTP/1.0, so that the body comes whole, not in chunks, and ends with the connection.
    Reply Get(const QString& path, const QUrlQuery& query = {})
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
        if (!socket.waitForConnected(kWaitMs))
            return {};
        QByteArray target = path.toUtf8();
        // An expression holds blanks, quotes and braces. Left as they are, a blank would end the
        // target within the request line.
        if (!query.isEmpty())
            target += '?' + query.query(QUrl::FullyEncoded).toUtf8();
        socket.write("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray response;
        // The server closes the connection after its reply, which ends the loop. The wait starts
        // anew with each piece of data, so kWaitMs limits a silence and not the whole transfer.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kWaitMs))
            response += socket.readAll();
        // Picks up what arrived together with the close, when the loop's condition no longer lets
        // it read.
        response += socket.readAll();
        // The header ends at the first empty line and the body starts 4 bytes after the match. In
        // the status line "HTTP/1.0 200 OK" the word at index 1 is the status; a missing one
        // becomes 0 through value() and toInt().
        const qsizetype bodyStart = response.indexOf("\r\n\r\n");
        if (bodyStart < 0)
            return {};
        // "HTTP/1.0 200 OK"
        return {response.left(response.indexOf("\r\n")).split(' ').value(1).toInt(), response.mid(bodyStart + 4)};
    }

    // The API's `data`, or an empty object on an error.
    QJsonValue Api(const QString& path, const QUrlQuery& query = {})
    {
        const QJsonObject answer = QJsonDocument::fromJson(Get(path, query).body).object();
        // The message is kept for the test's failure text. A later success does not clear it, so
        // it tells of the latest failure and not necessarily of the latest call.
        if (answer["status"].toString() != QLatin1String("success"))
            lastError_ = answer["error"].toString();
        // A missing `data` is an undefined value, on which [] and toArray() give empty results.
        // Callers can therefore chain them without a check of their own.
        return answer["data"];
    }

    // An instant query, evaluated at the server's present time. An empty array stands for "no data
    // yet" as well as for an error; LastError() helps to tell them apart.
    QJsonArray Query(const QString& expr) { return Api("/api/v1/query", QUrlQuery{{"query", expr}})["result"].toArray(); }

    QString LastError() const { return lastError_; }
    // Reading takes the output out of the process's buffer, so a second call returns only what was
    // written since.
    QString Log() { return QString::fromUtf8(process_.readAll()); }

private:
    // Declared before process_ and so destroyed after it: the folder outlives the server that uses
    // it.
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString lastError_;
};

}  // namespace

// The slots run in the order of their declaration and share one set of processes, started in
// initTestCase. The tests between it and cleanupTestCase ask Prometheus, not the agent, so what
// they see is what has been scraped.
class MonitoringTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void dashboardQueriesFindData_data();
    void dashboardQueriesFindData();
    void templateVariablesListTheBusAndItsSensors();
    void alertRulesEvaluateOnTheAgentsSeries();
    // Last, because it can run for minutes. Before the alert test, a run of over 5 minutes would
    // turn the silent sensor's alert from pending to firing and fail that test.
    void exportForThePicture();

private:
    // Uses the broker's port, the simulator's line address and the three chosen ports, so it has a
    // usable result only after initTestCase has set all of them.
    QByteArray Config() const;
    // A read and a write (refused) on each face.
    void UseTheGateway();

    // Destroyed in reverse order: Prometheus goes before the agent it scrapes, and the agent
    // before the simulator and the broker it talks to.
    MosquittoBroker broker_;
    SimProcess sim_;
    AgentProcess agent_;
    PrometheusServer prometheus_;
    QTemporaryDir dir_;
    // In seconds since the epoch, taken just before Prometheus starts; the exported range begins
    // here.
    qint64 prometheusStarted_ = 0;
    int metricsPort_ = 0;
    quint16 rtuPort_ = 0;
    quint16 mbapPort_ = 0;
};

QByteArray MonitoringTest::Config() const
{
    QString text = QStringLiteral("[mqtt]\nhost = \"127.0.0.1\"\nport = %1\n[metrics]\nlisten = \"127.0.0.1:%2\"\n").arg(broker_.Port()).arg(metricsPort_);
    text += QStringLiteral("[[bus]]\nname = \"%1\"\nport = \"%2\"\ntimeout_ms = 200\nretries = 1\n").arg(kBus, sim_.lineAddress());
    // The silent address 4 gets its block too. With an interval of 500 ms, two polls are due
    // between two scrapes.
    for (int address = 1; address <= kNamedSensors; ++address)
        text += QStringLiteral("[[bus.sensor]]\naddress = %1\nname = \"%2\"\ninterval_ms = 500\n").arg(address).arg(SensorName(address));
    // In TOML this table and the sensor blocks belong to the last `[[bus]]` above them, so they
    // have to follow it.
    text += QStringLiteral("[bus.gateway]\nrtu_over_tcp = \"127.0.0.1:%1\"\nmodbus_tcp = \"127.0.0.1:%2\"\nallow = [\"127.0.0.1/32\"]\n").arg(rtuPort_).arg(mbapPort_);
    return text.toUtf8();
}

// The order matters: broker and simulator first, as the configuration names their addresses, then
// the agent, then Prometheus. A failed check returns from here, and QtTest then skips the tests
// but still calls cleanupTestCase.
void MonitoringTest::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY2(broker_.Start(), qPrintable(broker_.Log()));
    QVERIFY2(sim_.startServing({"--address", "1,2,3"}), qPrintable(sim_.problem()));
    metricsPort_ = FreePort();
    // Draws again until the three ports differ, since the agent has to listen on all of them at
    // once.
    do {
        rtuPort_ = static_cast<quint16>(FreePort());
        mbapPort_ = static_cast<quint16>(FreePort());
    } while (rtuPort_ == mbapPort_ || rtuPort_ == metricsPort_ || mbapPort_ == metricsPort_);
    QVERIFY(agent_.Start(WriteConfig(dir_, Config())));
    // The scrape is repeated on every try. Sensor 4 is left out, as waiting for it could only time
    // out.
    for (int address = 1; address <= kAnsweringSensors; ++address)
        QTRY_VERIFY2_WITH_TIMEOUT(Sample(Scrape(metricsPort_), "pv28d4n_up", SensorName(address)) == 1, qPrintable(agent_.Log()), kWaitMs);
    // The metrics page can be up before the gateway is, so both of its listeners are tried on
    // their own.
    QTRY_VERIFY2_WITH_TIMEOUT(RawClient(mbapPort_).Connected() && RawClient(rtuPort_).Connected(), qPrintable(agent_.Log()), kWaitMs);
    prometheusStarted_ = QDateTime::currentSecsSinceEpoch();
    const QString started = prometheus_.Start(metricsPort_);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    UseTheGateway();
}

void MonitoringTest::cleanupTestCase()
{
    // Also reached when initTestCase failed before the agent was started; there is nothing to stop
    // then.
    if (!agent_.Running())
        return;
    agent_.Signal(SIGTERM);
    QVERIFY2(agent_.WaitForExit() == 0, qPrintable(agent_.Log()));
}

namespace {

// The five values of the sensor at `unit` over Modbus TCP: 19 bytes, or the 9
// of exception 0x0B when it did not answer in time on a loaded machine.
QByteArray ReadValues(RawClient& client, int transaction, int unit)
{
    // Asks for 9 bytes first, the length of an exception: 7 of header, the function and the code.
    // Waiting for 19 at once would sit out the time limit on an exception.
    QByteArray reply = client.Exchange(Mbap(transaction, unit, ReadPdu(0, 5)), 9);
    // Index 7 is the function code. 0x03 means that 10 more bytes of values follow; 0x83 has the
    // exception bit set and is complete. A shorter reply is returned as it came.
    if (reply.size() == 9 && (quint8(reply[7]) & 0x80) == 0)
        reply += client.Receive(10);
    return reply;
}

}  // namespace

void MonitoringTest::UseTheGateway()
{
    RawClient mbap(mbapPort_);
    QVERIFY(mbap.Connected());
    // An exception counts as a reply here; only silence fails.
    QVERIFY(!ReadValues(mbap, 1, 2).isEmpty());
    // Writes are not allowed: exception 01 from the gateway, a refusal "write".
    QCOMPARE(mbap.Exchange(Mbap(2, 2, WriteSinglePdu(kRangeHighWriteRegister, 4000)), 9), Mbap(2, 2, QByteArray::fromHex("8601")));
    RawClient rtu(rtuPort_);
    QVERIFY(rtu.Connected());
    // A sensor that misses it gives no reply over RTU over TCP.
    rtu.Send(Rtu(3, ReadPdu(0, 5)));
    // What arrives is dropped, so a reply and silence are both accepted. The wait also keeps the
    // connection open while the request is handled.
    rtu.ReceiveFor(kQuietMs);
}

void MonitoringTest::dashboardQueriesFindData_data()
{
    QTest::addColumn<QString>("expr");
    // Sensor 1 is one of those that answer, so its series have values and not just timeouts.
    for (const PanelQuery& query : DashboardQueries())
        QTest::newRow(qPrintable(query.panel + ": " + query.expr)) << WithVariables(query.expr, SensorName(1));
}

void MonitoringTest::dashboardQueriesFindData()
{
    QFETCH(QString, expr);
    // Such an expression could not succeed later either, so the row fails at once and with the
    // true reason.
    QVERIFY2(!expr.contains('$'), qPrintable("a variable the dashboard does not define: " + expr));
    // The first scrapes, and a rate's two samples, come within seconds.
    QTRY_VERIFY2_WITH_TIMEOUT(!prometheus_.Query(expr).isEmpty(), qPrintable(expr + ": no data; " + prometheus_.LastError()), kWaitMs);
}

void MonitoringTest::templateVariablesListTheBusAndItsSensors()
{
    const QJsonObject dashboard = ReadJson(QStringLiteral(PV28D4N_DASHBOARD)).object();
    QStringList sensors;
    for (int address = 1; address <= kNamedSensors; ++address)
        sensors << SensorName(address);
    const QMap<QString, QStringList> expected{{"bus", {kBus}}, {"sensor", sensors}};
    // The first group is greedy and runs to the last comma before the label. In
    // `label_values(up{a="1",b="2"}, c)` it takes `up{a="1",b="2"}`, commas included, and the
    // second group takes `c`.
    const QRegularExpression labelValues(QStringLiteral(R"(^label_values\((.+), *(\w+)\)$)"));
    QStringList names;
    for (const QJsonValue& variable : dashboard["templating"]["list"].toArray()) {
        const QString name = variable["name"].toString();
        names << name;
        const QRegularExpressionMatch match = labelValues.match(variable["query"]["query"].toString());
        QVERIFY2(match.hasMatch(), qPrintable(name));
        const QString selector = WithVariables(match.captured(1), ".*");
        QStringList values;
        // The lambda is called inside the macro, so that each try asks Prometheus again. The lists
        // are compared with their order, and a sensor not scraped yet merely means another try.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                values.clear();
                const QJsonArray data = prometheus_.Api("/api/v1/label/" + match.captured(2) + "/values", QUrlQuery{{"match[]", selector}}).toArray();
                for (const QJsonValue& value : data)
                    values << value.toString();
                return values == expected.value(name);
            }(),
            kWaitMs);
    }
    // Catches a variable that is missing, added or moved. An empty list would pass the loop above
    // without a single check.
    QCOMPARE(names, QStringList({"bus", "sensor"}));
}

void MonitoringTest::alertRulesEvaluateOnTheAgentsSeries()
{
    QFile rules(QStringLiteral(PV28D4N_ALERT_RULES));
    QVERIFY(rules.open(QIODevice::ReadOnly));
    // Counted from the file itself, so that a new rule needs no change here. The multiline option
    // lets `^` match at each line and not just at the start of the text.
    const int ruleCount = static_cast<int>(QString::fromUtf8(rules.readAll()).count(QRegularExpression("^ *- alert: ", QRegularExpression::MultilineOption)));
    // Every rule loaded and evaluated without an error.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QJsonArray groups = prometheus_.Api("/api/v1/rules")["groups"].toArray();
            int evaluated = 0;
            for (const QJsonValue& group : groups) {
                for (const QJsonValue& rule : group["rules"].toArray()) {
                    // A rule's health is "unknown" until its first evaluation, hence the wait;
                    // only a failed one has an error text to print.
                    if (rule["health"].toString() == QLatin1String("ok"))
                        ++evaluated;
                    else if (!rule["lastError"].toString().isEmpty())
                        qWarning("%s: %s", qPrintable(rule["name"].toString()), qPrintable(rule["lastError"].toString()));
                }
            }
            return evaluated == ruleCount;
        }(),
        kWaitMs);
    // The silent sensor's alert waits out its 5 minutes, and nothing else
    // is amiss. (A sensor that misses a poll on a loaded machine may show as
    // pending too, but nothing fires.)
    QJsonArray alerts;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // Kept outside the lambda, so that the loop below judges the same list in which the
            // expected alert was found.
            alerts = prometheus_.Api("/api/v1/alerts")["alerts"].toArray();
            return std::any_of(alerts.begin(), alerts.end(), [](const QJsonValue& alert) {
                return alert["labels"]["alertname"] == QLatin1String("PV28D4NSensorDown") && alert["labels"]["sensor"] == SensorName(kNamedSensors)
                    && alert["state"] == QLatin1String("pending");
            });
        }(),
        kWaitMs);
    // One alert of another rule, or one already firing, fails the test with its JSON as the
    // message.
    for (const QJsonValue& alert : alerts) {
        const QByteArray text = QJsonDocument(alert.toObject()).toJson(QJsonDocument::Compact);
        QVERIFY2(alert["labels"]["alertname"] == QLatin1String("PV28D4NSensorDown") && alert["state"] == QLatin1String("pending"), text.constData());
    }
}

// With PV28D4N_DASHBOARD_EXPORT=FILE the panels' series over a run of
// PV28D4N_DASHBOARD_SECONDS (default 180) go to FILE, from which
// pv28d4n-dashboard-picture draws the README's picture.
void MonitoringTest::exportForThePicture()
{
    const QString exportPath = qEnvironmentVariable("PV28D4N_DASHBOARD_EXPORT");
    if (exportPath.isEmpty())
        QSKIP("PV28D4N_DASHBOARD_EXPORT is not set");
    // An unset variable, text that is not a number, 0 and negative numbers all lead to the
    // default.
    const int seconds = qEnvironmentVariableIntValue("PV28D4N_DASHBOARD_SECONDS") > 0 ? qEnvironmentVariableIntValue("PV28D4N_DASHBOARD_SECONDS") : 180;
    const qint64 start = prometheusStarted_;
    QDeadlineTimer end(seconds * 1000);
    RawClient scada(mbapPort_);
    int transaction = 0;
    while (!end.hasExpired()) {
        ++transaction;
        // Goes round the answering sensors: transaction 1 asks sensor 2, transaction 2 asks sensor
        // 3, transaction 3 asks sensor 1.
        ReadValues(scada, transaction, 1 + transaction % kAnsweringSensors);
        // With the 100 ms pause this comes about every 5 seconds or a little later, and adds
        // refused writes and RTU traffic to the series.
        if (transaction % 50 == 0)
            UseTheGateway();
        QTest::qWait(100);
    }
    const qint64 stop = QDateTime::currentSecsSinceEpoch();
    QJsonArray panels;
    for (const QJsonValue& panel : ReadJson(QStringLiteral(PV28D4N_DASHBOARD)).object()["panels"].toArray()) {
        // The panel is copied whole and keeps its title and layout; only its targets are replaced
        // by ones that carry their results.
        QJsonObject out = panel.toObject();
        QJsonArray targets;
        for (const QJsonValue& target : panel["targets"].toArray()) {
            QJsonObject result = target.toObject();
            const QString expr = WithVariables(target["expr"].toString(), ".*", "10s");
            // One point every 2 seconds: a range of 180 s has at most 91 points per series. The
            // 10s rate window spans several scrapes at each of them.
            result["result"] = prometheus_.Api("/api/v1/query_range", QUrlQuery{{"query", expr},
                                                                                {"start", QString::number(start)},
                                                                                {"end", QString::number(stop)},
                                                                                {"step", "2"}})["result"];
            targets.append(result);
        }
        out["targets"] = targets;
        panels.append(out);
    }
    QFile file(exportPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(QJsonObject{{"start", start}, {"end", stop}, {"panels", panels}}).toJson(QJsonDocument::Compact));
}

// Sockets, processes and timed waits need an application object, but not a display.
QTEST_GUILESS_MAIN(MonitoringTest)
#include "monitoring_e2e_test.moc"
