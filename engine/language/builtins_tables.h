// Built-in functions over tables: moving through relations, records and
// fields, indexes, marks, locks and transactions (group 203), the questions
// across linked records and link tables (Sel, Link, Exists, LinkCount,
// LinkSum; FSum, MarkRel and RelIndex of group 207) and the star functions
// on the host's cursors. The routines below are also called by other units
// (the full-text index empties and re-indexes its link table with them).
#pragma once

#include <cstdint>

#include "engine/base/bitarray.h"
#include "engine/base/shortstr.h"
#include "engine/storage/zem00.h"

namespace zem {

// Status results of the table routines.
inline constexpr int16_t kClearNotAllowed = 36;   // "Zugriff nicht erlaubt"
inline constexpr int16_t kClearOtherUsers = 103;  // "Weitere Anwender im Netz"

// Deletes every record of relation h: record count 0, memo and blob files
// made anew and empty, every index emptied, auto-number counter 1, the data
// file cut after its header, the relation's marks and caches and every cursor
// over it reset. Only with the delete right (else 36, nothing changes) and
// only while this station is the only one using the table (else 103, nothing
// changes). Answers 0 or a file status.
int16_t ClearRelationTable(int h);

// Rebuilds index slot of link table s as a relation index: part 2 of its key
// becomes the record number of the record that field parentField links to
// (with extraPart a third int16 part follows, zero here: the link flags).
// Answers 0, or 1 when the build failed (reported by the index layer).
int16_t BuildRelationIndex(int s, int slot, int parentField, bool extraPart,
                           TIndexProgressProc progress);

// The relation index walk of MarkRel in its second form: sets in bits the
// bit of every record number of the target relation that link table s links
// to the record with auto number id of relation r, over link records whose
// flags share a bit with mask (mask 0: all). Raises the exception "Kein
// Relindex" as MarkRel does. Answers 0, or 58 when s is no link table of r.
int16_t LinkTableBits(int r, int s, int32_t id, int16_t mask, TBitArray& bits);

// Start-up: installs the group handlers of the linked-record functions and
// of the star functions.
struct LanguageContext;
void InitTableBuiltins(LanguageContext& c);

// The prelude of group 203: reads the relation argument that every function
// of the group takes first (an invalid one is error 58 in run mode). Answers
// false after an error.
bool ReadTableGroupRelation();

// The functions of this unit in the built-in table (group, code, function).
// clang-format off
#define ZEM_TABLE_BUILTINS(X) \
  X(203, 2, FirstRecFn) \
  X(203, 3, LastRecFn) \
  X(203, 4, NextRecFn) \
  X(203, 5, PrevRecFn) \
  X(203, 6, FindRecFn) \
  X(203, 7, ReadRecFn) \
  X(203, 8, WriteRecFn) \
  X(203, 9, DelRecFn) \
  X(203, 10, FileSizeFn) \
  X(203, 11, IsMarkFn) \
  X(203, 12, SetMarkFn) \
  X(203, 13, DelMarkFn) \
  X(203, 14, DelMarksFn) \
  X(203, 15, NMarksFn) \
  X(203, 16, DbNameFn) \
  X(203, 17, LabelFn) \
  X(203, 18, TransOnFn) \
  X(203, 19, TransOffFn) \
  X(203, 20, RollBackFn) \
  X(203, 21, PrimFileFn) \
  X(203, 22, AccessFn) \
  X(203, 23, RegenAllFn) \
  X(203, 25, RecNoFn) \
  X(203, 27, IndNameFn) \
  X(203, 28, IndDefFn) \
  X(203, 29, GenIndexFn) \
  X(203, 31, IndNoFn) \
  X(203, 33, EditOnFn) \
  X(203, 34, EditOffFn) \
  X(203, 35, SortMarkFn) \
  X(203, 36, GetTypeFn) \
  X(203, 37, LabelNoFn) \
  X(203, 38, MaxLabelFn) \
  X(203, 39, LockFn) \
  X(203, 40, UnlockFn) \
  X(203, 41, RegenIndFn) \
  X(203, 42, GetFieldFn) \
  X(203, 43, SetFieldFn) \
  X(203, 44, NetUsersFn) \
  X(203, 45, SetAutoFn) \
  X(203, 46, FileModeFn) \
  X(203, 47, ClearDatFn) \
  X(203, 48, DbDirFn) \
  X(203, 49, PutMarksFn) \
  X(203, 50, GetMarksFn) \
  X(203, 51, GetRecFn) \
  X(203, 52, PutRecFn) \
  X(203, 53, AndMarksFn) \
  X(203, 54, NotMarksFn) \
  X(203, 55, NewTableFn) \
  X(203, 56, SetRecordFn) \
  X(203, 59, ScanRecsFn) \
  X(203, 60, MarkTableFn) \
  X(203, 61, ConvBlobFn) \
  X(203, 62, SetFilterFn) \
  X(203, 63, DatToDbfFn) \
  X(203, 64, ScanRecFn) \
  X(203, 66, IncFieldFn) \
  X(203, 68, FirstMarkFn) \
  X(203, 69, NextMarkFn) \
  X(207, 41, FSumFn) \
  X(207, 47, MarkRelFn) \
  X(207, 48, RelIndexFn)
// clang-format on

namespace tablefn {
#define ZEM_DECLARE_TABLE_BUILTIN(group, code, name) void name();
ZEM_TABLE_BUILTINS(ZEM_DECLARE_TABLE_BUILTIN)
#undef ZEM_DECLARE_TABLE_BUILTIN
}  // namespace tablefn

// The full-text routines behind ScanRecs, ScanRec and MarkTable, installed by
// the full-text unit (null: those functions stop with error 52). r, w and l
// are the table, word and link relations; the texts and numbers are the
// functions' optional arguments in their order.
struct TFullTextScanArgs {
  int r = 0, w = 0, l = 0;
  ShortStr fields, a, b, f;
  int32_t limit = 0, c = 0, d = 0, e = 0;
};
struct TFullTextMarkArgs {
  int r = 0, w = 0;
  ShortStr pattern, a, b;
  int32_t c = 0;
  int16_t numbers[10] = {};
};
struct TFullTextProcs {
  int32_t (*scanRecords)(const TFullTextScanArgs& args) = nullptr;
  int32_t (*scanRecord)(const TFullTextScanArgs& args) = nullptr;
  int32_t (*markTable)(const TFullTextMarkArgs& args) = nullptr;
};
TFullTextProcs& FullTextProcs();

}  // namespace zem
