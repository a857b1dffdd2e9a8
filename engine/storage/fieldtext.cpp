// Field values as text: formatting a stored value for display and parsing a
// user's text into a record, both independent of the process locale.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/base/datum.h"
#include "engine/base/dynstr.h"
#include "engine/base/uppercas.h"
#include "engine/storage/real48.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

// The decimal conversion of the run-time library: sign, digits, optional
// fraction and exponent, nothing after them. Answers 0, or the 1-based position
// of the first character that does not fit.
int ValDecimal(std::string_view s, double& value) {
  // Set first, so every error return leaves 0 in value.
  value = 0;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits on either side of the point count together: "5." and ".5" pass, while "." fails at
  // position 2.
  if (digits == 0) return int(i + 1);
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t expDigits = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++expDigits;
    // An exponent sign without digits is reported just after it: "1e" gives 3 and "1e+" gives 4.
    if (expDigits == 0) return int(std::min(j, s.size()) + 1);
    i = j;
  }
  if (i < s.size()) return int(i + 1);
  // from_chars accepts a leading minus but no plus. Reading s[0] is fine here because at least one
  // digit was found.
  std::string_view num = s.substr(s[0] == '+' ? 1 : 0);
  double v = 0;
  auto res = std::from_chars(num.data(), num.data() + num.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Too small underflows to 0; too large is an error at its end.
    bool tiny =
        num.find("e-") != std::string_view::npos || num.find("E-") != std::string_view::npos;
    // "1e400" answers 6, one past its last character.
    if (!tiny) return int(s.size() + 1);
    v = 0;
  } else if (res.ec != std::errc()) {
    return 1;
  }
  value = v;
  return 0;
}

ShortStr FormatFixed(double v, int decimals) {
  return ShortStr(FixedText(v, decimals));
}

ShortStr FormatFloat(double v, int nibble) {
  // Nibble 1 does not mean one decimal: it stands for up to nine, with trailing zeros dropped but
  // at least one digit kept after the point. So 2.5 gives "2.5" and 3 gives "3.0".
  if (nibble != 1) return FormatFixed(v, nibble);
  ShortStr s = FormatFixed(v, 9);
  // Zeros are cut only behind a point; otherwise "100" would shrink to "1".
  if (s.view().find('.') != std::string_view::npos) {
    while (s.len() > 0 && s.at(s.len()) == '0') s.setLen(s.len() - 1);
  }
  if (s.len() > 0 && s.at(s.len()) == '.') s += '0';
  return s;
}

ShortStr IntText(int64_t v) {
  return ShortStr(std::to_string(v));
}

// The text of a field's value part; blankNulls replaces an empty numeric
// field's text by blanks.
ShortStr FieldText(const TZemTable& t, int n, const uint8_t* record, const TFieldDescriptor* fields,
                   bool forDisplay) {
  const TFieldDescriptor& f = fields[n - 1];
  // Zeroed because GetFieldRaw leaves it untouched for a field that is not stored, which then
  // formats as 0 or as empty text.
  uint8_t area[kValueAreaSize + 8] = {};
  bool isNull = false;
  GetFieldRaw(n, record, area, t.version, fields, isNull);
  ShortStr s;
  switch (f.TypeCode()) {
    case kFieldChar:
      if (area[0] != 0) s += char(area[0]);
      break;
    case kFieldString:
      s = ShortStr::FromPascal(area);
      break;
    case kFieldInteger:
      s = IntText(LoadI16(area));
      break;
    case kFieldByte:
      s = IntText(area[0]);
      break;
    case kFieldAutoNumber:
    case kFieldLink:
      s = IntText(LoadI32(area));
      break;
    case kFieldFloat:
      s = FormatFloat(LoadDouble(area), f.displayByte & 15);
      break;
    case kFieldYesNo:
      s = area[0] == 0 ? "Nein" : "Ja";
      break;
    case kFieldDate:
      s = PackedToDateText(LoadI32(area));
      break;
    case kFieldMemo:
      // Only the presence of a memo is shown: block number 0 means there is none and gives an
      // empty text.
      if ((f.sizeByte == 1 ? uint32_t(LoadU16(area)) : LoadU32(area)) != 0) s = "Memo";
      break;
    case kFieldPicture:
      if (LoadU32(area) != 0) s = "Bild";
      break;
    case kFieldEnum:
      s = EnumerationValueText(n, area[0], t);
      break;
    case kFieldTime:
      if (!(forDisplay && isNull)) s = MinutesToTimeText(LoadU16(area));
      break;
    default:
      break;
  }
  // Overwriting instead of clearing keeps the text's length, so an empty integer holding 0 becomes
  // one blank.
  if (forDisplay && isNull)
    for (int i = 1; i <= s.len() && i <= 15; ++i) s.at(i) = ' ';
  return s;
}

// Stores an int32 in the value part of field n (its low bytes) or a double.
void StoreNumber(int n, uint8_t* record, const TZemTable& t, const TFieldDescriptor* fields,
                 double number, bool isNull) {
  uint8_t area[kValueAreaSize + 8] = {};
  if (fields[n - 1].TypeCode() == kFieldFloat)
    StoreDouble(area, number);
  else
    StoreU32(area, uint32_t(RealToLongSaturated(number)));
  PutFieldRaw(n, record, area, t.version, fields, isNull);
}

}  // namespace

ShortStr FormatFieldValue(const TZemTable& t, int n, const uint8_t* record,
                          const TFieldDescriptor* fields) {
  return FieldText(t, n, record, fields, true);
}

// Answers 0 on success, otherwise an error position or code. On failure a nullable field keeps its
// old content, while other numeric fields are still written. The caller's text may come back
// changed, since the number types edit it in place.
int ParseFieldValue(const TZemTable& t, int n, uint8_t* record, const TFieldDescriptor* fields,
                    ShortStr& text) {
  const TFieldDescriptor& f = fields[n - 1];
  // True only for numeric types, so blanks typed into a character or string field are stored as
  // text.
  bool nullable = FieldHasNullByte(fields, n);
  int p = 1;
  while (p <= text.len() && text.at(p) == ' ') ++p;
  uint8_t area[kValueAreaSize + 8] = {};

  // A field that may be empty takes an all-blank text as empty.
  if (nullable && p > text.len()) {
    PutFieldRaw(n, record, area, t.version, fields, true);
    return 0;
  }
  // Takes up to count characters from the first nonblank one. p - 1 may equal the text's length,
  // which gives an empty string, but must not exceed it.
  auto from = [&](int count) { return ShortStr(text.view().substr(size_t(p - 1), size_t(count))); };

  int status = 0;
  double number = 0;
  switch (f.TypeCode()) {
    case kFieldChar:
      area[0] = text.empty() ? 0 : text.at(1);
      PutFieldRaw(n, record, area, t.version, fields, false);
      return 0;
    case kFieldString: {
      // Uses the whole text, not the part from p on, so leading blanks are kept; what exceeds the
      // field is cut.
      int len = std::min(text.len(), int(f.sizeByte));
      area[0] = uint8_t(len);
      std::memcpy(area + 1, text.data(), size_t(len));
      PutFieldRaw(n, record, area, t.version, fields, false);
      return 0;
    }
    case kFieldInteger:
    case kFieldFloat:
    case kFieldByte:
    case kFieldAutoNumber:
    case kFieldLink: {
      for (int i = 1; i <= text.len(); ++i)
        if (text.at(i) == ',') text.at(i) = '.';
      while (text.len() >= p && text.at(text.len()) > '9') text.setLen(text.len() - 1);
      // Commas now count as decimal points and trailing characters above '9' are gone, so "12,5kg"
      // is read as 12.5. That trimming stops at p, which keeps from() within the text. The error
      // position counts from the first nonblank character, not from the start of the text.
      status = ValDecimal(from(15).view(), number);
      if (status != 0) number = 0;
      break;
    }
    case kFieldYesNo:
      if (text.empty()) {
        status = 1;
      } else {
        // Everything that does not begin with N or n counts as yes.
        number = UpperCharGerman(text.at(1)) == 'N' ? 0 : 1;
      }
      break;
    case kFieldDate: {
      int32_t packed = 0;
      if (DateTextToPacked(from(10), packed) != 0) status = 44;
      std::memset(area, 0, 8);
      StoreU32(area, uint32_t(packed));
      // A field that cannot be empty is written even after a failed conversion, with whatever
      // packed then holds, and the error is still returned.
      if (status != 0 && nullable) return status;
      PutFieldRaw(n, record, area, t.version, fields, false);
      return status;
    }
    case kFieldEnum:
      // A single character with code 0 to 15, or 255, is the stored value itself rather than a
      // name to look up.
      if (text.len() == 1 && (text.at(1) <= 15 || text.at(1) == 255))
        number = text.at(1);
      else
        number = EnumerationValueIndex(n, t, text);
      break;
    case kFieldTime: {
      uint16_t minutes = 0;
      status = TimeTextToMinutes(from(5), minutes);
      number = minutes;
      break;
    }
    default:
      // Memo and picture fields keep their block links; n:m links have no
      // storage.
      return 0;
  }
  // A value that does not parse leaves a field that may be empty as it was.
  if (status != 0 && nullable) return status;
  StoreNumber(n, record, t, fields, number, false);
  return status;
}

const ShortStr& FieldTypeCode(const TZemTable& t, int n, int width) {
  // The result refers to a buffer in the storage context, so the next call overwrites it; copy it
  // to keep it.
  ShortStr& out = StorageCtx().tables.typeCodeBuffer;
  const TFieldDescriptor& f = t.Field(n);
  out.clear();
  uint8_t code = f.TypeCode();
  out += code < 14 ? kFieldTypeLetters[code] : '?';
  if (code == kFieldString) {
    char buf[8];
    // A string's size is right-aligned in three places: size byte 20 gives "S 20".
    std::snprintf(buf, sizeof buf, "%3d", f.sizeByte);
    out += std::string_view(buf);
  }
  if (width != 0) StrPadRightVisible(out, width, ' ');
  return out;
}

// Modes 3 and 4 deliver the text, 1 and 2 the number. A null record means the table's own record
// buffer. The text modes show an empty numeric field by its stored value instead of blanks.
bool GetRecordFieldValue(const TZemTable& t, const uint8_t* record, int n, int mode,
                         TRecordFieldResult& out, char* textOut, int capacity) {
  if (!record) record = t.recordBuffer.data();
  const TFieldDescriptor* fields = t.Fields();
  const TFieldDescriptor& f = fields[n - 1];
  if (mode == 3 || mode == 4) {
    if (!record) return false;
    ShortStr s = FieldText(t, n, record, fields, false);
    out.text = s;
    out.length = s.len();
    if (mode == 3 && textOut && capacity > 0) {
      // One byte is reserved for the terminator. With capacity 5, a text of 10 characters is cut
      // to 4 in textOut, while out.length still says 10.
      int len = std::min(s.len(), capacity - 1);
      std::memcpy(textOut, s.data(), size_t(len));
      textOut[len] = 0;
    }
    return true;
  }
  if (mode != 1 && mode != 2) return false;  // a caller's programming error
  out.length = 0;
  uint8_t type = f.TypeCode();
  // Strings, n:m links and unknown type codes have no numeric form.
  if (type == kFieldString || type == kFieldNmLink || type > kFieldTime || !record) return false;
  const uint8_t* p = record + FieldOffset(fields, n);
  int size = FieldValueSize(fields, n);
  uint8_t v[8] = {};
  // At most 8 bytes are taken, and a narrower value part is filled up with zeros, so a 2-byte memo
  // block number loads correctly as 32 bits.
  std::memcpy(v, p, size_t(std::clamp(size, 0, 8)));
  double d = 0;
  switch (type) {
    case kFieldChar:
    case kFieldByte:
    case kFieldYesNo:
    case kFieldEnum:
      d = v[0];
      break;
    case kFieldInteger:
    case kFieldTime:
      d = LoadI16(v);
      break;
    case kFieldFloat:
      d = t.version < 2 ? Real48ToDouble(v) : LoadDouble(v);
      break;
    default:  // D, M, N, L, P
      // A date comes out in its packed form here, unlike GetFieldTyped, which turns it into a day
      // number.
      d = LoadI32(v);
      break;
  }
  out.number = d;
  out.intValue = RealToLongSaturated(d);
  return true;
}

}  // namespace zem
