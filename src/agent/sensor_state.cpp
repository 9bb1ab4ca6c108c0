/*
 * Turns a reading's raw registers into the keys, texts and numbers that are published, and joins
 * them with the time into one JSON object.
 */
#include "agent/sensor_state.h"

#include "model/measured_quantities.h"

namespace agent {

QString ValueKey(int index)
{
    return QString::fromLatin1(model::MeasuredValues().at(static_cast<std::size_t>(index)).key);
}

QString ValueText(const SensorReading& reading, int index)
{
    return model::MeasuredNumberText(index, reading.registers.at(static_cast<std::size_t>(index)));
}

// A register without a number gives 0, which the caller cannot tell from a measured 0.
double ValueNumber(const SensorReading& reading, int index)
{
    return model::MeasuredNumber(index, reading.registers.at(static_cast<std::size_t>(index))).value_or(0);
}

QByteArray SensorStateJson(const SensorReading& reading)
{
    QByteArray json = "{";
    // Values stand unquoted, as JSON numbers; the trailing comma is right because the time
    // follows.
    for (int i = 0; i < kPublishedValueCount; ++i)
        json += '"' + ValueKey(i).toLatin1() + "\": " + ValueText(reading, i).toLatin1() + ", ";
    // With an explicit offset, like the CLI's rows, so readings from different zones still compare.
    const QDateTime time = reading.time.toOffsetFromUtc(reading.time.offsetFromUtc());
    json += "\"time\": \"" + time.toString(Qt::ISODateWithMs).toLatin1() + "\"}";
    return json;
}

}  // namespace agent
