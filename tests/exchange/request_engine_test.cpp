/*
 * Drives the request engine without a window or a port: a panel in memory stands for the controls
 * and a fake serial port records writes and raises receive events. Send puts the frame, the
 * expected reply length and the pending command type in place; the receive event later uses that
 * shared state to choose which reply rule gets the bytes. Most tests therefore either send first
 * and then feed bytes, or set the state by hand to reach one branch of the dispatch. Guarded and
 * plain sends are tested apart, since they treat a closed port differently.
 */
#include <QtTest>

#include "exchange/request_engine.h"
#include "fake_serial.h"
#include "memory_panel.h"
#include "model/requests.h"

// Needed for a protocol::Body to be stored in a QTest data column and fetched again.
Q_DECLARE_METATYPE(protocol::Body)

using namespace exchange;
using exchange::RequestKind;

namespace {

// Records what the engine hands to the sensor's rules.
class RecordingRules : public ReplyRules {
public:
    void ShowRegister(int registerNumber, std::uint16_t value) override { registers.append({registerNumber, value}); }
    void ShowSingleParam(const QByteArray& reply) override { singleReplies.append(reply); }
    void ShowAddress(const QByteArray& reply) override { addressReplies.append(reply); }

    QList<QPair<int, int>> registers;
    QList<QByteArray> singleReplies;
    QList<QByteArray> addressReplies;
};

// Takes int values so that bytes above 127, such as 0xAA, can be written without a cast at each
// call.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes.append(static_cast<char>(v));
    return bytes;
}

// A block reply with `count` registers valued 1, 2, 3, ... and byte count 2 x count.
QByteArray BlockReply(int count)
{
    // BlockReply(5) gives 01 03 0A, then 00 01 to 00 05. The AA BB at the end fills the place of
    // the CRC and is not computed from the bytes before it.
    QByteArray reply = Bytes({1, 3, 2 * count});
    for (int i = 1; i <= count; ++i)
        reply += Bytes({0, i});
    return reply + Bytes({0xAA, 0xBB});
}

// The engine is given the panel, port and state when it is constructed, so these must be declared
// above it. The rules are attached in the constructor body, when all members exist. The port
// starts open; tests of a closed port close it themselves.
struct Fixture {
    Fixture()
    {
        AddWindowControls(panel);
        serial.SetPortOpen(true);
        engine.SetReplyRules(&rules);
    }
    MemoryPanel panel;
    FakeSerial serial;
    WindowState state;
    RequestEngine engine{panel, serial, state};
    RecordingRules rules;
};

// A block poll of station 1 from register 0. The default of five registers makes the expected
// reply 5 + 2 x 5 = 15 bytes long.
Request Poll(int count = 5)
{
    return {RequestKind::SinglePoll, model::PollBody(1, 3, 0, static_cast<std::uint8_t>(count)), std::nullopt, {}};
}

}  // namespace

class RequestEngineTest : public QObject {
    Q_OBJECT
private slots:
    // The frame asks for 0D = 13 registers, so the reply length is 3 header bytes + 26 data bytes
    // + 2 CRC bytes = 31, and the port's threshold is set to the same number. The start register 6
    // comes from the catalogue, as the request brings none.
    void guardedSendWithPortOpen()
    {
        Fixture f;
        // Old text, so that the empty box checked below proves that sending clears it.
        f.panel.SetText("txtState", " 99");
        QString commandSeenByLastStep;
        // The last step copies the command box when it runs, which pins the order: the frame is
        // already shown by then.
        Request request{RequestKind::BatchParamRead, model::BatchParamReadBody(2, 3), std::nullopt,
                        [&] { commandSeenByLastStep = f.panel.Text("txtCommand"); }};
        QVERIFY(f.engine.Send(request));
        QCOMPARE(f.serial.written, QList<QByteArray>{QByteArray::fromHex("02030006000D643D")});
        QCOMPARE(f.panel.Text("txtCommand"), QString("02 03 00 06 00 0D 64 3D "));
        QCOMPARE(commandSeenByLastStep, QString("02 03 00 06 00 0D 64 3D "));
        QCOMPARE(f.panel.Text("txtState"), QString());
        QCOMPARE(f.panel.FrontLamp(), lamp::Yellow);
        QCOMPARE(f.state.ReplyLen, std::int16_t{31});
        QCOMPARE(f.serial.RThreshold(), 31);
        QCOMPARE(f.state.StartReadId, std::int16_t{6});
        QCOMPARE(f.state.CmdType, exchange::CmdBlockRead);
        QCOMPARE(f.serial.InputMode(), int(seriallink::comInputModeBinary));
        QVERIFY(f.panel.Messages().isEmpty());
    }

    // A single read leaves the start register of an earlier block read alone, and its reply is 5 +
    // 2 = 7 bytes. The second send shows that a value in the request (1) wins over the catalogue's
    // 0 for a single poll.
    void guardedSendKeepsStartReadIdWhenTheRequestHasNone()
    {
        Fixture f;
        f.state.StartReadId = 6;
        f.engine.Send({RequestKind::SingleParamRead, model::SingleParamReadBody(1, 3, 11), std::nullopt, {}});
        QCOMPARE(f.state.StartReadId, std::int16_t{6});
        QCOMPARE(f.state.ReplyLen, std::int16_t{7});
        QCOMPARE(f.state.CmdType, exchange::CmdSingleParamRead);
        f.engine.Send({RequestKind::SinglePoll, model::PollBody(1, 3, 1, 5), std::int16_t{1}, {}});
        QCOMPARE(f.state.StartReadId, std::int16_t{1});
    }

    // A guarded send stops at a closed port with a message box. The reply box is cleared and
    // PortReady drops, but the previous frame and the pending command type stay, and neither the
    // write nor the last step takes place.
    void guardedSendWithPortClosed()
    {
        Fixture f;
        f.serial.SetPortOpen(false);
        // Set to true against the closed port, so that the false expected below must come from the
        // send.
        f.state.PortReady = true;
        f.state.CmdType = exchange::CmdParamWrite;
        f.panel.SetText("txtCommand", "previous");
        f.panel.SetText("txtState", " 01");
        bool lastStepRan = false;
        QVERIFY(!f.engine.Send({RequestKind::SingleParamRead, model::SingleParamReadBody(1, 3, 2), std::nullopt,
                                [&] { lastStepRan = true; }}));
        QCOMPARE(f.panel.MessageTexts(), QStringList{kPortClosedMessage});
        QCOMPARE(f.panel.Messages().first().title, QString());
        QCOMPARE(f.panel.FrontLamp(), lamp::NotConnected);
        QVERIFY(!f.state.PortReady);
        QCOMPARE(f.state.CmdType, exchange::CmdParamWrite);
        QCOMPARE(f.panel.Text("txtCommand"), QString("previous"));
        QCOMPARE(f.panel.Text("txtState"), QString());
        QVERIFY(!lastStepRan);
        QVERIFY(f.serial.written.isEmpty());
    }

    // In the write row, 0A 07 is the register of parameter 1 and 13 88 is 5000. The replyLen
    // column differs from the threshold of 6 in two of the rows: only the address change sets a
    // reply length, and the others leave it at the initial 0.
    void plainSendWithPortOpen_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<protocol::Body>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cmdType");
        QTest::addColumn<int>("replyLen");
        QTest::newRow("write") << int(RequestKind::ParamWrite) << model::ParamWriteBody(2, 1, 5000)
                               << "02 06 0A 07 13 88 36 B6 " << 3 << 0;
        QTest::newRow("query") << int(RequestKind::AddressQuery) << model::AddressQueryBody()
                               << "FA 25 02 00 00 01 99 FE " << 5 << 0;
        QTest::newRow("change") << int(RequestKind::AddressChange) << model::AddressChangeBody(1, 2)
                                << "01 06 0B 00 00 02 0A 2F " << 5 << 6;
    }

    void plainSendWithPortOpen()
    {
        QFETCH(int, kind);
        QFETCH(protocol::Body, body);
        QFETCH(QString, text);
        QFETCH(int, cmdType);
        QFETCH(int, replyLen);
        Fixture f;
        f.panel.SetText("txtState", " 01");
        QVERIFY(f.engine.Send({static_cast<RequestKind>(kind), body, std::nullopt, {}}));
        QCOMPARE(f.panel.Text("txtCommand"), text);
        // value(0) gives an empty array when nothing was written, so the comparison fails instead
        // of reading outside the list. The added space matches the one that ends the displayed
        // frame.
        QCOMPARE(QString::fromLatin1(f.serial.written.value(0).toHex(' ').toUpper()) + ' ', text);
        QCOMPARE(f.panel.FrontLamp(), lamp::Connected);
        QCOMPARE(f.panel.Text("txtState"), QString());
        // The same fixed threshold for all three kinds, whatever ReplyLen holds.
        QCOMPARE(f.serial.RThreshold(), 6);
        QCOMPARE(int(f.state.CmdType), cmdType);
        QCOMPARE(int(f.state.ReplyLen), replyLen);
        QVERIFY(f.panel.Messages().isEmpty());
    }

    // Unlike the guarded send, the plain one shows its frame and sets the command type before the
    // port matters, opens no message box and leaves PortReady as it was. The false result and the
    // lamp are what tell of the closed port.
    void plainSendWithPortClosedShowsTheFrameSilently()
    {
        Fixture f;
        f.serial.SetPortOpen(false);
        f.state.PortReady = true;
        QVERIFY(!f.engine.Send({RequestKind::AddressQuery, model::AddressQueryBody(), std::nullopt, {}}));
        QCOMPARE(f.panel.Text("txtCommand"), QString("FA 25 02 00 00 01 99 FE "));
        QCOMPARE(f.panel.FrontLamp(), lamp::NotConnected);
        QVERIFY(f.panel.Messages().isEmpty());
        QVERIFY(f.state.PortReady);
        QCOMPARE(f.state.CmdType, exchange::CmdAddress);
        QVERIFY(f.serial.written.isEmpty());
    }

    // A write refused on an open port makes Send return false and gives one message with the
    // port's own error text. The frame stays displayed, and the lamp still shows connected, as the
    // port is open.
    void plainSendReportsARefusedWrite()
    {
        Fixture f;
        f.serial.refuseOutput = true;
        QVERIFY(!f.engine.Send({RequestKind::ParamWrite, model::ParamWriteBody(1, 2, 0), std::nullopt, {}}));
        QCOMPARE(f.panel.Messages().size(), 1);
        QVERIFY(f.panel.Messages().first().text.contains("refused by the test"));
        QVERIFY(f.panel.Text("txtCommand").startsWith("01 06 0A 08 00 00 "));
        QCOMPARE(f.panel.FrontLamp(), lamp::Connected);
    }

    // The reply has 15 bytes, equal to the threshold set by the poll. Fourteen of them raise no
    // event and stay buffered; the fifteenth raises one event that takes all of them, so the box
    // shows the whole frame and the buffer ends empty. The first register is 09 C4 = 2500.
    void noEventBelowTheThreshold()
    {
        Fixture f;
        f.engine.Send(Poll());
        const QByteArray reply = QByteArray::fromHex("01030A09C41770006401902710CD54");
        f.serial.Receive(reply.left(14));
        QCOMPARE(f.panel.Text("lblErrCounter"), QString("0"));
        QVERIFY(f.rules.registers.isEmpty());
        QCOMPARE(f.panel.FrontLamp(), lamp::Yellow);
        f.serial.Receive(reply.right(1));
        QCOMPARE(f.panel.Text("lblErrCounter"), QString("1"));
        QCOMPARE(f.panel.Text("txtState"), QString(" 01 03 0A 09 C4 17 70 00 64 01 90 27 10 CD 54"));
        QCOMPARE(f.rules.registers,
                 (QList<QPair<int, int>>{{0, 2500}, {1, 6000}, {2, 100}, {3, 400}, {4, 10000}}));
        QCOMPARE(f.panel.FrontLamp(), lamp::Connected);
        QCOMPARE(f.serial.InBufferCount(), 0);
    }

    // The walk is bounded by both the announced byte count and the bytes that arrived, and takes
    // whole registers only. Numbers run on from the start register: 26 bytes from 6 are 13
    // registers, 6 to 18.
    void blockWalk_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("startReadId");
        QTest::addColumn<QList<int>>("registerNumbers");
        QTest::newRow("byte count 0") << BlockReply(0) << 0 << QList<int>{};
        QTest::newRow("byte count 1") << Bytes({1, 3, 1, 7, 0xAA, 0xBB}) << 0 << QList<int>{};
        QTest::newRow("byte count 10") << BlockReply(5) << 0 << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("byte count 10 from 6") << BlockReply(5) << 6 << QList<int>{6, 7, 8, 9, 10};
        QTest::newRow("byte count 26 from 6 reaches 18")
            << BlockReply(13) << 6 << QList<int>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
        // Five data bytes hold the pairs 00 01 and 00 02; the 09 left over has no partner.
        QTest::newRow("odd byte count 5 passes the last byte over") << Bytes({1, 3, 5, 0, 1, 0, 2, 9}) << 0
                                                                     << QList<int>{0, 1};
        // Nine bytes are three of header and six of data, hence three registers although ten data
        // bytes were announced. One byte fewer, in the next row, leaves the third register
        // incomplete.
        QTest::newRow("truncated: count 10, three registers arrived") << BlockReply(5).left(9) << 0
                                                                       << QList<int>{0, 1, 2};
        QTest::newRow("truncated inside a register") << BlockReply(5).left(8) << 0 << QList<int>{0, 1};
        QTest::newRow("two bytes only") << Bytes({1, 3}) << 0 << QList<int>{};
        // The count must be read as an unsigned byte: as a signed char, 255 would be -1 and the
        // one register present would be missed.
        QTest::newRow("byte count 255, few bytes") << Bytes({1, 3, 255, 0, 1}) << 0 << QList<int>{0};
    }

    void blockWalk()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, startReadId);
        QFETCH(QList<int>, registerNumbers);
        Fixture f;
        f.state.CmdType = exchange::CmdBlockRead;
        f.state.StartReadId = static_cast<std::int16_t>(startReadId);
        // With a threshold of 1, even the shortest row raises an event, and the state is set by
        // hand because no request was sent.
        f.serial.SetRThreshold(1);
        // The boxes start red so that a change is visible. The walk blackens them by position in
        // the reply, not by register number: five registers from 6 blacken boxes 0 to 4, and
        // thirteen registers blacken all six.
        for (int k = 0; k < 6; ++k)
            f.panel.SetTextColor(Indexed("txtValue", k), 0xFFFF0000);
        f.serial.Receive(reply);
        QList<int> walked;
        for (const auto& [number, value] : f.rules.registers)
            walked << number;
        QCOMPARE(walked, registerNumbers);
        for (int k = 0; k < 6; ++k)
            QCOMPARE(f.panel.TextColor(Indexed("txtValue", k)), k < registerNumbers.size() ? 0xFF000000 : 0xFFFF0000);
        QCOMPARE(f.panel.FrontLamp(), lamp::Connected);
        QCOMPARE(f.panel.Text("lblErrCounter"), QString("1"));
    }

    // A row gives the pending type and how often each rule must be called. A write reply, like
    // bytes that arrive before any request, reaches none of the rules.
    void dispatchByPendingKind_data()
    {
        QTest::addColumn<int>("cmdType");
        QTest::addColumn<int>("blockRegisters");
        QTest::addColumn<int>("singleReplies");
        QTest::addColumn<int>("addressReplies");
        QTest::newRow("nothing sent yet") << 0 << 0 << 0 << 0;
        QTest::newRow("block read") << 1 << 2 << 0 << 0;
        QTest::newRow("single read") << 2 << 0 << 1 << 0;
        QTest::newRow("write") << 3 << 0 << 0 << 0;
        QTest::newRow("address") << 5 << 0 << 0 << 1;
    }

    void dispatchByPendingKind()
    {
        QFETCH(int, cmdType);
        QFETCH(int, blockRegisters);
        QFETCH(int, singleReplies);
        QFETCH(int, addressReplies);
        Fixture f;
        f.state.CmdType = static_cast<exchange::CmdType>(cmdType);
        f.serial.SetRThreshold(1);
        // The same bytes serve all rows, so the pending type alone decides the route. As a block
        // they hold 4 data bytes, which are two registers. The text box and the lamp are updated
        // on every route.
        f.serial.Receive(Bytes({1, 3, 4, 0, 1, 0, 2}));
        QCOMPARE(f.rules.registers.size(), blockRegisters);
        QCOMPARE(f.rules.singleReplies.size(), singleReplies);
        QCOMPARE(f.rules.addressReplies.size(), addressReplies);
        QCOMPARE(f.panel.Text("txtState"), QString(" 01 03 04 00 01 00 02"));
        QCOMPARE(f.panel.FrontLamp(), lamp::Connected);
    }

    // The pending type outlives the first reply, so a second event is dispatched the same way.
    // Both replies are 7 bytes, which meets the threshold for a single read, and the later one
    // replaces the displayed text.
    void twoEventsAfterOneRequestAreBothHandled()
    {
        Fixture f;
        f.engine.Send({RequestKind::SingleParamRead, model::SingleParamReadBody(1, 3, 1), std::nullopt, {}});
        f.serial.Receive(Bytes({1, 3, 2, 0x27, 0x10, 1, 2}));
        f.serial.Receive(Bytes({1, 3, 2, 0, 5, 3, 4}));
        QCOMPARE(f.rules.singleReplies.size(), 2);
        QCOMPARE(f.panel.Text("txtState"), QString(" 01 03 02 00 05 03 04"));
        QCOMPARE(f.panel.Text("lblErrCounter"), QString("2"));
    }

    // Overrun and device loss raise the event counter but touch neither the reply box nor the
    // lamp, which stays yellow from the poll, and call no rule.
    void otherEventsAreOnlyCounted()
    {
        Fixture f;
        f.engine.Send(Poll());
        f.panel.SetText("txtState", " 07");
        f.serial.RaiseEvent(seriallink::comEventRxOver);
        f.serial.RaiseEvent(seriallink::comEventDeviceLost);
        QCOMPARE(f.panel.Text("lblErrCounter"), QString("2"));
        QCOMPARE(f.panel.Text("txtState"), QString(" 07"));
        QCOMPARE(f.panel.FrontLamp(), lamp::Yellow);
        QVERIFY(f.rules.registers.isEmpty());
    }

    // At the 32-bit maximum the counter holds its value; one more increment would overflow a
    // signed integer, which is undefined behaviour.
    void eventCounterStopsAtItsLimit()
    {
        Fixture f;
        f.state.RxEventCount = std::numeric_limits<std::int32_t>::max();
        f.serial.RaiseEvent(seriallink::comEventRxOver);
        QCOMPARE(f.panel.Text("lblErrCounter"), QString::number(std::numeric_limits<std::int32_t>::max()));
    }

    // The four bytes stay below the poll's threshold of 15 and so remain in the buffer. If the
    // next send kept them, they would become the start of the next reply and shift its registers.
    void newRequestDiscardsBufferedBytes()
    {
        Fixture f;
        f.engine.Send(Poll());
        f.serial.Receive(Bytes({1, 3, 10, 9}));
        f.engine.Send(Poll());
        QCOMPARE(f.serial.InBufferCount(), 0);
    }
};

// Creates a core application without a GUI, which is enough because the panel lives in memory.
QTEST_GUILESS_MAIN(RequestEngineTest)
#include "request_engine_test.moc"
