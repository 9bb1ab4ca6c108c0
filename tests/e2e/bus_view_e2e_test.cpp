#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QtTest>

#include "app/bus_view_dialog.h"
#include "app/window_extras.h"
#include "e2e_fixture.h"

namespace {

// Generous for a loaded machine; the program's own margin is 100 ms.
constexpr int kTestMarginMs = 300;
constexpr int kRowsWaitMs = 30000;
constexpr int kValueColumn = 1;
constexpr int kTimeColumn = 6;

QString Cell(const app::BusViewDialog& dialog, int address, int column)
{
    const int row = dialog.RowOf(address);
    const QTableWidgetItem* item = row >= 0 ? dialog.Table().item(row, column) : nullptr;
    return item ? item->text() : QString();
}

}  // namespace

// The bus view with the real window: COM1 is a simulator with sensors at
// 1 to 8; the window polls address 1 until the view takes the line.
class BusViewE2eTest : public QObject {
    Q_OBJECT
private:
    static app::BusViewDialog* OpenWithRunningCycle(E2eSession& session)
    {
        session.Program().Extras().SetBusViewMarginMs(kTestMarginMs);
        session.SetText("txtTimerSet", "200");
        session.Click("cmdOneM");
        return session.Program().Extras().OpenBusView();
    }

private slots:
    // Both windows are offered by the port frame's menu; each takes the line
    // when it opens and gives it back when it closes.
    void portFrameMenuOpensTheBusViewAndTheRound()
    {
        E2eSession session({"--address", "1-2"});
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        QMenu menu;
        session.Program().Extras().FillMenu("Frame5", menu);
        QStringList texts;
        for (QAction* action : menu.actions())
            texts << action->text();
        for (const QString& text : {QStringLiteral("总线一览…"), QStringLiteral("批量编址…")}) {
            QVERIFY2(texts.contains(text), qPrintable(texts.join(", ")));
            menu.actions().at(texts.indexOf(text))->trigger();
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QVERIFY(!session.Program().MSComm1().PortOpen());
            dialog->reject();
            QTRY_VERIFY_WITH_TIMEOUT(session.Program().MSComm1().PortOpen(), kReplyWaitMs);
        }
    }

    void rowsOfTheSensorsAndTheChosenAddressGoToTheWindow()
    {
        E2eSession session({"--address", "1-8", "--no-drift"});
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        seriallink::MSComm& comm = session.Program().MSComm1();
        app::BusViewDialog* dialog = OpenWithRunningCycle(session);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLineEdit*>("busViewAddresses")->text(), QString("1-32"));
        QVERIFY(dialog->Walking());
        QVERIFY(!comm.PortOpen());
        QVERIFY(!session.Program().Sensor().Timer2().isActive());
        const int polls = session.Text("lblCounter").toInt();

        dialog->SetAddressesText("1-10");
        QVERIFY(dialog->StartWalk());
        QTRY_COMPARE_WITH_TIMEOUT(dialog->Table().rowCount(), 8, kRowsWaitMs);
        for (int address = 1; address <= 8; ++address) {
            QCOMPARE(dialog->AddressAt(address - 1), address);
            // Each simulated sensor starts one step above the one before.
            QCOMPARE(Cell(*dialog, address, kValueColumn), QString("25.0%1").arg(address - 1));
            QVERIFY(!Cell(*dialog, address, kTimeColumn).isEmpty());
        }
        QCOMPARE(dialog->RowOf(9), -1);
        // The window's cycle stays held and its port closed while the view reads.
        QCOMPARE(session.Text("lblCounter").toInt(), polls);
        QVERIFY(!comm.PortOpen());

        QSignalSpy closed(dialog, &QDialog::finished);
        dialog->Choose(dialog->RowOf(5));
        QCOMPARE(closed.size(), 1);
        QCOMPARE(session.Text("txtStationID"), QString("5"));
        QTRY_VERIFY_WITH_TIMEOUT(comm.PortOpen(), kReplyWaitMs);
        QCOMPARE(comm.CommPort(), 1);
        QCOMPARE(session.Text("Combo1"), QString("COM1"));
        QVERIFY(session.Program().Sensor().Timer2().isActive());
        // The window's own commands now read the chosen sensor.
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("txtValue(0)"), QString("25.04"), 10 * kReplyWaitMs);
        session.Click("cmdStopOnce");
        QVERIFY(session.Messages().isEmpty());
    }

    // The view reads at the rate of the window's list; closing it gives the
    // window its port and cycle back with the device address untouched.
    void closingGivesTheWindowItsLineBack()
    {
        E2eSession session({"--match-rate", "--baud", "19200", "--address", "1-8"}, "1,19200\r\n");
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        seriallink::MSComm& comm = session.Program().MSComm1();
        app::BusViewDialog* dialog = OpenWithRunningCycle(session);
        dialog->SetAddressesText("8, 2");
        QVERIFY(dialog->StartWalk());
        QTRY_COMPARE_WITH_TIMEOUT(dialog->Table().rowCount(), 2, kRowsWaitMs);
        QCOMPARE(dialog->AddressAt(0), 2);
        QCOMPARE(dialog->AddressAt(1), 8);

        dialog->SetAddressesText("1-300");
        QVERIFY(!dialog->StartWalk());
        QVERIFY(dialog->StatusText().contains("300"));
        QVERIFY(!dialog->Walking());

        const int polls = session.Text("lblCounter").toInt();
        dialog->reject();  // "关闭"
        QTRY_VERIFY_WITH_TIMEOUT(comm.PortOpen(), kReplyWaitMs);
        QCOMPARE(comm.CommPort(), 1);
        QCOMPARE(session.Text("Combo2"), QString("19200"));
        QCOMPARE(session.Text("txtStationID"), QString("1"));
        QTRY_VERIFY_WITH_TIMEOUT(session.Text("lblCounter").toInt() >= polls + 2, 10 * kReplyWaitMs);
        session.Click("cmdStopOnce");
        QVERIFY(session.Messages().isEmpty());
    }
};

QTEST_MAIN(BusViewE2eTest)
#include "bus_view_e2e_test.moc"
