// Field formulas: the calculated fields of a relation (flag 0x10) evaluated
// on its record buffer until the record stops changing, and the evaluation of
// an index key expression in the context of a relation.
//
// A relation's formulas are tokenized again at every evaluation with the
// relation as the primary one, in the order of the table file's formula
// blocks. A formula whose text does not tokenize is skipped (error 25 is
// reported) while the others run. The passes stop when no formula field's
// display text changed, or after as many passes as the relation has fields.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"
#include "engine/storage/zem00.h"

namespace zem {

struct LanguageContext;

// Start-up: record access evaluates formulas, key building evaluates key
// expressions through these.
void InstallFieldFormulas(LanguageContext& c);

// Evaluates relation h's formulas on its record buffer; with existing the
// formulas for new records only (flag 0x40) are left out. Answers 0 or the
// engine error that ended the evaluation: 16 when h cannot be made the
// primary relation, 110 when a lock gave way (h's link tree, the read locks of
// the tables the formulas read; nothing evaluated), 44 for a result its field does not take
// (recorded at position 255 with the formula text), or the evaluator's error. The primary relation
// and its state are the same afterwards.
int16_t EvaluateFieldFormulas(int h, bool existing);

// Whether the display text of a formula field differs between the record
// buffer of h and before (a record of h's length).
bool FormulaFieldsChanged(int h, const uint8_t* before);

// Tokenizes text with h as the primary relation and, with evaluate, runs it
// on h's record buffer into value (a 256-byte buffer; kind its value kind).
// A version-1 relation gets its storage form: a number as a 6-byte real in
// place, a text in the OEM code page. Answers the tokenizer's or the
// evaluator's error; an overflow counts as 0.
int16_t EvaluateOnRelation(int h, const ShortStr& text, uint8_t* value, int32_t& kind,
                           bool evaluate);

}  // namespace zem
