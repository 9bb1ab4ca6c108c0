/*
 * Defines lcSerial with a critical threshold, so warnings are hidden by default.
 */
#include "link/serial_log.h"

namespace seriallink {

Q_LOGGING_CATEGORY(lcSerial, "pv28d4n.serial", QtCriticalMsg)

}  // namespace seriallink
