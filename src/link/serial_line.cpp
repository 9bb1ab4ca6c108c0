#include "link/serial_line.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include "link/open_failure.h"
#include "link/serial_log.h"
#include "link/serial_read_tuning.h"

namespace seriallink {

namespace {

// Qt's own buffer only grows while a handler runs a nested event loop; bound it.
constexpr qint64 kQtReadBufferSize = 64 * 1024;

LineFailureKind KindOf(OpenFailureKind kind)
{
    switch (kind) {
    case OpenFailureKind::NoSuchDevice:
        return LineFailureKind::Absent;
    case OpenFailureKind::InUse:
        return LineFailureKind::Busy;
    case OpenFailureKind::NoPermission:
        return LineFailureKind::NoPermission;
    case OpenFailureKind::Other:
        break;
    }
    return LineFailureKind::Other;
}

}  // namespace

SerialLine::SerialLine(const QString& device, QObject* parent)
    : ByteLine(parent), device_(device), port_(new QSerialPort(this)), tuning_(new SerialReadTuning(*port_))
{
    port_->setReadBufferSize(kQtReadBufferSize);
    connect(port_, &QSerialPort::readyRead, this, &SerialLine::OnReadyRead);
    connect(port_, &QSerialPort::errorOccurred, this, &SerialLine::OnPortError);
}

SerialLine::~SerialLine()
{
    port_->disconnect(this);
    if (port_->isOpen())
        port_->close();
}

void SerialLine::Open(const LineSettings& settings)
{
    if (device_.isEmpty()) {
        emit OpenFailed({LineFailureKind::Absent, QString()});
        return;
    }
    port_->setPortName(device_);
    SetPortSettings(settings);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    if (!port_->open(QIODevice::ReadWrite)) {
        qCWarning(lcSerial) << "open failed:" << device_ << port_->errorString();
        emit OpenFailed({KindOf(ClassifyOpenFailure(port_->error(), device_)), port_->errorString()});
        return;
    }
    lost_ = false;
    // A pty has no modem lines: there these requests fail, which is harmless.
    port_->setDataTerminalReady(true);
    port_->setRequestToSend(false);
    tuning_->Forget();
    // A device that goes away hangs up its tty and reads return nothing. Qt 6.4
    // calls that a read error; later versions report nothing and keep polling,
    // so the hang-up itself is watched for as well.
    hangupNotifier_ = new QSocketNotifier(port_->handle(), QSocketNotifier::Exception, this);
    connect(hangupNotifier_, &QSocketNotifier::activated, this, &SerialLine::OnHangUp);
    emit Opened();
}

void SerialLine::Close()
{
    tuning_->EndReadHold();
    if (hangupNotifier_) {
        hangupNotifier_->setEnabled(false);
        // It may be the notifier whose signal we are handling.
        hangupNotifier_->deleteLater();
        hangupNotifier_ = nullptr;
    }
    if (port_->isOpen())
        port_->close();
    tuning_->Forget();
}

bool SerialLine::ApplySettings(const LineSettings& settings)
{
    if (!port_->isOpen())
        return false;
    const bool applied = SetPortSettings(settings);
    // Should Qt have written its own read minimum along with the settings.
    tuning_->Forget();
    return applied;
}

// While the port is closed these only store the values; open() applies them.
bool SerialLine::SetPortSettings(const LineSettings& settings)
{
    const bool rateOk = port_->setBaudRate(settings.baudRate);
    const bool parityOk = port_->setParity(settings.parity);
    const bool dataOk = port_->setDataBits(settings.dataBits);
    const bool stopOk = port_->setStopBits(settings.stopBits);
    return rateOk && parityOk && dataOk && stopOk;
}

bool SerialLine::Write(const QByteArray& bytes)
{
    return port_->isOpen() && port_->write(bytes) == bytes.size();
}

void SerialLine::DiscardOutput()
{
    if (port_->isOpen())
        port_->clear(QSerialPort::Output);
}

void SerialLine::DiscardInput()
{
    if (port_->isOpen())
        port_->clear(QSerialPort::Input);
}

// A pseudo-terminal never comes back: its name goes to the next one that any
// program opens.
bool SerialLine::Returned()
{
    if (port_->isOpen() || device_.isEmpty() || !QFileInfo::exists(device_))
        return false;
    return !(lost_ && device_.startsWith(QLatin1String("/dev/pts/")));
}

void SerialLine::SetReadMinimum(int bytes)
{
    tuning_->SetReadMinimum(bytes);
}

int SerialLine::BytesHeldBack() const
{
    return tuning_->BytesHeldBack();
}

void SerialLine::TakeHeldBytes()
{
    tuning_->TakeHeldBytes();
}

void SerialLine::HoldReads(std::chrono::milliseconds time)
{
    tuning_->HoldReads(time);
}

void SerialLine::OnReadyRead()
{
    if (!tuning_->TakingHeldBytes())
        emit BytesArrived();
}

void SerialLine::OnPortError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::NoError)
        qCWarning(lcSerial) << "port error" << error << port_->errorString();
    // Qt's text is of little use here: a read that finds the tty hung up
    // carries whatever errno an earlier call left.
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError)
        OnHangUp();
}

void SerialLine::OnHangUp()
{
    if (!port_->isOpen())
        return;
    Close();
    lost_ = true;
    emit Lost({LineFailureKind::Absent, QString()});
}

}  // namespace seriallink
