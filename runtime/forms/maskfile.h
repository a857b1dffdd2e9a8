// The stored form: the form file and the form body that report files, the
// project configuration file and sub-form records embed. Readers take the
// version of the enclosing file and read the body as that version wrote it;
// writers write the current version.
//
// Form file:
// Offset Width Field
//      0     6 magic "WZEMMS" (no terminator)
//      6     2 version (u16), 0 .. 43
//      8     - form body of that version
//
// Form body (v = the version; every threshold is in MaskVersion below):
//   2     format count n (int16; negative reads as 0)
//         n formats: v >= 18 the 97-byte format record, else the 54-byte
//         font record named after paragraph style i (krlib/krfont.h)
//   64    v >= 36: 16 custom colours (int32); before: all white
//   12    v >= 22: six grid settings (int16); before: 0, 10, 0, 10, 0, 1
//   2     page count p (int16)
//         p page blocks:
//     2     v >= 10: page type (int16, 0..7; before: 0)
//           v >= 20: string page name
//     4     size: width, height (int16 each)
//     4     colour (int32)
//     4     v >= 21: layout, spacing (int16 each; before: 0 and 50)
//           v >= 25: string condition
//     1     v >= 35: flag byte
//           type 1 only: string group expression
//     2     element count m (int16)
//           m element records: int16 type tag (never 0), the base record,
//           the class's own tail
//         the bound form's extras (runtime/forms/zemmask.h)
//
// Base record of an element:
//           v >= 20: string name
//           v >= 23: string second text
//     2     v >= 20: flags (int16)
//     2     style (int16)
//     8     rectangle: left, top, right, bottom (int16 each)
//     2     frame style (int16, -1..11)
//     4     colour (int32; v < 21: read as transparent 0xFF000000)
//     2     format index (int16)
//     1     v >= 35: events-off flag
//
// Strings are a u16 length and the bytes; 0 stands for no text.
#pragma once

#include <cstdint>

namespace cvn {

class TMask;
class TkrStream;

// Every version threshold of the body, the base record and the bound form's
// extras: from that version on the body holds the field. The class tails and
// the filters keep their own thresholds in their units.
struct MaskVersion {
  static constexpr int32_t kCurrent = 43;
  // Embedded bodies (reports, the configuration file) below this are refused.
  static constexpr int32_t kOldest = 10;

  static constexpr int32_t kPageType = 10;
  static constexpr int32_t kMenuFilter = 13;
  static constexpr int32_t kToolbarFilter = 14;
  static constexpr int32_t kAccelFilter = 15;
  static constexpr int32_t kValidity = 16;  // validity condition and message, before-save macro
  static constexpr int32_t kNamedFormats = 18;
  static constexpr int32_t kGeneration2 = 19;
  static constexpr int32_t kNames = 20;       // page and element names, element flags, alternate
                                              // page, edit-start macro
  static constexpr int32_t kPageLayout = 21;  // page layout and spacing, element colour, page tabs
  static constexpr int32_t kGrid = 22;
  static constexpr int32_t kSecondText = 23;
  static constexpr int32_t kActivateMacros = 24;  // activate and close macros
  static constexpr int32_t kPageCondition = 25;
  static constexpr int32_t kAfterSaveMacro = 26;
  static constexpr int32_t kFlagBytes = 35;  // page flag byte, element events-off flag
  static constexpr int32_t kCustomColors = 36;
  static constexpr int32_t kTabBarFormat = 43;
};

// The newest (43) and the oldest (10) body version that a reader of an
// embedded body accepts.
inline int32_t GetMaskFileVersion() {
  return MaskVersion::kCurrent;
}
inline int32_t GetOldestMaskFileVersion() {
  return MaskVersion::kOldest;
}

// The magic at the start of a form file.
inline constexpr char kMaskFileMagic[6] = {'W', 'Z', 'E', 'M', 'M', 'S'};

// Results of reading a form file or a body.
constexpr int16_t kMaskOpenError = -1;
constexpr int16_t kMaskReadError = -2;
constexpr int16_t kMaskBadMagic = -3;
constexpr int16_t kMaskNewerVersion = -4;
constexpr int16_t kMaskBadPageType = -5;
// Results of writing: the header, the body (also a rectangle or page size
// that the int16 fields cannot hold).
constexpr int16_t kMaskHeaderWriteError = -2;
constexpr int16_t kMaskBodyWriteError = -3;

// A form file from the stream's position into the form: 0, -2 a read
// error, -3 not the magic (the version is not read), -4 a newer version,
// -5 a page type outside 0..7, or the result of the form's Read. TMask::Load
// reads its file through it.
int16_t ReadMaskFile(TMask& mask, TkrStream& stream);

// How many bodies may nest in one another through sub-form records; a deeper
// one is a read error.
constexpr int kMaxMaskNesting = 16;

}  // namespace cvn
