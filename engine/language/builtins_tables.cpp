/*
 * Carries out the language's functions on open tables: moving, reading and writing records,
 * fields, indexes, marks and locks, plus the link and star functions. For group 203,
 * ReadTableGroupRelation reads the first argument into gRel; the function then takes its remaining
 * arguments, lets Done close the list and works on R(). Results leave through Number or Text,
 * errors through SetEvalError. MarkRel, RelIndex and FSum read their own tables instead of gRel.
 * WalkLinkTable serves the link-table functions, while LinkedRecordsGroup evaluates nested code
 * over linked records under read locks. InitTableBuiltins registers the link and star groups in a
 * context.
 */
#include "engine/language/builtins_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/lowfiles.h"
#include "engine/base/uppercas.h"
#include "engine/language/builtinargs.h"
#include "engine/language/language_context.h"
#include "engine/language/selection.h"
#include "engine/language/tokens.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/create_table.h"
#include "engine/storage/dbase.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/journal.h"
#include "engine/storage/linktree.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zem01.h"

namespace zem {

// Clearing a table ----------------------------------------------------------------------

namespace {

// Makes the memo (blob) file of t anew and empty, keeping the blob block size.
int16_t RenewCompanionFiles(int h) {
  // The first failure is the answer, but later steps still run: a file whose creation failed is
  // opened all the same, and a memo error does not keep the blob file from being renewed.
  TZemTable& t = *Relation(h);
  int16_t status = 0;
  if (t.hasMemos && t.memoFile) {
    CloseMemoFile(h);
    status = CreateMemoFile(h);
    int16_t open = OpenMemoFile(h);
    if (status == 0) status = open;
  }
  if (t.hasBlobs && t.blobFile) {
    // The default block size belongs to the whole program, not to this table. It is borrowed for
    // the one creation and put back before the result is looked at, so a failed creation cannot
    // leave another table's size behind.
    int32_t keepDefault = DefaultBlobBlockSize();
    if (t.blobBlockSize >= kMinBlobBlockSize) SetDefaultBlobBlockSize(t.blobBlockSize);
    CloseBlobFile(h);
    int16_t made = CreateBlobFile(h);
    SetDefaultBlobBlockSize(keepDefault);
    int16_t open = OpenBlobFile(h);
    if (status == 0) status = made ? made : open;
  }
  return status;
}

}  // namespace

// Empties the table and answers a status, 0 for success. The checks and the exclusive lock come
// before the first change, so a refusal leaves the table untouched. After that the work runs to
// its end whatever fails, and the status keeps the first error: 3 for the table file, 4 for an
// index, or what the memo and blob step reported.
int16_t ClearRelationTable(int h) {
  TZemTable* tp = Relation(h);
  if (!tp || !tp->tableFile) return 6;
  TZemTable& t = *tp;
  if ((t.rights & kRightDelete) == 0) return kClearNotAllowed;
  NetRemoveDeadStations(h);
  if (!NetTryLockExclusive(h)) return kClearOtherUsers;

  int16_t status = 0;
  // Every descriptor of this process over the same file (aliases) forgets
  // its records.
  for (int k = 1; k <= OpenRelationCount(); ++k) {
    // The loop meets h itself too, since its tableFile equals its own. Its count in memory is
    // therefore already 0 when WriteRecordCount(h) follows.
    TZemTable* o = Relation(k);
    if (!o || o->tableFile != t.tableFile) continue;
    o->recordCount = 0;
    o->currentRecord = 0;
    MarkListClear(o->marks);
    ClearRecordBuffer(k);
    ClearRecordCache(k);
    ClearLinkTextCache(k);
  }
  if (WriteRecordCount(h) != 0) status = 3;
  int16_t files = RenewCompanionFiles(h);
  if (status == 0) status = files;
  for (int slot = FirstIndexSlot(h); slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (!s) continue;
    if (!EnsureIndexOpen(h, slot, false)) {
      // An index whose file could not have its lock keeps its keys: the
      // clear answers the lock error.
      if (IndexOpenGaveWay(h, slot) && status == 0) status = kNetLockingError;
      continue;
    }
    if (!ClearIndexFile(h, slot) && status == 0) status = 4;
    SetIndexRecordCount(s->description, 0);
    UpdateIndexCountInFile(h, slot);
  }
  // The counter sits in the last four bytes of the header, low byte first. With a header of 512
  // bytes that is offset 508, and the bytes 1, 0, 0, 0 read back as 1, the value set in memory.
  // SetAutoFn reads and writes the same place.
  if (t.hasAutoNumber && t.headerLength >= 4) {
    t.autoNumberCounter = 1;
    uint8_t b[4] = {1, 0, 0, 0};
    if (WritePoolBlock(*t.tableFile, t.headerLength - 4, 4, 0, b) != 0 && status == 0) status = 3;
  }
  // Cuts the file where record 1 would begin, so the header stays and the old record bytes go.
  if (TruncatePoolFile(*t.tableFile, int32_t(RecordOffset(t, 1))) != 0 && status == 0) status = 3;
  // The new counts are published and the cursors reset while the lock is still held. The cursors
  // are refreshed only after the release.
  if (IsSharedTable(h)) PublishCounts(h);
  if (auto reset = LanguageCtx().eval.procs.cursors.resetRelationCursors) reset(h);
  NetUnlockWrite(h);
  if (auto refresh = LanguageCtx().records.procs.refreshCursorsOfRelation) refresh(h, 0);
  return status;
}

// Argument reading ---------------------------------------------------------------------------

namespace {

int gRel = 0;          // the relation argument of group 203; 0 when not valid
// Outlives the call that set it: Lock stores its outcome here and Unlock answers from it without
// changing it.
int gLockFailure = 0;  // the lock-failure word of Lock and Unlock

using namespace builtin;

bool Running() {
  return EvalMode() == kRunMode;
}
double Num(bool first) {
  return NumberArgument(first);
}
double Num() {
  return NumberArgument(false);
}
ShortStr Txt() {
  return TextArgument(false);
}
double OptNum(double preset) {
  return OptionalNumber(preset);
}
ShortStr OptTxt() {
  return OptionalText();
}
// Closes the argument list; true when the function is to act (run mode, a
// valid relation with its table file, no error).
bool Done() {
  // To be called after the last argument has been read, because it expects the list to end there.
  // While an expression is only checked gRel stays 0, so this one test also keeps functions from
  // acting outside run mode.
  if (!Failed()) CloseArguments();
  return !Failed() && gRel != 0 && Relation(gRel)->tableFile;
}
// Valid only once gRel is known to be nonzero, as after Done answered true; there is no check
// here.
TZemTable& R() {
  return *Relation(gRel);
}

// The field number of visible ordinal n of the relation; error 83 for none.
int FieldOf(int h, int32_t n) {
  int f = n >= 1 ? VisibleFieldToFieldNo(h, n) : 0;
  if (f < 1 || f > Relation(h)->fieldCount) {
    SetEvalErrorArg(83, ShortStr(std::to_string(n)));
    return 0;
  }
  return f;
}

// The language's number for the access order: -1 for record order, -2 for the marks, otherwise the
// slot of the current index.
int AccessCode(const TZemTable& t) {
  if (t.accessMode == kAccessRecordOrder) return -1;
  if (t.accessMode == kAccessMarks) return -2;
  return t.currentIndex;
}

// Works by exclusion: a variable with storage that is no string, bit, mark or object kind is
// handled as a run of 8-byte numbers. A null variable gives false, so callers can pass on what
// VariableArgument gave them.
bool IsNumberArray(const TVariable* v) {
  return v && v->storage && v->kind != kVarKindString && v->kind != kVarKindBits &&
         v->kind != kVarKindMarks && v->kind != kVarKindObject;
}
// The smaller of the declared count and what the storage can hold. With 10 declared elements but a
// totalSize of 64 the answer is 8, which keeps ElementAt and SetElement inside the storage.
int32_t ElementCount(const TVariable* v) {
  return std::min(v->elementCount, v->descriptor.totalSize / 8);
}
// k counts from 0 and must lie below ElementCount. The bytes are copied rather than read through a
// double pointer, so the storage needs no particular alignment.
double ElementAt(const TVariable* v, int32_t k) {
  double d;
  std::memcpy(&d, v->storage + size_t(k) * 8, 8);
  return d;
}
void SetElement(TVariable* v, int32_t k, double d) {
  std::memcpy(v->storage + size_t(k) * 8, &d, 8);
}

}  // namespace

// The prelude of group 203. Clearing gRel first means that a failed call cannot leave the previous
// function's table in force. Outside run mode a number that names no open table is accepted and
// gRel stays 0, so the function still reads, and thereby checks, its other arguments.
bool ReadTableGroupRelation() {
  gRel = 0;
  double r = Num(true);
  if (Failed()) return false;
  MarkUndetermined();
  int h = Int(r);
  bool open = h >= 1 && h <= OpenRelationCount() && Relation(h) != nullptr;
  if (Running()) {
    if (!open) {
      SetEvalError(58);
      return false;
    }
    gRel = h;
  }
  return true;
}

namespace tablefn {

// Navigation ---------------------------------------------------------------------------------

namespace {
// Shared by the four moving functions, which differ in start and direction. The answer is the
// record number, or 0 at the end, and currentRecord is set only for a record that was found.
// Forward and backward follow the table's access order as FirstRecordNo and NextRecordNo see it.
void Step(bool first, bool forward) {
  if (!Done()) return Number(0);
  bool end = false;
  int32_t n = first ? FirstRecordNo(gRel, forward, end) : NextRecordNo(gRel, forward, end);
  // An index step whose lock gave way is no end of the table.
  if (end && StepGaveWay()) {
    SetEvalError(kNetLockingError);
    return Number(0);
  }
  if (end || n < 1) return Number(0);
  R().currentRecord = n;
  Number(n);
}
}  // namespace

void FirstRecFn() {
  Step(true, true);
}
void LastRecFn() {
  Step(true, false);
}
void NextRecFn() {
  Step(false, true);
}
void PrevRecFn() {
  Step(false, false);
}

// Looks a key up in the named index, or in the current one when no name is given and the table is
// in index order. Without a usable index it raises error 87. With the third argument nonzero, a
// key that is not matched exactly answers 0; otherwise the record the seek arrived at is the
// answer.
void FindRecFn() {
  ShortStr key = Txt();
  ShortStr name = OptTxt();
  int32_t exact = Int(OptNum(0));
  if (!Done()) return Number(0);
  TZemTable& t = R();
  int slot = 0;
  if (name.len()) {
    // Implicit indexes are passed over, so they cannot be chosen by name. The name may come with
    // or without its extension: a file ort.ind is found as "ort.ind" and as "ort".
    for (int k = t.implicitIndexes + 1; k <= t.indexCount && k <= kMaxIndexSlot; ++k) {
      TIndexSlot* s = IndexSlot(gRel, k);
      if (!s) continue;
      std::string_view bare = s->fileName.view().substr(0, s->fileName.view().rfind('.'));
      if (CompareStrGerman(s->fileName, name) == 0 || CompareStrGerman(ShortStr(bare), name) == 0) {
        slot = k;
        break;
      }
    }
  } else if (t.accessMode == kAccessIndex) {
    slot = t.currentIndex;
  }
  if (slot == 0 || !EnsureIndexOpen(gRel, slot, false)) {
    SetEvalError(slot != 0 && IndexOpenGaveWay(gRel, slot) ? kNetLockingError : 87);
    return Number(0);
  }
  // An empty table is no error: the answer is 0 and no seek is made.
  if (t.recordCount == 0) return Number(0);
  bool equal = false;
  int32_t n = SeekRelationKey(gRel, slot, key, equal);
  if (LanguageCtx().indexes.opStatus > 0) SetEvalError(LanguageCtx().indexes.opStatus);
  Number(exact != 0 && !equal ? 0 : n);
}

// Records -----------------------------------------------------------------------------------

void ReadRecFn() {
  int32_t n = Int(Num());
  if (!Done()) return Number(0);
  if (!NetLockRead(gRel)) {
    SetEvalError(kNetLockingError);
    return Number(0);
  }
  // Set only once the read lock is held, so a refused lock leaves the table's position as it was.
  R().currentRecord = n;
  int16_t status = ReadCurrentRecord(gRel);
  NetUnlockRead(gRel);
  if (status != 0) SetEvalError(status);
  Number(R().currentRecord);
}

namespace {
constexpr int16_t kErrRecordGone = 19;  // "Datensatz nicht gefunden"

// The record number and flag of WriteRec and DelRec; false when the function
// does not act (record number 0 is error 49).
bool RecordArguments(int32_t& n, int32_t& flag) {
  n = Int(Num());
  flag = Int(OptNum(1));
  // Puts the result 0 in place before the tests. The callers can then return at once when this
  // answers false, and later error returns need no result of their own.
  Number(0);
  if (!Done()) return false;
  if (n == 0) SetEvalError(49);
  return n != 0;
}
}  // namespace

void WriteRecFn() {
  int32_t n, flag;
  if (!RecordArguments(n, flag)) return;
  TZemTable& t = R();
  // The number alone decides between adding and replacing. With 10 records, 11 and 500 both
  // append, while 3 replaces record 3. The right that is tested follows from this, and a missing
  // right answers 0 without an error.
  bool append = n > t.recordCount;
  if ((t.rights & (append ? kRightAppend : kRightEdit)) == 0) return Number(0);
  int16_t status;
  // A record another station deleted meanwhile is not replaced by the one
  // that now has its number.
  bool gone = false;
  if (!LockWriteForRecord(gRel, append ? 0 : n, gone)) return SetEvalError(kNetLockingError);
  if (gone) {
    NetUnlockWrite(gRel);
    return SetEvalError(kErrRecordGone);
  }
  if (append) {
    // The number is drawn while the write lock is held, together with the append that uses it, so
    // another station cannot come between the two.
    status = AssignAutoNumber(gRel);
    if (status == 0) status = AppendRelationRecord(gRel, flag != 0, 0);
  } else {
    // The stored record goes into a buffer of its own, because recordBuffer holds the new contents
    // about to be written. UpdateRelationRecord gets the old bytes to compare with; if they cannot
    // be read, nothing is written.
    std::vector<uint8_t> old(size_t(t.recordLength));
    status = ReadRecordInto(gRel, n, old.data(), nullptr, 0, 0);
    t.currentRecord = n;
    bool keysChanged = false;
    if (status == 0)
      status = UpdateRelationRecord(gRel, old.data(), keysChanged, 0, false, flag != 0, true);
  }
  NetUnlockWrite(gRel);
  if (status > 0) SetEvalError(status);
  Number(t.currentRecord);
}

void DelRecFn() {
  int32_t n, flag;
  if (!RecordArguments(n, flag)) return;
  TZemTable& t = R();
  if ((t.rights & kRightDelete) == 0) return Number(0);
  // A record another station deleted meanwhile: the record that now has its
  // number stays.
  bool gone = false;
  if (!LockWriteForRecord(gRel, n, gone)) return SetEvalError(kNetLockingError);
  if (gone) {
    NetUnlockWrite(gRel);
    return SetEvalError(kErrRecordGone);
  }
  // The record is read under the write lock before it is deleted, and a failed read stops the
  // delete. This replaces whatever the program had in the record buffer.
  t.currentRecord = n;
  int16_t status = ReadCurrentRecord(gRel);
  if (status == 0) {
    // The flag is the cursor-refresh switch for this delete only.
    LanguageCtx().records.refreshCursors = flag != 0;
    status = DeleteRelationRecord(gRel, true, true, 0);
    LanguageCtx().records.refreshCursors = 1;
  }
  NetUnlockWrite(gRel);
  if (status > 0) SetEvalError(status);
  Number(t.currentRecord);
}

void FileSizeFn() {
  if (!Done()) return Number(0);
  // Other stations' appends and deletes count.
  NetApplyRemoteChanges(gRel);
  Number(std::max(R().recordCount, 0));
}

// Copies the raw bytes of the record buffer into a number array, without converting any field. The
// answer is 0 when the whole record fitted, otherwise the shortfall as a negative number: an array
// of 80 bytes and a record of 100 give -20.
void GetRecFn() {
  uint8_t token;
  TVariable* v = VariableArgument(false, token);
  if (!Done()) return Number(0);
  if (!IsNumberArray(v)) return Number(0);
  TZemTable& t = R();
  int32_t bytes = std::min<int32_t>(v->descriptor.totalSize, t.recordLength);
  std::memcpy(v->storage, t.recordBuffer.data(), size_t(bytes));
  Number(bytes - t.recordLength);
}

// The reverse of GetRec. It changes the record buffer only, and a shorter array leaves the tail of
// the record as it was; WriteRec has to follow to store it.
void PutRecFn() {
  uint8_t token;
  TVariable* v = VariableArgument(false, token);
  if (!Done()) return Number(0);
  if (!IsNumberArray(v)) return Number(0);
  TZemTable& t = R();
  int32_t bytes = std::min<int32_t>(v->descriptor.totalSize, t.recordLength);
  std::memcpy(t.recordBuffer.data(), v->storage, size_t(bytes));
  Number(bytes - t.recordLength);
}

void SetRecordFn() {
  int32_t target = Int(Num());
  if (!Done()) return;
  // The target must be an open table other than the source. Otherwise error 58 is raised before a
  // field is copied. Without an installed copy procedure the error is 52.
  if (target == gRel || target < 1 || target > OpenRelationCount() || !Relation(target)) {
    SetEvalError(58);
    return;
  }
  auto copy = LanguageCtx().eval.procs.copyRecordByNames;
  int16_t status = copy ? copy(gRel, target) : 52;
  if (status > 0) SetEvalError(status);
  Number(0);
}

void NewTableFn() {
  ShortStr file = Txt();
  int32_t current = Int(OptNum(1));
  int32_t version = Int(OptNum(0));
  if (!Done()) return Number(0);
  TZemTable& t = R();
  // Works on a copy of the structure, so a changed version or record number does not touch the
  // open table. The version is converted only for 1 or 2, and only when it differs from the
  // present one.
  std::unique_ptr<TZemTable> d = StructureCopyOf(t);
  if ((version == 1 || version == 2) && version != d->version)
    d = TZemTable::CreateCopy(*d, int16_t(version));
  d->currentRecord = current;
  // The password is transformed in a copy as well, because the open table goes on using its own.
  // The status of the creation is the function's answer and is not raised as an error.
  ShortStr stored = t.password;
  TransformTablePassword(stored);
  Number(CreateTableFile(*d, file, stored, kLinkTablesNone, 0, t.fileKey));
}

// Fields --------------------------------------------------------------------------------------

void LabelFn() {
  int32_t n = Int(Num());
  int32_t m = Int(OptNum(0));
  if (!Done()) return Text(ShortStr());
  // The number given is an ordinal among the visible fields, not a field number. FieldOf
  // translates it and has already raised error 83 when it answers 0, so an empty text is enough
  // here.
  int f = FieldOf(gRel, n);
  Text(f ? FieldDisplayName(gRel, f, m == 1) : ShortStr());
}

void GetTypeFn() {
  int32_t n = Int(Num());
  int32_t w = Int(OptNum(0));
  if (!Done()) return Text(ShortStr());
  int f = FieldOf(gRel, n);
  Text(f ? FieldTypeCode(R(), f, std::clamp(w, 0, 255)) : ShortStr());
}

void LabelNoFn() {
  ShortStr name = Txt();
  if (!Done()) return Number(0);
  // Turns the field number back into a visible ordinal by counting the visible fields up to it. If
  // field 2 of three is hidden, field 3 answers 2. An unknown name answers 0 without an error.
  int f = FindFieldByName(gRel, LeadingNameStr(name));
  Number(f > 0 ? CountVisibleFields(gRel, f) : 0);
}

void MaxLabelFn() {
  Number(Done() ? CountVisibleFields(gRel, R().fieldCount) : 0);
}

void GetFieldFn() {
  int32_t n = Int(Num());
  if (!Done()) return Text(ShortStr());
  int f = FieldOf(gRel, n);
  TZemTable& t = R();
  Text(f ? FormatFieldValue(t, f, t.recordBuffer.data(), t.Fields()) : ShortStr());
}

// The answer is the text as given, even when it is not stored. Parsing works on a copy, so error
// 44 can still show the original. The field changes in the record buffer only.
void SetFieldFn() {
  int32_t n = Int(Num());
  ShortStr v = Txt();
  if (!Done()) return Text(v);
  Text(v);
  int f = FieldOf(gRel, n);
  if (!f) return;
  TZemTable& t = R();
  ShortStr parsed = v;
  if (ParseFieldValue(t, f, t.recordBuffer.data(), t.Fields(), parsed) != 0) SetEvalErrorArg(44, v);
}

// Adds 1 to a number field in the record buffer and answers the new value: 4 becomes 5. Other
// kinds raise error 44. The record in the file stays as it is until it is written.
void IncFieldFn() {
  int32_t n = Int(Num());
  if (!Done()) return;
  int f = FieldOf(gRel, n);
  if (!f) return;
  TZemTable& t = R();
  TFieldValue value;
  int kind = GetFieldTyped(f, t.recordBuffer.data(), t.Fields(), t.version, value);
  if (kind != kValueNumber) return SetEvalErrorArg(44, KindMismatchText(kind, kValueNumber));
  value.number += 1;
  PutFieldTyped(f, t.recordBuffer.data(), t.Fields(), t.version, value);
  Number(value.number);
}

// Reads the auto-number counter, and sets it when the argument is not 0. If the file holds 57, an
// argument of 0 answers 57, while 100 stores 100 and answers it.
void SetAutoFn() {
  int32_t v = Int(Num());
  if (!Failed()) CloseArguments();
  if (Failed() || gRel == 0 || !R().tableFile) return Number(0);
  TZemTable& t = R();
  if (!t.hasAutoNumber || t.autoNumberField == 0 || !t.tableFile || t.headerLength < 4)
    return Number(0);
  // Without the region the counter is neither read nor set: an error, not
  // a counter of 0.
  if (!NetLockFileRegion(gRel, 1, true, false)) return SetEvalError(kNetLockingError);
  // The file is read first, inside the locked region, because another station may have moved the
  // counter since this one last saw it. The four bytes are the last of the header.
  uint8_t b[4];
  if (ReadPoolBlock(*t.tableFile, t.headerLength - 4, 4, 0, b) == 0)
    t.autoNumberCounter = LoadI32(b);
  if (v != 0) {
    t.autoNumberCounter = v;
    StoreU32(b, uint32_t(v));
    WritePoolBlock(*t.tableFile, t.headerLength - 4, 4, 0, b);
  }
  NetLockFileRegion(gRel, 1, false, false);
  Number(t.autoNumberCounter);
}

// Names and places ------------------------------------------------------------------------------

namespace {
// Functions that use the relation outside run mode too: a relation that does
// not count as valid gives an empty text.
void RelationText(ShortStr (*of)(const TZemTable&)) {
  // Takes a plain function pointer, so the lambdas handed to it cannot capture anything; what they
  // need has to come from the table they are given.
  if (!Failed()) CloseArguments();
  if (Failed()) return;
  Text(gRel ? of(R()) : ShortStr());
}
}  // namespace

void DbNameFn() {
  RelationText([](const TZemTable& t) {
    // Cuts at the last dot only: "a.b.dat" gives "a.b", and a name without a dot is given whole.
    ShortStr name = t.fileName;
    size_t dot = name.view().rfind('.');
    return dot == std::string_view::npos ? name : ShortStr(name.view().substr(0, dot));
  });
}

void DbDirFn() {
  RelationText([](const TZemTable& t) { return t.directory; });
}

// The letters name the rights that are missing, so full rights give an empty text. A table that
// allows only appending and editing answers "LI".
void FileModeFn() {
  RelationText([](const TZemTable& t) {
    ShortStr letters;
    if (!(t.rights & kRightAppend)) letters += 'N';
    if (!(t.rights & kRightEdit)) letters += 'E';
    if (!(t.rights & kRightDelete)) letters += 'L';
    if (!(t.rights & kRightStructure)) letters += 'I';
    return letters;
  });
}

void RecNoFn() {
  int32_t pos = Int(OptNum(0));
  if (!Done()) return Number(0);
  // Without an argument, or with 0, this is the record number. Any other value asks the cursor
  // service for the position, which is -1 when no such service is installed.
  if (pos == 0) return Number(R().currentRecord);
  auto position = LanguageCtx().eval.procs.cursors.relationMarkPosition;
  Number(position ? position(gRel) : -1);
}

void PrimFileFn() {
  if (!Done()) return Number(0);
  if (!SetPrimaryAndBuildLinks(gRel)) return SetEvalError(kNetLockingError);
  Number(LanguageCtx().tables.primary);
}

// Indexes ------------------------------------------------------------------------------------

void AccessFn() {
  ShortStr order = Txt();
  if (!Done()) return Number(0);
  // The answer is read back from the table instead of being taken from the request, so the caller
  // sees the order really in force: -1, -2 or an index slot.
  SetAccessByName(gRel, order);
  Number(AccessCode(R()));
}

void IndNoFn() {
  Number(Done() ? AccessCode(R()) : 0);
}

void RegenAllFn() {
  if (!Done()) return;
  // Cleared first, because the test after the rebuild would otherwise take a lock error left by an
  // earlier operation for one of its own.
  LanguageCtx().indexes.opStatus = 0;
  if (!RebuildAllIndexes(gRel, nullptr) && LanguageCtx().indexes.opStatus == kNetLockingError)
    return SetEvalError(kNetLockingError);
  Number(0);
}

void RegenIndFn() {
  int32_t i = Int(Num());
  // The second argument is read and dropped, so that calls giving it remain valid.
  Int(OptNum(0));
  if (!Done()) return Number(0);
  LanguageCtx().indexes.opStatus = 0;
  if (IndexSlot(gRel, i) && !BuildIndex(gRel, i, true, false, 0, nullptr) &&
      LanguageCtx().indexes.opStatus == kNetLockingError)
    return SetEvalError(kNetLockingError);
  Number(0);
}

void IndNameFn() {
  int32_t i = Int(Num());
  Int(OptNum(0));
  if (!Done()) return Text(ShortStr());
  TIndexSlot* s = i >= 0 && i <= kMaxIndexSlot ? IndexSlot(gRel, i) : nullptr;
  Text(s ? s->fileName : ShortStr());
}

void IndDefFn() {
  int32_t i = Int(Num());
  int32_t f = Int(OptNum(0));
  if (!Done()) return Text(ShortStr());
  if (i < 0 || i > kMaxIndexSlot || !IndexSlot(gRel, i)) return Text(ShortStr());
  // Two bits of f steer the text: bit 0 switches the first option off, bit 1 switches the second
  // on. The default 0 passes true and false, and 3 passes false and true.
  Text(IndexDescriptionText(gRel, i, (f & 1) == 0, (f & 2) != 0));
}

void GenIndexFn() {
  ShortStr name = Txt();
  ShortStr description = Txt();
  int32_t m = Int(OptNum(0));
  if (!Failed()) CloseArguments();
  if (Failed() || gRel == 0 || !R().tableFile) return Number(0);
  int slot = CreateUserIndex(Running(), gRel, description, nullptr, m > 0, name);
  // CreateUserIndex reports a lock that gave way as the negative error number. It is turned into a
  // raised error here, while other answers go to the program as they are.
  if (slot == -kNetLockingError) return SetEvalError(kNetLockingError);
  Number(slot);
}

void SetFilterFn() {
  ShortStr low = Txt();
  ShortStr high = OptTxt();
  if (!Done()) return Number(0);
  TZemTable& t = R();
  bool set = true;
  // A lower bound alone selects by prefix: the upper bound becomes the same text with character
  // 254 behind it, so "Me" reaches up to "Me" plus 254 and takes in "Meier". A second text then
  // replaces that upper bound. Outside index order the first text is not used.
  if (t.accessMode == kAccessIndex && low.len()) {
    ShortStr top = low;
    top += char(254);
    set = SetKeyRangeLowFromText(gRel, low) && SetKeyRangeHighFromText(gRel, top);
  }
  if (set && high.len()) set = SetKeyRangeHighFromText(gRel, high);
  // A bound whose linked part's look-up gave way: no range, the lock error.
  if (!set) return SetEvalError(kNetLockingError);
  Number(0);
}

// Marks --------------------------------------------------------------------------------------

void IsMarkFn() {
  int32_t n = Int(Num());
  if (!Failed()) CloseArguments();
  if (Failed()) return;
  if (!Running()) return Number(n);
  Number(gRel && RelationMarkContains(gRel, n) ? 1 : 0);
}

void SetMarkFn() {
  int32_t n = Int(Num());
  if (!Done()) return Number(n);
  // Record 0 cannot be marked and raises error 19. A number already marked is not added again, so
  // the list holds it once.
  if (n == 0) {
    SetEvalError(19);
    return Number(0);
  }
  if (!RelationMarkContains(gRel, n)) RelationMarkAdd(gRel, n);
  Number(n);
}

void DelMarkFn() {
  int32_t n = Int(Num());
  if (Done()) RelationMarkRemove(gRel, n);
  Number(n);
}

void DelMarksFn() {
  if (Done()) RelationMarksClear(gRel);
  Number(1);
}

void NMarksFn() {
  int32_t stars = Int(OptNum(0));
  if (!Done()) return Number(0);
  if (stars == 0) return Number(RelationMarkCount(gRel));
  auto count = LanguageCtx().eval.procs.cursors.relationAccessMarkCount;
  Number(count ? count(gRel) : -1);
}

void FirstMarkFn() {
  Number(Done() ? FirstRelationMark(gRel) : 0);
}

void NextMarkFn() {
  int32_t n = Int(Num());
  Number(Done() ? NextRelationMarkAfter(gRel, n) : 0);
}

void SortMarkFn() {
  ShortStr order = Txt();
  if (!Done()) return Number(0);
  auto sort = LanguageCtx().eval.procs.cursors.sortMarkList;
  // Without an installed sorter the status is 52. Failures go through ReportEngineError and answer
  // 0; a sorted list answers 1.
  int16_t status = sort ? sort(gRel, order, R().marks) : 52;
  if (status != 0) {
    ReportEngineError(status);
    return Number(0);
  }
  Number(1);
}

namespace {

// PutMarks from a number array: every element up to the first 0.
void MarksFromNumbers(const TVariable* v) {
  for (int32_t k = 0; k < ElementCount(v); ++k) {
    int32_t n = Int(ElementAt(v, k));
    if (n == 0) break;
    // Negative numbers are passed over without ending the list. NotMarks relies on this when it
    // puts -1 in place of the elements it takes out.
    if (n > 0 && !RelationMarkContains(gRel, n)) RelationMarkAdd(gRel, n);
  }
}

// Moves marks between the table and a variable: put true goes from the variable into the table's
// marks, false the other way. The kind of variable decides the form, which can be a mark list, a
// bit field with one bit for each record number, or an array of numbers.
void TransferMarks(bool put) {
  uint8_t token;
  TVariable* v = VariableArgument(false, token);
  if (!Failed()) CloseArguments();
  if (Failed()) return;
  if (!Running()) return Number(44);
  if (!gRel) return Number(25);
  Number(0);
  if (!v) return;
  TZemTable& t = R();
  if (token == tok::kVariable) {
    if (v->kind != kVarKindMarks) return;
    // A mark variable gets its list on first use and owns it from then on. MarkListCopy takes the
    // source first and the destination second.
    if (!v->marks) {
      v->marks = new TMarkList;
      MarkListInit(*v->marks);
    }
    if (put)
      MarkListCopy(*v->marks, t.marks);
    else
      MarkListCopy(t.marks, *v->marks);
    return;
  }
  TBitArray view;
  TBitArray* bits = nullptr;
  if (BitsOfVariable(v, token, view, bits)) {
    if (!bits) return;
    if (put) {
      // The bits replace the table's marks, whereas a number array adds to them. Bit 0 is not
      // read, as records count from 1. Four bytes hold bits 0 to 31, so with 100 records the loop
      // ends at 31; with 20 records it ends at 20.
      RelationMarksClear(gRel);
      int32_t last =
          int32_t(std::min<int64_t>(std::max(t.recordCount, 0), int64_t(bits->byteCount) * 8 - 1));
      for (int32_t n = 1; n <= last; ++n)
        if (BitArrayTest(*bits, n)) RelationMarkAdd(gRel, n);
    } else {
      for (TMarkNode* m = t.marks.first; m; m = m->next)
        if (m->number >= 0 && int64_t(m->number) < int64_t(bits->byteCount) * 8)
          BitArraySet(*bits, m->number);
    }
    return;
  }
  if (!IsNumberArray(v)) return;
  if (put) return MarksFromNumbers(v);
  int32_t k = 0;
  for (TMarkNode* m = t.marks.first; m && k < ElementCount(v); m = m->next)
    SetElement(v, k++, m->number);
}

}  // namespace

void PutMarksFn() {
  TransferMarks(true);
}
void GetMarksFn() {
  TransferMarks(false);
}

void AndMarksFn() {
  uint8_t token;
  TVariable* v = VariableArgument(false, token);
  if (!Done()) return Number(0);
  Number(0);
  if (!IsNumberArray(v)) return;
  // Keeps the marks that also occur in the array, up to its first 0: marks 3, 5, 8 and an array 5,
  // 8, 0 leave 5 and 8. They are gathered first because clearing the marks takes away the list
  // being walked, and they keep their order.
  std::vector<int32_t> keep;
  for (TMarkNode* m = R().marks.first; m; m = m->next) {
    for (int32_t k = 0; k < ElementCount(v); ++k) {
      int32_t e = Int(ElementAt(v, k));
      if (e == m->number) {
        keep.push_back(m->number);
        break;
      }
      if (e == 0) break;
    }
  }
  RelationMarksClear(gRel);
  for (int32_t n : keep) RelationMarkAdd(gRel, n);
}

void NotMarksFn() {
  uint8_t token;
  TVariable* v = VariableArgument(false, token);
  if (!Done()) return Number(0);
  Number(0);
  if (!IsNumberArray(v)) return;
  // Leaves marked what is in the array but was not marked before. With marks 3 and 5 and an array
  // 5, 7, 0, the array becomes -1, 7, 0 and only 7 is marked afterwards. The program's array is
  // changed by this.
  for (int32_t k = 0; k < ElementCount(v); ++k) {
    int32_t e = Int(ElementAt(v, k));
    if (e == 0) break;
    if (RelationMarkContains(gRel, e)) SetElement(v, k, -1);
  }
  RelationMarksClear(gRel);
  MarksFromNumbers(v);
}

// Transactions, locks, stations --------------------------------------------------------------

void TransOnFn() {
  Number(Done() ? BeginTransaction(gRel) : 0);
}
void TransOffFn() {
  Number(Done() ? CommitTransaction(gRel) : 0);
}
void RollBackFn() {
  Number(Done() ? RollbackTransaction(gRel) : 0);
}

void LockFn() {
  int32_t write = Int(OptNum(0));
  int32_t mode = Int(OptNum(0));
  if (!Done()) return Number(0);
  CommonState& common = LanguageCtx().common;
  // Mode 1 makes a single attempt; the other modes use the ordinary lock calls. In mode 2 the
  // break flag is consulted as well: if it is set the answer is 0, and the flag then takes the
  // value of breakEnabled.
  if (mode == 1) {
    bool taken = write ? NetTryLockWrite(gRel) : NetTryLockRead(gRel);
    gLockFailure = taken ? 0 : 1;
  } else {
    bool taken = write ? NetLockWrite(gRel) : NetLockRead(gRel);
    gLockFailure = taken ? 0 : 1;
    if (mode == 2) {
      gLockFailure = taken ? common.breakFlag : 1;
      common.breakFlag = common.breakEnabled;
    }
  }
  Number(gLockFailure == 0 ? 1 : 0);
}

void UnlockFn() {
  int32_t write = Int(OptNum(0));
  if (!Done()) return Number(0);
  write ? NetUnlockWrite(gRel) : NetUnlockRead(gRel);
  Number(gLockFailure == 0 ? 1 : 0);
}

void EditOnFn() {
  if (!Done()) return Number(0);
  // Of the possible answers 0 means the record is now locked, and 2 that the locking itself
  // failed, which is raised. Anything else answers 0 to the program as a plain refusal.
  const int answer = NetLockRecord(gRel);
  if (answer == 2) SetEvalError(kNetLockingError);
  Number(answer == 0 ? 1 : 0);
}

void EditOffFn() {
  if (Done()) NetUnlockRecord(gRel);
  Number(0);
}

void NetUsersFn() {
  Number(Done() ? NetStationCount(gRel) : 0);
}

void ClearDatFn() {
  // The status of the clear is the answer itself; no error is raised, so the program has to test
  // it.
  Number(Done() ? ClearRelationTable(gRel) : 0);
}

// Files ------------------------------------------------------------------------------------

void ConvBlobFn() {
  int32_t size = Int(Num());
  if (!Done()) return Number(0);
  int16_t status = ChangeBlobBlockSize(gRel, size);
  if (status > 0) SetEvalError(status);
  Number(0);
}

void DatToDbfFn() {
  ShortStr file = Txt();
  int32_t a = Int(OptNum(0));
  Int(OptNum(0));
  if (!Done()) return;
  TZemTable& t = R();
  // The export is given the path of the table, not the open descriptor. A positive status is
  // raised as an error and is also the result.
  ShortStr table = t.directory;
  table += t.fileName;
  int16_t status = ExportTableToDBase(table, file, nullptr, std::max(a, 0));
  if (status > 0) SetEvalError(status);
  Number(status);
}

// Full text ----------------------------------------------------------------------------------

namespace {

void NoFullText(uint8_t code) {
  SetEvalErrorArg(52, ShortStr("Funktionsgruppe 203/" + std::to_string(code)));
}

bool IsLinkTable(int h) {
  TZemTable* t = h >= 1 && h <= OpenRelationCount() ? Relation(h) : nullptr;
  return t && t->linkTable;
}

void Scan(bool all) {
  TFullTextScanArgs a;
  a.r = gRel;
  a.w = Int(Num());
  a.l = Int(Num());
  if (!Failed()) {
    // The field list is no expression: it must be a literal list token, whose encoded text is
    // taken from the code as it stands. Another kind of argument raises error 44.
    if (!ExpectToken(',')) return;
    if (PeekToken() != tok::kFields) return SetEvalErrorArg(44, ShortStr(" "));
    ReadCodeByte();
    a.fields = ReadCodeText();
  }
  a.a = OptTxt();
  a.limit = Int(OptNum(0));
  a.b = OptTxt();
  a.c = Int(OptNum(0));
  a.d = Int(OptNum(0));
  a.e = Int(OptNum(0));
  a.f = OptTxt();
  if (!Done()) return Number(0);
  // A limit below 1 is handed on as 0. The tables are tested only after all arguments have been
  // read and the list is closed.
  if (a.limit < 1) a.limit = 0;
  if (!Relation(a.w) || !IsLinkTable(a.l)) {
    SetEvalError(58);
    return Number(0);
  }
  auto run = all ? FullTextProcs().scanRecords : FullTextProcs().scanRecord;
  if (!run) return NoFullText(all ? 59 : 64);
  Number(run(a));
}

}  // namespace

void ScanRecsFn() {
  Scan(true);
}
void ScanRecFn() {
  Scan(false);
}

void MarkTableFn() {
  TFullTextMarkArgs a;
  a.r = gRel;
  a.w = Int(Num());
  a.pattern = Txt();
  a.a = OptTxt();
  a.b = OptTxt();
  a.c = Int(OptNum(0));
  for (int16_t& n : a.numbers) n = int16_t(Int(OptNum(0)));
  if (!Done()) return Number(0);
  if (!FullTextProcs().markTable) return NoFullText(60);
  Number(FullTextProcs().markTable(a));
}

}  // namespace tablefn

TFullTextProcs& FullTextProcs() {
  // One table of procedures for the whole program, made on the first call. Its entries start as
  // null, and the full-text functions test the one they need and raise error 52 while it is not
  // set.
  static TFullTextProcs procs;
  return procs;
}

// Relation indexes of link tables --------------------------------------------------------

int16_t BuildRelationIndex(int s, int slot, int parentField, bool extraPart,
                           TIndexProgressProc progress) {
  // Answers 0 for a built index and 1 otherwise. A wrong table, slot or field is not told apart
  // from a build that failed.
  TZemTable* t = Relation(s);
  if (!t || !IndexSlot(s, slot) || parentField < 1 || parentField > t->fieldCount) return 1;
  return BuildIndex(s, slot, true, extraPart, parentField, progress) ? 0 : 1;
}

// Link tables -----------------------------------------------------------------------------------

namespace {

bool IsOpenRelation(int h) {
  return h >= 1 && h <= OpenRelationCount() && Relation(h) != nullptr;
}

int LinkTargetOf(int h, int field) {
  return ResolvedLinkTarget(h, field);
}

// Walks the relation index of link table s from the links of the record with
// auto number id of relation r: visit(x) for the target record number x of
// every link record whose flags share a bit with mask (0: all). Raises "Kein
// Relindex" when s carries no relation index for that direction. Answers the
// target relation, 0 when the index cannot be opened. failure: 0, or the
// error of an index step that failed (110 when its lock gave way); the walk
// ends there.
template <typename Start, typename Visit>
int WalkLinkTable(int r, int s, int32_t id, int16_t mask, Start start, Visit visit,
                  int16_t& failure) {
  failure = 0;
  // Slot 1 leads from the table in link field 1 to the one in field 2, slot 2 the other way. The
  // direction follows from which field names r; if both do, slot 1 is taken.
  int slot = 1, target = LinkTargetOf(s, 2);
  if (LinkTargetOf(s, 1) != r) {
    slot = 2;
    target = LinkTargetOf(s, 1);
  }
  if (!EnsureIndexOpen(s, slot, false)) {
    // An open whose lock gave way ends the walk with the lock error.
    if (IndexOpenGaveWay(s, slot)) failure = kNetLockingError;
    return 0;
  }
  const uint8_t* d = IndexSlot(s, slot)->description.data();
  TKeyPart own = KeyPartAt(d, 1), link = KeyPartAt(d, 2), flags = KeyPartAt(d, 3);
  if (link.type != kParentRecordType || own.IsExpression() || !IsOpenRelation(target))
    throw std::runtime_error("Kein Relindex");
  // The key parts begin at byte 4 of keyArea: first the own number, then the linked record number,
  // then the flags if there are any. With parts of 4 bytes each, the link lies at 8 and the flags
  // at 12.
  const int linkAt = 4 + own.length;
  const int flagsAt = linkAt + link.length;
  const bool hasFlags = flags.field != 0 && flags.length >= 2 && flagsAt + 2 <= kMaxKeyBytes;
  // Called once the index is known to fit and before the first visit, so the caller can prepare
  // the target's marks. It is not called when the index could not be opened.
  start(target);
  TZemTable& t = *Relation(s);
  // The walk moves the link table's index position and overwrites its key area, so the state is
  // saved here and restored after the loop.
  PushRelationState(s);
  // With zeros behind the number the seek arrives at the first key of that number. All its links
  // lie together in the index, so the loop can end as soon as another number appears.
  t.keyArea.fill(0);
  StoreU32(t.keyArea.data() + 4, uint32_t(id));
  uint8_t found = IndexSeekKey(s, slot);
  for (; found == kIndexFound && LanguageCtx().indexes.opStatus <= 0;
       found = IndexStepNext(s, slot)) {
    if (LoadI32(t.keyArea.data() + 4) != id) break;
    int16_t linkFlags = hasFlags ? int16_t(LoadU16(t.keyArea.data() + flagsAt)) : 0;
    if (mask == 0 || (linkFlags & mask) != 0) visit(LoadI32(t.keyArea.data() + linkAt));
    NetKeepAliveSometimes();
  }
  if (found == 2)
    failure = LanguageCtx().indexes.opStatus == kNetLockingError ? kNetLockingError : 91;
  PopRelationState(s);
  return target;
}

}  // namespace

int16_t LinkTableBits(int r, int s, int32_t id, int16_t mask, TBitArray& bits) {
  if (!IsOpenRelation(r) || !IsOpenRelation(s) || !Relation(s)->linkTable) return 58;
  int16_t failure = 0;
  WalkLinkTable(
      r, s, id, mask, [](int) {},
      [&](int32_t x) {
        // Bits are only added, so bits set before the call stay. Numbers outside the array are
        // passed over.
        if (x >= 0 && int64_t(x) < int64_t(bits.byteCount) * 8) BitArraySet(bits, x);
      },
      failure);
  return failure;
}

namespace tablefn {

// Combines the marks of the linked table with the records linked to the current record of r. With
// marks 3 and 5 and links to 5 and 8, op 0 leaves 3, 5 and 8 and answers 1; op 1 leaves 5 and
// answers 1; op 2 leaves 3 and answers 0, since removals are not counted.
void MarkRelFn() {
  int32_t r = Int(Num(true));
  int32_t s = Int(Num());
  int32_t op = Int(OptNum(0));
  int16_t mask = int16_t(Int(OptNum(0)));
  if (!Failed()) CloseArguments();
  MarkUndetermined();
  if (Failed() || !Running()) return Number(0);
  if (!IsOpenRelation(r) || !IsOpenRelation(s) || !Relation(s)->linkTable) {
    SetEvalError(58);
    return Number(0);
  }
  int32_t id = AutoNumberOfCurrent(r);
  // The target's marks before the walk: all of them, however many.
  std::unordered_set<int32_t> before;
  std::vector<int32_t> kept;  // in their order, put back when the walk fails
  int t = 0;
  int32_t count = 0;
  auto prepare = [&](int target) {
    // The visits below use t, so this has to run before the first of them. For op 1 the marks are
    // cleared here and the common ones added back during the walk, which is why the former marks
    // are copied first.
    t = target;
    for (TMarkNode* m = Relation(t)->marks.first; m; m = m->next) kept.push_back(m->number);
    if (op == 0) return;
    before.insert(kept.begin(), kept.end());
    if (op == 1) RelationMarksClear(t);
  };
  int16_t failure = 0;
  WalkLinkTable(
      r, s, id, mask, prepare,
      [&](int32_t x) {
        if (op == 0) {
          // Several link records may lead to the same target. The test keeps such a record from
          // being marked and counted twice.
          if (!RelationMarkContains(t, x)) {
            RelationMarkAdd(t, x);
            ++count;
          }
        } else if (op == 1) {
          if (before.count(x) && !RelationMarkContains(t, x)) {
            RelationMarkAdd(t, x);
            ++count;
          }
        } else if (op == 2) {
          if (before.count(x)) RelationMarkRemove(t, x);
        }
      },
      failure);
  if (failure != 0) {
    // A walk that could not end marks nothing: the marks are as before.
    if (t) {
      RelationMarksClear(t);
      for (int32_t m : kept) RelationMarkAdd(t, m);
    }
    SetEvalError(failure);
    return Number(0);
  }
  Number(count);
}

void RelIndexFn() {
  int32_t s = Int(Num(true));
  int32_t p = Int(Num());
  int32_t f = Int(OptNum(0));
  if (!Failed()) CloseArguments();
  MarkUndetermined();
  if (Failed()) return;
  if (!Running() || !IsOpenRelation(s) || !Relation(s)->linkTable) return Number(0);
  if (p != 1 && p != 2) return Number(58);
  // Slot p is keyed by link field p and leads to the other one, so the parent field is 3 - p: slot
  // 1 gets field 2, slot 2 gets field 1. This is the arrangement WalkLinkTable expects.
  Number(BuildRelationIndex(s, p, 3 - p, f != 0, nullptr));
}

// Adds up to n number fields, starting with the given field. The argument must be a field itself,
// of which the code gives the table in one byte and the field number in two; the value of the
// field is not evaluated.
void FSumFn() {
  if (!ExpectToken('(')) return;
  if (PeekToken() != tok::kField) return SetEvalErrorArg(44, ShortStr(" "));
  ReadCodeByte();
  int h = ReadCodeByte();
  int field = ReadCodeInt16();
  int32_t n = Int(Num());
  if (!Failed()) CloseArguments();
  MarkUndetermined();
  if (Failed()) return;
  double sum = 0;
  TZemTable* t = Running() && IsOpenRelation(h) ? Relation(h) : nullptr;
  if (t && t->recordBuffer.size() >= size_t(t->recordLength)) {
    // Fields that are not stored or hold no number are skipped without being counted. Starting at
    // a field of 4, followed by a text, 6 and 9, a count of 2 gives 10. A value that is not finite
    // ends the sum at what was reached.
    for (int k = std::max(field, 1), counted = 0; k <= t->fieldCount && counted < n; ++k) {
      if (!t->Field(k).Stored()) continue;
      TFieldValue value;
      if (GetFieldTyped(k, t->recordBuffer.data(), t->Fields(), t->version, value) != kValueNumber)
        continue;
      if (!std::isfinite(value.number)) break;
      sum += value.number;
      ++counted;
    }
  }
  Number(sum);
}

}  // namespace tablefn

// Linked records ---------------------------------------------------------------------------------

namespace {

TRelationMask Bit(int h) {
  // Bit h stands for relation h. The 1 is widened before the shift, because shifting a plain int
  // would fail for high relation numbers.
  return TRelationMask(1) << h;
}

// The value of the nested code as a number (LinkSum); error 44 for others.
double NestedNumber(const ShortStr& code) {
  // The nested code gets a value buffer, position and status of its own. Its errors are passed to
  // the surrounding expression, and the value is then 0.
  uint8_t value[kValueBufferSize] = {};
  uint16_t position = 1;
  int16_t status = 0;
  int32_t kind = 0;
  int16_t error = EvaluateExpressionCode(code, position, kRunMode, status, kind, value);
  if (error > 0) {
    SetEvalError(error);
    return 0;
  }
  if (!IsNumberLike(kind)) {
    SetEvalErrorArg(44, KindMismatchText(kind, kValueNumber));
    return 0;
  }
  return ValueNumber(value);
}

// A failed evaluation counts as not fulfilled and raises its error, so the loop over the linked
// records ends there.
bool NestedHolds(ShortStr& code) {
  uint8_t state = 0;
  bool flag = false;
  int16_t error = EvaluateSelectionCode(code, kSelRunMode, state, flag);
  if (error > 0) SetEvalError(error);
  return error <= 0 && flag;
}

// Serves the functions that evaluate nested code over linked records; the group byte tells which
// one is meant. The code carries a mask of the tables involved in 8 bytes, low byte first, so a
// first byte of 6 names relations 1 and 2.
void LinkedRecordsGroup(uint8_t group, uint8_t) {
  TRelationMask mask = 0;
  for (int k = 0; k < 8; ++k) mask |= TRelationMask(uint8_t(ReadCodeByte())) << (8 * k);
  ShortStr code = ReadCodeText();
  AcceptToken(71);
  if (Failed()) return;
  Number(0);
  const int current = LanguageCtx().tables.primary;
  const TRelationMask own = Bit(current);
  // The current table is taken out, so that a mask of 0 means the nested code needs no other
  // table. It comes back in through locked further down.
  mask &= ~own;
  if (group == tok::kLinkFn) ResetStatistics(0, false, mask);
  // The nested code is probed in every mode, so its errors already appear while the surrounding
  // expression is only checked.
  int16_t error = ProbeSelectionCode(code, kSelProbeMode);
  if (error > 0) SetEvalError(error);
  if (!Running() || Failed()) {
    MarkUndetermined();
    return;
  }
  if (!IsOpenRelation(current)) return;
  // With no other table involved, this function scans the current table itself with the selection
  // and answers the result of that scan.
  if (group == tok::kLinkFn && mask == 0) {
    int result = 0;
    error = ScanRelationWithSelection(code, result);
    if (error > 0) SetEvalError(error);
    return Number(result);
  }
  // Here the records are taken as they stand in the buffers, without locks or reading: a sum is
  // the value of the expression once, the others answer 1 or 0.
  if (group == tok::kSel || mask == 0) {
    if (group == tok::kLinkSum) return Number(NestedNumber(code));
    return Number(NestedHolds(code) ? 1 : 0);
  }
  // Without its tree nothing is linked: a count of none would be taken for
  // the true one.
  if (!LinkTreeBuiltFor(current) && !SetPrimaryAndBuildLinks(current))
    return SetEvalError(kNetLockingError);
  mask = AddParentsToRelationMask(mask);
  LinkedReadState& lr = LanguageCtx().linkedReads;
  // The same set is used for saving the states, locking, unlocking and restoring, the last two in
  // reverse order. The loop moves the current records of these tables, and the surrounding
  // expression must find them as they were.
  TRelationMask locked = mask | own;
  PushRelationStatesInSet(locked);
  const bool held = NetLockReadInSet(locked);
  int32_t matches = 0;
  double sum = 0;
  bool stop = false;
  // A stored expression (a field formula, a key expression) is evaluated on
  // the record in the buffer, which need not be the one stored: a new record
  // has none yet, an edited one differs.
  const bool readPrimary = !InStoredExpression();
  int16_t status = held ? ReadLinkedRecords(current, readPrimary, mask) : kNetLockingError;
  // A table without a linked record rules out every combination, unless it is optional. If noMatch
  // has bits 1 and 2 and optional has bit 1, bit 2 remains, and no combination is evaluated when
  // it is in the mask.
  if (status == 0 && !(lr.noMatch & ~lr.optional & mask)) {
    // ReadLinkedRecords has already supplied the first combination, hence the test at the end. Sub
    // is satisfied with the first match and stops; the others go through all combinations unless
    // an error occurs.
    do {
      NetKeepAliveSometimes();
      if (group == tok::kLinkSum) {
        sum += NestedNumber(code);
        ++matches;
      } else if (NestedHolds(code)) {
        ++matches;
        if (group == tok::kLinkFn) UpdateStatistics(mask);
        if (group == tok::kSub) stop = true;
      }
    } while (!stop && !Failed() && ReadNextLinkedCombination(LinkedReadPosition(0)));
  }
  if (held) NetUnlockReadInSet(locked);
  PopRelationStatesInSet(locked);
  // Linked records that could not be read are not "none": a count, a sum or
  // an answer of Sub made without them would be taken for the true one.
  if (status > 0) return SetEvalError(status);
  switch (group) {
    case tok::kLinkCount:
      return Number(matches);
    case tok::kLinkSum:
      return Number(sum);
    default:
      return Number(matches > 0 ? 1 : 0);
  }
}

// Stars ----------------------------------------------------------------------------------------

constexpr uint8_t kGetStars = ';';
constexpr uint8_t kPutStars = 'D';
constexpr uint8_t kStarNum = '=';
constexpr uint8_t kIsStar = '>';

void StarGroup(uint8_t, uint8_t code) {
  const CursorServices& cs = LanguageCtx().eval.procs.cursors;
  // The object is the one in the evaluation registers, held there as a number, so it is rounded
  // before it becomes a handle for the cursor services.
  int16_t object = int16_t(RoundToInt32(LanguageCtx().eval.regs.object));
  if (code == kStarNum || code == kIsStar) {
    int32_t n = 0;
    if (code == kIsStar && PeekToken() == '(') {
      n = Int(Num(true));
      if (!Failed()) CloseArguments();
    }
    if (Failed()) return;
    MarkUndetermined();
    if (!Running()) return Number(0);
    if (code == kStarNum)
      return Number(cs.hostObjectMarkCount ? cs.hostObjectMarkCount(object) : -1);
    return Number(cs.hostObjectIsMarked ? cs.hostObjectIsMarked(object, n) : 0);
  }
  if (code != kGetStars && code != kPutStars)
    return SetEvalErrorArg(52, ShortStr(std::string("Sternfunktion ") + char(code)));
  if (!ExpectToken('(')) return;
  Number(0);
  TVariable* v = nullptr;
  // An array is named in the code by its token, a variable number of two bytes and one more byte,
  // which is read past. Any other argument is evaluated and thrown away, and the function then
  // answers 0.
  bool array = PeekToken() == tok::kArrayVar;
  if (array) {
    ReadCodeByte();
    v = VariableRecord(uint16_t(ReadCodeInt16()));
    ReadCodeByte();
  } else {
    uint8_t scratch[kValueBufferSize];
    ReadArgument(0, scratch);
  }
  if (!Failed()) CloseArguments();
  MarkUndetermined();
  if (Failed() || !Running() || !array) return;
  if (!IsNumberArray(v)) return Number(-44);
  if (!cs.hostObjectMarkCount || cs.hostObjectMarkCount(object) < 0) return;
  // The services take the count as a 16-bit number, hence the limit of 32767. The vector has at
  // least one element, so its data pointer is usable for an empty array too.
  int32_t count = std::min<int32_t>(v->descriptor.totalSize / 8, 32767);
  std::vector<double> numbers(size_t(std::max(count, 1)), 0.0);
  if (code == kGetStars) {
    if (cs.hostObjectGetMarks) cs.hostObjectGetMarks(object, numbers.data(), int16_t(count));
    // All elements are written back, so those the service did not fill become 0 and end the list.
    for (int32_t k = 0; k < count; ++k) SetElement(v, k, numbers[size_t(k)]);
  } else {
    // The numbers are rounded and copied up to the first 0; the rest of the vector is 0 from the
    // start. An array 3, 7.2, 0, 9 is handed on as 3, 7, 0, 0.
    for (int32_t k = 0; k < count; ++k) {
      numbers[size_t(k)] = std::round(ElementAt(v, k));
      if (numbers[size_t(k)] == 0) break;
    }
    if (cs.hostObjectSetMarks) cs.hostObjectSetMarks(object, numbers.data(), int16_t(count));
  }
}

}  // namespace

void InitTableBuiltins(LanguageContext& c) {
  // These groups share one handler, which tells them apart by the group byte it is given. The
  // registration is made in the context passed in, so each context needs its own call.
  for (uint8_t g : {tok::kSel, tok::kLinkFn, tok::kSub, tok::kLinkCount, tok::kLinkSum})
    c.eval.procs.groups[g] = LinkedRecordsGroup;
  c.eval.procs.groups[tok::kStar] = StarGroup;
  // The relation index of a link table keys the record numbers of the
  // records its link fields name.
  if (!c.indexes.procs.linkTarget) c.indexes.procs.linkTarget = &ResolvedLinkTarget;
}

}  // namespace zem
