#pragma once

#include <QObject>
#include <QPointer>

#include "app/frm_main.h"
#include "app/sensor_search_dialog.h"
#include "link/ms_comm.h"
#include "sensor/sensor_commands.h"
#include "sensor/serial_settings.h"
#include "sensor_search/sensor_search.h"

class QAction;
class QMenu;

namespace app {

// The sensor search in the window: Ctrl+F and the menu of "串口设置" open it.
class SearchWiring : public QObject {
    Q_OBJECT
public:
    SearchWiring(FrmMain& window, seriallink::MSComm& serial, sensor::SerialSettings& settings,
                 sensor::SensorCommands& sensor, QObject* parent = nullptr);

    // "查找传感器…": closes the window's port and holds the poll cycle while
    // the dialog searches; reopens and resumes when it closes, unless a found
    // sensor was chosen, whose port the port choice then opens.
    SensorSearchDialog* OpenSensorSearch();
    // A found sensor into the two lists and the device address box.
    void UseFoundSensor(const sensorsearch::FoundSensor& sensor);
    void SetSearchMarginMs(int marginMs) { searchMarginMs_ = marginMs; }
    void FillMenu(const QString& container, QMenu& menu);

private:
    void EndSensorSearch(bool portWasOpen, bool cycleWasRunning);

    FrmMain& window_;
    seriallink::MSComm& serial_;
    sensor::SerialSettings& settings_;
    sensor::SensorCommands& sensor_;
    QPointer<SensorSearchDialog> searchDialog_;
    bool searchChoseSensor_ = false;
    int searchMarginMs_ = sensorsearch::SensorSearch::kDefaultMarginMs;
    QAction* action_ = nullptr;
};

}  // namespace app
