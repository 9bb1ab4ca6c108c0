// pv28d4n-agent: polls the sensors of its configuration and feeds MQTT, Home
// Assistant and Prometheus. It never writes to a sensor.
#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "agent/agent_config.h"
#include "agent/agent_log.h"
#include "agent/agent_service.h"
#include "agent/metrics_exporter.h"
#include "agent/signal_events.h"
#include "agent/systemd_notifier.h"

namespace {

// The help text promises these two values for --check-config, so a change here needs one there.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;

const char kHelp[] =
    "Usage: pv28d4n-agent [--config FILE]\n"
    "       pv28d4n-agent --check-config FILE\n"
    "\n"
    "Polls every PV28D4N sensor of its configuration and publishes the values over\n"
    "MQTT (with Home Assistant discovery) and as Prometheus metrics. It only reads:\n"
    "no address or parameter of a sensor is ever changed by the agent.\n"
    "\n"
    "Options:\n"
    "  --config FILE         the configuration (default /etc/pv28d4n/agent.toml)\n"
    "  --check-config FILE   check a configuration, print what is wrong and exit:\n"
    "                        0 when it is good, 1 when it is not\n"
    "  -h, --help            this text\n"
    "  -V, --version         the version\n";

// FILE:LINE:COLUMN: warning: message
std::string WarningText(const agent::ConfigError& warning)
{
    // The word goes into the message of a copy, because Text() puts the position in front of the
    // message and the caller's warning has to stay as it is.
    agent::ConfigError text = warning;
    text.message = "warning: " + text.message;
    return text.Text();
}

// What the command line asks for. A non-empty error outweighs everything else, and an empty
// checkConfig means that no check was asked for.
struct Arguments {
    QString config = QStringLiteral("/etc/pv28d4n/agent.toml");
    QString checkConfig;
    bool help = false;
    bool version = false;
    QString error;
};

Arguments ParseArguments(QStringList args)
{
    Arguments parsed;
    // Drops the program's own name, so the list must hold at least that entry.
    args.removeFirst();
    // Parsing ends at the first error, which is the one main prints. An option given twice keeps
    // its last value.
    while (!args.isEmpty() && parsed.error.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            parsed.help = true;
        } else if (arg == QLatin1String("-V") || arg == QLatin1String("--version")) {
            parsed.version = true;
        } else if ((arg == QLatin1String("--config") || arg == QLatin1String("--check-config")) && args.isEmpty()) {
            // This case stands before the two that take a value, so their takeFirst() never meets
            // an empty list.
            parsed.error = arg + QStringLiteral(" needs a file");
        } else if (arg == QLatin1String("--config")) {
            parsed.config = args.takeFirst();
        } else if (arg == QLatin1String("--check-config")) {
            parsed.checkConfig = args.takeFirst();
        } else {
            parsed.error = QStringLiteral("unknown argument: ") + arg;
        }
    }
    return parsed;
}

// The configuration in the file; what is wrong in it, and what may not work
// yet, goes to `err`, a line each, in the order of the file.
agent::ConfigReading ReadConfig(const QString& path, QTextStream& err)
{
    agent::ConfigReading reading = agent::ReadAgentConfigFile(path.toStdString());
    // Pointers into the vectors of `reading`, with true marking a warning; those vectors must not
    // change while `lines` is in use.
    std::vector<std::pair<const agent::ConfigError*, bool>> lines;
    for (const agent::ConfigError& error : reading.errors)
        lines.emplace_back(&error, false);
    for (const agent::ConfigError& warning : reading.warnings)
        lines.emplace_back(&warning, true);
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first->line < b.first->line; });
    for (const auto& [line, warning] : lines)
        err << QString::fromStdString(warning ? WarningText(*line) : line->Text()) << '\n';
    return reading;
}

// A line per face a bus's gateway serves: where, to whom, and whether it writes.
void WriteGatewaySummary(const agent::BusConfig& bus, QTextStream& out)
{
    if (!bus.gateway)
        return;
    QStringList allow;
    for (const std::string& network : bus.gateway->allow)
        allow << QString::fromStdString(network);
    for (const auto& [face, listen] : {std::pair{"rtu_over_tcp", bus.gateway->rtuOverTcp}, std::pair{"modbus_tcp", bus.gateway->modbusTcp}}) {
        // An empty address means the section does not name this face.
        if (listen.empty())
            continue;
        out << "  bus " << QString::fromStdString(agent::BusLabel(bus)) << ": gateway " << face << " on " << QString::fromStdString(listen) << ", allow ["
            << allow.join(", ") << "], " << (bus.gateway->allowWrites ? "writes allowed" : "read-only") << '\n';
    }
}

int CheckConfig(const QString& path, QTextStream& out, QTextStream& err)
{
    const agent::ConfigReading reading = ReadConfig(path, err);
    // The result hangs on the configuration alone: warnings that still leave one are printed, and
    // the check ends with 0.
    if (!reading.config)
        return kFailure;
    std::size_t sensors = 0;
    for (const agent::BusConfig& bus : reading.config->buses)
        sensors += bus.sensors.size();
    out << path << ": good, " << reading.config->buses.size() << (reading.config->buses.size() == 1 ? " bus, " : " buses, ") << sensors
        << (sensors == 1 ? " sensor" : " sensors") << '\n';
    for (const agent::BusConfig& bus : reading.config->buses)
        WriteGatewaySummary(bus, out);
    return kSuccess;
}

// One line per message on stderr, "category: message". Under systemd, whose
// journal takes stderr, each line starts with its syslog level, so the
// journal keeps warnings and errors apart from the rest.
void WriteLogLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Looked up once, at the first message, and kept for the life of the process.
    static const bool toJournal = qEnvironmentVariableIsSet("JOURNAL_STREAM");
    // Syslog levels, where a lower number is graver. The start value also serves a type the switch
    // does not name.
    int level = 6;
    switch (type) {
    case QtDebugMsg:
        level = 7;
        break;
    case QtInfoMsg:
        level = 6;
        break;
    case QtWarningMsg:
        level = 4;
        break;
    case QtCriticalMsg:
        level = 3;
        break;
    case QtFatalMsg:
        level = 2;
        break;
    }
    // The line is built whole and handed over in one fwrite, so its parts stay together. A warning
    // in category "x" reads "<4>x: text" for the journal and "x: text" elsewhere.
    QByteArray line;
    if (toJournal)
        line += '<' + QByteArray::number(level) + '>';
    // Qt gives messages logged without a category the name "default", which would tell the reader
    // nothing.
    if (context.category && std::strcmp(context.category, "default") != 0)
        line += QByteArray(context.category) + ": ";
    line += message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

void LogErrors(const agent::ConfigReading& reading)
{
    // The text goes in as an argument to "%s", so a percent sign quoted from the file is not taken
    // for a format. Unlike ReadConfig, this lists errors before warnings, not in file order.
    for (const agent::ConfigError& error : reading.errors)
        qCCritical(lcAgent, "%s", error.Text().c_str());
    for (const agent::ConfigError& warning : reading.warnings)
        qCWarning(lcAgent, "%s", WarningText(warning).c_str());
}

// The configuration in the file, again: a bad one is refused whole and the
// running one stays.
void Reload(const QString& path, agent::AgentService& service, agent::SystemdNotifier& systemd)
{
    // Pairs with the Ready() at the end, which each branch below reaches, refused or not: systemd
    // takes the reload as unfinished until it hears that.
    systemd.Reloading();
    qCInfo(lcAgent, "reloading %s", qUtf8Printable(path));
    const agent::ConfigReading reading = agent::ReadAgentConfigFile(path.toStdString());
    // Apply answers in two ways. False means the configuration was refused, with the reason here;
    // true with a text here means it was applied except for a face that cannot listen. So the text
    // has to be tested after a success as well.
    std::string error;
    LogErrors(reading);
    if (!reading.config) {
        qCCritical(lcAgent, "%s refused; the configuration before it keeps running", qUtf8Printable(path));
        service.NoteRefusedConfig();
    } else if (!service.Apply(*reading.config, &error)) {
        qCCritical(lcAgent, "%s refused: %s; the configuration before it keeps running", qUtf8Printable(path), error.c_str());
        service.NoteRefusedConfig();
    } else if (!error.empty()) {
        qCCritical(lcAgent, "reload failed: %s; a face that cannot listen is not served until a reload brings it up, the rest of %s is applied: %s", error.c_str(),
                   qUtf8Printable(path), service.Summary().c_str());
    } else {
        qCInfo(lcAgent, "reloaded: %s", service.Summary().c_str());
    }
    systemd.Ready(service.Summary());
}

// Runs the agent until a stop signal arrives. Problems in the file are printed as plain text, then
// the log handler takes over, and the event loop starts only once the configuration is applied.
int Run(const QString& path, QTextStream& err)
{
    const agent::ConfigReading reading = ReadConfig(path, err);
    if (!reading.config)
        return kFailure;
    // The stream holds its text in a buffer while WriteLogLine writes to stderr directly; without
    // the flush, the file's warnings could appear after later log lines.
    err.flush();

    // Installed before the objects below are built, so that what they log from their constructors
    // on has the same form.
    qInstallMessageHandler(WriteLogLine);
    // Declared before the notifier, and so destroyed after it: the notifier's health callback
    // holds a reference to the service.
    agent::AgentService service;
    agent::SignalEvents signalEvents;
    agent::SystemdNotifier systemd([&service](std::string* why) { return service.Healthy(why); });
    std::string error;
    // A refusal ends the process here, whereas Reload has an earlier configuration to go on with.
    if (!service.Apply(*reading.config, &error)) {
        err << "pv28d4n-agent: " << QString::fromStdString(error) << '\n';
        return kFailure;
    }
    qCInfo(lcAgent, "started: %s", service.Summary().c_str());
    systemd.Ready(service.Summary());

    // The handlers use Run's locals by reference, which holds because exec() runs within their
    // lifetime. With the service as context, the connections end when it is destroyed.
    QObject::connect(&signalEvents, &agent::SignalEvents::ReloadRequested, &service, [&] { Reload(path, service, systemd); });
    QObject::connect(&signalEvents, &agent::SignalEvents::StopRequested, &service, [&](int signalNumber) {
        qCInfo(lcAgent, "stopping on signal %d", signalNumber);
        systemd.Stopping();
        service.Stop();
        // Only asks the event loop to end: exec() below then returns this value, and Run's locals
        // are destroyed in the usual order.
        QCoreApplication::exit(kSuccess);
    });
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char* argv[])
{
    // Qt's own event loop rather than GLib's, which wakes itself through an
    // eventfd each time a socket notifier is switched on or off: every bus
    // does that a few times a poll. Nothing in the agent needs GLib.
    qputenv("QT_NO_GLIB", "1");
    // Qt picks its event dispatcher while this object is built, so the variable above has to be
    // set first.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pv28d4n-agent"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PV28D4N_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);

    const Arguments arguments = ParseArguments(QCoreApplication::arguments());
    // The order of these tests decides between options given together: a wrong argument beats
    // --help, that beats --version, and --check-config beats a plain run wherever it stands.
    if (!arguments.error.isEmpty()) {
        err << "pv28d4n-agent: " << arguments.error << "\nTry 'pv28d4n-agent --help'.\n";
        return kFailure;
    }
    if (arguments.help) {
        out << kHelp;
        return kSuccess;
    }
    if (arguments.version) {
        out << "pv28d4n-agent " << QCoreApplication::applicationVersion() << '\n';
        return kSuccess;
    }
    if (!arguments.checkConfig.isEmpty())
        return CheckConfig(arguments.checkConfig, out, err);
    return Run(arguments.config, err);
}
