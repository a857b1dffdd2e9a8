/*
 * Keeps the open tables in a slot array addressed by handles from 1 up and answers questions about
 * one of them: its fields, marks, file, parents and enumeration values. Shared data sits in the
 * table state of the storage context, and the short helper that turns a handle into a descriptor
 * does no checking, so most handle routines need an open handle, while the look-ups of resolved
 * links test it first. Field look-up by name works only after the name hash was built from the
 * field descriptors, and must be preceded by a new build when names change. Mark walks start from
 * the current record and report their end through a flag in the shared state.
 */
#include "engine/storage/zemtable.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "engine/base/dynstr.h"
#include "engine/base/fileutil.h"
#include "engine/base/uppercas.h"
#include "engine/storage/storage_context.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

TableState& State() {
  return StorageCtx().tables;
}

// Neither the range nor an emptied slot is checked here; Relation() is the checked way that
// answers null.
TZemTable& Rel(int h) {
  return *State().relations[size_t(h)];
}

void ConvertText(ShortStr& s, TextConversion c) {
  if (c == TextConversion::kOemToAnsi)
    platform::OemToAnsiBuffer(s.data(), size_t(s.len()));
  else
    platform::AnsiToOemBuffer(s.data(), size_t(s.len()));
}

}  // namespace

// Version conversion. A float field's value part is 8 bytes from version 2 on
// and 6 bytes in version 1; a float that may be empty keeps its indicator byte
// behind the value. The record length follows the stored sizes.
// The copy gets its own mark list: every descriptor frees its marks.
std::unique_ptr<TZemTable> TZemTable::CreateCopy(const TZemTable& source, int16_t newVersion) {
  // The member-wise copy shares the table, memo and blob files through their shared pointers and
  // holds the same index slot pointers as source, which stay the property of the index layer.
  // Field descriptors and buffers are duplicated.
  std::unique_ptr<TZemTable> t(new TZemTable(source));
  t->serial = NextRelationSerial();
  // The copy constructor has already taken over source's mark list member as it stands, so it is
  // initialised anew before the marks are copied into it.
  MarkListInit(t->marks);
  MarkListCopy(source.marks, t->marks);
  bool toV1 = newVersion < 2;
  // Only crossing the border between version 1 and 2 changes the floats; a copy from 2 to a higher
  // version keeps its sizes and record length.
  if (toV1 != (source.version < 2)) {
    for (int n = 1; n <= int(t->fields.size()); ++n) {
      TFieldDescriptor& f = t->Field(n);
      if (f.TypeCode() != kFieldFloat) continue;
      int before = f.StoredSize();
      // The size byte is one less than the bytes meant: 7 for an 8-byte value, 8 with the
      // indicator byte, and 5 or 6 in version 1. The stored size is taken before and after, so
      // that the record length moves by the difference.
      f.sizeByte = uint8_t((toV1 ? 5 : 7) + (FieldHasNullByte(t->Fields(), n) ? 1 : 0));
      t->recordLength = int16_t(t->recordLength + f.StoredSize() - before);
    }
  }
  t->version = newVersion;
  return t;
}

uint32_t NextRelationSerial() {
  static uint32_t last = 0;
  return ++last;
}

TZemTable::~TZemTable() {
  MarkListClear(marks);
}

ShortStr TZemTable::RelationTableFileName(const ShortStr& base) const {
  ShortStr name = base;
  // In version 1 a base name "Kundenliste" gives "KUNDENLI.REL".
  if (version < 2 && name.len() > 8) name.setLen(8);
  name += std::string_view(".REL");
  UpperStrGerman(name);
  return name;
}

// ---- open-relation table ----

int AddOpenRelation(std::unique_ptr<TZemTable> t) {
  TableState& s = State();
  // With the table full, the descriptor handed over is destroyed together with the parameter.
  if (s.count >= kMaxRelations) return 0;
  ++s.count;
  s.relations[s.count] = std::move(t);
  s.reentryGuard[s.count] = 0;
  return s.count;
}

void DropOpenRelationsFrom(int h) {
  TableState& s = State();
  // The lower bound of 1 keeps slot 0 out of the loop and stops the unsigned count at 0 instead of
  // letting it wrap.
  if (h < 1) h = 1;
  while (s.count >= h) {
    s.relations[s.count].reset();
    --s.count;
  }
  // A primary that was among the dropped relations moves to the highest one left, or to 0 when
  // none is left.
  if (s.primary > s.count) s.primary = s.count;
}

TZemTable* Relation(int h) {
  TableState& s = State();
  if (h < 1 || h > s.count) return nullptr;
  return s.relations[size_t(h)].get();
}

int OpenRelationCount() {
  return State().count;
}

int ResolvedLinkTarget(int h, int n) {
  TZemTable* t = Relation(h);
  if (!t || n < 1 || n > t->fieldCount) return 0;
  const TFieldDescriptor& f = t->Field(n);
  // The two link types lay out these bytes differently: an R field has the link table at 36 and
  // the target at 37, an L field the target at 36 and its link index at 38. A handle that is not
  // open reads as 0.
  int target = f.TypeCode() == kFieldNmLink ? f.name[37] : f.name[36];
  return Relation(target) ? target : 0;
}

int ResolvedLinkTable(int h, int n) {
  TZemTable* t = Relation(h);
  if (!t || n < 1 || n > t->fieldCount || t->Field(n).TypeCode() != kFieldNmLink) return 0;
  int l = t->Field(n).name[36];
  return Relation(l) ? l : 0;
}

int ResolvedLinkIndex(int h, int n) {
  TZemTable* t = Relation(h);
  if (!t || n < 1 || n > t->fieldCount || t->Field(n).TypeCode() != kFieldLink) return 0;
  return t->Field(n).name[38];
}

int RecordCountOffset(int h) {
  return Rel(h).version >= 2 ? 6 : 0;
}
int IndexDirectoryOffset(int h) {
  // The directory starts 8 bytes behind the record count: at 14 from version 2 on, at 8 in version
  // 1.
  return RecordCountOffset(h) + 8;
}

void ClearRecordBuffer(int h) {
  TZemTable& t = Rel(h);
  // A negative record length would become a huge size when converted, so it counts as 0. The call
  // also allocates the buffer when there is none.
  t.recordBuffer.assign(size_t(std::max<int16_t>(t.recordLength, 0)), 0);
}

void FreeRecordBuffer(int h) {
  Rel(h).recordBuffer.clear();
  Rel(h).recordBuffer.shrink_to_fit();
}

void FreeKeyRangeBuffers(int h) {
  Rel(h).keyRangeLow.reset();
  Rel(h).keyRangeHigh.reset();
}

void FreeEnumerationLists(int h) {
  Rel(h).enumerations.clear();
}
void FreeFormulaList(int h) {
  Rel(h).formulas.clear();
}
void FreeValueRangeList(int h) {
  Rel(h).valueRanges.clear();
}

void GetFieldValueRange(int h, int n, double& minimum, double& maximum) {
  // A field without an entry answers 0 and 0, which the caller cannot tell from a stored range of
  // 0 to 0.
  minimum = maximum = 0;
  for (const TValueRangeEntry& e : Rel(h).valueRanges) {
    if (e.fieldNo == n) {
      minimum = e.minimum;
      maximum = e.maximum;
      return;
    }
  }
}

bool IsValidFieldNo(int h, int n) {
  return h >= 1 && h <= State().count && n >= 1 && n <= Rel(h).fieldCount;
}

uint8_t FieldTypeOf(int h, int n) {
  return Rel(h).Field(n).TypeCode();
}

void ConvertRelationTexts(TZemTable& t, TextConversion conversion) {
  // The hash buckets follow from the bytes of the names, so the name hash has to be built after a
  // conversion, not before it.
  for (TFieldDescriptor& f : t.fields) {
    ShortStr name = f.Name();
    ConvertText(name, conversion);
    f.SetName(name);
  }
  for (TEnumerationEntry& e : t.enumerations)
    for (ShortStr& v : e.values) ConvertText(v, conversion);
  for (TFormulaEntry& e : t.formulas) ConvertText(e.text, conversion);
}

// ---- field-name hash ----

// Blanks become "_", then the leading identifier part.
ShortStr CleanFieldName(const ShortStr& name) {
  ShortStr s = name;
  if (s.len() > 40) s.setLen(40);
  for (int i = 1; i <= s.len(); ++i)
    if (s.at(i) == ' ') s.at(i) = '_';
  ShortStr key;
  LeadingNameOf(s, key);
  return key;
}

int FieldNameHashValue(const ShortStr& key) {
  // "AB" gives 65 + 66 = 131, so bucket 3. "BA" lands there too, which is why the look-up still
  // compares the names.
  int sum = 0;
  for (int i = 1; i <= key.len(); ++i) sum += key.at(i);
  return sum % 128;
}

void BuildFieldNameHash(int h) {
  TZemTable& t = Rel(h);
  FreeFieldNameHash(h);
  for (int n = 1; n <= t.fieldCount; ++n) {
    TFieldDescriptor& f = t.Field(n);
    // R fields take no room in the record but can be looked up by name, so they are entered as
    // well. Fields of equal name share a bucket in ascending order.
    if (!f.Stored() && f.TypeCode() != kFieldNmLink) continue;
    ShortStr key = CleanFieldName(f.Name());
    t.nameHash[size_t(FieldNameHashValue(key))].push_back(int16_t(n));
    // Blanks inside the leading identifier read as "_" from now on.
    for (int i = 1; i <= key.len() && i <= f.name[0]; ++i) f.name[i] = key.at(i);
  }
}

void FreeFieldNameHash(int h) {
  for (auto& bucket : Rel(h).nameHash) bucket.clear();
}

int FindFieldByName(int h, const ShortStr& name) {
  TZemTable& t = Rel(h);
  // The name is cut but not cleaned: one that still holds a blank matches nothing, as the names
  // compared with it have "_" there.
  ShortStr key = name;
  if (key.len() > 40) key.setLen(40);
  for (int16_t& node : t.nameHash[size_t(FieldNameHashValue(key))]) {
    if (node == 0) continue;
    if (CleanFieldName(t.Field(node).Name()) == key) {
      int n = node;
      // Zeroing the node keeps its place in the bucket, so with takeOnce a second look-up of a
      // duplicate name finds the next field. A new build of the hash brings the taken fields back.
      if (State().takeOnce) node = 0;
      return n;
    }
  }
  return 0;
}

ShortStr FieldDisplayName(int h, int n, bool raw) {
  const TFieldDescriptor& f = Rel(h).Field(n);
  ShortStr& out = State().displayNameBuffer;
  out = raw && f.TypeCode() == kFieldLink ? f.Name() : CleanFieldName(f.Name());
  return out;
}

int FieldNumberFromText(int h, const ShortStr& text) {
  if (text.empty() || State().count == 0 || h == 0) return 0;
  bool digits = true;
  int32_t value = 0;
  for (int i = 1; i <= text.len(); ++i) {
    uint8_t c = text.at(i);
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    // The cap keeps long digit strings from overflowing and stays far above the highest field
    // number.
    value = std::min<int32_t>(value * 10 + (c - '0'), 100000);
  }
  TZemTable& t = Rel(h);
  // A number counts visible fields: with field 1 hidden, "1" means field 2. A number too high
  // answers 0 without a look-up by name, while "0" goes on as a name.
  if (digits && value != 0) return VisibleFieldToFieldNo(t, value);
  ShortStr lead;
  LeadingNameOf(text, lead);
  int n = FindFieldByName(h, lead);
  if (n == 0 && State().abbreviations) {
    for (int i = 1; i <= t.fieldCount; ++i) {
      const TFieldDescriptor& f = t.Field(i);
      // An abbreviation is compared with the whole text, and the first visible field that begins
      // with it wins, even when later ones fit too.
      if (IsVisibleFieldDesc(f) && f.Name().view().substr(0, size_t(text.len())) == text.view())
        return i;
    }
  }
  return n;
}

// ---- the relation's mark list ----

int32_t RelationMarkCount(int h) {
  return Rel(h).marks.count;
}

bool RelationMarkContains(int h, int32_t r) {
  return MarkListContains(Rel(h).marks, r);
}

int RelationMarkAdd(int h, int32_t r) {
  if (r == 0) return 19;  // "Datensatz nicht gefunden"
  return MarkListAppend(Rel(h).marks, r);
}

void RelationMarkRemove(int h, int32_t r) {
  MarkListRemove(Rel(h).marks, r);
}

void RelationMarkReplace(int h, int32_t r, int32_t s) {
  MarkListReplace(Rel(h).marks, r, s);
}

void RelationMarksClear(int h) {
  MarkListClear(Rel(h).marks);
}

// Every descriptor owns its marks (a copy gets its own), so resetting frees
// them as clearing does instead of leaving them behind.
void RelationMarkListReset(int h) {
  MarkListClear(Rel(h).marks);
}

namespace {

// Sets the end-of-list flag from the walk's status.
int32_t MarkResult(int32_t r, int16_t status) {
  // Each walk sets the flag anew, so it must be read before the next walk.
  State().markEndOfList = status != 0;
  return status == 0 ? r : 0;
}

}  // namespace

int32_t RelationMarksFirst(int h) {
  int16_t status = 0;
  int32_t r = MarkListFirst(Rel(h).marks, status);
  return MarkResult(r, status);
}

int32_t RelationMarksLast(int h) {
  int16_t status = 0;
  int32_t r = MarkListLast(Rel(h).marks, status);
  return MarkResult(r, status);
}

int32_t RelationMarksNext(int h) {
  const TZemTable& t = Rel(h);
  int16_t status = 0;
  // The walk does not move the current record; the caller has to go to the record found before
  // asking for the next.
  int32_t r = MarkListNext(t.marks, t.currentRecord, status);
  return MarkResult(r, status);
}

int32_t RelationMarksPrior(int h) {
  const TZemTable& t = Rel(h);
  int16_t status = 0;
  int32_t r = MarkListPrior(t.marks, t.currentRecord, status);
  return MarkResult(r, status);
}

int32_t FirstRelationMark(int h) {
  return RelationMarksFirst(h);
}

int32_t NextRelationMarkAfter(int h, int32_t r) {
  TZemTable& t = Rel(h);
  int32_t saved = t.currentRecord;
  // RelationMarksNext starts from the current record, so r stands in for it during the call and
  // the old value is put back.
  t.currentRecord = r;
  int32_t next = RelationMarksNext(h);
  t.currentRecord = saved;
  return next;
}

// ---- relations by file and masks ----

bool SameFolderName(const ShortStr& a, const ShortStr& b) {
  if (a == b) return true;
  // Names that differ may still name one folder (another letter case the
  // file system resolves, a link, a '..' form): the folders' identities
  // decide, as the file system's own.
  auto identity = [](const ShortStr& folder, struct stat& st) {
    std::string native = platform::NativeFileName(folder.view());
    if (native.empty()) native = ".";
    return platform::Os().Stat(native, &st) == 0 && S_ISDIR(st.st_mode);
  };
  struct stat sa, sb;
  // An inode number is unique only within its device, so both must agree. A folder that cannot be
  // read has no identity and equals only its own text.
  return identity(a, sa) && identity(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int FindOpenRelationByFile(const ShortStr& path) {
  ShortStr dir, name, ext;
  SplitPath(path, dir, name, ext);
  UpperStrGerman(name);
  UpperStrGerman(ext);
  // A name with a folder names the table of that folder only.
  ShortStr folder;
  if (!dir.empty()) {
    ShortStr full, bare, dot;
    // The stored directories are compared with a full path, so a relative folder is expanded
    // first.
    ExpandFileNameStr(path, full);
    SplitPath(full, folder, bare, dot);
  }
  auto find = [&](const ShortStr& candidate) {
    for (int h = 1; h <= State().count; ++h) {
      // A slot a restructure has emptied for the moment names no file.
      if (!State().relations[size_t(h)]) continue;
      ShortStr file = Rel(h).fileName;
      UpperStrGerman(file);
      if (file == candidate && (dir.empty() || SameFolderName(Rel(h).directory, folder))) return h;
    }
    return 0;
  };
  if (!ext.empty()) return find(name + ext);
  // All relations are searched for ".DAT" before ".REL" is tried, so a ".DAT" table at handle 5
  // wins over a ".REL" table at handle 1.
  int h = find(name + std::string_view(".DAT"));
  return h ? h : find(name + std::string_view(".REL"));
}

TRelationMask ParentChainMask(int h) {
  TRelationMask mask = 0;
  // A chain longer than the table is a cycle; stop rather than loop.
  for (int steps = 0; h >= 1 && h <= State().count && steps <= kMaxRelations; ++steps) {
    int parent = Rel(h).parent;
    // A relation without a parent ends the chain and sets no bit: with 5 under 3 and 3 under 1,
    // the mask for 5 holds bits 5 and 3, not 1.
    if (parent == 0) break;
    // The 1 must be 64 bits wide before the shift, as handles go up to 62.
    mask |= TRelationMask(1) << h;
    h = parent;
  }
  return mask;
}

TRelationMask AddParentsToRelationMask(TRelationMask mask) {
  TRelationMask out = mask;
  for (int h = 1; h <= State().count; ++h)
    if (mask & (TRelationMask(1) << h)) out |= ParentChainMask(h);
  return out;
}

void SetPrimaryRelation(int h) {
  // Handle 0 leaves the primary as it is, so it cannot be unset here.
  if (h != 0) State().primary = uint8_t(h);
}

// ---- visible fields and enumerations ----

bool IsVisibleFieldDesc(const TFieldDescriptor& f) {
  // An R field with a name is visible whatever its display byte says.
  return f.name[0] != 0 && (f.displayByte != 0 || f.TypeCode() == kFieldNmLink);
}

int CountVisibleFields(const TZemTable& t, int n) {
  int count = 0;
  for (int i = 1; i <= n && i <= int(t.fields.size()); ++i)
    count += IsVisibleFieldDesc(t.Field(i)) ? 1 : 0;
  return count;
}

int VisibleFieldToFieldNo(const TZemTable& t, int k) {
  if (k <= 0) return 0;
  // k counts down on visible fields only. With field 2 of three hidden, k = 2 gives field 3 and k
  // = 3 gives 0; CountVisibleFields turns field 3 back into 2.
  for (int i = 1; i <= int(t.fields.size()); ++i)
    if (IsVisibleFieldDesc(t.Field(i)) && --k == 0) return i;
  return 0;
}

int CountVisibleFields(int h, int n) {
  return CountVisibleFields(Rel(h), n);
}
int VisibleFieldToFieldNo(int h, int k) {
  return VisibleFieldToFieldNo(Rel(h), k);
}

namespace {

const TEnumerationEntry* EnumerationOf(const TZemTable& t, int n) {
  for (const TEnumerationEntry& e : t.enumerations)
    if (e.fieldNo == n) return &e;
  return nullptr;
}

// Blanks become "_", "^" is dropped, trailing "_" removed.
ShortStr CleanEnumerationValue(const ShortStr& v) {
  // "in ^Arbeit " becomes "in_Arbeit". A value of blanks alone becomes empty and cannot be found
  // by its text.
  ShortStr r;
  for (int i = 1; i <= v.len(); ++i) {
    uint8_t c = v.at(i);
    if (c == '^') continue;
    r += char(c == ' ' ? '_' : c);
  }
  while (r.len() > 0 && r.at(r.len()) == '_') r.setLen(r.len() - 1);
  return r;
}

}  // namespace

ShortStr EnumerationValueText(int n, int index, const TZemTable& t) {
  const TEnumerationEntry* e = EnumerationOf(t, n);
  // Index values start at 1. The count and the list are separate members, so both limit the
  // access.
  if (!e || index <= 0 || index > e->count || index > int(e->values.size())) return ShortStr();
  return CleanEnumerationValue(e->values[size_t(index - 1)]);
}

int EnumerationValueIndex(int n, const TZemTable& t, const ShortStr& text) {
  const TEnumerationEntry* e = EnumerationOf(t, n);
  if (text.empty() || !e) return 0;
  // The text must be in the cleaned form that EnumerationValueText answers; of values that clean
  // to the same text the first one wins.
  for (int i = 1; i <= e->count && i <= int(e->values.size()); ++i)
    if (CleanEnumerationValue(e->values[size_t(i - 1)]) == text) return i;
  return 0;
}

}  // namespace zem
