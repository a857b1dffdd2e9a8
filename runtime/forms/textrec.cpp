/*
 * Moves the class-specific end of an element record between a stream and plain structs, field by
 * field. Reading and writing share one order, so a field added to one side must be added to the
 * other. Older versions are handled in reading only: a field the record lacks gets a default.
 */
#include "runtime/forms/textrec.h"

#include "runtime/krlib/krstring.h"

namespace cvn {

void ReadInt32Field(TkrStream& stream, int32_t& value) {
  uint8_t b[4];
  stream.Read(b, 4);
  if (stream.Status != 0) return;
  // Built byte by byte, so the host's byte order does not matter: 2C 01 00 00 gives 300.
  value =
      int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

void WriteInt32Field(TkrStream& stream, int32_t value) {
  uint32_t v = uint32_t(value);
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  stream.Write(b, 4);
}

void TTextAttrs::Read(TkrStream& stream) {
  stream.Read(&Alignment, 1);
  stream.Read(&LineCount, 1);
}

void TTextAttrs::Write(TkrStream& stream) const {
  stream.Write(&Alignment, 1);
  stream.Write(&LineCount, 1);
}

TFormulaTail::TFormulaTail(const TFormulaTail& other)
    : Kind(other.Kind), Mode(other.Mode), Formula(NewStringCopy(other.Formula)) {}

TFormulaTail::~TFormulaTail() {
  DeleteStringArray(Formula);
}

void TFormulaTail::Read(TkrStream& stream, int32_t version) {
  DeleteStringArray(Formula);
  Formula = nullptr;
  int32_t value = kSingleValue;
  // An older record has no kind, and the preset kSingleValue stands.
  if (version >= kFormulaKindVersion) stream.ReadInt16(value);
  Kind = int16_t(value);
  value = 0;
  stream.ReadInt16(value);
  Mode = int16_t(value);
  if (Mode == 1) Formula = stream.ReadString();
}

void TFormulaTail::Write(TkrStream& stream) const {
  stream.WriteInt16(Kind);
  stream.WriteInt16(Mode);
  if (Mode == 1) stream.WriteString(Formula);
}

void ReadReferenceLink(TkrStream& stream, int32_t version, TkrAction& action) {
  if (version >= kReferenceActionVersion) {
    action = TkrAction(stream);
    return;
  }
  action = TkrAction(TkrAction::Expression, nullptr);
  action.ActionText.Adopt(stream.ReadString());
  // The action has no place for the second string, but it must be read to bring the stream to the
  // next record.
  DeleteStringArray(stream.ReadString());
}

void TLineTail::Read(TkrStream& stream) {
  int32_t position = 0, thickness = 0, orientation = 0;
  stream.ReadInt16(position);
  stream.ReadInt16(thickness);
  stream.ReadInt16(orientation);
  Position = position >= 0 && position <= 2 ? int16_t(position) : 0;
  Thickness = int16_t(thickness);
  Orientation = int16_t(orientation);
}

void TLineTail::Write(TkrStream& stream) const {
  stream.WriteInt16(Position);
  stream.WriteInt16(Thickness);
  stream.WriteInt16(Orientation);
}

}  // namespace cvn
