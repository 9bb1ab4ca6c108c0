#include "app/command_line.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>
#include <cstdlib>

#include "app/program_identity.h"

namespace app {
namespace {

const QString kDescription = QStringLiteral(
    "Service tool for the PV28D4N environmental sensor (Modbus RTU over RS-485).\n"
    "\n"
    "Environment:\n"
    "  PV28D4N_COM<n>=DEVICE   the device of the port list entry COM<n>,\n"
#ifdef Q_OS_WIN
    "                          e.g. PV28D4N_COM1=tcp://192.168.1.20:4001\n"
#else
    "                          e.g. PV28D4N_COM1=/dev/ttyUSB0\n"
#endif
    "  PV28D4N_CONFIG_DIR=DIR  the folder that holds comm.set");

// Qt's own options start with one dash and are words (-platform, -reverse):
// read every option as a word, so that none of them is taken for -h or -v.
void DescribeOptions(QCommandLineParser& parser)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(kDescription);
    parser.addHelpOption();
    parser.addVersionOption();
}

void NameProgram()
{
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kProgramVersion));
}

}  // namespace

std::optional<int> AnswerInformationOptions(int argc, char** argv)
{
    NameProgram();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    DescribeOptions(parser);
    // Errors wait for RejectUnknownArguments: Qt's options are still among these.
    parser.parse(arguments);
    QTextStream out(stdout);
    // --help-all lists Qt's own options too, which needs the application: it is
    // answered by RejectUnknownArguments.
    if (parser.isSet(QStringLiteral("help")) && !parser.isSet(QStringLiteral("help-all"))) {
        // Without an application object Qt cannot name the program itself.
        out << parser.helpText().replace(QStringLiteral("<executable_name>"), QString::fromLatin1(kProgramName));
        return EXIT_SUCCESS;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        out << kProgramName << ' ' << kProgramVersion << '\n';
        return EXIT_SUCCESS;
    }
    return std::nullopt;
}

void RejectUnknownArguments(const QApplication& application)
{
    QCommandLineParser parser;
    DescribeOptions(parser);
    parser.process(application);
    if (!parser.positionalArguments().isEmpty()) {
        QTextStream(stderr) << kProgramName << ": unexpected argument '" << parser.positionalArguments().constFirst()
                            << "'\n";
        std::exit(EXIT_FAILURE);
    }
}

}  // namespace app
