#pragma once

#include <QList>
#include <QString>
#include <cstdint>

namespace sensorsearch {

// A port the search tries: its entry in the port list and the device it stands for now.
struct SearchPort {
    int comEntry;  // n of "COMn"
    QString device;
};

// A sensor that answered the address query.
struct FoundSensor {
    int comEntry;
    QString device;
    int baud;
    std::uint8_t address;
};

// The rates of the window's baud list, in its order.
const QList<int>& SearchRates();

// Every port present, once, under the first of the list's entries that
// stands for it (COM1 to COMportEntries).
QList<SearchPort> PortsToSearch(int portEntries);

// How long one try waits for an answer: the line time of the query and its
// reply at this rate, plus a margin for the sensor's turnaround and the system.
int TryTimeMs(int baud, int marginMs);

// The longest a search can take at this margin, without the time to open ports.
int SearchTimeMs(int portCount, int marginMs);

}  // namespace sensorsearch
