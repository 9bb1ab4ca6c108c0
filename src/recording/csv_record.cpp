/*
 * Turns measured samples into the lines of a CSV file. CsvHeader and CsvRow lay out their cells in
 * the same order: time, two counters, the converted values by register index, then the raw values.
 * The two must change together, or cells end up under the wrong column.
 */
#include "recording/csv_record.h"

#include <QStringList>

#include "model/measured_quantities.h"

namespace recording {

namespace {

QString IsoTimeWithOffset(const QDateTime& time)
{
    // A local time is written with its offset, so that rows stay comparable
    // across a change to or from summer time.
    const QDateTime withOffset = time.toOffsetFromUtc(time.offsetFromUtc());
    QString text = withOffset.toString(Qt::ISODateWithMs);
    // Qt marks UTC with a Z; writing it as an offset gives every row the same form.
    if (text.endsWith(u'Z')) {
        text.chop(1);
        text += QStringLiteral("+00:00");
    }
    return text;
}

QByteArray JoinedLine(const QStringList& cells)
{
    // Cells are joined without quoting, so none may contain a comma or a line break.
    return cells.join(u',').toUtf8() + "\r\n";
}

}  // namespace

QByteArray CsvHeader()
{
    QStringList cells{QStringLiteral("time"), QStringLiteral("poll_count"), QStringLiteral("event_count")};
    for (int i = 0; i < model::kShownValueCount; ++i)
        cells << model::MeasuredColumn(i);
    for (int i = 0; i < model::kShownValueCount; ++i)
        cells << QStringLiteral("register_%1_raw").arg(i);
    return JoinedLine(cells);
}

QByteArray CsvRow(const model::MeasuredSample& sample)
{
    QStringList cells{IsoTimeWithOffset(sample.time), sample.pollCount, QString::number(sample.eventCount)};
    for (int i = 0; i < model::kShownValueCount; ++i) {
        const auto& raw = sample.raw[static_cast<std::size_t>(i)];
        cells << (raw ? model::MeasuredNumberText(i, *raw) : QString());
    }
    for (const auto& raw : sample.raw)
        cells << (raw ? QString::number(*raw) : QString());
    return JoinedLine(cells);
}

}  // namespace recording
