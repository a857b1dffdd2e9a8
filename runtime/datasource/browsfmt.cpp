/*
 * Holds the columns of a table view, stores them in a stream and gets their cell texts from the
 * engine. Each column is a field or expression with a title, a width and decimals. Prepare
 * compiles it to token code for a table cursor, and GetValueText then uses that code, so Prepare
 * must come first. TBrowserFormat keeps the columns in order together with the font.
 */
#include "runtime/datasource/browsfmt.h"

#include <cstdio>
#include <cstring>

#include "runtime/krlib/krfont.h"
#include "runtime/krlib/krstring.h"
#include "zemcore.h"

namespace cvn {

namespace {

int16_t ReadInt16Value(TkrStream& stream, int16_t fallback) {
  int32_t value = fallback;
  stream.ReadInt16(value);
  return int16_t(value);
}

// The engine's token code holds at most 255 bytes behind its length byte.
constexpr int kCodeSize = 256;
constexpr int kSpecMax = 255;

}  // namespace

TBrowserColumn::TBrowserColumn(const char* name, int16_t width, int16_t decimals, const char* title)
    : Width(width), Decimals(decimals), Title(NewStringCopy(title)), Name(NewStringCopy(name)) {}

// Reads in the order in which Write stores: title, name, width, decimals. Changing one side alone
// makes stored formats unreadable.
TBrowserColumn::TBrowserColumn(TkrStream& stream, int16_t) {
  Title = stream.ReadString();
  Name = stream.ReadString();
  Width = ReadInt16Value(stream, 0);
  Decimals = ReadInt16Value(stream, -1);
}

TBrowserColumn::~TBrowserColumn() {
  delete[] Code;
  DeleteStringArray(Title);
  DeleteStringArray(Name);
}

void TBrowserColumn::Write(TkrStream& stream) {
  stream.WriteString(Title);
  stream.WriteString(Name);
  stream.WriteInt16(Width);
  stream.WriteInt16(Decimals);
}

// The buffer must hold 256 characters. With 2 decimals a field Preis gives "$Preis:0:2", and an
// expression A+B of kind 3 gives "(A+B):0:2". Negative decimals leave the number part out.
bool FormatBrowserColumnSpec(char* buffer, const char* field, int16_t kind, const char* name,
                             int16_t decimals) {
  if (name == nullptr) name = "";
  int n;
  if (field != nullptr)
    n = decimals >= 0 ? std::snprintf(buffer, kSpecMax + 1, "$%s:0:%hd", field, decimals)
                      : std::snprintf(buffer, kSpecMax + 1, "$%s", field);
  else if (kind == 3)
    n = decimals >= 0 ? std::snprintf(buffer, kSpecMax + 1, "(%s):0:%hd", name, decimals)
                      : std::snprintf(buffer, kSpecMax + 1, "(%s)", name);
  else
    n = decimals >= 0 ? std::snprintf(buffer, kSpecMax + 1, "%s:0:%hd ", name, decimals)
                      : std::snprintf(buffer, kSpecMax + 1, "%s ", name);
  // snprintf returns the length the full text needs, so a value above 255 means it was cut off.
  return n >= 0 && n <= kSpecMax;
}

int16_t TBrowserColumn::Prepare(int8_t cursor) {
  // The old code goes first, so after a failed Prepare Code is null and GetValueText gives an
  // empty text instead of values from an old expression.
  delete[] Code;
  Code = nullptr;
  const char* name = Name ? Name : "";
  int16_t kind = 0;
  int64_t relations = 0;
  int16_t result = ZemAnalizeExpression(cursor, name, &kind, &relations);
  if (result != 0) return result;
  // A field of the table is named by the engine's field reference to that
  // field number.
  int16_t fieldNo = kind == 1 ? ZemTableGetFieldNo(cursor, name) : int16_t(0);
  ZemFieldSpec field{};
  bool isField = fieldNo >= 1 && ZemTableGetFieldSpec(cursor, fieldNo, &field) == 0;
  // A name that fills the whole array would otherwise have no end for the text formatting below.
  field.name[sizeof field.name - 1] = 0;
  char spec[kSpecMax + 1];
  if (!FormatBrowserColumnSpec(spec, isField ? field.name : nullptr, kind, name, Decimals))
    return -1;
  uint8_t code[kCodeSize] = {};
  result = ZemTokenize(cursor, code, spec);
  if (result != 0) return result;
  // The length byte counts unsigned: a code of 128 bytes or more keeps its
  // length.
  int length = code[0];
  // One byte more for the length byte itself: a code of 200 bytes takes 201.
  Code = new uint8_t[length + 1];
  std::memcpy(Code, code, size_t(length) + 1);
  return 0;
}

int16_t TBrowserColumn::GetValueText(int8_t cursor, char* buffer, int16_t length) {
  if (buffer == nullptr || length < 0) return 0;
  // Written even for length 0, so the buffer needs room for at least one character.
  buffer[0] = '\0';
  if (Code == nullptr) return 0;
  return ZemTableGetBrowserCol(cursor, reinterpret_cast<const char*>(Code), buffer, length);
}

TBrowserFormat::TBrowserFormat() : TkrCollection(10, 10) {}

TBrowserFormat::TBrowserFormat(TkrStream& stream, int16_t version) : TkrCollection(10, 10) {
  ReadLogFont(stream, Font);
  // After a failed font the stream position means nothing, so no columns are read.
  if (stream.Status == 0) ReadColumns(stream, version);
}

// For streams without a font, as WriteColumns stores them; the bool only selects this constructor.
TBrowserFormat::TBrowserFormat(TkrStream& stream, int16_t version, bool) : TkrCollection(10, 10) {
  ReadColumns(stream, version);
}

TBrowserFormat::~TBrowserFormat() = default;

void TBrowserFormat::ReadColumns(TkrStream& stream, int16_t version) {
  int32_t count = 0;
  stream.ReadInt16(count);
  if (stream.Status != 0) return;
  for (int32_t i = 0; i < count; i++) {
    auto* column = new TBrowserColumn(stream, version);
    if (stream.Status != 0) {
      // Not yet in the collection, so it must be deleted here. The columns read before it stay.
      delete column;
      return;
    }
    Insert(column);
  }
}

void TBrowserFormat::Write(TkrStream& stream) {
  WriteLogFont(stream, Font);
  WriteColumns(stream);
}

void TBrowserFormat::WriteColumns(TkrStream& stream) {
  // Stored as a 16-bit number, which ReadColumns uses to know how many columns follow.
  stream.WriteInt16(Count);
  for (int32_t i = 0; i < Count; i++) ColumnAt(i)->Write(stream);
}

bool TBrowserFormat::GetColumnInfo(int32_t index, char* name, int16_t nameLength, int16_t& width,
                                   int16_t& decimals, char* title, int16_t titleLength) {
  // On false none of the outputs is written. A null name or title just skips that text.
  if (index < 0 || index >= Count) return false;
  TBrowserColumn* column = ColumnAt(index);
  if (name != nullptr && nameLength >= 0) CopyStringOrEmpty(name, column->Name, nameLength);
  if (title != nullptr && titleLength >= 0) CopyStringOrEmpty(title, column->Title, titleLength);
  width = column->Width;
  decimals = column->Decimals;
  return true;
}

}  // namespace cvn
