/*
 * Checks how ParseLineAddress splits text into a device path or a host and port, which reason it
 * gives when it refuses, and that LineAddressText turns a parsed address back into the same text.
 * Qt Test runs a test function once for each row of the function of the same name ending in _data.
 * QFETCH finds a column by its name, so names and types must agree between the two. The test
 * functions share no state.
 */
#include <QtTest>

#include "link/line_address.h"

using seriallink::ParseLineAddress;
using seriallink::SerialAddress;
using seriallink::TcpAddress;

class TestLineAddress : public QObject {
    Q_OBJECT
private slots:
    void parsed_data();
    void parsed();
    void refusedWithTheReason_data();
    void refusedWithTheReason();
    void textRoundTrips_data();
    void textRoundTrips();
};

void TestLineAddress::parsed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("device");  // empty for a TCP address
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("device") << "/dev/ttyUSB0" << "/dev/ttyUSB0" << "" << 0;
    QTest::newRow("by-id") << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
                           << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" << "" << 0;
    QTest::newRow("IPv4") << "tcp://192.168.1.20:4001" << "" << "192.168.1.20" << 4001;
    QTest::newRow("host name") << "tcp://moxa-hall-2:26" << "" << "moxa-hall-2" << 26;
    QTest::newRow("IPv6") << "tcp://[fe80::1]:502" << "" << "fe80::1" << 502;
    QTest::newRow("IPv6 loopback") << "tcp://[::1]:8899" << "" << "::1" << 8899;
    QTest::newRow("scheme in capitals") << "TCP://10.0.0.7:1" << "" << "10.0.0.7" << 1;
    QTest::newRow("highest port") << "tcp://h:65535" << "" << "h" << 65535;
}

void TestLineAddress::parsed()
{
    QFETCH(QString, text);
    QFETCH(QString, device);
    QFETCH(QString, host);
    QFETCH(int, port);
    const auto parsed = ParseLineAddress(text);
    QVERIFY2(parsed.Ok(), qPrintable(parsed.error));
    // The device column decides which kind of address is expected. std::get throws if the variant
    // holds the other kind, so a device taken for a server cannot pass.
    if (!device.isEmpty()) {
        QCOMPARE(std::get<SerialAddress>(parsed.address).device, device);
        return;
    }
    const auto& tcp = std::get<TcpAddress>(parsed.address);
    QCOMPARE(tcp.host, host);
    QCOMPARE(int(tcp.port), port);
}

void TestLineAddress::refusedWithTheReason_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no port") << "tcp://192.168.1.20" << "缺少端口号";
    QTest::newRow("empty port") << "tcp://192.168.1.20:" << "缺少端口号";
    // A reason may be the whole message or a part of it, since the test looks for it with
    // contains. This row also pins the allowed range, and the next ones stop before it.
    QTest::newRow("port 0") << "tcp://192.168.1.20:0" << "端口号 \"0\" 无效，应为 1 到 65535";
    QTest::newRow("port 65536") << "tcp://192.168.1.20:65536" << "端口号 \"65536\" 无效";
    QTest::newRow("port not a number") << "tcp://192.168.1.20:modbus" << "端口号 \"modbus\" 无效";
    QTest::newRow("signed port") << "tcp://h:+502" << "端口号 \"+502\" 无效";
    QTest::newRow("empty host") << "tcp://:4001" << "缺少主机名或 IP 地址";
    // Host and port are both missing here, and the port is the one reported.
    QTest::newRow("nothing at all") << "tcp://" << "缺少端口号";
    QTest::newRow("empty IPv6") << "tcp://[]:4001" << "缺少主机名或 IP 地址";
    QTest::newRow("IPv6 without brackets") << "tcp://fe80::1:502" << "方括号";
    QTest::newRow("unclosed bracket") << "tcp://[fe80::1:502" << "\"]\"";
    QTest::newRow("no IPv6 in brackets") << "tcp://[moxa]:502" << "不是 IPv6 地址";
    QTest::newRow("a path after the port") << "tcp://h/x:502" << "主机名 \"h/x\" 无效";
    QTest::newRow("another scheme") << "udp://192.168.1.20:4001" << "只支持 tcp://";
}

void TestLineAddress::refusedWithTheReason()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    const auto parsed = ParseLineAddress(text);
    QVERIFY(!parsed.Ok());
    QVERIFY2(parsed.error.startsWith(text + ": "), qPrintable(parsed.error));
    QVERIFY2(parsed.error.contains(reason), qPrintable(parsed.error));
}

void TestLineAddress::textRoundTrips_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("device") << "/dev/ttyACM0";
    QTest::newRow("IPv4") << "tcp://192.168.1.20:4001";
    QTest::newRow("IPv6") << "tcp://[::1]:502";
}

void TestLineAddress::textRoundTrips()
{
    QFETCH(QString, text);
    QCOMPARE(seriallink::LineAddressText(ParseLineAddress(text).address), text);
}

// The parser needs no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestLineAddress)
#include "tst_line_address.moc"
