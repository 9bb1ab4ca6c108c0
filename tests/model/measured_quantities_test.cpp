/*
 * Checks that a register number and its raw 16-bit value become the same quantity in three forms:
 * a text for the window, a text for files, and a double. The scaling rows all feed one test body,
 * which makes German the default locale, so that the decimal comma must appear in the first text
 * and stay out of the second. The other tests cover numbers outside the table, and the names,
 * captions and units inside it.
 */
#include <QtTest>

#include "model/measured_quantities.h"

using namespace model;

// The one scaling of the measured values, as the window shows it (with the
// user's decimal separator) and as files and the command line's CSV and
// JSON carry it (always a point).
class MeasuredQuantitiesTest : public QObject {
    Q_OBJECT
private slots:
    // Runs after every data row, also when a comparison has ended it early, so the German default
    // does not reach the next test.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void scaling_data()
    {
        QTest::addColumn<int>("registerNumber");
        QTest::addColumn<int>("raw");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("filed");
        QTest::addColumn<double>("number");
        QTest::newRow("temperature") << 0 << 2500 << "25,00" << "25.00" << 25.0;
        QTest::newRow("humidity, leading zero") << 1 << 5 << "0,05" << "0.05" << 0.05;
        QTest::newRow("illuminance times ten") << 2 << 101 << "1010" << "1010" << 1010.0;
        // 65535 times 10 no longer fits 16 bits, and the German text must carry no grouping point:
        // 655350, not 655.350.
        QTest::newRow("illuminance at the top") << 2 << 65535 << "655350" << "655350" << 655350.0;
        QTest::newRow("carbon dioxide whole") << 3 << 400 << "400" << "400" << 400.0;
        QTest::newRow("pressure") << 4 << 10000 << "100,00" << "100.00" << 100.0;
        QTest::newRow("soil temperature") << 5 << 1999 << "19,99" << "19.99" << 19.99;
    }

    void scaling()
    {
        QFETCH(int, registerNumber);
        QFETCH(int, raw);
        QFETCH(QString, shown);
        QFETCH(QString, filed);
        QFETCH(double, number);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const auto value = static_cast<std::uint16_t>(raw);
        // An empty optional becomes "none" here and -1 below, values no row expects, so it fails
        // the row as a mismatch.
        QCOMPARE(MeasuredValueText(registerNumber, value).value_or("none"), shown);
        QCOMPARE(MeasuredNumberText(registerNumber, value), filed);
        QCOMPARE(MeasuredNumber(registerNumber, value).value_or(-1), number);
    }

    void registersBeyondTheMeasuredOnesHaveNoValue()
    {
        // The nearest invalid number on each side: valid ones run from 0 to the count less one.
        for (int registerNumber : {-1, kMeasuredRegisterCount}) {
            QVERIFY(!MeasuredValueText(registerNumber, 1));
            QVERIFY(MeasuredNumberText(registerNumber, 1).isEmpty());
            QVERIFY(!MeasuredNumber(registerNumber, 1));
            QVERIFY(MeasuredColumn(registerNumber).isEmpty());
        }
    }

    void namesAndUnits()
    {
        QCOMPARE(MeasuredColumn(0), QString("temperature_c"));
        QCOMPARE(MeasuredColumn(1), QString("humidity_percent_rh"));
        QCOMPARE(MeasuredCaption(0), QString("温度"));
        QCOMPARE(MeasuredCaption(2), QString("光照度"));
        QCOMPARE(MeasuredUnit(4), QString("Kpa"));
        QCOMPARE(QString::fromLatin1(MeasuredValues()[3].name), QString("Carbon dioxide"));
    }
};

QTEST_APPLESS_MAIN(MeasuredQuantitiesTest)
#include "measured_quantities_test.moc"
