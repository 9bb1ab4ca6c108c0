#pragma once

#include <QString>
#include <QStringList>

namespace commissioning {

// A label as an agent sensor name (letters, digits, '-' and '_', at most 64):
// ASCII letters in lower case, digits, '-' and '_' kept, every other
// character a '-', runs of '-' one, none at either end; an empty result is
// "sensor-ADDRESS". A name already in `used` gets "-2", "-3", ...
QString AgentSensorName(const QString& label, int address, const QStringList& used);

}  // namespace commissioning
