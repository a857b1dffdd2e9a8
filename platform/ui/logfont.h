// The font record from which every font of the program is made: the fields of
// the Windows LOGFONT, with sizes in the logical units of the device context
// the font is selected into. No Qt here: the class library stores it.
#pragma once

#include <cstdint>

namespace zem::ui {

struct LogFont {
  int32_t lfHeight = 0;      // < 0: character height; > 0: cell height; 0: default
  int32_t lfWidth = 0;       // average character width; 0: the face's own
  int32_t lfEscapement = 0;  // angle of the base line, tenths of a degree
  int32_t lfOrientation = 0;
  int32_t lfWeight = 0;  // 100..900, 400 normal, 700 bold; 0 normal
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 0;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;
  uint8_t lfPitchAndFamily = 0;  // low bits pitch, high nibble family (FF_*)
  char lfFaceName[32] = {};      // CP1252, zero-terminated
};

// Families in lfPitchAndFamily.
constexpr uint8_t FF_ROMAN = 0x10;
constexpr uint8_t FF_SWISS = 0x20;
constexpr uint8_t FF_MODERN = 0x30;
constexpr uint8_t FF_SCRIPT = 0x40;
constexpr uint8_t FF_DECORATIVE = 0x50;
constexpr uint8_t FIXED_PITCH = 0x01;

}  // namespace zem::ui
