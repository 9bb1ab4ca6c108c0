// The simulator as a serial device server: raw RTU over TCP, one client at a time.
#include "sim_process.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

namespace {

// Asks station 1 with function 3 for five registers from address 0; the last two bytes are the
// CRC, low-order byte first.
const QByteArray kPoll = hex("01 03 00 00 00 05 85 C9");
// Address, function and byte count, five registers of two bytes, then the CRC: 3 + 10 + 2 = 15.
constexpr int kReplyLength = 15;

}  // namespace

// Each test starts a simulator of its own, so no connection or log text carries over from one test
// to the next.
class SimTcpTest : public QObject {
    Q_OBJECT

private slots:
    void answersOverTcp();
    void repliesArePacedAtTheRate_data();
    void repliesArePacedAtTheRate();
    void aNewClientReplacesTheOld();
    void servesTheNextClientAfterOneLeaves();
    void dropsEachConnectionAfterNReplies();
    void servesOnAGivenPortAgain();
};

void SimTcpTest::answersOverTcp()
{
    SimProcess sim;
    QVERIFY2(sim.start({}, SimProcess::Line::Tcp), qPrintable(sim.problem()));
    QVERIFY(sim.lineAddress().startsWith("tcp://127.0.0.1:"));
    QVERIFY(sim.send(kPoll));
    const QByteArray reply = sim.receive(kReplyLength);
    QVERIFY(crcOk(reply));
    QCOMPARE(reply.left(3), hex("01 03 0A"));
    // The data follow three header bytes, so index 3 is the first register; 2500 arrives as 09 C4.
    QCOMPARE(wordAt(reply, 3), quint16(2500));
    // The address query, at bus address 250.
    QVERIFY(sim.send(hex("FA 25 02 00 00 01 99 FE")));
    QCOMPARE(sim.receive(6), withCrc(hex("01 25 01 01")));
}

void SimTcpTest::repliesArePacedAtTheRate_data()
{
    QTest::addColumn<int>("baud");
    QTest::newRow("4800") << 4800;
    QTest::newRow("19200") << 19200;
}

// The server passes the bytes on as its RS-485 side carries them: a reply
// cannot come sooner than its line time.
void SimTcpTest::repliesArePacedAtTheRate()
{
    QFETCH(int, baud);
    SimProcess sim;
    QVERIFY(sim.start({"--baud", QString::number(baud), "--delay", "0"}, SimProcess::Line::Tcp));
    QElapsedTimer took;
    // The clock starts before the poll goes out, so the measured time covers the whole reply.
    took.start();
    QVERIFY(sim.send(kPoll));
    QCOMPARE(sim.receive(kReplyLength).size(), kReplyLength);
    // Ten bits a byte, start and stop bit included: 15 bytes are 150 bits, or 31250 µs at 4800
    // baud and 7812 µs at 19200 after integer division.
    const qint64 lineTimeUs = qint64(kReplyLength) * 10 * 1000000 / baud;
    QVERIFY2(took.nsecsElapsed() / 1000 >= lineTimeUs, qPrintable(QString::number(took.nsecsElapsed() / 1000)));
}

void SimTcpTest::aNewClientReplacesTheOld()
{
    SimProcess sim;
    QVERIFY(sim.start({}, SimProcess::Line::Tcp));
    QVERIFY(sim.send(kPoll));
    // A full reply shows that the first client is being served before the second one connects.
    QCOMPARE(sim.receive(kReplyLength).size(), kReplyLength);
    QTcpSocket newer;
    newer.connectToHost(QHostAddress::LocalHost, sim.tcpPort());
    QVERIFY(newer.waitForConnected(5000));
    QVERIFY(sim.waitForHangUp());
    newer.write(kPoll);
    // The retrying check runs the event loop, which QTcpSocket needs to send the poll and take in
    // the reply.
    QTRY_COMPARE(newer.bytesAvailable(), kReplyLength);
    QVERIFY(crcOk(newer.readAll()));
}

void SimTcpTest::servesTheNextClientAfterOneLeaves()
{
    SimProcess sim;
    QVERIFY(sim.start({"--log", "--stats"}, SimProcess::Line::Tcp));
    for (int client = 0; client < 3; ++client) {
        // start() has already opened the line for the first client.
        if (client > 0)
            QVERIFY(sim.openLine());
        QVERIFY(sim.send(kPoll));
        QCOMPARE(sim.receive(kReplyLength).size(), kReplyLength);
        sim.closeLine();
        // The log text accumulates over the loop, so the third client waits for three matches. The
        // wait also keeps the next client from connecting before this departure is noticed.
        QVERIFY(sim.waitForLog("connection closed: the client closed the connection", client + 1));
    }
    // stop() gathers the rest of stderr, so the totals are looked up only afterwards.
    QCOMPARE(sim.stop(), 0);
    QVERIFY2(sim.standardError().contains("replies 3,"), qPrintable(sim.standardError()));
    QVERIFY2(sim.standardError().contains("connections 3"), qPrintable(sim.standardError()));
}

void SimTcpTest::dropsEachConnectionAfterNReplies()
{
    SimProcess sim;
    QVERIFY(sim.start({"--drop-connection-after", "2"}, SimProcess::Line::Tcp));
    for (int connection = 0; connection < 2; ++connection) {
        // Both connections get two full replies, which shows that the count starts afresh with
        // each connection.
        for (int poll = 0; poll < 2; ++poll) {
            QVERIFY(sim.send(kPoll));
            QCOMPARE(sim.receive(kReplyLength).size(), kReplyLength);
        }
        QVERIFY(sim.waitForHangUp());
        QVERIFY(sim.openLine());
    }
}

// A server that comes back listens where it did before.
void SimTcpTest::servesOnAGivenPortAgain()
{
    quint16 port = 0;
    {
        SimProcess sim;
        QVERIFY(sim.start({}, SimProcess::Line::Tcp));
        port = sim.tcpPort();
        QCOMPARE(sim.stop(), 0);
    }
    SimProcess again;
    // Only startServing() takes a port, so the line is opened separately below.
    QVERIFY(again.startServing({}, SimProcess::Line::Tcp, port));
    QCOMPARE(again.tcpPort(), port);
    QVERIFY(again.openLine());
    QVERIFY(again.send(kPoll));
    QCOMPARE(again.receive(kReplyLength).size(), kReplyLength);
}

QTEST_GUILESS_MAIN(SimTcpTest)
#include "sim_tcp_test.moc"
