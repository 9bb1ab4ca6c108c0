#pragma once

#include <QComboBox>
#include <functional>

namespace app {

// An editable drop-down list whose selection is only ever an entry the
// operator picked or the program selected: typing into its text clears the
// selection, neither Enter nor leaving the list selects a matching entry, and
// nothing completes the typed text.
class ListCombo : public QComboBox {
public:
    ListCombo(const QStringList& entries, const QString& shownText, QWidget* parent);

    int ListIndex() const { return currentIndex(); }
    // Selects an entry (or none with -1) without the activated signal; the
    // shown text stays when the selection is cleared. Other indices are ignored.
    void SetListIndex(int index);

    // Tooltips of the entries, in order, asked for whenever the list drops down.
    void SetEntryToolTips(std::function<QStringList()> toolTips);

    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ClearSelectionKeepingText();
    void RefreshToolTips();

    std::function<QStringList()> toolTips_;
};

}  // namespace app
