#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace cli {

enum class OutputFormat { Text, Csv, Json };

// Everything the command line says. Options may stand before or after the
// command; "--" ends the options.
struct CommandLine {
    QString command;        // read, watch, params, get, set, address, scan, raw, commission
    QStringList arguments;  // what follows the command, options taken out

    QString port;
    int baud = 9600;
    bool baudGiven = false;  // -b was on the command line
    int address = 1;
    std::optional<int> timeoutMs;  // default: line time of the exchange plus a margin
    int retries = 2;
    OutputFormat format = OutputFormat::Text;
    bool verbose = false;

    int intervalMs = 1000;  // watch
    int count = 0;          // watch: 0 polls until stopped; commission: sensors
    QString outputPath;     // watch: empty writes to standard output
    std::optional<int> fromAddress;  // address set
    QStringList ports;      // scan: empty tries every serial port present
    QList<int> bauds;       // scan: empty tries every rate
    QList<int> addresses;   // scan: each is polled where a sensor answered; empty asks at 250 only
    bool noCrc = false;     // raw
    std::optional<int> firstAddress;  // commission: the first address given
    int factoryAddress = 1;           // commission
    QString labelsPath;               // commission
    QString sheetPath;                // commission
    QString agentConfigPath;          // commission
    QString reportPath;               // commission: the PDF handover record
    QString site;                     // commission: the report's site
    QString technician;               // commission: the report's technician; empty: the user's name

    bool help = false;
    bool version = false;
};

struct ParsedCommandLine {
    CommandLine commandLine;
    QString error;  // not empty: the command line is refused
};

ParsedCommandLine ParseCommandLine(const QStringList& args);

// The rates the sensor knows.
const QList<int>& SupportedBauds();

// Those rates as running text: "4800, 9600, 14400 and 19200" (or "... or
// 19200"), in the language of the messages.
QString BaudListText(bool alternatives = false);

QString HelpText();

}  // namespace cli
