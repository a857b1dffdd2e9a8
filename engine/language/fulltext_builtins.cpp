// The full-text routines behind the macro language's ScanRecs, ScanRec and
// MarkTable, and the table clearing of the built-ins with which the full-text
// index empties its word relation and link table.
#include "engine/language/fulltext_builtins.h"

#include <array>

#include "engine/language/builtins_tables.h"
#include "engine/language/language_context.h"
#include "engine/storage/fulltext.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

// The optional arguments in their order: a the exclusion fields, limit the
// flush limit, b the stop-word file, c the options, d the maximum
// occurrences, e the value field (visible ordinal), f the extra word
// characters.
int32_t ScanRecords(const TFullTextScanArgs& a) {
  return BuildFullTextIndex(a.r, a.fields, a.l, nullptr, a.a, a.limit, uint16_t(a.c), a.b, a.d, a.e,
                            a.f, a.w);
}

int32_t ScanRecord(const TFullTextScanArgs& a) {
  return UpdateFullTextForRecord(a.r, a.fields, a.l, uint16_t(a.c), a.b, a.d, a.e, a.f, a.w);
}

// a the operator characters, b the extra word characters, c the value
// filter. The number of records marked, or the query's negative result.
int32_t MarkTable(const TFullTextMarkArgs& a) {
  std::array<int, kMaxFullTextLinkTables> links{};
  for (int i = 0; i < kMaxFullTextLinkTables; ++i) links[size_t(i)] = a.numbers[i];
  int16_t result = MarkByFullText(a.r, a.w, a.pattern, a.c, links, a.a, a.b);
  return result != 0 ? result : RelationMarkCount(a.r);
}

int16_t ClearTable(int h) {
  return ClearRelationTable(h);
}

}  // namespace

void InstallFullTextBuiltins(LanguageContext& c) {
  TFullTextProcs& p = FullTextProcs();
  p.scanRecords = ScanRecords;
  p.scanRecord = ScanRecord;
  p.markTable = MarkTable;
  c.fullText.procs.clearRelation = ClearTable;
  c.fullText.procs.projectDirectory = [] { return LanguageCtx().hostProcs.projectDirectory; };
}

}  // namespace zem
