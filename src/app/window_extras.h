#pragma once

#include <QObject>

#include "app/bus_view_wiring.h"
#include "app/chart_wiring.h"
#include "app/commissioning_wiring.h"
#include "app/diagnostics_wiring.h"
#include "app/frm_main.h"
#include "app/recording_wiring.h"
#include "app/search_wiring.h"
#include "exchange/request_engine.h"
#include "exchange/window_state.h"
#include "link/ms_comm.h"
#include "sensor/sensor_commands.h"
#include "sensor/serial_settings.h"

class QMenu;

namespace app {

inline const QString kValuePanelToolTip =
    QStringLiteral("右键单击：记录数据 (Ctrl+L)、趋势图 (Ctrl+T)");

// What the window offers beyond its buttons, one wiring per feature:
// recording the measured values, the trend chart, the search for a sensor,
// the view of a whole bus, the commissioning round, and a word on each
// reply. They are reached through right-click menus of the window's frames
// and keyboard shortcuts; nothing of the window's own layout or texts
// changes.
class WindowExtras : public QObject {
    Q_OBJECT
public:
    WindowExtras(FrmMain& window, exchange::RequestEngine& engine, exchange::WindowState& state,
                 seriallink::MSComm& serial, sensor::SerialSettings& settings, sensor::SensorCommands& sensor,
                 QObject* parent = nullptr);

    RecordingControl& Recording() { return recording_.Recording(); }
    const trend::TrendModel& Trend() const { return chart_.Trend(); }
    app::TrendChart* TrendChart() { return chart_.TrendChart(); }
    diagnostics::ReplyDiagnostics& Diagnostics() { return diagnostics_.Diagnostics(); }
    SensorSearchDialog* OpenSensorSearch() { return search_.OpenSensorSearch(); }
    void SetSearchMarginMs(int marginMs) { search_.SetSearchMarginMs(marginMs); }
    BusViewDialog* OpenBusView() { return busView_.OpenBusView(); }
    void SetBusViewMarginMs(int marginMs) { busView_.SetMarginMs(marginMs); }
    CommissioningDialog* OpenCommissioning() { return commissioning_.OpenCommissioning(); }

    // The right-click menu of a frame or the value panel, as it would open now.
    void FillMenu(const QString& container, QMenu& menu);

private:
    void InstallMenu(const QString& container);

    FrmMain& window_;
    RecordingWiring recording_;
    ChartWiring chart_;
    SearchWiring search_;
    BusViewWiring busView_;
    CommissioningWiring commissioning_;
    DiagnosticsWiring diagnostics_;
};

}  // namespace app
