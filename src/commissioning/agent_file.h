#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "commissioning/commissioned_sensor.h"

namespace commissioning {

// The agent's configuration for a bus: one [[bus]] with the port and rate,
// one [[bus.sensor]] per done row with its agent name and address.
QString AgentBusText(const QString& port, int baud, const QList<CommissionedSensor>& rows);

// Writes a whole agent.toml, or appends the bus to the one at `path` (a
// second bus of the site). The sensor names an existing file already uses,
// for AgentSensorName.
QStringList AgentNamesInFile(const QString& path);
bool WriteAgentFile(const QString& path, const QString& port, int baud, const QList<CommissionedSensor>& rows,
                    QString* error);

}  // namespace commissioning
