// pv28d4n-agent sharing its bus: 8 simulated sensors polled by the agent
// while the CLI, mbpoll and raw clients of the test's own reach them through
// the bus's gateway, on its RTU-over-TCP and Modbus TCP faces. Every fault a
// client can bring (leaving mid-request, a dead sensor, the line lost,
// garbage, a bad header, an unlisted address, one connection too many) leaves
// the polls and the other clients going.
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>
#include <vector>

#include "agent_process.h"
#include "mosquitto_broker.h"
#include "sim_process.h"

namespace {

constexpr int kWaitMs = 30000;
// Long enough for a sensor's reply and a poll before it; what must not come
// is waited for this long.
constexpr int kQuietMs = 1500;
constexpr int kSensorCount = 8;
const QString kBus = QStringLiteral("hall");

QString SensorName(int address)
{
    return QStringLiteral("%1-%2").arg(kBus).arg(address, 2, 10, QLatin1Char('0'));
}

QString StateTopic(int address)
{
    return QStringLiteral("pv28d4n/%1/state").arg(SensorName(address));
}

// Registers 0..4 of the simulated sensor at `address` with --no-drift: each
// start value plus A - 1.
QList<int> RegistersAt(int address)
{
    const int step = address - 1;
    return {2500 + step, 6000 + step, 100 + step, 400 + step, 10000 + step};
}

QByteArray Word(int value)
{
    QByteArray bytes;
    bytes.append(static_cast<char>((value >> 8) & 0xFF));
    bytes.append(static_cast<char>(value & 0xFF));
    return bytes;
}

QByteArray Words(const QList<int>& values)
{
    QByteArray bytes;
    for (int value : values)
        bytes += Word(value);
    return bytes;
}

QByteArray Byte(int value)
{
    return QByteArray(1, static_cast<char>(value));
}

QByteArray ReadPdu(int start, int count)
{
    return Byte(0x03) + Word(start) + Word(count);
}

QByteArray WriteSinglePdu(int reg, int value)
{
    return Byte(0x06) + Word(reg) + Word(value);
}

QByteArray WriteMultiplePdu(int reg, const QList<int>& values)
{
    return Byte(0x10) + Word(reg) + Word(static_cast<int>(values.size())) + Byte(static_cast<int>(values.size()) * 2) + Words(values);
}

QByteArray ReadReplyPdu(const QList<int>& values)
{
    return Byte(0x03) + Byte(static_cast<int>(values.size()) * 2) + Words(values);
}

QByteArray Rtu(int address, const QByteArray& pdu)
{
    return withCrc(Byte(address) + pdu);
}

// A Modbus TCP frame; `length` overrides the header's length field.
QByteArray Mbap(int transaction, int unit, const QByteArray& pdu, int protocol = 0, int length = -1)
{
    return Word(transaction) + Word(protocol) + Word(length < 0 ? static_cast<int>(pdu.size()) + 1 : length) + Byte(unit) + pdu;
}

// Parameter i is written at 0x0A00 + 6 + i and read back at register 6 + i.
constexpr int kRangeHighRegister = 12;
constexpr int kRangeHighWriteRegister = 0x0A0C;
constexpr int kTemperatureOffsetRegister = 13;
constexpr int kTemperatureOffsetWriteRegister = 0x0A0D;
constexpr int kAddressRegister = 0x0B00;

// A client of the test's own on a gateway face: the bytes it sends and gets,
// exactly as they travel.
class RawClient {
public:
    explicit RawClient(quint16 port, const QHostAddress& from = QHostAddress(QHostAddress::LocalHost))
    {
        socket_.bind(from, 0);
        socket_.connectToHost(QHostAddress::LocalHost, port);
        connected_ = socket_.waitForConnected(kWaitMs);
    }

    bool Connected() const { return connected_; }
    bool Open() const { return socket_.state() == QAbstractSocket::ConnectedState; }

    void Send(const QByteArray& bytes)
    {
        socket_.write(bytes);
        while (socket_.bytesToWrite() > 0 && socket_.waitForBytesWritten(kWaitMs)) {
        }
    }

    // `length` bytes, or what came before the gateway closed or a generous time passed.
    QByteArray Receive(int length)
    {
        QDeadlineTimer deadline(kWaitMs);
        while (socket_.bytesAvailable() < length && !deadline.hasExpired() && socket_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
        }
        return socket_.read(length);
    }

    QByteArray Exchange(const QByteArray& request, int replyLength)
    {
        Send(request);
        return Receive(replyLength);
    }

    // Everything that comes within `ms`.
    QByteArray ReceiveFor(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired() && socket_.state() == QAbstractSocket::ConnectedState)
            socket_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        return socket_.readAll();
    }

    // True once the gateway has closed the connection; what it sent before stays readable.
    bool WaitForClose(int ms = kWaitMs)
    {
        QDeadlineTimer deadline(ms);
        while (socket_.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired())
            socket_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        return socket_.state() == QAbstractSocket::UnconnectedState;
    }

    QByteArray Unread() { return socket_.readAll(); }
    void Abort() { socket_.abort(); }

private:
    QTcpSocket socket_;
    bool connected_ = false;
};

bool Listening(quint16 port, const QHostAddress& from)
{
    QTcpSocket probe;
    probe.bind(from, 0);
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(1000);
}

// The sample of `name` that carries every one of `labels` (label="value"), or NaN.
double LabeledSample(const QByteArray& text, const QString& name, const QStringList& labels)
{
    for (const QByteArray& line : text.split('\n')) {
        const QString sample = QString::fromUtf8(line);
        if (!sample.startsWith(name + '{'))
            continue;
        const QString labelText = sample.section('}', 0, 0);
        if (std::all_of(labels.begin(), labels.end(), [&](const QString& label) { return labelText.contains(label); }))
            return sample.section(' ', -1).toDouble();
    }
    return std::nan("");
}

// A gateway counter; 0 while it has not been counted yet.
double GatewayCount(const QByteArray& text, const QString& name, const QString& face, const QString& reason = {})
{
    QStringList labels{QStringLiteral("bus=\"%1\"").arg(kBus), QStringLiteral("face=\"%1\"").arg(face)};
    if (!reason.isEmpty())
        labels << QStringLiteral("reason=\"%1\"").arg(reason);
    const double value = LabeledSample(text, name, labels);
    return std::isnan(value) ? 0 : value;
}

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

CliRun RunCli(const QStringList& args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("LANGUAGE"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(PV28D4N_CLI_PATH), args);
    CliRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

struct BusOptions {
    SimProcess::Line line = SimProcess::Line::Pty;
    QList<int> silentAddresses;
    QStringList simArguments;
    bool allowWrites = false;
    QString allow = QStringLiteral("\"127.0.0.1/32\"");
    // Where the test's own clients connect from: an address `allow` lists.
    QHostAddress clientAddress = QHostAddress(QHostAddress::LocalHost);
    int timeoutMs = 200;
};

BusOptions WithSilentSensor8()
{
    BusOptions options;
    options.silentAddresses = {8};
    return options;
}

}  // namespace

class AgentGatewayTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    MosquittoBroker broker_;
    std::unique_ptr<MqttSubscriber> subscriber_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<AgentProcess> agent_;
    BusOptions options_;
    int metricsPort_ = 0;
    quint16 rtuPort_ = 0;
    quint16 mbapPort_ = 0;

    QString Cli() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(rtuPort_); }
    QByteArray Metrics() const { return Scrape(metricsPort_); }

    QByteArray Config() const
    {
        QString text = QStringLiteral("[mqtt]\nhost = \"127.0.0.1\"\nport = %1\n[metrics]\nlisten = \"127.0.0.1:%2\"\n")
                           .arg(broker_.Port())
                           .arg(metricsPort_);
        text += QStringLiteral("[[bus]]\nname = \"%1\"\nport = \"%2\"\ntimeout_ms = %3\nretries = 0\n").arg(kBus, sim_->lineAddress()).arg(options_.timeoutMs);
        for (int address = 1; address <= kSensorCount; ++address)
            text += QStringLiteral("[[bus.sensor]]\naddress = %1\nname = \"%2\"\ninterval_ms = 500\n").arg(address).arg(SensorName(address));
        text += QStringLiteral("[bus.gateway]\nrtu_over_tcp = \"127.0.0.1:%1\"\nmodbus_tcp = \"127.0.0.1:%2\"\nallow_writes = %3\nallow = [%4]\n")
                    .arg(rtuPort_)
                    .arg(mbapPort_)
                    .arg(options_.allowWrites ? "true" : "false", options_.allow);
        return text.toUtf8();
    }

    QList<int> Answering() const
    {
        QList<int> addresses;
        for (int address = 1; address <= kSensorCount; ++address)
            if (!options_.silentAddresses.contains(address))
                addresses.append(address);
        return addresses;
    }

    // The bus of 8 sensors polled every 500 ms, its gateway on both faces.
    void StartBus(const BusOptions& options = {})
    {
        options_ = options;
        QStringList simArguments{"--address", "1-8", "--no-drift"};
        for (int address : options.silentAddresses)
            simArguments << "--silent-address" << QString::number(address);
        sim_ = std::make_unique<SimProcess>();
        QVERIFY2(sim_->startServing(simArguments + options.simArguments, options.line), qPrintable(sim_->problem()));
        metricsPort_ = FreePort();
        do {
            rtuPort_ = static_cast<quint16>(FreePort());
            mbapPort_ = static_cast<quint16>(FreePort());
        } while (rtuPort_ == mbapPort_ || rtuPort_ == metricsPort_ || mbapPort_ == metricsPort_);
        agent_ = std::make_unique<AgentProcess>();
        QVERIFY(agent_->Start(WriteConfig(dir_, Config())));
        for (int address : Answering())
            QTRY_VERIFY2_WITH_TIMEOUT(Sample(Metrics(), "pv28d4n_up", SensorName(address)) == 1, qPrintable(agent_->Log()), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(Listening(rtuPort_, options.clientAddress) && Listening(mbapPort_, options.clientAddress), qPrintable(agent_->Log()), kWaitMs);
    }

    // The polls go on, their states reach MQTT, and a client on each face is served.
    void VerifyPollsAndClientsGoOn()
    {
        const QHostAddress from = options_.clientAddress;
        const QByteArray before = Metrics();
        const auto state = subscriber_->WaitFor(StateTopic(2), {}, kWaitMs);
        QVERIFY(state);
        for (int address : Answering()) {
            const QString name = SensorName(address);
            QTRY_VERIFY2_WITH_TIMEOUT(Sample(Metrics(), "pv28d4n_replies_total", name) > Sample(before, "pv28d4n_replies_total", name),
                                      qPrintable(name), kWaitMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(subscriber_->WaitFor(StateTopic(2), {}, 0)->payload != state->payload, kWaitMs);

        RawClient mbap(mbapPort_, from);
        QVERIFY(mbap.Connected());
        QCOMPARE(mbap.Exchange(Mbap(0x1234, 2, ReadPdu(0, 5)), 19), Mbap(0x1234, 2, ReadReplyPdu(RegistersAt(2))));
        RawClient rtu(rtuPort_, from);
        QVERIFY(rtu.Connected());
        QCOMPARE(rtu.Exchange(Rtu(2, ReadPdu(0, 5)), 15), Rtu(2, ReadReplyPdu(RegistersAt(2))));
    }

    // A parameter as the sensor holds it: read through the gateway when the
    // agent runs, straight on the line once it has stopped.
    QString Parameter(const QString& port, int address, int index)
    {
        const CliRun run = RunCli({"-p", port, "-a", QString::number(address), "-t", "2000", "get", QString::number(index), "--format", "csv"});
        if (run.exitCode != 0)
            return QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.err);
        return run.out.trimmed().section('\n', 1).section(',', -1);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY2(broker_.Start(), qPrintable(broker_.Log()));
        subscriber_ = std::make_unique<MqttSubscriber>(broker_.Port());
        QTRY_VERIFY_WITH_TIMEOUT(subscriber_->Ready(), kWaitMs);
    }

    // Whatever a test did, the agent is still running and ends cleanly.
    void cleanup()
    {
        if (agent_) {
            const QString log = agent_->Log();
            QVERIFY2(agent_->Running(), qPrintable(log));
            agent_->Signal(SIGTERM);
            QVERIFY2(agent_->WaitForExit() == 0, qPrintable(log));
        }
        agent_.reset();
        sim_.reset();
    }

    void cliReadsAndWritesThroughTheGateway()
    {
        BusOptions options;
        options.allowWrites = true;
        StartBus(options);
        const CliRun read = RunCli({"-p", Cli(), "-a", "3", "-t", "2000", "read", "--format", "json"});
        QCOMPARE(read.exitCode, 0);
        QCOMPARE(read.out.trimmed(), QString(R"({"temperature":25.02,"humidity":60.02,"illuminance":1020,"co2":402,"pressure":100.02})"));

        const CliRun params = RunCli({"-p", Cli(), "-a", "3", "-t", "2000", "params", "--format", "csv"});
        QCOMPARE(params.exitCode, 0);
        const QStringList rows = params.out.trimmed().split('\n');
        QCOMPARE(rows.size(), 13);
        QCOMPARE(rows.at(5).section(',', 1, 1), QString("co2_voltage_high"));
        QCOMPARE(rows.at(5).section(',', -1), QString("45000"));
        QCOMPARE(rows.at(7).section(',', 1, 1), QString("co2_range_high"));
        QCOMPARE(rows.at(7).section(',', -1), QString("5000"));

        const CliRun set = RunCli({"-p", Cli(), "-a", "3", "-t", "2000", "set", "6", "4000"});
        QVERIFY2(set.exitCode == 0, qPrintable(set.err));
        QCOMPARE(Parameter(Cli(), 3, 6), QString("4000"));
        QCOMPARE(Parameter(Cli(), 4, 6), QString("5000"));
        QTRY_VERIFY2_WITH_TIMEOUT(agent_->Count("writes register") == 1, qPrintable(agent_->Log()), kWaitMs);

        const CliRun move = RunCli({"-p", Cli(), "-t", "2000", "address", "set", "20", "--from", "5"});
        // The CLI confirms a new address by the query at 250, which on a bus
        // the sensor with the lowest address answers: the change is made and
        // the confirmation names sensor 1.
        QCOMPARE(move.exitCode, 6);
        QCOMPARE(move.err.trimmed(), QString("the sensor answers at address 1, not 20"));
        QTRY_VERIFY2_WITH_TIMEOUT(agent_->Count("address change") == 1, qPrintable(agent_->Log()), kWaitMs);
        const CliRun moved = RunCli({"-p", Cli(), "-a", "20", "-t", "2000", "read", "--format", "json"});
        QCOMPARE(moved.exitCode, 0);
        QCOMPARE(moved.out.trimmed(), QString(R"({"temperature":25.04,"humidity":60.04,"illuminance":1040,"co2":404,"pressure":100.04})"));
        // The agent does not follow: the sensor goes unavailable at its old address.
        QTRY_VERIFY_WITH_TIMEOUT(Sample(Metrics(), "pv28d4n_up", SensorName(5)) == 0, 2 * kWaitMs);

        // A broadcast write goes to every sensor and gets no reply.
        RawClient rtu(rtuPort_);
        QVERIFY(rtu.Connected());
        rtu.Send(Rtu(0, WriteSinglePdu(kTemperatureOffsetWriteRegister, 5)));
        QCOMPARE(rtu.ReceiveFor(kQuietMs), QByteArray());
        for (int address : {1, 8})
            QCOMPARE(rtu.Exchange(Rtu(address, ReadPdu(kTemperatureOffsetRegister, 1)), 7), Rtu(address, ReadReplyPdu({5})));

        // A write whose CRC does not hold is dropped before the bus: a gateway
        // that framed it anew would have written it.
        QByteArray badCrc = Rtu(3, WriteSinglePdu(kRangeHighWriteRegister, 3000));
        badCrc[badCrc.size() - 1] = static_cast<char>(badCrc.back() ^ 0x5A);
        rtu.Send(badCrc);
        QCOMPARE(rtu.ReceiveFor(kQuietMs), QByteArray());
        QCOMPARE(rtu.Exchange(Rtu(3, ReadPdu(kRangeHighRegister, 1)), 7), Rtu(3, ReadReplyPdu({4000})));

        // The writes stand in the sensors themselves: read straight on the line.
        agent_->Signal(SIGTERM);
        QCOMPARE(agent_->WaitForExit(), 0);
        agent_.reset();
        QCOMPARE(Parameter(sim_->lineAddress(), 3, 6), QString("4000"));
        QCOMPARE(Parameter(sim_->lineAddress(), 20, 6), QString("5000"));
        QCOMPARE(Parameter(sim_->lineAddress(), 8, 7), QString("5"));
    }

    void writesRefusedUnlessAllowed_data()
    {
        QTest::addColumn<QString>("face");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("reason");
        const QByteArray write = WriteSinglePdu(kRangeHighWriteRegister, 3000);
        const QByteArray writeMany = WriteMultiplePdu(kRangeHighWriteRegister, {3000});
        const QByteArray move = WriteSinglePdu(kAddressRegister, 20);
        QTest::newRow("rtu write single") << "rtu_over_tcp" << Rtu(3, write) << Rtu(3, hex("86 01")) << "write";
        QTest::newRow("rtu write multiple") << "rtu_over_tcp" << Rtu(3, writeMany) << Rtu(3, hex("90 01")) << "write";
        QTest::newRow("rtu address change") << "rtu_over_tcp" << Rtu(3, move) << Rtu(3, hex("86 01")) << "write";
        QTest::newRow("mbap write single") << "modbus_tcp" << Mbap(9, 3, write) << Mbap(9, 3, hex("86 01")) << "write";
        QTest::newRow("mbap write multiple") << "modbus_tcp" << Mbap(9, 3, writeMany) << Mbap(9, 3, hex("90 01")) << "write";
        QTest::newRow("mbap address change") << "modbus_tcp" << Mbap(9, 3, move) << Mbap(9, 3, hex("86 01")) << "write";
        QTest::newRow("mbap read coils") << "modbus_tcp" << Mbap(9, 3, hex("01 00 00 00 08")) << Mbap(9, 3, hex("81 01")) << "function";
        // Its frame's end cannot be told, so it is never passed on.
        QTest::newRow("rtu read coils") << "rtu_over_tcp" << Rtu(3, hex("01 00 00 00 08")) << QByteArray() << QString();
    }

    void writesRefusedUnlessAllowed()
    {
        QFETCH(QString, face);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(QString, reason);
        StartBus();
        const QByteArray before = Metrics();
        RawClient client(face == "modbus_tcp" ? mbapPort_ : rtuPort_);
        QVERIFY(client.Connected());
        client.Send(request);
        if (reply.isEmpty())
            QCOMPARE(client.ReceiveFor(kQuietMs), QByteArray());
        else
            QCOMPARE(client.Receive(static_cast<int>(reply.size())), reply);
        if (!reason.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(GatewayCount(Metrics(), "pv28d4n_gateway_refusals_total", face, reason),
                                      GatewayCount(before, "pv28d4n_gateway_refusals_total", face, reason) + 1, kWaitMs);
        QCOMPARE(agent_->Count("writes register"), 0);
        QCOMPARE(agent_->Count("address change"), 0);
        // Nothing changed on the sensor; the client is served on.
        const QByteArray read = face == "modbus_tcp" ? Mbap(10, 3, ReadPdu(kRangeHighRegister, 1)) : Rtu(3, ReadPdu(kRangeHighRegister, 1));
        const QByteArray value = face == "modbus_tcp" ? Mbap(10, 3, ReadReplyPdu({5000})) : Rtu(3, ReadReplyPdu({5000}));
        QCOMPARE(client.Exchange(read, static_cast<int>(value.size())), value);
        QCOMPARE(Sample(Metrics(), "pv28d4n_up", SensorName(3)), 1.0);
    }

    // What an operator sees when the gateway refuses the CLI's write.
    void cliSetWithWritesRefused()
    {
        StartBus();
        const CliRun set = RunCli({"-p", Cli(), "-a", "3", "-t", "2000", "set", "6", "4000"});
        QCOMPARE(set.exitCode, 5);
        const QByteArray refusal = Rtu(3, hex("86 01"));
        QCOMPARE(set.err.trimmed(), QStringLiteral("exception reply: code 01, illegal function [%1]").arg(QString::fromLatin1(refusal.toHex(' ').toUpper())));
        QCOMPARE(Parameter(Cli(), 3, 6), QString("5000"));
        QCOMPARE(agent_->Count("writes register"), 0);
    }

    void mbpollReadsTheSensorAtAddress3()
    {
        StartBus();
        QProcess mbpoll;
        mbpoll.start("mbpoll", {"-m", "tcp", "-a", "3", "-r", "1", "-c", "5", "-t", "4", "-1", "127.0.0.1", "-p", QString::number(mbapPort_)});
        QVERIFY2(mbpoll.waitForFinished(kWaitMs), "mbpoll is missing or hangs: scripts/install-deps installs it");
        const QString out = QString::fromUtf8(mbpoll.readAllStandardOutput());
        QVERIFY2(mbpoll.exitCode() == 0, qPrintable(out + mbpoll.readAllStandardError()));
        QList<int> values;
        static const QRegularExpression kValueLine(QStringLiteral(R"(^\[(\d+)\]:\s+(-?\d+)\s*$)"), QRegularExpression::MultilineOption);
        for (auto match = kValueLine.globalMatch(out); match.hasNext();) {
            const auto value = match.next();
            QCOMPARE(value.captured(1).toInt(), static_cast<int>(values.size()) + 1);
            values.append(value.captured(2).toInt());
        }
        QCOMPARE(values, RegistersAt(3));

        // No sensor at 20: a gateway's "target failed to respond", over Modbus
        // TCP; no bytes over RTU-over-TCP, as from a serial server.
        mbpoll.start("mbpoll", {"-m", "tcp", "-a", "20", "-r", "1", "-c", "5", "-t", "4", "-1", "127.0.0.1", "-p", QString::number(mbapPort_)});
        QVERIFY(mbpoll.waitForFinished(kWaitMs));
        QCOMPARE(mbpoll.exitCode(), 1);
        const QString failure = QString::fromUtf8(mbpoll.readAllStandardError());
        QVERIFY2(failure.contains("failed to respond"), qPrintable(failure));
        RawClient mbap(mbapPort_);
        QVERIFY(mbap.Connected());
        QCOMPARE(mbap.Exchange(Mbap(0xBEEF, 20, ReadPdu(0, 5)), 9), Mbap(0xBEEF, 20, hex("83 0B")));
        RawClient rtu(rtuPort_);
        QVERIFY(rtu.Connected());
        rtu.Send(Rtu(20, ReadPdu(0, 5)));
        QCOMPARE(rtu.ReceiveFor(kQuietMs), QByteArray());
        // The bus's reply comes back as it was, CRC included; the address
        // query too.
        QCOMPARE(rtu.Exchange(Rtu(3, ReadPdu(0, 5)), 15), Rtu(3, ReadReplyPdu(RegistersAt(3))));
        QCOMPARE(rtu.Exchange(hex("FA 25 02 00 00 01 99 FE"), 6), Rtu(1, hex("25 01 01")));
    }

    // Each face counts its own traffic; the text passes promtool.
    void metricsCountEachFace_data()
    {
        QTest::addColumn<QString>("face");
        QTest::newRow("rtu_over_tcp") << "rtu_over_tcp";
        QTest::newRow("modbus_tcp") << "modbus_tcp";
    }

    void metricsCountEachFace()
    {
        QFETCH(QString, face);
        const bool mbap = face == "modbus_tcp";
        const QString other = mbap ? "rtu_over_tcp" : "modbus_tcp";
        StartBus();
        QTRY_COMPARE_WITH_TIMEOUT(LabeledSample(Metrics(), "pv28d4n_gateway_clients", {"face=\"" + face + '"'}), 0.0, kWaitMs);
        const QByteArray before = Metrics();
        const auto count = [&](const QByteArray& text, const QString& name, const QString& reason = {}) {
            return GatewayCount(text, "pv28d4n_gateway_" + name, face, reason);
        };
        const auto read = [&](int address) { return mbap ? Mbap(address, address, ReadPdu(0, 5)) : Rtu(address, ReadPdu(0, 5)); };
        const auto readReply = [&](int address) {
            return mbap ? Mbap(address, address, ReadReplyPdu(RegistersAt(address))) : Rtu(address, ReadReplyPdu(RegistersAt(address)));
        };
        {
            RawClient client(mbap ? mbapPort_ : rtuPort_);
            QVERIFY(client.Connected());
            QTRY_COMPARE_WITH_TIMEOUT(LabeledSample(Metrics(), "pv28d4n_gateway_clients", {"face=\"" + face + '"'}), 1.0, kWaitMs);
            for (int address : {2, 7})
                QCOMPARE(client.Exchange(read(address), static_cast<int>(readReply(address).size())), readReply(address));
            client.Send(read(20));
            if (mbap)
                QCOMPARE(client.Receive(9), Mbap(20, 20, hex("83 0B")));
            else
                QCOMPARE(client.ReceiveFor(kQuietMs), QByteArray());
            const QByteArray write = WriteSinglePdu(kRangeHighWriteRegister, 3000);
            const QByteArray refusal = mbap ? Mbap(4, 4, hex("86 01")) : Rtu(4, hex("86 01"));
            QCOMPARE(client.Exchange(mbap ? Mbap(4, 4, write) : Rtu(4, write), static_cast<int>(refusal.size())), refusal);
        }
        QTRY_COMPARE_WITH_TIMEOUT(LabeledSample(Metrics(), "pv28d4n_gateway_clients", {"face=\"" + face + '"'}), 0.0, kWaitMs);

        const QByteArray after = Metrics();
        const QString findings = PromtoolFindings(after);
        QVERIFY2(findings.isEmpty(), qPrintable(findings));
        QVERIFY(count(after, "requests_total") - count(before, "requests_total") >= 3);
        QCOMPARE(count(after, "replies_total") - count(before, "replies_total"), 2.0);
        QCOMPARE(count(after, "timeouts_total") - count(before, "timeouts_total"), 1.0);
        QCOMPARE(count(after, "refusals_total", "write") - count(before, "refusals_total", "write"), 1.0);
        for (const QString name : {"requests_total", "replies_total", "timeouts_total"})
            QCOMPARE(GatewayCount(after, "pv28d4n_gateway_" + name, other), GatewayCount(before, "pv28d4n_gateway_" + name, other));
        QVERIFY(after.contains("# TYPE pv28d4n_gateway_clients gauge"));
    }

    void clientGoneMidRequest_data()
    {
        QTest::addColumn<QString>("face");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("half an rtu frame") << "rtu_over_tcp" << Rtu(3, ReadPdu(0, 5)).left(4) << 0;
        QTest::newRow("half an mbap frame") << "modbus_tcp" << Mbap(1, 3, ReadPdu(0, 5)).left(9) << 0;
        QTest::newRow("rtu request, gone before its reply") << "rtu_over_tcp" << Rtu(3, ReadPdu(0, 5)) << 0;
        QTest::newRow("mbap request, gone before its reply") << "modbus_tcp" << Mbap(1, 3, ReadPdu(0, 5)) << 0;
        QTest::newRow("rtu request to a dead sensor, gone while waited for") << "rtu_over_tcp" << Rtu(8, ReadPdu(0, 5)) << 50;
        QTest::newRow("mbap request to a dead sensor, gone while waited for") << "modbus_tcp" << Mbap(1, 8, ReadPdu(0, 5)) << 50;
    }

    void clientGoneMidRequest()
    {
        QFETCH(QString, face);
        QFETCH(QByteArray, bytes);
        QFETCH(int, waitMs);
        StartBus(WithSilentSensor8());
        {
            RawClient client(face == "modbus_tcp" ? mbapPort_ : rtuPort_);
            QVERIFY(client.Connected());
            client.Send(bytes);
            QTest::qWait(waitMs);
            client.Abort();
        }
        QTRY_COMPARE_WITH_TIMEOUT(LabeledSample(Metrics(), "pv28d4n_gateway_clients", {"face=\"" + face + '"'}), 0.0, kWaitMs);
        VerifyPollsAndClientsGoOn();
    }

    // The sensor at 8 answers nothing: each face says so as a serial server
    // would, and the same connection is served on.
    void deadSensorAskedThroughTheGateway()
    {
        StartBus(WithSilentSensor8());
        const QByteArray before = Metrics();
        RawClient mbap(mbapPort_);
        QVERIFY(mbap.Connected());
        QCOMPARE(mbap.Exchange(Mbap(77, 8, ReadPdu(0, 5)), 9), Mbap(77, 8, hex("83 0B")));
        RawClient rtu(rtuPort_);
        QVERIFY(rtu.Connected());
        rtu.Send(Rtu(8, ReadPdu(0, 5)));
        QCOMPARE(rtu.ReceiveFor(kQuietMs), QByteArray());
        QCOMPARE(rtu.Exchange(Rtu(2, ReadPdu(0, 5)), 15), Rtu(2, ReadReplyPdu(RegistersAt(2))));
        QCOMPARE(mbap.Exchange(Mbap(78, 2, ReadPdu(0, 5)), 19), Mbap(78, 2, ReadReplyPdu(RegistersAt(2))));
        const QByteArray after = Metrics();
        for (const QString face : {"rtu_over_tcp", "modbus_tcp"})
            QCOMPARE(GatewayCount(after, "pv28d4n_gateway_timeouts_total", face) - GatewayCount(before, "pv28d4n_gateway_timeouts_total", face), 1.0);
        VerifyPollsAndClientsGoOn();
    }

    // The bus's serial server goes while a client waits for a sensor that is
    // slow to answer: "gateway path unavailable", then and while the line is
    // down; when it comes back the polls and the clients go on.
    void lineLostWhileAClientWaits()
    {
        BusOptions options = WithSilentSensor8();
        options.line = SimProcess::Line::Tcp;
        options.simArguments = {"--log"};
        options.timeoutMs = 3000;
        StartBus(options);
        const quint16 linePort = sim_->tcpPort();
        const QByteArray before = Metrics();
        RawClient waiting(mbapPort_);
        QVERIFY(waiting.Connected());
        waiting.Send(Mbap(5, 8, ReadPdu(0, 2)));
        QVERIFY2(sim_->waitForLog(QString::fromLatin1(Rtu(8, ReadPdu(0, 2)).toHex(' ').toUpper())), qPrintable(sim_->standardError().right(2000)));
        sim_->stop(SIGKILL);
        QCOMPARE(waiting.Receive(9), Mbap(5, 8, hex("83 0A")));
        QTRY_COMPARE_WITH_TIMEOUT(LabeledSample(Metrics(), "pv28d4n_bus_line_up", {"bus=\"" + kBus + '"'}), 0.0, kWaitMs);
        QCOMPARE(waiting.Exchange(Mbap(6, 2, ReadPdu(0, 5)), 9), Mbap(6, 2, hex("83 0A")));
        RawClient other(mbapPort_);
        QVERIFY(other.Connected());
        QCOMPARE(other.Exchange(Mbap(7, 3, ReadPdu(0, 5)), 9), Mbap(7, 3, hex("83 0A")));
        QVERIFY(GatewayCount(Metrics(), "pv28d4n_gateway_refusals_total", "modbus_tcp", "line") >
                GatewayCount(before, "pv28d4n_gateway_refusals_total", "modbus_tcp", "line"));

        sim_ = std::make_unique<SimProcess>();
        QVERIFY2(sim_->startServing({"--address", "1-8", "--no-drift", "--silent-address", "8"}, SimProcess::Line::Tcp, linePort), qPrintable(sim_->problem()));
        QTRY_COMPARE_WITH_TIMEOUT(LabeledSample(Metrics(), "pv28d4n_bus_line_up", {"bus=\"" + kBus + '"'}), 1.0, 2 * kWaitMs);
        QCOMPARE(waiting.Exchange(Mbap(8, 2, ReadPdu(0, 5)), 19), Mbap(8, 2, ReadReplyPdu(RegistersAt(2))));
        VerifyPollsAndClientsGoOn();
    }

    void garbageOnEachFace_data()
    {
        QTest::addColumn<QString>("face");
        QTest::newRow("rtu_over_tcp") << "rtu_over_tcp";
        QTest::newRow("modbus_tcp") << "modbus_tcp";
    }

    void garbageOnEachFace()
    {
        QFETCH(QString, face);
        StartBus();
        QByteArray garbage(1 << 20, Qt::Uninitialized);
        QRandomGenerator random(28);
        random.fillRange(reinterpret_cast<quint32*>(garbage.data()), garbage.size() / 4);
        {
            RawClient client(face == "modbus_tcp" ? mbapPort_ : rtuPort_);
            QVERIFY(client.Connected());
            client.Send(garbage);
            // Modbus TCP cannot trust the stream after a bad header.
            if (face == "modbus_tcp")
                QVERIFY(client.WaitForClose());
            else
                client.ReceiveFor(kQuietMs);
        }
        QCOMPARE(agent_->Count("writes register"), 0);
        VerifyPollsAndClientsGoOn();
    }

    void malformedHeaderClosesTheConnection_data()
    {
        QTest::addColumn<QByteArray>("request");
        const QByteArray read = ReadPdu(0, 5);
        QTest::newRow("protocol id 1") << Mbap(1, 3, read, 1);
        QTest::newRow("length 255") << Mbap(1, 3, read + QByteArray(248, '\0'), 0, 255);
        QTest::newRow("length longer than the read") << Mbap(1, 3, read + QByteArray(1, '\0'));
        QTest::newRow("length shorter than the read") << Mbap(1, 3, read, 0, 5) + QByteArray(1, '\0');
        QTest::newRow("length without a function") << Mbap(1, 3, {}, 0, 1);
    }

    void malformedHeaderClosesTheConnection()
    {
        QFETCH(QByteArray, request);
        StartBus();
        const QByteArray before = Metrics();
        RawClient client(mbapPort_);
        QVERIFY(client.Connected());
        client.Send(request);
        QVERIFY(client.WaitForClose());
        QCOMPARE(client.Unread(), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(GatewayCount(Metrics(), "pv28d4n_gateway_refusals_total", "modbus_tcp", "malformed"),
                                  GatewayCount(before, "pv28d4n_gateway_refusals_total", "modbus_tcp", "malformed") + 1, kWaitMs);
        VerifyPollsAndClientsGoOn();
    }

    // Only 127.0.0.2 is listed: a client from 127.0.0.1 is closed at once,
    // on either face, before a byte of its request is read.
    void unlistedClientIsClosedAtOnce()
    {
        BusOptions options;
        options.allow = "\"10.0.0.0/8\", \"127.0.0.2/32\"";
        options.clientAddress = QHostAddress("127.0.0.2");
        StartBus(options);
        for (const QString face : {"rtu_over_tcp", "modbus_tcp"}) {
            const bool mbap = face == "modbus_tcp";
            const double refused = GatewayCount(Metrics(), "pv28d4n_gateway_refusals_total", face, "client");
            RawClient client(mbap ? mbapPort_ : rtuPort_);
            QVERIFY(client.Connected());
            client.Send(mbap ? Mbap(1, 2, ReadPdu(0, 5)) : Rtu(2, ReadPdu(0, 5)));
            QVERIFY(client.WaitForClose());
            QCOMPARE(client.Unread(), QByteArray());
            QTRY_COMPARE_WITH_TIMEOUT(GatewayCount(Metrics(), "pv28d4n_gateway_refusals_total", face, "client"), refused + 1, kWaitMs);
        }
        const CliRun read = RunCli({"-p", Cli(), "-a", "2", "-t", "1000", "-r", "0", "read"});
        QVERIFY2(read.exitCode == 2 || read.exitCode == 3, qPrintable(read.err));
        VerifyPollsAndClientsGoOn();
    }

    // 40 clients at once on one face: 32 are served, the rest closed at once;
    // a place that frees up is taken again.
    void connectionCapPerFace_data()
    {
        QTest::addColumn<QString>("face");
        QTest::newRow("rtu_over_tcp") << "rtu_over_tcp";
        QTest::newRow("modbus_tcp") << "modbus_tcp";
    }

    void connectionCapPerFace()
    {
        QFETCH(QString, face);
        constexpr int kCap = 32;
        constexpr int kClients = 40;
        const bool mbap = face == "modbus_tcp";
        StartBus();
        const quint16 port = mbap ? mbapPort_ : rtuPort_;
        const QStringList faceLabel{"face=\"" + face + '"'};
        QTRY_COMPARE_WITH_TIMEOUT(LabeledSample(Metrics(), "pv28d4n_gateway_clients", faceLabel), 0.0, kWaitMs);
        const double refused = GatewayCount(Metrics(), "pv28d4n_gateway_refusals_total", face, "capacity");
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, port);
        }
        const auto open = [&] {
            return std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->state() == QAbstractSocket::ConnectedState; });
        };
        const auto closed = [&] {
            return std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->state() == QAbstractSocket::UnconnectedState; });
        };
        QTRY_COMPARE_WITH_TIMEOUT(closed(), kClients - kCap, kWaitMs);
        QCOMPARE(open(), kCap);
        QTRY_COMPARE_WITH_TIMEOUT(LabeledSample(Metrics(), "pv28d4n_gateway_clients", faceLabel), double(kCap), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(GatewayCount(Metrics(), "pv28d4n_gateway_refusals_total", face, "capacity"), refused + kClients - kCap, kWaitMs);
        // Those kept are served; the other face is not touched.
        const auto kept = std::find_if(clients.begin(), clients.end(), [](const auto& c) { return c->state() == QAbstractSocket::ConnectedState; });
        const QByteArray request = mbap ? Mbap(3, 3, ReadPdu(0, 5)) : Rtu(3, ReadPdu(0, 5));
        const QByteArray reply = mbap ? Mbap(3, 3, ReadReplyPdu(RegistersAt(3))) : Rtu(3, ReadReplyPdu(RegistersAt(3)));
        (*kept)->write(request);
        QTRY_COMPARE_WITH_TIMEOUT((*kept)->bytesAvailable(), reply.size(), kWaitMs);
        QCOMPARE((*kept)->readAll(), reply);
        RawClient otherFace(mbap ? rtuPort_ : mbapPort_);
        QVERIFY(otherFace.Connected());
        QVERIFY(!otherFace.WaitForClose(kQuietMs));

        (*kept)->abort();
        QTRY_COMPARE_WITH_TIMEOUT(LabeledSample(Metrics(), "pv28d4n_gateway_clients", faceLabel), double(kCap - 1), kWaitMs);
        RawClient late(port);
        QVERIFY(late.Connected());
        QCOMPARE(late.Exchange(request, static_cast<int>(reply.size())), reply);
        clients.clear();
        VerifyPollsAndClientsGoOn();
    }
};

QTEST_GUILESS_MAIN(AgentGatewayTest)
#include "agent_gateway_test.moc"
