/*
 * Chooses, opens and remembers the serial port and its rate. Load restores the stored pair and
 * opens the port if the list has it; PortChoice and SaveSettings close the port, take the one
 * selected in the list and open it again. The window state's CommNum, CommRate and PortReady are
 * shared with the rest of the program, and the poll cycle sends only while PortReady is set.
 */
#include "sensor/serial_settings.h"

#include <algorithm>

#include "exchange/box_numbers.h"
#include "exchange/request_engine.h"
#include "link/comm_set_file.h"
#include "model/register_map.h"

namespace sensor {

namespace {
using exchange::control::PortList;
using exchange::control::RateList;
// The port search looks at more positions than the list has; the extra ones read as empty.
constexpr int kPortSearchPositions = 25;
constexpr std::int16_t kDefaultRate = 9600;
}  // namespace

SerialSettings::SerialSettings(exchange::Panel& panel, seriallink::SerialComponent& serial, exchange::WindowState& state)
    : panel_(panel), serial_(serial), state_(state)
{
    // This class is not a QObject, so Qt cannot drop the connection when it goes away; the handle
    // is kept for the destructor, as the lambda uses this.
    returnedConnection_ =
        QObject::connect(&serial_, &seriallink::SerialComponent::DeviceReturned, &serial_, [this] { DeviceReturned(); });
}

SerialSettings::~SerialSettings()
{
    QObject::disconnect(returnedConnection_);
}

void SerialSettings::Load()
{
    panel_.SetVisible(exchange::control::ValuePanel, true);
    ReadStoredSettings();
    panel_.SetText(exchange::control::StationId, QStringLiteral("1"));
    // Needs CommNum, so the stored settings must be read before.
    ConfigureClosedPort();
    // The default has to be in place before the line settings are built, or they would ask for
    // rate 0.
    if (state_.CommRate == 0)
        state_.CommRate = kDefaultRate;
    serial_.SetSettings(LineSettings());
    SelectStoredRate();
    // Comes last because it may open the port, which by then needs its number, input mode and
    // rate.
    SelectStoredPort();
}

void SerialSettings::ReadStoredSettings()
{
    // A missing or unreadable file starts the program as if it held 0 and 0.
    const auto stored = seriallink::ReadCommSet(seriallink::CommSetPath());
    state_.CommNum = stored ? stored->CommNum : 0;
    state_.CommRate = stored ? stored->CommRate : 0;
}

void SerialSettings::ConfigureClosedPort()
{
    serial_.SetCommPort(state_.CommNum);
    serial_.SetInputMode(seriallink::comInputModeBinary);
    serial_.SetInputLen(0);
    serial_.SetInBufferCount(0);
    serial_.SetOutBufferCount(0);
    serial_.SetSThreshold(0);
    serial_.SetRThreshold(1);
    serial_.SetInputMode(seriallink::comInputModeBinary);
}

void SerialSettings::SelectStoredRate()
{
    for (int k = 0; k < static_cast<int>(model::kBaudRates.size()); ++k) {
        const auto rate = exchange::TextNumber(panel_.ListText(RateList, k));
        // Entries are compared as numbers, and the loop runs on after a match, so the last equal
        // entry would win. Without a match the selection stays as it was.
        if (rate && *rate == state_.CommRate)
            panel_.SetListIndex(RateList, k);
    }
}

void SerialSettings::SelectStoredPort()
{
    // A stored number of 3 looks for the entry COM3. If no entry matches, nothing is selected and
    // the port is not opened here.
    const QString storedEntry = QStringLiteral("COM%1").arg(state_.CommNum);
    for (int i = 0; i < kPortSearchPositions; ++i) {
        if (panel_.ListText(PortList, i) == storedEntry) {
            // Must come before PortChoice, which reads the selection back from the list.
            panel_.SetListIndex(PortList, i);
            PortChoice();
            return;
        }
    }
}

bool SerialSettings::CloseAndTakeChosenPort()
{
    // The port is closed before the choice is looked at, so it stays closed when nothing is
    // selected.
    if (serial_.PortOpen())
        serial_.SetPortOpen(false);
    const int chosen = panel_.ListIndex(PortList);
    if (chosen < 0) {
        panel_.ShowMessage(kChoosePortMessage);
        return false;
    }
    // Positions count from 0 and ports from 1: position 2 is COM3. The list must therefore hold
    // the ports in order without gaps.
    serial_.SetCommPort(chosen + 1);
    state_.CommNum = static_cast<std::int16_t>(serial_.CommPort());
    return true;
}

void SerialSettings::PortChoice()
{
    if (!CloseAndTakeChosenPort())
        return;
    // The rate comes from the state, not from the rate list; a newly selected rate takes effect
    // only through SaveSettings.
    serial_.SetSettings(LineSettings());
    if (serial_.PortOpen())
        return;
    serial_.SetPortOpen(true);
    OpenOnComm();
    state_.PortReady = true;
}

void SerialSettings::SaveSettings()
{
    if (!CloseAndTakeChosenPort())
        return;
    // No rate selected: position -1 + 1, the first entry.
    const int rateEntry = std::max(panel_.ListIndex(RateList), 0);
    const auto rate = exchange::TextNumber(panel_.ListText(RateList, rateEntry));
    // An entry that is not a number keeps the rate in use.
    if (rate)
        state_.CommRate = static_cast<std::int16_t>(*rate);
    serial_.SetSettings(LineSettings());
    // CloseAndTakeChosenPort has already asked for the port to close, so a port still open here is
    // reported and nothing is saved.
    if (serial_.PortOpen()) {
        panel_.ShowMessage(kPortInUseMessage, kPortInUseTitle, exchange::MessageIcon::Exclamation);
        return;
    }
    serial_.SetPortOpen(true);
    OpenOnComm();
    state_.PortReady = true;
    QString error;
    // The file is written after the open, so a failed save leaves the new port and rate in use for
    // this run.
    if (!seriallink::WriteCommSet(seriallink::CommSetPath(), {state_.CommNum, state_.CommRate}, &error)) {
        panel_.ShowMessage(kSaveFailedMessage.arg(error), kSettingsTitle);
        return;
    }
    panel_.ShowMessage(kSavedMessage, kSettingsTitle);
}

void SerialSettings::OpenOnComm()
{
    serial_.SetRThreshold(1);
    serial_.SetInputMode(seriallink::comInputModeBinary);
}

// A cycle that found the port closed stopped with the port-closed message;
// with the port open again it goes on, and the message, which is no longer
// true, closes by itself so that the cycle is not held by it.
void SerialSettings::DeviceReturned()
{
    // A port already open is left alone, and a failed reopening changes neither PortReady nor the
    // message.
    if (serial_.PortOpen() || !serial_.SetPortOpen(true))
        return;
    OpenOnComm();
    state_.PortReady = true;
    panel_.DismissMessage(exchange::kPortClosedMessage);
}

QString SerialSettings::LineSettings() const
{
    // Rate, no parity, eight data bits, one stop bit: a rate of 9600 gives 9600,N,8,1.
    return QStringLiteral("%1,N,8,1").arg(state_.CommRate);
}

}  // namespace sensor
