/*
 * Makes the text a grid column shows for a current record; trouble shows only as an empty text and
 * a status. ColumnText picks a reader by the first code: an expression is evaluated, a field is
 * formatted from its relation's record buffer, and a link path is followed to its last relation
 * and then read like a field. Positions in the token code count from 1, and width must be read
 * before decimals because each read moves the position.
 */
#include "engine/language/browser_column.h"

#include <string>

#include "engine/base/bytes.h"
#include "engine/base/dynstr.h"
#include "engine/language/language_context.h"
#include "engine/language/tokenizer.h"
#include "engine/language/tokens.h"
#include "engine/language/zem02.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

// Outside the code the answer is 0, so a missing relation or field number reads as 0, which
// FieldColumnText refuses.
uint8_t CodeAt(const ShortStr& code, int pos) {
  return pos >= 1 && pos <= code.len() ? code.at(pos) : 0;
}

// A format number: the written number plus 1, 0 when there is none.
int FormatNumber(const ShortStr& code, int& pos) {
  int16_t error = 0;
  return ReadWidthSuffix(code, pos, error);
}

ShortStr NumberText(double value, int decimals, int width) {
  std::string text = FixedText(value, decimals);
  if (int(text.size()) < width) text.insert(0, size_t(width) - text.size(), ' ');
  return ShortStr(text);
}

ShortStr ExpressionColumnText(const ShortStr& code, int16_t& lockStatus) {
  uint16_t position = 2;
  int16_t status = 0;
  int32_t kind = 0;
  uint8_t value[kValueBufferSize] = {};
  StoredExpressionScope stored;  // columns come with the browse format
  if (int16_t e = EvaluateExpressionCode(code, position, kRunMode, status, kind, value); e > 0) {
    // Only a lock failure is passed on; after another error the column is simply empty.
    if (e == kNetLockingError) lockStatus = e;
    return ShortStr();
  }
  int pos = position;
  if (CodeAt(code, pos) == ')') ++pos;
  const int width = FormatNumber(code, pos);
  int decimals = FormatNumber(code, pos);
  // Back from the format number to the written count: ":8:2" reads as 3 and becomes 2, while
  // absent decimals stay 0.
  if (decimals > 0) --decimals;
  if (kind == kValueNumber) return NumberText(ValueNumber(value), decimals, width);
  if (kind == kValueText) return ValueText(value);
  return ShortStr();
}

ShortStr LinkPathColumnText(const ShortStr& code, int16_t& lockStatus) {
  const int links = CodeAt(code, 2);
  // A path of n links takes 2 + 3 * (n + 1) codes, so one link needs at least 8. Shorter code or
  // more than 16 links is refused before the shared linkPath is written.
  if (links > 16 || 3 * links + 5 > code.len()) return ShortStr();
  auto& path = LanguageCtx().records.linkPath;
  for (int i = 0; i <= links; ++i) {
    int at = 3 + 3 * i;
    path[size_t(i)].relation = CodeAt(code, at);
    path[size_t(i)].field = int16_t(CodeAt(code, at + 1) | (CodeAt(code, at + 2) << 8));
  }
  int relation = 0, field = 0;
  int16_t status = 0;
  FollowLinkPath(links, relation, field, status);
  if (relation == 0) return ShortStr();
  // A path whose last link names no record shows nothing, not the record
  // the relation held before.
  ShortStr text = status == 0 ? FieldColumnText(code, 3 + 3 * links, lockStatus) : ShortStr();
  // Popped whatever the status was, and only after the text is made, since FieldColumnText reads
  // this relation's record.
  PopRelationState(relation);
  return text;
}

}  // namespace

ShortStr FieldColumnText(const ShortStr& code, int pos, int16_t& status) {
  const int h = CodeAt(code, pos);
  const int n = int16_t(CodeAt(code, pos + 1) | (CodeAt(code, pos + 2) << 8));
  pos += 3;
  TZemTable* tp = Relation(h);
  if (h == 0 || h > OpenRelationCount() || !tp || n < 1 || n > tp->fieldCount) return ShortStr();
  TZemTable& t = *tp;
  // The width is read only to reach the decimals behind it.
  FormatNumber(code, pos);
  const int decimals = FormatNumber(code, pos);
  t.recordBuffer.resize(size_t(std::max<int16_t>(t.recordLength, 0)));
  const uint8_t* record = t.recordBuffer.data();
  const uint8_t type = t.Field(n).TypeCode();
  // Decimals are still the number plus 1 here, so a written ":10:0" reads as 1 and differs from
  // absent decimals.
  if (type == kFieldLink || (type == kFieldFloat && decimals != 0)) {
    uint8_t area[kValueAreaSize + 8] = {};
    bool isNull = false;
    GetFieldRaw(n, record, area, t.version, t.Fields(), isNull);
    if (type == kFieldFloat) return NumberText(LoadDouble(area), decimals - 1, 0);
    auto linkText = LanguageCtx().records.procs.autoNumberLinkText;
    const int32_t id = LoadI32(area);
    if (id == 0 || !linkText) return ShortStr();
    return linkText(ResolvedLinkTarget(h, n), id, status);
  }
  return FormatFieldValue(t, n, record, t.Fields());
}

ShortStr ColumnText(int h, const ShortStr& code, int16_t& status) {
  (void)h;
  status = 0;
  if (code.empty()) return ShortStr();
  switch (code.at(1)) {
    case '(':
      return ExpressionColumnText(code, status);
    case tok::kField:
      return FieldColumnText(code, 2, status);
    case tok::kPath:
      return LinkPathColumnText(code, status);
    default:
      return ShortStr();
  }
}

}  // namespace zem
