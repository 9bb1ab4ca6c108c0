// pv28d4n-cli as a user runs it: a separate process on a pty, with the
// simulated sensor on the other end.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "model/parameters.h"
#include "sim_process.h"

namespace {

// Limit for a whole run of the program, not for one exchange on the line. RunCli() kills a process
// that passes it.
constexpr int kRunWaitMs = 60000;

// Result of one finished run. The exit code stays -1 when the program hung or crashed, which
// matches none of the codes the tests expect, so such a run fails at the first comparison.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The caller's environment with the language fixed. LANGUAGE is removed because it can outrank
// LC_ALL in the choice of the message language, and a developer's own setting would then change
// the texts compared here.
QProcessEnvironment Environment(const QString& locale)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QStringLiteral("LC_ALL"), locale);
    env.insert(QStringLiteral("LANG"), locale);
    return env;
}

// Runs the program to its end and collects both output streams. It blocks, so a test that must act
// while the program runs starts its own QProcess instead. The default locale gives English
// messages in UTF-8.
CliRun RunCli(const QStringList& args, const QString& locale = QStringLiteral("C.UTF-8"))
{
    QProcess process;
    process.setProcessEnvironment(Environment(locale));
    // A generous time-out first, so a busy machine does not fail a good
    // exchange; tests of time-outs give their own after it.
    process.start(QStringLiteral(PV28D4N_CLI_PATH), QStringList{"-t", "3000"} + args);
    CliRun run;
    // A run that takes too long and one that ends by a crash are treated alike: neither has an
    // exit code worth comparing.
    if (!process.waitForFinished(kRunWaitMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        // Waits for the killed process to be gone before `process` is destroyed; a QProcess
        // destroyed while running complains and blocks.
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A simulator on a pty of its own that the test leaves to the program.
std::unique_ptr<SimProcess> StartSim(const QStringList& args = {})
{
    // A failed start gives a null pointer, so each caller checks the result before using it. The
    // simulator lives as long as the returned pointer, which therefore has to stay in scope during
    // the run.
    auto sim = std::make_unique<SimProcess>();
    if (!sim->start(args))
        return nullptr;
    // The simulator keeps running after this; the tests reach it by its path.
    sim->closeLine();
    return sim;
}

// A simulator serving on a free loopback TCP port, as a serial device server would.
std::unique_ptr<SimProcess> StartTcpSim(const QStringList& args = {})
{
    auto sim = std::make_unique<SimProcess>();
    if (!sim->startServing(args, SimProcess::Line::Tcp))
        return nullptr;
    return sim;
}

// A loopback port where nothing listens.
quint16 ClosedTcpPort()
{
    // Listening without naming a port makes the system pick a free one. Once the server is closed,
    // a connection to that number is refused at once instead of timing out. 0 means that listening
    // failed.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Splits output into its non-empty lines. The newline after the last row would otherwise add an
// empty entry, and the row counts in the tests would all be one higher.
QStringList CsvRows(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

// Each test starts the simulators it needs, so a parameter or address changed by one test is not
// seen by the next. The functions ending in _data fill the table for the test of the same name,
// which then runs once per row.
class CliTest : public QObject {
    Q_OBJECT
private slots:
    void usage_data();
    void usage();
    void helpInChinese();
    void portThatIsAbsent();
    void portThatIsBusy();
    void readText();
    void textsInBothLanguages_data();
    void textsInBothLanguages();
    void paramsJsonGivesNumbers();
    void readCsvAndJson();
    void readAgreesWithMbpoll();
    void verboseShowsFrames();
    void faultModes_data();
    void faultModes();
    void faultMessageInChinese();
    void params();
    void setThenGetAndParams_data();
    void setThenGetAndParams();
    void setRefusals_data();
    void setRefusals();
    void addressQueryAndChange();
    void addressChangeRefused();
    void addressSetOnABus_data();
    void addressSetOnABus();
    void argumentsACommandTakes_data();
    void argumentsACommandTakes();
    void writesThatDoNotReadBack_data();
    void writesThatDoNotReadBack();
    void scanFindsTheSensorAmongSilentPorts();
    void scanWithNothingAnswering();
    void raw();
    void watchCount();
    void watchStopsOnSigterm();
    void overTcp_data();
    void overTcp();
    void scanOverTcp();
    void scanOverTcpAsksAtOneRate_data();
    void scanOverTcpAsksAtOneRate();
    void scanListsEveryAddress_data();
    void scanListsEveryAddress();
    void addressListRefused_data();
    void addressListRefused();
    void tcpAddressRefused_data();
    void tcpAddressRefused();
    void tcpServerUnavailable_data();
    void tcpServerUnavailable();
    void tcpConnectionDropped();
    void watchReconnects();
    void watchOverALostServer_data();
    void watchOverALostServer();
};

// None of these rows needs a sensor. They end with 0 for a request for information and with 1 for
// a command line that is refused.
void CliTest::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Exit codes:";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "pv28d4n-cli ";
    QTest::newRow("no command") << QStringList{"-p", "/dev/null"} << 1 << "no command given";
    QTest::newRow("unknown command") << QStringList{"frobnicate", "-p", "/dev/null"} << 1 << "unknown command";
    QTest::newRow("no port") << QStringList{"read"} << 1 << "no port given";
    // 1200 baud is a number but not one of the sensor's rates; the refusal has to name the rates
    // it accepts, of which 4800 is one.
    QTest::newRow("rate the sensor lacks") << QStringList{"read", "-p", "/dev/null", "-b", "1200"} << 1 << "4800";
    QTest::newRow("unknown option") << QStringList{"read", "--frob"} << 1 << "unknown option: --frob";
    QTest::newRow("option without value") << QStringList{"read", "-p"} << 1 << "needs a value";
    QTest::newRow("bad format") << QStringList{"read", "-p", "x", "--format", "xml"} << 1 << "--format";
}

void CliTest::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    const CliRun run = RunCli(args);
    QCOMPARE(run.exitCode, exitCode);
    // Both streams are searched together, so a row need not say whether its text is a result or an
    // error message. The joined text is also printed on failure.
    QVERIFY2((run.out + run.err).contains(text), qPrintable(run.out + run.err));
}

void CliTest::helpInChinese()
{
    const CliRun run = RunCli({"--help"}, QStringLiteral("zh_CN.UTF-8"));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("退出码")), qPrintable(run.out));
}

void CliTest::portThatIsAbsent()
{
    const CliRun run = RunCli({"read", "-p", "/dev/pv28d4n-no-such-port"});
    // Exit code 2 stands for a line that cannot be opened, in contrast to 1 for a bad command line
    // and 3 for a sensor that does not reply.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("no such device"), qPrintable(run.err));
}

void CliTest::portThatIsBusy()
{
    auto sim = StartSim();
    QVERIFY(sim);
    // An open QSerialPort holds the device for itself. `holder` stays in scope until the end of
    // the test, so the port is still taken while the program tries it.
    QSerialPort holder(sim->ptyPath());
    QVERIFY(holder.open(QIODevice::ReadWrite));
    const CliRun run = RunCli({"read", "-p", sim->ptyPath()});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("busy"), qPrintable(run.err));
}

void CliTest::readText()
{
    auto sim = StartSim();
    QVERIFY(sim);
    // Options after the command as well as before it.
    const CliRun run = RunCli({"read", "-p", sim->ptyPath()});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = CsvRows(run.out);
    // One line per measured value and nothing else; the checks below rely on the order
    // temperature, humidity, light, CO2, pressure.
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines[0].contains("Temperature") && lines[0].contains("25.00") && lines[0].endsWith(QStringLiteral("℃")));
    QVERIFY(lines[1].contains("60.00") && lines[1].endsWith("%RH"));
    QVERIFY(lines[2].contains("1000") && lines[2].endsWith("lx"));
    QVERIFY(lines[3].contains("400") && lines[3].endsWith("ppm"));
    QVERIFY(lines[4].contains("100.00") && lines[4].endsWith("kPa"));
}

// English text is English throughout; Chinese text keeps the window's own
// captions and units; CSV and JSON are the same in both.
void CliTest::textsInBothLanguages_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("chinese");
    // contains() respects case, so "kPa", "%RH" and " lx" here cannot be satisfied by the "Kpa",
    // "%Rh" and "Lux" of the Chinese row below, nor the other way round.
    QTest::newRow("read, English") << "C.UTF-8" << QStringList{"read"} << QStringList{"Air pressure", "kPa", "%RH", " lx"} << false;
    QTest::newRow("read, Chinese") << "zh_CN.UTF-8" << QStringList{"read"} << QStringList{"大气压力", "Kpa", "%Rh", "Lux"} << true;
    QTest::newRow("params, English") << "C.UTF-8" << QStringList{"params"}
                                     << QStringList{"Voltage", "Scale factor", "Light range scale", "Pressure offset"} << false;
    QTest::newRow("params, Chinese") << "zh_CN.UTF-8" << QStringList{"params"} << QStringList{"电压值", "缩放系数", "气压偏移"} << true;
    QTest::newRow("get, English") << "en_US.UTF-8" << QStringList{"get", "temperature_offset"} << QStringList{"Temperature offset"} << false;
    // A refused rate serves to test how a list is joined: commas and "and" in English, the Chinese
    // enumeration comma and its own conjunction in the row after.
    QTest::newRow("rates, English") << "C.UTF-8" << QStringList{"read", "-b", "1200"} << QStringList{"4800, 9600, 14400 and 19200"} << false;
    QTest::newRow("rates, Chinese") << "zh_CN.UTF-8" << QStringList{"read", "-b", "1200"} << QStringList{"4800、9600、14400 和 19200"} << true;
    QTest::newRow("extra argument, Chinese") << "zh_CN.UTF-8" << QStringList{"params", "save"}
                                             << QStringList{QStringLiteral("params 不接受的多余参数: save")} << true;
    QTest::newRow("help rates, English") << "C.UTF-8" << QStringList{"--help"} << QStringList{"4800, 9600, 14400 or 19200 (default 9600)"} << false;
    QTest::newRow("help rates, Chinese") << "zh_CN.UTF-8" << QStringList{"--help"} << QStringList{"4800、9600、14400 或 19200 (默认 9600)"} << true;
}

void CliTest::textsInBothLanguages()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    QFETCH(bool, chinese);
    auto sim = StartSim();
    QVERIFY(sim);
    const CliRun run = RunCli(args + QStringList{"-p", sim->ptyPath()}, locale);
    // Some rows print a result and others an error, so both streams are joined. This also means
    // that a stray Chinese word in either one fails an English row.
    const QString text = run.out + run.err;
    for (const QString& part : expected)
        QVERIFY2(text.contains(part), qPrintable(text));
    // The range takes in Chinese punctuation such as the enumeration comma (U+3001) as well as the
    // characters themselves. The sign ℃ is U+2103 and lies below it, so an English reading may
    // contain it.
    static const QRegularExpression cjk(QStringLiteral("[\\x{3000}-\\x{9FFF}]"));
    // Works in both directions: an English row must have no such character, and a Chinese row at
    // least one.
    QCOMPARE(text.contains(cjk), chinese);
}

void CliTest::paramsJsonGivesNumbers()
{
    auto sim = StartSim();
    QVERIFY(sim);
    // Gives one parameter a negative value first, so the JSON below shows how a sign is carried in
    // both `value` and `raw`.
    QVERIFY(RunCli({"set", "co2_offset", "-20", "-p", sim->ptyPath()}).exitCode == 0);
    const CliRun run = RunCli({"params", "-p", sim->ptyPath(), "--format", "json"});
    QCOMPARE(run.exitCode, 0);
    QJsonParseError error;
    const QJsonArray array = QJsonDocument::fromJson(run.out.toUtf8(), &error).array();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(run.out));
    QCOMPARE(array.size(), 12);
    for (const QJsonValue& row : array) {
        // isDouble() is false for a number written as a JSON string, so this fails if a value
        // appears in quotes.
        QVERIFY2(row["value"].isDouble() && row["raw"].isDouble(), qPrintable(run.out));
        // The sensor's own caption, whatever the locale.
        QCOMPARE(row["caption"].toString(),
                 QString::fromUtf8(model::ParamTable()[static_cast<std::size_t>(row["index"].toInt())].caption));
    }
    QCOMPARE(array[1]["value"].toDouble(), 1.0);
    QCOMPARE(array[2]["value"].toDouble(), -20.0);
    // A negative value is held as 65535 plus the value: 65535 - 20 = 65515. Plain two's complement
    // would give 65516, one more.
    QCOMPARE(array[2]["raw"].toInt(), 65515);
    const CliRun get = RunCli({"get", "co2_scale", "-p", sim->ptyPath(), "--format", "json"});
    // `get` prints a single object, while `params` prints an array of them.
    QCOMPARE(QJsonDocument::fromJson(get.out.toUtf8()).object()["value"].toDouble(), 1.0);
}

void CliTest::readCsvAndJson()
{
    auto sim = StartSim();
    QVERIFY(sim);
    // Here the options stand before the command, which must give the same result as after it.
    const CliRun csv = RunCli({"--format", "csv", "-p", sim->ptyPath(), "read"});
    QCOMPARE(csv.exitCode, 0);
    QCOMPARE(CsvRows(csv.out), (QStringList{"temperature,humidity,illuminance,co2,pressure", "25.00,60.00,1000,400,100.00"}));

    // A new simulator, so that this too is a first read and can be compared with the starting
    // values.
    auto fresh = StartSim();
    QVERIFY(fresh);
    const CliRun json = RunCli({"read", "--format=json", "--port", fresh->ptyPath()}, QStringLiteral("zh_CN.UTF-8"));
    QCOMPARE(json.exitCode, 0);
    const QJsonObject values = QJsonDocument::fromJson(json.out.toUtf8()).object();
    // QJsonObject returns its keys sorted, so this checks which keys are present and says nothing
    // about the order in which they were printed.
    QCOMPARE(values.keys(), (QStringList{"co2", "humidity", "illuminance", "pressure", "temperature"}));
    QCOMPARE(values["temperature"].toDouble(), 25.0);
    QCOMPARE(values["illuminance"].toInt(), 1000);
}

void CliTest::readAgreesWithMbpoll()
{
    // The comparison needs an independent Modbus program; where it is absent the test is skipped,
    // not failed.
    if (QStandardPaths::findExecutable("mbpoll").isEmpty())
        QSKIP("mbpoll is not installed");
    // Two simulators with the same seed answer their first read alike.
    auto forMbpoll = StartSim({"--seed", "7"});
    auto forCli = StartSim({"--seed", "7"});
    QVERIFY(forMbpoll && forCli);
    QProcess mbpoll;
    // The options make one poll of five holding registers counted from zero. A single poll matters
    // twice: the process ends by itself, and the values are those of the simulator's first read.
    mbpoll.start("mbpoll", {"-m", "rtu", "-a", "1", "-r", "0", "-c", "5", "-b", "9600", "-d", "8", "-s", "1", "-P",
                            "none", "-t", "4", "-0", "-1", "-o", "1", forMbpoll->ptyPath()});
    QVERIFY(mbpoll.waitForFinished(kRunWaitMs));
    QList<int> registers;
    // Takes the lines that look like "[0]: 2500" and leaves the banner and statistics. Without the
    // multiline option ^ would match only at the start of the whole output.
    const QRegularExpression line(QStringLiteral(R"(^\[(\d+)\]:\s+(\d+))"), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(QString::fromUtf8(mbpoll.readAllStandardOutput())); it.hasNext();)
        registers.append(it.next().captured(2).toInt());
    // Checked before the registers are indexed below, since a failed poll would leave the list
    // short.
    QCOMPARE(registers.size(), 5);

    const CliRun run = RunCli({"read", "--format", "csv", "-p", forCli->ptyPath()});
    QCOMPARE(run.exitCode, 0);
    const QStringList values = CsvRows(run.out).value(1).split(',');
    // Repeats the conversion from raw registers independently of the program: temperature,
    // humidity and pressure are in hundredths (2500 becomes 25.00), light in tens (100 becomes
    // 1000), and CO2 is used as it is.
    const QStringList expected{QString::number(registers[0] / 100.0, 'f', 2), QString::number(registers[1] / 100.0, 'f', 2),
                               QString::number(registers[2] * 10), QString::number(registers[3]),
                               QString::number(registers[4] / 100.0, 'f', 2)};
    QCOMPARE(values, expected);
}

void CliTest::verboseShowsFrames()
{
    auto sim = StartSim();
    QVERIFY(sim);
    const CliRun run = RunCli({"-v", "read", "-p", sim->ptyPath()});
    QCOMPARE(run.exitCode, 0);
    // The request must appear as sent, with its two CRC bytes, behind a time with milliseconds. It
    // is looked for on standard error, which leaves standard output to the values.
    QVERIFY2(run.err.contains(QRegularExpression(R"(\d\d:\d\d:\d\d\.\d{3} TX 01 03 00 00 00 05 85 C9)")), qPrintable(run.err));
    // 0A is the byte count of the reply: five registers of two bytes each.
    QVERIFY2(run.err.contains(" RX 01 03 0A"), qPrintable(run.err));
}

// Each row makes the simulator misbehave in one way and names the exit code for it: 3 when nothing
// arrives, 4 when the reply is damaged, 5 when the sensor answers with an exception.
void CliTest::faultModes_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // Three tries are the first request and two repeats, made without any option for it.
    QTest::newRow("silent") << QStringList{"--silent"} << 3 << "no reply (tries: 3)";
    QTest::newRow("drop all") << QStringList{"--drop", "1"} << 3 << "no reply";
    QTest::newRow("bad crc") << QStringList{"--bad-crc"} << 4 << "CRC check failed";
    // A full reply has 15 bytes: address, function and byte count, ten bytes of data and two of
    // CRC. The simulator stops after 9 of them.
    QTest::newRow("truncate") << QStringList{"--truncate", "9"} << 4 << "9 bytes instead of 15";
    QTest::newRow("garbage") << QStringList{"--garbage", "2"} << 4 << "malformed reply";
    QTest::newRow("exception") << QStringList{"--exception", "2"} << 5 << "code 02, illegal data address";
    QTest::newRow("busy") << QStringList{"--exception", "6"} << 5 << "server device busy";
    // A reply that comes in pieces is still a good reply. The empty message matches any text, so
    // this row is decided by the exit code and by the output being present.
    QTest::newRow("split") << QStringList{"--split"} << 0 << "";
}

void CliTest::faultModes()
{
    QFETCH(QStringList, simArgs);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    auto sim = StartSim(simArgs);
    QVERIFY(sim);
    // Only the silent rows wait out every try, so they get 200 ms each instead of the 3000 ms from
    // RunCli(). The later -t takes effect. The other rows keep the long time-out, or a slow
    // machine could turn their result into a 3.
    const QStringList timeout = exitCode == 3 ? QStringList{"-t", "200"} : QStringList{};
    const CliRun run = RunCli(QStringList{"read", "-p", sim->ptyPath()} + timeout);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // Standard output holds values on success and stays empty on failure, so a script never takes
    // part of a bad reading for a good one.
    QCOMPARE(run.out.isEmpty(), exitCode != 0);
}

void CliTest::faultMessageInChinese()
{
    auto sim = StartSim({"--exception", "2"});
    QVERIFY(sim);
    const CliRun run = RunCli({"read", "-p", sim->ptyPath()}, QStringLiteral("zh_CN.UTF-8"));
    // The exit code does not depend on the language; only the message is translated.
    QCOMPARE(run.exitCode, 5);
    QVERIFY2(run.err.contains(QStringLiteral("非法数据地址")), qPrintable(run.err));
}

void CliTest::params()
{
    auto sim = StartSim();
    QVERIFY(sim);
    const CliRun run = RunCli({"params", "-p", sim->ptyPath(), "--format", "csv"});
    QCOMPARE(run.exitCode, 0);
    const QStringList rows = CsvRows(run.out);
    // A header and twelve parameters, so the parameter with index n stands in rows[n + 1].
    QCOMPARE(rows.size(), 13);
    QCOMPARE(rows[0], QString("index,key,caption,value,raw"));
    // `value` is the scaled number and `raw` the register, here 10000 / 10000 = 1.0000. The
    // caption stays Chinese although this run is in English.
    QCOMPARE(rows[1], QStringLiteral("0,co2_voltage,电压值,1.0000,10000"));
    // 45000 would be negative as a signed 16-bit number, but it has to be shown as it is.
    QCOMPARE(rows[5], QStringLiteral("4,co2_voltage_high,电压高值,45000,45000"));
    QCOMPARE(rows[12], QStringLiteral("11,pressure_offset,气压偏移,0,0"));

    const CliRun json = RunCli({"params", "-p", sim->ptyPath(), "--format", "json"});
    QCOMPARE(json.exitCode, 0);
    const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(array.size(), 12);
    QCOMPARE(array[9].toObject()["key"].toString(), QString("light_scale"));
    QCOMPARE(array[9].toObject()["raw"].toInt(), 10000);
}

// `value` is what the user types, `raw` the register it must become and `shown` what is printed
// after reading back. The last can differ from the first, because the register holds only whole
// steps.
void CliTest::setThenGetAndParams_data()
{
    QTest::addColumn<QString>("param");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("raw");
    QTest::addColumn<QString>("shown");
    // Scaled parameters are stored in ten-thousandths: 1.2345 becomes 12345.
    QTest::newRow("scaled") << "co2_scale" << "1.2345" << 1 << 12345 << "1.2345";
    // 65535 - 0.5 = 65534.5 is cut to 65534, which reads back as 65534 - 65535 = -1. The parameter
    // is named by its index, and the output still has to carry its key.
    QTest::newRow("negative half, by index") << "2" << "-0.5" << 2 << 65534 << "-1";
    // 65535 - 32767 = 32768, and that register value is shown as a positive number. The typed sign
    // is therefore lost on reading back, and the row records this as the expected result.
    QTest::newRow("signed limit") << "temperature_offset" << "-32767" << 7 << 32768 << "32768";
    // The same sum as for the other offsets, 65535 - 20 = 65515. The light reading is stored in
    // tens, but its offset is not.
    QTest::newRow("no factor of ten") << "light_offset" << "-20" << 10 << 65515 << "-20";
    // The highest value a 16-bit register can hold; it must not be taken for a negative number.
    QTest::newRow("unsigned top") << "co2_voltage_low" << "65535" << 3 << 65535 << "65535";
}

void CliTest::setThenGetAndParams()
{
    QFETCH(QString, param);
    QFETCH(QString, value);
    QFETCH(int, index);
    QFETCH(int, raw);
    QFETCH(QString, shown);
    auto sim = StartSim();
    QVERIFY(sim);
    // Taken from the parameter table by index, because `param` may be either a key or an index
    // while the printed row always has the key.
    const QString key = QString::fromLatin1(model::ParamTable()[static_cast<std::size_t>(index)].key);
    const QString caption = QString::fromUtf8(model::ParamTable()[static_cast<std::size_t>(index)].caption);
    // The three texts are put in by one call, which replaces %2 to %4 together, so a percent sign
    // in a caption or value could not be taken for a place to fill.
    const QString row = QStringLiteral("%1,%2,%3,%4,%5").arg(index).arg(key, caption, shown).arg(raw);
    // What the window shows for the register value.
    QCOMPARE(model::ParamValueText(index, static_cast<std::uint16_t>(raw)), shown);

    const CliRun set = RunCli({"set", param, value, "-p", sim->ptyPath(), "--format", "csv"});
    QCOMPARE(set.exitCode, 0);
    // value(1) gives an empty string when the row is missing, so a short output fails the
    // comparison instead of reading past the end of the list.
    QCOMPARE(CsvRows(set.out).value(1), row);
    const CliRun get = RunCli({"get", param, "-p", sim->ptyPath(), "--format", "csv"});
    QCOMPARE(get.exitCode, 0);
    QCOMPARE(CsvRows(get.out).value(1), row);
    const CliRun all = RunCli({"params", "-p", sim->ptyPath(), "--format", "csv"});
    QVERIFY2(all.exitCode == 0, qPrintable(all.err));
    // The header takes the first place, hence index + 1. The same row from `set`, `get` and
    // `params` shows that all three read and format the register alike.
    QCOMPARE(CsvRows(all.out).value(index + 1), row);
}

// The rows leave out the command word `set`, which the test puts in front.
void CliTest::setRefusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("read-only") << QStringList{"co2_voltage", "1"} << "read-only";
    QTest::newRow("unknown key") << QStringList{"co2_gain", "1"} << "unknown parameter";
    QTest::newRow("index 12") << QStringList{"12", "1"} << "unknown parameter";
    QTest::newRow("not a number") << QStringList{"3", "abc"} << "invalid value";
    // Half a step above 65535, the top of the 16-bit range; it is refused, not cut down to fit.
    QTest::newRow("above the limit") << QStringList{"3", "65535.5"} << "invalid value";
    QTest::newRow("below the limit") << QStringList{"2", "-65536"} << "invalid value";
    // The number is small, but 7 * 10000 = 70000 does not fit in 16 bits. The limit applies after
    // scaling.
    QTest::newRow("scaled without 16-bit form") << QStringList{"co2_scale", "7"} << "invalid value";
    QTest::newRow("no value") << QStringList{"3"} << "missing VALUE";
}

void CliTest::setRefusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // With --log the simulator writes its traffic to standard error, which is how the test can
    // tell that no request arrived.
    auto sim = StartSim({"--log"});
    QVERIFY(sim);
    const CliRun run = RunCli(QStringList{"set"} + args + QStringList{"-p", sim->ptyPath()});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // Nothing went out on the line.
    QCOMPARE(sim->stop(), 0);
    // The log is read only after stop(), when the simulator has finished writing it.
    QVERIFY2(!sim->standardError().contains(" in "), qPrintable(sim->standardError()));
}

void CliTest::addressQueryAndChange()
{
    auto sim = StartSim({"--address", "7"});
    QVERIFY(sim);
    // Asked without giving an address: the query finds out that the sensor is at 7.
    const CliRun query = RunCli({"address", "-p", sim->ptyPath()});
    QCOMPARE(query.exitCode, 0);
    QCOMPARE(query.out, QString("7\n"));

    // --from names the address the sensor has now, which the change request needs to reach it.
    const CliRun change = RunCli({"address", "set", "9", "--from", "7", "-p", sim->ptyPath()});
    QCOMPARE(change.exitCode, 0);
    QCOMPARE(change.out, QString("9\n"));

    // Now at 9, and the reads follow it.
    const CliRun read = RunCli({"read", "-a", "9", "-p", sim->ptyPath(), "--format", "csv"});
    QCOMPARE(read.exitCode, 0);
    const CliRun json = RunCli({"address", "-p", sim->ptyPath(), "--format", "json"});
    // The whole output is compared as text, so the compact form and the closing newline are part
    // of what is promised.
    QCOMPARE(json.out, QString("{\"address\":9}\n"));
}

void CliTest::addressChangeRefused()
{
    auto sim = StartSim();
    QVERIFY(sim);
    // One above the range, one below it and one that is no number. All are refused in the same
    // way, with a message that names the range.
    for (const char* target : {"36", "0", "x"}) {
        const CliRun run = RunCli({"address", "set", target, "-p", sim->ptyPath()});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("1-35"), qPrintable(run.err));
    }
    // The sensor is asked at an address where nothing answers.
    const CliRun run = RunCli({"address", "set", "5", "--from", "3", "-r", "0", "-t", "300", "-p", sim->ptyPath()});
    // Distinct from the refusals above: the new address is valid, so a request does go out, and
    // its single try of 300 ms ends in silence.
    QCOMPARE(run.exitCode, 3);
}

// Every sensor of the bus answers the address query at once, so a change
// is checked at the new address and the old one instead.
void CliTest::addressSetOnABus_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");  // on standard output when the change succeeds, else on standard error
    // Three sensors whose replies to the address query collide. A change checked through that
    // query would fail on this bus.
    const QStringList bus{"--address", "1,3,5", "--query-collides"};
    QTest::newRow("among other sensors") << bus << QStringList{"address", "set", "7", "--from", "1"} << 0 << "7\n";
    // Old and new address are the same, so the sensor still answers at the old one afterwards.
    // That must count as success here, although it is an error in the last row.
    QTest::newRow("to the address it has") << bus << QStringList{"address", "set", "3", "--from", "3"} << 0 << "3\n";
    // Without --from, the address given with -a is taken as the present one.
    QTest::newRow("from -a, alone on the line")
        << QStringList{"--address", "4"} << QStringList{"address", "set", "6", "-a", "4"} << 0 << "6\n";
    // The request is turned down with an exception, hence 5. Two sensors at one address could no
    // longer be told apart.
    QTest::newRow("to an address taken")
        << bus << QStringList{"address", "set", "5", "--from", "1"} << 5 << "illegal data value";
    // The write is acknowledged and nothing changes. Silence at address 7 is then a failed check
    // (6), not a plain missing reply (3).
    QTest::newRow("a sensor that keeps its address")
        << bus + QStringList{"--ignore-writes"} << QStringList{"address", "set", "7", "--from", "1"} << 6
        << "the sensor does not answer at its new address 7";
    // Both sensors at address 1 talk at once and spoil each other's reply, which shows up as a CRC
    // error.
    QTest::newRow("two sensors at the old address")
        << QStringList{"--address", "1,3", "--collide-at", "1"} << QStringList{"address", "set", "7", "--from", "1"} << 4
        << "CRC check failed";
    // The change itself works, but another sensor turns up at address 1 straight away. The run
    // ends with 6, because a reply at the old address means the change cannot be confirmed.
    QTest::newRow("the next new sensor at the old address")
        << QStringList{"--address", "3", "--arrivals", "2", "--arrival-delay", "0"}
        << QStringList{"address", "set", "7", "--from", "1"} << 6 << "a sensor still answers at address 1 after the change to 7";
}

void CliTest::addressSetOnABus()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    // Drift is switched off because these rows are about addresses, not about changing values.
    auto sim = StartSim(simArgs + QStringList{"--no-drift"});
    QVERIFY(sim);
    // Long enough for a reply on a loaded machine, short for the waits on silence.
    const CliRun run = RunCli(args + QStringList{"-p", sim->ptyPath(), "-t", "1000"});
    QCOMPARE(run.exitCode, exitCode);
    // A successful change prints the new address alone and no warning; a failed one prints no
    // address at all.
    if (exitCode == 0) {
        QCOMPARE(run.out, text);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    } else {
        QVERIFY2(run.err.contains(text), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
    }
}

// An argument past those a command takes is refused before anything goes
// out on the line; those it takes are not.
void CliTest::argumentsACommandTakes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("refusal");  // empty: taken, and the command succeeds
    QTest::newRow("params save FILE") << QStringList{"params", "save", "site.json"} << "unexpected argument for params: save";
    QTest::newRow("read with one") << QStringList{"read", "now"} << "unexpected argument for read: now";
    QTest::newRow("watch with one") << QStringList{"watch", "5"} << "unexpected argument for watch: 5";
    QTest::newRow("get with two") << QStringList{"get", "co2_scale", "1"} << "unexpected argument for get: 1";
    // A word that begins with a minus sign and a digit is an argument, not an option. Otherwise
    // this would be reported as an unknown option, and negative values could not be given to
    // `set`.
    QTest::newRow("get with a negative number") << QStringList{"get", "co2_offset", "-5"} << "unexpected argument for get: -5";
    QTest::newRow("set with three") << QStringList{"set", "co2_scale", "1.05", "x"} << "unexpected argument for set: x";
    QTest::newRow("address with one") << QStringList{"address", "7"} << "unexpected argument for address: 7";
    QTest::newRow("address set with two") << QStringList{"address", "set", "7", "8"} << "unexpected argument for address set: 8";
    QTest::newRow("scan with one") << QStringList{"scan", "COM1"} << "unexpected argument for scan: COM1";
    // After "--" even -v is an argument. The -p and the path that the test appends also fall
    // behind it, but -v is the first one too many and so the one named.
    QTest::newRow("after the end of the options") << QStringList{"read", "--", "-v"} << "unexpected argument for read: -v";

    QTest::newRow("read") << QStringList{"read"} << "";
    QTest::newRow("params") << QStringList{"params"} << "";
    QTest::newRow("get PARAM") << QStringList{"get", "co2_scale"} << "";
    QTest::newRow("set PARAM VALUE") << QStringList{"set", "co2_offset", "-5"} << "";
    QTest::newRow("address") << QStringList{"address"} << "";
    // The simulator is at address 1 already, so this change leaves everything as it is and still
    // succeeds.
    QTest::newRow("address set NEW") << QStringList{"address", "set", "1"} << "";
    // This row and the next send the same six bytes. How they are split into arguments makes no
    // difference.
    QTest::newRow("raw, byte by byte") << QStringList{"raw", "01", "03", "00", "06", "00", "01"} << "";
    QTest::newRow("raw, in runs") << QStringList{"raw", "0103", "000600", "01"} << "";
}

void CliTest::argumentsACommandTakes()
{
    QFETCH(QStringList, args);
    QFETCH(QString, refusal);
    auto sim = StartSim({"--log"});
    QVERIFY(sim);
    const CliRun run = RunCli(args + QStringList{"-p", sim->ptyPath()});
    if (refusal.isEmpty()) {
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // The accepted rows are about the argument count only; what the commands print is covered
        // by other tests.
        return;
    }
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QString());
    // Compared in full, so that nothing else is printed, neither a second complaint nor a message
    // about the port.
    QCOMPARE(run.err, QStringLiteral("pv28d4n-cli: %1\nTry 'pv28d4n-cli --help'.\n").arg(refusal));
    QCOMPARE(sim->stop(), 0);
    QVERIFY2(!sim->standardError().contains(" in "), qPrintable(sim->standardError()));
}

void CliTest::writesThatDoNotReadBack_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // 1.2345 is sent as 12345, and the register still holds 10000, the value it started with. The
    // message gives both raw numbers.
    QTest::newRow("parameter") << QStringList{"set", "co2_scale", "1.2345"}
                               << "co2_scale was written as 12345 but reads back as 10000";
    // The simulator starts at address 1 and stays there, so the query after the change finds it at
    // 1.
    QTest::newRow("address") << QStringList{"address", "set", "9"} << "the sensor answers at address 1, not 9";
}

// The sensor acknowledges the write but keeps the old value.
void CliTest::writesThatDoNotReadBack()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    auto sim = StartSim({"--ignore-writes"});
    QVERIFY(sim);
    const CliRun run = RunCli(args + QStringList{"-p", sim->ptyPath()});
    // Code 6 is for a change that was acknowledged but not confirmed by reading back. Trusting the
    // acknowledgement alone would give 0 here.
    QCOMPARE(run.exitCode, 6);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

void CliTest::scanFindsTheSensorAmongSilentPorts()
{
    auto quiet1 = StartSim({"--silent"});
    // With --match-rate the sensor reacts only when the line is set to its own 19200 baud, as a
    // real one would.
    auto sensor = StartSim({"--baud", "19200", "--address", "7", "--match-rate"});
    auto quiet2 = StartSim({"--silent"});
    QVERIFY(quiet1 && sensor && quiet2);
    // The sensor sits between two silent ports, so the scan must get past the first and must not
    // lose its result to the last.
    const QString ports = QStringList{quiet1->ptyPath(), sensor->ptyPath(), quiet2->ptyPath()}.join(',');
    // The sensor is tried at 9600 first, where it hears nothing.
    const CliRun run = RunCli({"scan", "--ports", ports, "--bauds", "9600,19200", "-t", "1000", "--format", "csv"});
    QCOMPARE(run.exitCode, 0);
    // On a pty the port and the device are the same path, so it appears in both columns.
    QCOMPARE(CsvRows(run.out),
             (QStringList{"port,device,baud,address", QStringLiteral("%1,%1,19200,7").arg(sensor->ptyPath())}));
}

void CliTest::scanWithNothingAnswering()
{
    auto quiet1 = StartSim({"--silent"});
    auto quiet2 = StartSim({"--silent"});
    QVERIFY(quiet1 && quiet2);
    const CliRun run = RunCli({"scan", "--ports", quiet1->ptyPath() + ',' + quiet2->ptyPath(), "--bauds", "9600,19200", "-t", "200"});
    // A scan without a result ends like a read without a reply, so a script can tell it from a bad
    // command line (1).
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.contains("no sensor found"), qPrintable(run.err));
}

void CliTest::raw()
{
    auto sim = StartSim();
    QVERIFY(sim);
    const CliRun withCrc = RunCli({"raw", "01", "03", "00", "06", "00", "01", "-p", sim->ptyPath()});
    QCOMPARE(withCrc.exitCode, 0);
    // 01 03 02 is the head of a reply with two data bytes, and 27 10 is 10000. The program
    // appended the CRC to the request, or the sensor would not have answered.
    QVERIFY2(withCrc.out.startsWith("01 03 02 27 10"), qPrintable(withCrc.out));

    // With --no-crc the bytes go out as typed. One argument may also contain a blank between its
    // bytes.
    const CliRun asGiven = RunCli({"raw", "--no-crc", "FA25020000 0199FE", "-p", sim->ptyPath()});
    QCOMPARE(asGiven.exitCode, 0);
    QVERIFY2(asGiven.out.startsWith("01 25 01 01"), qPrintable(asGiven.out));

    const CliRun exception = RunCli({"raw", "01", "03", "00", "F0", "00", "01", "-p", sim->ptyPath()});
    QCOMPARE(exception.exitCode, 5);
    // 83 is function 03 with its top bit set, which marks an exception, and 02 is its code. The
    // reply is printed although the exit code is 5, since `raw` is there to show what came back.
    QVERIFY2(exception.out.startsWith("01 83 02"), qPrintable(exception.out));

    // A function this program does not know: the reply ends at a silence.
    const CliRun unknown = RunCli({"raw", "01", "10", "00", "07", "00", "01", "02", "00", "05", "-p", sim->ptyPath()});
    QCOMPARE(unknown.exitCode, 5);
    QVERIFY2(unknown.err.contains("illegal function"), qPrintable(unknown.err));

    const CliRun badHex = RunCli({"raw", "0G", "-p", sim->ptyPath()});
    // G is not a hexadecimal digit, so the command line is refused with 1.
    QCOMPARE(badHex.exitCode, 1);
}

void CliTest::watchCount()
{
    auto sim = StartSim();
    QVERIFY(sim);
    // The directory and the file in it are removed when `dir` goes out of scope, even if a check
    // fails earlier.
    QTemporaryDir dir;
    const QString path = dir.filePath("poll.csv");
    const CliRun run = RunCli({"watch", "--count", "20", "--interval", "10", "--output", path, "-p", sim->ptyPath()});
    QCOMPARE(run.exitCode, 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList rows = CsvRows(QString::fromUtf8(file.readAll()));
    // A header and one row per poll.
    QCOMPARE(rows.size(), 21);
    QCOMPARE(rows[0], QString("time,temperature,humidity,illuminance,co2,pressure,error"));
    // A row is a local time with milliseconds and offset, five numbers and an empty error column,
    // hence the comma at the very end. A failed poll would have text there and not match.
    const QRegularExpression row(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z),[\d.]+,[\d.]+,\d+,\d+,[\d.]+,$)");
    for (int i = 1; i < rows.size(); ++i)
        QVERIFY2(row.match(rows[i]).hasMatch(), qPrintable(rows[i]));
    // The summary goes to standard error, which keeps it out of the table.
    QVERIFY2(run.err.contains("polls: 20, answered: 20 (100.0%)"), qPrintable(run.err));
}

void CliTest::watchStopsOnSigterm()
{
    // Half of the replies are dropped, so that the table holds failed polls next to good ones.
    auto sim = StartSim({"--drop", "0.5"});
    QVERIFY(sim);
    QProcess watch;
    watch.setProcessEnvironment(Environment("C.UTF-8"));
    // Started directly, because RunCli() returns only when the program has ended. With -r 0 a
    // dropped reply is not asked for again but becomes a failed poll.
    watch.start(QStringLiteral(PV28D4N_CLI_PATH), {"watch", "--interval", "20", "-r", "0", "-p", sim->ptyPath()});
    QVERIFY(watch.waitForStarted());
    // Rows are flushed one by one: wait until some have come.
    QString rows;
    QDeadlineTimer deadline(30000);
    // Six line ends are the header and five polls. The deadline ends the loop if the program stops
    // writing, and the check after it then reports what has come.
    while (rows.count('\n') < 6 && !deadline.hasExpired()) {
        watch.waitForReadyRead(1000);
        rows += QString::fromUtf8(watch.readAllStandardOutput());
    }
    QVERIFY2(rows.count('\n') >= 6, qPrintable(rows));
    // On Unix this sends SIGTERM, which the program can handle, unlike the signal sent by kill().
    watch.terminate();
    QVERIFY(watch.waitForFinished(kRunWaitMs));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    // Being stopped is the normal end of an open watch, so the code is 0 even though polls have
    // failed.
    QCOMPARE(watch.exitCode(), 0);
    // Fetches what was written between the last read above and the end of the process. The checks
    // below need the complete output.
    rows += QString::fromUtf8(watch.readAllStandardOutput());
    // Some polls of a line that drops half the replies failed, each with its reason.
    QVERIFY2(rows.contains(",,,,,no reply (tries: 1)"), qPrintable(rows));
    // The last row is whole: the signal did not cut it off in the middle.
    QVERIFY2(rows.endsWith('\n'), qPrintable(rows));
    const QString summary = QString::fromUtf8(watch.readAllStandardError());
    // The summary is printed on this way out too. The latencies vary, so only their form is
    // checked.
    QVERIFY2(summary.contains(QRegularExpression(R"(polls: \d+, answered: \d+ \(\d+\.\d%\), latency median [\d.]+ ms, p99 [\d.]+ ms)")),
             qPrintable(summary));
}

// The commands and faults tested on a pty, now through a TCP address. The exit codes are the same,
// so a script need not care which kind of line it has.
void CliTest::overTcp_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");
    QTest::newRow("read") << QStringList{} << QStringList{"read"} << 0 << "Temperature";
    QTest::newRow("read at 19200") << QStringList{"--baud", "19200"} << QStringList{"read", "-b", "19200", "--format", "csv"} << 0 << "temperature,";
    QTest::newRow("params") << QStringList{} << QStringList{"params"} << 0 << "co2_scale";
    QTest::newRow("get") << QStringList{} << QStringList{"get", "co2_scale"} << 0 << "1.0000";
    QTest::newRow("set") << QStringList{} << QStringList{"set", "co2_scale", "1.05"} << 0 << "1.0500";
    QTest::newRow("address") << QStringList{"--address", "9"} << QStringList{"address"} << 0 << "9";
    QTest::newRow("address set") << QStringList{"--address", "9"} << QStringList{"address", "set", "4", "--from", "9"} << 0 << "4";
    QTest::newRow("raw") << QStringList{} << QStringList{"raw", "01", "03", "00", "06", "00", "01"} << 0 << "01 03 02 27 10";
    QTest::newRow("verbose") << QStringList{} << QStringList{"-v", "read"} << 0 << "TX 01 03 00 00 00 05 85 C9";
    QTest::newRow("silent") << QStringList{"--silent"} << QStringList{"read", "-t", "200"} << 3 << "no reply (tries: 3)";
    QTest::newRow("bad crc") << QStringList{"--bad-crc"} << QStringList{"read"} << 4 << "CRC check failed";
    QTest::newRow("exception") << QStringList{"--exception", "2"} << QStringList{"read"} << 5 << "illegal data address";
    // The empty text matches anything; this row is decided by the exit code alone.
    QTest::newRow("not kept") << QStringList{"--ignore-writes"} << QStringList{"set", "co2_scale", "1.05"} << 6 << "";
}

void CliTest::overTcp()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    auto sim = StartTcpSim(simArgs);
    QVERIFY(sim);
    const CliRun run = RunCli(args + QStringList{"-p", sim->lineAddress()});
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2((run.out + run.err).contains(text), qPrintable(run.out + run.err));
}

void CliTest::scanOverTcp()
{
    auto quiet = StartSim({"--silent"});
    auto sensor = StartTcpSim({"--baud", "19200", "--address", "7"});
    QVERIFY(quiet && sensor);
    // Serial ports and TCP addresses may be mixed in one list.
    const QString ports = QStringList{quiet->ptyPath(), sensor->lineAddress()}.join(',');
    // The rate is named, so the row for the TCP address can show 19200; without it the column
    // would be empty.
    const CliRun run = RunCli({"scan", "--ports", ports, "--bauds", "19200", "-t", "1000", "--format", "csv"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(CsvRows(run.out),
             (QStringList{"port,device,baud,address", QStringLiteral("%1,%1,19200,7").arg(sensor->lineAddress())}));
}

// A serial server answers at whatever rate is assumed: it is asked once, and
// its rate is the one named on the command line or none.
void CliTest::scanOverTcpAsksAtOneRate_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("note");
    // Nothing on the command line names a rate and the program cannot find it out, so the column
    // stays empty and a note says where the rate is set.
    QTest::newRow("no rate named") << QStringList{} << "" << "set in the server";
    QTest::newRow("rate named with -b") << QStringList{"-b", "19200"} << "19200" << "19200 baud is the rate given here";
    // Of several rates the first is the one used. It is reported even though the simulator was
    // started at 9600, because it is an assumption and not a finding.
    QTest::newRow("first of --bauds") << QStringList{"--bauds", "14400,4800"} << "14400" << "14400 baud is the rate given here";
}

void CliTest::scanOverTcpAsksAtOneRate()
{
    QFETCH(QStringList, args);
    QFETCH(QString, rate);
    QFETCH(QString, note);
    auto sensor = StartTcpSim({"--baud", "9600", "--log"});
    QVERIFY(sensor);
    const QString port = sensor->lineAddress();
    const CliRun run = RunCli(QStringList{"scan", "--ports", port, "--format", "csv"} + args);
    QCOMPARE(run.exitCode, 0);
    // With no rate the row reads "port,port,,1": the column stays in place with nothing in it.
    QCOMPARE(CsvRows(run.out), (QStringList{"port,device,baud,address", QStringLiteral("%1,%1,%2,1").arg(port, rate)}));
    QVERIFY2(run.err.contains(note), qPrintable(run.err));
    QCOMPARE(sensor->stop(), 0);
    // The address query appears exactly once in the log. Asking again for each rate would only
    // repeat the same question to the same server.
    QCOMPARE(sensor->standardError().count(QStringLiteral("FA 25 02 00 00 01 99 FE")), 1);

    // The first simulator was stopped so that its log could be read, so the other output formats
    // need a new one.
    auto again = StartTcpSim({"--baud", "9600"});
    QVERIFY(again);
    const CliRun text = RunCli(QStringList{"scan", "--ports", again->lineAddress()} + args);
    QCOMPARE(text.exitCode, 0);
    // The text form puts the word "server" where a rate would stand.
    QVERIFY2(text.out.contains(rate.isEmpty() ? QStringLiteral(" server  1") : QStringLiteral(" %1  1").arg(rate)), qPrintable(text.out));
    const CliRun json = RunCli(QStringList{"scan", "--ports", again->lineAddress(), "--format", "json"} + args);
    const QJsonValue baud = QJsonDocument::fromJson(json.out.toUtf8()).array().at(0)["baud"];
    // JSON uses null for the unknown rate, so a reader does not mistake it for a rate of 0.
    QVERIFY2(rate.isEmpty() ? baud.isNull() : baud.toInt() == rate.toInt(), qPrintable(json.out));
}

// Every sensor of a bus, though only the lowest answers the query at 250;
// a silent one and one that answers only with exceptions as they are.
void CliTest::scanListsEveryAddress_data()
{
    QTest::addColumn<bool>("overTcp");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("scanArgs");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QList<int>>("addresses");
    // 35 is both the last address of the range and a sensor, so a loop that ended one early would
    // miss it.
    QTest::newRow("pty, every address") << false << QStringList{"--address", "2,5,35", "--baud", "19200", "--match-rate"}
                                       << QStringList{"--bauds", "9600,19200", "--addresses", "1-35"} << "19200" << QList<int>{2, 5, 35};
    // 2 is outside the list and is expected all the same, because the query finds the lowest
    // sensor. Of the listed addresses only 5 has one.
    QTest::newRow("pty, some addresses") << false << QStringList{"--address", "2,5,35", "--baud", "19200", "--match-rate"}
                                        << QStringList{"--bauds", "19200", "--addresses", "3-5,9"} << "19200" << QList<int>{2, 5};
    // Address 3 stays silent and is left out. Address 4 replies with exception 2, which still
    // proves that a sensor is there, so it is listed. Nobody is at 5 and 6.
    QTest::newRow("tcp, silent and exception") << true
                                              << QStringList{"--address", "1-4", "--silent-address", "3", "--exception-address", "4:2"}
                                              << QStringList{"--addresses", "1-6"} << "" << QList<int>{1, 2, 4};
}

void CliTest::scanListsEveryAddress()
{
    QFETCH(bool, overTcp);
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, scanArgs);
    QFETCH(QString, rate);
    QFETCH(QList<int>, addresses);
    auto bus = overTcp ? StartTcpSim(simArgs) : StartSim(simArgs);
    QVERIFY(bus);
    const QString port = bus->lineAddress();
    // A short time-out, because each address without a sensor costs a wait.
    const CliRun run = RunCli(QStringList{"scan", "--ports", port, "-t", "300", "--format", "csv"} + scanArgs);
    QCOMPARE(run.exitCode, 0);
    QStringList expected{"port,device,baud,address"};
    for (const int address : addresses)
        expected.append(QStringLiteral("%1,%1,%2,%3").arg(port, rate).arg(address));
    // Compares the order as well: the addresses come out ascending.
    QCOMPARE(CsvRows(run.out), expected);
}

void CliTest::addressListRefused_data()
{
    QTest::addColumn<QString>("list");
    // Too low, backwards, too high, not a number, an empty entry and a dash without ends. Each
    // text also serves as the name of its row.
    for (const char* list : {"0-3", "5-2", "1-256", "x", "1,,a", "-"})
        QTest::newRow(list) << QString::fromLatin1(list);
}

void CliTest::addressListRefused()
{
    QFETCH(QString, list);
    // The list is checked before the port is used, so /dev/null is good enough here.
    const CliRun run = RunCli({"scan", "--ports", "/dev/null", "--addresses", list});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("invalid value for --addresses"), qPrintable(run.err));
}

void CliTest::tcpAddressRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no port") << QStringList{"read", "-p", "tcp://127.0.0.1"} << "the port number is missing";
    QTest::newRow("port 0") << QStringList{"read", "-p", "tcp://127.0.0.1:0"} << "\"0\" is not valid: it must be 1 to 65535";
    // One above 65535, the highest TCP port number.
    QTest::newRow("port too high") << QStringList{"read", "-p", "tcp://127.0.0.1:65536"} << "\"65536\" is not valid";
    QTest::newRow("empty host") << QStringList{"read", "-p", "tcp://:4001"} << "the host name or IP address is missing";
    QTest::newRow("in a scan") << QStringList{"scan", "--ports", "tcp://:4001"} << "the host name or IP address is missing";
}

void CliTest::tcpAddressRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    const CliRun run = RunCli(args);
    // An address that cannot be right is an error of the command line (1). A well-formed one that
    // leads nowhere gives 2, as the next test shows.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("invalid port address tcp://") && run.err.contains(reason), qPrintable(run.err));
}

void CliTest::tcpServerUnavailable_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused") << QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedTcpPort()) << "connection was refused";
    // The ending .invalid is reserved and never given out, so the name does not resolve on any
    // normal network.
    QTest::newRow("unknown host") << QStringLiteral("tcp://pv28d4n-no-such-host.invalid:4001") << "does not resolve";
}

void CliTest::tcpServerUnavailable()
{
    QFETCH(QString, address);
    QFETCH(QString, reason);
    const CliRun run = RunCli({"read", "-p", address});
    QCOMPARE(run.exitCode, 2);
    // The message repeats the address as given, which tells the user which port it is about.
    QVERIFY2(run.err.contains("cannot open " + address) && run.err.contains(reason), qPrintable(run.err));
}

// set writes and then reads back: the server closes the connection in between.
void CliTest::tcpConnectionDropped()
{
    // The one reply allowed goes to the write, so the connection is gone when the program wants to
    // read back.
    auto sim = StartTcpSim({"--drop-connection-after", "1"});
    QVERIFY(sim);
    const CliRun run = RunCli({"set", "co2_scale", "1.05", "-p", sim->lineAddress()});
    // 2 for the lost line, not 6: nothing was read back, so there is no value that could differ.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("the line was lost"), qPrintable(run.err));
}

// A server that closes each connection after two replies: watch takes the
// next connection, as the agent does, and loses no poll.
void CliTest::watchReconnects()
{
    auto sim = StartTcpSim({"--drop-connection-after", "2"});
    QVERIFY(sim);
    const CliRun run = RunCli({"watch", "--count", "10", "--interval", "100", "-p", sim->lineAddress()});
    QCOMPARE(run.exitCode, 0);
    const QStringList rows = CsvRows(run.out);
    QCOMPARE(rows.size(), 11);
    for (int i = 1; i < rows.size(); ++i)
        QVERIFY2(rows[i].endsWith(','), qPrintable(run.out));
    QVERIFY2(run.err.contains("polls: 10, answered: 10 (100.0%)"), qPrintable(run.err));
    // Ten polls at two per connection: the line is lost after polls 2, 4, 6 and 8. The close after
    // poll 10 is not counted, since no poll follows it.
    QVERIFY2(run.err.contains("line lost: 4, opened again: 4"), qPrintable(run.err));
}

// The server goes away during a watch: the polls say why, and the watch ends
// with exit code 2 unless the server is back before its last poll.
void CliTest::watchOverALostServer_data()
{
    QTest::addColumn<bool>("serverReturns");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("summary");
    QTest::newRow("server gone") << false << 2 << "the line did not come back: cannot open tcp://";
    QTest::newRow("server back") << true << 0 << "line lost: 1, opened again: 1";
}

void CliTest::watchOverALostServer()
{
    QFETCH(bool, serverReturns);
    QFETCH(int, exitCode);
    QFETCH(QString, summary);
    auto sim = StartTcpSim();
    QVERIFY(sim);
    const QString address = sim->lineAddress();
    const auto port = static_cast<quint16>(address.section(':', -1).toUInt());
    QProcess watch;
    watch.setProcessEnvironment(Environment("C.UTF-8"));
    // 100 polls at 100 ms last about ten seconds, which leaves time to stop the server and start
    // it again before the last poll. No retries and a short time-out keep the failed polls quick.
    watch.start(QStringLiteral(PV28D4N_CLI_PATH), {"watch", "--count", "100", "--interval", "100", "-r", "0", "-t", "300", "-p", address});
    QVERIFY(watch.waitForStarted());
    QString rows;
    // Adds new output to `rows` until `text` has occurred `count` times in all that was read so
    // far, or 30 seconds have passed. The result tells which of the two ended the loop.
    const auto waitForRows = [&](const QString& text, int count) {
        QDeadlineTimer deadline(30000);
        while (rows.count(text) < count && !deadline.hasExpired()) {
            watch.waitForReadyRead(200);
            rows += QString::fromUtf8(watch.readAllStandardOutput());
        }
        return rows.count(text) >= count;
    };
    // A comma right before the line end is an empty error column, so this waits for three good
    // polls before the server is taken away.
    QVERIFY2(waitForRows(QStringLiteral(",\n"), 3), qPrintable(rows));
    QCOMPARE(sim->stop(), 0);
    // Two such rows show that the watch goes on polling after the loss instead of giving up at the
    // first failure.
    QVERIFY2(waitForRows(QStringLiteral("the connection was refused"), 2), qPrintable(rows));
    // Declared outside the branch so that the second simulator lives until the watch has ended.
    std::unique_ptr<SimProcess> back;
    if (serverReturns) {
        back = std::make_unique<SimProcess>();
        QVERIFY(back->startServing({}, SimProcess::Line::Tcp, port));
    }
    QVERIFY(watch.waitForFinished(kRunWaitMs));
    // Read after the process has finished, so the row count below covers the last polls too.
    rows += QString::fromUtf8(watch.readAllStandardOutput());
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    QCOMPARE(watch.exitCode(), exitCode);
    QVERIFY2(err.contains(summary), qPrintable(err));
    const QStringList lines = CsvRows(rows);
    // The header and one row for each of the 100 polls, whether it succeeded or not.
    QCOMPARE(lines.size(), 101);
    // The last poll succeeds only if the server came back, which is also what decides the exit
    // code.
    QCOMPARE(lines.last().endsWith(','), serverReturns);
}

// Needs no display: the tests only start processes and read their output, so a QCoreApplication is
// enough.
QTEST_GUILESS_MAIN(CliTest)
#include "cli_test.moc"
