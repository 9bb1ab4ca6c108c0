// The TCP kind of line and the serial component on it, against a server on
// loopback that plays the serial device server.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <vector>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/ms_comm.h"
#include "link/tcp_line.h"

using seriallink::ByteLine;
using seriallink::LineFailure;
using seriallink::LineFailureKind;
using seriallink::MSComm;
using seriallink::TcpAddress;
using seriallink::TcpLine;

namespace {

constexpr int kPort = 7;
const char kPortVariable[] = "PV28D4N_COM7";
constexpr int kWaitMs = 5000;

// A loopback port on which nothing listens.
quint16 ClosedPort()
{
    // The system picks a free port. The server is destroyed on return and stops listening, which
    // leaves a number that was free a moment ago; the tests use it for a refused connection or
    // listen on it later.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Reads the first argument of the first recorded signal, so the spy must already hold one. The
// callers' checks on the count see to that.
LineFailureKind KindOf(const QSignalSpy& spy)
{
    return spy.at(0).at(0).value<LineFailure>().kind;
}

// A listening socket whose queue of connections is full: the kernel drops
// further connection requests, as a server that does not answer.
class FullServer {
public:
    // Listens with the smallest queue and fills it with its own clients. Nothing ever calls
    // accept(), so the queue stays full for the life of the object.
    FullServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, which lets the system choose one; getsockname() below writes the
        // chosen number back into this structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Even a backlog of 0 leaves room for a connection on Linux, so several clients are
        // started to take up what there is.
        for (int& client : fillers_) {
            // Non-blocking, because a connect that finds the queue full would otherwise hold up
            // the test itself.
            client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }
    ~FullServer()
    {
        for (int client : fillers_)
            ::close(client);
        ::close(listener_);
    }
    quint16 Port() const { return port_; }

private:
    int listener_ = -1;
    int fillers_[3] = {-1, -1, -1};
    quint16 port_ = 0;
};

}  // namespace

// The cases named component go through MSComm with an address in the environment variable; the
// others use a TcpLine directly. Server and client share one thread, so both make progress while
// the event loop runs or a socket is waited on.
class TestTcpLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void opensOnTheEventLoopAndSendsWhatWasWrittenMeanwhile();
    void bytesBothWays();
    void openFailures_data();
    void openFailures();
    void serverClosingIsALostLine();
    void returnedTakesOverTheConnection();
    void notReturnedWhileNobodyListens();
    void heldReadsWakeOnceWhenTheHoldEnds();
    void holdEndsWithTheConnection_data();
    void holdEndsWithTheConnection();

    void componentOpensAtOnceAndSendsOnceConnected();
    void componentLosesAndRegainsTheServer();
    void componentRefusedConnectionIsALostLineWithANote();
    void componentRefusesAMalformedAddress_data();
    void componentRefusesAMalformedAddress();

private:
    QTcpSocket* AcceptOne();
    QTcpSocket* OpenAndAccept(TcpLine& line);

    // Owns the sockets it hands out: resetting it deletes them and so drops the connections.
    std::unique_ptr<QTcpServer> server_;
};

void TestTcpLine::initTestCase()
{
    // Lets QSignalSpy record the LineFailure argument that KindOf() reads back.
    qRegisterMetaType<LineFailure>();
}

void TestTcpLine::cleanup()
{
    server_.reset();
    qunsetenv(kPortVariable);
}

// Returns null if no connection comes in time. The socket belongs to server_ and must not be
// deleted by the caller.
QTcpSocket* TestTcpLine::AcceptOne()
{
    // The pending ones are looked at first: a connection taken in while the event loop ran would
    // not be reported again, and the wait would run out for nothing.
    if (!server_->hasPendingConnections() && !server_->waitForNewConnection(kWaitMs))
        return nullptr;
    return server_->nextPendingConnection();
}

// Waits for the line before accepting, which works because the kernel completes a connection to a
// listening socket by itself. Returns null if either side takes too long.
QTcpSocket* TestTcpLine::OpenAndAccept(TcpLine& line)
{
    line.Open({});
    if (!QTest::qWaitFor([&] { return line.CurrentState() == ByteLine::State::Open; }, kWaitMs))
        return nullptr;
    QTcpSocket* client = AcceptOne();
    // Without the delay option the kernel may hold back small writes and join them, and the tests
    // that send a reply in pieces need the pieces to go out one by one.
    if (client)
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return client;
}

void TestTcpLine::opensOnTheEventLoopAndSendsWhatWasWrittenMeanwhile()
{
    server_ = std::make_unique<QTcpServer>();
    QVERIFY(server_->listen(QHostAddress::LocalHost));
    TcpLine line(TcpAddress{"127.0.0.1", server_->serverPort()}, nullptr);
    QSignalSpy opened(&line, &ByteLine::Opened);
    line.Open({});
    // Open() just starts the connection; the result comes through the event loop, so no signal may
    // have been raised yet.
    QCOMPARE(line.CurrentState(), ByteLine::State::Opening);
    QCOMPARE(opened.count(), 0);
    QVERIFY(line.Write("01 03"));
    QVERIFY(line.Write(" request"));
    // 5 + 8 = 13 bytes wait in the line until it is connected.
    QCOMPARE(line.BytesToWrite(), 13);
    QTRY_COMPARE(opened.count(), 1);
    QCOMPARE(line.CurrentState(), ByteLine::State::Open);
    QTcpSocket* client = AcceptOne();
    QVERIFY(client);
    // The queued bytes follow without another call, joined in the order they were written.
    QTRY_COMPARE(client->bytesAvailable(), 13);
    QCOMPARE(client->readAll(), QByteArray("01 03 request"));
}

void TestTcpLine::bytesBothWays()
{
    server_ = std::make_unique<QTcpServer>();
    QVERIFY(server_->listen(QHostAddress::LocalHost));
    // A name here instead of a number, so the line also has to resolve it and end up at the
    // server, which listens on IPv4 alone.
    TcpLine line(TcpAddress{"localhost", server_->serverPort()}, nullptr);
    QSignalSpy arrived(&line, &ByteLine::BytesArrived);
    line.Open({});
    QTRY_COMPARE(line.CurrentState(), ByteLine::State::Open);
    QTcpSocket* client = AcceptOne();
    QVERIFY(client);
    client->write(QByteArray::fromHex("01030A09C4157C00120190279A4B2D"));
    QTRY_COMPARE(line.BytesAvailable(), 15);
    // TCP may deliver the 15 bytes in several parts, so the number of signals is not fixed.
    QVERIFY(arrived.count() >= 1);
    QCOMPARE(line.ReadAll(), QByteArray::fromHex("01030A09C4157C00120190279A4B2D"));
    QVERIFY(line.Write("next"));
    QTRY_COMPARE(client->bytesAvailable(), 4);
}

void TestTcpLine::openFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");  // 0: a port nobody listens on; -1: a server that does not answer
    QTest::addColumn<LineFailureKind>("kind");
    QTest::newRow("refused") << "127.0.0.1" << 0 << LineFailureKind::Refused;
    // Names under .invalid are reserved and never resolve, so the port number plays no part.
    QTest::newRow("host not found") << "no-such-host.invalid" << 4001 << LineFailureKind::Absent;
    QTest::newRow("no answer") << "127.0.0.1" << -1 << LineFailureKind::TimedOut;
}

void TestTcpLine::openFailures()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(LineFailureKind, kind);
    FullServer full;
    // Turns the markers of the data rows into a real port: 0 into one just released, -1 into that
    // of the full server, and a positive number into itself.
    const quint16 target = port == 0 ? ClosedPort() : port < 0 ? full.Port() : quint16(port);
    TcpLine line(TcpAddress{host, target}, nullptr);
    QSignalSpy failed(&line, &ByteLine::OpenFailed);
    QSignalSpy opened(&line, &ByteLine::Opened);
    line.Open({});
    // Even a connection that is refused at once is reported later, through OpenFailed, and never
    // by Open() itself.
    QCOMPARE(line.CurrentState(), ByteLine::State::Opening);
    QVERIFY(line.Write("queued"));
    // The row without an answer has to sit out the line's own connect timeout, so the limit is a
    // multiple of it.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 4 * TcpLine::kConnectTimeoutMs);
    QCOMPARE(KindOf(failed), kind);
    QCOMPARE(opened.count(), 0);
    QCOMPARE(line.CurrentState(), ByteLine::State::Closed);
    // The text queued while connecting is dropped with the failure, so it cannot turn up on a
    // later connection.
    QCOMPARE(line.BytesToWrite(), 0);
    QVERIFY(!line.Write("x"));
    QVERIFY(!line.ErrorString().isEmpty());
}

void TestTcpLine::serverClosingIsALostLine()
{
    server_ = std::make_unique<QTcpServer>();
    QVERIFY(server_->listen(QHostAddress::LocalHost));
    TcpLine line(TcpAddress{"127.0.0.1", server_->serverPort()}, nullptr);
    QSignalSpy lost(&line, &ByteLine::Lost);
    line.Open({});
    QTRY_COMPARE(line.CurrentState(), ByteLine::State::Open);
    QTcpSocket* client = AcceptOne();
    QVERIFY(client);
    client->close();
    QTRY_COMPARE(lost.count(), 1);
    QCOMPARE(line.CurrentState(), ByteLine::State::Closed);
    // Time for a second Lost signal, which must not come.
    QTest::qWait(100);
    QCOMPARE(lost.count(), 1);
}

// The probe that found the server back is the connection the next Open() uses.
void TestTcpLine::returnedTakesOverTheConnection()
{
    const quint16 port = ClosedPort();
    TcpLine line(TcpAddress{"127.0.0.1", port}, nullptr);
    // Nobody listens yet. The answer comes from a connection attempt that goes on in the event
    // loop, so the line is asked again and again below.
    QVERIFY(!line.Returned());
    server_ = std::make_unique<QTcpServer>();
    // The same port number as before, since the line keeps the address it was made with.
    QVERIFY(server_->listen(QHostAddress::LocalHost, port));
    QTRY_VERIFY(line.Returned());
    QSignalSpy opened(&line, &ByteLine::Opened);
    line.Open({});
    // Compared without a retry: the connection already exists, so Open() has to announce it before
    // it returns.
    QCOMPARE(opened.count(), 1);
    QCOMPARE(line.CurrentState(), ByteLine::State::Open);
    QTcpSocket* client = AcceptOne();
    QVERIFY(client);
    QVERIFY(line.Write("ping"));
    QTRY_COMPARE(client->bytesAvailable(), 4);
    QTest::qWait(100);
    // The one connection was accepted above. Another one pending would mean that Open() had
    // connected anew and left the probe's connection unused.
    QVERIFY(!server_->hasPendingConnections());
}

void TestTcpLine::notReturnedWhileNobodyListens()
{
    TcpLine line(TcpAddress{"127.0.0.1", ClosedPort()}, nullptr);
    // Ten looks over about 200 ms, so that attempts which have ended in a refusal are covered as
    // well as those still under way.
    for (int look = 0; look < 10; ++look) {
        QVERIFY(!line.Returned());
        QTest::qWait(20);
    }
}

// A server hands a reply over in pieces. While reads are held the line does
// not wake for them: the first BytesArrived comes when the hold ends, with
// every piece that came meanwhile, and the line reads as before afterwards.
void TestTcpLine::heldReadsWakeOnceWhenTheHoldEnds()
{
    using namespace std::chrono_literals;
    constexpr auto kHold = 400ms;
    const QByteArray reply = QByteArray::fromHex("01030A09C4157C00120190279A4B2D");
    server_ = std::make_unique<QTcpServer>();
    QVERIFY(server_->listen(QHostAddress::LocalHost));
    TcpLine line(TcpAddress{"127.0.0.1", server_->serverPort()}, nullptr);
    QTcpSocket* client = OpenAndAccept(line);
    QVERIFY(client);
    QElapsedTimer sinceHold;
    std::vector<qint64> arrivals;
    connect(&line, &ByteLine::BytesArrived, this, [&] { arrivals.push_back(sinceHold.elapsed()); });

    // Started before the hold, so a measured time can be a little longer than the hold but never
    // shorter.
    sinceHold.start();
    line.HoldReads(kHold);
    // The 15 bytes go out as three pieces, from offsets 0, 5 and 10.
    for (qsizetype at = 0; at < reply.size(); at += 5) {
        client->write(reply.mid(at, 5));
        QVERIFY(client->waitForBytesWritten(kWaitMs));
        // Runs the event loop between the pieces, so that a line which did not hold its reads
        // would wake here and be caught. The waits add up to about 60 ms of the 400.
        QTest::qWait(20);
    }
    // On a slow machine the loop may outlast the hold. A piece can then come after it and rightly
    // wake the line once more, so the exact count is checked just when all pieces were in time.
    const bool allCameDuringTheHold = sinceHold.elapsed() < qint64(kHold.count());
    QTRY_VERIFY(!arrivals.empty());
    QVERIFY2(arrivals.front() >= qint64(kHold.count()), qPrintable(QString::number(arrivals.front())));
    if (allCameDuringTheHold) {
        QCOMPARE(arrivals.size(), std::size_t(1));
        QCOMPARE(line.ReadAll(), reply);
    } else {
        QTRY_COMPARE(line.BytesAvailable(), reply.size());
        line.ReadAll();
    }

    // The earlier number may differ with timing, so the check is that the next piece adds one.
    const std::size_t before = arrivals.size();
    client->write("next");
    QTRY_COMPARE(arrivals.size(), before + 1);
    QCOMPARE(line.ReadAll(), QByteArray("next"));
}

// A hold does not outlive its connection: the server closing during it is a
// lost line once it ends, and a line closed during it reads at once on its
// next connection.
void TestTcpLine::holdEndsWithTheConnection_data()
{
    QTest::addColumn<bool>("serverCloses");
    QTest::newRow("the server closes") << true;
    QTest::newRow("the line is closed and opened again") << false;
}

void TestTcpLine::holdEndsWithTheConnection()
{
    using namespace std::chrono_literals;
    QFETCH(bool, serverCloses);
    server_ = std::make_unique<QTcpServer>();
    QVERIFY(server_->listen(QHostAddress::LocalHost));
    TcpLine line(TcpAddress{"127.0.0.1", server_->serverPort()}, nullptr);
    QSignalSpy lost(&line, &ByteLine::Lost);
    QSignalSpy arrived(&line, &ByteLine::BytesArrived);
    QTcpSocket* client = OpenAndAccept(line);
    QVERIFY(client);
    line.HoldReads(300ms);
    if (serverCloses) {
        client->close();
        // The line is not reading when the server closes, yet the loss must still be reported,
        // once.
        QTRY_COMPARE(lost.count(), 1);
        QCOMPARE(line.CurrentState(), ByteLine::State::Closed);
        return;
    }
    // Closed with the hold still running. The new connection must read as usual, and closing on
    // purpose must not count as a loss.
    line.Close();
    QTcpSocket* next = OpenAndAccept(line);
    QVERIFY(next);
    next->write("fresh");
    QTRY_COMPARE(arrived.count(), 1);
    QCOMPARE(line.ReadAll(), QByteArray("fresh"));
    QCOMPARE(lost.count(), 0);
}

void TestTcpLine::componentOpensAtOnceAndSendsOnceConnected()
{
    server_ = std::make_unique<QTcpServer>();
    QVERIFY(server_->listen(QHostAddress::LocalHost));
    qputenv(kPortVariable, QByteArray("tcp://127.0.0.1:") + QByteArray::number(server_->serverPort()));
    MSComm comm;
    QVERIFY(comm.SetCommPort(kPort));
    QList<int> events;
    connect(&comm, &MSComm::OnComm, this, [&] { events << comm.CommEvent(); });
    // Succeeds while the connection is still being made, so for the caller the port is open at
    // once, as a serial one would be.
    QVERIFY(comm.SetPortOpen(true));
    QVERIFY(comm.PortOpen());
    comm.SetRThreshold(15);
    // Taken before the connection stands; the 8 bytes must reach the server unchanged once it
    // does.
    QVERIFY(comm.Output(QByteArray::fromHex("01030000000585C9")));
    QTcpSocket* client = AcceptOne();
    QVERIFY(client);
    QTRY_COMPARE(client->bytesAvailable(), 8);
    QCOMPARE(client->readAll(), QByteArray::fromHex("01030000000585C9"));
    const QByteArray reply = QByteArray::fromHex("01030A09C4157C00120190279A4B2D");
    client->write(reply.left(6));
    // 6 of 15 bytes: counted, but below the threshold and so without an event. The other 9
    // complete the reply.
    QTRY_COMPARE(comm.InBufferCount(), 6);
    QVERIFY(events.isEmpty());
    client->write(reply.mid(6));
    QTRY_COMPARE(events, QList<int>{seriallink::comEvReceive});
    QCOMPARE(comm.Input(), reply);
    QVERIFY(comm.SetPortOpen(false));
    QVERIFY(!comm.PortOpen());
}

void TestTcpLine::componentLosesAndRegainsTheServer()
{
    server_ = std::make_unique<QTcpServer>();
    QVERIFY(server_->listen(QHostAddress::LocalHost));
    const quint16 port = server_->serverPort();
    qputenv(kPortVariable, QByteArray("tcp://127.0.0.1:") + QByteArray::number(port));
    MSComm comm;
    QVERIFY(comm.SetCommPort(kPort));
    QList<int> events;
    connect(&comm, &MSComm::OnComm, this, [&] { events << comm.CommEvent(); });
    QSignalSpy returned(&comm, &MSComm::DeviceReturned);
    QVERIFY(comm.SetPortOpen(true));
    QTcpSocket* client = AcceptOne();
    QVERIFY(client);
    server_.reset();  // the server goes, and its connection with it
    QTRY_COMPARE(events, QList<int>{seriallink::comEventDeviceLost});
    QVERIFY(!comm.PortOpen());
    QVERIFY(!comm.LastErrorText().isEmpty());
    QTest::qWait(3 * MSComm::kReturnWatchMs);
    QCOMPARE(returned.count(), 0);

    server_ = std::make_unique<QTcpServer>();
    // Listens on the old port, so the address in the variable is still right and the component can
    // find the server by itself.
    QVERIFY(server_->listen(QHostAddress::LocalHost, port));
    QTRY_VERIFY(returned.count() >= 1);
    QVERIFY(comm.SetPortOpen(true));
    // The earlier pointer went with the old server, which owned that socket, so it has to be set
    // anew before use.
    client = AcceptOne();
    QVERIFY(client);
    comm.SetRThreshold(2);
    client->write("ok");
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events.last(), int(seriallink::comEvReceive));
    const int announced = int(returned.count());
    QTest::qWait(3 * MSComm::kReturnWatchMs);
    // The announcements stop once the port is open.
    QCOMPARE(returned.count(), announced);
}

void TestTcpLine::componentRefusedConnectionIsALostLineWithANote()
{
    const quint16 port = ClosedPort();
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
    qputenv(kPortVariable, address.toLocal8Bit());
    MSComm comm;
    QVERIFY(comm.SetCommPort(kPort));
    QList<int> events;
    connect(&comm, &MSComm::OnComm, this, [&] { events << comm.CommEvent(); });
    // The refusal is not known yet, so opening succeeds and output is accepted. The failure
    // follows as a device-lost event, after which the port is closed.
    QVERIFY(comm.SetPortOpen(true));
    QVERIFY(comm.Output("request"));
    QTRY_COMPARE(events, QList<int>{seriallink::comEventDeviceLost});
    QVERIFY(!comm.PortOpen());
    QVERIFY(!comm.Output("request"));
    QCOMPARE(comm.OpenFailureNote(kPort, address),
             QStringLiteral("无法打开：127.0.0.1:%1 拒绝了连接。请检查端口号，并确认串口服务器工作在 TCP 服务器模式。")
                 .arg(port));
    // The note belongs to the address that failed and must not show for another device on the same
    // entry.
    QCOMPARE(comm.OpenFailureNote(kPort, "/dev/ttyUSB0"), QString());

    // Once it connects, the note is gone.
    server_ = std::make_unique<QTcpServer>();
    QVERIFY(server_->listen(QHostAddress::LocalHost, port));
    QSignalSpy returned(&comm, &MSComm::DeviceReturned);
    QTRY_VERIFY(returned.count() >= 1);
    // Opening after the announcement uses a working connection, and that clears the note.
    QVERIFY(comm.SetPortOpen(true));
    QCOMPARE(comm.OpenFailureNote(kPort, address), QString());
}

void TestTcpLine::componentRefusesAMalformedAddress_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QString>("note");
    QTest::newRow("no port") << QByteArray("tcp://192.168.1.20")
                             << "无法打开：地址无效：tcp://192.168.1.20: 缺少端口号（tcp://主机:端口）";
    // One of the two limits on the port: 70000 is above 65535, and the text names both the bad
    // number and the accepted range.
    QTest::newRow("port too high") << QByteArray("tcp://192.168.1.20:70000")
                                   << "无法打开：地址无效：tcp://192.168.1.20:70000: 端口号 \"70000\" 无效，应为 1 到 65535";
    QTest::newRow("empty host") << QByteArray("tcp://:4001")
                                << "无法打开：地址无效：tcp://:4001: 缺少主机名或 IP 地址";
}

void TestTcpLine::componentRefusesAMalformedAddress()
{
    QFETCH(QByteArray, address);
    QFETCH(QString, note);
    qputenv(kPortVariable, address);
    MSComm comm;
    QVERIFY(comm.SetCommPort(kPort));
    // Unlike a refused connection, a malformed address is known to be bad before connecting, so
    // SetPortOpen() itself fails.
    QVERIFY(!comm.SetPortOpen(true));
    QVERIFY(!comm.PortOpen());
    // The error text has to quote the address, so that the user can see which setting is wrong.
    QVERIFY2(comm.LastErrorText().contains(QString::fromLocal8Bit(address)), qPrintable(comm.LastErrorText()));
    QCOMPARE(comm.OpenFailureNote(kPort, QString::fromLocal8Bit(address)), note);
}

QTEST_GUILESS_MAIN(TestTcpLine)
#include "tst_tcp_line.moc"
