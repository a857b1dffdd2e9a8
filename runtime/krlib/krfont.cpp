/*
 * Turns fonts and numbered, named formats into stream records and back, and into short readable
 * descriptions. A format's record wraps a font's record, which in turn wraps the bare font
 * description and four colour bytes; each level calls the one below, so reader and writer must
 * keep the same field order. Name and face fields travel whole, and their text goes through a
 * terminated copy before it is described.
 */
#include "runtime/krlib/krfont.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

// Describe joins these texts to the rest without adding separators, so each must bring its own
// leading blank or comma, as in "10 pt, fett".
constexpr int kIdPoints = 53533;
constexpr int kIdBold = 53534;
constexpr int kIdItalic = 53535;
constexpr int kIdUnderlined = 53536;
constexpr int kIdStruckOut = 53537;
constexpr int kIdStandardFormat = 53538;

// Low byte first whatever the host's byte order: the colour 0x00FF8040 goes out as 40 80 FF 00.
void WriteInt32(TkrStream& stream, uint32_t value) {
  uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                      uint8_t(value >> 24)};
  stream.Write(bytes, 4);
}

void ReadInt32(TkrStream& stream, uint32_t& value) {
  uint8_t bytes[4] = {};
  stream.Read(bytes, 4);
  value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
          uint32_t(bytes[3]) << 24;
}

}  // namespace

void ReadLogFont(TkrStream& stream, zem::ui::LogFont& lf) {
  lf = zem::ui::LogFont();
  stream.ReadInt16(lf.lfHeight);
  stream.ReadInt16(lf.lfWidth);
  stream.ReadInt16(lf.lfEscapement);
  stream.ReadInt16(lf.lfOrientation);
  stream.ReadInt16(lf.lfWeight);
  uint8_t bytes[8] = {};
  stream.Read(bytes, 8);
  lf.lfItalic = bytes[0];
  lf.lfUnderline = bytes[1];
  lf.lfStrikeOut = bytes[2];
  lf.lfCharSet = bytes[3];
  lf.lfOutPrecision = bytes[4];
  lf.lfClipPrecision = bytes[5];
  lf.lfQuality = bytes[6];
  lf.lfPitchAndFamily = bytes[7];
  // No terminator is forced here, so whoever reads lfFaceName must stop at the field's end.
  stream.Read(lf.lfFaceName, 32);
}

void WriteLogFont(TkrStream& stream, const zem::ui::LogFont& lf) {
  stream.WriteInt16(lf.lfHeight);
  stream.WriteInt16(lf.lfWidth);
  stream.WriteInt16(lf.lfEscapement);
  stream.WriteInt16(lf.lfOrientation);
  stream.WriteInt16(lf.lfWeight);
  uint8_t bytes[8] = {lf.lfItalic,       lf.lfUnderline,     lf.lfStrikeOut, lf.lfCharSet,
                      lf.lfOutPrecision, lf.lfClipPrecision, lf.lfQuality,   lf.lfPitchAndFamily};
  stream.Write(bytes, 8);
  stream.Write(lf.lfFaceName, 32);
}

TkrFont::TkrFont() {
  std::strcpy(LogFont.lfFaceName, "Arial");
  LogFont.lfHeight = -35;
  LogFont.lfWeight = 400;
  LogFont.lfClipPrecision = 17;
}

// The scaled height and the leadings describe a font made for one device and are not copied: a new
// copy starts with them at 0, while assignment leaves the target's old values.
TkrFont::TkrFont(const TkrFont& other) : LogFont(other.LogFont), Color(other.Color) {}

TkrFont& TkrFont::operator=(const TkrFont& other) {
  LogFont = other.LogFont;
  Color = other.Color;
  return *this;
}

TkrFont::TkrFont(const zem::ui::LogFont& logFont, Colorref color)
    : LogFont(logFont), Color(color) {}

TkrFont::TkrFont(const char* face, int height, Colorref color) : Color(color) {
  CopyStringOrEmpty(LogFont.lfFaceName, face, 31);
  LogFont.lfHeight = height;
}

void TkrFont::Describe(char* destination, int16_t n) const {
  // The face field may come from a file without its terminator.
  char face[32];
  std::memcpy(face, LogFont.lfFaceName, 31);
  face[31] = 0;
  CopyStringBounded(destination, face, n);
  AppendStringBounded(destination, " ", n);
  // Tenths of a millimetre to points, at 2.8346 points per millimetre: height -35 gives -9.92,
  // floor(-9.42) is -10, and the negation prints 10.
  double x = int16_t(LogFont.lfHeight) * 2.8346 * 0.1;
  char points[16];
  std::snprintf(points, sizeof points, "%d", -int(std::floor(x + 0.5)));
  AppendStringBounded(destination, points, n);
  AppendStringBounded(destination, TkrString(kIdPoints).c_str(), n);
  // Bold starts at weight 550, so 400 adds nothing and 700 adds the word.
  if (LogFont.lfWeight > 549) AppendStringBounded(destination, TkrString(kIdBold).c_str(), n);
  if (LogFont.lfItalic) AppendStringBounded(destination, TkrString(kIdItalic).c_str(), n);
  if (LogFont.lfUnderline) AppendStringBounded(destination, TkrString(kIdUnderlined).c_str(), n);
  if (LogFont.lfStrikeOut) AppendStringBounded(destination, TkrString(kIdStruckOut).c_str(), n);
  AppendStringBounded(destination, ", ", n);
  AppendStringBounded(destination, GetStandardColorName(IndexOfStandardColor(Color)), n);
}

void TkrFont::Read(TkrStream& stream) {
  ReadLogFont(stream, LogFont);
  uint32_t color = Color;
  ReadInt32(stream, color);
  Color = color;
}

void TkrFont::Write(TkrStream& stream) const {
  WriteLogFont(stream, LogFont);
  WriteInt32(stream, Color);
}

TkrFormat::TkrFormat() {
  // Inside a constructor the virtual call reaches this class's SetName, even while a derived
  // object is being built.
  SetName(TkrString(kIdStandardFormat).c_str());
}

TkrFormat::TkrFormat(int number, const char* name, const TkrFont& font)
    : Number(int16_t(number)), Font(font) {
  SetName(name);
}

TkrFormat::TkrFormat(const TkrFormat& other) : Number(other.Number), Font(other.Font) {
  // Takes the bytes behind the terminator too, so the copy writes the same name field as its
  // source.
  std::memcpy(Name, other.Name, sizeof Name);
}

namespace {

// The name field may come from a file without its terminator; it is kept byte
// for byte and read through a terminated copy.
struct NameText {
  explicit NameText(const char (&name)[41]) {
    std::memcpy(text, name, 40);
    text[40] = 0;
  }
  char text[41];
};

}  // namespace

void TkrFormat::GetName(char* destination, int16_t n) const {
  CopyStringBounded(destination, NameText(Name).text, n);
}

void TkrFormat::SetName(const char* text) {
  CopyStringOrEmpty(Name, text, 40);
}

void TkrFormat::Describe(char* destination, int16_t n) const {
  CopyStringBounded(destination, NameText(Name).text, n);
  AppendStringBounded(destination, " (", n);
  int used = int(std::strlen(destination));
  // The font counts its limit from its own start, so it gets only the room left: with n 40 and
  // "Standard (" taking 10, that is 30 characters. The closing bracket is dropped once the text
  // fills n.
  if (used < n) Font.Describe(destination + used, int16_t(n - used));
  AppendStringBounded(destination, ")", n);
}

void TkrFormat::Read(TkrStream& stream) {
  int32_t number = Number;
  stream.ReadInt16(number);
  Number = int16_t(number);
  stream.Read(Name, 41);
  // A field without a terminator keeps 40 characters; the bytes behind a
  // terminator stay as they were stored.
  if (std::memchr(Name, 0, 40) == nullptr) Name[40] = 0;
  Font.Read(stream);
}

void TkrFormat::Read(TkrStream& stream, int32_t version, int16_t index) {
  if (version >= kNamedVersion) {
    Read(stream);
    return;
  }
  // Older bodies store neither number nor name, so the record's place supplies both: index 2
  // becomes format 2, named after paragraph style 2.
  Number = index;
  // Write stores all 41 bytes, so the tail behind the style name must not keep remains of an
  // earlier name.
  std::memset(Name, 0, sizeof Name);
  GetParagraphStyleName(index, Name, 40);
  Font.Read(stream);
}

void TkrFormat::Write(TkrStream& stream) const {
  stream.WriteInt16(Number);
  stream.Write(Name, 41);
  Font.Write(stream);
}

}  // namespace cvn
