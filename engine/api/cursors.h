// Cursors at the export level: making, cloning and deleting cursors, the
// access order chosen by name, the exchange of state between a cursor and its
// relation (attach, restore, the loan around an expression evaluation), the
// cursors over link records and over linked records, and the report and
// continuous-read brackets. The cursor table itself and the lending protocol
// around single storage calls are the export frame's (frame.h).
//
// Two mark lists per cursor: the marks the mark exports set and read, and the
// access marks walked in mark order. Switching into mark order moves the
// marks into the access marks, switching out moves them back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/api/frame.h"
#include "engine/base/shortstr.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"

namespace zem {

// Making and freeing ---------------------------------------------------------------

// CreateCursor and DeleteCursor are the frame's. A clone of cursor h: a new
// cursor on h's relation with its own copies of h's field flag bytes and
// formula list, zeroed buffers, no current record, record-number order.
// Answers the handle, -101 for a bad cursor or -2 when all slots are used.
int CloneCursor(int h);

// Access orders --------------------------------------------------------------------

// The index slot whose name equals name (cut to 44 characters) byte for byte,
// in listing order; -1 when none.
int FindIndexByName(int r, const ShortStr& name);
// "Nummer" (record order), "Markierung" (mark order, only with moveMarks) or
// an index name, compared without regard to case; the cursor's record is read
// again (or the first of the order). 0, -15, or -110 when the link tree or a
// read lock of that read gives way (error 110; the order, both mark lists and
// the cursor's place as they were).
int16_t SetCursorAccess(TTableCursor& c, const ShortStr& name, bool moveMarks);
// The name of the cursor's access order, cut to 12 characters.
ShortStr CursorAccessName(const TTableCursor& c);
// -1 record order, -2 mark order, the index number, or -99.
int16_t CursorAccessIndex(const TTableCursor& c);

// Reading --------------------------------------------------------------------------

// Reads the cursor's current record with the matching records of its relation
// set and link set; its relation is made primary for the read. Answers the
// status of reading the record (0 ok), 110 when a read lock the linked read
// takes gives way or the link tree gives way (error 110; noted for the cursor
// read in work, see RunCursorRead; nothing read, the primary as it was).
int16_t ReadCursorWithLinks(TTableCursor& c);
// 1 when the last linked read matched every relation, else 0.
int32_t LinkStateOfLastRead(const TTableCursor& c);
// Moves the cursor to the first record of its access order and reads it with
// links: 1 or 0 by the link state; -201 when the order has no record (the
// cursor stays); -11 when reading failed.
int32_t MoveCursorToFirst(TTableCursor& c);

// State of cursor and relation -----------------------------------------------------

// The relation's state (marks, key area, record buffer, current record,
// access order, key range) into the cursor; the relation becomes primary.
// False when the link tree gives way (error 110; nothing taken over).
bool AttachCursor(TTableCursor& c);
// The cursor's state into its relation; the relation's marks and key range
// become copies of the cursor's.
void RestoreCursorToRelation(TTableCursor& c);
// Makes the cursor's relation primary and the cursor the current cursor.
// False when the link tree gives way (error 110; primary and current cursor
// as they were); a bad handle does nothing.
bool SetPrimaryCursor(int h);

// Static links --------------------------------------------------------------------

// Adds the static link texts (zero-terminated, one after the other, ended by
// an empty text) after resolving the link fields with relation 1 primary.
// 0, or -17 when a text does not parse or a 63rd link is given; -110 when
// the link tree gives way (error 110; the links stay, the tree as it was).
int16_t BuildStaticRelations(const char* texts);
// Forgets the static links, the alias relations a relation set opened and
// the resolved link data.
void UnBuildStaticRelations();

// Cursors over related records ---------------------------------------------------------

// A cursor over the link records of the n:m field of c's current record.
// Answers the handle; -22 (no auto-number field), -10 (no such n:m field),
// -110 when the link table's tree or a read lock of the cursor's first read
// gives way (error 110; no cursor is made) or the negative result of
// CreateCursor.
int CreateRelationTableCursor(int h, const ShortStr& fieldName);
// A cursor over the records of relation r that belong to c's current record
// (in mark order, sorted by the key description sort when it parses), or over
// all of r when r is not linked in the link tree (ordered by an index with
// that key). Answers the handle, -101, -17, -110 when the read lock of either
// table, a lock of the temporary index's making, the link tree or a read lock
// of the cursor's first read gives way (error 110; no cursor is made) or the
// negative result of CreateCursor.
int CreateLinkedCursor(int h, int r, const ShortStr& sort);

// Brackets --------------------------------------------------------------------------

// Report: the positions of all relations and the cursor's relation set and
// formula relations are saved, the relation set becomes set, and the
// cursor's record is read with it: 0, or 110 when the link tree gives way
// (nothing begun). The end answers false (error 123) when the top of the
// state stack is not this cursor's report; EndRefusedReport then answers 110
// for the end of a report whose start answered 110 (counted with
// CountRefusedReport), else 123.
int16_t StartCursorReport(TTableCursor& c, int h, TRelationMask set);
bool EndCursorReport(TTableCursor& c, int h);
void CountRefusedReport(TTableCursor& c);
int16_t EndRefusedReport(TTableCursor& c);
// Continuous read: the cursor's position and the primary relation are saved,
// its relations read-locked until the end, and EngineBusy set: 0, or 110
// when a read lock cannot be had or the link tree gives way (nothing begun,
// nothing held). The end answers false (error 123) when the top of the
// state stack is not this cursor's continuous read; EndRefusedRead then
// answers 110 for the end of a read whose start answered 110 (reported),
// else 123.
int16_t StartContinuousRead(TTableCursor& c, int h);
bool EndContinuousRead(TTableCursor& c, int h);
int16_t EndRefusedRead(TTableCursor& c);

// Read-only exports ------------------------------------------------------------------

// The open relations a read through the cursor reads: its own, its relation
// set and its formula relations.
TRelationMask CursorReadSet(const TTableCursor& c);

// What a read-only export changes in its cursor (position, key area, record
// buffer, search state; the mark walk finds its place again by number),
// copied before a lock-free attempt and put back when it does not stand.
class TCursorPosition {
 public:
  explicit TCursorPosition(const TTableCursor& c);
  void Restore(TTableCursor& c) const;

 private:
  int32_t currentRecord_;
  TKeyArea keyArea_;
  uint8_t rereadPending_, searchMode_, searchIndex_;
  size_t size_;
  std::array<uint8_t, 1024> small_;
  std::vector<uint8_t> large_;
};

// One read lock on each relation of reads for the life of the object; a
// relation the station alone uses takes none. Held() false: a lock gave way,
// none is held (those taken before it are released again) and error 110 was
// reported.
class CursorReadLocks {
 public:
  explicit CursorReadLocks(TRelationMask reads);
  ~CursorReadLocks();
  CursorReadLocks(const CursorReadLocks&) = delete;
  CursorReadLocks& operator=(const CursorReadLocks&) = delete;
  bool Held() const { return held_; }

 private:
  void Release();
  TRelationMask locked_ = 0;
  bool held_ = true;
};

// The one relation of reads that other stations share, 0 when none or
// several are.
int SoleSharedRelation(TRelationMask reads);

// For its life: whether a read lock of a linked read (ReadCursorWithLinks)
// gave way. A watch inside another leaves the outer one's finding as it was.
class TLinkedReadWatch {
 public:
  TLinkedReadWatch();
  ~TLinkedReadWatch();
  TLinkedReadWatch(const TLinkedReadWatch&) = delete;
  TLinkedReadWatch& operator=(const TLinkedReadWatch&) = delete;
  bool GaveWay() const;

 private:
  uint8_t outer_;
};

// Runs read, the work of a read-only export through cursor c over the
// relations reads (an engine operation, however many records it reads). When
// one of them is shared on a local drive it runs lock-free first (no lock
// cycle: the record layer's read locks only count); when that does not stand,
// the cursor's position is put back, undo() puts back what else read changed,
// and read runs again under one read lock cycle of each relation. Tables of
// this station alone take no lock. No answer (std::nullopt) when a read lock
// gives way (error 110), that of a linked read that read runs among them
// (the linked read locks the tables its links reach) or of a link tree built
// within read: read never runs without its locks, and the cursor stands as it
// stood (undo() put back what an attempt changed). lockFree false (a walk
// whose progress procedure sees every call, and may call the engine back):
// read runs once, under the locks at once.
template <class Read, class Undo>
auto RunCursorRead(TTableCursor& c, TRelationMask reads, Read&& read, Undo&& undo,
                   bool lockFree = true) -> std::optional<decltype(read())> {
  // A read or move shows the host where the cursor stands (after a grant that
  // moved it off a record another station deleted too).
  const auto gone = c.currentGone;
  c.currentGone = 0;
  // A link tree that gives way within the read (error 110) is a lock that
  // gave way too: the read's moves go back.
  const uint32_t gaveWay = LinkTreeGiveWays();
  if (int shared = lockFree ? SoleSharedRelation(reads) : 0) {
    for (int tries = 0; tries < kLockFreeTries; ++tries) {
      NetLockFreeRead attempt(shared);
      if (!attempt.Active()) break;
      TCursorPosition position(c);
      TLinkedReadWatch linked;
      auto result = read();
      const bool treeGaveWay = LinkTreeGiveWays() != gaveWay;
      if (!linked.GaveWay() && !treeGaveWay && attempt.Stands()) return result;
      position.Restore(c);
      undo();
      if (linked.GaveWay() || treeGaveWay) {
        c.currentGone = gone;
        return std::nullopt;
      }
    }
  }
  CursorReadLocks locks(reads);
  if (!locks.Held()) {
    c.currentGone = gone;
    return std::nullopt;
  }
  // The grant may have moved the cursor off a record deleted elsewhere: a
  // read that gives way leaves that shown as well.
  const auto moved = c.currentGone;
  c.currentGone = 0;
  TCursorPosition position(c);
  TLinkedReadWatch linked;
  auto result = read();
  if (!linked.GaveWay() && LinkTreeGiveWays() == gaveWay) return result;
  position.Restore(c);
  undo();
  c.currentGone = uint8_t(gone | moved);
  return std::nullopt;
}
template <class Read>
auto RunCursorRead(TTableCursor& c, TRelationMask reads, Read&& read)
    -> std::optional<decltype(read())> {
  return RunCursorRead(c, reads, std::forward<Read>(read), [] {});
}

// Services of the job exports --------------------------------------------------------

// RestoreCursorToRelation for a handle; a bad handle does nothing.
void RestoreCursorState(int h);
// After a job: restores the job's cursor and then every other cursor whose
// master cursor it is.
void RestoreCursorAndFollowers(int h);
// After a job: when h is the current cursor, the relation's mark list (which
// the job changed) becomes the cursor's access marks; any other cursor is
// left alone.
void HandBackMarksAfterJob(int h);

// Expression evaluation on a cursor ---------------------------------------------------

// Saves the relation's state and mark list on the state stack and lends the
// cursor's record buffer, current record, access order and access marks to
// the relation. A bad handle saves only that nothing was lent.
void SaveSolveCursor(int h);
// Ends what SaveSolveCursor began: changes the evaluation made to the lent
// marks stay the cursor's, and the relation gets its own state back (a
// relation closed meanwhile only drops it).
void RestoreSolveCursor();

}  // namespace zem
