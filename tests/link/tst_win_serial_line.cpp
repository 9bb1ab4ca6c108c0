// The Win32 serial line, run as a Windows program. The cases on a real port
// need one with the simulated sensor at address 1 behind it, named in
// PV28D4N_TEST_COM (COM1 mapped in Wine to the simulator's pty, for
// example); without it they are skipped.

#include <QSignalSpy>
#include <QTest>
#include <windows.h>

#include "link/win_serial_line.h"

using seriallink::LineFailure;
using seriallink::LineFailureKind;
using seriallink::WinSerialLine;

namespace {

// Read of the five measured values at address 1, and its reply's length.
const QByteArray kPoll = QByteArray::fromHex("010300000005" "85C9");
// Address, function and byte count (3), five registers of two bytes (10) and the CRC (2) make 15.
constexpr int kPollReplyLength = 15;

QString TestPort()
{
    return qEnvironmentVariable("PV28D4N_TEST_COM");
}

// Wine's own ntdll exports wine_get_version and the one in Windows does not. Every process has
// ntdll loaded already, so a module handle is enough and nothing has to be freed.
bool UnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace

class TestWinSerialLine : public QObject {
    Q_OBJECT
private slots:
    // QSignalSpy can only record a LineFailure argument, and value<LineFailure>() read it back,
    // once the type is known to the meta-type system.
    void initTestCase() { qRegisterMetaType<LineFailure>(); }

    void ErrorKinds_data()
    {
        // Error codes and kinds travel as plain integers, so the table needs no meta-type for the
        // enum; ErrorKinds casts its result the same way.
        QTest::addColumn<quint32>("error");
        QTest::addColumn<int>("kind");
        QTest::newRow("no such port") << quint32(ERROR_FILE_NOT_FOUND) << int(LineFailureKind::Absent);
        QTest::newRow("adapter pulled") << quint32(ERROR_DEVICE_REMOVED) << int(LineFailureKind::Absent);
        QTest::newRow("adapter gone mid-read") << quint32(ERROR_BAD_COMMAND) << int(LineFailureKind::Absent);
        QTest::newRow("held by another program") << quint32(ERROR_ACCESS_DENIED) << int(LineFailureKind::Busy);
        QTest::newRow("sharing") << quint32(ERROR_SHARING_VIOLATION) << int(LineFailureKind::Busy);
        QTest::newRow("bad name") << quint32(ERROR_INVALID_NAME) << int(LineFailureKind::Malformed);
        QTest::newRow("anything else") << quint32(ERROR_NOT_ENOUGH_MEMORY) << int(LineFailureKind::Other);
    }
    void ErrorKinds()
    {
        QFETCH(quint32, error);
        QFETCH(int, kind);
        QCOMPARE(int(seriallink::KindOfWindowsError(error)), kind);
    }

    void DevicePaths_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("path");
        QTest::newRow("COM1") << "COM1" << R"(\\.\COM1)";
        QTest::newRow("above COM9") << "COM12" << R"(\\.\COM12)";
        QTest::newRow("given in full") << R"(\\.\COM3)" << R"(\\.\COM3)";
    }
    void DevicePaths()
    {
        QFETCH(QString, device);
        QFETCH(QString, path);
        QCOMPARE(seriallink::WindowsDevicePath(device), path);
    }

    void AbsentPortFailsAsAbsent()
    {
        WinSerialLine line(QStringLiteral("COM231"), nullptr);
        QSignalSpy failed(&line, &WinSerialLine::OpenFailed);
        line.Open({});
        // Counted straight after Open with no event loop in between, so the failure has to be
        // signalled before Open returns.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().value<LineFailure>().kind, LineFailureKind::Absent);
        QVERIFY(!line.IsOpen());
        QVERIFY(!line.Returned());
    }

    void PollIsAnswered()
    {
        if (TestPort().isEmpty())
            QSKIP("PV28D4N_TEST_COM names no port");
        WinSerialLine line(TestPort(), nullptr);
        QSignalSpy opened(&line, &WinSerialLine::Opened);
        line.Open({});
        QCOMPARE(opened.count(), 1);
        QByteArray reply;
        // A reply may arrive in several pieces, so each signal appends what is there and the
        // rounds below wait for the total length.
        connect(&line, &WinSerialLine::BytesArrived, this, [&] { reply += line.ReadAll(); });
        // Three polls over one open line show that reading and writing go on working after the
        // first exchange. The buffer is emptied each time, or the second round would start at 15
        // bytes and pass at once.
        for (int round = 0; round < 3; ++round) {
            reply.clear();
            QVERIFY(line.Write(kPoll));
            QTRY_COMPARE_WITH_TIMEOUT(reply.size(), kPollReplyLength, 2000);
            // Address 1, function 3 and a byte count of 0x0A, which is 10 for five registers.
            QCOMPARE(reply.left(3), QByteArray::fromHex("01030A"));
            QTRY_COMPARE(line.BytesToWrite(), 0);
        }
    }

    void SecondOpenIsBusy()
    {
        if (TestPort().isEmpty())
            QSKIP("PV28D4N_TEST_COM names no port");
        if (UnderWine())
            QSKIP("Wine lets every program open a COM port, however often");
        WinSerialLine first(TestPort(), nullptr);
        first.Open({});
        QVERIFY(first.IsOpen());
        WinSerialLine second(TestPort(), nullptr);
        QSignalSpy failed(&second, &WinSerialLine::OpenFailed);
        second.Open({});
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().value<LineFailure>().kind, LineFailureKind::Busy);
        first.Close();
        // The line that was refused must notice that the port is free again once the first one has
        // closed it.
        QVERIFY(second.Returned());
    }
};

QTEST_GUILESS_MAIN(TestWinSerialLine)
#include "tst_win_serial_line.moc"
