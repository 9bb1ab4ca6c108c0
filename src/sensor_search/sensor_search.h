#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QTimer>

#include "sensor_search/search_plan.h"

namespace sensorsearch {

// Tries the address query on each port at each rate of the baud list, one
// try at a time on the event loop, each waiting at most TryTimeMs. A port
// that cannot be opened is passed over; once a port answered, its other
// rates are not tried.
class SensorSearch : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultMarginMs = 100;

    explicit SensorSearch(QObject* parent = nullptr);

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
    bool OpenAtRate(const SearchPort& port, int baud);
    void OnReadyRead();
    void OnTryTimedOut();
    void FinishPort();
    void Finish(bool cancelled);

    QSerialPort port_;
    QTimer tryTimer_;
    QList<SearchPort> ports_;
    QByteArray received_;
    int portIndex_ = 0;
    int rateIndex_ = 0;
    int done_ = 0;
    int total_ = 0;
    int marginMs_ = kDefaultMarginMs;
    bool running_ = false;
};

}  // namespace sensorsearch
