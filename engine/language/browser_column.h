// Browser columns: the text a browsing grid shows in one column for the
// current record of a relation. The host writes a column as "$n" (field n),
// a field name reached over links, or an expression in parentheses, each
// optionally followed by ":width:decimals"; the tokenizer turns that into
// token code, which is read here by its first code:
//   40 '('   expression, 41 ')', width, decimals
//   185      u8 relation, i16 field, width, decimals
//   254      u8 n, (n + 1) x {u8 relation, i16 field}, width, decimals
// Width and decimals are format numbers (':' and a constant, tokenizer.h),
// read as the number plus 1, 0 when absent.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

namespace zem {

// The text of the column for relation h's current record; empty for an
// empty or unusable column. Reports nothing. status: 0, or 110 when a lock
// the text needs gave way (the text is empty and stands for nothing).
ShortStr ColumnText(int h, const ShortStr& code, int16_t& status);

// The text of the field reference at pos (relation, field, width, decimals);
// status as for ColumnText.
ShortStr FieldColumnText(const ShortStr& code, int pos, int16_t& status);

}  // namespace zem
