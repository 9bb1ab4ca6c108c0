#pragma once

#include <array>
#include <cstdint>

namespace model {

// Registers 0..5: the measured values (model/measured_quantities.h). The
// window's value panel, the record file, the trend chart and the command
// line show registers 0..4; the soil temperature has no box of its own.
constexpr int kMeasuredRegisterCount = 6;
constexpr int kShownValueCount = 5;

// Registers 6..17 hold the calibration parameters (model/parameters.h); the
// batch read takes registers 6..18.
constexpr int kParamCount = 12;
constexpr std::uint8_t kBatchReadCount = 13;

// The address is asked for at bus address 250 with function 0x25 (register
// 0x0200, one register) and changed by writing register 0x0B00.
constexpr std::uint8_t kQueryAddress = 0xFA;
constexpr std::uint8_t kAddressQueryFunction = 0x25;
constexpr std::uint16_t kAddressQueryRegister = 0x0200;
constexpr std::uint16_t kAddressRegister = 0x0B00;
constexpr int kLowestAddress = 1;
constexpr int kHighestAddress = 35;

// The line rates the sensor knows, in the order the window lists them.
constexpr std::array<int, 4> kBaudRates{4800, 9600, 14400, 19200};

}  // namespace model
