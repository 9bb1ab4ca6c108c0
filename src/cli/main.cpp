/*
 * Starts the command line tool: it creates the Qt application, installs the translation, parses
 * the arguments and hands over to one command, whose result becomes the exit code. Help, version
 * and refused command lines are settled first. The scan and commission commands are called without
 * a link; the others go through RunOnLink(), which opens one for them.
 */
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <memory>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/report.h"
#include "handover_report/handover_report.h"

namespace {

// installTranslator() takes no ownership, so the translator belongs to the caller and has to live
// as long as texts are looked up.
void InstallTranslation(QCoreApplication& app, QTranslator& translator)
{
    // Chinese for a Chinese locale; the English source texts otherwise, and
    // English for the texts that are written in Chinese (the link library's,
    // the parameters' captions).
    if (translator.load(QLocale(), QStringLiteral("pv28d4n-cli"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        app.installTranslator(&translator);
    else if (translator.load(QStringLiteral(":/i18n/pv28d4n-cli_en")))
        app.installTranslator(&translator);
}

int RunOnLink(const cli::CommandLine& line, QTextStream& out, QTextStream& err)
{
    cli::SensorLink link(line.baud, line.timeoutMs, line.retries, line.verbose);
    // A port text that is malformed is a usage error; any other failure to open counts as an
    // unavailable port.
    if (const auto failure = link.Open(line.port)) {
        err << failure->message << Qt::endl;
        return failure->malformedAddress ? cli::kUsage : cli::kPortUnavailable;
    }
    cli::Context context{line, link, out, err};
    const QString& command = line.command;
    if (command == QLatin1String("read"))
        return cli::RunRead(context);
    if (command == QLatin1String("watch"))
        return cli::RunWatch(context);
    if (command == QLatin1String("params"))
        return cli::RunParams(context);
    if (command == QLatin1String("get"))
        return cli::RunGet(context);
    if (command == QLatin1String("set"))
        return cli::RunSet(context);
    if (command == QLatin1String("address"))
        return cli::RunAddress(context);
    // Any name not matched above ends up here, so a new command on the link needs its own branch
    // before this line.
    return cli::RunRaw(context);
}

// The PDF report draws text through Qt Gui; every other command does without.
bool WritesReport(int argc, char* argv[])
{
    // Reads the raw arguments, because the kind of application must be known before one exists to
    // parse them. Both "--report FILE" and "--report=FILE" match, whatever the command.
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "--report" || QByteArray(argv[i]).startsWith("--report="))
            return true;
    return false;
}

// argc is passed by reference because Qt keeps that reference: it must be main()'s own variable,
// not a copy that dies on return.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char* argv[])
{
    if (!WritesReport(argc, argv))
        return std::make_unique<QCoreApplication>(argc, argv);
    // Has to come before the constructor below, which loads the platform plugin.
    handover_report::ChooseHeadlessPlatform();
    return std::make_unique<QGuiApplication>(argc, argv);
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::unique_ptr<QCoreApplication> application = MakeApplication(argc, argv);
    QCoreApplication& app = *application;
#ifdef Q_OS_WIN
    // The texts are written as UTF-8; a console shows them so only when told.
    SetConsoleOutputCP(CP_UTF8);
#endif
    QCoreApplication::setApplicationName(QStringLiteral("pv28d4n-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PV28D4N_VERSION));
    QTranslator translator;
    // Installed before parsing, so that help and error texts are looked up in the right language.
    InstallTranslation(app, translator);

    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = QCoreApplication::arguments();
    // The first argument is the program's name, which the parser does not expect.
    args.removeFirst();
    const cli::ParsedCommandLine parsed = cli::ParseCommandLine(args);
    const cli::CommandLine& line = parsed.commandLine;
    // Help and version are tested before the error, so they win when the parser reports both.
    if (line.help) {
        out << cli::HelpText();
        return cli::kSuccess;
    }
    if (line.version) {
        out << "pv28d4n-cli " << QCoreApplication::applicationVersion() << '\n';
        return cli::kSuccess;
    }
    if (!parsed.error.isEmpty()) {
        err << "pv28d4n-cli: " << parsed.error << '\n' << QCoreApplication::translate("cli", "Try 'pv28d4n-cli --help'.") << Qt::endl;
        return cli::kUsage;
    }
    // CSV and JSON carry numbers with a '.', whatever the user's own separator.
    if (line.format != cli::OutputFormat::Text)
        QLocale::setDefault(QLocale::c());
    if (line.command == QLatin1String("scan"))
        return cli::RunScan(line, out, err);
    if (line.command == QLatin1String("commission"))
        return cli::RunCommission(line, out, err);
    return RunOnLink(line, out, err);
}
