#pragma once

#include <QRect>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <vector>

namespace app {

enum class ControlKind {
    Frame,             // QGroupBox
    PictureBox,        // QFrame; its children sit in its inner area
    TextBox,           // QLineEdit
    MultiLineTextBox,  // QPlainTextEdit with a vertical scroll bar
    Combo,             // editable QComboBox
    Button,            // QPushButton
    Label,             // QLabel
    Image,             // QLabel showing a stretched pixmap
    Line,              // one-pixel horizontal line
};

enum class TextAlign { Left, Center };

// A font of the control's own; no family means the window's default font.
struct ControlFont {
    QString family;
    double points = 0;
    int weight = 400;  // QFont::Weight scale: 300 light, 400 regular, 700 bold
};

// One control of the window. Places and sizes are in twips, measured from the
// container: a frame's top-left corner, a picture box's inner area, or the
// window's inner area when the container is empty.
struct ControlLayout {
    QString objectName;  // name with its array index: "txtValue(2)"
    ControlKind kind = ControlKind::Label;
    QString container;  // objectName of the container; empty for the window
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    QString text;  // caption or start text; a list's text before any selection
    TextAlign align = TextAlign::Left;
    ControlFont font = {};
    bool hasColor = false;  // a text colour of its own
    QRgb color = 0;
    QString tooltip;
    bool visible = true;
    bool bordered = false;          // picture box with the 3-D border
    bool buttonFaceColor = false;   // frame in the button face colour, not the menu colour
    bool transparent = false;       // label without a background of its own
    QStringList entries;            // a list's entries, in order

    QString BaseName() const;  // "txtValue" for "txtValue(2)"
    int Index() const;         // 2 for "txtValue(2)", -1 outside an array
    QRect Pixels() const;      // left, top, width, height in device-independent pixels

    ControlLayout Centred() const;
    ControlLayout Font(const QString& family, double points, int weight) const;
    ControlLayout Color(int red, int green, int blue) const;
    ControlLayout ToolTip(const QString& tip) const;
    ControlLayout Hidden() const;
    ControlLayout Bordered() const;
    ControlLayout ButtonFaceColor() const;
    ControlLayout Transparent() const;
    ControlLayout Entries(const QStringList& list) const;
};

inline constexpr int kWindowWidthTwips = 10995;
inline constexpr int kWindowHeightTwips = 10380;
inline constexpr int kTwipsPerPixel = 15;

// Every control of the window, containers before the controls they hold.
const std::vector<ControlLayout>& LayoutTable();

// Keyboard focus order of the window. cmdSet(0) is not in it: it is never
// visible.
const QStringList& TabOrder();

// The one conversion from twips to device-independent pixels.
int TwipsToPixels(int twips);

}  // namespace app
