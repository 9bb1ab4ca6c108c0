// New sensors arriving at the factory address one at a time, and sensors
// whose replies collide on the line, driven over the simulator's line.
//
// As in the bus test, a request that gets no reply is followed by one that
// does: the first bytes back belong to the later one.
#include "bus_exchanges.h"

#include <QTest>
#include <QThread>

// Lets a table column and QFETCH carry the kind of line, which Qt Test stores as a type known to
// its meta-object system. The macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(SimProcess::Line)

namespace {

// Arrival I starts with the values of a sensor at 100 + I, the second sensor
// of a collision at A with those of one at 200 + A.
int arrival(int number)
{
    // measuredReply adds this number less 1 to its start values, so arrival 1 reads 2500 + 100 =
    // 2600 first, where a sensor started at address 1 reads 2500. The gap tells an arrival from an
    // addressed sensor in the replies.
    return 100 + number;
}

int secondSensor(int address)
{
    // At address 2 this gives 202, so the second sensor's first value is 2701 beside the 2501 of
    // the first one.
    return 200 + address;
}

QByteArray addressChange(int address, int to)
{
    // The confirmation has six bytes and comes from the new address, unlike a parameter write,
    // which is echoed in its full eight bytes. The tests therefore read 6 bytes after a change
    // that succeeds and 5 after a refusal.
    return writeRequest(address, 0x0B00, to);
}

QByteArray queryReply(int address)
{
    // The address stands both at the front and as the data byte: sensor 4 answers 04 25 01 04 and
    // the CRC.
    return withCrc(bytes({address, 0x25, 0x01, address}));
}

// Frames sent at once on one line: 0 wins, the idle line is 1.
QByteArray collided(const QList<QByteArray>& frames)
{
    QByteArray line;
    for (const QByteArray& frame : frames) {
        // A frame that has ended leaves the line idle, so the shorter side is filled with 0xFF,
        // which changes nothing in the AND below. The first frame meets an empty line and is
        // copied as it is.
        if (line.size() < frame.size())
            line.append(QByteArray(frame.size() - line.size(), char(0xFF)));
        for (int i = 0; i < frame.size(); ++i)
            line[i] = char(line.at(i) & frame.at(i));
    }
    return line;
}

// Far longer than it takes a request to come after the one before.
const QString kNeverMs = QStringLiteral("600000");
// A short delay, and a wait that is surely past it.
const QString kShortDelayMs = QStringLiteral("50");
// Four times the delay given to the simulator, to leave room for a slow machine. Raise both
// together, or a test may read the factory address before the next arrival is there.
constexpr int kPastShortDelayMs = 200;

}  // namespace

// Each test starts a simulator of its own, sends requests in one go and compares the bytes that
// come back with a reply string built beforehand. The length of that string decides how much is
// read, so a reply from a sensor that ought to be silent shifts the bytes and fails the
// comparison. Frames are compared as hex text, which keeps a mismatch readable.
class SimArrivalsTest : public QObject {
    Q_OBJECT

private slots:
    void arrivalsComeOneAtATime_data();
    void arrivalsComeOneAtATime();
    void noArrivalBeforeTheDelay();
    void arrivalAtAnotherFactoryAddress();
    void arrivalRefusedAnAddressHeld();
    void stubbornArrivalKeepsTheFactoryAddress();
    void badArrivalOptionsAreRefused_data();
    void badArrivalOptionsAreRefused();

    void collidingSensorsGarbleTheirReplies();
    void collidingSensorsBothCarryOutWrites();
    void collidingSensorsMoveTogether();
    void firstArrivalComesAsTwoSensors();
    void addressQueryCollides();
    void helpDocumentsArrivalsAndCollisions();
};

void SimArrivalsTest::arrivalsComeOneAtATime_data()
{
    QTest::addColumn<QStringList>("bus");
    QTest::addColumn<QList<int>>("addressed");
    QTest::addColumn<SimProcess::Line>("line");

    for (const auto line : {SimProcess::Line::Pty, SimProcess::Line::Tcp}) {
        // The suffix keeps the row names apart, since the same rows are run over both kinds of
        // line.
        const char* over = line == SimProcess::Line::Pty ? "" : ", TCP";
        QTest::addRow("arrivals alone%s", over) << QStringList{} << QList<int>{} << line;
        QTest::addRow("beside addressed sensors%s", over) << QStringList{"--address", "2,5"} << QList<int>{2, 5} << line;
    }
}

// Each arrival answers at 1 with values of its own until it is moved; after
// the last one nothing answers at 1, and every sensor is where it was put.
void SimArrivalsTest::arrivalsComeOneAtATime()
{
    QFETCH(QStringList, bus);
    QFETCH(QList<int>, addressed);
    QFETCH(SimProcess::Line, line);
    SimProcess sim;
    QVERIFY2(sim.start(bus + QStringList{"--arrivals", "3", "--arrival-delay", kShortDelayMs, "--no-drift"}, line),
             qPrintable(sim.problem()));
    for (int number = 1; number <= 3; ++number) {
        const int address = 10 + number;
        // A reply to a read of six registers has 3 + 12 + 2 = 17 bytes. There is no wait before
        // the first one: arrival 1 is on the line from the start.
        QCOMPARE(exchange(sim, measuredRead(1), 17).toHex(' '), measuredReply(1, arrival(number)).toHex(' '));
        QCOMPARE(exchange(sim, addressChange(1, address), 6).toHex(' '), addressChangeReply(address).toHex(' '));
        // The wait follows the third move as well, so that a fourth sensor, if one came, would be
        // there to answer the read of address 1 below.
        QThread::msleep(kPastShortDelayMs);
    }
    QByteArray reads = measuredRead(1);
    QByteArray replies;
    for (int number = 1; number <= 3; ++number) {
        reads += measuredRead(10 + number);
        replies += measuredReply(10 + number, arrival(number));
    }
    // Sensors given by --address take their values from that address, and the moves of the
    // arrivals leave them alone.
    for (int address : addressed) {
        reads += measuredRead(address);
        replies += measuredReply(address, address);
    }
    QCOMPARE(exchange(sim, reads, int(replies.size())).toHex(' '), replies.toHex(' '));
}

void SimArrivalsTest::noArrivalBeforeTheDelay()
{
    SimProcess sim;
    QVERIFY(sim.start({"--arrivals", "2", "--arrival-delay", kNeverMs, "--no-drift"}));
    QCOMPARE(exchange(sim, addressChange(1, 9), 6).toHex(' '), addressChangeReply(9).toHex(' '));
    // Address 1 is empty for the next ten minutes, so the first 17 bytes must come from the sensor
    // now at 9.
    const QByteArray reads = measuredRead(1) + measuredRead(9);
    QCOMPARE(exchange(sim, reads, 17).toHex(' '), measuredReply(9, arrival(1)).toHex(' '));
}

void SimArrivalsTest::arrivalAtAnotherFactoryAddress()
{
    SimProcess sim;
    // With the factory address at 7, address 1 is an ordinary one and may be given to a sensor
    // from the start.
    QVERIFY(sim.start({"--arrivals", "2", "--factory-address", "7", "--address", "1", "--arrival-delay", kShortDelayMs,
                       "--no-drift"}));
    const QByteArray replies = measuredReply(7, arrival(1)) + measuredReply(1, 1);
    QCOMPARE(exchange(sim, measuredRead(7) + measuredRead(1), int(replies.size())).toHex(' '), replies.toHex(' '));
    QCOMPARE(exchange(sim, addressChange(7, 3), 6).toHex(' '), addressChangeReply(3).toHex(' '));
    QThread::msleep(kPastShortDelayMs);
    QCOMPARE(exchange(sim, measuredRead(7), 17).toHex(' '), measuredReply(7, arrival(2)).toHex(' '));
}

// Refused, the arrival stays at the factory address and the next one does not come.
void SimArrivalsTest::arrivalRefusedAnAddressHeld()
{
    SimProcess sim;
    QVERIFY(sim.start({"--arrivals", "2", "--address", "4", "--arrival-delay", kShortDelayMs, "--no-drift"}));
    // The refusal is 01 86 03 and a CRC: function 0x06 with its top bit set, then code 3.
    QCOMPARE(exchange(sim, addressChange(1, 4), 5).toHex(' '), exceptionReply(1, 0x06, 3).toHex(' '));
    // Time enough for arrival 2 to show itself if the refused change had counted as a move. The
    // reply from 1 must still be arrival 1's, whole.
    QThread::msleep(kPastShortDelayMs);
    const QByteArray replies = measuredReply(1, arrival(1)) + measuredReply(4, 4);
    QCOMPARE(exchange(sim, measuredRead(1) + measuredRead(4), int(replies.size())).toHex(' '), replies.toHex(' '));
}

// It answers as if moved, but stays, keeps no write and holds the next arrival back.
void SimArrivalsTest::stubbornArrivalKeepsTheFactoryAddress()
{
    SimProcess sim;
    QVERIFY(sim.start({"--arrivals", "3", "--stubborn-arrival", "2", "--arrival-delay", kShortDelayMs, "--no-drift"}));
    // Arrival 1 is not the stubborn one and really leaves, which makes room for arrival 2.
    QCOMPARE(exchange(sim, addressChange(1, 11), 6).toHex(' '), addressChangeReply(11).toHex(' '));
    QThread::msleep(kPastShortDelayMs);
    QCOMPARE(exchange(sim, addressChange(1, 12), 6).toHex(' '), addressChangeReply(12).toHex(' '));
    const QByteArray write = writeRequest(1, 0x0A07, 1234);
    QCOMPARE(exchange(sim, write, 8).toHex(' '), write.toHex(' '));
    QThread::msleep(kPastShortDelayMs);

    // Address 12 stays silent despite the confirmation. Register 7 still reads 27 10, the start
    // value 10000, where a write that was kept would give 04 D2, or 1234.
    const QByteArray reads = measuredRead(12) + measuredRead(1) + readRequest(1, 7, 1);
    const QByteArray replies = measuredReply(1, arrival(2)) + withCrc(hex("01 03 02 27 10"));
    QCOMPARE(exchange(sim, reads, int(replies.size())).toHex(' '), replies.toHex(' '));
}

void SimArrivalsTest::badArrivalOptionsAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("addressed sensor at the factory address")
        << QStringList{"--arrivals", "2", "--address", "1-3"}
        << "--address names 1, the factory address where --arrivals come; the sensors already addressed must be at "
           "other addresses (see --factory-address)";
    // Only the start of the message is given, which is enough because the test compares with
    // startsWith.
    QTest::newRow("addressed sensor at another factory address")
        << QStringList{"--address", "1-3", "--factory-address", "3", "--arrivals", "1"} << "--address names 3";
    QTest::newRow("no arrivals") << QStringList{"--arrivals", "0"} << "--arrivals: '0' is not 1 to 247";
    QTest::newRow("factory address 0")
        << QStringList{"--arrivals", "1", "--factory-address", "0"}
        << "--factory-address: '0' is not an address from 1 to 247";
    QTest::newRow("factory address without arrivals")
        << QStringList{"--factory-address", "2"} << "--factory-address needs --arrivals";
    QTest::newRow("delay without arrivals") << QStringList{"--arrival-delay", "10"} << "--arrival-delay needs --arrivals";
    QTest::newRow("stubborn without arrivals") << QStringList{"--stubborn-arrival", "1"} << "--stubborn-arrival needs --arrivals";
    // Arrival 1 exists, so the complaint has to pick out the 3 from the second use of the option.
    QTest::newRow("stubborn past the last arrival")
        << QStringList{"--arrivals", "2", "--stubborn-arrival", "1", "--stubborn-arrival", "3"}
        << "--stubborn-arrival: there is no arrival 3 (--arrivals 2)";
    QTest::newRow("stubborn arrival 0")
        << QStringList{"--arrivals", "2", "--stubborn-arrival", "0"} << "--stubborn-arrival: '0' is not an arrival's number";
    QTest::newRow("collision where no sensor is")
        << QStringList{"--address", "1-3", "--collide-at", "4"}
        << "--collide-at: no sensor is simulated at address 4 (see --address, or --arrivals at the factory address)";
    // Address 1 is the factory address by default, but without --arrivals no sensor comes there.
    QTest::newRow("collision at the factory address without arrivals")
        << QStringList{"--address", "2", "--collide-at", "1"} << "--collide-at: no sensor is simulated at address 1";
    QTest::newRow("collision at 0") << QStringList{"--collide-at", "0"} << "--collide-at: '0' is not an address";
    QTest::newRow("query collides with a value") << QStringList{"--query-collides=1"} << "--query-collides takes no value";
}

void SimArrivalsTest::badArrivalOptionsAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // A simulator that accepts the options would go on serving; runSimulator then kills it after
    // ten seconds and returns exit code -1, which fails the next check.
    const SimRun run = runSimulator(args);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith("pv28d4n-sim: " + message), qPrintable(run.err));
}

void SimArrivalsTest::collidingSensorsGarbleTheirReplies()
{
    SimProcess sim;
    QVERIFY(sim.start({"--address", "1-3", "--collide-at", "2", "--no-drift"}));
    // The first value shows the effect: 2501 is 09 C5 and 2701 is 0A 8D, which together leave 08
    // 85 on the line, or 2181.
    const QByteArray garbled = collided({measuredReply(2, 2), measuredReply(2, secondSensor(2))});
    // Guards the test's own data: if the combined frame happened to have a valid CRC, the
    // comparison below would not show a garbled reply.
    QVERIFY(!crcOk(garbled));
    const QByteArray replies = measuredReply(1, 1) + garbled + measuredReply(3, 3);
    const QByteArray reads = measuredRead(1) + measuredRead(2) + measuredRead(3);
    QCOMPARE(exchange(sim, reads, int(replies.size())).toHex(' '), replies.toHex(' '));
}

// The echoes are equal and come out whole; the value read back is whole only
// if both sensors hold it (parameter 1 starts at 10000 = 27 10).
void SimArrivalsTest::collidingSensorsBothCarryOutWrites()
{
    SimProcess sim;
    QVERIFY(sim.start({"--address", "2", "--collide-at", "2", "--no-drift"}));
    const QByteArray write = writeRequest(2, 0x0A07, 1234);
    QCOMPARE(exchange(sim, write, 8).toHex(' '), write.toHex(' '));
    // Had just one sensor taken the value, 04 D2 and 27 10 would combine to 04 10. A clean 04 D2
    // means that both hold it.
    QCOMPARE(exchange(sim, readRequest(2, 7, 1), 7).toHex(' '), withCrc(hex("02 03 02 04 D2")).toHex(' '));
}

// An address change moves both, and neither holds the new address against the other.
void SimArrivalsTest::collidingSensorsMoveTogether()
{
    SimProcess sim;
    QVERIFY(sim.start({"--address", "1,2", "--collide-at", "2", "--no-drift"}));
    // Address 1 belongs to a third sensor, so both refuse. Their refusals are the same bytes and
    // come out whole.
    QCOMPARE(exchange(sim, addressChange(2, 1), 5).toHex(' '), exceptionReply(2, 0x06, 3).toHex(' '));
    QCOMPARE(exchange(sim, addressChange(2, 9), 6).toHex(' '), addressChangeReply(9).toHex(' '));
    // Both sensors keep the values they started with at 2, now under address 9, and go on
    // colliding there.
    const QByteArray garbled = collided({measuredReply(9, 2), measuredReply(9, secondSensor(2))});
    const QByteArray reads = measuredRead(2) + measuredRead(9) + measuredRead(1);
    const QByteArray replies = garbled + measuredReply(1, 1);
    QCOMPARE(exchange(sim, reads, int(replies.size())).toHex(' '), replies.toHex(' '));
}

// Arrival 1 is two sensors; once both have left, arrival 2 comes alone.
void SimArrivalsTest::firstArrivalComesAsTwoSensors()
{
    SimProcess sim;
    QVERIFY(sim.start({"--arrivals", "2", "--collide-at", "1", "--arrival-delay", kShortDelayMs, "--no-drift"}));
    const QByteArray garbled = collided({measuredReply(1, arrival(1)), measuredReply(1, secondSensor(1))});
    QVERIFY(!crcOk(garbled));
    QCOMPARE(exchange(sim, measuredRead(1), 17).toHex(' '), garbled.toHex(' '));
    QCOMPARE(exchange(sim, addressChange(1, 9), 6).toHex(' '), addressChangeReply(9).toHex(' '));
    QThread::msleep(kPastShortDelayMs);
    // Arrival 2 answers alone and whole at 1, while the pair still collides at 9: the collision
    // belongs to the two sensors and not to the factory address.
    const QByteArray replies = measuredReply(1, arrival(2)) +
                               collided({measuredReply(9, arrival(1)), measuredReply(9, secondSensor(1))});
    QCOMPARE(exchange(sim, measuredRead(1) + measuredRead(9), int(replies.size())).toHex(' '), replies.toHex(' '));
}

void SimArrivalsTest::addressQueryCollides()
{
    SimProcess sim;
    QVERIFY(sim.start({"--address", "1,3,5", "--query-collides"}));
    // The first four bytes combine to 01 25 01 01, since 01, 03 and 05 share just the lowest bit.
    // That looks like an answer from sensor 1, and it takes the CRC to tell that it is none.
    const QByteArray garbled = collided({queryReply(1), queryReply(3), queryReply(5)});
    QVERIFY(!crcOk(garbled));
    QCOMPARE(exchange(sim, kQueryAddress, 6).toHex(' '), garbled.toHex(' '));

    // A sensor alone on the line answers it whole.
    SimProcess alone;
    QVERIFY(alone.start({"--address", "4", "--query-collides"}));
    QCOMPARE(exchange(alone, kQueryAddress, 6).toHex(' '), queryReply(4).toHex(' '));
}

void SimArrivalsTest::helpDocumentsArrivalsAndCollisions()
{
    const SimRun run = runSimulator({"--help"});
    QCOMPARE(run.exitCode, 0);
    // Each name is looked up together with its placeholder as printed in the help, so renaming a
    // placeholder there means changing it here too.
    for (const char* option : {"--arrivals K", "--factory-address A", "--arrival-delay MS", "--stubborn-arrival I",
                               "--collide-at A", "--query-collides"})
        QVERIFY2(run.out.contains(QLatin1String(option)), option);
}

QTEST_GUILESS_MAIN(SimArrivalsTest)
#include "sim_arrivals_test.moc"
