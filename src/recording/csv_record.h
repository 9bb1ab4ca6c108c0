#pragma once

#include <QByteArray>

#include "model/measured_quantities.h"
#include "model/measured_sample.h"

namespace recording {

// The record file's lines, UTF-8 with CR LF: a header naming the columns,
// then one row per reply with local time (ISO 8601, milliseconds, offset),
// the poll and event counters, the five values with a point as decimal
// separator and the raw register values. A register the reply did not
// carry leaves its two cells empty.
QByteArray CsvHeader();
QByteArray CsvRow(const model::MeasuredSample& sample);

}  // namespace recording
