/*
 * Checks a search for sensors on serial ports and TCP lines in two layers. The first tests call
 * the plain functions that build the query, read the address out of a reply and work out waiting
 * times, mostly from tables of rows. The later ones run whole searches against pseudo-terminals, a
 * simulator process and a closed TCP port, and judge them by the Found, Progress and Finished
 * signals. The spies are created before Start, so that no early signal is missed.
 */
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include "crc_bytes.h"
#include "pty_pair.h"
#include "sensor_search/address_reply.h"
#include "sensor_search/search_plan.h"
#include "sensor_search/sensor_search.h"
#include "sim_process.h"

class SensorSearchTest : public QObject {
    Q_OBJECT
private slots:
    void queryIsTheAddressQueryFrame()
    {
        QCOMPARE(sensorsearch::AddressQuery(), QByteArray::fromHex("FA2502000001 99FE"));
    }

    void addressFromReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("address");  // -1: not an answer
        QTest::newRow("address 9") << WithCrc(QByteArray::fromHex("09250109")) << 9;
        QTest::newRow("trailing bytes") << WithCrc(QByteArray::fromHex("F7250137")) + "\x00" << 0x37;
        QTest::newRow("bad CRC") << QByteArray::fromHex("092501090000") << -1;
        // 0xA5 is 0x25 with the top bit set. Three bytes and a CRC make five, and the "x" brings
        // the frame to the six of a real answer, so its length alone does not rule it out.
        QTest::newRow("exception reply") << WithCrc(QByteArray::fromHex("09A502")) + "x" << -1;
        QTest::newRow("another function") << WithCrc(QByteArray::fromHex("09030109")) << -1;
        // The CRC is right here; the frame is one byte short because the address after the count
        // is left out.
        QTest::newRow("five bytes") << WithCrc(QByteArray::fromHex("092501")) << -1;
        QTest::newRow("nothing") << QByteArray() << -1;
    }

    void addressFromReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, address);
        const auto found = sensorsearch::AddressFromReply(reply);
        QCOMPARE(found ? int(*found) : -1, address);
    }

    void tryTimeIsTheLineTimePlusTheMargin_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("lineMs");
        // 14 characters of 10 bits: the query and its reply.
        QTest::newRow("4800") << 4800 << 30;
        QTest::newRow("9600") << 9600 << 15;
        QTest::newRow("14400") << 14400 << 10;
        // Line times are rounded up: 140 bits at 19200 baud take 7.29 ms, which counts as 8.
        QTest::newRow("19200") << 19200 << 8;
    }

    void tryTimeIsTheLineTimePlusTheMargin()
    {
        QFETCH(int, baud);
        QFETCH(int, lineMs);
        QCOMPARE(sensorsearch::TryTimeMs(baud, 0), lineMs);
        QCOMPARE(sensorsearch::TryTimeMs(baud, 100), lineMs + 100);
        // For 16 ports and a margin of 100 this is 16 * (63 + 400) = 7408 ms, the four rates being
        // tried on each port. It does not depend on the row.
        QCOMPARE(sensorsearch::SearchTimeMs(16, 100), 16 * (30 + 15 + 10 + 8 + 4 * 100));
    }

    void triesEachRateUntilAPortAnswers()
    {
        PtyPair silent;
        PtyPair answering;
        QVERIFY(silent.IsOpen() && answering.IsOpen());
        sensorsearch::SensorSearch search;
        QSignalSpy found(&search, &sensorsearch::SensorSearch::Found);
        QSignalSpy finished(&search, &sensorsearch::SensorSearch::Finished);
        QSignalSpy progress(&search, &sensorsearch::SensorSearch::Progress);
        search.Start({{2, silent.SlavePath()}, {5, answering.SlavePath()}, {7, "/dev/pv28d4n-no-such-port"}}, 500);
        // Three entries at four rates each; the path that does not exist is counted too.
        QCOMPARE(search.TriesTotal(), 12);
        // The answering port: every try's query arrives; the third (14400) is answered.
        for (int rate = 0; rate < 3; ++rate)
            QCOMPARE(answering.ReadMaster(8, 10000), sensorsearch::AddressQuery());
        // A pseudo-terminal passes bytes on whatever the baud rate, so the rate reported depends
        // on when the answer comes. It has to be written while the third try is still waiting.
        QVERIFY(answering.WriteMaster(WithCrc(QByteArray::fromHex("09250109"))));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(found.size(), 1);
        const auto sensor = found.first().first().value<sensorsearch::FoundSensor>();
        QCOMPARE(sensor.comEntry, 5);
        QCOMPARE(sensor.device, answering.SlavePath());
        QCOMPARE(sensor.baud, 14400);
        QCOMPARE(int(sensor.address), 9);
        // Progress ends at the total even though one port could not be opened and another answered
        // before its last rate.
        QCOMPARE(progress.last().at(0).toInt(), 12);
        // The silent port heard the query at all four rates.
        QCOMPARE(silent.ReadMaster(32, 2000), sensorsearch::AddressQuery().repeated(4));
    }

    // A serial device server answers at any rate asked for (its own is set
    // on the server), so the first rate finds it; entries that are malformed
    // or refuse the connection are passed over.
    void triesTcpEntriesLikePorts()
    {
        SimProcess sim;
        QVERIFY2(sim.startServing({"--address", "9"}, SimProcess::Line::Tcp), qPrintable(sim.problem()));
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // The port number must be read before close(), after which the server no longer has one.
        // Nothing listens there afterwards, so a connection is refused.
        const QString refusing = QStringLiteral("tcp://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        sensorsearch::SensorSearch search;
        QSignalSpy found(&search, &sensorsearch::SensorSearch::Found);
        QSignalSpy finished(&search, &sensorsearch::SensorSearch::Finished);
        QSignalSpy progress(&search, &sensorsearch::SensorSearch::Progress);
        search.Start({{1, "tcp://:4001"}, {2, refusing}, {3, sim.lineAddress()}}, 500);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(found.size(), 1);
        const auto sensor = found.first().first().value<sensorsearch::FoundSensor>();
        QCOMPARE(sensor.comEntry, 3);
        QCOMPARE(sensor.device, sim.lineAddress());
        QCOMPARE(sensor.baud, sensorsearch::SearchRates().first());
        QCOMPARE(int(sensor.address), 9);
        QCOMPARE(progress.last().at(0).toInt(), 12);
    }

    void cancelEndsTheSearchAtOnce()
    {
        PtyPair silent;
        sensorsearch::SensorSearch search;
        QSignalSpy finished(&search, &sensorsearch::SensorSearch::Finished);
        search.Start({{1, silent.SlavePath()}}, 60000);
        QVERIFY(search.Running());
        // No event loop runs between Start and the checks below, so Finished has to be emitted
        // inside Cancel itself. Its argument is true here and false for a search that ran to its
        // end.
        search.Cancel();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(!search.Running());
    }
};

QTEST_GUILESS_MAIN(SensorSearchTest)
#include "tst_sensor_search.moc"
