// A port's line, opened the one way every program opens it: COMn resolved at
// each opening, the simulated sensor on a pty and over loopback TCP, a lost
// line opened again after a wait that doubles, and the words each reader gets
// for a failure.
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <memory>

#include "link/line_failure_text.h"
#include "link/line_opener.h"
#include "sim_process.h"

using namespace std::chrono_literals;
using seriallink::ByteLine;
using seriallink::LineAddress;
using seriallink::LineFailure;
using seriallink::LineFailureKind;
using seriallink::LineOpener;
using seriallink::PortName;
using seriallink::SerialAddress;
using seriallink::TcpAddress;

// QTest::addColumn and QFETCH carry values through the metatype system, so a type used as a column
// has to be declared to it.
Q_DECLARE_METATYPE(LineFailureKind)
Q_DECLARE_METATYPE(seriallink::LineAddress)

namespace {

// The longest wait for an event. The waits end as soon as their condition holds, so a large value
// costs time only when a test fails.
constexpr int kWaitMs = 10000;
// The number has to match the one at the end of kPortVariable: setting that variable is what gives
// COM9 a line in these tests.
constexpr int kPort = 9;
const char kPortVariable[] = "PV28D4N_COM9";

// The simulator's reply to a read of its five measured values at address 1.
const QByteArray kReadValues = withCrc(hex("01 03 00 00 00 05"));
// Address, function code and byte count take 3 bytes, five registers of two bytes take 10, and the
// CRC takes 2, which makes 15.
constexpr int kReadValuesReplyLength = 3 + 10 + 2;

// A loopback port on which nothing listens.
quint16 ClosedPort()
{
    // Listening without a port number lets the system choose a free one. The server closes as it
    // goes out of scope, so the number has to be read before that and refers to a closed port once
    // the caller has it.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Takes the failure out of the signal's first argument; index counts emissions from 0. The spy
// must already hold that many, so callers check its size first.
LineFailure FailureIn(const QSignalSpy& spy, int index = 0)
{
    return spy.at(index).at(0).value<LineFailure>();
}

// Sends the read and waits for its whole reply. The bytes are taken as they
// come, as the master takes them: a server that closes the connection after
// its reply leaves nothing to read later.
bool ReadsValues(ByteLine& line)
{
    // Bytes left from an earlier exchange would count towards the 15 and spoil the CRC check.
    line.DiscardInput();
    QByteArray reply;
    // Connected before the write so that no part of the reply is missed. The lambda holds a
    // reference to the local reply, which is why it has to be disconnected before the function
    // returns.
    const auto taking = QObject::connect(&line, &ByteLine::BytesArrived, &line, [&] { reply += line.ReadAll(); });
    // A failed write ends the test of the line at once instead of waiting out the limit. qWaitFor
    // runs the event loop, which delivers BytesArrived.
    const bool whole = line.Write(kReadValues) &&
                       QTest::qWaitFor([&] { return reply.size() >= kReadValuesReplyLength; }, kWaitMs);
    QObject::disconnect(taking);
    // A reply that came up short is never given to the CRC check, and bytes beyond the fifteenth
    // are left out of it.
    return whole && crcOk(reply.left(kReadValuesReplyLength));
}

// Opens again, the way the agent does, each time the line is down, until stopped.
struct ReopenWhileDown {
    // The connections belong to the opener and the lambdas capture nothing else, so they last as
    // long as the opener does, not as long as this object.
    explicit ReopenWhileDown(LineOpener& opener)
    {
        QObject::connect(&opener, &LineOpener::OpenFailed, &opener, [&opener] { opener.ReopenLater(); });
        // A line that had opened and then went down reports Lost, not OpenFailed. Without this
        // connection the first attempt after a loss would not be made.
        QObject::connect(&opener, &LineOpener::Lost, &opener, [&opener] { opener.ReopenLater(); });
    }
};

// Default settings, shared by the Open calls below; the values come from LineSettings itself.
seriallink::LineSettings At9600()
{
    return {};
}

}  // namespace

// The tests drive a LineOpener and watch its Opened, Lost and OpenFailed signals through spies,
// then send a real read over the line it opened. Qt Test calls initTestCase once before the rest
// and cleanup after each test function and row. The text tests at the end need no line: they pass
// a failure straight to the functions that word it.
class TestLineOpener : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void portNames_data();
    void portNames();
    void aPortThatNamesNoLineFailsAtOnce_data();
    void aPortThatNamesNoLineFailsAtOnce();

    void opensTheSimulatedSensorOnAPty();
    void aVanishedPtyIsLostAndOpenedAgain();
    void opensTheSimulatedSensorOverTcp();
    void aDroppedConnectionIsLostAndOpenedAgain();
    void keepsTheLineWhileThePortNamesTheSameAddress();

    void reopenWaitsDoubleUpToTheLongest();
    void reopenLaterWhileOneWaitsChangesNothing();
    void closeStopsAWaitingReopen();

    void windowTexts_data();
    void windowTexts();
    void commandLineTexts_data();
    void commandLineTexts();
    void logTexts_data();
    void logTexts();
};

void TestLineOpener::initTestCase()
{
    // The spies store signal arguments as variants, so the type has to be registered before the
    // first spy is made.
    qRegisterMetaType<LineFailure>();
}

void TestLineOpener::cleanup()
{
    // The environment belongs to the whole process. Cleared here, a mapping of COM9 is gone before
    // the next test even when a check failed halfway.
    qunsetenv(kPortVariable);
}

void TestLineOpener::portNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("comNumber");  // 0: an address
    QTest::newRow("COMn") << "COM3" << 3;
    QTest::newRow("any case") << "com12" << 12;
    QTest::newRow("device") << "/dev/ttyUSB0" << 0;
    QTest::newRow("server") << "tcp://127.0.0.1:4001" << 0;
    // A name that is not quite COMn is not refused at this step: "COM" and "COM3x" are kept whole
    // as addresses.
    QTest::newRow("no number") << "COM" << 0;
    QTest::newRow("more after the number") << "COM3x" << 0;
}

void TestLineOpener::portNames()
{
    QFETCH(QString, text);
    QFETCH(int, comNumber);
    const PortName port = seriallink::ParsePortName(text);
    // A missing number reads as 0, the same mark the rows use for an address. The next check
    // completes the rule: either the number is set and the address is empty, or the address is the
    // text unchanged.
    QCOMPARE(port.comNumber.value_or(0), comNumber);
    QCOMPARE(port.address, comNumber ? QString() : text);
}

void TestLineOpener::aPortThatNamesNoLineFailsAtOnce_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<LineFailureKind>("kind");
    QTest::addColumn<QString>("text");
    // No adapter is the 200th port, and nothing maps it.
    QTest::newRow("COMn of no device") << "COM200" << LineFailureKind::NoSuchPort << QString();
    // An empty port counts as naming no line, with no text of its own, and not as an address that
    // cannot be read.
    QTest::newRow("empty") << "" << LineFailureKind::NoSuchPort << QString();
    // ParsePortName accepts such text as an address, so the mistake first shows in Open, which
    // hands on the parser's complete message.
    QTest::newRow("no port number") << "tcp://127.0.0.1" << LineFailureKind::Unreadable
                                    << "tcp://127.0.0.1: 缺少端口号（tcp://主机:端口）";
    QTest::newRow("another scheme") << "udp://127.0.0.1:4001" << LineFailureKind::Unreadable
                                    << "udp://127.0.0.1:4001: 只支持 tcp:// 地址或串口设备路径";
}

void TestLineOpener::aPortThatNamesNoLineFailsAtOnce()
{
    QFETCH(QString, port);
    QFETCH(LineFailureKind, kind);
    QFETCH(QString, text);
    LineOpener opener(seriallink::ParsePortName(port));
    // The spy has to exist before Open: the failure is emitted inside that call, and the count is
    // checked without running the event loop.
    QSignalSpy failed(&opener, &LineOpener::OpenFailed);
    opener.Open(At9600());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(FailureIn(failed).kind, kind);
    QCOMPARE(FailureIn(failed).text, text);
    // With no usable address no line object is made, so callers have to expect a null Line() after
    // such a failure.
    QCOMPARE(opener.Line(), nullptr);
}

void TestLineOpener::opensTheSimulatedSensorOnAPty()
{
    SimProcess sim;
    QVERIFY2(sim.startServing({"--address", "1"}), qPrintable(sim.problem()));
    qputenv(kPortVariable, sim.ptyPath().toLocal8Bit());
    // The same port that ParsePortName makes of "COM9": a number and an empty address.
    LineOpener opener({kPort, QString()});
    QSignalSpy opened(&opener, &LineOpener::Opened);
    opener.Open(At9600());
    // A device opens before Open returns.
    QCOMPARE(opened.size(), 1);
    // The address text is what COM9 resolved to, not the port's name.
    QCOMPARE(opener.AddressText(), sim.ptyPath());
    QVERIFY(ReadsValues(*opener.Line()));
}

void TestLineOpener::aVanishedPtyIsLostAndOpenedAgain()
{
    // A link stands for the adapter's by-id name, which udev points at
    // whatever tty the adapter got when it came back.
    QTemporaryDir dir;
    const QString link = dir.filePath("bus-adapter");
    // Held by pointer so that the test can end this simulator midway with reset(). The link stays
    // behind, pointing at a pty that is gone.
    auto first = std::make_unique<SimProcess>();
    QVERIFY2(first->startServing({"--address", "1"}), qPrintable(first->problem()));
    QVERIFY(QFile::link(first->ptyPath(), link));
    // The port is given as an address, with no COM number, so the environment variable plays no
    // part here.
    LineOpener opener({std::nullopt, link});
    // The first wait and the longest one: 50, 100, then 200 ms for each further attempt. Short
    // values keep the test quick.
    opener.SetReopenDelay({50ms, 200ms});
    ReopenWhileDown reopen(opener);
    QSignalSpy opened(&opener, &LineOpener::Opened);
    QSignalSpy lost(&opener, &LineOpener::Lost);
    // Two failures are awaited below because one proves too little: the first attempt is started
    // by Lost, a second one only follows if OpenFailed starts it.
    QSignalSpy failed(&opener, &LineOpener::OpenFailed);
    opener.Open(At9600());
    QCOMPARE(opened.size(), 1);
    QVERIFY(ReadsValues(*opener.Line()));
    // Kept to show later that opening the same address again reuses the same ByteLine, so a user
    // of the line may hold on to it across a loss.
    ByteLine* line = opener.Line();

    first.reset();
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kWaitMs);
    QCOMPARE(FailureIn(lost).kind, LineFailureKind::Absent);
    // A loss closes the line but does not take the object away, so Line() can still be used here.
    QVERIFY(!opener.Line()->IsOpen());
    // Tried again and again while the adapter is away.
    QTRY_VERIFY_WITH_TIMEOUT(failed.size() >= 2, kWaitMs);

    SimProcess second;
    QVERIFY2(second.startServing({"--address", "1"}), qPrintable(second.problem()));
    // QFile::link does not replace an existing name, so the old link has to go first. An attempt
    // that falls between the two steps fails and is followed by another.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second.ptyPath(), link));
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 2, kWaitMs);
    QCOMPARE(opener.Line(), line);
    QVERIFY(ReadsValues(*opener.Line()));
    // The failed attempts in between were reported as OpenFailed and did not add to the losses.
    QCOMPARE(lost.size(), 1);
}

void TestLineOpener::opensTheSimulatedSensorOverTcp()
{
    SimProcess sim;
    QVERIFY2(sim.startServing({"--address", "1"}, SimProcess::Line::Tcp), qPrintable(sim.problem()));
    qputenv(kPortVariable, sim.lineAddress().toLocal8Bit());
    // COM9 may stand for a server as well as a device: here the variable holds a tcp address.
    LineOpener opener(seriallink::ParsePortName(QStringLiteral("COM%1").arg(kPort)));
    QSignalSpy opened(&opener, &LineOpener::Opened);
    opener.Open(At9600());
    // A connection is made on the event loop.
    QCOMPARE(opened.size(), 0);
    // The line object exists as soon as Open returns, but it cannot be used until Opened arrives.
    QCOMPARE(opener.Line()->CurrentState(), ByteLine::State::Opening);
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, kWaitMs);
    QCOMPARE(opener.AddressText(), sim.lineAddress());
    QVERIFY(ReadsValues(*opener.Line()));
}

void TestLineOpener::aDroppedConnectionIsLostAndOpenedAgain()
{
    SimProcess sim;
    // The simulator is told to drop the connection after one request, so a single read in each
    // round brings about exactly one loss.
    QVERIFY2(sim.startServing({"--address", "1", "--drop-connection-after", "1"}, SimProcess::Line::Tcp),
             qPrintable(sim.problem()));
    LineOpener opener({std::nullopt, sim.lineAddress()});
    opener.SetReopenDelay({50ms, 200ms});
    ReopenWhileDown reopen(opener);
    QSignalSpy opened(&opener, &LineOpener::Opened);
    QSignalSpy lost(&opener, &LineOpener::Lost);
    opener.Open(At9600());
    // Three rounds show that recovery works repeatedly. The exact counts hold because a new
    // connection is not dropped until the next round reads from it, so neither count can run
    // ahead.
    for (int connection = 1; connection <= 3; ++connection) {
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), connection, kWaitMs);
        QVERIFY(ReadsValues(*opener.Line()));
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), connection, kWaitMs);
        // A connection closed by the server is reported as Refused. Spy entries start at 0, so the
        // third connection's loss is entry 2.
        QCOMPARE(FailureIn(lost, connection - 1).kind, LineFailureKind::Refused);
        QCOMPARE(FailureIn(lost, connection - 1).text, QStringLiteral("the server closed the connection"));
    }
}

void TestLineOpener::keepsTheLineWhileThePortNamesTheSameAddress()
{
    SimProcess first;
    QVERIFY2(first.startServing({"--address", "1"}), qPrintable(first.problem()));
    SimProcess second;
    QVERIFY2(second.startServing({"--address", "1"}), qPrintable(second.problem()));
    qputenv(kPortVariable, first.ptyPath().toLocal8Bit());
    LineOpener opener({kPort, QString()});
    opener.Open(At9600());
    // A QPointer turns null when its object is deleted, which lets the end of the test see the
    // first line go without touching freed memory.
    const QPointer<ByteLine> firstLine = opener.Line();
    QVERIFY(firstLine->IsOpen());
    opener.Close();
    opener.Open(At9600());
    // Close keeps the line object, and Open takes it up again while COM9 still resolves to the
    // same path.
    QCOMPARE(opener.Line(), firstLine.data());

    opener.Close();
    // The variable changes after the opener was made, so this passes only if the name is resolved
    // again in Open.
    qputenv(kPortVariable, second.ptyPath().toLocal8Bit());
    opener.Open(At9600());
    QVERIFY(opener.Line() != firstLine.data());
    QCOMPARE(opener.AddressText(), second.ptyPath());
    QVERIFY(ReadsValues(*opener.Line()));
    // The old line may outlive the Open that replaced it, so its deletion is awaited with the
    // event loop running.
    QTRY_VERIFY_WITH_TIMEOUT(firstLine.isNull(), kWaitMs);
}

void TestLineOpener::reopenWaitsDoubleUpToTheLongest()
{
    LineOpener opener({std::nullopt, QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort())});
    opener.SetReopenDelay({40ms, 150ms});
    std::vector<std::chrono::milliseconds> waits;
    std::vector<qint64> gaps;
    QElapsedTimer sinceFailure;
    connect(&opener, &LineOpener::OpenFailed, &opener, [&] {
        // The timer is not valid before its first start, so the first failure has no gap to
        // record. From then on each gap runs from one failure to the next.
        if (sinceFailure.isValid())
            gaps.push_back(sinceFailure.elapsed());
        sinceFailure.start();
        // Five reopenings are asked for, which makes six failures with the one from Open: five
        // waits and five gaps. The sixth failure records its gap and asks for nothing more, so the
        // counts stay at five.
        if (waits.size() < 5) {
            // Read before ReopenLater, because that call already moves the delay on to the next
            // step.
            waits.push_back(opener.NextReopenWait());
            opener.ReopenLater();
        }
    });
    opener.Open(At9600());
    QTRY_COMPARE_WITH_TIMEOUT(gaps.size(), std::size_t(5), kWaitMs);
    // The third wait would double from 80 to 160 ms and is cut to the limit of 150, where it
    // stays.
    QCOMPARE(waits, (std::vector<std::chrono::milliseconds>{40ms, 80ms, 150ms, 150ms, 150ms}));
    // A timer may fire a little early, never much.
    for (std::size_t i = 0; i < gaps.size(); ++i)
        QVERIFY2(gaps[i] >= waits[i].count() * 9 / 10, qPrintable(QStringLiteral("attempt %1 after %2 ms").arg(i + 2).arg(gaps[i])));

    // After a reset the next wait is the first one again, however long the waits had become.
    opener.ResetReopenDelay();
    QCOMPARE(opener.NextReopenWait(), 40ms);
}

void TestLineOpener::reopenLaterWhileOneWaitsChangesNothing()
{
    LineOpener opener({std::nullopt, QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort())});
    // The high limit matters for the check below: a second doubling would show as 160 ms and not
    // be hidden by the cap.
    opener.SetReopenDelay({40ms, 1000ms});
    QSignalSpy failed(&opener, &LineOpener::OpenFailed);
    opener.ReopenLater();
    opener.ReopenLater();
    QVERIFY(opener.ReopenPending());
    // Only the first call counted, since the wait went from 40 to 80 ms once.
    QCOMPARE(opener.NextReopenWait(), 80ms);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
    // Nothing here reacts to OpenFailed, and the opener does not schedule another attempt by
    // itself after a failure.
    QVERIFY(!opener.ReopenPending());
}

void TestLineOpener::closeStopsAWaitingReopen()
{
    // A server that really listens is needed: against a closed port, an attempt that should not
    // have been made would not show as Opened.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    LineOpener opener({std::nullopt, QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort())});
    opener.SetReopenDelay({20ms, 20ms});
    QSignalSpy opened(&opener, &LineOpener::Opened);
    opener.ReopenLater();
    opener.Close();
    QVERIFY(!opener.ReopenPending());
    // Ten times the 20 ms wait, so a reopening that Close had failed to stop would have happened
    // by now.
    QTest::qWait(200);
    QCOMPARE(opened.size(), 0);
    // The server never accepts, so even a connection that the opener did not report would still be
    // waiting here.
    QVERIFY(!server.hasPendingConnections());
}

void TestLineOpener::windowTexts_data()
{
    QTest::addColumn<LineAddress>("address");
    QTest::addColumn<LineFailureKind>("kind");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("expected");
    const LineAddress device = SerialAddress{QStringLiteral("/dev/ttyUSB0")};
    const LineAddress server = TcpAddress{QStringLiteral("192.0.2.7"), 4001};
    // The COM3 in the variable's name comes from the number 3 that windowTexts passes to
    // WindowFailureText.
    const QString noDevice = QStringLiteral("无法打开：找不到该设备。请检查 USB 转换器是否已插好，或用环境变量 PV28D4N_COM3 指定设备。");
    QTest::newRow("no such port") << LineAddress{} << LineFailureKind::NoSuchPort << QString() << noDevice;
    // For a device, Absent reads the same as a port without a line, while for a server the same
    // kind speaks of the host, as a later row shows.
    QTest::newRow("device absent") << device << LineFailureKind::Absent << QString() << noDevice;
    // Busy and NoPermission come with the same system words here. The kind alone selects the text,
    // and the detail is not shown.
    QTest::newRow("device busy") << device << LineFailureKind::Busy << "Permission denied"
                                 << "无法打开：该端口正被其他程序使用。请关闭占用它的程序后重新选择此端口。";
    QTest::newRow("no permission") << device << LineFailureKind::NoPermission << "Permission denied"
                                   << "无法打开：没有访问权限。请拔下 USB 转换器再插上；若仍不行，请执行 sudo adduser $USER dialout 并重新登录。";
    // A kind without advice of its own falls back to the detail after the common opening words.
    QTest::newRow("device other") << device << LineFailureKind::Other << "I/O error" << "无法打开：I/O error";
    QTest::newRow("unreadable") << LineAddress{} << LineFailureKind::Unreadable << "tcp://x: 缺少端口号（tcp://主机:端口）"
                               << "无法打开：地址无效：tcp://x: 缺少端口号（tcp://主机:端口）";
    QTest::newRow("malformed name") << device << LineFailureKind::Malformed << "The filename is incorrect."
                                  << "无法打开：地址无效：The filename is incorrect.";
    QTest::newRow("host absent") << server << LineFailureKind::Absent << "Host not found"
                                 << "无法打开：找不到主机 192.0.2.7。请检查主机名或 IP 地址。";
    QTest::newRow("refused") << server << LineFailureKind::Refused << "Connection refused"
                             << "无法打开：192.0.2.7:4001 拒绝了连接。请检查端口号，并确认串口服务器工作在 TCP 服务器模式。";
    // The host stands alone when it cannot be reached; the refused and timed out rows name the
    // port too.
    QTest::newRow("unreachable") << server << LineFailureKind::Unreachable << "Network unreachable"
                                 << "无法打开：无法到达 192.0.2.7。请检查网络连接和 IP 地址。";
    QTest::newRow("timed out") << server << LineFailureKind::TimedOut << "no answer within 5000 ms"
                               << "无法打开：192.0.2.7:4001 没有应答。请检查串口服务器是否已通电并接入网络。";
    QTest::newRow("server other") << server << LineFailureKind::Other << "Unknown error" << "无法打开：Unknown error";
}

void TestLineOpener::windowTexts()
{
    QFETCH(LineAddress, address);
    QFETCH(LineFailureKind, kind);
    QFETCH(QString, detail);
    QFETCH(QString, expected);
    QCOMPARE(seriallink::WindowFailureText(address, {kind, detail}, 3), expected);
}

void TestLineOpener::commandLineTexts_data()
{
    // The port as the user gave it, which can differ from the address it resolved to.
    QTest::addColumn<QString>("port");
    QTest::addColumn<LineAddress>("address");
    QTest::addColumn<LineFailureKind>("kind");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");
    const QString devicePath = QStringLiteral("/dev/pv28d4n-no-such-adapter");
    const LineAddress device = SerialAddress{devicePath};
    const LineAddress server = TcpAddress{QStringLiteral("192.0.2.7"), 4001};
    const QString serverText = QStringLiteral("tcp://192.0.2.7:4001");
    QTest::newRow("no such port") << "COM7" << LineAddress{} << LineFailureKind::NoSuchPort << QString()
                                  << "无法打开 COM7: 没有这个串口" << "cannot open COM7: there is no such serial port";
    // The detail already begins with the address, so the message must not put the port in front of
    // it a second time.
    QTest::newRow("unreadable") << "tcp://x" << LineAddress{} << LineFailureKind::Unreadable << "tcp://x: why"
                               << "端口地址无效: tcp://x: why" << "invalid port address tcp://x: why";
    QTest::newRow("device absent") << devicePath << device << LineFailureKind::Absent << QString()
                                   << "无法打开 " + devicePath + ": 设备不存在 (适配器是否已插入?)"
                                   << "cannot open " + devicePath + ": no such device (is the adapter plugged in?)";
    // A device that is not there has no group: the usual one is named.
    QTest::newRow("no permission") << devicePath << device << LineFailureKind::NoPermission << "Permission denied"
                                   << "无法打开 " + devicePath + ": 没有权限。请把用户加入 dialout 组 (sudo usermod -aG dialout $USER) 并重新登录"
                                   << "cannot open " + devicePath + ": no permission. Add your user to the group dialout (sudo usermod -aG dialout $USER) and log in again";
    QTest::newRow("device busy") << devicePath << device << LineFailureKind::Busy << "Permission denied"
                                 << "无法打开 " + devicePath + ": 串口被占用 (另一个程序已打开它)"
                                 << "cannot open " + devicePath + ": the port is busy (another program has it open)";
    // Given as COM3 but resolved to a device: the message names the device path. COM7 above has no
    // address, so there the port's own name is used.
    QTest::newRow("malformed name") << "COM3" << device << LineFailureKind::Malformed << "The filename is incorrect."
                                  << "无法打开 " + devicePath + ": The filename is incorrect."
                                  << "cannot open " + devicePath + ": The filename is incorrect.";
    // The system's words follow in brackets for an absent, silent or unreachable host, but not for
    // a refused connection.
    QTest::newRow("host absent") << serverText << server << LineFailureKind::Absent << "Host not found"
                                 << "无法打开 " + serverText + ": 主机名无法解析 (Host not found)"
                                 << "cannot open " + serverText + ": the host name does not resolve (Host not found)";
    QTest::newRow("refused") << serverText << server << LineFailureKind::Refused << "Connection refused"
                             << "无法打开 " + serverText + ": 连接被拒绝 (服务器的 TCP 端口是否正确?)"
                             << "cannot open " + serverText + ": the connection was refused (is the server's TCP port right?)";
    QTest::newRow("timed out") << serverText << server << LineFailureKind::TimedOut << "no answer within 5000 ms"
                               << "无法打开 " + serverText + ": 服务器没有响应 (no answer within 5000 ms)"
                               << "cannot open " + serverText + ": the server does not answer (no answer within 5000 ms)";
    QTest::newRow("unreachable") << serverText << server << LineFailureKind::Unreachable << "Network unreachable"
                                 << "无法打开 " + serverText + ": 无法到达该主机 (Network unreachable)"
                                 << "cannot open " + serverText + ": the host cannot be reached (Network unreachable)";
    QTest::newRow("server other") << serverText << server << LineFailureKind::Other << "Unknown error"
                                  << "无法打开 " + serverText + ": Unknown error" << "cannot open " + serverText + ": Unknown error";
}

// Chinese as written; English through the CLI's link translation, as the CLI
// loads it for every locale that is not Chinese.
void TestLineOpener::commandLineTexts()
{
    QFETCH(QString, port);
    QFETCH(LineAddress, address);
    QFETCH(LineFailureKind, kind);
    QFETCH(QString, detail);
    QFETCH(QString, chinese);
    QFETCH(QString, english);
    // Compared before a translator is installed, so this is the source text itself.
    QCOMPARE(seriallink::CommandLineFailureText(port, address, {kind, detail}), chinese);
    QTranslator translator;
    // The translation has to be built into the test program as a resource; without it the test
    // stops here and not at a puzzling text difference.
    QVERIFY(translator.load(QStringLiteral(":/i18n/pv28d4n-cli_link_en")));
    QCoreApplication::installTranslator(&translator);
    const QString translated = seriallink::CommandLineFailureText(port, address, {kind, detail});
    // Translators act on the whole application. This one is removed before the comparison, because
    // a failing QCOMPARE leaves the function at once.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(translated, english);
}

void TestLineOpener::logTexts_data()
{
    QTest::addColumn<LineFailureKind>("kind");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("expected");
    // A detail that is not empty is logged as it stands, whatever the kind. The rows with an empty
    // detail below get fixed words chosen by the kind.
    QTest::newRow("the system's words") << LineFailureKind::Refused << "the server closed the connection"
                                        << "the server closed the connection";
    QTest::newRow("an address that cannot be read") << LineFailureKind::Unreadable << "tcp://x: why" << "tcp://x: why";
    QTest::newRow("no such port") << LineFailureKind::NoSuchPort << QString() << "there is no such serial port";
    QTest::newRow("absent") << LineFailureKind::Absent << QString() << "no such device, or it went away";
    QTest::newRow("busy") << LineFailureKind::Busy << QString() << "another program holds it";
    QTest::newRow("no permission") << LineFailureKind::NoPermission << QString() << "no permission to open it";
    // The last resort: neither the kind nor the detail says more.
    QTest::newRow("other") << LineFailureKind::Other << QString() << "line error";
}

void TestLineOpener::logTexts()
{
    QFETCH(LineFailureKind, kind);
    QFETCH(QString, detail);
    QFETCH(QString, expected);
    // No address is passed in, so the log text cannot name the port.
    QCOMPARE(seriallink::LogFailureText({kind, detail}), expected);
}

// Timers, sockets and qWait need an event loop but no display; even the window's texts are plain
// strings.
QTEST_GUILESS_MAIN(TestLineOpener)
#include "tst_line_opener.moc"
