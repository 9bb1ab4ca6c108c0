/*
 * Describes the window's controls as data for FrmMain to build: positions in twips, captions,
 * start texts and looks. BuildTable lists them once, through helpers that call Make and then chain
 * modifiers such as Centred or Font to set what differs. Captions, hints, start texts and units of
 * the sensor values come from the model's tables, so a row number has to mean the same there as in
 * the control's index. LayoutTable and TabOrder keep their lists for the life of the program.
 */
#include "app/layout_table.h"

#include <QRegularExpression>
#include <cmath>

#include "model/measured_quantities.h"
#include "model/parameters.h"
#include "model/register_map.h"

namespace app {

QString ControlLayout::BaseName() const
{
    const qsizetype open = objectName.indexOf(u'(');
    return open < 0 ? objectName : objectName.left(open);
}

int ControlLayout::Index() const
{
    // The pattern is compiled once. It wants digits in brackets at the very end of the name, so
    // "txtValue(12)" gives 12, and "cmdCom" gives -1, which no bracketed number can produce.
    static const QRegularExpression indexed(QStringLiteral(R"(\((\d+)\)$)"));
    const QRegularExpressionMatch match = indexed.match(objectName);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QRect ControlLayout::Pixels() const
{
    // Each value is rounded by itself, so the right or bottom edge can differ by a pixel from
    // rounding left + width at once.
    return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height));
}

// Like the modifiers after it, this returns a changed copy and leaves the entry alone, which lets
// calls be chained on a temporary; a result that is not used is lost.
ControlLayout ControlLayout::Centred() const
{
    ControlLayout copy = *this;
    copy.align = TextAlign::Center;
    return copy;
}

ControlLayout ControlLayout::Font(const QString& family, double points, int weight) const
{
    ControlLayout copy = *this;
    copy.font = {family, points, weight};
    return copy;
}

// hasColor is what makes ApplyLook set a colour at all, so an explicit black, as QuantityName asks
// for, differs from no colour given.
ControlLayout ControlLayout::Color(int red, int green, int blue) const
{
    ControlLayout copy = *this;
    copy.hasColor = true;
    copy.color = qRgb(red, green, blue);
    return copy;
}

ControlLayout ControlLayout::ToolTip(const QString& tip) const
{
    ControlLayout copy = *this;
    copy.tooltip = tip;
    return copy;
}

// The widget is still created and can be found by name; it merely starts hidden, and
// FrmMain::SetVisible can show it.
ControlLayout ControlLayout::Hidden() const
{
    ControlLayout copy = *this;
    copy.visible = false;
    return copy;
}

ControlLayout ControlLayout::Bordered() const
{
    ControlLayout copy = *this;
    copy.bordered = true;
    return copy;
}

ControlLayout ControlLayout::Transparent() const
{
    ControlLayout copy = *this;
    copy.transparent = true;
    return copy;
}

ControlLayout ControlLayout::Entries(const QStringList& list) const
{
    ControlLayout copy = *this;
    copy.entries = list;
    return copy;
}

ControlLayout ControlLayout::ButtonFaceColor() const
{
    ControlLayout copy = *this;
    copy.buttonFaceColor = true;
    return copy;
}

int TwipsToPixels(int twips)
{
    return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}

namespace {

using K = ControlKind;

// Left and top count from the inner area of the container, not from the window. The fields not set
// here keep the defaults of ControlLayout until a modifier changes them.
ControlLayout Make(K kind, const QString& name, const QString& container, int left, int top, int width,
                 int height, const QString& text = {})
{
    ControlLayout entry;
    entry.objectName = name;
    entry.kind = kind;
    entry.container = container;
    entry.left = left;
    entry.top = top;
    entry.width = width;
    entry.height = height;
    entry.text = text;
    return entry;
}

ControlLayout Frame(const QString& name, const QString& container, int l, int t, int w, int h, const QString& caption)
{
    return Make(K::Frame, name, container, l, t, w, h, caption);
}

ControlLayout Label(const QString& name, const QString& container, int l, int t, int w, int h, const QString& caption)
{
    return Make(K::Label, name, container, l, t, w, h, caption);
}

ControlLayout TextBox(const QString& name, const QString& container, int l, int t, int w, int h, const QString& text)
{
    return Make(K::TextBox, name, container, l, t, w, h, text);
}

ControlLayout Button(const QString& name, const QString& container, int l, int t, int w, int h, const QString& caption)
{
    return Make(K::Button, name, container, l, t, w, h, caption);
}

const char* const kLampTip = "数据采集通讯状态指示";
const char* const kSong = "宋体";
const char* const kTitling = "Perpetua Titling MT";

ControlLayout ValueBox(const QString& name, int l, int t)
{
    return TextBox(name, "PictureShow", l, t, 2535, 555, "0").Centred().Font(kSong, 21.75, 400);
}

ControlLayout QuantityName(const QString& name, int l, int t, int w, const QString& caption)
{
    return Label(name, "PictureShow", l, t, w, 495, caption).Font(kTitling, 18, 300).Color(0, 0, 0).Transparent();
}

ControlLayout Unit(const QString& name, int l, int t, int w, const QString& caption)
{
    return Label(name, "PictureShow", l, t, w, 495, caption).Font(kTitling, 18, 300).Color(255, 0, 0).Transparent();
}

ControlLayout PollButton(const QString& name, int l, int w, const QString& caption)
{
    return Button(name, "Frame11", l, 360, w, 600, caption).Font(kSong, 14.25, 700);
}

ControlLayout Hint(const QString& name, const QString& container, int l, int t, int w, const QString& caption)
{
    return Label(name, container, l, t, w, 255, caption).Color(0, 0, 255);
}

// The captions, hints, start texts and units are the sensor model's.
const model::ParamRow& Param(int i)
{
    // The index is not checked: it has to be a row of the model's table, and BuildTable uses 0 to
    // 11.
    return model::ParamTable()[static_cast<std::size_t>(i)];
}

QString ParamHint(int i)
{
    return QString::fromUtf8(Param(i).hint);
}

// The name label as the panel spaces it ("温     度").
QString SpacedCaption(int registerNumber)
{
    return QString::fromUtf8(model::MeasuredValues()[static_cast<std::size_t>(registerNumber)].caption);
}

// One parameter row: name label, value box, read and set buttons.
void AddParameterRow(std::vector<ControlLayout>& table, const QString& frame, const QString& label, int labelLeft,
                     int labelTop, int labelWidth, int i, int boxTop, int buttonTop)
{
    // i ties the row together: parameter i is shown in txtsetValue(i), and its buttons are
    // cmdREADS(i) and cmdSet(i). The label's name is passed in because its number follows another
    // order, such as lblsetValue(3) for parameter 0. Box and button columns are fixed, with the
    // box ending at 1440 + 975 = 2415, before the read button at 2520.
    const QString caption = QString::fromUtf8(Param(i).caption);
    const QString startText = QString::fromUtf8(Param(i).startText);
    const QString boxName = QStringLiteral("txtsetValue(%1)").arg(i);
    const QString readName = QStringLiteral("cmdREADS(%1)").arg(i);
    const QString setName = QStringLiteral("cmdSet(%1)").arg(i);
    table.push_back(Label(label, frame, labelLeft, labelTop, labelWidth, 255, caption));
    table.push_back(TextBox(boxName, frame, 1440, boxTop, 975, 270, startText).Centred());
    table.push_back(Button(readName, frame, 2520, buttonTop, 600, 300, "读出"));
    ControlLayout setButton = Button(setName, frame, 3240, buttonTop, 600, 300, "设置");
    // Parameter 0 can be read but offers no set button; the hidden one still exists under its
    // name, and TabOrder leaves it out.
    table.push_back(i == 0 ? setButton.Hidden() : setButton);
}

std::vector<ControlLayout> BuildTable()
{
    std::vector<ControlLayout> t;
    t.reserve(160);

    // Top-level containers.
    t.push_back(Frame("Frame10", "", 0, 0, 5055, 855, "MODBUS设置"));
    // Containers have to precede what they hold, since FrmMain looks each parent up while walking
    // the list. Picture2 and the frames inside Frame3 follow further down, ahead of their own
    // contents.
    t.push_back(Frame("Frame5", "", 0, 920, 5115, 900, "串口设置"));
    t.push_back(Frame("Frame6", "", 5160, 0, 1215, 1815, "运行状态"));
    t.push_back(Make(K::PictureBox, "PictureShow", "", 120, 1920, 6255, 5655).Bordered());
    t.push_back(Frame("Frame11", "", 120, 7680, 6255, 1215, "数据查询操作"));
    t.push_back(Frame("Frame1", "", 120, 9000, 6255, 1335, "二次开发命令观察窗口"));
    t.push_back(Frame("Frame3", "", 6480, 120, 4455, 9495, "传感器校正参数").ButtonFaceColor());
    t.push_back(Frame("Frame12", "", 6480, 9600, 4455, 735, "设备地址修改操作"));

    // Frame10: request fields of the poll command.
    t.push_back(Label("Label8(0)", "Frame10", 120, 360, 855, 255, "设备地址"));
    // The label runs from 120 to 120 + 855 = 975, underneath the box that starts at 840. The box
    // is listed later, so it is created later and lies on top; swapping the two would let the
    // label's fill cover the box's left end.
    t.push_back(TextBox("txtStationID", "Frame10", 840, 360, 495, 270, "2").Centred());
    t.push_back(Label("Label8(3)", "Frame10", 1320, 360, 615, 255, "功能码"));
    t.push_back(TextBox("txtFunID", "Frame10", 1920, 360, 495, 270, "3").Centred());
    t.push_back(Label("Label8(1)", "Frame10", 2400, 360, 855, 255, "超始地址"));
    t.push_back(TextBox("txtStartID", "Frame10", 3120, 360, 495, 270, "0").Centred());
    t.push_back(Label("Label8(2)", "Frame10", 3720, 360, 735, 255, "数据长度"));
    t.push_back(TextBox("txtDataLength", "Frame10", 4440, 360, 495, 270, "5").Centred());

    // Frame5: serial port settings.
    t.push_back(Label("Label3", "Frame5", 120, 240, 615, 255, "串口号"));
    // Entry i has to be COM(i + 1), because FrmMain::PortEntryToolTips pairs list positions with
    // port numbers that way. The start text is given apart from the list.
    QStringList ports;
    for (int n = 1; n <= 16; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    t.push_back(Make(K::Combo, "Combo1", "Frame5", 720, 240, 1095, 300, "COM4").Entries(ports));
    t.push_back(Label("Label5(2)", "Frame5", 2040, 240, 615, 255, "波特率"));
    QStringList rates;
    for (const int baud : model::kBaudRates)
        rates << QString::number(baud);
    t.push_back(Make(K::Combo, "Combo2", "Frame5", 2640, 240, 1095, 300, "19200").Entries(rates));
    t.push_back(Button("cmdCom", "Frame5", 3960, 240, 975, 495, "保存设置"));

    // Frame6: status lamp and counters. The lamp images lie on top of each
    // other; the window puts imgNotConnected in front at start.
    t.push_back(Make(K::PictureBox, "Picture2", "Frame6", 120, 240, 900, 255));
    t.push_back(Make(K::Image, "imgNotConnected", "Picture2", 360, 0, 225, 240).ToolTip(kLampTip));
    t.push_back(Make(K::Image, "ImgYellow", "Picture2", 360, 0, 240, 240).ToolTip(kLampTip));
    // Created in table order, the green image would end up in front; ArrangeLamps turns the order
    // round once all controls exist.
    t.push_back(Make(K::Image, "imgConnected", "Picture2", 360, 0, 240, 240).ToolTip(kLampTip));
    t.push_back(Label("lblErrCounter", "Frame6", 120, 720, 855, 255, "0").Centred().ToolTip("误码率"));
    // The fraction bar between the counters, drawn from (840, 960) to (240, 960).
    t.push_back(Make(K::Line, "Line1", "Frame6", 240, 960, 600, kTwipsPerPixel));
    t.push_back(Label("lblCounter", "Frame6", 120, 1080, 855, 255, "0").Centred().ToolTip("测试统计"));

    // PictureShow: measured values. The soil temperature row and
    // lblDanWei(4) are visible controls that lie outside the panel's inner
    // area, so they are never seen (txtValue(5) still takes the focus).
    t.push_back(QuantityName("lblDanWei(1)", 480, 600, 1575, SpacedCaption(0)));
    // txtValue(n) sits in the row of measured value n, while the numbers in the lblDanWei names
    // follow no such order, so a label has to be matched by its row.
    t.push_back(ValueBox("txtValue(0)", 2160, 600));
    t.push_back(Unit("lblDanWei(3)", 4800, 600, 495, model::MeasuredUnit(0)));
    t.push_back(QuantityName("lblDanWei(5)", 480, 1590, 1575, SpacedCaption(1)));
    // Boxes and units step by 960 twips from row to row but captions by 990, so the fifth caption
    // lies 4560 - 4440 = 120 below the top of its box.
    t.push_back(ValueBox("txtValue(1)", 2160, 1560));
    t.push_back(Unit("lblDanWei(10)", 4800, 1560, 855, model::MeasuredUnit(1)));
    t.push_back(QuantityName("lblDanWei(7)", 480, 2580, 1575, SpacedCaption(2)));
    t.push_back(ValueBox("txtValue(2)", 2160, 2520));
    t.push_back(Unit("lblDanWei(6)", 4800, 2520, 855, model::MeasuredUnit(2)));
    // At 1695 wide this caption ends at 480 + 1695 = 2175, 15 twips past the left edge of its
    // value box at 2160; the box, created later, lies on top.
    t.push_back(QuantityName("lblDanWei(2)", 480, 3570, 1695, SpacedCaption(3)));
    t.push_back(ValueBox("txtValue(3)", 2160, 3480));
    t.push_back(Unit("lblDanWei(0)", 4800, 3480, 735, model::MeasuredUnit(3)).Font("Arial", 18, 400));
    t.push_back(QuantityName("lblDanWei(9)", 480, 4560, 1575, SpacedCaption(4)));
    t.push_back(ValueBox("txtValue(4)", 2160, 4440));
    t.push_back(Unit("lblDanWei(8)", 4800, 4440, 855, model::MeasuredUnit(4)));
    t.push_back(QuantityName("lblDanWei(12)", 120, 5760, 1575, SpacedCaption(5)));
    t.push_back(ValueBox("txtValue(5)", 1800, 5760));
    t.push_back(Unit("lblDanWei(11)", 4440, 5760, 855, model::MeasuredUnit(5)));
    t.push_back(Unit("lblDanWei(4)", 6240, 6000, 495, ""));

    // Frame11: poll buttons and interval.
    t.push_back(Label("Label8(4)", "Frame11", 240, 240, 1215, 255, "定时时长(ms)"));
    t.push_back(TextBox("txtTimerSet", "Frame11", 360, 600, 615, 270, "1000"));
    t.push_back(PollButton("comDoOnce", 1680, 1080, "单次"));
    t.push_back(PollButton("cmdOneM", 2880, 1080, "循环"));
    t.push_back(PollButton("cmdStopOnce", 4080, 960, "停止"));

    // Frame1: sent and received frame texts.
    t.push_back(Label("Label1", "Frame1", 120, 240, 855, 255, "发送命令:"));
    t.push_back(TextBox("txtCommand", "Frame1", 960, 240, 4455, 315, ""));
    t.push_back(Label("Label7", "Frame1", 120, 600, 855, 255, "接收命令:"));
    t.push_back(Make(K::MultiLineTextBox, "txtState", "Frame1", 960, 600, 4695, 495));

    // Frame3: calibration parameters in four frames.
    t.push_back(Frame("Frame4", "Frame3", 240, 240, 4095, 3975, "二氧化碳参数"));
    t.push_back(Frame("Frame8", "Frame3", 240, 4320, 4095, 1695, "温湿度参数"));
    t.push_back(Frame("Frame14", "Frame3", 240, 6120, 4095, 1695, "光照度参数"));
    t.push_back(Frame("Frame2", "Frame3", 240, 7920, 4095, 975, "大气气压参数").ButtonFaceColor());
    t.push_back(Button("cmdReadRef", "Frame3", 3000, 8880, 1215, 495, "批量读参数"));

    AddParameterRow(t, "Frame4", "lblsetValue(3)", 120, 240, 1335, 0, 240, 240);
    AddParameterRow(t, "Frame4", "lblsetValue(0)", 120, 555, 1335, 1, 555, 555);
    t.push_back(Hint("Label2(1)", "Frame4", 120, 840, 2175, ParamHint(1)));
    AddParameterRow(t, "Frame4", "lblsetValue(1)", 120, 1125, 1335, 2, 1125, 1125);
    ControlLayout shortHint = Hint("Label2(3)", "Frame4", 120, 1440, 1935, ParamHint(2));
    // At the usual 255 this hint would end at 1440 + 255 = 1695, past the next row at 1680, whose
    // controls would lie over it; 195 brings the end to 1635.
    shortHint.height = 195;
    t.push_back(shortHint);
    AddParameterRow(t, "Frame4", "lblsetValue(2)", 120, 1680, 1335, 3, 1680, 1680);
    t.push_back(Hint("Label2(0)", "Frame4", 120, 1965, 1935, ParamHint(3)));
    AddParameterRow(t, "Frame4", "lblsetValue(4)", 120, 2235, 1335, 4, 2235, 2235);
    t.push_back(Hint("Label2(2)", "Frame4", 120, 2520, 3135, ParamHint(4)));
    AddParameterRow(t, "Frame4", "lblsetValue(5)", 120, 2805, 1335, 5, 2805, 2805);
    t.push_back(Hint("Label2(4)", "Frame4", 120, 3105, 3135, ParamHint(5)));
    AddParameterRow(t, "Frame4", "lblsetValue(6)", 120, 3360, 1335, 6, 3360, 3360);
    t.push_back(Hint("Label2(5)", "Frame4", 120, 3645, 3135, ParamHint(6)));

    AddParameterRow(t, "Frame8", "lblsetValue(7)", 240, 360, 855, 7, 360, 360);
    t.push_back(Hint("Label2(8)", "Frame8", 120, 600, 1935, ParamHint(7)));
    AddParameterRow(t, "Frame8", "lblsetValue(8)", 240, 960, 855, 8, 960, 960);
    t.push_back(Hint("Label2(6)", "Frame8", 240, 1320, 1935, ParamHint(8)));

    // This row has its buttons 120 above the box, which is why AddParameterRow takes the two tops
    // separately.
    AddParameterRow(t, "Frame14", "lblsetValue(9)", 120, 360, 1215, 9, 360, 240);
    t.push_back(Hint("Label2(10)", "Frame14", 120, 600, 2175, ParamHint(9)));
    AddParameterRow(t, "Frame14", "lblsetValue(10)", 120, 960, 1095, 10, 960, 960);
    t.push_back(Hint("Label2(9)", "Frame14", 120, 1320, 3255, ParamHint(10)));

    AddParameterRow(t, "Frame2", "lblsetValue(23)", 240, 240, 855, 11, 240, 240);
    t.push_back(Hint("Label2(11)", "Frame2", 240, 600, 1935, ParamHint(11)));

    // Frame12: the address sentence; the two boxes sit inside its blanks.
    t.push_back(Label("Label2(7)", "Frame12", 120, 360, 1695, 255, "将地址       改为"));
    // Both boxes come after the label so as to lie above it: the first covers 720 to 1155, and the
    // second starts at 1680, before the label's end at 120 + 1695 = 1815. Changing the spaces or
    // the font moves the words under the boxes.
    t.push_back(TextBox("txtSetID(0)", "Frame12", 720, 360, 435, 270, "1"));
    t.push_back(TextBox("txtSetID(1)", "Frame12", 1680, 360, 555, 270, "1"));
    t.push_back(Button("cmdReadAdd", "Frame12", 2280, 240, 855, 375, "读地址"));
    t.push_back(Button("cmdChangeID", "Frame12", 3120, 240, 855, 375, "修改"));
    return t;
}

}  // namespace

const std::vector<ControlLayout>& LayoutTable()
{
    // Built on the first call and not changed afterwards, so a reference to the table or to an
    // entry stays good.
    static const std::vector<ControlLayout> table = BuildTable();
    return table;
}

const QStringList& TabOrder()
{
    // Without this list Qt would follow the order of creation. The names have to be spelled as in
    // the table, since ArrangeTabOrder passes over one it cannot find.
    static const QStringList order{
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
    return order;
}

}  // namespace app
