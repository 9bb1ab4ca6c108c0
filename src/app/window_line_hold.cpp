/*
 * Reads the port choice off the main window, and lends that window's serial line to another
 * reader. The hold that TakeWindowLine returns tells GiveWindowLineBack what to restore.
 */
#include "app/window_line_hold.h"

namespace app {

WindowPortChoice PortChoiceOf(const FrmMain& window)
{
    using exchange::control::PortList;
    using exchange::control::RateList;
    WindowPortChoice choice;
    for (int k = 0; k < window.ListCount(PortList); ++k)
        choice.entries << window.ListText(PortList, k);
    const int portIndex = window.ListIndex(PortList);
    choice.port = portIndex >= 0 ? window.ListText(PortList, portIndex) : QStringLiteral("COM1");
    // Text that is no number reads as 0 and leaves the default rate.
    if (const int rate = window.ListText(RateList, window.ListIndex(RateList)).toInt(); rate > 0)
        choice.baud = rate;
    return choice;
}

WindowLineHold TakeWindowLine(seriallink::MSComm& serial, sensor::SensorCommands& sensor)
{
    // Noted before the two are stopped; afterwards the earlier state could not be told.
    const WindowLineHold hold{serial.PortOpen(), sensor.Timer2().isActive()};
    sensor.Timer2().stop();
    serial.SetPortOpen(false);
    return hold;
}

void GiveWindowLineBack(const WindowLineHold& hold, seriallink::MSComm& serial, sensor::SerialSettings& settings,
                        sensor::SensorCommands& sensor)
{
    // The port comes before the cycle, so that the first poll finds it open.
    if (hold.portWasOpen && !serial.PortOpen()) {
        serial.SetPortOpen(true);
        settings.OpenOnComm();
    }
    if (hold.cycleWasRunning)
        sensor.Timer2().start();
}

}  // namespace app
