// The simulator as a bus of sensors on one line, over its pseudo-terminal and over TCP.
//
// A request that gets no reply is followed by one that does: the first bytes
// back then belong to the later request, which shows that nothing answered
// the earlier one without waiting for a silence.
#include "bus_exchanges.h"

#include <QTest>

// Needed here as well as in the arrivals test, because each of the two has a main of its own and
// is built as a separate program.
Q_DECLARE_METATYPE(SimProcess::Line)

namespace {

QByteArray measuredReply(int address)
{
    // The leading :: is required: inside this namespace the one-argument function hides the shared
    // one with two. Passing the address twice gives the values of a sensor that has not moved, so
    // address 3 starts with 2502.
    return ::measuredReply(address, address);
}

QByteArray withCrcInverted(QByteArray frame)
{
    // Flipping every bit of both CRC bytes makes the check fail for certain and leaves the data as
    // it was. The frame must hold at least two bytes.
    frame[frame.size() - 2] = char(frame.at(frame.size() - 2) ^ 0xFF);
    frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 0xFF);
    return frame;
}

}  // namespace

// The tests start a simulator with several addresses and check which sensors answer, with what
// values and in what order. With --no-drift, a reply also tells which sensor sent it, since its
// values follow from the address it started at and stay with it when it moves.
class SimBusTest : public QObject {
    Q_OBJECT

private slots:
    void addressFormsNameTheSensors_data();
    void addressFormsNameTheSensors();
    void badBusOptionsAreRefused_data();
    void badBusOptionsAreRefused();
    void faultsOnABus_data();
    void faultsOnABus();
    void eachSensorKeepsItsOwnParameters();
    void broadcastWriteReachesEverySensor();
    void driftIsPerSensorAndRepeats();
    void addressChangeOnABus();
    void addressChangeToAnAddressHeldIsRefused();
    void silentSensorMovesAndFreesItsAddress();
    void broadcastAddressChangeMovesOneSensor();
};

void SimBusTest::addressFormsNameTheSensors_data()
{
    QTest::addColumn<QString>("addresses");
    QTest::addColumn<QList<int>>("answering");
    QTest::addColumn<QList<int>>("notAnswering");

    QTest::newRow("one address") << "7" << QList<int>{7} << QList<int>{1, 6, 8};
    QTest::newRow("a range") << "1-4" << QList<int>{1, 2, 3, 4} << QList<int>{5};
    QTest::newRow("a range of one") << "5-5" << QList<int>{5} << QList<int>{4, 6};
    QTest::newRow("a list of addresses and ranges") << "1,3,5-6" << QList<int>{1, 3, 5, 6} << QList<int>{2, 4, 7};
    // The order in the option does not matter to the sensors. The replies follow the order of the
    // requests, which the test takes from this table.
    QTest::newRow("a list out of order") << "9,2" << QList<int>{2, 9} << QList<int>{1, 3};
    QTest::newRow("the top of the range") << "246-247" << QList<int>{246, 247} << QList<int>{245, 1};
}

// Every address asked for answers with its own values, the others not at all.
void SimBusTest::addressFormsNameTheSensors()
{
    QFETCH(QString, addresses);
    QFETCH(QList<int>, answering);
    QFETCH(QList<int>, notAnswering);
    SimProcess sim;
    QVERIFY2(sim.start({"--address", addresses, "--no-drift"}), qPrintable(sim.problem()));
    QByteArray requests;
    QByteArray replies;
    // The addresses without a sensor are read first. An unexpected answer from one of them would
    // come ahead of the others and spoil the comparison.
    for (int address : notAnswering)
        requests += measuredRead(address);
    for (int address : answering) {
        requests += measuredRead(address);
        replies += measuredReply(address);
    }
    QCOMPARE(exchange(sim, requests, int(replies.size())).toHex(' '), replies.toHex(' '));
}

void SimBusTest::badBusOptionsAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("address 0") << QStringList{"--address", "0"} << "--address: '0' is not an address from 1 to 247";
    QTest::newRow("address 248 in a list")
        << QStringList{"--address", "1,248"} << "--address: '248' is not an address from 1 to 247";
    // An empty option value is treated as a list with one empty entry, and gets the same message
    // as the gaps in the next two rows.
    QTest::newRow("empty") << QStringList{"--address", ""} << "--address: an entry is empty";
    QTest::newRow("empty entry") << QStringList{"--address", "1,,3"} << "--address: an entry is empty";
    QTest::newRow("trailing comma") << QStringList{"--address", "1,"} << "--address: an entry is empty";
    QTest::newRow("range downwards") << QStringList{"--address", "9-5"} << "--address: the range 9-5 runs downwards";
    QTest::newRow("range without an end") << QStringList{"--address", "3-"} << "--address: '' is not an address";
    QTest::newRow("range without a start") << QStringList{"--address", "-3"} << "--address: '' is not an address";
    // The entry is split at its first dash, so what remains for the end of the range is '2-3'.
    QTest::newRow("range of three") << QStringList{"--address", "1-2-3"} << "--address: '2-3' is not an address";
    QTest::newRow("range past 247") << QStringList{"--address", "240-250"} << "--address: '250' is not an address";
    // Blanks are not trimmed; the message quotes the entry with its blank.
    QTest::newRow("blank inside") << QStringList{"--address", "1, 2"} << "--address: ' 2' is not an address";
    QTest::newRow("address twice") << QStringList{"--address", "1-4,3"} << "--address: address 3 is named twice";
    QTest::newRow("overlapping ranges") << QStringList{"--address", "1-4,4-8"} << "--address: address 4 is named twice";
    // Address 2 is simulated and passes, so the message has to name the 9.
    QTest::newRow("silent address not simulated")
        << QStringList{"--address", "1-8", "--silent-address", "2,9"}
        << "--silent-address: no sensor is simulated at address 9 (see --address)";
    QTest::newRow("silent address before --address")
        << QStringList{"--silent-address", "3", "--address", "4-5"}
        << "--silent-address: no sensor is simulated at address 3";
    // 300 is turned down as out of range, before the question whether a sensor is simulated there.
    QTest::newRow("silent address out of range")
        << QStringList{"--silent-address", "300"} << "--silent-address: '300' is not an address from 1 to 247";
    QTest::newRow("exception address not simulated")
        << QStringList{"--address", "1-8", "--exception-address", "9:2"}
        << "--exception-address: no sensor is simulated at address 9 (see --address)";
    QTest::newRow("exception address without a code")
        << QStringList{"--exception-address", "1"} << "--exception-address: '1' is not ADDRESS:CODE";
    QTest::newRow("exception code 0")
        << QStringList{"--exception-address", "1:0"} << "--exception-address: '0' is not an exception code from 1 to 255";
    // Together with the row above this marks both ends of the range of codes, 1 to 255.
    QTest::newRow("exception code 256")
        << QStringList{"--exception-address", "1:256"} << "--exception-address: '256' is not an exception code";
    QTest::newRow("two codes in a list")
        << QStringList{"--address", "1-3", "--exception-address", "2:1,2:4"}
        << "--exception-address: address 2 is given two exception codes";
    // Repeated options add to one another, so a second code for address 2 clashes here just as it
    // does within one list.
    QTest::newRow("two codes in two options")
        << QStringList{"--address", "1-3", "--exception-address", "2:1", "--exception-address", "2:4"}
        << "--exception-address: address 2 is given two exception codes";
    QTest::newRow("no drift with a value") << QStringList{"--no-drift=1"} << "--no-drift takes no value";
}

void SimBusTest::badBusOptionsAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const SimRun run = runSimulator(args);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith("pv28d4n-sim: " + message), qPrintable(run.err));
    // Besides its own message, a refusal closes with the hint to the help; both ends of the error
    // text are checked and what lies between is left open.
    QVERIFY2(run.err.endsWith("Try pv28d4n-sim --help\n"), qPrintable(run.err));
}

void SimBusTest::faultsOnABus_data()
{
    QTest::addColumn<QStringList>("args");
    // What each of the sensors at 1 to 4 sends back to a read: "values",
    // "nothing", "bad crc" or "exception N".
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<SimProcess::Line>("line");

    for (const auto line : {SimProcess::Line::Pty, SimProcess::Line::Tcp}) {
        const char* over = line == SimProcess::Line::Pty ? "" : ", TCP";
        QTest::addRow("no faults%s", over) << QStringList{} << QStringList{"values", "values", "values", "values"} << line;
        QTest::addRow("one silent%s", over)
            << QStringList{"--silent-address", "2"} << QStringList{"values", "nothing", "values", "values"} << line;
        QTest::addRow("silent by a list and again%s", over)
            << QStringList{"--silent-address", "2,3", "--silent-address", "4"}
            << QStringList{"values", "nothing", "nothing", "nothing"} << line;
        QTest::addRow("one refusing%s", over)
            << QStringList{"--exception-address", "3:4"} << QStringList{"values", "values", "exception 4", "values"} << line;
        QTest::addRow("refusing by a list and again%s", over)
            << QStringList{"--exception-address", "2:1,3:4", "--exception-address", "4:11"}
            << QStringList{"values", "exception 1", "exception 4", "exception 11"} << line;
        QTest::addRow("one silent, one refusing%s", over)
            << QStringList{"--silent-address", "2", "--exception-address", "3:2"}
            << QStringList{"values", "nothing", "exception 2", "values"} << line;
        // Silence wins over a refusal: sensor 3 has both faults and sends nothing.
        QTest::addRow("silent and refusing at once%s", over)
            << QStringList{"--silent-address", "3", "--exception-address", "3:2"}
            << QStringList{"values", "values", "nothing", "values"} << line;
        // A code given for one address takes precedence over the general one, so sensor 3 answers
        // 4 and the others 6.
        QTest::addRow("global exception under a sensor's own%s", over)
            << QStringList{"--exception", "6", "--exception-address", "3:4"}
            << QStringList{"exception 6", "exception 6", "exception 4", "exception 6"} << line;
        QTest::addRow("global bad CRC with a silent sensor%s", over)
            << QStringList{"--bad-crc", "--silent-address", "4"}
            << QStringList{"bad crc", "bad crc", "bad crc", "nothing"} << line;
    }
}

// Reads of the sensors at 1 to 5 (5 is not simulated), then of 1 again, so
// that a sensor that stays silent is followed by one that answers.
void SimBusTest::faultsOnABus()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, replies);
    QFETCH(SimProcess::Line, line);
    SimProcess sim;
    QVERIFY2(sim.start(QStringList{"--address", "1-4", "--no-drift"} + args, line), qPrintable(sim.problem()));

    // Turns the word for one sensor into the bytes it should send. The list starts with address 1,
    // hence the index address - 1, and it has four entries, so this must not be called for address
    // 5.
    auto expectedFrom = [&](int address) {
        const QString& kind = replies.at(address - 1);
        if (kind == "values")
            return measuredReply(address);
        if (kind == "bad crc")
            return withCrcInverted(measuredReply(address));
        // The code is what follows the first blank: "exception 11" gives 11.
        if (kind.startsWith("exception "))
            return exceptionReply(address, 0x03, kind.section(' ', 1).toInt());
        // "nothing" ends up here, as would a misspelt word, and adds no bytes to the expected
        // reply.
        return QByteArray();
    };
    QByteArray requests;
    QByteArray expected;
    // The last read works only as long as sensor 1 answers in some way, which it does in each row
    // of the table. A row that silenced it would leave nothing after the read of address 5 to show
    // that 5 is silent.
    for (int address : {1, 2, 3, 4, 5, 1}) {
        requests += measuredRead(address);
        if (address <= 4)
            expected += expectedFrom(address);
    }
    // For "one silent" this is 4 * 17 = 68 bytes, from sensors 1, 3, 4 and again 1.
    QCOMPARE(exchange(sim, requests, int(expected.size())).toHex(' '), expected.toHex(' '));
}

void SimBusTest::eachSensorKeepsItsOwnParameters()
{
    SimProcess sim;
    QVERIFY(sim.start({"--address", "3,8"}));
    // The value is written at 0x0A08 and read back at register 8. 1234 is 04 D2, while sensor 3
    // still has the 0 it started with.
    const QByteArray write = writeRequest(8, 0x0A08, 1234);
    QCOMPARE(exchange(sim, write, 8).toHex(' '), write.toHex(' '));
    // Parameter 2, the CO2 offset, at register 8.
    QCOMPARE(exchange(sim, readRequest(8, 8, 1), 7).toHex(' '), withCrc(hex("08 03 02 04 D2")).toHex(' '));
    QCOMPARE(exchange(sim, readRequest(3, 8, 1), 7).toHex(' '), withCrc(hex("03 03 02 00 00")).toHex(' '));
}

void SimBusTest::broadcastWriteReachesEverySensor()
{
    SimProcess sim;
    QVERIFY(sim.start({"--address", "1-3", "--exception-address", "2:4"}));
    // A write to address 0 gets no reply, so it is sent without reading. If a sensor did answer
    // it, those bytes would come first and the read of sensor 1 below would fail.
    QVERIFY(sim.send(writeRequest(0, 0x0A08, 7)));
    QCOMPARE(exchange(sim, readRequest(1, 8, 1), 7).toHex(' '), withCrc(hex("01 03 02 00 07")).toHex(' '));
    QCOMPARE(exchange(sim, readRequest(3, 8, 1), 7).toHex(' '), withCrc(hex("03 03 02 00 07")).toHex(' '));
    // The refusing sensor carries nothing out, a broadcast no more than the rest.
    QCOMPARE(exchange(sim, readRequest(2, 8, 1), 5).toHex(' '), exceptionReply(2, 0x03, 4).toHex(' '));
}

// Each sensor drifts on a stream of its own: reading its neighbours does not
// change what it reads, and the same seed gives the same bus again.
void SimBusTest::driftIsPerSensorAndRepeats()
{
    constexpr int kPolls = 8;
    // Runs a fresh simulator and returns its replies in the order polled, one read at a time. If
    // it does not start, the list stays empty, which the size check below catches before two empty
    // lists could compare as equal.
    auto pollBus = [](const QStringList& args, const QList<int>& addresses) {
        SimProcess sim;
        QList<QByteArray> replies;
        if (!sim.start(args))
            return replies;
        for (int poll = 0; poll < kPolls; ++poll) {
            for (int address : addresses) {
                sim.send(measuredRead(address));
                replies << sim.receive(17);
            }
        }
        return replies;
    };
    const QList<QByteArray> bus = pollBus({"--address", "1-3", "--seed", "5"}, {1, 2, 3});
    QCOMPARE(bus.size(), 3 * kPolls);
    QCOMPARE(pollBus({"--address", "1-3", "--seed", "5"}, {1, 2, 3}), bus);

    // Without --address there is a single sensor at 1. With the same seed it has to read the same
    // as sensor 1 among its neighbours.
    const QList<QByteArray> alone = pollBus({"--seed", "5"}, {1});
    bool sensorsDifferInMoreThanTheirStart = false;
    for (int poll = 0; poll < kPolls; ++poll) {
        // Three replies make up a round, so sensor 1 is at 3 * poll and sensor 2 right after it.
        const QByteArray& first = bus.at(3 * poll);
        const QByteArray& second = bus.at(3 * poll + 1);
        QCOMPARE(first.toHex(' '), alone.at(poll).toHex(' '));
        QVERIFY(crcOk(second));
        // Sensor 2 starts 1 above sensor 1 in each value, for example 2501 and 2500. If both
        // drifted alike the difference would stay 1 throughout, so one register in one round that
        // departs from it is enough. The values begin at byte 3 of the reply, two bytes each.
        for (int reg = 0; reg < 6; ++reg)
            sensorsDifferInMoreThanTheirStart |= wordAt(second, 3 + 2 * reg) != wordAt(first, 3 + 2 * reg) + 1;
    }
    QVERIFY(sensorsDifferInMoreThanTheirStart);
}

void SimBusTest::addressChangeOnABus()
{
    SimProcess sim;
    QVERIFY(sim.start({"--address", "1-3", "--no-drift"}));
    // Three sensors hear the query, but one whole answer comes back, from the lowest address.
    QCOMPARE(exchange(sim, kQueryAddress, 6).toHex(' '), withCrc(hex("01 25 01 01")).toHex(' '));

    QCOMPARE(exchange(sim, writeRequest(1, 0x0B00, 9), 6).toHex(' '), addressChangeReply(9).toHex(' '));
    // The sensor took its values along; nothing answers at 1 any more.
    const QByteArray reads = measuredRead(1) + measuredRead(9) + measuredRead(2);
    const QByteArray replies = measuredReply(9, 1) + measuredReply(2);
    QCOMPARE(exchange(sim, reads, int(replies.size())).toHex(' '), replies.toHex(' '));
    // Now the lowest address on the bus is 2.
    QCOMPARE(exchange(sim, kQueryAddress, 6).toHex(' '), withCrc(hex("02 25 01 02")).toHex(' '));
    // Its own address is no other sensor's.
    QCOMPARE(exchange(sim, writeRequest(3, 0x0B00, 3), 6).toHex(' '), addressChangeReply(3).toHex(' '));
}

void SimBusTest::addressChangeToAnAddressHeldIsRefused()
{
    SimProcess sim;
    QVERIFY(sim.start({"--address", "1-3", "--no-drift"}));
    // The refusal comes from address 2, as 02 86 03 and its CRC, because the sensor has not moved.
    QCOMPARE(exchange(sim, writeRequest(2, 0x0B00, 3), 5).toHex(' '), exceptionReply(2, 0x06, 3).toHex(' '));
    // Both are where they were, each with its own values.
    const QByteArray replies = measuredReply(2) + measuredReply(3);
    QCOMPARE(exchange(sim, measuredRead(2) + measuredRead(3), int(replies.size())).toHex(' '), replies.toHex(' '));
}

// A silent sensor carries out an address change: the address it leaves is free.
void SimBusTest::silentSensorMovesAndFreesItsAddress()
{
    SimProcess sim;
    QVERIFY(sim.start({"--address", "1-3", "--silent-address", "2", "--no-drift"}));
    // A sensor that does not answer still holds its address, so sensor 3 may not take 2 yet.
    QCOMPARE(exchange(sim, writeRequest(3, 0x0B00, 2), 5).toHex(' '), exceptionReply(3, 0x06, 3).toHex(' '));
    // The change is carried out without a confirmation, so there is nothing to read. The next
    // exchange would show stray bytes if the sensor had answered.
    QVERIFY(sim.send(writeRequest(2, 0x0B00, 20)));
    QCOMPARE(exchange(sim, writeRequest(3, 0x0B00, 2), 6).toHex(' '), addressChangeReply(2).toHex(' '));
    // The silence went along with the sensor to 20.
    const QByteArray reads = measuredRead(20) + measuredRead(2);
    // The read of 20 stays unanswered. The 17 bytes are those of the sensor that started at 3 and
    // now sits at 2, with 2502 as its first value.
    QCOMPARE(exchange(sim, reads, 17).toHex(' '), measuredReply(2, 3).toHex(' '));
}

// On a bus a broadcast change would give every sensor one address; the first
// sensor takes it and the others find it held.
void SimBusTest::broadcastAddressChangeMovesOneSensor()
{
    SimProcess sim;
    QVERIFY(sim.start({"--address", "1-3", "--no-drift"}));
    QVERIFY(sim.send(writeRequest(0, 0x0B00, 9)));
    // The read of 1 gets no reply because that sensor has gone to 9 with its values. Sensors 2 and
    // 3 answer where they were, which makes 3 * 17 = 51 bytes.
    const QByteArray reads = measuredRead(1) + measuredRead(9) + measuredRead(2) + measuredRead(3);
    const QByteArray replies = measuredReply(9, 1) + measuredReply(2) + measuredReply(3);
    QCOMPARE(exchange(sim, reads, int(replies.size())).toHex(' '), replies.toHex(' '));
}

QTEST_GUILESS_MAIN(SimBusTest)
#include "sim_bus_test.moc"
