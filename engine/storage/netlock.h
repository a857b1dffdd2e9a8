// Multi-user coordination. Decides per table whether it is opened read-only,
// shared or exclusive, and for shared tables keeps the station file beside the
// table, through which the stations (running engines, possibly on several
// machines) take shared and write locks on the whole table, mark the record
// each one edits, take two region locks, notice each other's changes, keep
// themselves alive and remove stations that died.
//
// Station file: bare name + ".NET" (".RNT" for ".REL" link tables). Integers
// little-endian.
//
// Header (15 bytes):
// Offset Width Field
//      0     4 record count as last published (int32)
//      4     1 index count as last published
//      5     1 lock state (signed): 0 free, +n n shared holders, -1 one writer
//      6     4 modification counter (int32): raised by every write-lock
//              release and by region releases with the bump flag
//     10     1 registered stations
//     11     1 waiting count: waiting lock requests plus announced writers
//     12     1 waiting upgraders (shared holders waiting for the write lock)
//     13     1 region 1 taken (1) or free (0)
//     14     1 region 2 taken (1) or free (0)
//
// Entries (28 bytes each), the k-th (1-based) at 15 + 28 x (k - 1):
// Offset Width Field
//      0     4 station id (int32; 0 in a cleared entry)
//      4    13 user name, short string of at most 12 characters
//     17     1 active: 1 registered, 0 free
//     18     1 region held: 0, 1 or 2
//     19     1 lock (signed): +1 shared, -1 write, 0 none
//     20     4 alive counter (int32)
//     24     4 record being edited (int32; 0 none)
//
// The protocol of a table's lock, in short (the sections below tell the
// bytes and the details; the code is netlock.cpp for the grants and
// releases, lock_waits.cpp for the waits, dead_stations.cpp for removals):
// - States. The header's lock state: 0 free; +n: n stations hold the
//   shared lock (of which the waiting upgraders, header byte 12, wait for
//   the write lock); -1: one station holds the write lock. Regions 1 and 2
//   are taken or free besides, each by one station, under any lock state.
//   Every change is made under the header mutex; a station's nested
//   requests of a kind it holds only count.
// - Grants. A shared request when no writer holds the lock; a write
//   request when the lock is free or this station is its only holder, an
//   upgrade (a write request of a shared holder) also when every holder
//   waits to upgrade; an exclusive try when the lock is free and no other
//   station is registered; a region when it is free. Tries answer at once.
// - Waits. A waiting request that is not granted counts itself in the
//   header's waiting count (and upgraders), shows its wait ("Waits"),
//   pauses until the header looks as it needs or 0.2 to 0.7 s ran out, and
//   looks again under the header mutex.
// - Give-way. A wait in a loop of waits of which its token is the highest
//   answers error 110 without the lock ("Waits"); the rest of its work gives
//   way again, and its next works have their turn ("Give-way and turns").
// - Turn. A station whose release leaves another waiting for what is then
//   free stands back once at its next request ("Turns").
// - Stand-back. New shared requests stand back for another station's wait
//   for the write lock, 2 s at most per wait ("Stand-back for a writer").
// - Removal. A station whose liveness byte is free died; a lock holder whose
//   alive counter the waiting stations counted down to 0 hangs: the sweep of
//   a waiting station removes either, with its locks, regions and edit mark,
//   and rolls back a dead writer's transaction; the removed station's next
//   release answers error 108 and it registers again (dead_stations.cpp),
//   its cached pages of the table taken as stale: its next grant reads
//   everything again.
// - A restructure (relations.cpp) holds the table file's reservation byte
//   (write, no waiting) before it asks whether another station uses the
//   table, takes the exclusive try (no other station registered), reserves
//   its temporary name by a write lock on the first byte of the name's ".RST"
//   file, holds the new table file's reservation byte too, and replaces the
//   table's files through a replacement record and its stamp; it lets go of
//   the reservation only after the renames. Every open takes the byte shared
//   first, so a station that opens meanwhile waits and then opens the new
//   table (replacement.h).
//
// Locking on Linux. The header bytes 0..14 are the only mutex: every change of
// header or entries happens while this station holds an open-file-description
// write lock on them (never a classic POSIX lock, which any close in the
// process would drop). The station file stays pinned in the file pool while
// the station is registered. Besides, each registered station holds a write
// lock on one byte of its own far beyond the entries, kLivenessBase + (k - 1)
// for entry k: the kernel drops it when the process dies, so an active entry
// whose byte is free belongs to a dead station and is removed at once; the
// alive counters still catch stations that hang without dying. A station that
// waits to upgrade its shared lock also holds kUpgradingBase + (k - 1) while it
// waits: the sweep counts the waiting upgraders from these bytes, so a station
// that dies while waiting no longer counts. The file format is unchanged by
// this.
//
// The station file is created with O_EXCL and never emptied: a header that
// the file does not reach yet reads as zeros. The last station to leave erases
// the station and move files while it still holds the header lock; a station
// that takes the header lock checks that its descriptor still names the file
// at that path and reopens it otherwise: on a local drive by the file's link
// count (the file is only erased, never replaced), on a network drive by
// looking the path up. Taking the header lock reads the header and the
// station's own entry with one read; while it is held, header and entry
// writes send only the bytes that changed. A seek by key and the read of its
// record take the shared lock once for both, as do an index step and the read
// of its record.
//
// Lock-free reads. On a local drive a station reads a shared table without
// taking the shared lock and without writing to the station file. It looks at
// the header through a shared read-only mapping: the read may start when the
// lock state shows no writer (not -1) and the modification counter is the one
// this station saw last, so that its record and page caches still hold. It
// reads, then looks again: the read stands when there is still no writer and
// the counter is unchanged; otherwise it is repeated under the shared lock,
// and the caches the attempt may have filled are dropped at that grant (of
// the index page caches the pages it read from the files). A
// writer raises the counter before it releases the write lock, with a write
// of its own while the header still shows it (the lock state goes back to
// free in a second write): a look that finds the lock free finds the raised
// counter too, even if header bytes are read while they change. A lock-free
// reader is not entered in the header or its entry, so the monitor does not
// count it. Only stations of this engine follow this; tables on a network
// drive, where mappings and page caches of several machines do not agree,
// always take the lock. The bytes and their meaning are unchanged.
//
// Reads beside a writer that only syncs. A writer of this engine on a local
// drive spends most of an operation waiting for the disk after its last
// write. Before those syncs it publishes its writes (NetPublishWrites): it
// raises the counter under the header lock while the header still shows it
// as the writer, then takes the published byte kPublishedAt; it lets go of
// the byte before it writes again and at its release. A lock-free read may
// also stand while the header shows a writer, when another station holds
// the published byte at the second look and the counter is unchanged: the
// files then hold the writer's finished operation. The byte is tested before
// the second look at the header: a writer that wrote after the first look
// has let go of the byte, or raised the counter before it took the byte
// again. The first look alone lets the read begin while the station's
// caches hold the counter it shows; a station whose caches are behind the
// counter tests the byte at the first look too and catches up without a
// lock (under the header lock only, as a grant would) inside the attempt;
// when the writer is still writing, the attempt waits up to about 20 ms for
// its publication before the read takes the locking path. A writer of
// another engine never holds the byte, so its readers wait as before. A read
// that read no file (every page and record it needed was cached) needs no
// second look: its caches held the files as they were at the first look.
// (When a sync fails, the operation is rolled back after its readers may
// have seen it.)
//
// Index pages kept across other stations' writes. A station that catches up
// with a raised counter drops its record cache, and of its index page caches
// only the pages that the writes it missed changed, when every raise since
// the counter it saw last told them; otherwise the page caches go whole. The
// stations of this engine on one machine tell them beside the station file,
// in a shared memory segment named after the station file's device and inode
// ("/zem-<device>-<inode>", both in hex), used only while it belongs to the
// user with mode 0600 and only once every page of it is taken (fallocate;
// a segment the memory file system cannot give whole is not used, so that no
// station faults on a page first touched when /dev/shm is full), and erased
// with the station file, by a station that
// joins while no other lives (one killed as the last left it) and when the
// table is deleted: a ring of kChangeRingRecords records of kChangeRecordBytes bytes, the
// record for counter value v at (v mod kChangeRingRecords) x
// kChangeRecordBytes. Record (integers little-endian):
// Offset Width Field
//      0     4 counter value v (uint32; 0 while the record is written)
//      4     4 payload length p
//      8     p payload: per index file changed, device (8), inode (8),
//              page count k (2; 0xFFFF: the whole file changed) and k page
//              numbers (2 each)
//   1016     4 check: FNV-1a over v, p and the payload
//   1020     4 counter value v again
// A writer of this engine fills the record for v right after its raise to v
// has reached the station file, still under the header lock; the raises of
// other engines, of sweeps and of rollbacks leave no record, and a reader
// that misses one record of its range (overwritten, torn, not written)
// drops its page caches whole; so does a station that holds the write lock,
// whatever the ring tells. Network drives and stations with lock-free
// reads off neither write nor read records.
//
// Waking waiters. Behind the ring the segment holds kWakeBlockBytes bytes
// of two wake words, kWakeWordSpacing bytes apart: each a sequence (uint32)
// followed by the number of stations waiting on it (uint32), both in the
// machine's order and used with atomic operations and futexes. Word 0: the
// header; a station that finds the header lock taken, or that watches the
// header for a table lock or region to come free, waits on it, and the
// stations that have the segment mapped wake it at every release of the
// header lock. Word 1: readable; a lock-free read that waits for a
// writer's publication waits on it, and the writer wakes it when it
// publishes and when it releases the write lock. A waker raises the sequence
// after its change, then looks at the number of waiters and, when there are
// any, wakes them. A waiter takes the sequence, then looks (tries the lock,
// reads the header); it first spins for up to 100 microseconds while the
// sequence stays the one it took, uncounted, then registers, looks again and
// sleeps only while the sequence is the one it took before that look. Every
// wait is also a pause of the old length, so a station that is not woken
// (the holder is of another engine or has no segment) waits as before; a
// count left by a waiter that died costs the wakers a futex call, nothing
// else.
inline constexpr int kChangeRingRecords = 256;
inline constexpr int kChangeRecordBytes = 1024;
inline constexpr int kWakeBlockBytes = 128;
inline constexpr int kWakeWordSpacing = 64;

// Waits. A station of this engine that waits for a lock or a region of a
// table shows it in that table's station file: it holds
// kWaitBase + 4 x (k - 1) + kind, entry k its own there, kind what it waits
// for (0 the shared lock, 1 the write lock, 2 region 1, 3 region 2), for as
// long as it waits. A station that holds a region holds
// kRegionHeldBase + 2 x (k - 1) + region - 1 besides, so that one holding
// both regions shows both (the entry names one). A waiting station that
// holds a lock or a region of any table, the waited-for one included, takes
// a token for the wait (32 bits, never 0, new for every wait) and holds
// kWaitTokenBase + 2^32 x (k - 1) + token in the station file of every table
// it holds, k its entry there: the token names the wait of this process,
// never the station id, which two processes may share. Under the header lock,
// after every look that did not grant its request, it looks at the entries
// whose holding keeps the request out (the lock, the region in the entry or
// its byte): of each that shows a token it takes that token and the tokens
// the station passes on, held at kWaitReachBase + 2^32 x (k - 1) + token, and
// passes on, in every table it holds, those above its own token. A station
// that finds its own token passed on by one that keeps it out waits in a
// loop of waits (of any length, through any tables, one table's lock and
// regions included) in which its token is the highest: it gives way, its
// request answers the lock error (110) and its caller writes nothing. The
// others of the loop find their token stopped at that one's and go on
// waiting: exactly one station of a loop gives way. A station that finds
// its own token shown by one that keeps it out (two draws alike) takes a
// new token for its wait before it passes anything on, so that no two
// stations of a loop stop at each other's equal token. A waiting station
// that holds nothing is in no loop. Work that needs two tables at once takes
// their locks and regions in one order (NetTakesBefore), so that two
// stations doing it across the same tables never get there.
//
// The station that gives way stops showing its wait (kind, token and what
// it passed on) while it still holds the header lock, before it answers:
// no other station of the loop finds a wait that has ended, so none gives
// way behind it while it keeps what it holds. Stations beyond entry
// kMaxWaitEntries (4096) of a station file, and a wait whose byte cannot be
// locked, show nothing: they are found in no loop and owed no turn.
//
// Turns. A station whose outer release of a table's lock leaves another
// station of this engine waiting for what the header then grants (a shared
// wait while no writer holds the lock, a write wait, not an upgrade, while
// no station does) owes it the turn: its next waiting request that would be
// granted at once stands back while such a wait is still shown, until the
// header changes (the other took the lock) or two of its pauses ran out. A
// station that releases and requests the lock again and again (imports
// back to back) so lets every waiter in within one of its releases.
//
// Stand-back for a writer. A write wait shows an id of its own besides its
// kind, kWriteWaitIdBase + 2^32 x (k - 1) + id (32 bits, never 0, new for
// every wait). A new waiting shared request of another station that would
// be granted stands back for each write wait (an upgrade included) that the
// table shows, for writerPending (2 s) at most from the first look of that
// station that found the wait, whichever of its requests looked: the writer
// gets in once the readers that hold the lock are through, and a reader
// beside a long holder and a waiting writer is held back once per wait, not
// at each of its requests. A station that already holds the lock, and a
// try, do not stand back. A request that stands back shows no wait.
//
// Give-way and turns. A work of a station runs from its first lock or
// region of any table to its letting go of the last. A wait of a work that
// gave way already draws its token from the top of the range: in a loop it
// gives way again, so the stations that waited for it wait on, and none of
// them gives way because of it, until it lets go. From its next work on it
// has its turn: its tokens are drawn below those of stations that did not
// give way (of two that gave way, the earlier one's lowest), so another
// station of a loop gives way, until a work of it in which it won a
// crossing (waited, holding something, until it was granted) ends without
// giving way. Two stations that cross again and again (imports whose
// formulas read each other's table, each retried at once) so each get their
// work done in turn.
//
// Stations of other engines show nothing of this; their waits are waited
// for as before. The file's bytes and their meaning are unchanged.
//
// Waits sleep for the random pauses below (DelayMilliseconds lets the host's
// idle hook run); the pauses and the keep-alive interval are scaled by
// SetNetTimeScale (tests). Tables on a network file system get their data
// files synced before a write lock is released, and their cached pages
// dropped when a grant sees another station's change.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/shortstr.h"
#include "engine/storage/zemtable.h"

namespace zem {

inline constexpr int kStationHeaderSize = 15;
inline constexpr int kStationEntrySize = 28;
inline constexpr int64_t kLivenessBase = int64_t(1) << 61;
inline constexpr int64_t kUpgradingBase = kLivenessBase + (int64_t(1) << 40);
inline constexpr int64_t kPublishedAt = kLivenessBase + (int64_t(1) << 41);
inline constexpr int64_t kWaitBase = kLivenessBase + (int64_t(1) << 42);
inline constexpr int64_t kRegionHeldBase = kLivenessBase + (int64_t(1) << 43);
inline constexpr int64_t kWaitTokenSpan = int64_t(1) << 32;
inline constexpr int64_t kWaitTokenBase = kLivenessBase + (int64_t(1) << 44);
inline constexpr int64_t kWaitReachBase = kLivenessBase + (int64_t(1) << 45);
inline constexpr int64_t kWriteWaitIdBase = kLivenessBase + (int64_t(1) << 46);

// Network status words.
inline constexpr int16_t kNetOk = 0;
// Engine error 110 ("Locking-Fehler"): a lock of the station file could not be had.
inline constexpr int16_t kNetLockingError = 110;
inline constexpr int16_t kNetFailure = 1;
inline constexpr int16_t kNetInvalidStationFile = 2;

struct TStationFileHeader {
  int32_t recordCount = 0;
  uint8_t indexCount = 0;
  int8_t lockState = 0;
  int32_t modificationCounter = 0;
  uint8_t stations = 0;
  uint8_t waiting = 0;
  uint8_t upgraders = 0;
  uint8_t region[3] = {};  // [1] and [2]
};

struct TStationEntry {
  int32_t stationId = 0;
  ShortStr user;  // at most 12 characters stored
  uint8_t active = 0;
  uint8_t region = 0;
  int8_t lock = 0;
  int32_t alive = 0;
  int32_t editedRecord = 0;
};

void EncodeStationHeader(const TStationFileHeader& h, uint8_t out[kStationHeaderSize]);
TStationFileHeader DecodeStationHeader(const uint8_t in[kStationHeaderSize]);
void EncodeStationEntry(const TStationEntry& e, uint8_t out[kStationEntrySize]);
TStationEntry DecodeStationEntry(const uint8_t in[kStationEntrySize]);
inline int32_t StationEntryOffset(int k) {
  return kStationHeaderSize + kStationEntrySize * (k - 1);
}

// Raised when a lock nesting count runs away (above 1000).
class ENetError : public std::runtime_error {
 public:
  ENetError() : std::runtime_error("Netzfehler") {}
};

// Pause lengths in milliseconds, before scaling.
struct TNetTiming {
  int32_t headerPauseMin = 200;  // header mutex retry: 200..399
  int32_t headerPauseSpan = 200;
  int32_t waitPauseMin = 200;  // lock and region waits: 200..699
  int32_t waitPauseSpan = 500;
  int32_t messagePause = 500;  // after the lock message
  // How long new shared requests stand back at most for one wait of another
  // station for the write lock (see "Turns" above).
  int32_t writerPending = 2000;
  int32_t keepAliveInterval = 1000;
};

// The durability setting: when the undo file is synced after each image or
// record (before the records are overwritten), and the table's files before
// an undo record is retired (the end of a record operation, a commit):
// never, for shared tables (default), always.
enum class TUndoSync : uint8_t { kNever, kShared, kAlways };

using TLockMessageProc = void (*)(const ShortStr& text);

// The pages of one index file that another station's writes changed.
struct TIndexFileChange {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool all = false;  // the whole file: its cache goes whole
  std::vector<uint16_t> pages;
};
// Adds the files and pages that one record of the ring (kChangeRecordBytes
// bytes, see above) tells for counter value `value` to files; false when the
// record is not a whole one for that value.
bool ParseChangeRecord(const uint8_t* bytes, uint32_t value, std::vector<TIndexFileChange>& files);
// The record for value telling files into bytes (kChangeRecordBytes); false
// when they do not fit one record.
bool EncodeChangeRecord(uint32_t value, const std::vector<TIndexFileChange>& files, uint8_t* bytes);
using TRemoteModificationProc = void (*)(int h, int32_t counter, int32_t recordCount,
                                         int16_t indexCount);

struct NetState {
  int32_t stationId = 0;  // 0: none set
  ShortStr userName;      // at most 20 characters
  ShortStr sharedList;
  ShortStr readOnlyList;
  ShortStr workDirectory;  // with a trailing separator when set
  TRelationMask readLocks = 0;
  TRelationMask writeLocks = 0;
  bool keepAlive = true;
  uint32_t lastKeepAlive = 0;
  uint32_t keepAliveCalls = 0;  // calls of NetKeepAliveSometimes
  bool reactToChanges = true;
  int16_t status = kNetOk;  // network status, or a file status
  int16_t fileStatus = 0;   // the pool status of a failed station or move file open
  ShortStr lastLockUser;    // seen by the last sweep, for the lock message
  int32_t lastLockAlive = 0;
  TLockMessageProc lockMessage = nullptr;
  TNetTiming timing;
  int32_t timeScalePercent = 100;
  TUndoSync undoSync = TUndoSync::kShared;
  // Attempts of the last lock request (tests and the monitor read them).
  int32_t lastAttempts = 0;
  // Lock-free reads on local drives (on unless switched off) and how many
  // attempts stood or were repeated under the lock (tests read them).
  bool lockFreeReads = true;
  int64_t lockFreeStood = 0;
  int64_t lockFreeRepeated = 0;
  // Catch-ups with other stations' changes that kept the index page caches
  // (dropping only the pages named) or dropped them whole (tests read them).
  int64_t catchUpsKeeping = 0;
  int64_t catchUpsDropping = 0;
  // While the record layer catches up on relation catchUpRelation: the index
  // pages the missed writes changed (null: the page caches go whole).
  const std::vector<TIndexFileChange>* catchUpChanges = nullptr;
  int catchUpRelation = 0;
  std::minstd_rand random;
  // A station that gave way in a loop of waits: when it first gave way (in
  // 16 ms steps, never 0; 0: no turn is owed to it); whether the work in
  // which it gave way still holds a lock or region (its waits give way
  // again), and whether the work it does now won a crossing: waited, holding
  // something, until it was granted (see "Give-way and turns" above).
  uint32_t gaveWayAt = 0;
  bool gaveWayInWork = false;
  bool waitedInWork = false;
  // Tests: turns off (a station that gave way draws its tokens as any
  // other), the first token of every wait forced (0: drawn), and a pause
  // (ms) of a station that gave way before its request answers.
  bool waitTurns = true;
  uint32_t forcedWaitToken = 0;
  int32_t gaveWayPauseMs = 0;

  // Procedure variables of the layers above (null: nothing to do).
  // Answers whether a directory (native path) lies on a network drive.
  bool (*isRemoteDirectory)(const std::string& nativeDir) = nullptr;
  // The record layer's reaction to other stations' changes; when null the
  // relation table's onRemoteModification is called.
  TRemoteModificationProc remoteModification = nullptr;
  // The index pages the relation's trees wrote since the last call, per
  // file; false when that cannot be told (the other stations then drop
  // their page caches whole).
  bool (*collectIndexChanges)(int h, std::vector<TIndexFileChange>& files) = nullptr;
  // At every outer write-lock grant: the relation's index page caches that
  // kept pages on the change ring's word go, so that the writer changes
  // pages only from copies it read under the write lock or that the
  // modification counter proves current.
  void (*dropIndexPagesKeptOnWord)(int h) = nullptr;
  // Syncs the index files of a relation before its write lock is released.
  bool (*flushIndexFiles)(int h) = nullptr;  // false when a file did not reach the disk
  // Rebuilds every index of a relation after a rollback; answers 0 or an error.
  int16_t (*rebuildAllIndexes)(int h) = nullptr;
  // Frees a memo (file 1) or blob (file 2) chain whose release waited for
  // the commit.
  void (*releaseBlockChain)(int h, uint8_t file, int32_t start) = nullptr;
  // Rolls back the undo file of a table whose writer died, and ends this
  // station's own transaction on it (the journal).
  void (*recoverTransaction)(int h) = nullptr;
  // Called at every outer write-lock grant on a shared table: rolls back an
  // undo file that no living station's transaction owns (the journal).
  void (*rollBackLeftOverTransaction)(int h) = nullptr;
  // Moves the current record of a relation in mark or index order away from
  // a deleted record d (the record layer's walk); null: record-number order.
  void (*moveFromDeletedRecord)(int h, int32_t d) = nullptr;
};

void InitNetUnit(NetState& s);

void DefaultLockMessageProc(const ShortStr& text);

// Stores the network parameters; the user name is cut to 20 characters; a
// non-empty work directory is created (failures ignored) and ends with a
// separator. Until called the station id is 0 and no table is shared.
void ApplyNetParams(int32_t stationId, const ShortStr& userName, const ShortStr& sharedList,
                    const ShortStr& workDirectory, const ShortStr& readOnlyList);
const ShortStr& NetUserName();
// Scales every pause and the keep-alive interval (100 = the normal pauses; tests shorten them).
void SetNetTimeScale(int32_t percent);

// The relation that owns the table's files (follows the alias chain).
int MasterRelation(int h);
// Directory + upper-cased bare name + ext (".REL" tables get relExt).
ShortStr CompanionFileName(const TZemTable& t, const char* ext, const char* relExt);
ShortStr StationFileName(const TZemTable& t);
ShortStr MoveFileName(const TZemTable& t);
// Erases the segment of a station file that no living station uses (a table
// being deleted); a missing file is no error.
void NetEraseStaleChangeRing(const ShortStr& stationFile);
// The undo file of a transaction: bare name + ".TRA".
ShortStr UndoFileName(const TZemTable& t);

// True when the upper-cased directory begins with an item of the list (items
// separated by blanks, commas or semicolons; "AUTO" matches directories on
// network drives when allowAuto). A list of one character matches nothing.
bool NetPathListMatches(const ShortStr& list, const ShortStr& directory, bool allowAuto);

// At table open: chooses read-only, shared or exclusive and registers the
// station. Answers the network status (also in NetState::status): 0, 1 (no
// station id, error 107; or a file that cannot be opened, NetState::fileStatus
// tells why) or 2 (invalid station file).
int16_t NetOpenStationFiles(int h);
// At close: unregisters; the last station erases the station and move files.
void NetLeaveStationFile(int h);
bool IsSharedTable(int h);

// Table locks on the relation's owner, nested. The waiting requests answer
// false only when the station file cannot be locked or the wait gives way in
// a loop of waits (see above; error 110 either way); the tries answer whether
// the lock was taken. All answer true for tables that are not shared.
bool NetLockRead(int h);
bool NetLockWrite(int h);
bool NetTryLockRead(int h);
bool NetTryLockWrite(int h);
// Only when no other station is registered.
bool NetTryLockExclusive(int h);
void NetUnlockRead(int h);
void NetUnlockWrite(int h);
// All share locks of the set, or (false, error 110 reported) none of them.
bool NetLockReadInSet(TRelationMask mask);
void NetUnlockReadInSet(TRelationMask mask);
// The share locks of a set for a scope: released also when an exception
// leaves it. Held() tells whether the set was had (false: it gave way, error
// 110 reported, and none of its locks is held).
class NetReadLocksInSet {
 public:
  explicit NetReadLocksInSet(TRelationMask mask)
      : held_(NetLockReadInSet(mask)), mask_(held_ ? mask : 0) {}
  ~NetReadLocksInSet() { NetUnlockReadInSet(mask_); }
  NetReadLocksInSet(const NetReadLocksInSet&) = delete;
  NetReadLocksInSet& operator=(const NetReadLocksInSet&) = delete;
  bool Held() const { return held_; }

 private:
  bool held_;
  TRelationMask mask_;
};

// Marks the relation's current record as edited here: 0 marked (or nothing to
// mark), 1 another station edits it or this station edits another record,
// 2 the station file's header lock gave way (error 110; nothing marked).
int NetLockRecord(int h);
void NetUnlockRecord(int h);
// Whether another active station's entry marks the record as edited; user
// then gets that station's user name. False for a table that is not shared
// or a station file that cannot be asked.
bool NetRecordEditor(int h, int32_t record, ShortStr& user);
// Another station's mark on oldNo becomes newNo (a record moved).
void RenumberEditedRecord(int h, int32_t oldNo, int32_t newNo);

// Whether relation a's table comes before relation b's in the order in which
// work that needs both takes their locks and regions: by the identity of
// their station files. True for one table, and when either is not shared.
bool NetTakesBefore(int a, int b);

// Region 1 guards the auto-number counter, region 2 the memo and blob files.
// A take answers false when the region cannot be had (the station header
// cannot be locked, the station file not written, or the wait gives way in a
// loop of waits): error 110 is reported, and the caller must not touch the
// region's files. Tables that are not shared, and releases, answer true.
bool NetLockFileRegion(int h, int region, bool take, bool bumpCounter);

// Holds a region for a scope: Held() tells whether the take succeeded; the
// region is released at the end of the scope (raising the modification
// counter when Bump() was called) only when it was taken.
class NetFileRegion {
 public:
  NetFileRegion(int h, int region) : h_(h), region_(region) {
    held_ = NetLockFileRegion(h_, region_, true, false);
  }
  ~NetFileRegion() {
    if (held_) NetLockFileRegion(h_, region_, false, bump_);
  }
  NetFileRegion(const NetFileRegion&) = delete;
  NetFileRegion& operator=(const NetFileRegion&) = delete;
  bool Held() const { return held_; }
  void Bump(bool on = true) { bump_ = on; }

 private:
  int h_;
  int region_;
  bool held_ = false;
  bool bump_ = false;
};

// What work that needs two tables at once holds of each of them: the shared
// lock, the write lock or region 2 (the memo and blob files).
enum class NetHold : uint8_t { kShared, kWrite, kRegion2 };

// The holds of two relations for work that needs both tables at once, taken
// in the order every station takes them (NetTakesBefore) and held for the
// scope; the one taken second is given back first. One relation asked twice
// for one hold is taken once. Held() false: neither is held (the one taken
// first was given back again) and Refused() names the relation whose lock or
// region could not be had; the caller reports the lock error (110) and
// touches neither table.
class NetHoldTwo {
 public:
  NetHoldTwo(int a, NetHold holdA, int b, NetHold holdB);
  ~NetHoldTwo();
  NetHoldTwo(const NetHoldTwo&) = delete;
  NetHoldTwo& operator=(const NetHoldTwo&) = delete;
  bool Held() const { return refused_ == 0; }
  int Refused() const { return refused_; }
  // Relation h's region, when given back, raises the modification counter.
  void Bump(int h, bool on = true);

 private:
  struct Side {
    int h = 0;
    NetHold hold = NetHold::kShared;
    bool held = false;
    bool bump = false;
  };
  std::array<Side, 2> sides_;  // in the order taken
  int refused_ = 0;
};

// Only while reacting is on, the table is shared and no lock is held: the
// header's counter and counts; true when the counter changed.
bool NetCheckRemoteChange(int h, int32_t& counter, int32_t& recordCount, int16_t& indexCount);
void NetApplyRemoteChanges(int h);
// Writes the relation's record and index counts into the header; under the
// write lock they go with the next raise of the counter (the publication or
// the release), which is when other stations take them.
void PublishCounts(int h);

void NetKeepAlive();
// NetKeepAlive for loops that call it very often: looks at the clock only
// every 64th call.
void NetKeepAliveSometimes();
void NetExtendTimeouts();
void NetRemoveDeadStations(int h);
int NetStationCount(int h);
void NetAnnounceWriter(int h);
void NetWithdrawWriter(int h);
// Under the write lock, once an operation's writes are all made and only
// their syncs remain: lock-free readers of this machine may read meanwhile
// (see above). NetEndPublication before the next write; the release ends it
// too. Nothing happens on a network drive or when lock-free reads are off.
void NetPublishWrites(int h);
void NetEndPublication(int h);

// One line per entry with a non-zero id (see the .cpp); at most maxLength
// bytes including the terminating zero.
void FormatNetMonitorInfo(int h, int& stations, int& waiting, int maxLength, char* text,
                          int& lockState);

// Lock-free reads (see above). An attempt begins when the table is shared on
// a local drive, this station holds no lock on it, reacting to changes is on
// and the header shows no writer and the counter last seen; until it ends,
// the table's read locks are counted without touching the station file.
// Stands() ends it and answers whether the read stands; an attempt that does
// not stand (or is left unended) puts the last error back and has the caches
// dropped at the next grant, and the caller repeats the read under the lock.
class NetLockFreeRead {
 public:
  // withCatchUp false: an attempt that would first have to take other
  // stations' changes in is not begun (Active() answers false, nothing
  // changed), so that the caller's general path takes them in.
  explicit NetLockFreeRead(int h, bool withCatchUp = true);
  // The same on an owning relation (no alias) that the caller holds already:
  // master is Relation(h).
  NetLockFreeRead(int h, TZemTable& master, bool withCatchUp);
  ~NetLockFreeRead();
  NetLockFreeRead(const NetLockFreeRead&) = delete;
  NetLockFreeRead& operator=(const NetLockFreeRead&) = delete;
  bool Active() const { return h_ != 0; }
  bool Stands();

 private:
  void Begin(int h, TZemTable* master, bool withCatchUp);
  void Fail();
  bool CatchUp(int h);
  int h_ = 0;  // the owning relation while the attempt runs
  int32_t counter_ = 0;
  bool caughtUp_ = false;     // the attempt took other stations' changes in
  uint64_t reads_ = 0;        // the pool's read count when the read began
  size_t pageReadsMark_ = 0;  // the index page reads logged before the read began
  bool wasLogging_ = false;
  int16_t errorCode_ = 0;
  ShortStr errorText_;
};

// A lock-free read that touches no file, answered from this station's caches
// of the owning relation master: whether it stands now (then counted as an
// attempt that stood) without an attempt around it. It stands where an
// attempt would begin and stand on the caches alone: on a local drive, no
// lock of this station on the table, and the header shows the counter last
// seen with the caches still current. False: nothing changed, the caller
// reads through an attempt.
bool NetCachedReadStands(TZemTable& master);

// Attempts of a lock-free read before it takes the lock: a writer of this
// engine that wrote during one has mostly published again by the next, and
// queueing for the lock behind it costs far more than a repeated read.
inline constexpr int kLockFreeTries = 8;

// Runs read() lock-free where the table allows it; when that does not stand,
// undo() puts back what it changed and read() runs again under the shared
// lock. Answers read()'s answer, or failure when the lock cannot be taken.
// How a read of relation h runs now: on a table of this station alone, inside
// a lock-free attempt on its owner (where read locks only count), or neither.
enum class TSharedReadKind { kUnshared, kInLockFree, kShared };
TSharedReadKind SharedReadKind(int h);

template <class R, class Read, class Undo>
R RunSharedRead(int h, R failure, Read&& read, Undo&& undo) {
  // A table of this station alone takes no lock at all; inside a lock-free
  // attempt the enclosing attempt decides whether the read stands, and the
  // read lock would only be counted and released again.
  const TSharedReadKind kind = SharedReadKind(h);
  if (kind != TSharedReadKind::kShared) return read();
  for (int tries = 0; tries < kLockFreeTries; ++tries) {
    NetLockFreeRead attempt(h);
    if (!attempt.Active()) break;
    R result = read();
    if (attempt.Stands()) return result;
    undo();
  }
  if (!NetLockRead(h)) return failure;
  struct Unlock {
    int h;
    ~Unlock() { NetUnlockRead(h); }
  } unlock{h};
  return read();
}

// Engine-internal: the header mutex (nested) and entry access, for the journal.
bool LockStationHeader(TZemTable& t, TStationFileHeader* header);
void UnlockStationHeader(TZemTable& t);
bool WriteStationHeader(TZemTable& t, const TStationFileHeader& header);
// NetRemoveDeadStations without counting the alive counters down: finds only
// the stations whose liveness byte is free.
void RemoveDeadStations(int h, bool countDown);

}  // namespace zem
