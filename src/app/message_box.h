#pragma once

#include <QString>
#include <functional>

#include "exchange/panel.h"

class QWidget;

namespace app {

inline const QString kProgramTitle = QStringLiteral("PV28D4N传感器软件");

// Every message box of the program: modal, OK button only, no icon unless
// the exclamation mark is asked for, the program's title when none is given.
void ShowMessageBox(QWidget* parent, const QString& text, const QString& title,
                    exchange::MessageIcon icon);

// True while a message box is open (or being handed to the hook).
bool MessageBoxOpen();

// Closes the open message boxes that show `text`, as if OK had been pressed.
void DismissMessageBox(const QString& text);

// While a hook is set, message boxes are handed to it instead of being shown
// (tests record them). An empty hook shows them again.
using MessageBoxHook = std::function<void(const QString& text, const QString& title, exchange::MessageIcon icon)>;
void SetMessageBoxHook(MessageBoxHook hook);

}  // namespace app
