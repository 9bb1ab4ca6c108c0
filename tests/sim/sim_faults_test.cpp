// Fault modes, options and the life of the simulator process.
#include "sim_process.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// Lets addColumn and QFETCH carry the line kind in a test table. The macro has to stand at global
// scope, ahead of the first use of the type there.
Q_DECLARE_METATYPE(SimProcess::Line)

namespace {

const QByteArray kPoll = hex("01 03 00 00 00 05 85 C9");
const QByteArray kFirstPollReply = hex("01 03 0A 09 C4 17 70 00 64 01 90 27 10 CD 54");

// Long against a reply of a few milliseconds; a reply that is sent arrives within it.
constexpr int kQuietMs = 400;

// CLOCK_MONOTONIC is shared by the processes of one machine, so these times can be compared with
// the ones the simulator writes to its file.
qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast makes the product 64-bit; in 32 bits it would overflow from the third second on.
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

// Runs the simulator with different options and judges it by three things: the bytes on the line,
// the text on stderr and the exit code. The options differ from row to row, so each test starts
// its own process instead of sharing one from a fixture. Tests that read the closing statistics
// stop the process first, and those that expect no reply wait through a quiet period.
class SimFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void faultsShapeTheReply_data();
    void faultsShapeTheReply();
    void exceptionModeLeavesWritesUndone();
    void noReply_data();
    void noReply();
    void dropLeavesOutSomeReplies();
    void replyTimesFollowEachReply();
    void logShowsFramesInAndOut();
    void runsOnAGivenDevice_data();
    void runsOnAGivenDevice();
    void signalsEndCleanly_data();
    void signalsEndCleanly();
    void helpDocumentsRegistersAndReplyShapes();
    void badOptionsAreRefused_data();
    void badOptionsAreRefused();
};

// A row gives the total number of bytes expected and the end of what arrives. Garbage bytes are
// counted but not compared, since only the tail is fixed: three of them before a 15-byte reply
// make 18.
void SimFaultsTest::faultsShapeTheReply_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("tail");  // the last bytes received
    QTest::addColumn<SimProcess::Line>("line");

    QByteArray badCrc = kFirstPollReply;
    // Inverts both CRC bytes, CD 54 to 32 AB, and leaves the data as it was.
    badCrc[13] = char(badCrc.at(13) ^ 0xFF);
    badCrc[14] = char(badCrc.at(14) ^ 0xFF);

    // Every fault mode the same on a pty and over TCP.
    for (const auto line : {SimProcess::Line::Pty, SimProcess::Line::Tcp}) {
        const char* over = line == SimProcess::Line::Pty ? "" : ", TCP";
        QTest::addRow("bad CRC%s", over) << QStringList{"--bad-crc"} << 15 << badCrc << line;
        QTest::addRow("truncate%s", over) << QStringList{"--truncate", "4"} << 4 << kFirstPollReply.left(4) << line;
        QTest::addRow("truncate past the end%s", over) << QStringList{"--truncate", "40"} << 15 << kFirstPollReply << line;
        QTest::addRow("garbage%s", over) << QStringList{"--garbage", "3"} << 18 << kFirstPollReply << line;
        QTest::addRow("split%s", over) << QStringList{"--split"} << 15 << kFirstPollReply << line;
        QTest::addRow("exception%s", over) << QStringList{"--exception", "4"} << 5 << withCrc(hex("01 83 04")) << line;
        // Truncation counts bytes of the reply and not the garbage before it: 2 + 3 = 5 bytes,
        // ending in 01 03 0A.
        QTest::addRow("garbage and truncate%s", over)
            << QStringList{"--garbage", "2", "--truncate", "3"} << 5 << kFirstPollReply.left(3) << line;
    }
}

void SimFaultsTest::faultsShapeTheReply()
{
    QFETCH(QStringList, args);
    QFETCH(int, length);
    QFETCH(QByteArray, tail);
    QFETCH(SimProcess::Line, line);
    SimProcess sim;
    QVERIFY(sim.start(args, line));
    QVERIFY(sim.send(kPoll));
    // Joins whatever pieces arrive, so a split reply is compared like a whole one.
    const QByteArray got = sim.receive(length);
    QCOMPARE(got.size(), length);
    QCOMPARE(got.right(tail.size()).toHex(' '), tail.toHex(' '));
    // Nothing follows the shaped reply.
    QCOMPARE(sim.receiveFor(kQuietMs).toHex(' '), QByteArray());
}

void SimFaultsTest::exceptionModeLeavesWritesUndone()
{
    SimProcess sim;
    QVERIFY(sim.start({"--exception", "6"}));
    QVERIFY(sim.send(hex("01 06 0B 00 00 02 0A 2F")));
    QCOMPARE(sim.receive(5).toHex(' '), withCrc(hex("01 86 06")).toHex(' '));
    // Still at address 1.
    QVERIFY(sim.send(kPoll));
    // Had the address change been carried out, the simulator would now listen at 2 and this poll
    // to 1 would get no answer at all.
    QCOMPARE(sim.receive(5).toHex(' '), withCrc(hex("01 83 06")).toHex(' '));
}

void SimFaultsTest::noReply_data()
{
    QTest::addColumn<QStringList>("args");

    QTest::newRow("silent") << QStringList{"--silent"};
    QTest::newRow("drop all") << QStringList{"--drop", "1"};
    QTest::newRow("truncate to nothing") << QStringList{"--truncate", "0"};
}

void SimFaultsTest::noReply()
{
    QFETCH(QStringList, args);
    SimProcess sim;
    // The options are added to the row's own list; the log shows that the request arrived, the
    // statistics how it was counted.
    QVERIFY(sim.start(args << "--stats" << "--log"));
    QVERIFY(sim.send(kPoll));
    // The quiet period must start after the request is in. Otherwise a simulator that is merely
    // slow would look like a silent one.
    QVERIFY(sim.waitForLog("in   01 03 00 00 00 05 85 C9"));
    QCOMPARE(sim.receiveFor(kQuietMs).toHex(' '), QByteArray());
    QCOMPARE(sim.stop(), 0);
    // The request did arrive; only the reply was kept off the line.
    QVERIFY2(sim.standardError().contains("frames in 1, replies 1"), qPrintable(sim.standardError()));
}

void SimFaultsTest::dropLeavesOutSomeReplies()
{
    // Which replies go missing depends on the seed only, so the count is the same every run.
    auto leftOut = [](const QString& seed) {
        SimProcess sim;
        if (!sim.start({"--drop", "0.5", "--seed", seed, "--stats", "--log", "--delay", "0"}))
            return QString();
        for (int i = 0; i < 20; ++i)
            sim.send(kPoll);
        // Waits for all 20 requests in the log before the stop, since a signal sent earlier could
        // cut the run short and change the count.
        if (!sim.waitForLog("in   01 03 00 00 00 05 85 C9", 20))
            return QString("not all requests arrived");
        sim.stop();
        const QString err = sim.standardError();
        const int at = err.indexOf("replies left out ");
        // Keeps the text up to the next comma, so the other statistics play no part in the
        // comparison.
        return at < 0 ? QString() : err.mid(at).section(',', 0, 0);
    };
    const QString first = leftOut("7");
    // With a drop chance of 0.5 the count has to lie strictly between 0 and 20, which shows that
    // some replies were dropped and some were not.
    QVERIFY2(!first.isEmpty() && first != "replies left out 0" && first != "replies left out 20", qPrintable(first));
    QCOMPARE(leftOut("7"), first);
}

void SimFaultsTest::replyTimesFollowEachReply()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("reply-times");
    SimProcess sim;
    QVERIFY(sim.start({"--reply-times", path}));
    QList<qint64> sent;
    QList<qint64> received;
    for (int i = 0; i < 3; ++i) {
        // Taken before the request is sent, and its partner after the whole reply is in, so the
        // simulator's own time has to fall between the two.
        sent << monotonicNs();
        QVERIFY(sim.send(kPoll));
        QCOMPARE(sim.receive(15).size(), 15);
        received << monotonicNs();
    }
    // The file is read only after the process has ended, when nothing more can be added to it.
    QCOMPARE(sim.stop(), 0);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Trimming removes the final newline, which would otherwise give an empty fourth entry.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const qint64 t = lines[i].toLongLong(&ok);
        QVERIFY(ok);
        QVERIFY(t > sent[i]);
        QVERIFY(t <= received[i]);
    }
}

void SimFaultsTest::logShowsFramesInAndOut()
{
    SimProcess sim;
    QVERIFY(sim.start({"--log"}));
    // One write holds a stray byte, a poll for address 1 and a valid frame for address 2, so the
    // log has to show all three outcomes.
    QVERIFY(sim.send(hex("FF") + kPoll + withCrc(hex("02 03 00 00 00 05"))));
    QCOMPARE(sim.receive(15).size(), 15);
    // The reply to the poll can arrive before the third frame has been handled; stopping at that
    // point could lose its log line.
    QVERIFY(sim.waitForLog("not for us"));
    QCOMPARE(sim.stop(), 0);
    const QString log = sim.standardError();
    QVERIFY2(log.contains("in   01 03 00 00 00 05 85 C9\n"), qPrintable(log));
    QVERIFY2(log.contains("out  01 03 0A 09 C4 17 70 00 64 01 90 27 10 CD 54"), qPrintable(log));
    QVERIFY2(log.contains("in   FF  ; discarded"), qPrintable(log));
    // toHex() gives lower case and the log prints upper case.
    const QString other = QString::fromLatin1(withCrc(hex("02 03 00 00 00 05")).toHex(' ').toUpper());
    QVERIFY2(log.contains(other + "  ; not for us"), qPrintable(log));
}

void SimFaultsTest::runsOnAGivenDevice_data()
{
    QTest::addColumn<QString>("baud");

    QTest::newRow("9600") << "9600";
    // With no ready-made constant, this speed has to be set in another way than 9600, so the row
    // covers a separate path.
    QTest::newRow("14400, no termios constant") << "14400";
}

void SimFaultsTest::runsOnAGivenDevice()
{
    QFETCH(QString, baud);
    // A pseudo-terminal of the test's own stands in for a USB adapter; closing
    // our end is the adapter being unplugged.
    int master = -1;
    int slave = -1;
    QVERIFY(openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    // The simulator must not inherit our end, or closing it would not unplug anything.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    termios tio{};
    tcgetattr(master, &tio);
    // Raw mode keeps the terminal from changing binary data. In the usual mode the 03 in the poll
    // would be taken as Ctrl-C and the 0A in the reply could become 0D 0A.
    cfmakeraw(&tio);
    tcsetattr(master, TCSANOW, &tio);
    // The path is copied while the slave is still open, as ttyname() needs the descriptor; the
    // simulator then opens the device by this name.
    const QString device = QString::fromLocal8Bit(ttyname(slave));
    ::close(slave);

    SimProcess sim;
    QCOMPARE(sim.startOnDevice(device, {"--baud", baud}), "DEVICE " + device);
    QCOMPARE(::write(master, kPoll.constData(), 8), ssize_t(8));
    QByteArray reply;
    // At most 100 waits of 100 ms, about ten seconds. A reply may come in several reads, so the
    // loop collects until 15 bytes are there.
    for (int i = 0; i < 100 && reply.size() < 15; ++i) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[64];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                reply.append(buffer, n);
        }
    }
    QCOMPARE(reply.toHex(' '), kFirstPollReply.toHex(' '));

    ::close(master);
    // Nobody signals the simulator here: it has to notice the hang-up itself and end with code 1,
    // unlike the 0 of a requested stop.
    QCOMPARE(sim.waitForExit(), 1);
    QVERIFY2(sim.standardError().contains("went away"), qPrintable(sim.standardError()));
}

void SimFaultsTest::signalsEndCleanly_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void SimFaultsTest::signalsEndCleanly()
{
    QFETCH(int, signal);
    SimProcess sim;
    QVERIFY(sim.start({"--stats"}));
    QVERIFY(sim.send(kPoll));
    QCOMPARE(sim.receive(15).size(), 15);
    // A signal left to its default action would kill the process and give -1. Code 0 together with
    // the statistics shows that it was caught and the run was wound up.
    QCOMPARE(sim.stop(signal), 0);
    QVERIFY(sim.standardError().contains("frames in 1"));
}

void SimFaultsTest::helpDocumentsRegistersAndReplyShapes()
{
    QProcess process;
    // Uses a plain QProcess, because with --help the program prints its text and ends without
    // opening a line.
    process.start(QStringLiteral(PV28D4N_SIM_PATH), {"--help"});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    const QString help = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY(help.contains("NEW 06 01 NEW CC"));
    QVERIFY(help.contains("FA 25 02 00 00 01 99 FE -> AA 25 01 AA CC"));
    QVERIFY(help.contains("4 voltage high 45000"));
}

// Number rows sit just past a limit: Modbus addresses end at 247, ports at 65535 and a probability
// at 1. Other rows break a rule between options, such as a device together with TCP.
void SimFaultsTest::badOptionsAreRefused_data()
{
    QTest::addColumn<QStringList>("args");

    QTest::newRow("address 0") << QStringList{"--address", "0"};
    QTest::newRow("address 248") << QStringList{"--address", "248"};
    QTest::newRow("address not a number") << QStringList{"--address", "x1"};
    QTest::newRow("drop above 1") << QStringList{"--drop", "1.5"};
    QTest::newRow("missing value") << QStringList{"--baud"};
    QTest::newRow("value on a flag") << QStringList{"--silent=1"};
    QTest::newRow("unknown option") << QStringList{"--parity", "even"};
    QTest::newRow("TCP without a port") << QStringList{"--tcp", "127.0.0.1"};
    QTest::newRow("TCP port too high") << QStringList{"--tcp", "127.0.0.1:65536"};
    QTest::newRow("TCP without a host") << QStringList{"--tcp", ":4001"};
    QTest::newRow("IPv6 without brackets") << QStringList{"--tcp", "::1:4001"};
    QTest::newRow("TCP and a device") << QStringList{"--tcp", "127.0.0.1:0", "--device", "/dev/ttyUSB0"};
    QTest::newRow("connection drop without TCP") << QStringList{"--drop-connection-after", "3"};
    QTest::newRow("connection drop after 0") << QStringList{"--tcp", "127.0.0.1:0", "--drop-connection-after", "0"};
}

void SimFaultsTest::badOptionsAreRefused()
{
    QFETCH(QStringList, args);
    QProcess process;
    process.start(QStringLiteral(PV28D4N_SIM_PATH), args);
    QVERIFY(process.waitForFinished(10000));
    // Code 2 sets a usage error apart from the 1 of a lost device. Stdout must stay empty, since a
    // caller reads the line's path from there.
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(process.readAllStandardError().startsWith("pv28d4n-sim: "));
}

QTEST_GUILESS_MAIN(SimFaultsTest)
#include "sim_faults_test.moc"
