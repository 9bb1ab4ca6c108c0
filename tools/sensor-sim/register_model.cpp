#include "register_model.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Register units: temperature x100 degC, humidity x100 %RH, illuminance /10 lux,
// CO2 ppm, air pressure x100 kPa, soil temperature x100 degC.
struct Channel {
    double start;
    double low;
    double high;
    double step;
};

constexpr std::array<Channel, RegisterModel::kMeasuredCount> kChannels = {{
    {2500, 1500, 3500, 4},
    {6000, 3000, 9000, 15},
    {100, 20, 500, 2},
    {400, 350, 2000, 3},
    {10000, 9500, 10500, 2},
    {1875, 1000, 3000, 2},
}};

// Pull towards the start value so that a long session stays plausible.
constexpr double kReversion = 0.02;

// Voltage value, scale factor, offset, voltage low, voltage high, range lower,
// range upper, temperature / humidity offsets, illuminance scaling and offset,
// air-pressure offset. Scaled parameters hold value x 10000.
constexpr std::array<std::uint16_t, RegisterModel::kParameterCount> kDefaults = {
    10000, 10000, 0, 0, 45000, 0, 5000, 0, 0, 10000, 0, 0,
};

}  // namespace

RegisterModel::RegisterModel(std::uint64_t seed, int startOffset, bool drifting)
    : random_(seed), drifting_(drifting)
{
    for (std::size_t i = 0; i < kChannels.size(); ++i)
        starts_[i] = std::clamp(kChannels[i].start + startOffset, kChannels[i].low, kChannels[i].high);
    measured_ = starts_;
    parameters_ = kDefaults;
}

std::uint16_t RegisterModel::read(int reg) const
{
    if (reg >= 0 && reg < kMeasuredCount)
        return static_cast<std::uint16_t>(std::lround(measured_[static_cast<std::size_t>(reg)]));
    if (reg >= kFirstParameterRegister && reg < kFirstParameterRegister + kParameterCount)
        return parameter(reg - kFirstParameterRegister);
    return 0;
}

std::uint16_t RegisterModel::parameter(int index) const
{
    return parameters_.at(static_cast<std::size_t>(index));
}

void RegisterModel::set_parameter(int index, std::uint16_t value)
{
    parameters_.at(static_cast<std::size_t>(index)) = value;
}

void RegisterModel::drift()
{
    if (!drifting_)
        return;
    for (std::size_t i = 0; i < kChannels.size(); ++i) {
        const Channel& c = kChannels[i];
        const double noise = (random_.unit() * 2.0 - 1.0) * c.step;
        const double next = measured_[i] + noise - kReversion * (measured_[i] - starts_[i]);
        measured_[i] = std::clamp(next, c.low, c.high);
    }
}

std::uint16_t RegisterModel::default_parameter(int index)
{
    return kDefaults.at(static_cast<std::size_t>(index));
}

}  // namespace sim
