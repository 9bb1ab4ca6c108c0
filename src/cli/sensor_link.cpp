#include "cli/sensor_link.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#ifndef Q_OS_WIN
#include <grp.h>
#include <sys/stat.h>
#endif

#include "link/port_resolver.h"
#include "model/requests.h"
#include "protocol/byte_view.h"
#include "protocol/hex_text.h"

namespace cli {

namespace {



QString GroupOf(const QString& device)
{
#ifdef Q_OS_WIN
    Q_UNUSED(device);
    return {};
#else
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0)
        return {};
    const group* owner = ::getgrgid(info.st_gid);
    return owner ? QString::fromLocal8Bit(owner->gr_name) : QString::number(info.st_gid);
#endif
}

QString SerialFailureText(const QString& device, const seriallink::LineFailure& failure)
{
    using Kind = seriallink::LineFailureKind;
    switch (failure.kind) {
    case Kind::Absent:
        return QCoreApplication::translate("cli", "cannot open %1: no such device (is the adapter plugged in?)").arg(device);
    case Kind::NoPermission: {
        const QString group = GroupOf(device);
        return QCoreApplication::translate("cli", "cannot open %1: no permission. Add your user to the group %2 "
                  "(sudo usermod -aG %2 $USER) and log in again")
            .arg(device, group.isEmpty() ? QStringLiteral("dialout") : group);
    }
    case Kind::Busy:
        return QCoreApplication::translate("cli", "cannot open %1: the port is busy (another program has it open)").arg(device);
    default:
        return QCoreApplication::translate("cli", "cannot open %1: %2").arg(device, failure.text);
    }
}

QString TcpFailureText(const QString& address, const seriallink::LineFailure& failure)
{
    using Kind = seriallink::LineFailureKind;
    switch (failure.kind) {
    case Kind::Absent:
        return QCoreApplication::translate("cli", "cannot open %1: the host name does not resolve (%2)").arg(address, failure.text);
    case Kind::Refused:
        return QCoreApplication::translate("cli", "cannot open %1: the connection was refused (is the server's TCP port right?)").arg(address);
    case Kind::TimedOut:
        return QCoreApplication::translate("cli", "cannot open %1: the server does not answer (%2)").arg(address, failure.text);
    case Kind::Unreachable:
        return QCoreApplication::translate("cli", "cannot open %1: the host cannot be reached (%2)").arg(address, failure.text);
    default:
        return QCoreApplication::translate("cli", "cannot open %1: %2").arg(address, failure.text);
    }
}

QString FailureText(const seriallink::LineAddress& address, const seriallink::LineFailure& failure)
{
    const QString text = seriallink::LineAddressText(address);
    if (std::holds_alternative<seriallink::TcpAddress>(address))
        return TcpFailureText(text, failure);
    return SerialFailureText(text, failure);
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

SensorLink::SensorLink(int baud, std::optional<int> timeoutMs, int retries, bool verbose) : verbose_(verbose)
{
    timing_.baud = baud;
    if (timeoutMs)
        timing_.timeout = std::chrono::milliseconds(*timeoutMs);
    timing_.retries = retries;
}

SensorLink::~SensorLink()
{
    Close();
}

std::optional<OpenFailure> SensorLink::Open(const QString& port)
{
    Close();
    port_ = port;
    device_ = ResolvePort(port);
    if (device_.isEmpty())
        return OpenFailure{QCoreApplication::translate("cli", "cannot open %1: there is no such serial port").arg(port)};
    const seriallink::ParsedLineAddress parsed = seriallink::ParseLineAddress(device_);
    if (!parsed.Ok())
        return OpenFailure{QCoreApplication::translate("cli", "invalid port address %1").arg(parsed.error), true};

    line_.reset(seriallink::MakeByteLine(parsed.address, nullptr));
    std::optional<seriallink::LineFailure> failure;
    QEventLoop loop;
    const auto opened = QObject::connect(line_.get(), &seriallink::ByteLine::Opened, &loop, &QEventLoop::quit);
    const auto failed = QObject::connect(line_.get(), &seriallink::ByteLine::OpenFailed, &loop,
                                         [&](const seriallink::LineFailure& why) {
                                             failure = why;
                                             loop.quit();
                                         });
    seriallink::LineSettings settings;
    settings.baudRate = timing_.baud;
    line_->Open(settings);
    if (!failure && line_->CurrentState() == seriallink::ByteLine::State::Opening)
        loop.exec();
    QObject::disconnect(opened);
    QObject::disconnect(failed);
    if (failure || !line_->IsOpen()) {
        const OpenFailure result{FailureText(parsed.address, failure.value_or(seriallink::LineFailure{}))};
        line_.reset();
        return result;
    }
    master_ = std::make_unique<master::ModbusMaster>(*line_, timing_);
    QObject::connect(master_.get(), &master::ModbusMaster::Sent, [this](const QByteArray& bytes) { Log("TX", bytes); });
    QObject::connect(master_.get(), &master::ModbusMaster::Received, [this](const QByteArray& bytes) { Log("RX", bytes); });
    return std::nullopt;
}

bool SensorLink::LineUp()
{
    QCoreApplication::processEvents();
    return line_ && line_->IsOpen();
}

std::optional<OpenFailure> SensorLink::Reopen()
{
    return Open(port_);
}

void SensorLink::Close()
{
    master_.reset();
    line_.reset();
}

master::Result SensorLink::Run(const master::Request& request)
{
    master::Result result;
    QEventLoop loop;
    const auto finished = QObject::connect(master_.get(), &master::ModbusMaster::Finished, &loop,
                                           [&](const master::Result& done) {
                                               result = done;
                                               loop.quit();
                                           });
    // The result never comes from inside Submit.
    master_->Submit(request);
    loop.exec();
    QObject::disconnect(finished);
    return result;
}

Exchange SensorLink::Transact(const protocol::Frame& request)
{
    const protocol::ExpectedReply expected = model::ExpectedReplyTo(request);
    const master::Result result = Run({protocol::CopyBytes<QByteArray>(request), expected});
    Exchange exchange;
    exchange.reply = result.reply;
    exchange.check = result.outcome == master::Outcome::LineFailed ? protocol::CheckReply(expected, {}) : result.check;
    exchange.tries = result.tries;
    exchange.latency = result.latency;
    if (result.outcome == master::Outcome::LineFailed)
        exchange.lineLost = result.lineError;
    return exchange;
}

QByteArray SensorLink::SendRaw(const QByteArray& bytes, const std::optional<protocol::ExpectedReply>& expected)
{
    master::Request request{bytes, expected};
    request.endAtSilence = true;
    request.once = true;
    return Run(request).reply;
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
