// The agent's configuration file: a good file read completely, every kind of
// bad file refused with the place and the reason, nothing half read.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "agent/agent_config.h"

using agent::ConfigReading;

namespace {

constexpr char kOneBus[] = "\n"
        "[[bus]]\n"
        "port = \"/dev/ttyUSB0\"\n"
        "[[bus.sensor]]\n"
        "address = 1\n"
        "name = \"hall\"\n";

// Built with append: GCC 12 warns falsely (-Warray-bounds) about
// std::string(kOneBus) + "..." once that is inlined.
std::string Joined(const char* first, const char* second)
{
    std::string text(first);
    text.append(second);
    return text;
}

// The warnings about [bus.gateway], without the one about a port not there.
std::vector<std::string> GatewayWarnings(const ConfigReading& reading)
{
    // Picks by the literal "[bus.gateway]" in the text. Warnings about a face or an allow entry
    // are worded without it and would be dropped here, so warnsOfAllowEntriesNoClientMatches
    // filters in another way.
    std::vector<std::string> texts;
    for (const auto& warning : reading.warnings) {
        if (warning.Text().find("[bus.gateway]") != std::string::npos)
            texts.push_back(warning.Text());
    }
    return texts;
}

// Ends each error with a newline, and callers use that: an expected text that itself ends in a
// newline proves that nothing follows the message, and an empty result means there were no errors.
// QVERIFY2 prints the text when a file that should be good is refused.
std::string ErrorTexts(const ConfigReading& reading)
{
    std::string texts;
    for (const auto& error : reading.errors)
        texts += error.Text() + "\n";
    return texts;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase first and
// cleanupTestCase last, and runs a slot once per row where a slot of the same name with _data
// exists. Helpers therefore stay under plain private, or they would run as tests. The slots share
// one temporary folder and one pty; files written by one slot or row are still there for the next,
// and agent.toml is overwritten again and again.
class AgentConfigTest : public QObject {
    Q_OBJECT

private:
    // Removes the folder and its contents when the test object is destroyed, so no slot has to
    // clean up its files.
    QTemporaryDir dir_;
    int pty_ = -1;  // its other end stands in for an adapter that is plugged in

    // Works only while pty_ is an open pty master, that is after initTestCase has passed: ptsname
    // returns null on failure, and a std::string must not be built from null. The copy matters as
    // well, because ptsname's buffer may be overwritten by the next call.
    std::string PtyPath() const { return ::ptsname(pty_); }

    // Writes a file into the shared folder, replacing one of the same name, and returns its full
    // path. The default permissions give nothing to group or others, which a password file needs
    // to be accepted. A name written without owner write permission, as "group-password" is,
    // should be used once, as a second open for writing would normally be denied.
    std::string WriteFile(const QString& name, const QByteArray& text, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        // Ends the whole run instead of failing one test: QVERIFY returns without a value and so
        // cannot be used in a function that returns a string.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        file.write(text);
        file.close();
        // Comes after writing and closing, so that a file meant to end up read-only can still be
        // filled.
        file.setPermissions(permissions);
        return path.toStdString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // Opens the master end of a new pty. O_NOCTTY keeps it from becoming the controlling
        // terminal of the test process.
        pty_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        // The other end can be opened only after grantpt and unlockpt, in that order. The && chain
        // stops at the first failure, so neither is called with a descriptor of -1.
        QVERIFY(pty_ >= 0 && ::grantpt(pty_) == 0 && ::unlockpt(pty_) == 0);
    }

    // The master has to stay open until the last slot has run: the path that PtyPath gives stands
    // for a usable terminal only as long as this end exists.
    void cleanupTestCase()
    {
        ::close(pty_);
    }

    // The values given differ from the defaults checked in the other tests (port 1884 against
    // 1883, baud 19200 against 9600, retries 0 against 2), so a key that was read but ignored
    // would show. The second bus leaves out what it can and shows the defaults. Address 1 occurs
    // on both buses, which is allowed: addresses must differ within a bus, names across the whole
    // file.
    void readsAFullFile()
    {
        // Must exist before the configuration is read, as the password is loaded during that
        // reading. The configuration names it without a folder, so it is looked up next to
        // agent.toml. The newline at its end is not part of the password.
        WriteFile("mqtt-password", "s3cret\n");
        const std::string path = WriteFile("agent.toml", "\n"
        "[mqtt]\n"
        "host = \"broker.example.com\"\n"
        "port = 1884\n"
        "username = \"agent\"\n"
        "password_file = \"mqtt-password\"\n"
        "topic_prefix = \"building/pv\"\n"
        "discovery_prefix = \"ha\"\n"
        "agent_id = \"site-2\"\n"
        "\n"
        "[metrics]\n"
        "listen = \"localhost:9602\"\n"
        "\n"
        "[[bus]]\n"
        "name = \"hall-line\"\n"
        "port = \"/dev/ttyUSB0\"\n"
        "baud = 19200\n"
        "timeout_ms = 250\n"
        "retries = 0\n"
        "\n"
        "[[bus.sensor]]\n"
        "address = 1\n"
        "name = \"hall-north\"\n"
        "interval_ms = 500\n"
        "\n"
        "[[bus.sensor]]\n"
        "address = 35\n"
        "name = \"hall_south\"\n"
        "\n"
        "[[bus]]\n"
        "port = \"tcp://[fe80::1]:4001\"\n"
        "\n"
        "[[bus.sensor]]\n"
        "address = 1\n"
        "name = \"Roof2\"\n");
        const ConfigReading reading = agent::ReadAgentConfigFile(path);
        // Looks at the errors first, because their texts say why config would be empty. Warnings
        // are left unchecked here: whether /dev/ttyUSB0 exists depends on the machine.
        QVERIFY2(reading.errors.empty(), ErrorTexts(reading).c_str());
        QVERIFY(reading.config);
        const agent::AgentConfig& config = *reading.config;
        QVERIFY(config.mqtt);
        QCOMPARE(config.mqtt->host, "broker.example.com");
        QCOMPARE(config.mqtt->port, 1884);
        QCOMPARE(config.mqtt->username, "agent");
        QCOMPARE(config.mqtt->password, "s3cret");
        QCOMPARE(config.mqtt->topicPrefix, "building/pv");
        QCOMPARE(config.mqtt->discoveryPrefix, "ha");
        QCOMPARE(config.mqtt->agentId, "site-2");
        QVERIFY(config.metrics);
        QCOMPARE(config.metrics->listen, "localhost:9602");
        QCOMPARE(config.buses.size(), 2u);
        const agent::BusConfig& first = config.buses[0];
        QCOMPARE(first.port, "/dev/ttyUSB0");
        QCOMPARE(first.name, "hall-line");
        // A bus without a name is accepted and keeps an empty one; a name written out as "" falls
        // under the 1 to 64 character rule.
        QCOMPARE(config.buses[1].name, "");
        QCOMPARE(first.baud, 19200);
        QCOMPARE(first.timeoutMs, 250);
        QCOMPARE(first.retries, 0);
        QCOMPARE(first.sensors.size(), 2u);
        QCOMPARE(first.sensors[0].name, "hall-north");
        QCOMPARE(first.sensors[0].intervalMs, 500);
        QCOMPARE(first.sensors[1].address, 35);
        // The second sensor gives no interval_ms, so this is the default of 1000. The first one's
        // 500 does not carry over to it.
        QCOMPARE(first.sensors[1].intervalMs, 1000);
        const agent::BusConfig& second = config.buses[1];
        const auto* server = std::get_if<seriallink::TcpAddress>(&second.lineAddress);
        QVERIFY(server);
        QCOMPARE(server->host, "fe80::1");
        QCOMPARE(server->port, 4001);
        QCOMPARE(second.baud, 9600);
        // An absent timeout_ms stays empty instead of turning into a number, so users of the
        // configuration can tell "not set" from a chosen value.
        QVERIFY(!second.timeoutMs);
        QCOMPARE(second.retries, 2);
    }

    // A section that is absent gives an empty optional, not one filled with defaults. mqttDefaults
    // shows the other case, where the bare header [mqtt] is enough to get a filled one.
    void leavesOutWhatIsNotConfigured()
    {
        const ConfigReading reading = agent::ParseAgentConfig(kOneBus, "agent.toml");
        QVERIFY2(reading.config, ErrorTexts(reading).c_str());
        QVERIFY(!reading.config->mqtt);
        QVERIFY(!reading.config->metrics);
    }

    void mqttDefaults()
    {
        // The header stands in front of the bus text, whose leading newline leaves the [mqtt]
        // table empty. None of its keys is required.
        const ConfigReading plain = agent::ParseAgentConfig(Joined("[mqtt]\n", kOneBus), "agent.toml");
        QVERIFY2(plain.config, ErrorTexts(plain).c_str());
        QCOMPARE(plain.config->mqtt->host, "127.0.0.1");
        QCOMPARE(plain.config->mqtt->port, 1883);
        QCOMPARE(plain.config->mqtt->topicPrefix, "pv28d4n");
        QCOMPARE(plain.config->mqtt->discoveryPrefix, "homeassistant");
        QCOMPARE(plain.config->mqtt->agentId, "");

        // With TLS the usual port is MQTT over TLS's.
        WriteFile("ca.pem", "not checked here");
        // The text is passed in directly; the path given with it names the file in messages and
        // supplies the folder for relative names. That is why "ca.pem" comes out as a full path
        // below. The file must exist, since a ca_file that cannot be read is an error, but its
        // content here is no certificate and is still accepted.
        const ConfigReading tls = agent::ParseAgentConfig("[mqtt]\nca_file = \"ca.pem\"\n" + std::string(kOneBus), dir_.filePath("agent.toml").toStdString());
        QVERIFY2(tls.config, ErrorTexts(tls).c_str());
        // No port is given, so setting ca_file alone moves the default from 1883 to 8883.
        QCOMPARE(tls.config->mqtt->port, 8883);
        QCOMPARE(tls.config->mqtt->caFile, dir_.filePath("ca.pem").toStdString());
    }

    // Each row holds a file and a part of the message expected for it, in the form
    // file:line:column: reason, with line and column counted from 1. A bad value is reported at
    // the value, an unknown key at the key and a missing key at the header of its table. For
    // example, in port = "1883" the value starts at column 8. Where a row stops short of the full
    // message, the rest of the wording is left open.
    void refusesBadFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");

        const QByteArray sensor = "[[bus.sensor]]\naddress = 1\nname = \"a\"\n";
        const QByteArray bus = "[[bus]]\nport = \"/dev/ttyUSB0\"\n" + sensor;
        // Checks no more than the line, as the reason comes from the TOML parser in its own words.
        QTest::newRow("not TOML") << QByteArray("[[bus]\n") << "agent.toml:1:";
        QTest::newRow("key twice") << QByteArray("[mqtt]\nport = 1\nport = 2\n" + bus) << "agent.toml:3:8: Error while parsing key-value pair: cannot redefine existing integer 'port'";
        // Characters that once led toml++ into undefined behaviour.
        QTest::newRow("non-ASCII after a line-end backslash") << QByteArray("s = \"\"\"\\\n\u00a7\"\"\"\n" + bus) << "agent.toml:1:1: unknown key 's' in the file";
        QTest::newRow("non-ASCII key") << QByteArray("[mqtt]\n\u00a7 = 1\n" + bus) << "agent.toml:2:1:";
        // The message has no line or column: something missing from the whole file has no place to
        // point at.
        QTest::newRow("no bus") << QByteArray("[mqtt]\n") << "agent.toml: no [[bus]]: the agent has nothing to poll";
        QTest::newRow("unknown table") << QByteArray("[mqt]\n" + bus) << "agent.toml:1:2: unknown key 'mqt' in the file";
        // "hots" is near enough to a known key to get a suggestion. The row after next has the
        // opposite case.
        QTest::newRow("unknown key in mqtt") << QByteArray("[mqtt]\nhots = \"x\"\n" + bus) << "agent.toml:2:1: unknown key 'hots' in [mqtt]; did you mean host?";
        QTest::newRow("misspelt interval") << QByteArray(bus + "intervall_ms = 500\n")
                                           << "agent.toml:6:1: unknown key 'intervall_ms' in [[bus.sensor]]; did you mean interval_ms?";
        // The newline at the end is the point of this row. ErrorTexts adds one after each message,
        // so the text matches only if the message ends right after [mqtt], with no "did you mean"
        // behind it.
        QTest::newRow("unknown key, nothing near") << QByteArray("[mqtt]\ncolour = \"red\"\n" + bus) << "agent.toml:2:1: unknown key 'colour' in [mqtt]\n";
        QTest::newRow("empty discovery prefix") << QByteArray("[mqtt]\ndiscovery_prefix = \"\"\n" + bus) << "agent.toml:2:20: discovery_prefix in [mqtt] is empty";
        QTest::newRow("unknown key in bus") << QByteArray("[[bus]]\nprot = \"/dev/ttyUSB0\"\nport = \"/dev/ttyUSB1\"\n" + sensor)
                                            << "agent.toml:2:1: unknown key 'prot' in [[bus]]";
        QTest::newRow("unknown key in sensor") << QByteArray("[[bus]]\nport = \"/dev/ttyUSB0\"\n" + sensor + "adress = 2\n")
                                               << "agent.toml:6:1: unknown key 'adress' in [[bus.sensor]]";
        QTest::newRow("mqtt not a table") << QByteArray("mqtt = 1\n" + bus) << "agent.toml:1:8: 'mqtt' must be a table ([mqtt])";
        // Single brackets make bus a table instead of an array of tables, which TOML itself
        // accepts, so the refusal has to come from the check of the type.
        QTest::newRow("bus not an array") << QByteArray("[bus]\nport = \"/dev/ttyUSB0\"\n") << "agent.toml:1:1: 'bus' must be an array of tables ([[bus]])";
        QTest::newRow("port a number") << QByteArray("[mqtt]\nport = \"1883\"\n" + bus) << "agent.toml:2:8: port in [mqtt] must be an integer";
        QTest::newRow("mqtt port 0") << QByteArray("[mqtt]\nport = 0\n" + bus) << "agent.toml:2:8: port in [mqtt] must be 1 to 65535, not 0";
        QTest::newRow("empty host") << QByteArray("[mqtt]\nhost = \"\"\n" + bus) << "agent.toml:2:8: host in [mqtt] is empty";
        QTest::newRow("wildcard prefix") << QByteArray("[mqtt]\ntopic_prefix = \"a/#\"\n" + bus)
                                         << "agent.toml:2:16: topic_prefix in [mqtt] must be a topic without '+', '#' or a '/' at either end";
        QTest::newRow("slash prefix") << QByteArray("[mqtt]\ndiscovery_prefix = \"ha/\"\n" + bus)
                                      << "agent.toml:2:20: discovery_prefix in [mqtt] must be a topic";
        QTest::newRow("agent_id with a slash") << QByteArray("[mqtt]\nagent_id = \"site/2\"\n" + bus)
                                               << "agent.toml:2:12: agent_id 'site/2' must be 1 to 64 letters, digits, '-' and '_'";
        QTest::newRow("password without user") << QByteArray("[mqtt]\npassword_file = \"/etc/passwd\"\n" + bus)
                                               << "agent.toml:2:17: password_file in [mqtt] needs a username";
        QTest::newRow("password file missing") << QByteArray("[mqtt]\nusername = \"u\"\npassword_file = \"/nonexistent/pw\"\n" + bus)
                                               << "agent.toml:3:17: password_file '/nonexistent/pw' is not a file that can be read";
        QTest::newRow("ca file missing") << QByteArray("[mqtt]\nca_file = \"/nonexistent/ca.pem\"\n" + bus)
                                         << "agent.toml:2:11: ca_file '/nonexistent/ca.pem' cannot be read";
        QTest::newRow("metrics without listen") << QByteArray("[metrics]\n" + bus) << "agent.toml:1:1: [metrics] needs listen";
        QTest::newRow("listen without port") << QByteArray("[metrics]\nlisten = \"127.0.0.1\"\n" + bus)
                                             << "agent.toml:2:10: listen in [metrics] must be HOST:PORT or [IPv6]:PORT";
        QTest::newRow("listen on a name with a blank") << QByteArray("[metrics]\nlisten = \"local host:9602\"\n" + bus)
                                                       << "agent.toml:2:10: listen in [metrics] must be HOST:PORT or [IPv6]:PORT";
        // Without brackets the text is ambiguous: "::1:9602" is itself a complete IPv6 address, so
        // nothing tells where the host ends and the port begins.
        QTest::newRow("listen on a bare IPv6 address") << QByteArray("[metrics]\nlisten = \"::1:9602\"\n" + bus)
                                                       << "agent.toml:2:10: listen in [metrics] must be HOST:PORT or [IPv6]:PORT";
        QTest::newRow("bus name with a dot") << QByteArray("[[bus]]\nname = \"line.1\"\nport = \"/dev/ttyUSB0\"\n" + sensor)
                                             << "agent.toml:2:8: name 'line.1' must be 1 to 64 letters, digits, '-' and '_'";
        QTest::newRow("bus name twice") << QByteArray("[[bus]]\nname = \"line\"\n" + bus.mid(8) + "[[bus]]\nname = \"line\"\nport = \"COM2\"\n[[bus.sensor]]\naddress = 1\nname = \"b\"\n")
                                        << "agent.toml:8:8: bus name 'line' is already used (line 2)";
        QTest::newRow("bus without port") << QByteArray("[[bus]]\nbaud = 9600\n" + sensor) << "agent.toml:1:1: [[bus]] needs a port";
        QTest::newRow("bus without sensors") << QByteArray("[[bus]]\nport = \"/dev/ttyUSB0\"\n") << "agent.toml:1:1: [[bus]] has no [[bus.sensor]]";
        QTest::newRow("relative device") << QByteArray("[[bus]]\nport = \"ttyUSB0\"\n" + sensor)
                                         << "agent.toml:2:8: a port is a device path (/dev/ttyUSB0, /dev/serial/by-id/...), COMn (n 1-256) or tcp://HOST:PORT, not 'ttyUSB0'";
        QTest::newRow("tcp without port") << QByteArray("[[bus]]\nport = \"tcp://server\"\n" + sensor)
                                          << "agent.toml:2:8: a serial server is tcp://HOST:PORT";
        QTest::newRow("baud not the sensor's") << QByteArray("[[bus]]\nport = \"/dev/ttyUSB0\"\nbaud = 115200\n" + sensor)
                                               << "agent.toml:3:8: baud 115200 is not one of the sensor's rates: 4800, 9600, 14400, 19200";
        // 9600.0 has the value of a permitted rate but is a TOML float, and floats are not
        // converted.
        QTest::newRow("baud a float") << QByteArray("[[bus]]\nport = \"/dev/ttyUSB0\"\nbaud = 9600.0\n" + sensor)
                                      << "agent.toml:3:8: baud in [[bus]] must be an integer";
        QTest::newRow("retries negative") << QByteArray("[[bus]]\nport = \"/dev/ttyUSB0\"\nretries = -1\n" + sensor)
                                          << "agent.toml:3:11: retries in [[bus]] must be 0 to 10, not -1";
        QTest::newRow("timeout zero") << QByteArray("[[bus]]\nport = \"/dev/ttyUSB0\"\ntimeout_ms = 0\n" + sensor)
                                      << "agent.toml:3:14: timeout_ms in [[bus]] must be 1 to 60000, not 0";
        QTest::newRow("two buses on one port") << QByteArray(bus + "[[bus]]\nport = \"/dev/ttyUSB0\"\n[[bus.sensor]]\naddress = 1\nname = \"b\"\n")
                                               << "agent.toml:7:8: port '/dev/ttyUSB0' is already the port of the bus at line 2";
        // Host names are compared without regard to case, so "Server" and "server" with the same
        // port count as one line. The message quotes the second spelling as it was written.
        QTest::newRow("one server twice") << QByteArray("[[bus]]\nport = \"tcp://Server:4001\"\n" + sensor
                                                        + "[[bus]]\nport = \"tcp://server:4001\"\n[[bus.sensor]]\naddress = 1\nname = \"b\"\n")
                                          << "agent.toml:7:8: port 'tcp://server:4001' is already the port of the bus at line 2";
        // This row and the next stand just outside the range of 1 to 35 on either side.
        // readsAFullFile covers both ends themselves, 1 and 35.
        QTest::newRow("address 0") << QByteArray("[[bus]]\nport = \"/dev/ttyUSB0\"\n[[bus.sensor]]\naddress = 0\nname = \"a\"\n")
                                   << "agent.toml:4:11: address in [[bus.sensor]] must be 1 to 35, not 0";
        QTest::newRow("address 36") << QByteArray("[[bus]]\nport = \"/dev/ttyUSB0\"\n[[bus.sensor]]\naddress = 36\nname = \"a\"\n")
                                    << "agent.toml:4:11: address in [[bus.sensor]] must be 1 to 35, not 36";
        QTest::newRow("address a string") << QByteArray("[[bus]]\nport = \"/dev/ttyUSB0\"\n[[bus.sensor]]\naddress = \"1\"\nname = \"a\"\n")
                                          << "agent.toml:4:11: address in [[bus.sensor]] must be an integer";
        QTest::newRow("sensor without address") << QByteArray("[[bus]]\nport = \"/dev/ttyUSB0\"\n[[bus.sensor]]\nname = \"a\"\n")
                                                << "agent.toml:3:1: [[bus.sensor]] needs an address";
        QTest::newRow("sensor without name") << QByteArray("[[bus]]\nport = \"/dev/ttyUSB0\"\n[[bus.sensor]]\naddress = 1\n")
                                             << "agent.toml:3:1: [[bus.sensor]] needs a name";
        // Within one bus an address may occur once. The earlier use is given by the line of that
        // sensor's header, 3, whereas the row for a repeated name gives the line of the name
        // itself, 5.
        QTest::newRow("address twice on a bus") << QByteArray(bus + "[[bus.sensor]]\naddress = 1\nname = \"b\"\n")
                                                << "agent.toml:7:11: address 1 is already used on this bus (line 3)";
        // The two sensors are on different buses, so this shows that names are compared across the
        // whole file.
        QTest::newRow("name twice") << QByteArray(bus + "[[bus]]\nport = \"COM2\"\n[[bus.sensor]]\naddress = 1\nname = \"a\"\n")
                                    << "agent.toml:10:8: name 'a' is already used (line 5)";
        QTest::newRow("name with a space") << QByteArray("[[bus]]\nport = \"/dev/ttyUSB0\"\n[[bus.sensor]]\naddress = 1\nname = \"hall north\"\n")
                                           << "agent.toml:5:8: name 'hall north' must be 1 to 64 letters, digits, '-' and '_'";
        QTest::newRow("name with a slash") << QByteArray("[[bus]]\nport = \"/dev/ttyUSB0\"\n[[bus.sensor]]\naddress = 1\nname = \"a/b\"\n")
                                           << "agent.toml:5:8: name 'a/b' must be 1 to 64 letters";
        QTest::newRow("empty name") << QByteArray("[[bus]]\nport = \"/dev/ttyUSB0\"\n[[bus.sensor]]\naddress = 1\nname = \"\"\n")
                                    << "agent.toml:5:8: name '' must be 1 to 64 letters";
        // The appended key belongs to the sensor because bus ends inside the sensor's table. 9 is
        // one below the smallest interval, and 86400001 in the next row is one above the largest,
        // a day in milliseconds.
        QTest::newRow("interval too short") << QByteArray(bus + "interval_ms = 9\n")
                                            << "agent.toml:6:15: interval_ms in [[bus.sensor]] must be 10 to 86400000, not 9";
        QTest::newRow("interval too long") << QByteArray(bus + "interval_ms = 86400001\n")
                                           << "agent.toml:6:15: interval_ms in [[bus.sensor]] must be 10 to 86400000, not 86400001";
        QTest::newRow("csv without folder") << QByteArray("[csv]\n" + bus) << "agent.toml:1:1: [csv] needs folder";
        QTest::newRow("csv folder missing") << QByteArray("[csv]\nfolder = \"/nonexistent/csv\"\n" + bus)
                                            << "agent.toml:2:10: folder '/nonexistent/csv' is not a folder this user can write to";
        // The folder "." is there to satisfy the required key, so that the complaint concerns dir.
        QTest::newRow("unknown key in csv") << QByteArray("[csv]\nfolder = \".\"\ndir = \".\"\n" + bus)
                                            << "agent.toml:3:1: unknown key 'dir' in [csv]";

        // A bus shared through a gateway.
        const QByteArray gateway = bus + "[bus.gateway]\n";
        QTest::newRow("gateway without a face") << QByteArray(gateway + "allow_writes = true\n")
                                                << "agent.toml:6:1: [bus.gateway] needs rtu_over_tcp = \"HOST:PORT\", modbus_tcp = \"HOST:PORT\" or both";
        QTest::newRow("unknown key in gateway") << QByteArray(gateway + "modbus_tcp = \"127.0.0.1:5020\"\nallow_write = true\n")
                                                << "agent.toml:8:1: unknown key 'allow_write' in [bus.gateway]; did you mean allow_writes?";
        QTest::newRow("gateway not a table") << QByteArray(bus.left(bus.indexOf("[[bus.sensor]]")) + "gateway = \"127.0.0.1:4001\"\n" + sensor)
                                             << "agent.toml:3:11: 'gateway' in [[bus]] must be a table ([bus.gateway])";
        QTest::newRow("face without port") << QByteArray(gateway + "rtu_over_tcp = \"127.0.0.1\"\n")
                                           << "agent.toml:7:16: rtu_over_tcp in [bus.gateway] must be HOST:PORT or [IPv6]:PORT, port 1-65535 (for example \"127.0.0.1:4001\")";
        // Port 0 is refused for a face, while ParseListenAddress can be told to let it through;
        // see parsesListenAddresses.
        QTest::newRow("face on port 0") << QByteArray(gateway + "modbus_tcp = \"127.0.0.1:0\"\n")
                                        << "agent.toml:7:14: modbus_tcp in [bus.gateway] must be HOST:PORT or [IPv6]:PORT, port 1-65535 (for example \"127.0.0.1:5020\")";
        QTest::newRow("face a number") << QByteArray(gateway + "modbus_tcp = 5020\n") << "agent.toml:7:14: modbus_tcp in [bus.gateway] must be a string";
        QTest::newRow("allow_writes a string") << QByteArray(gateway + "modbus_tcp = \"127.0.0.1:5020\"\nallow_writes = \"yes\"\n")
                                               << "agent.toml:8:16: allow_writes in [bus.gateway] must be true or false";
        // -1 and 86401 are just outside the range on either side. 0 is inside it, as readsAGateway
        // shows.
        QTest::newRow("idle_timeout_s negative") << QByteArray(gateway + "modbus_tcp = \"127.0.0.1:5020\"\nidle_timeout_s = -1\n")
                                                 << "agent.toml:8:18: idle_timeout_s in [bus.gateway] must be 0 to 86400, not -1";
        QTest::newRow("idle_timeout_s past a day") << QByteArray(gateway + "modbus_tcp = \"127.0.0.1:5020\"\nidle_timeout_s = 86401\n")
                                                   << "agent.toml:8:18: idle_timeout_s in [bus.gateway] must be 0 to 86400, not 86401";
        QTest::newRow("idle_timeout_s in ms") << QByteArray(gateway + "modbus_tcp = \"127.0.0.1:5020\"\nidle_timeout_s = 1.5\n")
                                              << "agent.toml:8:18: idle_timeout_s in [bus.gateway] must be an integer";
        QTest::newRow("allow a string") << QByteArray(gateway + "modbus_tcp = \"127.0.0.1:5020\"\nallow = \"127.0.0.1/32\"\n")
                                        << "agent.toml:8:9: allow in [bus.gateway] must be an array of networks";
        // An empty list is an error, which is not the same as leaving the key out: then the
        // loopback networks apply, as gatewayDefaults shows.
        QTest::newRow("allow empty") << QByteArray(gateway + "modbus_tcp = \"127.0.0.1:5020\"\nallow = []\n")
                                     << "agent.toml:8:9: allow in [bus.gateway] is empty: no client could connect";
        // Entries have their own places. In allow = ["::1/128", 127] the list starts at column 9,
        // the string at 10 and the number at 21, which is the column expected.
        QTest::newRow("allow a number") << QByteArray(gateway + "modbus_tcp = \"127.0.0.1:5020\"\nallow = [\"::1/128\", 127]\n")
                                        << "agent.toml:8:21: allow in [bus.gateway] must hold strings";
        QTest::newRow("allow a bad network") << QByteArray(gateway + "modbus_tcp = \"127.0.0.1:5020\"\nallow = [\"10.0.0.0/33\"]\n")
                                             << "agent.toml:8:10: allow entry '10.0.0.0/33' has a prefix length that is not 0 to 32";
        QTest::newRow("allow a host name") << QByteArray(gateway + "modbus_tcp = \"127.0.0.1:5020\"\nallow = [\"localhost\"]\n")
                                           << "agent.toml:8:10: allow entry 'localhost' is not an IPv4 or IPv6 address";
        // A /24 leaves the last eight bits for hosts, and here they hold 5. The entry is refused
        // instead of being rounded down, and the message gives the network it would stand for.
        QTest::newRow("allow with host bits") << QByteArray(gateway + "modbus_tcp = \"127.0.0.1:5020\"\nallow = [\"192.168.1.5/24\"]\n")
                                              << "agent.toml:8:10: allow entry '192.168.1.5/24' has bits set past its prefix: the network is 192.168.1.0/24";
        // Who may write what, and answers from the last poll.
        const QByteArray writing = gateway + "modbus_tcp = \"127.0.0.1:5020\"\nallow_writes = true\n";
        QTest::newRow("write_clients a string") << QByteArray(writing + "write_clients = \"127.0.0.1/32\"\n")
                                                << "agent.toml:9:17: write_clients in [bus.gateway] must be an array of networks";
        QTest::newRow("write_clients empty") << QByteArray(writing + "write_clients = []\n")
                                             << "agent.toml:9:17: write_clients in [bus.gateway] is empty: no client could write";
        QTest::newRow("write_clients a bad network") << QByteArray(writing + "write_clients = [\"10.0.0.0/33\"]\n")
                                                     << "agent.toml:9:18: write_clients entry '10.0.0.0/33' has a prefix length that is not 0 to 32";
        QTest::newRow("write_clients a number") << QByteArray(writing + "write_clients = [10]\n")
                                                << "agent.toml:9:18: write_clients in [bus.gateway] must hold strings";
        QTest::newRow("write_units a number") << QByteArray(writing + "write_units = 3\n")
                                              << "agent.toml:9:15: write_units in [bus.gateway] must be an array of addresses and ranges, such as [3, \"5-9\"]";
        QTest::newRow("write_units empty") << QByteArray(writing + "write_units = []\n")
                                           << "agent.toml:9:15: write_units in [bus.gateway] is empty: no address could be written";
        // In Modbus, address 0 is the broadcast and reaches all devices on the line, so it cannot
        // be listed. The column is that of the 0 and not of the list, which starts at 15.
        QTest::newRow("write_units the broadcast") << QByteArray(writing + "write_units = [3, 0]\n")
                                                   << "agent.toml:9:19: write_units entry 0 is outside the addresses 1 to 247";
        // The start, 200, is a valid address and the end is not. The whole entry is refused; it is
        // not cut down to 200-247.
        QTest::newRow("write_units past 247") << QByteArray(writing + "write_units = [\"200-300\"]\n")
                                              << "agent.toml:9:16: write_units entry '200-300' is outside the addresses 1 to 247";
        QTest::newRow("write_units backwards") << QByteArray(writing + "write_units = [\"9-5\"]\n")
                                               << "agent.toml:9:16: write_units entry '9-5' ends before it starts";
        QTest::newRow("write_units a word") << QByteArray(writing + "write_units = [\"all\"]\n")
                                            << "agent.toml:9:16: write_units entry 'all' is not an address or a range such as \"5-9\"";
        QTest::newRow("write_units a bool") << QByteArray(writing + "write_units = [true]\n")
                                            << "agent.toml:9:16: write_units in [bus.gateway] must hold addresses and ranges, such as 3 or \"5-9\"";
        QTest::newRow("address_changes a string") << QByteArray(writing + "address_changes = \"yes\"\n")
                                                  << "agent.toml:9:19: address_changes in [bus.gateway] must be true or false";
        QTest::newRow("cache_ms negative") << QByteArray(writing + "cache_ms = -1\n")
                                           << "agent.toml:9:12: cache_ms in [bus.gateway] must be 0 to 86400000, not -1";
        QTest::newRow("cache_ms a string") << QByteArray(writing + "cache_ms = \"1s\"\n")
                                           << "agent.toml:9:12: cache_ms in [bus.gateway] must be an integer";
        QTest::newRow("one port for both faces") << QByteArray(gateway + "rtu_over_tcp = \"127.0.0.1:4001\"\nmodbus_tcp = \"[::1]:4001\"\n")
                                                 << "agent.toml:8:14: port 4001 is already used by rtu_over_tcp in [bus.gateway] at line 7";
        QTest::newRow("gateway on the metrics port") << QByteArray("[metrics]\nlisten = \"localhost:9602\"\n" + gateway + "modbus_tcp = \"0.0.0.0:9602\"\n")
                                                     << "agent.toml:9:14: port 9602 is already used by listen in [metrics] at line 2";
        QTest::newRow("two gateways on one port")
            << QByteArray(gateway + "modbus_tcp = \"127.0.0.1:5020\"\n[[bus]]\nport = \"COM2\"\n[[bus.sensor]]\naddress = 1\nname = \"b\"\n"
                          "[bus.gateway]\nmodbus_tcp = \"127.0.0.2:5020\"\n")
            << "agent.toml:14:14: port 5020 is already used by modbus_tcp in [bus.gateway] at line 7";
    }

    // Writes the row's text over agent.toml and reads it from disk, so the whole way from file to
    // message is tested. The rule behind the first two checks is that a file with an error yields
    // no configuration at all, not a partial one.
    void refusesBadFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        const ConfigReading reading = agent::ReadAgentConfigFile(WriteFile("agent.toml", text));
        QVERIFY(!reading.config);
        QVERIFY(!reading.errors.empty());
        const std::string texts = ErrorTexts(reading);
        // Messages start with the full path of the file. filePath puts the temporary folder and a
        // slash in front of the row's text and changes nothing else in it, which gives just that
        // form.
        const std::string expected = dir_.filePath(message).toStdString();
        // Searches for the message instead of comparing the whole text, so a row still passes when
        // its file causes further errors.
        QVERIFY2(texts.find(expected) != std::string::npos, ("expected " + expected + "\ngot " + texts).c_str());
    }

    // Both faces together, with one allow entry of each kind: a single IPv4 and a single IPv6
    // address, and a network of each family.
    void readsAGateway()
    {
        const ConfigReading reading = agent::ParseAgentConfig(Joined(kOneBus, "[bus.gateway]\n"
        "rtu_over_tcp = \"127.0.0.1:4001\"\n"
        "modbus_tcp = \"[::]:5020\"\n"
        "allow_writes = true\n"
        "allow = [\"127.0.0.1/32\", \"::1/128\", \"192.168.1.0/24\", \"fd00::/8\"]\n"
        "idle_timeout_s = 0\n"), "agent.toml");
        QVERIFY2(reading.config, ErrorTexts(reading).c_str());
        const auto& gateway = reading.config->buses[0].gateway;
        QVERIFY(gateway);
        QCOMPARE(gateway->rtuOverTcp, "127.0.0.1:4001");
        QCOMPARE(gateway->modbusTcp, "[::]:5020");
        QVERIFY(gateway->allowWrites);
        // The entries are kept as strings in the order of the file.
        QCOMPARE(gateway->allow, (std::vector<std::string>{"127.0.0.1/32", "::1/128", "192.168.1.0/24", "fd00::/8"}));
        // 0 is the lower end of the range and must come through as 0, not be replaced by the
        // default of 60.
        QCOMPARE(gateway->idleTimeoutS, 0);
    }

    // Ranges and single addresses end up in one set: 3 gives 3, "5-7" gives 5, 6 and 7, and the
    // separate 6 is already in it. A repeated address is therefore no error.
    void readsWriteRulesAndCache()
    {
        const ConfigReading reading = agent::ParseAgentConfig(Joined(kOneBus, "[bus.gateway]\n"
        "modbus_tcp = \"127.0.0.1:5020\"\n"
        "allow_writes = true\n"
        "allow = [\"127.0.0.1/32\", \"192.168.1.0/24\"]\n"
        "write_clients = [\"192.168.1.10/32\"]\n"
        "write_units = [3, \"5-7\", 6]\n"
        "address_changes = true\n"
        "cache_ms = 1000\n"), "agent.toml");
        QVERIFY2(reading.config, ErrorTexts(reading).c_str());
        QCOMPARE(GatewayWarnings(reading), std::vector<std::string>{});
        const auto& gateway = *reading.config->buses[0].gateway;
        // The field is optional so that a missing rule can be told from a given one;
        // gatewayDefaults checks the missing case.
        QCOMPARE(gateway.writeClients, std::optional<std::vector<std::string>>({"192.168.1.10/32"}));
        QCOMPARE(gateway.writeUnits, std::optional<std::set<int>>({3, 5, 6, 7}));
        QVERIFY(gateway.addressChanges);
        QCOMPARE(gateway.cacheMs, 1000);
    }

    // The write rules narrow allow_writes: without it they would mislead.
    void writeRulesWithoutWritesAreAWarning()
    {
        const ConfigReading reading = agent::ParseAgentConfig(Joined(kOneBus, "[bus.gateway]\n"
        "modbus_tcp = \"127.0.0.1:5020\"\n"
        "write_units = [3]\n"
        "address_changes = true\n"), "agent.toml");
        // A configuration must come out: rules without effect are reported but do not refuse the
        // file.
        QVERIFY2(reading.config, ErrorTexts(reading).c_str());
        QCOMPARE(GatewayWarnings(reading), (std::vector<std::string>{"agent.toml:9:15: write_units in [bus.gateway] has no effect: allow_writes is not true",
                                                                     "agent.toml:10:19: address_changes in [bus.gateway] has no effect: allow_writes is not true"}));
    }

    // One face is enough for a gateway. What is left out comes down on the narrow side: loopback
    // clients only, no writes and no answers from a cache.
    void gatewayDefaults()
    {
        const ConfigReading reading = agent::ParseAgentConfig(Joined(kOneBus, "[bus.gateway]\nmodbus_tcp = \"localhost:5020\"\n"), "agent.toml");
        QVERIFY2(reading.config, ErrorTexts(reading).c_str());
        const auto& gateway = reading.config->buses[0].gateway;
        QVERIFY(gateway);
        QCOMPARE(gateway->rtuOverTcp, "");
        QVERIFY(!gateway->allowWrites);
        QCOMPARE(gateway->allow, (std::vector<std::string>{"127.0.0.0/8", "::1/128"}));
        // An absent rule stays empty. It does not become an empty list, which the file is not even
        // allowed to contain.
        QVERIFY(!gateway->writeClients);
        QVERIFY(!gateway->writeUnits);
        QVERIFY(!gateway->addressChanges);
        QCOMPARE(gateway->cacheMs, 0);
        QCOMPARE(gateway->idleTimeoutS, 60);
        // Without a [bus.gateway] table the bus has no gateway at all, rather than one made of
        // these defaults.
        QVERIFY(!agent::ParseAgentConfig(kOneBus, "agent.toml").config->buses[0].gateway);
    }

    void reportsEveryErrorInLineOrder()
    {
        const ConfigReading reading = agent::ParseAgentConfig("[[bus]]\n"
        "port = \"/dev/ttyUSB0\"\n"
        "baud = 1200\n"
        "[[bus.sensor]]\n"
        "address = 40\n"
        "name = \"ok\"\n"
        "[mqtt]\n"
        "colour = \"red\"\n", "agent.toml");
        QVERIFY(!reading.config);
        // Checked before the errors are indexed, since a failing QCOMPARE leaves the slot and so
        // keeps the lines below from reading past the end.
        QCOMPARE(reading.errors.size(), 3u);
        QCOMPARE(reading.errors[0].line, 3);
        QCOMPARE(reading.errors[1].line, 5);
        QCOMPARE(reading.errors[2].line, 8);
    }

    void refusesAPasswordFileOthersMayRead()
    {
        // Readable by others, which is enough for refusal even though nobody else may write to it.
        // The content begins with a word that does not occur in the file's name, so the search
        // further down finds it only if the content itself got into the message.
        const std::string password = WriteFile("open-password", "s3cret-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        const ConfigReading reading = agent::ParseAgentConfig(
            "[mqtt]\nusername = \"u\"\npassword_file = \"" + password + "\"\n" + kOneBus, "agent.toml");
        QVERIFY(!reading.config);
        QCOMPARE(reading.errors.size(), 1u);
        QCOMPARE(reading.errors[0].Text(), "agent.toml:3:17: password_file '" + password + "' may be read or written by others: chmod o-rw it");
        // The password itself never appears in a message.
        QVERIFY(reading.errors[0].message.find("s3cret") == std::string::npos);

        // Reading by the group is accepted; the rule concerns others. This file also ends in a
        // carriage return and a newline, and both must be gone from the password: "pw" is what
        // remains.
        const std::string groupOnly = WriteFile("group-password", "pw\r\n", QFile::ReadOwner | QFile::ReadGroup);
        const ConfigReading group = agent::ParseAgentConfig(
            "[mqtt]\nusername = \"u\"\npassword_file = \"" + groupOnly + "\"\n" + kOneBus, "agent.toml");
        QVERIFY2(group.config, ErrorTexts(group).c_str());
        QCOMPARE(group.config->mqtt->password, "pw");
    }

    // The two port texts differ, so a comparison of strings would miss the clash; the link has to
    // be followed to the device. The pty serves as the device because it exists and is a terminal,
    // which leaves the clash as the one error.
    void seesABusTwiceThroughALink()
    {
        const std::string device = PtyPath();
        const QString link = dir_.filePath("by-id-link");
        // QFile::link takes the target first and the name of the new link second.
        QVERIFY(QFile::link(QString::fromStdString(device), link));
        const std::string text = "[[bus]]\nport = \"" + device + "\"\n[[bus.sensor]]\naddress = 1\nname = \"a\"\n"
                               + "[[bus]]\nport = \"" + link.toStdString() + "\"\n[[bus.sensor]]\naddress = 1\nname = \"b\"\n";
        const ConfigReading reading = agent::ParseAgentConfig(text, "agent.toml");
        QVERIFY(!reading.config);
        QCOMPARE(reading.errors.size(), 1u);
        QCOMPARE(reading.errors[0].line, 7);
    }

    // A port that exists must be a terminal device; one that does not exist
    // yet is only a warning, as the adapter may be plugged in later.
    void checksThePortIsATerminal_data()
    {
        QTest::addColumn<QString>("port");  // PTY: the pty's path; DIR: the test's folder
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("warning");
        // The rows use placeholders because the pty's path and the temporary folder are known only
        // at run time. An empty error or warning means that none may appear.
        QTest::newRow("pty") << "PTY" << "" << "";
        QTest::newRow("link to a pty") << "DIR/by-id-pty" << "" << "";
        // Needs a path that does not exist on the machine running the test. The file is still
        // accepted, so the message belongs in the warning column.
        QTest::newRow("not there yet") << "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0" << ""
                                       << "port '/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0' does not exist now; the agent opens it once it does";
        // Being a character device is not enough: /dev/null is one, but no terminal. The regular
        // file below fails at the earlier step and gets the other reason.
        QTest::newRow("null device") << "/dev/null" << "port '/dev/null' is not a serial device (a character device, but no terminal)" << "";
        QTest::newRow("link to the null device") << "DIR/by-id-null" << "port 'DIR/by-id-null' is not a serial device (a character device, but no terminal)" << "";
        QTest::newRow("regular file") << "DIR/plain" << "port 'DIR/plain' is not a serial device (not a character device)" << "";
    }

    void checksThePortIsATerminal()
    {
        QFETCH(QString, port);
        QFETCH(QString, error);
        QFETCH(QString, warning);
        // Takes its argument by value because replace() changes the string in place. The
        // replacement minds upper and lower case, so "by-id-pty" in a row stays as it is. Expected
        // messages go through it too, as they quote the path.
        const auto placed = [this](QString text) { return text.replace("PTY", QString::fromStdString(PtyPath())).replace("DIR", dir_.path()).toStdString(); };
        // The result is not checked: this slot runs once per row, and from the second row on the
        // link is already there, so the call fails and leaves the first one in place. The same
        // goes for the next line.
        QFile::link(QString::fromStdString(PtyPath()), dir_.filePath("by-id-pty"));
        QFile::link("/dev/null", dir_.filePath("by-id-null"));
        WriteFile("plain", "");
        const ConfigReading reading = agent::ParseAgentConfig("[[bus]]\nport = \"" + placed(port) + "\"\n[[bus.sensor]]\naddress = 1\nname = \"a\"\n", "agent.toml");
        QCOMPARE(ErrorTexts(reading), error.isEmpty() ? std::string() : "agent.toml:2:8: " + placed(error) + "\n");
        QCOMPARE(reading.warnings.size(), warning.isEmpty() ? 0u : 1u);
        if (!warning.isEmpty())
            QCOMPARE(reading.warnings[0].message, placed(warning));
    }

    // An allow list that no client of a face can ever be in locks the face;
    // an entry no face's client can come from is a slip. Both are warnings.
    void warnsOfAllowEntriesNoClientMatches_data()
    {
        QTest::addColumn<QByteArray>("faces");
        QTest::addColumn<QByteArray>("allow");
        QTest::addColumn<QString>("warning");  // LINE:COLUMN: message, or empty
        QTest::newRow("IPv4 face, IPv6 allow") << QByteArray("modbus_tcp = \"0.0.0.0:5020\"\n") << QByteArray("[\"::1\"]")
                                               << "8:14: modbus_tcp '0.0.0.0:5020' can only have IPv4 clients, and allow holds none of them: no client can connect";
        QTest::newRow("IPv6 loopback face, IPv4 allow") << QByteArray("rtu_over_tcp = \"[::1]:4001\"\n") << QByteArray("[\"127.0.0.1\"]")
                                                         << "8:16: rtu_over_tcp '[::1]:4001' can only have the IPv6 loopback client (::1), and allow holds none of them: "
                                                            "no client can connect";
        QTest::newRow("loopback face, LAN allow") << QByteArray("modbus_tcp = \"127.0.0.1:5020\"\n") << QByteArray("[\"192.168.1.0/24\"]")
                                                  << "8:14: modbus_tcp '127.0.0.1:5020' can only have IPv4 loopback (127.0.0.0/8) clients, and allow holds none "
                                                     "of them: no client can connect";
        // The first entry fits the IPv4 face, so the face is not locked and the warning goes to
        // the entry that is of no use. Its column, 28, is that of the second string in the list.
        QTest::newRow("one entry of no use") << QByteArray("modbus_tcp = \"0.0.0.0:5020\"\n") << QByteArray("[\"192.168.1.0/24\", \"fd00::/8\"]")
                                             << "9:28: allow entry 'fd00::/8' can never match a client: no face of this gateway can have one from there";
        // Neither entry fits both faces, but each face has one that fits and each entry has a
        // face, which is all that is asked.
        QTest::newRow("a face for each family") << QByteArray("rtu_over_tcp = \"127.0.0.1:4001\"\nmodbus_tcp = \"[::1]:5020\"\n")
                                                << QByteArray("[\"127.0.0.1\", \"::1\"]") << "";
        QTest::newRow("wide allow on loopback") << QByteArray("modbus_tcp = \"127.0.0.1:5020\"\n") << QByteArray("[\"0.0.0.0/0\"]") << "";
        // A face on [::] counts as reachable over both families, so the IPv4 network is no slip
        // here.
        QTest::newRow("IPv6 any-address") << QByteArray("modbus_tcp = \"[::]:5020\"\n") << QByteArray("[\"192.168.1.0/24\", \"::1\"]") << "";
        // A host name says nothing about the clients until it is resolved, so no warning is given.
        QTest::newRow("host name") << QByteArray("modbus_tcp = \"localhost:5020\"\n") << QByteArray("[\"10.0.0.0/8\"]") << "";
        // The empty value means that the key is left out. The default list holds loopback networks
        // only, and this face is on another address, yet the default raises no warning.
        QTest::newRow("default allow") << QByteArray("modbus_tcp = \"192.168.1.5:5020\"\n") << QByteArray() << "";
    }

    void warnsOfAllowEntriesNoClientMatches()
    {
        QFETCH(QByteArray, faces);
        QFETCH(QByteArray, allow);
        QFETCH(QString, warning);
        std::string text = Joined(kOneBus, "[bus.gateway]\n") + faces.toStdString();
        // An empty row must not write the key at all: "allow = []" would be an error and not the
        // default.
        if (!allow.isEmpty())
            text += "allow = " + allow.toStdString() + "\n";
        const ConfigReading reading = agent::ParseAgentConfig(text, "agent.toml");
        QVERIFY2(reading.config, ErrorTexts(reading).c_str());
        std::vector<std::string> warnings;
        for (const auto& found : reading.warnings) {
            // Drops the warning about the bus's port, which depends on whether /dev/ttyUSB0 exists
            // where the test runs. What is left is compared as a complete list, so a second,
            // unexpected warning fails the row.
            if (found.message.find("does not exist now") == std::string::npos)
                warnings.push_back(std::to_string(found.line) + ":" + std::to_string(found.column) + ": " + found.message);
        }
        QCOMPARE(warnings, warning.isEmpty() ? std::vector<std::string>() : std::vector<std::string>{warning.toStdString()});
    }

    void takesTheCsvFolderFromTheFilesFolder()
    {
        // The folder must exist and be writable before the file is read, as one that is not there
        // is an error.
        QVERIFY(QDir(dir_.path()).mkpath("csv"));
        const ConfigReading reading = agent::ReadAgentConfigFile(WriteFile("agent.toml", QByteArray("[csv]\nfolder = \"csv\"\n") + kOneBus));
        QVERIFY2(reading.config, ErrorTexts(reading).c_str());
        QVERIFY(reading.config->csv);
        // A relative folder is taken from where agent.toml lies, not from the directory the
        // process runs in, and comes out as a full path.
        QCOMPARE(reading.config->csv->folder, dir_.filePath("csv").toStdString());
        QVERIFY(!agent::ParseAgentConfig(kOneBus, "agent.toml").config->csv);
    }

    void refusesAFileThatIsNotThere()
    {
        const ConfigReading missing = agent::ReadAgentConfigFile("/nonexistent/agent.toml");
        QVERIFY(!missing.config);
        QCOMPARE(missing.errors.size(), 1u);
        // There is no line or column in the text, since nothing was parsed.
        QCOMPARE(missing.errors[0].Text(), "/nonexistent/agent.toml: does not exist");
        // A folder exists but is no file, and so gets a reason of its own rather than "does not
        // exist".
        const ConfigReading folder = agent::ReadAgentConfigFile(dir_.path().toStdString());
        QVERIFY(!folder.config);
        QCOMPARE(folder.errors[0].message, "is not a file");
    }

    void parsesListenAddresses()
    {
        // value_or puts "none" in place of a failed parse, so the comparison reports a readable
        // difference and no empty optional is dereferenced.
        const auto host = [](const char* text) { return agent::ParseListenAddress(text).value_or(agent::ListenAddress{"none", 0}).host; };
        QCOMPARE(host("127.0.0.1:9602"), "127.0.0.1");
        QCOMPARE(host("[::1]:9602"), "::1");
        QCOMPARE(host("localhost:9602"), "localhost");
        QCOMPARE(host("metrics-1.example.com:9602"), "metrics-1.example.com");
        // One text per rule: an IPv6 address without brackets, no port, brackets around something
        // that is no IPv6 address, port 0, no host, a host starting with '-', a slash in the host,
        // and a port one past 65535.
        for (const char* bad : {"::1:9602", "[::1]", "[nope]:9602", "localhost:0", ":9602", "-x:9602", "a/b:9602", "localhost:65536"})
            QVERIFY2(!agent::ParseListenAddress(bad), bad);
        // The same text is refused in the list above. The second argument lets port 0 through, and
        // 0 is then returned as it is.
        QCOMPARE(agent::ParseListenAddress("localhost:0", true)->port, 0);
    }

    void parsesPortAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");

        // Numbers for the three outcomes of a parse, which parsesPortAddresses compares with kind.
        // For a COM port the port column holds the COM number. In rows that are not valid, the
        // last three values are fillers and are not looked at.
        const int device = 0, com = 1, tcp = 2;
        QTest::newRow("device") << "/dev/ttyUSB0" << true << device << "" << 0;
        QTest::newRow("by-id") << "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0" << true << device << "" << 0;
        QTest::newRow("COM3") << "COM3" << true << com << "" << 3;
        // The prefix is accepted in either case, and 256 is the highest number; COM0 and COM257
        // below are just outside the range.
        QTest::newRow("com256") << "com256" << true << com << "" << 256;
        QTest::newRow("COM0") << "COM0" << false << 0 << "" << 0;
        QTest::newRow("COM257") << "COM257" << false << 0 << "" << 0;
        QTest::newRow("COMx") << "COMx" << false << 0 << "" << 0;
        QTest::newRow("tcp") << "tcp://192.168.1.20:4001" << true << tcp << "192.168.1.20" << 4001;
        QTest::newRow("tcp name") << "tcp://moxa-1.local:65535" << true << tcp << "moxa-1.local" << 65535;
        QTest::newRow("tcp ipv6") << "tcp://[::1]:502" << true << tcp << "::1" << 502;
        QTest::newRow("tcp port 0") << "tcp://server:0" << false << 0 << "" << 0;
        QTest::newRow("tcp port 65536") << "tcp://server:65536" << false << 0 << "" << 0;
        // Number parsers often accept a sign, so this row makes sure that a port is made of
        // digits.
        QTest::newRow("tcp port sign") << "tcp://server:+1" << false << 0 << "" << 0;
        QTest::newRow("tcp no host") << "tcp://:4001" << false << 0 << "" << 0;
        QTest::newRow("tcp empty brackets") << "tcp://[]:4001" << false << 0 << "" << 0;
        QTest::newRow("tcp bare ipv6") << "tcp://::1:502" << false << 0 << "" << 0;
        QTest::newRow("tcp nothing") << "tcp://" << false << 0 << "" << 0;
        QTest::newRow("tcp path") << "tcp://server:4001/x" << false << 0 << "" << 0;
        QTest::newRow("empty") << "" << false << 0 << "" << 0;
        // The path is absolute, but the slash at its end names a folder and not a device.
        QTest::newRow("folder") << "/dev/" << false << 0 << "" << 0;
        QTest::newRow("relative") << "dev/ttyUSB0" << false << 0 << "" << 0;
        QTest::newRow("udp") << "udp://server:4001" << false << 0 << "" << 0;
    }

    void parsesPortAddresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const agent::BusPortParse parse = agent::ParseBusPort(text.toStdString());
        QCOMPARE(parse.Ok(), valid);
        // The two ways of asking must agree: a parse that is Ok has a COM number or a line
        // address, and a failed one has neither. The branches below depend on this when they use
        // lineAddress without testing it.
        QCOMPARE(parse.comNumber.has_value() || parse.lineAddress.has_value(), valid);
        if (!valid)
            return;
        QFETCH(int, kind);
        QFETCH(QString, host);
        QFETCH(int, port);
        if (parse.comNumber) {
            QCOMPARE(kind, 1);
            QCOMPARE(*parse.comNumber, port);
        } else if (const auto* server = std::get_if<seriallink::TcpAddress>(&*parse.lineAddress)) {
            QCOMPARE(kind, 2);
            QCOMPARE(server->host, host);
            QCOMPARE(int(server->port), port);
        } else {
            QCOMPARE(kind, 0);
            // A device path comes through unchanged, so it is compared with the text that was
            // parsed.
            QCOMPARE(std::get<seriallink::SerialAddress>(*parse.lineAddress).device, text);
        }
    }
};

QTEST_GUILESS_MAIN(AgentConfigTest)
#include "agent_config_test.moc"
