// Reading comm.set: whatever the file holds, and whatever is read back is
// written and read again to the same two numbers.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/comm_set_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto stored = seriallink::ParseCommSet(text);
    if (!stored)
        return 0;
    const QByteArray line = QByteArray::number(stored->CommNum) + ',' + QByteArray::number(stored->CommRate) + "\r\n";
    const auto again = seriallink::ParseCommSet(line);
    if (!again || again->CommNum != stored->CommNum || again->CommRate != stored->CommRate)
        std::abort();
    return 0;
}
