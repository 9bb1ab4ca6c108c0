// Which requests the gateway can frame and which of them write.
#include <QtTest>

#include "byte_text.h"
#include "gateway/request_shapes.h"
#include "protocol/crc16.h"

using gateway::PduLength;
using gateway::RequestKind;
// Both enumerations are columns in the tables below, so QVariant has to be able to hold them.
Q_DECLARE_METATYPE(RequestKind)
Q_DECLARE_METATYPE(PduLength::Status)

class RequestShapesTest : public QObject {
    Q_OBJECT
private slots:
    void pduLength_data()
    {
        QTest::addColumn<QString>("pduStart");
        QTest::addColumn<PduLength::Status>("status");
        QTest::addColumn<int>("length");
        using S = PduLength::Status;
        // The length is 0 in each row whose status is not Known.
        QTest::newRow("nothing yet") << "" << S::NeedMore << 0;
        QTest::newRow("read holding") << "03" << S::Known << 5;
        QTest::newRow("read input") << "04" << S::Known << 5;
        QTest::newRow("write single") << "06" << S::Known << 5;
        QTest::newRow("address query") << "25" << S::Known << 5;
        // The byte count is the sixth byte of the PDU, and five are here, so the length cannot be
        // told yet.
        QTest::newRow("write multiple, header not in") << "10 00 07 00 02" << S::NeedMore << 0;
        // Six bytes up to and including the byte count, then two registers of two bytes: 10.
        QTest::newRow("write multiple, 2 registers") << "10 00 07 00 02 04" << S::Known << 10;
        // 0x7B is 123 registers, 246 value bytes (0xF6); with the six bytes before them the PDU
        // has 252.
        QTest::newRow("write multiple, 123 registers") << "10 00 00 00 7B F6" << S::Known << 252;
        // The counts agree here, 124 registers and 248 bytes (0xF8), so it is the register count
        // itself that is over the limit.
        QTest::newRow("write multiple, 124 registers") << "10 00 00 00 7C F8" << S::Inconsistent << 0;
        QTest::newRow("write multiple, no register") << "10 00 00 00 00 00" << S::Inconsistent << 0;
        QTest::newRow("write multiple, byte count not twice the count") << "10 00 07 00 02 03" << S::Inconsistent << 0;
        QTest::newRow("write coil") << "05" << S::UnknownFunction << 0;
        QTest::newRow("diagnostics") << "08" << S::UnknownFunction << 0;
        QTest::newRow("an exception function") << "83" << S::UnknownFunction << 0;
    }

    void pduLength()
    {
        QFETCH(QString, pduStart);
        QFETCH(PduLength::Status, status);
        QFETCH(int, length);
        const PduLength found = gateway::RequestPduLength(HexBytes(pduStart.toStdString()));
        QCOMPARE(found.status, status);
        // QCOMPARE wants the same type on both sides, hence the conversion to the column's int.
        QCOMPARE(int(found.length), length);
    }

    void classify_data()
    {
        QTest::addColumn<QString>("pdu");
        QTest::addColumn<RequestKind>("kind");
        QTest::newRow("read holding") << "03 00 00 00 06" << RequestKind::Read;
        QTest::newRow("read input") << "04 00 00 00 06" << RequestKind::Read;
        QTest::newRow("address query") << "25 02 00 00 01" << RequestKind::Read;
        QTest::newRow("parameter write") << "06 0A 07 27 10" << RequestKind::Write;
        // Register 0x0B00 holds the sensor's address; a write that touches it is a kind of its
        // own.
        QTest::newRow("address change") << "06 0B 00 00 05" << RequestKind::AddressChange;
        QTest::newRow("write next to the address") << "06 0B 01 00 05" << RequestKind::Write;
        QTest::newRow("block write") << "10 0A 07 00 02 04 27 10 00 00" << RequestKind::Write;
        // Two registers from 0x0AFF are 0x0AFF and 0x0B00, so the address register counts even
        // when the block does not start there.
        QTest::newRow("block write ending at the address") << "10 0A FF 00 02 04 00 00 00 05" << RequestKind::AddressChange;
        QTest::newRow("block write starting at the address") << "10 0B 00 00 01 02 00 05" << RequestKind::AddressChange;
        QTest::newRow("block write past the address") << "10 0B 01 00 01 02 00 05" << RequestKind::Write;
        // First register plus count goes past 0xFFFF: in 16 bits 0xFFFF + 0x7B would wrap to
        // 0x007A. The block must still not be taken for an address change.
        QTest::newRow("block write up to 0xFFFF") << "10 FF FF 00 7B F6" << RequestKind::Write;
        // The function alone makes it a write, even though the register is not complete and cannot
        // be compared with the address register.
        QTest::newRow("write cut short") << "06 0B" << RequestKind::Write;
        QTest::newRow("write coil") << "05 00 00 FF 00" << RequestKind::Unknown;
        QTest::newRow("empty") << "" << RequestKind::Unknown;
    }

    void classify()
    {
        QFETCH(QString, pdu);
        QFETCH(RequestKind, kind);
        QCOMPARE(gateway::ClassifyRequest(HexBytes(pdu.toStdString())), kind);
    }

    // A first register of -1 stands for a PDU from which no write can be read.
    void writtenRegisters_data()
    {
        QTest::addColumn<QString>("pdu");
        QTest::addColumn<int>("first");
        QTest::addColumn<QList<int>>("values");
        QTest::newRow("write single") << "06 0A 07 27 10" << 0x0A07 << QList<int>{0x2710};
        QTest::newRow("address change") << "06 0B 00 00 05" << 0x0B00 << QList<int>{5};
        // Values are unsigned: FF FE is 65534, not -2.
        QTest::newRow("write multiple") << "10 0A 07 00 02 04 27 10 FF FE" << 0x0A07 << QList<int>{0x2710, 0xFFFE};
        QTest::newRow("a read writes nothing") << "03 00 00 00 06" << -1 << QList<int>{};
        QTest::newRow("write single cut short") << "06 0A 07 27" << -1 << QList<int>{};
        // Count and byte count agree on four value bytes, but two have come. No partial list is
        // given.
        QTest::newRow("write multiple missing a value") << "10 0A 07 00 02 04 27 10" << -1 << QList<int>{};
        // The two value bytes match the byte count, but two registers need four.
        QTest::newRow("write multiple, counts disagree") << "10 0A 07 00 02 02 27 10" << -1 << QList<int>{};
    }

    void writtenRegisters()
    {
        QFETCH(QString, pdu);
        QFETCH(int, first);
        QFETCH(QList<int>, values);
        const auto write = gateway::WrittenRegisters(HexBytes(pdu.toStdString()));
        QCOMPARE(write.has_value(), first >= 0);
        // For rows that expect no write the check above was all; there is nothing to dereference.
        if (!write)
            return;
        QCOMPARE(int(write->first), first);
        QCOMPARE(QList<int>(write->values.begin(), write->values.end()), values);
    }

    // The shape of the reply tells the master when all of it has come.
    void replyShape_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QList<int>>("addresses");
        QTest::addColumn<int>("length");
        // Address, function and byte count are 3 bytes, six registers 12 and the CRC 2: 17 in all.
        QTest::newRow("read of the measured values") << "03 03 00 00 00 06" << QList<int>{3} << 17;
        QTest::newRow("read input registers") << "03 04 00 00 00 02" << QList<int>{3} << 9;
        QTest::newRow("parameter write: the echo") << "03 06 0A 07 27 10" << QList<int>{3} << 8;
        // The order matters to the comparison: the new address, 5, comes before the old one, 3.
        // The confirmation has four bytes and a CRC.
        QTest::newRow("address change: a byte from the new or the old address") << "03 06 0B 00 00 05" << QList<int>{5, 3} << 6;
        // An empty list means that a reply from any address is accepted.
        QTest::newRow("address query: from any address") << "FA 25 02 00 00 01" << QList<int>{} << 6;
        // Address 1, function 1, first register 2, count 2 and CRC 2 make 8, however many
        // registers were written.
        QTest::newRow("write multiple: first register and count") << "03 10 0A 07 00 01 02 27 10" << QList<int>{3} << 8;
    }

    void replyShape()
    {
        QFETCH(QString, request);
        QFETCH(QList<int>, addresses);
        QFETCH(int, length);
        // This takes the whole RTU frame with address and CRC, where the functions tested above
        // take the PDU alone.
        const protocol::ExpectedReply shape = gateway::ReplyShapeFor(WithCrc(HexBytes(request.toStdString())));
        QCOMPARE(QList<int>(shape.addresses.begin(), shape.addresses.end()), addresses);
        QCOMPARE(int(shape.length), length);
    }

    // Only the new address's own confirmation, whole, confirms a change.
    void confirmsAnAddressChange_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("confirms");
        // The new address, 0x0E, stands twice in the reply, as the sender and as the last byte.
        // Both must match the value written.
        QTest::newRow("from the new address") << "06 0B 00 00 0E" << "0E 06 01 0E" << true;
        QTest::newRow("from the old address") << "06 0B 00 00 0E" << "06 06 01 06" << false;
        QTest::newRow("another address in the reply") << "06 0B 00 00 0E" << "0E 06 01 0F" << false;
        QTest::newRow("an exception") << "06 0B 00 00 0E" << "06 86 03" << false;
        QTest::newRow("a parameter write's echo") << "06 0A 07 27 10" << "03 06 0A 07 27 10" << false;
        // The low byte of 0x010E matches the reply, so comparing that byte alone would wrongly
        // confirm the change.
        QTest::newRow("an address over 255") << "06 0B 00 01 0E" << "0E 06 01 0E" << false;
    }

    void confirmsAnAddressChange()
    {
        QFETCH(QString, request);
        QFETCH(QString, reply);
        QFETCH(bool, confirms);
        // Each reply gets a good CRC, so the rows that do not confirm fail on their content.
        const Bytes replyBytes = WithCrc(HexBytes(reply.toStdString()));
        QCOMPARE(gateway::ConfirmsAddressChange(HexBytes(request.toStdString()), replyBytes), confirms);
        if (confirms) {
            // The same reply with one CRC bit flipped must no longer confirm.
            Bytes damaged = replyBytes;
            damaged.back() ^= 0x01;
            QVERIFY(!gateway::ConfirmsAddressChange(HexBytes(request.toStdString()), damaged));
        }
    }

    void refusedWriteOverRtuIsAnExceptionFromTheAddressAsked()
    {
        const Bytes reply = gateway::RtuExceptionReply(0x07, 0x06, gateway::kIllegalFunction);
        // Address, function with its top bit set, exception code and two CRC bytes.
        QCOMPARE(reply.size(), 5u);
        QCOMPARE(Bytes(reply.begin(), reply.begin() + 3), HexBytes("07 86 01"));
        QVERIFY(protocol::CrcHolds(reply));
        // 0x10 with the top bit set is 0x90.
        QCOMPARE(gateway::RtuExceptionReply(0x01, 0x10, 0x01), WithCrc(HexBytes("01 90 01")));
    }
};

QTEST_APPLESS_MAIN(RequestShapesTest)
#include "request_shapes_test.moc"
