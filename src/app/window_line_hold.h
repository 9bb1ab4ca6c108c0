#pragma once

#include <QStringList>

#include "app/frm_main.h"
#include "link/ms_comm.h"
#include "sensor/sensor_commands.h"
#include "sensor/serial_settings.h"

namespace app {

// One line has one master: a window that reads the bus itself takes the
// line from the main window (its port closed, its poll cycle held) and
// gives it back as it was.
struct WindowLineHold {
    bool portWasOpen = false;
    bool cycleWasRunning = false;
};

WindowLineHold TakeWindowLine(seriallink::MSComm& serial, sensor::SensorCommands& sensor);
void GiveWindowLineBack(const WindowLineHold& hold, seriallink::MSComm& serial, sensor::SerialSettings& settings,
                        sensor::SensorCommands& sensor);

// The main window's port list, its chosen entry ("COM1" when none) and the
// rate chosen in its rate list (9600 when none).
struct WindowPortChoice {
    QStringList entries;
    QString port;
    int baud = 9600;
};
WindowPortChoice PortChoiceOf(const FrmMain& window);

}  // namespace app
