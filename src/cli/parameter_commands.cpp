/*
 * Carries out the commands that list, read and write the sensor's parameters. A command resolves
 * its argument to a row of the parameter table, builds a request frame, sends it over the
 * context's link and hands the exchange to ReportFault, whose non-zero result becomes the exit
 * code. Results go to the output stream only after the exchanges have succeeded, so a failed
 * command leaves that stream empty. One print helper serves text, CSV and JSON; its callers supply
 * what stands around and between the JSON objects.
 */
#include <QCoreApplication>
#include <algorithm>
#include <variant>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/report.h"
#include "model/parameters.h"
#include "model/requests.h"
#include "protocol/byte_view.h"
#include "protocol/reply_views.h"
#include "protocol/requests.h"

namespace cli {

namespace {

// The address must already lie in 0-255: the cast keeps only the low eight bits, so 257 would
// become 1.
std::uint8_t Station(const CommandLine& line)
{
    return static_cast<std::uint8_t>(line.address);
}

// PARAM as an index 0-11 or a key.
const model::ParamRow* FindParam(const QString& text)
{
    bool isNumber = false;
    const int index = text.toInt(&isNumber);
    // Text that reads as an integer is an index and is not tried as a key, so "-1" gives null
    // without a lookup.
    if (isNumber)
        return index >= 0 && index < model::kParamCount ? &model::ParamTable()[static_cast<std::size_t>(index)] : nullptr;
    return model::ParamByKey(text);
}

// The row is borrowed from the parameter table and must not be null, as the print helpers
// dereference it untested.
struct ParamValue {
    const model::ParamRow* row;
    std::uint16_t raw;
};

QString ValueText(const ParamValue& value)
{
    return model::ParamValueText(value.row->index, value.raw).value_or(QString());
}

void PrintHeader(const CommandLine& line, QTextStream& out)
{
    // These names follow the field order of the CSV row in PrintParam; the two must change
    // together.
    if (line.format == OutputFormat::Csv)
        out << "index,key,caption,value,raw\n";
}

// The caption in the language of the messages. CSV and JSON keep the
// sensor's own caption, so that a script reads the same in every locale.
QString ShownCaption(const model::ParamRow& row)
{
    return QCoreApplication::translate("ParamCaption", row.caption);
}

// Measures the whole table, not just the rows to be printed, so that the single row of RunGet is
// laid out like the full list.
int CaptionColumns()
{
    int columns = 0;
    for (const model::ParamRow& row : model::ParamTable())
        columns = std::max(columns, DisplayWidth(ShownCaption(row)));
    return columns;
}

void PrintParam(const CommandLine& line, const ParamValue& value, QTextStream& out)
{
    const model::ParamRow& row = *value.row;
    const QString key = QString::fromLatin1(row.key);
    const QString caption = QString::fromUtf8(row.caption);
    switch (line.format) {
    case OutputFormat::Text:
        // The caption goes through PadRight because leftJustified counts characters, not terminal
        // columns, and would misalign captions with double-width characters.
        out << QString::number(row.index).rightJustified(2) << "  " << key.leftJustified(19) << ' '
            << PadRight(ShownCaption(row), CaptionColumns()) << ' ' << ValueText(value).rightJustified(8) << "  "
            << QString::number(value.raw).rightJustified(5) << '\n';
        break;
    case OutputFormat::Csv:
        out << CsvRow({QString::number(row.index), key, caption, ValueText(value), QString::number(value.raw)}) << '\n';
        break;
    case OutputFormat::Json:
        // No line end here: RunParams sets commas and brackets around the objects, while RunGet
        // and RunSet add the newline themselves.
        out << "{\"index\":" << row.index << ",\"key\":" << JsonString(key) << ",\"caption\":" << JsonString(caption)
            << ",\"value\":" << ValueText(value) << ",\"raw\":" << value.raw << '}';
        break;
    }
}

// Reads one parameter register; the exit code of a failed exchange otherwise.
std::variant<std::uint16_t, int> ReadParam(Context& context, const model::ParamRow& row)
{
    const auto frame = protocol::AssembleFrame(model::SingleParamReadBody(Station(context.line), protocol::kReadHoldingRegisters, row.index));
    const Exchange exchange = context.link.Transact(frame);
    if (const int code = ReportFault(exchange, context.err))
        return code;
    // Must stay behind the ReportFault check: the value is dereferenced without a test of its own,
    // which relies on a reply free of faults.
    return *protocol::SingleValue(protocol::ByteView(exchange.reply));
}

// Positions count from 0, after the command's name. When this returns null the message is already
// out, so callers just return kUsage.
const model::ParamRow* ParamArgument(Context& context, int position)
{
    const QStringList& args = context.line.arguments;
    if (args.size() <= position) {
        context.err << QCoreApplication::translate("cli", "missing PARAM: an index 0-11 or a key (see the params command)") << Qt::endl;
        return nullptr;
    }
    const model::ParamRow* row = FindParam(args.at(position));
    if (!row)
        context.err << QCoreApplication::translate("cli", "unknown parameter: %1 (an index 0-11 or a key)").arg(args.at(position)) << Qt::endl;
    return row;
}

}  // namespace

int RunParams(Context& context)
{
    const auto frame = protocol::AssembleFrame(model::BatchParamReadBody(Station(context.line), protocol::kReadHoldingRegisters));
    const Exchange exchange = context.link.Transact(frame);
    if (const int code = ReportFault(exchange, context.err))
        return code;
    const protocol::BlockReplyView block(protocol::ByteView(exchange.reply));
    PrintHeader(context.line, context.out);
    const bool json = context.line.format == OutputFormat::Json;
    if (json)
        context.out << '[';
    // Stops at the shorter of table and reply: a block of 10 registers prints indexes 0 to 9 and
    // reads nothing past its end.
    for (int i = 0; i < model::kParamCount && i < block.RegisterCount(); ++i) {
        if (json && i > 0)
            context.out << ',';
        // Register i of the block belongs to row i of the table, so the table's order has to match
        // the register order.
        PrintParam(context.line, {&model::ParamTable()[static_cast<std::size_t>(i)], block.Register(i)}, context.out);
    }
    if (json)
        context.out << "]\n";
    return kSuccess;
}

int RunGet(Context& context)
{
    const model::ParamRow* row = ParamArgument(context, 0);
    if (!row)
        return kUsage;
    const auto value = ReadParam(context, *row);
    // The type held tells failure from success: an int is an exit code, a 16-bit value is the
    // register, so a register of 0 is not mistaken for a code.
    if (const int* code = std::get_if<int>(&value))
        return *code;
    PrintHeader(context.line, context.out);
    PrintParam(context.line, {row, std::get<std::uint16_t>(value)}, context.out);
    if (context.line.format == OutputFormat::Json)
        context.out << '\n';
    return kSuccess;
}

// Checks the parameter, the value's presence, write access and the encoding before anything is
// sent, so a usage error never reaches the sensor. Then it writes, reads back and compares.
int RunSet(Context& context)
{
    const model::ParamRow* row = ParamArgument(context, 0);
    if (!row)
        return kUsage;
    if (context.line.arguments.size() < 2) {
        context.err << QCoreApplication::translate("cli", "missing VALUE") << Qt::endl;
        return kUsage;
    }
    if (!row->writeRegister) {
        context.err << QCoreApplication::translate("cli", "parameter %1 (%2) is read-only").arg(row->index).arg(QLatin1String(row->key)) << Qt::endl;
        return kUsage;
    }
    const QString text = context.line.arguments.at(1);
    const auto encoded = model::EncodeParamValue(row->index, text);
    if (!encoded) {
        context.err << QCoreApplication::translate("cli", "invalid value for %1: %2").arg(QLatin1String(row->key), text) << Qt::endl;
        return kUsage;
    }
    const auto write = protocol::AssembleFrame(model::ParamWriteBody(Station(context.line), row->index, *encoded));
    if (const int code = ReportFault(context.link.Transact(write), context.err))
        return code;
    // A good reply to the write only shows that the sensor answered it; this second exchange shows
    // what the register now holds.
    const auto readBack = ReadParam(context, *row);
    if (const int* code = std::get_if<int>(&readBack))
        return *code;
    const std::uint16_t raw = std::get<std::uint16_t>(readBack);
    // Compares raw register values, not texts. If 250 was written and 200 comes back, both numbers
    // go to the error stream and no row is printed.
    if (raw != *encoded) {
        context.err << QCoreApplication::translate("cli", "%1 was written as %2 but reads back as %3")
                           .arg(QLatin1String(row->key))
                           .arg(*encoded)
                           .arg(raw)
                    << Qt::endl;
        return kNotReadBack;
    }
    PrintHeader(context.line, context.out);
    PrintParam(context.line, {row, raw}, context.out);
    if (context.line.format == OutputFormat::Json)
        context.out << '\n';
    return kSuccess;
}

}  // namespace cli
