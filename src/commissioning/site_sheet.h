#pragma once

#include <QList>
#include <QString>

#include "commissioning/commissioned_sensor.h"

namespace commissioning {

// The round's sheet: CSV, UTF-8, a header, one row per sensor. Replaced as a
// whole through a temporary file, so a round killed at any time leaves the
// last complete sheet.
QString SheetText(const QList<CommissionedSensor>& rows);
bool WriteSheet(const QList<CommissionedSensor>& rows, const QString& path, QString* error);

// The outcome column's words.
QString OutcomeText(SensorOutcome outcome);

}  // namespace commissioning
