#pragma once

#include <QPushButton>

namespace app {

// A push button that Return and Enter press while it has the focus, as they
// do on the desktops such tools come from; Space presses it as usual. No
// button of the window is a default button.
class CommandButton : public QPushButton {
public:
    CommandButton(const QString& text, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace app
