#pragma once

#include <QObject>
#include <QPointer>

#include "app/bus_view_dialog.h"
#include "app/frm_main.h"
#include "link/ms_comm.h"
#include "sensor/sensor_commands.h"
#include "sensor/serial_settings.h"

class QAction;
class QMenu;

namespace app {

// The bus view in the window: Ctrl+B and the menu of "串口设置" open it.
class BusViewWiring : public QObject {
    Q_OBJECT
public:
    BusViewWiring(FrmMain& window, seriallink::MSComm& serial, sensor::SerialSettings& settings,
                  sensor::SensorCommands& sensor, QObject* parent = nullptr);

    // "总线一览…": the view reads the window's port and rate (the choices in
    // the two lists) through a master of its own, so the window's port is
    // closed and its poll cycle held while the view is open; both come back
    // when it closes. A chosen row's address goes into the device address box.
    BusViewDialog* OpenBusView();
    void SetMarginMs(int marginMs) { marginMs_ = marginMs; }
    void FillMenu(const QString& container, QMenu& menu);

private:
    BusViewStart StartFromWindow() const;

    FrmMain& window_;
    seriallink::MSComm& serial_;
    sensor::SerialSettings& settings_;
    sensor::SensorCommands& sensor_;
    QPointer<BusViewDialog> dialog_;
    int marginMs_ = busview::BusWalk::kDefaultMarginMs;
    QAction* action_ = nullptr;
};

}  // namespace app
