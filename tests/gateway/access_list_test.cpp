// Who may connect to a gateway: networks as the file writes them, clients as
// a dual-stack server sees them.
#include <QtTest>

#include "gateway/access_list.h"

// Checks the path from text to decision: ParseNetwork turns each entry into a network or an error,
// ParseIpAddress reads the client, and an AccessList built from the networks allows or refuses it.
// Two of the tests are table-driven: Qt Test runs each once per row of the function with the same
// name plus _data. The last one puts the built-in default list through the same steps. No state is
// shared between tests.
class AccessListTest : public QObject {
    Q_OBJECT
private slots:
    void parsesNetworks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");  // empty: a network
        QTest::newRow("IPv4 host") << "127.0.0.1/32" << "";
        QTest::newRow("IPv4 network") << "192.168.1.0/24" << "";
        QTest::newRow("everything IPv4") << "0.0.0.0/0" << "";
        QTest::newRow("IPv6 host") << "::1/128" << "";
        QTest::newRow("IPv6 network") << "fd00:1:2::/48" << "";
        // The prefix may be left out. This row shows only that such text is accepted, not which
        // prefix length it gets.
        QTest::newRow("bare address") << "10.1.2.3" << "";
        QTest::newRow("bare IPv6 address") << "fe80::1" << "";
        // With /24 the last octet lies past the prefix, so its 5 is refused rather than masked
        // away, and the message offers the masked network.
        QTest::newRow("host bits set") << "192.168.1.5/24" << "has bits set past its prefix: the network is 192.168.1.0/24";
        QTest::newRow("IPv6 host bits set") << "fd00::1/64" << "has bits set past its prefix: the network is fd00::/64";
        QTest::newRow("prefix 33") << "10.0.0.0/33" << "has a prefix length that is not 0 to 32";
        QTest::newRow("prefix 129") << "::/129" << "has a prefix length that is not 0 to 128";
        QTest::newRow("empty prefix") << "10.0.0.0/" << "has a prefix length that is not 0 to 32";
        // The prefix is digits only: a sign is refused even though +8 would be in range.
        QTest::newRow("signed prefix") << "10.0.0.0/+8" << "has a prefix length that is not 0 to 32";
        QTest::newRow("octet 256") << "10.0.0.256/32" << "is not an IPv4 or IPv6 address";
        QTest::newRow("host name") << "localhost/32" << "is not an IPv4 or IPv6 address";
        QTest::newRow("empty") << "" << "is not an IPv4 or IPv6 address";
        QTest::newRow("zone") << "fe80::1%eth0/128" << "is not an IPv4 or IPv6 address";
    }

    void parsesNetworks()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const gateway::NetworkParse parse = gateway::ParseNetwork(text.toStdString());
        QCOMPARE(QString::fromStdString(parse.error), error);
        // Ties the two results together: an empty error must come with a network, and an error
        // must come without one.
        QCOMPARE(parse.network.has_value(), error.isEmpty());
    }

    void matchesClients_data()
    {
        QTest::addColumn<QStringList>("networks");
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("allowed");
        const QStringList loopback = {"127.0.0.0/8", "::1/128"};
        QTest::newRow("IPv4 loopback") << loopback << "127.0.0.1" << true;
        QTest::newRow("another loopback address") << loopback << "127.3.2.1" << true;
        QTest::newRow("IPv6 loopback") << loopback << "::1" << true;
        // A dual-stack socket reports an IPv4 client as ::ffff:a.b.c.d, which has to match the
        // IPv4 entries.
        QTest::newRow("IPv4 loopback on a dual-stack socket") << loopback << "::ffff:127.0.0.1" << true;
        QTest::newRow("a LAN client") << loopback << "192.168.1.20" << false;
        QTest::newRow("a mapped LAN client") << loopback << "::ffff:192.168.1.20" << false;
        QTest::newRow("IPv6 not loopback") << loopback << "::2" << false;
        // ::1 is not 0.0.0.1 in disguise.
        QTest::newRow("IPv4-compatible form") << QStringList{"0.0.0.0/8"} << "::1" << false;
        const QStringList lan = {"192.168.1.0/24"};
        QTest::newRow("in the LAN") << lan << "192.168.1.254" << true;
        QTest::newRow("next to the LAN") << lan << "192.168.2.1" << false;
        QTest::newRow("mapped, in the LAN") << lan << "::ffff:192.168.1.7" << true;
        // A /9 ends inside the second octet, at its top bit: 127 has that bit clear as in the
        // network, while 128 in the next row has it set.
        QTest::newRow("odd prefix, inside") << QStringList{"10.0.0.0/9"} << "10.127.255.255" << true;
        QTest::newRow("odd prefix, outside") << QStringList{"10.0.0.0/9"} << "10.128.0.0" << false;
        QTest::newRow("IPv6 network") << QStringList{"fd00:1::/32"} << "fd00:1:ffff::9" << true;
        QTest::newRow("IPv6 network, outside") << QStringList{"fd00:1::/32"} << "fd00:2::9" << false;
        QTest::newRow("a mapped network written as IPv6") << QStringList{"::ffff:10.0.0.0/104"} << "10.1.1.1" << true;
        QTest::newRow("everyone") << QStringList{"0.0.0.0/0", "::/0"} << "2001:db8::1" << true;
        // An empty list refuses everyone, loopback included.
        QTest::newRow("nobody") << QStringList{} << "127.0.0.1" << false;
    }

    void matchesClients()
    {
        QFETCH(QStringList, networks);
        QFETCH(QString, client);
        QFETCH(bool, allowed);
        std::vector<gateway::IpNetwork> parsed;
        // value() throws when an entry does not parse, so a mistyped row cannot quietly test a
        // shorter list.
        for (const QString& network : networks)
            parsed.push_back(gateway::ParseNetwork(network.toStdString()).network.value());
        const auto address = gateway::ParseIpAddress(client.toStdString());
        // Returns from the test on failure, which keeps the dereference below from touching an
        // empty result.
        QVERIFY(address);
        QCOMPARE(gateway::AccessList(parsed).Allows(*address), allowed);
    }

    void defaultIsThisComputerOnly()
    {
        std::vector<gateway::IpNetwork> parsed;
        for (const std::string& network : gateway::DefaultAllowList())
            parsed.push_back(gateway::ParseNetwork(network).network.value());
        const gateway::AccessList list(parsed);
        QVERIFY(list.Allows(*gateway::ParseIpAddress("127.0.0.1")));
        QVERIFY(list.Allows(*gateway::ParseIpAddress("::1")));
        QVERIFY(!list.Allows(*gateway::ParseIpAddress("10.0.0.1")));
    }
};

QTEST_APPLESS_MAIN(AccessListTest)
#include "access_list_test.moc"
