/*
 * Drives the serial port from the window's lists and keeps the port number and rate in the shared
 * window state. Load copies the stored pair into that state, configures the component and selects
 * the matching list entries; a matching port goes on through PortChoice, which opens it.
 * SaveSettings takes both lists, opens the port and then writes the pair to the file. The line
 * settings are built from the state, so the rate has to be in place before they are handed to the
 * component.
 */
#include "app/serial_setup.h"

#include <algorithm>

#include "app/message_box.h"
#include "exchange/box_numbers.h"
#include "exchange/request_engine.h"
#include "link/comm_set_file.h"

namespace app {

namespace {
const QString kPortList = QStringLiteral("Combo1");
const QString kRateList = QStringLiteral("Combo2");
// The port search looks at more positions than the list has; the extra ones read as empty.
constexpr int kPortSearchPositions = 25;
constexpr int kRateEntries = 4;
constexpr std::int16_t kDefaultRate = 9600;
}  // namespace

SerialSetup::SerialSetup(exchange::Panel& panel, seriallink::SerialComponent& serial, exchange::WindowState& state)
    : panel_(panel), serial_(serial), state_(state)
{
    returnedConnection_ =
        QObject::connect(&serial_, &seriallink::SerialComponent::DeviceReturned, &serial_, [this] { DeviceReturned(); });
}

SerialSetup::~SerialSetup()
{
    // The connection's context object is serial_, not this one, so Qt would not drop it when this
    // object goes and the lambda would run on a dead pointer.
    QObject::disconnect(returnedConnection_);
}

void SerialSetup::Load()
{
    panel_.SetVisible(QStringLiteral("PictureShow"), true);
    ReadStoredSettings();
    panel_.SetText(QStringLiteral("txtStationID"), QStringLiteral("1"));
    ConfigureClosedPort();
    // Without this a first start would set the line to "0,N,8,1".
    if (state_.CommRate == 0)
        state_.CommRate = kDefaultRate;
    serial_.SetSettings(LineSettings());
    SelectStoredRate();
    // Last, since a match opens the port and needs the settings made above.
    SelectStoredPort();
}

void SerialSetup::ReadStoredSettings()
{
    // A missing or unreadable file starts the program as if it held 0 and 0.
    const auto stored = seriallink::ReadCommSet(seriallink::CommSetPath());
    state_.CommNum = stored ? stored->CommNum : 0;
    state_.CommRate = stored ? stored->CommRate : 0;
}

void SerialSetup::ConfigureClosedPort()
{
    serial_.SetCommPort(state_.CommNum);
    serial_.SetInputMode(seriallink::comInputModeBinary);
    serial_.SetInputLen(0);
    serial_.SetInBufferCount(0);
    // In MSComm's terms, SThreshold 0 raises no send event and RThreshold 1 raises a receive event
    // from the first character on.
    serial_.SetOutBufferCount(0);
    serial_.SetSThreshold(0);
    serial_.SetRThreshold(1);
    serial_.SetInputMode(seriallink::comInputModeBinary);
}

void SerialSetup::SelectStoredRate()
{
    for (int k = 0; k < kRateEntries; ++k) {
        // An entry that is no number is passed over; with no match the selection stays as it was.
        const auto rate = exchange::TextNumber(panel_.ListText(kRateList, k));
        if (rate && *rate == state_.CommRate)
            panel_.SetListIndex(kRateList, k);
    }
}

void SerialSetup::SelectStoredPort()
{
    const QString storedEntry = QStringLiteral("COM%1").arg(state_.CommNum);
    for (int i = 0; i < kPortSearchPositions; ++i) {
        if (panel_.ListText(kPortList, i) == storedEntry) {
            panel_.SetListIndex(kPortList, i);
            PortChoice();
            return;
        }
    }
}

bool SerialSetup::CloseAndTakeChosenPort()
{
    // Closed before the choice is checked, so a false return also leaves the port closed.
    if (serial_.PortOpen())
        serial_.SetPortOpen(false);
    const int chosen = panel_.ListIndex(kPortList);
    if (chosen < 0) {
        panel_.ShowMessage(kChoosePortMessage);
        return false;
    }
    // List positions count from 0 and ports from 1: position 2 is COM3. The list must therefore
    // run in port order without gaps.
    serial_.SetCommPort(chosen + 1);
    state_.CommNum = static_cast<std::int16_t>(serial_.CommPort());
    return true;
}

void SerialSetup::PortChoice()
{
    if (!CloseAndTakeChosenPort())
        return;
    serial_.SetSettings(LineSettings());
    if (serial_.PortOpen())
        return;
    serial_.SetPortOpen(true);
    OpenOnComm();
    state_.PortReady = true;
}

void SerialSetup::SaveSettings()
{
    if (!CloseAndTakeChosenPort())
        return;
    // No rate selected: position -1 + 1, the first entry.
    const int rateEntry = std::max(panel_.ListIndex(kRateList), 0);
    const auto rate = exchange::TextNumber(panel_.ListText(kRateList, rateEntry));
    if (rate)
        state_.CommRate = static_cast<std::int16_t>(*rate);
    serial_.SetSettings(LineSettings());
    if (serial_.PortOpen()) {
        panel_.ShowMessage(kPortInUseMessage, kPortInUseTitle, exchange::MessageIcon::Exclamation);
        return;
    }
    serial_.SetPortOpen(true);
    OpenOnComm();
    state_.PortReady = true;
    QString error;
    // The state already holds the new choice here, so a failed write loses only the copy for the
    // next start.
    if (!seriallink::WriteCommSet(seriallink::CommSetPath(), {state_.CommNum, state_.CommRate}, &error)) {
        panel_.ShowMessage(kSaveFailedMessage.arg(error), kSettingsTitle);
        return;
    }
    panel_.ShowMessage(kSavedMessage, kSettingsTitle);
}

void SerialSetup::OpenOnComm()
{
    serial_.SetRThreshold(1);
    serial_.SetInputMode(seriallink::comInputModeBinary);
}

// A cycle that found the port closed stopped with the port-closed message;
// with the port open again it goes on, and the message, which is no longer
// true, closes by itself so that the cycle is not held by it.
void SerialSetup::DeviceReturned()
{
    // If opening fails, the port-closed message stays up because it is still true.
    if (serial_.PortOpen() || !serial_.SetPortOpen(true))
        return;
    OpenOnComm();
    state_.PortReady = true;
    DismissMessageBox(exchange::kPortClosedMessage);
}

QString SerialSetup::LineSettings() const
{
    return QStringLiteral("%1,N,8,1").arg(state_.CommRate);
}

}  // namespace app
