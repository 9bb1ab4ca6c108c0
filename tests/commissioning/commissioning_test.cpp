/*
 * Unit tests of the logic behind a commissioning round, with made-up register replies and no bus
 * or child process. The helper functions build register lists and finished rows. The check tests
 * feed such replies to a SensorCheck one at a time, while the address and name tests go through
 * tables of inputs and expected results. The last two tests turn rows into a sheet and an agent
 * file, and compare the text to the character where its format matters. Each test builds its own
 * objects and temporary folder, so they can run in any order.
 */
#include <QTemporaryDir>
#include <QTest>

#include "commissioning/address_plan.h"
#include "commissioning/agent_file.h"
#include "commissioning/agent_names.h"
#include "commissioning/sensor_check.h"
#include "commissioning/site_sheet.h"

using namespace commissioning;

namespace {

using Kind = CheckReply::Kind;

// A well-formed values reply has five registers. Only the first varies, so a test can make two
// readings of one sensor differ.
QList<std::uint16_t> ValueRegisters(std::uint16_t first = 2500)
{
    return {first, 6000, 1000, 400, 10000};
}

// Changing the first register is enough to make the reply look like another sensor's parameters.
QList<std::uint16_t> ParameterRegisters(std::uint16_t first = 10000)
{
    return {first, 10000, 0, 0, 45000, 0, 5000, 0, 0, 10000, 0, 0, 0};
}

// A failed row gets no agent name, only a failure text, whose comma makes the sheet quote that
// field. Names are made with no used names given, so two rows with the same label would share a
// name.
CommissionedSensor Row(int sequence, int address, const QString& label, SensorOutcome outcome = SensorOutcome::Done)
{
    CommissionedSensor row;
    row.sequence = sequence;
    row.address = address;
    row.label = label;
    row.agentName = outcome == SensorOutcome::Done ? AgentSensorName(label, address, {}) : QString();
    row.port = QStringLiteral("/dev/ttyUSB0");
    row.baud = 9600;
    row.time = QDateTime(QDate(2026, 3, 4), QTime(10, 11, 12));
    // Raw register values, as ValueRegisters() gives them; the sheet test expects them scaled.
    row.values = std::array<std::uint16_t, 5>{2500, 6000, 1000, 400, 10000};
    row.outcome = outcome;
    if (outcome == SensorOutcome::Failed)
        row.failure = QStringLiteral("kept its address, for now");
    return row;
}

}  // namespace

class CommissioningTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs a slot ending in _data first, to fill the table for the slot of the same name
    // without the ending.
    void checkVerdicts_data();
    void checkVerdicts();
    void checkKeepsWhatOneSensorAnswered();
    void nextFreeAddress_data();
    void nextFreeAddress();
    void agentNames_data();
    void agentNames();
    void sheetHasHeaderAndOneLinePerRow();
    void agentFileKeepsEarlierBusesAndLeavesFailedRowsOut();
};

// Each case: the replies in order (values, parameters, values, parameters)
// and the verdict after the last.
void CommissioningTest::checkVerdicts_data()
{
    QTest::addColumn<QList<CheckReply>>("replies");
    QTest::addColumn<CheckVerdict>("verdict");
    const CheckReply values{Kind::Clean, ValueRegisters()};
    const CheckReply parameters{Kind::Clean, ParameterRegisters()};
    QTest::newRow("one sensor") << QList<CheckReply>{values, parameters, values, parameters} << CheckVerdict::OneSensor;
    // A measured value may move between two reads, here from 2500 to 2600, without counting as a
    // second sensor. Parameters may not, as the case with 10000 and then 9000 shows.
    QTest::newRow("values change, parameters stay")
        << QList<CheckReply>{values, parameters, {Kind::Clean, ValueRegisters(2600)}, parameters} << CheckVerdict::OneSensor;
    QTest::newRow("still checking") << QList<CheckReply>{values, parameters} << CheckVerdict::NeedMore;
    QTest::newRow("garbled first reply") << QList<CheckReply>{{Kind::Damaged, {}}} << CheckVerdict::Collision;
    QTest::newRow("garbled last reply") << QList<CheckReply>{values, parameters, values, {Kind::Damaged, {}}} << CheckVerdict::Collision;
    QTest::newRow("two sets of parameters, taking turns")
        << QList<CheckReply>{values, parameters, values, {Kind::Clean, ParameterRegisters(9000)}} << CheckVerdict::Collision;
    // An undamaged reply of the wrong length counts as a collision too.
    QTest::newRow("too few registers") << QList<CheckReply>{{Kind::Clean, {1, 2}}} << CheckVerdict::Collision;
    QTest::newRow("went away") << QList<CheckReply>{values, {Kind::Silent, {}}} << CheckVerdict::Gone;
}

void CommissioningTest::checkVerdicts()
{
    QFETCH(QList<CheckReply>, replies);
    QFETCH(CheckVerdict, verdict);
    SensorCheck check;
    check.Reset();
    CheckVerdict last = CheckVerdict::NeedMore;
    for (const CheckReply& reply : replies) {
        // Every reply before the last must leave the check undecided, so a verdict that comes too
        // early fails here even if it is the right one.
        QCOMPARE(last, CheckVerdict::NeedMore);
        last = check.Add(reply);
    }
    QCOMPARE(last, verdict);
}

// Reads alternate between values and parameters, and a check just constructed is ready without
// Reset(). The values kept are those of the later read: 2512, not 2500.
void CommissioningTest::checkKeepsWhatOneSensorAnswered()
{
    SensorCheck check;
    QCOMPARE(check.NextRead(), CheckRead::Values);
    check.Add({Kind::Clean, ValueRegisters(2500)});
    QCOMPARE(check.NextRead(), CheckRead::Parameters);
    check.Add({Kind::Clean, ParameterRegisters(12345)});
    check.Add({Kind::Clean, ValueRegisters(2512)});
    QCOMPARE(check.Add({Kind::Clean, ParameterRegisters(12345)}), CheckVerdict::OneSensor);
    QCOMPARE(check.Values()[0], 2512);
    QCOMPARE(check.Parameters()[0], 12345);
    check.Reset();
    QCOMPARE(check.NextRead(), CheckRead::Values);
}

void CommissioningTest::nextFreeAddress_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("factory");
    QTest::addColumn<QList<int>>("taken");
    QTest::addColumn<int>("next");
    QTest::newRow("first is free") << 10 << 1 << QList<int>{} << 10;
    // The search goes upwards from the first address and stops at the first gap: 10 and 11 are
    // taken, so 12 is given and 13 never matters.
    QTest::newRow("past the taken") << 10 << 1 << QList<int>{10, 11, 13} << 12;
    QTest::newRow("past the factory address") << 1 << 1 << QList<int>{} << 2;
    QTest::newRow("the last address") << 35 << 1 << QList<int>{} << 35;
    // 35 is the highest address given. With 34 and 35 both taken the result is 0, which stands for
    // no address; the search does not wrap round to lower ones.
    QTest::newRow("none left") << 34 << 1 << QList<int>{34, 35} << 0;
}

void CommissioningTest::nextFreeAddress()
{
    QFETCH(int, first);
    QFETCH(int, factory);
    QFETCH(QList<int>, taken);
    QFETCH(int, next);
    QCOMPARE(NextFreeAddress(first, factory, QSet<int>(taken.begin(), taken.end())), next);
}

void CommissioningTest::agentNames_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("used");
    QTest::addColumn<QString>("name");
    QTest::newRow("valid as it is") << "3F-east-meeting" << QStringList{} << "3f-east-meeting";
    // Letters become lower case, each run of other signs becomes one hyphen, and none is left at
    // either end.
    QTest::newRow("blanks and signs") << "  Hall / North #2 " << QStringList{} << "hall-north-2";
    QTest::newRow("underscore kept") << "roof_top" << QStringList{} << "roof_top";
    // With no usable character left, the name is built from the address, which agentNames() passes
    // as 12.
    QTest::newRow("Chinese only") << QStringLiteral("三楼会议室") << QStringList{} << "sensor-12";
    QTest::newRow("Chinese and digits") << QStringLiteral("3楼-东") << QStringList{} << "3";
    QTest::newRow("clash") << "Hall North" << QStringList{"hall-north"} << "hall-north-2";
    QTest::newRow("second clash") << "hall north" << QStringList{"hall-north", "hall-north-2"} << "hall-north-3";
    QTest::newRow("too long") << QString(70, u'a') << QStringList{} << QString(64, u'a');
    // The name is cut to make room for the suffix, so it stays within 64 characters: 62 letters
    // and "-2".
    QTest::newRow("too long, clash") << QString(70, u'a') << QStringList{QString(64, u'a')} << QString(62, u'a') + "-2";
}

void CommissioningTest::agentNames()
{
    QFETCH(QString, label);
    QFETCH(QStringList, used);
    QFETCH(QString, name);
    QCOMPARE(AgentSensorName(label, 12, used), name);
}

void CommissioningTest::sheetHasHeaderAndOneLinePerRow()
{
    const QStringList lines = SheetText({Row(1, 10, "hall, north"), Row(2, 11, "", SensorOutcome::Failed)}).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith("sequence,label,agent_name,address,port,baud,time,temperature_c,"));
    QVERIFY(lines[0].endsWith(",outcome,failure"));
    // The raw registers appear scaled: 2500 as 25.00, 6000 as 60.00, 1000 as 10000 and 10000 as
    // 100.00, while 400 stays. Fields for which Row() sets nothing stay empty, so the number of
    // columns is the same.
    QCOMPARE(lines[1], "1,\"hall, north\",hall-north,10,/dev/ttyUSB0,9600,2026-03-04T10:11:12,25.00,60.00,10000,400,100.00,"
                       ",,,,,,,,,,,,done,");
    QVERIFY(lines[2].endsWith(",failed,\"kept its address, for now\""));

    QTemporaryDir folder;
    const QString path = folder.filePath("sheet.csv");
    QString error;
    QVERIFY(WriteSheet({Row(1, 10, "a")}, path, &error));
    // The folder is not created on the way: the write fails and gives a reason.
    QVERIFY(!WriteSheet({Row(1, 10, "a")}, folder.filePath("missing/sheet.csv"), &error));
    QVERIFY(!error.isEmpty());
}

void CommissioningTest::agentFileKeepsEarlierBusesAndLeavesFailedRowsOut()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("agent.toml");
    QString existing;
    QString error;
    // A file that does not exist yet reads as empty text and is no error, so a first round needs
    // no special case.
    QVERIFY(ReadAgentFile(path, &existing, &error));
    QVERIFY(existing.isEmpty());
    QVERIFY(WriteAgentFile(path, existing, "/dev/ttyUSB0", 9600, {Row(1, 10, "Hall North"), Row(2, 11, "x", SensorOutcome::Failed)}, &error));
    QVERIFY(ReadAgentFile(path, &existing, &error));
    // The label follows the name as a TOML comment, and the failed sensor at address 11 leaves no
    // trace.
    QCOMPARE(existing, "[[bus]]\nport = \"/dev/ttyUSB0\"\nbaud = 9600\n\n[[bus.sensor]]\naddress = 10\nname = \"hall-north\"  # Hall North\n");
    QCOMPARE(AgentNamesIn(existing), QStringList{"hall-north"});
    // The earlier text is passed back in and must come out unchanged at the start of the file,
    // with the new bus after a blank line.
    QVERIFY(WriteAgentFile(path, existing, "tcp://10.0.0.5:4001", 19200, {Row(1, 3, "store")}, &error));
    QString both;
    QVERIFY(ReadAgentFile(path, &both, &error));
    QVERIFY(both.startsWith(existing + "\n[[bus]]\nport = \"tcp://10.0.0.5:4001\"\nbaud = 19200\n"));
    QCOMPARE(AgentNamesIn(both), (QStringList{"hall-north", "store"}));
}

// The guiless main needs no display. The moc output is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CommissioningTest)
#include "commissioning_test.moc"
