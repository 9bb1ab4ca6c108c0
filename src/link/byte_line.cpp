/*
 * Turns an address into the line class that serves it: TCP on every platform, serial by platform;
 * an address of neither kind would make std::get throw.
 */
#include "link/byte_line.h"

#include "link/tcp_line.h"
#ifdef Q_OS_WIN
#include "link/win_serial_line.h"
#else
#include "link/serial_line.h"
#endif

namespace seriallink {

ByteLine* MakeByteLine(const LineAddress& address, QObject* parent)
{
    if (const auto* tcp = std::get_if<TcpAddress>(&address))
        return new TcpLine(*tcp, parent);
#ifdef Q_OS_WIN
    return new WinSerialLine(std::get<SerialAddress>(address).device, parent);
#else
    return new SerialLine(std::get<SerialAddress>(address).device, parent);
#endif
}

}  // namespace seriallink
