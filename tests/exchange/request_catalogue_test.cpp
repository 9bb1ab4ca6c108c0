/*
 * Checks the fixed table that tells the engine how to send each kind of request. Each data row
 * names a kind with its expected send sequence, pending command type and start register, and the
 * test looks the kind up and compares field by field.
 */
#include <QtTest>

#include "exchange/request_catalogue.h"

using namespace exchange;

class RequestCatalogueTest : public QObject {
    Q_OBJECT
private slots:
    // The enums travel as int, which QTest columns take without a metatype declaration.
    void catalogue_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("guarded");
        QTest::addColumn<int>("cmdType");
        QTest::addColumn<int>("startReadId");  // -1: left as it was
        QTest::newRow("single poll") << int(RequestKind::SinglePoll) << true << 1 << 0;
        QTest::newRow("batch read") << int(RequestKind::BatchParamRead) << true << 1 << 6;
        QTest::newRow("single read") << int(RequestKind::SingleParamRead) << true << 2 << -1;
        QTest::newRow("write") << int(RequestKind::ParamWrite) << false << 3 << -1;
        QTest::newRow("address query") << int(RequestKind::AddressQuery) << false << 5 << -1;
        QTest::newRow("address change") << int(RequestKind::AddressChange) << false << 5 << -1;
    }

    // A kind must return its own entry, which catches a table whose order has drifted from the
    // enum.
    void catalogue()
    {
        QFETCH(int, kind);
        QFETCH(bool, guarded);
        QFETCH(int, cmdType);
        QFETCH(int, startReadId);
        const RequestCatalogueEntry& entry = Catalogue(static_cast<RequestKind>(kind));
        QCOMPARE(int(entry.kind), kind);
        QCOMPARE(entry.sequence == SendSequence::Guarded, guarded);
        QCOMPARE(int(entry.cmdType), cmdType);
        // An empty optional becomes -1, the value the rows use for it.
        QCOMPARE(entry.startReadId.value_or(-1), startReadId);
        // Ties the two properties together: a plain send has a fixed receive threshold, and a
        // guarded one has none, because its threshold follows from the expected reply length.
        QCOMPARE(entry.fixedThreshold.has_value(), !guarded);
    }
};

// No application object is created, as a table lookup needs no event loop.
QTEST_APPLESS_MAIN(RequestCatalogueTest)
#include "request_catalogue_test.moc"
