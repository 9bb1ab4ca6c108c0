#pragma once

class QApplication;

namespace app {

// Fonts and translations, before the window is built: substitutes for the
// Windows faces the window asks for, a default font that shows Chinese, and
// Qt's own Chinese texts (the OK button reads "确定").
void PrepareApplication(QApplication& application);

}  // namespace app
