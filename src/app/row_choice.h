#pragma once

#include <functional>

class QPushButton;
class QTableWidget;

namespace app {

// A table of results the user picks one row of: `chooseButton` is enabled
// while a row is selected, and a double-click or the button hands the row to
// `choose`.
void ConnectRowChoice(QTableWidget* table, QPushButton* chooseButton, std::function<void(int row)> choose);

}  // namespace app
