#include "engine/api/bulkdata.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/api/api_context.h"
#include "engine/api/cursors.h"
#include "engine/api/relations.h"
#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/linelist.h"
#include "engine/base/marklist.h"
#include "engine/base/uppercas.h"
#include "engine/language/assignments.h"
#include "engine/language/formulas.h"
#include "engine/language/selection.h"
#include "engine/language/tokenizer.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/create_table.h"
#include "engine/storage/fields.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/journal.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/write_batches.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"
#include "platform/codepage.h"

namespace zem {

namespace {

constexpr int16_t kErrCannotOpen = 1;
constexpr int16_t kErrRead = 2;
constexpr int16_t kErrWrite = 3;
constexpr int16_t kErrImport = 8;
constexpr int16_t kErrSyntax = 25;
constexpr int16_t kErrValue = 44;
constexpr int16_t kErrNumber = 46;
constexpr int16_t kErrExpected = 56;
constexpr int16_t kErrRelation = 87;
constexpr int16_t kErrMemory = 99;
constexpr int16_t kErrLock = 110;
constexpr int16_t kErrCancelled = 114;

constexpr int kReadBufferSize = 8192;

int16_t Fail(int16_t error, const ShortStr& name = ShortStr()) {
  ReportEngineError(error, name);
  return int16_t(-error);
}

int16_t LastErrorOr(int16_t fallback) {
  int16_t e = Ctx().common.lastErrorCode;
  return e < 0 ? e : int16_t(-fallback);
}

// The condition as token code with the cursor's relation primary; an empty
// text is no condition. 0 or the tokenizer's error.
int16_t CompileCondition(const ShortStr& text, ShortStr& code, bool& present) {
  present = false;
  bool blank = true;
  for (int i = 1; i <= text.len() && blank; ++i) blank = text.at(i) == ' ';
  if (blank) return 0;
  int stop = 0;
  TRelationMask mask = 0;
  int16_t error = TokenizeText(text, code, stop, mask);
  if (error != 0) return error;
  present = true;
  return 0;
}

// True when the primary relation's record buffer satisfies the condition (or
// there is none); error receives an evaluation error.
bool Satisfies(bool present, ShortStr& code, int16_t& error) {
  if (!present) return true;
  uint8_t state = 0;
  bool flag = false;
  error = EvaluateSelectionCode(code, kSelRunMode, state, flag);
  return error == 0 && flag;
}

// A walk through the cursor's access order on its relation; the cursor's
// own position stays as it was.
class TAccessWalk {
 public:
  explicit TAccessWalk(TTableCursor& c) : c_(c), r_(c.relation) {
    marks_ = c.accessMode == kAccessMarks && Relation(r_)->recordCount >= 0;
    if (!marks_) PutCursorState(c_);
  }
  int32_t Total() const {
    return marks_ ? c_.accessMarks.count : std::abs(Relation(r_)->recordCount);
  }
  // The next record number, 0 at the end.
  int32_t Next() {
    bool end = false;
    int32_t n = 0;
    if (marks_) {
      int16_t status = 0;
      n = position_ == 0 ? MarkListAt(c_.accessMarks, 1, status)
                         : MarkListAt(c_.accessMarks, position_ + 1, status);
      ++position_;
      end = status != 0;
    } else {
      n = started_ ? NextRecordNo(r_, true, end) : FirstRecordNo(r_, true, end);
      started_ = true;
    }
    return end || n <= 0 ? 0 : n;
  }
  // The records the walk gives from the current one n on, count at most
  // (in index order n alone: the keys ahead may change with the writes).
  std::vector<int32_t> Ahead(int32_t n, int32_t count) const {
    std::vector<int32_t> records;
    if (marks_) {
      int32_t k = 1;
      for (TMarkNode* m = c_.accessMarks.first; m && int32_t(records.size()) < count;
           m = m->next, ++k)
        if (k >= position_) records.push_back(m->number);
    } else if (Relation(r_)->accessMode == kAccessIndex) {
      records.push_back(n);
    } else {
      for (int32_t r = n; r < n + count && r <= Relation(r_)->recordCount; ++r)
        records.push_back(r);
    }
    return records;
  }
  // Reads record n into the relation's buffer: the file status.
  int16_t Read(int32_t n) {
    TZemTable& t = *Relation(r_);
    t.currentRecord = n;
    return marks_ ? ReadRelationRecord(r_, n) : ReadCurrentRecord(r_);
  }

 private:
  TTableCursor& c_;
  int r_;
  bool marks_ = false;
  bool started_ = false;
  int32_t position_ = 0;
};

// Progress every step records: total / 100, at least 1.
struct TProgressSteps {
  ZemProgressProc proc;
  int32_t total;
  int32_t step;
  TProgressSteps(ZemProgressProc p, int32_t t) : proc(p), total(t), step(std::max(t / 100, 1)) {}
  // True when the host asks to stop.
  bool At(int32_t done) const { return proc && done % step == 0 && proc(done, total) == 1; }
  void Call(int32_t done) const {
    if (proc) proc(done, total);
  }
};

std::string OemToAnsi(std::string text) {
  for (size_t i = 0; i < text.size(); i += 255) {
    ShortStr s(std::string_view(text).substr(i, 255));
    OemToAnsiStr(s);
    std::memcpy(&text[i], s.data(), size_t(s.len()));
  }
  return text;
}

// Stores one imported text into field n of relation h's record buffer: 0 or
// the engine error.
int16_t StoreImportedField(int h, int n, const std::string& text) {
  TZemTable& t = *Relation(h);
  const TFieldDescriptor& f = t.Field(n);
  if (text.empty()) return 0;
  switch (f.TypeCode()) {
    case kFieldMemo: {
      TLineNode* lines = MemoLinesOf(text);
      int32_t b = 0;
      int16_t status = WriteMemo(h, n, b, lines);
      FreeLineList(lines);
      if (status != 0) return status > 0 ? status : int16_t(33);
      PutMemoFieldBlock(t, n, b);
      return 0;
    }
    case kFieldAutoNumber:
    case kFieldNmLink:
      return 0;
    default: {
      ShortStr value(std::string_view(text).substr(0, 255));
      int status = ParseFieldValue(t, n, t.recordBuffer.data(), t.Fields(), value);
      if (status == 0) return 0;
      return status == kErrValue ? kErrValue : kErrNumber;
    }
  }
}

// Appends relation h's record buffer as a new record: the auto number, the
// formulas for new records (they may read the record's links by it), then
// the append. 0 or the error.
int16_t AppendImported(int h, int cursor) {
  if (int16_t e = AssignAutoNumber(h); e != 0) return e;
  if (int16_t e = EvaluateFieldFormulas(h, false); e != 0) return e;
  return AppendRelationRecord(h, true, cursor);
}

// Deletes the last count records of relation h, the last first (the records
// this import appended while it held the write lock). Answers how many of
// them stayed: a delete that fails stops the removal.
int32_t RemoveAppended(int h, int32_t count, int cursor) {
  TZemTable& t = *Relation(h);
  int32_t left = count;
  while (left > 0 && t.recordCount > 0) {
    t.currentRecord = t.recordCount;
    if (ReadCurrentRecord(h) != 0 || DeleteRelationRecord(h, true, true, cursor) != 0) break;
    --left;
  }
  return left;
}

// Holds relation h's write lock (and a transaction) for an import or a
// replacement. The transaction ends with the work, whichever way it stops:
// committed, or rolled back and ended, so that its write lock never outlives
// the call.
class TWriteWork {
 public:
  explicit TWriteWork(int h) : h_(h) { locked_ = owned_ = NetLockWrite(h); }
  // The write lock taken by the caller (NetHoldTwo), held beyond the work.
  TWriteWork(int h, const NetHoldTwo& locks) : h_(h) { locked_ = locks.Held(); }
  ~TWriteWork() {
    batches_.reset();
    Rollback();
    if (owned_) NetUnlockWrite(h_);
  }
  TWriteWork(const TWriteWork&) = delete;
  TWriteWork& operator=(const TWriteWork&) = delete;
  bool locked() const { return locked_; }
  bool Begin() {
    transaction_ = BeginTransaction(h_) == 0;
    return transaction_;
  }
  bool inTransaction() const { return transaction_; }
  // Around each record written: without a transaction a shared table's
  // writes go in batches (write_batches.h). cover(n) answers the records
  // that the next n writes may overwrite. Each answers 0 or the error.
  template <class Cover>
  int16_t BeforeWrite(Cover cover) {
    if (!batches_) batches_.emplace(h_);
    return batches_->Due() ? batches_->Begin(cover(batches_->size())) : int16_t(0);
  }
  int16_t AfterWrite() { return batches_ ? batches_->Done() : int16_t(0); }
  // Commits the open batch (before the work's end or a removal of what it did).
  int16_t EndBatch() { return batches_ ? batches_->End() : int16_t(0); }
  // The writes of batches that could not be committed (rolled back).
  int32_t LostWrites() const { return batches_ ? batches_->lost() : 0; }
  void Commit() {
    if (transaction_) CommitTransaction(h_);
    transaction_ = false;
  }
  // A rollback alone leaves the transaction open; it is ended here. One
  // whose rollback failed stays open with its undo file: a commit would
  // keep what could not be undone.
  void Rollback() {
    if (transaction_ && RollbackTransaction(h_) == 0) CommitTransaction(h_);
    transaction_ = false;
  }

 private:
  int h_;
  bool locked_ = false;
  bool owned_ = false;
  bool transaction_ = false;
  std::optional<TWriteBatches> batches_;
};

// An append overwrites no record: its batch covers none.
std::vector<int32_t> NoRecords(int32_t) {
  return {};
}

// Copies field from of relation s's record buffer into field to of relation
// d's: raw when both have one type, memos and blobs as new chains in d's
// files, otherwise through the field's text. 0 or the error.
int16_t CopyFieldValue(int s, int from, int d, int to) {
  TZemTable& src = *Relation(s);
  TZemTable& dst = *Relation(d);
  const uint8_t type = src.Field(from).TypeCode();
  if (!src.Field(from).Stored() || !dst.Field(to).Stored()) return 0;
  if (type == dst.Field(to).TypeCode()) {
    if (type == kFieldMemo) {
      int32_t b = MemoFieldBlock(src, from);
      int32_t copy = b > 0 ? CopyMemo(s, d, b) : 0;
      if (copy == 0 && b > 0 && MemoStatus() == kNetLockingError) return kErrLock;
      PutMemoFieldBlock(dst, to, copy);
      return 0;
    }
    if (type == kFieldPicture) {
      uint8_t area[kValueAreaSize + 8] = {};
      bool isNull = false;
      GetFieldRaw(from, src.recordBuffer.data(), area, src.version, src.Fields(), isNull);
      int32_t b = LoadI32(area);
      std::memset(area, 0, sizeof area);
      int32_t copy = b > 0 ? CopyBlob(s, d, b) : 0;
      if (copy == 0 && b > 0 && BlobStatus() == kNetLockingError) return kErrLock;
      StoreU32(area, uint32_t(copy));
      PutFieldRaw(to, dst.recordBuffer.data(), area, dst.version, dst.Fields(), false);
      return 0;
    }
    if (type == kFieldNmLink) return 0;
    if (src.Field(from).sizeByte == dst.Field(to).sizeByte) {
      uint8_t area[kValueAreaSize + 8] = {};
      bool isNull = false;
      GetFieldRaw(from, src.recordBuffer.data(), area, src.version, src.Fields(), isNull);
      PutFieldRaw(to, dst.recordBuffer.data(), area, dst.version, dst.Fields(), isNull);
      return 0;
    }
  }
  if (type == kFieldMemo || type == kFieldPicture || type == kFieldNmLink) return 0;
  ShortStr text = FormatFieldValue(src, from, src.recordBuffer.data(), src.Fields());
  return StoreImportedField(d, to, std::string(text.view()));
}

// ---- text import ----

// Why a line was not imported: the engine's message, and the text it could
// not take when there is one.
std::string BadLineReason(int16_t error, std::string_view argument, std::string_view text) {
  std::string reason = EngineMessageText(error, argument);
  if (!text.empty()) reason += ", Feld: " + std::string(text.substr(0, 60));
  return reason;
}

// The expression-error text of an import that answers error: the records
// appended and the text that was not taken.
void SetImportSummary(int16_t error, int32_t appended, std::string_view text) {
  ShortStr summary("Erfolgreich importiert: ");
  summary += ShortStr(std::to_string(appended));
  summary += ShortStr(", Feld: ");
  summary += ShortStr(text.substr(0, 200));
  SetExpressionError(error, 0, summary, true);
}

int16_t ImportText(TTableCursor& c, int cursor, bool conditionPresent, ShortStr& code,
                   const ShortStr& source, int format, const int16_t* fieldMap, bool headerLine,
                   int charset, ZemProgressProc progress, bool transaction, TImportCounts& counts) {
  const int h = c.relation;
  TZemTable& t = *Relation(h);
  TTextFileParser parser(source, '"', format == 0 ? ';' : format == 1 ? ',' : '\r');
  if (!parser.Open()) return Fail(kErrCannotOpen, source);
  if (charset == kImportUtf8) parser.SkipByteOrderMark();
  // Progress counts bytes, in larger units for a file past 2 GiB.
  int shift = 0;
  while ((parser.Size() >> shift) > INT32_MAX) ++shift;
  auto at = [&](int64_t v) { return int32_t(v >> shift); };
  if (progress) progress(0, at(parser.Size()));
  TWriteWork work(h);
  if (!work.locked()) return Fail(kErrLock, t.fileName);
  if (transaction && !work.Begin()) return Fail(kErrWrite, t.fileName);

  // A record that is not imported is counted with the line it began on; the
  // first one's error and reason are kept.
  int16_t firstBadError = 0;
  ShortStr firstBadField;
  std::string firstBadText;
  auto reject = [&](int16_t why, std::string reason) {
    if (counts.badLines == 0) {
      firstBadError = why;
      counts.firstBadLine = parser.RecordLine();
      counts.firstBadReason = std::move(reason);
    }
    if (counts.badLines < INT32_MAX) ++counts.badLines;
  };
  std::vector<std::string> fields;
  int8_t status = parser.ReadRecord(fields);
  if (headerLine && status != TTextFileParser::kEndOfFile && status != TTextFileParser::kReadError)
    status = parser.ReadRecord(fields);
  const int mapped = std::min<int>(t.fieldCount, kImportFieldMapSize);
  int32_t appended = 0;
  int16_t error = 0;
  std::string offending;
  while (status != TTextFileParser::kEndOfFile && error == 0) {
    if (status == TTextFileParser::kReadError) {
      // The file could not be read on: the rest of it, from the line of the
      // record begun, is left out as one.
      reject(kErrRead, EngineMessageText(kErrRead, ""));
      break;
    }
    if (status == TTextFileParser::kUnparsable) {
      const char expected = parser.lastError();
      reject(kErrImport,
             EngineMessageText(kErrExpected, expected == '\r' ? std::string("Zeilenende")
                                                              : std::string(1, expected)));
    } else {
      ClearRecordBuffer(h);
      const int32_t replacedBefore = counts.replaced;
      int16_t fieldError = 0;
      int badField = 0;
      // Memos are written last, once every other field has taken its text.
      for (int pass = 0; pass < 2 && error == 0 && fieldError == 0; ++pass) {
        for (int n = 1; n <= mapped && error == 0 && fieldError == 0; ++n) {
          int column = fieldMap ? fieldMap[n - 1] : 0;
          if (column <= 0 || size_t(column) > fields.size()) continue;
          if (t.Field(n).TypeCode() == kFieldAutoNumber) continue;
          if ((t.Field(n).TypeCode() == kFieldMemo) != (pass == 1)) continue;
          std::string text = fields[size_t(column - 1)];
          if (charset == kImportOem)
            text = OemToAnsi(std::move(text));
          else if (charset == kImportUtf8)
            text = platform::Utf8ToCp1252(text, '?', &counts.replaced);
          int16_t e = StoreImportedField(h, n, text);
          if (e == kErrValue || e == kErrNumber) {
            fieldError = e;
            badField = n;
          } else if (e != 0) {
            error = e;
          }
          if (e != 0) offending = text;
        }
      }
      if (error == 0 && fieldError != 0) {
        // A text the field cannot take: the line stays out, the import goes on.
        counts.replaced = replacedBefore;
        ShortStr name;
        LeadingNameOf(t.Field(badField).Name(), name);
        if (counts.badLines == 0) {
          firstBadField = name;
          firstBadText = offending;
        }
        reject(fieldError, BadLineReason(fieldError, name.view(), offending));
      } else if (error == 0) {
        int16_t conditionError = 0;
        if (Satisfies(conditionPresent, code, conditionError)) {
          error = work.BeforeWrite(NoRecords);
          if (error == 0) {
            error = AppendImported(h, cursor);
            if (error == 0) ++appended;
            if (int16_t e = work.AfterWrite(); e != 0 && error == 0) error = e;
          }
        } else {
          error = conditionError;
          if (error == 0) ++counts.refused;
        }
      }
    }
    if (error == 0 && progress && progress(at(parser.Position()), at(parser.Size())) == 1)
      error = kErrCancelled;
    if (error == 0) status = parser.ReadRecord(fields);
  }

  if (int16_t e = work.EndBatch(); e != 0 && error == 0) error = e;
  appended -= work.LostWrites();
  // In a transaction a file that could not be read to its end undoes the
  // import as every other stop does.
  if (error == 0 && status == TTextFileParser::kReadError && work.inTransaction()) {
    work.Rollback();
    counts.imported = 0;
    return Fail(kErrRead, source);
  }
  if (error != 0) {
    // Undone: rolled back, or the records appended here removed again (a
    // removal that fails leaves the rest in, and the counts say so).
    int32_t stayed = 0;
    if (work.inTransaction())
      work.Rollback();
    else
      stayed = RemoveAppended(h, appended, cursor);
    counts.imported = stayed;
    // Nothing stays in: the one line to name is the record it stopped at
    // (a doubled key, a record the table refused); a host stop names none.
    if (error != kErrCancelled && status == TTextFileParser::kRecordRead) {
      counts.badLines = 1;
      counts.firstBadLine = parser.RecordLine();
      counts.firstBadReason = BadLineReason(error, "", offending);
    }
    ReportEngineError(error);
    SetImportSummary(error, appended, offending);
    return int16_t(-error);
  }
  work.Commit();
  counts.imported = appended;
  // A file that could not be read to its end answers the read error, the
  // records read before it kept.
  if (status == TTextFileParser::kReadError) return Fail(kErrRead, source);
  if (progress) progress(at(parser.Size()), at(parser.Size()));
  if (counts.badLines == 0) return 0;
  // Lines were left out: the records read stay, and the answer is the error
  // of the first line left out, a record that did not parse or the text a
  // field could not take (told in the expression-error text as well).
  if (firstBadError == kErrImport) return Fail(kErrImport);
  ReportEngineErrorArg(firstBadError, firstBadField);
  SetImportSummary(firstBadError, appended, firstBadText);
  return int16_t(-firstBadError);
}

// ---- records between tables ----

// Copies the records of relation s that the walk gives (or every record) into
// relation d. fromCursor: the condition reads s (an export); otherwise it
// reads d's new record (an import). Answers 0 or the engine error.
struct TCopyPlan {
  std::vector<std::pair<int, int>> pairs;  // (field of s, field of d)
  bool conditionOnSource = true;
  bool newRecords = false;          // formulas and auto numbers of d's own
  TImportCounts* counts = nullptr;  // of an import: appended and refused records
};

int16_t CopyRecords(int s, int d, TAccessWalk* walk, int32_t total, const TCopyPlan& plan,
                    bool conditionPresent, ShortStr& code, ZemProgressProc progress, int cursor,
                    TWriteWork* work = nullptr) {
  TZemTable& src = *Relation(s);
  TZemTable& dst = *Relation(d);
  TProgressSteps steps(progress, total);
  steps.Call(0);
  int32_t k = 0;
  bool end = false;
  for (int32_t n = walk ? walk->Next() : FirstRecordNo(s, true, end); n > 0 && !end;
       n = walk ? walk->Next() : NextRecordNo(s, true, end)) {
    ++k;
    if (steps.At(k)) return -kErrCancelled;
    int16_t read = 0;
    if (walk) {
      read = walk->Read(n);
    } else {
      src.currentRecord = n;
      read = ReadCurrentRecord(s);
    }
    if (read != 0) return Fail(2, src.fileName);
    int16_t conditionError = 0;
    if (plan.conditionOnSource && !Satisfies(conditionPresent, code, conditionError)) {
      if (conditionError != 0) return int16_t(-conditionError);
      continue;
    }
    ClearRecordBuffer(d);
    // A condition on the new record is decided before its memos and
    // pictures are copied: a record it refuses leaves nothing in d's files.
    const bool deferChains = !plan.conditionOnSource;
    auto copyFields = [&](bool chains) -> int16_t {
      for (const auto& [from, to] : plan.pairs) {
        const uint8_t type = src.Field(from).TypeCode();
        if (deferChains && (type == kFieldMemo || type == kFieldPicture) != chains) continue;
        if (int16_t e = CopyFieldValue(s, from, d, to); e != 0) {
          // A region that could not be had was reported with its table.
          if (e != kErrLock) ReportEngineError(e);
          return int16_t(-e);
        }
      }
      return 0;
    };
    if (int16_t e = copyFields(false); e != 0) return e;
    if (!plan.conditionOnSource && !Satisfies(conditionPresent, code, conditionError)) {
      if (conditionError != 0) return int16_t(-conditionError);
      if (plan.counts) ++plan.counts->refused;
      continue;
    }
    if (deferChains)
      if (int16_t e = copyFields(true); e != 0) return e;
    int16_t status = work ? work->BeforeWrite(NoRecords) : int16_t(0);
    if (status == 0) {
      status = plan.newRecords ? AppendImported(d, cursor) : AppendRelationRecord(d, true, 0);
      if (status == 0 && plan.counts) ++plan.counts->imported;
      if (status == 0 && work) status = work->AfterWrite();
    }
    if (status != 0) {
      ReportEngineError(status, dst.fileName);
      return int16_t(-status);
    }
  }
  steps.Call(total);
  return 0;
}

int16_t ImportTable(TTableCursor& c, int cursor, bool conditionPresent, ShortStr& code,
                    const ShortStr& source, const ShortStr& password, int32_t rights,
                    const int16_t* fieldMap, ZemProgressProc progress, bool transaction,
                    TImportCounts& counts) {
  const int h = c.relation;
  TZemTable& t = *Relation(h);
  ShortStr plain = password;
  if (plain.len() > 10) plain.setLen(10);
  TExtraRelation from;
  if (int16_t e = from.Open(source, int16_t(rights), plain); e != 0) return int16_t(-e);
  const int s = from.handle();
  TCopyPlan plan;
  plan.conditionOnSource = false;
  plan.newRecords = true;
  plan.counts = &counts;
  const int mapped = std::min<int>(t.fieldCount, kImportFieldMapSize);
  for (int n = 1; n <= mapped; ++n) {
    int field = fieldMap ? fieldMap[n - 1] : 0;
    if (field > 0 && field <= Relation(s)->fieldCount) plan.pairs.emplace_back(field, n);
  }
  // The source's shared lock and the target's write lock are held for the
  // whole copy, taken in the order every station takes them: two stations
  // importing each other's table never wait for each other, and a lock that
  // cannot be had stops the import before it wrote anything.
  NetHoldTwo locks(s, NetHold::kShared, h, NetHold::kWrite);
  if (locks.Refused() == s) return Fail(kErrLock, Relation(s)->fileName);
  TWriteWork work(h, locks);
  if (!work.locked()) return -31;
  if (transaction && !work.Begin()) return Fail(kErrWrite, t.fileName);
  // The primary relation is the target: the condition reads its new record.
  int16_t result = CopyRecords(s, h, nullptr, Relation(s)->recordCount, plan, conditionPresent,
                               code, progress, cursor, &work);
  if (int16_t e = work.EndBatch(); e != 0 && result == 0) result = int16_t(-e);
  counts.imported -= work.LostWrites();
  if (result != 0) {
    // A transaction leaves nothing imported, and so does a lock that could
    // not be had; otherwise the records copied stay. The counts say how
    // many are in.
    if (work.inTransaction()) {
      work.Rollback();
      counts.imported = 0;
    } else if (result == -kErrLock) {
      counts.imported = RemoveAppended(h, counts.imported, cursor);
    }
    return result == -kErrCancelled ? Fail(kErrCancelled) : result;
  }
  work.Commit();
  return 0;
}

int16_t ExportTable(TTableCursor& c, bool conditionPresent, ShortStr& code,
                    const ShortStr& fileName, ZemProgressProc progress) {
  const int h = c.relation;
  TZemTable& t = *Relation(h);
  std::unique_ptr<TZemTable> layout = StructureCopyOf(t);
  ShortStr stored = t.password;
  TransformTablePassword(stored);
  if (CreateTableFile(*layout, fileName, stored, kLinkTablesNone, 0, t.fileKey) != 0)
    return LastErrorOr(kErrWrite);
  TExtraRelation into;
  if (int16_t e = into.Open(fileName, kAllRights, t.password); e != 0) return int16_t(-e);
  TCopyPlan plan;
  for (int n = 1; n <= t.fieldCount; ++n) plan.pairs.emplace_back(n, n);
  TImportCounts written;
  plan.counts = &written;
  // Record values, auto numbers included, are taken as they are.
  Relation(into.handle())->autoNumberCounter = t.autoNumberCounter;
  if (!NetLockRead(h)) return Fail(kErrLock, t.fileName);
  TAccessWalk walk(c);
  int16_t result =
      CopyRecords(h, into.handle(), &walk, walk.Total(), plan, conditionPresent, code, progress, 0);
  Ctx().frame.lastExportCount = written.imported;
  NetUnlockRead(h);
  FlushRelationHeader(into.handle(), true);
  into.Close();
  return result == -kErrCancelled ? 0 : result;
}

// ---- text export ----

class TTextWriter {
 public:
  explicit TTextWriter(TPoolFile& f) : f_(f) {}
  void Put(std::string_view s) {
    buffer_.append(s);
    if (buffer_.size() >= 8192) Flush();
  }
  bool Flush() {
    size_t done = 0;
    while (ok_ && done < buffer_.size()) {
      uint16_t n = uint16_t(std::min<size_t>(buffer_.size() - done, 32768));
      if (offset_ + n > INT32_MAX ||
          WritePoolBlock(f_, int32_t(offset_), n, 0, buffer_.data() + done) != 0)
        ok_ = false;
      offset_ += n;
      done += n;
    }
    buffer_.clear();
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  TPoolFile& f_;
  std::string buffer_;
  int64_t offset_ = 0;
  bool ok_ = true;
};

bool ExportedField(const TFieldDescriptor& f) {
  const uint8_t type = f.TypeCode();
  return f.Stored() && f.name[0] != 0 && type != kFieldMemo && type != kFieldAutoNumber &&
         (f.typeByte & kFlagFormula) == 0;
}

int16_t ExportText(TTableCursor& c, bool conditionPresent, ShortStr& code, const ShortStr& fileName,
                   int format, bool ansi, bool headerLine, ZemProgressProc progress) {
  const int h = c.relation;
  TZemTable& t = *Relation(h);
  TPoolFile file;
  if (CreatePoolFile(file, fileName, kOpenReadWriteDenyWrite) != 0)
    return Fail(kErrWrite, fileName);
  struct CloseOnExit {
    TPoolFile& f;
    ~CloseOnExit() {
      if (f.registered) ClosePoolFile(f, false);
    }
  } closer{file};
  const char separator = format == 0 ? ';' : ',';
  const bool quoted = format == 3;
  std::vector<int> fields;
  for (int n = 1; n <= t.fieldCount; ++n)
    if (ExportedField(t.Field(n))) fields.push_back(n);
  TTextWriter out(file);
  // A text that holds the separator, a quote or a line break is enclosed in
  // quotes, each quote inside doubled, so that it reads back whole; format 3
  // encloses every text so.
  const char* const special = format == 0 ? ";\"\r\n" : format == 2 ? "\"\r\n" : ",\"\r\n";
  auto putText = [&](ShortStr text, bool first) {
    if (!first) {
      if (format == 2)
        out.Put("\r\n");
      else
        out.Put(std::string_view(&separator, 1));
    }
    if (!ansi) AnsiToOemStr(text);
    const std::string_view view = text.view();
    // One field per line: an empty text would be the blank line that ends
    // the record.
    if (format == 2 && view.empty()) {
      out.Put("\"\"");
      return;
    }
    if (!quoted && view.find_first_of(special) == std::string_view::npos) {
      out.Put(view);
      return;
    }
    out.Put("\"");
    for (size_t from = 0;;) {
      const size_t quote = view.find('"', from);
      out.Put(view.substr(from, quote == std::string_view::npos ? quote : quote + 1 - from));
      if (quote == std::string_view::npos) break;
      out.Put("\"");
      from = quote + 1;
    }
    out.Put("\"");
  };
  if (headerLine) {
    for (size_t i = 0; i < fields.size(); ++i) {
      ShortStr name;
      LeadingNameOf(t.Field(fields[i]).Name(), name);
      putText(name, i == 0);
    }
    out.Put(format == 2 ? "\r\n\r\n" : "\r\n");
  }
  if (!NetLockRead(h)) return Fail(kErrLock, t.fileName);
  TAccessWalk walk(c);
  TProgressSteps steps(progress, walk.Total());
  steps.Call(0);
  int16_t result = 0;
  int32_t k = 0;
  for (int32_t n = walk.Next(); n > 0 && out.ok(); n = walk.Next()) {
    ++k;
    if (steps.At(k)) break;
    if (walk.Read(n) != 0) {
      result = Fail(2, t.fileName);
      break;
    }
    int16_t conditionError = 0;
    if (!Satisfies(conditionPresent, code, conditionError)) {
      if (conditionError != 0) {
        result = int16_t(-conditionError);
        break;
      }
      continue;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      const int f = fields[i];
      ShortStr text = FormatFieldValue(t, f, t.recordBuffer.data(), t.Fields());
      const uint8_t type = t.Field(f).TypeCode();
      if (type >= kFieldInteger && type <= kFieldByte) {
        int p = 1;
        while (p <= text.len() && text.at(p) == ' ') ++p;
        text = ShortStr(text.view().substr(size_t(p - 1)));
      }
      putText(text, i == 0);
    }
    // One field per line: a blank line after every record.
    out.Put(format == 2 ? "\r\n\r\n" : "\r\n");
    ++Ctx().frame.lastExportCount;
  }
  NetUnlockRead(h);
  if (result == 0 && k >= walk.Total()) steps.Call(walk.Total());
  if (!out.Flush() || ClosePoolFile(file, false) != 0) {
    ErasePoolFile(file);
    return Fail(kErrWrite, fileName);
  }
  return result;
}

bool CursorIsPrimary(const TTableCursor& c) {
  return Ctx().tables.primary == c.relation;
}

}  // namespace

// ---- the parser ----

TTextFileParser::TTextFileParser(const ShortStr& fileName, char quote, char separator)
    : fileName_(fileName), quote_(quote), separator_(separator) {}

TTextFileParser::~TTextFileParser() {
  Close();
}

bool TTextFileParser::Open() {
  if (OpenPoolFile(file_, fileName_, kOpenReadDenyNone) != 0) return false;
  size_ = PoolFileSize64(file_);
  buffer_.assign(kReadBufferSize, 0);
  Seek(0, 1);
  return true;
}

void TTextFileParser::SkipByteOrderMark() {
  // The first character is in the buffer with the bytes that follow it.
  if (position_ != 0 || bufferFill_ < 3) return;
  if (buffer_[0] != 0xEF || buffer_[1] != 0xBB || buffer_[2] != 0xBF) return;
  for (int k = 0; k < 3; ++k) Next();
}

void TTextFileParser::Close() {
  if (file_.registered) ClosePoolFile(file_, false);
}

void TTextFileParser::Next() {
  const int previous = current_;
  ++position_;
  if (bufferPos_ >= bufferFill_) {
    const int64_t left = size_ - position_;
    if (left <= 0) {
      current_ = -1;
      return;
    }
    bufferFill_ = int(std::min<int64_t>(left, kReadBufferSize));
    if (ReadPoolBlockAt(file_, position_, uint16_t(bufferFill_), buffer_.data()) != 0) {
      bufferFill_ = 0;
      current_ = -1;
      readFailed_ = true;
      return;
    }
    bufferPos_ = 0;
  }
  current_ = buffer_[size_t(bufferPos_++)];
  // A line ends with LF, CR LF or a CR alone.
  if (previous == '\n' || (previous == '\r' && current_ != '\n')) {
    ++line_;
    if (line_ == recordLine_ + 1 && nextLineStart_ < 0) nextLineStart_ = position_;
  }
}

void TTextFileParser::Seek(int64_t at, int64_t line) {
  position_ = at - 1;
  bufferPos_ = bufferFill_ = 0;
  current_ = -1;
  Next();
  line_ = line;
}

void TTextFileParser::SkipLine() {
  while (current_ >= 0 && current_ != '\r' && current_ != '\n') {
    // The rest of the buffer is searched at once for the line's end: a line
    // given up may be as long as the file.
    const uint8_t* from = buffer_.data() + bufferPos_;
    const size_t left = size_t(bufferFill_ - bufferPos_);
    const void* cr = std::memchr(from, '\r', left);
    const size_t toCr = cr ? size_t(static_cast<const uint8_t*>(cr) - from) : left;
    const void* lf = std::memchr(from, '\n', toCr);
    const size_t skip = lf ? size_t(static_cast<const uint8_t*>(lf) - from) : toCr;
    bufferPos_ += int(skip);
    position_ += int64_t(skip);
    Next();
  }
  SkipLineEnd();
}

std::string TTextFileParser::ReadField() {
  std::string text;
  // A record longer than the limit is given up before it is read further.
  auto tooLong = [&] { return position_ - recordStart_ >= int64_t(kMaxRecordText); };
  if (tooLong()) throw ETextFileParser('\r');
  if (current_ == uint8_t(quote_)) {
    const int64_t opened = line_;
    Next();
    for (;;) {
      if (current_ < 0 || tooLong()) throw ETextFileParser(quote_);
      if (current_ == uint8_t(quote_)) {
        Next();
        if (current_ != uint8_t(quote_)) break;  // a doubled quote is one quote
      }
      text += char(current_);
      Next();
    }
    // The closing quote ends the field. A quote that closes on a later line
    // than it opened was most likely meant to close before.
    if (current_ >= 0 && current_ != uint8_t(separator_) && current_ != '\r' && current_ != '\n')
      throw ETextFileParser(line_ != opened ? quote_ : separator_);
    return text;
  }
  while (current_ >= 0 && current_ != uint8_t(separator_) && current_ != '\r' && current_ != '\n') {
    if (tooLong()) throw ETextFileParser('\r');
    text += char(current_);
    Next();
  }
  return text;
}

void TTextFileParser::SkipLineEnd() {
  if (current_ == '\r') Next();
  if (current_ == '\n') Next();
}

int8_t TTextFileParser::ReadRecord(std::vector<std::string>& fields) {
  fields.clear();
  // One field per line: a blank line ends a record, and further blank lines
  // before the next record are passed over.
  const bool perLine = separator_ == '\r';
  if (perLine)
    while (current_ == '\r' || current_ == '\n') SkipLineEnd();
  if (current_ < 0) {
    if (!readFailed_) return kEndOfFile;
    recordLine_ = line_;
    return kReadError;
  }
  recordLine_ = line_;
  recordStart_ = position_;
  nextLineStart_ = -1;
  try {
    for (;;) {
      fields.push_back(ReadField());
      if (perLine) {
        // Every line end (CR LF, CR or LF) ends a field.
        SkipLineEnd();
        if (current_ == '\r' || current_ == '\n') {
          SkipLineEnd();
          break;
        }
        if (current_ < 0) break;
        continue;
      }
      if (current_ == uint8_t(separator_)) {
        Next();
        if (current_ < 0) break;
        continue;
      }
      SkipLineEnd();
      break;
    }
  } catch (const ETextFileParser& e) {
    lastError_ = e.expected();
    fields.clear();
    // A quote left open by a read that failed is the read's fault.
    if (readFailed_) return kReadError;
    if (perLine) {
      // The record is given up whole: reading goes on at the first blank line
      // after its first line.
      if (nextLineStart_ >= 0) Seek(recordStart_, recordLine_);
      do {
        SkipLine();
      } while (current_ >= 0 && current_ != '\r' && current_ != '\n');
    } else if (nextLineStart_ >= 0) {
      // A record that ran over lines (a quote not closed where it was meant
      // to) gives up its first line only: the next line is read again.
      Seek(nextLineStart_, recordLine_ + 1);
    } else {
      // A fault within the first line gives up the rest of that line.
      SkipLine();
    }
    return readFailed_ ? kReadError : kUnparsable;
  }
  // A read that failed within the record, or on the character after it,
  // leaves it unknown whether the record was read whole: it is not taken.
  if (readFailed_) {
    fields.clear();
    return kReadError;
  }
  return kRecordRead;
}

// ---- the operations ----

int16_t ImportIntoCursor(TTableCursor& c, int cursor, const ShortStr& condition,
                         const ShortStr& source, const ShortStr& password, int32_t rights,
                         int format, const int16_t* fieldMap, bool headerLine, int charset,
                         ZemProgressProc progress, bool transaction) {
  TImportCounts& counts = Ctx().frame.lastImport;
  counts = TImportCounts();
  if (!CursorIsPrimary(c)) return -101;
  TZemTable& t = *Relation(c.relation);
  if (t.rights != 0 && (t.rights & kRightAppend) == 0) return -30;
  ShortStr code;
  bool present = false;
  if (int16_t e = CompileCondition(condition, code, present); e != 0) return int16_t(-e);
  int16_t result = 0;
  if (format == 4) {
    result = ImportTable(c, cursor, present, code, source, password, rights, fieldMap, progress,
                         transaction, counts);
  } else if (format >= 0 && format <= 2) {
    result = ImportText(c, cursor, present, code, source, format, fieldMap, headerLine, charset,
                        progress, transaction, counts);
  } else {
    result = Fail(kErrImport);
  }
  if (c.currentRecord == 0 && t.recordCount != 0) MoveCursorToFirst(c);
  return result;
}

int16_t ExportFromCursor(TTableCursor& c, const ShortStr& condition, const ShortStr& fileName,
                         int format, bool ansi, bool headerLine, ZemProgressProc progress) {
  Ctx().frame.lastExportCount = 0;
  if (!CursorIsPrimary(c)) return -101;
  ShortStr code;
  bool present = false;
  if (int16_t e = CompileCondition(condition, code, present); e != 0) return int16_t(-e);
  if (format == 4) return ExportTable(c, present, code, fileName, progress);
  if (format < 0 || format > 3) return Fail(9);
  return ExportText(c, present, code, fileName, format, ansi, headerLine, progress);
}

int16_t CheckReplacement(TTableCursor& c, const ShortStr& assignments) {
  // Names are looked up in the cursor's tree: one that gives way checks nothing.
  if (!SetPrimaryAndBuildLinks(c.relation)) return -kNetLockingError;
  ShortStr code;
  int stop = 0;
  TRelationMask mask = 0;
  int16_t error = TokenizeText(assignments, code, stop, mask);
  if (error == 0 && mask != (TRelationMask(1) << c.relation)) {
    error = kErrRelation;
    SetExpressionError(error, stop, assignments, true);
  }
  if (error == 0) error = CheckAssignmentListOnly(code, false);
  return int16_t(error == 0 ? 0 : -error);
}

int32_t ReplaceInCursor(TTableCursor& c, int cursor, const ShortStr& condition,
                        const ShortStr& assignments, ZemProgressProc progress, bool transaction) {
  if (!CursorIsPrimary(c)) return -101;
  const int h = c.relation;
  TZemTable& t = *Relation(h);
  ShortStr code;
  bool present = false;
  if (CompileCondition(condition, code, present) != 0) return -44;
  if (present && ProbeSelectionCode(code, kSelProbeMode) != 0) return -44;
  ShortStr list;
  int stop = 0;
  TRelationMask mask = 0;
  if (TokenizeText(assignments, list, stop, mask) != 0 || (mask & ~(TRelationMask(1) << h)) != 0) {
    ReportEngineError(kErrSyntax);
    return -7;
  }
  TAccessWalk walk(c);
  TProgressSteps steps(progress, walk.Total());
  steps.Call(0);
  TWriteWork work(h);
  if (!work.locked()) return Fail(kErrLock, t.fileName);
  if (transaction && !work.Begin()) return Fail(kErrWrite, t.fileName);
  int32_t changed = 0, k = 0;
  bool stopped = false;
  int16_t failed = 0;
  for (int32_t n = walk.Next(); n > 0; n = walk.Next()) {
    ++k;
    if (steps.At(k)) {
      stopped = true;
      break;
    }
    if (walk.Read(n) != 0) {
      failed = kErrRead;
      break;
    }
    int16_t conditionError = 0;
    if (!Satisfies(present, code, conditionError)) continue;
    int16_t status = work.BeforeWrite([&](int32_t count) { return walk.Ahead(n, count); });
    if (status == 0) {
      ReplaceWithAssignments(list, false, true, TRelationMask(1) << h, cursor, status);
      if (status == 0) ++changed;
      if (int16_t e = work.AfterWrite(); e != 0 && status == 0) status = e;
    }
    if (status != 0) {
      failed = status;
      break;
    }
  }
  if (int16_t e = work.EndBatch(); e != 0 && failed == 0) failed = e;
  changed -= work.LostWrites();
  // In a transaction every stop undoes the changes: the host's answers 0
  // changed, a failure its negated error.
  if ((stopped || failed != 0) && work.inTransaction()) {
    work.Rollback();
    changed = failed != 0 ? -failed : 0;
    if (failed == kErrRead) ReportEngineError(kErrRead, t.fileName);
  } else {
    work.Commit();
  }
  if (!stopped && failed == 0) steps.Call(walk.Total());
  // The cursor's record as it is now (the work above stands; a read that
  // gives way leaves the error reported).
  if (c.currentRecord > 0) ReadCursorWithLinks(c);
  return changed;
}

int32_t MarkDoubleKeys(TTableCursor& c, ZemProgressProc progress) {
  const int h = c.relation;
  TZemTable& t = *Relation(h);
  if (c.accessMode != kAccessIndex) return 0;
  TIndexSlot* slot = c.indexNumber < t.indexSlots.size() ? t.indexSlots[c.indexNumber] : nullptr;
  if (!slot || slot->unique || !EnsureIndexOpen(h, c.indexNumber, false)) return 0;
  MarkListClear(c.marks);
  if (!NetLockRead(h)) return Fail(kErrLock, t.fileName);
  const int32_t total = std::abs(t.recordCount);
  TProgressSteps steps(progress, total);
  steps.Call(0);
  PutCursorStateWithoutRange(c);
  std::array<uint8_t, 260> previous{};
  bool havePrevious = false;
  int32_t marked = 0, k = 0;
  bool end = false;
  for (int32_t n = FirstRecordNo(h, true, end); !end && n > 0; n = NextRecordNo(h, true, end)) {
    ++k;
    if (steps.At(k)) break;
    if (havePrevious && IndexKeysEqual(previous.data(), t.keyArea.data(), slot->description.data(),
                                       t.version < 2)) {
      if (MarkListAppend(c.marks, n) != 0) {
        ReportEngineError(kErrMemory);
        break;
      }
      ++marked;
    }
    previous = t.keyArea;
    havePrevious = true;
  }
  NetUnlockRead(h);
  steps.Call(total);
  return marked;
}

}  // namespace zem
