#include "sensor/cyclic_polling.h"

#include "exchange/box_numbers.h"
#include "protocol/numeric_text.h"

namespace sensor {

namespace {
using exchange::control::DataLength;
using exchange::control::EventCounter;
using exchange::control::PollCounter;

constexpr double kMinInterval = 50;
constexpr double kMaxInterval = 60000;
constexpr double PollCounterLimit = 65535;
}  // namespace

CyclicPolling::CyclicPolling(exchange::Panel& panel, exchange::WindowState& state, std::function<void()> singlePoll)
    : panel_(panel), state_(state), singlePoll_(std::move(singlePoll))
{
    timer_.setInterval(0);
    timer_.setTimerType(Qt::PreciseTimer);
}

void CyclicPolling::Start()
{
    // Both counters restart even when the interval is then refused.
    panel_.SetText(PollCounter, QStringLiteral("1"));
    state_.RxEventCount = 1;
    panel_.SetText(EventCounter, QStringLiteral("1"));

    const auto interval = exchange::BoxNumber(panel_, exchange::control::TimerInterval);
    if (!interval) {
        panel_.ShowMessage(kIntervalNotNumericMessage);
        return;
    }
    const double whole = protocol::IntegerPart(*interval);
    if (whole < kMinInterval || whole > kMaxInterval) {
        panel_.ShowMessage(kIntervalRangeMessage);
        return;
    }
    timer_.start(static_cast<int>(protocol::RoundHalfEven(*interval)));
}

void CyclicPolling::Stop()
{
    timer_.stop();
}

void CyclicPolling::Tick()
{
    // The next tick comes a whole interval after this one: a tick that came
    // late must not pull the next one early, or that poll would throw away
    // the reply this one is still waiting for.
    if (timer_.isActive())
        timer_.start();
    if (!exchange::BoxNumber(panel_, DataLength))
        panel_.SetText(DataLength, QStringLiteral("1"));
    if (PollCount() > PollCounterLimit)
        panel_.SetText(PollCounter, QStringLiteral("0"));
    if (!state_.PortReady)
        return;
    panel_.SetText(PollCounter, QString::number(static_cast<qint64>(PollCount()) + 1));
    singlePoll_();
}

double CyclicPolling::PollCount() const
{
    // The caption is only ever written by the cycle; anything unreadable counts as 0.
    const auto count = exchange::TextNumber(panel_.Text(PollCounter));
    return count ? protocol::IntegerPart(*count) : 0;
}

}  // namespace sensor
