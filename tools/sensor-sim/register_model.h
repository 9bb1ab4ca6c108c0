#pragma once

#include "seeded_random.h"

#include <array>
#include <cstdint>

namespace sim {

// The sensor's holding registers 0 to 18:
//   0..5   measured values, from their start values raised by the start offset,
//          drifting a little after every read that covers them unless held still
//   6..17  calibration parameters 0..11 (parameter i at register 6 + i)
//   18     unused, reads 0
class RegisterModel {
public:
    static constexpr int kRegisterCount = 19;
    static constexpr int kMeasuredCount = 6;
    static constexpr int kParameterCount = 12;
    static constexpr int kFirstParameterRegister = 6;

    // `startOffset` is added to every measured value's start, so that sensors on
    // one bus can be told apart from the first read on.
    RegisterModel(std::uint64_t seed, int startOffset, bool drifting);

    std::uint16_t read(int reg) const;
    std::uint16_t parameter(int index) const;
    void set_parameter(int index, std::uint16_t value);

    // One step of the measured values' random walk.
    void drift();

    static std::uint16_t default_parameter(int index);

private:
    std::array<double, kMeasuredCount> starts_{};
    std::array<double, kMeasuredCount> measured_{};
    std::array<std::uint16_t, kParameterCount> parameters_{};
    SeededRandom random_;
    bool drifting_;
};

}  // namespace sim
