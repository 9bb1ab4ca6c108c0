/*
 * Drives ReplyDiagnostics by hand, with no serial port: one callback supplies the waiting bytes,
 * the other a rate of 9600. Each test reports a request with OnRequestSent, hands over bytes with
 * OnReplyTaken and then checks Totals().replies.
 */
#include <QSignalSpy>
#include <QtTest>

#include "diagnostics/reply_diagnostics.h"

using diagnostics::ReplyDiagnostics;

namespace {

const protocol::Frame kPoll{0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x85, 0xC9};
const QByteArray kReply = QByteArray::fromHex("01030a09c41770006401902710cd54");

}  // namespace

// The diagnostics count each reply once, whether the receive event or the
// look at the buffer after the line time sees it first.
class TestReplyDiagnostics : public QObject {
    Q_OBJECT

private slots:
    void replyLookedAtThenTakenCountsOnce_data()
    {
        QTest::addColumn<bool>("lookFirst");
        QTest::newRow("receive event first") << false;
        QTest::newRow("look at the buffer first") << true;
    }

    void replyLookedAtThenTakenCountsOnce()
    {
        QFETCH(bool, lookFirst);
        QByteArray waiting = kReply;
        ReplyDiagnostics diagnostics([&waiting] { return waiting; }, [] { return 9600; });
        QSignalSpy described(&diagnostics, &ReplyDiagnostics::DescriptionChanged);
        diagnostics.OnRequestStarting();
        diagnostics.OnRequestSent(kPoll);
        // The first DescriptionChanged shows that the look at the buffer has happened. Without
        // this wait both rows would take the reply first.
        if (lookFirst)
            QTRY_COMPARE(described.count(), 1);
        diagnostics.OnReplyTaken(kReply);
        waiting.clear();
        // Gives a look that is still pending time to run, so that a second count would show in the
        // total.
        QTest::qWait(2 * ReplyDiagnostics::kMarginMs);
        QCOMPARE(diagnostics.Totals().replies, 1L);
        QVERIFY(diagnostics.Description().contains(QStringLiteral("CRC: 正确")));
    }

    void lateReplyCompletedAfterALookCountsOnce()
    {
        // Five of the fifteen bytes: the look describes an incomplete reply, and the whole one
        // taken afterwards must replace it in the total instead of adding to it.
        QByteArray waiting = kReply.left(5);
        ReplyDiagnostics diagnostics([&waiting] { return waiting; }, [] { return 9600; });
        QSignalSpy described(&diagnostics, &ReplyDiagnostics::DescriptionChanged);
        diagnostics.OnRequestSent(kPoll);
        QTRY_COMPARE(described.count(), 1);
        diagnostics.OnReplyTaken(kReply);
        QCOMPARE(diagnostics.Totals().replies, 1L);
    }

    void strayBytesAfterATakenReplyCountAgain()
    {
        ReplyDiagnostics diagnostics([] { return QByteArray(); }, [] { return 9600; });
        diagnostics.OnRequestSent(kPoll);
        diagnostics.OnReplyTaken(kReply);
        // No new request lies between the two calls, yet these two bytes are a reply of their own:
        // 1 + 1 = 2.
        diagnostics.OnReplyTaken(QByteArray::fromHex("ffff"));
        QCOMPARE(diagnostics.Totals().replies, 2L);
    }
};

QTEST_GUILESS_MAIN(TestReplyDiagnostics)
#include "tst_reply_diagnostics.moc"
