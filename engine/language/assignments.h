// Assignment lists: "field := expression, ..." in token code, applied to a
// new record that is then appended, or to the current record of the list's
// relation, which is then written back. A target is a field of the list's
// relation or a field reached over links from the primary relation; a linked
// record is written as soon as its item is stored, the list's own record at
// the end. Each list is run once in check-only mode (nothing written, no auto
// number used) before it is applied record by record.
//
// The list's relation, by the first code of the list:
//   68 relation (the list written "RELATION(...)"): that relation, items from
//      position 4, the closing ')' is no item;
//   185 relation field: that field's relation, items from position 1;
//   254 path: the primary relation, items from position 1.
// An item: a target (185 relation i16 field, or 254 n and n + 1 triples), the
// operator 253 (":=") or 130 ("="), the expression, and 44 (",") before the
// next item.
//
// Errors: 44 a value the field does not take or a field with a forbidden flag
// (replace: a calculated field); 52 a field of another relation, a path that
// reaches no relation or record; 54 no operator; 56 no "," between items; 58 no
// relation, or a relation opened read-only; 87 a relation the caller may not
// write, a key field of the index the relation is read by, a linked record
// without the edit right; the evaluator's errors.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"
#include "engine/storage/zemtable.h"

namespace zem {

// The list's relation (0 when none) and the position of its first item.
int RelationOfAssignmentList(const ShortStr& code, int& start);

// The item loop: stores each item's value into its field (fields carrying
// any of the forbidden flags refused). Errors are recorded as expression
// errors with their position.
void ApplyAssignments(const ShortStr& code, uint8_t forbidden, bool checkOnly, int16_t& status);

// Fills a cleared record of the list's relation and appends it; the
// relation's bit is cleared in mask. status: 0, the list's or the formulas'
// error, the lock failure (110) or the append's status.
void AppendWithAssignments(const ShortStr& code, bool checkOnly, TRelationMask& mask,
                           int16_t& status);

// Applies the list to the current record of its relation and writes it back
// (refresh: the other cursors refresh; caller: the cursor that writes).
void ReplaceWithAssignments(const ShortStr& code, bool checkOnly, bool refresh,
                            TRelationMask writable, int caller, int16_t& status);

// The statement compiler's check of an APPEND (append) or REPLACE list:
// the check-only run, answering 0 or the list's error.
int16_t CheckAssignmentListOnly(const ShortStr& code, bool append);

struct LanguageContext;
// Installs that check for the statement compiler.
void InstallAssignmentLists(LanguageContext& c);

}  // namespace zem
