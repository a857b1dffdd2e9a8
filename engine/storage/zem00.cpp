/*
 * Manages the index slots of an open table: key descriptions, the B-tree file behind each slot,
 * and the directory in the table header that names them. A slot is defined, given a key
 * description, then created and built, and its name goes into the stored directory last, under the
 * write lock. The record count in a description doubles as the state of the index: a negative
 * count, or one that differs from the table's, makes OpenIndexSlot rebuild or refuse it. Slot 0
 * exists for tables with an auto number, implicit slots follow from 1, and user and temporary
 * indexes come behind them. Slots move down when one is dropped, so slot numbers and pointers do
 * not outlive such a call.
 */
#include "engine/storage/zem00.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/common.h"
#include "engine/base/uppercas.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/netlock.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/tablefile.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

IndexState& St() {
  return StorageCtx().indexes;
}
// The lookup is dereferenced unchecked, so h must name an open relation. IndexSlot and
// CollectIndexChanges ask Relation themselves because they accept a null result.
TZemTable& Rel(int h) {
  return *Relation(h);
}

bool IsTemporaryName(const ShortStr& name) {
  return name.view().find(".$$") != std::string_view::npos;
}

// The bare name of a path: behind the last separator, before the first dot.
ShortStr BareName(const ShortStr& path) {
  std::string_view v = path.view();
  // The directory goes first, since a dot in a directory name would otherwise end the result
  // early: "data.old/orders.dat" becomes "orders".
  size_t cut = v.find_last_of("/\\");
  if (cut != std::string_view::npos) v = v.substr(cut + 1);
  size_t dot = v.find('.');
  if (dot != std::string_view::npos) v = v.substr(0, dot);
  return ShortStr(v);
}

// Index names become file names: no directories, drives or parent steps.
bool SoundIndexFileName(const ShortStr& name) {
  // An empty name is refused too, and ".." is refused anywhere in it, so "A..B" does not pass
  // either.
  std::string_view v = name.view();
  if (v.empty()) return false;
  return v.find_first_of("/\\:") == std::string_view::npos &&
         v.find("..") == std::string_view::npos;
}

// Answers false for whatever makes the stat call fail, and true for a directory of that name as
// well.
bool NativeFileExists(const ShortStr& path) {
  struct stat st;
  return platform::Os().Stat(platform::NativeFileName(path.view()), &st) == 0;
}

// The order of the keys in the file depends on this choice, so opening and creating an index both
// take it from the table's version.
TBtreeCompareProc CompareProcOf(const TZemTable& t) {
  return t.version >= 2 ? CompareKeysAnsi : CompareKeysOem;
}

// 9 gives '9', 10 gives 'A' and 35 gives 'Z'; higher numbers stay at 'Z' and would repeat a name,
// which is why ReserveTemporaryName stops at 35.
char IndexDigit(int k) {
  if (k <= 9) return char('0' + k);
  return char('A' + std::min(k - 10, 25));
}

}  // namespace

void InitIndexUnit(IndexState& s) {
  s.uniqueFlag = 1;
  s.writeLockFlag = true;
  s.reactToRemoteChanges = true;
  // CreateIndexFile starts from this size, but departs from it for keys of 8 bytes and for keys
  // too long to fit two entries on a page.
  s.pageSizeSetting = 4096;
}

// The configured directory is used as it stands and must end in a separator, because IndexFilePath
// appends the file name directly. An empty result means that no private directory could be had.
ShortStr IndexWorkDirectory() {
  if (!St().workDirectory.empty()) return St().workDirectory;
  std::string dir = platform::PrivateDirectory(platform::PrivateBase::kCache, "zemcore");
  return dir.empty() ? ShortStr() : ShortStr(dir + "/");
}

// ---- descriptions ----

void SetKeyPart(uint8_t* desc, int i, const TKeyPart& part) {
  // Parts count from 1 and take 5 bytes: part 1 fills bytes 0 to 4, part 10 bytes 45 to 49. A lone
  // expression uses part 1 and puts its text length at byte 10 and its text from byte 11, where
  // parts 3 and up would lie.
  uint8_t* p = desc + 5 * (i - 1);
  StoreU16(p, part.field);
  StoreU16(p + 2, part.length);
  p[4] = part.type;
}

ShortStr KeyExpressionText(const uint8_t* desc) {
  // The limit of 39 keeps the text within bytes 11 to 49 even when the length byte read from a
  // file is larger; byte 50 is already the state byte.
  uint8_t len = std::min<uint8_t>(desc[10], 39);
  return ShortStr(std::string_view(reinterpret_cast<const char*>(desc + 11), len));
}

// After a unique build CreateUserIndex takes 0 here as the sign that equal keys were met.
uint8_t IndexStateByte(const TIndexDescription& d) {
  return d[50];
}
// Bytes 51 to 54, read as signed: a negative count marks the index for rebuilding.
int32_t IndexRecordCount(const TIndexDescription& d) {
  return LoadI32(d.data() + 51);
}
void SetIndexRecordCount(TIndexDescription& d, int32_t count) {
  // The cast keeps the bits, so -1 is stored as four bytes of 255 and IndexRecordCount reads it
  // back as -1.
  StoreU32(d.data() + 51, uint32_t(count));
}

// Each entry has 4 bytes beyond its key parts, so one 4-byte link field gives a key length of 8,
// the case for which CreateIndexFile picks smaller pages.
int IndexKeyLength(const uint8_t* desc) {
  int sum = 4;
  for (int i = 1; i <= 10; ++i) {
    TKeyPart p = KeyPartAt(desc, i);
    if (p.field == 0) break;
    sum += p.length;
    // An empty part 2 tells a lone expression from a key of several parts; what follows from byte
    // 10 is then text and must not be read as parts.
    if (p.IsExpression() && i == 1 && KeyPartAt(desc, 2).field == 0) break;
  }
  return sum;
}

namespace {

// ":n" at the end of s: the number, and s without it; -1 when absent.
int SplitLength(std::string_view& s) {
  // There is a third result: -2 when a colon is there but no usable number follows. s is shortened
  // only on success, so "NAME: 20" gives 20 and leaves "NAME", while "NAME:x" gives -2 and stays
  // whole.
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return -1;
  std::string_view digits = s.substr(colon + 1);
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
  // Four digits at most keep the number within 9999, so the conversion below cannot overflow.
  if (digits.empty() || digits.size() > 4 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -2;
  s = s.substr(0, colon);
  return std::atoi(std::string(digits).c_str());
}

// Strips spaces but no tabs. The result is a view into the caller's text, which must live as long
// as the result is used.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Returns false so that a parser can report and leave in one statement.
bool Fail(int16_t n) {
  ReportEngineError(n);
  return false;
}

// Handles the form "(expression)" with an optional ":length" behind it; the caller has seen the
// opening bracket. The last closing bracket ends the expression, so brackets may be nested within
// it.
bool ParseExpressionDescription(int h, std::string_view s, uint8_t* desc) {
  TZemTable& t = Rel(h);
  size_t close = s.rfind(')');
  if (close == std::string_view::npos) return Fail(25);
  std::string_view tail = Trim(s.substr(close + 1));
  int n = -1;
  if (!tail.empty()) {
    if (tail.front() != ':') return Fail(25);
    n = SplitLength(tail);
    if (n < 0) return Fail(25);
  }
  ShortStr inner(Trim(s.substr(1, close - 1)));
  if (inner.empty()) return Fail(41);
  // Expressions need the tokenizer of the expression language.
  if (!St().procs.tokenizeIndexExpression) return Fail(98);
  // The tokens serve to check the expression and learn its result type; the description stores the
  // source text, not the tokens.
  ShortStr tokens;
  uint8_t type = 0;
  if (St().procs.tokenizeIndexExpression(h, inner, tokens, type) != 0) return false;
  int length;
  // A float result has a size fixed by the table's version and ignores a given length. Other
  // results take one byte more than the length asked for, so "(A):20" needs 21 bytes, and without
  // a length they take the full 256.
  if (type == kFieldFloat)
    length = t.version >= 2 ? 8 : 6;
  else
    length = n >= 0 ? n + 1 : 256;
  // A given length of 255 makes 256 bytes and passes; 256 makes 257 and is refused.
  if (length > 256) return Fail(11);
  // At most 39 characters fit between the length byte at 10 and the state byte at 50.
  if (inner.len() >= 40) return Fail(60);
  SetKeyPart(desc, 1, {kExpressionPart, uint16_t(length), type});
  desc[10] = uint8_t(inner.len());
  std::memcpy(desc + 11, inner.data(), size_t(inner.len()));
  return true;
}

}  // namespace

// Turns text such as "-NAME:20, NR" into key parts and reports the first error found. On failure
// desc may hold the parts parsed so far and must not be used.
bool ParseIndexDescription(int h, const ShortStr& text, uint8_t* desc) {
  // Unused parts must be zero, because a part with field 0 ends the key wherever parts are walked.
  std::memset(desc, 0, kKeyDescriptionSize);
  TZemTable& t = Rel(h);
  // Only the first 50 characters count; the rest is cut off before parsing.
  std::string_view s = Trim(text.view().substr(0, std::min<size_t>(50, size_t(text.len()))));
  if (s.empty()) return Fail(41);
  if (s.front() == '(') return ParseExpressionDescription(h, s, desc);
  int part = 0, sum = 0;
  while (true) {
    size_t comma = s.find(',');
    std::string_view item = Trim(s.substr(0, comma));
    // Eight parts at most, although a description has room for ten, so part 10 stays free for the
    // unique marker.
    if (++part > 8) return Fail(60);
    bool descending = false;
    if (!item.empty() && (item.front() == '-' || item.front() == '+')) {
      descending = item.front() == '-';
      item = Trim(item.substr(1));
    }
    int n = SplitLength(item);
    if (n == -2) return Fail(25);
    item = Trim(item);
    // An item left empty, as between two commas, becomes field 0 and ends in error 14.
    int field = item.empty() ? 0 : FindFieldByName(h, ShortStr(item));
    if (field <= 0 || field > t.fieldCount || !t.Field(field).Stored()) return Fail(14);
    const TFieldDescriptor& f = t.Field(field);
    uint8_t type = f.TypeCode();
    if (type == kFieldMemo || type == kFieldNmLink || type == kFieldPicture) {
      ReportEngineErrorArg(44, ShortStr(item));
      return false;
    }
    int length = f.StoredSize();
    // "NAME:20" takes 21 bytes of a string field. ":0" would leave a single byte, so the field's
    // stored size is kept then, as it is for types other than strings whatever length is given.
    if (type == kFieldString && n >= 0 && n + 1 >= 2) length = n + 1;
    sum += length;
    SetKeyPart(desc, part,
               {uint16_t(field | (descending ? kDescendingBit : 0)), uint16_t(length), type});
    if (comma == std::string_view::npos) break;
    s = s.substr(comma + 1);
  }
  if (sum > 256) return Fail(11);
  return true;
}

// Checks a description that came from an index file against the fields the table has now.
// OpenIndexSlot runs it before trusting the key parts, so field numbers are tested before they are
// used to reach a field.
bool ValidateKeyDescription(int h, const uint8_t* desc) {
  TZemTable& t = Rel(h);
  int sum = 0;
  for (int i = 1; i <= 10; ++i) {
    TKeyPart p = KeyPartAt(desc, i);
    if (p.field == 0) break;
    if (p.length == 0) return false;
    sum += p.length;
    if (p.IsExpression()) {
      if (i == 1 && KeyPartAt(desc, 2).field == 0) break;  // the text follows
      continue;
    }
    if (p.type == kParentRecordType) {
      // The key takes the record number from the link field's 4 bytes.
      int n = p.FieldNo();
      if (p.length != 4 || p.Linked() || n < 1 || n > t.fieldCount || t.Field(n).StoredSize() < 4)
        return false;
      continue;
    }
    // A linked part is not compared with this table's fields; only its length counts towards the
    // sum.
    if (p.Linked()) continue;
    int n = p.FieldNo();
    if (n < 1 || n > t.fieldCount || !t.Field(n).Stored()) return false;
    const TFieldDescriptor& f = t.Field(n);
    uint8_t type = p.type;
    // A part stored as a picture over a field of more than 10 bytes is compared as a string.
    // OpenIndexSlot changes such parts to strings in memory once the index has passed.
    if (type == kFieldPicture && f.StoredSize() > 10) type = kFieldString;
    if (f.TypeCode() != type) return false;
    // A string key may cover less than its field; a key of another type must take the field whole.
    if (type != kFieldString && p.length != f.StoredSize()) return false;
  }
  // A description without parts fails here with a sum of 0; the upper limit is the one the parser
  // sets.
  return sum >= 1 && sum <= 256;
}

const ShortStr& IndexDescriptionText(int h, int slot, bool withLengths, bool asNumbers) {
  // The result refers to one shared buffer, so the next call overwrites it: a caller that needs
  // two texts copies the first.
  ShortStr& ShortBuffer = St().descriptionText;
  ShortBuffer.clear();
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s || !EnsureIndexOpen(h, slot, false)) return ShortBuffer;
  TZemTable& t = Rel(h);
  const uint8_t* d = s->description.data();
  auto lengthText = [&](const TKeyPart& p) {
    // Takes back the extra byte the parser added to strings: 21 bytes are written as ":20", so the
    // text can be parsed again.
    int n = p.type == kFieldString ? p.length - 1 : p.length;
    return ":" + std::to_string(std::min(n, 999));
  };
  TKeyPart first = KeyPartAt(d, 1);
  if (first.IsExpression() && KeyPartAt(d, 2).field == 0) {
    ShortBuffer = "(";
    ShortBuffer += KeyExpressionText(d);
    ShortBuffer += std::string_view(")");
    if (withLengths) ShortBuffer += std::string_view(lengthText(first));
    return ShortBuffer;
  }
  for (int i = 1; i <= 10; ++i) {
    TKeyPart p = KeyPartAt(d, i);
    // The text ends at the first part that has no written form here; the parts before it stay in
    // the result.
    if (p.field == 0 || p.IsExpression() || p.Linked() || p.type == kParentRecordType) break;
    if (i > 1) {
      // The separator adds two characters, and more than 255 would not fit a length held in one
      // byte.
      if (ShortBuffer.len() > 253) break;
      ShortBuffer += std::string_view(", ");
    }
    if (p.Descending()) ShortBuffer += std::string_view("-");
    int n = p.FieldNo();
    if (n < 1 || n > t.fieldCount) break;
    if (asNumbers)
      ShortBuffer += std::string_view("$" + std::to_string(CountVisibleFields(t, n)));
    else
      ShortBuffer += CleanFieldName(t.Field(n).Name());  // the name, not its label
    if (withLengths) ShortBuffer += std::string_view(lengthText(p));
  }
  return ShortBuffer;
}

// ---- slots ----

TIndexSlot* IndexSlot(int h, int slot) {
  // An unknown relation, a slot number out of range and an unused slot all give null, so callers
  // need one test.
  TZemTable* t = Relation(h);
  if (!t || slot < 0 || slot > kMaxIndexSlot) return nullptr;
  return t->indexSlots[size_t(slot)];
}

int FirstIndexSlot(int h) {
  // Slot 0 belongs to the auto number index, so tables without one start their loops at 1.
  return Rel(h).hasAutoNumber ? 0 : 1;
}

bool DefineIndexSlot(int h, int slot, const ShortStr& baseName, bool& failed,
                     const ShortStr& suffix) {
  TZemTable& t = Rel(h);
  // Set to true only when memory runs out. An existing slot object is reused and keeps its
  // description, so the caller fills that in afterwards.
  failed = false;
  TIndexSlot*& s = t.indexSlots[size_t(slot)];
  if (!s) {
    s = new (std::nothrow) TIndexSlot;
    if (!s) {
      failed = true;
      ReportEngineError(99);
      return false;
    }
  }
  ShortStr bare = BareName(baseName);
  UpperStrGerman(bare);
  // Older tables get 8 characters plus a suffix of 4, which makes the 12 that an entry of the side
  // file can hold.
  bare.setLen(std::min(bare.len(), t.version >= 2 ? 40 : 8));
  ShortStr suf(suffix);
  if (t.version < 2) suf.setLen(std::min(suf.len(), 4));
  bare += suf;
  s->fileName = bare;
  s->version = t.version;
  return true;
}

void FreeIndexSlot(int h, int slot) {
  TZemTable& t = Rel(h);
  TIndexSlot*& s = t.indexSlots[size_t(slot)];
  // Unlike CloseIndexSlot this hands over the description as it stands, without refreshing its
  // record count or reporting a failed close.
  if (s && s->tree) BtreeClose(s->tree, s->description.data(), kIndexDescriptionSize, false);
  delete s;
  s = nullptr;
}

namespace {

// Removes slot and moves the later ones down; the count shrinks.
void DropIndexSlot(int h, int slot) {
  TZemTable& t = Rel(h);
  FreeIndexSlot(h, slot);
  for (int i = slot; i < kMaxIndexSlot; ++i) t.indexSlots[size_t(i)] = t.indexSlots[size_t(i + 1)];
  // After the shift the last pointer stands in two slots; without this line it would be freed
  // twice.
  t.indexSlots[kMaxIndexSlot] = nullptr;
  if (t.indexCount >= slot) --t.indexCount;
  // The current index follows the shift: with slot 3 dropped, 5 becomes 4, and 3 itself becomes 0.
  if (t.currentIndex == slot)
    t.currentIndex = 0;
  else if (t.currentIndex > slot)
    --t.currentIndex;
}

}  // namespace

void DefineImplicitIndexes(int h) {
  TZemTable& t = Rel(h);
  // With an auto number, slots 0 and 1 are taken and link fields start at 2. The file suffix
  // counts separately, so the first link field gets ".IN1" in slot 2, or in slot 1 without an auto
  // number.
  int last = t.hasAutoNumber ? 1 : 0;
  bool failed;
  int k = 0;
  for (int n = 1; n <= t.fieldCount; ++n) {
    const TFieldDescriptor& f = t.Field(n);
    if (!f.Stored() || (f.typeByte & 0x8F) != kFieldLink) continue;
    if (last >= kMaxIndexSlot) break;
    ++last;
    ++k;
    ShortStr suffix(".IN");
    suffix += IndexDigit(k);
    if (!DefineIndexSlot(h, last, t.fileName, failed, suffix)) return;
    TIndexSlot* s = t.indexSlots[size_t(last)];
    s->description.fill(0);
    SetKeyPart(s->description.data(), 1, {uint16_t(n), 4, kFieldLink});
  }
  if (t.hasAutoNumber) {
    if (!DefineIndexSlot(h, 0, t.fileName, failed, ".INR")) return;
    TIndexSlot* s0 = t.indexSlots[0];
    s0->description.fill(0);
    SetKeyPart(s0->description.data(), 1, {uint16_t(t.autoNumberField), 4, kFieldAutoNumber});
    if (!DefineIndexSlot(h, 1, t.fileName, failed, ".ID")) return;
    TIndexSlot* s1 = t.indexSlots[1];
    s1->description.fill(0);
    std::memcpy(s1->description.data(), t.idKeyDescription.data(), kKeyDescriptionSize);
  }
  // Holds the highest implicit slot number; slot 0 is not counted in it.
  t.implicitIndexes = uint8_t(last);
  // The count is only raised, so slots already known behind the implicit ones stay counted.
  if (t.indexCount < last) t.indexCount = int16_t(last);
}

// OpenIndexSlot and CreateIndexFile compare the start of this path with the table's directory to
// learn where a temporary index lies and which open mode it needs. Without a slot the path is
// empty.
ShortStr IndexFilePath(int h, int slot) {
  TZemTable& t = Rel(h);
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s) return ShortStr();
  ShortStr path;
  // Without a private work directory a temporary index goes beside the
  // table, as those of shared tables do.
  if (IsTemporaryName(s->fileName) && (!IsSharedTable(h) || t.aliasOf != 0))
    path = IndexWorkDirectory();
  if (path.empty()) path = t.directory;
  path += s->fileName;
  return path;
}

// ---- the directory in the table header ----

namespace {

// Tables before version 2 have room for five index names in the header; this side file beside the
// table holds those of slots 6 to 15.
ShortStr CinPath(const TZemTable& t) {
  ShortStr bare = BareName(t.fileName);
  UpperStrGerman(bare);
  ShortStr p(t.directory);
  p += bare;
  p += std::string_view(".CIN");
  return p;
}

bool ReadCinFile(const TZemTable& t, TIndexDirectory& dir) {
  TPoolFile f;
  if (OpenPoolFile(f, CinPath(t), kOpenReadDenyNone) != 0) return false;
  uint8_t b[130];
  bool ok = ReadPoolBlock(f, 0, sizeof b, 0, b) == 0;
  ClosePoolFile(f, false);
  if (!ok) return false;
  for (int i = 0; i < 10; ++i) {
    const uint8_t* p = b + 13 * i;
    // An entry is a length byte and up to 12 characters, so a greater length would run into the
    // next entry. Names already taken over do no harm, as the caller then goes back to five.
    if (p[0] > 12) return false;
    ShortStr name = ShortStr::FromPascal(p);
    // The file holds names in the OEM character set, memory holds them in ANSI; WriteCinFile
    // converts the other way.
    OemToAnsiStr(name);
    dir.names[size_t(6 + i)] = name;
  }
  return true;
}

bool WriteCinFile(const TZemTable& t, const TIndexDirectory& dir) {
  // Zeroed so that unused entries read back as empty names.
  uint8_t b[130] = {};
  for (int i = 0; i < 10; ++i) {
    ShortStr name = dir.names[size_t(6 + i)];
    name.setLen(std::min(name.len(), 12));
    AnsiToOemStr(name);
    std::memcpy(b + 13 * i, name.pascal(), size_t(name.len()) + 1);
  }
  TPoolFile f;
  if (CreatePoolFile(f, CinPath(t), kOpenReadWriteDenyNone) != 0) return false;
  bool ok = WritePoolBlock(f, 0, sizeof b, 0, b) == 0;
  ClosePoolFile(f, false);
  return ok;
}

}  // namespace

namespace {

// The stored directory and its number of entries; false when it was not
// read (its error reported; a read lock that gave way: error 110, reported
// by the lock).
bool ReadStoredIndexDirectory(int h, TIndexDirectory& dir, int& count) {
  TZemTable& t = Rel(h);
  if (!t.tableFile) return false;
  int size = IndexDirectorySize(t.version);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // At open and at a lock grant's catch-up the lock is held already and only
  // counted; a catch-up under the header lock alone may be refused (error
  // 110, reported by the lock): nothing is read, the slots stay as they are.
  if (!NetLockRead(h)) return false;
  bool ok =
      ReadPoolBlock(*t.tableFile, IndexDirectoryOffset(h), uint16_t(size), 0, bytes.data()) == 0;
  if (ok && DecodeIndexDirectory(bytes.data(), t.version, dir) != 0) ok = false;
  NetUnlockRead(h);
  if (!ok) {
    ReportEngineError(kIllegalFileStructure, t.fileName);
    return false;
  }
  // The low four bits keep the count within 0 to 15, the last slot the side file can name.
  count = dir.count & 15;
  // Without a readable side file the names from 6 on are unknown: a stored count of 7 becomes 5.
  if (t.version < 2 && count > 5 && !ReadCinFile(t, dir)) count = 5;
  return true;
}

// The slots from implicitCount + 1 on, named as dir says.
bool DefineDirectorySlots(int h, int implicitCount, const TIndexDirectory& dir, int count) {
  TZemTable& t = Rel(h);
  bool failed;
  for (int slot = implicitCount + 1; slot <= count; ++slot)
    if (!DefineIndexSlot(h, slot, ShortStr(), failed, ShortStr())) return false;
  // The implicit indexes stay counted even if the stored directory names fewer.
  t.indexCount = int16_t(std::max(count, implicitCount));
  for (int slot = 1; slot <= count; ++slot) {
    TIndexSlot* s = t.indexSlots[size_t(slot)];
    if (!s) continue;
    if (slot > implicitCount || !dir.names[size_t(slot)].empty())
      s->fileName = dir.names[size_t(slot)];
    // A stored name is outside input: it must stay a plain file name.
    if (!SoundIndexFileName(s->fileName)) {
      // OpenIndexSlot turns away a failed slot before it makes a path from the name, and kInvalid
      // lets OpenTableIndexes drop a slot behind the implicit ones.
      s->failed = true;
      s->failure = TIndexFailure::kInvalid;
    }
  }
  return true;
}

}  // namespace

// Answers the size of the stored directory in bytes, or 0 when it was not read or the slots could
// not be made. An index that does not open ends the opening loop but not the success of the call.
int ReadIndexDirectory(int h, int implicitCount, bool open) {
  TZemTable& t = Rel(h);
  TIndexDirectory dir;
  int count = 0;
  if (!ReadStoredIndexDirectory(h, dir, count)) return 0;
  if (!DefineDirectorySlots(h, implicitCount, dir, count)) return 0;
  if (open)
    for (int slot = implicitCount + 1; slot <= t.indexCount; ++slot)
      if (!OpenIndexSlot(h, slot, true)) break;
  return IndexDirectorySize(t.version);
}

bool RereadIndexDirectory(int h) {
  TZemTable& t = Rel(h);
  TIndexDirectory dir;
  int count = 0;
  // The directory is read before a slot is touched, so a refused lock or a damaged directory
  // leaves the present slots as they are.
  if (!ReadStoredIndexDirectory(h, dir, count)) return false;
  for (int slot = kMaxIndexSlot; slot > t.implicitIndexes; --slot)
    if (IndexSlot(h, slot)) {
      CloseIndexSlot(h, slot, false);
      FreeIndexSlot(h, slot);
    }
  // The freed slots are taken out of the count before the new ones are defined. Pointers to the
  // old slot objects are invalid from here on.
  t.indexCount = t.implicitIndexes;
  const bool defined = DefineDirectorySlots(h, t.implicitIndexes, dir, count);
  if (t.currentIndex > t.indexCount) t.currentIndex = 0;
  return defined;
}

bool WriteIndexDirectory(int h) {
  TZemTable& t = Rel(h);
  if (!t.tableFile) return false;
  TIndexDirectory dir;
  dir.count = t.indexCount;
  for (int slot = 1; slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot)
    if (TIndexSlot* s = t.indexSlots[size_t(slot)]) dir.names[size_t(slot)] = s->fileName;
  std::vector<uint8_t> bytes = EncodeIndexDirectory(dir, t.version);
  // A write lock that gives way (error 110, reported by the lock) writes
  // nothing.
  if (!NetLockWrite(h)) return false;
  bool ok = WritePoolBlockIfChanged(*t.tableFile, IndexDirectoryOffset(h), uint16_t(bytes.size()),
                                    bytes.data()) == 0;
  if (ok && t.version < 2 && t.indexCount > 5) ok = WriteCinFile(t, dir);
  // Follows the directory while the write lock is still held, and is left out when a write failed.
  if (ok) PublishCounts(h);
  NetUnlockWrite(h);
  if (!ok) ReportEngineError(3, t.fileName);
  return ok;
}

// ---- opening and closing ----

namespace {

// A link table's relation index over the implicit key defined: the same first
// part, then the parent record number (and perhaps an int16 value part).
// Built on purpose (BuildIndex with a parent field), it stays at open.
bool IsRelationIndexOf(const uint8_t* stored, const uint8_t* defined) {
  // The stored key may have further parts behind the parent part; they are not compared.
  // OpenIndexSlot accepts such a file although its key differs from the implicit one.
  TKeyPart p1 = KeyPartAt(stored, 1), d1 = KeyPartAt(defined, 1);
  return p1.field == d1.field && p1.length == d1.length && p1.type == d1.type &&
         KeyPartAt(defined, 2).field == 0 && KeyPartAt(stored, 2).type == kParentRecordType;
}

}  // namespace

// Opens a slot's file, or makes it anew from the table when it is implicit or temporary and
// damaged. On false, the slot's failure field gives the reason, and kGaveWay leaves the slot free
// for another try. With checkCount the record count in the file must also match the table's.
bool OpenIndexSlot(int h, int slot, bool checkCount) {
  TZemTable& t = Rel(h);
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s) return false;
  if (s->open) return true;
  // A failed slot is not tried again until failed is cleared, as OpenTableIndexes does, or the
  // slot is defined afresh.
  if (s->failed) return false;
  s->failure = TIndexFailure::kNone;
  ShortStr path = IndexFilePath(h, slot);
  bool implicit = slot <= t.implicitIndexes;
  bool user = !implicit && !IsTemporaryName(s->fileName);
  // BtreeOpen receives the slot's description as its buffer, so the key the table defines is kept
  // here for comparison and for making the file again.
  TIndexDescription defined = s->description;
  const uint8_t mode =
      IsTemporaryName(s->fileName) && path.view().substr(0, t.directory.len()) != t.directory.view()
          ? kOpenReadWriteDenyNone
          : t.openMode;
  // A table opened for reading only has its files never written.
  const bool readOnly = (mode & 3) != 2;
  if (!NetLockRead(h)) {
    // Error 110, reported by the lock: nothing read, the slot not marked
    // failed; its next use opens it again.
    s->failure = TIndexFailure::kGaveWay;
    return false;
  }
  BtreeOpen(s->tree, path, CompareProcOf(t), mode, kIndexDescriptionSize, s->description.data());
  if (s->tree) s->tree->search = SearchIndexPage;
  int32_t count = checkCount ? TableRecordCount(h) : t.recordCount;
  bool rebuild = false;
  if (!s->tree) {
    // Taken at once, before another tree call can change the status.
    int16_t status = BtreeStatus();
    s->description = defined;
    if (BtreeFileNotOpened() && (status == 31 || status == 32) && NativeFileExists(path)) {
      // The file is there but its open failed at its share lock (32: held
      // by another process) or with a fault of the system, a lock call's
      // among them (31): the lock error 110, the slot not marked failed;
      // its next use opens it again.
      NetUnlockRead(h);
      ReportEngineError(kNetLockingError, path);
      s->failure = TIndexFailure::kGaveWay;
      return false;
    }
    // The reason decides what OpenTableIndexes does: a user or temporary index that is absent or
    // invalid leaves the directory, one with a passing failure stays named for a later open.
    if (!NativeFileExists(path))
      s->failure = TIndexFailure::kAbsent;
    else if (status == 1)
      s->failure = TIndexFailure::kInvalid;
    else
      s->failure = TIndexFailure::kPassing;
    if (s->failure == TIndexFailure::kPassing || user || readOnly) {
      NetUnlockRead(h);
      s->failed = true;
      return false;
    }
    // An implicit or temporary index is made again from the table.
    if (!CreateIndexFile(h, slot)) {
      NetUnlockRead(h);
      s->failed = true;
      return false;
    }
    rebuild = true;
  } else {
    // An index that counts 120 records over a table of 125 missed some writes. Without checkCount
    // just the negative mark counts.
    bool stale = IndexRecordCount(s->description) < 0 ||
                 (checkCount && count >= 0 && IndexRecordCount(s->description) != count);
    // The key length stands in three places: the tree's header, bytes 55 and 56 of the
    // description, and the sum of the key parts. They must agree before keys are read with it.
    bool sound = ValidateKeyDescription(h, s->description.data()) &&
                 s->tree->h.keyLength == IndexKeyLength(s->description.data()) &&
                 LoadU16(s->description.data() + 55) == s->tree->h.keyLength;
    // Compares the key alone; the record count is judged by the stale test above.
    if (implicit && std::memcmp(s->description.data(), defined.data(), kKeyDescriptionSize) != 0 &&
        !IsRelationIndexOf(s->description.data(), defined.data())) {
      // The table defines its implicit keys; a file that differs is made anew.
      s->description = defined;
      if (readOnly) {
        NetUnlockRead(h);
        BtreeClose(s->tree, s->description.data(), kIndexDescriptionSize, false);
        s->failed = true;
        s->failure = TIndexFailure::kPassing;
        return false;
      }
      sound = false;
      BtreeClose(s->tree, s->description.data(), kIndexDescriptionSize, false);
      if (!CreateIndexFile(h, slot)) {
        NetUnlockRead(h);
        s->failed = true;
        return false;
      }
      // The new file is sound but empty, so it still has to be filled.
      sound = true;
      rebuild = true;
    }
    if (!sound && !implicit && user) {
      // A user index with a broken description cannot be rebuilt.
      ReportEngineError(13, path);
      BtreeClose(s->tree, s->description.data(), kIndexDescriptionSize, false);
      NetUnlockRead(h);
      s->failed = true;
      s->failure = TIndexFailure::kInvalid;
      return false;
    }
    if (!sound && !rebuild && !readOnly) {
      // Clearing would keep the file's unsound header: the file is made anew.
      if (implicit) s->description = defined;
      BtreeClose(s->tree, s->description.data(), kIndexDescriptionSize, false);
      if (!CreateIndexFile(h, slot)) {
        NetUnlockRead(h);
        s->failed = true;
        return false;
      }
    }
    if (stale || !sound) rebuild = true;
  }
  if (rebuild && readOnly) {
    // A table open for reading only is never written: an index marked for
    // rebuilding stays out of use, and the records are read without it.
    NetUnlockRead(h);
    if (s->tree) BtreeClose(s->tree, s->description.data(), kIndexDescriptionSize, false);
    s->open = false;
    s->failed = true;
    s->failure = TIndexFailure::kPassing;
    return false;
  }
  if (rebuild && s->rebuilding) {
    // The file just built opens as unsound again: no endless rebuilding.
    NetUnlockRead(h);
    if (s->tree) CloseIndexSlot(h, slot, false);
    s->open = false;
    s->failed = true;
    s->failure = TIndexFailure::kInvalid;
    return false;
  }
  if (rebuild) {
    // Reported although the open may still succeed, so that the host learns of the rebuild.
    ReportEngineError(13, path);
    // Stale in the file until the rebuild has run: a rebuild whose write lock
    // gives way leaves the file to the next open, which rebuilds it.
    MarkIndexCountStaleInFile(h, slot);
    s->open = true;
    // Released before the build, so that this call holds no read lock beneath the write lock the
    // build takes.
    NetUnlockRead(h);
    s->rebuilding = true;
    bool built = BuildIndex(h, slot, true, false, 0, NoProgress);
    s->rebuilding = false;
    // The status tells a lock that gave way from a failed build; the first leaves the slot open to
    // another try, the second marks it failed.
    if (!built && St().opStatus == kNetLockingError) {
      // The lock gave way before the build touched the file (error 110,
      // reported by the lock): closed as it is, opened again at next use.
      if (s->tree) CloseIndexSlot(h, slot, false);
      s->open = false;
      s->failure = TIndexFailure::kGaveWay;
      return false;
    }
    if (!built) {
      if (s->tree) CloseIndexSlot(h, slot, true);
      s->open = false;
      s->failed = true;
      // A reason already set during the build is kept.
      if (s->failure == TIndexFailure::kNone) s->failure = TIndexFailure::kPassing;
      return false;
    }
    return s->open;
  }
  for (int i = 1; i <= 10; ++i) {
    TKeyPart p = KeyPartAt(s->description.data(), i);
    if (p.field == 0 || p.IsExpression()) break;
    if (p.type == kFieldPicture && p.length > 10) {
      // Changed in memory only: count updates write the description from byte 50 on and leave the
      // key parts in the file alone.
      p.type = kFieldString;
      SetKeyPart(s->description.data(), i, p);
    }
  }
  // A unique index is marked in part 10 by type 255 with field and length 0. Field 0 keeps the
  // marker from being taken for a key part.
  TKeyPart marker = KeyPartAt(s->description.data(), 10);
  s->unique = marker.field == 0 && marker.length == 0 && marker.type == 255;
  s->open = true;
  NetUnlockRead(h);
  return true;
}

// checkCount matters only if the slot is not open yet; an open index is not compared again.
bool EnsureIndexOpen(int h, int slot, bool checkCount) {
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s) return false;
  return s->open || OpenIndexSlot(h, slot, checkCount);
}

// Tells a lock that gave way from an index that is out of use, so a caller can answer with the
// lock error and try later.
bool IndexOpenGaveWay(int h, int slot) {
  TIndexSlot* s = IndexSlot(h, slot);
  return s && !s->open && !s->failed && s->failure == TIndexFailure::kGaveWay;
}

bool CloseIndexSlot(int h, int slot, bool flush) {
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s) return false;
  bool ok = true;
  if (s->tree) {
    int32_t count = TableRecordCount(h);
    // A stale mark must survive the close: a fresh count over it would make the next open take a
    // damaged index for a current one. If the table's count cannot be read, the old one stays.
    if (count >= 0 && IndexRecordCount(s->description) >= 0)
      SetIndexRecordCount(s->description, count);
    BtreeClose(s->tree, s->description.data(), kIndexDescriptionSize, flush);
    if (BtreeFailed()) {
      ReportEngineError(10, IndexFilePath(h, slot));
      ok = false;
    }
  }
  // The slot keeps its name and description, so it can be opened again even after a failed close.
  s->open = false;
  return ok;
}

bool OpenTableIndexes(int h) {
  TZemTable& t = Rel(h);
  // A count out of range is taken as no indexes, which keeps the loop within the slot array.
  if (t.indexCount > kMaxIndexSlot) t.indexCount = 0;
  bool rewrite = false;
  // The step is made in the body, because a dropped slot brings the next index down to the same
  // number.
  for (int slot = FirstIndexSlot(h); slot <= t.indexCount;) {
    TIndexSlot* s = t.indexSlots[size_t(slot)];
    if (!s || OpenIndexSlot(h, slot, false)) {
      ++slot;
      continue;
    }
    // Read only: nothing is made anew or dropped from the directory.
    if ((t.openMode & 3) != 2 && BtreeStatus() != -2) {
      ++slot;
      continue;
    }
    // Ends the whole open with error 99, the one DefineIndexSlot reports when memory runs out, and
    // closes what was opened so far.
    if (BtreeStatus() == -2) {
      ReportEngineError(99);
      for (int i = FirstIndexSlot(h); i < slot; ++i) CloseIndexSlot(h, i, false);
      return false;
    }
    ReportEngineError(12, s->fileName);
    if (slot > t.implicitIndexes) {
      // These two reasons will not pass by themselves, so the name goes; an index that failed for
      // another reason keeps its place.
      if (s->failure == TIndexFailure::kAbsent || s->failure == TIndexFailure::kInvalid) {
        DropIndexSlot(h, slot);
        rewrite = true;
        continue;
      }
      ++slot;
      continue;
    }
    // OpenIndexSlot refuses a failed slot, so the mark is cleared before the implicit index is
    // made anew. If that fails too, the table does not open.
    s->failed = false;
    if (!CreateIndexFile(h, slot) || !BuildIndex(h, slot, false, false, 0, NoProgress)) {
      for (int i = FirstIndexSlot(h); i < slot; ++i) CloseIndexSlot(h, i, false);
      return false;
    }
    ++slot;
  }
  // Under the open's read lock the write lock is an upgrade that may give way
  // (error 110): the dropped slots then stay in the stored directory, and a
  // later open drops them again.
  if (rewrite) WriteIndexDirectory(h);
  return true;
}

void CloseTableIndexes(int h, bool keep) {
  TZemTable& t = Rel(h);
  // Runs over the whole array rather than to indexCount, so no slot is left behind. With keep the
  // record counts are not refreshed, but FreeIndexSlot still closes the trees.
  for (int slot = 0; slot <= kMaxIndexSlot; ++slot) {
    if (!t.indexSlots[size_t(slot)]) continue;
    if (!keep) CloseIndexSlot(h, slot, false);
    FreeIndexSlot(h, slot);
  }
}

// ---- index files ----

bool CreateIndexFile(int h, int slot) {
  // The key parts must be in the description before this call; the record count, the key length
  // and the unique marker are filled in here.
  TZemTable& t = Rel(h);
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s) return false;
  if (s->tree) BtreeClose(s->tree, s->description.data(), kIndexDescriptionSize, false);
  int32_t count = TableRecordCount(h);
  // The file carries the table's count before it holds a key, so the caller has to fill it.
  // OpenIndexSlot marks it stale in the file until the rebuild has run.
  SetIndexRecordCount(s->description, count < 0 ? 0 : count);
  int keyLength = IndexKeyLength(s->description.data());
  StoreU16(s->description.data() + 55, uint16_t(keyLength));
  if (s->unique) SetKeyPart(s->description.data(), 10, {0, 0, 255});
  int setting = St().pageSizeSetting;
  int pageSize = setting;
  // Keys of one 4-byte field get small pages: 512 bytes with the default setting of 4096, or 1024
  // with a setting of 8192.
  if (keyLength == 8) pageSize = setting > 4096 ? setting / 8 : 512;
  // A page must hold two entries and lie behind the header and description.
  int minimum = std::max(4 + 2 * (keyLength + 2), kBtreeHeaderSize + kIndexDescriptionSize);
  while (pageSize < minimum) pageSize = pageSize < 512 ? 512 : pageSize * 2;
  // The size is passed in 16 bits, so 65536, reached by doubling 32768, has to be brought down.
  if (pageSize > 65535) pageSize = 65535;
  ShortStr path = IndexFilePath(h, slot);
  bool work = IsTemporaryName(s->fileName) &&
              path.view().substr(0, t.directory.len()) != t.directory.view();
  BtreeCreate(s->tree, path, uint16_t(pageSize), work ? kOpenReadWriteDenyNone : t.openMode,
              kIndexDescriptionSize, s->description.data(), CompareProcOf(t), uint16_t(keyLength));
  if (!s->tree || BtreeFailed()) {
    if (s->tree) BtreeClose(s->tree, s->description.data(), kIndexDescriptionSize, false);
    s->open = false;
    return false;
  }
  s->tree->search = SearchIndexPage;
  s->open = true;
  return true;
}

bool ClearIndexFile(int h, int slot) {
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s || !s->tree) return false;
  // Empties the tree but keeps the file and its header, so it suits only a file whose header is
  // sound; otherwise CreateIndexFile is needed.
  BtreeClear(s->tree);
  return !BtreeFailed();
}

bool UpdateIndexCountInFile(int h, int slot) {
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s || !s->tree) return false;
  // Starting at byte 50 writes the state, record count and key length and spares the key parts,
  // which may differ in memory.
  BtreeFlush(s->tree, s->description.data(), kIndexDescriptionSize, 50);
  return !BtreeFailed();
}

bool RewriteIndexDescription(int h, int slot) {
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s || !s->tree) return false;
  // Starting at 0 writes the key parts too. This is needed when the unique marker changes, since
  // it lies in bytes 45 to 49.
  BtreeFlush(s->tree, s->description.data(), kIndexDescriptionSize, 0);
  return !BtreeFailed();
}

bool FlushIndexFiles(int h) {
  bool ok = true;
  for (int slot = 0; slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (!s || !s->open || !s->tree) continue;
    BtreeFlush(s->tree, s->description.data(), kIndexDescriptionSize, 50);
    // A failure is remembered but does not stop the loop, so the remaining indexes are still
    // written and synced.
    if (BtreeFailed()) ok = false;
    if (SyncPoolFile(s->tree->file) != 0) ok = false;
  }
  return ok;
}

void ReloadIndexHeaders(int h) {
  // Catching up with other stations' writes that told their pages: the
  // page caches keep the rest.
  const NetState& net = StorageCtx().net;
  // The list counts only if the catch-up under way is for this relation; without it each open
  // index is read as if all its pages had changed.
  const std::vector<TIndexFileChange>* changes =
      net.catchUpRelation == h ? net.catchUpChanges : nullptr;
  for (int slot = 0; slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (!s || !s->open || !s->tree) continue;
    const TIndexFileChange* change = nullptr;
    uint64_t device = 0, inode = 0;
    // A file whose identity is unknown cannot be looked up in the list, so its cached pages are
    // not kept.
    bool keep = changes && BtreeFileIdentity(s->tree, device, inode);
    for (size_t i = 0; keep && i < changes->size(); ++i) {
      const TIndexFileChange& f = (*changes)[i];
      if (f.device == device && f.inode == inode) change = &f;
    }
    // A file missing from the list was not written by others and keeps all its pages; a listed one
    // loses the pages named, or all of them when the change says so.
    if (keep && !(change && change->all)) {
      static const std::vector<uint16_t> kNone;
      BtreeReadHeaderKeeping(s->tree, s->description.data(), kIndexDescriptionSize, 50,
                             change ? change->pages : kNone);
    } else {
      // Here too the description is refreshed from byte 50 only, and the key parts in memory stay.
      BtreeReadHeader(s->tree, s->description.data(), kIndexDescriptionSize, 50);
    }
  }
}

void DropIndexPagesKeptOnWord(int h) {
  for (int slot = 0; slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (s && s->tree) BtreeDropPagesKeptOnWord(s->tree);
  }
}

// Gathers which pages of which index files this relation has written, for the other stations. True
// means that the list is complete; on false it cannot be relied on alone. The pages are taken from
// the trees, so a second call does not list them again.
bool CollectIndexChanges(int h, std::vector<TIndexFileChange>& files) {
  files.clear();
  TZemTable* t = Relation(h);
  BtreeState& bt = StorageCtx().btrees;
  // A tree closed with pages no one took: their files are not known now.
  bool told = t && t->net.lostWritesSeen == bt.untoldClosed;
  // The counter is noted even when it differs, so one loss is told once and does not spoil later
  // calls.
  if (t) t->net.lostWritesSeen = bt.untoldClosed;
  std::vector<TBtreeControl*> mine;
  for (int slot = 0; slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (s && s->tree) mine.push_back(s->tree);
  }
  std::vector<std::pair<uint64_t, uint64_t>> identities;
  for (TBtreeControl* c : mine) {
    TIndexFileChange f;
    const bool known = BtreeFileIdentity(c, f.device, f.inode);
    if (known) identities.emplace_back(f.device, f.inode);
    f.all = !BtreeTakeWrittenPages(c, f.pages);
    // An index without writes is left out, which ReloadIndexHeaders reads as unchanged.
    if (!f.all && f.pages.empty()) continue;
    // Pages of a file that cannot be named are of no use to a reader.
    if (!known) told = false;
    files.push_back(std::move(f));
  }
  // Another tree of this process with pages not yet taken may have written
  // one of these files (its own relation tells its pages when it raises).
  for (TBtreeControl* c : bt.open) {
    if (std::find(mine.begin(), mine.end(), c) != mine.end()) continue;
    if (!c->writtenAll && c->writtenPages.empty()) continue;
    uint64_t device = 0, inode = 0;
    // A tree whose file cannot be identified counts as a possible writer of one of these files.
    if (!BtreeFileIdentity(c, device, inode) ||
        std::find(identities.begin(), identities.end(), std::make_pair(device, inode)) !=
            identities.end())
      told = false;
  }
  return told;
}

void MarkIndexStale(int h, int slot) {
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s) return;
  SetIndexRecordCount(s->description, -1);
  if (s->tree) {
    // The caller may still want the status of the tree operation that led here, so the write of
    // the mark must not replace it.
    int16_t keep = BtreeStatus();
    UpdateIndexCountInFile(h, slot);
    StorageCtx().btrees.status = keep;
  }
}

bool MarkIndexCountStaleInFile(int h, int slot) {
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s || !s->tree) return false;
  // Works on a copy: the file says stale while the slot in memory keeps its count. MarkIndexStale
  // changes both.
  TIndexDescription stale = s->description;
  SetIndexRecordCount(stale, -1);
  BtreeWriteDescription(s->tree, stale.data(), kIndexDescriptionSize, 50);
  return !BtreeFailed();
}

void ReportIndexDamaged(int h, int slot) {
  // Only reports: the slot stays open and is not marked stale here.
  ReportEngineError(95, IndexFilePath(h, slot));
}

// ---- user and temporary indexes ----

int CreateUserIndex(bool go, int h, const ShortStr& text, TIndexProgressProc progress, bool unique,
                    const ShortStr& indexName, bool plainOverEqualKeys) {
  // Answers the new slot number, 0 after another failure, or the negated lock error when a lock
  // gave way. The file is built first and named in the directory last; if a step fails, file and
  // slot are removed again.
  if (!go) return 0;
  TZemTable& t = Rel(h);
  if ((t.rights & kRightStructure) == 0) {
    ReportEngineError(34);
    return 0;
  }
  if (!SoundIndexFileName(indexName)) {
    ReportEngineError(26, indexName);
    return 0;
  }
  ShortStr bare(indexName);
  UpperStrGerman(bare);
  // Cut to the same length as in DefineIndexSlot: in an older table "ORDERSBYDATE" becomes
  // "ORDERSBY".
  bare.setLen(std::min(bare.len(), t.version >= 2 ? 40 : 8));
  ShortStr path(t.directory);
  path += bare;
  path += std::string_view(".IND");
  // An existing file is never overwritten, even if no slot names it.
  if (NativeFileExists(path)) {
    ReportEngineError(22, path);
    return 0;
  }
  // A lock that gives way (error 110, reported by the lock) makes nothing.
  if (!NetLockRead(h)) return -kNetLockingError;
  uint8_t desc[kKeyDescriptionSize];
  int result = 0;
  if (ParseIndexDescription(h, text, desc)) {
    // With a unique expression, text of 34 characters ends at byte 44, just before the marker in
    // bytes 45 to 49; hence the limit below.
    TKeyPart first = KeyPartAt(desc, 1);
    if (t.indexCount >= kMaxIndexSlot) {
      ReportEngineError(67);
    } else if (unique && first.IsExpression() && desc[10] > 34) {
      // The unique marker would overwrite the end of the expression text.
      ReportEngineError(60);
    } else {
      int slot = t.indexCount + 1;
      bool failed;
      if (DefineIndexSlot(h, slot, bare, failed, ".IND")) {
        t.indexCount = int16_t(slot);
        TIndexSlot* s = t.indexSlots[size_t(slot)];
        s->description.fill(0);
        std::memcpy(s->description.data(), desc, kKeyDescriptionSize);
        s->unique = unique;
        bool made = BuildIndex(h, slot, false, false, 0, progress ? progress : NoProgress);
        if (!made && St().opStatus == kNetLockingError) result = -kNetLockingError;
        // The directory names the new index under the write lock; when the
        // lock gives way (error 110, reported by the lock) or the directory
        // is not written, the index goes again.
        bool written = false;
        if (made && NetLockWrite(h)) {
          // RereadIndexDirectory replaces slot objects, so the pointer from before the lock call
          // is not relied on.
          s = t.indexSlots[size_t(slot)];
          written = true;
          if (plainOverEqualKeys && s->unique && IndexStateByte(s->description) == 0) {
            // Equal keys: a plain index.
            s->unique = false;
            SetKeyPart(s->description.data(), 10, TKeyPart{});
            // The marker lies before byte 50, so a mere count update would leave the index unique
            // in the file.
            written = RewriteIndexDescription(h, slot);
            if (!written) ReportEngineError(3, path);
          }
          written = written && WriteIndexDirectory(h);
          NetUnlockWrite(h);
        } else if (made) {
          result = -kNetLockingError;
        }
        if (written) {
          result = slot;
        } else {
          // The file is closed before it is unlinked, and the slot goes last because closing still
          // needs it.
          CloseIndexSlot(h, slot, false);
          platform::Os().Unlink(platform::NativeFileName(path.view()));
          DropIndexSlot(h, slot);
        }
      }
    }
  }
  NetUnlockRead(h);
  return result;
}

namespace {

// Compares the token forms and result types, so two spellings with the same tokens count as equal.
// Without a tokenizer the texts must match exactly, and an expression that fails to tokenize
// equals nothing.
bool SameExpression(int h, const uint8_t* a, const uint8_t* b) {
  ShortStr ta = KeyExpressionText(a), tb = KeyExpressionText(b);
  auto tokenize = St().procs.tokenizeIndexExpression;
  if (!tokenize) return ta.view() == tb.view();
  ShortStr ca, cb;
  uint8_t ka = 0, kb = 0;
  return tokenize(h, ta, ca, ka) == 0 && tokenize(h, tb, cb, kb) == 0 && ka == kb &&
         ca.view() == cb.view();
}

// Reserves a temporary index name: the first free digit from `first`, the
// file created exclusively so that no two relations take the same one.
bool ReserveTemporaryName(int h, int slot, int first) {
  TIndexSlot* s = IndexSlot(h, slot);
  bool failed;
  // With two temporary indexes present the search starts at ".$$3" and goes on to ".$$Z" if names
  // are taken. Each try renames the same slot.
  for (int k = first; k <= 35; ++k) {
    ShortStr suffix(".$$");
    suffix += IndexDigit(k);
    if (!DefineIndexSlot(h, slot, Rel(h).fileName, failed, suffix)) return false;
    s = IndexSlot(h, slot);
    std::string native = platform::NativeFileName(IndexFilePath(h, slot).view());
    int fd = platform::Os().Open(native, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      // The empty file stays behind to hold the name until the index is created in its place.
      platform::Os().Close(fd);
      return true;
    }
    // Another digit helps only against a name already taken; other errors would come back with
    // each try.
    if (errno != EEXIST) return false;
  }
  (void)s;
  return false;
}

}  // namespace

// Answers a slot, -1 when there is none, or the negated lock error. Without exact, an index that
// merely begins with the key will do: a key on NAME matches an index on NAME, ORT, but not with
// exact.
int FindOrCreateIndexForKey(int h, const uint8_t* key, bool exact, bool create) {
  TZemTable& t = Rel(h);
  for (int slot = FirstIndexSlot(h); slot <= t.indexCount; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (!s || !EnsureIndexOpen(h, slot, false)) {
      // A lock that gave way must not look like a missing index, or a second one would be made for
      // the same key.
      if (IndexOpenGaveWay(h, slot)) return -kNetLockingError;
      continue;
    }
    const uint8_t* d = s->description.data();
    bool match = true;
    for (int i = 1; i <= 10; ++i) {
      TKeyPart kp = KeyPartAt(key, i), sp = KeyPartAt(d, i);
      if (kp.field == 0) {
        match = !exact || sp.field == 0 || (i == 10 && sp.type == 255);
        break;
      }
      // The field value includes the descending bit, so an index in the opposite direction does
      // not match.
      if (kp.field != sp.field || kp.length != sp.length) {
        match = false;
        break;
      }
      if (kp.IsExpression()) {
        // Behind an expression the bytes hold its text rather than parts, so this comparison
        // settles the match.
        match = SameExpression(h, key, d);
        break;
      }
    }
    if (match) return slot;
  }
  if (!create) return -1;
  int32_t count = TableRecordCount(h);
  // A temporary index is built only for tables of at most 1000 records and while a slot is free.
  if (count < 0 || count > 1000 || t.indexCount >= kMaxIndexSlot) return -1;
  int slot = t.indexCount + 1;
  int temporaries = 0;
  for (int i = 1; i <= t.indexCount; ++i)
    if (TIndexSlot* s = IndexSlot(h, i); s && IsTemporaryName(s->fileName)) ++temporaries;
  // Counted before the name is reserved, so that DropIndexSlot can take it back in each failing
  // case.
  t.indexCount = int16_t(slot);
  if (!ReserveTemporaryName(h, slot, 1 + temporaries)) {
    DropIndexSlot(h, slot);
    return -1;
  }
  TIndexSlot* s = IndexSlot(h, slot);
  s->description.fill(0);
  std::memcpy(s->description.data(), key, kKeyDescriptionSize);
  s->unique = false;
  // The directory names the temporary index for the other stations. A lock
  // that gives way (error 110, reported by the lock), in the build or here,
  // leaves no index.
  int failure = 0;
  if (!BuildIndex(h, slot, false, false, 0, NoProgress))
    failure = St().opStatus == kNetLockingError ? -kNetLockingError : -1;
  else if (!NetLockWrite(h))
    failure = -kNetLockingError;
  if (failure == 0) {
    // An alias relation keeps its temporary index to itself and does not name it in the directory.
    if (t.aliasOf == 0 && !WriteIndexDirectory(h)) failure = -1;
    NetUnlockWrite(h);
  }
  if (failure != 0) {
    CloseIndexSlot(h, slot, false);
    platform::Os().Unlink(platform::NativeFileName(IndexFilePath(h, slot).view()));
    DropIndexSlot(h, slot);
    return failure;
  }
  return slot;
}

int16_t DeleteUserIndex(int h, int slot) {
  TZemTable& t = Rel(h);
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s) return 34;
  // Taken before the slot is dropped; the file is removed by this path and errors name it.
  ShortStr path = IndexFilePath(h, slot);
  std::string_view name = s->fileName.view();
  // Only names ending in ".IND" can be deleted this way, which keeps implicit and temporary
  // indexes out.
  bool user = name.size() >= 4 &&
              CompareStrGerman(ShortStr(name.substr(name.size() - 4)), ShortStr(".IND")) == 0;
  int16_t error = 0;
  // The order matters: rights are tested before the lock is tried, and the close comes last, so
  // error 3 is the one case in which the lock is held and must be given back.
  if (!user || (t.rights & kRightStructure) == 0)
    error = 34;
  else if (!NetTryLockExclusive(h))
    error = 103;
  else if (!CloseIndexSlot(h, slot, false))
    error = 3;
  if (error != 0) {
    // The exclusive lock is left as soon as it is not needed.
    if (error == 3) NetUnlockWrite(h);
    ReportEngineError(error, path);
    return error;
  }
  platform::Os().Unlink(platform::NativeFileName(path.view()));
  DropIndexSlot(h, slot);
  // Under the exclusive lock the directory's write lock is only counted.
  WriteIndexDirectory(h);
  NetUnlockWrite(h);
  return 0;
}

void SetAccessByName(int h, const ShortStr& name) {
  TZemTable& t = Rel(h);
  // Comes before the search because slots may change with what other stations did.
  NetApplyRemoteChanges(h);
  // A key range belongs to the access order that is being left. It is cleared even if the name
  // turns out to be unknown, while mode and index then stay as they were.
  t.keyRangeLow.reset();
  t.keyRangeHigh.reset();
  // The two fixed names are tested first and so win over an index of the same name. An index is
  // found by its full file name, suffix included.
  if (CompareStrGerman(name, ShortStr("Markierung")) == 0) {
    t.accessMode = kAccessMarks;
    return;
  }
  if (CompareStrGerman(name, ShortStr("Nummer")) == 0) {
    t.accessMode = kAccessRecordOrder;
    return;
  }
  for (int slot = FirstIndexSlot(h); slot <= t.indexCount; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (s && CompareStrGerman(s->fileName, name) == 0) {
      t.currentIndex = uint8_t(slot);
      t.accessMode = kAccessIndex;
      return;
    }
  }
}

}  // namespace zem
