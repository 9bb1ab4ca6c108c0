// The master on both kinds of line, with the simulated sensor at the far end:
// every case runs on a pty and on loopback TCP, and must come out the same.
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "crc_bytes.h"
#include "link/byte_line.h"
#include "master/modbus_master.h"
#include "model/requests.h"
#include "protocol/byte_view.h"
#include "pty_pair.h"
#include "sim_process.h"

using master::Outcome;
using protocol::ReplyFault;

namespace {

// Upper limit for a wait, not a pause: the waits end as soon as their condition holds. It must
// stay well above the slowest expected exchange, such as two silent tries of 500 ms.
constexpr int kResultWaitMs = 20000;

// Builds the whole frame from a body without CRC, and derives the expected reply from that same
// frame so the two cannot disagree. The other fields keep their defaults; a broadcast has to be
// marked by the caller, even for address 0.
master::Request RequestFor(const protocol::Body& body)
{
    const protocol::Frame frame = protocol::AssembleFrame(body);
    return {protocol::CopyBytes<QByteArray>(frame), model::ExpectedReplyTo(frame)};
}

// The five measured values of the sensor at address 1.
master::Request ReadValues()
{
    return RequestFor({0x01, 0x03, 0x00, 0x00, 0x00, 0x05});
}

master::Result ResultAt(const QSignalSpy& spy, int index)
{
    return spy.at(index).at(0).value<master::Result>();
}

// A line to a simulator with a master on it.
struct MasterOnLine {
    std::unique_ptr<SimProcess> sim = std::make_unique<SimProcess>();
    std::unique_ptr<seriallink::ByteLine> line;
    std::unique_ptr<master::ModbusMaster> master;

    // The simulator has to be serving first, because only then is its address asked for. The
    // master is attached before the line opens, so it is there from the first state change on. On
    // false, callers print the simulator's problem() as the reason.
    bool Start(const QStringList& simArgs, bool overTcp, const master::BusTiming& timing)
    {
        if (!sim->startServing(simArgs, overTcp ? SimProcess::Line::Tcp : SimProcess::Line::Pty))
            return false;
        line.reset(seriallink::MakeByteLine(seriallink::ParseLineAddress(sim->lineAddress()).address, nullptr));
        master = std::make_unique<master::ModbusMaster>(*line, timing);
        line->Open({});
        // Opening may finish later, from the event loop, so the wait keeps events running.
        return QTest::qWaitFor([&] { return line->CurrentState() == seriallink::ByteLine::State::Open; }, kResultWaitMs);
    }

    // The master refers to the line and must go before it. The simulator is destroyed after this
    // body, so the line is closed while its far end still exists.
    ~MasterOnLine()
    {
        master.reset();
        line.reset();
    }
};

// Retries count the tries after the first one: QuickTiming(1) allows two tries in all,
// QuickTiming(0) just one.
master::BusTiming QuickTiming(int retries)
{
    master::BusTiming timing;
    timing.retries = retries;
    // Long enough for a loaded machine; the silent cases wait it out.
    timing.timeout = std::chrono::milliseconds(500);
    return timing;
}

}  // namespace

class ModbusMasterTest : public QObject {
    Q_OBJECT
private slots:
    // Global data: every case in this class runs once per row here and picks the row up with
    // QFETCH_GLOBAL. The six rows of outcomes therefore make twelve runs.
    void initTestCase_data()
    {
        QTest::addColumn<bool>("overTcp");
        QTest::newRow("pty") << false;
        QTest::newRow("tcp") << true;
    }

    void outcomes_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("tries");
        // One retry: no reply and damaged replies are tried again, a refusal is not.
        QTest::newRow("answered") << QStringList{} << int(Outcome::Answered) << int(ReplyFault::None) << 1;
        QTest::newRow("split reply") << QStringList{"--split"} << int(Outcome::Answered) << int(ReplyFault::None) << 1;
        QTest::newRow("exception") << QStringList{"--exception", "2"} << int(Outcome::Exception) << int(ReplyFault::Exception) << 1;
        QTest::newRow("silent") << QStringList{"--silent"} << int(Outcome::NoReply) << int(ReplyFault::NoReply) << 2;
        QTest::newRow("bad crc") << QStringList{"--bad-crc"} << int(Outcome::Malformed) << int(ReplyFault::Crc) << 2;
        QTest::newRow("cut short") << QStringList{"--truncate", "9"} << int(Outcome::Malformed) << int(ReplyFault::Length) << 2;
    }

    void outcomes()
    {
        QFETCH_GLOBAL(bool, overTcp);
        QFETCH(QStringList, simArgs);
        QFETCH(int, outcome);
        QFETCH(int, fault);
        QFETCH(int, tries);
        MasterOnLine bus;
        QVERIFY2(bus.Start(simArgs, overTcp, QuickTiming(1)), qPrintable(bus.sim->problem()));
        // The spies can be attached only after Start, which creates the master, and must be in
        // place before Submit so that no signal is missed.
        QSignalSpy finished(bus.master.get(), &master::ModbusMaster::Finished);
        QSignalSpy sent(bus.master.get(), &master::ModbusMaster::Sent);
        const quint64 id = bus.master->Submit(ReadValues());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kResultWaitMs);
        const master::Result result = ResultAt(finished, 0);
        QCOMPARE(result.id, id);
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(int(result.check.FirstFault()), fault);
        QCOMPARE(result.tries, tries);
        // Sent is emitted once per try, not once per request: the silent row expects two signals
        // and a single result.
        QCOMPARE(sent.size(), tries);
        QCOMPARE(result.request, ReadValues().bytes);
        if (result.outcome == Outcome::Answered) {
            QCOMPARE(result.reply.size(), 15);
            QVERIFY(result.latency.count() > 0);
        }
        if (result.outcome == Outcome::Exception)
            QCOMPARE(int(result.check.exceptionCode.value_or(0)), 2);
    }

    // The address query goes to 250 and is answered from the sensor's own address.
    void queuedRequestsRunInOrder()
    {
        QFETCH_GLOBAL(bool, overTcp);
        MasterOnLine bus;
        QVERIFY2(bus.Start({"--address", "7"}, overTcp, QuickTiming(2)), qPrintable(bus.sim->problem()));
        QSignalSpy finished(bus.master.get(), &master::ModbusMaster::Finished);
        // Reads at address 7 surround the address query, so a reply from an address other than the
        // one asked falls between two ordinary exchanges.
        const std::array requests{RequestFor({0x07, 0x03, 0x00, 0x00, 0x00, 0x05}),
                                  RequestFor(model::AddressQueryBody()),
                                  RequestFor({0x07, 0x03, 0x00, 0x06, 0x00, 0x01})};
        // Ids are kept in the order of submission; comparing the i-th result with the i-th id
        // proves that the queue is first in, first out.
        std::vector<quint64> ids;
        for (const auto& request : requests)
            ids.push_back(bus.master->Submit(request));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, kResultWaitMs);
        for (int i = 0; i < 3; ++i) {
            const master::Result result = ResultAt(finished, i);
            QCOMPARE(result.id, ids[static_cast<std::size_t>(i)]);
            QCOMPARE(int(result.outcome), int(Outcome::Answered));
            QCOMPARE(result.tries, 1);
        }
        QCOMPARE(ResultAt(finished, 1).reply, WithCrc(QByteArray::fromHex("07250107")));
        QVERIFY(bus.master->Idle());
    }

    // No device answers a broadcast: its one try does not wait out the reply
    // time-out (a minute here) and is not retried; the sensor carries it out.
    void broadcastAwaitsNoReply()
    {
        QFETCH_GLOBAL(bool, overTcp);
        MasterOnLine bus;
        master::BusTiming timing = QuickTiming(2);
        timing.timeout = std::chrono::minutes(1);
        QVERIFY2(bus.Start({"--address", "4"}, overTcp, timing), qPrintable(bus.sim->problem()));
        QSignalSpy finished(bus.master.get(), &master::ModbusMaster::Finished);
        master::Request broadcast = RequestFor({0x00, 0x06, 0x0A, 0x0D, 0x00, 0x07});
        // The flag tells the master not to wait. Without it the one-minute time-out would apply,
        // which is longer than the 20 s allowed below, and the case would fail.
        broadcast.broadcast = true;
        bus.master->Submit(broadcast);
        // Reads back from address 4 what the broadcast wrote: the value 0x0007 must return as the
        // data of 04 03 02 00 07. It also shows that the queue moves on after a broadcast.
        bus.master->Submit(RequestFor({0x04, 0x03, 0x00, 0x0D, 0x00, 0x01}));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kResultWaitMs);
        const master::Result sent = ResultAt(finished, 0);
        // NoReply is the normal end of a broadcast here, not an error.
        QCOMPARE(int(sent.outcome), int(Outcome::NoReply));
        QCOMPARE(sent.tries, 1);
        QVERIFY(sent.reply.isEmpty());
        QCOMPARE(ResultAt(finished, 1).reply, WithCrc(QByteArray::fromHex("0403020007")));
    }

    // Bytes typed by hand: no shape known, the reply ends at a silence.
    void replyOfUnknownShapeEndsAtASilence()
    {
        QFETCH_GLOBAL(bool, overTcp);
        MasterOnLine bus;
        QVERIFY2(bus.Start({}, overTcp, QuickTiming(2)), qPrintable(bus.sim->problem()));
        QSignalSpy finished(bus.master.get(), &master::ModbusMaster::Finished);
        // With no expected reply given, the length cannot tell where the reply ends, so
        // endAtSilence has to be set.
        master::Request request{WithCrc(QByteArray::fromHex("010300060001")), std::nullopt};
        request.endAtSilence = true;
        bus.master->Submit(request);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kResultWaitMs);
        const master::Result result = ResultAt(finished, 0);
        QCOMPARE(int(result.outcome), int(Outcome::Answered));
        QCOMPARE(result.reply, WithCrc(QByteArray::fromHex("0103022710")));
    }

    void lostLineFailsTheExchangeAndTheQueue()
    {
        QFETCH_GLOBAL(bool, overTcp);
        MasterOnLine bus;
        master::BusTiming timing;
        // Three times the 20 s the test waits, so a result that arrives in time can only come from
        // the lost line and not from the reply time-out.
        timing.timeout = std::chrono::milliseconds(60000);
        QVERIFY2(bus.Start({"--silent"}, overTcp, timing), qPrintable(bus.sim->problem()));
        QSignalSpy finished(bus.master.get(), &master::ModbusMaster::Finished);
        QSignalSpy sent(bus.master.get(), &master::ModbusMaster::Sent);
        bus.master->Submit(ReadValues());
        bus.master->Submit(ReadValues());
        // The simulator may be stopped only once the first request is out; otherwise that request
        // could fail unsent and its tries would be 0.
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, kResultWaitMs);
        bus.sim->stop();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kResultWaitMs);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(int(ResultAt(finished, i).outcome), int(Outcome::LineFailed));
            QVERIFY(!ResultAt(finished, i).lineError.isEmpty());
        }
        // The first request was on the line when it broke; the second was still queued and fails
        // without ever being sent.
        QCOMPARE(ResultAt(finished, 0).tries, 1);
        QCOMPARE(ResultAt(finished, 1).tries, 0);
    }

    void closedLineFailsFromTheEventLoop()
    {
        QFETCH_GLOBAL(bool, overTcp);
        // Open is never called on this line, so the address only has to parse and select the kind
        // of line.
        const QString address = overTcp ? QStringLiteral("tcp://127.0.0.1:9") : QStringLiteral("/dev/pv28d4n-no-such-port");
        std::unique_ptr<seriallink::ByteLine> line(
            seriallink::MakeByteLine(seriallink::ParseLineAddress(address).address, nullptr));
        master::ModbusMaster master(*line, {});
        QSignalSpy finished(&master, &master::ModbusMaster::Finished);
        master.Submit(ReadValues());
        // Submit must not emit Finished from inside itself: the caller does not have the returned
        // id yet and could not match the result to it.
        QCOMPARE(finished.size(), 0);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(int(ResultAt(finished, 0).outcome), int(Outcome::LineFailed));
        QCOMPARE(ResultAt(finished, 0).tries, 0);
    }

    // What is on the line before a request belongs to nobody: it is taken
    // off and reported before the request goes out, never joined to the reply.
    void strayBytesBeforeARequestAreNotTheReply()
    {
        QFETCH_GLOBAL(bool, overTcp);
        if (overTcp)
            QSKIP("the far end is played by the test on a pty");
        PtyPair pty;
        QVERIFY(pty.IsOpen());
        std::unique_ptr<seriallink::ByteLine> line(
            seriallink::MakeByteLine(seriallink::ParseLineAddress(pty.SlavePath()).address, nullptr));
        // No retries, so a reply spoiled by the stray bytes would show as a failure instead of
        // being repaired by a second try.
        master::ModbusMaster master(*line, QuickTiming(0));
        QSignalSpy arrived(line.get(), &seriallink::ByteLine::BytesArrived);
        line->Open({});
        QVERIFY(line->IsOpen());
        // The same two bytes that begin the real reply, so joining them to it would give 01 03 01
        // 03 0A and so on.
        const QByteArray stray = QByteArray::fromHex("0103");
        QVERIFY(pty.WriteMaster(stray));
        // Waits until the bytes have reached this end; submitting earlier would leave open whether
        // they came before the request or after it.
        QTRY_VERIFY(arrived.size() > 0);

        QSignalSpy received(&master, &master::ModbusMaster::Received);
        QSignalSpy finished(&master, &master::ModbusMaster::Finished);
        master.Submit(ReadValues());
        // Six body bytes and two of CRC. Once they are read here the request is out, so the stray
        // bytes must have been reported already.
        QCOMPARE(pty.ReadMaster(8, kResultWaitMs), ReadValues().bytes);
        // Checked before the reply is written, so the single report can hold nothing but the stray
        // bytes.
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toByteArray(), stray);
        // Three header bytes, ten of data and the CRC make the 15 bytes that ReadValues expects.
        const QByteArray reply = WithCrc(QByteArray::fromHex("01030A09C4177003E801902710"));
        QVERIFY(pty.WriteMaster(reply));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kResultWaitMs);
        QCOMPARE(int(ResultAt(finished, 0).outcome), int(Outcome::Answered));
        QCOMPARE(ResultAt(finished, 0).reply, reply);
    }
};

QTEST_GUILESS_MAIN(ModbusMasterTest)
#include "tst_modbus_master.moc"
