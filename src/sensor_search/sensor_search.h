#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

#include "sensor_search/search_plan.h"

namespace seriallink {
class LineOpener;
}  // namespace seriallink

namespace master {
class ModbusMaster;
struct Result;
}  // namespace master

namespace sensorsearch {

// Tries the address query on each port at each rate of the baud list, one
// try at a time on the event loop, each waiting at most TryTimeMs. A port
// (a device or a tcp:// address) that cannot be opened is passed over; once
// a port answered, its other rates are not tried.
class SensorSearch : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultMarginMs = 100;

    explicit SensorSearch(QObject* parent = nullptr);
    ~SensorSearch() override;

    void Start(const QList<SearchPort>& ports, int marginMs = kDefaultMarginMs);
    void Cancel();
    bool Running() const { return running_; }
    int TriesTotal() const { return total_; }

signals:
    void Progress(int triesDone, int triesTotal);
    void Found(const sensorsearch::FoundSensor& sensor);
    void Finished(bool cancelled);

private:
    void NextTry();
    void OpenPort();
    void SendQuery();
    void OnOpenFailed();
    void OnQueryDone(const master::Result& result);
    void ClosePort();
    void FinishPort();
    void Finish(bool cancelled);

    seriallink::LineOpener* opener_ = nullptr;
    master::ModbusMaster* master_ = nullptr;
    // Each step starts from the event loop, never from inside a line's signal.
    QTimer nextTry_;
    QList<SearchPort> ports_;
    int portIndex_ = 0;
    int rateIndex_ = 0;
    int done_ = 0;
    int total_ = 0;
    int marginMs_ = kDefaultMarginMs;
    bool running_ = false;
};

}  // namespace sensorsearch
