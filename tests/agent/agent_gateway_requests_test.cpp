// What the agent's gateway does with a request before the bus: unit 0 over
// Modbus TCP, the write rules of [bus.gateway] (write_clients, write_units,
// address_changes), the Modbus TCP answer to an address change, and reads
// answered from the last poll (cache_ms).
#include <QtTest>

#include "gateway_bus.h"

namespace {

// As the simulator's --log shows a frame.
QString LogHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// A read that always goes onto the bus, to see in the simulator's log what
// went before it.
QByteArray Marker()
{
    return Rtu(3, ReadPdu(kRangeHighRegister, 1));
}

BusOptions WritesAllowed(const QString& gatewayKeys = {})
{
    BusOptions options;
    options.allowWrites = true;
    options.gatewayKeys = gatewayKeys;
    options.simArguments = {"--log"};
    return options;
}

}  // namespace

class AgentGatewayRequestsTest : public GatewayBusTest {
    Q_OBJECT

private:
    // The temperature offset each sensor holds, read through the gateway.
    QList<int> TemperatureOffsets(RawClient& rtu)
    {
        QList<int> offsets;
        for (int address = 1; address <= kSensorCount; ++address) {
            const QByteArray reply = rtu.Exchange(Rtu(address, ReadPdu(kTemperatureOffsetRegister, 1)), 7);
            offsets.append(reply.size() == 7 ? (std::uint8_t(reply[3]) << 8 | std::uint8_t(reply[4])) : -1);
        }
        return offsets;
    }

    // Empty when none of `frames` reached the bus; else which did. Once the
    // simulator has logged the marker's exchange, whatever the gateway put
    // on the bus before it is in the log too.
    QString OnBus(RawClient& rtu, const QList<QByteArray>& frames)
    {
        if (rtu.Exchange(Marker(), 7).size() != 7 || !sim_->waitForLog(LogHex(Marker())))
            return QStringLiteral("the marker did not pass");
        for (const QByteArray& frame : frames) {
            if (sim_->standardError().contains(LogHex(frame)))
                return LogHex(frame) + " went onto the bus";
        }
        return {};
    }

private slots:
    void initTestCase() { StartBroker(); }
    void cleanup() { EndBus(); }

    // Unit 0 is the broadcast: a read there has no sensor to answer it and
    // never reaches the bus; every Modbus TCP request there is answered.
    void unitZero()
    {
        QCOMPARE(StartBus(WritesAllowed()), QString());
        const QByteArray before = Metrics();
        RawClient mbap(mbapPort_);
        RawClient rtu(rtuPort_);
        QVERIFY(mbap.Connected() && rtu.Connected());
        QCOMPARE(mbap.Exchange(Mbap(1, 0, ReadPdu(0, 5)), 9), Mbap(1, 0, hex("83 01")));
        QCOMPARE(mbap.Exchange(Mbap(2, 0, hex("25 02 00 00 01")), 9), Mbap(2, 0, hex("A5 01")));
        QCOMPARE(mbap.Exchange(Mbap(3, 0, hex("01 00 00 00 08")), 9), Mbap(3, 0, hex("81 01")));
        // Over RTU over TCP, as on the line: no reply.
        rtu.Send(Rtu(0, ReadPdu(0, 5)));
        QCOMPARE(rtu.ReceiveFor(kQuietMs), QByteArray());
        QCOMPARE(OnBus(rtu, {Rtu(0, ReadPdu(0, 5)), Rtu(0, hex("25 02 00 00 01"))}), QString());
        const QByteArray after = Metrics();
        QCOMPARE(GatewayCount(after, "pv28d4n_gateway_refusals_total", "modbus_tcp", "function")
                     - GatewayCount(before, "pv28d4n_gateway_refusals_total", "modbus_tcp", "function"),
                 3.0);
        QCOMPARE(GatewayCount(after, "pv28d4n_gateway_refusals_total", "rtu_over_tcp", "function")
                     - GatewayCount(before, "pv28d4n_gateway_refusals_total", "rtu_over_tcp", "function"),
                 1.0);

        // A broadcast write reaches every sensor; the Modbus TCP client gets
        // the write's echo once it has gone out, and the log says it was a broadcast.
        const QByteArray write = WriteSinglePdu(kTemperatureOffsetWriteRegister, 6);
        QCOMPARE(mbap.Exchange(Mbap(4, 0, write), 12), Mbap(4, 0, write));
        QCOMPARE(TemperatureOffsets(rtu), QList<int>(kSensorCount, 6));
        QTRY_VERIFY2_WITH_TIMEOUT(agent_->Count("at every address (a broadcast") == 1, qPrintable(agent_->Log()), kWaitMs);
        const QString logged = LogLine(agent_->Log(), "at every address (a broadcast");
        QVERIFY2(logged.contains("register 2573 = 6") && logged.endsWith(": sent"), qPrintable(logged));
        QCOMPARE(GatewayCount(Metrics(), "pv28d4n_gateway_timeouts_total", "modbus_tcp"), GatewayCount(before, "pv28d4n_gateway_timeouts_total", "modbus_tcp"));
    }

    // A broadcast writes every unit: write_units must hold them all.
    void broadcastNeedsEveryUnitWritable()
    {
        QCOMPARE(StartBus(WritesAllowed("write_units = [\"1-8\"]\n")), QString());
        RawClient mbap(mbapPort_);
        RawClient rtu(rtuPort_);
        QVERIFY(mbap.Connected() && rtu.Connected());
        const QList<int> offsets = TemperatureOffsets(rtu);
        const QByteArray write = WriteSinglePdu(kTemperatureOffsetWriteRegister, offsets.first() + 3);
        QCOMPARE(mbap.Exchange(Mbap(7, 0, write), 9), Mbap(7, 0, hex("86 01")));
        rtu.Send(Rtu(0, write));
        QCOMPARE(rtu.ReceiveFor(kQuietMs), QByteArray());
        QCOMPARE(TemperatureOffsets(rtu), offsets);
        QCOMPARE(OnBus(rtu, {Rtu(0, write)}), QString());
        QTRY_COMPARE_WITH_TIMEOUT(agent_->Count("a broadcast writes every address, and write_units does not hold them all"), 1, kWaitMs);
        // A unit it holds is written.
        QCOMPARE(mbap.Exchange(Mbap(8, 2, write), 12), Mbap(8, 2, write));
    }

    // Each rule refuses with exception 01, counts a "write" refusal, and is
    // logged once per client and reason; a write the rules allow passes.
    void writeRules_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QByteArray>("refusedPdu");
        QTest::addColumn<int>("refusedUnit");
        QTest::addColumn<QString>("why");
        QTest::addColumn<QByteArray>("allowedPdu");
        QTest::addColumn<int>("allowedUnit");
        const QByteArray write = WriteSinglePdu(kRangeHighWriteRegister, 4200);
        QTest::newRow("a client outside write_clients") << "write_clients = [\"127.0.0.1/32\"]\n" << "127.0.0.2" << write << 3
                                                        << "the client is not in write_clients" << QByteArray() << 0;
        QTest::newRow("a client inside write_clients") << "write_clients = [\"127.0.0.2/32\"]\n" << "127.0.0.2" << QByteArray() << 0 << QString()
                                                       << write << 3;
        QTest::newRow("an address outside write_units") << "write_units = [3, \"5-6\"]\n" << "127.0.0.1" << write << 4
                                                        << "the address is not in write_units" << write << 5;
        QTest::newRow("a block write outside write_units") << "write_units = [3]\n" << "127.0.0.1" << WriteMultiplePdu(kRangeHighWriteRegister, {4200})
                                                           << 2 << "the address is not in write_units" << write << 3;
        QTest::newRow("an address change by default") << "" << "127.0.0.1" << WriteSinglePdu(kAddressRegister, 20) << 5
                                                       << "address changes are not allowed (address_changes)" << write << 5;
        QTest::newRow("an address change outside write_units") << "address_changes = true\nwrite_units = [6]\n" << "127.0.0.1"
                                                               << WriteSinglePdu(kAddressRegister, 20) << 5 << "the address is not in write_units"
                                                               << WriteSinglePdu(kAddressRegister, 20) << 6;
    }

    void writeRules()
    {
        QFETCH(QString, keys);
        QFETCH(QString, from);
        QFETCH(QByteArray, refusedPdu);
        QFETCH(int, refusedUnit);
        QFETCH(QString, why);
        QFETCH(QByteArray, allowedPdu);
        QFETCH(int, allowedUnit);
        BusOptions options = WritesAllowed(keys);
        options.allow = QStringLiteral("\"127.0.0.0/8\"");
        options.clientAddress = QHostAddress(from);
        QCOMPARE(StartBus(options), QString());
        const QByteArray before = Metrics();
        RawClient mbap(mbapPort_, options.clientAddress);
        RawClient rtu(rtuPort_, options.clientAddress);
        QVERIFY(mbap.Connected() && rtu.Connected());
        if (!refusedPdu.isEmpty()) {
            const QByteArray refusal = Byte(refusedPdu[0] | 0x80) + Byte(0x01);
            for (int transaction : {1, 2})
                QCOMPARE(mbap.Exchange(Mbap(transaction, refusedUnit, refusedPdu), 9), Mbap(transaction, refusedUnit, refusal));
            QCOMPARE(rtu.Exchange(Rtu(refusedUnit, refusedPdu), 5), Rtu(refusedUnit, refusal));
            QCOMPARE(GatewayCount(Metrics(), "pv28d4n_gateway_refusals_total", "modbus_tcp", "write")
                         - GatewayCount(before, "pv28d4n_gateway_refusals_total", "modbus_tcp", "write"),
                     2.0);
            QCOMPARE(OnBus(rtu, {Rtu(refusedUnit, refusedPdu)}), QString());
            // Once for the client and the reason, whichever face.
            QTRY_COMPARE_WITH_TIMEOUT(agent_->Count(why), 1, kWaitMs);
            const QString refused = LogLine(agent_->Log(), why);
            QVERIFY2(refused.contains("gateway refuses client " + from) && refused.contains(QStringLiteral("a write at address %1").arg(refusedUnit)),
                     qPrintable(refused));
            QCOMPARE(agent_->Count("writes register"), 0);
        }
        if (allowedPdu.isEmpty())
            return;
        // What the rules allow goes onto the bus, and its echo comes back.
        QCOMPARE(mbap.Exchange(Mbap(3, allowedUnit, allowedPdu), 12), Mbap(3, allowedUnit, allowedPdu));
        QTRY_VERIFY2_WITH_TIMEOUT(agent_->Count("writes register") == 1, qPrintable(agent_->Log()), kWaitMs);
    }

    // The sensor confirms an address change in a form of its own (NEW 06 01
    // NEW): a Modbus TCP client gets the standard write echo instead, an RTU
    // client the sensor's own bytes.
    void addressChangeAnswers()
    {
        QCOMPARE(StartBus(WritesAllowed("address_changes = true\n")), QString());
        RawClient mbap(mbapPort_);
        RawClient rtu(rtuPort_);
        QVERIFY(mbap.Connected() && rtu.Connected());
        const QByteArray toFourteen = WriteSinglePdu(kAddressRegister, 14);
        QCOMPARE(mbap.Exchange(Mbap(0x0601, 6, toFourteen), 12), Mbap(0x0601, 6, toFourteen));
        QCOMPARE(mbap.Exchange(Mbap(0x0602, 14, ReadPdu(0, 5)), 19), Mbap(0x0602, 14, ReadReplyPdu(RegistersAt(6))));
        QCOMPARE(rtu.Exchange(Rtu(14, WriteSinglePdu(kAddressRegister, 6)), 6), Rtu(6, hex("06 01 06")));
        // A change the sensor refuses (an address another sensor holds) is its exception, as it came.
        QCOMPARE(mbap.Exchange(Mbap(0x0603, 6, WriteSinglePdu(kAddressRegister, 7)), 9), Mbap(0x0603, 6, hex("86 03")));
        QTRY_VERIFY2_WITH_TIMEOUT(agent_->Count("address change through the gateway") == 2, qPrintable(agent_->Log()), kWaitMs);
    }

    // With cache_ms a read inside a sensor's polled block is answered from
    // its last poll, at no cost on the line; other reads go to the bus.
    void readsAnsweredFromThePoll()
    {
        BusOptions options = WithSilentSensor8();
        options.gatewayKeys = "cache_ms = 1000\n";
        options.simArguments = {"--log"};
        QCOMPARE(StartBus(options), QString());
        const QByteArray before = Metrics();
        RawClient mbap(mbapPort_);
        RawClient rtu(rtuPort_);
        QVERIFY(mbap.Connected() && rtu.Connected());
        const QList<int> values = RegistersAt(3);
        QCOMPARE(mbap.Exchange(Mbap(1, 3, ReadPdu(0, 5)), 19), Mbap(1, 3, ReadReplyPdu(values)));
        QCOMPARE(mbap.Exchange(Mbap(2, 3, ReadPdu(1, 2)), 13), Mbap(2, 3, ReadReplyPdu(values.mid(1, 2))));
        QCOMPARE(rtu.Exchange(Rtu(3, ReadPdu(0, 5)), 15), Rtu(3, ReadReplyPdu(values)));
        QCOMPARE(rtu.Exchange(Rtu(3, ReadPdu(2, 3)), 11), Rtu(3, ReadReplyPdu(values.mid(2, 3))));
        // Outside the block, and at a sensor that never answered: the bus.
        QCOMPARE(mbap.Exchange(Mbap(3, 3, ReadPdu(4, 2)), 13).left(9), Mbap(3, 3, ReadReplyPdu({values[4], 0})).left(9));
        QCOMPARE(mbap.Exchange(Mbap(4, 8, ReadPdu(0, 5)), 9), Mbap(4, 8, hex("83 0B")));
        QCOMPARE(OnBus(rtu, {Rtu(3, ReadPdu(1, 2)), Rtu(3, ReadPdu(2, 3))}), QString());
        QVERIFY(sim_->standardError().contains(LogHex(Rtu(3, ReadPdu(4, 2)))));
        const QByteArray after = Metrics();
        for (const QString face : {"modbus_tcp", "rtu_over_tcp"}) {
            QCOMPARE(GatewayCount(after, "pv28d4n_gateway_cached_replies_total", face) - GatewayCount(before, "pv28d4n_gateway_cached_replies_total", face),
                     2.0);
        }
        QCOMPARE(GatewayCount(after, "pv28d4n_gateway_replies_total", "modbus_tcp") - GatewayCount(before, "pv28d4n_gateway_replies_total", "modbus_tcp"),
                 1.0);
        QCOMPARE(PromtoolFindings(after), QString());
    }
};

QTEST_GUILESS_MAIN(AgentGatewayRequestsTest)
#include "agent_gateway_requests_test.moc"
