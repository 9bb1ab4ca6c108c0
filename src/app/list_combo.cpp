#include "app/list_combo.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

namespace app {

ListCombo::ListCombo(const QStringList& entries, const QString& shownText, QWidget* parent)
    : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    addItems(entries);
    // Adding the first entry selected it; the list starts with no selection.
    SetListIndex(-1);
    setEditText(shownText);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { ClearSelectionKeepingText(); });
    // QComboBox selects, and activates, the entry that matches the typed text
    // when its line edit finishes editing (Tab, a click elsewhere): typed text
    // must never count as a choice.
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
}

void ListCombo::SetListIndex(int index)
{
    if (index < -1 || index >= count())
        return;
    if (index == -1) {
        ClearSelectionKeepingText();
        return;
    }
    const QSignalBlocker blocker(this);
    setCurrentIndex(index);
}

void ListCombo::SetEntryToolTips(std::function<QStringList()> toolTips)
{
    toolTips_ = std::move(toolTips);
}

void ListCombo::showPopup()
{
    RefreshToolTips();
    QComboBox::showPopup();
}

void ListCombo::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void ListCombo::ClearSelectionKeepingText()
{
    if (currentIndex() < 0)
        return;
    QLineEdit* edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const QSignalBlocker blocker(this);
    setCurrentIndex(-1);
    edit->setText(text);
    edit->setCursorPosition(cursor);
}

void ListCombo::RefreshToolTips()
{
    if (!toolTips_)
        return;
    const QStringList tips = toolTips_();
    for (int i = 0; i < count(); ++i)
        setItemData(i, tips.value(i), Qt::ToolTipRole);
}

}  // namespace app
