#include "app/bus_view_wiring.h"

#include <QAction>
#include <QMenu>

#include "app/extra_menus.h"

namespace app {

namespace {
const QString kBusViewText = QStringLiteral("总线一览…");
const QString kDefaultAddresses = QStringLiteral("1-32");
constexpr int kDefaultRangeEnd = 32;
using exchange::control::PortList;
using exchange::control::RateList;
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
    BusViewStart start;
    for (int k = 0; k < window_.ListCount(PortList); ++k)
        start.portEntries << window_.ListText(PortList, k);
    const int portIndex = window_.ListIndex(PortList);
    start.port = portIndex >= 0 ? window_.ListText(PortList, portIndex) : QStringLiteral("COM1");
    const int rateIndex = window_.ListIndex(RateList);
    if (const int rate = window_.ListText(RateList, rateIndex).toInt(); rate > 0)
        start.baud = rate;
    start.addresses = kDefaultAddresses;
    bool ok = false;
    const int station = window_.Text(StationId).trimmed().toInt(&ok);
    if (ok && station > kDefaultRangeEnd && station <= 247)
        start.addresses += QStringLiteral(",%1").arg(station);
    start.marginMs = marginMs_;
    return start;
}

BusViewDialog* BusViewWiring::OpenBusView()
{
    if (dialog_) {
        dialog_->raise();
        return dialog_;
    }
    const bool portWasOpen = serial_.PortOpen();
    const bool cycleWasRunning = sensor_.Timer2().isActive();
    const BusViewStart start = StartFromWindow();
    sensor_.Timer2().stop();
    serial_.SetPortOpen(false);
    auto* dialog = new BusViewDialog(start, &window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &BusViewDialog::Chosen, this,
            [this](int address) { window_.SetText(StationId, QString::number(address)); });
    connect(dialog, &QDialog::finished, this,
            [this, portWasOpen, cycleWasRunning] { EndBusView(portWasOpen, cycleWasRunning); });
    dialog_ = dialog;
    dialog->open();
    dialog->StartWalk();
    return dialog;
}

void BusViewWiring::EndBusView(bool portWasOpen, bool cycleWasRunning)
{
    if (portWasOpen && !serial_.PortOpen()) {
        serial_.SetPortOpen(true);
        settings_.OpenOnComm();
    }
    if (cycleWasRunning)
        sensor_.Timer2().start();
}

}  // namespace app
