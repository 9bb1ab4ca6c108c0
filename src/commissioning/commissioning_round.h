#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "commissioning/commissioned_sensor.h"
#include "commissioning/sensor_check.h"
#include "master/modbus_master.h"

namespace seriallink {
class LineOpener;
struct LineFailure;
}  // namespace seriallink


namespace commissioning {

struct RoundSettings {
    QString port;  // device path, COMn or tcp://HOST:PORT
    int baud = 9600;
    int factoryAddress = 1;
    int firstAddress = 1;
    int count = 0;  // sensors (done or failed) after which the round ends; 0: until stopped
    std::chrono::milliseconds pollInterval{100};  // between polls of an empty factory address
    std::optional<std::chrono::milliseconds> timeout;  // per try; default: line time plus 100 ms
    int retries = 2;
    QList<int> addressesInUse;  // never given, never probed (rows of an earlier round)
    QStringList labelsInUse;    // refused as labels
    QStringList agentNamesInUse;  // of the agent file the rows will join
};

enum class RoundEnd {
    Completed,     // `count` sensors came
    Stopped,       // Stop() was called
    NoAddressLeft, // the next free address would pass the highest one
    PortFailed,    // the port could not be opened at the start
};

// The commissioning round on one line, one step at a time on the event loop:
// it waits for a sensor at the factory address, makes sure it is one sensor,
// gives it the next free address counting up from the first, checks the
// change, reads the parameters as found, asks for a label and hands over the
// row. The round owns the port while it runs; a lost line is opened again and
// the sensor under way resumed.
class Round : public QObject {
    Q_OBJECT
public:
    explicit Round(QObject* parent = nullptr);
    ~Round() override;

    void Start(const RoundSettings& settings);
    // Ends the round at once (Finished(Stopped)); a sensor waiting for its
    // label is recorded first, with an empty label.
    void Stop();
    bool Running() const { return running_; }

    // The label for the sensor that asked with NeedsLabel. The empty text on
    // success; otherwise why it is refused (empty, used before), and
    // NeedsLabel stays pending.
    QString SupplyLabel(const QString& label);

    const RoundSettings& Settings() const { return settings_; }
    const QList<CommissionedSensor>& Rows() const { return rows_; }
    // The address the next sensor will get if nothing answers there; 0: none left.
    int NextAddress() const;
    int DoneCount() const;
    int FailedCount() const;

signals:
    void WaitingForSensor(int sequence, int factoryAddress, int nextAddress);
    void SensorFound(int sequence);
    void AddressSkipped(int address);  // something answers there
    void AddressGiven(int sequence, int address);
    void Verified(int sequence, int address);
    void NeedsLabel(int sequence, int address);
    void RowDone(const commissioning::CommissionedSensor& row);
    // A fault the technician must act on (a collision, a sensor that kept its
    // address); the round waits for it to clear by itself.
    void Fault(const QString& message);
    void LineLost(const QString& why);
    void LineBack();
    void Finished(commissioning::RoundEnd end, const QString& message);

private:
    enum class Step {
        Idle,
        Opening,
        PollingFactory,
        CheckingSensor,
        ProbingAddress,
        WritingAddress,
        ReadingAtNew,
        ProbingFactory,
        ReadingParameters,
        AwaitingLabel,
        AwaitingDeparture,
    };

    void OpenLine();
    void OnOpened();
    void OnOpenFailed(const seriallink::LineFailure& failure);
    void OnLineLost(const QString& why);
    void Submit(const master::Request& request);
    void OnResult(const master::Result& result);
    void RunStep();
    void StartSensor();
    void PollFactory();
    void OnFactoryPolled(const master::Result& result);
    void OnCheckRead(const master::Result& result);
    void ProbeNextCandidate();
    void OnProbe(const master::Result& result);
    void OnAddressWritten(const master::Result& result);
    void OnReadAtNew(const master::Result& result);
    bool LeftFactoryAddress(const master::Result& result) const;
    void OnFactoryProbed(const master::Result& result);
    void OnParameters(const master::Result& result);
    void OnDeparturePolled(const master::Result& result);
    void FailSensor(const QString& why);
    void CompleteRow(const QString& label);
    void AfterRow();
    void Finish(RoundEnd end, const QString& message);
    void CloseLine();
    void Later(Step step, std::chrono::milliseconds wait);

    RoundSettings settings_;
    std::unique_ptr<seriallink::LineOpener> opener_;
    std::unique_ptr<master::ModbusMaster> master_;
    QTimer stepTimer_;
    Step step_ = Step::Idle;
    bool running_ = false;
    bool lineDown_ = false;
    bool collisionReported_ = false;
    QList<CommissionedSensor> rows_;
    QSet<int> taken_;  // given in this round, in use before, or found answering
    SensorCheck check_;
    CommissionedSensor current_;
    int candidate_ = 0;
    bool answersAtNew_ = false;
    bool lostSinceChange_ = false;
    std::optional<master::Request> pending_;  // the request under way, sent again after a lost line
};

}  // namespace commissioning

Q_DECLARE_METATYPE(commissioning::CommissionedSensor)
