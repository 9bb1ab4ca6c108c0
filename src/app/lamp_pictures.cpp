/*
 * Draws the lamp pictures pixel by pixel, without smoothing: DrawLamp asks ZoneOf for the zone of
 * each pixel and takes that zone's colour from a LampColors set, so the lamps share one shape and
 * differ in colours alone.
 */
#include "app/lamp_pictures.h"

namespace app {
namespace {

constexpr int kSize = 16;

struct LampColors {
    QRgb background;
    QRgb disc;
    QRgb rim;
    QRgb spot;
};

enum class Zone { Outside, Rim, Disc, Spot };

// Pixel centres within 7 pixels of the picture's centre form the disc (14
// pixels across); the outermost ring of it is the rim.
Zone ZoneOf(int x, int y)
{
    // Tested before the circle: pixel (4, 4) has a squared distance of 3.5² + 3.5² = 24.5, under
    // 36, and would otherwise count as Disc.
    if ((x == 4 || x == 5) && (y == 4 || y == 5))
        return Zone::Spot;
    const double dx = x + 0.5 - kSize / 2.0;
    const double dy = y + 0.5 - kSize / 2.0;
    const double squared = dx * dx + dy * dy;
    // Pixel (1, 8) gives 6.5² + 0.5² = 42.5, between 36 and 49, so it is rim; (0, 8) gives 56.5
    // and is outside.
    if (squared > 7.0 * 7.0)
        return Zone::Outside;
    if (squared > 6.0 * 6.0)
        return Zone::Rim;
    return Zone::Disc;
}

QImage DrawLamp(const LampColors& colors)
{
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            QRgb pixel = colors.background;
            switch (ZoneOf(x, y)) {
            case Zone::Outside: break;
            case Zone::Rim: pixel = colors.rim; break;
            case Zone::Disc: pixel = colors.disc; break;
            case Zone::Spot: pixel = colors.spot; break;
            }
            image.setPixel(x, y, pixel);
        }
    }
    return image;
}

const QRgb kGreySquare = qRgb(212, 208, 200);

}  // namespace

QImage RedLampImage()
{
    return DrawLamp({qRgba(0, 0, 0, 0), qRgb(255, 0, 0), qRgb(0, 0, 0), qRgb(255, 255, 255)});
}

QImage YellowLampImage()
{
    return DrawLamp({kGreySquare, qRgb(250, 238, 2), qRgb(31, 30, 0), qRgb(254, 253, 223)});
}

QImage GreenLampImage()
{
    return DrawLamp({kGreySquare, qRgb(40, 250, 2), qRgb(86, 162, 2), qRgb(255, 255, 255)});
}

}  // namespace app
