#pragma once

#include <QObject>

#include "app/frm_main.h"
#include "app/recording_control.h"
#include "sensor/sensor_commands.h"

class QAction;
class QMenu;

namespace app {

// Recording in the window: Ctrl+L and the value panel's menu start and stop
// it, and every sample the rules take is recorded while it runs.
class RecordingWiring : public QObject {
    Q_OBJECT
public:
    RecordingWiring(FrmMain& window, sensor::SensorCommands& sensor, QObject* parent = nullptr);

    RecordingControl& Recording() { return recording_; }
    void ToggleRecording();
    void FillMenu(const QString& container, QMenu& menu);

private:
    void UpdateActionText();

    RecordingControl recording_;
    QAction* action_ = nullptr;
};

}  // namespace app
