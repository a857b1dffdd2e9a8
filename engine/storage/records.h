// Record access: the per-relation record cache, reading and writing records
// of open relations, appending with the unique-key check, updating, deleting
// (the last record moves into the gap), auto numbers, walking a relation in
// its access order (record numbers, marks, or an index within a key range),
// field values, link fields set from texts, link paths, and the reaction to
// other stations' changes.
//
// Typical use (h an open relation, see relopen.h):
//   ClearRecordBuffer(h); put fields with PutFieldTyped or SetFieldFromText;
//   AssignAutoNumber(h); AppendRelationRecord(h, true, 0);
//   t.currentRecord = n; ReadCurrentRecord(h);
//   old = t.recordBuffer; change fields; UpdateRelationRecord(h, old.data(), ...);
//   DeleteRelationRecord(h, true, true, 0);
//   t.accessMode = kAccessIndex; t.currentIndex = slot;
//   n = FirstRecordNo(h, true, end); while (!end) { ...; n = NextRecordNo(h, true, end); }
//   SeekRelationKey(h, slot, text) for a search by key.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/base/shortstr.h"
#include "engine/storage/fields.h"
#include "engine/storage/zemtable.h"

namespace zem {

// Procedures of the layers above (cursors, field formulas); null: nothing to do.
struct TRecordProcs {
  // Lets the other cursors of relation h refresh themselves after a change
  // made through cursor (0: none).
  void (*refreshCursorsOfRelation)(int h, int cursor) = nullptr;
  // Record moved was renumbered to deleted (moved = deleted: deleted was the
  // last record); cursors on h adjust their positions and marks. elsewhere:
  // another station deleted it (a grant's replay of the move journal).
  void (*adjustCursorsAfterMove)(int h, int32_t deleted, int32_t moved, bool elsewhere) = nullptr;
  // Evaluates the field formulas of the record buffer (existing: the record
  // is already stored). Answers 0 or an engine error.
  int16_t (*evaluateFieldFormulas)(int h, bool existing) = nullptr;
  // The ID key text of relation h's record with auto number id (empty for
  // none); browser columns show it for link fields. status: 0, or 110 when
  // the look-up's lock gave way.
  ShortStr (*autoNumberLinkText)(int h, int32_t id, int16_t& status) = nullptr;
};

// One step of a link path: the relation reached and the field leading on.
struct TLinkPathEntry {
  uint8_t relation = 0;
  int16_t field = 0;
};

struct RecordState {
  // The last memo or blob field read by GetFieldNumeric.
  int lastBlockRelation = 0;
  int32_t lastBlock = 0;
  int lastBlockField = 0;
  // The index that failed the last unique-key check of an append or update.
  int failedUniqueIndex = 0;
  // Set by DeleteRelationRecord: 1 when no following record became current.
  uint8_t noSuccessor = 0;
  // Set by FirstRecordNo and NextRecordNo: 110 when they answered the end
  // because an index step's lock gave way (the order does not end there),
  // else 0.
  int16_t stepFailure = 0;
  // Relations whose current record another station deleted, as a grant's
  // replay of the move journal found (the update of that record refuses).
  TRelationMask currentDeletedElsewhere = 0;
  // A record a caller names by number across a grant (LockWriteForRecord): set gone
  // when the replay deletes it or moves another record into its number.
  int watchedRelation = 0;
  int32_t watchedRecord = 0;
  bool watchedGone = false;
  // Set when the look-up of a link field's ID text in a search key gave way
  // (its lock or its record read answered 110): the key built is not the
  // one asked for. ParseSearchKeyOrGiveWay clears it before the parse.
  bool linkTextGaveWay = false;
  // When on, append, update and delete let the relation's cursors refresh.
  uint8_t refreshCursors = 1;
  std::array<TLinkPathEntry, 32> linkPath{};
  TRecordProcs procs;
};

// Installs this unit's routines into the procedure variables of the layers
// below (remote changes, moves, deferred chain releases, zemutils).
struct StorageContext;
void InstallRecordAccess(StorageContext& c);

// Record cache ------------------------------------------------------------------

void AllocRecordCache(int h);
void FreeRecordCache(int h);
void ClearRecordCache(int h);
bool CacheLookup(int h, int32_t n, uint8_t* buffer);
void CacheStore(int h, int32_t n, const uint8_t* buffer);
void CacheStoreCurrent(int h);

// Reading -------------------------------------------------------------------------
// Each answers the file status (0 ok). A record outside 1..record count reads
// as status 2; a read lock that gives way reads nothing and answers 110.

int16_t ReadRelationRecord(int h, int32_t n);
// Into a caller's buffer of record length bytes; with mode 2 the key of the
// given index is built into keyOut (260 bytes).
int16_t ReadRecordInto(int h, int32_t n, uint8_t* buffer, uint8_t* keyOut, int index, int mode);
// Record n's stored image (deciphered) into buffer through the record cache,
// taking no lock: for a table of this station alone, or under the caller's
// lock. 0, or the read error.
int16_t ReadUnlockedImage(TZemTable& t, int32_t n, uint8_t* buffer);
// Record n's image where the record cache holds it (record length bytes,
// valid until the next read or write of the relation), else null: no file is
// touched.
const uint8_t* CachedRecordImage(const TZemTable& t, int32_t n);
int16_t ReadCurrentRecord(int h);

// Writing ---------------------------------------------------------------------------

// Writes the record buffer as record n (1..record count + 1, else 99).
int16_t WriteRelationRecord(int h, int32_t n);
// Exclusive tables keep their record count and index pages and key counts in
// memory between flushes (each index file's key count reads -1 meanwhile):
// these write them, for every open table or for relation h (0 or 3, reported).
void FlushDeferredHeaders();
int16_t FlushDeferredHeaders(int h);
// Writes the record count when the file's differs. Answers 0, or 2 when it
// could not be written (reported).
int16_t WriteChangedRecordCount(int h);
// The record count (withCount) and the open indexes' pages and key counts.
// Answers 0, or 2 when the record count could not be written (reported).
int16_t FlushRelationHeader(int h, bool withCount);

// Appending, updating, deleting -----------------------------------------------
// Statuses: 0 ok, 30 duplicate key, 36 right missing, 105 record edited
// elsewhere, 110 lock failed, 3 or a file status otherwise.

int16_t AppendRelationRecord(int h, bool withHeader, int cursor);
int16_t UpdateRelationRecord(int h, const uint8_t* oldImage, bool& keysChanged, int cursor,
                             bool checkRecordLock, bool withHeader, bool evaluate);
int16_t DeleteRelationRecord(int h, bool withHeader, bool adjustMarks, int cursor);
// Takes h's write lock (NetLockWrite) for a change of record n named by
// number: false when the lock gives way. gone: the grant's replay of other
// stations' deletes took record n away (deleted, or the number now names
// another record); the caller then changes nothing (error 19).
bool LockWriteForRecord(int h, int32_t n, bool& gone);
// The next auto number into the record buffer and the counter raised; 110
// (the lock error, reported) when the counter's region cannot be had:
// nothing is then assigned, and the record must not be appended.
int16_t AssignAutoNumber(int h);
int32_t AutoNumberOfCurrent(int h);

// Access order ---------------------------------------------------------------------

// The first (last) record number of the relation's access order, and the
// next (prior) one from the current record. end: there is none. An index
// step whose lock gives way answers the end too, with
// RecordState::stepFailure 110 (StepGaveWay): a walk then fails with the
// lock error, it does not end.
int32_t FirstRecordNo(int h, bool first, bool& end);
int32_t NextRecordNo(int h, bool forward, bool& end);
bool StepGaveWay();
// NextRecordNo and the read of that record under one read lock (or none,
// where a lock-free read stands): the record becomes current. Answers its
// number; end when there is none (nothing read); status is the read's.
// entryKey (260 bytes, may be null) takes the key of the index entry stepped
// to, as the index holds it.
int32_t StepAndReadRecord(int h, bool forward, bool& end, int16_t& status,
                          uint8_t* entryKey = nullptr);
bool KeyOutsideRange(int h);
// Search by key: the text parsed as a key of index slot, sought in it; the
// record found (the first key at or after the text) becomes current and is
// read. Answers its number, 0 when no key lies at or after the text. exact
// tells whether the key found has the parts of the text. When the read lock
// or an index step's lock, the index's open or a linked part's look-up gives
// way it answers 0 with the index status (IndexState::opStatus) 110.
int32_t SeekRelationKey(int h, int slot, const ShortStr& text, bool& exact);
// ParseSearchKey for a text that may name linked records by their ID text:
// false when such a look-up or the index's open gave way (the key is not the
// one asked for; the caller answers 110).
bool ParseSearchKeyOrGiveWay(int h, int slot, const ShortStr& text, uint8_t* key, int32_t recordNo);

// Fields ------------------------------------------------------------------------------

int GetFieldNumeric(int mode, int h, int n, TFieldValue& value, int& kind);
// Puts a field from a value (mode 1: a link field takes the target record an
// ID key text names, appending it when missing; the target's write lock, and
// an n:m link's link table's, are held from the look-up to the append, so
// that two stations setting one new text make one target record). 0; 110
// when a write lock a link text needs gives way (nothing of the links
// stored, a plain link field keeps its value).
int16_t SetFieldFromText(int h, int n, const TFieldValue& value, int mode);
bool RecordMatchesWildcard(int h, const ShortStr& pattern);
bool RecordBuffersEqual(const uint8_t* a, const uint8_t* b, int length);

// Link paths (relation states: PushRelationState and PopRelationState,
// indexkeys.h) -------------------------------------------------------------------------

bool ValidateLinkPath(int k);
// Follows entries 1..k from entry 0's link field; on success relation and
// field name the value reached, and relation's state stays saved (the caller
// pops it). status 1 when a step has no auto number, 110 (relation 0)
// when a step's read lock gives way.
void FollowLinkPath(int k, int& relation, int& field, int16_t& status);

// Other stations -------------------------------------------------------------------------

void OnRemoteModification(int h, int32_t counter, int32_t recordCount, int16_t indexCount);

}  // namespace zem
