/*
 * Turns typed text into addresses: splits it into entries, reads each as a range and stops at the
 * first problem. A list with a problem comes back without addresses, so a half-read entry is not
 * used by mistake.
 */
#include "bus_view/address_list.h"

#include <QRegularExpression>
#include <algorithm>

namespace busview {

namespace {

constexpr int kLowest = 1;
constexpr int kHighest = 247;

bool ReadAddress(const QString& text, int& address)
{
    bool ok = false;
    address = text.trimmed().toInt(&ok);
    return ok && address >= kLowest && address <= kHighest;
}

QString NotAnAddress(const QString& text)
{
    return QStringLiteral("“%1”不是 1 到 247 之间的地址").arg(text.trimmed());
}

}  // namespace

AddressList ParseAddressList(const QString& text)
{
    AddressList list;
    static const QRegularExpression separators(QStringLiteral("[,，\\s]+"));
    const QStringList entries = text.split(separators, Qt::SkipEmptyParts);
    if (entries.isEmpty()) {
        list.problem = QStringLiteral("请输入地址，例如 1-32");
        return list;
    }
    for (const QString& entry : entries) {
        const qsizetype dash = entry.indexOf(QLatin1Char('-'));
        // A single address is a range of one: "7" gives 7 for both ends. With "-5" the first part
        // is empty and is refused, and so is the lone dash in "1 - 5", since the spaces split it
        // off.
        const QString firstText = dash < 0 ? entry : entry.left(dash);
        const QString lastText = dash < 0 ? entry : entry.mid(dash + 1);
        int first = 0;
        int last = 0;
        if (!ReadAddress(firstText, first)) {
            list.problem = NotAnAddress(firstText);
            break;
        }
        if (!ReadAddress(lastText, last)) {
            list.problem = NotAnAddress(lastText);
            break;
        }
        if (last < first) {
            list.problem = QStringLiteral("“%1”：范围的起点大于终点").arg(entry);
            break;
        }
        for (int address = first; address <= last; ++address) {
            // This also catches overlaps: "1-5,3" stops at the 3. The break leaves only the inner
            // loop; the check after it ends the outer one.
            if (std::find(list.addresses.begin(), list.addresses.end(), address) != list.addresses.end()) {
                list.problem = QStringLiteral("地址 %1 出现了两次").arg(address);
                break;
            }
            list.addresses.push_back(address);
        }
        if (!list.problem.isEmpty())
            break;
    }
    if (!list.problem.isEmpty())
        list.addresses.clear();
    return list;
}

}  // namespace busview
