#include <QCoreApplication>
#include <unistd.h>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/report.h"
#include "link/line_address.h"
#include "link/port_resolver.h"
#include "model/register_map.h"
#include "model/requests.h"
#include "model/value_texts.h"
#include "protocol/byte_view.h"
#include "protocol/numeric_text.h"
#include "protocol/reply_views.h"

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
    int baud;
    int address;
};

void PrintFound(const CommandLine& line, const QList<Found>& found, QTextStream& out)
{
    if (line.format == OutputFormat::Csv)
        out << "port,device,baud,address\n";
    if (line.format == OutputFormat::Json)
        out << '[';
    for (int i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        if (line.format == OutputFormat::Text)
            out << f.port.leftJustified(14) << ' ' << f.device.leftJustified(16) << ' '
                << QString::number(f.baud).rightJustified(5) << "  " << f.address << '\n';
        else if (line.format == OutputFormat::Csv)
            out << CsvRow({f.port, f.device, QString::number(f.baud), QString::number(f.address)}) << '\n';
        else
            out << (i > 0 ? "," : "") << "{\"port\":" << JsonString(f.port) << ",\"device\":" << JsonString(f.device)
                << ",\"baud\":" << f.baud << ",\"address\":" << f.address << '}';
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
    int confirmed = 0;
    if (const int code = QueryAddress(context, confirmed))
        return code;
    if (confirmed != *target) {
        context.err << QCoreApplication::translate("cli", "the sensor answers at address %1, not %2").arg(confirmed).arg(*target) << Qt::endl;
        return kNotReadBack;
    }
    PrintAddress(context.line, confirmed, context.out);
    return kSuccess;
}

int RunScan(const CommandLine& line, QTextStream& out, QTextStream& err)
{
    const QList<ScanTarget> targets = ScanTargets(line);
    for (const ScanTarget& target : targets) {
        const auto parsed = seriallink::ParseLineAddress(target.device);
        if (!parsed.Ok()) {
            err << QCoreApplication::translate("cli", "invalid port address %1").arg(parsed.error) << Qt::endl;
            return kUsage;
        }
    }
    const QList<int> bauds = line.bauds.isEmpty() ? SupportedBauds() : line.bauds;
    const bool progress = ::isatty(STDERR_FILENO) == 1 && !line.verbose;
    const int total = static_cast<int>(targets.size() * bauds.size());
    QList<Found> found;
    for (int t = 0; t < targets.size(); ++t) {
        const ScanTarget& target = targets[t];
        for (int b = 0; b < bauds.size(); ++b) {
            if (progress)
                ShowProgress(static_cast<int>(t * bauds.size()) + b, total, err);
            // One try per rate: a sensor that is there answers the first query.
            SensorLink link(bauds[b], line.timeoutMs, 0, line.verbose);
            if (const auto failure = link.Open(target.device.isEmpty() ? target.name : target.device)) {
                err << (progress ? "\n" : "") << failure->message << Qt::endl;
                break;
            }
            const Exchange exchange = link.Transact(kAddressQuery);
            if (exchange.Answered()) {
                found.append({target.name, link.Device(), bauds[b], *protocol::ReportedAddress(protocol::ByteView(exchange.reply))});
                break;
            }
        }
    }
    if (progress)
        ShowProgress(total, total, err);
    if (found.isEmpty()) {
        err << QCoreApplication::translate("cli", "no sensor found") << Qt::endl;
        return kNoReply;
    }
    PrintFound(line, found, out);
    return kSuccess;
}

}  // namespace cli
