#include <QtTest>

#include "model/measured_quantities.h"
#include "model/quantity_outputs.h"

using namespace model;

// What metrics and Home Assistant are told of each measured register.
class QuantityOutputsTest : public QObject {
    Q_OBJECT
private slots:
    void metricValueInBaseUnits_data()
    {
        QTest::addColumn<int>("registerNumber");
        QTest::addColumn<int>("raw");
        QTest::addColumn<double>("value");
        QTest::newRow("temperature") << 0 << 2504 << 25.04;
        QTest::newRow("humidity") << 1 << 6001 << 60.01;
        QTest::newRow("illuminance times ten") << 2 << 65535 << 655350.0;
        QTest::newRow("carbon dioxide") << 3 << 400 << 400.0;
        QTest::newRow("pressure in pascals") << 4 << 10005 << 100050.0;
        QTest::newRow("pressure, odd hundredth") << 4 << 10003 << 100030.0;
        QTest::newRow("soil temperature") << 5 << 1999 << 19.99;
    }

    // Exactly the double of the decimal value, not one a text or a
    // multiplication after a division drifts to (100049.99999999999).
    void metricValueInBaseUnits()
    {
        QFETCH(int, registerNumber);
        QFETCH(int, raw);
        QFETCH(double, value);
        QVERIFY(MetricValue(registerNumber, static_cast<unsigned>(raw)) == value);
    }

    // A dashboard shows as many decimals as the window.
    void precisionIsTheWindowsDecimals()
    {
        for (int i = 0; i < kMeasuredRegisterCount; ++i) {
            const QString text = MeasuredNumberText(i, 12345);
            const int decimals = text.contains('.') ? int(text.size() - text.indexOf('.') - 1) : 0;
            QCOMPARE(DisplayPrecision(i), decimals);
        }
    }

    void eachRegisterHasItsOutputs()
    {
        QCOMPARE(OutputsOf(0)->metricName, "pv28d4n_temperature_celsius");
        QCOMPARE(QString::fromUtf8(OutputsOf(0)->homeAssistantUnit), QString("°C"));
        QCOMPARE(OutputsOf(3)->deviceClass, "carbon_dioxide");
        QCOMPARE(OutputsOf(4)->metricName, "pv28d4n_pressure_pascals");
        QVERIFY(!OutputsOf(-1));
        QVERIFY(!OutputsOf(kMeasuredRegisterCount));
    }
};

QTEST_APPLESS_MAIN(QuantityOutputsTest)
#include "quantity_outputs_test.moc"
