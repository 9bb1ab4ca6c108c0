/*
 * Turns a free-form label into a name of at most 64 characters that the caller's list does not
 * hold yet, by cleaning it, cutting it and then numbering it.
 */
#include "commissioning/agent_names.h"

namespace commissioning {

namespace {

constexpr int kLongestName = 64;

bool Kept(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

QString Cleaned(const QString& label)
{
    QString name;
    for (const QChar c : label.toLower()) {
        const QChar kept = Kept(c) ? c : QChar(u'-');
        if (kept == u'-' && (name.isEmpty() || name.endsWith(u'-')))
            continue;
        name.append(kept);
    }
    while (name.endsWith(u'-'))
        name.chop(1);
    return name;
}

}  // namespace

QString AgentSensorName(const QString& label, int address, const QStringList& used)
{
    QString base = Cleaned(label);
    if (base.isEmpty())
        base = QStringLiteral("sensor-%1").arg(address);
    base.truncate(kLongestName);
    QString name = base;
    for (int suffix = 2; used.contains(name); ++suffix) {
        const QString tail = QStringLiteral("-%1").arg(suffix);
        // The base is cut again to make room for the tail: of a 64-character base, 62 characters
        // stay before "-2" and 61 before "-10".
        name = base.left(kLongestName - tail.size()) + tail;
    }
    return name;
}

}  // namespace commissioning
