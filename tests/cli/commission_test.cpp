// pv28d4n-cli commission as a separate process against pv28d4n-sim with new
// sensors arriving at the factory address, on a pty and over TCP; the agent
// file it writes checked and run by the real agent.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <unistd.h>

#include "agent_process.h"
#include "pty_pair.h"
#include "sim_process.h"

namespace {

constexpr int kRoundWaitMs = 90000;
// The next sensor arrives this long after the one before left the factory
// address: well after the round has asked there once more, even on a loaded
// machine, as a technician's hands are (a sensor that arrives within that
// moment with the same parameters is taken for the one that kept the address).
const QString kArrivalDelay = QStringLiteral("500");

struct Row {
    int address = 0;
    QString label;
    QString agentName;
    QString outcome;
};

// The sheet's rows, by the header's column names.
QList<Row> SheetRows(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return {};
    const QStringList header = lines.takeFirst().split(',');
    QList<Row> rows;
    for (const QString& line : lines) {
        // The test's labels hold no comma, and the captions' columns are not read.
        const QStringList fields = line.split(',');
        rows.append({fields.value(header.indexOf("address")).toInt(), fields.value(header.indexOf("label")),
                     fields.value(header.indexOf("agent_name")), fields.value(header.indexOf("outcome"))});
    }
    return rows;
}

QString WriteLabels(const QTemporaryDir& folder, int count, const QString& pattern = QStringLiteral("3F room %1"))
{
    const QString path = folder.filePath("labels.txt");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    for (int i = 1; i <= count; ++i)
        file.write((pattern.arg(i) + '\n').toUtf8());
    return path;
}

QString PdfText(const QString& path)
{
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {"-layout", path, "-"});
    if (!pdftotext.waitForFinished(30000))
        return {};
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

// The round as a child process whose output is read as it comes.
class Round {
public:
    ~Round()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    // Standard input from `input`: the null device, or a terminal's path.
    void Start(const QStringList& args, const QString& locale = QStringLiteral("C.UTF-8"), const QString& input = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LC_ALL", locale);
        environment.insert("LANG", locale);
        environment.insert("LANGUAGE", locale.section('.', 0, 0));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardInputFile(input.isEmpty() ? QProcess::nullDevice() : input);
        process_.start(QStringLiteral(PV28D4N_CLI_PATH), QStringList{"commission"} + args);
        process_.waitForStarted(10000);
    }

    bool WaitFor(const QString& text)
    {
        QDeadlineTimer deadline(kRoundWaitMs);
        while (!output_.contains(text)) {
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(100);
            output_ += QString::fromUtf8(process_.readAll());
        }
        return true;
    }

    // Wait(), with what the round printed on the test's log when it failed.
    int WaitShowingOutput()
    {
        const int code = Wait();
        if (code != 0)
            qInfo().noquote() << output_;
        return code;
    }

    void Signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }

    // The exit code; -1 for a crash or a kill, -2 for a hang.
    int Wait()
    {
        if (!process_.waitForFinished(kRoundWaitMs))
            return -2;
        output_ += QString::fromUtf8(process_.readAll());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    const QString& Output() const { return output_; }

private:
    QProcess process_;
    QString output_;
};

int CheckConfig(const QString& path, QString* output)
{
    QProcess agent;
    agent.setProcessChannelMode(QProcess::MergedChannels);
    agent.start(QStringLiteral(PV28D4N_AGENT_PATH), {"--check-config", path});
    if (!agent.waitForFinished(30000))
        return -2;
    *output = QString::fromUtf8(agent.readAll());
    return agent.exitCode();
}

}  // namespace

class CommissionTest : public QObject {
    Q_OBJECT
private slots:
    void tenSensorsAndTheAgentPollsThem_data();
    void tenSensorsAndTheAgentPollsThem();
    void faults_data();
    void faults();
    void lostLineResumesTheSensorUnderWay();
    void labelsAskedOnTheTerminal();
    void handoverReportInTheLanguageOfTheMessages_data();
    void handoverReportInTheLanguageOfTheMessages();
};

void CommissionTest::tenSensorsAndTheAgentPollsThem_data()
{
    QTest::addColumn<SimProcess::Line>("line");
    QTest::newRow("pty") << SimProcess::Line::Pty;
    QTest::newRow("tcp") << SimProcess::Line::Tcp;
}

// The agent file already holds a [metrics] table: the round adds its bus
// after it, and the agent runs the file as it is.
void CommissionTest::tenSensorsAndTheAgentPollsThem()
{
    QFETCH(SimProcess::Line, line);
    SimProcess sim;
    QVERIFY2(sim.startServing({"--arrivals", "10", "--arrival-delay", kArrivalDelay}, line), qPrintable(sim.problem()));
    QTemporaryDir folder;
    const QString sheet = folder.filePath("site.csv");
    const int metricsPort = FreePort();
    const QString agentFile = WriteConfig(folder, QStringLiteral("[metrics]\nlisten = \"127.0.0.1:%1\"\n").arg(metricsPort).toUtf8());
    Round round;
    round.Start({"-p", sim.lineAddress(), "-b", "9600", "--first", "10", "--count", "10", "--labels", WriteLabels(folder, 10),
                 "--sheet", sheet, "--agent-config", agentFile});
    QCOMPARE(round.WaitShowingOutput(), 0);
    const QList<Row> rows = SheetRows(sheet);
    QCOMPARE(rows.size(), 10);
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(rows[i].address, 10 + i);
        QCOMPARE(rows[i].label, QStringLiteral("3F room %1").arg(i + 1));
        QCOMPARE(rows[i].agentName, QStringLiteral("3f-room-%1").arg(i + 1));
        QCOMPARE(rows[i].outcome, "done");
    }
    QString findings;
    QCOMPARE(CheckConfig(agentFile, &findings), 0);

    AgentProcess agent;
    QVERIFY(agent.Start(agentFile));
    for (const Row& row : rows)
        QTRY_VERIFY_WITH_TIMEOUT(Sample(Scrape(metricsPort), "pv28d4n_up", row.agentName) == 1.0, 20000);
    agent.Signal(SIGTERM);
    QCOMPARE(agent.WaitForExit(), 0);
}

// Each case: the simulated bus, the round's options, the text after which
// the test stops it (with SIGINT or SIGKILL; none: it ends by itself), the
// exit code (-1: killed), the rows of the sheet as "address outcome", and a
// text the round must have printed.
void CommissionTest::faults_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("roundArgs");
    QTest::addColumn<QString>("stopAfter");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("printed");

    QTest::newRow("a taken address is skipped")
        << QStringList{"--arrivals", "2", "--address", "11"} << QStringList{"--first", "10", "--count", "2"} << QString() << 0 << 0
        << QStringList{"10 done", "12 done"} << "address 11 answers already: skipped";
    QTest::newRow("a sensor that keeps its address is recorded as failed")
        << QStringList{"--arrivals", "2", "--stubborn-arrival", "2"} << QStringList{"--first", "10", "--count", "2"} << QString() << 0
        << 6 << QStringList{"10 done", "11 failed"} << "sensor 2 did not take address 11: it still answers at address 1";
    QTest::newRow("two new sensors at once: no address written")
        << QStringList{"--arrivals", "1", "--collide-at", "1"} << QStringList{"--first", "10", "--count", "1"}
        << "more than one sensor answers at address 1: connect one new sensor at a time" << SIGINT << 3 << QStringList{}
        << "round ended: 0 sensors done, 0 failed";
    QTest::newRow("killed after the fourth sensor")
        << QStringList{"--arrivals", "10"} << QStringList{"--first", "10", "--count", "10"} << "sensor 4 done" << SIGKILL << -1
        << QStringList{"10 done", "11 done", "12 done", "13 done"} << QString();
    QTest::newRow("another factory address")
        << QStringList{"--arrivals", "1", "--factory-address", "7"} << QStringList{"--first", "1", "--count", "1", "--factory-address", "7"}
        << QString() << 0 << 0 << QStringList{"1 done"} << "it gets address 1";
}

void CommissionTest::faults()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, roundArgs);
    QFETCH(QString, stopAfter);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QStringList, rows);
    QFETCH(QString, printed);
    SimProcess sim;
    QVERIFY2(sim.startServing(simArgs + QStringList{"--log", "--arrival-delay", kArrivalDelay}), qPrintable(sim.problem()));
    QTemporaryDir folder;
    const QString sheet = folder.filePath("site.csv");
    Round round;
    round.Start(roundArgs + QStringList{"-p", sim.lineAddress(), "--labels", WriteLabels(folder, 10), "--sheet", sheet});
    if (!stopAfter.isEmpty()) {
        QVERIFY2(round.WaitFor(stopAfter), qPrintable(round.Output()));
        round.Signal(signal);
    }
    QCOMPARE(round.WaitShowingOutput(), exitCode);
    QStringList found;
    for (const Row& row : SheetRows(sheet))
        found.append(QStringLiteral("%1 %2").arg(row.address).arg(row.outcome));
    QCOMPARE(found, rows);
    if (!printed.isEmpty())
        QVERIFY2(round.Output().contains(printed), qPrintable(round.Output()));
    // No address change reached the bus that was not for a sensor alone.
    if (simArgs.contains("--collide-at")) {
        sim.stop();
        QVERIFY(!sim.standardError().contains(" 06 0B 00 "));
        QVERIFY(sim.standardError().contains(" 03 00 00 00 05"));
    }
}

// The serial server closes each connection after a few replies, in the
// middle of a sensor's check, change or reads: the round connects again and
// goes on with that sensor.
void CommissionTest::lostLineResumesTheSensorUnderWay()
{
    SimProcess sim;
    QVERIFY2(sim.startServing({"--arrivals", "3", "--arrival-delay", kArrivalDelay, "--drop-connection-after", "5"}, SimProcess::Line::Tcp),
             qPrintable(sim.problem()));
    QTemporaryDir folder;
    const QString sheet = folder.filePath("site.csv");
    Round round;
    round.Start({"-p", sim.lineAddress(), "--first", "10", "--count", "3", "--labels", WriteLabels(folder, 3), "--sheet", sheet});
    QCOMPARE(round.WaitShowingOutput(), 0);
    QVERIFY2(round.Output().contains("the line is lost"), qPrintable(round.Output()));
    QVERIFY(round.Output().contains("the line is back: the round goes on"));
    QStringList found;
    for (const Row& row : SheetRows(sheet))
        found.append(QStringLiteral("%1 %2").arg(row.address).arg(row.outcome));
    QCOMPARE(found, (QStringList{"10 done", "11 done", "12 done"}));
}

// The label file runs out: the terminal is asked; a label used before is
// refused and asked again; the end of input ends the round, the sensor that
// waited for its label recorded with none.
void CommissionTest::labelsAskedOnTheTerminal()
{
    SimProcess sim;
    QVERIFY2(sim.startServing({"--arrivals", "3", "--arrival-delay", kArrivalDelay}), qPrintable(sim.problem()));
    PtyPair terminal;
    QVERIFY(terminal.IsOpen());
    // The round must not inherit the far end, or closing it here would hang nothing up.
    ::fcntl(terminal.MasterFd(), F_SETFD, FD_CLOEXEC);
    QTemporaryDir folder;
    const QString sheet = folder.filePath("site.csv");
    Round round;
    round.Start({"-p", sim.lineAddress(), "--first", "10", "--labels", WriteLabels(folder, 1, "hall"), "--sheet", sheet},
                QStringLiteral("C.UTF-8"), terminal.SlavePath());
    QVERIFY2(round.WaitFor("label of sensor 2 (address 11): "), qPrintable(round.Output()));
    QVERIFY(terminal.WriteMaster("hall\n"));
    QVERIFY2(round.WaitFor("the label hall is already used for sensor 1"), qPrintable(round.Output()));
    QVERIFY(terminal.WriteMaster("roof\n"));
    QVERIFY2(round.WaitFor("label of sensor 3 (address 12): "), qPrintable(round.Output()));
    terminal.CloseMaster();
    QCOMPARE(round.WaitShowingOutput(), 0);
    QStringList found;
    for (const Row& row : SheetRows(sheet))
        found.append(QStringLiteral("%1 %2 %3 %4").arg(row.address).arg(row.label, row.agentName, row.outcome));
    QCOMPARE(found, (QStringList{"10 hall hall done", "11 roof roof done", "12  sensor-12 done"}));
}

void CommissionTest::handoverReportInTheLanguageOfTheMessages_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("labels");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("by");  // empty: no --by, and no login names in the environment
    QTest::newRow("Chinese") << "zh_CN.UTF-8" << QStringLiteral("三楼会议室%1") << QStringLiteral("传感器调试交接记录") << "wang.li";
    QTest::newRow("English") << "C.UTF-8" << "hall north %1" << "done" << "wang.li";
    QTest::newRow("the account's name without --by") << "C.UTF-8" << "hall north %1" << "done" << "";
}

void CommissionTest::handoverReportInTheLanguageOfTheMessages()
{
    QFETCH(QString, locale);
    QFETCH(QString, labels);
    QFETCH(QString, heading);
    QFETCH(QString, by);
    SimProcess sim;
    QVERIFY2(sim.startServing({"--arrivals", "2", "--arrival-delay", kArrivalDelay}), qPrintable(sim.problem()));
    QTemporaryDir folder;
    const QString report = folder.filePath("handover.pdf");
    QStringList args{"-p", sim.lineAddress(), "--first", "20", "--count", "2", "--labels", WriteLabels(folder, 2, labels), "--sheet",
                     folder.filePath("site.csv"), "--report", report, "--site", QStringLiteral("滨江大厦 B 座")};
    if (!by.isEmpty())
        args << "--by" << by;
    // A job started without a login environment: the account still has a name.
    const QString technician = by.isEmpty() ? QString::fromLocal8Bit(getpwuid(getuid())->pw_name) : by;
    const std::map<QByteArray, QByteArray> loginNames{{"USER", qgetenv("USER")}, {"USERNAME", qgetenv("USERNAME")}, {"LOGNAME", qgetenv("LOGNAME")}};
    Round round;
    if (by.isEmpty()) {
        for (const auto& [name, value] : loginNames)
            qunsetenv(name.constData());
    }
    round.Start(args, locale);
    for (const auto& [name, value] : loginNames) {
        if (!value.isEmpty())
            qputenv(name.constData(), value);
    }
    QCOMPARE(round.WaitShowingOutput(), 0);
    const QString text = PdfText(report);
    for (const QString& expected : {heading, labels.arg(1), labels.arg(2), QStringLiteral("滨江大厦 B 座"), technician})
        QVERIFY2(text.contains(expected), qPrintable(expected + " not in:\n" + text));
    QVERIFY(QRegularExpression(QStringLiteral("\\b20\\b")).match(text).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("\\b21\\b")).match(text).hasMatch());
}

QTEST_GUILESS_MAIN(CommissionTest)
#include "commission_test.moc"
