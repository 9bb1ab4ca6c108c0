/*
 * Works out which ports and rates a search tries and how long that can take. The time estimates
 * build on the rate list and on the lengths of the query and its reply.
 */
#include "sensor_search/search_plan.h"

#include <QSet>

#include "link/port_resolver.h"
#include "model/register_map.h"
#include "sensor_search/address_reply.h"

namespace sensorsearch {

const QList<int>& SearchRates()
{
    static const QList<int> rates(model::kBaudRates.begin(), model::kBaudRates.end());
    return rates;
}

QList<SearchPort> PortsToSearch(int portEntries)
{
    QList<SearchPort> ports;
    QSet<QString> seen;
    const QStringList devices = seriallink::DevicesForComPorts(portEntries);
    for (int i = 0; i < devices.size(); ++i) {
        const QString& device = devices.at(i);
        if (device.isEmpty() || seen.contains(device))
            continue;
        seen.insert(device);
        // Skipped entries still count in the numbering: devices a, empty, a, b give entries 1 and
        // 4.
        ports.append({i + 1, device});
    }
    return ports;
}

int TryTimeMs(int baud, int marginMs)
{
    return LineTimeMs(static_cast<int>(AddressQuery().size()) + AddressReplyLength(), baud) + marginMs;
}

int SearchTimeMs(int portCount, int marginMs)
{
    int perPort = 0;
    for (int baud : SearchRates())
        perPort += TryTimeMs(baud, marginMs);
    // The upper bound: every rate is tried on every port.
    return portCount * perPort;
}

}  // namespace sensorsearch
