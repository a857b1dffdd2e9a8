// A relation's share of the multi-user layer: its station and move files, its
// lock nesting counts and its transaction's undo file (netlock.h, journal.h).
// Only the relation that owns a table's files uses it; aliases follow their
// chain to that relation first.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/lowfiles.h"

namespace zem {

struct TNetRelation {
  uint8_t shared = 0;    // a station file coordinates this table
  uint8_t readOnly = 0;  // the directory is in the read-only list
  uint8_t remote = 0;    // on a network file system: flush before releasing
  TPoolFile stationFile;
  TPoolFile moveFile;
  int32_t entryOffset = 0;   // this station's entry in the station file
  int32_t movePosition = 0;  // read position in the move file
  // Own entries appended beyond the read position (other stations' entries
  // before them not read yet): skipped when the reading gets there.
  std::vector<int32_t> ownMoveEntries;
  int16_t readNesting = 0;
  int16_t writeNesting = 0;
  int32_t lastCounter = 0;        // modification counter last seen
  int8_t savedLockState = 0;      // lock state when the write lock was granted
  int16_t editNesting = 0;        // record-edit nesting count
  int16_t regionNesting[3] = {};  // regions 1 and 2
  int16_t headerNesting = 0;      // header mutex nesting count
  // Releases whose change of the station file could not be made (the header
  // lock or its write failed; 1 shared, 2 write, and region releases, see
  // netlock.cpp): the lock stays counted here, as the file still counts it,
  // and the station's next request finishes the release first.
  uint8_t releasePending = 0;
  uint8_t livenessHeld = 0;    // the entry's liveness byte is locked
  uint8_t upgrading = 0;       // the entry's upgrading byte is locked (waiting to upgrade)
  uint8_t inheritedWrite = 0;  // the write lock taken over from a dead writer for its rollback
  uint8_t requestWaiting = 0;  // a lock request pauses (the host's idle hook may run)
  uint8_t regionsShown = 0;    // bits 1 and 2: the entry's region bytes are locked
  // The last outer release left another station waiting for what the
  // header then granted: this station's next request lets it go first.
  uint8_t owesTurn = 0;
  // The other stations' waits for the write lock that this station's shared
  // requests found, each as (entry << 32 | the wait's id) with the moment
  // until which they stand back for it (steady clock, ms): once per wait.
  std::vector<std::pair<uint64_t, int64_t>> writeWaitsSeen;
  // While the header mutex is held: the station file's header (15 bytes)
  // and this station's entry (28 bytes at seenEntryAt; 0: not read) as the
  // file holds them, read with one call when the mutex was taken; writes
  // send only the bytes that differ from them.
  uint8_t seenValid = 0;
  int32_t seenEntryAt = 0;
  std::array<uint8_t, 15> seenHeader{};
  std::array<uint8_t, 28> seenEntry{};
  // Lock-free reads: the station file's header through a shared read-only
  // mapping (null until the first attempt), the nesting of read locks inside
  // an attempt (0: none runs), an attempt spoiled by a write lock, and caches
  // that an attempt that did not stand may have filled (dropped at the next
  // grant).
  const uint8_t* headerMap = nullptr;
  // The segment in which the stations of this machine tell each other the
  // index pages their writes changed (netlock.h; null until first needed),
  // whether it could not be had, and the count of index pages lost untold
  // when this station last told its changes.
  uint8_t* changeRing = nullptr;
  uint8_t changeRingFailed = 0;
  uint64_t lostWritesSeen = 0;
  int16_t lockFreeDepth = 0;
  uint8_t lockFreeSpoiled = 0;
  uint8_t staleCaches = 0;
  // Registered again after another station removed this one: its next
  // catch-up keeps nothing cached, whatever the change ring tells.
  uint8_t cachedNothingSure = 0;
  // This station holds the write lock and has published its writes: it
  // holds the published byte while it only syncs (netlock.h).
  uint8_t published = 0;
  // The file pool's write count when this station, holding the write lock,
  // last raised the counter or was granted the lock: a publication without
  // writes since then leaves the counter alone.
  uint64_t writesTold = 0;
  // Under the write lock: record and index counts not yet in the header;
  // they go with the next raise of the counter (publication or release).
  uint8_t countsPending = 0;
  // Transaction: the undo file and the memo/blob chains whose release waits
  // for the commit ({file 1 memo, 2 blob; first block}).
  TPoolFile undoFile;
  std::string undoPath;  // native path where a left-over undo file is looked for
  std::vector<std::pair<uint8_t, int32_t>> deferredReleases;
  // Durability off: the chains that records gave up since the table's files
  // were last synced, freed once the records that drop them are on the disk
  // (SettleUnsyncedWrites); the records there may still point to them.
  std::vector<std::pair<uint8_t, int32_t>> unsyncedReleases;
  // The memo and blob files' sizes when they were last on the disk (the
  // open, the close's syncs; -1 unknown): a chain that begins behind that
  // was written since, and no record on the disk points to it.
  int64_t memoSyncedEnd = -1;
  int64_t blobSyncedEnd = -1;
  // A single record operation's undo record is live in the undo file (a
  // copy stays here, also of an index-only relation's record: a retire
  // whose sync failed may have emptied the file).
  uint8_t changeLive = 0;
  std::vector<uint8_t> changeRecord;
  // The live record is the copy alone (an append that a crash may keep or
  // lose: BeginAppendChange); the undo file is empty.
  uint8_t changeInMemory = 0;
  // Inside a transaction: where the undo file ended and the record count
  // when the current record operation began (-1: none), so that a failed
  // operation is undone alone; spoiled when that could not be done (the
  // transaction then only rolls back).
  int32_t changeMark = -1;
  int32_t changeCount = 0;
  uint8_t transactionSpoiled = 0;
  // A left-over undo file could not be rolled back: no record is written
  // until it is.
  uint8_t undoBlocked = 0;
  // Appends of a shared table on a local drive go to the undo file's append
  // form (journal.h): an append of this station is under way and uses it
  // (set before its lock is requested), the live record is an entry of it
  // (where the entry begins), and this station appended to the form since it
  // last settled it (any other write settles it first). The table file was
  // synced under the current write lock (a new form may begin without it).
  uint8_t appending = 0;
  uint8_t changeInLog = 0;
  int32_t logEntryAt = 0;
  uint8_t appendLogLive = 0;
  uint8_t baseSynced = 0;
  // Memo and blob chains that a rewrite gave up: freed once the record that
  // named them is stored without them ({file, first block}).
  std::vector<std::pair<uint8_t, int32_t>> pendingReleases;
  // An operation on an index-only relation (or a transaction on one): the
  // undo file takes each range of an index file before its first overwrite
  // (journal.h). Where the undo file ends (0: nothing saved yet), each
  // slot's file size as saved (-1: not saved) and the ranges saved since the
  // operation began ({slot, from, to}).
  uint8_t keyChangeLive = 0;
  int32_t keyUndoEnd = 0;
  std::array<int32_t, 16> keyUndoSize{};
  std::vector<std::array<int32_t, 3>> keyUndoSaved;

  TNetRelation() = default;
  // A copy of a relation descriptor holds no locks and no files of its own.
  TNetRelation(const TNetRelation&) : TNetRelation() {}
  TNetRelation& operator=(const TNetRelation&) { return *this; }
};

}  // namespace zem
