// The window against what an operator does to it: message boxes that must
// hold the poll cycle, and a comm.set that is not a regular file.
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

#include "app/message_box.h"
#include "e2e_fixture.h"

namespace {

const QString kPortClosedMessage = QStringLiteral("打开串口出错，请确定串口是否已被占用");

int Number(const QString& text)
{
    return text.toInt();
}

}  // namespace

class WindowFaultsE2eTest : public QObject {
    Q_OBJECT
private slots:
    void ticksHeldWhileAMessageBoxIsOpen_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message");
        QTest::newRow("port choice without a port") << "choose no port" << "请选择端口";
        QTest::newRow("save without a port") << "save no port" << "请选择端口";
        QTest::newRow("saved") << "save" << "串口设置保存成功";
        QTest::newRow("save failed") << "save unwritable" << "串口设置保存失败";
    }

    // While the box is open (here: while the recording hook runs its own
    // event loop, as a modal box does) the cycle's timer keeps firing, and
    // no tick may poll; once it is closed the cycle goes on.
    void ticksHeldWhileAMessageBoxIsOpen()
    {
        QFETCH(QString, action);
        QFETCH(QString, message);
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.SetText("txtTimerSet", "50");
        session.Click("cmdOneM");
        QTRY_VERIFY_WITH_TIMEOUT(Number(session.Text("lblCounter")) >= 3, kReplyWaitMs);

        QStringList shown;
        int polledWhileOpen = -1;
        bool open = false;
        int stacked = 0;
        app::SetMessageBoxHook([&](const QString& text, const QString&, exchange::MessageIcon) {
            shown << text;
            if (open)
                ++stacked;
            if (polledWhileOpen >= 0 || open)
                return;
            open = true;
            const int before = Number(session.Text("lblCounter"));
            const QString frame = session.Text("txtCommand");
            QTest::qWait(400);
            polledWhileOpen = Number(session.Text("lblCounter")) - before + (session.Text("txtCommand") != frame);
            open = false;
        });

        QTemporaryDir unwritable;
        const QString notAFolder = unwritable.filePath("file");
        if (action == "save unwritable") {
            QFile file(notAFolder);
            QVERIFY(file.open(QIODevice::WriteOnly));
            qputenv("PV28D4N_CONFIG_DIR", notAFolder.toLocal8Bit());
        }
        if (action.endsWith("no port"))
            session.Program().Window().SetListIndex("Combo1", -1);
        if (action == "choose no port")
            emit session.Program().Window().Clicked("Combo1", -1);
        else
            session.Click("cmdCom");

        QVERIFY(!shown.isEmpty());
        QVERIFY2(shown.first().startsWith(message), qPrintable(shown.first()));
        QCOMPARE(polledWhileOpen, 0);
        // No box may have another stacked on it by a tick.
        QCOMPARE(stacked, 0);
        if (action.endsWith("no port"))
            return;  // the port stays closed: the cycle has nothing to poll
        const int after = Number(session.Text("lblCounter"));
        QTRY_VERIFY_WITH_TIMEOUT(Number(session.Text("lblCounter")) >= after + 2, kReplyWaitMs);
    }

    // A FIFO without a writer would block the read of comm.set, and the
    // window would never appear.
    void startUpWithAFifoForCommSet()
    {
        QTemporaryDir config;
        const QString path = config.filePath("comm.set");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        qputenv("PV28D4N_CONFIG_DIR", config.path().toLocal8Bit());
        qputenv("PV28D4N_COM3", "/nonexistent/tty-for-test");
        QStringList shown;
        app::SetMessageBoxHook([&](const QString& text, const QString&, exchange::MessageIcon) { shown << text; });
        {
            app::Application program;
            program.Start();
            QVERIFY(program.Window().isVisible());
            QCOMPARE(program.State().CommNum, std::int16_t{0});
            QCOMPARE(program.Window().ListIndex("Combo1"), -1);
            QVERIFY(!program.MSComm1().PortOpen());

            // The next save replaces it with a regular file, as usual.
            program.Window().SetListIndex("Combo1", 2);
            program.Window().SetListIndex("Combo2", 1);
            program.Setup().SaveSettings();
            QCOMPARE(shown, QStringList{"串口设置保存成功"});
            QVERIFY(QFileInfo(path).isFile());
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("3,9600\r\n"));
        }
        app::SetMessageBoxHook({});
        qunsetenv("PV28D4N_CONFIG_DIR");
        qunsetenv("PV28D4N_COM3");
    }
};

QTEST_MAIN(WindowFaultsE2eTest)
#include "window_faults_e2e_test.moc"
