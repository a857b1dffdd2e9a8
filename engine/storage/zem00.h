// Index descriptions and index files of a relation: the key description, the
// 57-byte description block of every index file, the kinds of index and their
// file names, the index slots of an open relation, the index directory of the
// table header, and opening, creating, closing, finding and deleting indexes.
// Building keys and keeping indexes current is indexkeys.h.
//
// TKeyDescription, 50 bytes: ten parts of 5 bytes.
// Offset Width Field
//      0     2 field: 0 end of the list; 1..n own field; bit 15 descending;
//              bit 14 linked field; 0xFFFF expression part
//      2     2 length of the part in the key, in bytes
//      4     1 type: field type number, or 25 = parent record number
// An expression index has part 1 = {0xFFFF, length, result type} and the
// expression text as a short string (at most 39) in bytes 10..49. Part 10 =
// {0, 0, 255} marks a unique index (bytes 45..49).
//
// TIndexFileDescription, stored at offset 14 of every index file:
// Offset Width Field
//      0    50 TKeyDescription
//     50     1 state byte: 1 while no two keys with equal values were inserted
//     51     4 int32 table record count when the index was last current
//              (-1: stale, rebuilt at the next open)
//     55     2 int16 key length = 4 + sum of the part lengths
//
// Index files (bare table name upper-cased; version 1 cuts it to 8 and the
// suffix to 4 characters, later versions cut it to 40):
//   slot 0  auto-number index  NAME.INR
//   slot 1  ID index           NAME.ID   (with an auto-number field)
//   next    link indexes       NAME.IN1, NAME.IN2, ... (digits above 9: A..Z)
//   then    user indexes       INDEXNAME.IND
//   then    temporary indexes  NAME.$$1, ... (in the work directory when the
//           relation is not shared or is an alias)
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/shortstr.h"
#include "engine/storage/btrees.h"

namespace zem {

inline constexpr int kKeyDescriptionSize = 50;
inline constexpr int kIndexDescriptionSize = 57;
inline constexpr int kMaxKeyBytes = 260;
inline constexpr int kMaxIndexSlot = 15;
inline constexpr uint16_t kExpressionPart = 0xFFFF;
inline constexpr uint16_t kDescendingBit = 0x8000;
inline constexpr uint16_t kLinkedFieldBit = 0x4000;
inline constexpr uint8_t kParentRecordType = 25;

using TIndexDescription = std::array<uint8_t, kIndexDescriptionSize>;

struct TKeyPart {
  uint16_t field = 0;
  uint16_t length = 0;
  uint8_t type = 0;
  bool IsExpression() const { return field == kExpressionPart; }
  bool Descending() const { return !IsExpression() && (field & kDescendingBit) != 0; }
  bool Linked() const { return !IsExpression() && (field & kLinkedFieldBit) != 0; }
  int FieldNo() const { return field & 0x3FFF; }
};

// Parts 1..10 of a key description (the first 50 bytes of desc). Inline:
// every key compare reads the parts.
inline TKeyPart KeyPartAt(const uint8_t* desc, int i) {
  const uint8_t* p = desc + 5 * (i - 1);
  return {LoadU16(p), LoadU16(p + 2), p[4]};
}
void SetKeyPart(uint8_t* desc, int i, const TKeyPart& p);
// The stored expression text of an expression index.
ShortStr KeyExpressionText(const uint8_t* desc);
uint8_t IndexStateByte(const TIndexDescription& d);
int32_t IndexRecordCount(const TIndexDescription& d);
void SetIndexRecordCount(TIndexDescription& d, int32_t count);
// 4 + the sum of the part lengths.
int IndexKeyLength(const uint8_t* desc);

// Why an index could not be opened. kGaveWay: the read lock of the open gave
// way (error 110, reported by the lock), or the open of the file failed at
// its share lock or with a fault of the system (error 110 with the file's
// name); nothing was read, the slot is not marked failed, and its next use
// tries again.
enum class TIndexFailure : uint8_t { kNone, kAbsent, kInvalid, kPassing, kGaveWay };

struct TIndexSlot {
  TIndexDescription description{};
  ShortStr fileName;  // at most 44 characters, no directory
  TBtreeControl* tree = nullptr;
  uint8_t built = 0;
  bool unique = false;
  bool open = false;
  bool failed = false;
  bool rebuilding = false;  // while OpenIndexSlot rebuilds the file
  TIndexFailure failure = TIndexFailure::kNone;
  int16_t version = 0;
};

// Procedures of higher layers that the index layer calls; null until they are
// installed.
struct IndexProcedures {
  // Expression parts: tokenizes the text in the relation's context (result
  // type of a trial evaluation into resultType; answers 0 or the engine error
  // already reported), and evaluates it for a record into a key part.
  int16_t (*tokenizeIndexExpression)(int h, const ShortStr& text, ShortStr& tokenCode,
                                     uint8_t& resultType) = nullptr;
  int16_t (*evaluateIndexExpression)(int h, const ShortStr& text, const uint8_t* record,
                                     int32_t recordNo, uint8_t* part, const TKeyPart& p) = nullptr;
  // Linked fields: the value of a linked field into a key part.
  void (*linkedFieldValue)(int h, uint16_t reference, const uint8_t* record, uint8_t* part,
                           const TKeyPart& p) = nullptr;
  // The relation a link field points at (resolved at open), 0 when none.
  int (*linkTarget)(int h, int field) = nullptr;
  // A search value for a link field that is not a number: the ID text of the
  // linked record, turned into that record's auto number (as text). Answers
  // false when no record stands for it; the text then goes in as it is.
  bool (*linkIdTextToNumber)(int h, int field, const ShortStr& text, ShortStr& number) = nullptr;
};

using TIndexProgressProc = int16_t (*)(int32_t done, int32_t total);

struct IndexState {
  uint8_t uniqueFlag = 1;  // cleared by a comparison of two equal keys
  int16_t opStatus = 0;    // index operation: 0 or the failure
  uint8_t opResult = 0;    // the B-tree answer of the last index operation
  std::array<uint8_t, kMaxKeyBytes> keySave{};
  ShortStr keyRangeText;
  ShortStr descriptionText;   // result buffer of IndexDescriptionText
  bool writeLockFlag = true;  // insertions and deletions take the write lock
  bool reactToRemoteChanges = true;
  int16_t pageSizeSetting = 4096;
  ShortStr workDirectory;  // with a trailing separator; empty: per-user cache folder
  IndexProcedures procs;
};

void InitIndexUnit(IndexState& s);

// The work directory for temporary indexes: the one of the network
// parameters, else the user's private "zemcore" in the cache folder (created
// when missing); empty when that is not the user's private directory.
ShortStr IndexWorkDirectory();

// Descriptions. ParseIndexDescription reports its error and answers false.
bool ParseIndexDescription(int h, const ShortStr& text, uint8_t* desc);
bool ValidateKeyDescription(int h, const uint8_t* desc);
// The description as text, in a shared buffer valid until the next call.
const ShortStr& IndexDescriptionText(int h, int slot, bool withLengths, bool asNumbers);

// Slots and files.
TIndexSlot* IndexSlot(int h, int slot);  // null when not defined
int FirstIndexSlot(int h);               // 0 with an auto-number field, else 1
bool DefineIndexSlot(int h, int slot, const ShortStr& baseName, bool& failed,
                     const ShortStr& suffix);
void DefineImplicitIndexes(int h);
ShortStr IndexFilePath(int h, int slot);
// Answers the directory's size (677 or 67), or 0 on failure (a read lock
// that gave way included: error 110, nothing read, the slots as they were).
int ReadIndexDirectory(int h, int implicitCount, bool open);
// Reads the directory again after another station changed it: the slots
// beyond the implicit ones are replaced by the ones it names only once it
// has been read; when it is not (a read lock that gave way included: error
// 110), they stay as they are and the answer is false.
bool RereadIndexDirectory(int h);
// False when the directory could not be written; a write lock that gave way
// (error 110, reported by the lock) writes nothing.
bool WriteIndexDirectory(int h);
bool OpenTableIndexes(int h);
void CloseTableIndexes(int h, bool keep);
// False when the index cannot be used; the slot's failure says why (kGaveWay:
// the open's read lock gave way).
bool OpenIndexSlot(int h, int slot, bool checkCount);
bool EnsureIndexOpen(int h, int slot, bool checkCount);
// Whether the last open of the slot failed because its read lock gave way.
bool IndexOpenGaveWay(int h, int slot);
bool CloseIndexSlot(int h, int slot, bool flush);
bool CreateIndexFile(int h, int slot);
bool ClearIndexFile(int h, int slot);
bool UpdateIndexCountInFile(int h, int slot);
bool RewriteIndexDescription(int h, int slot);
struct TIndexFileChange;  // netlock.h
// Rereads the index headers after other stations' changes; the page caches
// keep what the changes that were told (netlock.h) left alone.
void ReloadIndexHeaders(int h);
// The index pages the relation's trees wrote since the last call, per file
// (NetState::collectIndexChanges).
bool CollectIndexChanges(int h, std::vector<TIndexFileChange>& files);
// The relation's index page caches that kept pages on the change ring's word
// go whole (NetState::dropIndexPagesKeptOnWord).
void DropIndexPagesKeptOnWord(int h);
// Writes back the open indexes' pages and counts and syncs their files (before
// a write lock on a network drive is released).
bool FlushIndexFiles(int h);
// Marks an index stale: record count -1 in its file, so that the next open
// rebuilds it.
void MarkIndexStale(int h, int slot);
// Writes the key count -1 into the index file alone, keeping the count in
// memory: until the next write of the real count, a crash leaves an index
// that the next open rebuilds. Writes nothing when the file holds -1 already.
bool MarkIndexCountStaleInFile(int h, int slot);
void ReportIndexDamaged(int h, int slot);

// The new slot; 0 not made; -110 a lock gave way (error 110, nothing made).
// plainOverEqualKeys: an index asked unique over equal keys is written as a
// plain one (the slot's unique flag says so).
int CreateUserIndex(bool go, int h, const ShortStr& text, TIndexProgressProc progress, bool unique,
                    const ShortStr& indexName, bool plainOverEqualKeys = false);
// The slot of an index over key (made as a temporary index with create);
// -1 none; -110 a lock gave way (error 110; no index made).
int FindOrCreateIndexForKey(int h, const uint8_t* key, bool exact, bool create);
int16_t DeleteUserIndex(int h, int slot);
void SetAccessByName(int h, const ShortStr& name);

// Frees slot records (owned by this layer) from slot on.
void FreeIndexSlot(int h, int slot);

}  // namespace zem
