#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

#include "app/frm_main.h"
#include "app/recording_control.h"
#include "app/sensor_search_dialog.h"
#include "app/serial_setup.h"
#include "app/trend_window.h"
#include "exchange/request_engine.h"
#include "diagnostics/reply_diagnostics.h"
#include "exchange/window_state.h"
#include "link/ms_comm.h"
#include "sensor/sensor_commands.h"
#include "trend/trend_model.h"

class QAction;
class QMenu;

namespace app {

inline const QString kValuePanelToolTip =
    QStringLiteral("右键单击：记录数据 (Ctrl+L)、趋势图 (Ctrl+T)");

// What the window offers beyond its buttons, reached through right-click
// menus of its frames and keyboard shortcuts: recording the measured values,
// the trend chart, the search for a sensor, and a word on each reply (the
// received-frame box's tooltip, running totals in the frame's menu). Nothing of the window's own layout or texts changes.
class WindowExtras : public QObject {
    Q_OBJECT
public:
    WindowExtras(FrmMain& window, exchange::RequestEngine& engine, exchange::WindowState& state,
                 seriallink::MSComm& serial, SerialSetup& setup, sensor::SensorCommands& sensor,
                 QObject* parent = nullptr);
    ~WindowExtras() override;

    RecordingControl& Recording() { return recording_; }
    const trend::TrendModel& Trend() const { return trend_; }
    diagnostics::ReplyDiagnostics& Diagnostics() { return diagnostics_; }
    // The trend chart window, made the first time it is asked for.
    TrendWindow& TrendChart();
    void ShowTrendChart();
    void ToggleRecording();

    // "查找传感器…": closes the window's port and holds the poll cycle while
    // the dialog searches; reopens and resumes when it closes, unless a found
    // sensor was chosen, whose port the port choice then opens.
    SensorSearchDialog* OpenSensorSearch();
    // A found sensor into the two lists and the device address box.
    void UseFoundSensor(const sensorsearch::FoundSensor& sensor);
    void SetSearchMarginMs(int marginMs) { searchMarginMs_ = marginMs; }

    // The right-click menu of a frame or the value panel, as it would open now.
    void FillMenu(const QString& container, QMenu& menu);

private:
    QAction* AddShortcutAction(const QString& text, const QKeySequence& keys, std::function<void()> run);
    void InstallMenu(const QString& container);
    void UpdateActionTexts();
    void FillTotals(QMenu& menu);
    void OnBlockWalked(const QList<exchange::WalkedRegister>& registers);

    void EndSensorSearch(bool portWasOpen, bool cycleWasRunning);

    FrmMain& window_;
    exchange::WindowState& state_;
    seriallink::MSComm& serial_;
    SerialSetup& setup_;
    sensor::SensorCommands& sensor_;
    QPointer<SensorSearchDialog> searchDialog_;
    bool searchChoseSensor_ = false;
    int searchMarginMs_ = sensorsearch::SensorSearch::kDefaultMarginMs;
    RecordingControl recording_;
    trend::TrendModel trend_;
    diagnostics::ReplyDiagnostics diagnostics_;
    QPointer<TrendWindow> trendWindow_;
    QAction* recordAction_ = nullptr;
    QAction* trendAction_ = nullptr;
    QAction* searchAction_ = nullptr;
    QAction* resetTotalsAction_ = nullptr;
};

}  // namespace app
