#include "master/modbus_master.h"

#include "protocol/line_time.h"

namespace master {

namespace {

using namespace std::chrono_literals;

// A reply whose length is not known ends at this silence after its last byte.
constexpr auto kReplySilence = 50ms;
// Before a retry the rest of a late or damaged reply must have passed, or it
// would be taken for the start of the next one.
constexpr auto kSettleSilence = 50ms;
// After a broadcast, before the next request: the devices carry it out
// meanwhile (the turnaround delay of a Modbus serial line).
constexpr auto kBroadcastTurnaround = 100ms;

void SetUpTimer(QTimer& timer, ModbusMaster* receiver, void (ModbusMaster::*slot)())
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, receiver, slot);
}

// A line's own words where it has them: a serial device that vanished has none.
QString FailureText(const seriallink::LineFailure& failure, const char* otherwise)
{
    return failure.text.isEmpty() ? QString::fromLatin1(otherwise) : failure.text;
}

}  // namespace

ModbusMaster::ModbusMaster(seriallink::ByteLine& line, const BusTiming& timing, QObject* parent)
    : QObject(parent), line_(line), timing_(timing)
{
    qRegisterMetaType<master::Result>();
    SetUpTimer(quietTimer_, this, &ModbusMaster::OnQuietTimer);
    SetUpTimer(replyTimer_, this, &ModbusMaster::EndTry);
    SetUpTimer(replySilenceTimer_, this, &ModbusMaster::EndTry);
    SetUpTimer(pumpTimer_, this, &ModbusMaster::Pump);
    connect(&line_, &seriallink::ByteLine::BytesArrived, this, &ModbusMaster::OnBytesArrived);
    connect(&line_, &seriallink::ByteLine::Opened, this, &ModbusMaster::Pump);
    connect(&line_, &seriallink::ByteLine::OpenFailed, this,
            [this](const seriallink::LineFailure& failure) { FailAll(FailureText(failure, "the line could not be opened")); });
    connect(&line_, &seriallink::ByteLine::Lost, this,
            [this](const seriallink::LineFailure& failure) { FailAll(FailureText(failure, "the line went away")); });
}

quint64 ModbusMaster::Submit(const Request& request)
{
    const quint64 id = nextId_++;
    queue_.push_back({id, request});
    if (phase_ == Phase::Idle)
        pumpTimer_.start(0);
    return id;
}

void ModbusMaster::CancelAll()
{
    quietTimer_.stop();
    replyTimer_.stop();
    replySilenceTimer_.stop();
    pumpTimer_.stop();
    queue_.clear();
    current_.reset();
    phase_ = Phase::Idle;
}

void ModbusMaster::Pump()
{
    if ((phase_ != Phase::Idle && phase_ != Phase::WaitingForLine) || queue_.empty())
        return;
    switch (line_.CurrentState()) {
    case seriallink::ByteLine::State::Opening:
        phase_ = Phase::WaitingForLine;
        return;
    case seriallink::ByteLine::State::Closed:
        FailAll(line_.ErrorString().isEmpty() ? QStringLiteral("the line is not open") : line_.ErrorString());
        return;
    case seriallink::ByteLine::State::Open:
        break;
    }
    current_ = std::move(queue_.front());
    queue_.pop_front();
    tries_ = 0;
    StartQuiet(InterFrameSilence(timing_.baud));
}

void ModbusMaster::StartQuiet(std::chrono::microseconds silence)
{
    phase_ = Phase::Quieting;
    silence_ = silence;
    OnQuietTimer();
}

void ModbusMaster::OnQuietTimer()
{
    if (phase_ != Phase::Quieting)
        return;
    DrainStrayBytes();
    const auto quiet = receiver_.QuietFor(Now());
    if (quiet >= silence_) {
        Send();
        return;
    }
    quietTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(silence_ - quiet));
}

void ModbusMaster::DrainStrayBytes()
{
    const QByteArray stray = line_.ReadAll();
    if (stray.isEmpty())
        return;
    receiver_.TakeStray(stray, Now());
    emit Received(stray);
}

void ModbusMaster::Send()
{
    const Request& request = current_->request;
    ++tries_;
    if (!line_.Write(request.bytes)) {
        Result result;
        result.id = current_->id;
        result.request = request.bytes;
        result.outcome = Outcome::LineFailed;
        result.tries = tries_;
        result.lineError = line_.ErrorString();
        Complete(result);
        return;
    }
    emit Sent(request.bytes);
    phase_ = Phase::AwaitingReply;
    if (request.broadcast) {
        SendBroadcast();
        return;
    }
    receiver_.StartTry(request.expected, request.endAtSilence, Now());
    const std::size_t replyBytes = request.expected ? request.expected->length : 0;
    replyTimer_.start(ReplyTimeout(timing_, static_cast<std::size_t>(request.bytes.size()), replyBytes));
    if (request.expected)
        HoldReadsUntilReplyDue(static_cast<std::size_t>(request.bytes.size()) + replyBytes);
}

void ModbusMaster::SendBroadcast()
{
    const auto outOnTheLine = std::chrono::ceil<std::chrono::milliseconds>(protocol::LineTime(std::size_t(current_->request.bytes.size()), timing_.baud));
    receiver_.StartTry(std::nullopt, false, Now());
    replyTimer_.start(outOnTheLine + kBroadcastTurnaround);
}

// A reply cannot be complete before the request and the reply have been on
// the line: no wake-up for each of its bytes meanwhile. Two characters and a
// millisecond less, so that the end of the reply is never late.
void ModbusMaster::HoldReadsUntilReplyDue(std::size_t lineBytes)
{
    constexpr std::size_t kEarlyCharacters = 2;
    if (lineBytes <= kEarlyCharacters)
        return;
    const auto lineTime = protocol::LineTime(lineBytes - kEarlyCharacters, timing_.baud);
    HoldReadsWithinTheTry(std::chrono::floor<std::chrono::milliseconds>(lineTime) - 1ms);
}

void ModbusMaster::OnBytesArrived()
{
    if (phase_ == Phase::Quieting) {
        OnQuietTimer();
        return;
    }
    if (phase_ != Phase::AwaitingReply)
        return;
    const QByteArray bytes = line_.ReadAll();
    if (bytes.isEmpty())
        return;
    switch (receiver_.Take(bytes, Now())) {
    case ReplyReceiver::Progress::Complete:
        EndTry();
        return;
    case ReplyReceiver::Progress::AwaitingSilence:
        replyTimer_.stop();
        replySilenceTimer_.start(kReplySilence);
        return;
    case ReplyReceiver::Progress::Waiting:
        HoldReadsForTheRestOfTheReply();
        return;
    }
}

// Part of a reply has come; the rest comes at most at the line's rate, so
// the line need not wake us for each of its bytes. Rounded up to the
// millisecond: the reply is taken at most that much late.
void ModbusMaster::HoldReadsForTheRestOfTheReply()
{
    const std::size_t due = receiver_.BytesStillDue();
    if (due > 0)
        HoldReadsWithinTheTry(std::chrono::ceil<std::chrono::milliseconds>(protocol::LineTime(due, timing_.baud)));
}

// A hold ends before the try's time-out, which must see every byte that came.
void ModbusMaster::HoldReadsWithinTheTry(std::chrono::milliseconds hold)
{
    const auto beforeTimeout = std::chrono::milliseconds(replyTimer_.remainingTime()) - 1ms;
    hold = std::min(hold, beforeTimeout);
    if (hold > 0ms)
        line_.HoldReads(hold);
}

void ModbusMaster::EndTry()
{
    if (phase_ != Phase::AwaitingReply)
        return;
    replyTimer_.stop();
    replySilenceTimer_.stop();
    const TryReply reply = receiver_.EndTry(Now());
    if (!reply.bytes.isEmpty())
        emit Received(reply.bytes);
    if (!reply.surplus.isEmpty())
        emit Received(reply.surplus);
    const Request& request = current_->request;
    if (WorthRetrying(reply.classified) && !request.once && !request.broadcast && tries_ <= timing_.retries) {
        StartQuiet(InterFrameSilence(timing_.baud) + kSettleSilence);
        return;
    }
    Result result;
    result.id = current_->id;
    result.request = request.bytes;
    result.reply = reply.bytes;
    result.check = reply.classified.check;
    result.outcome = reply.classified.outcome;
    result.tries = tries_;
    result.latency = reply.latency;
    Complete(result);
}

void ModbusMaster::Complete(const Result& result)
{
    current_.reset();
    phase_ = Phase::Idle;
    emit Finished(result);
    if (phase_ == Phase::Idle && !queue_.empty())
        pumpTimer_.start(0);
}

void ModbusMaster::FailAll(const QString& why)
{
    std::deque<Pending> failed = std::move(queue_);
    queue_.clear();
    const int currentTries = current_ ? tries_ : 0;
    if (current_)
        failed.push_front(std::move(*current_));
    CancelAll();
    for (const Pending& pending : failed) {
        Result result;
        result.id = pending.id;
        result.request = pending.request.bytes;
        result.outcome = Outcome::LineFailed;
        result.tries = &pending == &failed.front() ? currentTries : 0;
        result.lineError = why;
        emit Finished(result);
    }
}

}  // namespace master
