// Who may write what through the gateway: allow_writes, write_clients,
// write_units and address_changes, and the units as the file lists them.
#include <QtTest>

#include "gateway/write_rules.h"

using gateway::RequestKind;
using gateway::WriteRefusal;
Q_DECLARE_METATYPE(RequestKind)
Q_DECLARE_METATYPE(WriteRefusal)

namespace {

// Takes texts that are known to parse: each parsed network is dereferenced without a check, so a
// mistyped literal here is undefined behaviour and not a failed test.
gateway::AccessList Networks(const std::vector<std::string>& texts)
{
    std::vector<gateway::IpNetwork> networks;
    for (const std::string& text : texts)
        networks.push_back(*gateway::ParseNetwork(text).network);
    return gateway::AccessList(std::move(networks));
}

// Both ends belong to the set: Units(1, 5) holds 1, 2, 3, 4 and 5. With `last` below `first` the
// loop does not run and the set is empty.
std::set<int> Units(int first, int last)
{
    std::set<int> units;
    for (int unit = first; unit <= last; ++unit)
        units.insert(unit);
    return units;
}

}  // namespace

// QtTest runs each test once for every row its _data twin adds. QFETCH finds a column by name and
// checks its type, so a renamed or retyped column must change in both functions.
class WriteRulesTest : public QObject {
    Q_OBJECT
private slots:
    void unitRanges_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<QString>("error");
        QTest::newRow("one address") << "7" << 7 << 7 << "";
        QTest::newRow("a range") << "5-9" << 5 << 9 << "";
        QTest::newRow("the whole bus") << "1-247" << 1 << 247 << "";
        QTest::newRow("a range of one") << "3-3" << 3 << 3 << "";
        // Both ends are valid addresses, so only their order can be the reason given.
        QTest::newRow("backwards") << "9-5" << 0 << 0 << "ends before it starts";
        // One end outside 1 to 247 is enough to refuse the range; here 5 would be fine and 0 is
        // not.
        QTest::newRow("the broadcast") << "0-5" << 0 << 0 << "is outside the addresses 1 to 247";
        QTest::newRow("past 247") << "240-250" << 0 << 0 << "is outside the addresses 1 to 247";
        QTest::newRow("a word") << "all" << 0 << 0 << "is not an address or a range such as \"5-9\"";
        QTest::newRow("open range") << "5-" << 0 << 0 << "is not an address or a range such as \"5-9\"";
        QTest::newRow("spaces") << "5 - 9" << 0 << 0 << "is not an address or a range such as \"5-9\"";
        QTest::newRow("empty") << "" << 0 << 0 << "is not an address or a range such as \"5-9\"";
    }

    void unitRanges()
    {
        QFETCH(QString, text);
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(QString, error);
        const gateway::UnitRangeParse parse = gateway::ParseUnitRange(text.toStdString());
        // The message is compared whole, so a row without an error also proves that none was set.
        // The refused rows expect 0 for both ends: a range that failed a check must not hand back
        // the numbers it was read from.
        QCOMPARE(QString::fromStdString(parse.error), error);
        QCOMPARE(parse.first, first);
        QCOMPARE(parse.last, last);
    }

    void judgesWrites_data()
    {
        QTest::addColumn<bool>("allowWrites");
        QTest::addColumn<bool>("onlyLocalWriter");  // write_clients = ["127.0.0.1/32"]
        QTest::addColumn<int>("unitsUpTo");         // write_units = ["1-N"]; 0: not given
        QTest::addColumn<bool>("addressChanges");
        QTest::addColumn<RequestKind>("kind");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("client");
        QTest::addColumn<WriteRefusal>("refusal");
        const auto W = RequestKind::Write;
        const auto A = RequestKind::AddressChange;
        // A write with these settings would be refused on three counts: writes are off, the client
        // is no writer, and unit 9 is beyond 3. A read passes all the same.
        QTest::newRow("a read is no write") << false << true << 3 << false << RequestKind::Read << 9 << "10.0.0.1" << WriteRefusal::None;
        QTest::newRow("writes off") << false << false << 0 << true << W << 3 << "127.0.0.1" << WriteRefusal::WritesOff;
        QTest::newRow("writes on, no other rule") << true << false << 0 << false << W << 3 << "10.0.0.1" << WriteRefusal::None;
        QTest::newRow("a writer") << true << true << 0 << false << W << 3 << "127.0.0.1" << WriteRefusal::None;
        QTest::newRow("not a writer") << true << true << 0 << false << W << 3 << "127.0.0.2" << WriteRefusal::Client;
        QTest::newRow("no address known for the client") << true << true << 0 << false << W << 3 << "" << WriteRefusal::Client;
        QTest::newRow("a writable unit") << true << false << 5 << false << W << 5 << "127.0.0.1" << WriteRefusal::None;
        QTest::newRow("a unit not writable") << true << false << 5 << false << W << 6 << "127.0.0.1" << WriteRefusal::Unit;
        QTest::newRow("address changes off") << true << false << 0 << false << A << 3 << "127.0.0.1" << WriteRefusal::AddressChange;
        QTest::newRow("address changes on") << true << false << 0 << true << A << 3 << "127.0.0.1" << WriteRefusal::None;
        // Permission to change addresses does not replace the unit rule: unit 3 is outside 1 to 2,
        // so the change is still refused.
        QTest::newRow("address change of a unit not writable") << true << false << 2 << true << A << 3 << "127.0.0.1" << WriteRefusal::Unit;
        QTest::newRow("broadcast, every unit by default") << true << false << 0 << false << W << 0 << "127.0.0.1" << WriteRefusal::None;
        QTest::newRow("broadcast, every unit listed") << true << false << 247 << false << W << 0 << "127.0.0.1" << WriteRefusal::None;
        // Units 1 to 246 leave out just 247, and that one gap refuses the broadcast. The reason is
        // Broadcast and not Unit, which is kept for a single addressed unit outside the list.
        QTest::newRow("broadcast, a unit left out") << true << false << 246 << false << W << 0 << "127.0.0.1" << WriteRefusal::Broadcast;
        // Without a unit list a plain broadcast write passes, so here the address change rule
        // alone refuses.
        QTest::newRow("broadcast address change off") << true << false << 0 << false << A << 0 << "127.0.0.1" << WriteRefusal::AddressChange;
        QTest::newRow("broadcast from a client not a writer") << true << true << 0 << false << W << 0 << "10.0.0.1" << WriteRefusal::Client;
    }

    void judgesWrites()
    {
        QFETCH(bool, allowWrites);
        QFETCH(bool, onlyLocalWriter);
        QFETCH(int, unitsUpTo);
        QFETCH(bool, addressChanges);
        QFETCH(RequestKind, kind);
        QFETCH(int, unit);
        QFETCH(QString, client);
        QFETCH(WriteRefusal, refusal);
        // An unset optional means the rule was not given and restricts nobody, as the row with
        // writes on and no other rule expects.
        std::optional<gateway::AccessList> writers;
        if (onlyLocalWriter)
            writers = Networks({"127.0.0.1/32"});
        std::optional<std::set<int>> units;
        // 0 leaves the optional unset, which is not the same as passing an empty set of units.
        if (unitsUpTo > 0)
            units = Units(1, unitsUpTo);
        const gateway::WriteRules rules(allowWrites, writers, units, addressChanges);
        // The table's units lie between 0 and 9, so the narrowing to eight bits loses nothing.
        QCOMPARE(rules.Judge(kind, static_cast<std::uint8_t>(unit), gateway::ParseIpAddress(client.toStdString())), refusal);
    }
};

QTEST_APPLESS_MAIN(WriteRulesTest)
#include "write_rules_test.moc"
