// The window repaints only what changed. What it shows after each step of a
// poll (and of a lost port) must still be what it paints from scratch.
#include <QApplication>
#include <QScreen>
#include <QtTest>
#include <optional>

#include "app/frm_main.h"
#include "app/prepare_application.h"
#include "exchange/panel.h"

namespace {

// One edit to the window. An engaged `text` is written to the field `name`. An empty string still
// counts as engaged, so it clears the field instead of raising a picture.
struct Change {
    QString name;
    std::optional<QString> text;  // none: bring the picture `name` to the front
};

Change Set(const QString& name, const QString& text)
{
    return {name, text};
}

Change Raise(const QString& picture)
{
    return {picture, std::nullopt};
}

using Step = QList<Change>;

// Reads back the pixels the screen holds, so an area the window failed to repaint still shows its
// old content. RGB32 drops the alpha channel, which leaves only colours to compare.
QImage Shown(QWidget& window)
{
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Renders the whole widget into a new image, whatever is on the screen, as the reference for
// Shown().
QImage PaintedAfresh(QWidget& window)
{
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template, which cannot
// be done from inside another namespace.
Q_DECLARE_METATYPE(Step)

class WindowRepaintTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void shownEqualsPaintedAfresh_data();
    void shownEqualsPaintedAfresh();
};

void WindowRepaintTest::initTestCase()
{
    app::PrepareApplication(*qApp);
}

void WindowRepaintTest::shownEqualsPaintedAfresh_data()
{
    namespace lamp = exchange::lamp;
    const Step send{Set(QStringLiteral("txtState"), QString()), Raise(lamp::Yellow),
                    Set(QStringLiteral("txtCommand"), QStringLiteral("01 03 00 00 00 05 85 C9 ")),
                    Set(QStringLiteral("lblCounter"), QStringLiteral("2"))};
    const Step reply{Set(QStringLiteral("lblErrCounter"), QStringLiteral("2")),
                     Set(QStringLiteral("txtState"), QStringLiteral(" 01 03 0A 09 C4 15 7C 00 12 01 90 27 9A 4B 2D")),
                     Set(QStringLiteral("txtValue(0)"), QStringLiteral("25.00")),
                     Set(QStringLiteral("txtValue(1)"), QStringLiteral("54.68")),
                     Set(QStringLiteral("txtValue(2)"), QStringLiteral("180")),
                     Set(QStringLiteral("txtValue(3)"), QStringLiteral("400")),
                     Set(QStringLiteral("txtValue(4)"), QStringLiteral("101.06")),
                     Raise(lamp::Connected)};
    // Widens the text of one field from three characters to four, "400" to "1234".
    const Step changedValue{Set(QStringLiteral("txtValue(3)"), QStringLiteral("1234")), Raise(lamp::Connected)};
    const Step lostPort{Raise(lamp::NotConnected)};

    QTest::addColumn<QList<Step>>("steps");
    QTest::newRow("one poll") << QList<Step>{send, reply};
    QTest::newRow("the same reply again") << QList<Step>{send, reply, send, reply};
    QTest::newRow("a value beside a caption changes") << QList<Step>{send, reply, changedValue};
    QTest::newRow("port lost, then polled again") << QList<Step>{send, reply, lostPort, send, reply};
}

void WindowRepaintTest::shownEqualsPaintedAfresh()
{
    QFETCH(QList<Step>, steps);
    app::FrmMain window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The screen may lag behind the exposure, so the comparison is retried until both images agree
    // or the time runs out.
    QTRY_COMPARE(Shown(window), PaintedAfresh(window));
    for (qsizetype i = 0; i < steps.size(); ++i) {
        for (const Change& change : steps.at(i)) {
            if (change.text)
                QVERIFY(window.SetText(change.name, *change.text));
            else
                window.BringToFront(change.name);
        }
        // Checked once per step, after all its changes. Repaints are queued for the event loop,
        // which the retries keep running; a single comparison could still see the old picture.
        QTRY_VERIFY2(Shown(window) == PaintedAfresh(window), qPrintable(QStringLiteral("after step %1").arg(i + 1)));
    }
}

QTEST_MAIN(WindowRepaintTest)
#include "tst_window_repaint.moc"
