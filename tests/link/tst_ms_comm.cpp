/*
 * Drives the MSComm component over a pseudo-terminal pair: the test reads and writes the master
 * end as the device would, while the component opens the slave end. init() puts the slave's path
 * into the environment variable that maps port 7, so opening that port leads to the pty, and
 * cleanup() takes it down again. What the component announces through OnComm is mostly gathered in
 * events_ and compared with the expected list. The cases go from port numbers and settings over
 * output, receive thresholds and overflow to a device that vanishes, comes back, or does so while
 * a handler is still running.
 */
#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <ctime>
#include <memory>
#include <sys/ioctl.h>
#include <termios.h>

#include "link/ms_comm.h"
#include "link/open_failure.h"
#include "link/port_resolver.h"
#include "pty_pair.h"

using seriallink::MSComm;

namespace {

constexpr int kPort = 7;
// The number at the end has to match kPort, because the tests set this variable and then open port
// kPort. The name also appears in full in the expected texts of openFailureNoteSaysWhy_data().
const char kPortVariable[] = "PV28D4N_COM7";

// Measures processor time used by the whole process, threads included, not time passed. Waiting in
// an idle event loop adds almost nothing, while a spinning one adds about a second per second. The
// difference between two calls is what counts.
double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // For example, 2 s and 500000000 ns give 2.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

// QtTest calls init() and cleanup() around each case, and around each data row of a case, so no
// row sees the port, the pty or the events of the one before. A slot ending in _data supplies the
// rows for the slot named without that ending.
class TestMSComm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commPortRange_data();
    void commPortRange();
    void commPortRefusedWhileOpen();
    void openAndClose();
    void absentDeviceFailsToOpen_data();
    void absentDeviceFailsToOpen();
    void busyDeviceFailsToOpen();
    void classifyOpenFailure_data();
    void classifyOpenFailure();
    void openFailureNoteSaysWhy_data();
    void openFailureNoteSaysWhy();
    void openFailureNoteOfABusyPort();
    void settingsText_data();
    void settingsText();
    void settingsReachTheLine_data();
    void settingsReachTheLine();
    void settingsChangeWhileOpen();
    void modemLines();
    void outputArrivesInOrder();
    void outputRefusedWhenClosed();
    void outBufferCountZeroDiscards();
    void closedPortAcceptsReceiveReset();
    void receiveThreshold_data();
    void receiveThreshold();
    void handlerTakesTheBytes();
    void inputLenTakesAPart();
    void inBufferCountZeroDiscards();
    void inBufferCountZeroDiscardsDriverInput();
    void overflowRaisesOneEvent();
    void byteByByteReplyWakesOnceAtTheThreshold();
    void bytesHeldBelowTheThreshold();
    void replyToARequestRaisesOneEvent_data();
    void replyToARequestRaisesOneEvent();
    void lookAtAReplyHeldByTheKernelLeavesItAnnounced();
    void closedAndReopenedWhileWaitingForAReply();
    void deviceVanishingWhileWaitingForAReply();
    void deviceVanishingWhileBytesAreHeld();
    void deviceVanishing();
    void reopenAfterDeviceCameBack();
    void noNestedDeliveryOfReceivedBytes();
    void noNestedDeliveryOfDeviceLost();
    void returnOfLostDeviceAnnounced_data();
    void returnOfLostDeviceAnnounced();
    void noReturnAnnouncedForAnotherPort();

private:
    // Call it once per test: each call adds another connection, and a second one would enter each
    // event twice.
    void Record();
    // Calls Record() too, so a test that opens the port again uses SetPortOpen(true) directly and
    // keeps its single connection.
    bool Open();

    std::unique_ptr<PtyPair> pty_;
    std::unique_ptr<MSComm> comm_;
    // Event codes in the order they were raised; init() empties the list.
    QList<int> events_;
};

void TestMSComm::init()
{
    // A new pair for each test, so no unread bytes or line settings carry over.
    pty_ = std::make_unique<PtyPair>();
    // When a check fails in init(), QtTest does not run the test body, so the tests can rely on a
    // working pty and on port 7 being selected.
    QVERIFY(pty_->IsOpen());
    // Tests may still change the variable after this. absentDeviceFailsToOpen() does so and
    // expects the new value to count, because the mapping matters when the port is opened.
    qputenv(kPortVariable, pty_->SlavePath().toLocal8Bit());
    comm_ = std::make_unique<MSComm>();
    QVERIFY(comm_->SetCommPort(kPort));
    events_.clear();
}

void TestMSComm::cleanup()
{
    // The component goes before the pty, so that it closes its port while the device still exists
    // instead of seeing it vanish.
    comm_.reset();
    pty_.reset();
    qunsetenv(kPortVariable);
}

void TestMSComm::Record()
{
    // The code is read inside the handler because CommEvent() tells just the latest event; read
    // later, two quick events would look like the same one twice. The connection ends when comm_
    // is destroyed.
    connect(comm_.get(), &MSComm::OnComm, this, [this] { events_.append(comm_->CommEvent()); });
}

bool TestMSComm::Open()
{
    // Connected before the port opens, so that an event raised during or right after opening is
    // recorded as well.
    Record();
    return comm_->SetPortOpen(true);
}

// The rows sit on both sides of the limits: 1 and 255 are the outermost accepted numbers, 0 and
// 256 the nearest refused ones.
void TestMSComm::commPortRange_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("255") << 255 << true;
    QTest::newRow("256") << 256 << false;
    QTest::newRow("-3") << -3 << false;
}

void TestMSComm::commPortRange()
{
    QFETCH(int, port);
    QFETCH(bool, accepted);
    QCOMPARE(comm_->SetCommPort(port), accepted);
    // A refused number leaves the earlier one in place: after 256 is refused, CommPort() must
    // still be the 7 set by init().
    QCOMPARE(comm_->CommPort(), accepted ? port : kPort);
    if (!accepted)
        QVERIFY(!comm_->LastErrorText().isEmpty());
}

void TestMSComm::commPortRefusedWhileOpen()
{
    QVERIFY(Open());
    // 3 lies in the accepted range, so the refusal comes from the open port and not from the
    // number.
    QVERIFY(!comm_->SetCommPort(3));
    QCOMPARE(comm_->CommPort(), kPort);
}

void TestMSComm::openAndClose()
{
    QVERIFY(!comm_->PortOpen());
    QVERIFY(Open());
    QVERIFY(comm_->PortOpen());
    QVERIFY(comm_->SetPortOpen(false));
    QVERIFY(!comm_->PortOpen());
    // Reopened without Open(), which would connect the recorder a second time.
    QVERIFY(comm_->SetPortOpen(true));
    QVERIFY(comm_->PortOpen());
    // Closing on request is not a lost device, and neither closing nor opening raises an event.
    QVERIFY(events_.isEmpty());
}

void TestMSComm::absentDeviceFailsToOpen_data()
{
    QTest::addColumn<QByteArray>("mappedDevice");
    QTest::newRow("mapped to a missing device") << QByteArray("/dev/pts/does-not-exist");
    // This path exists and can be opened, so the failure has to come from treating it as a
    // terminal, not from looking for the file.
    QTest::newRow("mapped to a file that is no tty") << QByteArray("/dev/null");
}

// A failed open has to leave the component closed: it gives an error text, takes no output and
// raises no event, since the caller already has the result from SetPortOpen().
void TestMSComm::absentDeviceFailsToOpen()
{
    QFETCH(QByteArray, mappedDevice);
    qputenv(kPortVariable, mappedDevice);
    QVERIFY(!Open());
    QVERIFY(!comm_->PortOpen());
    QVERIFY(!comm_->LastErrorText().isEmpty());
    QVERIFY(!comm_->Output("x"));
    QVERIFY(events_.isEmpty());
}

void TestMSComm::busyDeviceFailsToOpen()
{
    QVERIFY(Open());
    // Both components live in the same process, so the claim on the device has to hold there too
    // and not just between programs.
    MSComm other;
    QVERIFY(other.SetCommPort(kPort));
    QVERIFY(!other.SetPortOpen(true));
    QVERIFY(!other.PortOpen());
    QVERIFY(!other.LastErrorText().isEmpty());
    // The failed attempt must not disturb the component that already holds the port.
    QVERIFY(comm_->PortOpen());
}

// The error code alone does not settle the kind. The two flags tell whether the device file exists
// and whether this user may read and write it, and the rows pair them with the codes where they
// make a difference.
void TestMSComm::classifyOpenFailure_data()
{
    using Kind = seriallink::OpenFailureKind;
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("readWritable");
    QTest::addColumn<Kind>("kind");
    // The code decides here, even though the file exists by the time it is looked at.
    QTest::newRow("not found") << QSerialPort::DeviceNotFoundError << true << true << Kind::NoSuchDevice;
    // The general OpenError says little; the missing file turns it into NoSuchDevice.
    QTest::newRow("gone meanwhile") << QSerialPort::OpenError << false << false << Kind::NoSuchDevice;
    // This row and the next have the same error code. With access rights in order, something else
    // must hold the device, hence InUse; without them the kind is NoPermission.
    QTest::newRow("locked or exclusive") << QSerialPort::PermissionError << true << true << Kind::InUse;
    QTest::newRow("not this user's") << QSerialPort::PermissionError << true << false << Kind::NoPermission;
    QTest::newRow("no tty") << QSerialPort::UnsupportedOperationError << true << true << Kind::Other;
}

void TestMSComm::classifyOpenFailure()
{
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(bool, exists);
    QFETCH(bool, readWritable);
    QFETCH(seriallink::OpenFailureKind, kind);
    QCOMPARE(seriallink::ClassifyOpenFailure(error, exists, readWritable), kind);
}

void TestMSComm::openFailureNoteSaysWhy_data()
{
    QTest::addColumn<QByteArray>("mappedDevice");
    QTest::addColumn<QString>("note");
    QTest::newRow("missing device") << QByteArray("/dev/pts/does-not-exist")
                                    << QString("无法打开：找不到该设备。请检查 USB 转换器是否已插好，"
                                               "或用环境变量 PV28D4N_COM7 指定设备。");
    QTest::newRow("no COM7 at all") << QByteArray() << QString("无法打开：找不到该设备。请检查 USB 转换器是否已插好，"
                                                              "或用环境变量 PV28D4N_COM7 指定设备。");
}

void TestMSComm::openFailureNoteSaysWhy()
{
    QFETCH(QByteArray, mappedDevice);
    QFETCH(QString, note);
    qputenv(kPortVariable, mappedDevice);
    // Looked up after the variable is set, so that it is the device the entry names at the time of
    // the failed open. OpenFailureNote() gives its text just for that device.
    const QString device = seriallink::DeviceForComPort(kPort);
    // Without a mapping, the port number may still lead to a real device of this machine. The port
    // would then not be missing and the expected text would not apply.
    if (mappedDevice.isEmpty() && !device.isEmpty())
        QSKIP("this machine has seven serial ports");
    QVERIFY(!comm_->SetPortOpen(true));
    QCOMPARE(comm_->OpenFailureNote(kPort, device), note);
    // Only for the entry that failed, and only while it names the same device.
    QCOMPARE(comm_->OpenFailureNote(kPort + 1, device), QString());
    // The same entry with another device: the pty's path is not what the failed open tried, so the
    // old note no longer fits and must be empty.
    QCOMPARE(comm_->OpenFailureNote(kPort, pty_->SlavePath()), QString());
}

void TestMSComm::openFailureNoteOfABusyPort()
{
    QVERIFY(Open());
    MSComm other;
    QVERIFY(other.SetCommPort(kPort));
    QVERIFY(!other.SetPortOpen(true));
    QCOMPARE(other.OpenFailureNote(kPort, pty_->SlavePath()),
             QString("无法打开：该端口正被其他程序使用。请关闭占用它的程序后重新选择此端口。"));
    // Each component keeps its own note: the one that holds the port never failed and has nothing
    // to report.
    QCOMPARE(comm_->OpenFailureNote(kPort, pty_->SlavePath()), QString());

    // Once it opens, the note is gone.
    QVERIFY(comm_->SetPortOpen(false));
    // Works because comm_ has just released the device; until then the same call failed.
    QVERIFY(other.SetPortOpen(true));
    QCOMPARE(other.OpenFailureNote(kPort, pty_->SlavePath()), QString());
}

// Accepted text has four fields: rate, parity, data bits and stop bits. The refused rows each
// break one of them, or the number of fields, so that a failure points to the field at fault.
void TestMSComm::settingsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("9600,N,8,1") << "9600,N,8,1" << true;
    // The parity letter may be lower case, and Settings() must give the text back as it was
    // written, not in capitals.
    QTest::newRow("1200,e,7,2") << "1200,e,7,2" << true;
    QTest::newRow("19200,O,5,1.5") << "19200,O,5,1.5" << true;
    QTest::newRow("4800,M,6,1") << "4800,M,6,1" << true;
    QTest::newRow("4800,S,8,1") << "4800,S,8,1" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("rate 0") << "0,N,8,1" << false;
    QTest::newRow("negative rate") << "-9600,N,8,1" << false;
    QTest::newRow("rate not a number") << "fast,N,8,1" << false;
    QTest::newRow("parity X") << "9600,X,8,1" << false;
    QTest::newRow("4 data bits") << "9600,N,4,1" << false;
    QTest::newRow("9 data bits") << "9600,N,9,1" << false;
    QTest::newRow("3 stop bits") << "9600,N,8,3" << false;
    QTest::newRow("three fields") << "9600,N,8" << false;
    QTest::newRow("five fields") << "9600,N,8,1,1" << false;
}

void TestMSComm::settingsText()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(comm_->SetSettings(text), accepted);
    // Refused text must leave the settings untouched, which here means the default "9600,N,8,1".
    QCOMPARE(comm_->Settings(), accepted ? text : QStringLiteral("9600,N,8,1"));
}

// A pty keeps the rate and the stop bits it is given but always reports 8 data
// bits and no parity, so those two cannot be seen here.
void TestMSComm::settingsReachTheLine_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<bool>("twoStopBits");
    QTest::newRow("9600,N,8,1") << "9600,N,8,1" << 9600 << false;
    // The one row with two stop bits, and so the one that shows the CSTOPB check below can be
    // true.
    QTest::newRow("19200,E,7,2") << "19200,E,7,2" << 19200 << true;
    QTest::newRow("1200,O,8,1") << "1200,O,8,1" << 1200 << false;
    QTest::newRow("4800,N,6,1") << "4800,N,6,1" << 4800 << false;
    // Without a termios constant for it, the rate has to be set as a plain number; the test
    // expects exactly 14400 and not the nearest standard rate.
    QTest::newRow("14400 has no B constant") << "14400,N,8,1" << 14400 << false;
}

void TestMSComm::settingsReachTheLine()
{
    QFETCH(QString, settings);
    QFETCH(int, baudRate);
    QFETCH(bool, twoStopBits);
    // Set while the port is closed, so this checks that opening applies the stored settings.
    // settingsChangeWhileOpen() covers the other order.
    QVERIFY(comm_->SetSettings(settings));
    QVERIFY(Open());

    QCOMPARE(pty_->SlaveBaudRate(), std::optional<int>(baudRate));
    termios tio{};
    // The settings belong to the terminal and not to one descriptor, so the pair's own slave
    // descriptor shows what the component has set through its own.
    QCOMPARE(tcgetattr(pty_->SlaveFd(), &tio), 0);
    QCOMPARE(bool(tio.c_cflag & CSTOPB), twoStopBits);
    // No flow control, by lines or by characters. With IXON the terminal would take the bytes 0x11
    // and 0x13 out of a binary reply as start and stop signs.
    QVERIFY(!(tio.c_cflag & CRTSCTS));
    QVERIFY(!(tio.c_iflag & (IXON | IXOFF)));
}

void TestMSComm::settingsChangeWhileOpen()
{
    QVERIFY(Open());
    QCOMPARE(pty_->SlaveBaudRate(), std::optional<int>(9600));
    QVERIFY(comm_->SetSettings("19200,N,8,1"));
    // The new rate holds at once, without closing the port.
    QCOMPARE(pty_->SlaveBaudRate(), std::optional<int>(19200));
    // Just the parity is wrong, yet nothing of the text may be applied: the line and Settings()
    // both keep the last accepted values.
    QVERIFY(!comm_->SetSettings("19200,Q,8,1"));
    QCOMPARE(pty_->SlaveBaudRate(), std::optional<int>(19200));
    QCOMPARE(comm_->Settings(), QStringLiteral("19200,N,8,1"));
}

void TestMSComm::modemLines()
{
    int lines = 0;
    // Tried before opening: if the terminal cannot report modem lines, there is nothing to check
    // and the test is skipped.
    if (ioctl(pty_->SlaveFd(), TIOCMGET, &lines) != 0)
        QSKIP("a pseudo-terminal has no modem lines; needs a real serial adapter");
    QVERIFY(Open());
    QCOMPARE(ioctl(pty_->SlaveFd(), TIOCMGET, &lines), 0);
    // An open port shows DTR raised and RTS low.
    QVERIFY(lines & TIOCM_DTR);
    QVERIFY(!(lines & TIOCM_RTS));
}

void TestMSComm::outputArrivesInOrder()
{
    QVERIFY(Open());
    const QByteArray first = QByteArray::fromHex("0103000000054409");
    const QByteArray second = QByteArray::fromHex("FA2500000000ABCD");
    // Much longer than the two before it, so that the order is also checked with a larger block
    // still queued behind short ones.
    const QByteArray third(300, '\x55');
    QVERIFY(comm_->Output(first));
    QVERIFY(comm_->Output(second));
    QVERIFY(comm_->Output(third));
    const QByteArray expected = first + second + third;
    // 8 + 8 + 300 = 316 bytes have to come out as one unbroken sequence, with no block overtaking
    // another.
    QCOMPARE(pty_->ReadMaster(expected.size()), expected);
    // Retried, because the count falls as the event loop reports the bytes written, which may come
    // after the master has read them.
    QTRY_COMPARE(comm_->OutBufferCount(), 0);
}

void TestMSComm::outputRefusedWhenClosed()
{
    QVERIFY(!comm_->Output("abc"));
    QVERIFY(!comm_->LastErrorText().isEmpty());
    QVERIFY(Open());
    // Covers a port that was open and is closed again, besides the one above that had never been
    // opened.
    QVERIFY(comm_->SetPortOpen(false));
    QVERIFY(!comm_->Output("abc"));
    // Refused output must not be kept for later either: not one byte may reach the other end.
    QCOMPARE(pty_->ReadMaster(1, 100), QByteArray());
}

// Output is written from the event loop; what is still queued can be dropped.
void TestMSComm::outBufferCountZeroDiscards()
{
    QVERIFY(Open());
    QVERIFY(comm_->Output("never sent"));
    // Checked before the event loop runs again, so the 10 characters are all still queued.
    QCOMPARE(comm_->OutBufferCount(), 10);
    comm_->SetOutBufferCount(0);
    QCOMPARE(comm_->OutBufferCount(), 0);
    QVERIFY(comm_->Output("sent"));
    // Asks for 10 bytes although 4 are expected, so that a remainder of the dropped text would
    // show up in the comparison.
    QCOMPARE(pty_->ReadMaster(10, 300), QByteArray("sent"));
}

// Callers may reset and set up reception before they open the port. On a closed port these calls
// must do no harm and raise no event, while the input mode and the threshold are kept.
void TestMSComm::closedPortAcceptsReceiveReset()
{
    Record();
    comm_->SetInBufferCount(0);
    comm_->SetOutBufferCount(0);
    comm_->SetInputLen(0);
    comm_->SetInputMode(seriallink::comInputModeBinary);
    comm_->SetSThreshold(0);
    comm_->SetRThreshold(6);
    QCOMPARE(comm_->InBufferCount(), 0);
    QCOMPARE(comm_->OutBufferCount(), 0);
    QCOMPARE(comm_->InputMode(), int(seriallink::comInputModeBinary));
    QCOMPARE(comm_->RThreshold(), 6);
    QCOMPARE(comm_->Input(), QByteArray());
    QVERIFY(events_.isEmpty());
}

void TestMSComm::receiveThreshold_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QList<int>>("arrivals");
    QTest::addColumn<int>("expectedEvents");
    // A threshold of 0 switches receive events off; the bytes are still buffered and counted.
    QTest::newRow("0: no events") << 0 << QList<int>{1, 10} << 0;
    QTest::newRow("below the threshold") << 7 << QList<int>{6} << 0;
    // The count goes to 3 and then to 7, so the second arrival alone raises an event.
    QTest::newRow("reaching it in two parts") << 7 << QList<int>{3, 4} << 1;
    QTest::newRow("exactly at it") << 7 << QList<int>{7} << 1;
    // The count goes 5, 6, 8 and nothing takes the bytes. Each arrival that finds the count at or
    // above 5 raises an event, not just the one that crosses it, hence three.
    QTest::newRow("again on later bytes") << 5 << QList<int>{5, 1, 2} << 3;
    // Events follow arrivals and not bytes: 5 bytes in three arrivals give three events.
    QTest::newRow("1: each arrival") << 1 << QList<int>{1, 1, 3} << 3;
}

// Each arrival is waited for before the next is written, so that it comes as one read.
void TestMSComm::receiveThreshold()
{
    QFETCH(int, threshold);
    QFETCH(QList<int>, arrivals);
    QFETCH(int, expectedEvents);
    QVERIFY(Open());
    comm_->SetRThreshold(threshold);
    int buffered = 0;
    for (int size : arrivals) {
        QVERIFY(pty_->WriteMaster(QByteArray(size, '\x01')));
        // Nothing calls Input() here, so the expected count is the sum of the arrivals so far.
        buffered += size;
        QTRY_COMPARE(comm_->InBufferCount(), buffered);
    }
    // Leaves time for a surplus event, which the comparison below would otherwise miss.
    QTest::qWait(50);
    QCOMPARE(events_, QList<int>(expectedEvents, seriallink::comEvReceive));
    QCOMPARE(comm_->InBufferCount(), buffered);
}

void TestMSComm::handlerTakesTheBytes()
{
    // Opened without the recorder, since this test connects its own handler.
    QVERIFY(comm_->SetPortOpen(true));
    comm_->SetRThreshold(7);
    QList<QByteArray> taken;
    connect(comm_.get(), &MSComm::OnComm, this, [&] {
        // A failed check returns from the lambda alone; the test function goes on and ends at its
        // own checks.
        QCOMPARE(comm_->CommEvent(), int(seriallink::comEvReceive));
        taken.append(comm_->Input());
        // Resetting inside the handler, after the bytes are taken, must neither raise another
        // event nor upset the delivery that is still going on.
        comm_->SetInBufferCount(0);
    });
    const QByteArray reply = QByteArray::fromHex("01030200FFF8C4");
    QVERIFY(pty_->WriteMaster(reply));
    QTRY_COMPARE(taken.size(), 1);
    QCOMPARE(taken.first(), reply);
    QCOMPARE(comm_->InBufferCount(), 0);
}

void TestMSComm::inputLenTakesAPart()
{
    QVERIFY(Open());
    QVERIFY(pty_->WriteMaster("0123456789"));
    QTRY_COMPARE(comm_->InBufferCount(), 10);
    // Input() now takes at most 4 bytes a call: "0123" goes and 6 of the 10 stay.
    comm_->SetInputLen(4);
    QCOMPARE(comm_->Input(), QByteArray("0123"));
    QCOMPARE(comm_->InBufferCount(), 6);
    // A length beyond what is buffered gives what there is, here the 6 left, without waiting for
    // more.
    comm_->SetInputLen(20);
    QCOMPARE(comm_->Input(), QByteArray("456789"));
    QCOMPARE(comm_->Input(), QByteArray());
    QVERIFY(pty_->WriteMaster("abc"));
    QTRY_COMPARE(comm_->InBufferCount(), 3);
    // 0 lifts the limit, so one call takes the whole buffer.
    comm_->SetInputLen(0);
    QCOMPARE(comm_->Input(), QByteArray("abc"));
    QCOMPARE(comm_->InBufferCount(), 0);
}

void TestMSComm::inBufferCountZeroDiscards()
{
    QVERIFY(Open());
    QVERIFY(pty_->WriteMaster("stale reply"));
    QTRY_COMPARE(comm_->InBufferCount(), 11);
    // Drops all 11 bytes. The "new" that follows must come out alone, with nothing of the old text
    // before it.
    comm_->SetInBufferCount(0);
    QCOMPARE(comm_->InBufferCount(), 0);
    QCOMPARE(comm_->Input(), QByteArray());
    QVERIFY(pty_->WriteMaster("new"));
    QTRY_COMPARE(comm_->InBufferCount(), 3);
    QCOMPARE(comm_->Input(), QByteArray("new"));
}

// Bytes still in the driver when the buffer is reset must not show up later.
void TestMSComm::inBufferCountZeroDiscardsDriverInput()
{
    QVERIFY(Open());
    // At this threshold a single byte turning up later would raise an event, so events_ would give
    // it away.
    comm_->SetRThreshold(1);
    QVERIFY(pty_->WriteMaster("late bytes"));
    // Waits without the event loop, so that the bytes stay in the driver.
    for (int i = 0; i < 500 && pty_->SlaveInputQueued() < 10; ++i)
        QThread::msleep(10);
    QCOMPARE(pty_->SlaveInputQueued(), 10);
    comm_->SetInBufferCount(0);
    // Lets the event loop serve a read notification that may already be pending; it must find
    // nothing to deliver.
    QTest::qWait(100);
    QCOMPARE(comm_->InBufferCount(), 0);
    QVERIFY(events_.isEmpty());
}

// The overflow event comes once when bytes no longer fit, stays away while the buffer remains
// full, and can come again after a reader has made room.
void TestMSComm::overflowRaisesOneEvent()
{
    QVERIFY(Open());
    const QByteArray flood(MSComm::kInBufferSize + 100, '\x33');
    QVERIFY(pty_->WriteMaster(flood));
    QTRY_COMPARE(events_, QList<int>{seriallink::comEventRxOver});
    // The 100 bytes beyond the limit do not count; the buffer stops at its full size.
    QCOMPARE(comm_->InBufferCount(), MSComm::kInBufferSize);

    QVERIFY(pty_->WriteMaster(QByteArray(50, '\x44')));
    QTest::qWait(50);
    // The buffer is still full from before, so these 50 bytes are no new overflow.
    QCOMPARE(events_.size(), 1);

    comm_->SetInputLen(10);
    QCOMPARE(comm_->Input(), QByteArray(10, '\x33'));
    // Taking 10 bytes left room for 10, so 40 of these 50 do not fit: a new overflow and a second
    // event.
    QVERIFY(pty_->WriteMaster(QByteArray(50, '\x55')));
    QTRY_COMPARE(events_.size(), 2);
    QCOMPARE(events_.last(), int(seriallink::comEventRxOver));
    QCOMPARE(comm_->InBufferCount(), MSComm::kInBufferSize);
}

// The line delivers a reply one byte at a time; the port is woken once, at
// the last byte, and raises one receive event.
void TestMSComm::byteByByteReplyWakesOnceAtTheThreshold()
{
    QVERIFY(Open());
    // Reaches the port object inside the component, to count its readyRead signals instead of the
    // events the component makes of them. It is looked up once the port is open.
    auto* port = comm_->findChild<QSerialPort*>();
    QVERIFY(port);
    int wakeUps = 0;
    connect(port, &QSerialPort::readyRead, this, [&wakeUps] { ++wakeUps; });
    const QByteArray reply = QByteArray::fromHex("01030A09C4157C00120190279A4B2D");
    comm_->SetRThreshold(static_cast<int>(reply.size()));
    for (qsizetype i = 0; i < reply.size(); ++i) {
        QVERIFY(pty_->WriteMaster(reply.mid(i, 1)));
        // The count goes up with each byte although the port has not been woken, so
        // InBufferCount() must include bytes that still wait in the kernel.
        QTRY_COMPARE(comm_->InBufferCount(), int(i + 1));
        // The last byte is left out, because its event may already have come while the count was
        // being checked.
        if (i + 1 < reply.size())
            QVERIFY(events_.isEmpty());
    }
    QTRY_COMPARE(events_, QList<int>{seriallink::comEvReceive});
    QTest::qWait(50);
    QCOMPARE(events_.size(), 1);
    QCOMPARE(wakeUps, 1);
    QCOMPARE(comm_->Input(), reply);
}

// Bytes the kernel holds back below the threshold are counted, taken and
// discarded like any buffered byte.
void TestMSComm::bytesHeldBelowTheThreshold()
{
    QVERIFY(Open());
    // The steps below add up to this number: 6 bytes come, 4 are taken, 2 stay, and 13 more make
    // exactly 15.
    comm_->SetRThreshold(15);
    QVERIFY(pty_->WriteMaster("012345"));
    QTRY_COMPARE(comm_->InBufferCount(), 6);
    comm_->SetInputLen(4);
    QCOMPARE(comm_->Input(), QByteArray("0123"));
    QCOMPARE(comm_->InBufferCount(), 2);
    QTest::qWait(50);
    QVERIFY(events_.isEmpty());

    QVERIFY(pty_->WriteMaster("abcdefghijklm"));
    QTRY_COMPARE(events_, QList<int>{seriallink::comEvReceive});
    comm_->SetInputLen(0);
    // The 2 bytes left from the first arrival come first, followed by the 13 new ones.
    QCOMPARE(comm_->Input(), QByteArray("45abcdefghijklm"));

    QVERIFY(pty_->WriteMaster("stale"));
    QTRY_COMPARE(comm_->InBufferCount(), 5);
    // If the 5 old bytes still counted, 10 of the next 15 would reach the threshold and Input()
    // would start with "stale".
    comm_->SetInBufferCount(0);
    QCOMPARE(comm_->InBufferCount(), 0);
    const QByteArray next(15, '\x42');
    QVERIFY(pty_->WriteMaster(next));
    QTRY_COMPARE(events_.size(), 2);
    QCOMPARE(comm_->Input(), next);
}

void TestMSComm::replyToARequestRaisesOneEvent_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("byteByByte");
    // The reply comes faster than any line could carry it: nothing is lost
    // while the component waits for the line time of the request and reply.
    QTest::newRow("4800, at once") << "4800,N,8,1" << false;
    QTest::newRow("9600, at once") << "9600,N,8,1" << false;
    QTest::newRow("19200, at once") << "19200,N,8,1" << false;
    QTest::newRow("9600, byte by byte") << "9600,N,8,1" << true;
}

void TestMSComm::replyToARequestRaisesOneEvent()
{
    QFETCH(QString, settings);
    QFETCH(bool, byteByByte);
    QVERIFY(comm_->SetSettings(settings));
    QVERIFY(Open());
    const QByteArray request = QByteArray::fromHex("01030000000585C9");
    const QByteArray reply = QByteArray::fromHex("01030A09C4157C00120190279A4B2D");
    for (int round = 0; round < 3; ++round) {
        // Each round clears the buffer, sets the threshold and then sends. The repetition shows
        // that the waiting done for one reply does not spoil the next.
        comm_->SetInBufferCount(0);
        comm_->SetRThreshold(static_cast<int>(reply.size()));
        QVERIFY(comm_->Output(request));
        QCOMPARE(pty_->ReadMaster(request.size()), request);
        // Steps by one byte or by the whole reply, so the same loop makes either 15 writes or a
        // single one.
        for (qsizetype i = 0; i < reply.size(); i += byteByByte ? 1 : reply.size())
            QVERIFY(pty_->WriteMaster(reply.mid(i, byteByByte ? 1 : reply.size())));
        QTRY_COMPARE(events_.size(), round + 1);
        QCOMPARE(events_.last(), int(seriallink::comEvReceive));
        QCOMPARE(comm_->Input(), reply);
    }
    QTest::qWait(50);
    // Three rounds, three events: a reply that comes in pieces must not add one.
    QCOMPARE(events_.size(), 3);
}

// On a busy machine the reply diagnostics may look at the buffer while the
// whole reply still waits in the kernel, before the read notifier is served.
// The look takes it from the kernel; the window must still be told.
void TestMSComm::lookAtAReplyHeldByTheKernelLeavesItAnnounced()
{
    const QByteArray reply = QByteArray::fromHex("01030a09c41770006401902710cd54");
    QVERIFY(Open());
    comm_->SetRThreshold(int(reply.size()));
    QVERIFY(comm_->Output(QByteArray::fromHex("01030000000585C9")));
    // Reads the request off the line first, which also gets it sent before the test stops the
    // event loop below.
    QCOMPARE(pty_->ReadMaster(8).size(), 8);
    QVERIFY(pty_->WriteMaster(reply));
    QDeadlineTimer queued(5000);
    // Sleeps instead of running the event loop. With the loop running, the read notifier would be
    // served and the case under test would not arise.
    while (pty_->SlaveInputQueued() < reply.size() && !queued.hasExpired())
        QThread::msleep(1);
    QCOMPARE(pty_->SlaveInputQueued(), int(reply.size()));

    // PeekInput() shows the bytes without taking them; Input() further down still returns the
    // whole reply.
    QCOMPARE(comm_->PeekInput(), reply);
    // After the look, the kernel has nothing left to signal, so the component itself has to see to
    // it that the event is raised.
    QTRY_COMPARE(events_, QList<int>{seriallink::comEvReceive});
    QCOMPARE(comm_->Input(), reply);
    QTest::qWait(50);
    QCOMPARE(events_.size(), 1);
}

void TestMSComm::closedAndReopenedWhileWaitingForAReply()
{
    QVERIFY(Open());
    comm_->SetRThreshold(15);
    // Output with a threshold set starts the wait for a reply. The port is closed straight after,
    // and that wait must not carry over to the reopened port.
    QVERIFY(comm_->Output(QByteArray(8, '\x01')));
    QVERIFY(comm_->SetPortOpen(false));
    QVERIFY(comm_->SetPortOpen(true));
    // Two bytes are now enough. If the wait for 15 were still in force, "ok" would bring no event.
    comm_->SetRThreshold(2);
    QVERIFY(pty_->WriteMaster("ok"));
    QTRY_COMPARE(events_, QList<int>{seriallink::comEvReceive});
    QCOMPARE(comm_->Input(), QByteArray("ok"));
}

void TestMSComm::deviceVanishingWhileWaitingForAReply()
{
    QVERIFY(Open());
    comm_->SetRThreshold(15);
    QVERIFY(comm_->Output(QByteArray(8, '\x01')));
    // Closing the master hangs up the slave. The loss must be noticed although the component is
    // waiting for a reply and no byte has come.
    pty_->CloseMaster();
    QTRY_COMPARE_WITH_TIMEOUT(events_, QList<int>{seriallink::comEventDeviceLost}, 5000);
    QVERIFY(!comm_->PortOpen());
}

void TestMSComm::deviceVanishingWhileBytesAreHeld()
{
    QVERIFY(Open());
    comm_->SetRThreshold(15);
    QVERIFY(pty_->WriteMaster("part"));
    QTRY_COMPARE(comm_->InBufferCount(), 4);
    pty_->CloseMaster();
    // The 4 bytes stay below the threshold and raise no receive event; the loss is the single
    // event.
    QTRY_COMPARE_WITH_TIMEOUT(events_, QList<int>{seriallink::comEventDeviceLost}, 5000);
    QVERIFY(!comm_->PortOpen());
}

void TestMSComm::deviceVanishing()
{
    QVERIFY(Open());
    comm_->SetRThreshold(1);
    pty_->CloseMaster();
    QTRY_COMPARE_WITH_TIMEOUT(events_.size(), 1, 5000);
    QCOMPARE(events_.first(), int(seriallink::comEventDeviceLost));
    // The code can still be read after the handler has returned.
    QCOMPARE(comm_->CommEvent(), int(seriallink::comEventDeviceLost));
    QVERIFY(!comm_->PortOpen());
    QVERIFY(!comm_->LastErrorText().isEmpty());

    // A port left open on a hung-up tty keeps Qt's read notifier firing: the
    // process would burn a whole core for the whole wait.
    const double cpuBefore = ProcessCpuSeconds();
    QTest::qWait(500);
    // A loop spinning through the 500 ms would use about 0.5 s of processor time, twice the limit,
    // while an idle wait stays far below it.
    QVERIFY2(ProcessCpuSeconds() - cpuBefore < 0.25, "busy loop after the device vanished");
    QCOMPARE(events_.size(), 1);
    QVERIFY(!comm_->Output("x"));
}

void TestMSComm::reopenAfterDeviceCameBack()
{
    QVERIFY(Open());
    pty_->CloseMaster();
    QTRY_COMPARE(events_, QList<int>{seriallink::comEventDeviceLost});
    // The variable still names the pty that is gone, so this attempt fails, and it adds no event
    // to the list.
    QVERIFY(!comm_->SetPortOpen(true));
    QVERIFY(!comm_->PortOpen());

    pty_ = std::make_unique<PtyPair>();
    // The new pty may have another path, so the mapping has to follow before the port is opened.
    qputenv(kPortVariable, pty_->SlavePath().toLocal8Bit());
    QVERIFY(comm_->SetPortOpen(true));
    comm_->SetRThreshold(2);
    QVERIFY(comm_->Output("ping"));
    QCOMPARE(pty_->ReadMaster(4), QByteArray("ping"));
    QVERIFY(pty_->WriteMaster("ok"));
    // The list still starts with the loss; the receive event is the second entry.
    QTRY_COMPARE(events_.size(), 2);
    QCOMPARE(events_.last(), int(seriallink::comEvReceive));
    QCOMPARE(comm_->Input(), QByteArray("ok"));
}

// A handler that shows a message box runs a nested event loop; bytes that
// arrive meanwhile must be delivered after it returns, not inside it.
void TestMSComm::noNestedDeliveryOfReceivedBytes()
{
    QVERIFY(comm_->SetPortOpen(true));
    comm_->SetRThreshold(1);
    int depth = 0;
    int deepest = 0;
    QList<QByteArray> taken;
    connect(comm_.get(), &MSComm::OnComm, this, [&] {
        ++depth;
        // Goes above 1 if the handler is entered again before it has returned.
        deepest = qMax(deepest, depth);
        taken.append(comm_->Input());
        // Just the first delivery writes more bytes and runs the nested loop. In later ones this
        // would start the same thing over again.
        if (taken.size() == 1) {
            QVERIFY(pty_->WriteMaster("second"));
            QEventLoop nested;
            // Gives the second text 200 ms to arrive, ample time for a nested delivery if the
            // component allowed one.
            QTimer::singleShot(200, &nested, &QEventLoop::quit);
            nested.exec();
        }
        --depth;
    });
    QVERIFY(pty_->WriteMaster("first"));
    QTRY_COMPARE(taken.size(), 2);
    QCOMPARE(deepest, 1);
    // Two separate deliveries: the bytes that came meanwhile are neither lost nor added to the
    // first text.
    QCOMPARE(taken, (QList<QByteArray>{"first", "second"}));
}

void TestMSComm::noNestedDeliveryOfDeviceLost()
{
    QVERIFY(comm_->SetPortOpen(true));
    comm_->SetRThreshold(1);
    int depth = 0;
    int deepest = 0;
    QList<int> kinds;
    connect(comm_.get(), &MSComm::OnComm, this, [&] {
        ++depth;
        deepest = qMax(deepest, depth);
        kinds.append(comm_->CommEvent());
        if (kinds.size() == 1) {
            // The device goes while the handler for the received byte is still running.
            pty_->CloseMaster();
            QEventLoop nested;
            QTimer::singleShot(200, &nested, &QEventLoop::quit);
            nested.exec();
            // Still inside the first handler: the loss may have been noticed by now but must not
            // have been delivered.
            QCOMPARE(kinds.size(), 1);
        }
        --depth;
    });
    QVERIFY(pty_->WriteMaster("x"));
    QTRY_COMPARE(kinds.size(), 2);
    QCOMPARE(deepest, 1);
    QCOMPARE(kinds, (QList<int>{seriallink::comEvReceive, seriallink::comEventDeviceLost}));
    QVERIFY(!comm_->PortOpen());
    // The loss must be announced once, not again after the delayed delivery.
    QTest::qWait(100);
    QCOMPARE(kinds.size(), 2);
}


void TestMSComm::returnOfLostDeviceAnnounced_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("entry mapped to the device") << false;
    QTest::newRow("entry mapped to a link re-pointed to the new device") << true;
}

// A pty's path cannot be chosen: a device that comes back under the same
// name is played by a symbolic link that is pointed at the new pty, as
// /dev/serial/by-id/ links are re-made when an adapter is plugged back.
void TestMSComm::returnOfLostDeviceAnnounced()
{
    QFETCH(bool, throughLink);
    QTemporaryDir dir;
    const QString link = dir.filePath("adapter");
    if (throughLink) {
        QVERIFY(QFile::link(pty_->SlavePath(), link));
        qputenv(kPortVariable, link.toLocal8Bit());
    }
    QSignalSpy returned(comm_.get(), &MSComm::DeviceReturned);
    QVERIFY(Open());
    // Removed before the pty goes, so the mapped name leads nowhere for as long as the device is
    // away.
    if (throughLink)
        QVERIFY(QFile::remove(link));
    pty_->CloseMaster();
    QTRY_COMPARE(events_, QList<int>{seriallink::comEventDeviceLost});

    // Nothing is announced while the device is away.
    QTest::qWait(3 * MSComm::kReturnWatchMs);
    QCOMPARE(returned.count(), 0);

    pty_ = std::make_unique<PtyPair>();
    if (throughLink)
        QVERIFY(QFile::link(pty_->SlavePath(), link));
    else
        qputenv(kPortVariable, pty_->SlavePath().toLocal8Bit());
    // At least one, because the signal repeats until the port is opened and several may come
    // before the check.
    QTRY_VERIFY(returned.count() >= 1);
    // The component announces the return but does not reopen the port; that is left to the caller.
    QVERIFY(!comm_->PortOpen());

    // Announced until the port is open again, then no more.
    QVERIFY(comm_->SetPortOpen(true));
    // Counted after the port is open, since the number of earlier announcements depends on timing.
    const int announced = int(returned.count());
    QTest::qWait(3 * MSComm::kReturnWatchMs);
    QCOMPARE(returned.count(), announced);
    comm_->SetRThreshold(2);
    QVERIFY(pty_->WriteMaster("ok"));
    QTRY_COMPARE(events_.size(), 2);
    QCOMPARE(comm_->Input(), QByteArray("ok"));
}

void TestMSComm::noReturnAnnouncedForAnotherPort()
{
    QSignalSpy returned(comm_.get(), &MSComm::DeviceReturned);
    QVERIFY(Open());
    pty_->CloseMaster();
    QTRY_COMPARE(events_, QList<int>{seriallink::comEventDeviceLost});
    // Selecting another port ends the interest in the lost one. Port 7 gets a working device again
    // below, but no announcement may follow.
    QVERIFY(comm_->SetCommPort(3));
    pty_ = std::make_unique<PtyPair>();
    qputenv(kPortVariable, pty_->SlavePath().toLocal8Bit());
    QTest::qWait(3 * MSComm::kReturnWatchMs);
    QCOMPARE(returned.count(), 0);
}

// Runs with a core application, which supplies the event loop and needs no display. The .moc file
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMSComm)
#include "tst_ms_comm.moc"
