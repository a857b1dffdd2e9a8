// Field descriptors and the record layout: the 46-byte descriptor of a table
// field, the fourteen field types with their stored sizes, where a field lies
// in a record buffer, and the raw and typed get and put on a record buffer that
// every other unit uses.
//
// TFieldDescriptor, one per field, numbered from 1 in file order:
// Offset Width Field
//      0     1 column in the default record form
//      1     1 line (bits 0-4) and page (bits 6-7 the low bits, bit 5 the third)
//      2    41 name, short string of at most 40 characters
//     43     1 size byte: stored size in the record minus 1
//     44     1 display byte: width; float: (width shl 4) or decimals;
//              enumeration: value count in the low 4 bits; 0 = not stored
//     45     1 type byte: type code in bits 0-3, flags in bits 4-7
//
// Record buffer: the stored fields (display byte nonzero) one after the other
// in descriptor order, each taking size byte + 1 bytes, integers little-endian.
// A numeric field that may be empty (flag 0x80, not a link) ends with an
// indicator byte: 0 empty, 1 holds a value.
//
// Version-1 tables keep string values in the OEM code page and floats as
// 6-byte reals; the raw get and put convert, so callers see ANSI and doubles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/bytes.h"
#include "engine/base/shortstr.h"

namespace zem {

struct TFieldDescriptor {
  uint8_t column;
  uint8_t linePage;
  uint8_t name[41];  // short string (40)
  uint8_t sizeByte;
  uint8_t displayByte;
  uint8_t typeByte;

  ShortStr Name() const;
  void SetName(const ShortStr& s);  // cut to 40 characters
  uint8_t TypeCode() const { return typeByte & 0x0F; }
  bool Stored() const { return displayByte != 0; }
  int StoredSize() const { return displayByte != 0 ? sizeByte + 1 : 0; }
};

static_assert(sizeof(TFieldDescriptor) == 46);
static_assert(offsetof(TFieldDescriptor, name) == 2);
static_assert(offsetof(TFieldDescriptor, sizeByte) == 43);
static_assert(offsetof(TFieldDescriptor, displayByte) == 44);
static_assert(offsetof(TFieldDescriptor, typeByte) == 45);

// Type codes; the letter of code t is character t + 1 of kFieldTypeLetters.
enum FieldType : uint8_t {
  kFieldChar = 0,        // C
  kFieldString = 1,      // S
  kFieldInteger = 2,     // I
  kFieldFloat = 3,       // F
  kFieldByte = 4,        // B
  kFieldYesNo = 5,       // J
  kFieldDate = 6,        // D
  kFieldMemo = 7,        // M
  kFieldEnum = 8,        // A
  kFieldAutoNumber = 9,  // N
  kFieldLink = 10,       // L
  kFieldPicture = 11,    // P
  kFieldNmLink = 12,     // R
  kFieldTime = 13,       // Z
};
inline constexpr char kFieldTypeLetters[] = "CSIFBJDMANLPRZ";

// Flags of the type byte.
inline constexpr uint8_t kFlagFormula = 0x10;
inline constexpr uint8_t kFlagRange = 0x20;
inline constexpr uint8_t kFlagFormulaNewOnly = 0x40;
inline constexpr uint8_t kFlagNullable = 0x80;

// Value kinds, also the results of GetFieldTyped.
inline constexpr int kKindString = 1;
inline constexpr int kKindNumber = 3;
inline constexpr int kKindMemo = 7;
inline constexpr int kKindBlob = 11;
inline constexpr int kKindNmLink = 12;

int FieldValueKind(uint8_t typeCode);

// Global state of the typed access (kept in the engine context).
struct FieldAccessState {
  bool lastFieldValueNullable = false;
  bool lastFieldValueIsNull = false;
};

// fields points at the descriptor array; n is 1-based and must be valid.
bool FieldHasNullByte(const TFieldDescriptor* fields, int n);
// Byte offset of field n in the record. Inline: every field read and write
// asks.
inline int FieldOffset(const TFieldDescriptor* fields, int n) {
  int offset = 0;
  for (int i = 0; i < n - 1; ++i) offset += fields[i].StoredSize();
  return offset;
}
// Bytes of the value part: size byte + 1, less the indicator byte.
int FieldValueSize(const TFieldDescriptor* fields, int n);
// Sum of the stored sizes of fields 1..count.
int RecordLengthOf(const TFieldDescriptor* fields, int count);

// The value area of the raw access holds at least 256 bytes.
inline constexpr int kValueAreaSize = 256;

// Copies the value part of field n into value (version 1: a float becomes a
// double, a string's characters go from OEM to ANSI). Nothing at all happens for
// a field that is not stored (isNull untouched).
void GetFieldRaw(int n, const uint8_t* record, uint8_t* value, int16_t version,
                 const TFieldDescriptor* fields, bool& isNull);
// The inverse: value holds the value part (a double for floats); a field with an
// indicator byte gets 0 when isNull, else 1.
void PutFieldRaw(int n, uint8_t* record, const uint8_t* value, int16_t version,
                 const TFieldDescriptor* fields, bool isNull);

// A typed value: text for kind 1, the block number for kinds 7 and 11, a double
// for kind 3.
struct TFieldValue {
  double number = 0;
  int32_t block = 0;
  ShortStr text;
};

// The value of text field n (type S) of a table of version 2 or later as a
// length byte and its characters into value (room for 256 bytes), as
// GetFieldTyped reads it: characters past the stored part read as 0. Leaves
// the last-value flags alone.
void GetFieldText(int n, const uint8_t* record, const TFieldDescriptor* fields, uint8_t* value);
// The number of a value part of number type `type` from its first 8 bytes.
double FieldAreaNumber(uint8_t type, const uint8_t* area);
// The number of field n of a number type (not C, S, M, P) as GetFieldTyped
// reads it; isNull when its indicator byte says so. Leaves the last-value
// flags alone.
double GetFieldNumber(int n, const uint8_t* record, const TFieldDescriptor* fields, int16_t version,
                      bool& isNull);
// Returns the kind and sets the last-value flags for numbers (clears them
// otherwise).
int GetFieldTyped(int n, const uint8_t* record, const TFieldDescriptor* fields, int16_t version,
                  TFieldValue& value);
// Stores text (C, S) or number (every other type; auto numbers are never stored
// here). Integer fields keep the low bytes of the value rounded with saturation.
// The indicator byte is set from the last-value flag.
void PutFieldTyped(int n, uint8_t* record, const TFieldDescriptor* fields, int16_t version,
                   const TFieldValue& value);

double LoadDouble(const uint8_t* p);
void StoreDouble(uint8_t* p, double v);

}  // namespace zem
