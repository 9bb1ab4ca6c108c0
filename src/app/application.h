#pragma once

#include <QObject>
#include <functional>
#include <map>

#include "app/frm_main.h"
#include "sensor/serial_settings.h"
#include "app/window_extras.h"
#include "exchange/request_engine.h"
#include "exchange/window_state.h"
#include "link/ms_comm.h"
#include "sensor/sensor_commands.h"

namespace app {

// The window with everything behind it: the serial component, the window
// state, the request engine and the sensor's commands, and the table that
// routes each click to its handler.
class Application : public QObject {
    Q_OBJECT
public:
    Application();

    // Runs start-up (the window's Load) and shows the window.
    void Start();

    FrmMain& Window() { return window_; }
    seriallink::MSComm& MSComm1() { return comm_; }
    exchange::WindowState& State() { return state_; }
    sensor::SensorCommands& Sensor() { return sensor_; }
    sensor::SerialSettings& Setup() { return setup_; }
    WindowExtras& Extras() { return extras_; }

private:
    void OnClicked(const QString& controlName, int index);

    FrmMain window_;
    seriallink::MSComm comm_;
    exchange::WindowState state_;
    exchange::RequestEngine engine_;
    sensor::SensorCommands sensor_;
    sensor::SerialSettings setup_;
    WindowExtras extras_;
    std::map<QString, std::function<void(int)>> clickHandlers_;
};

}  // namespace app
