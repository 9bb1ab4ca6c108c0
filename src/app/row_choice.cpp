/*
 * Couples a result table with its button, so that a double-click and a button press end in the
 * same callback with a row number.
 */
#include "app/row_choice.h"

#include <QPushButton>
#include <QTableWidget>

namespace app {

void ConnectRowChoice(QTableWidget* table, QPushButton* chooseButton, std::function<void(int row)> choose)
{
    QObject::connect(table, &QTableWidget::itemSelectionChanged, chooseButton,
                     [table, chooseButton] { chooseButton->setEnabled(!table->selectedItems().isEmpty()); });
    QObject::connect(table, &QTableWidget::cellDoubleClicked, chooseButton, [choose](int row, int) { choose(row); });
    QObject::connect(chooseButton, &QPushButton::clicked, table, [table, choose] {
        // first() needs a non-empty list, so the selection is checked again at the click.
        if (!table->selectedItems().isEmpty())
            choose(table->selectedItems().first()->row());
    });
}

}  // namespace app
