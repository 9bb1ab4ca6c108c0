#pragma once

// A bus of 8 simulated sensors polled by the agent and shared through its
// gateway on both faces, with a real broker: what the gateway's tests share.
// Clients of the test's own send and get the exact bytes; the frames are
// built here, apart from the product's code.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "agent_process.h"
#include "mosquitto_broker.h"
#include "sim_process.h"

constexpr int kWaitMs = 30000;
// Long enough for a sensor's reply and a poll before it; what must not come
// is waited for this long.
constexpr int kQuietMs = 1500;
constexpr int kSensorCount = 8;
inline const QString kBus = QStringLiteral("hall");

// Parameter i is written at 0x0A00 + 6 + i and read back at register 6 + i.
constexpr int kRangeHighRegister = 12;
constexpr int kRangeHighWriteRegister = 0x0A0C;
constexpr int kTemperatureOffsetRegister = 13;
constexpr int kTemperatureOffsetWriteRegister = 0x0A0D;
constexpr int kAddressRegister = 0x0B00;

QString SensorName(int address);
QString StateTopic(int address);
// Registers 0..4 of the simulated sensor at `address` with --no-drift: each
// start value plus A - 1.
QList<int> RegistersAt(int address);

QByteArray Byte(int value);
QByteArray Word(int value);
QByteArray Words(const QList<int>& values);
QByteArray ReadPdu(int start, int count);
QByteArray WriteSinglePdu(int reg, int value);
QByteArray WriteMultiplePdu(int reg, const QList<int>& values);
QByteArray ReadReplyPdu(const QList<int>& values);
QByteArray Rtu(int address, const QByteArray& pdu);
// A Modbus TCP frame; `length` overrides the header's length field.
QByteArray Mbap(int transaction, int unit, const QByteArray& pdu, int protocol = 0, int length = -1);

// A client of the test's own on a gateway face: the bytes it sends and gets,
// exactly as they travel.
class RawClient {
public:
    explicit RawClient(quint16 port, const QHostAddress& from = QHostAddress(QHostAddress::LocalHost));

    bool Connected() const { return connected_; }
    void Send(const QByteArray& bytes);
    // `length` bytes, or what came before the gateway closed or a generous time passed.
    QByteArray Receive(int length);
    QByteArray Exchange(const QByteArray& request, int replyLength);
    // Everything that comes within `ms`.
    QByteArray ReceiveFor(int ms);
    // True once the gateway has closed the connection; what it sent before stays readable.
    bool WaitForClose(int ms = kWaitMs);
    QByteArray Unread() { return socket_.readAll(); }
    void Abort() { socket_.abort(); }
    quint16 LocalPort() const { return socket_.localPort(); }

private:
    QTcpSocket socket_;
    bool connected_ = false;
};

// The sample of `name` that carries every one of `labels` (label="value"), or NaN.
double LabeledSample(const QByteArray& text, const QString& name, const QStringList& labels);
// A gateway counter of the bus; 0 while it has not been counted yet.
double GatewayCount(const QByteArray& text, const QString& name, const QString& face, const QString& reason = {});
// The first line of `log` that holds `text`.
QString LogLine(const QString& log, const QString& text);

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};
CliRun RunCli(const QStringList& args);

struct BusOptions {
    SimProcess::Line line = SimProcess::Line::Pty;
    QList<int> silentAddresses;
    // Addresses the file names where no sensor is simulated, and sensors
    // simulated at addresses the file does not name.
    QList<int> absentAddresses;
    QList<int> unnamedAddresses;
    QStringList simArguments;
    bool allowWrites = false;
    QString allow = QStringLiteral("\"127.0.0.1/32\"");
    // More of [bus.gateway], a line per key: "address_changes = true\n".
    QString gatewayKeys;
    // Where the test's own clients connect from: an address `allow` lists.
    QHostAddress clientAddress = QHostAddress(QHostAddress::LocalHost);
    int timeoutMs = 200;
    // idle_timeout_s in [bus.gateway]; none: the key is left out.
    std::optional<int> idleTimeoutS;
};

BusOptions WithSilentSensor8();

// The test classes of the gateway: one broker for the run, a bus and an
// agent per test.
class GatewayBusTest : public QObject {
protected:
    // For initTestCase: the broker and a subscriber to every topic.
    void StartBroker();
    // The bus of 8 sensors polled every 500 ms, its gateway on both faces;
    // empty once every answering sensor is up and both faces listen, or why not.
    QString StartBus(const BusOptions& options = {});
    // For cleanup: whatever a test did, once its clients have gone the
    // gateway holds none, and the agent is still running and ends cleanly.
    void EndBus();
    // Writes the file again, with the ports as they are now, and reloads it;
    // true once the agent has said how the reload went.
    bool ReloadBus();

    // The polls go on, their states reach MQTT, and a client on each face is served.
    void VerifyPollsAndClientsGoOn();

    QString Cli() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(rtuPort_); }
    QByteArray Metrics() const { return Scrape(metricsPort_); }
    double Clients(const QString& face) const;
    QList<int> Answering() const;

    MosquittoBroker broker_;
    std::unique_ptr<MqttSubscriber> subscriber_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<AgentProcess> agent_;
    int metricsPort_ = 0;
    quint16 rtuPort_ = 0;
    quint16 mbapPort_ = 0;

private:
    QByteArray Config() const;

    QTemporaryDir dir_;
    BusOptions options_;
};
