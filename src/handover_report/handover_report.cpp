/*
 * Lays out a commissioning round as an A4 PDF and puts it at the given path only once it is
 * complete. WriteHandoverReport opens a save file, sets a PDF writer on it and drives
 * ReportPainter through title page, sensor table and parameters, in that order, because each of
 * the first two ends by turning to a new page in the orientation the next one needs. The painter
 * shares one vertical position and one page number between its pieces: each measures its text,
 * turns the page if the text does not fit, paints, and moves the position down. Measuring and
 * painting use the same fonts, flags and paddings, so that a row takes the height it was given.
 */
#include "handover_report/handover_report.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTranslator>

#include <vector>

#include "model/measured_quantities.h"
#include "model/parameters.h"

namespace handover_report {

namespace {

// The report's own words in both languages; the Chinese ones are the
// window's where it has them (波特率, 设备地址).
struct Texts {
    const char* title;
    const char* site;
    const char* date;
    const char* technician;
    const char* tool;
    const char* port;
    const char* rate;
    const char* sensors;
    const char* sensorCount;  // %1 sensors, %2 failed
    const char* sensorTable;
    const char* number;
    const char* label;
    const char* sensorName;
    const char* address;
    const char* outcome;
    const char* parametersTitle;
    const char* parameter;
    const char* key;
    const char* shownValue;
    const char* registerValue;
    const char* notRead;
    const char* sensorHeading;  // No. %1, %2, address %3
    // %1 is the page number.
    const char* page;
    const char* noGuiApplication;
    // %1 is the path, %2 the file's own error text.
    const char* cannotWrite;
    // %1 is the path.
    const char* cannotPaint;
};

// Filled by position: a text added to Texts needs its string at the same place in both tables, or
// the later ones shift to the wrong member. A table that ends early leaves its last members null.
constexpr Texts kChinese{
    "传感器调试交接记录", "现场", "日期", "调试人员", "工具", "串口号", "波特率", "传感器",
    "%1 个, 失败 %2 个", "传感器一览", "序号", "位置", "传感器名", "设备地址", "结果",
    "参数 (调试前读出)", "参数", "键名", "显示值", "寄存器值", "未读出", "%1 号  %2  设备地址 %3",
    "第 %1 页", "写报告需要 QGuiApplication", "无法写入 %1: %2", "无法生成 PDF: %1",
};

constexpr Texts kEnglish{
    "Commissioning handover record", "Site", "Date", "Technician", "Tool", "Port", "Rate", "Sensors",
    "%1, %2 failed", "Sensors", "No.", "Label", "Sensor name", "Address", "Outcome",
    "Parameters as found", "Parameter", "Key", "Shown", "Register", "not read", "No. %1  %2  address %3",
    "Page %1", "writing the report needs a QGuiApplication", "cannot write %1: %2", "cannot make the PDF: %1",
};

// The reference is to a constant that lives as long as the program, so ReportPainter may keep it.
const Texts& TextsFor(ReportLanguage language)
{
    return language == ReportLanguage::Chinese ? kChinese : kEnglish;
}

// The literals are taken as UTF-8, so the source has to be compiled with UTF-8 strings or the
// Chinese texts come out garbled.
QString Text(const char* text)
{
    return QString::fromUtf8(text);
}

// Song faces first, as the window; faces every Chinese Windows has next. Each
// is TrueType, which the PDF writer embeds with its character map, so that the
// text can be searched and copied.
const QStringList kChineseFaces{QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL SungtiL GB"),
                                QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("SimSun"),
                                QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")};
const QStringList kLatinFaces{QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                              QStringLiteral("Arial")};

// The size is in points, not pixels, so a text has the same size on paper whatever the writer's
// resolution.
QFont ReportFont(double points, bool bold = false)
{
    QFont font;
    // Latin letters and digits in a sans face; Chinese falls back to the Song faces.
    font.setFamilies(kLatinFaces + kChineseFaces);
    font.setPointSizeF(points);
    font.setBold(bold);
    // No ligatures: "offset" is copied out of the PDF as "offset", not with an "ﬀ".
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// The parameters' English captions are the command line's, from its catalogue.
QString ParamCaption(const model::ParamRow& row, ReportLanguage language)
{
    if (language == ReportLanguage::Chinese)
        return Text(row.caption);
    // Loaded at the first English caption and kept for later ones. The translator is asked
    // directly and never installed here, so the application's own language stays as it is.
    static QTranslator* captions = [] {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (!translator->load(QStringLiteral(":/handover_report/captions_en")))
            qWarning("handover report: the English captions are missing");
        return translator;
    }();
    // A caption the catalogue lacks, or a catalogue that did not load, gives an empty string; the
    // caption from the table is then printed rather than a blank cell.
    const QString english = captions->translate("ParamCaption", row.caption);
    return english.isEmpty() ? Text(row.caption) : english;
}

// The same digits in both languages and every locale, as a record should have them.
QString TimeText(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Name above, unit below, split by a line break the heading cell keeps. The number indexes the
// table without a check; SensorTable passes 0 to kShownValueCount - 1.
QString MeasuredHeading(int registerNumber, ReportLanguage language)
{
    const model::MeasuredValue& value = model::MeasuredValues()[static_cast<std::size_t>(registerNumber)];
    if (language == ReportLanguage::Chinese)
        return model::MeasuredCaption(registerNumber) + u'\n' + model::MeasuredUnit(registerNumber);
    return Text(value.name) + u'\n' + Text(value.englishUnit);
}

// A table's column: its heading and its share of the page's width.
struct Column {
    QString heading;
    // Relative to the other columns' shares; the sum need not be 100.
    double share;
    Qt::Alignment alignment = Qt::AlignLeft;
};

using Cells = QStringList;

// The heading row wraps between words; a cell's text wherever it must, so
// that a long label never runs into the next column.
struct RowStyle {
    QFont font;
    // Qt text flags for wrapping. PaintRow adds the column's alignment, which RowHeight leaves out
    // because it does not change the height.
    int flags;
    bool shaded;
};

// Paints the report page by page, top to bottom: each piece asks for its
// height and goes to a new page when it does not fit.
class ReportPainter {
public:
    // Keeps references only: the writer and the report must outlive the painter. Nothing can be
    // measured or painted before Begin() has succeeded.
    ReportPainter(QPdfWriter& writer, const HandoverReport& report)
        : writer_(writer), report_(report), texts_(TextsFor(report.language))
    {
    }

    bool Begin() { return painter_.begin(&writer_); }
    // NewPage paints the footer of the page it leaves, so the last page gets its footer here.
    bool End()
    {
        Footer();
        return painter_.end();
    }

    void TitlePage();
    void SensorTable();
    void Parameters();

private:
    // Millimetres to the writer's dots, 25.4 mm to the inch: at 1200 dots per inch, 12.7 mm are
    // 600 dots.
    double Mm(double mm) const { return mm * writer_.resolution() / 25.4; }
    // The area inside the margins, with its corner at 0,0 because the painter's origin already
    // lies there. With the margins set below it is about 180 by 270 mm upright and 267 by 183 mm
    // in landscape.
    QRectF Page() const { return QRectF(QPointF(0, 0), writer_.pageLayout().paintRectPixels(writer_.resolution()).size()); }
    // The footer has the lowest 5 mm, so the content stops 3 mm above it.
    double Bottom() const { return Page().bottom() - Mm(8); }
    // The next page, turned as asked: the sensor table is landscape.
    void NewPage(std::optional<QPageLayout::Orientation> orientation = std::nullopt);
    void Footer();
    // Starts a new page when `height` does not fit below; true when it did.
    bool MakeRoom(double height);
    double TextHeight(const QString& text, const QFont& font, double width, int flags);
    std::vector<double> ColumnWidths(const std::vector<Column>& columns) const;
    double RowHeight(const std::vector<Column>& columns, const Cells& cells, const RowStyle& style);
    void PaintRow(const std::vector<Column>& columns, const Cells& cells, const RowStyle& style, double height);
    void PaintHeading(const QString& text, double points);
    void PaintTable(const std::vector<Column>& columns, const QList<Cells>& rows);
    Cells SensorCells(const SensorRow& row) const;

    QPdfWriter& writer_;
    const HandoverReport& report_;
    const Texts& texts_;
    QPainter painter_;
    // Top of the next piece, in dots from the upper margin; 0 means that nothing is on the page
    // yet.
    double y_ = 0;
    int page_ = 1;
};

constexpr int kCellFlags = Qt::TextWrapAnywhere;
constexpr double kBodyPoints = 8.5;

void ReportPainter::NewPage(std::optional<QPageLayout::Orientation> orientation)
{
    // Before the orientation changes: Page() follows the writer's layout, and the footer belongs
    // at the foot of the old page. The new orientation in turn has to be set before newPage() to
    // apply to that page.
    Footer();
    if (orientation)
        writer_.setPageOrientation(*orientation);
    writer_.newPage();
    ++page_;
    y_ = 0;
}

void ReportPainter::Footer()
{
    painter_.setFont(ReportFont(7.5));
    painter_.setPen(Qt::darkGray);
    const QRectF line(0, Page().bottom() - Mm(5), Page().width(), Mm(5));
    painter_.drawText(line, Qt::AlignLeft | Qt::AlignBottom,
                      report_.site + QStringLiteral("  ") + TimeText(report_.time));
    painter_.drawText(line, Qt::AlignRight | Qt::AlignBottom, Text(texts_.page).arg(page_));
    // The other pieces set no pen for their text and count on black.
    painter_.setPen(Qt::black);
}

bool ReportPainter::MakeRoom(double height)
{
    // On an untouched page the answer is no even for a piece taller than the page, since another
    // page would offer no more room. Otherwise, on an upright page with its limit at about 262 mm,
    // a 5 mm row at 258 mm would reach 263 mm and goes to the next page.
    if (y_ == 0 || y_ + height <= Bottom())
        return false;
    NewPage();
    return true;
}

// Leaves `font` set on the painter, so callers set the font they paint with afterwards. The very
// tall rectangle lets the text wrap to as many lines as `width` calls for.
double ReportPainter::TextHeight(const QString& text, const QFont& font, double width, int flags)
{
    painter_.setFont(font);
    return painter_.boundingRect(QRectF(0, 0, width, 1e6), flags, text).height();
}

void ReportPainter::PaintHeading(const QString& text, double points)
{
    const QFont font = ReportFont(points, true);
    const double height = TextHeight(text, font, Page().width(), kCellFlags) + Mm(2);
    MakeRoom(height + Mm(12));  // a heading is not left alone at the foot of a page
    // Set only now, because a page turn in MakeRoom leaves the footer's small font on the painter.
    painter_.setFont(font);
    painter_.drawText(QRectF(0, y_, Page().width(), height), kCellFlags, text);
    y_ += height;
}

void ReportPainter::TitlePage()
{
    // Starts part of the way down the page, as a title page should look.
    y_ = Mm(30);
    PaintHeading(Text(texts_.title), 20);
    y_ += Mm(10);
    int failed = 0;
    for (const SensorRow& row : report_.rows)
        failed += row.failed ? 1 : 0;
    const QList<std::pair<QString, QString>> fields{
        {Text(texts_.site), report_.site},
        {Text(texts_.date), TimeText(report_.time)},
        {Text(texts_.technician), report_.technician},
        {Text(texts_.tool), report_.toolName + u' ' + report_.toolVersion},
        {Text(texts_.port), report_.port},
        {Text(texts_.rate), QString::number(report_.baud)},
        {Text(texts_.sensors), Text(texts_.sensorCount).arg(report_.rows.size()).arg(failed)},
    };
    const QFont nameFont = ReportFont(12, true);
    const QFont valueFont = ReportFont(12);
    const double nameWidth = Mm(35);
    for (const auto& [name, value] : fields) {
        // The value alone sets the height, as it may wrap over several lines beside its name; 3 mm
        // part it from the next field.
        const double height = TextHeight(value, valueFont, Page().width() - nameWidth, kCellFlags) + Mm(3);
        painter_.setFont(nameFont);
        painter_.drawText(QRectF(0, y_, nameWidth, height), 0, name);
        painter_.setFont(valueFont);
        painter_.drawText(QRectF(nameWidth, y_, Page().width() - nameWidth, height), kCellFlags, value);
        y_ += height;
    }
    // Has to come last: SensorTable measures its columns against the landscape width.
    NewPage(QPageLayout::Landscape);
}

std::vector<double> ReportPainter::ColumnWidths(const std::vector<Column>& columns) const
{
    double shares = 0;
    for (const Column& column : columns)
        shares += column.share;
    std::vector<double> widths;
    // Dividing by the sum makes the columns fill the page exactly: a share of 30 out of 100 on a
    // 180 mm wide page is 54 mm.
    for (const Column& column : columns)
        widths.push_back(Page().width() * column.share / shares);
    return widths;
}

double ReportPainter::RowHeight(const std::vector<Column>& columns, const Cells& cells, const RowStyle& style)
{
    const std::vector<double> widths = ColumnWidths(columns);
    double height = 0;
    // The tallest cell decides. value() gives an empty string past the end of the list, so a row
    // may have fewer cells than there are columns, as the sample row in Parameters does.
    for (std::size_t i = 0; i < columns.size(); ++i)
        height = std::max(height, TextHeight(cells.value(int(i)), style.font, widths[i] - Mm(2), style.flags));
    // This 1.6 mm and the 2 mm taken off the width above are the paddings PaintRow leaves around
    // the text; change them in both places or text is cut off.
    return height + Mm(1.6);
}

void ReportPainter::PaintRow(const std::vector<Column>& columns, const Cells& cells, const RowStyle& style,
                             double height)
{
    const std::vector<double> widths = ColumnWidths(columns);
    // Filled before the text is drawn, which it would otherwise cover.
    if (style.shaded)
        painter_.fillRect(QRectF(0, y_, Page().width(), height), QColor(235, 235, 235));
    painter_.setFont(style.font);
    double x = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const QRectF cell(x + Mm(1), y_ + Mm(0.8), widths[i] - Mm(2), height - Mm(1.6));
        painter_.drawText(cell, style.flags | int(columns[i].alignment), cells.value(int(i)));
        x += widths[i];
    }
    painter_.setPen(QPen(Qt::gray, Mm(0.1)));
    painter_.drawLine(QPointF(0, y_ + height), QPointF(Page().width(), y_ + height));
    painter_.setPen(Qt::black);
    y_ += height;
}

// Rows never split; the heading row starts every page the table reaches.
void ReportPainter::PaintTable(const std::vector<Column>& columns, const QList<Cells>& rows)
{
    const RowStyle headStyle{ReportFont(kBodyPoints, true), Qt::TextWordWrap, true};
    const RowStyle bodyStyle{ReportFont(kBodyPoints), kCellFlags, false};
    Cells headings;
    for (const Column& column : columns)
        headings << column.heading;
    const double headHeight = RowHeight(columns, headings, headStyle);
    bool headed = false;
    // Without rows the loop below paints nothing, so a report with no sensors still shows the
    // table's headings.
    if (rows.isEmpty())
        PaintRow(columns, headings, headStyle, headHeight);
    for (const Cells& cells : rows) {
        const double height = RowHeight(columns, cells, bodyStyle);
        // MakeRoom stands first so that it runs for every row, the first included. The first row
        // asks for room for the headings as well, so that they are not parted from it; later rows
        // ask for themselves alone, and a page turn brings the headings again.
        if (MakeRoom(headed ? height : headHeight + height) || !headed) {
            PaintRow(columns, headings, headStyle, headHeight);
            headed = true;
        }
        PaintRow(columns, cells, bodyStyle, height);
    }
}

// The cells follow the order of SensorTable's columns: four that name the sensor, one for each
// shown value, then the outcome. A change in one needs the same in the other.
Cells ReportPainter::SensorCells(const SensorRow& row) const
{
    Cells cells{QString::number(row.sequence), row.label, row.sensorName, QString::number(row.address)};
    // A dash in every value column marks a sensor whose values were not read; an empty cell marks
    // a single value that has no text.
    for (int r = 0; r < model::kShownValueCount; ++r)
        cells << (row.values ? model::MeasuredValueText(r, (*row.values)[std::size_t(r)]).value_or(QString())
                             : QStringLiteral("-"));
    cells << row.outcome;
    return cells;
}

void ReportPainter::SensorTable()
{
    PaintHeading(Text(texts_.sensorTable), 14);
    y_ += Mm(2);
    std::vector<Column> columns{{Text(texts_.number), 5, Qt::AlignRight},
                                {Text(texts_.label), 15},
                                {Text(texts_.sensorName), 12},
                                {Text(texts_.address), 8, Qt::AlignRight}};
    for (int r = 0; r < model::kShownValueCount; ++r)
        columns.push_back({MeasuredHeading(r, report_.language), 9, Qt::AlignRight});
    columns.push_back({Text(texts_.outcome), 15});
    QList<Cells> rows;
    for (const SensorRow& row : report_.rows)
        rows << SensorCells(row);
    PaintTable(columns, rows);
    // Back to upright for Parameters, which starts on this fresh page.
    NewPage(QPageLayout::Portrait);
}

void ReportPainter::Parameters()
{
    PaintHeading(Text(texts_.parametersTitle), 14);
    const std::vector<Column> columns{{Text(texts_.parameter), 30},
                                      {Text(texts_.key), 30},
                                      {Text(texts_.shownValue), 20, Qt::AlignRight},
                                      {Text(texts_.registerValue), 20, Qt::AlignRight}};
    for (const SensorRow& row : report_.rows) {
        QList<Cells> lines;
        if (row.parameters) {
            for (const model::ParamRow& param : model::ParamTable()) {
                // The parameter's index, not its place in the table, picks the register value, so
                // the table may list parameters in another order.
                const std::uint16_t raw = (*row.parameters)[std::size_t(param.index)];
                lines << Cells{ParamCaption(param, report_.language), QLatin1String(param.key),
                               model::ParamValueText(param.index, raw).value_or(QString()), QString::number(raw)};
            }
        }
        // A sensor's block stays on one page: its heading, the table's and its twelve lines.
        const double lineHeight =
            RowHeight(columns, Cells{QStringLiteral("0")}, {ReportFont(kBodyPoints), kCellFlags, false});
        // Twelve lines ask for thirteen row heights, one being the table's headings; a sensor that
        // was not read asks for one, for its "not read" line. The 8 mm are for the gap and the
        // sensor's heading.
        MakeRoom(Mm(8) + lineHeight * (lines.size() + 1));
        y_ += Mm(3);
        PaintHeading(Text(texts_.sensorHeading).arg(row.sequence).arg(row.label).arg(row.address), 10);
        if (lines.isEmpty()) {
            painter_.setFont(ReportFont(kBodyPoints));
            painter_.drawText(QRectF(0, y_, Page().width(), lineHeight), 0, Text(texts_.notRead));
            y_ += lineHeight;
            continue;
        }
        PaintTable(columns, lines);
    }
}

}  // namespace

// `error` may be null, and is left untouched on success.
bool WriteHandoverReport(const HandoverReport& report, const QString& path, QString* error)
{
    const Texts& texts = TextsFor(report.language);
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    // A plain QCoreApplication, or none at all, ends here with a reason, before any font is asked
    // for or a file created.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return fail(Text(texts.noGuiApplication));
    // Writes to a temporary file; a report already at `path` stays as it is until the commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(Text(texts.cannotWrite).arg(path, file.errorString()));
    {
        // Painter and writer live only in this block, so both are gone before the file they write
        // to is committed.
        QPdfWriter writer(&file);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 12),
                                         QPageLayout::Millimeter));
        writer.setTitle(Text(texts.title) + QStringLiteral(" - ") + report.site);
        writer.setCreator(report.toolName + u' ' + report.toolVersion);
        ReportPainter painter(writer, report);
        // Returning without a commit is enough: the save file discards its temporary file when it
        // is destroyed.
        if (!painter.Begin())
            return fail(Text(texts.cannotPaint).arg(path));
        painter.TitlePage();
        painter.SensorTable();
        painter.Parameters();
        if (!painter.End()) {
            file.cancelWriting();
            return fail(Text(texts.cannotPaint).arg(path));
        }
    }
    // Here the finished report takes the name `path`, replacing an earlier one. Both texts go into
    // a single arg() call, so a "%2" inside the path is not taken for a placeholder.
    if (!file.commit())
        return fail(Text(texts.cannotWrite).arg(path, file.errorString()));
    return true;
}

void ChooseHeadlessPlatform()
{
#ifndef Q_OS_WIN
    // A variable that is set but empty also counts as a choice and is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
}

}  // namespace handover_report
