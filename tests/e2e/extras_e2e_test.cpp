/*
 * Runs the whole program against the simulated sensor and checks that CSV recording and the trend
 * chart take in the same values the window shows. Each test builds its own session, reaches both
 * extras through Extras(), polls by clicking buttons and compares the file or the trend model with
 * the text boxes. Menu entries are looked up by text and triggered, so the route from the menu is
 * tested too. The failure cases look at the recorded messages and the window title.
 */
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include "app/recording_control.h"
#include "app/window_extras.h"
#include "e2e_fixture.h"

namespace {

QStringList CsvLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Each row ends in CRLF, so the split leaves an empty last part, which SkipEmptyParts drops: a
    // header and four rows give 5 lines. A file that cannot be opened gives an empty list, so
    // callers can poll this until the rows are there.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    return lines;
}

// The action of a frame's right-click menu with this text, or nullptr.
QAction* MenuAction(E2eSession& session, const QString& container, const QString& text)
{
    // Static, so that the returned action outlives the call. The next call clears the menu, so an
    // action has to be used before another one is looked up.
    static QMenu menu;
    menu.clear();
    session.Program().Extras().FillMenu(container, menu);
    for (QAction* action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

QStringList ValuesShown(E2eSession& session)
{
    QStringList values;
    for (int i = 0; i < 5; ++i)
        values << session.Text(exchange::Indexed("txtValue", i));
    return values;
}

}  // namespace

// Recording and the trend chart with the real window against the simulated sensor.
class ExtrasE2eTest : public QObject {
    Q_OBJECT
private:
    // Any text in txtState ends the wait, so a second poll is told from the first only because the
    // click empties the box. On a timeout the macro returns from this helper, not from the calling
    // test.
    static void PollOnce(E2eSession& session)
    {
        session.Click("comDoOnce");
        QTRY_VERIFY_WITH_TIMEOUT(!session.Text("txtState").isEmpty(), kReplyWaitMs);
    }

private slots:
    void recordingHasOneRowPerPollWithTheValuesShown()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        QTemporaryDir dir;
        const QString path = dir.filePath("values.csv");
        app::RecordingControl& recording = session.Program().Extras().Recording();
        // Takes the place of the file dialog and checks the suggested name on the way: a wrong
        // suggestion gets an empty path, and the rows awaited in the file below would never come.
        recording.SetFileChooser([&](QWidget*, const QString& suggested) {
            return suggested.endsWith(".csv") && suggested.contains("pv28d4n-") ? path : QString();
        });
        QAction* start = MenuAction(session, "PictureShow", "开始记录数据…");
        QVERIFY(start);
        QCOMPARE(start->shortcut(), QKeySequence("Ctrl+L"));
        start->trigger();
        QVERIFY(recording.Recording());
        QVERIFY(session.Program().Window().windowTitle().endsWith(" [记录中]"));

        constexpr int kPolls = 4;
        QList<QStringList> shown;
        for (int i = 0; i < kPolls; ++i) {
            PollOnce(session);
            // Copied after each poll, because the next reply overwrites the boxes.
            shown << ValuesShown(session);
        }
        // Taken from a different frame than the start entry, which shows that both menus act on
        // the same recording.
        QAction* stop = MenuAction(session, "Frame11", "停止记录");
        QVERIFY(stop);
        stop->trigger();
        QVERIFY(!recording.Recording());
        QVERIFY(!session.Program().Window().windowTitle().contains("记录中"));

        QTRY_COMPARE_WITH_TIMEOUT(CsvLines(path).size(), kPolls + 1, kReplyWaitMs);
        const QStringList lines = CsvLines(path);
        QVERIFY(lines.first().startsWith("time,poll_count,event_count,"));
        for (int row = 1; row <= kPolls; ++row) {
            const QStringList cells = lines.at(row).split(',');
            // Three leading columns (time, poll count, event count), five values as shown and five
            // raw numbers: 3 + 5 + 5 = 13.
            QCOMPARE(cells.size(), 13);
            QVERIFY(QDateTime::fromString(cells.at(0), Qt::ISODateWithMs).isValid());
            QCOMPARE(cells.at(2), QString::number(row));  // the event counter
            QCOMPARE(cells.mid(3, 5), shown.at(row - 1));
            // Cells 8 to 12 hold the raw numbers behind cells 3 to 7. Formatting them again must
            // give the same text: a raw 2500 in cell 8 belongs to "25.00" in cell 3.
            for (int i = 0; i < 5; ++i)
                QCOMPARE(sensor::MeasuredNumberText(i, std::uint16_t(cells.at(8 + i).toUInt())), cells.at(3 + i));
        }
        QVERIFY(session.Messages().isEmpty());
    }

    void writeFailureStopsRecordingOnceWhilePollingGoesOn()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        QTemporaryDir dir;
        const QString path = dir.filePath("values.csv");
        app::RecordingControl& recording = session.Program().Extras().Recording();
        QVERIFY(recording.Start(path));
        session.SetText("txtTimerSet", "100");
        session.Click("cmdOneM");
        QTRY_VERIFY_WITH_TIMEOUT(CsvLines(path).size() >= 3, 10 * kReplyWaitMs);
        // At least two rows are in the file by now. The cycle goes on producing values after the
        // removal, and the failure must lead to one message and the end of the recording.
        QVERIFY(QFile::remove(path));
        QTRY_COMPARE_WITH_TIMEOUT(session.Messages().size(), 1, 10 * kReplyWaitMs);
        QVERIFY(session.Messages().first().startsWith("写入记录文件"));
        QVERIFY(!recording.Recording());
        QVERIFY(!session.Program().Window().windowTitle().contains("记录中"));
        // Read after the recording has ended, so three more counts prove that polling outlived it;
        // the final check shows that those polls brought no second message.
        const int polls = session.Text("lblCounter").toInt();
        QTRY_VERIFY_WITH_TIMEOUT(session.Text("lblCounter").toInt() >= polls + 3, 10 * kReplyWaitMs);
        session.Click("cmdStopOnce");
        QCOMPARE(session.Messages().size(), 1);
    }

    void recordFileThatCannotBeCreatedIsReported()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        QTemporaryDir dir;
        // The directory "missing" is never created, so the file cannot be either. Start() must
        // return false with its message already given, as there is no wait here.
        QVERIFY(!session.Program().Extras().Recording().Start(dir.filePath("missing/values.csv")));
        QCOMPARE(session.Messages().size(), 1);
        QVERIFY(session.Messages().first().startsWith("无法写入记录文件"));
        QVERIFY(!session.Program().Window().windowTitle().contains("记录中"));
    }

    void trendChartReceivesTheValuesShown()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        QAction* chart = MenuAction(session, "PictureShow", "趋势图");
        QVERIFY(chart);
        QCOMPARE(chart->shortcut(), QKeySequence("Ctrl+T"));
        chart->trigger();
        app::TrendChart* window = session.Program().Extras().TrendChart();
        QVERIFY(window);
        QVERIFY(window->Window().isVisible());
        PollOnce(session);
        PollOnce(session);
        const trend::TrendModel& model = session.Program().Extras().Trend();
        const QStringList shown = ValuesShown(session);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(model.Series(i).Points().size(), std::size_t(2));
            // The window's text is the reference, so the model has to hold the value as displayed,
            // "25.00" as 25.
            QCOMPARE(model.Series(i).Points().back().value, shown.at(i).toDouble());
        }
        // Five series of two points make 10. The wait leaves the event loop time to draw, which
        // the model checks above do not need.
        QTRY_COMPARE_WITH_TIMEOUT(window->DrawnPointCount(), qsizetype(10), kReplyWaitMs);
    }

    void trendChartWithoutItsModuleSaysWhy()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        const QStringList libraryPaths = QCoreApplication::libraryPaths();
        QTemporaryDir empty;
        QCoreApplication::setLibraryPaths({empty.path()});
        MenuAction(session, "PictureShow", "趋势图")->trigger();
        // Put back before the first check, since a failing QCOMPARE leaves the test at once and
        // the empty path would carry over into the next ones.
        QCoreApplication::setLibraryPaths(libraryPaths);
        QCOMPARE(session.Messages(), QStringList{"无法打开趋势图：找不到 pv28d4n-trend-chart.so"});
        // Found again, it opens.
        QVERIFY(session.Program().Extras().TrendChart());
        QCOMPARE(session.Messages().size(), 1);
    }

    void parameterRepliesFeedNeitherRecordNorChart()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.Click("cmdReadRef");
        // The reply has to be in before the count means anything; until then it would be 0 in
        // either case.
        QTRY_VERIFY_WITH_TIMEOUT(!session.Text("txtState").isEmpty(), kReplyWaitMs);
        QCOMPARE(session.Program().Extras().Trend().PointCount(), std::size_t(0));
    }
};

QTEST_MAIN(ExtrasE2eTest)
#include "extras_e2e_test.moc"
