// The window against its layout, control by control: every control exists
// under its objectName, in its container, at its place in twips / 15, with
// its caption, font, colour, tooltip and visibility.
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "app/frm_main.h"
#include "app/prepare_application.h"

namespace {

// Own font: V value box, T quantity name or unit, A Arial unit, B poll button,
// - the window's default font.
// Visibility: y seen, o visible but outside its container's inner area, n hidden.
struct Expected {
    // The objectName, with the index in parentheses where there is one. It also names the test row
    // and goes into a set, so it has to be unique.
    const char* name;
    // One of the words KindOf() returns. Its answers "fixed list" and "other" are used by no row,
    // so a list that cannot be typed in fails.
    const char* kind;
    // The name of the control that holds this one; empty for the window itself.
    const char* container;
    // In twips, measured from the top left of the container and not of the window. Px() turns them
    // into pixels.
    int left, top, width, height;
    // UTF-8, as the file is written. Pictures, images and lines have an empty text here because
    // TextOf() finds none in them.
    const char* text;
    // Picks the case in control() that checks family, size and weight.
    char font;
    // As 0xRRGGBB. An explicit black is not the same as -1: black must stay black even if the
    // window's text colour changes.
    int color;  // -1: the default text colour
    const char* tooltip;
    // Kinds without an alignment of their own are entered as L, which is what
    // HorizontalAlignmentOf() returns for them.
    char align;  // L or C, text boxes and labels
    // The difference between o and n matters: a control marked o is still shown as far as Qt is
    // concerned and can take the focus, one marked n cannot.
    char visibility;
};

constexpr int kBlack = 0x000000;
constexpr int kRed = 0xFF0000;
constexpr int kBlue = 0x0000FF;
// Outside the range of 0xRRGGBB, so it cannot be mistaken for a colour.
constexpr int kNone = -1;

// Rows are found by name or by their own position, so their order is free. A control added to the
// window needs a row here, or nothingButTheLayout() reports it as extra.
const Expected kControls[] = {
    {"Frame10", "frame", "", 0, 0, 5055, 855, "MODBUS设置", '-', kNone, "", 'L', 'y'},
    {"Frame5", "frame", "", 0, 920, 5115, 900, "串口设置", '-', kNone, "", 'L', 'y'},
    {"Frame6", "frame", "", 5160, 0, 1215, 1815, "运行状态", '-', kNone, "", 'L', 'y'},
    {"PictureShow", "picture", "", 120, 1920, 6255, 5655, "", '-', kNone, "", 'L', 'y'},
    {"Frame11", "frame", "", 120, 7680, 6255, 1215, "数据查询操作", '-', kNone, "", 'L', 'y'},
    {"Frame1", "frame", "", 120, 9000, 6255, 1335, "二次开发命令观察窗口", '-', kNone, "", 'L', 'y'},
    {"Frame3", "frame", "", 6480, 120, 4455, 9495, "传感器校正参数", '-', kNone, "", 'L', 'y'},
    {"Frame12", "frame", "", 6480, 9600, 4455, 735, "设备地址修改操作", '-', kNone, "", 'L', 'y'},

    {"Label8(0)", "label", "Frame10", 120, 360, 855, 255, "设备地址", '-', kNone, "", 'L', 'y'},
    {"txtStationID", "text", "Frame10", 840, 360, 495, 270, "2", '-', kNone, "", 'C', 'y'},
    {"Label8(3)", "label", "Frame10", 1320, 360, 615, 255, "功能码", '-', kNone, "", 'L', 'y'},
    {"txtFunID", "text", "Frame10", 1920, 360, 495, 270, "3", '-', kNone, "", 'C', 'y'},
    {"Label8(1)", "label", "Frame10", 2400, 360, 855, 255, "超始地址", '-', kNone, "", 'L', 'y'},
    {"txtStartID", "text", "Frame10", 3120, 360, 495, 270, "0", '-', kNone, "", 'C', 'y'},
    {"Label8(2)", "label", "Frame10", 3720, 360, 735, 255, "数据长度", '-', kNone, "", 'L', 'y'},
    {"txtDataLength", "text", "Frame10", 4440, 360, 495, 270, "5", '-', kNone, "", 'C', 'y'},

    {"Label3", "label", "Frame5", 120, 240, 615, 255, "串口号", '-', kNone, "", 'L', 'y'},
    {"Combo1", "combo", "Frame5", 720, 240, 1095, 300, "COM4", '-', kNone, "", 'L', 'y'},
    {"Label5(2)", "label", "Frame5", 2040, 240, 615, 255, "波特率", '-', kNone, "", 'L', 'y'},
    {"Combo2", "combo", "Frame5", 2640, 240, 1095, 300, "19200", '-', kNone, "", 'L', 'y'},
    {"cmdCom", "button", "Frame5", 3960, 240, 975, 495, "保存设置", '-', kNone, "", 'L', 'y'},

    {"Picture2", "picture", "Frame6", 120, 240, 900, 255, "", '-', kNone, "", 'L', 'y'},
    {"imgNotConnected", "image", "Picture2", 360, 0, 225, 240, "", '-', kNone, "数据采集通讯状态指示", 'L', 'y'},
    {"ImgYellow", "image", "Picture2", 360, 0, 240, 240, "", '-', kNone, "数据采集通讯状态指示", 'L', 'y'},
    {"imgConnected", "image", "Picture2", 360, 0, 240, 240, "", '-', kNone, "数据采集通讯状态指示", 'L', 'y'},
    {"lblErrCounter", "label", "Frame6", 120, 720, 855, 255, "0", '-', kNone, "误码率", 'C', 'y'},
    {"Line1", "line", "Frame6", 240, 960, 600, 15, "", '-', kNone, "", 'L', 'y'},
    {"lblCounter", "label", "Frame6", 120, 1080, 855, 255, "0", '-', kNone, "测试统计", 'C', 'y'},

    {"lblDanWei(1)", "label", "PictureShow", 480, 600, 1575, 495, "温     度", 'T', kBlack, "", 'L', 'y'},
    {"txtValue(0)", "text", "PictureShow", 2160, 600, 2535, 555, "0", 'V', kNone, "", 'C', 'y'},
    {"lblDanWei(3)", "label", "PictureShow", 4800, 600, 495, 495, "℃", 'T', kRed, "", 'L', 'y'},
    {"lblDanWei(5)", "label", "PictureShow", 480, 1590, 1575, 495, "湿     度", 'T', kBlack, "", 'L', 'y'},
    {"txtValue(1)", "text", "PictureShow", 2160, 1560, 2535, 555, "0", 'V', kNone, "", 'C', 'y'},
    {"lblDanWei(10)", "label", "PictureShow", 4800, 1560, 855, 495, "%Rh", 'T', kRed, "", 'L', 'y'},
    {"lblDanWei(7)", "label", "PictureShow", 480, 2580, 1575, 495, "光 照 度", 'T', kBlack, "", 'L', 'y'},
    {"txtValue(2)", "text", "PictureShow", 2160, 2520, 2535, 555, "0", 'V', kNone, "", 'C', 'y'},
    {"lblDanWei(6)", "label", "PictureShow", 4800, 2520, 855, 495, "Lux", 'T', kRed, "", 'L', 'y'},
    {"lblDanWei(2)", "label", "PictureShow", 480, 3570, 1695, 495, "二氧化碳", 'T', kBlack, "", 'L', 'y'},
    {"txtValue(3)", "text", "PictureShow", 2160, 3480, 2535, 555, "0", 'V', kNone, "", 'C', 'y'},
    {"lblDanWei(0)", "label", "PictureShow", 4800, 3480, 735, 495, "ppm", 'A', kRed, "", 'L', 'y'},
    {"lblDanWei(9)", "label", "PictureShow", 480, 4560, 1575, 495, "大气压力", 'T', kBlack, "", 'L', 'y'},
    {"txtValue(4)", "text", "PictureShow", 2160, 4440, 2535, 555, "0", 'V', kNone, "", 'C', 'y'},
    {"lblDanWei(8)", "label", "PictureShow", 4800, 4440, 855, 495, "Kpa", 'T', kRed, "", 'L', 'y'},
    {"lblDanWei(12)", "label", "PictureShow", 120, 5760, 1575, 495, "土壤温度", 'T', kBlack, "", 'L', 'o'},
    {"txtValue(5)", "text", "PictureShow", 1800, 5760, 2535, 555, "0", 'V', kNone, "", 'C', 'o'},
    {"lblDanWei(11)", "label", "PictureShow", 4440, 5760, 855, 495, "℃", 'T', kRed, "", 'L', 'o'},
    {"lblDanWei(4)", "label", "PictureShow", 6240, 6000, 495, 495, "", 'T', kRed, "", 'L', 'o'},

    {"Label8(4)", "label", "Frame11", 240, 240, 1215, 255, "定时时长(ms)", '-', kNone, "", 'L', 'y'},
    {"txtTimerSet", "text", "Frame11", 360, 600, 615, 270, "1000", '-', kNone, "", 'L', 'y'},
    {"comDoOnce", "button", "Frame11", 1680, 360, 1080, 600, "单次", 'B', kNone, "", 'L', 'y'},
    {"cmdOneM", "button", "Frame11", 2880, 360, 1080, 600, "循环", 'B', kNone, "", 'L', 'y'},
    {"cmdStopOnce", "button", "Frame11", 4080, 360, 960, 600, "停止", 'B', kNone, "", 'L', 'y'},

    {"Label1", "label", "Frame1", 120, 240, 855, 255, "发送命令:", '-', kNone, "", 'L', 'y'},
    {"txtCommand", "text", "Frame1", 960, 240, 4455, 315, "", '-', kNone, "", 'L', 'y'},
    {"Label7", "label", "Frame1", 120, 600, 855, 255, "接收命令:", '-', kNone, "", 'L', 'y'},
    {"txtState", "multiline", "Frame1", 960, 600, 4695, 495, "", '-', kNone, "", 'L', 'y'},

    {"Frame4", "frame", "Frame3", 240, 240, 4095, 3975, "二氧化碳参数", '-', kNone, "", 'L', 'y'},
    {"Frame8", "frame", "Frame3", 240, 4320, 4095, 1695, "温湿度参数", '-', kNone, "", 'L', 'y'},
    {"Frame14", "frame", "Frame3", 240, 6120, 4095, 1695, "光照度参数", '-', kNone, "", 'L', 'y'},
    {"Frame2", "frame", "Frame3", 240, 7920, 4095, 975, "大气气压参数", '-', kNone, "", 'L', 'y'},
    {"cmdReadRef", "button", "Frame3", 3000, 8880, 1215, 495, "批量读参数", '-', kNone, "", 'L', 'y'},

    {"lblsetValue(3)", "label", "Frame4", 120, 240, 1335, 255, "电压值", '-', kNone, "", 'L', 'y'},
    {"txtsetValue(0)", "text", "Frame4", 1440, 240, 975, 270, "1.0000", '-', kNone, "", 'C', 'y'},
    {"cmdREADS(0)", "button", "Frame4", 2520, 240, 600, 300, "读出", '-', kNone, "", 'L', 'y'},
    {"cmdSet(0)", "button", "Frame4", 3240, 240, 600, 300, "设置", '-', kNone, "", 'L', 'n'},
    {"lblsetValue(0)", "label", "Frame4", 120, 555, 1335, 255, "缩放系数", '-', kNone, "", 'L', 'y'},
    {"txtsetValue(1)", "text", "Frame4", 1440, 555, 975, 270, "0.00", '-', kNone, "", 'C', 'y'},
    {"cmdREADS(1)", "button", "Frame4", 2520, 555, 600, 300, "读出", '-', kNone, "", 'L', 'y'},
    {"cmdSet(1)", "button", "Frame4", 3240, 555, 600, 300, "设置", '-', kNone, "", 'L', 'y'},
    {"Label2(1)", "label", "Frame4", 120, 840, 2175, 255, "值范围为：0.5000-2.0000", '-', kBlue, "", 'L', 'y'},
    {"lblsetValue(1)", "label", "Frame4", 120, 1125, 1335, 255, "偏移量", '-', kNone, "", 'L', 'y'},
    {"txtsetValue(2)", "text", "Frame4", 1440, 1125, 975, 270, "0", '-', kNone, "", 'C', 'y'},
    {"cmdREADS(2)", "button", "Frame4", 2520, 1125, 600, 300, "读出", '-', kNone, "", 'L', 'y'},
    {"cmdSet(2)", "button", "Frame4", 3240, 1125, 600, 300, "设置", '-', kNone, "", 'L', 'y'},
    {"Label2(3)", "label", "Frame4", 120, 1440, 1935, 195, "值-2000-2000，默认为0", '-', kBlue, "", 'L', 'y'},
    {"lblsetValue(2)", "label", "Frame4", 120, 1680, 1335, 255, "电压低值", '-', kNone, "", 'L', 'y'},
    {"txtsetValue(3)", "text", "Frame4", 1440, 1680, 975, 270, "1", '-', kNone, "", 'C', 'y'},
    {"cmdREADS(3)", "button", "Frame4", 2520, 1680, 600, 300, "读出", '-', kNone, "", 'L', 'y'},
    {"cmdSet(3)", "button", "Frame4", 3240, 1680, 600, 300, "设置", '-', kNone, "", 'L', 'y'},
    {"Label2(0)", "label", "Frame4", 120, 1965, 1935, 255, "值0-10000，默认为0", '-', kBlue, "", 'L', 'y'},
    {"lblsetValue(4)", "label", "Frame4", 120, 2235, 1335, 255, "电压高值", '-', kNone, "", 'L', 'y'},
    {"txtsetValue(4)", "text", "Frame4", 1440, 2235, 975, 270, "1", '-', kNone, "", 'C', 'y'},
    {"cmdREADS(4)", "button", "Frame4", 2520, 2235, 600, 300, "读出", '-', kNone, "", 'L', 'y'},
    {"cmdSet(4)", "button", "Frame4", 3240, 2235, 600, 300, "设置", '-', kNone, "", 'L', 'y'},
    {"Label2(2)", "label", "Frame4", 120, 2520, 3135, 255, "值1000-65535，默认为45000", '-', kBlue, "", 'L', 'y'},
    {"lblsetValue(5)", "label", "Frame4", 120, 2805, 1335, 255, "量程下限", '-', kNone, "", 'L', 'y'},
    {"txtsetValue(5)", "text", "Frame4", 1440, 2805, 975, 270, "1", '-', kNone, "", 'C', 'y'},
    {"cmdREADS(5)", "button", "Frame4", 2520, 2805, 600, 300, "读出", '-', kNone, "", 'L', 'y'},
    {"cmdSet(5)", "button", "Frame4", 3240, 2805, 600, 300, "设置", '-', kNone, "", 'L', 'y'},
    {"Label2(4)", "label", "Frame4", 120, 3105, 3135, 255, "值0-1000，默认为0", '-', kBlue, "", 'L', 'y'},
    {"lblsetValue(6)", "label", "Frame4", 120, 3360, 1335, 255, "量程上限", '-', kNone, "", 'L', 'y'},
    {"txtsetValue(6)", "text", "Frame4", 1440, 3360, 975, 270, "1", '-', kNone, "", 'C', 'y'},
    {"cmdREADS(6)", "button", "Frame4", 2520, 3360, 600, 300, "读出", '-', kNone, "", 'L', 'y'},
    {"cmdSet(6)", "button", "Frame4", 3240, 3360, 600, 300, "设置", '-', kNone, "", 'L', 'y'},
    {"Label2(5)", "label", "Frame4", 120, 3645, 3135, 255, "值1000-65000，默认为5000", '-', kBlue, "", 'L', 'y'},

    {"lblsetValue(7)", "label", "Frame8", 240, 360, 855, 255, "温度偏移", '-', kNone, "", 'L', 'y'},
    {"txtsetValue(7)", "text", "Frame8", 1440, 360, 975, 270, "0", '-', kNone, "", 'C', 'y'},
    {"cmdREADS(7)", "button", "Frame8", 2520, 360, 600, 300, "读出", '-', kNone, "", 'L', 'y'},
    {"cmdSet(7)", "button", "Frame8", 3240, 360, 600, 300, "设置", '-', kNone, "", 'L', 'y'},
    {"Label2(8)", "label", "Frame8", 120, 600, 1935, 255, "值-2000-2000，默认为0", '-', kBlue, "", 'L', 'y'},
    {"lblsetValue(8)", "label", "Frame8", 240, 960, 855, 255, "湿度偏移", '-', kNone, "", 'L', 'y'},
    {"txtsetValue(8)", "text", "Frame8", 1440, 960, 975, 270, "0", '-', kNone, "", 'C', 'y'},
    {"cmdREADS(8)", "button", "Frame8", 2520, 960, 600, 300, "读出", '-', kNone, "", 'L', 'y'},
    {"cmdSet(8)", "button", "Frame8", 3240, 960, 600, 300, "设置", '-', kNone, "", 'L', 'y'},
    {"Label2(6)", "label", "Frame8", 240, 1320, 1935, 255, "值-2000-2000，默认为0", '-', kBlue, "", 'L', 'y'},

    {"lblsetValue(9)", "label", "Frame14", 120, 360, 1215, 255, "光照量程缩放", '-', kNone, "", 'L', 'y'},
    {"txtsetValue(9)", "text", "Frame14", 1440, 360, 975, 270, "1", '-', kNone, "", 'C', 'y'},
    {"cmdREADS(9)", "button", "Frame14", 2520, 240, 600, 300, "读出", '-', kNone, "", 'L', 'y'},
    {"cmdSet(9)", "button", "Frame14", 3240, 240, 600, 300, "设置", '-', kNone, "", 'L', 'y'},
    {"Label2(10)", "label", "Frame14", 120, 600, 2175, 255, "值范围为：0.2000-6.0000", '-', kBlue, "", 'L', 'y'},
    {"lblsetValue(10)", "label", "Frame14", 120, 960, 1095, 255, "光照偏移", '-', kNone, "", 'L', 'y'},
    {"txtsetValue(10)", "text", "Frame14", 1440, 960, 975, 270, "0", '-', kNone, "", 'C', 'y'},
    {"cmdREADS(10)", "button", "Frame14", 2520, 960, 600, 300, "读出", '-', kNone, "", 'L', 'y'},
    {"cmdSet(10)", "button", "Frame14", 3240, 960, 600, 300, "设置", '-', kNone, "", 'L', 'y'},
    {"Label2(9)", "label", "Frame14", 120, 1320, 3255, 255, "值-2000-2000，默认为0,倍率为10", '-', kBlue, "", 'L', 'y'},

    {"lblsetValue(23)", "label", "Frame2", 240, 240, 855, 255, "气压偏移", '-', kNone, "", 'L', 'y'},
    {"txtsetValue(11)", "text", "Frame2", 1440, 240, 975, 270, "0", '-', kNone, "", 'C', 'y'},
    {"cmdREADS(11)", "button", "Frame2", 2520, 240, 600, 300, "读出", '-', kNone, "", 'L', 'y'},
    {"cmdSet(11)", "button", "Frame2", 3240, 240, 600, 300, "设置", '-', kNone, "", 'L', 'y'},
    {"Label2(11)", "label", "Frame2", 240, 600, 1935, 255, "值-2000-2000，默认为0", '-', kBlue, "", 'L', 'y'},

    {"Label2(7)", "label", "Frame12", 120, 360, 1695, 255, "将地址       改为", '-', kNone, "", 'L', 'y'},
    {"txtSetID(0)", "text", "Frame12", 720, 360, 435, 270, "1", '-', kNone, "", 'L', 'y'},
    {"txtSetID(1)", "text", "Frame12", 1680, 360, 555, 270, "1", '-', kNone, "", 'L', 'y'},
    {"cmdReadAdd", "button", "Frame12", 2280, 240, 855, 375, "读地址", '-', kNone, "", 'L', 'y'},
    {"cmdChangeID", "button", "Frame12", 3120, 240, 855, 375, "修改", '-', kNone, "", 'L', 'y'},
};

int Px(int twips)
{
    return qRound(twips / 15.0);
}

// Names the widget by its Qt class. The order matters at the end: QLabel and QPlainTextEdit derive
// from QFrame, so they have to be recognised before the test for a bare QFrame.
QString KindOf(const QWidget* widget)
{
    if (qobject_cast<const QGroupBox*>(widget))
        return "frame";
    if (qobject_cast<const QPlainTextEdit*>(widget))
        return "multiline";
    if (qobject_cast<const QLineEdit*>(widget))
        return "text";
    // An editable list and a fixed one share a class; the window's lists must accept typed text,
    // so they are told apart.
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->isEditable() ? "combo" : "fixed list";
    if (qobject_cast<const QPushButton*>(widget))
        return "button";
    // Images are labels with a pixmap; a label without one counts as text, even if the text is
    // empty as for lblDanWei(4).
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->pixmap().isNull() ? "label" : "image";
    // Lines are frames with a horizontal line shape; a QFrame of another shape is a picture
    // container.
    if (const auto* frame = qobject_cast<const QFrame*>(widget))
        return frame->frameShape() == QFrame::HLine ? "line" : "picture";
    return "other";
}

// Returns what the widget shows, from whichever property holds it: the title of a group box, the
// current text of a list, the plain text of the multi-line box.
QString TextOf(const QWidget* widget)
{
    if (const auto* frame = qobject_cast<const QGroupBox*>(widget))
        return frame->title();
    if (const auto* box = qobject_cast<const QPlainTextEdit*>(widget))
        return box->toPlainText();
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    // For an editable list this is the text in its edit field, which need not be an entry.
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->currentText();
    if (const auto* button = qobject_cast<const QPushButton*>(widget))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    return {};
}

// Keeps only the horizontal part. Qt's alignment also carries a vertical flag such as
// AlignVCenter, and with it the comparison with AlignLeft would fail.
Qt::Alignment HorizontalAlignmentOf(const QWidget* widget)
{
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->alignment() & Qt::AlignHorizontal_Mask;
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->alignment() & Qt::AlignHorizontal_Mask;
    return Qt::AlignLeft;
}

// QFontInfo reports the font really used after substitution, while QFont only repeats what was
// asked for. The question here is whether the characters can be shown, so the real family is
// looked up.
bool HasChinese(const QFont& font)
{
    const QString family = QFontInfo(font).family();
    return QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese);
}

}  // namespace

// Compares one live window with kControls in both directions. control() runs once per row and
// looks the widget up by name, then checks its kind, parent, place, text, font and colour;
// nothingButTheLayout() starts from the widgets and finds those the table lacks. The other tests
// cover what the table does not hold: size, flags, backgrounds, font substitution and the Tab
// order. All of them share the window that initTestCase() builds.
class WindowLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void control_data();
    void control();
    void nothingButTheLayout();
    void windowItself();
    void framesBackgrounds();
    void fontsShowChinese();
    void tabOrder();

private:
    // Built once and used by all tests, so a test that changes it has to put it back, as
    // windowItself() does with the size.
    std::unique_ptr<app::FrmMain> window_;
};

void WindowLayoutTest::initTestCase()
{
    // Before the window is built, so that its controls start with the application-wide settings in
    // place.
    app::PrepareApplication(*qApp);
    window_ = std::make_unique<app::FrmMain>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void WindowLayoutTest::control_data()
{
    // Only the row number passes through the test data, so Expected needs no registration as a Qt
    // metatype.
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(std::size(kControls)); ++i)
        QTest::newRow(kControls[i].name) << i;
}

void WindowLayoutTest::control()
{
    QFETCH(int, row);
    const Expected& e = kControls[row];
    // Found through the window's own lookup by name. The check that follows stops the row before a
    // missing control is used.
    QWidget* widget = window_->Control(e.name);
    QVERIFY(widget);
    QCOMPARE(widget->objectName(), QString::fromUtf8(e.name));
    QCOMPARE(KindOf(widget), QString::fromUtf8(e.kind));

    // The widget that children are placed in; an empty container name has to give the window's
    // own.
    QWidget* area = window_->ContainerArea(e.container);
    QVERIFY(area);
    // The place is relative to the parent, so a control in the wrong parent could have the right
    // numbers and still be drawn elsewhere.
    QCOMPARE(widget->parentWidget(), area);
    // For txtStationID, 840, 360, 495 and 270 twips become 56, 24, 33 and 18 pixels.
    QCOMPARE(widget->geometry(), QRect(Px(e.left), Px(e.top), Px(e.width), Px(e.height)));
    QCOMPARE(TextOf(widget), QString::fromUtf8(e.text));
    QCOMPARE(widget->toolTip(), QString::fromUtf8(e.tooltip));

    const Qt::Alignment align = e.align == 'C' ? Qt::AlignHCenter : Qt::AlignLeft;
    QCOMPARE(HorizontalAlignmentOf(widget), align);

    // Asks whether the control would show if the window does, so the result depends on hidden
    // controls and containers and not on the window's own state. cmdSet(0) is the one row marked
    // n.
    QCOMPARE(widget->isVisibleTo(window_.get()), e.visibility != 'n');
    // Purely a question of geometry, separate from being hidden. PictureShow is 5655 twips or 377
    // pixels high, and txtValue(5) starts at 5760 twips or 384 pixels, so the two do not meet.
    const bool seen = area->rect().intersects(widget->geometry());
    QCOMPARE(seen, e.visibility != 'o');

    // This is the font as requested. The family names below therefore match even where the system
    // puts another face in their place; fontsShowChinese() looks at what is really used.
    const QFont font = widget->font();
    switch (e.font) {
    case 'V':
        QCOMPARE(font.family(), QString("宋体"));
        QCOMPARE(font.pointSizeF(), 21.75);
        QCOMPARE(font.weight(), QFont::Normal);
        break;
    // Light is part of the request and has to survive, even if the face found in its place has no
    // light weight.
    case 'T':
        QCOMPARE(font.family(), QString("Perpetua Titling MT"));
        QCOMPARE(font.pointSizeF(), 18.0);
        QCOMPARE(font.weight(), QFont::Light);
        break;
    case 'A':
        QCOMPARE(font.family(), QString("Arial"));
        QCOMPARE(font.pointSizeF(), 18.0);
        QCOMPARE(font.weight(), QFont::Normal);
        break;
    case 'B':
        QCOMPARE(font.family(), QString("宋体"));
        QCOMPARE(font.pointSizeF(), 14.25);
        QCOMPARE(font.weight(), QFont::Bold);
        break;
    // Covers '-', and also any letter without a case of its own.
    default:
        // WA_SetFont is set once a widget has been given a font of its own. Comparing fonts is not
        // enough, because a control with its own copy of the default font would be equal today and
        // would not follow a later change of the window's font.
        QVERIFY2(!widget->testAttribute(Qt::WA_SetFont), "uses the window's default font");
        QCOMPARE(font, window_->font());
    }

    // The WindowText role is read for all kinds alike.
    const QColor text = widget->palette().color(QPalette::WindowText);
    // Without a colour of its own a control must agree with the window, whatever the desktop's
    // theme makes that colour.
    if (e.color == kNone)
        QCOMPARE(text, window_->palette().color(QPalette::WindowText));
    else
        QCOMPARE(text, QColor(QRgb(e.color)));
}

// Every control of the window is one of the table's: nothing extra.
void WindowLayoutTest::nothingButTheLayout()
{
    QSet<QString> expected;
    for (const Expected& e : kControls)
        expected.insert(e.name);
    // Gathers the widgets that the window knows as controls, to be compared as a set, so that
    // missing and extra names both show.
    QSet<QString> named;
    for (const QWidget* widget : window_->findChildren<QWidget*>()) {
        // findChildren() also returns widgets that Qt creates inside others, such as the edit
        // field of a list. They are passed over because Control() does not return that same widget
        // for their name.
        if (window_->Control(widget->objectName()) == widget)
            named.insert(widget->objectName());
    }
    QCOMPARE(named, expected);
}

void WindowLayoutTest::windowItself()
{
    QCOMPARE(window_->objectName(), QString("frmMain"));
    // Room for the whole layout: Frame3 ends at 10935 twips or pixel 729 on the right, Frame12 at
    // 10335 twips or pixel 689 at the bottom.
    QCOMPARE(window_->size(), QSize(733, 692));
    QVERIFY(window_->windowTitle().startsWith("PV28D4N传感器软件-"));
    // Something must follow the dash; what it is is left open.
    QVERIFY(window_->windowTitle().size() > QString("PV28D4N传感器软件-").size());
    const Qt::WindowFlags flags = window_->windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // The window can be minimised and closed but offers no maximise button.
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!window_->windowIcon().isNull());
    // The icon has to offer a picture of exactly this size, not merely one that could be scaled to
    // it.
    QVERIFY(window_->windowIcon().availableSizes().contains(QSize(32, 32)));

    // Resizing lays nothing out again.
    const QRect before = window_->Control("cmdChangeID")->geometry();
    // Tried larger than the layout and then smaller, since a layout manager could react to either.
    window_->resize(1000, 900);
    QCOMPARE(window_->Control("cmdChangeID")->geometry(), before);
    window_->resize(300, 200);
    QCOMPARE(window_->Control("cmdChangeID")->geometry(), before);
    // Back to the starting size for the tests that follow on the same window.
    window_->resize(733, 692);
}

void WindowLayoutTest::framesBackgrounds()
{
    // The background role takes effect only when the widget fills its background, so both are
    // checked.
    for (const char* name : {"Frame3", "Frame2"}) {
        QWidget* frame = window_->Control(name);
        QVERIFY(frame->autoFillBackground());
        QCOMPARE(frame->backgroundRole(), QPalette::Button);
    }
    // Labels in the menu colour, except the value panel's, which draw no
    // background over the panel.
    for (const Expected& e : kControls) {
        // Turned into a QString so that the text is compared; comparing two char pointers would
        // compare addresses.
        if (QString(e.kind) != "label")
            continue;
        const QWidget* label = window_->Control(e.name);
        const bool inPanel = QString(e.container) == "PictureShow";
        // A filled label inside PictureShow would cover the panel with a rectangle of its own
        // colour; elsewhere the fill is wanted.
        QCOMPARE(label->autoFillBackground(), !inPanel);
        if (!inPanel)
            QCOMPARE(label->backgroundRole(), QPalette::Window);
    }
}

void WindowLayoutTest::fontsShowChinese()
{
    // The family actually found is printed on failure, as it depends on the fonts installed.
    QVERIFY2(HasChinese(QApplication::font()), qPrintable(QFontInfo(QApplication::font()).family()));
    // Value boxes and poll buttons ask for the same family in a different size and weight, so a
    // substitute is looked up for each.
    QVERIFY2(HasChinese(window_->Control("txtValue(0)")->font()), "宋体 has a substitute with Chinese");
    QVERIFY2(HasChinese(window_->Control("comDoOnce")->font()), "宋体 has a substitute with Chinese");
    // One point of tolerance: anything from 8 to 10 points passes.
    QVERIFY(qAbs(QApplication::font().pointSizeF() - 9) <= 1);
    // The quantity names ask for a face that is not on Linux; a light serif
    // stands in for it.
    const QFontInfo titling(window_->Control("lblDanWei(1)")->font());
    // control() has already checked that this family is asked for; here QFontInfo tells what is
    // drawn. The check therefore expects a system without that face.
    QVERIFY2(titling.family() != "Perpetua Titling MT", "no such face here: a substitute is expected");
    // A fixed-pitch substitute would make the names wider than the labels were laid out for.
    QVERIFY(!QFontDatabase::isFixedPitch(titling.family()));
}

// Presses Tab through the whole window and records where the focus lands. It relies on the tests
// before it leaving the focus alone, because the walk starts from where the window put it on
// opening.
void WindowLayoutTest::tabOrder()
{
    // Not the order of kControls. cmdSet(0) is absent because a hidden control takes no focus,
    // while txtValue(5) is present although it lies outside its panel, since Qt still counts it as
    // visible. txtState has to pass Tab on, which an editable QPlainTextEdit by default keeps as a
    // character.
    const QStringList expected{
        "txtFunID", "txtDataLength", "txtStartID", "txtStationID", "cmdStopOnce", "cmdOneM", "comDoOnce",
        "txtTimerSet", "Combo2", "cmdCom", "Combo1", "txtCommand", "txtState", "txtValue(0)", "txtValue(2)",
        "txtValue(1)", "txtValue(5)", "txtValue(3)", "txtValue(4)", "cmdREADS(6)", "cmdSet(6)",
        "txtsetValue(6)", "cmdSet(5)", "cmdREADS(5)", "txtsetValue(5)", "cmdSet(4)", "cmdREADS(4)",
        "txtsetValue(4)", "cmdSet(3)", "cmdREADS(3)", "txtsetValue(3)", "cmdSet(2)", "cmdREADS(2)",
        "cmdSet(1)", "cmdREADS(1)", "cmdREADS(0)", "txtsetValue(2)", "txtsetValue(1)", "txtsetValue(0)",
        "cmdSet(8)", "cmdREADS(8)", "cmdSet(7)", "cmdREADS(7)", "txtsetValue(8)", "txtsetValue(7)",
        "txtsetValue(9)", "cmdSet(9)", "cmdREADS(9)", "txtsetValue(10)", "cmdSet(10)", "cmdREADS(10)",
        "cmdReadRef", "txtsetValue(11)", "cmdREADS(11)", "cmdSet(11)", "cmdChangeID", "txtSetID(1)",
        "txtSetID(0)", "cmdReadAdd",
    };
    // Without an active window QApplication::focusWidget() is null, and there would be nothing to
    // send the keys to.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    // The window opens with the focus on the first control of the order.
    QCOMPARE(QApplication::focusWidget(), window_->Control("txtFunID"));

    // The focus can sit on a widget inside a control, so this climbs the parents until it meets
    // one that the window knows by name. "(none)" makes a lost focus readable in the comparison.
    auto focusedControl = [this]() -> QString {
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
            if (window_->Control(w->objectName()) == w)
                return w->objectName();
        }
        return "(none)";
    };
    // The starting control is recorded before the first Tab.
    QStringList visited{focusedControl()};
    // One Tab for each expected control. From A in a ring A, B, C, three presses record A, B, C,
    // A, one entry more than the list.
    for (qsizetype i = 1; i <= expected.size(); ++i) {
        // Sent to whichever widget has the focus at that moment, as a key from the keyboard would
        // be.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << focusedControl();
    }
    // The first name is added at the end, so the last Tab must come back to the start; an extra
    // stop anywhere in the ring shifts the rest and fails.
    QCOMPARE(visited, expected + QStringList{expected.first()});
}

QTEST_MAIN(WindowLayoutTest)
#include "tst_window_layout.moc"
