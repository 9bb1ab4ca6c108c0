/*
 * Gives each measured register its metric and sensor names and scales raw values for them. The
 * multiplier and decimals come from MeasuredValues and only the base unit factor from the table
 * here, so both tables must keep register order. An unknown register gives null from OutputsOf but
 * a plain 0 from the two numeric functions, which a caller cannot tell from a real zero.
 */
#include "model/quantity_outputs.h"

#include <array>
#include <cstdint>

#include "model/measured_quantities.h"

namespace model {

namespace {

// In register order.
constexpr std::array<QuantityOutputs, kMeasuredRegisterCount> kOutputs{{
    {"pv28d4n_temperature_celsius", "Air temperature", 1, "Temperature", "temperature", "°C"},
    {"pv28d4n_relative_humidity_percent", "Relative humidity", 1, "Humidity", "humidity", "%"},
    {"pv28d4n_illuminance_lux", "Illuminance", 1, "Illuminance", "illuminance", "lx"},
    {"pv28d4n_co2_ppm", "Carbon dioxide concentration", 1, "CO2", "carbon_dioxide", "ppm"},
    {"pv28d4n_pressure_pascals", "Air pressure", 1000, "Pressure", "atmospheric_pressure", "kPa"},
    {"pv28d4n_soil_temperature_celsius", "Soil temperature", 1, "Soil temperature", "temperature", "°C"},
}};

}  // namespace

const QuantityOutputs* OutputsOf(int registerNumber)
{
    if (registerNumber < 0 || registerNumber >= kMeasuredRegisterCount)
        return nullptr;
    return &kOutputs[static_cast<std::size_t>(registerNumber)];
}

double MetricValue(int registerNumber, unsigned value)
{
    const QuantityOutputs* outputs = OutputsOf(registerNumber);
    if (!outputs)
        return 0;
    // OutputsOf has already checked the range, and this table has the same length, so the index
    // holds here too.
    const MeasuredValue& quantity = MeasuredValues()[static_cast<std::size_t>(registerNumber)];
    // Built up as a whole number, which a double holds exactly: 100 for two decimals. A pressure
    // of 10005 then gives 10005 * 1 * 1000 / 100 = 100050.
    double divisor = 1;
    for (int i = 0; i < quantity.decimals; ++i)
        divisor *= 10;
    // One division last, so the result is the double nearest the exact value:
    // 100.05 kPa is 100050 Pa, not 100049.99999999999.
    return double(value) * quantity.multiplier * outputs->baseUnitFactor / divisor;
}

int DisplayPrecision(int registerNumber)
{
    if (registerNumber < 0 || registerNumber >= kMeasuredRegisterCount)
        return 0;
    return MeasuredValues()[static_cast<std::size_t>(registerNumber)].decimals;
}

}  // namespace model
