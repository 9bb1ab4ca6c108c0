#pragma once

#include <QSet>

namespace commissioning {

// The next address to try for a sensor: counting up from the first, past the
// factory address and every address taken, up to the highest the sensor
// takes. 0 when none is left.
int NextFreeAddress(int first, int factoryAddress, const QSet<int>& taken);

}  // namespace commissioning
