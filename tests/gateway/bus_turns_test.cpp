// Whose turn it is on a shared bus: clients before polls, every client its
// turn, and polls never starved.
#include <QtTest>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "gateway/bus_turns.h"

using gateway::BusTurns;

namespace {

// Runs a script against the turns and gives the turns taken as text.
// Events: cN connect client N; gN connect client N, which never pauses (its
// next request is there as soon as its exchange ends); dN disconnect; rN
// client N has a request waiting; f the line went, no request waits. Turns: p a turn with a poll due, n one
// without. A turn reads N (client N), P (a poll) or - (idle).
QString Run(const QString& script)
{
    BusTurns turns;
    std::set<int> greedy;
    QStringList taken;
    for (const QString& step : script.split(' ', Qt::SkipEmptyParts)) {
        const QChar what = step[0];
        const int client = step.mid(1).toInt();
        if (what == 'c' || what == 'g') {
            turns.Connect(client);
            if (what == 'g') {
                greedy.insert(client);
                turns.RequestWaiting(client);
            }
        } else if (what == 'd') {
            turns.Disconnect(client);
            greedy.erase(client);
        } else if (what == 'r') {
            turns.RequestWaiting(client);
        } else if (what == 'f') {
            turns.ForgetWaiting();
        } else {
            const BusTurns::Turn turn = turns.Next(what == 'p');
            if (turn.kind == BusTurns::Turn::Kind::Client) {
                taken << QString::number(turn.client);
                if (greedy.count(turn.client))
                    turns.RequestWaiting(turn.client);
            } else {
                taken << (turn.kind == BusTurns::Turn::Kind::Poll ? "P" : "-");
            }
        }
    }
    return taken.join(' ');
}

}  // namespace

class BusTurnsTest : public QObject {
    Q_OBJECT
private slots:
    void takesTurns_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("turns");
        QTest::newRow("polls alone") << "p p n" << "P P -";
        QTest::newRow("idle with a quiet client") << "c1 n p" << "- P";
        QTest::newRow("a client goes before a due poll") << "c1 r1 p p" << "1 P";
        QTest::newRow("a client that never pauses leaves every other exchange to the polls") << "g1 p p p p p p" << "1 P 1 P 1 P";
        QTest::newRow("without due polls the client has the bus") << "g1 n n n" << "1 1 1";
        QTest::newRow("two clients that never pause take turns, a poll after each round") << "g1 g2 p p p p p p" << "1 2 P 1 2 P";
        QTest::newRow("a quiet client's request is served in the next round")
            << "g1 c2 n n r2 n n n" << "1 1 2 1 1";
        QTest::newRow("a client connecting mid-round waits for the next round")
            << "g1 g2 n c3 r3 n n n n" << "1 2 3 1 2";
        QTest::newRow("a poll falling due mid-round goes at the round's end") << "g1 g2 g3 n p p p p" << "1 2 3 P 1";
        QTest::newRow("a round starts after the client served last") << "c1 c2 c3 r2 n r1 r3 n n" << "2 3 1";
        QTest::newRow("the client served last gone: the round starts after it")
            << "c1 c2 c3 r2 n d2 r1 r3 n n" << "2 3 1";
        QTest::newRow("a client gone mid-round loses its turn") << "g1 g2 g3 n d2 n n" << "1 3 1";
        QTest::newRow("a client gone with a request waiting") << "c1 r1 d1 p" << "P";
        QTest::newRow("a request from no connected client") << "r5 n" << "-";
        QTest::newRow("one request, one exchange") << "c1 r1 r1 n n" << "1 -";
        QTest::newRow("a client connected twice is one client") << "c1 c1 r1 n n" << "1 -";
        QTest::newRow("the line went mid-round: nothing waits") << "g1 g2 n f n p" << "1 - P";
        QTest::newRow("a request after the line came back") << "c1 c2 r1 r2 f r2 n n" << "2 -";
    }

    void takesTurns()
    {
        QFETCH(QString, script);
        QFETCH(QString, turns);
        QCOMPARE(Run(script), turns);
    }

    // Three clients that never pause and a poll always due: the bus is
    // shared in equal parts, exactly.
    void sharesTheBusEvenly()
    {
        BusTurns turns;
        std::map<int, int> exchanges;
        for (const int client : {1, 2, 3}) {
            turns.Connect(client);
            turns.RequestWaiting(client);
        }
        for (int i = 0; i < 400; ++i) {
            const BusTurns::Turn turn = turns.Next(true);
            const bool byClient = turn.kind == BusTurns::Turn::Kind::Client;
            ++exchanges[byClient ? turn.client : 0];
            if (byClient)
                turns.RequestWaiting(turn.client);
        }
        QCOMPARE(exchanges, (std::map<int, int>{{0, 100}, {1, 100}, {2, 100}, {3, 100}}));
    }

    // Three clients that ask again as soon as they have their reply: the
    // request comes one exchange late, so the client served last still has
    // nothing waiting when the next round starts. With no poll between the
    // rounds (the polls leave the line room) the shares stay equal.
    void sharesTheBusEvenlyWhenTheNextRequestComesLate_data()
    {
        QTest::addColumn<bool>("pollDue");
        QTest::newRow("the polls leave room") << false;
        QTest::newRow("at the line's limit") << true;
    }

    void sharesTheBusEvenlyWhenTheNextRequestComesLate()
    {
        QFETCH(bool, pollDue);
        BusTurns turns;
        std::map<int, int> exchanges;
        for (const int client : {1, 2, 3}) {
            turns.Connect(client);
            turns.RequestWaiting(client);
        }
        std::optional<int> answered;
        for (int i = 0; i < 600; ++i) {
            const BusTurns::Turn turn = turns.Next(pollDue);
            if (answered)
                turns.RequestWaiting(*answered);
            answered.reset();
            if (turn.kind == BusTurns::Turn::Kind::Client) {
                ++exchanges[turn.client];
                answered = turn.client;
            }
        }
        const auto [fewest, most] = std::minmax_element(exchanges.begin(), exchanges.end(),
                                                        [](const auto& a, const auto& b) { return a.second < b.second; });
        QVERIFY2(exchanges.size() == 3 && most->second - fewest->second <= 1,
                 qPrintable(QStringLiteral("%1 / %2 / %3").arg(exchanges[1]).arg(exchanges[2]).arg(exchanges[3])));
    }
};

QTEST_APPLESS_MAIN(BusTurnsTest)
#include "bus_turns_test.moc"
