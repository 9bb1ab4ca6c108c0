// A Qt generic plugin that a test loads into the installed program
// (QT_QPA_GENERIC_PLUGINS=pv28d4n-poll-once): once the window is up it presses
// "单次", waits for the reply to be shown, prints the frame texts and the
// values on stdout, then opens the trend chart (from its installed module),
// says whether it is shown and ends the program. The program itself is not
// changed.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>

namespace {

constexpr int kCheckIntervalMs = 50;
constexpr int kGiveUpAfterMs = 30000;

QWidget* MainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("frmMain") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

QString TextOf(QWidget* window, const QString& name)
{
    QWidget* control = window->findChild<QWidget*>(name);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* box = qobject_cast<QPlainTextEdit*>(control))
        return box->toPlainText();
    return {};
}

// The value boxes start at "0"; the simulated sensor's temperature is not 0.
bool ReplyShown(QWidget* window)
{
    return !TextOf(window, QStringLiteral("txtState")).isEmpty()
           && TextOf(window, QStringLiteral("txtValue(0)")) != QLatin1String("0");
}

bool TrendChartShown()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("trendWindow") && widget->isVisible())
            return true;
    }
    return false;
}

void OpenTrendChart(QWidget* window)
{
    for (QAction* action : window->actions()) {
        if (action->text() == QStringLiteral("趋势图"))
            action->trigger();
    }
}

class PollOnce : public QObject {
public:
    PollOnce()
    {
        connect(&timer_, &QTimer::timeout, this, [this] { Check(); });
        timer_.start(kCheckIntervalMs);
        clock_.start();
    }

private:
    void Check()
    {
        QWidget* window = MainWindow();
        if (window && !pressed_) {
            if (auto* button = window->findChild<QPushButton*>(QStringLiteral("comDoOnce"))) {
                button->click();
                pressed_ = true;
            }
        } else if (window && !chartOpened_ && ReplyShown(window)) {
            Report(window);
            OpenTrendChart(window);
            chartOpened_ = true;
        } else if (chartOpened_ && TrendChartShown()) {
            QTextStream(stdout) << "trend chart: shown\n";
            Finish(0);
        }
        if (clock_.elapsed() > kGiveUpAfterMs) {
            QTextStream(stderr) << "poll-once: " << (chartOpened_ ? "no trend chart" : "no reply") << " shown within "
                                << kGiveUpAfterMs << " ms\n";
            Finish(3);
        }
    }

    static void Report(QWidget* window)
    {
        QTextStream out(stdout);
        for (const char* name : {"txtCommand", "txtState", "txtValue(0)", "txtValue(1)", "txtValue(2)",
                                 "txtValue(3)", "txtValue(4)"})
            out << name << ": " << TextOf(window, QString::fromLatin1(name)) << '\n';
    }

    void Finish(int code)
    {
        timer_.stop();
        QCoreApplication::exit(code);
    }

    QTimer timer_;
    QElapsedTimer clock_;
    bool pressed_ = false;
    bool chartOpened_ = false;
};

}  // namespace

class PollOncePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "poll_once_plugin.json")
public:
    QObject* create(const QString&, const QString&) override { return new PollOnce; }
};

#include "poll_once_plugin.moc"
