/*
 * Runs a commissioning round from the command line. Prepare() checks the options, label file,
 * agent file and output paths before the round starts; Run() then wires the round's signals to
 * handlers and enters the event loop. The round drives the sequence and calls back: GiveLabel()
 * answers its requests for labels, OnRow() rewrites the output files from all rows so far, and
 * OnFinished() writes the report, picks the exit code and leaves the loop. The handlers share
 * count_, the label list and writeFailed_, and a Qt application object must exist before Run().
 */
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

#include <cstdio>
#include <cstring>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/stop_signals.h"
#include "commissioning/agent_file.h"
#include "commissioning/commissioning_round.h"
#include "commissioning/site_sheet.h"
#include "handover_report/handover_report.h"
#include "model/measured_quantities.h"

namespace cli {

namespace {

// The model's English names and units are the source texts of their translations.
QString Tr(const char* text)
{
    // A text without a translation comes back unchanged, so the English name or unit is the
    // fallback.
    return QCoreApplication::translate("cli", text);
}

bool StandardInputIsTerminal()
{
#ifdef Q_OS_WIN
    // _isatty() promises just a nonzero value for a terminal, not 1, so the comparison is with 0.
    return _isatty(_fileno(stdin)) != 0;
#else
    return ::isatty(STDIN_FILENO) == 1;
#endif
}

// A line typed on the terminal; nothing at the end of input or at Ctrl+C.
std::optional<QString> ReadTerminalLine()
{
    // Bytes are collected up to the newline and decoded in one go, so a UTF-8 character cut by the
    // buffer's edge stays whole. A line of 600 bytes, newline included, arrives as 511 and then
    // 89.
    QByteArray line;
    char buffer[512];
    while (!StopRequested()) {
        if (!std::fgets(buffer, sizeof buffer, stdin))
            return std::nullopt;
        line += buffer;
        if (line.endsWith('\n'))
            return QString::fromUtf8(line).trimmed();
    }
    return std::nullopt;
}

// The labels in file order, with next as the index of the first one not yet offered to the round.
struct Labels {
    QStringList lines;
    int next = 0;
};

// The labels of the file, blank lines left out; or why it is refused.
QString ReadLabels(const QString& path, bool terminal, Labels& labels)
{
    // An empty return means the file was accepted. Trimming each line also takes off the '\r' of a
    // file with Windows line ends.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QCoreApplication::translate("cli", "cannot read %1: %2").arg(path, file.errorString());
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString label = line.trimmed();
        if (label.isEmpty())
            continue;
        // Without a terminal nobody could replace a repeated label halfway through the round, so
        // the file is refused at the start. With one, the repeat stays in the list, and
        // GiveLabel() asks for another when the round turns it down.
        if (!terminal && labels.lines.contains(label))
            return QCoreApplication::translate("cli", "the label %1 is in %2 twice: every sensor needs its own").arg(label, path);
        labels.lines.append(label);
    }
    return {};
}

QString ValuesText(const commissioning::CommissionedSensor& row)
{
    if (!row.values)
        return {};
    QStringList texts;
    for (int i = 0; i < model::kShownValueCount; ++i) {
        const model::MeasuredValue& value = model::MeasuredValues()[static_cast<std::size_t>(i)];
        // The three-text form of arg() replaces all markers in one pass, so a '%' followed by a
        // digit inside a name or unit is not taken for a marker.
        texts.append(QStringLiteral("%1 %2 %3")
                         .arg(Tr(value.name), model::MeasuredNumberText(i, (*row.values)[static_cast<std::size_t>(i)]),
                              Tr(value.englishUnit)));
    }
    return texts.join(QStringLiteral(", "));
}

// The terminal front end of the round: it prints where the round stands,
// gives labels, and writes the sheet and the agent file after each row.
// The technician named in the report when --by is not given.
QString LoggedInUser()
{
    // The first variable that is set and not empty wins, in this order. If none is, the account of
    // the process is looked up outside Windows; otherwise the result is empty.
    for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
        if (const QString user = qEnvironmentVariable(name); !user.isEmpty())
            return user;
    }
#ifndef Q_OS_WIN
    // A service or a job started without a login environment still runs as an account.
    if (const passwd* account = getpwuid(getuid()))
        return QString::fromLocal8Bit(account->pw_name);
#endif
    return {};
}

// Serves one round: the label position, writeFailed_ and exitCode_ are not reset. It is a QObject
// so that it can be the context of the connections and timers; it declares no signals or slots of
// its own.
class CommissionFrontEnd : public QObject {
public:
    CommissionFrontEnd(const CommandLine& line, QTextStream& out, QTextStream& err)
        : line_(line), out_(out), err_(err), terminal_(StandardInputIsTerminal())
    {
    }

    int Run()
    {
        // kSuccess is 0, so any other code from Prepare() ends the command here, before the event
        // loop starts.
        if (const int code = Prepare())
            return code;
        commissioning::RoundSettings settings;
        settings.port = line_.port;
        settings.baud = line_.baud;
        settings.factoryAddress = line_.factoryAddress;
        // Prepare() has already refused a command line without a first address, so the optional
        // holds a value here.
        settings.firstAddress = *line_.firstAddress;
        settings.count = count_;
        if (line_.timeoutMs)
            settings.timeout = std::chrono::milliseconds(*line_.timeoutMs);
        settings.retries = line_.retries;
        // Needs the text that Prepare() read into agentBase_, so the settings are filled after it.
        settings.agentNamesInUse = commissioning::AgentNamesIn(agentBase_);
        Connect();
        InstallStopHandlers();
        QTimer stopWatch;
        // The stop request is a flag that has to be polled; this turns it into a Stop() within
        // about 50 ms while the event loop is running. The call repeats on later ticks as long as
        // the request stands and the loop runs.
        connect(&stopWatch, &QTimer::timeout, this, [this] {
            if (StopRequested())
                round_.Stop();
        });
        stopWatch.start(50);
        // The start is queued so that it happens inside exec(). A round that failed at once would
        // otherwise reach QCoreApplication::exit() before the loop runs, where it has no effect,
        // and exec() would then wait on.
        QTimer::singleShot(0, this, [this, settings] { round_.Start(settings); });
        QCoreApplication::exec();
        return exitCode_;
    }

private:
    // Returns kSuccess or the exit code of a refusal whose message is already printed. The step
    // that creates the sheet comes last: any earlier, the check for an existing sheet would trip
    // over it, and a later refusal would leave a sheet behind that blocks the next try.
    int Prepare()
    {
        if (!line_.firstAddress || line_.sheetPath.isEmpty()) {
            err_ << "pv28d4n-cli: " << QCoreApplication::translate("cli", "commission needs --first N and --sheet FILE.csv") << Qt::endl;
            return kUsage;
        }
        count_ = line_.count;
        if (!line_.labelsPath.isEmpty()) {
            if (const QString error = ReadLabels(line_.labelsPath, terminal_, labels_); !error.isEmpty()) {
                err_ << "pv28d4n-cli: " << error << Qt::endl;
                return kUsage;
            }
        }
        // With no terminal, every label has to come from the file. For a file of 8 labels, a count
        // of 10 is refused, a count of 0 becomes 8, and a count of 5 stays 5.
        if (!terminal_) {
            if (line_.labelsPath.isEmpty()) {
                err_ << "pv28d4n-cli: " << QCoreApplication::translate("cli", "no terminal to ask for labels on: give them with --labels FILE") << Qt::endl;
                return kUsage;
            }
            const int held = static_cast<int>(labels_.lines.size());
            if (count_ > held) {
                err_ << "pv28d4n-cli: " << QCoreApplication::translate("cli", "%1 holds %2 labels for %3 sensors, and there is no terminal to ask for more on")
                                                .arg(line_.labelsPath).arg(held).arg(count_)
                     << Qt::endl;
                return kUsage;
            }
            if (count_ == 0)
                count_ = held;
        }
        // Checked once, before the round: from here on WriteFiles() replaces the sheet at this
        // path after every row.
        if (QFileInfo::exists(line_.sheetPath)) {
            err_ << "pv28d4n-cli: " << QCoreApplication::translate("cli", "%1 exists already: a round never writes over a sheet; give another --sheet").arg(line_.sheetPath) << Qt::endl;
            return kUsage;
        }
        if (!line_.agentConfigPath.isEmpty()) {
            QString error;
            if (!commissioning::ReadAgentFile(line_.agentConfigPath, &agentBase_, &error)) {
                err_ << "pv28d4n-cli: " << QCoreApplication::translate("cli", "cannot read %1: %2").arg(line_.agentConfigPath, error) << Qt::endl;
                return kUsage;
            }
        }
        // The report is written at the end of the round, so its folder is tested now.
        // absolutePath() turns a bare file name into the current folder; a folder that does not
        // exist counts as not writable.
        if (!line_.reportPath.isEmpty() && !QFileInfo(QFileInfo(line_.reportPath).absolutePath()).isWritable()) {
            err_ << "pv28d4n-cli: " << QCoreApplication::translate("cli", "cannot write %1: its folder cannot be written").arg(line_.reportPath) << Qt::endl;
            return kUsage;
        }
        // An empty sheet at once: a path that cannot be written is found before any sensor is touched.
        return WriteFiles() ? kSuccess : kUsage;
    }

    // Has to run before the round starts, or its first signals would reach nobody.
    void Connect()
    {
        using commissioning::Round;
        connect(&round_, &Round::WaitingForSensor, this, [this](int sequence, int factory, int next) {
            // The last marker takes the total, if there is one: with a count of 10 the line ends
            // "(done 2, failed 1, of 10)", with a count of 0 "(done 2, failed 1)".
            out_ << QCoreApplication::translate("cli", "sensor %1: connect it alone at address %2; it gets address %3 (done %4, failed %5%6)")
                        .arg(sequence).arg(factory).arg(next).arg(round_.DoneCount()).arg(round_.FailedCount())
                        .arg(count_ > 0 ? QCoreApplication::translate("cli", ", of %1").arg(count_) : QString())
                 << Qt::endl;
        });
        connect(&round_, &Round::AddressSkipped, this, [this](int address) {
            out_ << QCoreApplication::translate("cli", "address %1 answers already: skipped").arg(address) << Qt::endl;
        });
        connect(&round_, &Round::Verified, this, [this](int sequence, int address) {
            out_ << QCoreApplication::translate("cli", "sensor %1 answers at address %2, and nothing at %3").arg(sequence).arg(address).arg(line_.factoryAddress) << Qt::endl;
        });
        connect(&round_, &Round::NeedsLabel, this, [this](int sequence, int address) {
            // Queued, so the round's signal returns before SupplyLabel() calls back into it and
            // before a terminal read blocks.
            QTimer::singleShot(0, this, [this, sequence, address] { GiveLabel(sequence, address); });
        });
        connect(&round_, &Round::RowDone, this, [this](const commissioning::CommissionedSensor& row) { OnRow(row); });
        connect(&round_, &Round::Fault, this, [this](const QString& message) { err_ << message << Qt::endl; });
        connect(&round_, &Round::LineLost, this, [this](const QString& why) {
            err_ << QCoreApplication::translate("cli", "the line is lost (%1): waiting for it to come back").arg(why) << Qt::endl;
        });
        connect(&round_, &Round::LineBack, this, [this] { err_ << QCoreApplication::translate("cli", "the line is back: the round goes on") << Qt::endl; });
        connect(&round_, &Round::Finished, this, [this](commissioning::RoundEnd end, const QString& message) { OnFinished(end, message); });
    }

    void GiveLabel(int sequence, int address)
    {
        // A label of the file that is refused (used before) is asked for on the terminal.
        if (labels_.next < labels_.lines.size()) {
            // The position moves on even when the label is refused, so one file label is used up
            // per request. With A, A, B in the file, the second request has A refused and goes to
            // the terminal, and the third gets B.
            const QString refusal = round_.SupplyLabel(labels_.lines.at(labels_.next++));
            if (refusal.isEmpty())
                return;
            err_ << refusal << Qt::endl;
        }
        // A refused label or a used-up list cannot be made good without a terminal, so the round
        // is stopped.
        if (!terminal_) {
            round_.Stop();
            return;
        }
        // Asks until the round accepts a label. The event loop stands still meanwhile and the stop
        // timer cannot fire, which is why a missing line leads to Stop() right here.
        for (;;) {
            out_ << QCoreApplication::translate("cli", "label of sensor %1 (address %2): ").arg(sequence).arg(address) << Qt::flush;
            const std::optional<QString> label = ReadTerminalLine();
            if (!label) {
                out_ << Qt::endl;
                round_.Stop();
                return;
            }
            const QString refusal = round_.SupplyLabel(*label);
            if (refusal.isEmpty())
                return;
            err_ << refusal << Qt::endl;
        }
    }

    // Written before it is told: a row shown is a row on disk.
    void OnRow(const commissioning::CommissionedSensor& row)
    {
        // After a failed write the row is not announced; writeFailed_ makes OnFinished() return
        // kUsage whatever else the round achieved.
        if (!WriteFiles()) {
            writeFailed_ = true;
            round_.Stop();
            return;
        }
        if (row.Done())
            out_ << QCoreApplication::translate("cli", "sensor %1 done: address %2, %3 (%4); %5").arg(row.sequence).arg(row.address).arg(row.label, row.agentName, ValuesText(row))
                 << Qt::endl;
        else
            out_ << QCoreApplication::translate("cli", "sensor %1 failed at address %2; its row is in the sheet").arg(row.sequence).arg(row.address) << Qt::endl;
    }

    // Writes whole files from all rows instead of appending. The sheet goes first, so it already
    // holds the new row if the agent file then fails. The message is printed here; callers just
    // act on the result.
    bool WriteFiles()
    {
        QString error;
        const QList<commissioning::CommissionedSensor>& rows = round_.Rows();
        if (!commissioning::WriteSheet(rows, line_.sheetPath, &error)) {
            err_ << "pv28d4n-cli: " << QCoreApplication::translate("cli", "cannot write %1: %2").arg(line_.sheetPath, error) << Qt::endl;
            return false;
        }
        // The agent file stays as it was found until at least one sensor is done.
        const bool anyDone = std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.Done(); });
        if (line_.agentConfigPath.isEmpty() || !anyDone)
            return true;
        // agentBase_ is the text read before the round and is not updated, so each write starts
        // from the same base with the full list of rows.
        if (!commissioning::WriteAgentFile(line_.agentConfigPath, agentBase_, line_.port, line_.baud, rows, &error)) {
            err_ << "pv28d4n-cli: " << QCoreApplication::translate("cli", "cannot write %1: %2").arg(line_.agentConfigPath, error) << Qt::endl;
            return false;
        }
        return true;
    }

    // The report in the language of the messages: Chinese for a Chinese locale.
    bool WriteReport()
    {
        const bool chinese = QLocale().language() == QLocale::Chinese;
        handover_report::HandoverReport report;
        report.site = line_.site;
        report.technician = !line_.technician.isEmpty() ? line_.technician : LoggedInUser();
        report.time = QDateTime::currentDateTime();
        report.toolName = QStringLiteral("pv28d4n-cli");
        report.toolVersion = QCoreApplication::applicationVersion();
        report.language = chinese ? handover_report::ReportLanguage::Chinese : handover_report::ReportLanguage::English;
        report.port = line_.port;
        report.baud = line_.baud;
        for (const commissioning::CommissionedSensor& sensor : round_.Rows()) {
            handover_report::SensorRow row;
            row.sequence = sensor.sequence;
            row.label = sensor.label;
            row.sensorName = sensor.agentName;
            row.address = sensor.address;
            row.values = sensor.values;
            row.parameters = sensor.parameters;
            // Failed sensors are listed in the report too, with the reason of the failure in place
            // of "done".
            row.failed = !sensor.Done();
            row.outcome = sensor.Done() ? QCoreApplication::translate("cli", "done") : sensor.failure;
            report.rows.append(row);
        }
        QString error;
        if (handover_report::WriteHandoverReport(report, line_.reportPath, &error))
            return true;
        err_ << "pv28d4n-cli: " << error << Qt::endl;
        return false;
    }

    void OnFinished(commissioning::RoundEnd end, const QString& message)
    {
        if (!message.isEmpty())
            err_ << message << Qt::endl;
        // Runs before the exit code is chosen, so a report that cannot be written still counts as
        // a write failure.
        if (end != commissioning::RoundEnd::PortFailed && !line_.reportPath.isEmpty() && !WriteReport())
            writeFailed_ = true;
        const int done = round_.DoneCount();
        const int failed = round_.FailedCount();
        if (end != commissioning::RoundEnd::PortFailed)
            out_ << QCoreApplication::translate("cli", "round ended: %1 sensors done, %2 failed; the sheet is %3").arg(done).arg(failed).arg(line_.sheetPath) << Qt::endl;
        // The first matching case wins. With a count of 10, 9 done and 1 failed gives
        // kNotReadBack, while 7 done and none failed gives kNoReply. With a count of 0, 7 done and
        // none failed is a success.
        if (writeFailed_)
            exitCode_ = kUsage;
        else if (end == commissioning::RoundEnd::PortFailed)
            exitCode_ = kPortUnavailable;
        else if (failed > 0)
            exitCode_ = kNotReadBack;
        else if (count_ > 0 && done < count_)
            exitCode_ = kNoReply;
        else
            exitCode_ = kSuccess;
        QCoreApplication::exit(exitCode_);
    }

    const CommandLine& line_;
    QTextStream& out_;
    QTextStream& err_;
    bool terminal_;
    // The number of sensors wanted, taken from the command line or from the label file; 0 sets no
    // number.
    int count_ = 0;
    Labels labels_;
    QString agentBase_;
    bool writeFailed_ = false;
    int exitCode_ = kSuccess;
    // Declared last and so destroyed first, while the members its handlers use still exist.
    commissioning::Round round_;
};

}  // namespace

// Blocks until the round has ended. The front end keeps references to the command line and both
// streams, which outlive it here.
int RunCommission(const CommandLine& line, QTextStream& out, QTextStream& err)
{
    CommissionFrontEnd frontEnd(line, out, err);
    return frontEnd.Run();
}

}  // namespace cli
