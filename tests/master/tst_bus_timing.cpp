/*
 * Checks the two times a master on a serial bus works with: the silence between frames and the
 * wait for a reply. Both are tables of worked values at several rates, the first compared in
 * microseconds and the second in milliseconds. A last case sets a fixed time-out, which must
 * override the computed one.
 */
#include <QtTest>

#include "master/bus_timing.h"

using namespace std::chrono_literals;

class BusTimingTest : public QObject {
    Q_OBJECT
private slots:
    void interFrameSilence_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<qint64>("micros");
        // 35 bits at the rate, rounded up to the microsecond.
        QTest::newRow("4800") << 4800 << qint64(7292);
        // 35 / 9600 s is 3645.8 us, so 3646.
        QTest::newRow("9600") << 9600 << qint64(3646);
        QTest::newRow("19200") << 19200 << qint64(1823);
        // Above 19200 a fixed 1.75 ms.
        QTest::newRow("38400") << 38400 << qint64(1750);
        QTest::newRow("115200") << 115200 << qint64(1750);
    }

    void interFrameSilence()
    {
        QFETCH(int, baud);
        QFETCH(qint64, micros);
        // One microsecond of slack accepts either direction of rounding.
        QVERIFY(qAbs(master::InterFrameSilence(baud).count() - micros) <= 1);
    }

    void replyTimeout_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("replyBytes");
        QTest::addColumn<qint64>("ms");
        // 8 request bytes and the reply at 10 bits each, rounded up, plus 100 ms.
        QTest::newRow("read 5 registers at 9600") << 9600 << 15 << qint64(24 + 100);
        QTest::newRow("address query at 4800") << 4800 << 6 << qint64(30 + 100);
        QTest::newRow("write at 19200") << 19200 << 8 << qint64(9 + 100);
    }

    void replyTimeout()
    {
        QFETCH(int, baud);
        QFETCH(int, replyBytes);
        QFETCH(qint64, ms);
        master::BusTiming timing;
        timing.baud = baud;
        QCOMPARE(master::ReplyTimeout(timing, 8, static_cast<std::size_t>(replyBytes)).count(), ms);
    }

    void fixedTimeoutReplacesTheLineTime()
    {
        master::BusTiming timing;
        timing.baud = 4800;
        timing.timeout = 40ms;
        // Computed from the line, 263 bytes at 4800 would give 548 + 100 ms.
        QCOMPARE(master::ReplyTimeout(timing, 8, 255), 40ms);
    }
};

QTEST_GUILESS_MAIN(BusTimingTest)
#include "tst_bus_timing.moc"
