/*
 * Offers the bus view as a shortcut and a menu entry and lends it the window's serial line.
 * OpenBusView collects the start values, takes the line, shows the dialog and starts its walk. The
 * dialog's Chosen signal writes the address into the window, and its finished signal gives the
 * line back.
 */
#include "app/bus_view_wiring.h"

#include <QAction>
#include <QMenu>

#include "app/extra_menus.h"
#include "app/window_line_hold.h"

namespace app {

namespace {
const QString kBusViewText = QStringLiteral("总线一览…");
const QString kDefaultAddresses = QStringLiteral("1-32");
// The upper end of kDefaultAddresses; the two must change together.
constexpr int kDefaultRangeEnd = 32;
using exchange::control::StationId;
}  // namespace

BusViewWiring::BusViewWiring(FrmMain& window, seriallink::MSComm& serial, sensor::SerialSettings& settings,
                             sensor::SensorCommands& sensor, QObject* parent)
    : QObject(parent), window_(window), serial_(serial), settings_(settings), sensor_(sensor)
{
    action_ = AddShortcutAction(window, this, kBusViewText, QKeySequence(Qt::CTRL | Qt::Key_B), [this] { OpenBusView(); });
}

void BusViewWiring::FillMenu(const QString& container, QMenu& menu)
{
    if (container == kPortFrame)
        menu.addAction(action_);
}

// The addresses 1 to 32, and the device address box's own when it lies beyond.
BusViewStart BusViewWiring::StartFromWindow() const
{
    const WindowPortChoice choice = PortChoiceOf(window_);
    BusViewStart start;
    start.portEntries = choice.entries;
    start.port = choice.port;
    start.baud = choice.baud;
    start.addresses = kDefaultAddresses;
    bool ok = false;
    const int station = window_.Text(StationId).trimmed().toInt(&ok);
    // Station 40 gives "1-32,40"; 12 is in the range already, and 248 or text that is no number
    // adds nothing.
    if (ok && station > kDefaultRangeEnd && station <= 247)
        start.addresses += QStringLiteral(",%1").arg(station);
    start.marginMs = marginMs_;
    return start;
}

BusViewDialog* BusViewWiring::OpenBusView()
{
    // A second call raises the open dialog, so the line is not taken twice.
    if (dialog_) {
        dialog_->raise();
        return dialog_;
    }
    const BusViewStart start = StartFromWindow();
    // Taken before StartWalk below, which starts on the window's own port.
    const WindowLineHold hold = TakeWindowLine(serial_, sensor_);
    auto* dialog = new BusViewDialog(start, &window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &BusViewDialog::Chosen, this,
            [this](int address) { window_.SetText(StationId, QString::number(address)); });
    // finished comes for a choice and for a plain close alike, so the line returns either way;
    // hold is copied into the lambda because this method has ended by then.
    connect(dialog, &QDialog::finished, this,
            [this, hold] { GiveWindowLineBack(hold, serial_, settings_, sensor_); });
    dialog_ = dialog;
    dialog->open();
    dialog->StartWalk();
    return dialog;
}

}  // namespace app
