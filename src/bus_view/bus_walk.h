#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <vector>

#include "bus_view/refresh_plan.h"
#include "link/line_opener.h"
#include "model/measured_sample.h"

namespace seriallink {
class ByteLine;
struct LineFailure;
}  // namespace seriallink

namespace master {
class ModbusMaster;
struct Result;
}  // namespace master

namespace busview {

// Reads the five measured values of each address of a list, over and over,
// on one line through the Modbus master, in the order RefreshPlan gives. One
// read at a time, each tried once: the next round reads it again anyway. A
// line that cannot be opened or is lost is opened again after a wait, and
// the walk goes on where it was.
class BusWalk : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultMarginMs = 100;

    explicit BusWalk(QObject* parent = nullptr);
    ~BusWalk() override;

    void Start(const seriallink::PortName& port, int baud, const std::vector<int>& addresses,
               int marginMs = kDefaultMarginMs);
    // Closes the line; nothing is reported after it.
    void Stop();
    bool Running() const { return running_; }
    const RefreshPlan& Plan() const { return plan_; }

signals:
    void LineOpened();
    // The line could not be opened or was lost; it is opened again after a wait.
    void LineDown(const QString& why);
    void Answered(int address, const model::Reading& reading);
    // A read brought no values; `answering` tells whether the address still
    // counts as answering (RefreshPlan::kMissesUntilSilent).
    void Missed(int address, bool answering);

private:
    void OnOpened();
    void OnLineFailure(const seriallink::LineFailure& failure);
    void LineFailed(const QString& why);
    void ReadNext();
    void OnResult(const master::Result& result);

    seriallink::LineOpener* opener_ = nullptr;
    seriallink::ByteLine* masterLine_ = nullptr;
    master::ModbusMaster* master_ = nullptr;
    RefreshPlan plan_;
    int baud_ = 9600;
    int marginMs_ = kDefaultMarginMs;
    int reading_ = 0;  // the address of the read under way, 0 for none
    bool running_ = false;
    // Each read starts from the event loop, never from inside the line's signal.
    QTimer nextRead_;
};

}  // namespace busview
