#pragma once

#include <cstdint>

#include "protocol/request_catalogue.h"

namespace model {

// Registers 0..5: the measured values.
constexpr int kMeasuredRegisterCount = 6;

// Registers 6..17 are read as the calibration parameters; each is written to a
// register of its own in the block 0x0A07..0x0A11, not to the one it is read from.
constexpr int kParamCount = protocol::kParamCount;
constexpr int kFirstParamRegister = protocol::kFirstParamRegister;
constexpr std::uint16_t kParamWriteBlock = protocol::kParamWriteBlock << 8;

constexpr int ParamReadRegister(int index) { return kFirstParamRegister + index; }
constexpr std::uint16_t ParamWriteRegister(int index)
{
    return static_cast<std::uint16_t>(kParamWriteBlock + kFirstParamRegister + index);
}

// The address is asked for at bus address 250 with function 0x25 and changed
// by writing register 0x0B00.
constexpr std::uint8_t kQueryAddress = protocol::kQueryAddress;
constexpr std::uint16_t kAddressRegister = protocol::kAddressRegisterHigh << 8;
constexpr int kLowestAddress = 1;
constexpr int kHighestAddress = 35;

}  // namespace model
