#include "engine/api/relations.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "engine/api/api_context.h"
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/fileutil.h"
#include "engine/base/uppercas.h"
#include "engine/language/tokenizer.h"
#include "engine/language/zem02.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/create_table.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/linktree.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"
#include "engine/storage/zemutils.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

// Engine errors of this unit.
constexpr int16_t kErrCannotOpen = 1;
constexpr int16_t kErrWrite = 3;
constexpr int16_t kErrIndexCreate = 4;
constexpr int16_t kErrClose = 10;
constexpr int16_t kErrNoDataField = 14;
constexpr int16_t kErrFileExists = 22;
constexpr int16_t kErrIllegalFileName = 26;
constexpr int16_t kErrNotFound = 37;
constexpr int16_t kErrWrongCode = 38;
constexpr int16_t kErrOnlyNumbers = 61;
constexpr int16_t kErrNoRights = 66;
constexpr int16_t kErrNoRange = 70;
constexpr int16_t kErrTooManyLinks = 73;
constexpr int16_t kErrOneAutoNumber = 76;
constexpr int16_t kErrTooMany = 94;
constexpr int16_t kErrOtherUsers = 103;
constexpr int16_t kErrNoWriteRight = 115;

constexpr int kMaxLinkFields = 9;
constexpr int kMaxNmFields = 10;
constexpr int kFormLines = 18;

ShortStr Upper(ShortStr s) {
  UpperStrGerman(s);
  return s;
}

ShortStr SpecText(const char* text, size_t width, size_t limit) {
  return ShortStr(std::string_view(text, strnlen(text, std::min(width, limit))));
}

int16_t OpenResult(int16_t error) {
  if (error == kErrNoWriteRight) return -30;
  if (error == kErrWrongCode) return -12;
  return -1;
}

// Type classes of the mapping: text, numeric, memo, blob, n:m.
enum class TypeClass { kText, kNumeric, kMemo, kBlob, kNm, kNone };

TypeClass ClassOf(uint8_t type) {
  switch (type) {
    case kFieldChar:
    case kFieldString:
      return TypeClass::kText;
    case kFieldMemo:
      return TypeClass::kMemo;
    case kFieldPicture:
      return TypeClass::kBlob;
    case kFieldNmLink:
      return TypeClass::kNm;
    default:
      return type <= kFieldTime ? TypeClass::kNumeric : TypeClass::kNone;
  }
}

bool FedFromText(uint8_t oldType, uint8_t newType) {
  return (newType == kFieldLink || newType == kFieldNmLink) && ClassOf(oldType) == TypeClass::kText;
}

// The n:m fields' link tables of relation r not open yet, opened behind the
// others with r's rights. False when one cannot be opened or no slot is left.
bool OpenLinkTablesOf(int r, bool& opened) {
  TZemTable* t = Relation(r);
  if (!t) return true;
  for (int n = 1; n <= t->fieldCount; ++n) {
    const TFieldDescriptor& f = t->Field(n);
    if (f.TypeCode() != kFieldNmLink || f.Stored()) continue;
    ShortStr path = t->directory + t->RelationTableFileName(LeadingNameStr(f.Name()));
    if (FindOpenRelationByFile(path) != 0) continue;
    if (OpenRelationCount() >= kMaxRelations) {
      ReportEngineError(kErrTooMany);
      return false;
    }
    int16_t error = 0;
    int16_t rights = t->rights;
    if (OpenRelationSlot(path, ShortStr(), 0, rights, error) == 0) return false;
    opened = true;
    t = Relation(r);
  }
  return true;
}

// For every open relation; the link fields of the relations from the first
// owner up (and from first) are resolved again.
bool OpenAllLinkTables(int first) {
  int lowest = first;
  for (int r = 1; r <= OpenRelationCount(); ++r) {
    bool opened = false;
    if (!OpenLinkTablesOf(r, opened)) return false;
    if (opened) lowest = std::min(lowest, r);
  }
  if (lowest <= OpenRelationCount()) ResolveRelationLinks(lowest);
  return true;
}

// ---- files of a table ----

ShortStr NativeOf(const ShortStr& name) {
  return ShortStr(platform::NativeFileName(name.view()));
}

bool Exists(const ShortStr& path) {
  struct stat st;
  return platform::Os().Stat(platform::NativeFileName(path.view()), &st) == 0;
}

// The files of open relation h that carry its name: the table, the implicit
// index files, the memo and blob files and the index name file of version 1;
// those that exist.
std::vector<ShortStr> OwnFiles(int h) {
  TZemTable& t = *Relation(h);
  std::vector<ShortStr> files;
  files.push_back(t.directory + t.fileName);
  for (int slot = FirstIndexSlot(h); slot <= t.implicitIndexes; ++slot) {
    ShortStr p = IndexFilePath(h, slot);
    if (!p.empty()) files.push_back(p);
  }
  if (t.hasMemos) files.push_back(MemoFileNameOf(t));
  if (t.hasBlobs) files.push_back(BlobFileNameOf(t));
  ShortStr dir, bare, ext;
  SplitPath(t.fileName, dir, bare, ext);
  files.push_back(t.directory + Upper(bare) + std::string_view(".CIN"));
  std::vector<ShortStr> existing;
  for (const ShortStr& f : files)
    if (Exists(f) && std::find(existing.begin(), existing.end(), f) == existing.end())
      existing.push_back(f);
  return existing;
}

// The name a companion file takes when its table's bare name changes from
// oldBare to newBare (version 1: the first 8 characters name index files).
ShortStr RenamedCompanion(const ShortStr& path, const ShortStr& oldBare, const ShortStr& newBare) {
  ShortStr dir, bare, ext;
  SplitPath(path, dir, bare, ext);
  ShortStr upperBare = Upper(bare);
  ShortStr from = Upper(oldBare);
  ShortStr to = Upper(newBare);
  if (upperBare != from) {
    if (from.len() > 8) from.setLen(8);
    if (to.len() > 8) to.setLen(8);
  }
  if (upperBare != from) return ShortStr();
  return dir + to + ext;
}

struct TRenameStep {
  std::string from;
  std::string to;
};

// Renames without replacing; at the first failure the renames done are
// undone and its error is answered (reported with the file name).
int16_t RenameAll(const std::vector<TRenameStep>& steps, std::vector<TRenameStep>* done) {
  std::vector<TRenameStep> made;
  for (const TRenameStep& s : steps) {
    platform::SetFileAttributes(s.from, 0);
    if (platform::Os().RenameNoReplace(s.from, s.to) != 0) {
      int16_t error = errno == EEXIST ? kErrFileExists : kErrNotFound;
      for (auto it = made.rbegin(); it != made.rend(); ++it)
        platform::Os().RenameNoReplace(it->to, it->from);
      ReportEngineError(error, ShortStr(std::string_view(s.from)));
      return error;
    }
    made.push_back(s);
  }
  if (done) *done = made;
  return 0;
}

void UndoRenames(const std::vector<TRenameStep>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it)
    platform::Os().RenameNoReplace(it->to, it->from);
}

// Opens the table at path into slot h (empty) only far enough to rewrite the
// names of its implicit index files after its own name, and closes it again.
bool RewriteImplicitIndexNames(int h, const ShortStr& path, int16_t rights,
                               const ShortStr& password, int32_t key) {
  TableState& ts = Ctx().tables;
  const uint8_t savedCount = ts.count;
  ++Ctx().relOpen.deleteMode;
  bool ok = OpenRelation(h, rights, path, password, key) == 0;
  if (ok) {
    if (ts.count < h) ts.count = uint8_t(h);
    DefineImplicitIndexes(h);
    ok = WriteIndexDirectory(h);
    CloseRelation(h);
    ts.relations[size_t(h)].reset();
  }
  ts.count = savedCount;
  --Ctx().relOpen.deleteMode;
  return ok;
}

// ---- creation from field records (ZemFieldSpec) ----

bool SafeLinkTableName(const ShortStr& s) {
  std::string_view v = s.view();
  if (v.find_first_of("/\\:") != std::string_view::npos || v.find("..") != std::string_view::npos)
    return false;
  for (char c : v)
    if (uint8_t(c) < 32) return false;
  return true;
}

// Evaluates a value range: two number expressions, low then high, on lines
// of their own.
int16_t EvaluateRange(const ShortStr& text, double& low, double& high) {
  std::string_view v = text.view();
  size_t cut = v.find_first_of("\r\n");
  if (cut == std::string_view::npos) return kErrNoRange;
  size_t next = v.find_first_not_of("\r\n", cut);
  std::string_view parts[2] = {
      v.substr(0, cut), next == std::string_view::npos ? std::string_view() : v.substr(next)};
  double values[2] = {};
  for (int i = 0; i < 2; ++i) {
    ShortStr code(parts[i]);
    if (code.view().find_first_not_of(' ') == std::string_view::npos) return kErrNoRange;
    TRelationMask mask = 0;
    if (TokenizeExpression(code, mask) != 0) return kErrNoRange;
    int32_t kind = 0;
    if (EvaluateTokenCode(code, kind) > 0) return kErrNoRange;
    if (kind != kValueNumber) return kErrOnlyNumbers;
    values[i] = ValueNumber(SharedResultValue());
  }
  low = values[0];
  high = values[1];
  return 0;
}

struct TSpecBuild {
  TZemTable d;
  ShortStr idDescription;
  int32_t counterStart = 1;
  int linkFields = 0;
  int nmFields = 0;
  int line = 1;
  int page = 0;
};

void PlaceField(TSpecBuild& b, TFieldDescriptor& f, int extraLines) {
  if (b.line > kFormLines) {
    ++b.page;
    b.line = 1;
  }
  f.column = 1;
  f.linePage = uint8_t(b.line + 32 * ((b.page >> 2) & 1) + 64 * (b.page % 4));
  b.line += 1 + std::max(extraLines, 0);
}

// One field from its field record; answers 0 or the engine error (already
// reported) that ends the creation.
int16_t AddSpecField(TSpecBuild& b, int n, const ZemFieldSpec& spec) {
  TZemTable& d = b.d;
  ShortStr name = SpecText(spec.name, sizeof spec.name, 40);
  ShortStr label = name + std::string_view(": ");
  if (label.len() > 40) label.setLen(40);
  const int labelLength = label.len();
  TFieldDescriptor f{};
  f.SetName(label);
  uint8_t flags = spec.flags;
  int16_t type = spec.type;
  int size = spec.size;
  int extraLines = 0;
  int sizeLess = 0;
  int display = 0;
  switch (type) {
    case kFieldChar:
      flags &= uint8_t(~8);
      display = 1;
      break;
    case kFieldString:
      if (size == 1) {
        type = kFieldChar;
        flags = 0;
        display = 1;
      } else if (size >= 2 && size <= 255) {
        sizeLess = size;
        display = std::max(0, std::min(size, 78 - labelLength));
        if (display > 0 && display < size) extraLines = (size - 1) / display;
      }
      break;
    case kFieldInteger:
      sizeLess = 1;
      display = 10;
      break;
    case kFieldFloat: {
      sizeLess = d.version >= 2 ? 7 : 5;
      int decimals = size % 16;
      display = 240 + (size == 0 ? 0 : decimals);
      break;
    }
    case kFieldByte:
      display = 10;
      break;
    case kFieldYesNo:
      display = 4;
      break;
    case kFieldDate:
      sizeLess = 3;
      display = 10;
      break;
    case kFieldMemo:
      sizeLess = 3;
      display = 4;
      d.hasMemos = 1;
      d.longMemoLinks = 1;
      d.memoLinkSize = 4;
      break;
    case kFieldEnum: {
      TEnumerationEntry e;
      e.fieldNo = int16_t(n);
      ShortStr values = SpecText(spec.typeText, sizeof spec.typeText, 255);
      if (!values.empty()) {
        std::string_view v = values.view();
        size_t start = 0;
        while (e.values.size() < 15) {
          size_t comma = v.find(',', start);
          std::string_view item =
              v.substr(start, comma == std::string_view::npos ? v.npos : comma - start);
          ShortStr value(item.substr(0, 20));
          if (value.empty()) value = ShortStr(" ");
          e.values.push_back(value);
          if (comma == std::string_view::npos) break;
          start = comma + 1;
        }
      }
      e.count = int16_t(e.values.size());
      display = e.count == 0 ? 0 : 240 + e.count;
      if (e.count > 0) d.enumerations.push_back(std::move(e));
      break;
    }
    case kFieldAutoNumber:
      if (d.hasAutoNumber) {
        ReportEngineError(kErrOneAutoNumber);
        return kErrOneAutoNumber;
      }
      sizeLess = 3;
      display = 10;
      d.hasAutoNumber = 1;
      d.autoNumberField = int16_t(n);
      b.counterStart =
          int32_t(uint32_t(uint16_t(spec.size)) | uint32_t(uint16_t(spec.sizeHigh)) << 16);
      b.idDescription = SpecText(spec.typeText, sizeof spec.typeText, 255);
      if (flags & 8) d.uniqueId = 1;
      flags &= uint8_t(~8);
      break;
    case kFieldLink: {
      if (++b.linkFields > kMaxLinkFields) {
        ReportEngineError(kErrTooManyLinks);
        return kErrTooManyLinks;
      }
      sizeLess = 3;
      display = 10;
      ShortStr linked = name + std::string_view("(") +
                        SpecText(spec.typeText, sizeof spec.typeText, 255) + std::string_view(")");
      if (linked.len() > 40) linked.setLen(40);
      f.SetName(linked);
      break;
    }
    case kFieldPicture:
      sizeLess = 3;
      display = 4;
      d.hasBlobs = 1;
      break;
    case kFieldNmLink: {
      ShortStr target = SpecText(spec.typeText, sizeof spec.typeText, 255);
      if (!SafeLinkTableName(target) || !SafeLinkTableName(name)) {
        ReportEngineError(kErrIllegalFileName, target);
        return kErrIllegalFileName;
      }
      if (++b.nmFields > kMaxNmFields) {
        ReportEngineError(kErrTooManyLinks);
        return kErrTooManyLinks;
      }
      int room = 78 - labelLength;
      extraLines = room > 0 ? 254 / room - 1 : 0;
      if (!AddPendingRelation(int16_t(n), target)) {
        ReportEngineError(kErrTooManyLinks);
        return kErrTooManyLinks;
      }
      break;
    }
    case kFieldTime:
      sizeLess = 1;
      display = 5;
      break;
    default:
      break;
  }
  if (type < 0 || type > kFieldTime) type = 0, display = 0;
  f.typeByte = uint8_t((flags << 4) | (type & 0x0F));
  if ((flags & 8) && type != kFieldLink) ++sizeLess;
  f.sizeByte = uint8_t(sizeLess);
  f.displayByte = uint8_t(display);
  if (display == 0 && f.typeByte != kFieldNmLink) {
    ReportEngineError(kErrNoDataField, name);
    return kErrNoDataField;
  }
  PlaceField(b, f, extraLines);
  d.fields.push_back(f);
  if (display != 0) d.recordLength = int16_t(d.recordLength + sizeLess + 1);
  if (d.recordLength > kMaxRecordLength) {
    ReportEngineError(kErrNoDataField, name);
    return kErrNoDataField;
  }
  ShortStr extra = SpecText(spec.extra, sizeof spec.extra, 255);
  if (flags & 1) {
    TFormulaEntry e;
    e.fieldNo = uint16_t(n);
    e.text = extra;
    d.formulas.push_back(e);
  }
  if (flags & 2) {
    double low = 0, high = 0;
    int16_t e = EvaluateRange(extra, low, high);
    if (e != 0) {
      ReportEngineError(e);
      return e;
    }
    d.valueRanges.push_back(TValueRangeEntry{int16_t(n), low, high});
  }
  return 0;
}

// ---- record copy by mapping ----

// Copies field i of relation a's record buffer into field j of relation b's.
// 0, or the lock error when a memo or picture could not be read or written
// under its region (reported with its table): b's record then must not be
// stored.
int16_t CopyFieldValue(int a, int i, int b, int j) {
  TZemTable& A = *Relation(a);
  TZemTable& B = *Relation(b);
  const TFieldDescriptor& fa = A.Field(i);
  const TFieldDescriptor& fb = B.Field(j);
  if (!fb.Stored() || !fa.Stored()) return 0;
  uint8_t ta = fa.TypeCode(), tb = fb.TypeCode();
  A.recordBuffer.resize(size_t(A.recordLength));
  B.recordBuffer.resize(size_t(B.recordLength));
  uint8_t* ra = A.recordBuffer.data();
  uint8_t* rb = B.recordBuffer.data();
  if (tb == kFieldMemo) {
    TFieldValue v;
    if (ta == kFieldMemo) {
      GetFieldTyped(i, ra, A.Fields(), A.version, v);
      TFieldValue out;
      out.number = v.block != 0 ? CopyMemo(a, b, v.block) : 0;
      if (v.block != 0 && out.number == 0 && MemoStatus() == kNetLockingError)
        return kNetLockingError;
      PutFieldTyped(j, rb, B.Fields(), B.version, out);
    } else {
      ShortStr text = FormatFieldValue(A, i, ra, A.Fields());
      TFieldValue out;
      if (!text.empty() && MemoWriteBegin(b) == 0) {
        MemoWriteChunk(text.len(), reinterpret_cast<const char*>(text.view().data()));
        out.number = MemoWriteEnd(b, 0);
        if (out.number == 0 && MemoStatus() == kNetLockingError) return kNetLockingError;
      }
      PutFieldTyped(j, rb, B.Fields(), B.version, out);
    }
    return 0;
  }
  if (tb == kFieldPicture) {
    TFieldValue v;
    GetFieldTyped(i, ra, A.Fields(), A.version, v);
    TFieldValue out;
    out.number = v.block != 0 ? CopyBlob(a, b, v.block) : 0;
    if (v.block != 0 && out.number == 0 && BlobStatus() == kNetLockingError)
      return kNetLockingError;
    PutFieldTyped(j, rb, B.Fields(), B.version, out);
    return 0;
  }
  bool sameForm = ta == tb && fa.sizeByte == fb.sizeByte && fa.typeByte == fb.typeByte &&
                  (A.version >= 2) == (B.version >= 2);
  if (sameForm || (ta == kFieldFloat && tb == kFieldFloat) ||
      (ta == kFieldAutoNumber && tb == kFieldAutoNumber)) {
    uint8_t value[kValueAreaSize] = {};
    bool isNull = false;
    GetFieldRaw(i, ra, value, A.version, A.Fields(), isNull);
    PutFieldRaw(j, rb, value, B.version, B.Fields(), isNull);
    return 0;
  }
  ShortStr text = FormatFieldValue(A, i, ra, A.Fields());
  ParseFieldValue(B, j, rb, B.Fields(), text);
  return 0;
}

// 0, or 110 when a lock the field's link text needs gives way.
int16_t SetFieldByText(int a, int i, int b, int j) {
  TZemTable& A = *Relation(a);
  TFieldValue v;
  v.text = FormatFieldValue(A, i, A.recordBuffer.data(), A.Fields());
  return SetFieldFromText(b, j, v, 1);
}

// Pass 1 (mapped fields not fed from text), optionally pass 2 (mapped
// fields with a formula again) and pass 3 (link fields fed from text).
// 0, or the first field copy's error (the passes stop there).
int16_t CopyMappedPasses(int a, int b, const std::vector<TFieldPair>& pairs, bool formulaPass) {
  TZemTable& A = *Relation(a);
  for (const TFieldPair& p : pairs) {
    TZemTable& B = *Relation(b);
    if (!FedFromText(A.Field(p.oldField).TypeCode(), B.Field(p.newField).TypeCode()))
      if (int16_t e = CopyFieldValue(a, p.oldField, b, p.newField); e != 0) return e;
  }
  if (formulaPass) {
    for (const TFieldPair& p : pairs) {
      TZemTable& B = *Relation(b);
      if ((B.Field(p.newField).typeByte & kFlagFormula) &&
          !FedFromText(A.Field(p.oldField).TypeCode(), B.Field(p.newField).TypeCode()))
        if (int16_t e = CopyFieldValue(a, p.oldField, b, p.newField); e != 0) return e;
    }
  }
  for (const TFieldPair& p : pairs) {
    TZemTable& B = *Relation(b);
    if (FedFromText(A.Field(p.oldField).TypeCode(), B.Field(p.newField).TypeCode()))
      if (int16_t e = SetFieldByText(a, p.oldField, b, p.newField); e != 0) return e;
  }
  return 0;
}

int16_t CopyRecordByNames(int a, int b) {
  if (!Relation(a) || !Relation(b)) return 88;
  return CopyRecordMapped(a, b);
}

// ---- restructure ----

// The files a temporary table of that bare name may leave behind.
std::vector<ShortStr> TemporaryTableFiles(const ShortStr& dir, const ShortStr& bare,
                                          const ShortStr& ext) {
  static const char* const kExtensions[] = {".INR", ".ID",  ".MMO", ".BLB", ".CIN", ".NET", ".RNT",
                                            ".TRA", ".MOV", ".IN1", ".IN2", ".IN3", ".IN4", ".IN5",
                                            ".IN6", ".IN7", ".IN8", ".IN9", ".INA", ".INB", ".INC",
                                            ".IND", ".INE", ".INF", ".RPS"};
  ShortStr upper = Upper(bare);
  ShortStr upper8 = upper;
  if (upper8.len() > 8) upper8.setLen(8);
  std::vector<ShortStr> files = {dir + bare + ext, dir + upper + Upper(ext)};
  for (const char* e : kExtensions) {
    files.push_back(dir + upper + std::string_view(e));
    if (upper8 != upper) files.push_back(dir + upper8 + std::string_view(e));
  }
  return files;
}

// Erases what a temporary table of that bare name may have left behind,
// except another user's files in a folder that leaves them to him.
void EraseTemporaryTable(const ShortStr& dir, const ShortStr& bare, const ShortStr& ext) {
  for (const ShortStr& f : TemporaryTableFiles(dir, bare, ext))
    if (!AnotherUsersFile(dir, f)) EraseFileForced(f);
}

// The description of an old user index in the new relation's field names,
// or empty when a part cannot be carried over.
ShortStr RemapKeyDescription(int from, int slot, int to, const std::vector<TFieldPair>& pairs) {
  TIndexSlot* s = IndexSlot(from, slot);
  if (!s) return ShortStr();
  const uint8_t* desc = s->description.data();
  TKeyPart first = KeyPartAt(desc, 1);
  ShortStr text;
  if (first.IsExpression()) {
    text = ShortStr("(") + KeyExpressionText(desc) + std::string_view(")");
    uint8_t check[kKeyDescriptionSize];
    if (!ParseIndexDescription(to, text, check)) return ShortStr();
    return text;
  }
  TZemTable& T = *Relation(to);
  for (int i = 1; i <= 10; ++i) {
    TKeyPart p = KeyPartAt(desc, i);
    if (p.field == 0) break;
    if (p.IsExpression() || p.Linked() || p.type == kParentRecordType) return ShortStr();
    int mapped = 0;
    for (const TFieldPair& pr : pairs)
      if (pr.oldField == p.FieldNo()) mapped = pr.newField;
    if (mapped == 0) return ShortStr();
    if (i > 1) text += std::string_view(", ");
    if (p.Descending()) text += std::string_view("-");
    text += CleanFieldName(T.Field(mapped).Name());
    if (T.Field(mapped).TypeCode() == kFieldString && p.length > 0) {
      text += std::string_view(":");
      text += std::string_view(std::to_string(p.length - 1));
    }
  }
  return text;
}

struct TCarriedIndex {
  ShortStr name;
  ShortStr text;
  bool unique = false;
};

struct TCarriedLink {
  ShortStr oldName;
  ShortStr newName;
};

// Copies every record of relation from into relation to (step 6 of the
// restructure). 0, or the engine error; stopped is set when the host asked
// to stop.
int16_t CopyAllRecords(int from, int to, const std::vector<TFieldPair>& mapping,
                       ZemProgressProc progress, bool& stopped) {
  // A progress procedure may call exports on either relation: their state is
  // saved around such calls.
  RelationWork workOld(from), workNew(to);
  TZemTable& oldT = *Relation(from);
  TZemTable& newT = *Relation(to);
  SetPrimaryRelation(to);
  // Both locks for the whole copy, in the order every station takes them.
  NetHoldTwo locks(from, NetHold::kShared, to, NetHold::kWrite);
  if (!locks.Held()) return kNetLockingError;
  bool keepNumbers = false;
  std::vector<TFieldPair> pairs = mapping;
  if (oldT.hasAutoNumber && newT.hasAutoNumber && newT.recordCount == 0 &&
      CleanFieldName(oldT.Field(oldT.autoNumberField).Name()) ==
          CleanFieldName(newT.Field(newT.autoNumberField).Name())) {
    keepNumbers = true;
    uint8_t b[4];
    int32_t counter = oldT.autoNumberCounter;
    if (oldT.tableFile && ReadPoolBlock(*oldT.tableFile, oldT.headerLength - 4, 4, 0, b) == 0)
      counter = LoadI32(b);
    newT.autoNumberCounter = counter;
    StoreU32(b, uint32_t(counter));
    WritePoolBlock(*newT.tableFile, newT.headerLength - 4, 4, 0, b);
    pairs.push_back(TFieldPair{oldT.autoNumberField, newT.autoNumberField});
  }
  int32_t total = std::max(oldT.recordCount, 0);
  int32_t step = OnePercentStep(total);
  int16_t error = 0;
  int32_t copied = 0;
  stopped = progress && progress(0, total) == 1;
  auto* evaluate = Ctx().records.procs.evaluateFieldFormulas;
  for (int32_t r = 1; r <= total && !stopped; ++r) {
    oldT.currentRecord = r;
    if (ReadRelationRecord(from, r) != 0) {
      error = 2;
      break;
    }
    ClearRecordBuffer(to);
    // A memo or picture that could not be copied under its region stops the
    // copy: the new table would lack it.
    if (int16_t e = CopyMappedPasses(from, to, pairs, false); e != 0) {
      error = e;
      break;
    }
    if (!keepNumbers) {
      if (int16_t e = AssignAutoNumber(to); e != 0) {
        error = e;
        break;
      }
      if (evaluate && !newT.formulas.empty()) {
        if (int16_t e = evaluate(to, false); e == kNetLockingError) {
          error = e;
          break;
        }
      }
      // The old values win over the formulas.
      for (const TFieldPair& p : pairs)
        if (newT.Field(p.newField).typeByte & kFlagFormula)
          if (int16_t e = CopyFieldValue(from, p.oldField, to, p.newField); e != 0 && error == 0)
            error = e;
      if (error != 0) break;
    }
    int16_t status = AppendRelationRecord(to, false, 0);
    if (status != 0) {
      error = status;
      break;
    }
    ++copied;
    if (progress && r % step == 0 && r < total && progress(r, total) == 1) stopped = true;
  }
  if (FlushRelationHeader(to, true) != 0 && error == 0) error = 3;
  if (!stopped && error == 0 && progress) progress(total, total);
  if (error == 0 && copied < total) error = 114;
  return error;
}

// Moves relation h's slot contents down over a gap left by a failed reopen.
void DropEmptySlot(int h) {
  TableState& ts = Ctx().tables;
  for (int k = h; k < ts.count; ++k) {
    ts.relations[size_t(k)] = std::move(ts.relations[size_t(k + 1)]);
    ts.reentryGuard[size_t(k)] = ts.reentryGuard[size_t(k + 1)];
  }
  ts.relations[ts.count].reset();
  --ts.count;
  if (auto* closed = Ctx().zemutils.procs.RelationSlotClosed) closed(h);
  LinkTreeAfterRelationsClosed(ts.count);
}

}  // namespace

// ---- opening and closing ----

void InstallRelationsUnit(EngineContext& c) {
  c.eval.procs.copyRecordByNames = &CopyRecordByNames;
}

int OpenRelationWithLinkTables(const ShortStr& file, const ShortStr& password, int32_t key,
                               int16_t rights) {
  if (OpenRelationCount() >= kMaxRelations) {
    ReportEngineError(kErrTooMany);
    return -2;
  }
  int first = OpenRelationCount() + 1;
  ShortStr plain = password;
  // Creation keeps 10 characters of a password: so does the check.
  if (plain.len() > 10) plain.setLen(10);
  int16_t error = 0;
  int h = OpenRelationSlot(file, plain, key, rights, error);
  if (h == 0) return OpenResult(error);
  if (!OpenAllLinkTables(h)) {
    CloseRelationsFrom(first);
    return -1;
  }
  return h;
}

int16_t CloseRelationsDownTo(int h) {
  if (!IsValidRelation(h)) return -17;
  // What cursors queued on these relations is written before they close.
  const int16_t unwritten = WriteQueuedAppends(h, OpenRelationCount());
  // An append the write lock kept back stays queued: its relations stay open
  // so that closing again writes it.
  if (unwritten == kNetLockingError) return -kNetLockingError;
  while (OpenRelationCount() >= h) {
    int k = OpenRelationCount();
    ShortStr name = Relation(k) ? Relation(k)->fileName : ShortStr();
    Ctx().pool.poolStatus = 0;
    CloseRelationsFrom(k);
    if (PoolStatus() != 0) {
      ReportEngineError(kErrClose, name);
      return -kErrClose;
    }
  }
  return int16_t(-unwritten);
}

// ---- creation ----

int16_t CreateRelationFromSpecs(const ShortStr& file, const ShortStr& password, int32_t key,
                                int16_t version, int16_t count, ZemFieldSpecProc proc,
                                int32_t userData, int parent) {
  ClearPendingRelations();
  struct TPendingGuard {
    ~TPendingGuard() { ClearPendingRelations(); }
  } pendingGuard;
  if (!proc || count < 1 || count > kMaxFields) {
    ReportEngineError(14);
    return -14;
  }
  auto b = std::make_unique<TSpecBuild>();
  TZemTable& d = b->d;
  d.version = version < 1 ? 1 : version;
  for (int n = 1; n <= count; ++n) {
    ZemFieldSpec spec;
    std::memset(&spec, 0, sizeof spec);
    proc(int16_t(n), &spec, userData);
    if (AddSpecField(*b, n, spec) != 0) return -14;
  }
  d.fieldCount = int16_t(count);
  d.autoNumberCounter = b->counterStart;
  ShortStr stored = password;
  if (stored.len() > 10) stored.setLen(10);
  TransformTablePassword(stored);
  if (d.hasAutoNumber) {
    TSlotOneStandIn standIn(d);
    BuildFieldNameHash(1);
    uint8_t desc[kKeyDescriptionSize] = {};
    bool ok = ParseIndexDescription(1, b->idDescription, desc);
    FreeFieldNameHash(1);
    if (!ok) return -18;
    // A unique ID index carries the marker in its last part (unless an
    // expression text reaches there).
    if (d.uniqueId && !(KeyPartAt(desc, 1).IsExpression() && desc[10] > 34))
      SetKeyPart(desc, 10, {0, 0, 255});
    std::memcpy(d.idKeyDescription.data(), desc, kKeyDescriptionSize);
  }
  if (CreateTableFile(d, file, stored, kLinkTablesMake, Relation(parent) ? parent : 0, key) != 0)
    return -14;
  return 0;
}

// ---- mapping ----

bool FieldTypesMap(uint8_t oldType, uint8_t newType) {
  TypeClass a = ClassOf(oldType), b = ClassOf(newType);
  if (a == TypeClass::kNone || b == TypeClass::kNone) return false;
  if (a == b) return true;
  if (FedFromText(oldType, newType)) return true;
  if (b == TypeClass::kMemo && a == TypeClass::kText) return true;
  return (a == TypeClass::kText && b == TypeClass::kNumeric) ||
         (a == TypeClass::kNumeric && b == TypeClass::kText);
}

std::vector<TFieldPair> BuildFieldMapping(int from, int to, bool withAutoNumber) {
  std::vector<TFieldPair> pairs;
  TZemTable* A = Relation(from);
  TZemTable* B = Relation(to);
  if (!A || !B) return pairs;
  BuildFieldNameHash(from);
  for (int j = 1; j <= B->fieldCount; ++j) {
    const TFieldDescriptor& f = B->Field(j);
    if (!IsVisibleFieldDesc(f)) continue;
    if (f.TypeCode() == kFieldAutoNumber && !withAutoNumber) continue;
    int i = FindFieldByName(from, CleanFieldName(f.Name()));
    if (i > 0 && FieldTypesMap(A->Field(i).TypeCode(), f.TypeCode())) pairs.push_back({i, j});
  }
  return pairs;
}

int16_t CopyRecordMapped(int a, int b) {
  if (!Relation(a) || !Relation(b)) return 0;
  std::vector<TFieldPair> pairs = BuildFieldMapping(a, b, true);
  ClearRecordBuffer(b);
  return CopyMappedPasses(a, b, pairs, true);
}

// ---- restructure ----

int16_t RestructureRelation(int h, const ShortStr& password, int32_t key, int16_t version,
                            int16_t count, ZemFieldSpecProc proc, int32_t userData,
                            ZemProgressProc progress) {
  // 1. Refusals.
  if (!IsValidRelation(h) || !Relation(h)) {
    ReportEngineError(kErrCannotOpen);
    return -21;
  }
  TZemTable* oldT = Relation(h);
  if ((oldT->rights & 11) != 11) {
    ReportEngineError(kErrNoRights, oldT->fileName);
    return -21;
  }
  if (OpenRelationCount() > 60) {
    ReportEngineError(kErrTooMany);
    return -21;
  }
  // The table is kept from other stations until the new files have its
  // name: one that opens it meanwhile waits, then opens the new table.
  TTableReservation held;
  if (int status = held.Take(oldT->directory + oldT->fileName); status != 0) {
    ReportEngineError(status == 33 ? kErrOtherUsers : kErrNoWriteRight, oldT->fileName);
    return -21;
  }
  if (!NetTryLockExclusive(h)) {
    ReportEngineError(kErrOtherUsers, oldT->fileName);
    return -21;
  }
  bool writeLocked = true;
  auto unlockOld = [&] {
    if (writeLocked && Relation(h)) NetUnlockWrite(h);
    writeLocked = false;
  };

  // 2. The temporary name, reserved for this run.
  const ShortStr dir = oldT->directory;
  const ShortStr oldPath = oldT->directory + oldT->fileName;
  const ShortStr oldFileName = oldT->fileName;
  const int16_t rights = oldT->rights;
  const ShortStr oldPassword = oldT->password;
  const int32_t oldKey = oldT->fileKey;
  ShortStr d0, bare, ext;
  SplitPath(oldT->fileName, d0, bare, ext);
  ShortStr tempBare = TemporaryTableBare(bare);
  ShortStr tempPath = dir + tempBare + ext;
  TTemporaryNameLock reservation(dir + Upper(tempBare) + std::string_view(".RST"));
  if (!reservation.Held()) {
    unlockOld();
    ReportEngineError(kErrOtherUsers, tempPath);
    return -21;
  }
  // A replacement a kill cut short (of a table with the same temporary
  // name) is finished before its files are taken for left-overs; one that
  // another user must finish keeps them.
  if (FinishTableReplacement(dir, tempBare, ShortStr(), false) != 0) {
    unlockOld();
    return -21;
  }
  // A record that still stands (its owner's, or one whose table is open
  // elsewhere) keeps its files, and so does another user's left-over: the
  // restructure is refused, naming it.
  ShortStr kept = StandingReplacementRecord(dir, tempBare);
  for (const ShortStr& f : TemporaryTableFiles(dir, tempBare, ext))
    if (kept.empty() && AnotherUsersFile(dir, f)) kept = f;
  if (!kept.empty()) {
    unlockOld();
    ReportEngineError(kErrOtherUsers, kept);
    return -21;
  }
  EraseTemporaryTable(dir, tempBare, ext);

  ShortStr plain = password;
  if (plain.len() > 10) plain.setLen(10);
  // 3. The new table under the temporary name.
  int16_t created =
      CreateRelationFromSpecs(tempPath, plain, key, version, count, proc, userData, h);
  if (created != 0) {
    EraseTemporaryTable(dir, tempBare, ext);
    unlockOld();
    return created == -18 ? -18 : -21;
  }
  // 4. Opened as a further relation.
  int16_t error = 0;
  int t2 = OpenRelationSlot(tempPath, plain, key, rights, error);
  std::vector<ShortStr> newLinkTables;
  // Link tables open in this engine that move with their renamed field: held
  // exclusively from here, closed and opened again in their slots at the move.
  struct TMovedLinkTable {
    ShortStr oldName;
    int slot = 0;
    int16_t rights = 0;
    ShortStr password;
    int32_t key = 0;
  };
  std::vector<TMovedLinkTable> movedLinkTables;
  auto unlockLinkTables = [&] {
    for (const TMovedLinkTable& m : movedLinkTables)
      if (Relation(m.slot)) NetUnlockWrite(m.slot);
    movedLinkTables.clear();
  };
  auto failBeforeSwap = [&](int16_t result) {
    unlockLinkTables();
    if (t2 != 0 && OpenRelationCount() >= t2) CloseRelationsFrom(t2);
    EraseTemporaryTable(dir, tempBare, ext);
    for (const ShortStr& link : newLinkTables) {
      int16_t e = 0;
      DeleteRelationFiles(link, ShortStr(), 0, e, 0, nullptr, 0);
    }
    unlockOld();
    held.Release();
    SetPrimaryRelation(h);
    return result;
  };
  if (t2 == 0) return failBeforeSwap(-21);
  TZemTable* newT = Relation(t2);
  oldT = Relation(h);
  for (int j = 1; j <= newT->fieldCount; ++j) {
    const TFieldDescriptor& f = newT->Field(j);
    if (f.TypeCode() != kFieldNmLink || f.Stored()) continue;
    ShortStr name = newT->RelationTableFileName(LeadingNameStr(f.Name()));
    if (!HasLinkTableField(h, name)) newLinkTables.push_back(dir + name);
  }

  // 5. The mapping from the field records' field numbers.
  std::vector<TFieldPair> mapping;
  std::vector<TCarriedLink> carriedLinks;
  for (int j = 1; j <= count && j <= newT->fieldCount; ++j) {
    ZemFieldSpec spec;
    std::memset(&spec, 0, sizeof spec);
    proc(int16_t(j), &spec, userData);
    newT = Relation(t2);
    oldT = Relation(h);
    if (spec.number <= 0) continue;
    int i = VisibleFieldToFieldNo(h, spec.number);
    if (i < 1 || i > oldT->fieldCount) continue;
    uint8_t ta = oldT->Field(i).TypeCode(), tb = newT->Field(j).TypeCode();
    if (tb == kFieldAutoNumber || !FieldTypesMap(ta, tb)) continue;
    mapping.push_back({i, j});
    if (ta == kFieldNmLink && tb == kFieldNmLink && carriedLinks.size() < 10)
      carriedLinks.push_back({oldT->RelationTableFileName(LeadingNameStr(oldT->Field(i).Name())),
                              newT->RelationTableFileName(LeadingNameStr(newT->Field(j).Name()))});
  }

  // A renamed n:m field takes its link table along. One open in this engine
  // is moved only while no other station uses it and no other relation of
  // this engine links through it; otherwise nothing changes (the in-use
  // error), rather than the field starting with an empty link table. Only a
  // link table of the table's own folder moves: one of the same name open
  // from another folder is another table.
  for (const TCarriedLink& l : carriedLinks) {
    if (CompareStrGerman(l.oldName, l.newName) == 0) continue;
    int k = FindOpenRelationByFile(dir + l.oldName);
    if (k == 0) continue;
    bool shared = false;
    for (int r = 1; r <= OpenRelationCount(); ++r)
      if (r != h && r != t2 && HasLinkTableField(r, l.oldName) &&
          SameFolderName(Relation(r)->directory, dir))
        shared = true;
    if (shared || !NetTryLockExclusive(k)) {
      ReportEngineError(kErrOtherUsers, dir + l.oldName);
      return failBeforeSwap(-21);
    }
    TZemTable& link = *Relation(k);
    movedLinkTables.push_back({l.oldName, k, link.rights, link.password, link.fileKey});
  }

  // 6. The records.
  bool stopped = false;
  if (CopyAllRecords(h, t2, mapping, progress, stopped) != 0 || stopped) return failBeforeSwap(-21);

  // 7. User indexes that can be carried over.
  std::vector<TCarriedIndex> carried;
  std::vector<ShortStr> oldUserIndexFiles;
  oldT = Relation(h);
  for (int slot = oldT->implicitIndexes + 1; slot <= oldT->indexCount && slot <= kMaxIndexSlot;
       ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (!s) continue;
    ShortStr sd, sb, se;
    SplitPath(s->fileName, sd, sb, se);
    if (Upper(se) != ShortStr(".IND")) continue;
    ShortStr path = IndexFilePath(h, slot);
    if (Exists(path)) oldUserIndexFiles.push_back(path);
    ShortStr text = RemapKeyDescription(h, slot, t2, mapping);
    if (!text.empty()) carried.push_back({sb, text, s->unique});
  }

  // 8. and 9. The swap: each new file renamed over the old one it replaces
  // (after a replacement record that makes a kill leave the old or the new
  // table whole), then the old files the new table has no place for erased.
  std::vector<ShortStr> oldFiles = OwnFiles(h);
  for (const ShortStr& f : oldUserIndexFiles) oldFiles.push_back(f);
  std::vector<ShortStr> newFiles = OwnFiles(t2);
  std::vector<TFileRename> into;
  std::vector<ShortStr> targets;
  for (const ShortStr& f : newFiles) {
    ShortStr target = RenamedCompanion(f, tempBare, bare);
    if (f == tempPath) target = oldPath;
    if (target.empty()) continue;
    ShortStr fd, fb, fe, td, tb, te;
    SplitPath(f, fd, fb, fe);
    SplitPath(target, td, tb, te);
    into.push_back({fb + fe, tb + te});
    targets.push_back(target);
  }
  // The new table file is held as well: once it has the name, an opener
  // waits on it until the last rename is made.
  TTableReservation heldNew;
  if (heldNew.Take(tempPath) != 0) {
    ReportEngineError(kErrOtherUsers, tempPath);
    return failBeforeSwap(-21);
  }
  CloseRelationsFrom(t2);
  t2 = 0;
  // The old table closes, and its lock goes with its station; the
  // reservation keeps other stations out until the renames are made.
  unlockOld();
  ++Ctx().relOpen.deleteMode;
  CloseRelation(h);
  --Ctx().relOpen.deleteMode;
  int16_t swap = ReplaceTableFiles(dir, oldFileName, into);
  if (swap < 0) {
    held.Release();
    heldNew.Release();
    unlockLinkTables();
    ReportEngineError(kErrWrite, oldPath);
    EraseTemporaryTable(dir, tempBare, ext);
    for (const ShortStr& link : newLinkTables) {
      int16_t le = 0;
      DeleteRelationFiles(link, ShortStr(), 0, le, 0, nullptr, 0);
    }
    if (OpenRelation(h, rights, oldPath, oldPassword, oldKey) != 0) {
      DropEmptySlot(h);
      return -17;
    }
    ResolveRelationLinks(h);
    return -20;
  }
  // Renames that failed are tried once more (else the next open tries).
  if (swap > 0) FinishTableReplacement(dir, tempBare, oldFileName, false);
  for (const ShortStr& f : oldFiles)
    if (std::find(targets.begin(), targets.end(), f) == targets.end()) EraseFileForced(f);

  // Link tables of the old fields: dropped ones deleted, renamed ones moved.
  // (The old relation is closed: its descriptor is rebuilt from the new file.)
  // One open in this engine is closed for the move and opened again under its
  // new name in its own slot.
  for (const TCarriedLink& l : carriedLinks) {
    if (CompareStrGerman(l.oldName, l.newName) == 0) continue;
    auto moved = std::find_if(movedLinkTables.begin(), movedLinkTables.end(),
                              [&](const TMovedLinkTable& m) { return m.oldName == l.oldName; });
    const int k = FindOpenRelationByFile(dir + l.oldName);
    const bool open = moved != movedLinkTables.end() && k == moved->slot;
    if (!open && k != 0) continue;
    if (open) {
      NetUnlockWrite(moved->slot);
      CloseRelation(moved->slot);
    }
    int16_t e = 0;
    DeleteRelationFiles(dir + l.newName, ShortStr(), 0, e, 0, nullptr, 0);
    int16_t renamed = RenameTableFile(dir + l.oldName, dir + l.newName, ShortStr(), 0);
    if (open) {
      const ShortStr& name = renamed == 0 ? l.newName : l.oldName;
      // Not opened again: the slot goes, and the open of the link tables
      // below tries once more.
      if (OpenRelation(moved->slot, moved->rights, dir + name, moved->password, moved->key) != 0)
        DropEmptySlot(moved->slot);
    }
  }
  movedLinkTables.clear();

  // 10. The new table in slot h, its link tables and the carried indexes.
  RewriteImplicitIndexNames(h, oldPath, rights, plain, key);
  // From here other stations open the new table.
  held.Release();
  heldNew.Release();
  error = OpenRelation(h, rights, oldPath, plain, key);
  if (error != 0) {
    DropEmptySlot(h);
    return -17;
  }
  ResolveRelationLinks(h);
  // A carried index that is not made again is named (error 4) and the
  // restructure, done otherwise, answers it: -110 when a lock gave way.
  int16_t result = 0;
  for (const TCarriedIndex& c : carried) {
    const int made = CreateUserIndex(true, h, c.text, nullptr, c.unique, c.name);
    if (made > 0) continue;
    ReportEngineError(kErrIndexCreate, dir + c.name + std::string_view(".IND"));
    if (made == -kNetLockingError)
      result = -kNetLockingError;
    else if (result == 0)
      result = -16;
  }
  OpenAllLinkTables(h);
  return result;
}

// ---- rename and copy ----

int16_t RenameTableFile(const ShortStr& oldFile, const ShortStr& newFile, const ShortStr& password,
                        int32_t key) {
  int first = OpenRelationCount() + 1;
  if (first > kMaxRelations) {
    ReportEngineError(kErrTooMany);
    return -2;
  }
  ShortStr plain = password;
  if (plain.len() > 10) plain.setLen(10);
  int16_t error = 0;
  int h = OpenRelationSlot(oldFile, plain, key, int16_t(0xFFFF), error);
  if (h == 0) return OpenResult(error);
  TZemTable& t = *Relation(h);
  const ShortStr dir = t.directory;
  const int16_t rights = t.rights;
  ShortStr d0, oldBare, oldExt, d1, newBare, newExt;
  SplitPath(t.fileName, d0, oldBare, oldExt);
  SplitPath(newFile, d1, newBare, newExt);
  if (newExt.empty()) newExt = oldExt;
  if (!SafeLinkTableName(newBare) || newBare.empty()) {
    CloseRelationsFrom(h);
    ReportEngineError(kErrIllegalFileName, newFile);
    return -kErrIllegalFileName;
  }
  std::vector<ShortStr> files = OwnFiles(h);
  const ShortStr oldPath = t.directory + t.fileName;
  const ShortStr newPath = dir + newBare + newExt;
  CloseRelationsFrom(h);

  std::vector<TRenameStep> steps;
  for (const ShortStr& f : files) {
    ShortStr target = f == oldPath ? newPath : RenamedCompanion(f, oldBare, newBare);
    if (target.empty()) continue;
    if (FileExistsStr(target) || Exists(target)) {
      ReportEngineError(kErrFileExists, target);
      return -kErrFileExists;
    }
    steps.push_back({std::string(NativeOf(f).view()), std::string(NativeOf(target).view())});
  }
  std::vector<TRenameStep> made;
  int16_t status = RenameAll(steps, &made);
  if (status != 0) return int16_t(-status);

  // The header's index directory under the new name.
  if (!RewriteImplicitIndexNames(h, newPath, rights, plain, key)) {
    UndoRenames(made);
    return -3;
  }
  return 0;
}

int16_t CopyTableStructure(const ShortStr& source, const ShortStr& target, const ShortStr& password,
                           int32_t key) {
  ShortStr full;
  ExpandFileNameStr(source, full);
  int h = FindOpenRelationByFile(full);
  bool openedHere = false;
  ShortStr plain = password;
  if (plain.len() > 10) plain.setLen(10);
  if (h == 0) {
    if (OpenRelationCount() >= kMaxRelations) return -17;
    int16_t error = 0;
    h = OpenRelationSlot(source, plain, key, 0, error);
    if (h == 0) return -1;
    openedHere = true;
  }
  TZemTable& s = *Relation(h);
  std::unique_ptr<TZemTable> d = StructureCopyOf(s);
  ShortStr stored = s.password;
  TransformTablePassword(stored);
  ShortStr sdir, tdir, b, e;
  SplitPath(s.directory + s.fileName, sdir, b, e);
  ShortStr tfull;
  ExpandFileNameStr(target, tfull);
  SplitPath(tfull, tdir, b, e);
  int host = CompareStrGerman(Upper(sdir), Upper(tdir)) == 0 ? h : 0;
  int32_t fileKey = s.fileKey;
  int16_t status = CreateTableFile(*d, target, stored, kLinkTablesMake, host, fileKey);
  if (openedHere) CloseRelationsFrom(h);
  return int16_t(-status);
}

// ---- other stations ----

int16_t RegisterModifications() {
  NetKeepAlive();
  FrameState& fs = Ctx().frame;
  if (fs.engineBusy) return 0;
  int16_t replayed = 0;
  TRelationMask looked = 0;
  for (int c = 1; c <= kMaxCursors; ++c) {
    TTableCursor* cur = CursorOf(c);
    if (!cur) continue;
    TRelationMask mask =
        cur->relationSet | cur->formulaRelations | cur->embeddedRelations | CursorLinkSet(*cur);
    for (int r = 1; r <= OpenRelationCount(); ++r) {
      TRelationMask bit = TRelationMask(1) << r;
      if (!(mask & bit) || (looked & bit) || !Relation(r)) continue;
      looked |= bit;
      int32_t counter = 0, records = 0;
      int16_t indexes = 0;
      if (!NetCheckRemoteChange(r, counter, records, indexes)) continue;
      NetApplyRemoteChanges(r);
      if (auto* refresh = Ctx().records.procs.refreshCursorsOfRelation) refresh(r, 0);
      ++replayed;
    }
  }
  for (int c = 1; c <= kMaxCursors; ++c) {
    TTableCursor* cur = CursorOf(c);
    if (!cur || cur->pendingAppends.empty() || !fs.procs.flushPendingAppends) continue;
    if (!NetTryLockWrite(cur->relation)) continue;
    fs.procs.flushPendingAppends(c);
    cur->dirty = 1;
    NetUnlockWrite(cur->relation);
  }
  return replayed;
}

}  // namespace zem
