// Fonts and named text formats of forms and reports: `TkrFont` (a font record
// with a colour, scalable to a device) and `TkrFormat` (a numbered, named
// font), with their stream records. Sizes are page units, tenths of a
// millimetre. Making a font on a device context is the window layer's part
// (CreateScaledFont, defined with the device contexts in krlib/win/krdc.cpp).
//
// Font record, 54 bytes (in the record encoding of the streams):
// Offset Width Field
//      0     2 lfHeight (int16; negative: character height)
//      2     2 lfWidth (int16)
//      4     2 lfEscapement (int16)
//      6     2 lfOrientation (int16)
//      8     2 lfWeight (int16)
//     10     1 lfItalic
//     11     1 lfUnderline
//     12     1 lfStrikeOut
//     13     1 lfCharSet
//     14     1 lfOutPrecision
//     15     1 lfClipPrecision
//     16     1 lfQuality
//     17     1 lfPitchAndFamily
//     18    32 lfFaceName, all 32 bytes
//     50     4 colour (int32, 0x00BBGGRR)
// The first 50 bytes alone are the font-description record (ReadLogFont).
//
// Format record, 97 bytes:
// Offset Width Field
//      0     2 number (int16; 0 the standard format)
//      2    41 name, the whole field with the bytes behind its terminator;
//              a field without a terminator is cut at 40 characters
//     43    54 font record
// Form bodies before version 18 hold the font record alone (54 bytes): the
// i-th record is format number i named after paragraph style i.
#pragma once

#include <cstdint>

#include "platform/ui/logfont.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krutil.h"

namespace zem::ui {
class DC;
class Font;
}  // namespace zem::ui

namespace cvn {

class TkrStream;

constexpr int kLogFontRecordSize = 50;
constexpr int kFontRecordSize = 54;
constexpr int kFormatRecordSize = 97;

// Reading clears the whole record first; the int16 values are sign-extended.
// A failed read leaves the record partly filled and the stream's Status set.
void ReadLogFont(TkrStream& stream, zem::ui::LogFont& logFont);
void WriteLogFont(TkrStream& stream, const zem::ui::LogFont& logFont);

class TkrFont : public TkrObject {
 public:
  // The program's default font: "Arial", height -35 (3.5 mm, 10 points),
  // weight 400, clip precision 17, black.
  TkrFont();
  // Copies the font record and the colour.
  TkrFont(const TkrFont& other);
  TkrFont& operator=(const TkrFont& other);
  TkrFont(const zem::ui::LogFont& logFont, Colorref color);
  // A cleared record with the face (at most 31 characters) and the height.
  TkrFont(const char* face, int height, Colorref color);

  // The font made for the device context, its height scaled by yn / yd (the
  // x pair is not used); sets ScaledHeight and the leadings from the device's
  // metrics, converted back into page units. Leaves lfClipPrecision at 1.
  // The caller owns the result.
  zem::ui::Font* CreateScaledFont(zem::ui::DC& dc, int16_t xn, int16_t xd, int16_t yn, int16_t yd);
  // "Arial 10 pt, fett, kursiv, Schwarz": face, size in points, style words
  // and the colour's name, at most n characters.
  void Describe(char* destination, int16_t n) const;
  void Read(TkrStream& stream);
  void Write(TkrStream& stream) const;

  zem::ui::LogFont LogFont;
  Colorref Color = 0;
  int16_t ScaledHeight = 0;
  int16_t InternalLeading = 0;
  int16_t ExternalLeading = 0;
};

class TkrFormat : public TkrObject {
 public:
  // Number 0, the name "Standard", the default font.
  TkrFormat();
  // The name is cut at 40 characters.
  TkrFormat(int number, const char* name, const TkrFont& font);
  TkrFormat(const TkrFormat& other);
  TkrFormat& operator=(const TkrFormat&) = delete;

  // At most n characters of the name.
  virtual void GetName(char* destination, int16_t n) const;
  // At most 40 characters; null gives an empty name.
  virtual void SetName(const char* text);
  // "Standard (Arial 10 pt, Schwarz)", at most n characters.
  virtual void Describe(char* destination, int16_t n) const;
  // The record of the current version.
  virtual void Read(TkrStream& stream);
  // The record as a form body of the version stores it; index is the
  // record's place in the body (from 0), the number of an old format.
  void Read(TkrStream& stream, int32_t version, int16_t index);
  virtual void Write(TkrStream& stream) const;

  // The first form-body version whose formats carry number and name.
  static constexpr int32_t kNamedVersion = 18;

  int16_t Number = 0;
  char Name[41] = {};
  TkrFont Font;
};

}  // namespace cvn
