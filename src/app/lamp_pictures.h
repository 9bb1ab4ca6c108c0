#pragma once

#include <QImage>

namespace app {

// The status lamp's pictures, 16 x 16: a disc 14 pixels across with a darker
// rim and a 2 x 2 light spot at its upper left.
QImage RedLampImage();     // transparent outside the disc
QImage YellowLampImage();  // on a light grey square
QImage GreenLampImage();   // on a light grey square

}  // namespace app
