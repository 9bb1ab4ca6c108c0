/*
 * Adds the new action to the window as well as making the window its parent, because a shortcut
 * works only for an action some widget holds.
 */
#include "app/extra_menus.h"

#include <QAction>
#include <QWidget>

namespace app {

QAction* AddShortcutAction(QWidget& window, QObject* receiver, const QString& text, const QKeySequence& keys,
                           std::function<void()> run)
{
    auto* action = new QAction(text, &window);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, receiver, std::move(run));
    window.addAction(action);
    return action;
}

}  // namespace app
