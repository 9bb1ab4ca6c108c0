#include "sensor_bus.h"

#include <algorithm>

namespace sim {

namespace {

// Address 1 keeps the stream of the plain seed, which a lone sensor has always drifted on.
std::uint64_t stream_seed(std::uint64_t seed, int address)
{
    return seed ^ (static_cast<std::uint64_t>(address - 1) * 0xD1B54A32D192ED03ull);
}

int exception_code_for(const Options& options, int address)
{
    const auto found = options.exceptionAddresses.find(address);
    return found != options.exceptionAddresses.end() ? found->second : options.exceptionCode;
}

bool is_silent(const Options& options, int address)
{
    return std::find(options.silentAddresses.begin(), options.silentAddresses.end(), address) !=
           options.silentAddresses.end();
}

}  // namespace

SimulatedSensor::SimulatedSensor(int address, const Options& options)
    : model(stream_seed(options.seed, address), address - 1, !options.noDrift),
      responder(static_cast<std::uint8_t>(address), model),
      silent(is_silent(options, address))
{
    responder.set_forced_exception(static_cast<std::uint8_t>(exception_code_for(options, address)));
    responder.set_ignore_writes(options.ignoreWrites);
}

SensorBus::SensorBus(const Options& options)
{
    for (int address : options.addresses) {
        sensors_.push_back(std::make_unique<SimulatedSensor>(address, options));
        SimulatedSensor& sensor = *sensors_.back();
        sensor.responder.set_address_held_elsewhere(
            [this, &sensor](std::uint8_t wanted) { return held_by_other_than(sensor, wanted); });
    }
}

BusResponse SensorBus::handle(const Frame& request)
{
    if (!request.empty() && request[0] == kBroadcastAddress) {
        // Every sensor carries it out; none replies.
        Response response;
        for (const auto& sensor : sensors_)
            response = sensor->responder.handle(request);
        return {response, false};
    }
    SimulatedSensor* sensor = addressed_by(request);
    if (sensor == nullptr)
        return {};
    return {sensor->responder.handle(request), sensor->silent};
}

// The address query to 250 is answered by every sensor on a real line and
// the replies collide; here the sensor with the lowest address answers alone.
SimulatedSensor* SensorBus::addressed_by(const Frame& request)
{
    if (request.size() < 2)
        return nullptr;
    if (request[0] == kQueryAddress && request[1] == kQueryAddressFunction)
        return lowest();
    return at(request[0]);
}

SimulatedSensor* SensorBus::at(std::uint8_t address)
{
    for (const auto& sensor : sensors_) {
        if (sensor->responder.address() == address)
            return sensor.get();
    }
    return nullptr;
}

SimulatedSensor* SensorBus::lowest()
{
    const auto first = std::min_element(sensors_.begin(), sensors_.end(), [](const auto& a, const auto& b) {
        return a->responder.address() < b->responder.address();
    });
    return first == sensors_.end() ? nullptr : first->get();
}

bool SensorBus::held_by_other_than(const SimulatedSensor& asking, std::uint8_t address) const
{
    return std::any_of(sensors_.begin(), sensors_.end(), [&](const auto& sensor) {
        return sensor.get() != &asking && sensor->responder.address() == address;
    });
}

}  // namespace sim
