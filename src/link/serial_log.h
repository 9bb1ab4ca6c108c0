#pragma once

#include <QLoggingCategory>

namespace seriallink {

// Frames, events and errors of the serial layer, for tracing a problem in the
// field. Off by default; QT_LOGGING_RULES="pv28d4n.serial=true" turns it on.
Q_DECLARE_LOGGING_CATEGORY(lcSerial)

}  // namespace seriallink
