// pv28d4n-agent sharing its bus: the CLI, mbpoll and raw clients of the
// test's own reach the 8 sensors the agent polls through the bus's gateway,
// on its RTU-over-TCP and Modbus TCP faces: reads, writes where the file
// allows them and refusals where it does not, each face's metrics.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

#include "gateway_bus.h"

class AgentGatewayTest : public GatewayBusTest {
    Q_OBJECT

private:
    // A parameter as the sensor holds it: read through the gateway when the
    // agent runs, straight on the line once it has stopped.
    QString Parameter(const QString& port, int address, int index)
    {
        const CliRun run = RunCli({"-p", port, "-a", QString::number(address), "-t", "2000", "get", QString::number(index), "--format", "csv"});
        if (run.exitCode != 0)
            return QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.err);
        return run.out.trimmed().section('\n', 1).section(',', -1);
    }

private slots:
    void initTestCase() { StartBroker(); }
    void cleanup() { EndBus(); }

    // A sensor the file does not name, moved to an address the file names
    // but no sensor held: the warning says that the file's sensor there is
    // read from it now, and that sensor comes up.
    void addressChangeOntoAPolledAddress()
    {
        BusOptions options;
        options.allowWrites = true;
        options.absentAddresses = {7};
        options.unnamedAddresses = {13};
        QCOMPARE(StartBus(options), QString());
        QVERIFY(Sample(Metrics(), "pv28d4n_up", SensorName(7)) != 1.0);
        RawClient rtu(rtuPort_);
        QVERIFY(rtu.Connected());
        rtu.Send(Rtu(13, WriteSinglePdu(kAddressRegister, 7)));
        QTRY_VERIFY2_WITH_TIMEOUT(agent_->Count("address change") == 1, qPrintable(agent_->Log()), kWaitMs);
        const QString warning = LogLine(agent_->Log(), "address change");
        QVERIFY2(warning.contains("gave the sensor at address 13, which the file does not name, the address 7"), qPrintable(warning));
        QVERIFY2(warning.endsWith(QStringLiteral("so the sensor %1 (address 7) is read from this sensor from now on").arg(SensorName(7))),
                 qPrintable(warning));
        QTRY_COMPARE_WITH_TIMEOUT(Sample(Metrics(), "pv28d4n_up", SensorName(7)), 1.0, 2 * kWaitMs);
    }

    void cliReadsAndWritesThroughTheGateway()
    {
        BusOptions options;
        options.allowWrites = true;
        QCOMPARE(StartBus(options), QString());
        const CliRun read = RunCli({"-p", Cli(), "-a", "3", "-t", "2000", "read", "--format", "json"});
        QCOMPARE(read.exitCode, 0);
        QCOMPARE(read.out.trimmed(), QString(R"({"temperature":25.02,"humidity":60.02,"illuminance":1020,"co2":402,"pressure":100.02})"));

        const CliRun params = RunCli({"-p", Cli(), "-a", "3", "-t", "2000", "params", "--format", "csv"});
        QCOMPARE(params.exitCode, 0);
        const QStringList rows = params.out.trimmed().split('\n');
        QCOMPARE(rows.size(), 13);
        QCOMPARE(rows.at(5).section(',', 1, 1), QString("co2_voltage_high"));
        QCOMPARE(rows.at(5).section(',', -1), QString("45000"));
        QCOMPARE(rows.at(7).section(',', 1, 1), QString("co2_range_high"));
        QCOMPARE(rows.at(7).section(',', -1), QString("5000"));

        const CliRun set = RunCli({"-p", Cli(), "-a", "3", "-t", "2000", "set", "6", "4000"});
        QVERIFY2(set.exitCode == 0, qPrintable(set.err));
        QCOMPARE(Parameter(Cli(), 3, 6), QString("4000"));
        QCOMPARE(Parameter(Cli(), 4, 6), QString("5000"));
        QTRY_VERIFY2_WITH_TIMEOUT(agent_->Count("writes register") == 1, qPrintable(agent_->Log()), kWaitMs);
        // Who wrote what where: the client, the register, the value, the address.
        const QString written = LogLine(agent_->Log(), "writes register");
        for (const QString& part : {QStringLiteral("127.0.0.1"), QString::number(kRangeHighWriteRegister), QStringLiteral("4000"), QStringLiteral("address 3")})
            QVERIFY2(written.contains(part), qPrintable(written));

        const CliRun move = RunCli({"-p", Cli(), "-t", "2000", "address", "set", "20", "--from", "5"});
        // On a bus the CLI confirms the change by reading at the new address
        // and finding nothing at the old one, not by the query at 250, which
        // every sensor would answer.
        QVERIFY2(move.exitCode == 0, qPrintable(move.err));
        QCOMPARE(move.out, QString("20\n"));
        QTRY_VERIFY2_WITH_TIMEOUT(agent_->Count("address change") == 1, qPrintable(agent_->Log()), kWaitMs);
        const QString warning = LogLine(agent_->Log(), "address change");
        QVERIFY2(warning.contains(SensorName(5)) && warning.contains("20"), qPrintable(warning));
        QVERIFY2(warning.endsWith(QStringLiteral("so the sensor %1 (address 5) goes unavailable, and nothing is polled at address 20").arg(SensorName(5))),
                 qPrintable(warning));
        const CliRun moved = RunCli({"-p", Cli(), "-a", "20", "-t", "2000", "read", "--format", "json"});
        QCOMPARE(moved.exitCode, 0);
        QCOMPARE(moved.out.trimmed(), QString(R"({"temperature":25.04,"humidity":60.04,"illuminance":1040,"co2":404,"pressure":100.04})"));
        // The agent does not follow: the sensor goes unavailable at its old address.
        QTRY_VERIFY_WITH_TIMEOUT(Sample(Metrics(), "pv28d4n_up", SensorName(5)) == 0, 2 * kWaitMs);

        // Over Modbus TCP the sensor's echo comes back as the reply.
        RawClient mbap(mbapPort_);
        QVERIFY(mbap.Connected());
        const QByteArray write = WriteSinglePdu(kRangeHighWriteRegister, 4500);
        QCOMPARE(mbap.Exchange(Mbap(3, 4, write), 12), Mbap(3, 4, write));
        QCOMPARE(mbap.Exchange(Mbap(4, 4, ReadPdu(kRangeHighRegister, 1)), 11), Mbap(4, 4, ReadReplyPdu({4500})));

        // A broadcast write goes to every sensor and gets no reply, on either face.
        RawClient rtu(rtuPort_);
        QVERIFY(rtu.Connected());
        rtu.Send(Rtu(0, WriteSinglePdu(kTemperatureOffsetWriteRegister, 5)));
        QCOMPARE(rtu.ReceiveFor(kQuietMs), QByteArray());
        for (int address : {1, 8})
            QCOMPARE(rtu.Exchange(Rtu(address, ReadPdu(kTemperatureOffsetRegister, 1)), 7), Rtu(address, ReadReplyPdu({5})));
        mbap.Send(Mbap(5, 0, WriteSinglePdu(kTemperatureOffsetWriteRegister, 6)));
        QCOMPARE(mbap.ReceiveFor(kQuietMs), QByteArray());
        for (int address : {2, 7})
            QCOMPARE(mbap.Exchange(Mbap(6, address, ReadPdu(kTemperatureOffsetRegister, 1)), 11), Mbap(6, address, ReadReplyPdu({6})));

        // A write whose CRC does not hold is dropped before the bus: a gateway
        // that framed it anew would have written it.
        QByteArray badCrc = Rtu(3, WriteSinglePdu(kRangeHighWriteRegister, 3000));
        badCrc[badCrc.size() - 1] = static_cast<char>(badCrc.back() ^ 0x5A);
        rtu.Send(badCrc);
        QCOMPARE(rtu.ReceiveFor(kQuietMs), QByteArray());
        QCOMPARE(rtu.Exchange(Rtu(3, ReadPdu(kRangeHighRegister, 1)), 7), Rtu(3, ReadReplyPdu({4000})));

        // The writes stand in the sensors themselves: read straight on the line.
        agent_->Signal(SIGTERM);
        QCOMPARE(agent_->WaitForExit(), 0);
        agent_.reset();
        QCOMPARE(Parameter(sim_->lineAddress(), 3, 6), QString("4000"));
        QCOMPARE(Parameter(sim_->lineAddress(), 4, 6), QString("4500"));
        QCOMPARE(Parameter(sim_->lineAddress(), 20, 6), QString("5000"));
        QCOMPARE(Parameter(sim_->lineAddress(), 8, 7), QString("6"));
    }

    void writesRefusedUnlessAllowed_data()
    {
        QTest::addColumn<QString>("face");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("reason");
        const QByteArray write = WriteSinglePdu(kRangeHighWriteRegister, 3000);
        const QByteArray writeMany = WriteMultiplePdu(kRangeHighWriteRegister, {3000});
        const QByteArray move = WriteSinglePdu(kAddressRegister, 20);
        QTest::newRow("rtu write single") << "rtu_over_tcp" << Rtu(3, write) << Rtu(3, hex("86 01")) << "write";
        QTest::newRow("rtu write multiple") << "rtu_over_tcp" << Rtu(3, writeMany) << Rtu(3, hex("90 01")) << "write";
        QTest::newRow("rtu address change") << "rtu_over_tcp" << Rtu(3, move) << Rtu(3, hex("86 01")) << "write";
        QTest::newRow("mbap write single") << "modbus_tcp" << Mbap(9, 3, write) << Mbap(9, 3, hex("86 01")) << "write";
        QTest::newRow("mbap write multiple") << "modbus_tcp" << Mbap(9, 3, writeMany) << Mbap(9, 3, hex("90 01")) << "write";
        QTest::newRow("mbap address change") << "modbus_tcp" << Mbap(9, 3, move) << Mbap(9, 3, hex("86 01")) << "write";
        QTest::newRow("mbap read coils") << "modbus_tcp" << Mbap(9, 3, hex("01 00 00 00 08")) << Mbap(9, 3, hex("81 01")) << "function";
        // Its frame's end cannot be told, so it is never passed on.
        QTest::newRow("rtu read coils") << "rtu_over_tcp" << Rtu(3, hex("01 00 00 00 08")) << QByteArray() << QString();
    }

    void writesRefusedUnlessAllowed()
    {
        QFETCH(QString, face);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(QString, reason);
        QCOMPARE(StartBus(), QString());
        const QByteArray before = Metrics();
        RawClient client(face == "modbus_tcp" ? mbapPort_ : rtuPort_);
        QVERIFY(client.Connected());
        client.Send(request);
        if (reply.isEmpty())
            QCOMPARE(client.ReceiveFor(kQuietMs), QByteArray());
        else
            QCOMPARE(client.Receive(static_cast<int>(reply.size())), reply);
        if (!reason.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(GatewayCount(Metrics(), "pv28d4n_gateway_refusals_total", face, reason),
                                      GatewayCount(before, "pv28d4n_gateway_refusals_total", face, reason) + 1, kWaitMs);
        QCOMPARE(agent_->Count("writes register"), 0);
        QCOMPARE(agent_->Count("address change"), 0);
        // Nothing changed on the sensor; the client is served on.
        const QByteArray read = face == "modbus_tcp" ? Mbap(10, 3, ReadPdu(kRangeHighRegister, 1)) : Rtu(3, ReadPdu(kRangeHighRegister, 1));
        const QByteArray value = face == "modbus_tcp" ? Mbap(10, 3, ReadReplyPdu({5000})) : Rtu(3, ReadReplyPdu({5000}));
        QCOMPARE(client.Exchange(read, static_cast<int>(value.size())), value);
        QCOMPARE(Sample(Metrics(), "pv28d4n_up", SensorName(3)), 1.0);
    }

    // What an operator sees when the gateway refuses the CLI's write.
    void cliSetWithWritesRefused()
    {
        QCOMPARE(StartBus(), QString());
        const CliRun set = RunCli({"-p", Cli(), "-a", "3", "-t", "2000", "set", "6", "4000"});
        QCOMPARE(set.exitCode, 5);
        const QByteArray refusal = Rtu(3, hex("86 01"));
        QCOMPARE(set.err.trimmed(), QStringLiteral("exception reply: code 01, illegal function [%1]").arg(QString::fromLatin1(refusal.toHex(' ').toUpper())));
        QCOMPARE(Parameter(Cli(), 3, 6), QString("5000"));
        QCOMPARE(agent_->Count("writes register"), 0);
    }

    void mbpollReadsTheSensorAtAddress3()
    {
        QCOMPARE(StartBus(), QString());
        QProcess mbpoll;
        mbpoll.start("mbpoll", {"-m", "tcp", "-a", "3", "-r", "1", "-c", "5", "-t", "4", "-1", "127.0.0.1", "-p", QString::number(mbapPort_)});
        QVERIFY2(mbpoll.waitForFinished(kWaitMs), "mbpoll is missing or hangs: scripts/install-deps installs it");
        const QString out = QString::fromUtf8(mbpoll.readAllStandardOutput());
        QVERIFY2(mbpoll.exitCode() == 0, qPrintable(out + mbpoll.readAllStandardError()));
        QList<int> values;
        static const QRegularExpression kValueLine(QStringLiteral(R"(^\[(\d+)\]:\s+(-?\d+)\s*$)"), QRegularExpression::MultilineOption);
        for (auto match = kValueLine.globalMatch(out); match.hasNext();) {
            const auto value = match.next();
            QCOMPARE(value.captured(1).toInt(), static_cast<int>(values.size()) + 1);
            values.append(value.captured(2).toInt());
        }
        QCOMPARE(values, RegistersAt(3));

        // No sensor at 20: a gateway's "target failed to respond", over Modbus
        // TCP; no bytes over RTU-over-TCP, as from a serial server.
        mbpoll.start("mbpoll", {"-m", "tcp", "-a", "20", "-r", "1", "-c", "5", "-t", "4", "-1", "127.0.0.1", "-p", QString::number(mbapPort_)});
        QVERIFY(mbpoll.waitForFinished(kWaitMs));
        QCOMPARE(mbpoll.exitCode(), 1);
        const QString failure = QString::fromUtf8(mbpoll.readAllStandardError());
        QVERIFY2(failure.contains("failed to respond"), qPrintable(failure));
        RawClient mbap(mbapPort_);
        QVERIFY(mbap.Connected());
        QCOMPARE(mbap.Exchange(Mbap(0xBEEF, 20, ReadPdu(0, 5)), 9), Mbap(0xBEEF, 20, hex("83 0B")));
        RawClient rtu(rtuPort_);
        QVERIFY(rtu.Connected());
        rtu.Send(Rtu(20, ReadPdu(0, 5)));
        QCOMPARE(rtu.ReceiveFor(kQuietMs), QByteArray());
        // The bus's reply comes back as it was, CRC included; the address
        // query too.
        QCOMPARE(rtu.Exchange(Rtu(3, ReadPdu(0, 5)), 15), Rtu(3, ReadReplyPdu(RegistersAt(3))));
        QCOMPARE(rtu.Exchange(hex("FA 25 02 00 00 01 99 FE"), 6), Rtu(1, hex("25 01 01")));
        // The sensor's own refusal, a register it does not have, too.
        QCOMPARE(rtu.Exchange(Rtu(3, ReadPdu(30, 1)), 5), Rtu(3, hex("83 02")));
        QCOMPARE(mbap.Exchange(Mbap(0xBEF0, 3, ReadPdu(30, 1)), 9), Mbap(0xBEF0, 3, hex("83 02")));
        // Over Modbus TCP the reply keeps the unit asked, 250 for the query.
        QCOMPARE(mbap.Exchange(Mbap(0xBEF1, 250, hex("25 02 00 00 01")), 10), Mbap(0xBEF1, 250, hex("25 01 01")));
    }

    // A client that sends without pause (requests sent ahead, one after the
    // other) is answered in order, one request at a time, while another
    // client and the polls still get their turns: the other client's eight
    // exchanges are done long before the hundred of the first.
    void clientsTakeTurnsWithThePolls_data()
    {
        QTest::addColumn<QString>("eagerFace");
        QTest::newRow("eager on modbus_tcp") << "modbus_tcp";
        QTest::newRow("eager on rtu_over_tcp") << "rtu_over_tcp";
    }

    void clientsTakeTurnsWithThePolls()
    {
        QFETCH(QString, eagerFace);
        const bool eagerMbap = eagerFace == "modbus_tcp";
        QCOMPARE(StartBus(), QString());
        constexpr int kAhead = 100;
        const QByteArray before = Metrics();
        RawClient eager(eagerMbap ? mbapPort_ : rtuPort_);
        RawClient other(eagerMbap ? rtuPort_ : mbapPort_);
        QVERIFY(eager.Connected() && other.Connected());
        const auto read = [](bool mbap, int transaction, int address) { return mbap ? Mbap(transaction, address, ReadPdu(0, 5)) : Rtu(address, ReadPdu(0, 5)); };
        const auto reply = [](bool mbap, int transaction, int address) {
            const QByteArray pdu = ReadReplyPdu(RegistersAt(address));
            return mbap ? Mbap(transaction, address, pdu) : Rtu(address, pdu);
        };
        QByteArray requests;
        QByteArray replies;
        for (int i = 0; i < kAhead; ++i) {
            requests += read(eagerMbap, i, i % kSensorCount + 1);
            replies += reply(eagerMbap, i, i % kSensorCount + 1);
        }
        eager.Send(requests);
        for (int address = 1; address <= kSensorCount; ++address) {
            const QByteArray expected = reply(!eagerMbap, address, address);
            QCOMPARE(other.Exchange(read(!eagerMbap, address, address), static_cast<int>(expected.size())), expected);
        }
        const double eagerServed = GatewayCount(Metrics(), "pv28d4n_gateway_replies_total", eagerFace) - GatewayCount(before, "pv28d4n_gateway_replies_total", eagerFace);
        qInfo("the eager client had %g of its %d replies when the other's %d were done", eagerServed, kAhead, kSensorCount);
        QVERIFY(eagerServed < kAhead / 2);
        QCOMPARE(eager.Receive(static_cast<int>(replies.size())), replies);
        const QByteArray after = Metrics();
        for (int address = 1; address <= kSensorCount; ++address) {
            const QString name = SensorName(address);
            QVERIFY2(Sample(after, "pv28d4n_replies_total", name) > Sample(before, "pv28d4n_replies_total", name), qPrintable(name));
        }
    }

    // Each face counts its own traffic; the text passes promtool.
    void metricsCountEachFace_data()
    {
        QTest::addColumn<QString>("face");
        QTest::newRow("rtu_over_tcp") << "rtu_over_tcp";
        QTest::newRow("modbus_tcp") << "modbus_tcp";
    }

    void metricsCountEachFace()
    {
        QFETCH(QString, face);
        const bool mbap = face == "modbus_tcp";
        const QString other = mbap ? "rtu_over_tcp" : "modbus_tcp";
        QCOMPARE(StartBus(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(Clients(face), 0.0, kWaitMs);
        const QByteArray before = Metrics();
        const auto count = [&](const QByteArray& text, const QString& name, const QString& reason = {}) {
            return GatewayCount(text, "pv28d4n_gateway_" + name, face, reason);
        };
        const auto read = [&](int address) { return mbap ? Mbap(address, address, ReadPdu(0, 5)) : Rtu(address, ReadPdu(0, 5)); };
        const auto readReply = [&](int address) {
            return mbap ? Mbap(address, address, ReadReplyPdu(RegistersAt(address))) : Rtu(address, ReadReplyPdu(RegistersAt(address)));
        };
        {
            RawClient client(mbap ? mbapPort_ : rtuPort_);
            QVERIFY(client.Connected());
            QTRY_COMPARE_WITH_TIMEOUT(Clients(face), 1.0, kWaitMs);
            for (int address : {2, 7})
                QCOMPARE(client.Exchange(read(address), static_cast<int>(readReply(address).size())), readReply(address));
            client.Send(read(20));
            if (mbap)
                QCOMPARE(client.Receive(9), Mbap(20, 20, hex("83 0B")));
            else
                QCOMPARE(client.ReceiveFor(kQuietMs), QByteArray());
            const QByteArray write = WriteSinglePdu(kRangeHighWriteRegister, 3000);
            const QByteArray refusal = mbap ? Mbap(4, 4, hex("86 01")) : Rtu(4, hex("86 01"));
            QCOMPARE(client.Exchange(mbap ? Mbap(4, 4, write) : Rtu(4, write), static_cast<int>(refusal.size())), refusal);
        }
        QTRY_COMPARE_WITH_TIMEOUT(Clients(face), 0.0, kWaitMs);

        const QByteArray after = Metrics();
        const QString findings = PromtoolFindings(after);
        QVERIFY2(findings.isEmpty(), qPrintable(findings));
        QVERIFY(count(after, "requests_total") - count(before, "requests_total") >= 3);
        QCOMPARE(count(after, "replies_total") - count(before, "replies_total"), 2.0);
        QCOMPARE(count(after, "timeouts_total") - count(before, "timeouts_total"), 1.0);
        QCOMPARE(count(after, "refusals_total", "write") - count(before, "refusals_total", "write"), 1.0);
        for (const QString name : {"requests_total", "replies_total", "timeouts_total"})
            QCOMPARE(GatewayCount(after, "pv28d4n_gateway_" + name, other), GatewayCount(before, "pv28d4n_gateway_" + name, other));
        QVERIFY(after.contains("# TYPE pv28d4n_gateway_clients gauge"));
    }
};

QTEST_GUILESS_MAIN(AgentGatewayTest)
#include "agent_gateway_test.moc"
