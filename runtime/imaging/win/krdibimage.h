// Pictures between the program's device-independent bitmaps and the window
// layer's images.
#pragma once

#include <QImage>
#include <memory>

#include "runtime/imaging/krdib.h"

namespace cvn {

// A null image for an empty or unusable picture.
QImage DibToImage(const TkrDib& dib);
// Null for a null image.
std::unique_ptr<TkrDib> ImageToDib(const QImage& image);

}  // namespace cvn
