#include "app/message_box.h"

#include <QMessageBox>

namespace app {
namespace {

MessageBoxHook& Hook()
{
    static MessageBoxHook hook;
    return hook;
}

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook)
{
    Hook() = std::move(hook);
}

void ShowMessageBox(QWidget* parent, const QString& text, const QString& title, exchange::MessageIcon icon)
{
    if (Hook()) {
        Hook()(text, title, icon);
        return;
    }
    QMessageBox box(icon == exchange::MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
                    title.isEmpty() ? kProgramTitle : title, text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace app
