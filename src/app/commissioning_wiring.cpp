/*
 * Opens the commissioning dialog and lends it the window's serial line. The line is taken before
 * the dialog is built, and what that returned is kept until the finished signal gives the line
 * back. A second request while the dialog lives only raises it, so the line is not taken twice.
 */
#include "app/commissioning_wiring.h"

#include <QAction>
#include <QMenu>

#include "app/extra_menus.h"
#include "app/window_line_hold.h"

namespace app {

namespace {
const QString kCommissioningText = QStringLiteral("批量编址…");
}  // namespace

CommissioningWiring::CommissioningWiring(FrmMain& window, seriallink::MSComm& serial, sensor::SerialSettings& settings,
                                         sensor::SensorCommands& sensor, QObject* parent)
    : QObject(parent), window_(window), serial_(serial), settings_(settings), sensor_(sensor)
{
    action_ = AddShortcutAction(window, this, kCommissioningText, QKeySequence(Qt::CTRL | Qt::Key_E),
                                [this] { OpenCommissioning(); });
}

void CommissioningWiring::FillMenu(const QString& container, QMenu& menu)
{
    if (container == kPortFrame)
        menu.addAction(action_);
}

CommissioningDialog* CommissioningWiring::OpenCommissioning()
{
    if (dialog_) {
        dialog_->raise();
        return dialog_;
    }
    const WindowPortChoice choice = PortChoiceOf(window_);
    const WindowLineHold hold = TakeWindowLine(serial_, sensor_);
    auto* dialog = new CommissioningDialog({choice.entries, choice.port, choice.baud}, &window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The hold is captured by value because the local is gone by then. finished comes from
    // QDialog::done, so a close the user calls off keeps the line with the dialog.
    connect(dialog, &QDialog::finished, this, [this, hold] { GiveWindowLineBack(hold, serial_, settings_, sensor_); });
    dialog_ = dialog;
    dialog->open();
    return dialog;
}

}  // namespace app
