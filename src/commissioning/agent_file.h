#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "commissioning/commissioned_sensor.h"

namespace commissioning {

// The agent's configuration for a bus: one [[bus]] with the port and rate,
// one [[bus.sensor]] per done row with its agent name and address.
QString AgentBusText(const QString& port, int baud, const QList<CommissionedSensor>& rows);

// The text of an agent.toml the rows will join: empty when there is no such
// file; false when it cannot be read.
bool ReadAgentFile(const QString& path, QString* text, QString* error);
// The sensor names that text already uses, for AgentSensorName.
QStringList AgentNamesIn(const QString& text);

// Writes `existing` (a file's earlier buses, or nothing) with this bus after
// it, through a temporary file.
bool WriteAgentFile(const QString& path, const QString& existing, const QString& port, int baud,
                    const QList<CommissionedSensor>& rows, QString* error);

}  // namespace commissioning
