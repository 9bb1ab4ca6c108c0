/*
 * Runs the search as a chain of event-loop steps. NextTry opens the current port or, when it is
 * already open, sends the query at the next rate; the outcome moves portIndex_ and rateIndex_ on
 * and starts the timer for the next step. Opener and master are kept for all rates of one port and
 * dropped together in ClosePort. The chain ends in Finish, once the ports run out or on Cancel.
 */
#include "sensor_search/sensor_search.h"

#include "link/line_opener.h"
#include "master/modbus_master.h"
#include "protocol/reply_views.h"
#include "model/requests.h"
#include "sensor_search/address_reply.h"

namespace sensorsearch {

namespace {

master::Request QueryRequest()
{
    const protocol::Frame frame = protocol::AssembleFrame(model::AddressQueryBody());
    master::Request request{AddressQuery(), model::ExpectedReplyTo(frame)};
    return request;
}

}  // namespace

SensorSearch::SensorSearch(QObject* parent) : QObject(parent)
{
    // Single shot, as each outcome starts it anew; the zero interval lets the current signal
    // handler return first.
    nextTry_.setSingleShot(true);
    nextTry_.setInterval(0);
    connect(&nextTry_, &QTimer::timeout, this, &SensorSearch::NextTry);
}

SensorSearch::~SensorSearch()
{
    ClosePort();
}

void SensorSearch::Start(const QList<SearchPort>& ports, int marginMs)
{
    // A search still running ends first and emits Finished(true) before the new state is set.
    Cancel();
    ports_ = ports;
    marginMs_ = marginMs;
    portIndex_ = 0;
    rateIndex_ = 0;
    done_ = 0;
    total_ = static_cast<int>(ports_.size() * SearchRates().size());
    running_ = true;
    emit Progress(done_, total_);
    NextTry();
}

void SensorSearch::Cancel()
{
    if (running_)
        Finish(true);
}

void SensorSearch::NextTry()
{
    // A slot of Found may cancel the search, and OnQueryDone still starts the timer afterwards;
    // that late step ends here.
    if (!running_)
        return;
    if (portIndex_ >= ports_.size()) {
        Finish(false);
        return;
    }
    if (opener_)
        SendQuery();
    else
        OpenPort();
}

// The query goes out once the line is open: at once for a device, after the
// connection for a serial device server.
void SensorSearch::OpenPort()
{
    opener_ = new seriallink::LineOpener({std::nullopt, ports_.at(portIndex_).device}, this);
    connect(opener_, &seriallink::LineOpener::Opened, this, &SensorSearch::SendQuery);
    connect(opener_, &seriallink::LineOpener::OpenFailed, this, &SensorSearch::OnOpenFailed);
    seriallink::LineSettings settings;
    settings.baudRate = SearchRates().at(rateIndex_);
    opener_->Open(settings);
}

void SensorSearch::SendQuery()
{
    if (!running_ || !opener_)
        return;
    const int baud = SearchRates().at(rateIndex_);
    seriallink::ByteLine* line = opener_->Line();
    seriallink::LineSettings settings;
    settings.baudRate = baud;
    // The opener was given only the port's first rate, so each later rate reaches the open line
    // here.
    line->ApplySettings(settings);
    // A sensor that is there answers the first query.
    const master::BusTiming timing = master::SingleTryTiming(baud, std::chrono::milliseconds(marginMs_));
    if (!master_) {
        // The line is the parent, so the master is destroyed with it and needs no deletion of its
        // own.
        master_ = new master::ModbusMaster(*line, timing, line);
        connect(master_, &master::ModbusMaster::Finished, this, &SensorSearch::OnQueryDone);
    }
    master_->SetTiming(timing);
    master_->Submit(QueryRequest());
}

void SensorSearch::OnOpenFailed()
{
    ClosePort();
    FinishPort();
    nextTry_.start();
}

void SensorSearch::OnQueryDone(const master::Result& result)
{
    if (!running_)
        return;
    if (result.outcome == master::Outcome::LineFailed) {
        // A line that fails during a query is treated like one that did not open: its remaining
        // rates are skipped.
        OnOpenFailed();
        return;
    }
    if (result.outcome == master::Outcome::Answered) {
        const SearchPort& port = ports_.at(portIndex_);
        const auto address = protocol::ReportedAddress(
            {reinterpret_cast<const std::uint8_t*>(result.reply.constData()), static_cast<std::size_t>(result.reply.size())});
        // Sent before FinishPort, which resets rateIndex_ and moves portIndex_ on; both still name
        // the answering try here.
        emit Found({port.comEntry, port.device, SearchRates().at(rateIndex_), address.value_or(0)});
        ClosePort();
        FinishPort();
        nextTry_.start();
        return;
    }
    ++done_;
    if (++rateIndex_ >= SearchRates().size()) {
        rateIndex_ = 0;
        ++portIndex_;
        ClosePort();
    }
    emit Progress(done_, total_);
    nextTry_.start();
}

void SensorSearch::ClosePort()
{
    if (!opener_)
        return;
    // Signals are cut before cancelling and closing, so nothing emitted by those calls can
    // re-enter the search.
    opener_->disconnect(this);
    if (master_) {
        master_->disconnect(this);
        master_->CancelAll();
    }
    opener_->Close();
    // Its line may be the one whose signal is being handled; the master goes with the line.
    opener_->deleteLater();
    // Null pointers make a second ClosePort harmless and tell NextTry to open the next port.
    opener_ = nullptr;
    master_ = nullptr;
}

// The rates of this port not yet tried count as done.
void SensorSearch::FinishPort()
{
    // With six rates and an answer at index 2, two tries were already counted and the other four
    // are added here.
    done_ += static_cast<int>(SearchRates().size()) - rateIndex_;
    rateIndex_ = 0;
    ++portIndex_;
    emit Progress(done_, total_);
}

void SensorSearch::Finish(bool cancelled)
{
    // Cleared before Finished is emitted, so a slot sees Running() as false and may start a new
    // search.
    running_ = false;
    nextTry_.stop();
    ClosePort();
    emit Finished(cancelled);
}

}  // namespace sensorsearch
