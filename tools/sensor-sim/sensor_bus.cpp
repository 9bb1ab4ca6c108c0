#include "sensor_bus.h"

#include "line_collision.h"

#include <algorithm>

namespace sim {

namespace {

// Arrival I starts as a sensor at 100 + I would, and the second sensor of a
// collision at A as one at 200 + A: values that no other sensor of the bus starts with.
constexpr int kArrivalValuesBase = 100;
constexpr int kSecondSensorValuesBase = 200;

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

bool contains(const std::vector<int>& values, int value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

SimulatedSensor::SimulatedSensor(const SensorStart& start, const Options& options)
    : model(stream_seed(options.seed, start.valuesAs), start.valuesAs - 1, !options.noDrift),
      responder(static_cast<std::uint8_t>(start.address), model),
      silent(contains(options.silentAddresses, start.address))
{
    responder.set_forced_exception(static_cast<std::uint8_t>(exception_code_for(options, start.address)));
    responder.set_ignore_writes(start.ignoresWrites);
}

SensorBus::SensorBus(const Options& options, FrameLog& log) : options_(options), log_(log), arrivals_(options)
{
    for (int address : options.addresses) {
        add({address, address, options.ignoreWrites});
        if (address == options.collideAt)
            add({address, kSecondSensorValuesBase + address, options.ignoreWrites});
    }
    admit_arrivals(Clock::now());
}

void SensorBus::add(const SensorStart& start)
{
    sensors_.push_back(std::make_unique<SimulatedSensor>(start, options_));
    SimulatedSensor& sensor = *sensors_.back();
    sensor.responder.set_address_held_elsewhere(
        [this, &sensor](std::uint8_t wanted) { return held_by_other_than(sensor, wanted); });
}

void SensorBus::admit_arrivals(Clock::time_point now)
{
    const int factory = options_.factoryAddress;
    const std::optional<int> number = arrivals_.due(!at(factory).empty(), now);
    if (!number)
        return;
    const bool stubborn = options_.ignoreWrites || contains(options_.stubbornArrivals, *number);
    add({factory, kArrivalValuesBase + *number, stubborn});
    // Only the first arrival comes as two sensors: the next come when the factory address is free.
    const bool twice = *number == 1 && options_.collideAt == factory;
    if (twice)
        add({factory, kSecondSensorValuesBase + factory, stubborn});
    log_.note("arrival " + std::to_string(*number) + " at address " + std::to_string(factory) +
              (twice ? ", as two sensors" : ""));
}

BusResponse SensorBus::handle(const Frame& request, Clock::time_point now)
{
    admit_arrivals(now);
    const BusResponse response =
        !request.empty() && request[0] == kBroadcastAddress ? broadcast(request) : answer(request);
    admit_arrivals(now);
    return response;
}

// Every sensor carries it out; none replies.
BusResponse SensorBus::broadcast(const Frame& request)
{
    Response response;
    for (const auto& sensor : sensors_)
        response = sensor->responder.handle(request);
    return {response, false};
}

BusResponse SensorBus::answer(const Frame& request)
{
    addressees_ = addressed_by(request);
    BusResponse out;
    std::vector<Frame> onLine;
    for (SimulatedSensor* sensor : addressees_) {
        Response response = sensor->responder.handle(request);
        if (out.response.disposition == Disposition::NotForUs)
            out.response.disposition = response.disposition;
        if (!sensor->silent && !response.reply.empty())
            onLine.push_back(std::move(response.reply));
    }
    addressees_.clear();
    out.response.reply = collide(onLine);
    out.silenced = onLine.empty();
    return out;
}

std::vector<SimulatedSensor*> SensorBus::addressed_by(const Frame& request)
{
    if (request.size() < 2)
        return {};
    if (request[0] == kQueryAddress && request[1] == kQueryAddressFunction)
        return options_.queryCollides ? all() : at_lowest_address();
    return at(request[0]);
}

std::vector<SimulatedSensor*> SensorBus::at(int address)
{
    std::vector<SimulatedSensor*> found;
    for (const auto& sensor : sensors_) {
        if (sensor->responder.address() == address)
            found.push_back(sensor.get());
    }
    return found;
}

// Without --query-collides the address query is answered only at the lowest
// address of the bus, where a real line would carry every sensor's reply at once.
std::vector<SimulatedSensor*> SensorBus::at_lowest_address()
{
    const auto lowest = std::min_element(sensors_.begin(), sensors_.end(), [](const auto& a, const auto& b) {
        return a->responder.address() < b->responder.address();
    });
    return lowest == sensors_.end() ? std::vector<SimulatedSensor*>{} : at((*lowest)->responder.address());
}

std::vector<SimulatedSensor*> SensorBus::all()
{
    std::vector<SimulatedSensor*> every;
    for (const auto& sensor : sensors_)
        every.push_back(sensor.get());
    return every;
}

bool SensorBus::held_by_other_than(const SimulatedSensor& asking, std::uint8_t address) const
{
    return std::any_of(sensors_.begin(), sensors_.end(), [&](const auto& sensor) {
        return sensor.get() != &asking && sensor->responder.address() == address &&
               std::find(addressees_.begin(), addressees_.end(), sensor.get()) == addressees_.end();
    });
}

}  // namespace sim
