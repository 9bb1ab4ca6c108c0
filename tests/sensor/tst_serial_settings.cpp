/*
 * Runs the serial settings against a real serial component whose ports are pseudo-terminals, with
 * the stored line in a temporary folder. Each case writes a line such as "3,9600", calls Load, and
 * may then pick combo entries and call PortChoice or SaveSettings. Results are read from four
 * sides: the panel, the component, the rate seen on the terminal and the bytes in the file.
 * Environment variables carry the folder and the port paths, so they must be set before Load and
 * removed after each case.
 */
#include <QtTest>

#include "link/ms_comm.h"
#include "memory_panel.h"
#include "pty_pair.h"
#include "sensor/serial_settings.h"

using sensor::SerialSettings;

namespace {

// Start-up against the real serial component, with COM2, COM3 and COM5 mapped
// to pseudo-terminals and comm.set in a folder of the test's own.
struct StartupFixture {
    // The members are built before this body runs, so the folder and terminal paths already exist.
    // A null line means no file at all, which is how the missing-file case is made.
    explicit StartupFixture(const QByteArray& storedLine)
    {
        qputenv("PV28D4N_CONFIG_DIR", configDir.path().toLocal8Bit());
        qputenv("PV28D4N_COM2", com2.SlavePath().toLocal8Bit());
        qputenv("PV28D4N_COM3", com3.SlavePath().toLocal8Bit());
        qputenv("PV28D4N_COM5", com5.SlavePath().toLocal8Bit());
        if (!storedLine.isNull())
            WriteFile(CommSetPath(), storedLine);
        AddWindowControls(panel);
        // Differs from the 1 that Load has to put there, so the reset of the station can be seen.
        panel.SetText("txtStationID", "2");
    }
    // The variables belong to the whole process and would otherwise leak into the next case.
    ~StartupFixture()
    {
        for (const char* name : {"PV28D4N_CONFIG_DIR", "PV28D4N_COM2", "PV28D4N_COM3", "PV28D4N_COM5"})
            qunsetenv(name);
    }

    QString CommSetPath() const { return configDir.filePath("comm.set"); }
    // QVERIFY returns from this helper alone, so after a failed open the caller carries on, with
    // the failure recorded. The file is closed on return, so the bytes can be read back at once.
    static void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A file that cannot be opened reads as empty. QVERIFY cannot be used here because it needs a
    // function returning void.
    QByteArray StoredBytes() const
    {
        QFile file(CommSetPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir configDir;
    PtyPair com2;
    PtyPair com3;
    PtyPair com5;
    MemoryPanel panel;
    seriallink::MSComm comm;
    exchange::WindowState state;
    // Declared last because it is given the panel, component and state above: it is built after
    // them and destroyed before them.
    SerialSettings setup{panel, comm, state};
};

}  // namespace

class SerialSettingsTest : public QObject {
    Q_OBJECT
private slots:
    // An unreadable line, or a number above the signed 16-bit limit of 32767 such as 40000, falls
    // back to COM4 and 9600. A rate without a list entry is still used on the line, with entry -1,
    // while a rate of 0 is replaced by 9600.
    void startUp_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("portShown");
        QTest::addColumn<int>("rateEntry");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("lineRate");  // on COM3 or COM5, 0 when closed
        QTest::newRow("3,9600") << QByteArray("3,9600\r\n") << "COM3" << 1 << "9600,N,8,1" << true << 9600;
        QTest::newRow("3,0 becomes 9600") << QByteArray("3,0\r\n") << "COM3" << 1 << "9600,N,8,1" << true << 9600;
        QTest::newRow("5,1200 opens without a rate entry")
            << QByteArray("5,1200\r\n") << "COM5" << -1 << "1200,N,8,1" << true << 1200;
        QTest::newRow("3,19200") << QByteArray("3,19200\r\n") << "COM3" << 3 << "19200,N,8,1" << true << 19200;
        QTest::newRow("port without an entry") << QByteArray("40,9600\r\n") << "COM4" << 1 << "9600,N,8,1" << false << 0;
        QTest::newRow("missing file") << QByteArray() << "COM4" << 1 << "9600,N,8,1" << false << 0;
        QTest::newRow("one number") << QByteArray("3\r\n") << "COM4" << 1 << "9600,N,8,1" << false << 0;
        QTest::newRow("outside 16 bits") << QByteArray("3,40000\r\n") << "COM4" << 1 << "9600,N,8,1" << false << 0;
        QTest::newRow("garbage") << QByteArray("\x01\xff junk") << "COM4" << 1 << "9600,N,8,1" << false << 0;
    }

    void startUp()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, portShown);
        QFETCH(int, rateEntry);
        QFETCH(QString, settings);
        QFETCH(bool, open);
        QFETCH(int, lineRate);
        StartupFixture f(stored);
        f.setup.Load();
        QCOMPARE(f.panel.Text("Combo1"), portShown);
        // The port text can show COM4 with no list entry behind it, so the index and not the text
        // tells whether a port was selected.
        QCOMPARE(f.panel.ListIndex("Combo1") >= 0, open);
        QCOMPARE(f.panel.ListIndex("Combo2"), rateEntry);
        QCOMPARE(f.comm.Settings(), settings);
        QCOMPARE(f.comm.PortOpen(), open);
        QCOMPARE(f.state.PortReady, open);
        QCOMPARE(f.panel.Text("txtStationID"), QString("1"));
        QVERIFY(f.panel.Visible("PictureShow"));
        QVERIFY(f.panel.Messages().isEmpty());
        if (open) {
            QCOMPARE(f.comm.InputMode(), int(seriallink::comInputModeBinary));
            QCOMPARE(f.comm.RThreshold(), 1);
            // The rate is read at the terminal's own end, which proves that the settings reached
            // the line and not just the component.
            PtyPair& line = portShown == "COM5" ? f.com5 : f.com3;
            QCOMPARE(line.SlaveBaudRate().value_or(0), lineRate);
        }
    }

    // PortChoice opens the new port at the rate from Load, not at the one picked in Combo2, and
    // leaves the file alone. List entries count from 0, so entry 1 is COM2.
    void choosingAnotherPortKeepsTheLoadedRate()
    {
        StartupFixture f("3,9600\r\n");
        f.setup.Load();
        f.panel.SetListIndex("Combo2", 3);  // 19200 chosen but not saved
        f.panel.SetListIndex("Combo1", 1);  // COM2
        f.setup.PortChoice();
        QVERIFY(f.comm.PortOpen());
        QCOMPARE(f.comm.CommPort(), 2);
        QCOMPARE(f.state.CommNum, std::int16_t{2});
        QCOMPARE(f.comm.Settings(), QString("9600,N,8,1"));
        QCOMPARE(f.com2.SlaveBaudRate().value_or(0), 9600);
        QCOMPARE(f.StoredBytes(), QByteArray("3,9600\r\n"));
        // COM3 was let go: writing to it reaches nobody, and the program sees nothing.
        QVERIFY(f.com3.WriteMaster("\x01\x02"));
        // Runs the event loop for a moment so that bytes still reaching the component would show
        // up in its buffer.
        QTest::qWait(50);
        QCOMPARE(f.comm.InBufferCount(), 0);
    }

    // The failed open raises no message and leaves PortReady true, so the two port states differ
    // at this point.
    void choosingAnAbsentPortIsReportedByTheNextRead()
    {
        StartupFixture f("3,9600\r\n");
        qputenv("PV28D4N_COM7", "/nonexistent/tty-for-test");
        f.setup.Load();
        f.panel.SetListIndex("Combo1", 6);
        f.setup.PortChoice();
        // The fixture does not clear this variable, and a failing check below would return before
        // a later cleanup.
        qunsetenv("PV28D4N_COM7");
        QVERIFY(!f.comm.PortOpen());
        QVERIFY(f.state.PortReady);
        QVERIFY(f.panel.Messages().isEmpty());
    }

    void saveWritesTheChosenPortAndRate()
    {
        StartupFixture f("3,9600\r\n");
        f.setup.Load();
        f.panel.SetListIndex("Combo1", 1);
        f.panel.SetListIndex("Combo2", 3);
        f.setup.SaveSettings();
        // The whole file is compared byte by byte, so the separator and line end count as well as
        // the numbers.
        QCOMPARE(f.StoredBytes(), QByteArray::fromHex("322C31393230300D0A"));
        QVERIFY(f.comm.PortOpen());
        QCOMPARE(f.comm.Settings(), QString("19200,N,8,1"));
        QCOMPARE(f.com2.SlaveBaudRate().value_or(0), 19200);
        QVERIFY(f.state.PortReady);
        QCOMPARE(f.panel.Messages().size(), 1);
        QCOMPARE(f.panel.Messages().first().text, QString("串口设置保存成功"));
        QCOMPARE(f.panel.Messages().first().title, QString("系统提示"));
    }

    // Saving takes the rate from the combo entry. With 14400 the loaded rate has an entry and
    // survives; with 1200 nothing is selected, and 4800 replaces it in the file.
    void saveRightAfterStartUp_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("listed rate kept") << QByteArray("3,14400\r\n") << QByteArray("3,14400\r\n");
        QTest::newRow("unlisted rate becomes 4800") << QByteArray("5,1200\r\n") << QByteArray("5,4800\r\n");
    }

    void saveRightAfterStartUp()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, saved);
        StartupFixture f(stored);
        f.setup.Load();
        f.setup.SaveSettings();
        QCOMPARE(f.StoredBytes(), saved);
    }

    // Port 40 has no list entry, so saving stops at the question: the old line stays in the file
    // and no port is opened.
    void saveWithoutAPortAsksForOne()
    {
        StartupFixture f("40,9600\r\n");
        f.setup.Load();
        f.setup.SaveSettings();
        QCOMPARE(f.panel.MessageTexts(), QStringList{"请选择端口"});
        QCOMPARE(f.panel.Messages().first().title, QString());
        QCOMPARE(f.StoredBytes(), QByteArray("40,9600\r\n"));
        QVERIFY(!f.comm.PortOpen());
        QVERIFY(!f.state.PortReady);
    }

    // Pointing the folder variable at a regular file makes any path below it impossible to create.
    // The change comes after Load, so saving must look the variable up again. StoredBytes still
    // reads the first folder, where the old line has to survive.
    void saveThatCannotWriteSaysSo()
    {
        StartupFixture f("3,9600\r\n");
        f.setup.Load();
        const QString blocker = f.configDir.filePath("not-a-folder");
        StartupFixture::WriteFile(blocker, "x");
        qputenv("PV28D4N_CONFIG_DIR", blocker.toLocal8Bit());
        f.setup.SaveSettings();
        QCOMPARE(f.panel.Messages().size(), 1);
        QVERIFY2(f.panel.Messages().first().text.startsWith("串口设置保存失败"),
                 qPrintable(f.panel.Messages().first().text));
        QCOMPARE(f.panel.Messages().first().title, QString("系统提示"));
        QCOMPARE(f.StoredBytes(), QByteArray("3,9600\r\n"));
        QVERIFY(f.comm.PortOpen());
    }
};

// Starts a core application without a window system, which is enough because the panel lives in
// memory.
QTEST_GUILESS_MAIN(SerialSettingsTest)
#include "tst_serial_settings.moc"
