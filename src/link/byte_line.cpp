#include "link/byte_line.h"

#include "link/serial_line.h"
#include "link/tcp_line.h"

namespace seriallink {

ByteLine* MakeByteLine(const LineAddress& address, QObject* parent)
{
    if (const auto* tcp = std::get_if<TcpAddress>(&address))
        return new TcpLine(*tcp, parent);
    return new SerialLine(std::get<SerialAddress>(address).device, parent);
}

}  // namespace seriallink
