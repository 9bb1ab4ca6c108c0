#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "exchange/panel.h"
#include "exchange/request_engine.h"

namespace sensor {

// Checks of the Modbus panel shared by the single poll and the batch read.
// The message of the first check that fails, or nothing when all pass.
std::optional<QString> ModbusPanelFault(const exchange::Panel& panel);

// Address and function code of a read request, from txtStationID and txtFunID.
// A box that does not make a byte leaves that byte 0: reads go out all the same.
struct ReadAddressing {
    std::uint8_t station;
    std::uint8_t function;
};
ReadAddressing ReadAddressingFromPanel(const exchange::Panel& panel);

inline const QString kBadStationMessage = QStringLiteral("你输入的设备地址格式有误!");

// The single poll ("单次") and the register rules of the measured values.
class MeasuredValues {
public:
    MeasuredValues(exchange::Panel& panel, exchange::RequestEngine& engine);

    void SinglePoll();
    // True when the register is a measured one (0..5) and was shown.
    bool ShowRegister(int registerNumber, std::uint16_t value);

private:
    exchange::Panel& panel_;
    exchange::RequestEngine& engine_;
};

}  // namespace sensor
