#include "sensor_search/sensor_search.h"

#include "sensor_search/address_reply.h"

namespace sensorsearch {

SensorSearch::SensorSearch(QObject* parent) : QObject(parent)
{
    tryTimer_.setSingleShot(true);
    connect(&tryTimer_, &QTimer::timeout, this, &SensorSearch::OnTryTimedOut);
    connect(&port_, &QSerialPort::readyRead, this, &SensorSearch::OnReadyRead);
}

void SensorSearch::Start(const QList<SearchPort>& ports, int marginMs)
{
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
    while (running_ && portIndex_ < ports_.size()) {
        const int baud = SearchRates().at(rateIndex_);
        if (OpenAtRate(ports_.at(portIndex_), baud)) {
            received_.clear();
            port_.write(AddressQuery());
            tryTimer_.start(TryTimeMs(baud, marginMs_));
            return;
        }
        FinishPort();
    }
    if (running_)
        Finish(false);
}

bool SensorSearch::OpenAtRate(const SearchPort& port, int baud)
{
    if (port_.isOpen())
        port_.close();
    port_.setPortName(port.device);
    port_.setBaudRate(baud);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadWrite))
        return false;
    port_.clear();
    return true;
}

void SensorSearch::OnReadyRead()
{
    received_.append(port_.readAll());
    const auto address = AddressFromReply(received_);
    if (!running_ || !address)
        return;
    tryTimer_.stop();
    const SearchPort& port = ports_.at(portIndex_);
    emit Found({port.comEntry, port.device, SearchRates().at(rateIndex_), *address});
    FinishPort();
    // Not from inside the port's own signal: the next try closes it.
    QTimer::singleShot(0, this, &SensorSearch::NextTry);
}

void SensorSearch::OnTryTimedOut()
{
    if (!running_)
        return;
    ++done_;
    if (++rateIndex_ >= SearchRates().size()) {
        rateIndex_ = 0;
        ++portIndex_;
    }
    emit Progress(done_, total_);
    NextTry();
}

// The rates of this port not yet tried count as done.
void SensorSearch::FinishPort()
{
    done_ += static_cast<int>(SearchRates().size()) - rateIndex_;
    rateIndex_ = 0;
    ++portIndex_;
    emit Progress(done_, total_);
}

void SensorSearch::Finish(bool cancelled)
{
    running_ = false;
    tryTimer_.stop();
    if (port_.isOpen())
        port_.close();
    emit Finished(cancelled);
}

}  // namespace sensorsearch
