/*
 * Builds the main window from the layout table and serves as the panel through which the rules
 * read and change it. The constructor turns each table entry into a widget, dresses it with
 * ApplyLook and files it under its objectName in controls_, while areas_ maps a container's name
 * to the widget its children are placed in. The Panel members look a name up in controls_ and
 * choose the Qt call by the widget's class. Operator actions travel the other way, out through
 * Clicked.
 */
#include "app/frm_main.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTextDocument>
#include <algorithm>
#include <iterator>

#include "app/command_button.h"
#include "app/lamp_pictures.h"
#include "app/layout_table.h"
#include "app/list_combo.h"
#include "app/message_box.h"
#include "link/port_resolver.h"

namespace app {
namespace {

const QString kCaption = QStringLiteral("PV28D4N传感器软件-www.example.com");

QIcon WindowIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(20, 40, 110), 2));
    painter.setBrush(QColor(40, 90, 200));
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
    // A dial with its needle, and a green lamp below it.
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(Qt::NoBrush);
    // Arc angles are in sixteenths of a degree, counted anticlockwise from three o'clock, so 0 to
    // 180 * 16 is the upper half of the dial.
    painter.drawArc(QRectF(6, 6, 20, 20), 0, 180 * 16);
    painter.drawLine(QPointF(16, 16), QPointF(23, 9));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 250, 2));
    painter.drawEllipse(QRectF(12, 19, 8, 8));
    painter.end();
    return QIcon(pixmap);
}

// One style object serves the group boxes. QWidget::setStyle does not take ownership, so the
// application object does, and the QPointer turns null if the style is deleted, upon which the
// next call makes another. Returns null when Qt has no such style; the caller then keeps the
// default one.
QStyle* FrameStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = QStyleFactory::create(QStringLiteral("Windows"));
        if (style)
            style->setParent(QCoreApplication::instance());
    }
    return style;
}

// Pixels are repeated, not blended, when a picture is stretched to its
// image's size, also on a high-dpi screen.
QPixmap StretchedPicture(const QImage& picture, QSize size, qreal ratio)
{
    // A 16 x 16 size at ratio 1.5 gives a 24 x 24 pixmap; marking it with the ratio makes it take
    // up 16 x 16 again in the layout, one pixmap pixel to each screen pixel.
    QPixmap pixmap = QPixmap::fromImage(picture.scaled(size * ratio, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QImage LampImageFor(const QString& name)
{
    if (name == exchange::lamp::NotConnected)
        return RedLampImage();
    if (name == exchange::lamp::Yellow)
        return YellowLampImage();
    return GreenLampImage();
}

Qt::Alignment AlignmentOf(const ControlLayout& entry)
{
    const Qt::Alignment horizontal = entry.align == TextAlign::Center ? Qt::AlignHCenter : Qt::AlignLeft;
    // Labels put their caption at the top, as the layout's heights assume.
    const Qt::Alignment vertical = entry.kind == ControlKind::Label ? Qt::AlignTop : Qt::AlignVCenter;
    return horizontal | vertical;
}

const QPalette::ColorRole kTextRoles[] = {QPalette::WindowText, QPalette::Text, QPalette::ButtonText};

// Sets the palette only when a role differs, since setPalette causes a palette change and a
// repaint. The comparison includes alpha, and QColor(QRgb) makes an opaque colour, so a repeated
// colour is recognised only if it was given with alpha 255, as qRgb does.
void SetPaletteColor(QWidget* widget, QRgb color)
{
    const QPalette& current = widget->palette();
    if (std::all_of(std::begin(kTextRoles), std::end(kTextRoles),
                    [&](QPalette::ColorRole role) { return current.color(role).rgba() == color; }))
        return;
    QPalette palette = current;
    for (QPalette::ColorRole role : kTextRoles)
        palette.setColor(role, QColor(color));
    widget->setPalette(palette);
}

// Stops at the first pixel with an alpha below 255. The red lamp fails because of its transparent
// surroundings; yellow and green pass, as their colours all come from qRgb.
bool FullyOpaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 255)
                return false;
    return true;
}

// A caption without a background of its own lies over the value panel; a
// value box that overlaps it by a pixel asks it to repaint that strip
// whenever the value changes. Where its text is not, it has nothing to draw.
class TransparentCaption : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Room for glyphs that reach past their advance.
        const int slack = fontMetrics().height() / 2;
        const QRect textArea = style()->itemTextRect(fontMetrics(), contentsRect(), alignment(), isEnabled(), text());
        if (event->region().intersects(textArea.adjusted(-slack, -slack, slack, slack)))
            QLabel::paintEvent(event);
    }
};

// A box that already shows the text, with the cursor at its end and nothing
// selected, is left alone: setting it again would only repaint it.
void SetLineEditText(QLineEdit* edit, const QString& text)
{
    if (edit->text() == text && edit->cursorPosition() == text.size() && !edit->hasSelectedText())
        return;
    edit->setText(text);
}

}  // namespace

// CustomizeWindowHint switches the default title bar off, so the buttons are just those listed:
// minimise and close, with no maximise. The controls sit at fixed positions that no layout would
// adjust.
FrmMain::FrmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(kCaption);
    setWindowIcon(WindowIcon());
    setBackgroundRole(QPalette::Window);
    resize(TwipsToPixels(kWindowWidthTwips), TwipsToPixels(kWindowHeightTwips));

    areas_.insert(QString(), this);
    for (const ControlLayout& entry : LayoutTable()) {
        // areas_ fills up as CreateControl meets the containers, so a container has to come
        // earlier in the table than its children; an unknown name puts the control straight into
        // the window.
        QWidget* container = areas_.value(entry.container, this);
        QWidget* widget = CreateControl(entry, container);
        widget->setObjectName(entry.objectName);
        widget->setGeometry(entry.Pixels());
        ApplyLook(widget, entry);
        if (!entry.visible)
            widget->hide();
        controls_.insert(entry.objectName, widget);
    }
    // Both steps find controls by name and so have to follow the loop; a control not yet in
    // controls_ would be passed over without a word.
    ArrangeLamps();
    ArrangeTabOrder();

    CentreOnScreen();
}

QWidget* FrmMain::CreateControl(const ControlLayout& entry, QWidget* parent)
{
    switch (entry.kind) {
    case ControlKind::Frame: {
        auto* frame = new QGroupBox(entry.text, parent);
        // The layout puts the first row 240 twips below a frame's top edge,
        // which assumes the frame line runs through the middle of its caption.
        if (QStyle* style = FrameStyle())
            frame->setStyle(style);
        areas_.insert(entry.objectName, frame);
        return frame;
    }
    case ControlKind::PictureBox:
        return CreatePictureBox(entry, parent);
    case ControlKind::TextBox:
        return new QLineEdit(entry.text, parent);
    case ControlKind::MultiLineTextBox: {
        auto* box = new QPlainTextEdit(entry.text, parent);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->setTabChangesFocus(true);
        return box;
    }
    case ControlKind::Combo:
        return CreateCombo(entry, parent);
    case ControlKind::Button:
        return CreateButton(entry, parent);
    case ControlKind::Label:
        return entry.transparent ? new TransparentCaption(entry.text, parent) : new QLabel(entry.text, parent);
    case ControlKind::Image: {
        auto* image = new QLabel(parent);
        const QImage picture = LampImageFor(entry.objectName);
        image->setPixmap(StretchedPicture(picture, entry.Pixels().size(), devicePixelRatioF()));
        image->setScaledContents(true);
        // The lamps lie on top of each other: one without transparent pixels
        // covers the others, which then need not be painted when it comes to the front.
        image->setAttribute(Qt::WA_OpaquePaintEvent, FullyOpaque(picture));
        return image;
    }
    case ControlKind::Line: {
        auto* line = new QFrame(parent);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setLineWidth(1);
        return line;
    }
    }
    return new QWidget(parent);
}

QWidget* FrmMain::CreatePictureBox(const ControlLayout& entry, QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setAutoFillBackground(true);
    box->setBackgroundRole(QPalette::Window);
    if (entry.bordered) {
        box->setFrameShape(QFrame::Panel);
        box->setFrameShadow(QFrame::Sunken);
        box->setLineWidth(2);
    }
    // The constructor sets the same geometry again later, but contentsRect() needs the final size
    // now. With the 2 pixel border a box of 300 x 200 gets an area of 296 x 196 at (2, 2).
    box->setGeometry(entry.Pixels());
    // Children sit in the inner area and are clipped by it, as a picture box
    // clips the controls it holds.
    auto* area = new QWidget(box);
    area->setGeometry(box->contentsRect());
    // controls_ will hold the outer box under this name and areas_ the inner widget, so hiding by
    // name takes the border along while children are placed within it.
    areas_.insert(entry.objectName, area);
    return box;
}

QWidget* FrmMain::CreateButton(const ControlLayout& entry, QWidget* parent)
{
    auto* button = new CommandButton(entry.text, parent);
    const QString name = entry.BaseName();
    const int index = entry.Index();
    // Name and index are split once here and captured by value, since the lambda outlives this
    // call: "cmdSet(4)" arrives as "cmdSet" and 4, a name without a number with -1.
    connect(button, &QPushButton::clicked, this, [this, name, index] { emit Clicked(name, index); });
    return button;
}

QWidget* FrmMain::CreateCombo(const ControlLayout& entry, QWidget* parent)
{
    auto* combo = new ListCombo(entry.entries, entry.text, parent);
    // Only the port list reports a choice and explains its entries. QComboBox emits activated for
    // the operator's choice, even of the entry already shown, and not when code changes the index.
    // The count is taken at this point, so the tips cover the entries present now.
    if (entry.objectName == QLatin1String("Combo1")) {
        combo->SetEntryToolTips([this, count = combo->count()] { return PortEntryToolTips(count); });
        connect(combo, &QComboBox::activated, this, [this] { emit Clicked(QStringLiteral("Combo1"), -1); });
    }
    return combo;
}

QStringList FrmMain::PortEntryToolTips(int count) const
{
    const QStringList devices = seriallink::DevicesForComPorts(count);
    QStringList tips;
    for (int i = 0; i < devices.size(); ++i) {
        QStringList lines{seriallink::DeviceToolTip(devices[i])};
        if (portNotes_)
            lines << portNotes_(i + 1, devices[i]);
        // An empty device tip or note would otherwise leave a blank line in the tooltip.
        lines.removeAll(QString());
        tips << lines.join(QLatin1Char('\n'));
    }
    return tips;
}

void FrmMain::ApplyLook(QWidget* widget, const ControlLayout& entry)
{
    if (!entry.font.family.isEmpty()) {
        QFont font(entry.font.family);
        font.setPointSizeF(entry.font.points);
        font.setWeight(static_cast<QFont::Weight>(entry.font.weight));
        widget->setFont(font);
    }
    if (entry.hasColor)
        SetPaletteColor(widget, entry.color);
    if (!entry.tooltip.isEmpty())
        widget->setToolTip(entry.tooltip);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setAlignment(AlignmentOf(entry));
    // The test is on the kind and not the class because the lamps are QLabels too and have to stay
    // clear of these settings. CreateControl makes a QLabel for each Label entry, which the
    // static_cast relies on.
    if (entry.kind == ControlKind::Label) {
        auto* label = static_cast<QLabel*>(widget);
        label->setAlignment(AlignmentOf(entry));
        label->setAutoFillBackground(!entry.transparent);
        label->setBackgroundRole(QPalette::Window);
    }
    if (entry.kind == ControlKind::Frame && entry.buttonFaceColor) {
        widget->setAutoFillBackground(true);
        widget->setBackgroundRole(QPalette::Button);
    }
}

// Red in front, then yellow, green at the back: the lamp starts red.
void FrmMain::ArrangeLamps()
{
    for (const QString& name : {exchange::lamp::Connected, exchange::lamp::Yellow, exchange::lamp::NotConnected})
        BringToFront(name);
}

// A window taller than the screen keeps its title bar on it.
void FrmMain::CentreOnScreen()
{
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // On a screen area 1040 high starting at 0, a window 1100 high gets y = 519 - 549 = -30, which
    // is then raised to 0; the lower edge runs off instead.
    QPoint topLeft = available.center() - rect().center();
    topLeft.setX(qMax(topLeft.x(), available.left()));
    topLeft.setY(qMax(topLeft.y(), available.top()));
    move(topLeft);
}

void FrmMain::ArrangeTabOrder()
{
    const QStringList& order = TabOrder();
    // Each call links one pair, and the pairs have to be set in order for the chain to hold. A
    // name without a control drops both pairs it belongs to, which leaves its neighbours unlinked.
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget* before = Control(order.at(i - 1));
        QWidget* after = Control(order.at(i));
        if (before && after)
            QWidget::setTabOrder(before, after);
    }
}

QWidget* FrmMain::Control(const QString& name) const
{
    return controls_.value(name, nullptr);
}

QWidget* FrmMain::ContainerArea(const QString& container) const
{
    return areas_.value(container, nullptr);
}

QString FrmMain::Text(const QString& name) const
{
    QWidget* widget = Control(name);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* box = qobject_cast<QPlainTextEdit*>(widget))
        return box->toPlainText();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return button->text();
    if (auto* frame = qobject_cast<QGroupBox*>(widget))
        return frame->title();
    return {};
}

// Returns false, with nothing changed, for an unknown name and for a control that shows no text.
// The lamps belong to the latter: they are QLabels, but setText would throw away their picture, so
// a label that has a pixmap falls through to the end.
bool FrmMain::SetText(const QString& name, const QString& text)
{
    QWidget* widget = Control(name);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        SetLineEditText(edit, text);
    else if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
        // Setting it again would move its view and cursor to the top, so only an empty box is left alone.
        if (!text.isEmpty() || !box->document()->isEmpty())
            box->setPlainText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget))
        combo->setEditText(text);
    else if (auto* label = qobject_cast<QLabel*>(widget); label && label->pixmap().isNull())
        label->setText(text);
    else if (auto* button = qobject_cast<QPushButton*>(widget))
        button->setText(text);
    else if (auto* frame = qobject_cast<QGroupBox*>(widget))
        frame->setTitle(text);
    else
        return false;
    return true;
}

bool FrmMain::SetTextColor(const QString& name, QRgb color)
{
    QWidget* widget = Control(name);
    if (!widget)
        return false;
    SetPaletteColor(widget, color);
    return true;
}

bool FrmMain::SetVisible(const QString& name, bool visible)
{
    QWidget* widget = Control(name);
    if (!widget)
        return false;
    widget->setVisible(visible);
    return true;
}

void FrmMain::BringToFront(const QString& imageName)
{
    QWidget* widget = Control(imageName);
    if (!widget)
        return;
    // Raising the picture that is already in front would still repaint it.
    const QObjectList& siblings = widget->parentWidget()->children();
    // children() lists the siblings in stacking order and raise() moves the widget to the end of
    // that list, so the last child is the one in front.
    if (siblings.isEmpty() || siblings.last() != widget)
        widget->raise();
}

void FrmMain::ShowMessage(const QString& text, const QString& title, exchange::MessageIcon icon)
{
    ShowMessageBox(this, text, title, icon);
}

void FrmMain::DismissMessage(const QString& text)
{
    DismissMessageBox(text);
}

int FrmMain::ListCount(const QString& name) const
{
    auto* combo = qobject_cast<QComboBox*>(Control(name));
    return combo ? combo->count() : 0;
}

QString FrmMain::ListText(const QString& name, int index) const
{
    auto* combo = qobject_cast<QComboBox*>(Control(name));
    return combo ? combo->itemText(index) : QString();
}

// ListIndex is a member of ListCombo, hence the cast to that class; a name that belongs to no such
// list gives -1.
int FrmMain::ListIndex(const QString& name) const
{
    auto* combo = dynamic_cast<ListCombo*>(Control(name));
    return combo ? combo->ListIndex() : -1;
}

void FrmMain::SetListIndex(const QString& name, int index)
{
    if (auto* combo = dynamic_cast<ListCombo*>(Control(name)))
        combo->SetListIndex(index);
}

}  // namespace app
