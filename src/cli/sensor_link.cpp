/*
 * Gives commands a blocking interface to an event-driven serial or TCP line. Open waits in a local
 * event loop until the line is up or has failed, then puts a Modbus master on it. Transact and
 * SendRaw both go through Run, which submits one request and spins another local loop until its
 * result arrives. A successful Open must come before either of them, since Run uses the master
 * without testing for it.
 */
#include "cli/sensor_link.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>

#include <cstdio>

#include "link/line_failure_text.h"
#include "model/requests.h"
#include "protocol/byte_view.h"
#include "protocol/hex_text.h"

namespace cli {

QString ResolvePort(const QString& port)
{
    return seriallink::ResolvePort(seriallink::ParsePortName(port)).addressText;
}

SensorLink::SensorLink(int baud, std::optional<int> timeoutMs, int retries, bool verbose) : verbose_(verbose)
{
    timing_.baud = baud;
    // Without a given timeout the default of BusTiming stays in force.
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
    // Lets go of the previous line first, so that Reopen does not compete with its own old
    // connection for the port.
    Close();
    // Kept before the attempt is made, so Reopen can try the same port again even after a failed
    // Open.
    port_ = port;
    opener_ = std::make_unique<seriallink::LineOpener>(seriallink::ParsePortName(port));
    std::optional<seriallink::LineFailure> failure;
    QEventLoop loop;
    QObject::connect(opener_.get(), &seriallink::LineOpener::Opened, &loop, &QEventLoop::quit);
    QObject::connect(opener_.get(), &seriallink::LineOpener::OpenFailed, &loop, [&](const seriallink::LineFailure& why) {
        failure = why;
        loop.quit();
    });
    seriallink::LineSettings settings;
    settings.baudRate = timing_.baud;
    opener_->Open(settings);
    seriallink::ByteLine* line = opener_->Line();
    // The outcome may already be known when Open returns. A quit sent before exec has no effect,
    // so entering the loop then would wait for a signal that has already passed.
    if (!failure && line->CurrentState() == seriallink::ByteLine::State::Opening)
        loop.exec();
    // Both handlers refer to locals of this call, while the opener lives on.
    opener_->disconnect(&loop);
    if (failure || !line->IsOpen()) {
        const seriallink::LineFailure why = failure.value_or(seriallink::LineFailure{});
        // After a failure there may be no line at all, hence the empty address as a fallback.
        const seriallink::LineAddress address = line ? line->Address() : seriallink::LineAddress{};
        const OpenFailure result{seriallink::CommandLineFailureText(port, address, why),
                                 why.kind == seriallink::LineFailureKind::Unreadable};
        // Only now, because the message above needs the address from the opener's line.
        opener_.reset();
        return result;
    }
    device_ = opener_->AddressText();
    master_ = std::make_unique<master::ModbusMaster>(*line, timing_);
    // These connections have no context object and capture this; they end with the master, which
    // Close destroys before this object goes.
    QObject::connect(master_.get(), &master::ModbusMaster::Sent, [this](const QByteArray& bytes) { Log("TX", bytes); });
    QObject::connect(master_.get(), &master::ModbusMaster::Received, [this](const QByteArray& bytes) { Log("RX", bytes); });
    return std::nullopt;
}

bool SensorLink::LineUp()
{
    // Without this a disconnect still waiting in the event queue would go unnoticed and the line
    // would look open.
    QCoreApplication::processEvents();
    return opener_ && opener_->Line()->IsOpen();
}

std::optional<OpenFailure> SensorLink::Reopen()
{
    return Open(port_);
}

// Keeps port_ and device_, so Reopen still works and Device() names the last line opened. A second
// call does nothing more.
void SensorLink::Close()
{
    master_.reset();
    opener_.reset();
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
    // When the line failed, the check is made afresh against an empty reply; lineLost below
    // carries the actual reason.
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
    // One try only, which is the count RunRaw records for its exchange.
    request.once = true;
    return Run(request).reply;
}

void SensorLink::Log(const char* direction, const QByteArray& bytes)
{
    if (!verbose_)
        return;
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    const std::string hex = protocol::ReceivedText(protocol::ByteView(bytes));
    // Goes to standard error, so a command's output stays readable for scripts.
    std::fprintf(stderr, "%s %s%s\n", qPrintable(time), direction, hex.c_str());
    std::fflush(stderr);
}

}  // namespace cli
