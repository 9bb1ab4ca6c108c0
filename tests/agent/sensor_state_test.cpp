// The state payload: the five values as the window shows them, valid JSON
// whatever the locale, and the time with its offset.
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>
#include <QtTest>

#include "agent/sensor_state.h"

// Feeds raw register values to SensorStateJson and compares the whole byte string, so key order,
// spacing and the number of decimals count as much as the values. The locale test runs once per
// row under that row's default locale and parses the result back; the other test takes registers
// at the ends of their range.
class SensorStateTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        // The default locale belongs to the whole process, so it is put back after each row,
        // passed or failed.
        QLocale::setDefault(QLocale::c());
    }

    void scalesAsTheWindowShows_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("C") << "C" << QByteArray(R"({"temperature": 25.04, "humidity": 60.00, "illuminance": 1000, "co2": 400, "pressure": 100.05, )");
        // A locale with a decimal comma must not leak into JSON.
        QTest::newRow("de_DE") << "de_DE" << QByteArray(R"({"temperature": 25.04, "humidity": 60.00, "illuminance": 1000, "co2": 400, "pressure": 100.05, )");
    }

    void scalesAsTheWindowShows()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, expected);
        QLocale::setDefault(QLocale(locale));
        agent::SensorReading reading;
        // Temperature, humidity and pressure count in hundredths, illuminance in tens, co2 in
        // ones: 2504 gives 25.04, 100 gives 1000, 400 stays 400.
        reading.registers = {2504, 6000, 100, 400, 10005};
        // The zone is an offset of 3600 seconds, hence +01:00 in the text.
        reading.time = QDateTime(QDate(2026, 12, 15), QTime(10, 37, 24, 566), QTimeZone(3600));
        const QByteArray json = agent::SensorStateJson(reading);
        QCOMPARE(json, expected + R"("time": "2026-12-15T10:37:24.566+01:00"})");
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(object.value("temperature").toDouble(), 25.04);
        QCOMPARE(agent::ValueNumber(reading, 4), 100.05);
    }

    void extremeRegisters()
    {
        agent::SensorReading reading;
        // 65535 times 10 is 655350, more than 16 bits hold; 5 must give 0.05 with its zero kept.
        reading.registers = {0, 5, 65535, 65535, 65535};
        reading.time = QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
        const QByteArray json = agent::SensorStateJson(reading);
        QCOMPARE(json, QByteArray(R"({"temperature": 0.00, "humidity": 0.05, "illuminance": 655350, "co2": 65535, "pressure": 655.35, "time": "2026-01-01T00:00:00.000Z"})"));
        QCOMPARE(QJsonDocument::fromJson(json).object().value("illuminance").toInt(), 655350);
    }
};

QTEST_GUILESS_MAIN(SensorStateTest)
#include "sensor_state_test.moc"
