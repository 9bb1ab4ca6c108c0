/*
 * Turns the argument list into a ParsedCommandLine, or into the first error met, and builds the
 * help text. ParseCommandLine walks the arguments once, looks each option up in a static table and
 * lets that row's function check the value and store it in the CommandLine. What is left over is
 * collected in order, the first item being the command. The command, its argument count and the
 * port are checked only after the walk, so options may stand before or after the command.
 */
#include "cli/command_line.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <functional>

#include "model/register_map.h"

namespace cli {

namespace {


// The commands, and how many arguments each takes after its name, counting
// its subcommand; a subcommand's own row wins over its command's. An argument
// past them is refused, so that a subcommand the program does not know is
// never run as its command alone.
struct ArgumentCount {
    QString command;
    QString subcommand;  // empty: the command without one
    int most;            // below 0: any number
};

const QList<ArgumentCount>& ArgumentCounts()
{
    // Built on the first call and kept until the program ends, so the pointer FindArgumentCount
    // returns into it stays valid.
    static const QList<ArgumentCount> counts{
        {"read", "", 0},
        {"watch", "", 0},
        {"params", "", 0},
        {"get", "", 1},          // PARAM
        {"set", "", 2},          // PARAM VALUE
        {"address", "", 0},
        {"address", "set", 2},   // set NEW
        {"scan", "", 0},
        {"raw", "", -1},         // HEX...
        {"commission", "", 0},
    };
    return counts;
}

// Returns the row that limits these arguments, or null for an unknown command. The loop cannot
// stop at the command's plain row, because a subcommand's row may follow: "address set 7" first
// meets the row with limit 0 and goes on to the one with limit 2, while "address 7" finds no such
// subcommand and keeps the 0.
const ArgumentCount* FindArgumentCount(const QString& command, const QStringList& arguments)
{
    const ArgumentCount* found = nullptr;
    for (const ArgumentCount& count : ArgumentCounts()) {
        if (count.command != command)
            continue;
        if (count.subcommand.isEmpty() && !found)
            found = &count;
        else if (!count.subcommand.isEmpty() && !arguments.isEmpty() && arguments.first() == count.subcommand)
            return &count;
    }
    return found;
}

// A command exists when it has a row in the table, so a new one needs a row there before
// ParseCommandLine accepts it.
bool KnownCommand(const QString& command)
{
    const QList<ArgumentCount>& counts = ArgumentCounts();
    return std::any_of(counts.begin(), counts.end(), [&](const ArgumentCount& count) { return count.command == command; });
}

// Why the arguments are too many for the command; empty when they are not.
QString ExtraArgument(const QString& command, const QStringList& arguments)
{
    const ArgumentCount* count = FindArgumentCount(command, arguments);
    // An unknown command has no row and yields no message here; ParseCommandLine reports it before
    // it asks for extra arguments.
    if (!count || count->most < 0 || arguments.size() <= count->most)
        return {};
    const QString name = count->subcommand.isEmpty() ? command : command + QLatin1Char(' ') + count->subcommand;
    // The limit is also the index of the first argument too many: "address set 7 8" has three
    // arguments against a limit of 2, and index 2 is the 8. The size check above keeps the index
    // in range.
    return QCoreApplication::translate("cli", "unexpected argument for %1: %2").arg(name, arguments.at(count->most));
}

std::optional<int> WholeNumber(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    // A failed toInt returns 0, so without the flag a text such as "abc" would pass as 0, which
    // --retries accepts.
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString BadValue(const QString& option, const QString& value)
{
    return QCoreApplication::translate("cli", "invalid value for %1: %2").arg(option, value);
}

// A number in [low, high] for the option, or the reason it is refused.
QString ReadNumber(const QString& option, const QString& text, int low, int high, int& target)
{
    const auto value = WholeNumber(text);
    if (!value || *value < low || *value > high)
        return BadValue(option, text);
    // Written only after the checks, so a refused text leaves the caller's variable as it was.
    target = *value;
    return {};
}

QString ReadBaud(const QString& option, const QString& text, int& target)
{
    const auto value = WholeNumber(text);
    // The rate must be one of the listed ones, not merely lie between the lowest and the highest,
    // and the message names them all.
    if (!value || !SupportedBauds().contains(*value))
        return QCoreApplication::translate("cli", "invalid value for %1: %2 (the sensor knows %3)").arg(option, text, BaudListText());
    target = *value;
    return {};
}

QString ReadFormat(const QString& text, OutputFormat& target)
{
    // The comparison is exact and case-sensitive: "json" is taken, "JSON" is refused.
    if (text == QLatin1String("text"))
        target = OutputFormat::Text;
    else if (text == QLatin1String("csv"))
        target = OutputFormat::Csv;
    else if (text == QLatin1String("json"))
        target = OutputFormat::Json;
    else
        return BadValue(QStringLiteral("--format"), text);
    return {};
}

// Appends the rates in the order given, duplicates included. The order matters: a scan asks a
// serial server only at the first of them, so sorting here would change the rate used.
QString ReadList(const QString& option, const QString& text, QList<int>& target)
{
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        int baud = 0;
        if (QString error = ReadBaud(option, item, baud); !error.isEmpty())
            return error;
        target.append(baud);
    }
    return target.isEmpty() ? BadValue(option, text) : QString();
}

// "1-35" or "1,3,5-9": bus addresses, each once, in rising order.
QString ReadAddressList(const QString& option, const QString& text, QList<int>& target)
{
    // Only digits and one inner hyphen match, so a sign or an open range such as "5-" is refused.
    // Spaces around a part are trimmed before the match, which lets "1, 3" through.
    static const QRegularExpression item(QStringLiteral("^([0-9]+)(?:-([0-9]+))?$"));
    QList<int> addresses;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto match = item.match(part.trimmed());
        if (!match.hasMatch())
            return BadValue(option, text);
        const int first = match.captured(1).toInt();
        const int last = match.captured(2).isEmpty() ? first : match.captured(2).toInt();
        // Digits too large for an int come out of toInt as 0 and are refused here too: a first of
        // 0 is below 1, and a last of 0 is below first. The check also keeps the loop below to 255
        // steps at most.
        if (first < 1 || last > 255 || first > last)
            return BadValue(option, text);
        // Overlapping parts merge: "1-3,2-5" adds 1, 2 and 3, then only 4 and 5.
        for (int address = first; address <= last; ++address)
            if (!addresses.contains(address))
                addresses.append(address);
    }
    if (addresses.isEmpty())
        return BadValue(option, text);
    std::sort(addresses.begin(), addresses.end());
    // Replaces the list instead of adding to it, so the last --addresses counts, and a refused
    // text leaves the earlier list alone.
    target = addresses;
    return {};
}

using Apply = std::function<QString(CommandLine&, const QString&)>;

// One row of the option table. The function gets the option's value, or an empty string for a
// flag, and returns the reason for a refusal, empty when the value is taken.
struct Option {
    QString shortName;  // may be empty
    QString longName;
    bool takesValue;
    Apply apply;
};

const QList<Option>& Options()
{
    // The functions capture nothing and write only to the CommandLine they are handed, so the one
    // table serves every parse. They run in the order of the arguments: a repeated option
    // overwrites its earlier value, except --bauds, whose list grows.
    static const QList<Option> options{
        {"-p", "--port", true, [](CommandLine& c, const QString& v) { c.port = v; return QString(); }},
        {"-b", "--baud", true,
         [](CommandLine& c, const QString& v) {
             // The rate alone cannot tell the default from the same rate typed out. The scan needs
             // the difference, because it reports a serial server's rate only when it was named.
             c.baudGiven = true;
             return ReadBaud("--baud", v, c.baud);
         }},
        {"-a", "--address", true,
         [](CommandLine& c, const QString& v) { return ReadNumber("--address", v, 1, 255, c.address); }},
        {"-t", "--timeout", true,
         [](CommandLine& c, const QString& v) {
             // A refused text leaves this at 0, and the 0 is stored all the same. The returned
             // error ends the parse, so the caller must check the error before using the time-out.
             int ms = 0;
             QString error = ReadNumber("--timeout", v, 1, 600000, ms);
             c.timeoutMs = ms;
             return error;
         }},
        {"-r", "--retries", true,
         [](CommandLine& c, const QString& v) { return ReadNumber("--retries", v, 0, 100, c.retries); }},
        {"", "--format", true, [](CommandLine& c, const QString& v) { return ReadFormat(v, c.format); }},
        {"-v", "--verbose", false, [](CommandLine& c, const QString&) { c.verbose = true; return QString(); }},
        {"", "--interval", true,
         [](CommandLine& c, const QString& v) { return ReadNumber("--interval", v, 1, 86400000, c.intervalMs); }},
        {"", "--count", true,
         [](CommandLine& c, const QString& v) { return ReadNumber("--count", v, 1, 1000000000, c.count); }},
        {"", "--output", true, [](CommandLine& c, const QString& v) { c.outputPath = v; return QString(); }},
        {"", "--from", true,
         [](CommandLine& c, const QString& v) {
             // Read into a plain int first, as fromAddress is an optional. That it is set at all
             // has a meaning: RunAddressSet then confirms the change as on a bus, not by the query
             // at 250.
             int from = 0;
             QString error = ReadNumber("--from", v, 1, 255, from);
             c.fromAddress = from;
             return error;
         }},
        {"", "--ports", true,
         [](CommandLine& c, const QString& v) {
             c.ports = v.split(QLatin1Char(','), Qt::SkipEmptyParts);
             // A text such as "," leaves no port and has to be refused, since the scan takes an
             // empty list to mean every port present.
             return c.ports.isEmpty() ? BadValue("--ports", v) : QString();
         }},
        {"", "--bauds", true, [](CommandLine& c, const QString& v) { return ReadList("--bauds", v, c.bauds); }},
        {"", "--addresses", true,
         [](CommandLine& c, const QString& v) { return ReadAddressList("--addresses", v, c.addresses); }},
        {"", "--first", true,
         [](CommandLine& c, const QString& v) {
             // Held to the range a sensor can be given, as for the new address of "address set",
             // and not to the 1 to 255 that --address takes.
             int first = 0;
             QString error = ReadNumber("--first", v, model::kLowestAddress, model::kHighestAddress, first);
             c.firstAddress = first;
             return error;
         }},
        {"", "--factory-address", true,
         [](CommandLine& c, const QString& v) { return ReadNumber("--factory-address", v, 1, 247, c.factoryAddress); }},
        {"", "--labels", true, [](CommandLine& c, const QString& v) { c.labelsPath = v; return QString(); }},
        {"", "--sheet", true, [](CommandLine& c, const QString& v) { c.sheetPath = v; return QString(); }},
        {"", "--agent-config", true, [](CommandLine& c, const QString& v) { c.agentConfigPath = v; return QString(); }},
        {"", "--report", true, [](CommandLine& c, const QString& v) { c.reportPath = v; return QString(); }},
        {"", "--site", true, [](CommandLine& c, const QString& v) { c.site = v; return QString(); }},
        {"", "--by", true, [](CommandLine& c, const QString& v) { c.technician = v; return QString(); }},
        {"", "--no-crc", false, [](CommandLine& c, const QString&) { c.noCrc = true; return QString(); }},
        {"-h", "--help", false, [](CommandLine& c, const QString&) { c.help = true; return QString(); }},
        {"-V", "--version", false, [](CommandLine& c, const QString&) { c.version = true; return QString(); }},
    };
    return options;
}

// Names must match whole. There are no abbreviations and no joined short options, so "--verb",
// "-vh" and "-b9600" are all unknown.
const Option* FindOption(const QString& name)
{
    for (const Option& option : Options())
        if (name == option.longName || (!option.shortName.isEmpty() && name == option.shortName))
            return &option;
    return nullptr;
}

// "-5" and "-0.5" are values (a parameter may be negative), not options.
bool IsOptionLike(const QString& arg)
{
    static const QRegularExpression negativeNumber(QStringLiteral("^-[0-9.]"));
    // A lone "-" is an ordinary argument, while "--" passes as option-like so that
    // ParseCommandLine can catch it. Because of the number rule, no short option may be a digit.
    return arg.startsWith(QLatin1Char('-')) && arg.size() > 1 && !negativeNumber.match(arg).hasMatch();
}

}  // namespace

const QList<int>& SupportedBauds()
{
    static const QList<int> bauds(model::kBaudRates.begin(), model::kBaudRates.end());
    return bauds;
}

// For the rates 1200, 2400 and 4800 the untranslated text is "1200, 2400 and 4800", or "1200, 2400
// or 4800" with alternatives set.
QString BaudListText(bool alternatives)
{
    QStringList rates;
    for (const int rate : SupportedBauds())
        rates.append(QString::number(rate));
    // takeLast must not be called on an empty list, so model::kBaudRates has to hold at least one
    // rate, and two for the sentence to read properly.
    const QString last = rates.takeLast();
    const QString head = rates.join(QCoreApplication::translate("cli", ", ", "between the items of a list"));
    return alternatives ? QCoreApplication::translate("cli", "%1 or %2", "the last of a list of alternatives").arg(head, last)
                        : QCoreApplication::translate("cli", "%1 and %2", "the last item of a list").arg(head, last);
}

// The list must not include the program's own name, which would be taken as the command. Options
// are stored as they are met, so after an error the CommandLine holds whatever was read up to that
// point.
ParsedCommandLine ParseCommandLine(const QStringList& args)
{
    ParsedCommandLine parsed;
    CommandLine& line = parsed.commandLine;
    QStringList positional;
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (optionsEnded || !IsOptionLike(arg)) {
            positional.append(arg);
            continue;
        }
        if (arg == QLatin1String("--")) {
            // From here on everything is positional, even a text that starts with a hyphen.
            optionsEnded = true;
            continue;
        }
        QString name = arg;
        // Empty and absent differ: "--site=" gives an empty value and leaves the next argument
        // alone, while "--site" takes the next argument as its value.
        std::optional<QString> value;
        // Only long options split at "=", and at the first one, so the value may contain more.
        // "--baud=9600" splits at index 6 into "--baud" and "9600"; "-b=9600" stays whole and is
        // reported as unknown.
        if (const qsizetype equals = arg.indexOf(QLatin1Char('=')); arg.startsWith(QLatin1String("--")) && equals > 0) {
            name = arg.left(equals);
            value = arg.mid(equals + 1);
        }
        const Option* option = FindOption(name);
        if (!option) {
            parsed.error = QCoreApplication::translate("cli", "unknown option: %1").arg(arg);
            return parsed;
        }
        if (option->takesValue && !value) {
            if (i + 1 >= args.size()) {
                parsed.error = QCoreApplication::translate("cli", "option %1 needs a value").arg(name);
                return parsed;
            }
            // Takes the next argument whatever it looks like, so "-p --help" makes "--help" the
            // port. Moving the index on keeps the value from being read again as an argument of
            // its own.
            value = args.at(++i);
        }
        // Reached only through the "=" form, such as "--verbose=1", because a flag does not take
        // the argument after it.
        if (!option->takesValue && value) {
            parsed.error = QCoreApplication::translate("cli", "option %1 takes no value").arg(name);
            return parsed;
        }
        if (QString error = option->apply(line, value.value_or(QString())); !error.isEmpty()) {
            parsed.error = error;
            return parsed;
        }
    }
    // Help and version need neither a command nor a port. As the walk has run to its end by now, a
    // bad option anywhere still gives its error, even beside --help.
    if (line.help || line.version)
        return parsed;
    if (positional.isEmpty()) {
        parsed.error = QCoreApplication::translate("cli", "no command given");
        return parsed;
    }
    // The name is taken off before the arguments are stored, so the limits count from the
    // subcommand: "address set 7" leaves "set" and "7".
    line.command = positional.takeFirst();
    line.arguments = positional;
    // One error is reported, the most basic first: the command, then its arguments, then the port.
    // Only scan may go without -p, as it takes its ports from --ports or from those present.
    if (!KnownCommand(line.command))
        parsed.error = QCoreApplication::translate("cli", "unknown command: %1").arg(line.command);
    else if (QString extra = ExtraArgument(line.command, line.arguments); !extra.isEmpty())
        parsed.error = extra;
    else if (line.port.isEmpty() && line.command != QLatin1String("scan"))
        parsed.error = QCoreApplication::translate("cli", "no port given: use -p DEVICE or -p COMn");
    return parsed;
}

namespace {

QString ExampleDevicePath()
{
#ifdef Q_OS_WIN
    // Unescaped, this is \\.\COM12, the form Windows needs for port numbers above 9.
    return QStringLiteral("\\\\.\\COM12");
#else
    return QStringLiteral("/dev/ttyUSB0");
#endif
}

}  // namespace

// Each arg call fills the lowest-numbered marker left, so the calls must follow the numbers and
// not the places in the text, where %3 stands first. The default rate is read from a fresh
// CommandLine and follows any change there; the other defaults and the ranges are typed into the
// text and have to be edited by hand.
QString HelpText()
{
    return QCoreApplication::translate("cli", 
        "Usage: pv28d4n-cli [options] COMMAND [arguments]\n"
        "\n"
        "Talks to a PV28D4N environmental sensor over Modbus RTU and checks every\n"
        "reply: CRC, address, function code, byte count and exception replies.\n"
        "\n"
        "Commands:\n"
        "  read                    the five measured values with their units\n"
        "  watch [--interval MS] [--count N] [--output FILE]\n"
        "                          cyclic reads as CSV, one row per poll; Ctrl+C ends it\n"
        "                          with a summary on standard error; a lost line is\n"
        "                          opened again, and one that does not come back ends it\n"
        "                          with exit code 2\n"
        "  params                  the twelve calibration parameters\n"
        "  get PARAM               one parameter; PARAM is its index 0-11 or its key\n"
        "  set PARAM VALUE         writes a parameter, then reads it back and compares\n"
        "  address                 asks the sensor for its address (at bus address 250)\n"
        "  address set NEW [--from OLD]\n"
        "                          gives the sensor at OLD (default: -a) the address NEW\n"
        "                          (1-35) and checks it: without --from, on a line with\n"
        "                          one sensor, by the address query at 250; with --from,\n"
        "                          on a bus, by reading the values at NEW and finding\n"
        "                          nothing that answers at OLD\n"
        "  scan [--ports LIST] [--bauds LIST] [--addresses LIST]\n"
        "                          looks for sensors on every serial port present (or\n"
        "                          those listed, comma-separated) at every rate; on a\n"
        "                          tcp:// port at one rate only, the server's own (the\n"
        "                          first of --bauds, or -b); --addresses 1-35 polls each\n"
        "                          address where a sensor answered, to list a whole bus\n"
        "  commission --first N --sheet FILE.csv [--factory-address A] [--count K]\n"
        "             [--labels FILE] [--agent-config FILE.toml]\n"
        "             [--report FILE.pdf [--site TEXT] [--by NAME]]\n"
        "                          the commissioning round: waits for one new sensor at\n"
        "                          the factory address A (default 1), gives it the next\n"
        "                          free address from N (skipping any that answers), checks\n"
        "                          it at both addresses, reads its parameters, takes a label\n"
        "                          (asked on a terminal, or the next line of --labels) and\n"
        "                          adds a row to the sheet, rewritten after each sensor;\n"
        "                          --agent-config writes the bus for pv28d4n-agent (added\n"
        "                          after the buses of an existing file); --report writes\n"
        "                          the PDF handover record when the round ends. Ends after K\n"
        "                          sensors, at Ctrl+C or at the end of the labels; exit\n"
        "                          code 6 when a sensor did not take its address, 3 when\n"
        "                          fewer than K sensors came\n"
        "  raw HEX...              sends the bytes with the CRC appended (--no-crc: as\n"
        "                          they are) and prints the reply in hex\n"
        "\n"
        "Options:\n"
        "  -p, --port PORT         a device path (%3) or COMn, resolved as the\n"
        "                          window resolves it (PV28D4N_COM<n> wins), or\n"
        "                          tcp://HOST:PORT for a serial device server\n"
        "  -b, --baud RATE         %1 (default %2)\n"
        "  -a, --address N         the sensor's bus address (default 1)\n"
        "  -t, --timeout MS        reply time-out (default: the line time of the\n"
        "                          exchange at that rate plus 100 ms)\n"
        "  -r, --retries N         tries after the first when no good reply comes (default 2)\n"
        "      --format FORMAT     text, csv or json (default text); keys are English\n"
        "  -v, --verbose           every frame sent and received, in hex, on standard error\n"
        "  -h, --help              this text\n"
        "  -V, --version           the version\n"
        "\n"
        "Exit codes:\n"
        "  0  success\n"
        "  1  usage error\n"
        "  2  the port cannot be opened\n"
        "  3  no reply\n"
        "  4  a malformed reply (the failed check is named)\n"
        "  5  an exception reply (its meaning is named)\n"
        "  6  a written value or address does not read back\n")
        .arg(BaudListText(true))
        .arg(CommandLine{}.baud)
        .arg(ExampleDevicePath());
}

}  // namespace cli
