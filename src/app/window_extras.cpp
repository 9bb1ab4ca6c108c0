#include "app/window_extras.h"

#include <QAction>
#include <QMenu>

namespace app {

namespace {

const QString kStartRecordingText = QStringLiteral("开始记录数据…");
const QString kStopRecordingText = QStringLiteral("停止记录");
const QString kTrendText = QStringLiteral("趋势图");
const QString kSearchText = QStringLiteral("查找传感器…");
const QString kPortFrame = QStringLiteral("Frame5");
const QString kFrameTextsFrame = QStringLiteral("Frame1");
const QString kPortList = QStringLiteral("Combo1");
const QString kRateList = QStringLiteral("Combo2");

const QStringList kValueMenuContainers{QStringLiteral("PictureShow"), QStringLiteral("Frame11")};

}  // namespace

WindowExtras::WindowExtras(FrmMain& window, exchange::RequestEngine& engine, exchange::WindowState& state,
                           seriallink::MSComm& serial, SerialSetup& setup, sensor::SensorCommands& sensor,
                           QObject* parent)
    : QObject(parent), window_(window), state_(state), serial_(serial), setup_(setup), sensor_(sensor),
      recording_(window),
      diagnostics_([&serial] { return serial.PeekInput(); }, [&state] { return int(state.CommRate); })
{
    recordAction_ = AddShortcutAction(kStartRecordingText, QKeySequence(Qt::CTRL | Qt::Key_L), [this] { ToggleRecording(); });
    trendAction_ = AddShortcutAction(kTrendText, QKeySequence(Qt::CTRL | Qt::Key_T), [this] { ShowTrendChart(); });
    searchAction_ = AddShortcutAction(kSearchText, QKeySequence(Qt::CTRL | Qt::Key_F), [this] { OpenSensorSearch(); });
    for (const QString& container : kValueMenuContainers)
        InstallMenu(container);
    InstallMenu(kPortFrame);
    InstallMenu(kFrameTextsFrame);
    resetTotalsAction_ = new QAction(QStringLiteral("统计清零"), this);
    connect(resetTotalsAction_, &QAction::triggered, this, [this] { diagnostics_.ResetTotals(); });
    connect(&engine, &exchange::RequestEngine::RequestStarting, &diagnostics_,
            &diagnostics::ReplyDiagnostics::OnRequestStarting);
    connect(&engine, &exchange::RequestEngine::RequestSent, &diagnostics_, &diagnostics::ReplyDiagnostics::OnRequestSent);
    connect(&engine, &exchange::RequestEngine::ReplyTaken, &diagnostics_, &diagnostics::ReplyDiagnostics::OnReplyTaken);
    connect(&diagnostics_, &diagnostics::ReplyDiagnostics::DescriptionChanged, this, [this](const QString& text) {
        if (QWidget* box = window_.Control(QStringLiteral("txtState")))
            box->setToolTip(text);
    });
    if (QWidget* panel = window_.Control(QStringLiteral("PictureShow")))
        panel->setToolTip(kValuePanelToolTip);
    connect(&engine, &exchange::RequestEngine::BlockWalked, this, &WindowExtras::OnBlockWalked);
}

WindowExtras::~WindowExtras()
{
    delete trendWindow_;
}

QAction* WindowExtras::AddShortcutAction(const QString& text, const QKeySequence& keys, std::function<void()> run)
{
    auto* action = new QAction(text, &window_);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, std::move(run));
    window_.addAction(action);
    return action;
}

void WindowExtras::InstallMenu(const QString& container)
{
    QWidget* widget = window_.Control(container);
    if (!widget)
        return;
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested, this, [this, container, widget](const QPoint& at) {
        QMenu menu(widget);
        FillMenu(container, menu);
        menu.exec(widget->mapToGlobal(at));
    });
}

void WindowExtras::FillMenu(const QString& container, QMenu& menu)
{
    UpdateActionTexts();
    if (kValueMenuContainers.contains(container)) {
        menu.addAction(recordAction_);
        menu.addAction(trendAction_);
    }
    if (container == kPortFrame)
        menu.addAction(searchAction_);
    if (container == kFrameTextsFrame)
        FillTotals(menu);
}

void WindowExtras::FillTotals(QMenu& menu)
{
    const diagnostics::ReplyTotals& totals = diagnostics_.Totals();
    const std::pair<const char*, long> lines[] = {
        {"回复", totals.replies},
        {"CRC 错误", totals.crcErrors},
        {"异常回复", totals.exceptionReplies},
        {"长度不符", totals.unexpectedLengths},
        {"未应答的请求", totals.unanswered},
    };
    for (const auto& [caption, count] : lines)
        menu.addAction(QStringLiteral("%1: %2").arg(QString::fromUtf8(caption)).arg(count))->setEnabled(false);
    menu.addSeparator();
    menu.addAction(resetTotalsAction_);
}

void WindowExtras::UpdateActionTexts()
{
    recordAction_->setText(recording_.Recording() ? kStopRecordingText : kStartRecordingText);
}

void WindowExtras::ToggleRecording()
{
    if (recording_.Recording())
        recording_.Stop();
    else
        recording_.StartWithChoice();
    UpdateActionTexts();
}

TrendWindow& WindowExtras::TrendChart()
{
    if (!trendWindow_)
        trendWindow_ = new TrendWindow(trend_);
    return *trendWindow_;
}

void WindowExtras::ShowTrendChart()
{
    TrendWindow& chart = TrendChart();
    chart.show();
    chart.raise();
    chart.activateWindow();
}

void WindowExtras::OnBlockWalked(const QList<exchange::WalkedRegister>& registers)
{
    sensor::MeasuredSample sample;
    for (const exchange::WalkedRegister& walked : registers)
        if (walked.number >= 0 && walked.number < sensor::kMeasuredQuantityCount)
            sample.raw[static_cast<std::size_t>(walked.number)] = walked.value;
    if (!sample.HasValues())
        return;
    sample.time = QDateTime::currentDateTime();
    sample.pollCount = window_.Text(QStringLiteral("lblCounter"));
    sample.eventCount = state_.RxEventCount;
    recording_.Add(sample);
    trend_.Add(sample);
    if (trendWindow_)
        trendWindow_->ModelChanged();
}

SensorSearchDialog* WindowExtras::OpenSensorSearch()
{
    if (searchDialog_) {
        searchDialog_->raise();
        return searchDialog_;
    }
    const bool portWasOpen = serial_.PortOpen();
    const bool cycleWasRunning = sensor_.Timer2().isActive();
    sensor_.Timer2().stop();
    serial_.SetPortOpen(false);
    searchChoseSensor_ = false;
    auto* dialog = new SensorSearchDialog(sensorsearch::PortsToSearch(window_.ListCount(kPortList)), &window_,
                                          searchMarginMs_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &SensorSearchDialog::Chosen, this, &WindowExtras::UseFoundSensor);
    connect(dialog, &QDialog::finished, this,
            [this, portWasOpen, cycleWasRunning] { EndSensorSearch(portWasOpen, cycleWasRunning); });
    searchDialog_ = dialog;
    dialog->open();
    dialog->StartSearch();
    return dialog;
}

void WindowExtras::EndSensorSearch(bool portWasOpen, bool cycleWasRunning)
{
    if (portWasOpen && !searchChoseSensor_ && !serial_.PortOpen()) {
        serial_.SetPortOpen(true);
        setup_.OpenOnComm();
    }
    if (cycleWasRunning)
        sensor_.Timer2().start();
}

void WindowExtras::UseFoundSensor(const sensorsearch::FoundSensor& sensor)
{
    searchChoseSensor_ = true;
    for (int k = 0; k < window_.ListCount(kRateList); ++k)
        if (window_.ListText(kRateList, k) == QString::number(sensor.baud))
            window_.SetListIndex(kRateList, k);
    window_.SetListIndex(kPortList, sensor.comEntry - 1);
    setup_.PortChoice();
    window_.SetText(QStringLiteral("txtStationID"), QString::number(sensor.address));
}

}  // namespace app
