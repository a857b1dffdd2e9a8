// The export frame: what every Zem... export shares. The cursor table and the
// cursor record, the handle checks, the protocol that lends a cursor's state
// to its relation around a storage call and takes it back, the one catch at
// the boundary (with the count of nested exports and the relations they work
// on), and the installation of the export layer's routines into the procedure
// variables of the layers below.
//
// A cursor keeps the serial number of the relation descriptor it was made on
// (zemtable.h). Closing a relation does not delete its cursors; they follow
// the renumbering of the open-relation table, and a cursor whose relation is
// gone (or whose handle now names another table) is refused with -101 by every
// export: it can only be deleted.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/base/marklist.h"
#include "engine/base/shortstr.h"
#include "engine/base/stacklib.h"
#include "engine/storage/zemtable.h"
#include "zemcore.h"

namespace zem {

inline constexpr int kMaxCursors = 50;
inline constexpr int kKeyAreaSize = 260;
inline constexpr int16_t kEngineVersion = 4005;

using TKeyArea = std::array<uint8_t, kKeyAreaSize>;

// A memo or blob field whose chain a transfer replaced in a cursor's record
// buffer while the stored record names another one (field_values.h).
struct TChainChange {
  int32_t record = 0;  // the cursor's current record at the transfer
  uint16_t field = 0;
  uint8_t file = 0;      // 1 memo, 2 blob
  int32_t original = 0;  // the chain the stored record names
  int32_t current = 0;   // the chain in the record buffer now
};

// One cursor. Field order and meaning as the export families use them.
struct TTableCursor {
  uint8_t relation = 0;  // relation handle the cursor reads
  uint32_t serial = 0;   // serial of that relation's descriptor
  uint16_t recordLength = 0;
  uint16_t fieldCount = 0;
  int32_t currentRecord = 0;  // 0 = none
  int32_t savedRecord = 0;    // current when an append began
  uint8_t accessMode = kAccessRecordOrder;
  uint8_t indexNumber = 0;  // index slot of the access order in mode 2
  std::vector<uint8_t> recordBuffer;
  std::vector<uint8_t> previousBuffer;  // the record as it was when editing began
  ShortStr selectionText;               // token code of the last search selection
  bool hasSelection = false;
  TRelationMask relationSet = 0;
  TRelationMask formulaRelations = 0;
  TRelationMask selectionRelations = 0;
  TRelationMask embeddedRelations = 0;
  std::array<TRelationMask, 2> savedSets{};  // relation set, formula relations (reports)
  TKeyArea keyArea{};
  uint8_t searchIndex = 0;
  uint8_t searchMode = 0;  // 0 none, 1 after a find, 2 after a search
  int32_t searchCounter = 0;
  std::unique_ptr<TKeyArea> lowBound;
  std::unique_ptr<TKeyArea> highBound;
  TMarkList accessMarks{};
  TMarkList marks{};
  uint8_t dirty = 0;
  uint8_t rereadPending = 0;
  // The current record was deleted by another station and the cursor moved
  // off it: until the host reads or moves the cursor again, a delete or write
  // of "the current record" answers an error and changes nothing.
  uint8_t currentGone = 0;
  uint8_t selectionProbe = 0;
  uint8_t linked = 0;
  uint8_t commitHeld = 0;
  int16_t editing = 0;
  int16_t appending = 0;
  uint8_t masterCursor = 0;
  uint8_t creatorCursor = 0;
  std::vector<std::vector<uint8_t>> pendingAppends;
  std::vector<TFormulaEntry> formulas;
  std::vector<uint8_t> fieldFlags;  // each field's type/flag byte
  TRelationMask readLockSet = 0;
  // Continuous reads whose start answered the lock error (nothing begun)
  // and whose end has not come: that end answers the lock error too.
  int16_t refusedReads = 0;
  // The same for reports.
  int16_t refusedReports = 0;
  uint8_t writerAnnounced = 0;
  uint8_t recordMarked = 0;
  // Set while the relation's key-range bounds are this cursor's.
  bool rangeLent = false;
  // Chains replaced by memo and blob transfers, until the edit ends.
  std::vector<TChainChange> chainChanges;
  // The walk through the access marks in mark order.
  TMarkWalk markWalk;
  // The record buffer as it was when the outer append began (given back when
  // the append is queued).
  std::vector<uint8_t> savedBuffer;

  TTableCursor();
  ~TTableCursor();
  TTableCursor(const TTableCursor&) = delete;
  TTableCursor& operator=(const TTableCursor&) = delete;
};

// Procedure variables of the export layer that later export families fill.
struct FrameProcs {
  // Writes the appends a cursor queued while the write lock was busy: 0 or
  // the first error (FlushPendingAppends).
  int16_t (*flushPendingAppends)(int cursor) = nullptr;
};

// What an import did: records appended, records the condition refused,
// characters of a UTF-8 file that code page 1252 cannot hold (stored as '?'),
// and the records of a text file that were not imported (they do not parse,
// or a field cannot take its text) with the line and the reason of the first.
struct TImportCounts {
  int32_t imported = 0;
  int32_t refused = 0;
  int32_t replaced = 0;
  int32_t badLines = 0;
  int32_t firstBadLine = 0;
  std::string firstBadReason;
};

struct FrameState {
  std::array<std::unique_ptr<TTableCursor>, kMaxCursors + 1> cursorSlots;  // 1..50
  uint8_t currentCursor = 0;  // named by ZemSetPrimaryTable
  uint8_t engineBusy = 0;     // a long cursor operation runs
  // A read lock of a cursor's linked read (the linked tables and link tables
  // beyond the cursor's read set, locked by the linked read) gave way.
  uint8_t linkedReadGaveWay = 0;
  // Nested exports, and per relation the exports at work on it.
  int exportDepth = 0;
  std::array<uint16_t, kMaxRelations + 1> relationDepth{};
  // Login.
  int32_t loginOwner = 0;
  int32_t loginProcess = 0;
  bool netParamsSet = false;
  FrameProcs procs;
  // The relations whose region lock 2 a blob transfer holds, by descriptor
  // serial (0: none), so that the end call releases it where it was taken.
  uint32_t blobReadLock = 0;
  uint32_t blobWriteLock = 0;
  // The counts of the last import (ZemGetImportCounts).
  TImportCounts lastImport;
  // The records the last export wrote (ZemGetExportCount).
  int32_t lastExportCount = 0;
  // The holder of relation numbers installed before this unit.
  void (*previousSlotClosed)(int h) = nullptr;
};

struct EngineContext;
// Empties the cursor table and installs the export layer's routines into the
// procedure variables of the layers below. The last unit of the context.
void InitFrameUnit(EngineContext& c);

// Handles -------------------------------------------------------------------------

// 1..50, occupied, and its relation still the one it was made on.
bool IsValidCursor(int h);
bool IsBadCursorHandle(int8_t h);
// Not 0 and not above the number of open relations.
bool IsValidRelation(int h);
// The cursor of a valid handle, else null.
TTableCursor* CursorOf(int h);
// As CursorOf, with the cursor's relation (set only when the cursor is given).
TTableCursor* CursorOf(int h, TZemTable*& relation);

// Makes a cursor on relation r in the lowest free slot: its own zeroed record
// buffers, copies of the relation's field flag bytes and formula list, no
// current record. Answers the handle, -17 for a bad relation or -2 when all
// slots are used.
int CreateCursor(int r);
// The cursor's link set: its relation with the relations its link fields
// name, as they are bound now (a table opened after the cursor was made
// counts as soon as it is open).
TRelationMask CursorLinkSet(const TTableCursor& c);
// Frees a cursor: while its relation is open, queued appends are written and
// its field flag bytes and formula list go back to the relation; a cursor whose
// relation is gone is only freed. 0, or -101 for an empty slot; the negated
// error of an append that failed (dropped, the cursor freed all the same);
// -110 when the write lock gave way: the cursor then stays, its appends queued,
// so that a retry writes them.
int16_t DeleteCursor(int h);

// Writes the appends that cursor h queued while the write lock was busy,
// waiting for the lock: an append that fails answers its error (it is dropped,
// the error stays the last error and the cursor is marked dirty) and the others
// are still tried; when the lock cannot be had, those left stay queued. 0 or
// the first error (110 for the lock).
int16_t WriteQueuedAppendsOf(int h);
// The same for every cursor on relations first..last, before they close: 110
// when any of them keeps a queued append (the lock gave way), so that the
// relations stay open; else 0 or the first error.
int16_t WriteQueuedAppends(int first, int last);

// The cursor of a host object: the host's object table gives a handle; 0 is
// the current cursor; a handle that names no cursor gives 0.
int8_t CursorOfHostObject(int16_t objectId);

// Cursor state and relation state -----------------------------------------------------

// Lends the cursor's state to its relation: current record, access mode,
// index, key area, record buffer and (when the cursor has a low bound) the
// key range.
void PutCursorState(TTableCursor& c);
// Takes the relation's key area, record buffer and current record back into
// the cursor and drops a lent key range.
void TakeCursorState(TTableCursor& c);
// PutCursorState without the key range.
void PutCursorStateWithoutRange(TTableCursor& c);

// The catch at the boundary ---------------------------------------------------------------

// Counts the export and takes the state-stack mark at entry.
class ExportFrame {
 public:
  ExportFrame();
  ~ExportFrame();
  ExportFrame(const ExportFrame&) = delete;
  ExportFrame& operator=(const ExportFrame&) = delete;
  // Called in a catch handler: unwinds the state stack to the mark and records
  // the exception (std::bad_alloc: error 99; any other: error 123 with its
  // message as the expression-error text). Answers the error number.
  int16_t Recover() noexcept;

 private:
  TStateEntry* mark_;
};

// Nested work on one relation: while another export works on relation r (an
// export called from a progress or paint callback), the relation's state is
// saved before and restored after, so the outer walk stays where it was.
class RelationWork {
 public:
  explicit RelationWork(int r);
  ~RelationWork();
  RelationWork(const RelationWork&) = delete;
  RelationWork& operator=(const RelationWork&) = delete;

 private:
  int relation_;
  int exceptions_ = 0;
  uint32_t serial_ = 0;
  TStateEntry* afterPush_ = nullptr;
  bool pushed_ = false;
};

// Whether an export's work on relation r runs (a RelationWork of it lives):
// a host's callback inside it is a nested call.
bool RelationInWork(int r);

template <typename R>
R FailureResult(int16_t code) {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_signed_v<R>) {
    return R(-code);
  } else {
    return R{};
  }
}

// Runs an export's body inside the frame. On an exception the result is -n
// for a signed result (n = 99 or 123), zero for another result type.
template <typename F>
auto RunExport(F&& body) -> decltype(body()) {
  using R = decltype(body());
  ExportFrame frame;
  try {
    return body();
  } catch (...) {
    return FailureResult<R>(frame.Recover());
  }
}

// As RunExport with the given result on an exception (for results that are
// no status: dates, truth bytes, handles of another range).
template <typename R, typename F>
R RunExportOr(R failure, F&& body) {
  ExportFrame frame;
  try {
    return body();
  } catch (...) {
    frame.Recover();
    return failure;
  }
}

// As RunExport for an export on a cursor: a cursor that fails its check
// answers bad (-101 by default) and never reaches the body, which gets the
// cursor record.
template <typename F>
auto RunCursorExport(int h, F&& body, decltype(body(std::declval<TTableCursor&>())) bad)
    -> decltype(body(std::declval<TTableCursor&>())) {
  return RunExport([&]() -> decltype(body(std::declval<TTableCursor&>())) {
    TTableCursor* c = CursorOf(h);
    if (!c) return bad;
    RelationWork work(c->relation);
    return body(*c);
  });
}
template <typename F>
auto RunCursorExport(int h, F&& body) -> decltype(body(std::declval<TTableCursor&>())) {
  using R = decltype(body(std::declval<TTableCursor&>()));
  if constexpr (std::is_void_v<R>) {
    RunExport([&] {
      TTableCursor* c = CursorOf(h);
      if (!c) return;
      RelationWork work(c->relation);
      body(*c);
    });
  } else {
    return RunCursorExport(h, std::forward<F>(body), R(-101));
  }
}

// Ends a bracket whose marker must be on top of the state stack: false (after
// recording error 123 with the mismatch as the expression-error text) when it
// is not.
bool EndBracket(TStateKind kind, int32_t owner);

}  // namespace zem
