#pragma once

#include <QKeySequence>
#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QObject;
class QWidget;

namespace app {

// The frames whose right-click menus offer the added functions.
inline const QStringList kValueMenuContainers{QStringLiteral("PictureShow"), QStringLiteral("Frame11")};
inline const QString kPortFrame = QStringLiteral("Frame5");
inline const QString kFrameTextsFrame = QStringLiteral("Frame1");

// A menu action that is also a shortcut anywhere in the window; `run` is
// called in the context of `receiver`.
QAction* AddShortcutAction(QWidget& window, QObject* receiver, const QString& text, const QKeySequence& keys,
                           std::function<void()> run);

}  // namespace app
