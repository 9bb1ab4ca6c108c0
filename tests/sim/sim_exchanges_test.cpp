// Golden exchanges with the simulated sensor over its pseudo-terminal.
#include "request_frames.h"
#include "sim_process.h"

#include <QTest>

namespace {

// The first poll of a fresh simulator reads the measured values' start values:
// 25.00 degC, 60.00 %RH, 1000 lux, 400 ppm, 100.00 kPa.
const QByteArray kPoll = hex("01 03 00 00 00 05 85 C9");
// Three header bytes, five big-endian registers and a two-byte CRC make 15 bytes, the length the
// tests ask for. 09 C4 is 2500, hence 25.00 degC in hundredths, while 00 64 is 100 for 1000 lux,
// so that register counts in tens.
const QByteArray kFirstPollReply = hex("01 03 0A 09 C4 17 70 00 64 01 90 27 10 CD 54");
const QByteArray kQueryAddress = hex("FA 25 02 00 00 01 99 FE");

// Setting the top bit of the function code marks a refusal: function 3 with code 2 gives 01 83 02
// and a CRC, five bytes in all.
QByteArray exceptionReply(int address, int function, int code)
{
    return withCrc(bytes({address, function | 0x80, code}));
}

}  // namespace

// Checks the simulator from the client's side, comparing the bytes that come back with frames
// written out by hand or built by the frame helpers. Qt Test calls init() before a test function
// or data row and cleanup() after it, so each starts on a fresh process at address 1 with start
// values and defaults. Tests that need their own command-line options start a second, local
// simulator and leave sim_ alone.
class SimExchangesTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pollReturnsMeasuredValues();
    void measuredValuesDriftWithinPlausibleRanges();
    void sameSeedGivesSameValues();
    void batchReadReturnsParameterDefaults();
    void readRanges_data();
    void readRanges();
    void parameterWriteIsEchoedAndReadsBack_data();
    void parameterWriteIsEchoedAndReadsBack();
    void refusedRequests_data();
    void refusedRequests();
    void addressQueryReplyShape_data();
    void addressQueryReplyShape();
    void addressChangeRepliesFromNewAddress();
    void ignoredFrames_data();
    void ignoredFrames();
    void broadcastWriteIsAppliedWithoutReply();
    void requestSplitAcrossWrites_data();
    void requestSplitAcrossWrites();
    void twoRequestsBackToBack();
    void strayBytesBeforeRequest_data();
    void strayBytesBeforeRequest();
    void clientCanCloseAndReopen();

private:
    QByteArray exchange(const QByteArray& request, int replyLength);

    // Owned by the fixture: created in init(), deleted in cleanup(), and valid only between the
    // two.
    SimProcess* sim_ = nullptr;
};

void SimExchangesTest::init()
{
    sim_ = new SimProcess;
    QVERIFY(sim_->start());
}

// A failed QCOMPARE or QVERIFY returns from the test function at once, so the process is released
// here rather than at the end of the tests.
void SimExchangesTest::cleanup()
{
    delete sim_;
    sim_ = nullptr;
}

// Gives an empty array if sending fails and a short one if the reply stays incomplete. Callers
// therefore compare the size, or the whole frame, before they index into the reply.
QByteArray SimExchangesTest::exchange(const QByteArray& request, int replyLength)
{
    if (!sim_->send(request))
        return {};
    return sim_->receive(replyLength);
}

void SimExchangesTest::pollReturnsMeasuredValues()
{
    QCOMPARE(exchange(kPoll, 15).toHex(' '), kFirstPollReply.toHex(' '));
}

void SimExchangesTest::measuredValuesDriftWithinPlausibleRanges()
{
    struct Range {
        quint16 low;
        quint16 high;
    };
    // Limits in raw register units, indexed by register number: 1500 to 3500 is 15.00 to 35.00
    // degC. The sixth pair belongs to register 5, which kPoll does not read.
    const Range ranges[] = {{1500, 3500}, {3000, 9000}, {20, 500}, {350, 2000}, {9500, 10500}, {1000, 3000}};
    QByteArray first;
    bool changed = false;
    for (int poll = 0; poll < 20; ++poll) {
        const QByteArray reply = exchange(readRequest(1, 0, 6), 17);
        QCOMPARE(reply.size(), 17);
        QVERIFY(crcOk(reply));
        QCOMPARE(reply.left(3), hex("01 03 0C"));
        for (int reg = 0; reg < 6; ++reg) {
            // Data starts after address, function and byte count. Register 5 sits at 3 + 2 * 5 =
            // 13, the last word before the CRC at bytes 15 and 16.
            const quint16 v = wordAt(reply, 3 + 2 * reg);
            QVERIFY2(v >= ranges[reg].low && v <= ranges[reg].high, qPrintable(QString("register %1 = %2").arg(reg).arg(v)));
        }
        if (first.isEmpty())
            first = reply.mid(3, 12);
        // Stays true once a poll has differed from the first, even if the values later drift back.
        // Only the 12 data bytes are compared.
        changed = changed || reply.mid(3, 12) != first;
    }
    QVERIFY(changed);
}

void SimExchangesTest::sameSeedGivesSameValues()
{
    // Runs a simulator from start to end for one seed and joins its replies. A failed start gives
    // an empty result.
    auto polls = [](const QStringList& args) {
        SimProcess sim;
        QByteArray all;
        if (!sim.start(args))
            return all;
        for (int i = 0; i < 5; ++i) {
            sim.send(kPoll);
            all += sim.receive(15);
        }
        return all;
    };
    const QByteArray first = polls({"--seed", "42"});
    // Five replies of 15 bytes. Without this check, two runs that both failed to start would
    // compare equal.
    QCOMPARE(first.size(), 75);
    QCOMPARE(polls({"--seed", "42"}), first);
    QVERIFY(polls({"--seed", "43"}) != first);
}

void SimExchangesTest::batchReadReturnsParameterDefaults()
{
    // Asks for 0x0D = 13 registers from register 6, so the reply is 3 + 26 + 2 = 31 bytes and its
    // byte count is 0x1A.
    const QByteArray reply = exchange(hex("01 03 00 06 00 0D 64 0E"), 31);
    QCOMPARE(reply.size(), 31);
    QVERIFY(crcOk(reply));
    QCOMPARE(reply.left(3), hex("01 03 1A"));
    // Indexed by parameter number: parameter k is read at register 6 + k, so the 45000 of
    // parameter 4 comes from register 10.
    const quint16 defaults[13] = {10000, 10000, 0, 0, 45000, 0, 5000, 0, 0, 10000, 0, 0, 0};
    for (int k = 0; k < 13; ++k)
        QCOMPARE(wordAt(reply, 3 + 2 * k), defaults[k]);
}

void SimExchangesTest::readRanges_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");

    QTest::newRow("whole map") << 0 << 19;
    QTest::newRow("last register") << 18 << 1;
    QTest::newRow("single parameter") << 7 << 1;
    // Registers 4 to 10 cross the border between the measured values, which end at 5, and the
    // parameters, which begin at 6.
    QTest::newRow("measured and parameters") << 4 << 7;
}

void SimExchangesTest::readRanges()
{
    QFETCH(int, start);
    QFETCH(int, count);
    // Two bytes a register plus address, function, byte count and CRC: the whole map of 19
    // registers takes 43 bytes.
    const int length = 2 * count + 5;
    const QByteArray reply = exchange(readRequest(1, start, count), length);
    QCOMPARE(reply.size(), length);
    QVERIFY(crcOk(reply));
    QCOMPARE(int(quint8(reply.at(2))), 2 * count);
}

void SimExchangesTest::parameterWriteIsEchoedAndReadsBack_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");

    QTest::newRow("scale factor 0.5") << 1 << 5000;
    QTest::newRow("offset -1") << 2 << 65534;
    QTest::newRow("voltage high 65535") << 4 << 65535;
    QTest::newRow("last parameter") << 11 << 1234;
}

void SimExchangesTest::parameterWriteIsEchoedAndReadsBack()
{
    QFETCH(int, index);
    QFETCH(int, value);
    // Parameters have separate write and read addresses. Index 1 is written at 0x0A07 and read
    // back at register 7; using one address for both would hit the wrong register or be refused.
    const QByteArray write = writeRequest(1, 0x0A06 + index, value);
    QCOMPARE(exchange(write, 8).toHex(' '), write.toHex(' '));

    const QByteArray reply = exchange(readRequest(1, 6 + index, 1), 7);
    QCOMPARE(reply.size(), 7);
    QVERIFY(crcOk(reply));
    QCOMPARE(int(wordAt(reply, 3)), value);
}

// Code 1 refuses the function, 2 the register address and 3 the value or count. The rows sit just
// outside the limits: the map ends at register 18, and parameter writes are accepted from 0x0A07
// to 0x0A11, so 0x0A06 and 0x0A12 are both refused.
void SimExchangesTest::refusedRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("read past register 18") << readRequest(1, 18, 2) << exceptionReply(1, 3, 2);
    QTest::newRow("read from register 19") << readRequest(1, 19, 1) << exceptionReply(1, 3, 2);
    QTest::newRow("read of 0 registers") << readRequest(1, 0, 0) << exceptionReply(1, 3, 3);
    QTest::newRow("write parameter 0") << writeRequest(1, 0x0A06, 1) << exceptionReply(1, 6, 2);
    QTest::newRow("write past parameter 11") << writeRequest(1, 0x0A12, 1) << exceptionReply(1, 6, 2);
    QTest::newRow("write a measured register") << writeRequest(1, 0x0000, 1) << exceptionReply(1, 6, 2);
    QTest::newRow("new address 0") << writeRequest(1, 0x0B00, 0) << exceptionReply(1, 6, 3);
    QTest::newRow("new address 36") << writeRequest(1, 0x0B00, 36) << exceptionReply(1, 6, 3);
    QTest::newRow("read input registers") << withCrc(hex("01 04 00 00 00 01")) << exceptionReply(1, 4, 1);
    QTest::newRow("short unknown function") << withCrc(hex("01 41")) << exceptionReply(1, 0x41, 1);
}

void SimExchangesTest::refusedRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QCOMPARE(exchange(request, reply.size()).toHex(' '), reply.toHex(' '));
    // Nothing was changed: the sensor still answers at address 1 with its defaults.
    const QByteArray all = exchange(readRequest(1, 6, 13), 31);
    QCOMPARE(all.size(), 31);
    // The refused parameter rows try to write 1, which would show against the default of 10000.
    QCOMPARE(wordAt(all, 3), quint16(10000));
    QCOMPARE(wordAt(all, 3 + 2 * 1), quint16(10000));
}

void SimExchangesTest::addressQueryReplyShape_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("default address") << 1 << hex("01 25 01 01 D0 43");
    QTest::newRow("address 35") << 35 << withCrc(hex("23 25 01 23"));
}

void SimExchangesTest::addressQueryReplyShape()
{
    QFETCH(int, address);
    QFETCH(QByteArray, reply);
    // The address is fixed by an option at start, so the simulator from init() cannot serve here.
    SimProcess sim;
    QVERIFY(sim.start({"--address", QString::number(address)}));
    QVERIFY(sim.send(kQueryAddress));
    QCOMPARE(sim.receive(6).toHex(' '), reply.toHex(' '));
}

void SimExchangesTest::addressChangeRepliesFromNewAddress()
{
    // Unlike a parameter write, this is not echoed: the reply is six bytes, sent from the new
    // address 2 and carrying that address as its data.
    QCOMPARE(exchange(hex("01 06 0B 00 00 02 0A 2F"), 6).toHex(' '), withCrc(hex("02 06 01 02")).toHex(' '));

    // The old address is ignored now: the first bytes back answer the poll at the new one.
    QVERIFY(sim_->send(kPoll));
    const QByteArray reply = exchange(readRequest(2, 0, 5), 15);
    QCOMPARE(reply.size(), 15);
    QVERIFY(crcOk(reply));
    QCOMPARE(reply.left(3), hex("02 03 0A"));

    QCOMPARE(exchange(kQueryAddress, 6).toHex(' '), withCrc(hex("02 25 01 02")).toHex(' '));
}

void SimExchangesTest::ignoredFrames_data()
{
    QTest::addColumn<QByteArray>("frame");

    QByteArray badCrc = kPoll;
    // Flips one bit of the last CRC byte, C9 to C8, and leaves the rest of the poll intact.
    badCrc[7] = char(badCrc.at(7) ^ 0x01);
    QTest::newRow("wrong CRC") << badCrc;
    QTest::newRow("other address") << readRequest(2, 0, 5);
    QTest::newRow("write to other address") << writeRequest(2, 0x0A07, 1);
    QTest::newRow("address query to bus address 251") << withCrc(hex("FB 25 02 00 00 01"));
}

void SimExchangesTest::ignoredFrames()
{
    QFETCH(QByteArray, frame);
    // Whatever comes back first belongs to the poll that follows, so the frame got no reply.
    QVERIFY(sim_->send(frame));
    QCOMPARE(exchange(kPoll, 15).toHex(' '), kFirstPollReply.toHex(' '));
}

void SimExchangesTest::broadcastWriteIsAppliedWithoutReply()
{
    // Address 0 is the broadcast. 0x0A08 is parameter 2, whose default is 0, so reading 7 back
    // proves the write took effect; a reply to the broadcast would arrive first and spoil the
    // comparison.
    QVERIFY(sim_->send(writeRequest(0, 0x0A08, 7)));
    const QByteArray reply = exchange(readRequest(1, 8, 1), 7);
    QCOMPARE(reply.toHex(' '), withCrc(hex("01 03 02 00 07")).toHex(' '));
}

// Cuts are rising offsets into the eight-byte poll, and what follows the last cut is sent after
// the loop. Seven cuts make eight one-byte writes.
void SimExchangesTest::requestSplitAcrossWrites_data()
{
    QTest::addColumn<QList<int>>("cuts");

    QTest::newRow("after the address") << QList<int>{1};
    QTest::newRow("before the CRC") << QList<int>{6};
    QTest::newRow("byte by byte") << QList<int>{1, 2, 3, 4, 5, 6, 7};
}

void SimExchangesTest::requestSplitAcrossWrites()
{
    QFETCH(QList<int>, cuts);
    int from = 0;
    for (int cut : cuts) {
        QVERIFY(sim_->send(kPoll.mid(from, cut - from)));
        // Far longer than the 3.5-character silence at 9600 baud.
        QTest::qWait(30);
        from = cut;
    }
    QVERIFY(sim_->send(kPoll.mid(from)));
    QCOMPARE(sim_->receive(15).toHex(' '), kFirstPollReply.toHex(' '));
}

void SimExchangesTest::twoRequestsBackToBack()
{
    // Both frames go out in one write of 16 bytes, so the simulator has to find the border itself
    // and answer in order: 15 bytes, then 6.
    QVERIFY(sim_->send(kPoll + kQueryAddress));
    QCOMPARE(sim_->receive(21).toHex(' '), (kFirstPollReply + hex("01 25 01 01 D0 43")).toHex(' '));
}

void SimExchangesTest::strayBytesBeforeRequest_data()
{
    QTest::addColumn<QByteArray>("stray");

    QTest::newRow("one byte") << hex("FF");
    QTest::newRow("our address") << hex("01");
    // The first eight bytes on the line are then 01 03 00 01 03 00 00 00, which looks like a read.
    // The simulator must give up that start and still find the poll at offset 3.
    QTest::newRow("start of a read") << hex("01 03 00");
    QTest::newRow("start of a write") << hex("00 06");
}

void SimExchangesTest::strayBytesBeforeRequest()
{
    QFETCH(QByteArray, stray);
    QVERIFY(sim_->send(stray + kPoll));
    QCOMPARE(sim_->receive(15).toHex(' '), kFirstPollReply.toHex(' '));
}

void SimExchangesTest::clientCanCloseAndReopen()
{
    QCOMPARE(exchange(kPoll, 15).size(), 15);
    sim_->closeLine();
    QVERIFY(sim_->openLine());
    // Only size and CRC are checked, because the measured values may have drifted since the first
    // poll.
    const QByteArray reply = exchange(kPoll, 15);
    QCOMPARE(reply.size(), 15);
    QVERIFY(crcOk(reply));
}

QTEST_GUILESS_MAIN(SimExchangesTest)
#include "sim_exchanges_test.moc"
