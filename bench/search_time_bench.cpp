// How long the sensor search takes over ports where nothing answers: every
// try then waits its whole time. Makes that many pseudo-terminals (16 by
// default, as many as the port list has entries) and searches them all.
//
// Usage: pv28d4n-search-time-bench [PORTS]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <pty.h>
#include <unistd.h>
#include <vector>

#include "sensor_search/sensor_search.h"

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int portCount = argc > 1 ? std::atoi(argv[1]) : 16;
    if (portCount < 1 || portCount > 64) {
        std::fprintf(stderr, "usage: pv28d4n-search-time-bench [PORTS 1..64]\n");
        return 2;
    }
    std::vector<int> descriptors;
    QList<sensorsearch::SearchPort> ports;
    for (int i = 0; i < portCount; ++i) {
        int master = -1;
        int slave = -1;
        char name[64] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::perror("openpty");
            return 1;
        }
        descriptors.insert(descriptors.end(), {master, slave});
        ports.append({i + 1, QString::fromLocal8Bit(name)});
    }
    sensorsearch::SensorSearch search;
    QElapsedTimer elapsed;
    QObject::connect(&search, &sensorsearch::SensorSearch::Finished, &application, [&] { application.quit(); });
    elapsed.start();
    search.Start(ports);
    application.exec();
    std::printf("ports: %d\n", portCount);
    std::printf("tries: %d\n", search.TriesTotal());
    std::printf("margin_ms: %d\n", sensorsearch::SensorSearch::kDefaultMarginMs);
    std::printf("planned_ms: %d\n", sensorsearch::SearchTimeMs(portCount, sensorsearch::SensorSearch::kDefaultMarginMs));
    std::printf("measured_ms: %lld\n", static_cast<long long>(elapsed.elapsed()));
    for (int fd : descriptors)
        close(fd);
    return 0;
}
