// pv28d4n-agent run as a user runs it: --help, --version and --check-config
// with good and bad files, their output and exit codes.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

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

    QString WriteFile(const QString& name, const QByteArray& text)
    {
        QFile file(dir_.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(file.fileName()));
        file.write(text);
        return file.fileName();
    }

private slots:
    void helpAndVersion()
    {
        const Run help = RunAgent({"--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains("--check-config FILE"));
        QVERIFY(help.out.contains("no address or parameter of a sensor is ever changed"));
        const Run version = RunAgent({"-V"});
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, QStringLiteral("pv28d4n-agent " PV28D4N_VERSION "\n"));
    }

    // A headless gateway runs the agent without the window's libraries.
    void linksNoWindowLibrary()
    {
        QProcess ldd;
        ldd.start("ldd", {PV28D4N_AGENT_PATH});
        QVERIFY(ldd.waitForFinished(60000));
        const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
        QVERIFY2(libraries.contains("libQt6Core"), qPrintable(libraries));
        for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6Charts", "libGL"})
            QVERIFY2(!libraries.contains(library), library);
    }

    void checksAConfiguration_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");  // DIR: the folder of the file
        const QByteArray sensors = "[[bus.sensor]]\naddress = 1\nname = \"hall-north\"\n[[bus.sensor]]\naddress = 2\nname = \"hall-south\"\n";
        // An adapter that is not plugged in is only a warning: it may come later.
        const QString absent = "DIR/agent.toml:4:8: warning: port '/dev/ttyUSB0' does not exist now; the agent opens it once it does\n";
        QTest::newRow("good") << "[metrics]\nlisten = \"127.0.0.1:9602\"\n[[bus]]\nport = \"/dev/ttyUSB0\"\n" + sensors << 0
                              << "DIR/agent.toml: good, 1 bus, 2 sensors\n" << absent;
        QTest::newRow("good, device there") << "[[bus]]\nport = \"/dev/null\"\n" + sensors << 0 << "DIR/agent.toml: good, 1 bus, 2 sensors\n" << "";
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
        const QString path = WriteFile("agent.toml", text);
        const Run run = RunAgent({"--check-config", path});
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, out.replace("DIR", dir_.path()));
        QCOMPARE(run.err, err.replace("DIR", dir_.path()));
    }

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
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, err);
    }
};

QTEST_GUILESS_MAIN(AgentProgramTest)
#include "agent_program_test.moc"
