// The window as the rules see it (the Panel members) and the clicks it
// passes on: lists whose selection is never the typed text, selections from
// code that raise no Click, the lamp's stacking, message boxes.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "app/frm_main.h"
#include "app/message_box.h"
#include "app/prepare_application.h"
#include "link/port_resolver.h"

using exchange::MessageIcon;

namespace {

// One ShowMessage call as the hook received it. The title is the caller's own: an empty one is
// still empty here, while the real box puts the program's title in its place.
struct RecordedMessage {
    QString text;
    QString title;
    MessageIcon icon;
};

}  // namespace

// Each test gets a fresh, shown window from init() and drives it in two ways: through the Panel
// calls by control name, and through simulated keys and mouse on the real widgets. What the window
// passes on is caught by a QSignalSpy on Clicked, which carries the control's name and its index.
// Messages land in messages_ through a hook, so that no modal box stops a test; the two tests
// about the real box take that hook out first.
class FrmMainPanelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void textOfEachKind_data();
    void textOfEachKind();
    void unknownNames();
    void textColorAndVisibility();
    void lampStartsRedAndComesToFront();
    void lampImagesAreStretched();

    void listsStartWithoutSelection();
    void setListIndexRaisesNoClick();
    void setListIndexOutOfRangeIgnored();
    void typedTextIsNoSelection();
    void operatorPickOfPortListClicks();
    void operatorPickOfBaudListDoesNotClick();
    void portListToolTipsNameDevices();
    void leavingAListSelectsNothing_data();
    void leavingAListSelectsNothing();
    void returnAndEnterPressTheFocusedButton_data();
    void returnAndEnterPressTheFocusedButton();
    void noButtonIsDefault();

    void buttonsClickWithIndex_data();
    void buttonsClickWithIndex();

    void messagesGoThroughHook();
    void messageBoxShown_data();
    void messageBoxShown();
    void messageBoxDismissedByText();

private:
    // Null when the control is missing or is no combo box. The callers use the result unchecked,
    // so pass only the name of a list.
    QComboBox* Combo(const char* name) { return qobject_cast<QComboBox*>(window_->Control(name)); }

    // Rebuilt for each test, so selections, typed text and stacking do not carry over.
    std::unique_ptr<app::FrmMain> window_;
    // Filled by the hook that init() sets; stays empty in tests that remove the hook.
    QList<RecordedMessage> messages_;
};

void FrmMainPanelTest::initTestCase()
{
    // Application-wide setup, done once and before the first window is built.
    app::PrepareApplication(*qApp);
}

void FrmMainPanelTest::init()
{
    // One test object serves all the test functions, so the messages of the previous one have to
    // go.
    messages_.clear();
    // With a hook set, ShowMessage hands its arguments over here and returns at once, where a real
    // box would wait for an operator.
    app::SetMessageBoxHook([this](const QString& text, const QString& title, MessageIcon icon) {
        messages_.append({text, title, icon});
    });
    window_ = std::make_unique<app::FrmMain>();
    window_->show();
    // Focus, popups and simulated clicks need a window that is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void FrmMainPanelTest::cleanup()
{
    // The window goes while the hook is still set, so a message raised during its destruction
    // could not open a box that waits.
    window_.reset();
    app::SetMessageBoxHook({});
    // Done here and not at the end of the tooltip test, because a failed check returns from that
    // test early and the variable would reach the following tests.
    qunsetenv("PV28D4N_COM3");
}

void FrmMainPanelTest::textOfEachKind_data()
{
    // The text right after start, before anything is set; textOfEachKind reads it first.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("before");
    QTest::newRow("text box") << "txtStationID" << "2";
    QTest::newRow("value box") << "txtValue(5)" << "0";
    QTest::newRow("multi-line box") << "txtState" << "";
    QTest::newRow("label") << "lblErrCounter" << "0";
    QTest::newRow("combo") << "Combo2" << "19200";
}

void FrmMainPanelTest::textOfEachKind()
{
    QFETCH(QString, name);
    QFETCH(QString, before);
    QCOMPARE(window_->Text(name), before);
    // The leading space shows that nothing is trimmed. For the combo it is also a text that
    // matches no entry, so it must appear as free text.
    const QString text = " 01 03 0A 00 FA 00 41";
    QVERIFY(window_->SetText(name, text));
    QCOMPARE(window_->Text(name), text);
}

void FrmMainPanelTest::unknownNames()
{
    // One past the last index, txtValue(5); the next line differs from a real name only in case.
    // Both must be refused, not matched loosely.
    QVERIFY(!window_->SetText("txtValue(6)", "1"));
    QVERIFY(!window_->SetText("txtvalue(0)", "1"));
    QCOMPARE(window_->Text("txtValue(0)"), QString("0"));
    // For an unknown name the reading calls give an empty text, 0 entries or index -1, the setters
    // return false, and the two calls without a result simply do nothing.
    QCOMPARE(window_->Text("nothing"), QString());
    QVERIFY(!window_->SetTextColor("nothing", qRgb(1, 2, 3)));
    QVERIFY(!window_->SetVisible("nothing", false));
    QCOMPARE(window_->ListCount("nothing"), 0);
    QCOMPARE(window_->ListIndex("nothing"), -1);
    QCOMPARE(window_->ListText("nothing", 0), QString());
    window_->SetListIndex("nothing", 0);
    window_->BringToFront("nothing");
    // An image shows no text and takes none.
    QVERIFY(!window_->SetText("imgConnected", "x"));
}

void FrmMainPanelTest::textColorAndVisibility()
{
    QVERIFY(window_->SetTextColor("txtValue(1)", qRgb(255, 0, 0)));
    // Line edits draw their text in the palette's Text role and labels in WindowText, so the
    // colour has to be looked for in a different role for each kind.
    QCOMPARE(window_->Control("txtValue(1)")->palette().color(QPalette::Text), QColor(255, 0, 0));
    QVERIFY(window_->SetTextColor("Label2(7)", qRgb(0, 0, 255)));
    QCOMPARE(window_->Control("Label2(7)")->palette().color(QPalette::WindowText), QColor(0, 0, 255));

    QVERIFY(window_->SetVisible("PictureShow", false));
    // Only the panel is hidden, but isVisible() also takes the parents into account, so the boxes
    // on it go and come back with it.
    QVERIFY(!window_->Control("txtValue(0)")->isVisible());
    QVERIFY(window_->SetVisible("PictureShow", true));
    QVERIFY(window_->Control("txtValue(0)")->isVisible());
}

void FrmMainPanelTest::lampStartsRedAndComesToFront()
{
    QWidget* area = window_->ContainerArea("Picture2");
    // Geometry is relative to the parent, which is also what childAt() expects, so the point needs
    // no mapping.
    const QPoint middle = window_->Control("imgNotConnected")->geometry().center();
    // childAt() returns the topmost visible child at the point. All three pictures cover this one,
    // so the name tells which is in front.
    auto front = [&] { return area->childAt(middle)->objectName(); };
    // Stacked red over yellow over green.
    QStringList order;
    // For child widgets the order of children() is the stacking order, bottom first, so the red
    // picture comes last.
    for (QObject* child : area->children())
        order << child->objectName();
    QCOMPARE(order, (QStringList{"imgConnected", "ImgYellow", "imgNotConnected"}));
    QCOMPARE(front(), QString("imgNotConnected"));

    // Each picture is raised in turn from behind another one; raising must work whatever the order
    // was before.
    window_->BringToFront("ImgYellow");
    QCOMPARE(front(), QString("ImgYellow"));
    window_->BringToFront("imgConnected");
    QCOMPARE(front(), QString("imgConnected"));
    window_->BringToFront("imgNotConnected");
    QCOMPARE(front(), QString("imgNotConnected"));
}

// The red picture is one pixel narrower than the others; the yellow one
// behind it shows in the last column.
void FrmMainPanelTest::lampImagesAreStretched()
{
    auto* red = qobject_cast<QLabel*>(window_->Control("imgNotConnected"));
    QVERIFY(red->hasScaledContents());
    // The size is taken after division by the pixmap's device pixel ratio, so the numbers also
    // hold on a scaled screen.
    QCOMPARE(red->pixmap().deviceIndependentSize(), QSizeF(15, 16));
    QCOMPARE(qobject_cast<QLabel*>(window_->Control("ImgYellow"))->pixmap().deviceIndependentSize(), QSizeF(16, 16));

    // grab() draws the container with its children, so the shot shows the pictures as they
    // overlap.
    const QImage shot = window_->ContainerArea("Picture2")->grab().toImage();
    const QPoint origin = window_->Control("ImgYellow")->pos();
    const qreal ratio = shot.devicePixelRatio();
    // Takes a point relative to the yellow picture and turns it into a pixel of the shot. With the
    // picture at (24, 0) and a ratio of 2, point (7, 8) becomes (31, 8) and then pixel (62, 16).
    auto at = [&](int x, int y) { return QColor(shot.pixel(QPoint(origin.x() + x, origin.y() + y) * ratio)); };
    QCOMPARE(at(7, 8), QColor(255, 0, 0));      // red disc in front
    QCOMPARE(at(0, 0), QColor(212, 208, 200));  // transparent corner: yellow's square behind
    // The red picture covers columns 0 to 14, so column 15 is the yellow one's, and there it lies
    // outside the disc.
    QCOMPARE(at(15, 8), QColor(212, 208, 200));
}

void FrmMainPanelTest::listsStartWithoutSelection()
{
    // Sixteen entries have the indexes 0 to 15; asking for 16 or -1 gives an empty text.
    QCOMPARE(window_->ListCount("Combo1"), 16);
    QCOMPARE(window_->ListText("Combo1", 0), QString("COM1"));
    QCOMPARE(window_->ListText("Combo1", 15), QString("COM16"));
    QCOMPARE(window_->ListText("Combo1", 16), QString());
    QCOMPARE(window_->ListText("Combo1", -1), QString());
    // The text shown is COM4, which is also the entry at index 3, and still nothing counts as
    // selected. The rate list behaves the same with 19200.
    QCOMPARE(window_->ListIndex("Combo1"), -1);
    QCOMPARE(window_->Text("Combo1"), QString("COM4"));

    QCOMPARE(window_->ListCount("Combo2"), 4);
    QStringList rates;
    for (int i = 0; i < 4; ++i)
        rates << window_->ListText("Combo2", i);
    QCOMPARE(rates, (QStringList{"4800", "9600", "14400", "19200"}));
    QCOMPARE(window_->ListIndex("Combo2"), -1);
    QCOMPARE(window_->Text("Combo2"), QString("19200"));
}

void FrmMainPanelTest::setListIndexRaisesNoClick()
{
    // The spy covers the whole test; the count is checked once, after selecting in both lists and
    // clearing one.
    QSignalSpy clicks(window_.get(), &app::FrmMain::Clicked);
    // Entries start at COM1, so index 2 is COM3.
    window_->SetListIndex("Combo1", 2);
    QCOMPARE(window_->ListIndex("Combo1"), 2);
    QCOMPARE(window_->Text("Combo1"), QString("COM3"));
    window_->SetListIndex("Combo2", 1);
    QCOMPARE(window_->ListIndex("Combo2"), 1);
    QCOMPARE(window_->Text("Combo2"), QString("9600"));
    // -1 is a valid argument: it clears the selection.
    window_->SetListIndex("Combo1", -1);
    QCOMPARE(window_->ListIndex("Combo1"), -1);
    QCOMPARE(clicks.count(), 0);
}

void FrmMainPanelTest::setListIndexOutOfRangeIgnored()
{
    // The last valid index of four entries. The two calls after it must leave it in place; -1 is
    // not among them because it would clear the selection.
    window_->SetListIndex("Combo2", 3);
    window_->SetListIndex("Combo2", 4);
    window_->SetListIndex("Combo2", -2);
    QCOMPARE(window_->ListIndex("Combo2"), 3);
    QCOMPARE(window_->Text("Combo2"), QString("19200"));
}

void FrmMainPanelTest::typedTextIsNoSelection()
{
    QSignalSpy clicks(window_.get(), &app::FrmMain::Clicked);
    QComboBox* combo = Combo("Combo1");
    // Starts from a real selection, so that the -1 found later can only come from the typing.
    window_->SetListIndex("Combo1", 2);
    combo->setFocus();
    // With the old text selected, the first key replaces it; otherwise the new text would be added
    // to COM3.
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo, "COM5");
    QCOMPARE(window_->Text("Combo1"), QString("COM5"));
    QCOMPARE(window_->ListIndex("Combo1"), -1);

    // Enter on a text that names an entry selects nothing either.
    QTest::keyClick(combo, Qt::Key_Return);
    QCOMPARE(window_->ListIndex("Combo1"), -1);
    QCOMPARE(window_->Text("Combo1"), QString("COM5"));
    QCOMPARE(clicks.count(), 0);

    // Nothing completes a typed prefix.
    combo->lineEdit()->selectAll();
    // An inline completion would turn this into the text of an entry, such as COM1.
    QTest::keyClicks(combo, "COM");
    QCOMPARE(window_->Text("Combo1"), QString("COM"));
    QCOMPARE(window_->ListIndex("Combo1"), -1);
}

void FrmMainPanelTest::operatorPickOfPortListClicks()
{
    QSignalSpy clicks(window_.get(), &app::FrmMain::Clicked);
    QComboBox* combo = Combo("Combo1");
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    // Moves the highlight in the open list only; the Return after it is the operator's choice.
    view->setCurrentIndex(view->model()->index(4, 0));
    QTest::keyClick(view, Qt::Key_Return);

    // Exactly one: closing the list and changing the current entry must not each raise a Click.
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks.at(0).at(0).toString(), QString("Combo1"));
    // -1 stands for a control that has no index in its name.
    QCOMPARE(clicks.at(0).at(1).toInt(), -1);
    // The handler finds the entry already selected.
    QCOMPARE(window_->ListIndex("Combo1"), 4);
    QCOMPARE(window_->Text("Combo1"), QString("COM5"));
}

void FrmMainPanelTest::operatorPickOfBaudListDoesNotClick()
{
    QSignalSpy clicks(window_.get(), &app::FrmMain::Clicked);
    QComboBox* combo = Combo("Combo2");
    combo->setFocus();
    // Down on the closed list changes the selection directly. The test asks only that some entry
    // is selected, not which one.
    QTest::keyClick(combo, Qt::Key_Down);
    QVERIFY(window_->ListIndex("Combo2") >= 0);
    QCOMPARE(clicks.count(), 0);
}

void FrmMainPanelTest::portListToolTipsNameDevices()
{
    QComboBox* combo = Combo("Combo1");
    // The variable decides the device for COM3, which is item 2 of the list.
    qputenv("PV28D4N_COM3", "/dev/pts/97");
    combo->showPopup();
    QCOMPARE(combo->itemData(2, Qt::ToolTipRole).toString(), QString("/dev/pts/97"));
    combo->hidePopup();

    // Asked again each time the list drops down.
    qputenv("PV28D4N_COM3", "/dev/ttyUSB7");
    combo->showPopup();
    QCOMPARE(combo->itemData(2, Qt::ToolTipRole).toString(), QString("/dev/ttyUSB7"));
    combo->hidePopup();
    // Every entry as the serial link resolves it.
    for (int i = 0; i < combo->count(); ++i)
        QCOMPARE(combo->itemData(i, Qt::ToolTipRole).toString(), seriallink::DeviceForComPort(i + 1));
}

void FrmMainPanelTest::leavingAListSelectsNothing_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byTab");  // else by a click on another control
    // The typed texts are entries at index 1, while the test first selects index 2, so a match
    // made on leaving would show as index 1. COM99 matches no entry.
    QTest::newRow("port name, Tab") << "Combo1" << "COM2" << true;
    QTest::newRow("port name, click") << "Combo1" << "COM2" << false;
    QTest::newRow("rate, Tab") << "Combo2" << "9600" << true;
    QTest::newRow("rate, click") << "Combo2" << "9600" << false;
    QTest::newRow("no entry's text, Tab") << "Combo1" << "COM99" << true;
}

// Typed text never counts as a choice, also when it names an entry exactly
// and the list is left: no selection and, for the port list, no port choice.
void FrmMainPanelTest::leavingAListSelectsNothing()
{
    QFETCH(QString, list);
    QFETCH(QString, typed);
    QFETCH(bool, byTab);
    QSignalSpy clicks(window_.get(), &app::FrmMain::Clicked);
    QComboBox* combo = Combo(qPrintable(list));
    // Index 2 is COM3 or 14400, never the text typed below.
    window_->SetListIndex(list, 2);
    combo->setFocus();
    // Focus may arrive only after events are processed, so the check is repeated until it holds.
    QTRY_VERIFY(combo->hasFocus());
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo, typed);
    if (byTab) {
        QTest::keyClick(combo, Qt::Key_Tab);
    } else {
        // Any control that takes the focus on a click would do; a line edit does so without
        // raising a Click that would spoil the count.
        auto* other = qobject_cast<QLineEdit*>(window_->Control("txtStationID"));
        QTest::mouseClick(other, Qt::LeftButton);
    }
    QTRY_VERIFY(!combo->hasFocus());
    QCOMPARE(window_->ListIndex(list), -1);
    QCOMPARE(window_->Text(list), typed);
    QCOMPARE(clicks.count(), 0);
}

void FrmMainPanelTest::returnAndEnterPressTheFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    // The keypad's Enter is a different key code from Return and comes with its own modifier.
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
}

void FrmMainPanelTest::returnAndEnterPressTheFocusedButton()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QSignalSpy clicks(window_.get(), &app::FrmMain::Clicked);
    // Two buttons without an index and one with an index. Each is pressed once, in this order, and
    // the signals are compared in the same order.
    for (const char* name : {"comDoOnce", "cmdREADS(3)", "cmdCom"}) {
        QWidget* button = window_->Control(name);
        button->setFocus();
        QTRY_VERIFY(button->hasFocus());
        QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    }
    QCOMPARE(clicks.count(), 3);
    QCOMPARE(clicks.at(0).at(0).toString(), QString("comDoOnce"));
    QCOMPARE(clicks.at(1).at(0).toString(), QString("cmdREADS"));
    QCOMPARE(clicks.at(1).at(1).toInt(), 3);
    QCOMPARE(clicks.at(2).at(0).toString(), QString("cmdCom"));
}

// Return in a text box presses no button: no button is the default.
void FrmMainPanelTest::noButtonIsDefault()
{
    QSignalSpy clicks(window_.get(), &app::FrmMain::Clicked);
    // autoDefault has to be off as well: in a dialog such a button becomes the default when it
    // gets the focus, and Return would press it.
    for (QPushButton* button : window_->findChildren<QPushButton*>()) {
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }
    auto* box = qobject_cast<QLineEdit*>(window_->Control("txtStationID"));
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    // The focus stays in the text box, so a Click now could only come from a default button.
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(clicks.count(), 0);
}

void FrmMainPanelTest::buttonsClickWithIndex_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    // The signal splits the control's name: "cmdREADS(11)" arrives as "cmdREADS" with 11, a name
    // without parentheses arrives whole with -1.
    QTest::newRow("poll once") << "comDoOnce" << "comDoOnce" << -1;
    QTest::newRow("save settings") << "cmdCom" << "cmdCom" << -1;
    QTest::newRow("read first") << "cmdREADS(0)" << "cmdREADS" << 0;
    QTest::newRow("read last") << "cmdREADS(11)" << "cmdREADS" << 11;
    QTest::newRow("set") << "cmdSet(7)" << "cmdSet" << 7;
    QTest::newRow("read all") << "cmdReadRef" << "cmdReadRef" << -1;
    QTest::newRow("change address") << "cmdChangeID" << "cmdChangeID" << -1;
}

void FrmMainPanelTest::buttonsClickWithIndex()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(int, index);
    QSignalSpy clicks(window_.get(), &app::FrmMain::Clicked);
    QTest::mouseClick(window_->Control(control), Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks.at(0).at(0).toString(), name);
    QCOMPARE(clicks.at(0).at(1).toInt(), index);
}

void FrmMainPanelTest::messagesGoThroughHook()
{
    // Title and icon are left out, so the hook has to see an empty title and no icon.
    window_->ShowMessage("请选择端口");
    window_->ShowMessage("所选的串行端口已被其他设备所使用!", "系统信息", MessageIcon::Exclamation);
    QCOMPARE(messages_.size(), 2);
    QCOMPARE(messages_.at(0).text, QString("请选择端口"));
    QCOMPARE(messages_.at(0).title, QString());
    QCOMPARE(messages_.at(0).icon, MessageIcon::None);
    QCOMPARE(messages_.at(1).title, QString("系统信息"));
    QCOMPARE(messages_.at(1).icon, MessageIcon::Exclamation);
}

void FrmMainPanelTest::messageBoxShown_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<MessageIcon>("icon");
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<QMessageBox::Icon>("shownIcon");
    // An empty title is replaced by the program's own when the box is shown.
    QTest::newRow("program's title") << "" << MessageIcon::None << "PV28D4N传感器软件" << QMessageBox::NoIcon;
    QTest::newRow("own title") << "系统提示" << MessageIcon::None << "系统提示" << QMessageBox::NoIcon;
    QTest::newRow("exclamation") << "系统信息" << MessageIcon::Exclamation << "系统信息" << QMessageBox::Warning;
}

// The real box: modal, OK only, reading "确定".
void FrmMainPanelTest::messageBoxShown()
{
    QFETCH(QString, title);
    QFETCH(MessageIcon, icon);
    QFETCH(QString, shownTitle);
    QFETCH(QMessageBox::Icon, shownIcon);
    // Takes out the hook that init() set, so that ShowMessage opens the real box.
    app::SetMessageBoxHook({});

    QString seenTitle, seenText, okText;
    // No row expects Critical, so if the box is never examined the comparison below fails.
    QMessageBox::Icon seenIcon = QMessageBox::Critical;
    int buttons = 0;
    bool modal = false;
    // Queued before ShowMessage, which returns only when its box is closed; the box's own event
    // loop runs this. The locals can be captured by reference because they outlive that loop.
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenIcon = box->icon();
        buttons = int(box->buttons().size());
        modal = box->isModal();
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            okText = ok->text();
            ok->click();
        } else {
            // Without an OK button the box must still be closed, or ShowMessage would not return.
            // okText then stays empty and the check on it fails.
            box->reject();
        }
    });
    window_->ShowMessage("串口设置保存成功", title, icon);

    QCOMPARE(seenText, QString("串口设置保存成功"));
    QCOMPARE(seenTitle, shownTitle);
    QCOMPARE(seenIcon, shownIcon);
    QCOMPARE(buttons, 1);
    QCOMPARE(okText, QString("确定"));
    QVERIFY(modal);
}

// A box whose message is no longer true can be closed by the program; boxes
// with other texts stay open.
void FrmMainPanelTest::messageBoxDismissedByText()
{
    // Real boxes are needed here, as closing them is what is tested.
    app::SetMessageBoxHook({});
    bool otherStillOpen = false;
    // Two boxes are nested. The last ShowMessage of the test opens the first; its event loop runs
    // this block, which opens the second; the second's loop runs the inner block, which closes
    // them by text.
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(QApplication::activeModalWidget());
        QTimer::singleShot(0, this, [&] {
            // Waits until the second box is the active one, since the first is already modal by
            // then.
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget())->text() == "串口设置保存成功");
            app::DismissMessageBox("打开串口出错，请确定串口是否已被占用");
            // Asked between the two dismissals: the first box's text has been dismissed, and the
            // second box must still be there.
            otherStillOpen = QApplication::activeModalWidget() != nullptr;
            app::DismissMessageBox("串口设置保存成功");
        });
        window_->ShowMessage("串口设置保存成功", "系统提示");
        // Runs after the second box has returned, and asks once more for the first box's text
        // before control goes back to the outer ShowMessage.
        app::DismissMessageBox("打开串口出错，请确定串口是否已被占用");
    });
    window_->ShowMessage("打开串口出错，请确定串口是否已被占用");
    QVERIFY(otherStillOpen);
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(FrmMainPanelTest)
#include "tst_frm_main_panel.moc"
