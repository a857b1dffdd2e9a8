// The stored tails of the text and decoration elements: what each class
// writes after the type tag and the base record of an element. The element
// classes read and write their own members through these routines; they hold
// nothing of their own and need no form.
//
// v is the version of the form body; strings are a u16 length and the bytes
// (0: no text).
//   label (-3), frame (-2):
//       1 alignment (0 left, 1 centre, 2 right), 1 line count, string text
//   multi-line text (-11):
//       1 alignment, 1 line count, 4 length n (int32), n bytes of text
//   formula (-4):
//       1 alignment, 1 line count or decimals,
//       v >= 28: 2 kind (int16: 1 multi-line, 6 single value; older: 6),
//       2 mode (int16: 0 no formula, 1 formula), mode 1 only: string formula
//   reference (-10):
//       the formula's fields, then
//       v >= 34: 4 action kind (int32: 1 text, 2 expression), string text
//       v < 34: string link expression (an action of kind 2), string (dropped)
//   line (-9):
//       2 position (0 top or left, 1 centre, 2 bottom or right; any other
//       value reads as 0), 2 thickness, 2 orientation (0 horizontal)
//   page break (-8): nothing
//   HTML command (-12): string command expression
// The writers write the newest layout.
#pragma once

#include <cstdint>

#include "runtime/krlib/kraction.h"
#include "runtime/krlib/krstream.h"

namespace cvn {

// Versions from which the tails gain a field.
constexpr int32_t kFormulaKindVersion = 28;
constexpr int32_t kReferenceActionVersion = 34;

// Alignment and line count of every text element.
struct TTextAttrs {
  uint8_t Alignment = 0;
  uint8_t LineCount = 1;

  void Read(TkrStream& stream);
  void Write(TkrStream& stream) const;
};

// The fields of a formula.
struct TFormulaTail {
  static constexpr int16_t kMultiLine = 1;
  static constexpr int16_t kSingleValue = 6;

  TFormulaTail() = default;
  // A deep copy.
  TFormulaTail(const TFormulaTail& other);
  TFormulaTail& operator=(const TFormulaTail&) = delete;
  ~TFormulaTail();

  int16_t Kind = kSingleValue;
  int16_t Mode = 0;
  // new[]; null when the formula has none.
  char* Formula = nullptr;

  // Reads kind, mode and formula; the formula held before is freed.
  void Read(TkrStream& stream, int32_t version);
  void Write(TkrStream& stream) const;
};

// The link of a reference, replacing the action's kind and text; the
// writer is the action's own Write.
void ReadReferenceLink(TkrStream& stream, int32_t version, TkrAction& action);

struct TLineTail {
  int16_t Position = 0;
  int16_t Thickness = 0;
  int16_t Orientation = 0;

  void Read(TkrStream& stream);
  void Write(TkrStream& stream) const;
};

// A little-endian int32 of a record; a failed read leaves the value.
void ReadInt32Field(TkrStream& stream, int32_t& value);
void WriteInt32Field(TkrStream& stream, int32_t value);

}  // namespace cvn
