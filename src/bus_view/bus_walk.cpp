/*
 * Reads the measured values of a list of addresses in turn, on a line it opens itself. Once the
 * line is open, nextRead_ triggers ReadNext, which takes an address from the plan and submits one
 * read; OnResult reports the outcome to the plan and to listeners and starts the timer again.
 * reading_ is the address under way, or 0 between reads. A failed line is closed and reopened
 * later, and OnOpened picks the walk up again.
 */
#include "bus_view/bus_walk.h"

#include "link/line_failure_text.h"
#include "master/modbus_master.h"
#include "model/register_map.h"
#include "model/requests.h"
#include "protocol/byte_view.h"
#include "protocol/frame.h"
#include "protocol/reply_views.h"
#include "protocol/requests.h"

namespace busview {

namespace {

master::Request MeasuredValuesRead(int address)
{
    const protocol::Frame frame = protocol::AssembleFrame(
        model::PollBody(static_cast<std::uint8_t>(address), protocol::kReadHoldingRegisters, 0, model::kShownValueCount));
    return {protocol::CopyBytes<QByteArray>(frame), model::ExpectedReplyTo(frame)};
}

model::Reading ReadingFrom(const QByteArray& reply)
{
    const protocol::BlockReplyView block(protocol::ByteView(reply));
    model::Reading reading;
    // A reply with fewer registers fills only those it has, and extra ones are ignored.
    for (int i = 0; i < model::kShownValueCount && i < block.RegisterCount(); ++i)
        reading.registers[static_cast<std::size_t>(i)] = block.Register(i);
    reading.time = QDateTime::currentDateTime();
    return reading;
}

}  // namespace

BusWalk::BusWalk(QObject* parent) : QObject(parent)
{
    nextRead_.setSingleShot(true);
    // Zero delay still goes through the event loop, so a read is not submitted from inside the
    // handler of the one before.
    nextRead_.setInterval(0);
    connect(&nextRead_, &QTimer::timeout, this, &BusWalk::ReadNext);
}

BusWalk::~BusWalk()
{
    Stop();
}

void BusWalk::Start(const seriallink::PortName& port, int baud, const std::vector<int>& addresses, int marginMs)
{
    // Ends a walk still running, so that its opener is not left behind with the line.
    Stop();
    plan_ = RefreshPlan(addresses);
    baud_ = baud;
    marginMs_ = marginMs;
    running_ = true;
    opener_ = new seriallink::LineOpener(port, this);
    connect(opener_, &seriallink::LineOpener::Opened, this, &BusWalk::OnOpened);
    connect(opener_, &seriallink::LineOpener::OpenFailed, this, &BusWalk::OnLineFailure);
    connect(opener_, &seriallink::LineOpener::Lost, this, &BusWalk::OnLineFailure);
    seriallink::LineSettings settings;
    settings.baudRate = baud;
    opener_->Open(settings);
}

void BusWalk::Stop()
{
    running_ = false;
    reading_ = 0;
    nextRead_.stop();
    if (!opener_)
        return;
    // Signals are cut before the cancel and the close, so nothing sent out while shutting down
    // comes back into this object.
    opener_->disconnect(this);
    if (master_) {
        master_->disconnect(this);
        master_->CancelAll();
    }
    opener_->Close();
    // Its line may be the one whose signal is being handled; the master goes with the line.
    opener_->deleteLater();
    opener_ = nullptr;
    master_ = nullptr;
    masterLine_ = nullptr;
}

void BusWalk::OnOpened()
{
    if (!running_)
        return;
    opener_->ResetReopenDelay();
    seriallink::ByteLine* line = opener_->Line();
    // The opener may hand back the same line after a reopen; its master is then kept, as a second
    // one would compete with it for the line.
    if (line != masterLine_) {
        const master::BusTiming timing = master::SingleTryTiming(baud_, std::chrono::milliseconds(marginMs_));
        master_ = new master::ModbusMaster(*line, timing, line);
        connect(master_, &master::ModbusMaster::Finished, this, &BusWalk::OnResult);
        masterLine_ = line;
    }
    emit LineOpened();
    if (!reading_)
        nextRead_.start();
}

void BusWalk::OnLineFailure(const seriallink::LineFailure& failure)
{
    const seriallink::PortLine resolved = seriallink::ResolvePort(opener_->Port());
    LineFailed(seriallink::WindowFailureText(resolved.address, failure, opener_->Port().comNumber.value_or(0)));
}

void BusWalk::LineFailed(const QString& why)
{
    if (!running_)
        return;
    // The read under way is tried again once the line is back.
    reading_ = 0;
    nextRead_.stop();
    // reading_ is already 0, so OnResult drops a result that comes out of this cancel.
    if (master_)
        master_->CancelAll();
    opener_->Close();
    emit LineDown(why);
    opener_->ReopenLater();
}

void BusWalk::ReadNext()
{
    // The timer may have been started after a slot of LineOpened called Stop, so the state is
    // checked again here.
    if (!running_ || !master_ || plan_.Empty())
        return;
    reading_ = plan_.Next();
    master_->Submit(MeasuredValuesRead(reading_));
}

void BusWalk::OnResult(const master::Result& result)
{
    if (!running_ || !reading_)
        return;
    const int address = reading_;
    reading_ = 0;
    // A line failure says nothing about the sensor, so the plan counts neither an answer nor a
    // miss.
    if (result.outcome == master::Outcome::LineFailed) {
        LineFailed(result.lineError);
        return;
    }
    // Started before the signals go out, so that a Stop called from a slot also stops this timer.
    nextRead_.start();
    if (result.outcome == master::Outcome::Answered) {
        plan_.Answered(address);
        emit Answered(address, ReadingFrom(result.reply));
    } else {
        // The plan is told first, so the Answering value sent out already takes this miss into
        // account.
        plan_.Missed(address);
        emit Missed(address, plan_.Answering(address));
    }
}

}  // namespace busview
