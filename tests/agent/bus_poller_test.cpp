// One bus's poller against the simulated sensor on a pty and over TCP: values
// come in, a silent sensor is marked unavailable while the other keeps being
// polled, a sensor that stops and starts answering goes and comes back, and a
// lost line (a dropped connection, a pty that vanishes) is opened again.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "agent/bus_poller.h"
#include "protocol/byte_view.h"
#include "protocol/crc16.h"
#include "protocol/requests.h"
#include "sim_process.h"

using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 30000;
constexpr int kAnsweringTimeoutMs = 1000;

agent::BusConfig Bus(const QString& port, std::vector<agent::SensorConfig> sensors)
{
    agent::BusConfig bus;
    bus.port = port.toStdString();
    const auto parsed = agent::ParseBusPort(bus.port);
    if (parsed.lineAddress)
        bus.lineAddress = *parsed.lineAddress;
    // Short waits keep the tests with silent sensors quick. A test that
    // counts an answering sensor's failures waits longer: on a loaded
    // machine a reply can take more than 100 ms to come.
    bus.timeoutMs = 100;
    bus.retries = 0;
    bus.sensors = std::move(sensors);
    return bus;
}

// What a poller reported, per sensor.
struct Record {
    std::map<int, int> polls;
    std::map<int, int> answers;
    std::map<int, int> failures;
    std::map<int, bool> available;
    std::map<int, int> availabilityChanges;
    std::map<int, int> failuresAtLastChange;
    std::optional<agent::SensorReading> firstReading;
    std::vector<double> busyRatios;
    std::map<int, int> retries;
    std::vector<bool> lineStates;
    int reopens = 0;

    void Watch(agent::BusPoller& poller)
    {
        QObject::connect(&poller, &agent::BusPoller::Polled, [this](int sensor) { ++polls[sensor]; });
        QObject::connect(&poller, &agent::BusPoller::Answered, [this](int sensor, const agent::SensorReading& reading, std::chrono::microseconds) {
            ++answers[sensor];
            if (!firstReading)
                firstReading = reading;
        });
        QObject::connect(&poller, &agent::BusPoller::Failed, [this](int sensor, master::Outcome) { ++failures[sensor]; });
        QObject::connect(&poller, &agent::BusPoller::AvailabilityChanged, [this](int sensor, bool up) {
            available[sensor] = up;
            ++availabilityChanges[sensor];
            failuresAtLastChange[sensor] = Count(failures, sensor);
        });
        QObject::connect(&poller, &agent::BusPoller::BusyRatioMeasured, [this](double ratio) { busyRatios.push_back(ratio); });
        QObject::connect(&poller, &agent::BusPoller::Retried, [this](int sensor, int count) { retries[sensor] += count; });
        QObject::connect(&poller, &agent::BusPoller::LineChanged, [this](bool open) { lineStates.push_back(open); });
        QObject::connect(&poller, &agent::BusPoller::LineReopened, [this] { ++reopens; });
    }

    bool Available(int sensor) const
    {
        const auto found = available.find(sensor);
        return found != available.end() && found->second;
    }
    bool Unavailable(int sensor) const
    {
        const auto found = available.find(sensor);
        return found != available.end() && !found->second;
    }
    static int Count(const std::map<int, int>& counts, int sensor)
    {
        const auto found = counts.find(sensor);
        return found == counts.end() ? 0 : found->second;
    }
    int Answers(int sensor) const { return Count(answers, sensor); }
};

const agent::LineReopenDelay kQuickReopen{100ms, 400ms};

// A request as a client of the shared line sends it: bytes and the reply's length.
master::Request ClientRead(std::uint8_t address, std::uint16_t start, std::uint16_t count)
{
    const protocol::Frame frame = protocol::AssembleFrame(protocol::ReadRegistersBody(address, protocol::kReadHoldingRegisters, start, count));
    master::Request request;
    request.bytes = protocol::CopyBytes<QByteArray>(frame);
    request.expected = protocol::ReadReplyTo(frame);
    return request;
}

// What a client of the shared line was told, and how many polls had started by then.
struct ClientRecord {
    std::vector<master::Result> results;
    std::vector<int> pollsAtResult;
};

// The poller's log lines, kept while a test runs.
QStringList logLines;
void KeepLogLine(QtMsgType, const QMessageLogContext&, const QString& text)
{
    logLines.append(text);
}
struct LogKept {
    LogKept() : previous(qInstallMessageHandler(KeepLogLine)) { logLines.clear(); }
    ~LogKept() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

}  // namespace

class BusPollerTest : public QObject {
    Q_OBJECT

private slots:
    void pollsTheSimulatedSensor_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::newRow("pty") << false;
        QTest::newRow("tcp") << true;
    }

    void pollsTheSimulatedSensor()
    {
        QFETCH(bool, tcp);
        SimProcess sim;
        QVERIFY2(sim.startServing({"--address", "3"}, tcp ? SimProcess::Line::Tcp : SimProcess::Line::Pty), qPrintable(sim.problem()));
        agent::BusConfig bus = Bus(sim.lineAddress(), {{3, "hall", 50}});
        bus.timeoutMs = kAnsweringTimeoutMs;
        agent::BusPoller poller(bus, kQuickReopen);
        Record record;
        record.Watch(poller);
        poller.Start();
        QTRY_VERIFY_WITH_TIMEOUT(record.Answers(0) >= 5, kWaitMs);
        QVERIFY(record.Available(0));
        QCOMPARE(record.availabilityChanges[0], 1);
        QCOMPARE(Record::Count(record.failures, 0), 0);
        // The simulator's values at address 3 before they start to drift:
        // each start value two steps up.
        const QStringList texts{"25.02", "60.02", "1020", "402", "100.02"};
        for (int i = 0; i < texts.size(); ++i)
            QCOMPARE(agent::ValueText(*record.firstReading, i), texts[i]);
        QTRY_VERIFY_WITH_TIMEOUT(!record.busyRatios.empty(), kWaitMs);
        QVERIFY(record.busyRatios.back() > 0.0 && record.busyRatios.back() <= 1.0);
    }

    void aSilentSensorGoesUnavailableAndTheOtherKeepsItsPolls()
    {
        // Nothing answers at address 2 on this line.
        SimProcess sim;
        QVERIFY2(sim.startServing({"--address", "1"}), qPrintable(sim.problem()));
        agent::BusConfig bus = Bus(sim.ptyPath(), {{1, "answering", 50}, {2, "silent", 50}});
        bus.timeoutMs = kAnsweringTimeoutMs;
        agent::BusPoller poller(bus, kQuickReopen);
        Record record;
        record.Watch(poller);
        poller.Start();
        QTRY_VERIFY_WITH_TIMEOUT(record.Unavailable(1), kWaitMs);
        QCOMPARE(record.failuresAtLastChange[1], agent::PollSchedule::kFailuresUntilUnavailable);
        const int answersThen = record.Answers(0);
        const int silentPollsThen = record.polls[1];
        QTRY_VERIFY_WITH_TIMEOUT(record.Answers(0) >= answersThen + 40, kWaitMs);
        // Backed off, doubling from 0.1 s: a handful of tries however long the
        // forty good polls take (within the wait).
        QVERIFY2(record.polls[1] - silentPollsThen <= 8, qPrintable(QString::number(record.polls[1] - silentPollsThen)));
        QVERIFY(record.Available(0));
        QCOMPARE(record.availabilityChanges[0], 1);
        QCOMPARE(Record::Count(record.failures, 0), 0);
    }

    void aSensorThatStopsAnsweringComesBack()
    {
        SimProcess sim;
        QVERIFY2(sim.startServing({"--address", "1"}, SimProcess::Line::Tcp), qPrintable(sim.problem()));
        agent::BusConfig bus = Bus(sim.lineAddress(), {{1, "hall", 50}});
        bus.retries = 1;
        agent::BusPoller poller(bus, kQuickReopen);
        Record record;
        record.Watch(poller);
        poller.Start();
        QTRY_VERIFY_WITH_TIMEOUT(record.Available(0), kWaitMs);
        sim.pause();
        QTRY_VERIFY_WITH_TIMEOUT(record.Unavailable(0), kWaitMs);
        // Each poll until it was given up on was tried again once.
        QVERIFY(Record::Count(record.retries, 0) >= agent::PollSchedule::kFailuresUntilUnavailable);
        sim.resume();
        QTRY_VERIFY_WITH_TIMEOUT(record.Available(0), kWaitMs);
        QCOMPARE(record.availabilityChanges[0], 3);
    }

    // The log says what the sensor answered, not only that no values came.
    void namesTheExceptionAnUnavailableSensorGave()
    {
        LogKept log;
        SimProcess sim;
        QVERIFY2(sim.startServing({"--address", "1", "--exception", "2"}), qPrintable(sim.problem()));
        agent::BusPoller poller(Bus(sim.ptyPath(), {{1, "hall", 50}}), kQuickReopen);
        Record record;
        record.Watch(poller);
        poller.Start();
        QTRY_VERIFY_WITH_TIMEOUT(record.Unavailable(0), kWaitMs);
        QCOMPARE(logLines.filter("sensor hall (address 1 on " + sim.ptyPath() + ") unavailable: no values in 3 polls in a row "
                                 "(the last: exception 02 (illegal data address))").size(), 1);
    }

    // A bus with a name goes by it in every line of the log; one without, by
    // its port.
    void theLogNamesTheBusByItsName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("named") << "east";
        QTest::newRow("unnamed") << "";
    }

    void theLogNamesTheBusByItsName()
    {
        QFETCH(QString, name);
        LogKept log;
        SimProcess sim;
        QVERIFY2(sim.startServing({"--address", "1", "--exception", "2"}), qPrintable(sim.problem()));
        agent::BusConfig bus = Bus(sim.ptyPath(), {{1, "hall", 50}});
        bus.name = name.toStdString();
        agent::BusPoller poller(bus, kQuickReopen);
        Record record;
        record.Watch(poller);
        poller.Start();
        QTRY_VERIFY_WITH_TIMEOUT(record.Unavailable(0), kWaitMs);
        const QString label = name.isEmpty() ? sim.ptyPath() : name;
        QCOMPARE(logLines.filter("bus " + label + ": line open").size(), 1);
        QCOMPARE(logLines.filter("sensor hall (address 1 on " + label + ") unavailable").size(), 1);
        if (!name.isEmpty())
            QCOMPARE(logLines.filter(sim.ptyPath()), QStringList());
    }

    // A sensor that the lost line made unavailable and that stays silent once
    // the line is back is mentioned once then, not never and not at each poll.
    void mentionsOnceASensorStillSilentWhenTheLineIsBack()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("bus-adapter");
        auto first = std::make_unique<SimProcess>();
        QVERIFY2(first->startServing({"--address", "1"}), qPrintable(first->problem()));
        QVERIFY(QFile::link(first->ptyPath(), link));
        agent::BusPoller poller(Bus(link, {{1, "hall", 50}}), kQuickReopen);
        Record record;
        record.Watch(poller);
        poller.Start();
        QTRY_VERIFY_WITH_TIMEOUT(record.Available(0), kWaitMs);
        first.reset();
        QTRY_VERIFY_WITH_TIMEOUT(record.Unavailable(0), kWaitMs);

        LogKept log;
        SimProcess second;
        QVERIFY2(second.startServing({"--address", "1", "--silent"}), qPrintable(second.problem()));
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(second.ptyPath(), link));
        QTRY_VERIFY_WITH_TIMEOUT(record.lineStates.size() >= 3 && record.lineStates.back(), kWaitMs);
        const int failures = Record::Count(record.failures, 0);
        QTRY_VERIFY_WITH_TIMEOUT(Record::Count(record.failures, 0) >= failures + 3, kWaitMs);
        QCOMPARE(logLines.filter("sensor hall (address 1 on " + link + ") still unavailable after the line came back: no reply").size(), 1);
    }

    // A client's request goes onto the line between two polls, before the
    // next one, even with the sensor polled as fast as the line allows; the
    // reply comes back as the sensor gave it.
    void aClientSharesTheLineWithThePolls()
    {
        SimProcess sim;
        QVERIFY2(sim.startServing({"--address", "3"}), qPrintable(sim.problem()));
        agent::BusConfig bus = Bus(sim.lineAddress(), {{3, "hall", 0}});
        bus.timeoutMs = kAnsweringTimeoutMs;
        agent::BusPoller poller(bus, kQuickReopen);
        Record record;
        record.Watch(poller);
        ClientRecord client;
        const int id = poller.AddClient();
        QObject::connect(&poller, &agent::BusPoller::ClientFinished, [&](int from, const master::Result& result) {
            QCOMPARE(from, id);
            client.results.push_back(result);
            client.pollsAtResult.push_back(Record::Count(record.polls, 0));
        });
        poller.Start();
        QTRY_VERIFY_WITH_TIMEOUT(record.Answers(0) >= 3, kWaitMs);
        for (int i = 0; i < 10; ++i) {
            const int pollsBefore = Record::Count(record.polls, 0);
            poller.SubmitForClient(id, ClientRead(3, 0, 2));
            QTRY_COMPARE_WITH_TIMEOUT(int(client.results.size()), i + 1, kWaitMs);
            const master::Result& result = client.results.back();
            QCOMPARE(result.outcome, master::Outcome::Answered);
            QCOMPARE(result.tries, 1);
            QCOMPARE(result.reply.left(3), QByteArray("\x03\x03\x04", 3));
            QVERIFY(protocol::CrcHolds(std::span(reinterpret_cast<const std::uint8_t*>(result.reply.constData()), std::size_t(result.reply.size()))));
            // The poll under way when it came was the only one it waited for.
            QCOMPARE(client.pollsAtResult.back(), pollsBefore);
        }
        QTRY_VERIFY_WITH_TIMEOUT(record.Answers(0) >= 20, kWaitMs);
    }

    // A line that cannot be opened fails a client's request at once, and a
    // client gone with its request on the line hears nothing of it.
    void aClientOfALineThatIsDown()
    {
        agent::BusPoller poller(Bus("/dev/pv28d4n-no-such-adapter", {{1, "hall", 50}}), kQuickReopen);
        std::vector<master::Outcome> outcomes;
        QObject::connect(&poller, &agent::BusPoller::ClientFinished,
                         [&](int, const master::Result& result) { outcomes.push_back(result.outcome); });
        poller.Start();
        const int id = poller.AddClient();
        poller.SubmitForClient(id, ClientRead(1, 0, 2));
        QVERIFY(outcomes.empty());  // never from inside the call
        QTRY_COMPARE_WITH_TIMEOUT(outcomes, std::vector<master::Outcome>{master::Outcome::LineFailed}, kWaitMs);
    }

    void aClientGoneMidRequestHearsNothing()
    {
        SimProcess sim;
        QVERIFY2(sim.startServing({"--address", "3"}), qPrintable(sim.problem()));
        agent::BusConfig bus = Bus(sim.lineAddress(), {{3, "hall", 20}});
        bus.timeoutMs = kAnsweringTimeoutMs;
        agent::BusPoller poller(bus, kQuickReopen);
        Record record;
        record.Watch(poller);
        int told = 0;
        QObject::connect(&poller, &agent::BusPoller::ClientFinished, [&](int, const master::Result&) { ++told; });
        poller.Start();
        QTRY_VERIFY_WITH_TIMEOUT(record.Answers(0) >= 2, kWaitMs);
        const int gone = poller.AddClient();
        const int staying = poller.AddClient();
        poller.SubmitForClient(gone, ClientRead(3, 0, 2));
        poller.RemoveClient(gone);
        poller.SubmitForClient(staying, ClientRead(3, 0, 2));
        QTRY_COMPARE_WITH_TIMEOUT(told, 1, kWaitMs);
        const int answers = record.Answers(0);
        QTRY_VERIFY_WITH_TIMEOUT(record.Answers(0) >= answers + 5, kWaitMs);
        QCOMPARE(told, 1);
    }

    void opensADroppedConnectionAgain()
    {
        SimProcess sim;
        QVERIFY2(sim.startServing({"--address", "1", "--drop-connection-after", "5"}, SimProcess::Line::Tcp), qPrintable(sim.problem()));
        agent::BusPoller poller(Bus(sim.lineAddress(), {{1, "hall", 20}}), kQuickReopen);
        Record record;
        record.Watch(poller);
        poller.Start();
        // Three connections' worth of replies: each dropped connection was
        // taken up again within the grace, so the sensor never went.
        QTRY_VERIFY_WITH_TIMEOUT(record.Answers(0) >= 15, kWaitMs);
        QVERIFY(record.Available(0));
        QCOMPARE(record.availabilityChanges[0], 1);
        QVERIFY(record.reopens >= 2);
    }

    void opensAPtyAgainThatVanished()
    {
        // The test points a link at the simulator's pty, as udev points a
        // by-id name at whatever ttyUSB an adapter got when it came back.
        QTemporaryDir dir;
        const QString link = dir.filePath("bus-adapter");
        auto first = std::make_unique<SimProcess>();
        QVERIFY2(first->startServing({"--address", "1"}), qPrintable(first->problem()));
        QVERIFY(QFile::link(first->ptyPath(), link));
        agent::BusPoller poller(Bus(link, {{1, "hall", 50}}), kQuickReopen);
        Record record;
        record.Watch(poller);
        poller.Start();
        QTRY_VERIFY_WITH_TIMEOUT(record.Answers(0) >= 3, kWaitMs);

        QCOMPARE(record.lineStates, std::vector<bool>{true});
        first.reset();
        QTRY_VERIFY_WITH_TIMEOUT(record.Unavailable(0), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!poller.LineOpen(), kWaitMs);
        // Said once, however often it is tried meanwhile.
        QCOMPARE(record.lineStates, (std::vector<bool>{true, false}));
        QCOMPARE(record.reopens, 0);

        SimProcess second;
        QVERIFY2(second.startServing({"--address", "1"}), qPrintable(second.problem()));
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(second.ptyPath(), link));
        const int answersBefore = record.Answers(0);
        QTRY_VERIFY_WITH_TIMEOUT(record.Answers(0) >= answersBefore + 3, kWaitMs);
        QVERIFY(record.Available(0));
        QVERIFY(poller.LineOpen());
        QCOMPARE(record.lineStates, (std::vector<bool>{true, false, true}));
        QCOMPARE(record.reopens, 1);
    }
};

QTEST_GUILESS_MAIN(BusPollerTest)
#include "bus_poller_test.moc"
