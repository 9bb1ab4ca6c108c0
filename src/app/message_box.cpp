/*
 * Shows a modal box and blocks until it is closed, unless a hook is set, in which case the hook
 * receives the text, title and icon instead. A counter covers both routes, and a list of the boxes
 * on screen lets other code close them by their text while exec() is still running.
 */
#include "app/message_box.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>

namespace app {
namespace {

MessageBoxHook& Hook()
{
    static MessageBoxHook hook;
    return hook;
}

int openBoxes = 0;

QList<QPointer<QMessageBox>>& ShownBoxes()
{
    static QList<QPointer<QMessageBox>> boxes;
    return boxes;
}

class OpenBox {
public:
    OpenBox() { ++openBoxes; }
    ~OpenBox() { --openBoxes; }
    OpenBox(const OpenBox&) = delete;
    OpenBox& operator=(const OpenBox&) = delete;
};

}  // namespace

bool MessageBoxOpen()
{
    return openBoxes > 0;
}

void DismissMessageBox(const QString& text)
{
    // accept() only ends the box's event loop; its entry leaves the list later, once exec()
    // returns in ShowMessageBox.
    for (const QPointer<QMessageBox>& box : ShownBoxes()) {
        if (box && box->text() == text)
            box->accept();
    }
}

void SetMessageBoxHook(MessageBoxHook hook)
{
    Hook() = std::move(hook);
}

void ShowMessageBox(QWidget* parent, const QString& text, const QString& title, exchange::MessageIcon icon)
{
    const OpenBox open;
    if (Hook()) {
        Hook()(text, title, icon);
        return;
    }
    QMessageBox box(icon == exchange::MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
                    title.isEmpty() ? kProgramTitle : title, text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    ShownBoxes().append(&box);
    box.exec();
    ShownBoxes().removeAll(&box);
}

}  // namespace app
