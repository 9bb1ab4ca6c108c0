// pv28d4n-agent run as a user runs it: --help, --version and --check-config
// with good and bad files, their output and exit codes.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

struct Run {
    // Stays -1 when the program did not start, crashed or ran over the time limit, so it matches
    // neither the 0 nor the 1 that the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

// Waits for the end before reading, since QProcess buffers both channels meanwhile. They stay
// separate, so a test can tell a result on standard output from a complaint on standard error.
Run RunAgent(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(PV28D4N_AGENT_PATH), arguments);
    Run run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

}  // namespace

class AgentProgramTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    int pty_ = -1;  // its other end stands in for an adapter that is plugged in

    // WriteOnly alone truncates in QFile, so each data row replaces the file of the row before.
    // The file is closed on return, before the agent is started to read it.
    QString WriteFile(const QString& name, const QByteArray& text)
    {
        QFile file(dir_.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(file.fileName()));
        file.write(text);
        return file.fileName();
    }

private slots:
    void initTestCase()
    {
        // O_NOCTTY keeps the pty from becoming the controlling terminal of the test. The other end
        // can be opened only after grantpt and unlockpt, and it exists only while this descriptor
        // is open, so it is held until the last row has run.
        pty_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(pty_ >= 0 && ::grantpt(pty_) == 0 && ::unlockpt(pty_) == 0);
    }

    void cleanupTestCase()
    {
        ::close(pty_);
    }

    void helpAndVersion()
    {
        const Run help = RunAgent({"--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains("--check-config FILE"));
        QVERIFY(help.out.contains("no address or parameter of a sensor is ever changed"));
        const Run version = RunAgent({"-V"});
        QCOMPARE(version.exitCode, 0);
        // An exact comparison: the version is joined to the name at compile time, and one newline
        // must end the output.
        QCOMPARE(version.out, QStringLiteral("pv28d4n-agent " PV28D4N_VERSION "\n"));
    }

    // A headless gateway runs the agent without the window's libraries.
    void linksNoWindowLibrary()
    {
        QProcess ldd;
        ldd.start("ldd", {PV28D4N_AGENT_PATH});
        QVERIFY(ldd.waitForFinished(60000));
        const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
        // Shows that ldd really listed the libraries. Without this, an empty listing would pass
        // the checks below. ldd also lists indirect dependencies, so a window library pulled in by
        // another library is found too.
        QVERIFY2(libraries.contains("libQt6Core"), qPrintable(libraries));
        for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6Charts", "libGL"})
            QVERIFY2(!libraries.contains(library), library);
    }

    // Each row holds a file, the exit code and the exact text of both channels. Warnings leave the
    // exit code at 0 and the "good" line in place; an error gives 1 and nothing on standard
    // output. PTY in the text and in `out` becomes the path of the test's pty. Positions are
    // line:column, counted from 1, so a changed line in a row's text moves the numbers it expects.
    void checksAConfiguration_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");  // DIR: the folder of the file
        // Six lines, shared by the rows. They must follow a [[bus]] table, because TOML attaches
        // [[bus.sensor]] to the latest bus.
        const QByteArray sensors = "[[bus.sensor]]\naddress = 1\nname = \"hall-north\"\n[[bus.sensor]]\naddress = 2\nname = \"hall-south\"\n";
        // An adapter that is not plugged in is only a warning: it may come later.
        const QString absent = "DIR/agent.toml:4:8: warning: port '/dev/ttyUSB0' does not exist now; the agent opens it once it does\n";
        QTest::newRow("good") << "[metrics]\nlisten = \"127.0.0.1:9602\"\n[[bus]]\nport = \"/dev/ttyUSB0\"\n" + sensors << 0
                              << "DIR/agent.toml: good, 1 bus, 2 sensors\n" << absent;
        QTest::newRow("good, device there") << "[[bus]]\nport = \"PTY\"\n" + sensors << 0 << "DIR/agent.toml: good, 1 bus, 2 sensors\n" << "";
        // /dev/null passes as a character device, so this row reaches the terminal check, while
        // /etc/passwd below already fails the one before it.
        QTest::newRow("device no terminal") << "[[bus]]\nport = \"/dev/null\"\n" + sensors << 1 << ""
                                            << "DIR/agent.toml:2:8: port '/dev/null' is not a serial device (a character device, but no terminal)\n";
        // Each face of a gateway: where it listens, for whom, and whether it writes.
        QTest::newRow("gateways") << "[[bus]]\nname = \"east\"\nport = \"PTY\"\n" + sensors
                                         + "[bus.gateway]\nrtu_over_tcp = \"127.0.0.1:4001\"\nmodbus_tcp = \"[::]:5020\"\n"
                                           "allow = [\"127.0.0.1/32\", \"192.168.1.0/24\"]\nallow_writes = true\n"
                                           "[[bus]]\nport = \"tcp://127.0.0.1:4002\"\n[[bus.sensor]]\naddress = 1\nname = \"west\"\n"
                                           "[bus.gateway]\nmodbus_tcp = \"0.0.0.0:5021\"\n"
                                  << 0
                                  << "DIR/agent.toml: good, 2 buses, 3 sensors\n"
                                     "  bus east: gateway rtu_over_tcp on 127.0.0.1:4001, allow [127.0.0.1/32, 192.168.1.0/24], writes allowed\n"
                                     "  bus east: gateway modbus_tcp on [::]:5020, allow [127.0.0.1/32, 192.168.1.0/24], writes allowed\n"
                                     "  bus tcp://127.0.0.1:4002: gateway modbus_tcp on 0.0.0.0:5021, allow [127.0.0.0/8, ::1/128], read-only\n"
                                  << "";
        QTest::newRow("allow no client of a face matches")
            << "[[bus]]\nport = \"PTY\"\n" + sensors + "[bus.gateway]\nmodbus_tcp = \"127.0.0.1:5020\"\nallow = [\"::1\"]\n" << 0
            << "DIR/agent.toml: good, 1 bus, 2 sensors\n  bus PTY: gateway modbus_tcp on 127.0.0.1:5020, allow [::1], read-only\n"
            << "DIR/agent.toml:10:14: warning: modbus_tcp '127.0.0.1:5020' can only have IPv4 loopback (127.0.0.0/8) clients, and allow holds none of "
               "them: no client can connect\n";
        QTest::newRow("COM with nothing behind it") << "[[bus]]\nport = \"COM200\"\n" + sensors << 0 << "DIR/agent.toml: good, 1 bus, 2 sensors\n"
                                                    << "DIR/agent.toml:2:8: warning: COM200 is no serial port now (nor PV28D4N_COM200); the agent opens it once there is one\n";
        QTest::newRow("no device") << "[[bus]]\nport = \"/etc/passwd\"\n" + sensors << 1 << ""
                                   << "DIR/agent.toml:2:8: port '/etc/passwd' is not a serial device (not a character device)\n";
        QTest::newRow("two errors") << "[[bus]]\nport = \"/dev/ttyUSB0\"\nbaud = 115200\n" + sensors + "[[bus.sensor]]\naddress = 2\nname = \"x\"\n"
                                    << 1 << ""
                                    << "DIR/agent.toml:2:8: warning: port '/dev/ttyUSB0' does not exist now; the agent opens it once it does\n"
                                       "DIR/agent.toml:3:8: baud 115200 is not one of the sensor's rates: 4800, 9600, 14400, 19200\n"
                                       "DIR/agent.toml:11:11: address 2 is already used on this bus (line 7)\n";
    }

    void checksAConfiguration()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // ptsname returns a static buffer that a later call may overwrite, so the path is copied
        // at once.
        const QString pty = QString::fromLocal8Bit(::ptsname(pty_));
        // QFETCH made local copies, so replacing in place leaves the row's data alone.
        const QString path = WriteFile("agent.toml", text.replace("PTY", pty.toLocal8Bit()));
        const Run run = RunAgent({"--check-config", path});
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, out.replace("DIR", dir_.path()).replace("PTY", pty));
        QCOMPARE(run.err, err.replace("DIR", dir_.path()));
    }

    // The two command-line mistakes end with a hint at --help; a missing file was asked for
    // correctly and gets only its own message. For the unknown option the first argument alone is
    // named, not the "x" after it.
    void refusesBadArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("err");
        QTest::newRow("missing file") << QStringList{"--check-config", "/nonexistent/agent.toml"} << "/nonexistent/agent.toml: does not exist\n";
        QTest::newRow("no file named") << QStringList{"--check-config"} << "pv28d4n-agent: --check-config needs a file\nTry 'pv28d4n-agent --help'.\n";
        QTest::newRow("unknown option") << QStringList{"--chek-config", "x"} << "pv28d4n-agent: unknown argument: --chek-config\nTry 'pv28d4n-agent --help'.\n";
    }

    void refusesBadArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, err);
        const Run run = RunAgent(arguments);
        QCOMPARE(run.exitCode, 1);
        // Standard output must stay empty, so that a script reading it never takes an error for a
        // result.
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, err);
    }
};

// A QCoreApplication is enough here, so the tests run without a display.
QTEST_GUILESS_MAIN(AgentProgramTest)
#include "agent_program_test.moc"
