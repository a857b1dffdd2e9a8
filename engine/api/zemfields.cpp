// Field exports: a cursor's record as field texts, numbers and raw images,
// field descriptions, formulas set through a cursor, key texts and auto
// numbers, and the link text of a linked record.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/api/api_context.h"
#include "engine/api/field_values.h"
#include "engine/api/frame.h"
#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/base/stacklib.h"
#include "engine/language/browser_column.h"
#include "engine/language/formulas.h"
#include "engine/language/tokenizer.h"
#include "engine/language/tokens.h"
#include "engine/language/zem02.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"
#include "zemcore.h"

namespace zem {

namespace {

ShortStr TextIn(const char* text, size_t limit = 255) {
  if (!text) return ShortStr();
  return ShortStr(std::string_view(text, strnlen(text, limit)));
}

TZemTable& RelationOf(const TTableCursor& c) {
  return *Relation(c.relation);
}

// The cursor's record buffer, of its relation's record length.
uint8_t* CursorRecord(TTableCursor& c) {
  TZemTable& t = RelationOf(c);
  size_t n = size_t(std::max<int16_t>(t.recordLength, 0));
  if (c.recordBuffer.size() < n) c.recordBuffer.resize(n, 0);
  return c.recordBuffer.data();
}

uint8_t* RelationRecord(TZemTable& t) {
  size_t n = size_t(std::max<int16_t>(t.recordLength, 0));
  if (t.recordBuffer.size() < n) t.recordBuffer.resize(n, 0);
  return t.recordBuffer.data();
}

// The record a named field is read from: the cursor's own buffer for its
// relation's fields, the linked relation's current record otherwise.
const uint8_t* RecordOfField(TTableCursor& c, const TNamedField& f) {
  return f.relation == c.relation ? CursorRecord(c) : RelationRecord(*Relation(f.relation));
}

int VisibleCount(const TZemTable& t) {
  return CountVisibleFields(t, t.fieldCount);
}

// The field number of visible ordinal k, 0 outside 1..visible fields.
int FieldOfOrdinal(const TZemTable& t, int k) {
  if (k < 1) return 0;
  const int n = std::min<int>(t.fieldCount, int(t.fields.size()));
  for (int i = 1; i <= n; ++i)
    if (IsVisibleFieldDesc(t.Field(i)) && --k == 0) return i;
  return 0;
}

// Evaluates the relation's formulas on the cursor's buffer: as for a stored
// record while the cursor edits, else as for a new record. Answers whether
// the formulas had the locks of what they read.
bool EvaluateOnCursor(TTableCursor& c) {
  PutCursorStateWithoutRange(c);
  const bool held = EvaluateFieldFormulas(c.relation, c.editing > 0) != kNetLockingError;
  TakeCursorState(c);
  return held;
}

void CopyOut(const ShortStr& s, char* dest, int16_t maxLen) {
  CopyToCallerBuffer(s.view(), dest, maxLen);
}

// ---- The texts of a field description ----

void PutSpecText(char* dest, size_t size, std::string_view text) {
  std::memset(dest, 0, size);
  std::memcpy(dest, text.data(), std::min(text.size(), size - 1));
}

// "NAME(TARGET)": the text between the parentheses, empty without them.
std::string_view ParenthesisedPart(std::string_view name) {
  size_t open = name.find('(');
  if (open == std::string_view::npos) return {};
  size_t close = name.find(')', open + 1);
  return name.substr(open + 1,
                     close == std::string_view::npos ? std::string_view::npos : close - open - 1);
}

ShortStr EnumerationText(const TZemTable& t, int n) {
  std::string text;
  for (const TEnumerationEntry& e : t.enumerations) {
    if (e.fieldNo != n) continue;
    for (int i = 0; i < e.count && i < int(e.values.size()); ++i) {
      if (i > 0) text += ',';
      std::string value = e.values[size_t(i)].str();
      std::replace(value.begin(), value.end(), ' ', '_');
      text += value;
    }
    break;
  }
  return ShortStr(std::string_view(text).substr(0, std::min<size_t>(text.size(), 255)));
}

// A bound of a value range as field n shows it.
ShortStr RangeBoundText(const TZemTable& t, int n, double value) {
  std::vector<uint8_t> record(size_t(std::max<int16_t>(t.recordLength, 0)), 0);
  TFieldValue v;
  v.number = value;
  FieldAccessState& flags = Ctx().fieldAccess;
  const FieldAccessState saved = flags;
  flags.lastFieldValueIsNull = false;
  PutFieldTyped(n, record.data(), t.Fields(), t.version, v);
  flags = saved;
  ShortStr s = FormatFieldValue(t, n, record.data(), t.Fields());
  int lead = 1;
  while (lead <= s.len() && s.at(lead) == ' ') ++lead;
  return ShortStr(s.view().substr(size_t(lead - 1)));
}

ShortStr RangeText(const TZemTable& t, int n) {
  for (const TValueRangeEntry& r : t.valueRanges) {
    if (r.fieldNo != n) continue;
    std::string text(RangeBoundText(t, n, r.minimum).view().substr(0, 15));
    text += "\r\n";
    text += RangeBoundText(t, n, r.maximum).view();
    return ShortStr(std::string_view(text).substr(0, std::min<size_t>(text.size(), 32)));
  }
  return ShortStr();
}

const TFormulaEntry* FormulaOf(const TZemTable& t, int n) {
  for (const TFormulaEntry& e : t.formulas)
    if (e.fieldNo == n) return &e;
  return nullptr;
}

void FillFieldSpec(int h, int k, int n, ZemFieldSpec& spec) {
  TZemTable& t = *Relation(h);
  const TFieldDescriptor& f = t.Field(n);
  spec.number = int16_t(k);
  ShortStr name = CleanFieldName(f.Name());
  if (name.len() > 40) name.setLen(40);
  if (name.empty()) name = ShortStr(std::to_string(k));
  PutSpecText(spec.name, sizeof spec.name, name.view());
  uint8_t flags = uint8_t(f.typeByte >> 4);
  int16_t type = f.TypeCode();
  ShortStr typeText, extra;
  switch (type) {
    case kFieldChar:
      type = kFieldString;
      spec.size = 1;
      break;
    case kFieldString:
      // A string made with the empty flag carries one byte more.
      spec.size = int16_t(f.sizeByte - ((f.typeByte & kFlagNullable) ? 1 : 0));
      break;
    case kFieldFloat:
      spec.size = int16_t(f.displayByte & 0x0F);
      break;
    case kFieldEnum:
      typeText = EnumerationText(t, n);
      break;
    case kFieldAutoNumber: {
      spec.size = 1;
      spec.sizeHigh = 0;
      int slot = IdIndexSlot(t);
      if (TIndexSlot* s = IndexSlot(h, slot)) {
        typeText = IndexDescriptionText(h, slot, true, false);
        if (s->unique) flags |= 8;
      }
      break;
    }
    case kFieldLink:
      typeText = ShortStr(ParenthesisedPart(f.Name().view()));
      break;
    case kFieldNmLink:
      if (int l = ResolvedLinkTable(h, n); l && Relation(l)->fieldCount >= 2)
        typeText = ShortStr(ParenthesisedPart(Relation(l)->Field(2).Name().view()));
      break;
    default:
      break;
  }
  if (f.typeByte & kFlagFormula) {
    if (const TFormulaEntry* e = FormulaOf(t, n)) extra = e->text;
  } else if (f.typeByte & kFlagRange) {
    extra = RangeText(t, n);
  }
  spec.flags = flags;
  spec.type = type;
  PutSpecText(spec.typeText, sizeof spec.typeText, typeText.view());
  PutSpecText(spec.extra, sizeof spec.extra, extra.view());
}

// ---- Formulas through a cursor ----

// False when the tree gives way (error 110; the primary as it was).
bool MakePrimary(int h) {
  if (auto set = Ctx().zemutils.procs.SetPrimaryAndBuildLinks) return set(h);
  return SetPrimaryAndBuildLinks(h);
}

// Tokenizes and runs text once on c's record with c's relation primary.
// Answers 0 or the engine error; code and mask receive the token code and the
// relations it names.
int16_t TryFormula(TTableCursor& c, const ShortStr& text, ShortStr& code, TRelationMask& mask) {
  const int h = c.relation;
  TableState& ts = Ctx().tables;
  const int previous = ts.primary;
  const bool other = previous != h && Relation(previous) != nullptr;
  if (other) PushRelationState(previous);
  PushRelationState(h);
  if (!MakePrimary(h)) {
    // The formula is neither tokenized nor run without the cursor's tree.
    PopRelationState(h);
    if (other) PopRelationState(previous);
    return kNetLockingError;
  }
  TokenizerState& tz = Ctx().tokenizer;
  const int savedRelation = tz.currentRelation;
  tz.currentRelation = h;
  int stop = 0;
  int16_t error = TokenizeText(text, code, stop, mask);
  tz.currentRelation = savedRelation;
  if (error == 0) {
    PutCursorStateWithoutRange(c);
    int32_t kind = 0;
    // The formula will run as the table's stored expression: so does its test.
    StoredExpressionScope stored;
    int16_t e = EvaluateTokenCode(code, kind);
    if (e > 0) error = e;
  }
  PopRelationState(h);
  if (other) {
    (void)MakePrimary(previous);  // gives way: the cursor's tree, complete, stays
    PopRelationState(previous);
  } else if (previous != h) {
    ts.primary = uint8_t(previous);
  }
  return error;
}

int16_t SetFormula(TTableCursor& c, const char* field, const char* formula, int8_t newOnly) {
  TZemTable& t = RelationOf(c);
  int n = FieldNumberFromText(c.relation, TextIn(field));
  if (n < 1 || n > t.fieldCount) return -10;
  TFieldDescriptor& f = t.Field(n);
  if (!f.Stored()) return -23;
  ShortStr text = TextIn(formula);
  auto entry = std::find_if(t.formulas.begin(), t.formulas.end(),
                            [&](const TFormulaEntry& e) { return e.fieldNo == n; });
  const bool had = entry != t.formulas.end();
  if (text.empty() && !had) return 0;
  if (newOnly)
    f.typeByte |= kFlagFormulaNewOnly;
  else
    f.typeByte &= uint8_t(~kFlagFormulaNewOnly);
  if (text.empty()) {
    t.formulas.erase(entry);
    f.typeByte &= uint8_t(~kFlagFormula);
    return 0;
  }
  ShortStr code;
  TRelationMask mask = 0;
  if (int16_t error = TryFormula(c, text, code, mask); error != 0) return int16_t(-error);
  c.formulaRelations |= mask;
  // The test may have run formulas that changed the list's place.
  entry = std::find_if(t.formulas.begin(), t.formulas.end(),
                       [&](const TFormulaEntry& e) { return e.fieldNo == n; });
  if (entry != t.formulas.end()) {
    entry->text = text;
    entry->tokenCode = code;
  } else {
    t.formulas.push_back(TFormulaEntry{code, uint16_t(n), text});
    f.typeByte |= kFlagFormula;
  }
  return 0;
}

int32_t AutoNumberByKey(int h, const ShortStr& key) {
  TZemTable& t = *Relation(h);
  if (!t.hasAutoNumber || t.autoNumberField == 0) return 0;
  const int slot = IdIndexSlot(t);
  if (!IndexSlot(h, slot)) return -22;
  // An index whose open gave way: the lock error, not "no ID index".
  if (!EnsureIndexOpen(h, slot, false))
    return IndexOpenGaveWay(h, slot) ? int32_t(-kNetLockingError) : -22;
  if (!NetLockRead(h)) return -kNetLockingError;
  PushRelationState(h);
  int32_t result = 0;
  const uint8_t* d = IndexSlot(h, slot)->description.data();
  const bool oem = t.version < 2;
  uint8_t wanted[kMaxKeyBytes];
  // A linked part of the key whose look-up gave way: nothing to seek.
  const bool parsed = ParseSearchKeyOrGiveWay(h, slot, key, wanted, 0);
  if (!parsed) result = -kNetLockingError;
  std::memcpy(t.keyArea.data(), wanted, kMaxKeyBytes);
  if (parsed && IndexSeekKey(h, slot) == kIndexFound &&
      IndexKeysEqual(wanted, t.keyArea.data(), d, oem)) {
    const int32_t record = LoadI32(t.keyArea.data());
    const bool twice =
        IndexStepNext(h, slot) == kIndexFound && IndexKeysEqual(wanted, t.keyArea.data(), d, oem);
    if (!twice) {
      t.accessMode = kAccessRecordOrder;
      t.currentRecord = record;
      if (ReadRelationRecord(h, record) == 0) result = AutoNumberOfCurrent(h);
    }
  }
  PopRelationState(h);
  NetUnlockRead(h);
  return result;
}

}  // namespace

}  // namespace zem

using zem::RunCursorExport;
using zem::TTableCursor;

// ---- Texts ----

extern "C" ZEM_EXPORT int16_t ZemTableGetStr(ZemTableHandle cursor, const char* field, char* dest,
                                             int16_t maxLen) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    zem::TNamedField f = zem::FindNamedField(c, field, true);
    if (!f.found()) return -7;
    zem::TZemTable& t = *zem::Relation(f.relation);
    zem::CopyOut(zem::FormatFieldValue(t, f.field, zem::RecordOfField(c, f), t.Fields()), dest,
                 maxLen);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetPrevStr(ZemTableHandle cursor, const char* field,
                                                 char* dest, int16_t maxLen) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    zem::TNamedField f = zem::FindNamedField(c, field, false);
    if (!f.found()) return -10;
    zem::TZemTable& t = zem::RelationOf(c);
    zem::CursorRecord(c);
    c.previousBuffer.resize(c.recordBuffer.size(), 0);
    const uint8_t* previous = c.previousBuffer.data();
    if (t.Field(f.field).TypeCode() == zem::kFieldLink) {
      // The link text of the record the field named before the edit.
      int32_t id = zem::LoadI32(previous + zem::FieldOffset(t.Fields(), f.field));
      int16_t status = 0;
      zem::ShortStr text =
          zem::LinkTextOf(zem::ResolvedLinkTarget(c.relation, f.field), id, status);
      zem::CopyOut(text, dest, maxLen);
      return int16_t(-status);
    }
    zem::CopyOut(zem::FormatFieldValue(t, f.field, previous, t.Fields()), dest, maxLen);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableSetStr(ZemTableHandle cursor, const char* field,
                                             const char* text) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    zem::TNamedField f = zem::FindNamedField(c, field, false);
    if (!f.found()) return -7;
    zem::TZemTable& t = zem::RelationOf(c);
    zem::ShortStr value = zem::TextIn(text);
    int status = zem::ParseFieldValue(t, f.field, zem::CursorRecord(c), t.Fields(), value);
    if (!zem::EvaluateOnCursor(c)) return int16_t(-zem::kNetLockingError);
    return status == 0 ? int16_t(0) : int16_t(-7);
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetReal(ZemTableHandle cursor, const char* field,
                                              double* value) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    zem::TNamedField f = zem::FindNamedField(c, field, true);
    if (!f.found()) return -7;
    zem::TZemTable& t = *zem::Relation(f.relation);
    if (t.Field(f.field).TypeCode() != zem::kFieldFloat) return -23;
    uint8_t area[zem::kValueAreaSize + 8] = {};
    bool isNull = false;
    zem::GetFieldRaw(f.field, zem::RecordOfField(c, f), area, t.version, t.Fields(), isNull);
    if (value) *value = zem::LoadDouble(area);
    return zem::FieldHasNullByte(t.Fields(), f.field) && isNull ? int16_t(1) : int16_t(0);
  });
}

// ---- Record images ----

extern "C" ZEM_EXPORT int16_t ZemTableGetRecord(ZemTableHandle cursor, void* image) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    zem::TZemTable& t = zem::RelationOf(c);
    const uint8_t* record = zem::RelationRecord(t);
    if (image) std::memcpy(image, record, size_t(std::max<int16_t>(t.recordLength, 0)));
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableSetRecord(ZemTableHandle cursor, const void* image) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    zem::TZemTable& t = zem::RelationOf(c);
    if (image)
      std::memcpy(zem::CursorRecord(c), image, size_t(std::max<int16_t>(t.recordLength, 0)));
    return zem::EvaluateOnCursor(c) ? int16_t(0) : int16_t(-zem::kNetLockingError);
  });
}

namespace zem {
namespace {

// Copies n bytes of a field's value: values are short, and a call of the
// library's copy costs more than the bytes.
inline __attribute__((always_inline)) void CopyValueBytes(uint8_t* to, const uint8_t* from, int n) {
  if (n >= 16) {
    std::memcpy(to, from, size_t(n));
  } else if (n >= 8) {
    CopyBytes(to, from, size_t(n));
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else {
    for (int i = 0; i < n; ++i) to[i] = from[i];
  }
}

// The reads of a host's loop: a text field's text (modes 3 and 4) or a float
// field's double (mode 2) of a table in the current format, straight from the
// record, the field resolved in one walk over the descriptors. They change
// nothing, call nothing that could throw or call back and allocate nothing.
// False: not such a read, nothing was touched.
inline __attribute__((always_inline)) bool ReadFieldStraight(const TZemTable& t,
                                                             const uint8_t* record, int32_t field,
                                                             int16_t mode, void* value,
                                                             int32_t maxLen,
                                                             int32_t* length) noexcept {
  if (t.version < 2 || mode < 2 || mode > 4) return false;
  const TFieldDescriptor* fields = t.Fields();
  const TFieldDescriptor& f = fields[field - 1];
  const uint8_t type = f.TypeCode();
  if (mode == 2 ? type != kFieldFloat || !record : type != kFieldString) return false;
  int offset = 0;
  for (int i = 0; i < field - 1; ++i) offset += fields[i].StoredSize();
  if (mode == 2) {
    // The value part's bytes (zeros for any missing in a short field), as the
    // general path reads them; the host's double takes them as they are.
    if (length) *length = 0;
    if (!value) return true;
    const uint8_t* p = record + offset;
    const int size = f.sizeByte + 1 - ((f.typeByte & kFlagNullable) != 0 ? 1 : 0);
    if (size >= 8) {
      std::memcpy(value, p, 8);
    } else {
      uint8_t v[8] = {};
      if (size > 0) CopyValueBytes(v, p, size);
      std::memcpy(value, v, 8);
    }
    return true;
  }
  // The length byte and the characters the field holds, zeros for any the
  // length byte claims beyond them (as the field's value area reads). A text
  // field keeps no indicator byte: its value part is all of it.
  const uint8_t* p = f.Stored() ? record + offset : nullptr;
  const int size = p ? f.sizeByte + 1 : 0;
  const int textLength = size >= 1 ? p[0] : 0;
  if (length) *length = textLength;
  if (!value || maxLen <= 0) return true;
  auto* bytes = static_cast<uint8_t*>(value);
  const int n = std::min<int>(textLength, maxLen - 1);
  uint8_t* to = mode == 3 ? bytes : bytes + 1;
  const int held = std::clamp(size - 1, 0, n);
  if (held) CopyValueBytes(to, p + 1, held);
  if (n > held) std::memset(to + held, 0, size_t(n - held));
  if (mode == 3)
    bytes[n] = 0;
  else
    bytes[0] = uint8_t(n);
  return true;
}

// ZemTableGetRecordField's general path. A read changes nothing and calls
// nothing that could call back: it needs no RelationWork around it.
__attribute__((noinline)) int16_t GetRecordField(int8_t cursor, const void* image, int32_t field,
                                                 int16_t mode, void* value, int32_t maxLen,
                                                 int32_t* length) {
  return zem::RunExport([&]() -> int16_t {
    zem::TZemTable* relation = nullptr;
    if (!zem::CursorOf(cursor, relation)) return -101;
    if (mode < 1 || mode > 4) return -203;
    zem::TZemTable& t = *relation;
    if (field < 1 || field > t.fieldCount) return -10;
    const uint8_t* record = image ? static_cast<const uint8_t*>(image) : zem::RelationRecord(t);
    if (zem::ReadFieldStraight(t, record, field, mode, value, maxLen, length)) return 0;
    zem::TRecordFieldResult out;
    if (!zem::GetRecordFieldValue(t, record, int(field), mode, out)) return -203;
    if (length) *length = mode >= 3 ? out.length : 0;
    if (!value) return 0;
    auto* bytes = static_cast<uint8_t*>(value);
    switch (mode) {
      case 1:
        zem::StoreU32(bytes, uint32_t(out.intValue));
        break;
      case 2:
        zem::StoreDouble(bytes, out.number);
        break;
      case 3:
        if (maxLen > 0) {
          int n = std::min<int>(out.text.len(), maxLen - 1);
          std::memcpy(bytes, out.text.data(), size_t(n));
          bytes[n] = 0;
        }
        break;
      default:
        if (maxLen > 0) {
          int n = std::min<int>(out.text.len(), maxLen - 1);
          bytes[0] = uint8_t(n);
          std::memcpy(bytes + 1, out.text.data(), size_t(n));
        }
        break;
    }
    return 0;
  });
}

}  // namespace
}  // namespace zem

extern "C" ZEM_EXPORT int16_t ZemTableGetRecordField(ZemTableHandle cursor, const void* image,
                                                     int32_t field, int16_t mode, void* value,
                                                     int32_t maxLen, int32_t* length) {
  // The host loop's reads need no export frame: with no engine yet, a bad
  // cursor or field, another read or a relation's buffer short of its record
  // (which the general path fills up first), nothing was touched and the
  // general path answers.
  zem::TZemTable* t = nullptr;
  if (zem::LiveCursor(cursor, t) && field >= 1 && field <= t->fieldCount) {
    const uint8_t* record = static_cast<const uint8_t*>(image);
    if (!record && t->recordBuffer.size() >= size_t(std::max<int16_t>(t->recordLength, 0)))
      record = t->recordBuffer.data();
    if (record && zem::ReadFieldStraight(*t, record, field, mode, value, maxLen, length)) return 0;
  }
  return zem::GetRecordField(cursor, image, field, mode, value, maxLen, length);
}

extern "C" ZEM_EXPORT int16_t ZemTableSetField(ZemTableHandle cursor, int16_t ordinal, void* image,
                                               const void* value) {
  // Only the caller's image changes, and nothing is called that could call
  // back: no RelationWork around it.
  return zem::RunExport([&]() -> int16_t {
    zem::TZemTable* relation = nullptr;
    if (!zem::CursorOf(cursor, relation)) return -101;
    zem::TZemTable& t = *relation;
    int n = zem::FieldOfOrdinal(t, ordinal);
    if (n == 0) return -10;
    if (!image || !value) return 0;
    // Only the bytes of the value are read: a string's length byte and its
    // characters, a number's stored size (a double for floats).
    const auto* in = static_cast<const uint8_t*>(value);
    const zem::TFieldDescriptor& f = t.Field(n);
    size_t size = size_t(std::max(zem::FieldValueSize(t.Fields(), n), 0));
    if (f.TypeCode() == zem::kFieldString)
      size = 1 + std::min<size_t>(in[0], f.sizeByte);
    else if (f.TypeCode() == zem::kFieldFloat)
      size = 8;
    uint8_t area[zem::kValueAreaSize + 8] = {};
    std::memcpy(area, in, std::min(size, sizeof area));
    zem::PutFieldRaw(n, static_cast<uint8_t*>(image), area, t.version, t.Fields(), false);
    return 0;
  });
}

// ---- Formulas and descriptions ----

extern "C" ZEM_EXPORT int16_t ZemTableSetFormula(ZemTableHandle cursor, const char* field,
                                                 const char* formula, int8_t newRecordsOnly) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    return zem::SetFormula(c, field, formula, newRecordsOnly);
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetFieldSpec(ZemTableHandle cursor, int16_t ordinal,
                                                   ZemFieldSpec* spec) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    int n = zem::FieldOfOrdinal(zem::RelationOf(c), ordinal);
    if (n == 0) return -10;
    if (spec) zem::FillFieldSpec(c.relation, ordinal, n, *spec);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetNumFields(ZemTableHandle cursor) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    return int16_t(zem::VisibleCount(zem::RelationOf(c)));
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetFieldNo(ZemTableHandle cursor, const char* name) {
  zem::ShortStr text = zem::TextIn(name);
  if (text.view().find('.') != std::string_view::npos) return 0;
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    zem::TZemTable& t = zem::RelationOf(c);
    int n = zem::FieldNumberFromText(c.relation, text);
    if (n < 1 || n > t.fieldCount || !zem::IsVisibleFieldDesc(t.Field(n))) return 0;
    return int16_t(zem::CountVisibleFields(t, n));
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetRecordSize(ZemTableHandle cursor) {
  return RunCursorExport(
      cursor, [&](TTableCursor& c) -> int16_t { return zem::RelationOf(c).recordLength; });
}

extern "C" ZEM_EXPORT int32_t ZemTableRecordCount(ZemTableHandle cursor) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int32_t {
    if (c.accessMode == zem::kAccessMarks) return c.accessMarks.count;
    int32_t n = zem::RelationOf(c).recordCount;
    return n < 0 ? 1 : n;
  });
}

extern "C" ZEM_EXPORT int32_t ZemRltnRecordCount(ZemRelationHandle h) {
  return zem::RunExport([&]() -> int32_t {
    if (!zem::IsValidRelation(h)) return -17;
    int32_t n = zem::Relation(h)->recordCount;
    return n < 0 ? 1 : n;
  });
}

// ---- Browser columns ----

extern "C" ZEM_EXPORT int16_t ZemTableGetBrowserCol(ZemTableHandle cursor, const char* column,
                                                    char* dest, int16_t maxLen) {
  if (dest && maxLen > 0) std::memset(dest, 0, size_t(maxLen) + 1);
  return zem::RunExportOr<int16_t>(0, [&]() -> int16_t {
    TTableCursor* c = zem::CursorOf(cursor);
    if (!c || !column) return 0;
    zem::RelationWork work(c->relation);
    zem::ShortStr code = zem::ShortStr::FromPascal(reinterpret_cast<const uint8_t*>(column));
    zem::PutCursorState(*c);
    int16_t status = 0;
    zem::ShortStr text = zem::ColumnText(c->relation, code, status);
    zem::PutCursorStateWithoutRange(*c);
    zem::CopyOut(text, dest, maxLen);
    return int16_t(-status);
  });
}

// ---- Key texts and auto numbers ----

extern "C" ZEM_EXPORT int16_t ZemTableGetIdInfo(ZemTableHandle cursor, char* dest, int16_t maxLen) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    zem::ShortStr text = zem::IdKeyTextOf(c.relation, zem::CursorRecord(c));
    // The ID key's index whose open gave way gives no text.
    if (zem::IndexOpenGaveWay(c.relation, zem::IdIndexSlot(zem::RelationOf(c)))) {
      text = zem::ShortStr();
      zem::CopyOut(text, dest, maxLen);
      return -zem::kNetLockingError;
    }
    zem::CopyOut(text, dest, maxLen);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetLinkInfo(ZemTableHandle cursor, const char* field,
                                                  char* dest, int16_t maxLen) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    zem::TNamedField f = zem::FindNamedField(c, field, false);
    zem::TZemTable& t = zem::RelationOf(c);
    if (!f.found() || t.Field(f.field).TypeCode() != zem::kFieldLink) return -7;
    int32_t id = zem::LoadI32(zem::CursorRecord(c) + zem::FieldOffset(t.Fields(), f.field));
    int16_t status = 0;
    zem::ShortStr text = zem::LinkTextOf(zem::ResolvedLinkTarget(c.relation, f.field), id, status);
    zem::CopyOut(text, dest, maxLen);
    return int16_t(-status);
  });
}

extern "C" ZEM_EXPORT int32_t ZemTableGetAutoNo(ZemTableHandle cursor) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int32_t {
    zem::TZemTable& t = zem::RelationOf(c);
    if (!t.hasAutoNumber || t.autoNumberField < 1 || t.autoNumberField > t.fieldCount) return 0;
    return zem::LoadI32(zem::CursorRecord(c) + zem::FieldOffset(t.Fields(), t.autoNumberField));
  });
}

extern "C" ZEM_EXPORT int32_t ZemRltnGetAutoNo(ZemRelationHandle h, const char* key) {
  return zem::RunExport([&]() -> int32_t {
    if (!zem::IsValidRelation(h)) return -17;
    zem::RelationWork work(h);
    return zem::AutoNumberByKey(h, zem::TextIn(key));
  });
}
