#include <QTableWidget>
#include <QtTest>

#include "app/commissioning_dialog.h"
#include "app/window_extras.h"
#include "e2e_fixture.h"

namespace {

constexpr int kRoundWaitMs = 30000;
// Longer than the round's check that nothing answers at the factory address
// any more (a read with its retries), so that the next sensor never arrives
// inside it.
const char* const kArrivalDelay = "1500";
constexpr int kLabelColumn = 1;
constexpr int kAddressColumn = 2;
constexpr int kTemperatureColumn = 3;
constexpr int kOutcomeColumn = 8;

QString Cell(const app::CommissioningDialog& dialog, int row, int column)
{
    const QTableWidgetItem* item = dialog.Table().item(row, column);
    return item ? item->text() : QString();
}

QString FileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// The round in the real window: COM1 is a simulated bus with a sensor
// already at 3, where new sensors arrive at the factory address 1 one at a
// time; the window polls address 1 until the round takes the line.
class CommissioningE2eTest : public QObject {
    Q_OBJECT
private:
    static app::CommissioningDialog* OpenWithRunningCycle(E2eSession& session)
    {
        session.SetText("txtTimerSet", "200");
        session.Click("cmdOneM");
        return session.Program().Extras().OpenCommissioning();
    }

    static void Label(app::CommissioningDialog& dialog, const QString& label)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(dialog.LabelAsked(), qPrintable(dialog.StatusText() + " / " + dialog.NoteText()),
                                  kRoundWaitMs);
        QCOMPARE(dialog.EnterLabel(label), QString());
    }

private slots:
    void threeSensorsAddressedLabelledAndSaved()
    {
        E2eSession session({"--arrivals", "3", "--address", "3", "--no-drift", "--arrival-delay", kArrivalDelay});
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        seriallink::MSComm& comm = session.Program().MSComm1();
        app::CommissioningDialog* dialog = OpenWithRunningCycle(session);
        QVERIFY(dialog);
        QVERIFY(!comm.PortOpen());
        QVERIFY(!session.Program().Sensor().Timer2().isActive());
        const commissioning::RoundSettings fields = dialog->SettingsFromFields();
        QCOMPARE(fields.port, QString("COM1"));
        QCOMPARE(fields.baud, 9600);
        QCOMPARE(fields.factoryAddress, 1);
        QCOMPARE(fields.firstAddress, 2);

        dialog->SetCount(3);
        dialog->StartRound();
        QVERIFY(dialog->RoundRunning());
        Label(*dialog, QStringLiteral("3F-east-meeting"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->LabelAsked(), kRoundWaitMs);
        QVERIFY(!dialog->EnterLabel(QStringLiteral("3F-east-meeting")).isEmpty());  // used before
        QVERIFY(dialog->LabelAsked());
        QCOMPARE(dialog->EnterLabel(QStringLiteral("二楼走廊")), QString());
        Label(*dialog, QStringLiteral("roof north"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->RoundRunning(), kRoundWaitMs);

        QCOMPARE(dialog->Table().rowCount(), 3);
        const QStringList labels{"3F-east-meeting", "二楼走廊", "roof north"};
        const QStringList addresses{"2", "4", "5"};  // 3 answers already
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(Cell(*dialog, row, kLabelColumn), labels.at(row));
            QCOMPARE(Cell(*dialog, row, kAddressColumn), addresses.at(row));
            QCOMPARE(Cell(*dialog, row, kOutcomeColumn), QString("完成"));
            // Arrival I starts as a sensor at 100 + I would.
            QCOMPARE(Cell(*dialog, row, kTemperatureColumn), QString("26.0%1").arg(row));
        }
        // The window stays off the line until the round's window closes.
        QVERIFY(!comm.PortOpen());

        QTemporaryDir folder;
        const QString sheet = folder.filePath("site.csv");
        const QString agent = folder.filePath("agent.toml");
        const QString report = folder.filePath("site.pdf");
        QCOMPARE(dialog->SaveSheet(sheet), QString());
        QCOMPARE(dialog->SaveAgentFile(agent), QString());
        QCOMPARE(dialog->SaveReport(report), QString());
        const QStringList sheetLines = FileText(sheet).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(sheetLines.size(), 4);
        QVERIFY(sheetLines.at(2).contains(QStringLiteral("二楼走廊")));
        const QString agentText = FileText(agent);
        QCOMPARE(agentText.count("[[bus.sensor]]"), 3);
        for (const QString& address : addresses)
            QVERIFY(agentText.contains("address = " + address));
        QVERIFY(FileText(report).startsWith("%PDF"));

        dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(comm.PortOpen(), kReplyWaitMs);
        QCOMPARE(comm.CommPort(), 1);
        QVERIFY(session.Program().Sensor().Timer2().isActive());
        session.Click("cmdStopOnce");
        QVERIFY(session.Messages().isEmpty());
    }

    // A sensor that keeps its factory address is listed as failed and its
    // address is given to no one else.
    void aSensorThatKeepsItsAddressIsAFailedRow()
    {
        E2eSession session({"--arrivals", "2", "--stubborn-arrival", "2", "--no-drift", "--arrival-delay", kArrivalDelay});
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        app::CommissioningDialog* dialog = OpenWithRunningCycle(session);
        dialog->SetCount(2);
        dialog->StartRound();
        Label(*dialog, QStringLiteral("first"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->RoundRunning(), kRoundWaitMs);
        QCOMPARE(dialog->Table().rowCount(), 2);
        QCOMPARE(Cell(*dialog, 0, kOutcomeColumn), QString("完成"));
        QVERIFY(Cell(*dialog, 1, kOutcomeColumn).startsWith(QStringLiteral("失败")));
        QCOMPARE(Cell(*dialog, 1, kAddressColumn), QString("3"));
        // The round's own words, in the window's language.
        QVERIFY2(dialog->NoteText().contains(QStringLiteral("未接受地址 3")), qPrintable(dialog->NoteText()));

        QTemporaryDir folder;
        const QString agent = folder.filePath("agent.toml");
        QCOMPARE(dialog->SaveAgentFile(agent), QString());
        QCOMPARE(FileText(agent).count("[[bus.sensor]]"), 1);
        QCOMPARE(dialog->SaveSheet(folder.filePath("site.csv")), QString());
        dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(session.Program().MSComm1().PortOpen(), kReplyWaitMs);
        session.Click("cmdStopOnce");
    }
};

QTEST_MAIN(CommissioningE2eTest)
#include "commissioning_e2e_test.moc"
