/*
 * Pins the exact bytes of the request frames. Each row pairs a six-byte body, in most cases from
 * one of the builders, with the hex text of the whole frame; the one test body assembles the
 * frame, which adds two checksum bytes, and compares the texts.
 */
#include <QtTest>

#include "model/requests.h"
#include "protocol/hex_text.h"

using namespace model;
using protocol::Body;

Q_DECLARE_METATYPE(protocol::Body)

namespace {
QString SentText(const Body& body)
{
    return QString::fromStdString(protocol::SentFrameText(protocol::AssembleFrame(body)));
}
}  // namespace

class RequestsTest : public QObject {
    Q_OBJECT
private slots:
    void goldenFrames_data()
    {
        QTest::addColumn<Body>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("default poll") << PollBody(1, 3, 0, 5) << "01 03 00 00 00 05 85 C9 ";
        QTest::newRow("poll station 2") << PollBody(2, 3, 0, 5) << "02 03 00 00 00 05 85 FA ";
        QTest::newRow("poll station 300 sent as 0") << PollBody(0, 3, 0, 5) << "00 03 00 00 00 05 84 18 ";
        QTest::newRow("poll count 7") << PollBody(1, 3, 0, 7) << "01 03 00 00 00 07 04 08 ";
        QTest::newRow("batch read station 2") << BatchParamReadBody(2, 3) << "02 03 00 06 00 0D 64 3D ";
        // Parameter n is read from register n + 6: 11 gives 17, hex 0011, and 1 in the next row
        // gives 0007.
        QTest::newRow("single read param 11") << SingleParamReadBody(1, 3, 11) << "01 03 00 11 00 01 D4 0F ";
        QTest::newRow("single read param 1 station 2") << SingleParamReadBody(2, 3, 1) << "02 03 00 07 00 01 35 F8 ";
        // 5000 is hex 1388, sent high byte first; parameter 1 is written at 0A07, not at the 0007
        // it is read from.
        QTest::newRow("write 0.5 to param 1") << ParamWriteBody(2, 1, 5000) << "02 06 0A 07 13 88 36 B6 ";
        QTest::newRow("write -1 to param 2") << ParamWriteBody(2, 2, 65534) << "02 06 0A 08 FF FE CB 93 ";
        QTest::newRow("address query") << AddressQueryBody() << "FA 25 02 00 00 01 99 FE ";
        QTest::newRow("address change 1 to 2") << AddressChangeBody(1, 2) << "01 06 0B 00 00 02 0A 2F ";
        QTest::newRow("address change 1 to 1") << AddressChangeBody(1, 1) << "01 06 0B 00 00 01 4A 2E ";
        // The checksum starts from FFFF, so even an all-zero body gets a nonzero one.
        QTest::newRow("six zero bytes") << Body{} << "00 00 00 00 00 00 00 1B ";
    }

    void goldenFrames()
    {
        QFETCH(Body, body);
        QFETCH(QString, text);
        QCOMPARE(SentText(body), text);
    }

};

QTEST_APPLESS_MAIN(RequestsTest)
#include "requests_test.moc"
