// Modification journals: the move file, through which the stations sharing a
// table learn which records a deletion renumbered, and the undo file, which
// makes the record writes of a transaction revocable.
//
// Move file: bare name + ".MOV" (".RMV" for ".REL" tables), shared tables
// only; 8-byte entries appended at the end, no header:
// Offset Width Field
//      0     4 d: number of the deleted record (int32)
//      4     4 m: the number the moved record had before (the record count
//              before the deletion; m = d when the last record was deleted)
// Each station reads from its own position (the file's size when it
// registered, moved past the entries it appends itself).
//
// Undo file: bare name + ".TRA", at most one per table; empty or missing
// when nothing is to be rolled back (a shared table keeps it, empty, while
// stations are registered):
// Offset Width Field
//      0     4 record count of the table when the transaction began (int32)
//      4  4+RL entry: int32 byte offset of the record in the table file, then
//              its old image exactly as stored (RL = record length)
//    ...       further entries in the order of the writes
//
// A transaction holds the table's write lock from begin to commit. Deleting
// inside a transaction records the image of the deleted record and of the
// last record (which moves into the gap and is cut from the end), so that a
// rollback gives every record back. Memo and blob chains that the
// transaction frees are only released at the commit. An undo entry whose
// offset is not a record's offset stops the rollback with error 117; the
// undo file is then kept for a later attempt. An undo file left by a station
// that died (or by a crash of an exclusive table's process) is checked
// against the table file before it is applied: the count it restores may
// exceed the records in the file by at most one per entry, and every offset
// must be a record's offset below the larger of the two counts plus one per
// entry (appended and deleted again within a transaction). A file that
// fails is renamed to bare name + ".TRX", reported (117) and not applied.
//
// Append form. Appends outside a transaction to a shared table on a local
// drive (with the durability setting on, and neither memo nor blob file:
// their chains are written before the append begins, outside any entry)
// write ahead into the undo file instead, and recovery keeps them rather
// than rolling them back:
// Offset Width Field
//      0     4 int32 -2 (a record count is never negative; -1 is the
//              index-only form)
//      4     4 record count before the first entry (int32)
//      8    16 boot id of the machine that made the file
//     24  RL+9 entry: int32 record number, the record image exactly as
//              stored, uint32 check sum of both, then a done byte
//    ...       further entries, one per append, record numbers ascending
// An append writes its entry (done 0) and syncs the undo file, the only
// sync it makes; then it writes the record, the index keys and the count as
// before without syncing them, and marks the entry done (not synced). A new
// form first syncs the table file, unless it was synced under the write lock
// already. The form is settled under the write lock: at every outer write
// grant except one for an append of this station (which adds its entry to a
// form whose appends all finished on this machine's running boot), before
// any other write of this station inside a write lock held, at the close and
// after the append that takes it past 1 MB. Settling a form whose appends
// all finished on the running boot syncs the table's and index files and
// empties it; any other (a power loss since, a station that died in an
// append) is replayed: every whole entry's image is written at its number,
// the record count set behind the last (an auto-number counter raised past
// their numbers), the indexes rebuilt and the files synced before the file
// is emptied. A torn last entry was never answered as stored and goes. A
// form whose count exceeds the records in the file, or whose entries are
// out of sequence, is set aside like an undo file that does not fit.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/shortstr.h"
#include "engine/storage/zemtable.h"

namespace zem {

struct TMoveEntry {
  int32_t deleted = 0;
  int32_t moved = 0;
};

// After a deletion lowered the record count (under the write lock): another
// station's edit mark on m becomes d, the entry {d, m} is appended and this
// station's read position moves past it (when other stations' entries before
// it are still unread, the own entry is skipped when reading gets there).
// Answers the file status (a failed write leaves no part of the entry and
// the edit marks as they were); *at receives the entry's offset.
int16_t AppendMoveEntry(int h, int32_t deleted, int32_t moved, int32_t* at = nullptr);
// Takes back the move entry that AppendMoveEntry wrote at `at` (the delete
// that wrote it was rolled back before this station released its write
// lock, so no other station read it).
int16_t WithdrawMoveEntry(int h, int32_t at, int32_t deleted, int32_t moved);
// The entries from this station's read position to the end; the position
// advances past every whole entry read. Answers the file status.
int16_t ReadMoveEntries(int h, std::vector<TMoveEntry>& entries);
// Applies one entry to the relation's current record and mark list. Answers
// true when the current record was the deleted one (the caller reads the
// current record again).
bool ApplyMoveEntry(int h, const TMoveEntry& entry);
// Reads and applies every new entry; true when the current record was deleted.
bool ApplyMoveJournal(int h);

// Transactions, on the relation that owns the table's files.
int16_t BeginTransaction(int h);     // file status (0 ok)
int16_t CommitTransaction(int h);    // network status
int16_t RollbackTransaction(int h);  // file status, or 117
void RecoverTransaction(int h);
// Under an outer write lock just granted on a shared table: rolls back and
// erases an undo file that no transaction of this station owns (a station
// died in its transaction).
void RollBackLeftOverTransaction(int h);
void AbortAllTransactions();
// Start-up: the multi-user unit's dead-station sweep recovers transactions
// through the journal.
struct NetState;
void InstallJournalIntoNet(NetState& s);

// Called by the record layer before it overwrites record n (1..record count)
// while a transaction is open: appends the stored image to the undo file. The
// record must not be overwritten when this answers a non-zero status.
int16_t RecordUndoImage(int h, int32_t n);
// Before deleting record d inside a transaction: records d and the last record.
int16_t RecordUndoBeforeDelete(int h, int32_t d);
// While a transaction is open, a memo (file 1) or blob (file 2) chain is not
// freed at once but at the commit; with the durability setting off, a chain
// that records on the disk may name not before the table's files are synced
// (the close): answers true when
// the release was deferred (the caller then leaves the chain alone).
bool DeferBlockRelease(int h, uint8_t file, int32_t start);
// For a memo file that would answer "full": syncs what the table wrote (its
// undo record, the memo and blob files, then the table file) and frees the
// chains held back until then. Answers whether there were any to free; after
// a failed sync nothing is freed and they stay held.
bool ReleaseHeldBackChains(int h);
// A rewrite of a memo (file 1) or blob (file 2) field gave chain start up:
// it is freed when the record that names it is stored without it (the record
// layer's update), never while a stored record may still name it.
void QueueChainRelease(int h, uint8_t file, int32_t start);
// True while a transaction is open on the table.
bool TransactionOpen(int h);

// A single append, update or delete outside a transaction is atomic towards
// a crash of its station: BeginRecordChange writes the undo record (the
// record count and the images of the given records, 1..record count) over
// the empty undo file before the first change, EndRecordChange empties the
// file again after the last (with the durability setting on, after syncing
// the table's files). A record left behind is rolled back, and the indexes
// rebuilt, at the next outer write grant or open. An operation that fails
// part-way (or whose End fails) calls AbortRecordChange, which rolls back
// at once and leaves a record it cannot retire to the next grant or open.
// Inside a transaction Begin marks where the undo file ends, and Abort
// undoes the operation alone from the entries appended since (a failure
// there spoils the transaction: its commit answers the failure, and only a
// rollback ends it). Each answers 0 or a file status; after a non-zero
// answer of Begin nothing may be changed.
int16_t BeginRecordChange(int h, const int32_t* records, int count);
// Whether this station's appends to the table go to the append form (see
// above).
bool AppendsGoToLog(int h);
// Marks an append of this station under way from before its lock request
// (when the table uses the append form) to the end of the scope; also a
// write lock under which only appends run. Nests.
class TAppendingMark {
 public:
  explicit TAppendingMark(int h);
  ~TAppendingMark();
  TAppendingMark(const TAppendingMark&) = delete;
  TAppendingMark& operator=(const TAppendingMark&) = delete;

 private:
  int h_;
  uint8_t previous_ = 0;
};
// At the close: settles the appends this station left in the append form.
void SettleOwnAppends(int h);
// Begins the append of record n with the given image. Under a
// TAppendingMark its entry goes to the append form (see above). Otherwise
// as BeginRecordChange(h, nullptr, 0) does. With
// rebuiltAfterCrash (a table that defers its header writes: its index files
// are marked stale before the record is written, and the next open after a
// crash rebuilds them and counts the file's whole records) a crash may keep
// the appended record or lose it, and either way the table is sound: the
// undo record is then kept in memory for AbortRecordChange alone, and
// neither the undo file nor its retiring costs a write.
int16_t BeginAppendChange(int h, bool rebuiltAfterCrash, int32_t n, const uint8_t* image);
int16_t EndRecordChange(int h);
int16_t AbortRecordChange(int h);
// Index-only relations keep their records in the keys of an index: an
// append, update or delete changes that index file alone. Between
// BeginKeyChange and EndKeyChange each range of the slot's file that a write
// is about to change is saved into the undo file first (once per range and
// operation; pages appended behind the file's end need only its size), synced
// with the durability setting on; EndKeyChange (after the caller wrote the
// tree's pages and header) syncs the index file and empties the undo file.
// AbortKeyChange puts the file back at once and makes the tree forget what it
// had not written. A record left behind is put back at the next outer write
// grant or open, before the index is opened. Inside a transaction the images
// stay until the commit; an operation that fails is undone alone. The undo
// record of an index-only relation:
// Offset Width Field
//      0     4 int32 -1 (a table's record count is never negative)
//      4     . entries: uint8 slot, int32 offset, uint16 count n, then the n
//              bytes the index file held there; n = 0: offset is the file's
//              size before the operation (ahead of the slot's first image)
// Each answers 0 or a file status; after a non-zero answer of Begin nothing
// may be changed.
int16_t BeginKeyChange(int h, int slot);
int16_t EndKeyChange(int h, int slot);
int16_t AbortKeyChange(int h, int slot);
// True when the table's undo file holds a record to roll back.
bool UndoFilePending(TZemTable& t);
// At the close of a relation: closes the undo file, and erases it when it is
// empty and the table is not shared (a shared table's last station erases it).
void CloseUndoFile(int h);
// The durability setting for the table: true when its writes are synced as
// they happen (around each operation and at a commit).
bool SyncsEachWrite(const TZemTable& t);

}  // namespace zem
