/*
 * Reads and extends a TOML file that lists a bus and its commissioned sensors. WriteAgentFile
 * appends a new bus section, built by AgentBusText, to the text it is given and replaces the whole
 * file with the result. ReadAgentFile supplies such a text, and AgentNamesIn extracts the sensor
 * names from it.
 */
#include "commissioning/agent_file.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace commissioning {

namespace {

// A TOML basic string.
QString Quoted(const QString& text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            escaped += u'\\';
        if (c.unicode() < 0x20)
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return u'"' + escaped + u'"';
}

}  // namespace

QString AgentBusText(const QString& port, int baud, const QList<CommissionedSensor>& rows)
{
    QString text = QStringLiteral("[[bus]]\nport = %1\nbaud = %2\n").arg(Quoted(port)).arg(baud);
    for (const CommissionedSensor& row : rows) {
        if (!row.Done())
            continue;
        text += QStringLiteral("\n[[bus.sensor]]\naddress = %1\nname = %2\n").arg(row.address).arg(Quoted(row.agentName));
        // Inserted before the final newline, so the label ends the name line as a comment.
        // Newlines in it become blanks, or the rest would be read as TOML.
        if (!row.label.isEmpty() && row.label != row.agentName)
            text.insert(text.size() - 1, QStringLiteral("  # %1").arg(QString(row.label).replace(u'\n', u' ')));
    }
    return text;
}

bool ReadAgentFile(const QString& path, QString* text, QString* error)
{
    text->clear();
    QFile file(path);
    // A file that does not exist counts as an empty one, not as an error.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    *text = QString::fromUtf8(file.readAll());
    return true;
}

QStringList AgentNamesIn(const QString& text)
{
    // Matches only double-quoted names of letters, digits, _ and -, in any table of the text.
    static const QRegularExpression name(QStringLiteral("^\\s*name\\s*=\\s*\"([A-Za-z0-9_-]+)\""),
                                         QRegularExpression::MultilineOption);
    QStringList names;
    for (auto match = name.globalMatch(text); match.hasNext();)
        names.append(match.next().captured(1));
    return names;
}

bool WriteAgentFile(const QString& path, const QString& existing, const QString& port, int baud,
                    const QList<CommissionedSensor>& rows, QString* error)
{
    QString text = existing;
    // Ends an unfinished last line, then leaves one blank line before the new section; an empty
    // text gets neither.
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += u'\n';
    if (!text.isEmpty())
        text += u'\n';
    text += AgentBusText(port, baud, rows);
    // QSaveFile replaces the target only on commit, so a failed write leaves the old file intact.
    // Whatever is not in existing is lost.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
        if (file.commit())
            return true;
    }
    if (error)
        *error = file.errorString();
    return false;
}

}  // namespace commissioning
