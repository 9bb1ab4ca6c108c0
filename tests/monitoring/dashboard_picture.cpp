// Draws the dashboard's panels, as laid out in its grid, from the series
// that monitoring_e2e exported (PV28D4N_DASHBOARD_EXPORT): a picture of what
// the panels' queries gave, in the manner of Grafana's dark theme, where
// Grafana itself cannot run.
//   pv28d4n-dashboard-picture EXPORT.json PICTURE.png
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kWidth = 1200;
constexpr int kColumns = 24;
constexpr int kRowHeight = 24;  // one unit of the grid's height
constexpr int kGap = 6;
const QColor kBackground(0x11, 0x12, 0x17);
const QColor kPanel(0x18, 0x1b, 0x1f);
const QColor kText(0xcc, 0xcc, 0xdc);
const QColor kDim(0x8e, 0x8e, 0x9e);
const QColor kGrid(0x2c, 0x30, 0x35);
const QColor kRed(0xd4, 0x4a, 0x3a);
const QColor kGreen(0x37, 0x87, 0x2d);
const QList<QColor> kPalette{QColor(0x73, 0xbf, 0x69), QColor(0xf2, 0xcc, 0x0c), QColor(0x56, 0x96, 0xf2), QColor(0xff, 0x78, 0x0a),
                             QColor(0xf2, 0x49, 0x5c), QColor(0x5f, 0xce, 0xe9), QColor(0xb8, 0x77, 0xd9), QColor(0x70, 0x5d, 0xa0)};

struct Series {
    QString name;
    QList<QPointF> points;  // Unix seconds, value
};

// Fills the {{label}} placeholders from the series' labels: "{{bus}} {{sensor}}" with bus a and
// sensor 2 gives "a 2". The search restarts after each replacement, since positions have shifted,
// and an absent label is replaced by nothing.
QString Legend(QString format, const QJsonObject& labels)
{
    static const QRegularExpression label(QStringLiteral(R"(\{\{\s*(\w+)\s*\}\})"));
    QRegularExpressionMatch match;
    while ((match = label.match(format)).hasMatch())
        format.replace(match.capturedStart(), match.capturedLength(), labels[match.captured(1)].toString());
    return format;
}

QList<Series> SeriesOf(const QJsonObject& panel)
{
    QList<Series> all;
    for (const QJsonValue& target : panel["targets"].toArray()) {
        for (const QJsonValue& result : target["result"].toArray()) {
            Series series{Legend(target["legendFormat"].toString(), result["metric"].toObject()), {}};
            // A sample is a pair of a numeric time and a value written as a string, as in
            // Prometheus's range results, hence the two different conversions.
            for (const QJsonValue& sample : result["values"].toArray())
                series.points.append({sample[0].toDouble(), sample[1].toString().toDouble()});
            all.append(series);
        }
    }
    return all;
}

// Formats an axis label. Ratios are scaled, 0.256 to "25.6 %", and rates keep three significant
// digits. A unit missing from the table adds no suffix.
QString Number(double value, const QString& unit)
{
    if (unit == QLatin1String("percentunit"))
        return QString::number(value * 100, 'f', 1) + " %";
    if (unit == QLatin1String("reqps") || unit == QLatin1String("ops"))
        return QString::number(value, 'g', 3) + "/s";
    const QMap<QString, QString> suffixes{{"celsius", " °C"}, {"humidity", " %"}, {"lux", " lx"}, {"ppm", " ppm"}, {"pressurekpa", " kPa"}, {"s", " s"}};
    const int decimals = std::abs(value) >= 100 ? 0 : 1;
    return QString::number(value, 'f', decimals) + suffixes.value(unit);
}

// The series share one value axis, fitted to their lowest and highest points, while the time axis
// is fixed by the caller. The end must differ from the start, as the mapping divides by their
// difference.
void DrawTimeSeries(QPainter& painter, const QRectF& area, const QList<Series>& series, const QString& unit, double start, double end)
{
    // The two limits start crossed; still crossed after the loops, they mean that there was no
    // point at all, whether the list or each series in it was empty.
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const Series& one : series) {
        for (const QPointF& point : one.points) {
            low = std::min(low, point.y());
            high = std::max(high, point.y());
        }
    }
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 7));
    if (low > high) {
        painter.setPen(kDim);
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("No data"));
        return;
    }
    // A flat line would make the mapping below divide by zero. A steady 25 gets a margin of 1, so
    // an axis from 24 to 26, and a steady 400 gets 4, from 396 to 404.
    if (high - low < 1e-9) {
        const double margin = std::max(std::abs(high) * 0.01, 1.0);
        low -= margin;
        high += margin;
    }
    // Room is kept for one line of legend per four series, at most two: 4 series give 1, 5 give 2.
    const int legendLines = std::min<int>(2, static_cast<int>((series.size() + 3) / 4));
    // The 58 pixels at the left hold the 54-pixel axis labels; below the plot are 16 pixels and 13
    // more for each legend line.
    const QRectF plot(area.left() + 58, area.top() + 4, area.width() - 64, area.height() - 20 - 13 * legendLines);
    for (int i = 0; i <= 2; ++i) {
        const double y = plot.bottom() - plot.height() * i / 2;
        painter.setPen(kGrid);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(kDim);
        painter.drawText(QRectF(area.left(), y - 7, 54, 14), Qt::AlignRight | Qt::AlignVCenter, Number(low + (high - low) * i / 2, unit));
    }
    // Pixels count downwards, so the height is taken off the bottom edge: low lands on the bottom
    // line, high on the top one.
    auto at = [&](const QPointF& point) {
        return QPointF(plot.left() + plot.width() * (point.x() - start) / (end - start), plot.bottom() - plot.height() * (point.y() - low) / (high - low));
    };
    for (int i = 0; i < series.size(); ++i) {
        painter.setPen(QPen(kPalette[i % kPalette.size()], 1.5));
        QPainterPath path;
        // Times are in seconds: points at 10, 12 and 20 make a line from 10 to 12 and a new start
        // at 20, while a step of exactly 6 is still joined.
        double last = -1;
        for (const QPointF& point : series[i].points) {
            // A gap of more than a few steps is drawn as a gap, as Grafana does.
            if (path.elementCount() == 0 || point.x() - last > 6)
                path.moveTo(at(point));
            else
                path.lineTo(at(point));
            last = point.x();
        }
        painter.drawPath(path);
    }
    double x = plot.left();
    double y = plot.bottom() + 16;
    for (int i = 0; i < series.size(); ++i) {
        const double width = painter.fontMetrics().horizontalAdvance(series[i].name) + 24;
        // Names wrap by their measured width, so they may need more lines than were reserved;
        // those that would start below the area are dropped.
        if (x + width > area.right()) {
            x = plot.left();
            y += 13;
        }
        if (y > area.bottom())
            break;
        painter.fillRect(QRectF(x, y - 5, 10, 3), kPalette[i % kPalette.size()]);
        painter.setPen(kText);
        painter.drawText(QPointF(x + 13, y), series[i].name);
        x += width;
    }
}

// The last value of each series as a coloured tile, with the panel's value mappings.
QString Ago(double seconds)
{
    // 89 stays in seconds; 90 is 1.5 minutes and reads "2 minutes ago".
    if (seconds < 90)
        return QStringLiteral("%1 seconds ago").arg(qRound(seconds));
    return QStringLiteral("%1 minutes ago").arg(qRound(seconds / 60));
}

// `end`: the time the picture shows, for a time shown as its age.
void DrawStat(QPainter& painter, const QRectF& area, const QList<Series>& series, const QJsonObject& defaults, double end)
{
    // Returning here also keeps the column count below from being zero, by which the width is
    // divided.
    if (series.isEmpty()) {
        painter.setPen(kDim);
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("No data"));
        return;
    }
    // Only the first mapping is used. Without one the lookup gives an empty object, and the tiles
    // are grey and show the value itself or its age.
    const QJsonObject mappings = defaults["mappings"].toArray().at(0)["options"].toObject();
    const int count = static_cast<int>(series.size());
    // Up to four tiles share one row, more are split over two: 5 give 3 columns, 9 give 5.
    const int columns = count <= 4 ? count : (count + 1) / 2;
    const int rows = (count + columns - 1) / columns;
    const double width = area.width() / columns;
    const double height = area.height() / rows;
    for (int i = 0; i < count; ++i) {
        const double value = series[i].points.isEmpty() ? std::nan("") : series[i].points.last().y();
        // The mapping's keys are text, so the number is turned into the same form: 1.0 becomes
        // "1".
        const QJsonObject mapped = mappings[QString::number(value, 'g', 6)].toObject();
        QString text = mapped["text"].toString();
        QColor fill = kGrid;
        if (!mapped.isEmpty())
            fill = mapped["color"].toString() == QLatin1String("red") ? kRed : kGreen;
        // An age is worked out from a value in milliseconds and an end in seconds: 1000000 with an
        // end of 1060 gives 60 seconds.
        if (text.isEmpty())
            text = defaults["unit"].toString() == QLatin1String("dateTimeFromNow") ? Ago(end - value / 1000) : QString::number(value);
        // The remainder is the tile's column and the whole quotient its row: with 3 columns, tile
        // 4 is in column 1 of row 1, counted from 0.
        const QRectF tile(area.left() + i % columns * width + 2, area.top() + i / columns * height + 2, width - 4, height - 4);
        painter.fillRect(tile, fill);
        painter.setPen(Qt::white);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 7));
        painter.drawText(tile.adjusted(4, 2, -4, 0), Qt::AlignTop | Qt::AlignHCenter, series[i].name);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), text.size() > 8 ? 9 : 14, QFont::Bold));
        painter.drawText(tile.adjusted(0, 10, 0, 0), Qt::AlignCenter, text);
    }
}

// Every colour drawn, and the blends that antialiasing makes of them with what
// they are drawn on.
QList<QRgb> Palette()
{
    const QList<QColor> tiles{kRed, kGreen, kGrid};
    QList<QColor> colours{kBackground, kPanel, kText, kDim, kGrid, Qt::white};
    colours += tiles;
    colours += kPalette;
    auto blends = [&](const QColor& over, const QColor& under) {
        // The ends, 0 and 8 eighths, are the pure colours already listed. In all, 17 colours and
        // 17 pairs with seven blends each make 136 entries, within the 256 an indexed image can
        // hold.
        for (int step = 1; step < 8; ++step) {
            const double t = step / 8.0;
            colours.append(QColor::fromRgbF(over.redF() * t + under.redF() * (1 - t), over.greenF() * t + under.greenF() * (1 - t),
                                            over.blueF() * t + under.blueF() * (1 - t)));
        }
    };
    for (const QColor& line : kPalette)
        blends(line, kPanel);
    for (const QColor& text : {kText, kDim, kGrid}) {
        blends(text, kPanel);
        blends(text, kBackground);
    }
    for (const QColor& tile : tiles)
        blends(Qt::white, tile);
    QList<QRgb> table;
    for (const QColor& colour : colours)
        table.append(colour.rgb());
    return table;
}

}  // namespace

int main(int argc, char** argv)
{
    // Fonts need the application object, and it takes Qt's own options out of argv, so the
    // arguments are counted after it.
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        fprintf(stderr, "usage: pv28d4n-dashboard-picture EXPORT.json PICTURE.png\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // Text that is not JSON gives an empty object, thus no panels and a picture of the heading
    // alone.
    const QJsonObject exported = QJsonDocument::fromJson(file.readAll()).object();
    const double start = exported["start"].toDouble();
    const double end = exported["end"].toDouble();
    const QJsonArray panels = exported["panels"].toArray();
    int bottom = 0;
    for (const QJsonValue& panel : panels)
        bottom = std::max(bottom, panel["gridPos"]["y"].toInt() + panel["gridPos"]["h"].toInt());
    // (1200 - 6) / 24 is 49.75 pixels. A panel 12 columns wide gets 597 less the gap, 591: at
    // column 0 it spans 6 to 597, and its neighbour at column 12 starts at 603.
    const double column = double(kWidth - kGap) / kColumns;
    const int headerHeight = 34;
    QImage image(kWidth, headerHeight + bottom * kRowHeight + kGap, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(kText);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    painter.drawText(QRectF(kGap + 4, 0, kWidth, headerHeight), Qt::AlignVCenter,
                     QStringLiteral("PV28D4N sensors    bus: All    sensor: All    (the panels' queries on a Prometheus scraping the agent)"));
    for (const QJsonValue& value : panels) {
        const QJsonObject panel = value.toObject();
        const QJsonObject grid = panel["gridPos"].toObject();
        const QRectF box(kGap + grid["x"].toInt() * column, headerHeight + grid["y"].toInt() * kRowHeight, grid["w"].toInt() * column - kGap,
                         grid["h"].toInt() * kRowHeight - kGap);
        const QString type = panel["type"].toString();
        // A row is a heading between panels: it gets its title and neither frame nor content.
        if (type == QLatin1String("row")) {
            painter.setPen(kText);
            painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 9, QFont::Bold));
            painter.drawText(box.adjusted(0, 0, 0, kGap), Qt::AlignVCenter, panel["title"].toString());
            continue;
        }
        painter.fillRect(box, kPanel);
        painter.setPen(kGrid);
        painter.drawRect(box);
        painter.setPen(kText);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 8, QFont::DemiBold));
        painter.drawText(box.adjusted(8, 4, -8, 0), Qt::AlignTop | Qt::AlignLeft, panel["title"].toString());
        const QRectF content = box.adjusted(6, 22, -6, -4);
        const QJsonObject defaults = panel["fieldConfig"]["defaults"].toObject();
        // Any type other than stat is drawn as a time series.
        if (type == QLatin1String("stat"))
            DrawStat(painter, content, SeriesOf(panel), defaults, end);
        else
            DrawTimeSeries(painter, content, SeriesOf(panel), defaults["unit"].toString(), start, end);
    }
    painter.end();
    // A palette of the few colours drawn, and the strongest compression
    // (quality 0), keep the file small.
    if (!image.convertToFormat(QImage::Format_Indexed8, Palette(), Qt::ThresholdDither).save(QString::fromLocal8Bit(argv[2]), "PNG", 0)) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
