// Relations at the export level: opening a table with the link tables of its
// n:m fields, closing in stack order, creating a table from the host's field
// records (ZemFieldSpec), restructuring a table in place, renaming and copying table
// files, the field mapping between two relations and the copy of a record by
// field names, and the refresh from other stations' changes.
//
// Restructure runs under the table's exclusive lock. The new table is built
// beside the old one under a temporary name (the first character replaced by
// "~"), which a lock file of that name ("~NAME.RST", a write lock on its first
// byte) reserves for the whole run, so that two tables differing only in their
// first character cannot take each other's temporary files. The swap moves
// the old files aside ("~NAME.O01", ...), renames the new ones into place and
// only then deletes the old ones; a failure on the way puts everything back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/shortstr.h"
#include "engine/storage/zemtable.h"
#include "zemcore.h"

namespace zem {

struct EngineContext;
// Installs the copy by field names into the macro language's procedure
// variable.
void InstallRelationsUnit(EngineContext& c);

// Opens a table into the next slot, then the link tables of every n:m field of
// the open relations that are not open yet. Answers the handle, -2 (62 open,
// error 94), -30 (no write permission), -12 (wrong password) or -1.
int OpenRelationWithLinkTables(const ShortStr& file, const ShortStr& password, int32_t key,
                               int16_t rights);

// Closes the relations from the last down to h, after writing the appends
// that cursors queued on them. 0, -17 for a bad handle, -10 (error 10
// reported) when a close failed (the loop stops there), or the negated error
// of a queued append that could not be written (the relations closed all the
// same).
int16_t CloseRelationsDownTo(int h);

// Builds the table from field records (ZemFieldSpec) and writes it. 0, -14 or -18.
int16_t CreateRelationFromSpecs(const ShortStr& file, const ShortStr& password, int32_t key,
                                int16_t version, int16_t count, ZemFieldSpecProc proc,
                                int32_t userData, int parent);

int16_t RestructureRelation(int h, const ShortStr& password, int32_t key, int16_t version,
                            int16_t count, ZemFieldSpecProc proc, int32_t userData,
                            ZemProgressProc progress);

// Renames a table with its companion files in its directory: 0, -22 when a
// target file exists (error 22), the negated open result, or the negated
// error of a rename that failed (every rename done is undone).
int16_t RenameTableFile(const ShortStr& oldFile, const ShortStr& newFile, const ShortStr& password,
                        int32_t key);

int16_t CopyTableStructure(const ShortStr& source, const ShortStr& target, const ShortStr& password,
                           int32_t key);

// One pair of the field mapping: old field number -> new field number.
struct TFieldPair {
  int oldField = 0;
  int newField = 0;
};
// Whether a field of type oldType can feed one of type newType.
bool FieldTypesMap(uint8_t oldType, uint8_t newType);
// Pairs by field names; the new relation's auto-number field only with
// withAutoNumber.
std::vector<TFieldPair> BuildFieldMapping(int from, int to, bool withAutoNumber);
// Copies the record buffer of relation a into relation b's (cleared first)
// by field names; no auto number, no formulas, no append. 0, or the first
// field copy's error (110: a lock an n:m link text needs gave way).
int16_t CopyRecordMapped(int a, int b);

// The refresh on the host's timer: the count of relations replayed.
int16_t RegisterModifications();

}  // namespace zem
