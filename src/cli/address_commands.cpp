#include <QCoreApplication>
#include <algorithm>
#include <unistd.h>
#include <variant>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/report.h"
#include "link/line_address.h"
#include "link/line_failure_text.h"
#include "link/port_resolver.h"
#include "model/register_map.h"
#include "model/requests.h"
#include "model/value_texts.h"
#include "protocol/byte_view.h"
#include "protocol/numeric_text.h"
#include "protocol/reply_views.h"
#include "protocol/requests.h"

namespace cli {

namespace {

const protocol::Frame kAddressQuery = protocol::AssembleFrame(model::AddressQueryBody());

void PrintAddress(const CommandLine& line, int address, QTextStream& out)
{
    if (line.format == OutputFormat::Json)
        out << "{\"address\":" << address << "}\n";
    else if (line.format == OutputFormat::Csv)
        out << "address\n" << address << '\n';
    else
        out << address << '\n';
}

// The address the sensor reports, or the exit code of a failed query.
int QueryAddress(Context& context, int& address)
{
    const Exchange exchange = context.link.Transact(kAddressQuery);
    if (const int code = ReportFault(exchange, context.err))
        return code;
    address = *protocol::ReportedAddress(protocol::ByteView(exchange.reply));
    return kSuccess;
}

// An address typed as the window takes it: a number, its integer part in low..high.
std::optional<std::uint8_t> AddressArgument(const QString& text, int low, int high)
{
    const auto number = model::TextNumber(text);
    if (!number)
        return std::nullopt;
    const double whole = protocol::IntegerPart(*number);
    if (whole < low || whole > high)
        return std::nullopt;
    return static_cast<std::uint8_t>(whole);
}

struct Found {
    QString port;
    QString device;
    std::optional<int> baud;  // none: a serial server's own rate, not named on the command line
    int address;
    bool server;
};

QString RateText(const Found& found)
{
    return found.baud ? QString::number(*found.baud) : QString();
}

void PrintFound(const CommandLine& line, const QList<Found>& found, QTextStream& out)
{
    if (line.format == OutputFormat::Csv)
        out << "port,device,baud,address\n";
    if (line.format == OutputFormat::Json)
        out << '[';
    for (int i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        if (line.format == OutputFormat::Text) {
            const QString rate = f.baud ? RateText(f) : QCoreApplication::translate("cli", "server", "the rate column of a serial server");
            out << f.port.leftJustified(14) << ' ' << f.device.leftJustified(16) << ' ' << rate.rightJustified(5) << "  " << f.address << '\n';
        } else if (line.format == OutputFormat::Csv) {
            out << CsvRow({f.port, f.device, RateText(f), QString::number(f.address)}) << '\n';
        } else {
            out << (i > 0 ? "," : "") << "{\"port\":" << JsonString(f.port) << ",\"device\":" << JsonString(f.device)
                << ",\"baud\":" << (f.baud ? RateText(f) : QStringLiteral("null")) << ",\"address\":" << f.address << '}';
        }
    }
    if (line.format == OutputFormat::Json)
        out << "]\n";
}

void ShowProgress(int done, int total, QTextStream& err)
{
    constexpr int kWidth = 30;
    const int filled = total > 0 ? done * kWidth / total : kWidth;
    err << '\r' << QCoreApplication::translate("cli", "scanning") << " [" << QString(filled, QLatin1Char('#')) << QString(kWidth - filled, QLatin1Char('.'))
        << "] " << done << '/' << total << Qt::flush;
    if (done == total)
        err << '\n' << Qt::flush;
}

struct ScanTarget {
    QString name;  // as given, or COMn for the ports present
    QString device;
    bool server = false;  // a serial server over TCP
};

QList<ScanTarget> ScanTargets(const CommandLine& line)
{
    QList<ScanTarget> targets;
    if (!line.ports.isEmpty()) {
        for (const QString& port : line.ports)
            targets.append({port, ResolvePort(port)});
        return targets;
    }
    for (const seriallink::PresentPort& port : seriallink::PresentComPorts())
        targets.append({port.comName, port.device});
    return targets;
}

// A serial server answers at whatever rate the client takes its line to
// run: its serial side has a rate of its own, set in the server. So it is
// asked once, at the rate named on the command line (or -b's default, which
// only sets how long to wait), and that rate is reported only when named.
int ServerRate(const CommandLine& line)
{
    return line.bauds.isEmpty() ? line.baud : line.bauds.first();
}

bool ServerRateNamed(const CommandLine& line)
{
    return !line.bauds.isEmpty() || line.baudGiven;
}

// Whether a device answers at `address`: a good reply or an exception reply
// from it. Several sensors answering the query at 250 at once garble it, so
// each address is asked on its own.
bool AnswersAt(SensorLink& link, int address)
{
    const auto station = static_cast<std::uint8_t>(address);
    const Exchange exchange = link.Transact(protocol::AssembleFrame(model::PollBody(station, protocol::kReadHoldingRegisters, 0, 1)));
    return exchange.Answered() || (exchange.lineLost.isEmpty() && exchange.check.FirstFault() == protocol::ReplyFault::Exception);
}

// The addresses found on an opened line at one rate: the one that answered
// the query at 250, and with --addresses every listed one that answers a poll.
QList<int> AddressesOnLine(const CommandLine& line, SensorLink& link)
{
    const Exchange query = link.Transact(kAddressQuery);
    QList<int> addresses;
    if (query.Answered())
        addresses.append(*protocol::ReportedAddress(protocol::ByteView(query.reply)));
    // Bytes that make no good reply are a sign of life too: several sensors at once.
    const bool somethingThere = query.Answered() || !query.reply.isEmpty();
    if (line.addresses.isEmpty() || !somethingThere)
        return addresses;
    for (const int address : line.addresses)
        if (!addresses.contains(address) && AnswersAt(link, address))
            addresses.append(address);
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

// A serial server's rate is not found but taken: say so, and whose it is.
void NoteServerRates(const QList<Found>& found, const CommandLine& line, QTextStream& err)
{
    QStringList servers;
    for (const Found& f : found)
        if (f.server && !servers.contains(f.port))
            servers.append(f.port);
    if (servers.isEmpty())
        return;
    const QString names = servers.join(QStringLiteral(", "));
    if (ServerRateNamed(line))
        err << QCoreApplication::translate("cli", "%1: a serial server answers at any rate the program assumes: %2 baud is "
                                                  "the rate given here, not one the scan found.")
                   .arg(names)
                   .arg(ServerRate(line));
    else
        err << QCoreApplication::translate("cli", "%1: a serial server answers at any rate the program assumes: the rate of "
                                                  "its serial side is the one set in the server, which a scan cannot find "
                                                  "(it waited as at %2 baud). Give that rate with -b and in the agent's file.")
                   .arg(names)
                   .arg(ServerRate(line));
    err << Qt::endl;
}

// Whatever comes back at `address`, good or not: a sign that a device sits there.
std::optional<Exchange> AnythingAt(Context& context, std::uint8_t address)
{
    const Exchange exchange = context.link.Transact(
        protocol::AssembleFrame(model::PollBody(address, protocol::kReadHoldingRegisters, 0, model::kShownValueCount)));
    if (!exchange.lineLost.isEmpty() || !exchange.reply.isEmpty())
        return exchange;
    return std::nullopt;
}

// A line with one sensor: the sensor tells its address at 250.
int ConfirmAlone(Context& context, std::uint8_t target)
{
    int confirmed = 0;
    if (const int code = QueryAddress(context, confirmed))
        return code;
    if (confirmed != target) {
        context.err << QCoreApplication::translate("cli", "the sensor answers at address %1, not %2").arg(confirmed).arg(target) << Qt::endl;
        return kNotReadBack;
    }
    return kSuccess;
}

// A bus, where every sensor would answer the query at 250 at once: the
// sensor reads its values at the new address, and nothing answers at the old
// one any more.
int ConfirmOnBus(Context& context, std::uint8_t source, std::uint8_t target)
{
    const std::optional<Exchange> atTarget = AnythingAt(context, target);
    if (!atTarget) {
        context.err << QCoreApplication::translate("cli", "the sensor does not answer at its new address %1").arg(target) << Qt::endl;
        return kNotReadBack;
    }
    if (const int code = ReportFault(*atTarget, context.err))
        return code;
    if (source == target)
        return kSuccess;
    if (const std::optional<Exchange> atSource = AnythingAt(context, source)) {
        if (!atSource->lineLost.isEmpty())
            return ReportFault(*atSource, context.err);
        context.err << QCoreApplication::translate("cli", "a sensor still answers at address %1 after the change to %2")
                           .arg(source)
                           .arg(target)
                    << Qt::endl;
        return kNotReadBack;
    }
    return kSuccess;
}

}  // namespace

int RunAddress(Context& context)
{
    if (!context.line.arguments.isEmpty())
        return RunAddressSet(context);
    int address = 0;
    if (const int code = QueryAddress(context, address))
        return code;
    PrintAddress(context.line, address, context.out);
    return kSuccess;
}

int RunAddressSet(Context& context)
{
    const QStringList& args = context.line.arguments;
    if (args.first() != QLatin1String("set") || args.size() != 2) {
        context.err << QCoreApplication::translate("cli", "usage: address, or address set NEW [--from OLD]") << Qt::endl;
        return kUsage;
    }
    const auto target = AddressArgument(args.at(1), model::kLowestAddress, model::kHighestAddress);
    if (!target) {
        context.err << QCoreApplication::translate("cli", "invalid new address: %1 (the valid range is 1-35)").arg(args.at(1)) << Qt::endl;
        return kUsage;
    }
    const auto source = static_cast<std::uint8_t>(context.line.fromAddress.value_or(context.line.address));
    const Exchange change = context.link.Transact(protocol::AssembleFrame(model::AddressChangeBody(source, *target)));
    if (const int code = ReportFault(change, context.err))
        return code;
    const int code = context.line.fromAddress ? ConfirmOnBus(context, source, *target) : ConfirmAlone(context, *target);
    if (code == kSuccess)
        PrintAddress(context.line, *target, context.out);
    return code;
}

int RunScan(const CommandLine& line, QTextStream& out, QTextStream& err)
{
    QList<ScanTarget> targets = ScanTargets(line);
    for (ScanTarget& target : targets) {
        const auto parsed = seriallink::ParseLineAddress(target.device);
        if (!parsed.Ok()) {
            err << seriallink::CommandLineFailureText(target.name, {}, {seriallink::LineFailureKind::Unreadable, parsed.error}) << Qt::endl;
            return kUsage;
        }
        target.server = std::holds_alternative<seriallink::TcpAddress>(parsed.address);
    }
    const QList<int> bauds = line.bauds.isEmpty() ? SupportedBauds() : line.bauds;
    const auto ratesFor = [&](const ScanTarget& target) { return target.server ? QList<int>{ServerRate(line)} : bauds; };
    const bool progress = ::isatty(STDERR_FILENO) == 1 && !line.verbose;
    int total = 0;
    for (const ScanTarget& target : targets)
        total += static_cast<int>(ratesFor(target).size());
    int done = 0;
    QList<Found> found;
    for (const ScanTarget& target : targets) {
        const QList<int> rates = ratesFor(target);
        for (int b = 0; b < rates.size(); ++b) {
            if (progress)
                ShowProgress(done + b, total, err);
            // One try per rate: a sensor that is there answers the first query.
            SensorLink link(rates[b], line.timeoutMs, 0, line.verbose);
            if (const auto failure = link.Open(target.device.isEmpty() ? target.name : target.device)) {
                err << (progress ? "\n" : "") << failure->message << Qt::endl;
                break;
            }
            const QList<int> addresses = AddressesOnLine(line, link);
            const std::optional<int> rate = target.server && !ServerRateNamed(line) ? std::nullopt : std::optional<int>(rates[b]);
            for (const int address : addresses)
                found.append({target.name, link.Device(), rate, address, target.server});
            if (!addresses.isEmpty())
                break;
        }
        done += static_cast<int>(rates.size());
    }
    if (progress)
        ShowProgress(total, total, err);
    if (found.isEmpty()) {
        err << QCoreApplication::translate("cli", "no sensor found") << Qt::endl;
        return kNoReply;
    }
    PrintFound(line, found, out);
    NoteServerRates(found, line, err);
    return kSuccess;
}

}  // namespace cli
