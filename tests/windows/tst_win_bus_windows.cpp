// The bus view and the commissioning round as a Windows program, on the
// line the run was given (scripts/test-windows-window starts the simulator
// with sensors at 3 to 8 and three new sensors arriving at the factory
// address 1, once on COM1 and once over TCP). The bus view goes first: it
// only reads; the round then gives the arrivals 2, 9 and 10.

#include <QTableWidget>
#include <QtTest>

#include "app/bus_view_dialog.h"
#include "app/commissioning_dialog.h"
#include "app/window_extras.h"
#include "link/ms_comm.h"
#include "window_session.h"

namespace {

constexpr int kWaitMs = 60000;

QString Cell(const QTableWidget& table, int row, int column)
{
    const QTableWidgetItem* item = table.item(row, column);
    return item ? item->text() : QString();
}

}  // namespace

class TestWinBusWindows : public QObject {
    Q_OBJECT
private slots:
    void busViewListsTheSensorsAndHandsOneToTheWindow()
    {
        WindowSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.Program().Extras().SetBusViewMarginMs(300);
        app::BusViewDialog* dialog = session.Program().Extras().OpenBusView();
        QVERIFY(!session.Program().MSComm1().PortOpen());
        dialog->SetAddressesText("1-10");
        QVERIFY(dialog->StartWalk());
        QTRY_VERIFY2_WITH_TIMEOUT(dialog->Table().rowCount() == 7 && dialog->Walk().Plan().FirstPassDone(),
                                  qPrintable(dialog->StatusText()), kWaitMs);
        const QList<int> addresses{1, 3, 4, 5, 6, 7, 8};
        for (int row = 0; row < addresses.size(); ++row)
            QCOMPARE(dialog->AddressAt(row), addresses.at(row));
        // The arrival at 1 starts as a sensor at 101 would; the others one step above the one before.
        QCOMPARE(Cell(dialog->Table(), 0, 1), QString("26.00"));
        QCOMPARE(Cell(dialog->Table(), 1, 1), QString("25.02"));
        dialog->Choose(dialog->RowOf(4));
        QCOMPARE(session.Text("txtStationID"), QString("4"));
        QTRY_VERIFY_WITH_TIMEOUT(session.Program().MSComm1().PortOpen(), kReplyWaitMs);
        session.Click("comDoOnce");
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("txtValue(0)"), QString("25.03"), kReplyWaitMs);
        QVERIFY(session.Messages().isEmpty());
    }

    void roundAddressesTheArrivals()
    {
        WindowSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        app::CommissioningDialog* dialog = session.Program().Extras().OpenCommissioning();
        QVERIFY(!session.Program().MSComm1().PortOpen());
        dialog->SetCount(3);
        dialog->StartRound();
        for (const QString& label : {QStringLiteral("3F-东-会议室"), QStringLiteral("二楼走廊"), QStringLiteral("roof-north")}) {
            QTRY_VERIFY2_WITH_TIMEOUT(dialog->LabelAsked(), qPrintable(dialog->StatusText() + " " + dialog->NoteText()),
                                      kWaitMs);
            QCOMPARE(dialog->EnterLabel(label), QString());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->RoundRunning(), kWaitMs);
        QCOMPARE(dialog->Table().rowCount(), 3);
        const QStringList addresses{"2", "9", "10"};
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(Cell(dialog->Table(), row, 2), addresses.at(row));
            QCOMPARE(Cell(dialog->Table(), row, 8), QString("完成"));
        }
        QTemporaryDir folder;
        QCOMPARE(dialog->SaveSheet(folder.filePath("site.csv")), QString());
        QCOMPARE(dialog->SaveAgentFile(folder.filePath("agent.toml")), QString());
        QCOMPARE(dialog->SaveReport(folder.filePath("site.pdf")), QString());
        QVERIFY(QFileInfo(folder.filePath("site.pdf")).size() > 0);
        dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(session.Program().MSComm1().PortOpen(), kReplyWaitMs);
        QVERIFY(session.Messages().isEmpty());
    }
};

QTEST_MAIN(TestWinBusWindows)
#include "tst_win_bus_windows.moc"
