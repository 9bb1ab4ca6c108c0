/*
 * Turns the rows of a round into comma-separated text and saves it as UTF-8. SheetText() puts one
 * header line before a line for each row; Header() and Fields() supply the lists, and Line()
 * quotes and joins them. Only position ties a value to its column, so a change to one list needs
 * the same change in the other.
 */
#include "commissioning/site_sheet.h"

#include <QCoreApplication>
#include <QSaveFile>

#include "model/measured_quantities.h"
#include "model/parameters.h"
#include "model/value_texts.h"

namespace commissioning {

namespace {

QString Field(const QString& text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added: Tank "A" becomes "Tank ""A""".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return u'"' + quoted + u'"';
}

QString Line(const QStringList& fields)
{
    QStringList quoted;
    for (const QString& field : fields)
        quoted.append(Field(field));
    return quoted.join(u',') + u'\n';
}

// With a point, whatever the locale: the sheet is read by programs too.
QString ParameterText(int index, std::uint16_t value)
{
    if (model::ParamTable()[static_cast<std::size_t>(index)].kind == model::ParamKind::Scaled)
        return model::FixedPointText(value, 4, QStringLiteral("."));
    return model::ParamValueText(index, value).value_or(QString());
}

QStringList Header()
{
    QStringList header{"sequence", "label", "agent_name", "address", "port", "baud", "time"};
    for (int i = 0; i < model::kShownValueCount; ++i)
        header.append(model::MeasuredColumn(i));
    // The key is the same in every language; only the caption in brackets is translated, so
    // programs should go by the key.
    for (const model::ParamRow& row : model::ParamTable())
        header.append(QStringLiteral("%1 (%2)").arg(QLatin1String(row.key),
                                                    QCoreApplication::translate("ParamCaption", row.caption)));
    header << QStringLiteral("outcome") << QStringLiteral("failure");
    return header;
}

QStringList Fields(const CommissionedSensor& row)
{
    QStringList fields{QString::number(row.sequence), row.label, row.agentName, QString::number(row.address),
                       row.port, QString::number(row.baud), row.time.toString(Qt::ISODate)};
    // Missing values or parameters give empty fields, not fewer fields, so outcome and failure
    // stay under their headings.
    for (int i = 0; i < model::kShownValueCount; ++i)
        fields.append(row.values ? model::MeasuredNumberText(i, (*row.values)[static_cast<std::size_t>(i)]) : QString());
    for (int i = 0; i < model::kParamCount; ++i)
        fields.append(row.parameters ? ParameterText(i, (*row.parameters)[static_cast<std::size_t>(i)]) : QString());
    fields << OutcomeText(row.outcome) << row.failure;
    return fields;
}

}  // namespace

QString OutcomeText(SensorOutcome outcome)
{
    return outcome == SensorOutcome::Done ? QStringLiteral("done") : QStringLiteral("failed");
}

QString SheetText(const QList<CommissionedSensor>& rows)
{
    QString text = Line(Header());
    for (const CommissionedSensor& row : rows)
        text += Line(Fields(row));
    return text;
}

bool WriteSheet(const QList<CommissionedSensor>& rows, const QString& path, QString* error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(SheetText(rows).toUtf8());
        // QSaveFile writes to a temporary file and puts it in place of the old one only here, so a
        // failed write leaves an earlier sheet as it was.
        if (file.commit())
            return true;
    }
    if (error)
        *error = file.errorString();
    return false;
}

}  // namespace commissioning
