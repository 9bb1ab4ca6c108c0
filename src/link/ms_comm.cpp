#include "link/ms_comm.h"

#include <QTimer>

#include "link/line_failure_text.h"
#include "link/serial_log.h"
#include "protocol/line_time.h"

namespace seriallink {

MSComm::MSComm(QObject* parent)
    : SerialComponent(parent), opener_(new LineOpener({commPort_, QString()}, this)), returnWatch_(new QTimer(this))
{
    connect(opener_, &LineOpener::Opened, this, &MSComm::OnLineOpened);
    connect(opener_, &LineOpener::OpenFailed, this, &MSComm::OnLineOpenFailed);
    connect(opener_, &LineOpener::BytesArrived, this, &MSComm::OnBytesArrived);
    connect(opener_, &LineOpener::Lost, this, &MSComm::OnLineLost);
    returnWatch_->setInterval(kReturnWatchMs);
    connect(returnWatch_, &QTimer::timeout, this, &MSComm::LookForReturnedDevice);
}

MSComm::~MSComm()
{
    opener_->disconnect(this);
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
    opener_->SetPort({port, QString()});
    return true;
}

bool MSComm::SetSettings(const QString& settings)
{
    const auto line = ParseLineSettings(settings);
    if (!line) {
        lastError_ = tr("串口参数 \"%1\" 无效").arg(settings);
        return false;
    }
    if (PortOpen() && !Line()->ApplySettings(*line)) {
        lastError_ = Line()->ErrorString();
        Line()->ApplySettings(*ParseLineSettings(settings_));
        return false;
    }
    settings_ = settings;
    ArmReadThreshold();
    return true;
}

bool MSComm::PortOpen() const
{
    return Line() && Line()->IsOpen();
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
    const PortLine port = opener_->PrepareLine();
    if (port.failure) {
        NotePortFailure(port);
        return false;
    }
    ResetReceive();
    openingAtOnce_ = true;
    opener_->OpenLine(*ParseLineSettings(settings_));
    openingAtOnce_ = false;
    if (!PortOpen())
        return false;
    returnWatch_->stop();
    return true;
}

// The entry stands for no device, or for an address that cannot be read.
void MSComm::NotePortFailure(const PortLine& port)
{
    if (port.failure->kind == LineFailureKind::NoSuchPort)
        lastError_ = tr("找不到 COM%1 对应的串口设备").arg(commPort_);
    else
        lastError_ = QStringLiteral("COM%1: %2").arg(commPort_).arg(port.failure->text);
    RecordOpenFailure(port.addressText, WindowFailureText(port.address, *port.failure, commPort_));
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
    lastError_ = QStringLiteral("COM%1 (%2): %3").arg(commPort_).arg(opener_->AddressText(), failure.text);
    qCWarning(lcSerial) << "open failed:" << lastError_;
    RecordOpenFailure(opener_->AddressText(), WindowFailureText(Line()->Address(), failure, commPort_));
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
    opener_->Close();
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
    const PortLine port = opener_->PrepareLine();
    if (port.failure) {
        if (port.failure->kind == LineFailureKind::Unreadable)
            NotePortFailure(port);
        return;
    }
    if (Line()->Returned())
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
    if (!Line()->Write(bytes)) {
        lastError_ = Line()->ErrorString();
        qCWarning(lcSerial) << "write failed:" << lastError_;
        return false;
    }
    HoldReadsForLineTime(bytes.size());
    return true;
}

void MSComm::SetOutBufferCount(int count)
{
    if (count == 0 && PortOpen())
        Line()->DiscardOutput();
}

int MSComm::OutBufferCount() const
{
    return Line() ? static_cast<int>(Line()->BytesToWrite()) : 0;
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
    Line()->HoldReads(std::chrono::ceil<std::chrono::milliseconds>(hold) - std::chrono::milliseconds(1));
}

}  // namespace seriallink
