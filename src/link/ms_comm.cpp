#include "link/ms_comm.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QStringList>
#include <algorithm>
#include <optional>
#include <sys/ioctl.h>
#include <termios.h>

#include "link/open_failure.h"
#include "link/port_resolver.h"
#include "link/serial_log.h"
#include "protocol/line_time.h"

namespace seriallink {

namespace {

struct LineSettings {
    qint32 baudRate = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

std::optional<QSerialPort::Parity> ParseParity(const QString& text)
{
    static const struct {
        QChar letter;
        QSerialPort::Parity parity;
    } kParities[] = {
        {u'N', QSerialPort::NoParity},   {u'E', QSerialPort::EvenParity},  {u'O', QSerialPort::OddParity},
        {u'M', QSerialPort::MarkParity}, {u'S', QSerialPort::SpaceParity},
    };
    if (text.size() != 1)
        return std::nullopt;
    for (const auto& entry : kParities) {
        if (text.at(0).toUpper() == entry.letter)
            return entry.parity;
    }
    return std::nullopt;
}

std::optional<QSerialPort::StopBits> ParseStopBits(const QString& text)
{
    if (text == QLatin1String("1"))
        return QSerialPort::OneStop;
    if (text == QLatin1String("1.5"))
        return QSerialPort::OneAndHalfStop;
    if (text == QLatin1String("2"))
        return QSerialPort::TwoStop;
    return std::nullopt;
}

// "rate,parity,data bits,stop bits", for example "9600,N,8,1".
std::optional<LineSettings> ParseLineSettings(const QString& text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    bool rateOk = false;
    const int rate = parts.at(0).trimmed().toInt(&rateOk);
    bool bitsOk = false;
    const int dataBits = parts.at(2).trimmed().toInt(&bitsOk);
    const auto parity = ParseParity(parts.at(1).trimmed());
    const auto stopBits = ParseStopBits(parts.at(3).trimmed());
    if (!rateOk || rate <= 0 || !bitsOk || dataBits < 5 || dataBits > 8 || !parity || !stopBits)
        return std::nullopt;
    return LineSettings{rate, *parity, static_cast<QSerialPort::DataBits>(dataBits), *stopBits};
}

}  // namespace

MSComm::MSComm(QObject* parent)
    : SerialComponent(parent), port_(new QSerialPort(this)), returnWatch_(new QTimer(this)), readHold_(new QTimer(this))
{
    readHold_->setSingleShot(true);
    readHold_->setTimerType(Qt::PreciseTimer);
    connect(readHold_, &QTimer::timeout, this, &MSComm::EndReadHold);
    returnWatch_->setInterval(kReturnWatchMs);
    connect(returnWatch_, &QTimer::timeout, this, &MSComm::LookForReturnedDevice);
    // Qt's own buffer only grows while a handler of ours runs a nested event
    // loop; bound it like ours.
    port_->setReadBufferSize(kInBufferSize);
    connect(port_, &QSerialPort::readyRead, this, &MSComm::OnReadyRead);
    connect(port_, &QSerialPort::errorOccurred, this, &MSComm::OnPortError);
}

MSComm::~MSComm()
{
    port_->disconnect(this);
    if (port_->isOpen())
        port_->close();
}

bool MSComm::SetCommPort(int port)
{
    if (port_->isOpen()) {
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
    if (!ParseLineSettings(settings)) {
        lastError_ = tr("串口参数 \"%1\" 无效").arg(settings);
        return false;
    }
    if (port_->isOpen() && !ApplySettings(settings)) {
        lastError_ = port_->errorString();
        ApplySettings(settings_);
        return false;
    }
    settings_ = settings;
    // Should Qt have written its own read minimum along with the settings.
    kernelReadMinimum_ = 0;
    ArmReadThreshold();
    return true;
}

bool MSComm::ApplySettings(const QString& settings)
{
    const auto line = ParseLineSettings(settings);
    if (!line)
        return false;
    // While the port is closed these only store the values; open() applies them.
    const bool rateOk = port_->setBaudRate(line->baudRate);
    const bool parityOk = port_->setParity(line->parity);
    const bool dataOk = port_->setDataBits(line->dataBits);
    const bool stopOk = port_->setStopBits(line->stopBits);
    return rateOk && parityOk && dataOk && stopOk;
}

bool MSComm::PortOpen() const
{
    return port_->isOpen();
}

bool MSComm::SetPortOpen(bool open)
{
    if (open == port_->isOpen())
        return true;
    if (!open) {
        ClosePort();
        return true;
    }
    return OpenPort();
}

bool MSComm::OpenPort()
{
    const QString device = DeviceForComPort(commPort_);
    if (device.isEmpty()) {
        lastError_ = tr("找不到 COM%1 对应的串口设备").arg(commPort_);
        RecordOpenFailure(device, OpenFailureText(OpenFailureKind::NoSuchDevice, commPort_, QString()));
        return false;
    }
    port_->setPortName(device);
    openedDevice_ = device;
    ApplySettings(settings_);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    if (!port_->open(QIODevice::ReadWrite)) {
        lastError_ = QStringLiteral("COM%1 (%2): %3").arg(commPort_).arg(device, port_->errorString());
        qCWarning(lcSerial) << "open failed:" << lastError_;
        const OpenFailureKind kind = ClassifyOpenFailure(port_->error(), device);
        RecordOpenFailure(device, OpenFailureText(kind, commPort_, port_->errorString()));
        return false;
    }
    openFailures_.remove(commPort_);
    // A pty has no modem lines: there these requests fail, which is harmless.
    port_->setDataTerminalReady(true);
    port_->setRequestToSend(false);
    buffer_.clear();
    overflowReported_ = false;
    kernelReadMinimum_ = 0;
    ArmReadThreshold();
    returnWatch_->stop();
    // A device that goes away hangs up its tty and reads return nothing. Qt 6.4
    // calls that a read error; later versions report nothing and keep polling,
    // so the hang-up itself is watched for as well.
    hangupNotifier_ = new QSocketNotifier(port_->handle(), QSocketNotifier::Exception, this);
    connect(hangupNotifier_, &QSocketNotifier::activated, this, &MSComm::OnDeviceLost);
    return true;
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
    EndReadHold();
    if (hangupNotifier_) {
        hangupNotifier_->setEnabled(false);
        // It may be the notifier whose signal we are handling.
        hangupNotifier_->deleteLater();
        hangupNotifier_ = nullptr;
    }
    if (port_->isOpen())
        port_->close();
    buffer_.clear();
    overflowReported_ = false;
    kernelReadMinimum_ = 0;
}

void MSComm::SetInputLen(int length)
{
    inputLen_ = qMax(0, length);
}

void MSComm::SetInBufferCount(int count)
{
    if (count != 0)
        return;
    buffer_.clear();
    overflowReported_ = false;
    if (port_->isOpen())
        port_->clear(QSerialPort::Input);
    ArmReadThreshold();
}

void MSComm::SetOutBufferCount(int count)
{
    if (count == 0 && port_->isOpen())
        port_->clear(QSerialPort::Output);
}

int MSComm::OutBufferCount() const
{
    return static_cast<int>(port_->bytesToWrite());
}

void MSComm::SetRThreshold(int threshold)
{
    rThreshold_ = qMax(0, threshold);
    ArmReadThreshold();
}

int MSComm::InBufferCount() const
{
    return static_cast<int>(qMin<qsizetype>(buffer_.size() + BytesHeldByKernel(), kInBufferSize));
}

bool MSComm::Output(const QByteArray& bytes)
{
    if (!port_->isOpen()) {
        lastError_ = tr("串口未打开");
        return false;
    }
    // Written from the event loop, so that an error of the line is never
    // delivered in the middle of the caller's send.
    qCDebug(lcSerial) << "out" << bytes.toHex(' ');
    if (port_->write(bytes) != bytes.size()) {
        lastError_ = port_->errorString();
        qCWarning(lcSerial) << "write failed:" << lastError_;
        return false;
    }
    HoldReadsForLineTime(bytes.size());
    return true;
}

QByteArray MSComm::Input()
{
    TakeBytesHeldByKernel();
    const qsizetype take = inputLen_ > 0 ? qMin<qsizetype>(inputLen_, buffer_.size()) : buffer_.size();
    const QByteArray taken = buffer_.left(take);
    buffer_.remove(0, take);
    if (buffer_.size() < kInBufferSize)
        overflowReported_ = false;
    ArmReadThreshold();
    return taken;
}

// A look must leave the reply to the window: bytes it takes from the kernel
// that reach the threshold are announced as if the read notifier had brought
// them, once the caller's look is over.
QByteArray MSComm::PeekInput()
{
    const bool dueBefore = ReceiveDue();
    TakeBytesHeldByKernel();
    ArmReadThreshold();
    if (!dueBefore && ReceiveDue())
        QMetaObject::invokeMethod(this, &MSComm::RaiseReceiveIfDue, Qt::QueuedConnection);
    return buffer_;
}

void MSComm::RaiseReceiveIfDue()
{
    if (ReceiveDue())
        Raise(comEvReceive);
}

void MSComm::OnReadyRead()
{
    if (takingHeldBytes_)
        return;
    const QByteArray arrived = port_->readAll();
    if (arrived.isEmpty())
        return;
    qCDebug(lcSerial) << "in" << arrived.toHex(' ');
    Store(arrived);
    if (ReceiveDue())
        Raise(comEvReceive);
}

void MSComm::Store(const QByteArray& bytes)
{
    const qsizetype room = kInBufferSize - buffer_.size();
    buffer_.append(bytes.left(room));
    ArmReadThreshold();
    if (bytes.size() <= room)
        return;
    // One event per overflow: the next comes only after the buffer had room again.
    if (!overflowReported_) {
        overflowReported_ = true;
        Raise(comEventRxOver);
    }
}

bool MSComm::ReceiveDue() const
{
    return rThreshold_ > 0 && buffer_.size() >= rThreshold_;
}

void MSComm::OnPortError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::NoError)
        qCWarning(lcSerial) << "port error" << error << port_->errorString();
    // Qt's text is of little use here: a read that finds the tty hung up
    // carries whatever errno an earlier call left.
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError)
        OnDeviceLost();
}

void MSComm::OnDeviceLost()
{
    if (!port_->isOpen())
        return;
    lastError_ = tr("COM%1 的串口设备已断开").arg(commPort_);
    ClosePort();
    lostDevice_ = openedDevice_;
    returnWatch_->start();
    Raise(comEventDeviceLost);
}

// The entry is resolved afresh each time, so a device that comes back under
// another name that PV28D4N_COM<n> or the port order gives the entry counts too.
void MSComm::LookForReturnedDevice()
{
    if (port_->isOpen()) {
        returnWatch_->stop();
        return;
    }
    const QString device = DeviceForComPort(commPort_);
    if (device.isEmpty() || !QFileInfo::exists(device))
        return;
    // A pseudo-terminal never comes back: its name goes to the next one that
    // any program opens.
    if (device == lostDevice_ && device.startsWith(QLatin1String("/dev/pts/")))
        return;
    emit DeviceReturned();
}

// Events raised while a handler runs (it may have opened a nested event loop)
// wait until it returns, so that handlers never overlap.
void MSComm::Raise(int kind)
{
    qCDebug(lcSerial) << "event" << kind;
    pendingEvents_.append(kind);
    if (delivering_)
        return;
    delivering_ = true;
    while (!pendingEvents_.isEmpty()) {
        const int next = pendingEvents_.takeFirst();
        // The handler before may already have taken the bytes.
        if (next == comEvReceive && !ReceiveDue())
            continue;
        commEvent_ = next;
        emit OnComm();
        if (pendingEvents_.isEmpty())
            TakeBytesHeldByPort();
    }
    delivering_ = false;
}

// Qt does not announce bytes that came in during a nested event loop inside
// our readyRead handler; fetch them once the handler is done.
void MSComm::TakeBytesHeldByPort()
{
    if (port_->isOpen() && port_->bytesAvailable() > 0)
        OnReadyRead();
}

// A line delivers a reply byte by byte. The terminal's read minimum (VMIN,
// with VTIME 0) makes the kernel hold the bytes back until the threshold can
// be reached, so that a reply wakes us once instead of once a byte. Qt
// SerialPort has no setting for it: it is set on the descriptor Qt opened,
// and Qt's own setters keep what they do not change. Without a threshold
// every byte is taken at once, so the count and an overflow are seen as today.
void MSComm::ArmReadThreshold()
{
    if (!port_->isOpen())
        return;
    const qsizetype missing = rThreshold_ > 0 ? rThreshold_ - buffer_.size() : 1;
    SetKernelReadMinimum(static_cast<int>(std::clamp<qsizetype>(missing, 1, 255)));
}

void MSComm::SetKernelReadMinimum(int minimum)
{
    if (minimum == kernelReadMinimum_)
        return;
    const int descriptor = port_->handle();
    termios tio{};
    if (tcgetattr(descriptor, &tio) != 0)
        return;
    tio.c_cc[VMIN] = static_cast<cc_t>(minimum);
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(descriptor, TCSANOW, &tio) == 0)
        kernelReadMinimum_ = minimum;
}

// The bytes that the read minimum holds back. Those that complete it are on
// their way to Qt, like every byte with a minimum of 1, and are counted once
// Qt has read them.
int MSComm::BytesHeldByKernel() const
{
    int queued = 0;
    if (kernelReadMinimum_ <= 1 || !port_->isOpen() || ioctl(port_->handle(), TIOCINQ, &queued) != 0)
        return 0;
    return qMin(queued, kernelReadMinimum_ - 1);
}

// Taking input takes what the kernel holds below the threshold as well. Qt
// reads it (a read of our own could leave Qt's read notifier to find nothing
// and report a read error); its readyRead is not ours to answer here.
void MSComm::TakeBytesHeldByKernel()
{
    if (BytesHeldByKernel() == 0)
        return;
    SetKernelReadMinimum(1);
    takingHeldBytes_ = true;
    port_->waitForReadyRead(0);
    takingHeldBytes_ = false;
    if (port_->isOpen())
        Store(port_->readAll());
}

// The kernel wakes a thread that waits on a terminal at every byte that
// arrives, even while the read minimum is not reached. The reply to a request
// cannot be complete before the request and the missing bytes have crossed
// the line at its rate, so Qt's read notifier (a child of the port: Qt has no
// setting for it) is switched off for that time, less two characters and a
// millisecond. A reply that comes faster (a pseudo-terminal has no rate) waits
// at most that long.
void MSComm::HoldReadsForLineTime(qsizetype requestBytes)
{
    const auto line = ParseLineSettings(settings_);
    const int missing = rThreshold_ - InBufferCount();
    if (!line || missing <= 2 || readHold_->isActive())
        return;
    QSocketNotifier* notifier = nullptr;
    for (QSocketNotifier* child : port_->findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly)) {
        if (child->type() == QSocketNotifier::Read && child->isEnabled())
            notifier = child;
    }
    if (!notifier)
        return;
    const auto hold = protocol::LineTime(static_cast<std::size_t>(requestBytes + missing - 2), line->baudRate);
    heldReadNotifier_ = notifier;
    notifier->setEnabled(false);
    readHold_->start(std::chrono::ceil<std::chrono::milliseconds>(hold) - std::chrono::milliseconds(1));
}

void MSComm::EndReadHold()
{
    readHold_->stop();
    if (heldReadNotifier_ && port_->isOpen())
        heldReadNotifier_->setEnabled(true);
    heldReadNotifier_ = nullptr;
}

}  // namespace seriallink
