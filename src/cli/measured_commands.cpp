#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <vector>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/percentile.h"
#include "cli/report.h"
#include "cli/stop_signals.h"
#include "model/measured_quantities.h"
#include "model/requests.h"
#include "protocol/byte_view.h"
#include "protocol/reply_views.h"
#include "protocol/requests.h"

namespace cli {

namespace {

// The English name is the source text of its translation.
QString Name(const model::MeasuredValue& value)
{
    return QCoreApplication::translate("cli", value.name);
}

// The unit in English text; the Chinese messages keep the window's spelling.
QString Unit(const model::MeasuredValue& value)
{
    return QCoreApplication::translate("cli", value.englishUnit);
}

// The five texts of an answered poll.
QStringList ValueTexts(const QByteArray& reply)
{
    const protocol::BlockReplyView block(protocol::ByteView(reply));
    QStringList texts;
    for (int i = 0; i < model::kShownValueCount && i < block.RegisterCount(); ++i)
        texts.append(model::MeasuredValueText(i, block.Register(i)).value_or(QString()));
    return texts;
}

QStringList Keys()
{
    QStringList keys;
    for (int i = 0; i < model::kShownValueCount; ++i)
        keys.append(QString::fromLatin1(model::MeasuredValues()[static_cast<std::size_t>(i)].key));
    return keys;
}

protocol::Frame PollFrame(const CommandLine& line)
{
    return protocol::AssembleFrame(
        model::PollBody(static_cast<std::uint8_t>(line.address), protocol::kReadHoldingRegisters, 0, model::kShownValueCount));
}

void PrintValues(const CommandLine& line, const QStringList& texts, QTextStream& out)
{
    const QStringList keys = Keys();
    switch (line.format) {
    case OutputFormat::Text:
        for (int i = 0; i < texts.size(); ++i) {
            const model::MeasuredValue& value = model::MeasuredValues()[static_cast<std::size_t>(i)];
            out << PadRight(Name(value), 16) << texts[i].rightJustified(8) << ' '
                << Unit(value) << '\n';
        }
        break;
    case OutputFormat::Csv:
        out << keys.join(QLatin1Char(',')) << '\n' << CsvRow(texts) << '\n';
        break;
    case OutputFormat::Json: {
        QStringList members;
        for (int i = 0; i < texts.size(); ++i)
            members.append(JsonString(keys[i]) + QLatin1Char(':') + texts[i]);
        out << '{' << members.join(QLatin1Char(',')) << "}\n";
        break;
    }
    }
    out.flush();
}

QString Timestamp()
{
    const QDateTime now = QDateTime::currentDateTime();
    // With an explicit offset, so rows from different zones still compare.
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

void PrintSummary(int polls, const std::vector<double>& latenciesMs, QTextStream& err)
{
    const int answered = static_cast<int>(latenciesMs.size());
    const double ratio = polls > 0 ? 100.0 * answered / polls : 0.0;
    err << QCoreApplication::translate("cli", "polls: %1, answered: %2 (%3%), latency median %4 ms, p99 %5 ms")
               .arg(polls)
               .arg(answered)
               .arg(ratio, 0, 'f', 1)
               .arg(Percentile(latenciesMs, 0.5), 0, 'f', 1)
               .arg(Percentile(latenciesMs, 0.99), 0, 'f', 1)
        << Qt::endl;
}

// Waits until `deadline` or a stop signal, in short steps so a signal ends it at once.
void SleepUntil(const QElapsedTimer& clock, qint64 deadlineMs)
{
    while (!StopRequested()) {
        const qint64 left = deadlineMs - clock.elapsed();
        if (left <= 0)
            return;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, 20)));
    }
}

// What became of the line during a watch.
struct LineRecord {
    int losses = 0;
    int reopened = 0;
    bool down = false;

    void NoteLost()
    {
        ++losses;
        down = true;
    }
};

// Opens the line again when it went away (a server that closed the
// connection, an adapter pulled), as the agent does; the reason it is still
// not there otherwise, empty when it is up.
QString BringLineBack(SensorLink& link, LineRecord& record)
{
    if (link.LineUp())
        return {};
    if (!record.down) {
        ++record.losses;
        record.down = true;
    }
    if (const auto failure = link.Reopen())
        return failure->message;
    record.down = false;
    ++record.reopened;
    return {};
}

// One poll's values (none when it failed) and the reason it failed.
struct PollRow {
    QStringList values;
    QString reason;
};

PollRow Poll(SensorLink& link, const protocol::Frame& frame, LineRecord& line, std::vector<double>& latencies)
{
    PollRow row{{}, BringLineBack(link, line)};
    if (!row.reason.isEmpty())
        return row;
    const Exchange exchange = link.Transact(frame);
    row.reason = FaultText(exchange);
    if (!exchange.lineLost.isEmpty())
        line.NoteLost();
    if (exchange.Answered()) {
        row.values = ValueTexts(exchange.reply);
        latencies.push_back(static_cast<double>(exchange.latency.count()) / 1000.0);
    }
    return row;
}

void WriteRow(QTextStream& rows, bool json, const QString& time, PollRow row)
{
    const QStringList keys = Keys();
    if (json) {
        QStringList members{JsonString("time") + ':' + JsonString(time)};
        for (int i = 0; i < row.values.size(); ++i)
            members.append(JsonString(keys[i]) + ':' + row.values[i]);
        if (!row.reason.isEmpty())
            members.append(JsonString("error") + ':' + JsonString(row.reason));
        rows << '{' << members.join(',') << "}\n";
    } else {
        while (row.values.size() < model::kShownValueCount)
            row.values.append(QString());
        rows << CsvRow(QStringList{time} + row.values + QStringList{row.reason}) << '\n';
    }
    rows.flush();
}

}  // namespace

int RunRead(Context& context)
{
    const Exchange exchange = context.link.Transact(PollFrame(context.line));
    if (const int code = ReportFault(exchange, context.err))
        return code;
    PrintValues(context.line, ValueTexts(exchange.reply), context.out);
    return kSuccess;
}

int RunWatch(Context& context)
{
    QFile file;
    QTextStream fileStream;
    QTextStream* rows = &context.out;
    if (!context.line.outputPath.isEmpty()) {
        file.setFileName(context.line.outputPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            context.err << QCoreApplication::translate("cli", "cannot write %1: %2").arg(context.line.outputPath, file.errorString()) << Qt::endl;
            return kUsage;
        }
        fileStream.setDevice(&file);
        rows = &fileStream;
    }
    InstallStopHandlers();
    const bool json = context.line.format == OutputFormat::Json;
    const QStringList keys = Keys();
    if (!json)
        *rows << "time," << keys.join(QLatin1Char(',')) << ",error\n" << Qt::flush;

    const protocol::Frame frame = PollFrame(context.line);
    std::vector<double> latencies;
    LineRecord line;
    int polls = 0;
    QElapsedTimer clock;
    clock.start();
    while (!StopRequested() && (context.line.count == 0 || polls < context.line.count)) {
        SleepUntil(clock, static_cast<qint64>(polls) * context.line.intervalMs);
        if (StopRequested())
            break;
        const QString time = Timestamp();
        ++polls;
        WriteRow(*rows, json, time, Poll(context.link, frame, line, latencies));
    }
    PrintSummary(polls, latencies, context.err);
    // A line lost in the last poll may just have been closed by a server
    // that takes the next connection: only a line that cannot be had again
    // ends the command as a port that cannot be opened.
    if (line.down) {
        if (const QString down = BringLineBack(context.link, line); !down.isEmpty()) {
            context.err << QCoreApplication::translate("cli", "the line did not come back: %1").arg(down) << Qt::endl;
            return kPortUnavailable;
        }
    }
    if (line.losses > 0)
        context.err << QCoreApplication::translate("cli", "line lost: %1, opened again: %2")
                           .arg(line.losses)
                           .arg(line.reopened)
                    << Qt::endl;
    return latencies.empty() && polls > 0 ? kNoReply : kSuccess;
}

}  // namespace cli
