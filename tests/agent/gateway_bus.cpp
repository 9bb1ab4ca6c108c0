/*
 * Runs the agent as a process of its own between a simulated sensor line and an MQTT broker, and
 * talks to its two gateway ports with hand-built Modbus frames. The broker has to be up before
 * StartBus, because the configuration holds its port. StartBus then starts the simulator, picks
 * ports, writes the configuration and waits until the sensors and both listeners are up. Tests
 * send frames through RawClient and compare the replies with RegistersAt, while metrics and log
 * text show what the agent itself saw. EndBus stops the agent before the simulator it polls.
 */
#include "gateway_bus.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <csignal>

namespace {

// Binding to the given address with port 0 fixes the source address the gateway sees and lets the
// system pick the port. The probe connection closes on return.
bool Listening(quint16 port, const QHostAddress& from)
{
    QTcpSocket probe;
    probe.bind(from, 0);
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(1000);
}

}  // namespace

QString SensorName(int address)
{
    return QStringLiteral("%1-%2").arg(kBus).arg(address, 2, 10, QLatin1Char('0'));
}

QString StateTopic(int address)
{
    return QStringLiteral("pv28d4n/%1/state").arg(SensorName(address));
}

// Each address gets its own values, so a reply from the wrong sensor shows up in a comparison:
// address 1 gives 2500, 6000, 100, 400, 10000 and address 2 gives 2501, 6001, 101, 401, 10001.
// This holds only while the simulator runs with --no-drift.
QList<int> RegistersAt(int address)
{
    const int step = address - 1;
    return {2500 + step, 6000 + step, 100 + step, 400 + step, 10000 + step};
}

QByteArray Byte(int value)
{
    return QByteArray(1, static_cast<char>(value));
}

// High byte first, as Modbus sends registers: 2501 is 0x09C5 and becomes 09 C5. Bits above the
// sixteenth are dropped.
QByteArray Word(int value)
{
    return Byte((value >> 8) & 0xFF) + Byte(value & 0xFF);
}

QByteArray Words(const QList<int>& values)
{
    QByteArray bytes;
    for (int value : values)
        bytes += Word(value);
    return bytes;
}

QByteArray ReadPdu(int start, int count)
{
    return Byte(0x03) + Word(start) + Word(count);
}

QByteArray WriteSinglePdu(int reg, int value)
{
    return Byte(0x06) + Word(reg) + Word(value);
}

// The register count is followed by the byte count, so two values give 00 02, then 04, then four
// data bytes.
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

// A negative length means the true one, which counts the unit byte as well as the PDU: a five-byte
// read request gives 6. Any other length or protocol goes out as given, so a test can send a
// header that doesn't match its frame.
QByteArray Mbap(int transaction, int unit, const QByteArray& pdu, int protocol, int length)
{
    return Word(transaction) + Word(protocol) + Word(length < 0 ? static_cast<int>(pdu.size()) + 1 : length) + Byte(unit) + pdu;
}

RawClient::RawClient(quint16 port, const QHostAddress& from)
{
    socket_.bind(from, 0);
    socket_.connectToHost(QHostAddress::LocalHost, port);
    connected_ = socket_.waitForConnected(kWaitMs);
}

void RawClient::Send(const QByteArray& bytes)
{
    socket_.write(bytes);
    while (socket_.bytesToWrite() > 0 && socket_.waitForBytesWritten(kWaitMs)) {
    }
}

// One deadline covers the whole reply, however many pieces it comes in. On a timeout or a closed
// connection the result is shorter than asked; bytes beyond the length stay in the socket for the
// next call.
QByteArray RawClient::Receive(int length)
{
    QDeadlineTimer deadline(kWaitMs);
    while (socket_.bytesAvailable() < length && !deadline.hasExpired() && socket_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    }
    return socket_.read(length);
}

QByteArray RawClient::Exchange(const QByteArray& request, int replyLength)
{
    Send(request);
    return Receive(replyLength);
}

// Doesn't stop at the first bytes but gathers until the time is up or the connection ends, so an
// empty result means nothing came in all that time.
QByteArray RawClient::ReceiveFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && socket_.state() == QAbstractSocket::ConnectedState)
        socket_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    return socket_.readAll();
}

// The peer's close is noticed while waiting to read. Data that arrives meanwhile ends one wait,
// not the loop, and stays unread.
bool RawClient::WaitForClose(int ms)
{
    QDeadlineTimer deadline(ms);
    while (socket_.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired())
        socket_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    return socket_.state() == QAbstractSocket::UnconnectedState;
}

// Gives the first sample that carries all the labels, in whatever order they stand. The brace
// after the name keeps out longer metric names and samples without labels. No match gives NaN,
// which equals no number, so a missing sample can't pass for zero.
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

// Here a missing sample does count as zero. With an empty reason the first sample of that face is
// taken, not a sum over reasons.
double GatewayCount(const QByteArray& text, const QString& name, const QString& face, const QString& reason)
{
    QStringList labels{QStringLiteral("bus=\"%1\"").arg(kBus), QStringLiteral("face=\"%1\"").arg(face)};
    if (!reason.isEmpty())
        labels << QStringLiteral("reason=\"%1\"").arg(reason);
    const double value = LabeledSample(text, name, labels);
    return std::isnan(value) ? 0 : value;
}

QString LogLine(const QString& log, const QString& text)
{
    const QStringList lines = log.split('\n');
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
    return found == lines.end() ? QString() : *found;
}

// A program that can't start, crashes or runs past a minute yields a default CliRun without any
// output. The fixed locale keeps the text the same on every machine.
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

BusOptions WithSilentSensor8()
{
    BusOptions options;
    options.silentAddresses = {8};
    return options;
}

void GatewayBusTest::StartBroker()
{
    QVERIFY(dir_.isValid());
    QVERIFY2(broker_.Start(), qPrintable(broker_.Log()));
    subscriber_ = std::make_unique<MqttSubscriber>(broker_.Port());
    QTRY_VERIFY_WITH_TIMEOUT(subscriber_->Ready(), kWaitMs);
}

// Reads the broker's port, the simulator's line, the chosen ports and options_, so all of them
// must be set first. In TOML the sensor and gateway tables belong to the latest [[bus]], which
// fixes the order of the pieces.
QByteArray GatewayBusTest::Config() const
{
    QString text = QStringLiteral("[mqtt]\nhost = \"127.0.0.1\"\nport = %1\n[metrics]\nlisten = \"127.0.0.1:%2\"\n").arg(broker_.Port()).arg(metricsPort_);
    text += QStringLiteral("[[bus]]\nname = \"%1\"\nport = \"%2\"\ntimeout_ms = %3\nretries = 0\n").arg(kBus, sim_->lineAddress()).arg(options_.timeoutMs);
    for (int address = 1; address <= kSensorCount; ++address)
        text += QStringLiteral("[[bus.sensor]]\naddress = %1\nname = \"%2\"\ninterval_ms = 500\n").arg(address).arg(SensorName(address));
    text += QStringLiteral("[bus.gateway]\nrtu_over_tcp = \"127.0.0.1:%1\"\nmodbus_tcp = \"127.0.0.1:%2\"\nallow_writes = %3\nallow = [%4]\n")
                .arg(rtuPort_)
                .arg(mbapPort_)
                .arg(options_.allowWrites ? "true" : "false", options_.allow);
    // These lines land in [bus.gateway], and so must the idle timeout after them: the extra keys
    // must end with a newline and open no table of their own.
    text += options_.gatewayKeys;
    if (options_.idleTimeoutS)
        text += QStringLiteral("idle_timeout_s = %1\n").arg(*options_.idleTimeoutS);
    return text.toUtf8();
}

// Sensors expected to reply. Unnamed addresses aren't among them, since the configuration doesn't
// list them.
QList<int> GatewayBusTest::Answering() const
{
    QList<int> addresses;
    for (int address = 1; address <= kSensorCount; ++address)
        if (!options_.silentAddresses.contains(address) && !options_.absentAddresses.contains(address))
            addresses.append(address);
    return addresses;
}

// Returns an empty string on success, otherwise what went wrong. options_ is set first because
// Config and Answering read it.
QString GatewayBusTest::StartBus(const BusOptions& options)
{
    options_ = options;
    QStringList simulated;
    for (int address = 1; address <= kSensorCount; ++address)
        if (!options.absentAddresses.contains(address))
            simulated.append(QString::number(address));
    // These answer on the line but aren't configured as sensors. Silent addresses are simulated
    // too, while absent ones are left out altogether.
    for (int address : options.unnamedAddresses)
        simulated.append(QString::number(address));
    QStringList simArguments{"--address", simulated.join(','), "--no-drift"};
    for (int address : options.silentAddresses)
        simArguments << "--silent-address" << QString::number(address);
    sim_ = std::make_unique<SimProcess>();
    if (!sim_->startServing(simArguments + options.simArguments, options.line))
        return "the simulator did not start: " + sim_->problem();
    metricsPort_ = FreePort();
    // The ports are drawn one by one, so two draws may give the same number; draw again until all
    // three differ.
    do {
        rtuPort_ = static_cast<quint16>(FreePort());
        mbapPort_ = static_cast<quint16>(FreePort());
    } while (rtuPort_ == mbapPort_ || rtuPort_ == metricsPort_ || mbapPort_ == metricsPort_);
    agent_ = std::make_unique<AgentProcess>();
    if (!agent_->Start(WriteConfig(dir_, Config())))
        return QStringLiteral("the agent did not start");
    // Only answering sensors are waited for, as a silent one would use up the whole wait.
    for (int address : Answering()) {
        if (!QTest::qWaitFor([&] { return Sample(Metrics(), "pv28d4n_up", SensorName(address)) == 1; }, kWaitMs))
            return SensorName(address) + " never came up:\n" + agent_->Log();
    }
    if (!QTest::qWaitFor([&] { return Listening(rtuPort_, options.clientAddress) && Listening(mbapPort_, options.clientAddress); }, kWaitMs))
        return "the gateway does not listen:\n" + agent_->Log();
    return {};
}

// Test clients must be closed by now, since both client counts have to fall to zero. The agent
// must still be running and must exit with 0 on SIGTERM.
void GatewayBusTest::EndBus()
{
    if (agent_) {
        const QString log = agent_->Log();
        QVERIFY2(agent_->Running(), qPrintable(log));
        for (const QString face : {"rtu_over_tcp", "modbus_tcp"})
            QTRY_COMPARE_WITH_TIMEOUT(Clients(face), 0.0, kWaitMs);
        agent_->Signal(SIGTERM);
        QVERIFY2(agent_->WaitForExit() == 0, qPrintable(log));
    }
    agent_.reset();
    sim_.reset();
}

// Writes the configuration anew from the current options_, on the same ports, and sends SIGHUP.
// True means only that an outcome was logged, be it success or refusal; the caller has to check
// which. The count is taken before the signal, so an earlier reload isn't mistaken for this one.
bool GatewayBusTest::ReloadBus()
{
    const auto told = [this] { return agent_->Count("reloaded:") + agent_->Count("reload failed") + agent_->Count("the configuration before it keeps running"); };
    const int before = told();
    WriteConfig(dir_, Config());
    agent_->Signal(SIGHUP);
    return QTest::qWaitFor([&] { return told() > before; }, kWaitMs);
}

double GatewayBusTest::Clients(const QString& face) const
{
    return LabeledSample(Metrics(), "pv28d4n_gateway_clients", {"face=\"" + face + '"'});
}

// Needs address 2 to be answering. Reply counts must rise above those taken at the start, so
// replies from before the call don't satisfy it.
void GatewayBusTest::VerifyPollsAndClientsGoOn()
{
    const QByteArray before = Metrics();
    const auto state = subscriber_->WaitFor(StateTopic(2), {}, kWaitMs);
    QVERIFY(state);
    for (int address : Answering()) {
        const QString name = SensorName(address);
        QTRY_VERIFY2_WITH_TIMEOUT(Sample(Metrics(), "pv28d4n_replies_total", name) > Sample(before, "pv28d4n_replies_total", name), qPrintable(name),
                                  kWaitMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(subscriber_->WaitFor(StateTopic(2), {}, 0)->payload != state->payload, kWaitMs);

    RawClient mbap(mbapPort_, options_.clientAddress);
    QVERIFY(mbap.Connected());
    // 19 bytes are 7 of header, the function code, the byte count and 10 of data. The RTU reply
    // below has 15: address, function code, byte count, 10 of data and 2 of CRC.
    QCOMPARE(mbap.Exchange(Mbap(0x1234, 2, ReadPdu(0, 5)), 19), Mbap(0x1234, 2, ReadReplyPdu(RegistersAt(2))));
    RawClient rtu(rtuPort_, options_.clientAddress);
    QVERIFY(rtu.Connected());
    QCOMPARE(rtu.Exchange(Rtu(2, ReadPdu(0, 5)), 15), Rtu(2, ReadReplyPdu(RegistersAt(2))));
}
