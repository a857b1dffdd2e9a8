// Index keys: building the key of a record, ordering keys, keeping every index
// of a relation current on appends and changes, building whole indexes, search
// keys and key ranges from texts, and the index operations of the relation's
// access order.
//
// Index key (at most 260 bytes):
// Offset Width Field
//      0     4 int32 record number
//      4     . part 1 (its length), then the further parts in order;
//              bytes behind the last part are zero
// A part holds the field as the record stores it (a trailing null-indicator
// byte included); a string part is a short string cut to length - 1
// characters, zero behind its last character, with the caret turn applied
// ("von^Goethe" is stored as "Goethe^von"); an expression part holds its value
// (text, 8-byte double or the 6-byte real of version-1 tables); a parent
// record number part an int32.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"
#include "engine/storage/fields.h"
#include "engine/storage/zem00.h"

namespace zem {

// Results of an index operation's B-tree call.
inline constexpr uint8_t kIndexFound = 0;

// "a^b" -> "b^a" (the first caret); without a caret unchanged.
ShortStr CaretTurn(const ShortStr& s);

void BuildIndexKey(int h, int slot, const uint8_t* record, uint8_t* key, int32_t recordNo,
                   const uint8_t* desc);
bool ComparePart(const uint8_t* a, const uint8_t* b, bool oem, uint8_t type, uint16_t length);
bool CompareIndexKeys(const uint8_t* a, const uint8_t* b, const uint8_t* desc, bool oem);
bool IndexKeysEqual(const uint8_t* a, const uint8_t* b, const uint8_t* desc, bool oem);
bool CompareKeysAnsi(const uint8_t* a, const uint8_t* b, void* context);
bool CompareKeysOem(const uint8_t* a, const uint8_t* b, void* context);
// The page search of index trees: keys of one text compare without a call
// per step, others through the tree's compare.
bool SearchIndexPage(const TBtreeControl* c, const uint8_t* page, const uint8_t* key, int& pos,
                     bool& found);

// The B-tree operations on the relation's key buffer (keyArea). They answer
// the B-tree result; IndexState::opStatus tells a failure. An operation
// whose table lock gives way does not run: it answers 2 with opStatus 110.
uint8_t IndexSeekFirst(int h, int slot);
uint8_t IndexSeekLast(int h, int slot);
uint8_t IndexStepPrior(int h, int slot);
uint8_t IndexStepNext(int h, int slot);
uint8_t IndexSeekKey(int h, int slot);
uint8_t IndexDeleteKey(int h, int slot);
uint8_t IndexInsertKey(int h, int slot);
bool KeyExists(int h, int slot, const uint8_t* key);
// KeyExists's answer for the key an append is about to insert (its record
// number included), under the caller's write lock. When no key is equal
// in its parts, the search leaves the key's place in the tree, so that its
// insert right after takes that place without a search of its own.
bool KeyTakenForInsert(int h, int slot, const uint8_t* key);

bool InsertRecordKeys(int h);
bool UpdateRecordKeys(int h, const uint8_t* oldRecord, int32_t recordNo);

bool BuildIndex(int h, int slot, bool rebuild, bool extraPart, int parentField,
                TIndexProgressProc progress);
bool RebuildAllIndexes(int h, TIndexProgressProc progress);

void ParseSearchKey(int h, int slot, const ShortStr& text, uint8_t* key, int32_t recordNo);
// The key range's bounds from key texts. False when a linked part's look-up
// gave way (error 110): the table then has no key range at all.
bool SetKeyRangeLowFromText(int h, const ShortStr& text);
bool SetKeyRangeHighFromText(int h, const ShortStr& text);
bool ExtendKeyRangeLow(int h, const ShortStr& text);
bool ExtendKeyRangeHigh(int h, const ShortStr& text);

// A record (otherwise zero) whose fields hold the parts of a key of index
// slot (index-only relations: slot 1; appends with an ID key: the ID index).
void KeyToRecord(int h, const uint8_t* key, uint8_t* record, int slot = 1);
// While the relation is in index order and its key area holds the current
// record's key: when a part of the current index holds field n at its full
// stored size, its value from the key (kind 1 text with the caret turn undone,
// else a number; the empty-field flags are set from the part's indicator
// byte). False when the key cannot serve.
bool KeyFieldValue(int h, int n, TFieldValue& value, int& kind);
void FormatIndexKeyValues(int h, int slot, ShortStr& text);
// Save and restore, on the state stack, the relation's current record number,
// record buffer, access mode, current index, link index, parent and key area
// (relations 1..open count; pops in the reverse order of the pushes).
void PushRelationState(int h);
void PopRelationState(int h);
// Drops what PushRelationState saved, for a relation that is no longer open.
void DiscardRelationState();
void ClearLinkTextCache(int h);

// Start-up: the multi-user layer flushes the index files before releasing a
// write lock on a network drive, and the journal rebuilds every index after
// a rollback.
struct NetState;
void InstallIndexesIntoNet(NetState& s);

int32_t OnePercentStep(int32_t n);
int16_t NoProgress(int32_t done, int32_t total);

}  // namespace zem
