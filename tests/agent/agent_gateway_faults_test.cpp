// pv28d4n-agent sharing its bus with clients that bring faults: leaving
// mid-request, asking a dead sensor, waiting while the bus's line is lost,
// garbage, a Modbus TCP header that cannot be trusted, an address the file
// does not list, one connection too many, connections reset at once,
// connections closed as soon as they are made, clients that stay and ask
// nothing, and a reload onto a port another program holds. None of them stops
// the polls or the other clients.
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gateway_bus.h"

namespace {

enum class Closing { Normally, WithReset };

// Connects to the port on loopback and closes at once. A port scanner resets
// the connection instead: SO_LINGER with no time makes close() send an RST.
bool ConnectAndClose(quint16 port, Closing closing)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool done = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    if (closing == Closing::WithReset) {
        const linger reset{1, 0};
        done = done && ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0;
    }
    ::close(fd);
    return done;
}

// The kernel's keep-alive timer of the agent's end of a loopback connection,
// from its local port (the face's) and the client's port: the seconds to the
// next probe, or -1 when no keep-alive timer runs.
double KeepAliveSeconds(quint16 facePort, quint16 clientPort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QString local = QStringLiteral(":%1").arg(facePort, 4, 16, QLatin1Char('0')).toUpper();
    const QString remote = QStringLiteral(":%1").arg(clientPort, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : table.readAll().split('\n')) {
        // sl local_address rem_address st tx:rx tr:when ...; tr 2 is the keep-alive timer.
        const QStringList fields = QString::fromLatin1(line).simplified().split(' ');
        if (fields.size() < 6 || !fields[1].endsWith(local) || !fields[2].endsWith(remote))
            continue;
        const QStringList timer = fields[5].split(':');
        return timer[0] == QLatin1String("02") ? timer[1].toInt(nullptr, 16) / 100.0 : -1;
    }
    return -1;
}

// A series without labels, or NaN.
double PlainSample(const QByteArray& text, const QByteArray& name)
{
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1).toDouble();
    return std::nan("");
}

}  // namespace

class AgentGatewayFaultsTest : public GatewayBusTest {
    Q_OBJECT

private slots:
    void initTestCase() { StartBroker(); }
    void cleanup() { EndBus(); }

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
        QCOMPARE(StartBus(WithSilentSensor8()), QString());
        {
            RawClient client(face == "modbus_tcp" ? mbapPort_ : rtuPort_);
            QVERIFY(client.Connected());
            client.Send(bytes);
            QTest::qWait(waitMs);
            client.Abort();
        }
        QTRY_COMPARE_WITH_TIMEOUT(Clients(face), 0.0, kWaitMs);
        VerifyPollsAndClientsGoOn();
    }

    // The sensor at 8 answers nothing: each face says so as a serial server
    // would, and the same connection is served on.
    void deadSensorAskedThroughTheGateway()
    {
        QCOMPARE(StartBus(WithSilentSensor8()), QString());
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
        QCOMPARE(StartBus(options), QString());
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

    // 1 MB of random bytes: Modbus TCP cannot trust the stream after its
    // first bad header and closes it; RTU-over-TCP drops what frames no
    // request and serves the client on.
    void garbageOnEachFace()
    {
        QFETCH(QString, face);
        const bool mbap = face == "modbus_tcp";
        QCOMPARE(StartBus(), QString());
        QByteArray garbage(1 << 20, Qt::Uninitialized);
        QRandomGenerator random(28);
        random.fillRange(reinterpret_cast<quint32*>(garbage.data()), garbage.size() / 4);
        RawClient client(mbap ? mbapPort_ : rtuPort_);
        QVERIFY(client.Connected());
        client.Send(garbage);
        if (mbap)
            QVERIFY(client.WaitForClose());
        VerifyPollsAndClientsGoOn();
        QCOMPARE(agent_->Count("writes register"), 0);
        if (mbap)
            return;
        // Whatever the garbage held that framed a read has been answered by now.
        client.ReceiveFor(kQuietMs);
        QCOMPARE(client.Exchange(Rtu(5, ReadPdu(0, 5)), 15), Rtu(5, ReadReplyPdu(RegistersAt(5))));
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
        QCOMPARE(StartBus(), QString());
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

    // Clients that close as soon as they have connected, on both faces: 20
    // resets, as from a port scan, or 2000 clients one after another, as from
    // a health check or a client that connects anew for every read. One is
    // open at a time, so none is refused, for its address or for want of
    // room, in the metrics or in the log; the gateway serves on.
    void connectionsClosedAtOnce_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<int>("connections");
        QTest::newRow("reset, as by a port scan") << true << 20;
        QTest::newRow("closed, one after another") << false << 2000;
    }

    void connectionsClosedAtOnce()
    {
        QFETCH(bool, reset);
        QFETCH(int, connections);
        QCOMPARE(StartBus(), QString());
        const QByteArray before = Metrics();
        for (const QString face : {"rtu_over_tcp", "modbus_tcp"}) {
            for (int i = 0; i < connections; ++i) {
                QVERIFY(ConnectAndClose(face == "modbus_tcp" ? mbapPort_ : rtuPort_, reset ? Closing::WithReset : Closing::Normally));
                // The agent logs each client: its log is read as the journal
                // would, or the agent waits on a full pipe.
                if (i % 50 == 0)
                    QCoreApplication::processEvents();
            }
        }
        VerifyPollsAndClientsGoOn();
        const QByteArray after = Metrics();
        for (const QString face : {"rtu_over_tcp", "modbus_tcp"}) {
            for (const QString reason : {"client", "capacity", "malformed"})
                QCOMPARE(GatewayCount(after, "pv28d4n_gateway_refusals_total", face, reason),
                         GatewayCount(before, "pv28d4n_gateway_refusals_total", face, reason));
        }
        QVERIFY2(!agent_->Log().contains("refuses"), qPrintable(agent_->Log()));
    }

    // Only 127.0.0.2 is listed: a client from 127.0.0.1 is closed at once,
    // on either face, before a byte of its request is read.
    void unlistedClientIsClosedAtOnce()
    {
        BusOptions options;
        options.allow = "\"10.0.0.0/8\", \"127.0.0.2/32\"";
        options.clientAddress = QHostAddress("127.0.0.2");
        QCOMPARE(StartBus(options), QString());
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
        // The CLI sees a serial server that hangs up on it.
        QCOMPARE(read.exitCode, 2);
        QCOMPARE(read.err.trimmed(), QString("the line was lost: the server closed the connection"));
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
        QCOMPARE(StartBus(), QString());
        const quint16 port = mbap ? mbapPort_ : rtuPort_;
        QTRY_COMPARE_WITH_TIMEOUT(Clients(face), 0.0, kWaitMs);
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
        QTRY_COMPARE_WITH_TIMEOUT(Clients(face), double(kCap), kWaitMs);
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
        QTRY_COMPARE_WITH_TIMEOUT(Clients(face), double(kCap - 1), kWaitMs);
        RawClient late(port);
        QVERIFY(late.Connected());
        QCOMPARE(late.Exchange(request, static_cast<int>(reply.size())), reply);
        clients.clear();
        VerifyPollsAndClientsGoOn();
    }

    // With idle_timeout_s = 2 a client that asks nothing is closed after 2 s,
    // and one that asks every half second is not. 31 silent clients and the
    // one that asks fill a face (silent is all a half-open client is to the
    // gateway), but only until the silent ones are closed. The gateway's end
    // of each connection runs TCP keep-alive.
    void idleClientsAreClosed_data()
    {
        QTest::addColumn<QString>("face");
        QTest::newRow("rtu_over_tcp") << "rtu_over_tcp";
        QTest::newRow("modbus_tcp") << "modbus_tcp";
    }

    void idleClientsAreClosed()
    {
        QFETCH(QString, face);
        constexpr int kCap = 32;
        constexpr int kAsks = 12;
        const bool mbap = face == "modbus_tcp";
        BusOptions options;
        options.idleTimeoutS = 2;
        QCOMPARE(StartBus(options), QString());
        const quint16 port = mbap ? mbapPort_ : rtuPort_;
        const QByteArray request = mbap ? Mbap(3, 3, ReadPdu(0, 5)) : Rtu(3, ReadPdu(0, 5));
        const QByteArray reply = mbap ? Mbap(3, 3, ReadReplyPdu(RegistersAt(3))) : Rtu(3, ReadReplyPdu(RegistersAt(3)));
        RawClient asking(port);
        QVERIFY(asking.Connected());
        const QString askingPeer = QStringLiteral("127.0.0.1:%1").arg(asking.LocalPort());
        std::vector<std::unique_ptr<RawClient>> silent;
        for (int i = 1; i < kCap; ++i)
            silent.push_back(std::make_unique<RawClient>(port));
        const QString silentPeer = QStringLiteral("127.0.0.1:%1").arg(silent.front()->LocalPort());
        QTRY_COMPARE_WITH_TIMEOUT(Clients(face), double(kCap), kWaitMs);
        const double keepAlive = KeepAliveSeconds(port, asking.LocalPort());
        QVERIFY2(keepAlive >= 0 && keepAlive <= 30, qPrintable(QString::number(keepAlive)));
        RawClient tooMany(port);
        QVERIFY(tooMany.WaitForClose());

        for (int i = 0; i < kAsks; ++i) {
            QCOMPARE(asking.Exchange(request, static_cast<int>(reply.size())), reply);
            QTest::qWait(500);
        }
        for (const auto& client : silent)
            QVERIFY(client->WaitForClose());
        QTRY_VERIFY2_WITH_TIMEOUT(agent_->Count(QStringLiteral("gateway %1 client %2 closed by the gateway after 2 s without a request: 0 requests, 0 refused")
                                   .arg(face, silentPeer)) == 1,
                 qPrintable(LogLine(agent_->Log(), silentPeer + " closed")), kWaitMs);
        QCOMPARE(Clients(face), 1.0);
        RawClient late(port);
        QCOMPARE(late.Exchange(request, static_cast<int>(reply.size())), reply);

        QVERIFY(asking.WaitForClose());
        QTRY_VERIFY2_WITH_TIMEOUT(agent_->Count(QStringLiteral("gateway %1 client %2 closed by the gateway after 2 s without a request: %3 requests, 0 refused")
                                   .arg(face, askingPeer)
                                   .arg(kAsks)) == 1,
                 qPrintable(LogLine(agent_->Log(), askingPeer + " closed")), kWaitMs);
        QVERIFY(late.WaitForClose());
        silent.clear();
        VerifyPollsAndClientsGoOn();
    }

    // At start a face that cannot listen stops the agent, saying why: a
    // service that comes up without the face it was set up for would go
    // unnoticed.
    void faceThatCannotListenAtStart()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        QTemporaryDir dir;
        const QString config = QStringLiteral("[[bus]]\nname = \"hall\"\nport = \"/dev/ttyUSB97\"\n[[bus.sensor]]\naddress = 1\nname = \"s1\"\n"
                                              "[bus.gateway]\nrtu_over_tcp = \"127.0.0.1:%1\"\nmodbus_tcp = \"127.0.0.1:%2\"\n")
                                   .arg(holder.serverPort())
                                   .arg(FreePort());
        AgentProcess agent;
        QVERIFY(agent.Start(WriteConfig(dir, config.toUtf8())));
        QCOMPARE(agent.WaitForExit(), 1);
        const QString why = QStringLiteral("pv28d4n-agent: bus hall: gateway rtu_over_tcp on 127.0.0.1:%1: ").arg(holder.serverPort());
        QVERIFY2(agent.Log().contains(why), qPrintable(agent.Log()));
    }

    // A reload that moves rtu_over_tcp onto a port another program holds:
    // Modbus TCP serves on, the reload counts as failed and the log says
    // why, and pv28d4n_gateway_up shows which face listens. Once the port is
    // free, a reload of the same file brings the face up.
    void faceThatCannotListenOnReload()
    {
        QCOMPARE(StartBus(), QString());
        const auto up = [this](const QString& face) { return LabeledSample(Metrics(), "pv28d4n_gateway_up", {"face=\"" + face + '"'}); };
        QCOMPARE(up("rtu_over_tcp"), 1.0);
        QCOMPARE(up("modbus_tcp"), 1.0);
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        rtuPort_ = holder.serverPort();
        QVERIFY(ReloadBus());
        const QString why = QStringLiteral("reload failed: bus hall: gateway rtu_over_tcp on 127.0.0.1:%1: ").arg(rtuPort_);
        QVERIFY2(agent_->Count(why) == 1, qPrintable(agent_->Log()));
        QCOMPARE(PlainSample(Metrics(), "pv28d4n_config_reload_success"), 0.0);
        QCOMPARE(up("rtu_over_tcp"), 0.0);
        QCOMPARE(up("modbus_tcp"), 1.0);
        const QByteArray request = Mbap(7, 3, ReadPdu(0, 5));
        const QByteArray reply = Mbap(7, 3, ReadReplyPdu(RegistersAt(3)));
        {
            RawClient client(mbapPort_);
            QCOMPARE(client.Exchange(request, static_cast<int>(reply.size())), reply);
        }

        holder.close();
        QVERIFY(ReloadBus());
        QVERIFY2(agent_->Count("reloaded:") == 1, qPrintable(agent_->Log()));
        QCOMPARE(PlainSample(Metrics(), "pv28d4n_config_reload_success"), 1.0);
        QCOMPARE(up("rtu_over_tcp"), 1.0);
        QCOMPARE(up("modbus_tcp"), 1.0);
        VerifyPollsAndClientsGoOn();
    }
};

QTEST_GUILESS_MAIN(AgentGatewayFaultsTest)
#include "agent_gateway_faults_test.moc"
