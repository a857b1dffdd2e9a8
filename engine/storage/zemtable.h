// The relation descriptor: everything the engine knows about an open table
// (header values, field descriptors, the header's extra blocks, files, index
// slots, record buffer and caches, access path, own mark list, field-name hash),
// the table of open relations by handle 1..62, and the relation-level routines:
// the version conversion copy, field look-up by name, the relation's mark list,
// look-up by file name, parent masks, field texts, visible fields and
// enumeration values.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/marklist.h"
#include "engine/base/shortstr.h"
#include "engine/storage/fields.h"
#include "engine/storage/netrel.h"

namespace zem {

struct TPoolFile;
struct TIndexSlot;

// 64-bit set of relations, bit n for relation handle n.
using TRelationMask = uint64_t;

inline constexpr int kMaxRelations = 62;
inline constexpr int kMaxFields = 1000;
inline constexpr int kMaxRecordLength = 10000;

// Values of one enumeration (A) field: count 1..15 short strings of at most 20.
struct TEnumerationEntry {
  int16_t fieldNo = 0;
  int16_t count = 0;
  std::vector<ShortStr> values;
};

// One calculated field: its formula as stored and its token code (empty while
// not tokenized or when the formula is disabled).
struct TFormulaEntry {
  ShortStr tokenCode;
  uint16_t fieldNo = 0;
  ShortStr text;
};

struct TValueRangeEntry {
  int16_t fieldNo = 0;
  double minimum = 0;
  double maximum = 0;
};

struct TLinkTextCacheEntry {
  int32_t key = 0;
  std::string text;
};

// An entry of the record cache: the number of the record it holds; the
// image itself stands in the relation's cache block (recordCacheBytes).
struct TRecordCacheEntry {
  int32_t recordNo = 0;  // 0 = empty
};

// Access modes.
inline constexpr uint8_t kAccessRecordOrder = 0;
inline constexpr uint8_t kAccessMarks = 1;
inline constexpr uint8_t kAccessIndex = 2;

// The alias-of mark of an alias whose relation was closed under it.
inline constexpr uint8_t kOrphanedAlias = 255;

// Rights word bits.
inline constexpr int16_t kRightAppend = 1;
inline constexpr int16_t kRightEdit = 2;
inline constexpr int16_t kRightDelete = 4;
inline constexpr int16_t kRightStructure = 8;

// A number no other descriptor of this process has had: holders of a
// relation handle (cursors) keep it to notice that their relation was closed
// and its handle given to another table.
uint32_t NextRelationSerial();

class TZemTable {
 public:
  TZemTable() : serial(NextRelationSerial()) {}
  ~TZemTable();
  // A descriptor with everything of source and its own field descriptors,
  // converted to newVersion (see the .cpp for the float sizes).
  static std::unique_ptr<TZemTable> CreateCopy(const TZemTable& source, int16_t newVersion);

  // Base name (version 1: its first 8 characters) + ".REL", upper-cased.
  ShortStr RelationTableFileName(const ShortStr& base) const;

  TFieldDescriptor* Fields() { return fields.data(); }
  const TFieldDescriptor* Fields() const { return fields.data(); }
  const TFieldDescriptor& Field(int n) const { return fields[size_t(n - 1)]; }
  TFieldDescriptor& Field(int n) { return fields[size_t(n - 1)]; }

  uint32_t serial;
  // Header values.
  int16_t version = 0;
  int32_t recordCount = 0;  // negative: index-only relation
  int16_t recordLength = 0;
  int16_t fieldCount = 0;
  int16_t indexCount = 0;
  std::shared_ptr<TPoolFile> tableFile;
  std::vector<TFieldDescriptor> fields;
  int16_t autoNumberField = 0;
  int16_t visibleFields = 0;
  uint8_t currentIndex = 0;
  uint8_t linkIndex = 0;
  uint8_t idIndex = 0;
  uint8_t implicitIndexes = 0;
  int32_t headerLength = 0;  // offset of record 1; the running position while reading
  uint8_t parent = 0;
  std::array<uint8_t, 50> idKeyDescription{};
  std::array<uint8_t, 50> linkKeyDescription{};
  ShortStr directory;  // with a trailing separator
  ShortStr fileName;   // with extension, no directory
  ShortStr password;   // plain, at most 10 characters
  int32_t fileKey = 0;
  int32_t currentRecord = 0;
  int32_t autoNumberCounter = 0;
  uint8_t accessMode = kAccessRecordOrder;
  uint8_t hasMemos = 0;
  uint8_t longMemoLinks = 0;
  uint8_t hasBlobs = 0;
  uint8_t uniqueId = 0;
  uint8_t hasAutoNumber = 0;
  uint8_t memoFileDamaged = 0;
  uint8_t blobFileDamaged = 0;
  uint8_t aliasOf = 0;
  // Index slots 0..15 belong to the index layer, which owns and frees them.
  std::array<TIndexSlot*, 16> indexSlots{};
  std::vector<uint8_t> recordBuffer;
  std::shared_ptr<TPoolFile> memoFile;
  std::shared_ptr<TPoolFile> blobFile;
  int32_t blobBlockSize = 0;
  std::vector<TEnumerationEntry> enumerations;
  std::vector<TFormulaEntry> formulas;
  std::vector<TValueRangeEntry> valueRanges;
  std::array<uint8_t, 260> keyArea{};
  std::optional<std::array<uint8_t, 260>> keyRangeLow;
  std::optional<std::array<uint8_t, 260>> keyRangeHigh;
  TMarkList marks;  // the relation's own mark list, in the order added; owned
  uint8_t openMode = 0;
  // Field-name hash: per bucket the field numbers in order; 0 = taken.
  std::array<std::vector<int16_t>, 128> nameHash;
  int16_t rights = 0;
  uint8_t hasLinks = 0;
  uint8_t linkTable = 0;
  int16_t memoLinkSize = 0;
  TRelationMask linkMask = 0;
  std::array<TLinkTextCacheEntry, 51> linkTextCache;  // entries 1..50
  int16_t cacheSlots = 0;
  // 2^64 / slots rounded up: a record's entry found by multiplying, not
  // dividing (set with the slots).
  uint64_t cacheSlotsInverse = 0;
  std::vector<TRecordCacheEntry> recordCache;  // entries 1..slots at 1..slots
  // The images of the cache entries, entry k's at (k - 1) * record length:
  // records that follow each other in the file follow each other here (up to
  // the wrap), so that a read-ahead lands in the cache in one read.
  std::vector<uint8_t> recordCacheBytes;
  uint8_t cacheAllocated = 0;
  uint8_t transactionActive = 0;
  TNetRelation net;  // multi-user state (netlock.h, journal.h)

 private:
  TZemTable(const TZemTable&) = default;
  TZemTable& operator=(const TZemTable&) = default;
};

// The open-relation table and the unit's scratch state.
struct TableState {
  std::array<std::unique_ptr<TZemTable>, kMaxRelations + 1> relations;  // 1..62
  uint8_t count = 0;
  uint8_t primary = 0;
  bool takeOnce = false;       // field look-up marks the node found as taken
  bool abbreviations = false;  // field names may be abbreviated (job dot code)
  bool markEndOfList = false;  // set by the mark-list walks when nothing follows
  std::array<uint8_t, kMaxRelations + 1> reentryGuard{};
  void (*onRemoteModification)(int h) = nullptr;
  ShortStr typeCodeBuffer;
  ShortStr displayNameBuffer;
};

// Open-relation table. A new relation takes handle count + 1; answers 0 when
// all 62 handles are in use.
int AddOpenRelation(std::unique_ptr<TZemTable> t);
// Destroys the relations from handle h up (closing the files is the caller's).
void DropOpenRelationsFrom(int h);
TZemTable* Relation(int h);  // null when h is not open
int OpenRelationCount();
// The resolved link data that ResolveRelationLinks keeps in the last name
// bytes of an L or R field descriptor.
int ResolvedLinkTarget(int h, int n);  // L: target; R: target
int ResolvedLinkTable(int h, int n);   // R: link table handle
int ResolvedLinkIndex(int h, int n);   // L: link index

// Routines by relation handle (the handle must be open).
int RecordCountOffset(int h);
int IndexDirectoryOffset(int h);
void ClearRecordBuffer(int h);
void FreeRecordBuffer(int h);
void FreeKeyRangeBuffers(int h);
void FreeEnumerationLists(int h);
void FreeFormulaList(int h);
void FreeValueRangeList(int h);
void GetFieldValueRange(int h, int n, double& minimum, double& maximum);
bool IsValidFieldNo(int h, int n);
uint8_t FieldTypeOf(int h, int n);

// Code-page conversion of every field name, enumeration value and formula text.
enum class TextConversion { kOemToAnsi, kAnsiToOem };
void ConvertRelationTexts(TZemTable& t, TextConversion conversion);
inline void RelationTextsToAnsi(TZemTable& t) {
  ConvertRelationTexts(t, TextConversion::kOemToAnsi);
}
inline void RelationTextsToOem(TZemTable& t) {
  ConvertRelationTexts(t, TextConversion::kAnsiToOem);
}

// Field-name hash and look-up.
ShortStr CleanFieldName(const ShortStr& name);
int FieldNameHashValue(const ShortStr& key);
void BuildFieldNameHash(int h);
void FreeFieldNameHash(int h);
int FindFieldByName(int h, const ShortStr& name);
ShortStr FieldDisplayName(int h, int n, bool raw);
int FieldNumberFromText(int h, const ShortStr& text);

// The relation's own mark list.
int32_t RelationMarkCount(int h);
bool RelationMarkContains(int h, int32_t r);
int RelationMarkAdd(int h, int32_t r);
void RelationMarkRemove(int h, int32_t r);
void RelationMarkReplace(int h, int32_t r, int32_t s);
void RelationMarksClear(int h);
void RelationMarkListReset(int h);
int32_t RelationMarksFirst(int h);
int32_t RelationMarksLast(int h);
int32_t RelationMarksNext(int h);
int32_t RelationMarksPrior(int h);
// The first number of the relation's mark list, and the number that follows
// record r in it (the relation's current record stays as it was); "none" is
// told through the end flag as for the walks above.
int32_t FirstRelationMark(int h);
int32_t NextRelationMarkAfter(int h, int32_t r);

// Relations by file and masks.
// The open relation of the file path (lowest handle first; a name without
// extension tries ".DAT", then ".REL"), else 0. File names compare without
// regard to case. A path with a folder (relative to the current directory)
// finds only the table of that folder; a bare name finds a table of that
// name in any folder.
int FindOpenRelationByFile(const ShortStr& path);
// Whether two folder names (engine forms) name the same folder: the same
// text, or one folder of the file system.
bool SameFolderName(const ShortStr& a, const ShortStr& b);
TRelationMask ParentChainMask(int h);
TRelationMask AddParentsToRelationMask(TRelationMask mask);
void SetPrimaryRelation(int h);

// Visible fields and enumerations.
bool IsVisibleFieldDesc(const TFieldDescriptor& f);
int CountVisibleFields(const TZemTable& t, int n);
int VisibleFieldToFieldNo(const TZemTable& t, int k);
ShortStr EnumerationValueText(int n, int index, const TZemTable& t);
int EnumerationValueIndex(int n, const TZemTable& t, const ShortStr& text);
int CountVisibleFields(int h, int n);
int VisibleFieldToFieldNo(int h, int k);

// Field texts. record is a buffer of the table's record length; fields is the
// descriptor array (normally t.Fields()).
ShortStr FormatFieldValue(const TZemTable& t, int n, const uint8_t* record,
                          const TFieldDescriptor* fields);
// Status 0 = success; see the .cpp for the rules per type. For I, F, B, N and L
// the text is changed in place (commas replaced, trailing characters cut).
int ParseFieldValue(const TZemTable& t, int n, uint8_t* record, const TFieldDescriptor* fields,
                    ShortStr& text);
// The type letter; for strings followed by the size right-justified in 3; padded
// to width when width is nonzero. In a shared buffer valid until the next call.
const ShortStr& FieldTypeCode(const TZemTable& t, int n, int width);

// Reads field n directly from record (null: the relation's record buffer).
// Mode 1: 32-bit integer into intValue; mode 2: double into number (false for
// S and R fields); mode 3 and 4: the field's text (3: zero-terminated into
// textOut of capacity bytes; 4: as short string into text).
struct TRecordFieldResult {
  int32_t intValue = 0;
  double number = 0;
  ShortStr text;
  int32_t length = 0;
};
bool GetRecordFieldValue(const TZemTable& t, const uint8_t* record, int n, int mode,
                         TRecordFieldResult& out, char* textOut = nullptr, int capacity = 0);

}  // namespace zem
