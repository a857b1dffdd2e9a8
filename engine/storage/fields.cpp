/*
 * Moves field values between a packed record buffer and C++ values, guided by an array of
 * descriptors. A field's place is the sum of the stored sizes before it, so changing one
 * descriptor shifts every field behind it. The raw get and put handle bytes, version conversion
 * and the indicator byte; the typed pair turns those bytes into text, block numbers or doubles.
 * That pair shares flags in the storage context: GetFieldTyped sets them and PutFieldTyped reads
 * one, so the order of calls decides whether a nullable number is written as empty.
 */
#include "engine/storage/fields.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/base/datum.h"
#include "engine/base/dynstr.h"
#include "engine/storage/real48.h"
#include "engine/storage/storage_context.h"
#include "platform/codepage.h"

namespace zem {

ShortStr TFieldDescriptor::Name() const {
  ShortStr s;
  // The length byte can hold up to 255 but only 40 characters follow it, so it is capped before
  // the copy.
  int n = std::min<int>(name[0], 40);
  s.assign(std::string_view(reinterpret_cast<const char*>(name + 1), size_t(n)));
  return s;
}

void TFieldDescriptor::SetName(const ShortStr& s) {
  // Clearing all 41 bytes first leaves no remains of a longer old name behind a shorter new one.
  std::memset(name, 0, sizeof name);
  int n = std::min(s.len(), 40);
  name[0] = uint8_t(n);
  std::memcpy(name + 1, s.data(), size_t(n));
}

int FieldValueKind(uint8_t typeCode) {
  // Indexed by type code: date, time, enumeration and the other numeric types all share kind 3.
  // Codes 14 and 15 have no type and answer themselves.
  static const uint8_t kKinds[16] = {1, 1, 3, 3, 3, 3, 3, 7, 3, 3, 3, 11, 12, 3, 14, 15};
  return kKinds[typeCode & 15];
}

double LoadDouble(const uint8_t* p) {
  uint64_t bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Stored little-endian: the bytes are the value's own.
    std::memcpy(&bits, p, 8);
  } else {
    // Byte 7 is the most significant, so it is shifted in first.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  }
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

void StoreDouble(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &bits, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(bits >> (8 * i));
  }
}

bool FieldHasNullByte(const TFieldDescriptor* fields, int n) {
  const TFieldDescriptor& f = fields[n - 1];
  // The nullable flag counts only for numeric types other than links; on a string or memo it
  // reserves no byte.
  return FieldValueKind(f.TypeCode()) == kKindNumber && (f.typeByte & kFlagNullable) &&
         f.TypeCode() != kFieldLink;
}

int FieldValueSize(const TFieldDescriptor* fields, int n) {
  // A nullable integer with size byte 2 takes 3 bytes in the record: 2 for the value and 1 for the
  // indicator.
  return fields[n - 1].sizeByte + 1 - (FieldHasNullByte(fields, n) ? 1 : 0);
}

int RecordLengthOf(const TFieldDescriptor* fields, int count) {
  // The offset of the field after the last one is the whole length; descriptor count + 1 itself is
  // never read.
  return FieldOffset(fields, count + 1);
}

void GetFieldRaw(int n, const uint8_t* record, uint8_t* value, int16_t version,
                 const TFieldDescriptor* fields, bool& isNull) {
  const TFieldDescriptor& f = fields[n - 1];
  if (!f.Stored()) return;
  const uint8_t* p = record + FieldOffset(fields, n);
  int size = FieldValueSize(fields, n);
  bool hasNull = FieldHasNullByte(fields, n);
  if (version < 2 && f.TypeCode() == kFieldFloat) {
    uint8_t r[6] = {};
    // The zeroed buffer covers a value part shorter than 6 bytes, and the cap keeps a longer one
    // from overrunning it.
    std::memcpy(r, p, size_t(std::min(size, 6)));
    StoreDouble(value, Real48ToDouble(r));
  } else {
    CopyBytes(value, p, size_t(size));
    // The length byte may claim more than the field holds, so the conversion stops at the size - 1
    // characters that were copied.
    if (version < 2 && f.TypeCode() == kFieldString && size > 1)
      platform::OemToAnsiBuffer(reinterpret_cast<char*>(value + 1),
                                size_t(std::min(size - 1, int(value[0]))));
  }
  // The indicator lies directly behind the value part. Without one, p[size] already belongs to the
  // next field or lies past the record, so hasNull is tested first.
  isNull = hasNull && p[size] == 0;
}

void PutFieldRaw(int n, uint8_t* record, const uint8_t* value, int16_t version,
                 const TFieldDescriptor* fields, bool isNull) {
  const TFieldDescriptor& f = fields[n - 1];
  if (!f.Stored()) return;
  uint8_t* p = record + FieldOffset(fields, n);
  int size = FieldValueSize(fields, n);
  if (version < 2 && f.TypeCode() == kFieldFloat) {
    uint8_t r[6];
    DoubleToReal48(LoadDouble(value), r);
    std::memcpy(p, r, size_t(std::min(size, 6)));
  } else {
    CopyBytes(p, value, size_t(size));
    // Converted in the record after the copy, which leaves the caller's value in ANSI.
    if (version < 2 && f.TypeCode() == kFieldString && size > 1)
      platform::AnsiToOemBuffer(reinterpret_cast<char*>(p + 1),
                                size_t(std::min(size - 1, int(p[0]))));
  }
  // Written only where the field has an indicator; otherwise this would overwrite the first byte
  // of the next field.
  if (FieldHasNullByte(fields, n)) p[size] = isNull ? 0 : 1;
}

void GetFieldText(int n, const uint8_t* record, const TFieldDescriptor* fields, uint8_t* value) {
  const TFieldDescriptor& f = fields[n - 1];
  if (!f.Stored()) {
    value[0] = 0;
    return;
  }
  const uint8_t* p = record + FieldOffset(fields, n);
  int length = p[0];
  // With size byte 4 and a length byte of 10, 4 characters are copied and the other 6 become
  // zeros; the length stays 10.
  int stored = std::min(length, int(f.sizeByte));
  value[0] = uint8_t(length);
  std::memcpy(value + 1, p + 1, size_t(stored));
  if (length > stored) std::memset(value + 1 + stored, 0, size_t(length - stored));
}

// The number of a value part of a number type: its first 8 bytes in area.
double FieldAreaNumber(uint8_t type, const uint8_t* area) {
  switch (type) {
    case kFieldInteger:
    case kFieldTime:
      // Signed: the bytes FF FF read as -1.
      return LoadI16(area);
    case kFieldByte:
    case kFieldYesNo:
    case kFieldEnum:
      return area[0];
    case kFieldAutoNumber:
    case kFieldLink:
      return LoadI32(area);
    case kFieldFloat:
      return LoadDouble(area);
    case kFieldDate: {
      int32_t d = LoadI32(area);
      // A packed 0 skips the conversion and stays 0.
      return d == 0 ? 0 : PackedToDayNumber(d);
    }
    default:
      return 0;
  }
}

int GetFieldTyped(int n, const uint8_t* record, const TFieldDescriptor* fields, int16_t version,
                  TFieldValue& value) {
  FieldAccessState& st = StorageCtx().fieldAccess;
  const TFieldDescriptor& f = fields[n - 1];
  uint8_t type = f.TypeCode();
  // The work area starts zeroed, so a value part narrower than its type reads
  // its missing bytes as 0. A text's length byte may reach anywhere in the
  // area; every other type reads at most its first 8 bytes.
  uint8_t area[kValueAreaSize + 8];
  std::memset(area, 0, 16);
  bool isNull = false;
  GetFieldRaw(n, record, area, version, fields, isNull);
  if (type == kFieldString) {
    // Zeros from where the copied part ends up to the end of the text.
    size_t copied = std::max<size_t>(f.Stored() ? size_t(FieldValueSize(fields, n)) : 0, 16);
    // With size byte 20 the copied part is 21 bytes; a length byte of 30 makes end 31, so bytes 21
    // to 30 are cleared. Without this the text would pick up uninitialised stack bytes.
    size_t end = size_t(area[0]) + 1;
    if (end > copied) std::memset(area + copied, 0, end - copied);
  }
  // Cleared ahead of the switch because the text, memo and picture cases return from inside it.
  st.lastFieldValueNullable = false;
  st.lastFieldValueIsNull = false;
  switch (type) {
    case kFieldChar:
      value.text.clear();
      if (area[0] != 0) value.text += char(area[0]);
      return kKindString;
    case kFieldString:
      std::memcpy(value.text.pascal(), area, size_t(area[0]) + 1);
      return kKindString;
    case kFieldMemo:
      // Memo fields with size byte 1 keep a 16-bit block number, the others a 32-bit one.
      value.block = f.sizeByte == 1 ? int32_t(LoadU16(area)) : LoadI32(area);
      return kKindMemo;
    case kFieldPicture:
      value.block = LoadI32(area);
      return kKindBlob;
    default:
      break;
  }
  st.lastFieldValueNullable = FieldHasNullByte(fields, n);
  st.lastFieldValueIsNull = st.lastFieldValueNullable && isNull;
  value.number = FieldAreaNumber(type, area);
  return kKindNumber;
}

double GetFieldNumber(int n, const uint8_t* record, const TFieldDescriptor* fields, int16_t version,
                      bool& isNull) {
  const TFieldDescriptor& f = fields[n - 1];
  uint8_t type = f.TypeCode();
  isNull = false;
  if (!f.Stored()) return 0;
  // Old floats need the 6-byte real conversion, so they go through GetFieldRaw; all other types
  // are read directly below.
  if (version < 2 && type == kFieldFloat) {
    uint8_t area[kValueAreaSize + 8];
    std::memset(area, 0, 16);
    GetFieldRaw(n, record, area, version, fields, isNull);
    return FieldAreaNumber(type, area);
  }
  // Only the first 8 bytes of the value part count.
  const uint8_t* p = record + FieldOffset(fields, n);
  int size = FieldValueSize(fields, n);
  // Zeroed so that a value part narrower than its type reads its missing high bytes as 0.
  uint8_t area[8] = {};
  std::memcpy(area, p, size_t(std::min(size, 8)));
  isNull = FieldHasNullByte(fields, n) && p[size] == 0;
  return FieldAreaNumber(type, area);
}

void PutFieldTyped(int n, uint8_t* record, const TFieldDescriptor* fields, int16_t version,
                   const TFieldValue& value) {
  const TFieldDescriptor& f = fields[n - 1];
  uint8_t area[kValueAreaSize + 8] = {};
  switch (f.TypeCode()) {
    case kFieldChar:
      area[0] = value.text.empty() ? 0 : value.text.at(1);
      break;
    case kFieldString: {
      // The size byte equals the greatest text length, since the length byte takes up the
      // remaining stored byte. Longer text is cut.
      int len = std::min(value.text.len(), int(f.sizeByte));
      area[0] = uint8_t(len);
      std::memcpy(area + 1, value.text.data(), size_t(len));
      break;
    }
    case kFieldFloat:
      StoreDouble(area, value.number);
      break;
    case kFieldDate:
      StoreU32(area, uint32_t(DayNumberToPacked(RealToLongSaturated(value.number))));
      break;
    case kFieldAutoNumber:
      return;  // auto numbers are given only when a record is appended
    default:
      // The value part keeps the low bytes: 70000 in an int16 field is 4464.
      StoreU32(area, uint32_t(RealToLongSaturated(value.number)));
      break;
  }
  // The flag is whatever the last GetFieldTyped or other writer left. While it is set, a nullable
  // field is marked empty whatever number is passed, so a caller storing a fresh value must see
  // that it is cleared.
  bool isNull = FieldHasNullByte(fields, n) && StorageCtx().fieldAccess.lastFieldValueIsNull;
  PutFieldRaw(n, record, area, version, fields, isNull);
}

}  // namespace zem
