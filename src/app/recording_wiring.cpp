/*
 * Ties one action to the recording: its shortcut and its menu entry both lead to ToggleRecording,
 * which starts or stops by the current state. Each SampleTaken signal goes straight to
 * RecordingControl::Add.
 */
#include "app/recording_wiring.h"

#include <QAction>
#include <QMenu>

#include "app/extra_menus.h"

namespace app {

namespace {
const QString kStartRecordingText = QStringLiteral("开始记录数据…");
const QString kStopRecordingText = QStringLiteral("停止记录");
}  // namespace

RecordingWiring::RecordingWiring(FrmMain& window, sensor::SensorCommands& sensor, QObject* parent)
    : QObject(parent), recording_(window)
{
    action_ = AddShortcutAction(window, this, kStartRecordingText, QKeySequence(Qt::CTRL | Qt::Key_L),
                                [this] { ToggleRecording(); });
    connect(&sensor, &sensor::SensorCommands::SampleTaken, &recording_, &RecordingControl::Add);
}

void RecordingWiring::ToggleRecording()
{
    if (recording_.Recording())
        recording_.Stop();
    else
        recording_.StartWithChoice();
    // The text follows the real state, so it still offers a start after a cancelled file choice.
    UpdateActionText();
}

void RecordingWiring::FillMenu(const QString& container, QMenu& menu)
{
    // Recording() hands out the control, so the state may have changed without ToggleRecording.
    UpdateActionText();
    if (kValueMenuContainers.contains(container))
        menu.addAction(action_);
}

void RecordingWiring::UpdateActionText()
{
    action_->setText(recording_.Recording() ? kStopRecordingText : kStartRecordingText);
}

}  // namespace app
