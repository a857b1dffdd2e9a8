// Full-text queries: a small boolean language of word patterns evaluated into
// bit arrays over the record numbers of the indexed relation.
//
//   query     = and-chain { OR and-chain }
//   and-chain = term { AND term | NOT term | AND NOT term }
//   term      = "(" query ")" | pattern | nothing (selects no record)
//   pattern   = prefix of word characters, then word characters, "*", "?"
//
// A pattern is sought in the word relation's index 1 from its prefix on; every
// word it matches marks, through each link table's word index, the records
// that hold the word.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/wildcard.h"
#include "engine/storage/fulltext.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/records.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

// A bit array that frees its bytes.
class TBits {
 public:
  explicit TBits(int32_t bytes) { BitArrayInit(a_, bytes); }
  ~TBits() { BitArrayFree(a_); }
  TBits(const TBits&) = delete;
  TBits& operator=(const TBits&) = delete;
  TBitArray& operator*() { return a_; }

 private:
  TBitArray a_;
};

// Parses and evaluates in one pass: Query, AndChain and Term each consume text_ from pos_, which
// counts from 1, and leave the matching records in the caller's bit array. The first failure sets
// error_, and the loops stop on it.
class TQuery {
 public:
  TQuery(int t, int w, const ShortStr& text, int32_t filter,
         const std::array<int, kMaxFullTextLinkTables>& links, int32_t bytes)
      : t_(t), w_(w), text_(text), filter_(filter), links_(links), bytes_(bytes) {}

  // Evaluates the whole query into result; 0 or a negative result.
  int16_t Run(TBitArray& result) {
    TZemTable* wt = Relation(w_);
    if (!wt || !wt->hasAutoNumber || wt->autoNumberField == 0) return kFullTextNoAutoNumber;
    // Zero entries are unused places. The others are checked before any evaluation, so a bad link
    // table leaves the result empty.
    for (int l : links_) {
      if (l == 0) continue;
      TZemTable* lt = l <= OpenRelationCount() ? Relation(l) : nullptr;
      if (!lt || !lt->linkTable || !CarriesRecordNumbers(l)) return kFullTextBadLinkTable;
    }
    standard_ = IsStandardWordRelation(w_);
    // Pattern overwrites W's record buffer, key area and current index. The state is popped before
    // the error checks below, so each push gets its pop on the failing paths too.
    PushRelationState(w_);
    Query(result);
    PopRelationState(w_);
    if (error_ != 0) return error_;
    SkipBlanks();
    // Query simply stops at a character it cannot use. "a)" ends with pos_ at 2 and is refused
    // here.
    if (pos_ <= text_.len()) return kFullTextTrailingText;
    return 0;
  }

 private:
  static bool CarriesRecordNumbers(int l) {
    TIndexSlot* s = IndexSlot(l, 2);
    return s && KeyPartAt(s->description.data(), 2).type == kParentRecordType;
  }

  char Op(int i) const { return StorageCtx().fullText.operators[size_t(i)]; }
  bool At(char c) const { return pos_ <= text_.len() && text_.at(pos_) == uint8_t(c); }
  void SkipBlanks() {
    while (pos_ <= text_.len() && text_.at(pos_) == ' ') ++pos_;
  }

  // With the default operators "a,b+c" reads as (a AND b) OR c: the first chain takes "a,b" and
  // stops at "+".
  void Query(TBitArray& result) {
    AndChain(result);
    SkipBlanks();
    while (error_ == 0 && At(Op(1))) {
      ++pos_;
      TBits more(bytes_);
      AndChain(*more);
      BitArrayOr(result, *more);
      SkipBlanks();
    }
  }

  // Works strictly left to right, so "a,b-c" is (a AND b) without c. "a-b" and "a,-b" mean the
  // same. A leading NOT subtracts from an empty term, so "-b" selects nothing.
  void AndChain(TBitArray& result) {
    Term(result);
    while (error_ == 0) {
      SkipBlanks();
      bool negate;
      if (At(Op(0))) {
        ++pos_;
        SkipBlanks();
        negate = At(Op(2));
        if (negate) ++pos_;
      } else if (At(Op(2))) {
        ++pos_;
        negate = true;
      } else {
        return;
      }
      TBits term(bytes_);
      Term(*term);
      if (error_ != 0) return;
      negate ? BitArrayAndNot(result, *term) : BitArrayAnd(result, *term);
    }
  }

  void Term(TBitArray& result) {
    // An empty term returns with this cleared array: "a," therefore selects nothing, while "a+"
    // still selects a's records.
    BitArrayClearAll(result);
    SkipBlanks();
    if (At('(')) {
      ++pos_;
      Query(result);
      if (error_ != 0) return;
      SkipBlanks();
      if (!At(')')) {
        error_ = kFullTextOpenBracket;
        return;
      }
      ++pos_;
      return;
    }
    // "ab*c" gives prefix "ab" and tail "*c". A pattern that starts with a wildcard has an empty
    // prefix.
    ShortStr prefix, tail;
    while (pos_ <= text_.len() && IsWordChar(text_.at(pos_))) prefix += char(text_.at(pos_++));
    while (pos_ <= text_.len() &&
           (IsWordChar(text_.at(pos_)) || text_.at(pos_) == '*' || text_.at(pos_) == '?'))
      tail += char(text_.at(pos_++));
    if (prefix.empty() && tail.empty()) return;
    Pattern(prefix, tail, result);
  }

  // The word and its number at the index position of W's key area.
  bool WordAtKey(ShortStr& word, int32_t& number) {
    TZemTable& wt = *Relation(w_);
    std::vector<uint8_t> rec(size_t(std::max<int16_t>(wt.recordLength, 1)));
    // The key of a standard W holds both word and number, so no record is read; an index-only W
    // depends on this. Otherwise the key's first four bytes give the record to read.
    if (standard_) {
      KeyToRecord(w_, wt.keyArea.data(), rec.data(), 1);
    } else if (ReadRecordInto(w_, LoadI32(wt.keyArea.data()), rec.data(), nullptr, 0, 0) != 0) {
      return false;
    }
    TFieldValue v;
    GetFieldTyped(1, rec.data(), wt.Fields(), wt.version, v);
    word = v.text;
    number = LoadI32(rec.data() + FieldOffset(wt.Fields(), wt.autoNumberField));
    return true;
  }

  void Pattern(const ShortStr& prefix, const ShortStr& tail, TBitArray& result) {
    TZemTable& wt = *Relation(w_);
    TIndexSlot* s1 = IndexSlot(w_, 1);
    if (!s1) return;
    ClearRecordBuffer(w_);
    TFieldValue v;
    v.text = prefix;
    PutFieldTyped(1, wt.recordBuffer.data(), wt.Fields(), wt.version, v);
    std::array<uint8_t, kMaxKeyBytes> key{};
    // Record number 0 and an auto number of 0 place this key ahead of the stored keys of the same
    // word, so the seek does not skip one.
    BuildIndexKey(w_, 1, wt.recordBuffer.data(), key.data(), 0, s1->description.data());
    wt.keyArea = key;
    wt.currentIndex = 1;
    const ShortStr pattern = prefix + tail;
    // Upper bound for wildcard patterns: the scan ends at the first word sorting after the prefix
    // plus character 254. With an empty prefix there is no bound and the whole index is read.
    ShortStr upper = prefix;
    upper += char(254);
    for (uint8_t r = IndexSeekKey(w_, 1); r == 0; r = IndexStepNext(w_, 1)) {
      ShortStr word;
      int32_t number = 0;
      if (!WordAtKey(word, number)) continue;
      if (tail.empty() ? CompareStrGerman(word, prefix) > 0
                       : !prefix.empty() && CompareStrGerman(word, upper) > 0)
        break;
      // Words within the range can still fail the tail: "abd" lies in the range of "ab*c" but does
      // not match.
      if (!WildcardMatch(word, pattern)) continue;
      // The link tables add to the same array, so a record found through one of them is enough.
      for (int l : links_)
        if (l != 0) MarkWordRecords(l, number, filter_, result);
    }
  }

  int t_, w_;
  ShortStr text_;
  int32_t filter_;
  std::array<int, kMaxFullTextLinkTables> links_;
  int32_t bytes_;
  bool standard_ = false;
  int pos_ = 1;
  int16_t error_ = 0;
};

int32_t Evaluate(int t, int w, const ShortStr& query, TBitArray& bits, int32_t filter,
                 const std::array<int, kMaxFullTextLinkTables>& links, const ShortStr& operators,
                 const ShortStr& extraChars) {
  FullTextState& st = StorageCtx().fullText;
  // Any other length keeps the operators of the earlier query. "&|!" would make "&" AND, "|" OR
  // and "!" NOT.
  if (operators.len() == 3)
    for (int i = 0; i < 3; ++i) st.operators[size_t(i)] = char(operators.at(i + 1));
  st.extraWordChars = extraChars;
  BitArrayClearAll(bits);
  if (!Relation(t)) return kFullTextBadLinkTable;
  // Intermediate arrays take the byte count of the caller's array, so both sides of each bit
  // operation have the same size.
  TQuery q(t, w, query, filter, links, bits.byteCount);
  return q.Run(bits);
}

}  // namespace

bool MarkWordRecords(int link, int32_t wordNo, int32_t valueFilter, TBitArray& bits) {
  TZemTable* lt = Relation(link);
  TIndexSlot* s = IndexSlot(link, 2);
  if (!lt || !s || KeyPartAt(s->description.data(), 2).type != kParentRecordType) return false;
  const bool withValue = KeyPartAt(s->description.data(), 3).length >= 2;
  auto saved = lt->keyArea;
  std::array<uint8_t, kMaxKeyBytes> probe{};
  // Key layout: link record number at 0, word number at 4, T's record number at 8, occurrence
  // value at 12.
  StoreU32(probe.data() + 4, uint32_t(wordNo));
  // 0x8000 is -32768, the lowest int16, so the probe sorts before any occurrence of the word.
  if (withValue) StoreU16(probe.data() + 12, 0x8000);
  lt->keyArea = probe;
  for (uint8_t r = IndexSeekKey(link, 2); r == 0; r = IndexStepNext(link, 2)) {
    const uint8_t* k = lt->keyArea.data();
    // Keys are ordered by word number, so the first different number ends the word's run.
    if (LoadI32(k + 4) != wordNo) break;
    int16_t value = withValue ? LoadI16(k + 12) : 0;
    // The filter is a bit mask: 6 accepts value 2 and rejects 1, and 0 accepts everything. Without
    // a value part, value is 0 and a nonzero filter marks nothing.
    if (valueFilter == 0 || (value & valueFilter) != 0) BitArraySet(bits, LoadU32(k + 8));
  }
  lt->keyArea = saved;
  return true;
}

int32_t CountByFullText(int t, int w, const ShortStr& query, TBitArray& bits, int32_t valueFilter,
                        const std::array<int, kMaxFullTextLinkTables>& links,
                        const ShortStr& operators, const ShortStr& extraChars) {
  int32_t r = Evaluate(t, w, query, bits, valueFilter, links, operators, extraChars);
  return r != 0 ? r : BitArrayCount(bits);
}

int16_t MarkByFullText(int t, int w, const ShortStr& query, int32_t valueFilter,
                       const std::array<int, kMaxFullTextLinkTables>& links,
                       const ShortStr& operators, const ShortStr& extraChars) {
  TZemTable* tt = Relation(t);
  if (!tt) return kFullTextBadLinkTable;
  // One bit per record number 0..count.
  const int32_t count = std::max<int32_t>(tt->recordCount, 0);
  // Bit 0 is included though no record uses it: 7 records fit in one byte, 8 need two.
  TBits bits((count + 8) / 8);
  int32_t r = Evaluate(t, w, query, *bits, valueFilter, links, operators, extraChars);
  // Marks are replaced even when r is negative, and then show what was evaluated before the error:
  // "a)" marks a's records and still returns -204. Callers must check the result.
  RelationMarksClear(t);
  for (int32_t n = 1; n <= count; ++n)
    if (BitArrayTest(*bits, uint32_t(n))) RelationMarkAdd(t, n);
  return int16_t(r);
}

}  // namespace zem
