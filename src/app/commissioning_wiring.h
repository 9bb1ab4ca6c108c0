#pragma once

#include <QObject>
#include <QPointer>

#include "app/commissioning_dialog.h"
#include "app/frm_main.h"
#include "link/ms_comm.h"
#include "sensor/sensor_commands.h"
#include "sensor/serial_settings.h"

class QAction;
class QMenu;

namespace app {

// The commissioning round in the window: Ctrl+E and the menu of "串口设置"
// open it. While it is open it has the line: the window's port is closed and
// its poll cycle held, both given back when it closes.
class CommissioningWiring : public QObject {
    Q_OBJECT
public:
    CommissioningWiring(FrmMain& window, seriallink::MSComm& serial, sensor::SerialSettings& settings,
                        sensor::SensorCommands& sensor, QObject* parent = nullptr);

    CommissioningDialog* OpenCommissioning();
    void FillMenu(const QString& container, QMenu& menu);

private:
    FrmMain& window_;
    seriallink::MSComm& serial_;
    sensor::SerialSettings& settings_;
    sensor::SensorCommands& sensor_;
    QPointer<CommissioningDialog> dialog_;
    QAction* action_ = nullptr;
};

}  // namespace app
