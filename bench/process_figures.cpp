/*
 * Reads text files under /proc afresh on each call and parses single numbers out of them. The
 * functions share no state, so they can be called in any order. A file that cannot be opened adds
 * nothing to the result and raises no error.
 */
#include "process_figures.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <unistd.h>

double CpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name in parentheses, which may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Counting the state letter as field 0, user and system time are fields 11 and 12, in clock
    // ticks: at 100 ticks a second, 150 + 50 gives 2 s.
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

double ResidentKib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified().split(' ').value(0).toDouble();
    }
    return 0;
}

double ContextSwitches(qint64 pid, qint64 leftOutThread)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    double switches = 0;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (leftOutThread != 0 && task.toLongLong() == leftOutThread)
            continue;
        QFile status(tasks + '/' + task + QStringLiteral("/status"));
        // A thread may end between the listing and this open; it is then skipped.
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toDouble();
        }
    }
    return switches;
}
