// Text extents: how wide and high a CP1252 text is in a font on a paint
// device (screen, printer, picture), in the device's pixels.
#pragma once

#include <QSize>
#include <string_view>

class QFont;
class QPaintDevice;

namespace zem::ui {

// device may be null for the screen.
QSize TextExtent(const QFont& font, QPaintDevice* device, std::string_view cp1252);

}  // namespace zem::ui
