#include "link/ms_comm.h"

#include <QTimer>

#include "link/open_failure.h"
#include "link/port_resolver.h"
#include "link/serial_log.h"
#include "protocol/line_time.h"

namespace seriallink {

MSComm::MSComm(QObject* parent) : SerialComponent(parent), returnWatch_(new QTimer(this))
{
    returnWatch_->setInterval(kReturnWatchMs);
    connect(returnWatch_, &QTimer::timeout, this, &MSComm::LookForReturnedDevice);
}

MSComm::~MSComm()
{
    if (line_)
        line_->disconnect(this);
}

bool MSComm::SetCommPort(int port)
{
    if (PortOpen()) {
        lastError_ = tr("串口已打开，不能更换端口");
        return false;
    }
    if (port < 1 || port > 255) {
        lastError_ = tr("端口号 %1 无效").arg(port);
        return false;
    }
    // A lost device is waited for only while its COM entry is the one chosen.
    if (port != commPort_)
        returnWatch_->stop();
    commPort_ = port;
    return true;
}

bool MSComm::SetSettings(const QString& settings)
{
    const auto line = ParseLineSettings(settings);
    if (!line) {
        lastError_ = tr("串口参数 \"%1\" 无效").arg(settings);
        return false;
    }
    if (PortOpen() && !line_->ApplySettings(*line)) {
        lastError_ = line_->ErrorString();
        line_->ApplySettings(*ParseLineSettings(settings_));
        return false;
    }
    settings_ = settings;
    ArmReadThreshold();
    return true;
}

bool MSComm::PortOpen() const
{
    return line_ && line_->IsOpen();
}

bool MSComm::SetPortOpen(bool open)
{
    if (open == PortOpen())
        return true;
    if (!open) {
        ClosePort();
        return true;
    }
    return OpenPort();
}

bool MSComm::OpenPort()
{
    const QString address = DeviceForComPort(commPort_);
    if (address.isEmpty()) {
        lastError_ = tr("找不到 COM%1 对应的串口设备").arg(commPort_);
        RecordOpenFailure(address, OpenFailureText(OpenFailureKind::NoSuchDevice, commPort_, QString()));
        return false;
    }
    if (!UseLineFor(address))
        return false;
    ResetReceive();
    openingAtOnce_ = true;
    line_->Open(*ParseLineSettings(settings_));
    openingAtOnce_ = false;
    if (!line_->IsOpen())
        return false;
    returnWatch_->stop();
    return true;
}

// The line is made afresh when the entry names another address, so that a
// device that came back under another name counts as a new line.
bool MSComm::UseLineFor(const QString& addressText)
{
    if (line_ && lineAddressText_ == addressText)
        return true;
    const ParsedLineAddress parsed = ParseLineAddress(addressText);
    if (!parsed.Ok()) {
        lastError_ = QStringLiteral("COM%1: %2").arg(commPort_).arg(parsed.error);
        RecordOpenFailure(addressText, LineFailureText(parsed.address, {LineFailureKind::Malformed, parsed.error}, commPort_));
        return false;
    }
    if (line_) {
        line_->disconnect(this);
        line_->Close();
        // It may be the line whose signal we are handling.
        line_->setParent(nullptr);
        line_->deleteLater();
    }
    line_ = MakeByteLine(parsed.address, this);
    lineAddressText_ = addressText;
    connect(line_, &ByteLine::Opened, this, &MSComm::OnLineOpened);
    connect(line_, &ByteLine::OpenFailed, this, &MSComm::OnLineOpenFailed);
    connect(line_, &ByteLine::BytesArrived, this, &MSComm::OnBytesArrived);
    connect(line_, &ByteLine::Lost, this, &MSComm::OnLineLost);
    return true;
}

void MSComm::OnLineOpened()
{
    openFailures_.remove(commPort_);
    ArmReadThreshold();
}

// A connection that could not be made after the port counted as open is a
// lost line.
void MSComm::OnLineOpenFailed(const LineFailure& failure)
{
    lastError_ = QStringLiteral("COM%1 (%2): %3").arg(commPort_).arg(lineAddressText_, failure.text);
    qCWarning(lcSerial) << "open failed:" << lastError_;
    RecordOpenFailure(lineAddressText_, LineFailureText(line_->Address(), failure, commPort_));
    if (openingAtOnce_)
        return;
    ResetReceive();
    returnWatch_->start();
    Raise(comEventDeviceLost);
}

void MSComm::OnLineLost()
{
    lastError_ = tr("COM%1 的串口设备已断开").arg(commPort_);
    ClosePort();
    returnWatch_->start();
    Raise(comEventDeviceLost);
}

void MSComm::RecordOpenFailure(const QString& device, const QString& text)
{
    openFailures_.insert(commPort_, {device, text});
}

QString MSComm::OpenFailureNote(int commPort, const QString& device) const
{
    const auto failure = openFailures_.constFind(commPort);
    if (failure == openFailures_.cend() || failure->device != device)
        return {};
    return failure->text;
}

void MSComm::ClosePort()
{
    if (line_)
        line_->Close();
    ResetReceive();
}

// The entry is resolved afresh each time, so a device that comes back under
// another name that PV28D4N_COM<n> or the port order gives the entry counts too.
void MSComm::LookForReturnedDevice()
{
    if (PortOpen()) {
        returnWatch_->stop();
        return;
    }
    const QString address = DeviceForComPort(commPort_);
    if (address.isEmpty() || !UseLineFor(address))
        return;
    if (line_->Returned())
        emit DeviceReturned();
}

bool MSComm::Output(const QByteArray& bytes)
{
    if (!PortOpen()) {
        lastError_ = tr("串口未打开");
        return false;
    }
    // Written from the event loop, so that an error of the line is never
    // delivered in the middle of the caller's send.
    qCDebug(lcSerial) << "out" << bytes.toHex(' ');
    if (!line_->Write(bytes)) {
        lastError_ = line_->ErrorString();
        qCWarning(lcSerial) << "write failed:" << lastError_;
        return false;
    }
    HoldReadsForLineTime(bytes.size());
    return true;
}

void MSComm::SetOutBufferCount(int count)
{
    if (count == 0 && PortOpen())
        line_->DiscardOutput();
}

int MSComm::OutBufferCount() const
{
    return line_ ? static_cast<int>(line_->BytesToWrite()) : 0;
}

// The reply to a request cannot be complete before the request and the
// missing bytes have crossed the line at its rate; the line need not wake us
// sooner than that, less two characters and a millisecond.
void MSComm::HoldReadsForLineTime(qsizetype requestBytes)
{
    const auto line = ParseLineSettings(settings_);
    const int missing = rThreshold_ - InBufferCount();
    if (!line || missing <= 2)
        return;
    const auto hold = protocol::LineTime(static_cast<std::size_t>(requestBytes + missing - 2), line->baudRate);
    line_->HoldReads(std::chrono::ceil<std::chrono::milliseconds>(hold) - std::chrono::milliseconds(1));
}

}  // namespace seriallink
