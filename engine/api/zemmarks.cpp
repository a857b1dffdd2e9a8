// Marks, search and find on cursors: marking records by a selection or one at
// a time, sorting the marks by a key description, searching the access order
// for the next record that satisfies a selection, finding a record by a key
// text through an index, and the relation name, version and password
// transform that hosts use with cursors.
//
// A record satisfies a selection when it passes the pre-test on its own
// (check mode), its linked records are read and some combination of them
// satisfies the selection in full (run mode).
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/api/api_context.h"
#include "engine/api/cursors.h"
#include "engine/api/frame.h"
#include "engine/api/marks.h"
#include "engine/api/navigation.h"
#include "engine/base/common.h"
#include "engine/base/uppercas.h"
#include "engine/language/hostprocs.h"
#include "engine/language/selection.h"
#include "engine/language/tokenizer.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zem01.h"
#include "zemcore.h"

namespace zem {

namespace {

constexpr int32_t kSelectionError = -7;
constexpr int32_t kNotFound = -11;
constexpr int32_t kUnknownIndex = -16;
constexpr int32_t kNothingToContinue = -19;
constexpr int kPasswordLength = 10;

ShortStr TextIn(const char* text) {
  if (!text) return ShortStr();
  return ShortStr(std::string_view(text, strnlen(text, 255)));
}

// The relation is primary for the bracket; the previous primary relation
// comes back at its end unless kept. A tree that gives way (error 110) leaves
// the previous primary: the bracket's work is then not done.
class PrimaryRelation {
 public:
  explicit PrimaryRelation(int r) : saved_(Ctx().tables.primary) {
    if (saved_ != r) built_ = SetPrimaryAndBuildLinks(r);
  }
  ~PrimaryRelation() {
    // The previous tree whose build gives way leaves this one, complete.
    if (!keep_ && saved_ != 0 && saved_ != Ctx().tables.primary && saved_ <= OpenRelationCount())
      (void)SetPrimaryAndBuildLinks(saved_);
  }
  bool Built() const { return built_; }
  void Keep() { keep_ = true; }
  PrimaryRelation(const PrimaryRelation&) = delete;
  PrimaryRelation& operator=(const PrimaryRelation&) = delete;

 private:
  int saved_;
  bool built_ = true;
  bool keep_ = false;
};

// Tokenizes and probes the selection with the cursor's relation primary; the
// cursor's selection relations become those the selection reads.
bool CompileSelection(TTableCursor& c, const char* text, ShortStr& code) {
  TRelationMask mask = 0;
  int stop = 0;
  if (TokenizeText(zem::TextIn(text), code, stop, mask) != 0) return false;
  c.selectionRelations = mask;
  TZemTable& t = *Relation(c.relation);
  auto low = t.keyRangeLow;
  auto high = t.keyRangeHigh;
  int16_t error = ProbeSelectionCode(code, kSelProbeMode);
  t.keyRangeLow = low;
  t.keyRangeHigh = high;
  return error == 0;
}

// The walk through a cursor's access order on its relation (in c's state): its
// access marks in mark order, else the relation's order within its key range.
class OrderWalk {
 public:
  explicit OrderWalk(TTableCursor& c) : c_(c), t_(*Relation(c.relation)) {
    byMarks_ = c.accessMode == kAccessMarks && t_.recordCount >= 0;
    if (byMarks_)
      for (TMarkNode* n = c.accessMarks.first; n; n = n->next) marks_.push_back(n->number);
  }
  int32_t Total() const { return byMarks_ ? int32_t(marks_.size()) : std::abs(t_.recordCount); }
  bool First(int32_t& n) {
    if (byMarks_) return At(0, n);
    bool end = false;
    n = FirstRecordNo(c_.relation, true, end);
    return Took(end, n);
  }
  // The record after n (the relation's position: its current record and key).
  bool Next(int32_t& n) {
    if (byMarks_) return At(at_ + 1, n);
    t_.currentRecord = n;
    if (!keyStays_) t_.keyArea = key_;
    bool end = false;
    n = NextRecordNo(c_.relation, true, end);
    return Took(end, n);
  }
  // Positions the walk on the cursor's current record.
  void StartAtCursor() {
    if (byMarks_) {
      auto it = std::find(marks_.begin(), marks_.end(), c_.currentRecord);
      at_ = it == marks_.end() ? int(marks_.size()) : int(it - marks_.begin());
    }
    key_ = c_.keyArea;
  }
  // For a walk whose tests read nothing but the record: in record order
  // neither the steps nor the reads touch the relation's key area, so it need
  // not be carried from step to step.
  void KeyStaysInRecordOrder() {
    keyStays_ = !byMarks_ && t_.recordCount >= 0 && t_.accessMode == kAccessRecordOrder;
  }

 private:
  bool At(size_t i, int32_t& n) {
    at_ = int(i);
    if (i >= marks_.size()) return false;
    n = marks_[i];
    return true;
  }
  bool Took(bool end, int32_t n) {
    if (end || n <= 0) return false;
    if (!keyStays_) key_ = t_.keyArea;
    return true;
  }
  TTableCursor& c_;
  TZemTable& t_;
  bool byMarks_ = false;
  std::vector<int32_t> marks_;
  int at_ = -1;
  bool keyStays_ = false;
  TKeyArea key_{};
};

// Whether record n of the cursor's relation satisfies the selection; the
// relation then holds the record and the combination of linked records that
// satisfied it.
// fast: the selection's decoded form, when it has one: it reads nothing but
// the record, which is read once and tested without the evaluator. own: the
// relation is a table of this station alone, so that the record is read
// from the record layer's cache without asking for a lock.
bool RecordSatisfies(TTableCursor& c, ShortStr& code, int32_t n,
                     const TFastSelection* fast = nullptr, bool own = false) {
  int r = c.relation;
  TZemTable& t = *Relation(r);
  t.currentRecord = n;
  if (fast && own && n > 0 && t.recordCount >= 0 && t.accessMode != kAccessIndex) {
    // As ReadCurrentRecord reads it in record order.
    const size_t length = size_t(std::max<int16_t>(t.recordLength, 0));
    if (t.recordBuffer.size() != length) t.recordBuffer.resize(length);
    if (ReadUnlockedImage(t, n, t.recordBuffer.data()) != 0) return false;
    return FastSelectionHolds(*fast, t.recordBuffer.data());
  }
  if (ReadCurrentRecord(r) != 0) return false;
  if (fast && t.recordBuffer.size() >= size_t(t.recordLength))
    return t.currentRecord != 0 && FastSelectionHolds(*fast, t.recordBuffer.data());
  uint8_t state = 0;
  bool flag = false;
  if (!c.selectionProbe) {
    if (EvaluateSelectionCode(code, kSelCheckMode, state, flag) != 0 || !flag) return false;
  }
  // A linked read whose lock gives way tests nothing: the walk that asked
  // learns it through its linked-read watch (error 110), no "not satisfied".
  const int16_t read = ReadLinkedRecords(r, true, c.selectionRelations | (TRelationMask(1) << r));
  if (read == kNetLockingError) Ctx().frame.linkedReadGaveWay = 1;
  if (read != 0) return false;
  if (Ctx().linkedReads.noMatch != 0) return false;
  do {
    flag = false;
    if (EvaluateSelectionCode(code, kSelRunMode, state, flag) == 0 && flag) return true;
  } while (ReadNextLinkedCombination(LinkedReadPosition(0)));
  return false;
}

// Calls progress every 1 % of total; true when it asks to stop.
class Progress {
 public:
  Progress(ZemProgressProc proc, int32_t total)
      : proc_(proc), total_(total), step_(std::max<int32_t>(1, total / 100)) {
    if (proc_) proc_(0, total_);
  }
  bool Stop(int32_t done) { return proc_ && done % step_ == 0 && proc_(done, total_) == 1; }
  void End() {
    if (proc_) proc_(total_, total_);
  }

 private:
  ZemProgressProc proc_;
  int32_t total_;
  int32_t step_;
};

// Scans on from the walk's position (first: from the first record) for a
// record that satisfies the cursor's stored selection. Read-locks the
// relations the selection reads for the scan. found: the record. No answer
// when a read lock gave way (error 110): nothing was scanned.
std::optional<bool> SearchLoop(TTableCursor& c, ShortStr& code, ZemProgressProc progress,
                               bool first, int32_t& found) {
  OrderWalk walk(c);
  Progress report(progress, walk.Total());
  TRelationMask reads =
      (c.selectionRelations & OpenRelationMask()) | (TRelationMask(1) << c.relation);
  const int32_t start = c.currentRecord;
  bool hit = false, more = false;
  TFastSelection fast;
  bool decoded = CompileFastSelection(code, c.relation, fast);
  const bool own = !IsSharedTable(c.relation);
  auto scan = [&] {
    c.searchCounter = 0;
    hit = false;
    int32_t n = start;
    if (!first) walk.StartAtCursor();
    more = first ? walk.First(n) : n > 0;
    while (more) {
      ++c.searchCounter;
      if (report.Stop(c.searchCounter)) break;
      if (RecordSatisfies(c, code, n, decoded ? &fast : nullptr, own)) {
        // The relation's linked records, as a search without the decoded
        // form leaves them.
        if (decoded && ReadLinkedRecords(c.relation, false, reads) == kNetLockingError)
          Ctx().frame.linkedReadGaveWay = 1;
        hit = true;
        found = n;
        break;
      }
      more = walk.Next(n);
    }
    return hit;
  };
  // The linked reads step on through the parents of the tables they reach:
  // those are read-locked for the scan as well.
  const TRelationMask lockedTables = AddParentsToRelationMask(reads);
  // The progress procedure sees every call: then the scan runs once, locked.
  const auto nothingToPutBack = [] {};
  const bool locked = RunCursorRead(c, lockedTables, scan, nothingToPutBack, !progress).has_value();
  if (!locked) {
    report.End();
    return std::nullopt;
  }
  if (!hit && more == false) report.End();
  return hit;
}

// The index slot of that name (German comparison without regard to case), in
// listing order; -1 when none.
int FindIndexIgnoringCase(int r, const ShortStr& name) {
  TZemTable& t = *Relation(r);
  for (int slot = FirstIndexSlot(r); slot <= t.indexCount; ++slot) {
    TIndexSlot* s = IndexSlot(r, slot);
    if (s && CompareStrGerman(s->fileName, name) == 0) return slot;
  }
  return -1;
}

// In mark order, steps the index forward past keys whose records are not
// among the cursor's access marks. The relation's key area holds the key.
bool SkipToMarkedKey(TTableCursor& c, int slot, bool found) {
  int r = c.relation;
  TZemTable& t = *Relation(r);
  if (c.accessMode != kAccessMarks || t.recordCount < 0) return found;
  while (found && !MarkListContains(c.accessMarks, LoadI32(t.keyArea.data())))
    found = IndexStepNext(r, slot) == kIndexFound;
  return found;
}

}  // namespace

}  // namespace zem

using zem::ShortStr;
using zem::TTableCursor;

// ---- Marks ----

extern "C" ZEM_EXPORT int32_t ZemTableMark(ZemTableHandle cursor, const char* selection,
                                           int16_t operation, ZemProgressProc progress) {
  return zem::RunCursorExport(cursor, [&](TTableCursor& c) -> int32_t {
    int r = c.relation;
    zem::PushRelationState(r);
    struct Pop {
      int r;
      ~Pop() {
        if (!std::uncaught_exceptions()) zem::PopRelationState(r);
      }
    } pop{r};
    zem::PrimaryRelation primary(r);
    if (!primary.Built()) return -zem::kNetLockingError;
    ShortStr code;
    if (!zem::CompileSelection(c, selection, code)) return zem::kSelectionError;
    zem::PutCursorState(c);
    uint8_t savedIndex = 0, savedMode = 0;
    zem::ChooseIndexForSelection(code, savedIndex, savedMode);
    c.selectionProbe = 0;
    bool hadMarks = c.marks.count > 0;
    zem::OrderWalk walk(c);
    zem::Progress report(progress, walk.Total());
    // With the parents of the tables the linked reads reach, which they step
    // on through.
    const zem::TRelationMask reads = zem::AddParentsToRelationMask(
        (c.selectionRelations & zem::OpenRelationMask()) | (zem::TRelationMask(1) << r));
    zem::TFastSelection fast;
    bool decoded = zem::CompileFastSelection(code, r, fast);
    const bool own = !zem::IsSharedTable(r);
    bool stopped = false;
    if (decoded) walk.KeyStaysInRecordOrder();
    auto markAll = [&]() -> int32_t {
      int32_t count = 0, done = 0, n = 0;
      bool more = walk.First(n);
      stopped = false;
      while (more) {
        if (report.Stop(++done)) {
          stopped = true;
          break;
        }
        if (zem::RecordSatisfies(c, code, n, decoded ? &fast : nullptr, own)) {
          ++count;
          if (operation == 1) {
            if (!hadMarks || !zem::MarkListContains(c.marks, n)) zem::MarkListAppend(c.marks, n);
          } else if (operation == 2) {
            zem::MarkListToggle(c.marks, n);
          } else if (operation == 3) {
            zem::MarkListRemove(c.marks, n);
          }
        }
        more = walk.Next(n);
      }
      return count;
    };
    std::optional<int32_t> count;
    // A walk that does not stand lock-free runs again from the marks as they
    // were; one whose linked read gave way leaves them so.
    struct Copy {
      zem::TMarkList list{};
      ~Copy() { zem::MarkListClear(list); }
    } before;
    bool changes = operation >= 1 && operation <= 3;
    if (changes) zem::MarkListCopy(c.marks, before.list);
    auto putBack = [&] {
      if (changes) zem::MarkListCopy(before.list, c.marks);
    };
    // The progress procedure sees every call (and may call the engine back):
    // then the walk runs once, under the read locks.
    count = zem::RunCursorRead(c, reads, markAll, putBack, !progress);
    // A lock that gave way walked nothing: the marks stay as they were.
    if (!stopped) report.End();
    zem::RestoreAccessAfterIndexChoice(savedIndex, savedMode);
    zem::PutCursorStateWithoutRange(c);
    return count.value_or(-zem::kNetLockingError);
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableToggleMark(ZemTableHandle cursor) {
  return zem::RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    if (c.currentRecord > 0) zem::MarkListToggle(c.marks, c.currentRecord);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableUnmark(ZemTableHandle cursor) {
  return zem::RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    zem::MarkListClear(c.marks);
    return 0;
  });
}

extern "C" ZEM_EXPORT uint8_t ZemTableIsMarked(ZemTableHandle cursor, int32_t record) {
  return zem::RunCursorExport(
      cursor,
      [&](TTableCursor& c) -> uint8_t {
        int32_t n = record == -1 ? c.currentRecord : record;
        return zem::MarkListContains(c.marks, n) ? 1 : 0;
      },
      uint8_t(0));
}

extern "C" ZEM_EXPORT int32_t ZemTableGetNumMarks(ZemTableHandle cursor) {
  return zem::RunCursorExport(cursor, [&](TTableCursor& c) -> int32_t { return c.marks.count; });
}

extern "C" ZEM_EXPORT int16_t ZemTableSortMarkedRecs(ZemTableHandle cursor,
                                                     const char* description) {
  return zem::RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    // In mark order the marks are the ones walked.
    bool byMarks = c.accessMode == zem::kAccessMarks;
    return zem::SortMarkList(c.relation, zem::TextIn(description),
                             byMarks ? c.accessMarks : c.marks);
  });
}

// ---- Search and find ----

extern "C" ZEM_EXPORT int32_t ZemTableSearch(ZemTableHandle cursor, const char* selection,
                                             ZemProgressProc progress) {
  return zem::RunCursorExport(cursor, [&](TTableCursor& c) -> int32_t {
    int r = c.relation;
    zem::PrimaryRelation primary(r);
    if (!primary.Built()) return -zem::kNetLockingError;
    ShortStr code;
    c.searchCounter = 0;
    if (!zem::CompileSelection(c, selection, code)) {
      c.searchMode = 0;
      return zem::kSelectionError;
    }
    primary.Keep();
    c.selectionText = code;
    c.hasSelection = true;
    zem::PutCursorState(c);
    uint8_t savedIndex = 0, savedMode = 0;
    if (c.accessMode == zem::kAccessIndex)
      zem::ChooseIndexForSelection(code, savedIndex, savedMode);
    c.selectionProbe = 0;
    int32_t found = 0;
    const std::optional<bool> hit = zem::SearchLoop(c, code, progress, true, found);
    zem::RestoreAccessAfterIndexChoice(savedIndex, savedMode);
    c.searchMode = 2;
    if (hit != true) {
      zem::PutCursorStateWithoutRange(c);
      return hit ? 0 : -zem::kNetLockingError;
    }
    zem::TakeCursorState(c);
    return found;
  });
}

extern "C" ZEM_EXPORT int32_t ZemTableSearchContinue(ZemTableHandle cursor,
                                                     ZemProgressProc progress) {
  return zem::RunCursorExport(cursor, [&](TTableCursor& c) -> int32_t {
    int r = c.relation;
    zem::TZemTable& t = *zem::Relation(r);
    if (c.searchMode == 1) {
      int slot = c.searchIndex;
      zem::TIndexSlot* s = zem::IndexSlot(r, slot);
      if (!s) return zem::kNotFound;
      const zem::TCursorPosition stood(c);
      zem::PutCursorState(c);
      zem::BuildIndexKey(r, slot, c.recordBuffer.data(), t.keyArea.data(), c.currentRecord,
                         s->description.data());
      bool found = zem::IndexSeekKey(r, slot) == zem::kIndexFound &&
                   zem::IndexStepNext(r, slot) == zem::kIndexFound;
      found = zem::SkipToMarkedKey(c, slot, found);
      if (!found) {
        zem::PutCursorStateWithoutRange(c);
        // A step whose lock gave way found nothing: the key may follow.
        const zem::IndexState& ix = zem::Ctx().indexes;
        if (ix.opResult == 2 && ix.opStatus == zem::kNetLockingError) return -zem::kNetLockingError;
        return zem::kNotFound;
      }
      t.currentRecord = zem::LoadI32(t.keyArea.data());
      zem::ReadCurrentRecord(r);
      zem::TakeCursorState(c);
      if (zem::ReadCursorWithLinks(c) == zem::kNetLockingError) {
        // A lock of the linked read or of the link tree gave way: the cursor
        // stays where it stood.
        stood.Restore(c);
        zem::PutCursorStateWithoutRange(c);
        return -zem::kNetLockingError;
      }
      return c.currentRecord;
    }
    if (c.searchMode != 2 || !c.hasSelection) return zem::kNothingToContinue;
    int32_t stood = c.currentRecord;
    zem::TKeyArea key = c.keyArea;
    if (!zem::CursorStep(c, true)) return zem::kNotFound;
    zem::PrimaryRelation primary(r);
    if (!primary.Built()) {
      c.currentRecord = stood;
      c.keyArea = key;
      return -zem::kNetLockingError;
    }
    primary.Keep();
    ShortStr code = c.selectionText;
    zem::PutCursorState(c);
    int32_t found = 0;
    const std::optional<bool> hit = zem::SearchLoop(c, code, progress, false, found);
    if (hit == true) {
      zem::TakeCursorState(c);
      return found;
    }
    c.currentRecord = stood;
    c.keyArea = key;
    zem::PutCursorStateWithoutRange(c);
    return hit ? zem::kNotFound : -zem::kNetLockingError;
  });
}

extern "C" ZEM_EXPORT int32_t ZemTableFindRec(ZemTableHandle cursor, const char* indexName,
                                              const char* keyText, int8_t* exact) {
  return zem::RunCursorExport(cursor, [&](TTableCursor& c) -> int32_t {
    if (exact) *exact = 1;
    int r = c.relation;
    zem::TZemTable& t = *zem::Relation(r);
    int slot = zem::FindIndexIgnoringCase(r, zem::TextIn(indexName));
    if (slot < 0) {
      c.searchMode = 0;
      return zem::kUnknownIndex;
    }
    ShortStr text = zem::TextIn(keyText);
    // The seek, the steps past unmarked keys and the read of the record
    // found: one read of the table, lock-free where it may be.
    const auto answer = zem::RunCursorRead(c, zem::TRelationMask(1) << r, [&]() -> int32_t {
      if (exact) *exact = 1;
      zem::PutCursorStateWithoutRange(c);
      bool same = false;
      zem::StorageCtx().indexes.opStatus = 0;
      int32_t found = zem::SeekRelationKey(r, slot, text, same);
      if (found == 0 && zem::StorageCtx().indexes.opStatus == zem::kNetLockingError) {
        // The index's open or a linked part's look-up gave way: nothing was sought.
        zem::PutCursorStateWithoutRange(c);
        return -zem::kNetLockingError;
      }
      bool hit = zem::SkipToMarkedKey(c, slot, found > 0);
      if (hit && zem::LoadI32(t.keyArea.data()) != found) {
        // Stepped on past unmarked keys: compare with the searched key again.
        std::array<uint8_t, zem::kMaxKeyBytes> searched{};
        if (!zem::ParseSearchKeyOrGiveWay(r, slot, text, searched.data(), 0)) {
          // A linked part's look-up gave way: no key to compare with.
          zem::PutCursorStateWithoutRange(c);
          return -zem::kNetLockingError;
        }
        found = zem::LoadI32(t.keyArea.data());
        same = zem::IndexKeysEqual(searched.data(), t.keyArea.data(),
                                   zem::IndexSlot(r, slot)->description.data(), t.version == 1);
      }
      c.searchMode = 1;
      c.searchIndex = uint8_t(slot);
      if (!hit) {
        zem::PutCursorStateWithoutRange(c);
        return zem::kNotFound;
      }
      if (exact) *exact = same ? 1 : 0;
      if (t.recordCount < 0) {
        // An index-only relation: the cursor moves onto the key found.
        t.currentRecord = found;
        zem::ReadCurrentRecord(r);
        zem::TakeCursorState(c);
      } else {
        zem::PutCursorStateWithoutRange(c);
      }
      return found;
    });
    return answer.value_or(-zem::kNetLockingError);
  });
}

// ---- Relation name, version and the password transform ----

extern "C" ZEM_EXPORT int16_t ZemTableGetRltnName(ZemTableHandle cursor, char* dest, int16_t maxLen,
                                                  int8_t withExtension) {
  int8_t relation = 0;
  int16_t r = zem::RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    relation = int8_t(c.relation);
    return 0;
  });
  if (r != 0) return r;
  return ZemRltnGetName(relation, dest, maxLen, withExtension);
}

extern "C" ZEM_EXPORT int16_t ZemTableGetRltnVersion(ZemTableHandle cursor) {
  return zem::RunCursorExport(
      cursor, [&](TTableCursor& c) -> int16_t { return zem::Relation(c.relation)->version; });
}

extern "C" ZEM_EXPORT void ZemScrambleString(char* text) {
  zem::RunExport([&] {
    if (!text) return;
    ShortStr s(std::string_view(text, strnlen(text, zem::kPasswordLength)));
    zem::TransformTablePassword(s);
    // A character that becomes 0 ends the text there.
    size_t n = strnlen(s.data(), size_t(s.len()));
    std::memcpy(text, s.data(), n);
    text[n] = 0;
  });
}
