// The status lamp's three pictures, pixel by pixel at the points that show
// the shape: disc, rim, light spot and what lies outside the disc.
#include <QtTest>

#include "app/lamp_pictures.h"

namespace {

// Only the alpha of this value is compared, see pixel().
const QRgb kTransparent = qRgba(0, 0, 0, 0);
const QRgb kGrey = qRgb(212, 208, 200);

// Any name other than red or yellow gives the green lamp, so a misspelt row would test green
// without notice.
QImage Lamp(const QString& name)
{
    if (name == "red")
        return app::RedLampImage();
    if (name == "yellow")
        return app::YellowLampImage();
    return app::GreenLampImage();
}

}  // namespace

// Checks the three images by themselves, without a window. One test compares single points with a
// table of colours per lamp; the other counts the disc's width and height against the corner
// pixel, which catches a disc of the right colours but the wrong size.
class LampPicturesTest : public QObject {
    Q_OBJECT

private slots:
    void pixel_data();
    void pixel();
    void discIsFourteenAcross_data();
    void discIsFourteenAcross();
};

void LampPicturesTest::pixel_data()
{
    QTest::addColumn<QString>("lamp");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QRgb>("expected");

    struct Colors {
        const char* lamp;
        // Outside is transparent for red and grey for the other two.
        QRgb outside, disc, rim, spot;
    };
    const Colors lamps[] = {
        {"red", kTransparent, qRgb(255, 0, 0), qRgb(0, 0, 0), qRgb(255, 255, 255)},
        {"yellow", kGrey, qRgb(250, 238, 2), qRgb(31, 30, 0), qRgb(254, 253, 223)},
        {"green", kGrey, qRgb(40, 250, 2), qRgb(86, 162, 2), qRgb(255, 255, 255)},
    };
    for (const Colors& c : lamps) {
        const QString lamp = c.lamp;
        // Puts the lamp, the place and the point into the row's name, since several rows share one
        // description.
        auto row = [&](const char* what, QPoint p, QRgb color) {
            QTest::addRow("%s %s (%d,%d)", c.lamp, what, p.x(), p.y()) << lamp << p << color;
        };
        row("corner", {0, 0}, c.outside);
        row("corner", {15, 15}, c.outside);
        row("corner", {15, 0}, c.outside);
        row("near corner", {2, 2}, c.outside);
        row("centre", {8, 8}, c.disc);
        row("centre", {7, 7}, c.disc);
        row("lower right", {11, 11}, c.disc);
        row("rim left", {1, 8}, c.rim);
        row("rim right", {14, 7}, c.rim);
        row("rim top", {8, 1}, c.rim);
        row("rim bottom", {7, 14}, c.rim);
        row("spot", {4, 4}, c.spot);
        row("spot", {5, 5}, c.spot);
        row("spot", {4, 5}, c.spot);
        // These two points touch the light spot and bound it: it must reach neither (6,6) nor
        // (3,4).
        row("beside spot", {6, 6}, c.disc);
        row("beside spot", {3, 4}, c.disc);
    }
}

void LampPicturesTest::pixel()
{
    QFETCH(QString, lamp);
    QFETCH(QPoint, point);
    QFETCH(QRgb, expected);
    const QImage image = Lamp(lamp);
    QCOMPARE(image.size(), QSize(16, 16));
    const QRgb actual = image.pixel(point);
    // The colour of a fully transparent pixel is never seen, so only its alpha has to match.
    if (qAlpha(expected) == 0)
        QCOMPARE(qAlpha(actual), 0);
    else
        QCOMPARE(QColor(actual), QColor(expected));
}

void LampPicturesTest::discIsFourteenAcross_data()
{
    QTest::addColumn<QString>("lamp");
    QTest::newRow("red") << "red";
    QTest::newRow("yellow") << "yellow";
    QTest::newRow("green") << "green";
}

// Across the middle row and column, exactly 14 pixels differ from the corner.
void LampPicturesTest::discIsFourteenAcross()
{
    QFETCH(QString, lamp);
    const QImage image = Lamp(lamp);
    // Works for the transparent corner of red as well as for grey.
    const QRgb outside = image.pixel(0, 0);
    int row = 0;
    int column = 0;
    for (int i = 0; i < 16; ++i) {
        // Each comparison adds 1 or 0. A disc from 1 to 14 leaves only 0 and 15 equal to the
        // corner, which makes 14.
        row += image.pixel(i, 8) != outside;
        column += image.pixel(8, i) != outside;
    }
    QCOMPARE(row, 14);
    QCOMPARE(column, 14);
}

QTEST_MAIN(LampPicturesTest)
#include "tst_lamp_pictures.moc"
