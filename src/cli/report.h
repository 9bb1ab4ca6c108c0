#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include "cli/sensor_link.h"

namespace cli {

// Says on standard error what is wrong with an exchange and returns the exit
// code for it; 0 when the reply is good.
int ReportFault(const Exchange& exchange, QTextStream& err);

// The reason a reply is not good, in one line; empty for a good reply.
QString FaultText(const Exchange& exchange);

QString ExceptionMeaningText(std::uint8_t code);

// The bytes as upper-case hex pairs separated by blanks.
QString HexText(const QByteArray& bytes);

// One CSV field, quoted when it has to be.
QString CsvField(const QString& text);
QString CsvRow(const QStringList& fields);

// Terminal columns the text takes; a CJK character takes two.
int DisplayWidth(const QString& text);

// The text padded with blanks to `columns` terminal columns; a CJK
// character takes two.
QString PadRight(const QString& text, int columns);

// A JSON string literal.
QString JsonString(const QString& text);

}  // namespace cli
