// The window with COM1 mapped to a serial device server: the simulated sensor
// serving RTU over TCP on loopback.
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QtTest>
#include <unistd.h>

#include "app/message_box.h"
#include "e2e_fixture.h"
#include "link/ms_comm.h"

namespace {

constexpr int kComeBackWaitMs = 10000;
const QString kPortClosedMessage = QStringLiteral("打开串口出错，请确定串口是否已被占用");

int Number(const QString& text)
{
    return text.toInt();
}

// A loopback port on which nothing listens.
quint16 ClosedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// The window's events by kind.
struct EventLog {
    explicit EventLog(seriallink::MSComm& comm)
    {
        QObject::connect(&comm, &seriallink::MSComm::OnComm, &comm, [this, &comm] { ++byKind[comm.CommEvent()]; });
    }
    int Received() const { return byKind.value(seriallink::comEvReceive); }
    int Lost() const { return byKind.value(seriallink::comEventDeviceLost); }
    int Total() const
    {
        int total = 0;
        for (int count : byKind)
            total += count;
        return total;
    }
    QMap<int, int> byKind;
};

// A serial server on a host of its own: a network namespace joined to this
// one by a veth pair. Taking the server's side of the pair down is a cable
// pulled at the server: no FIN, no reset, nothing acknowledged. Needs root.
class ServerBehindACable {
public:
    ServerBehindACable()
        : namespace_(QStringLiteral("pv28d4n-e2e-%1").arg(QCoreApplication::applicationPid())),
          hostSide_(QStringLiteral("pv28h%1").arg(QCoreApplication::applicationPid() % 100000)),
          serverSide_(QStringLiteral("pv28s%1").arg(QCoreApplication::applicationPid() % 100000))
    {
        const QString ns = namespace_;
        ready_ = Ip({"netns", "add", ns}) && Ip({"link", "add", hostSide_, "type", "veth", "peer", "name", serverSide_}) &&
                 Ip({"link", "set", serverSide_, "netns", ns}) && Ip({"addr", "add", "10.213.77.1/30", "dev", hostSide_}) &&
                 Ip({"link", "set", hostSide_, "up"}) &&
                 Ip({"netns", "exec", ns, "ip", "addr", "add", "10.213.77.2/30", "dev", serverSide_}) &&
                 SetCable(true);
        if (!ready_)
            return;
        sim_.setProgram(QStringLiteral("ip"));
        sim_.setArguments({"netns", "exec", ns, PV28D4N_SIM_PATH, "--tcp", "10.213.77.2:4001"});
        sim_.start();
        ready_ = sim_.waitForReadyRead(10000) && sim_.readLine().startsWith("TCP ");
    }
    ~ServerBehindACable()
    {
        sim_.kill();
        sim_.waitForFinished();
        Ip({"link", "del", hostSide_});
        Ip({"netns", "del", namespace_});
    }
    bool Ready() const { return ready_; }
    static QString Address() { return QStringLiteral("tcp://10.213.77.2:4001"); }
    bool SetCable(bool plugged)
    {
        return Ip({"netns", "exec", namespace_, "ip", "link", "set", serverSide_, plugged ? "up" : "down"});
    }

private:
    static bool Ip(const QStringList& arguments)
    {
        QProcess ip;
        ip.start(QStringLiteral("ip"), arguments);
        return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
    }

    QString namespace_;
    QString hostSide_;
    QString serverSide_;
    QProcess sim_;
    bool ready_ = false;
};

QComboBox* PortList(E2eSession& session)
{
    return qobject_cast<QComboBox*>(session.Program().Window().Control("Combo1"));
}

QString ToolTipAfterDropDown(E2eSession& session, int entry)
{
    QComboBox* list = PortList(session);
    list->showPopup();
    const QString tip = list->itemData(entry, Qt::ToolTipRole).toString();
    list->hidePopup();
    return tip;
}

QString RefusedNote(quint16 port)
{
    return QStringLiteral("无法打开：127.0.0.1:%1 拒绝了连接。请检查端口号，并确认串口服务器工作在 TCP 服务器模式。")
        .arg(port);
}

}  // namespace

class TcpE2eTest : public QObject {
    Q_OBJECT
private slots:
    void cyclicPollingAt50ms()
    {
        const int kPolls = qEnvironmentVariableIntValue("PV28D4N_TCP_POLLS") > 0
                               ? qEnvironmentVariableIntValue("PV28D4N_TCP_POLLS")
                               : 1000;
        E2eSession session({}, "1,9600\r\n", SimProcess::Line::Tcp);
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        EventLog events(session.Program().MSComm1());
        session.SetText("txtTimerSet", "50");
        session.Click("cmdOneM");
        QTRY_VERIFY_WITH_TIMEOUT(Number(session.Text("lblCounter")) > kPolls, kPolls * 1000);
        session.Click("cmdStopOnce");
        // A reply still on its way is counted once it arrives.
        QTest::qWait(300);
        const int polls = Number(session.Text("lblCounter")) - 1;

        QCOMPARE(events.Total(), events.Received());
        QVERIFY(events.Received() <= polls);
        QVERIFY(events.Received() > 0);
        QCOMPARE(Number(session.Text("lblErrCounter")), 1 + events.Total());
        QVERIFY(session.Messages().isEmpty());
        QVERIFY(session.Program().MSComm1().PortOpen());
        qInfo("over TCP at 50 ms: %d polls, %d replies, reply ratio %.4f", polls, events.Received(),
              double(events.Received()) / polls);
    }

    // The port counts as open at once; the refused connection then closes it
    // as a vanished device would, and the entry's tooltip says why.
    void startUpWithTheServerRefusing()
    {
        const quint16 port = ClosedPort();
        const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
        qputenv("PV28D4N_COM2", address.toLocal8Bit());
        E2eSession session({}, "2,9600\r\n", SimProcess::Line::Tcp);
        seriallink::MSComm& comm = session.Program().MSComm1();
        QVERIFY(session.Program().State().PortReady);
        EventLog events(comm);
        QTRY_VERIFY_WITH_TIMEOUT(!comm.PortOpen(), kReplyWaitMs);
        QCOMPARE(events.Lost(), 1);
        session.Click("comDoOnce");
        QCOMPARE(session.Messages(), QStringList{kPortClosedMessage});
        QCOMPARE(session.FrontLamp(), QString("imgNotConnected"));
        QCOMPARE(ToolTipAfterDropDown(session, 1), address + "\n" + RefusedNote(port));
        QCOMPARE(ToolTipAfterDropDown(session, 0), session.Sim().lineAddress());
        qunsetenv("PV28D4N_COM2");
    }

    void aMalformedAddressDoesNotOpen()
    {
        qputenv("PV28D4N_COM2", "tcp://192.168.1.20");
        E2eSession session({}, "2,9600\r\n", SimProcess::Line::Tcp);
        QVERIFY(!session.Program().MSComm1().PortOpen());
        QVERIFY(session.Program().State().PortReady);
        session.Click("comDoOnce");
        QCOMPARE(session.Messages(), QStringList{kPortClosedMessage});
        QCOMPARE(ToolTipAfterDropDown(session, 1),
                 QString("tcp://192.168.1.20\n无法打开：地址无效：tcp://192.168.1.20: 缺少端口号（tcp://主机:端口）"));
        qunsetenv("PV28D4N_COM2");
    }

    // The server goes while the cycle polls, and the operator picks the port
    // again while it is away: refused, with the reason in the tooltip. When the
    // server is back the port opens by itself and the cycle goes on.
    void serverGoneMidCycleAndBack()
    {
        E2eSession session({}, "1,9600\r\n", SimProcess::Line::Tcp);
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        seriallink::MSComm& comm = session.Program().MSComm1();
        const quint16 port = session.Sim().tcpPort();
        EventLog events(comm);
        session.SetText("txtTimerSet", "50");
        session.Click("cmdOneM");
        QTRY_VERIFY_WITH_TIMEOUT(events.Received() >= 3, 10 * kReplyWaitMs);

        session.Sim().stop();
        QTRY_VERIFY_WITH_TIMEOUT(!comm.PortOpen(), kReplyWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(session.Messages(), QStringList{kPortClosedMessage}, kReplyWaitMs);
        QCOMPARE(events.Lost(), 1);
        const int pollsWhenGone = Number(session.Text("lblCounter"));

        session.Program().Setup().PortChoice();
        QTRY_VERIFY_WITH_TIMEOUT(!comm.PortOpen() && events.Lost() == 2, kReplyWaitMs);
        QCOMPARE(ToolTipAfterDropDown(session, 0), QStringLiteral("tcp://127.0.0.1:%1\n").arg(port) + RefusedNote(port));

        SimProcess back;
        QVERIFY2(back.startServing({}, SimProcess::Line::Tcp, port), qPrintable(back.problem()));
        QTRY_VERIFY_WITH_TIMEOUT(comm.PortOpen(), kComeBackWaitMs);
        const int received = events.Received();
        QTRY_VERIFY_WITH_TIMEOUT(Number(session.Text("lblCounter")) >= pollsWhenGone + 3, kComeBackWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(events.Received() >= received + 3, kComeBackWaitMs);
        session.Click("cmdStopOnce");
        QCOMPARE(session.Messages().count(kPortClosedMessage), session.Messages().size());
        QCOMPARE(ToolTipAfterDropDown(session, 0), QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    }

    // The server closes the connection again and again while the cycle polls
    // (as a one-client server does when another client takes it). Nobody
    // touches the window; each time the server accepts again, polling resumes.
    void serverClosingTheConnectionMidCycle_data()
    {
        QTest::addColumn<bool>("realMessageBoxes");
        QTest::newRow("messages recorded") << false;
        QTest::newRow("modal message boxes") << true;
    }

    void serverClosingTheConnectionMidCycle()
    {
        QFETCH(bool, realMessageBoxes);
        constexpr int kDrops = 3;
        constexpr int kResumeWithinMs = 1000;
        E2eSession session({"--drop-connection-after", "20"}, "1,9600\r\n", SimProcess::Line::Tcp);
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        if (realMessageBoxes)
            app::SetMessageBoxHook({});
        StuckBoxWatch stuckBoxes;
        seriallink::MSComm& comm = session.Program().MSComm1();
        EventLog events(comm);
        session.SetText("txtTimerSet", "100");
        session.Click("cmdOneM");

        for (int drop = 1; drop <= kDrops; ++drop) {
            QTRY_VERIFY2_WITH_TIMEOUT(events.Lost() >= drop, qPrintable(QString("drop %1 never came").arg(drop)),
                                      60 * kReplyWaitMs);
            QTRY_VERIFY2_WITH_TIMEOUT(comm.PortOpen(), qPrintable(QString("drop %1: not reopened").arg(drop)),
                                      kComeBackWaitMs);
            const int received = events.Received();
            QTRY_VERIFY2_WITH_TIMEOUT(events.Received() > received,
                                      qPrintable(QString("drop %1: the cycle did not resume").arg(drop)),
                                      kResumeWithinMs);
        }
        session.Click("cmdStopOnce");
        QVERIFY(!stuckBoxes.closedOne);
        QVERIFY(!app::MessageBoxOpen());
        if (!realMessageBoxes)
            QCOMPARE(session.Messages().count(kPortClosedMessage), session.Messages().size());
    }

    // The server is away for two seconds, refusing every connection, while
    // the port-closed message is shown as a modal box; when it accepts again
    // the cycle carries on by itself.
    void serverRefusingForAWhileUnderAModalBox()
    {
        E2eSession session({}, "1,9600\r\n", SimProcess::Line::Tcp);
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        app::SetMessageBoxHook({});
        StuckBoxWatch stuckBoxes;
        seriallink::MSComm& comm = session.Program().MSComm1();
        const quint16 port = session.Sim().tcpPort();
        EventLog events(comm);
        session.SetText("txtTimerSet", "100");
        session.Click("cmdOneM");
        QTRY_VERIFY_WITH_TIMEOUT(events.Received() >= 3, 10 * kReplyWaitMs);

        SimProcess back;
        bool backStarted = false;
        QTimer::singleShot(2000, this, [&] { backStarted = back.startServing({}, SimProcess::Line::Tcp, port); });
        session.Sim().stop();
        QTRY_VERIFY_WITH_TIMEOUT(backStarted, kComeBackWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(comm.PortOpen(), kComeBackWaitMs);
        const int received = events.Received();
        QTRY_VERIFY_WITH_TIMEOUT(events.Received() > received, 1000);
        session.Click("cmdStopOnce");
        QVERIFY(!stuckBoxes.closedOne);
        QCOMPARE(events.Lost(), 1);
    }

    // The cable at the server is pulled while the cycle polls: the requests
    // go unacknowledged and the port closes within 25 s, as keep-alive finds a
    // quiet connection that died; with the cable back the cycle carries on.
    void connectionBrokenWithoutAFin()
    {
        if (geteuid() != 0)
            QSKIP("needs root for a network namespace");
        ServerBehindACable server;
        if (!server.Ready())
            QSKIP("no network namespace could be made here");
        const QScopeGuard unmap([] { qunsetenv("PV28D4N_COM2"); });
        qputenv("PV28D4N_COM2", ServerBehindACable::Address().toLocal8Bit());
        E2eSession session({}, "2,9600\r\n", SimProcess::Line::Tcp);
        seriallink::MSComm& comm = session.Program().MSComm1();
        EventLog events(comm);
        session.SetText("txtTimerSet", "100");
        session.Click("cmdOneM");
        QTRY_VERIFY_WITH_TIMEOUT(events.Received() >= 3, 10 * kReplyWaitMs);

        QVERIFY(server.SetCable(false));
        QElapsedTimer pulled;
        pulled.start();
        QTRY_VERIFY_WITH_TIMEOUT(events.Lost() == 1, 60000);
        qInfo("port closed %.1f s after the cable was pulled", pulled.elapsed() / 1000.0);
        QVERIFY(server.SetCable(true));
        QTRY_VERIFY_WITH_TIMEOUT(comm.PortOpen(), kComeBackWaitMs);
        const int received = events.Received();
        QTRY_VERIFY_WITH_TIMEOUT(events.Received() > received, kComeBackWaitMs);
        session.Click("cmdStopOnce");
    }

    // A connection that stays up while nothing answers (the server hangs, or
    // its serial side is dead) is a sensor that does not answer.
    void halfOpenConnectionIsASilentSensor_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<bool>("serverHangs");
        QTest::newRow("silent sensor") << QStringList{"--silent"} << false;
        QTest::newRow("half-open connection") << QStringList{} << true;
    }

    void halfOpenConnectionIsASilentSensor()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(bool, serverHangs);
        E2eSession session(simArguments, "1,9600\r\n", SimProcess::Line::Tcp);
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        EventLog events(session.Program().MSComm1());
        if (serverHangs)
            session.Sim().pause();
        session.SetText("txtTimerSet", "50");
        session.Click("cmdOneM");
        QTRY_VERIFY_WITH_TIMEOUT(Number(session.Text("lblCounter")) > 20, 20000);
        session.Click("cmdStopOnce");
        QTest::qWait(300);

        QCOMPARE(events.Total(), 0);
        QCOMPARE(session.Text("lblErrCounter"), QString("1"));
        QVERIFY(session.Messages().isEmpty());
        QCOMPARE(session.FrontLamp(), QString("ImgYellow"));
        QVERIFY(session.Program().MSComm1().PortOpen());

        if (!serverHangs)
            return;
        // The same connection carries the replies again once the server does.
        session.Sim().resume();
        session.Click("cmdOneM");
        QTRY_VERIFY_WITH_TIMEOUT(events.Received() > 0, kComeBackWaitMs);
        QCOMPARE(events.Lost(), 0);
    }
};

QTEST_MAIN(TcpE2eTest)
#include "tcp_e2e_test.moc"
