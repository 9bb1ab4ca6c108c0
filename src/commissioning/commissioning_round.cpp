/*
 * Moves sensors one after another from a shared factory address to addresses of their own, as a
 * state machine on the event loop. step_ says which reply is awaited: Submit() sends one request,
 * OnResult() passes the result to that step's handler, and the handler sends the next request or
 * starts a wait through Later(). A sensor goes through the check, the address probe, the write and
 * the reads that confirm it, then waits for SupplyLabel(). step_ and pending_ together let a
 * reopened line pick up where the lost one stopped.
 */
#include "commissioning/commissioning_round.h"

#include <QCoreApplication>

#include "commissioning/address_plan.h"
#include "commissioning/agent_names.h"
#include "link/line_failure_text.h"
#include "link/line_opener.h"
#include "master/modbus_master.h"
#include "model/requests.h"
#include "protocol/byte_view.h"
#include "protocol/reply_views.h"
#include "protocol/requests.h"

namespace commissioning {

namespace {

master::Request RequestFor(const protocol::Body& body, bool once)
{
    const protocol::Frame frame = protocol::AssembleFrame(body);
    master::Request request{protocol::CopyBytes<QByteArray>(frame), model::ExpectedReplyTo(frame)};
    request.once = once;
    return request;
}

std::uint8_t Station(int address)
{
    return static_cast<std::uint8_t>(address);
}

master::Request ValuesRead(int address, bool once)
{
    return RequestFor(model::PollBody(Station(address), protocol::kReadHoldingRegisters, 0, model::kShownValueCount), once);
}

master::Request ParametersRead(int address, bool once)
{
    return RequestFor(model::BatchParamReadBody(Station(address), protocol::kReadHoldingRegisters), once);
}

QList<std::uint16_t> Registers(const QByteArray& reply)
{
    const protocol::BlockReplyView block{protocol::ByteView(reply)};
    QList<std::uint16_t> registers;
    for (int i = 0; i < block.RegisterCount(); ++i)
        registers.append(block.Register(i));
    return registers;
}

template <std::size_t N>
std::array<std::uint16_t, N> FirstRegisters(const QByteArray& reply)
{
    // Zeroed first, so a reply with fewer than N registers leaves zeros at the end; surplus
    // registers are dropped.
    std::array<std::uint16_t, N> values{};
    const QList<std::uint16_t> registers = Registers(reply);
    for (std::size_t i = 0; i < N && i < static_cast<std::size_t>(registers.size()); ++i)
        values[i] = registers[static_cast<qsizetype>(i)];
    return values;
}

bool Answered(const master::Result& result)
{
    return result.outcome == master::Outcome::Answered;
}

bool Silent(const master::Result& result)
{
    return result.outcome == master::Outcome::NoReply;
}

CheckReply CheckReplyOf(const master::Result& result)
{
    if (Silent(result))
        return {CheckReply::Kind::Silent, {}};
    // A failed line does not get this far, since OnResult() turns it away first; what is left
    // besides an answer and silence counts as damaged.
    if (!Answered(result))
        return {CheckReply::Kind::Damaged, {}};
    return {CheckReply::Kind::Clean, Registers(result.reply)};
}

}  // namespace

Round::Round(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<commissioning::CommissionedSensor>();
    stepTimer_.setSingleShot(true);
    connect(&stepTimer_, &QTimer::timeout, this, &Round::RunStep);
}

Round::~Round()
{
    // Keeps the master's signals from reaching a half-destroyed Round. master_ is declared after
    // opener_ and so goes first, while the line it was built on still exists.
    if (master_)
        master_->disconnect(this);
}

void Round::Start(const RoundSettings& settings)
{
    if (running_)
        return;
    settings_ = settings;
    rows_.clear();
    // Addresses of earlier rounds start out as taken, so they are passed over without a probe.
    taken_ = QSet<int>(settings.addressesInUse.begin(), settings.addressesInUse.end());
    running_ = true;
    lineDown_ = false;
    pending_.reset();
    OpenLine();
}

void Round::OpenLine()
{
    // While this step lasts, a failure to open ends the round; once the line has been open, a
    // failure only leads to another try.
    step_ = Step::Opening;
    opener_ = std::make_unique<seriallink::LineOpener>(seriallink::ParsePortName(settings_.port));
    connect(opener_.get(), &seriallink::LineOpener::Opened, this, &Round::OnOpened);
    connect(opener_.get(), &seriallink::LineOpener::OpenFailed, this, &Round::OnOpenFailed);
    connect(opener_.get(), &seriallink::LineOpener::Lost, this,
            [this](const seriallink::LineFailure& failure) { OnLineLost(seriallink::LogFailureText(failure)); });
    seriallink::LineSettings line;
    line.baudRate = settings_.baud;
    opener_->Open(line);
}

void Round::OnOpened()
{
    master::BusTiming timing;
    timing.baud = settings_.baud;
    timing.timeout = settings_.timeout;
    timing.retries = settings_.retries;
    // Runs after the first opening and after each reopening. The master is bound to one line
    // object, and OnLineLost() dropped the previous one, so a new one is made here.
    master_ = std::make_unique<master::ModbusMaster>(*opener_->Line(), timing);
    connect(master_.get(), &master::ModbusMaster::Finished, this, &Round::OnResult);
    opener_->ResetReopenDelay();
    if (step_ == Step::Opening) {
        StartSensor();
        return;
    }
    lineDown_ = false;
    // Relies on the order of Step: WritingAddress, ReadingAtNew and ProbingFactory must stay next
    // to each other. During an outage in these steps the technician may have swapped sensors,
    // which LeftFactoryAddress() has to allow for.
    if (step_ >= Step::WritingAddress && step_ <= Step::ProbingFactory)
        lostSinceChange_ = true;
    emit LineBack();
    // A request that was cut off is sent again as it was. With none under way, the outage fell
    // into a wait whose timer was stopped, and RunStep() starts that step at once; for a sensor
    // waiting for its label it does nothing.
    if (pending_)
        master_->Submit(*pending_);
    else
        RunStep();
}

void Round::OnOpenFailed(const seriallink::LineFailure& failure)
{
    if (step_ == Step::Opening) {
        const seriallink::LineAddress address = opener_->Line() ? opener_->Line()->Address() : seriallink::LineAddress{};
        Finish(RoundEnd::PortFailed, seriallink::CommandLineFailureText(settings_.port, address, failure));
        return;
    }
    opener_->ReopenLater();
}

void Round::OnLineLost(const QString& why)
{
    // The opener and the master can both report the same outage; lineDown_ lets only the first
    // report through, so LineLost goes out once and one reopening is asked for.
    if (lineDown_ || !running_ || step_ == Step::Opening)
        return;
    lineDown_ = true;
    stepTimer_.stop();
    if (master_) {
        master_->disconnect(this);
        // The call may come from the master's own Finished signal through OnResult(), so the
        // master is deleted later from the event loop and not here.
        master_.release()->deleteLater();
    }
    emit LineLost(why);
    opener_->ReopenLater();
}

void Round::Submit(const master::Request& request)
{
    pending_ = request;
    master_->Submit(request);
}

void Round::OnResult(const master::Result& result)
{
    // Returns before pending_ is cleared, so that OnOpened() still has the request to send again.
    if (result.outcome == master::Outcome::LineFailed) {
        OnLineLost(result.lineError);
        return;
    }
    // Cleared before the handler runs, because the handler usually submits the next request, and
    // clearing afterwards would forget that one.
    pending_.reset();
    switch (step_) {
    case Step::PollingFactory:
        OnFactoryPolled(result);
        break;
    case Step::CheckingSensor:
        OnCheckRead(result);
        break;
    case Step::ProbingAddress:
        OnProbe(result);
        break;
    case Step::WritingAddress:
        OnAddressWritten(result);
        break;
    case Step::ReadingAtNew:
        OnReadAtNew(result);
        break;
    case Step::ProbingFactory:
        OnFactoryProbed(result);
        break;
    case Step::ReadingParameters:
        OnParameters(result);
        break;
    case Step::AwaitingDeparture:
        OnDeparturePolled(result);
        break;
    default:
        break;
    }
}

void Round::Later(Step step, std::chrono::milliseconds wait)
{
    // The step is set now though its work starts only when the timer fires. If the line goes down
    // during the wait, RunStep() can thus still tell from step_ what to start.
    step_ = step;
    stepTimer_.start(wait);
}

// A step started afresh: after a wait, or after the line came back with no
// request under way.
void Round::RunStep()
{
    if (!running_ || lineDown_)
        return;
    switch (step_) {
    case Step::PollingFactory:
        PollFactory();
        break;
    case Step::CheckingSensor:
        Submit(check_.NextRead() == CheckRead::Values ? ValuesRead(settings_.factoryAddress, true)
                                                      : ParametersRead(settings_.factoryAddress, true));
        break;
    case Step::ProbingAddress:
        ProbeNextCandidate();
        break;
    case Step::AwaitingDeparture:
        Submit(ValuesRead(settings_.factoryAddress, true));
        break;
    default:
        break;
    }
}

int Round::NextAddress() const
{
    // taken_ grows as addresses are verified or found answering, so the same call moves on by
    // itself; 0 means that none is left.
    return NextFreeAddress(settings_.firstAddress, settings_.factoryAddress, taken_);
}

int Round::DoneCount() const
{
    return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const CommissionedSensor& row) { return row.Done(); }));
}

int Round::FailedCount() const
{
    return static_cast<int>(rows_.size()) - DoneCount();
}

void Round::StartSensor()
{
    // Failed rows count too: with a count of 5, four done and one failed complete the round.
    if (settings_.count > 0 && rows_.size() >= settings_.count) {
        Finish(RoundEnd::Completed, {});
        return;
    }
    // A fresh row, so that values, parameters or a failure text of the previous sensor cannot slip
    // into this one.
    current_ = CommissionedSensor{};
    current_.sequence = static_cast<int>(rows_.size()) + 1;
    current_.port = settings_.port;
    current_.baud = settings_.baud;
    candidate_ = 0;
    collisionReported_ = false;
    // Checked before the wait, so the technician is not asked to connect a sensor that could get
    // no address. ProbeNextCandidate() checks again, since probes can use up the addresses that
    // were left.
    const int next = NextAddress();
    if (next == 0) {
        Finish(RoundEnd::NoAddressLeft, QCoreApplication::translate("commissioning", "no free address is left from %1 to %2").arg(settings_.firstAddress).arg(model::kHighestAddress));
        return;
    }
    emit WaitingForSensor(current_.sequence, settings_.factoryAddress, next);
    step_ = Step::PollingFactory;
    PollFactory();
}

void Round::PollFactory()
{
    step_ = Step::PollingFactory;
    Submit(ValuesRead(settings_.factoryAddress, true));
}

void Round::OnFactoryPolled(const master::Result& result)
{
    if (Silent(result)) {
        // Silence shows that the colliding sensors are gone, so a later collision is reported
        // anew.
        collisionReported_ = false;
        Later(Step::PollingFactory, settings_.pollInterval);
        return;
    }
    // The poll that found the sensor is the check's first read.
    step_ = Step::CheckingSensor;
    check_.Reset();
    OnCheckRead(result);
}

void Round::OnCheckRead(const master::Result& result)
{
    switch (check_.Add(CheckReplyOf(result))) {
    case CheckVerdict::NeedMore:
        // step_ is still CheckingSensor, so this sends whichever read check_ wants next.
        RunStep();
        return;
    case CheckVerdict::OneSensor:
        collisionReported_ = false;
        current_.values = check_.Values();
        current_.parameters = check_.Parameters();
        emit SensorFound(current_.sequence);
        ProbeNextCandidate();
        return;
    case CheckVerdict::Collision:
        // Polling goes on while the sensors stay connected, and without this flag the same fault
        // would be raised on every round of polls.
        if (!collisionReported_)
            emit Fault(QCoreApplication::translate("commissioning", "more than one sensor answers at address %1: connect one new sensor at a time").arg(settings_.factoryAddress));
        collisionReported_ = true;
        Later(Step::PollingFactory, settings_.pollInterval);
        return;
    case CheckVerdict::Gone:
        // A sensor unplugged during the check is no fault; nothing was written to it, so the round
        // simply looks for one again.
        Later(Step::PollingFactory, settings_.pollInterval);
        return;
    }
}

void Round::ProbeNextCandidate()
{
    step_ = Step::ProbingAddress;
    candidate_ = NextAddress();
    if (candidate_ == 0) {
        Finish(RoundEnd::NoAddressLeft, QCoreApplication::translate("commissioning", "no free address is left from %1 to %2").arg(settings_.firstAddress).arg(model::kHighestAddress));
        return;
    }
    // Sent with retries, unlike the reads at the factory address: silence here means the address
    // is free and leads straight to the write, so one lost reply must not be taken for it.
    Submit(ValuesRead(candidate_, false));
}

void Round::OnProbe(const master::Result& result)
{
    // A damaged reply also counts as occupied, since something is talking there. If 10 answers in
    // any way, it joins taken_ and the next free address, say 11, is probed.
    if (!Silent(result)) {
        taken_.insert(candidate_);
        emit AddressSkipped(candidate_);
        ProbeNextCandidate();
        return;
    }
    step_ = Step::WritingAddress;
    // Cleared just before the write, so that only an outage from here on counts; earlier ones
    // cannot have hidden a swap after the change.
    lostSinceChange_ = false;
    // Sent once: a sensor that took the address no longer answers a second
    // write at the old one; the reads that follow tell what happened.
    Submit(RequestFor(model::AddressChangeBody(Station(settings_.factoryAddress), Station(candidate_)), true));
}

void Round::OnAddressWritten(const master::Result&)
{
    // The result of the write is not looked at: a sensor may have changed its address even if its
    // reply was lost. The row and AddressGiven therefore mean the address was sent, not that it
    // was taken.
    current_.address = candidate_;
    emit AddressGiven(current_.sequence, candidate_);
    step_ = Step::ReadingAtNew;
    Submit(ValuesRead(candidate_, false));
}

void Round::OnReadAtNew(const master::Result& result)
{
    answersAtNew_ = Answered(result);
    // Fresh values replace those of the check; without an answer the earlier ones stay in the row.
    if (answersAtNew_)
        current_.values = FirstRegisters<model::kShownValueCount>(result.reply);
    step_ = Step::ProbingFactory;
    // Once, at once: a sensor that kept the address answers the first try;
    // a retry would give the next sensor time to arrive there.
    Submit(ParametersRead(settings_.factoryAddress, true));
}

// Silence at the factory address, or a sensor there with other parameters:
// the next one, connected while this one was being checked.
// After a lost line the next sensor may have come meanwhile, whatever its
// parameters: then the answer at the new address decides.
bool Round::LeftFactoryAddress(const master::Result& result) const
{
    if (Silent(result))
        return true;
    // A damaged reply does not show whose it is, so the sensor is held to be still there.
    if (!Answered(result))
        return false;
    return lostSinceChange_ || (current_.parameters && FirstRegisters<model::kParamCount>(result.reply) != *current_.parameters);
}

void Round::OnFactoryProbed(const master::Result& result)
{
    // Silence at the factory address with an answer at the new one passes, and so does another
    // sensor at the factory address. An answer at the factory address with none at the new one
    // fails here even if its parameters differ; silence at both goes to the second failure below.
    if (!LeftFactoryAddress(result) || (!answersAtNew_ && !Silent(result))) {
        FailSensor(QCoreApplication::translate("commissioning", "sensor %1 did not take address %2: it still answers at address %3; disconnect it")
                       .arg(current_.sequence)
                       .arg(candidate_)
                       .arg(settings_.factoryAddress));
        return;
    }
    if (!answersAtNew_) {
        FailSensor(QCoreApplication::translate("commissioning", "sensor %1 does not answer at its new address %2").arg(current_.sequence).arg(candidate_));
        return;
    }
    // Only now is the address used up. A failed sensor leaves it free, and the next one is offered
    // it again after a new probe.
    taken_.insert(candidate_);
    emit Verified(current_.sequence, candidate_);
    step_ = Step::ReadingParameters;
    Submit(ParametersRead(candidate_, false));
}

void Round::OnParameters(const master::Result& result)
{
    // If this read gets no answer, the parameters from the check stay in the row and the sensor
    // still goes on to its label.
    if (Answered(result))
        current_.parameters = FirstRegisters<model::kParamCount>(result.reply);
    step_ = Step::AwaitingLabel;
    emit NeedsLabel(current_.sequence, candidate_);
}

QString Round::SupplyLabel(const QString& label)
{
    if (step_ != Step::AwaitingLabel)
        return QCoreApplication::translate("commissioning", "no sensor waits for a label");
    // Both comparisons use the trimmed text and respect case: " Tank 1 " clashes with "Tank 1",
    // but "tank 1" does not.
    const QString text = label.trimmed();
    if (text.isEmpty())
        return QCoreApplication::translate("commissioning", "the label is empty");
    if (settings_.labelsInUse.contains(text))
        return QCoreApplication::translate("commissioning", "the label %1 is already used").arg(text);
    for (const CommissionedSensor& row : rows_)
        if (row.label == text)
            return QCoreApplication::translate("commissioning", "the label %1 is already used for sensor %2").arg(text).arg(row.sequence);
    CompleteRow(text);
    AfterRow();
    return {};
}

void Round::CompleteRow(const QString& label)
{
    QStringList used = settings_.agentNamesInUse;
    for (const CommissionedSensor& row : rows_)
        used.append(row.agentName);
    current_.label = label;
    // Stop() comes here with an empty label, which gives a name made from the address, such as
    // "sensor-12" for address 12.
    current_.agentName = AgentSensorName(label, current_.address, used);
    current_.outcome = SensorOutcome::Done;
    current_.time = QDateTime::currentDateTime();
    rows_.append(current_);
    // Set before the signal, so a RowDone handler that calls Stop() does not record the same
    // sensor a second time.
    step_ = Step::Idle;
    emit RowDone(current_);
}

void Round::FailSensor(const QString& why)
{
    current_.address = candidate_;
    current_.outcome = SensorOutcome::Failed;
    current_.failure = why;
    current_.time = QDateTime::currentDateTime();
    rows_.append(current_);
    emit Fault(why);
    emit RowDone(current_);
    // A handler of either signal may have called Stop(), which closes the line; no further step
    // may be started then.
    if (!running_)
        return;
    if (settings_.count > 0 && rows_.size() >= settings_.count) {
        Finish(RoundEnd::Completed, {});
        return;
    }
    // The next sensor is looked for once this one has gone from the factory address.
    Later(Step::AwaitingDeparture, settings_.pollInterval);
}

void Round::OnDeparturePolled(const master::Result& result)
{
    // Any reply, even a damaged one, means the failed sensor may still be connected, and starting
    // anew would treat it as the next one.
    if (Silent(result))
        StartSensor();
    else
        Later(Step::AwaitingDeparture, settings_.pollInterval);
}

void Round::AfterRow()
{
    if (running_)
        StartSensor();
}

void Round::Stop()
{
    if (!running_)
        return;
    QString message;
    // What is left behind depends on the step. A verified sensor waiting for its label becomes a
    // row; one between the write and the parameter read gets no row, only the message; before the
    // write nothing on the sensor has changed. The range again relies on the order of Step.
    if (step_ == Step::AwaitingLabel)
        CompleteRow(QString());
    else if (step_ >= Step::WritingAddress && step_ <= Step::ReadingParameters)
        message = QCoreApplication::translate("commissioning", "stopped while sensor %1 was being given address %2: check it before the next round")
                      .arg(current_.sequence)
                      .arg(candidate_);
    Finish(RoundEnd::Stopped, message);
}

void Round::Finish(RoundEnd end, const QString& message)
{
    running_ = false;
    step_ = Step::Idle;
    stepTimer_.stop();
    pending_.reset();
    CloseLine();
    // Emitted last, with the line closed and running_ false, so a handler may call Start() for
    // another round.
    emit Finished(end, message);
}

// Either may be the sender of the signal under way: both go from the event loop.
void Round::CloseLine()
{
    if (master_) {
        // Disconnected before cancelling, so that results of cancelled requests cannot come back
        // into OnResult().
        master_->disconnect(this);
        master_->CancelAll();
        master_.release()->deleteLater();
    }
    if (opener_) {
        opener_->disconnect(this);
        opener_->Close();
        opener_.release()->deleteLater();
    }
}

}  // namespace commissioning
