/*
 * Runs the sensor search around the window's own serial link. OpenSensorSearch notes whether the
 * port was open and the poll timer active, stops both and starts the dialog; Chosen then fills the
 * window's settings, and finished restores what was noted. The dialog emits Chosen before it
 * finishes, so searchChoseSensor_ is already set when EndSensorSearch decides about reopening the
 * port.
 */
#include "app/search_wiring.h"

#include <QAction>
#include <QMenu>

#include "app/extra_menus.h"

namespace app {

namespace {
const QString kSearchText = QStringLiteral("查找传感器…");
using exchange::control::PortList;
using exchange::control::RateList;
}  // namespace

SearchWiring::SearchWiring(FrmMain& window, seriallink::MSComm& serial, sensor::SerialSettings& settings,
                           sensor::SensorCommands& sensor, QObject* parent)
    : QObject(parent), window_(window), serial_(serial), settings_(settings), sensor_(sensor)
{
    action_ = AddShortcutAction(window, this, kSearchText, QKeySequence(Qt::CTRL | Qt::Key_F), [this] { OpenSensorSearch(); });
}

void SearchWiring::FillMenu(const QString& container, QMenu& menu)
{
    if (container == kPortFrame)
        menu.addAction(action_);
}

SensorSearchDialog* SearchWiring::OpenSensorSearch()
{
    // The pointer becomes null once the closed dialog is deleted. While it is set, the port and
    // timer states noted at the first opening must not be taken again.
    if (searchDialog_) {
        searchDialog_->raise();
        return searchDialog_;
    }
    const bool portWasOpen = serial_.PortOpen();
    const bool cycleWasRunning = sensor_.Timer2().isActive();
    sensor_.Timer2().stop();
    serial_.SetPortOpen(false);
    searchChoseSensor_ = false;
    auto* dialog = new SensorSearchDialog(sensorsearch::PortsToSearch(window_.ListCount(PortList)), &window_,
                                          searchMarginMs_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &SensorSearchDialog::Chosen, this, &SearchWiring::UseFoundSensor);
    // The two flags are captured by value because open() returns at once and this handler runs
    // after the function has ended.
    connect(dialog, &QDialog::finished, this,
            [this, portWasOpen, cycleWasRunning] { EndSensorSearch(portWasOpen, cycleWasRunning); });
    searchDialog_ = dialog;
    dialog->open();
    dialog->StartSearch();
    return dialog;
}

void SearchWiring::EndSensorSearch(bool portWasOpen, bool cycleWasRunning)
{
    if (portWasOpen && !searchChoseSensor_ && !serial_.PortOpen()) {
        serial_.SetPortOpen(true);
        settings_.OpenOnComm();
    }
    if (cycleWasRunning)
        sensor_.Timer2().start();
}

void SearchWiring::UseFoundSensor(const sensorsearch::FoundSensor& sensor)
{
    searchChoseSensor_ = true;
    // A baud rate that is not in the list leaves the rate selection unchanged.
    for (int k = 0; k < window_.ListCount(RateList); ++k)
        if (window_.ListText(RateList, k) == QString::number(sensor.baud))
            window_.SetListIndex(RateList, k);
    // List indices start at 0 and comEntry at 1: entry 3 selects index 2.
    window_.SetListIndex(PortList, sensor.comEntry - 1);
    settings_.PortChoice();
    window_.SetText(exchange::control::StationId, QString::number(sensor.address));
}

}  // namespace app
