#include "cli/sensor_link.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/port_resolver.h"
#include "model/requests.h"
#include "protocol/byte_view.h"
#include "protocol/hex_text.h"
#include "protocol/line_time.h"

namespace cli {

namespace {

using namespace std::chrono_literals;

// What the sensor may take to answer, on top of the bytes' line time.
constexpr auto kReplyMargin = 100ms;
// A raw reply of unknown length ends at this silence after its last byte.
constexpr auto kRawSilence = 50ms;


QString GroupOf(const QString& device)
{
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0)
        return {};
    const group* owner = ::getgrgid(info.st_gid);
    return owner ? QString::fromLocal8Bit(owner->gr_name) : QString::number(info.st_gid);
}

QString OpenFailure(const QString& device, const QSerialPort& port)
{
    if (!QFileInfo::exists(device))
        return QCoreApplication::translate("cli", "cannot open %1: no such device (is the adapter plugged in?)").arg(device);
    const bool accessible = ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0;
    if (!accessible) {
        const QString group = GroupOf(device);
        return QCoreApplication::translate("cli", "cannot open %1: no permission. Add your user to the group %2 "
                  "(sudo usermod -aG %2 $USER) and log in again")
            .arg(device, group.isEmpty() ? QStringLiteral("dialout") : group);
    }
    if (port.error() == QSerialPort::PermissionError || port.error() == QSerialPort::OpenError)
        return QCoreApplication::translate("cli", "cannot open %1: the port is busy (another program has it open)").arg(device);
    return QCoreApplication::translate("cli", "cannot open %1: %2").arg(device, port.errorString());
}

}  // namespace

QString ResolvePort(const QString& port)
{
    static const QRegularExpression comName(QStringLiteral("^COM([0-9]+)$"), QRegularExpression::CaseInsensitiveOption);
    const auto match = comName.match(port);
    if (!match.hasMatch())
        return port;
    return seriallink::DeviceForComPort(match.captured(1).toInt());
}

SensorLink::SensorLink(int baud, std::optional<int> timeoutMs, int retries, bool verbose)
    : baud_(baud), timeoutMs_(timeoutMs), retries_(retries), verbose_(verbose)
{
}

std::optional<QString> SensorLink::Open(const QString& port)
{
    Close();
    device_ = ResolvePort(port);
    if (device_.isEmpty())
        return QCoreApplication::translate("cli", "cannot open %1: there is no such serial port").arg(port);
    port_.setPortName(device_);
    if (!port_.open(QIODevice::ReadWrite))
        return OpenFailure(device_, port_);
    port_.setBaudRate(baud_);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    // As the window: DTR asserted, RTS not (RS-485 adapters switch on it).
    port_.setDataTerminalReady(true);
    port_.setRequestToSend(false);
    return std::nullopt;
}

void SensorLink::Close()
{
    if (port_.isOpen())
        port_.close();
}

std::chrono::milliseconds SensorLink::TimeoutFor(std::size_t requestBytes, std::size_t replyBytes) const
{
    if (timeoutMs_)
        return std::chrono::milliseconds(*timeoutMs_);
    const auto lineTime = protocol::LineTime(requestBytes + replyBytes, baud_);
    return std::chrono::ceil<std::chrono::milliseconds>(lineTime) + kReplyMargin;
}

Exchange SensorLink::Transact(const protocol::Frame& request)
{
    const protocol::ExpectedReply expected = model::ExpectedReplyTo(request);
    const QByteArray bytes = protocol::CopyBytes<QByteArray>(request);
    const auto timeout = TimeoutFor(request.size(), expected.length);
    Exchange exchange;
    for (int attempt = 0; attempt <= retries_; ++attempt) {
        // The rest of a late reply must not be taken for the start of the next.
        if (attempt > 0)
            WaitForSilence();
        exchange.tries = attempt + 1;
        exchange.reply = TryOnce(bytes, expected, timeout, exchange.latency);
        exchange.check = protocol::CheckReply(expected, protocol::ByteView(exchange.reply));
        const auto fault = exchange.check.FirstFault();
        // A refusal or a wrong answer would only come again; the line may do better.
        if (fault != protocol::ReplyFault::NoReply && fault != protocol::ReplyFault::Length &&
            fault != protocol::ReplyFault::Crc)
            break;
    }
    return exchange;
}

QByteArray SensorLink::TryOnce(const QByteArray& request, const protocol::ExpectedReply& expected,
                               std::chrono::milliseconds timeout, std::chrono::microseconds& latency)
{
    Discard();
    Log("TX", request);
    port_.write(request);
    port_.waitForBytesWritten(static_cast<int>(timeout.count()));
    QElapsedTimer sent;
    sent.start();
    QDeadlineTimer deadline(timeout);
    QByteArray reply;
    while (static_cast<std::size_t>(reply.size()) < protocol::AwaitedLength(expected, protocol::ByteView(reply))) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || !port_.waitForReadyRead(static_cast<int>(left)))
            break;
        reply += port_.readAll();
    }
    latency = std::chrono::microseconds(sent.nsecsElapsed() / 1000);
    if (!reply.isEmpty())
        Log("RX", reply);
    return reply;
}

QByteArray SensorLink::SendRaw(const QByteArray& bytes, const std::optional<protocol::ExpectedReply>& expected)
{
    Discard();
    Log("TX", bytes);
    const auto timeout = TimeoutFor(static_cast<std::size_t>(bytes.size()), expected ? expected->length : 0);
    port_.write(bytes);
    port_.waitForBytesWritten(static_cast<int>(timeout.count()));
    QDeadlineTimer deadline(timeout);
    QByteArray reply;
    for (;;) {
        if (expected && static_cast<std::size_t>(reply.size()) >= protocol::AwaitedLength(*expected, protocol::ByteView(reply)))
            break;
        const qint64 wait = reply.isEmpty() ? deadline.remainingTime() : std::chrono::milliseconds(kRawSilence).count();
        if (wait <= 0 || !port_.waitForReadyRead(static_cast<int>(wait)))
            break;
        reply += port_.readAll();
    }
    if (!reply.isEmpty())
        Log("RX", reply);
    return reply;
}

void SensorLink::WaitForSilence()
{
    const auto silence = std::chrono::ceil<std::chrono::milliseconds>(protocol::LineTime(4, baud_)) + kRawSilence;
    while (port_.waitForReadyRead(static_cast<int>(silence.count())))
        Log("RX", port_.readAll());
}

void SensorLink::Discard()
{
    port_.clear(QSerialPort::Input);
    port_.readAll();
}

void SensorLink::Log(const char* direction, const QByteArray& bytes)
{
    if (!verbose_)
        return;
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    const std::string hex = protocol::ReceivedText(protocol::ByteView(bytes));
    std::fprintf(stderr, "%s %s%s\n", qPrintable(time), direction, hex.c_str());
    std::fflush(stderr);
}

}  // namespace cli
