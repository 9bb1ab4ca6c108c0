// pv28d4n-agent: polls the sensors of its configuration and feeds MQTT, Home
// Assistant and Prometheus. It never writes to a sensor.
#include <QCoreApplication>
#include <QTextStream>

#include "agent/agent_config.h"

namespace {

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
    args.removeFirst();
    while (!args.isEmpty() && parsed.error.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            parsed.help = true;
        } else if (arg == QLatin1String("-V") || arg == QLatin1String("--version")) {
            parsed.version = true;
        } else if ((arg == QLatin1String("--config") || arg == QLatin1String("--check-config")) && args.isEmpty()) {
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

int CheckConfig(const QString& path, QTextStream& out, QTextStream& err)
{
    const agent::ConfigReading reading = agent::ReadAgentConfigFile(path.toStdString());
    for (const agent::ConfigError& error : reading.errors)
        err << QString::fromStdString(error.Text()) << '\n';
    if (!reading.config)
        return kFailure;
    std::size_t sensors = 0;
    for (const agent::BusConfig& bus : reading.config->buses)
        sensors += bus.sensors.size();
    out << path << ": good, " << reading.config->buses.size() << (reading.config->buses.size() == 1 ? " bus, " : " buses, ") << sensors
        << (sensors == 1 ? " sensor" : " sensors") << '\n';
    return kSuccess;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pv28d4n-agent"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PV28D4N_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);

    const Arguments arguments = ParseArguments(QCoreApplication::arguments());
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
    // The poll scheduler comes with the Modbus master it stands on.
    err << "pv28d4n-agent: polling is not part of this build yet; --check-config FILE checks a configuration\n";
    return kFailure;
}
