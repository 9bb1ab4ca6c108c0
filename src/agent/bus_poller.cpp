/*
 * Polls the sensors of one bus over a single line and fits the requests of gateway clients in
 * between. PollNext() picks what goes onto the line and OnFinished() takes the result and leads
 * back to it, so one exchange runs at a time, marked by inFlight_ for a poll or clientInFlight_
 * for a client. OnOpened() creates the master for an open line; OnLineDown() removes it, fails the
 * waiting clients and asks for another opening. New sensors for a running bus wait in nextConfig_
 * until the exchange on the line has ended.
 */
#include "agent/bus_poller.h"

#include <QLoggingCategory>

#include "link/line_failure_text.h"
#include "model/register_map.h"
#include "model/requests.h"
#include "protocol/byte_view.h"
#include "protocol/frame.h"
#include "protocol/reply_check.h"
#include "protocol/reply_views.h"
#include "protocol/requests.h"

Q_LOGGING_CATEGORY(lcBus, "pv28d4n.agent.bus")

namespace agent {

namespace {

constexpr std::chrono::milliseconds kBusyWindow(10'000);
constexpr std::chrono::milliseconds kBusyReportEvery(1000);

PollSchedule::TimePoint Now()
{
    return PollSchedule::Clock::now();
}

// One entry per sensor in the order of the file: the schedule, requests_ and config_.sensors share
// the same index.
std::vector<std::chrono::milliseconds> Intervals(const BusConfig& config)
{
    std::vector<std::chrono::milliseconds> intervals;
    for (const SensorConfig& sensor : config.sensors)
        intervals.emplace_back(sensor.intervalMs);
    return intervals;
}

// The request carries the reply it expects, worked out from the same frame, so the two cannot
// drift apart.
master::Request MeasuredValuesRead(int address)
{
    const protocol::Frame frame = protocol::AssembleFrame(
        model::PollBody(static_cast<std::uint8_t>(address), protocol::kReadHoldingRegisters, 0, model::kShownValueCount));
    return {protocol::CopyBytes<QByteArray>(frame), model::ExpectedReplyTo(frame)};
}

// How long a lost line may stay away before its sensors are called unavailable: about as long as
// the quickest sensor would need to fail by itself. With sensors at 1000 and 5000 ms, 1000 ms
// counts. The lower bound leaves time for the first reopening; the upper bound is raised to it if
// need be, since std::clamp needs low <= high. Without sensors the longest back-off stands in.
std::chrono::milliseconds LineGrace(const BusConfig& config, const LineReopenDelay& reopen)
{
    std::chrono::milliseconds quickest = PollSchedule::kLongestBackOff;
    for (const SensorConfig& sensor : config.sensors)
        quickest = std::min(quickest, std::chrono::milliseconds(sensor.intervalMs));
    return std::clamp(PollSchedule::kFailuresUntilUnavailable * quickest, 2 * reopen.first, std::max(2 * reopen.first, PollSchedule::kLongestBackOff));
}

master::BusTiming Timing(const BusConfig& config)
{
    master::BusTiming timing;
    timing.baud = config.baud;
    // Without a configured time-out the field stays as BusTiming sets it.
    if (config.timeoutMs)
        timing.timeout = std::chrono::milliseconds(*config.timeoutMs);
    timing.retries = config.retries;
    return timing;
}

// A reply with fewer registers than are published fills only the first ones; the rest keep the
// values a new SensorReading has. The time is that of decoding, by the computer's clock.
SensorReading ReadingFrom(const QByteArray& reply)
{
    const protocol::BlockReplyView block(protocol::ByteView(reply));
    SensorReading reading;
    for (int i = 0; i < kPublishedValueCount && i < block.RegisterCount(); ++i)
        reading.registers[static_cast<std::size_t>(i)] = block.Register(i);
    reading.time = QDateTime::currentDateTime();
    return reading;
}

// What a poll without values got, for the log: "no reply", "exception 02
// (illegal data address)", "a reply with a wrong CRC".
QString PollFailureText(const master::Result& result)
{
    switch (result.outcome) {
    case master::Outcome::NoReply:
        return QStringLiteral("no reply");
    case master::Outcome::Exception: {
        const std::uint8_t code = result.check.exceptionCode.value_or(0);
        const std::string_view meaning = protocol::ExceptionMeaning(code);
        // Two hexadecimal digits, filled with a zero: code 2 reads "exception 02".
        return QStringLiteral("exception %1 (%2)")
            .arg(int(code), 2, 16, QLatin1Char('0'))
            .arg(QString::fromUtf8(meaning.data(), qsizetype(meaning.size())));
    }
    default:
        break;
    }
    // Reached for replies that came but did not pass the check. Only the first fault is named.
    switch (result.check.FirstFault()) {
    case protocol::ReplyFault::Crc:
        return QStringLiteral("a reply with a wrong CRC");
    case protocol::ReplyFault::Address:
        return QStringLiteral("a reply from another address");
    case protocol::ReplyFault::Length:
        return QStringLiteral("a reply of the wrong length");
    default:
        return QStringLiteral("a damaged reply");
    }
}

// A client's request that did not go onto the line, or went with it.
master::Result LineFailedResult(const QByteArray& request, const QString& why)
{
    master::Result result;
    result.request = request;
    result.outcome = master::Outcome::LineFailed;
    result.lineError = why;
    return result;
}

// A COM number is passed on as such, so that it can be looked up at each opening; the line address
// is used only without one.
seriallink::PortName PortNameOf(const BusConfig& config)
{
    if (config.comNumber)
        return {config.comNumber, QString()};
    return {std::nullopt, seriallink::LineAddressText(config.lineAddress)};
}

seriallink::LineSettings LineSettingsOf(const BusConfig& config)
{
    seriallink::LineSettings settings;
    settings.baudRate = config.baud;
    return settings;
}

}  // namespace

// The initialisers read config_, because the parameter has been moved from by then. That needs
// config_ to be declared before schedule_ and opener_ in the class.
BusPoller::BusPoller(BusConfig config, LineReopenDelay reopen, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      reopen_(reopen),
      schedule_(Intervals(config_), Now()),
      busy_(kBusyWindow, Now()),
      opener_(PortNameOf(config_))
{
    for (const SensorConfig& sensor : config_.sensors)
        requests_.push_back(MeasuredValuesRead(sensor.address));
    pollTimer_.setSingleShot(true);
    pollTimer_.setTimerType(Qt::PreciseTimer);
    connect(&pollTimer_, &QTimer::timeout, this, &BusPoller::PollNext);
    opener_.SetReopenDelay(reopen_);
    connect(&opener_, &seriallink::LineOpener::Opened, this, &BusPoller::OnOpened);
    connect(&opener_, &seriallink::LineOpener::OpenFailed, this,
            [this](const seriallink::LineFailure& failure) { OnLineDown(seriallink::LogFailureText(failure)); });
    connect(&opener_, &seriallink::LineOpener::Lost, this,
            [this](const seriallink::LineFailure& failure) { OnLineDown(seriallink::LogFailureText(failure)); });
    lineGrace_.setSingleShot(true);
    lineGrace_.setInterval(LineGrace(config_, reopen_));
    connect(&lineGrace_, &QTimer::timeout, this, &BusPoller::OnLineGraceOver);
    busyTimer_.setInterval(kBusyReportEvery);
    connect(&busyTimer_, &QTimer::timeout, this, &BusPoller::ReportBusyRatio);
}

BusPoller::~BusPoller()
{
    // The master refers to the opener's line: it goes first.
    delete master_;
}

// Polling starts from OnOpened(), not from here. The busy ratio is reported from now on, also
// while the line is closed.
void BusPoller::Start()
{
    busyTimer_.start();
    opener_.Open(LineSettingsOf(config_));
}

QString BusPoller::BusText() const
{
    return QString::fromStdString(config_.name.empty() ? config_.port : config_.name);
}

void BusPoller::OnOpened()
{
    // With a master already in place a second one would share its line, so a repeated signal is
    // ignored.
    if (!opener_.Line() || master_)
        return;
    master_ = new master::ModbusMaster(*opener_.Line(), Timing(config_));
    connect(master_, &master::ModbusMaster::Finished, this, &BusPoller::OnFinished);
    // True also when the line never was open but an earlier attempt was logged as failed, so that
    // the warning gets its "open again".
    const bool again = lineWasUp_ || lineProblemLogged_;
    qCInfo(lcBus, again ? "bus %s: line open again" : "bus %s: line open", qUtf8Printable(BusText()));
    emit LineChanged(true);
    if (again)
        emit LineReopened();
    lineWasUp_ = true;
    lineProblemLogged_ = false;
    lastLineProblem_.clear();
    schedule_.LineUp(Now());
    // Their first poll on the line back says whether they answer; a silent
    // one is mentioned then, once.
    silentSinceLineCame_.clear();
    for (std::size_t sensor = 0; sensor < schedule_.Size(); ++sensor) {
        if (schedule_.State(sensor) == PollSchedule::Availability::Unavailable)
            silentSinceLineCame_.insert(sensor);
    }
    PollNext();
}

// Reached from the opener's signals and from an exchange that failed with the line. One loss can
// come both ways; the one that arrives after a reopening is pending changes nothing.
void BusPoller::OnLineDown(const QString& why)
{
    if (opener_.ReopenPending())
        return;
    const bool wasOpen = master_ != nullptr;
    // The line is dropped before the clients are told, so that a request sent from their handlers
    // finds no master and is not put on the dead line.
    DropLine();
    FailClientsWaiting(why);
    if (wasOpen || !lineProblemLogged_)
        emit LineChanged(false);
    // Not restarted by each failed attempt, so the grace runs from the first failure and does not
    // move away with every retry.
    if (!lineGrace_.isActive())
        lineGrace_.start();
    // Said once when the line goes, and again only when the reason changes,
    // not at every attempt to open it.
    if (wasOpen || !lineProblemLogged_ || why != lastLineProblem_) {
        qCWarning(lcBus, "bus %s: line %s: %s; opening it again by itself", qUtf8Printable(BusText()),
                  wasOpen ? "lost" : "cannot be opened", qUtf8Printable(why));
        lineProblemLogged_ = true;
        lastLineProblem_ = why;
    }
    // The wait grows until a sensor answers again: a server that takes the
    // connection and drops it at once is not hammered either.
    opener_.ReopenLater();
}

void BusPoller::OnLineGraceOver()
{
    // Back in time: from here on each sensor answers for itself.
    if (master_)
        return;
    // Sensors whose state the schedule changes because of the line are announced here; a lost line
    // is not counted as a failed poll for the sensor that was being asked.
    for (const std::size_t sensor : schedule_.LineDown())
        emit AvailabilityChanged(static_cast<int>(sensor), false);
}

// Ends a poll on the line without reporting it. A client's exchange keeps its mark, which
// FailClientsWaiting() needs to answer that client.
void BusPoller::DropLine()
{
    pollTimer_.stop();
    // Answers from before the loss must not be given to clients as if the bus were still there.
    lastPolls_.clear();
    if (inFlight_) {
        busy_.End(Now());
        inFlight_.reset();
    }
    // The master may be the sender of the signal that brought us here. The
    // line stays for the next opening, and the old master hears it no more.
    if (master_) {
        // Disconnected before CancelAll(), so that results of the cancelled exchanges do not come
        // back into OnFinished().
        master_->disconnect(this);
        master_->CancelAll();
        opener_.Line()->disconnect(master_);
        master_->deleteLater();
        master_ = nullptr;
    }
    opener_.Close();
}

// The one place that decides what goes next; it may be called at any time, since it does nothing
// without a line or during an exchange. Each finished exchange has to lead back here, or the bus
// would stand still.
void BusPoller::PollNext()
{
    if (!master_ || inFlight_ || clientInFlight_)
        return;
    const auto now = Now();
    const auto due = schedule_.Next(now);
    // The turns are told whether a sensor is due and choose between it and a waiting client, so
    // that neither is decided on here.
    const gateway::BusTurns::Turn turn = turns_.Next(due.has_value());
    using Kind = gateway::BusTurns::Turn::Kind;
    if (turn.kind == Kind::Client) {
        pollTimer_.stop();
        SendForClient(turn.client);
    } else if (turn.kind == Kind::Poll) {
        SendPoll(*due, now);
    } else {
        // Rounded up, because a timer that fires early would find nothing due: 1.4 ms left gives 2
        // ms. A time already past becomes 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(schedule_.EarliestDue() - now);
        pollTimer_.start(std::max(wait, std::chrono::milliseconds(0)));
    }
}

void BusPoller::SendPoll(std::size_t sensor, PollSchedule::TimePoint now)
{
    // Marked before the signal and before Submit(), so that a call of PollNext() from a handler
    // returns at once.
    inFlight_ = sensor;
    schedule_.Started(sensor, now);
    busy_.Begin(now);
    emit Polled(static_cast<int>(sensor));
    // A sensor that is known not to answer gets one try a poll: its retries
    // would take line time from the sensors that do answer.
    master::Request request = requests_[sensor];
    request.once = schedule_.State(sensor) == PollSchedule::Availability::Unavailable;
    master_->Submit(request);
}

void BusPoller::SendForClient(int client)
{
    // A turn without a stored request must not stall the bus, so the next turn is taken instead.
    const auto waiting = clientRequests_.find(client);
    if (waiting == clientRequests_.end()) {
        PollNext();
        return;
    }
    master::Request request = waiting->second;
    clientRequests_.erase(waiting);
    // A client's request is sent once, without the bus's configured retries.
    request.once = true;
    clientInFlight_ = client;
    // Kept because a lost line leaves no result to take the request from; FailClientsWaiting()
    // puts these bytes into the one it makes.
    clientBytesOnLine_ = request.bytes;
    busy_.Begin(Now());
    master_->Submit(request);
}

// Numbers are not used again, so a late result cannot reach a client that connected afterwards.
int BusPoller::AddClient()
{
    const int client = nextClient_++;
    turns_.Connect(client);
    return client;
}

// An exchange already on the line goes on and keeps the bus taken until it ends; its result is
// then dropped because the client is no longer connected.
void BusPoller::RemoveClient(int client)
{
    clientRequests_.erase(client);
    turns_.Disconnect(client);
}

// Holds one waiting request per client: a second one before the first went out replaces it. A
// client that was not added, or was removed, is ignored.
void BusPoller::SubmitForClient(int client, const master::Request& request)
{
    if (!turns_.Connected(client))
        return;
    if (!master_) {
        const master::Result result = LineFailedResult(request.bytes, lastLineProblem_);
        // Queued, so that the caller has returned before it gets the failure. The client may be
        // gone by then, hence the second check.
        QMetaObject::invokeMethod(this, [this, client, result] {
            if (turns_.Connected(client))
                emit ClientFinished(client, result);
        }, Qt::QueuedConnection);
        return;
    }
    clientRequests_[client] = request;
    turns_.RequestWaiting(client);
    PollNext();
}

// Nothing when the age has reached the limit: with 200 ms, a poll 199 ms old is used and one 200
// ms old is not. A limit of 0 therefore never gives a result.
std::optional<BusPoller::PollExchange> BusPoller::RecentPoll(int address, std::chrono::milliseconds maxAge) const
{
    const auto found = lastPolls_.find(address);
    if (found == lastPolls_.end() || Now() - found->second.time >= maxAge)
        return std::nullopt;
    return found->second.exchange;
}

void BusPoller::ForgetPoll(int address)
{
    // Address 0 is the Modbus broadcast, which may concern every sensor, so all stored polls go.
    if (address == 0)
        lastPolls_.clear();
    else
        lastPolls_.erase(address);
}

// Needs clientInFlight_ to be set, which OnFinished() checks. The mark is cleared before the
// signal, so the client may send its next request from the handler.
void BusPoller::OnClientFinished(const master::Result& result)
{
    const int client = *clientInFlight_;
    clientInFlight_.reset();
    busy_.End(Now());
    if (turns_.Connected(client))
        emit ClientFinished(client, result);
    // The client has its result by now and its mark is gone, so OnLineDown() answers only the
    // others that wait.
    if (result.outcome == master::Outcome::LineFailed) {
        OnLineDown(result.lineError);
        return;
    }
    if (nextConfig_)
        TakeSensors(*nextConfig_);
    else
        PollNext();
}

// The clients are collected and the state is cleared before the first signal, because a handler
// may submit or remove clients and so change clientRequests_ during the loop. Whether a client is
// still connected is asked just before its turn for the same reason.
void BusPoller::FailClientsWaiting(const QString& why)
{
    std::vector<std::pair<int, QByteArray>> failed;
    if (clientInFlight_) {
        failed.emplace_back(*clientInFlight_, clientBytesOnLine_);
        clientInFlight_.reset();
        busy_.End(Now());
    }
    for (const auto& [client, request] : clientRequests_)
        failed.emplace_back(client, request.bytes);
    clientRequests_.clear();
    turns_.ForgetWaiting();
    for (const auto& [client, bytes] : failed) {
        if (turns_.Connected(client))
            emit ClientFinished(client, LineFailedResult(bytes, why));
    }
}

// Tells by the marks whose result this is. With neither set it belongs to an exchange already
// given up and is ignored.
void BusPoller::OnFinished(const master::Result& result)
{
    if (clientInFlight_) {
        OnClientFinished(result);
        return;
    }
    if (!inFlight_)
        return;
    // inFlight_ is still set here on purpose: DropLine() uses it to end the busy time.
    if (result.outcome == master::Outcome::LineFailed) {
        OnLineDown(result.lineError);
        return;
    }
    const std::size_t sensor = *inFlight_;
    const int index = static_cast<int>(sensor);
    inFlight_.reset();
    busy_.End(Now());
    ReportResult(sensor, index, result);
    if (nextConfig_)
        TakeSensors(*nextConfig_);
    else
        PollNext();
}

void BusPoller::ReportResult(std::size_t sensor, int index, const master::Result& result)
{
    const SensorConfig& config = config_.sensors[sensor];
    // The first try is not a retry: 3 tries are reported as 2.
    if (result.tries > 1)
        emit Retried(index, result.tries - 1);
    if (result.outcome == master::Outcome::Answered) {
        // Stored with its request, so that a client's read can be matched against what was asked.
        // A failed poll removes the entry again, so clients do not get values from a sensor that
        // has stopped answering.
        lastPolls_[config.address] = {{result.request, result.reply}, Now()};
        opener_.ResetReopenDelay();
        silentSinceLineCame_.erase(sensor);
        emit Answered(index, ReadingFrom(result.reply), result.latency);
        // Read before schedule_.Answered() can change it. A sensor that answers for the first time
        // is announced as available, but not logged as answering "again".
        const bool wasUnavailable = schedule_.State(sensor) == PollSchedule::Availability::Unavailable;
        if (schedule_.Answered(sensor)) {
            if (wasUnavailable)
                qCInfo(lcBus, "sensor %s (address %d on %s) answers again", config.name.c_str(), config.address, qUtf8Printable(BusText()));
            emit AvailabilityChanged(index, true);
        }
    } else {
        lastPolls_.erase(config.address);
        emit Failed(index, result.outcome);
        if (schedule_.Failed(sensor)) {
            qCWarning(lcBus, "sensor %s (address %d on %s) unavailable: no values in %d polls in a row (the last: %s); polled less often until it answers",
                      config.name.c_str(), config.address, qUtf8Printable(BusText()), PollSchedule::kFailuresUntilUnavailable,
                      qUtf8Printable(PollFailureText(result)));
            emit AvailabilityChanged(index, false);
        } else if (silentSinceLineCame_.erase(sensor) > 0) {
            // erase() returns 1 only the first time, so a sensor that stays silent is mentioned
            // once after the line came back and not at each poll.
            qCWarning(lcBus, "sensor %s (address %d on %s) still unavailable after the line came back: %s", config.name.c_str(), config.address,
                      qUtf8Printable(BusText()), qUtf8Printable(PollFailureText(result)));
        }
    }
}

// During an exchange the change has to wait, because the result is matched to a sensor by its
// index in the present list. A second call before then replaces the first.
void BusPoller::ReplaceSensors(const BusConfig& config)
{
    if (inFlight_ || clientInFlight_)
        nextConfig_ = config;
    else
        TakeSensors(config);
}

// Takes its argument by value: callers pass *nextConfig_, which the first statement resets.
void BusPoller::TakeSensors(BusConfig config)
{
    nextConfig_.reset();
    pollTimer_.stop();
    config_ = std::move(config);
    // All that goes by sensor index is built anew with the list: schedule, requests and the set of
    // silent sensors. The line and the master stay as they are, so a change of port, rate,
    // time-out or retries does not take effect here.
    schedule_ = PollSchedule(Intervals(config_), Now());
    requests_.clear();
    for (const SensorConfig& sensor : config_.sensors)
        requests_.push_back(MeasuredValuesRead(sensor.address));
    silentSinceLineCame_.clear();
    lastPolls_.clear();
    lineGrace_.setInterval(LineGrace(config_, reopen_));
    PollNext();
}

// Reported every second over a window of ten, so one long exchange shows in several reports.
void BusPoller::ReportBusyRatio()
{
    emit BusyRatioMeasured(busy_.Ratio(Now()));
}

}  // namespace agent
