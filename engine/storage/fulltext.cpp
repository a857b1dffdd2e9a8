// Full-text index: the word splitter with its HTML handling, the HTML text
// operations, stop words, and building and updating the index.
//
// A build, in steps:
//  1. Locks: W and R for writing, T for reading. Stop words loaded.
//  2. Option "continue": W's words into the tree with their numbers (from
//     index 1 for a standard W, else from its records); the next word number
//     is W's auto-number counter, else 1.
//  3. Unless "no record scan": R emptied and its index 2 made a relation index
//     carrying T's record number and the occurrence value; every record of T
//     split into the tree (exclusion fields first); the collected occurrences
//     flushed into R whenever the memory counter passes the flush limit.
//  4. When a word changed (or with "no record scan"): W emptied and written
//     anew in tree order with index 1 (and, unless index-only, index 0 and the
//     further indexes).
#include "engine/storage/fulltext.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/base/linelist.h"
#include "engine/base/lowfiles.h"
#include "engine/base/wildcard.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"
#include "platform/codepage.h"
#include "platform/paths.h"

namespace zem {

namespace {

FullTextState& S() {
  return StorageCtx().fullText;
}

constexpr int kFileLineWidth = 128;
constexpr int64_t kDefaultFlushLimit = 1000000;
constexpr int kOccurrenceCost = 16;
constexpr int16_t kErrNotAllowed = 36;

// Where ended words go while splitting.
struct TSplitTarget {
  TFullTextWordTree* tree = nullptr;
  TFullTextWordSet* set = nullptr;
  int32_t recordNo = 0;
  int32_t recordId = 0;
};
TSplitTarget gTarget;

void EndWord() {
  FullTextState& st = S();
  if (!st.word.empty() && !IsStopWord(st.word)) {
    if (gTarget.set) {
      gTarget.set->insert(st.word);
    } else if (gTarget.tree) {
      InsertWord(*gTarget.tree, st.word, {gTarget.recordNo, gTarget.recordId, st.occurrenceValue});
    }
  }
  st.word.clear();
}

void Split(std::string_view text, bool end) {
  FullTextState& st = S();
  const bool html = (st.options & kFullTextHtml) != 0;
  for (char ch : text) {
    uint8_t c = uint8_t(ch);
    switch (st.splitState) {
      case 1:
        if (c == '<' && html) {
          st.splitState = 2;
        } else if (IsWordChar(c)) {
          st.word.clear();
          st.word += char(c);
          st.splitState = 0;
        } else if (c == '&' && html) {
          st.entity.clear();
          st.splitState = 3;
        }
        break;
      case 0:
        if (IsWordChar(c)) {
          st.word += char(c);
        } else if (c == '&' && html) {
          st.entity.clear();
          st.splitState = 3;
        } else {
          EndWord();
          st.splitState = (c == '<' && html) ? 2 : 1;
        }
        break;
      case 2:
        if (c == '>') st.splitState = 1;
        break;
      default:  // 3: in an entity
        if (IsWordLetter(c)) {
          st.entity += char(c);
        } else if (c == ';') {
          uint8_t d = DecodeHtmlEntities(st.entity);
          if (IsWordChar(d)) {
            st.word += char(d);
            st.splitState = 0;
          } else {
            EndWord();
            st.splitState = 1;
          }
        }
        break;
    }
  }
  if (end) {
    // A word before an entity left open at the field's end counts as well.
    if (st.splitState == 0 || st.splitState == 3) EndWord();
    if (st.splitState != 2) st.splitState = 1;
  }
}

// Code points that code page 1252 holds, as its byte; else '?'.
uint8_t CodePointToAnsi(uint32_t cp) {
  if (cp >= 1 && cp <= 255) return uint8_t(cp);
  if (cp == 0 || cp > 0x10FFFF) return '?';
  std::string utf8;
  if (cp < 0x800) {
    utf8 += char(0xC0 | (cp >> 6));
    utf8 += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    utf8 += char(0xE0 | (cp >> 12));
    utf8 += char(0x80 | ((cp >> 6) & 0x3F));
    utf8 += char(0x80 | (cp & 0x3F));
  } else {
    return '?';
  }
  std::string ansi = platform::Utf8ToCp1252(utf8, '?');
  return ansi.size() == 1 ? uint8_t(ansi[0]) : uint8_t('?');
}

bool NameIs(const ShortStr& name, const char* pattern) {
  return CompareStrGerman(name, ShortStr(pattern)) == 0;
}

// "?suffix": any one first character, the suffix without regard to case.
bool FirstPlus(const ShortStr& name, const char* suffix) {
  return WildcardMatch(name, ShortStr(std::string("?") + suffix));
}

uint8_t Pick(uint8_t first, std::string_view from, const uint8_t* to) {
  size_t i = from.find(char(first));
  return i == std::string_view::npos ? first : to[i];
}

}  // namespace

// ---- characters and entities ----

bool IsWordLetter(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  switch (c) {
    case 138:
    case 140:
    case 154:
    case 156:
    case 159:
    case 181:
      return true;
    default:
      return (c >= 192 && c <= 214) || (c >= 216 && c <= 246) || c >= 248;
  }
}

bool IsWordChar(uint8_t c) {
  if (IsWordLetter(c)) return true;
  const ShortStr& extra = S().extraWordChars;
  return c != 0 && std::memchr(extra.data(), c, size_t(extra.len())) != nullptr;
}

uint8_t DecodeHtmlEntities(const ShortStr& name) {
  std::string_view v = name.view();
  if (v.size() >= 2 && v[0] == '#' &&
      std::all_of(v.begin() + 1, v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint32_t cp = 0;
    for (char c : v.substr(1)) {
      cp = cp * 10 + uint32_t(c - '0');
      if (cp > 0x10FFFF) return '?';
    }
    return CodePointToAnsi(cp);
  }
  const uint8_t first = v.empty() ? 0 : uint8_t(v[0]);
  if (FirstPlus(name, "uml")) {
    static const uint8_t to[] = {196, 214, 220, 228, 246, 252};
    return Pick(first, "AOUaou", to);
  }
  if (FirstPlus(name, "ring")) {
    static const uint8_t to[] = {197, 229};
    return Pick(first, "Aa", to);
  }
  if (FirstPlus(name, "slash")) {
    static const uint8_t to[] = {216, 248, 162};
    return Pick(first, "Ooc", to);
  }
  if (FirstPlus(name, "tilde")) {
    static const uint8_t to[] = {209, 241};
    return Pick(first, "Nn", to);
  }
  // The ligatures have two letters in front.
  if (v.size() >= 4 && WildcardMatch(name, ShortStr("*lig"))) {
    std::string_view two = v.substr(0, v.size() - 3);
    if (two == "AE") return 198;
    if (two == "ae") return 230;
    if (two == "sz") return 223;
    return first;
  }
  if (FirstPlus(name, "acute")) {
    static const uint8_t to[] = {193, 201, 205, 211, 218, 225, 233, 237, 243, 250};
    return Pick(first, "AEIOUaeiou", to);
  }
  if (FirstPlus(name, "grave")) {
    static const uint8_t to[] = {192, 200, 204, 210, 217, 224, 232, 236, 242, 249};
    return Pick(first, "AEIOUaeiou", to);
  }
  if (FirstPlus(name, "circ")) {
    static const uint8_t to[] = {194, 202, 206, 212, 219, 226, 234, 238, 244, 251};
    return Pick(first, "AEIOUaeiou", to);
  }
  if (NameIs(name, "copy")) return 169;
  if (NameIs(name, "amp")) return '&';
  if (NameIs(name, "quot")) return '"';
  if (NameIs(name, "lt")) return '<';
  if (NameIs(name, "gt")) return '>';
  if (NameIs(name, "reg")) return 174;
  if (NameIs(name, "trade")) return 153;
  if (NameIs(name, "nbsp")) return ' ';
  return '?';
}

ShortStr StripHtml(const ShortStr& text) {
  std::string_view v = text.view();
  ShortStr out;
  size_t i = 0;
  while (i < v.size()) {
    char c = v[i];
    if (c == '<') {
      size_t close = v.find('>', i + 1);
      if (close == std::string_view::npos) break;
      i = close + 1;
    } else if (c == '&' && i + 1 < v.size() && v[i + 1] != ' ') {
      size_t semi = v.find(';', i + 1);
      size_t stop = semi == std::string_view::npos ? v.size() : semi;
      std::string_view name = v.substr(i + 1, stop - i - 1);
      uint8_t d = DecodeHtmlEntities(ShortStr(name));
      if (d == '?') {
        out += v.substr(i, (semi == std::string_view::npos ? stop : stop + 1) - i);
      } else {
        out += char(d);
      }
      i = semi == std::string_view::npos ? v.size() : semi + 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

int16_t StripHtmlInMemo(int h, int n) {
  TZemTable* t = Relation(h);
  if (!t || n < 1 || n > t->fieldCount || t->Field(n).TypeCode() != kFieldMemo) return 0;
  int32_t block = MemoFieldBlock(*t, n);
  if (block == 0) return 0;
  TLineNode* lines = nullptr;
  if (!ReadMemo(h, block, lines)) {
    FreeLineList(lines);
    return 0;
  }
  bool changed = false;
  TLineNode* stripped = nullptr;
  for (TLineNode* l = lines; l; l = l->next) {
    ShortStr line(LineNodeText(l));
    ShortStr s = StripHtml(line);
    changed = changed || !(s == line);
    AppendLineNode(stripped, s.view(), l->endKind);
  }
  FreeLineList(lines);
  if (!changed) {
    FreeLineList(stripped);
    return 0;
  }
  std::vector<uint8_t> old(t->recordBuffer);
  int16_t status = WriteMemo(h, n, block, stripped);
  FreeLineList(stripped);
  if (status != 0) return status;
  PutMemoFieldBlock(*t, n, block);
  if (t->currentRecord < 1) return 0;
  bool keysChanged = false;
  return UpdateRelationRecord(h, old.data(), keysChanged, 0, false, true, false);
}

ShortStr EscapeHtmlText(const ShortStr& text, const ShortStr& kept) {
  auto entity = StorageCtx().zemutils.procs.CharToHtmlEntity;
  ShortStr out;
  for (char c : text.view()) {
    if (!entity || kept.view().find(c) != std::string_view::npos)
      out += c;
    else
      out += entity(uint8_t(c));
  }
  return out;
}

// ---- stop words ----

void LoadStopWords(const ShortStr& fileName) {
  FullTextState& st = S();
  st.stopWords.clear();
  if (fileName.empty()) return;
  TLineNode* lines = nullptr;
  if (LoadTextLines(fileName, lines, false, ShortStr::kMax) == 0) {
    for (TLineNode* l = lines; l && int(st.stopWords.size()) < kMaxStopWords; l = l->next)
      st.stopWords.emplace_back(LineNodeText(l));
  }
  FreeLineList(lines);
  std::sort(st.stopWords.begin(), st.stopWords.end(), TGermanLess());
}

bool IsStopWord(const ShortStr& word) {
  const auto& w = S().stopWords;
  return std::binary_search(w.begin(), w.end(), word, TGermanLess());
}

void FreeStopWords() {
  S().stopWords.clear();
}

// ---- the splitter ----

void InsertWord(TFullTextWordTree& tree, const ShortStr& word, const TFullTextOccurrence& o) {
  FullTextState& st = S();
  if (st.exclusions && st.exclusions->count(word) != 0) return;
  auto it = tree.find(word);
  bool fresh = false;
  if (it == tree.end()) {
    if (st.options & kFullTextNoNewWords) return;
    it = tree.emplace(word, TFullTextWord{}).first;
    it->second.number = st.nextWordNumber++;
    fresh = true;
    st.rewriteWords = true;
  }
  TFullTextWord& node = it->second;
  if (st.maxOccurrences > 0 && node.count > st.maxOccurrences) {
    node.occurrences.clear();
    node.occurrences.shrink_to_fit();
    return;
  }
  if (!node.occurrences.empty() && node.occurrences.back().recordNo == o.recordNo) return;
  node.occurrences.push_back(o);
  ++node.count;
  st.memoryCounter += kOccurrenceCost;
  // Without new words the counts in W stay as they are.
  if (st.countField && !fresh && (st.options & kFullTextNoNewWords) == 0) st.rewriteWords = true;
}

void SplitWords(TFullTextWordTree& tree, std::string_view text, int32_t recordNo, bool end,
                int32_t recordId) {
  TSplitTarget saved = gTarget;
  gTarget = {&tree, nullptr, recordNo, recordId};
  Split(text, end);
  gTarget = saved;
}

void SplitWordsInto(TFullTextWordSet& set, std::string_view text, bool end) {
  TSplitTarget saved = gTarget;
  gTarget = {nullptr, &set, 0, 0};
  Split(text, end);
  gTarget = saved;
}

// ---- files named by fields ----

std::string ResolveIndexedFile(int h, const ShortStr& name) {
  namespace fs = std::filesystem;
  TZemTable* t = Relation(h);
  std::string given = platform::NormalizeStoredPath(platform::Cp1252ToUtf8(name.view()));
  if (given.empty()) return {};
  std::vector<std::string> roots;
  if (t && !t->directory.empty()) roots.push_back(platform::Cp1252ToUtf8(t->directory.view()));
  if (S().procs.projectDirectory) {
    ShortStr p = S().procs.projectDirectory();
    if (!p.empty()) roots.push_back(platform::Cp1252ToUtf8(p.view()));
  }
  for (const std::string& r : S().extraFileRoots) roots.push_back(r);
  std::error_code ec;
  for (const std::string& r : roots) {
    fs::path root = fs::weakly_canonical(fs::absolute(platform::NormalizeStoredPath(r), ec), ec);
    if (ec || root.empty()) continue;
    // An absolute name must lie in a root already; a relative one is taken
    // against each root in turn.
    fs::path candidate = given[0] == '/' ? fs::path(given) : root / given;
    candidate = fs::weakly_canonical(platform::ResolveExistingPath(candidate.string()), ec);
    if (ec) continue;
    auto [r_end, c_it] =
        std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
    if (r_end != root.end() || c_it == candidate.end()) continue;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return {};
}

// ---- field texts ----

namespace {

// Splits the text of field n of relation h's current record. Answers 0, or
// 110 when a memo's region cannot be had: its words are not known, and the
// record must not be taken as one without words.
int16_t IndexFieldWords(int h, int n) {
  TZemTable& t = *Relation(h);
  if (n < 1 || n > t.fieldCount || t.recordBuffer.size() < size_t(t.recordLength)) return 0;
  const TFieldDescriptor& f = t.Field(n);
  if (!f.Stored()) return 0;
  auto splitLines = [](TLineNode* lines) {
    for (TLineNode* l = lines; l; l = l->next)
      Split(LineNodeText(l), !(l->endKind == kLineEndNone && l->next));
  };
  if (f.TypeCode() == kFieldMemo) {
    int32_t block = MemoFieldBlock(t, n);
    if (block == 0) return 0;
    TLineNode* lines = nullptr;
    bool read = ReadMemo(h, block, lines);
    if (read) splitLines(lines);
    FreeLineList(lines);
    return !read && MemoStatus() == kNetLockingError ? kNetLockingError : 0;
  }
  ShortStr text = FormatFieldValue(t, n, t.recordBuffer.data(), t.Fields());
  if (f.TypeCode() == kFieldString && text.len() > 0 && text.at(1) == '#') {
    std::string path = ResolveIndexedFile(h, ShortStr(text.view().substr(1)));
    if (path.empty()) return 0;
    TLineNode* lines = nullptr;
    if (LoadTextLines(ShortStr(platform::Utf8ToCp1252(path)), lines, false, kFileLineWidth) == 0)
      splitLines(lines);
    FreeLineList(lines);
    return 0;
  }
  Split(text.view(), true);
  return 0;
}

// Splits every reference of a field list (token code) for t's current record.
// False when the list holds something other than references and ",", or
// when a field's words cannot be read (status is then that error, else 0).
bool IndexFieldList(int t, const ShortStr& code, int16_t& status) {
  status = 0;
  int pos = 1;
  const int len = code.len();
  auto u16 = [&](int at) { return int16_t(code.at(at) | (code.at(at + 1) << 8)); };
  while (pos <= len) {
    uint8_t tok = code.at(pos);
    if (tok == 185) {
      if (pos + 3 > len) return false;
      int rel = code.at(pos + 1);
      int field = u16(pos + 2);
      pos += 4;
      if (rel == t && (status = IndexFieldWords(t, field)) != 0) return false;
    } else if (tok == 254) {
      if (pos + 1 > len) return false;
      int links = code.at(pos + 1);
      if (pos + 1 + 3 * (links + 1) > len || links >= int(StorageCtx().records.linkPath.size()))
        return false;
      auto& path = StorageCtx().records.linkPath;
      for (int i = 0; i <= links; ++i) {
        int at = pos + 2 + 3 * i;
        path[size_t(i)] = {code.at(at), u16(at + 1)};
      }
      pos += 2 + 3 * (links + 1);
      int relation = 0, field = 0;
      int16_t followed = 0;
      FollowLinkPath(links, relation, field, followed);
      if (followed == kNetLockingError) {
        // The linked record's words are not known, not missing.
        status = kNetLockingError;
        return false;
      }
      if (relation != 0) {
        if (followed == 0 && Relation(relation)->currentRecord != 0)
          status = IndexFieldWords(relation, field);
        PopRelationState(relation);
        if (status != 0) return false;
      }
    } else {
      return false;
    }
    if (pos > len) break;
    if (code.at(pos) != ',') return false;
    ++pos;
  }
  return true;
}

// ---- the tables ----

int32_t ReadAutoNumberCounter(TZemTable& t) {
  uint8_t b[4];
  if (t.tableFile && t.headerLength >= 4 &&
      ReadPoolBlock(*t.tableFile, t.headerLength - 4, 4, 0, b) == 0)
    t.autoNumberCounter = LoadI32(b);
  return t.autoNumberCounter;
}

void WriteAutoNumberCounter(TZemTable& t, int32_t counter) {
  t.autoNumberCounter = counter;
  if (!t.tableFile || t.headerLength < 4) return;
  uint8_t b[4];
  StoreU32(b, uint32_t(counter));
  WritePoolBlock(*t.tableFile, t.headerLength - 4, 4, 0, b);
}

// Empties a relation (records, memo and blob files, indexes, auto-number
// counter) through the table clearing of the macro language.
int16_t EmptyRelation(int h) {
  auto clear = S().procs.clearRelation;
  return clear ? clear(h) : int16_t(kErrNotAllowed);
}

using TKey = std::array<uint8_t, kMaxKeyBytes>;

// Keys in index order into slot: the first n (half a page), then again and
// again n held back, n + 1 inserted, the held-back ones last first. Pages
// fill better than with plain ascending inserts.
bool InsertKeysSorted(int h, int slot, std::vector<TKey>& keys) {
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s || !EnsureIndexOpen(h, slot, false) || !s->tree) return keys.empty();
  const uint8_t* d = s->description.data();
  const bool oem = Relation(h)->version < 2;
  std::stable_sort(keys.begin(), keys.end(), [&](const TKey& a, const TKey& b) {
    return CompareIndexKeys(a.data(), b.data(), d, oem);
  });
  TZemTable& t = *Relation(h);
  auto saved = t.keyArea;
  bool ok = true;
  auto insert = [&](const TKey& k) {
    t.keyArea = k;
    if (IndexInsertKey(h, slot) == 2) ok = false;
    return ok;
  };
  const size_t n = std::max<size_t>(s->tree->h.n, 1);
  size_t i = 0;
  for (; i < keys.size() && i < n; ++i)
    if (!insert(keys[i])) break;
  while (ok && i < keys.size()) {
    size_t asideFrom = i, asideTo = std::min(keys.size(), i + n);
    i = asideTo;
    size_t runTo = std::min(keys.size(), i + n + 1);
    for (; ok && i < runTo; ++i) insert(keys[i]);
    for (size_t j = asideTo; ok && j > asideFrom; --j) insert(keys[j - 1]);
  }
  t.keyArea = saved;
  return ok;
}

bool Dropped(const TFullTextWord& w) {
  int32_t max = S().maxOccurrences;
  return max > 0 && w.count >= max;
}

void PutI32Field(TZemTable& t, int n, int32_t v) {
  StoreU32(t.recordBuffer.data() + FieldOffset(t.Fields(), n), uint32_t(v));
}

// Writes the collected occurrences into R and frees them.
void FlushOccurrences(TFullTextWordTree& tree, int r) {
  TZemTable& rt = *Relation(r);
  const bool indexOnly = (S().options & kFullTextIndexOnly) != 0;
  std::vector<TKey> words, records;
  int32_t recNo = rt.recordCount;
  for (auto& [word, node] : tree) {
    if (!Dropped(node)) {
      for (auto o = node.occurrences.rbegin(); o != node.occurrences.rend(); ++o) {
        ++recNo;
        if (!indexOnly) {
          ClearRecordBuffer(r);
          PutI32Field(rt, 1, o->recordId);
          PutI32Field(rt, 2, node.number);
          rt.recordCount = recNo - 1;
          WriteRelationRecord(r, recNo);
        }
        TKey k{};
        StoreU32(k.data(), uint32_t(recNo));
        StoreU32(k.data() + 4, uint32_t(node.number));
        StoreU32(k.data() + 8, uint32_t(o->recordNo));
        StoreU16(k.data() + 12, uint16_t(o->value));
        words.push_back(k);
        if (!indexOnly) {
          TKey k1{};
          StoreU32(k1.data(), uint32_t(recNo));
          StoreU32(k1.data() + 4, uint32_t(o->recordId));
          records.push_back(k1);
        }
      }
    }
    node.occurrences.clear();
    node.occurrences.shrink_to_fit();
  }
  rt.recordCount = recNo;
  InsertKeysSorted(r, 2, words);
  if (!indexOnly) InsertKeysSorted(r, 1, records);
}

// W's words into the tree, without occurrences.
// The stored counts are kept only when no record scan follows: a scan counts
// every record again.
void LoadWords(int w, bool standard, TFullTextWordTree& tree) {
  TZemTable& wt = *Relation(w);
  const bool countField = S().countField && (S().options & kFullTextNoRecordScan) != 0;
  std::vector<uint8_t> record(size_t(std::max<int16_t>(wt.recordLength, 1)));
  auto add = [&](const uint8_t* rec, bool withCount) {
    TFieldValue v;
    GetFieldTyped(1, rec, wt.Fields(), wt.version, v);
    TFullTextWord node;
    node.number = LoadI32(rec + FieldOffset(wt.Fields(), wt.autoNumberField));
    if (withCount && countField) node.count = LoadI16(rec + FieldOffset(wt.Fields(), 2));
    tree.emplace(v.text, std::move(node));
  };
  if (standard) {
    auto saved = wt.keyArea;
    for (uint8_t r = IndexSeekFirst(w, 1); r == 0; r = IndexStepNext(w, 1)) {
      int32_t n = LoadI32(wt.keyArea.data());
      if (wt.recordCount > 0 && ReadRecordInto(w, n, record.data(), nullptr, 0, 0) == 0) {
        add(record.data(), true);
      } else {
        KeyToRecord(w, wt.keyArea.data(), record.data(), 1);
        add(record.data(), false);
      }
      NetKeepAliveSometimes();
    }
    wt.keyArea = saved;
    return;
  }
  for (int32_t n = 1; n <= wt.recordCount; ++n) {
    if (ReadRecordInto(w, n, record.data(), nullptr, 0, 0) == 0) add(record.data(), false);
    NetKeepAliveSometimes();
  }
}

// Empties W and writes the tree's words into it. 0 or the clearing's status.
int16_t RewriteWords(int w, TFullTextWordTree& tree, bool indexOnlyW) {
  FullTextState& st = S();
  TZemTable& wt = *Relation(w);
  if (int16_t status = EmptyRelation(w)) return status;
  WriteAutoNumberCounter(wt, st.nextWordNumber);
  TIndexSlot* s1 = IndexSlot(w, 1);
  std::vector<TKey> byWord, byNumber;
  int32_t recNo = 0;
  for (const auto& [word, node] : tree) {
    if (Dropped(node)) continue;
    ++recNo;
    ClearRecordBuffer(w);
    TFieldValue v;
    v.text = word;
    int size = wt.Field(1).StoredSize();
    if (v.text.len() > size - 1) v.text.setLen(std::max(size - 1, 0));
    PutFieldTyped(1, wt.recordBuffer.data(), wt.Fields(), wt.version, v);
    if (st.countField) {
      TFieldValue c;
      c.number = node.count;
      PutFieldTyped(2, wt.recordBuffer.data(), wt.Fields(), wt.version, c);
    }
    PutI32Field(wt, wt.autoNumberField, node.number);
    if (!indexOnlyW) {
      wt.recordCount = recNo - 1;
      WriteRelationRecord(w, recNo);
    }
    if (s1) {
      TKey k{};
      BuildIndexKey(w, 1, wt.recordBuffer.data(), k.data(), recNo, s1->description.data());
      byWord.push_back(k);
    }
    TKey k0{};
    StoreU32(k0.data(), uint32_t(recNo));
    StoreU32(k0.data() + 4, uint32_t(node.number));
    byNumber.push_back(k0);
  }
  wt.recordCount = recNo;
  InsertKeysSorted(w, 1, byWord);
  WriteRecordCount(w);
  if ((st.options & kFullTextIndexOnly) == 0) {
    InsertKeysSorted(w, 0, byNumber);
    for (int slot = 2; slot <= wt.indexCount && slot <= kMaxIndexSlot; ++slot) {
      StorageCtx().indexes.opStatus = 0;
      if (IndexSlot(w, slot) && !BuildIndex(w, slot, true, false, 0, NoProgress) &&
          StorageCtx().indexes.opStatus == kNetLockingError)
        return kNetLockingError;
    }
  }
  return 0;
}

// The field number of a visible-field ordinal when it is an int16 field.
int ValueFieldNo(int t, int ordinal) {
  if (ordinal < 1) return 0;
  int n = VisibleFieldToFieldNo(t, ordinal);
  if (!IsValidFieldNo(t, n) || FieldTypeOf(t, n) != kFieldInteger) return 0;
  return n;
}

int16_t ValueOfRecord(TZemTable& t, int valueNo) {
  if (valueNo == 0) return 0;
  return LoadI16(t.recordBuffer.data() + FieldOffset(t.Fields(), valueNo));
}

int32_t IdOfRecord(TZemTable& t) {
  if (!t.hasAutoNumber || t.autoNumberField == 0) return 0;
  return LoadI32(t.recordBuffer.data() + FieldOffset(t.Fields(), t.autoNumberField));
}

// The settings a build or an update shares, and its locks (the write locks
// of W and R, the read lock of T); undone at the end. Held() false: a lock
// gave way (error 110 reported), none is held and nothing may be done.
class TFullTextRun {
 public:
  TFullTextRun(int t, int r, int w, uint16_t options, const ShortStr& stopWords, int32_t max,
               const ShortStr& extra)
      : t_(t), r_(r), w_(w) {
    FullTextState& st = S();
    LoadStopWords(stopWords);
    st.rewriteWords = false;
    st.splitState = 1;
    st.word.clear();
    st.exclusions = nullptr;
    held_ = NetLockWrite(w);
    if (held_ && !NetLockWrite(r)) {
      NetUnlockWrite(w);
      held_ = false;
    }
    if (held_ && !NetLockRead(t)) {
      NetUnlockWrite(r);
      NetUnlockWrite(w);
      held_ = false;
    }
    st.maxOccurrences = max;
    st.options = options;
    st.extraWordChars = extra;
    st.memoryCounter = 0;
    TZemTable& wt = *Relation(w);
    st.countField = wt.fieldCount > 2 && wt.Field(2).TypeCode() == kFieldInteger;
    PushRelationState(t);
  }
  ~TFullTextRun() {
    PopRelationState(t_);
    if (held_) {
      NetUnlockRead(t_);
      NetUnlockWrite(r_);
      NetUnlockWrite(w_);
    }
    FreeStopWords();
    S().exclusions = nullptr;
  }
  TFullTextRun(const TFullTextRun&) = delete;
  TFullTextRun& operator=(const TFullTextRun&) = delete;
  bool Held() const { return held_; }

 private:
  int t_, r_, w_;
  bool held_ = false;
};

int16_t NoBuildProgress(int32_t, int32_t) {
  return 0;
}

}  // namespace

bool IsStandardWordRelation(int w) {
  TZemTable* t = Relation(w);
  if (!t || !t->hasAutoNumber || t->fieldCount < 1) return false;
  TIndexSlot* s = IndexSlot(w, 1);
  if (!s || !EnsureIndexOpen(w, 1, false)) return false;
  const uint8_t* d = s->description.data();
  TKeyPart p1 = KeyPartAt(d, 1), p2 = KeyPartAt(d, 2), p3 = KeyPartAt(d, 3);
  return p1.field == 1 && p1.type == kFieldString && p1.length == t->Field(1).StoredSize() &&
         p2.type == kFieldAutoNumber && p2.FieldNo() == t->autoNumberField && p3.field == 0;
}

int32_t BuildFullTextIndex(int t, const ShortStr& fieldList, int r, TFullTextProgress progress,
                           const ShortStr& exclusionList, int32_t flushLimit, uint16_t options,
                           const ShortStr& stopWordFile, int32_t maxOccurrences, int valueField,
                           const ShortStr& extraChars, int w) {
  if (!Relation(t) || !Relation(r) || !Relation(w)) return -17;
  if (!progress) progress = NoBuildProgress;
  FullTextState& st = S();
  const bool standard = IsStandardWordRelation(w);
  const bool scan = (options & kFullTextNoRecordScan) == 0;
  const bool indexOnlyW = (options & kFullTextIndexOnly) && standard && scan;
  TFullTextRun run(t, r, w, options, stopWordFile, maxOccurrences, extraChars);
  if (!run.Held()) return -kNetLockingError;
  TZemTable& tt = *Relation(t);
  TZemTable& rt = *Relation(r);
  TZemTable& wt = *Relation(w);
  const int64_t limit = flushLimit > 0 ? flushLimit : kDefaultFlushLimit;

  TFullTextWordTree tree;
  if (options & kFullTextContinue) {
    LoadWords(w, standard, tree);
    st.nextWordNumber = ReadAutoNumberCounter(wt);
  } else {
    st.nextWordNumber = 1;
  }

  int32_t result = 0, total = 0;
  if (scan) {
    tt.accessMode = kAccessRecordOrder;
    const int valueNo = ValueFieldNo(t, valueField);
    int16_t status = EmptyRelation(r);
    if (status != 0) return -status;
    StorageCtx().indexes.opStatus = 0;
    if (!BuildIndex(r, 2, true, true, 1, NoProgress)) {
      // The build's own lock gave way: the lock error, not a file that could not be made.
      return StorageCtx().indexes.opStatus == kNetLockingError ? -kNetLockingError : -4;
    }
    const int32_t count = std::max<int32_t>(tt.recordCount, 0);
    const int32_t step = std::max<int32_t>(count / 100, 1);
    total = int32_t(std::min<int64_t>(int64_t(count) + 2 * step, INT32_MAX));
    progress(0, total);
    for (int32_t n = 1; n <= count; ++n) {
      NetKeepAliveSometimes();
      if (n % step == 0) progress(n, total);
      tt.currentRecord = n;
      if (ReadRelationRecord(t, n) != 0) continue;
      st.occurrenceValue = ValueOfRecord(tt, valueNo);
      const int32_t id = IdOfRecord(tt);
      TFullTextWordSet exclusions;
      TSplitTarget saved = gTarget;
      gTarget = {nullptr, &exclusions, n, id};
      int16_t unread = 0;
      bool ok = IndexFieldList(t, exclusionList, unread);
      if (ok) {
        st.exclusions = exclusions.empty() ? nullptr : &exclusions;
        gTarget = {&tree, nullptr, n, id};
        ok = IndexFieldList(t, fieldList, unread);
        st.exclusions = nullptr;
      }
      gTarget = saved;
      if (unread != 0) {
        // A record whose words cannot be read is not indexed as one without
        // words: the build stops, and the occurrences written so far go
        // again (the words are not rewritten).
        if (int16_t status = EmptyRelation(r)) return -status;
        return -unread;
      }
      if (!ok) break;
      if (st.memoryCounter > limit) {
        FlushOccurrences(tree, r);
        st.memoryCounter = 0;
      }
    }
    progress(count, total);
    FlushOccurrences(tree, r);
    result = rt.recordCount;
    progress(total - step, total);
  }
  if (st.rewriteWords || !scan) {
    if (int16_t status = RewriteWords(w, tree, indexOnlyW)) return -status;
  }
  progress(total, total);
  if (scan) {
    if (options & kFullTextIndexOnly) rt.recordCount = 0;
    WriteAutoNumberCounter(wt, st.nextWordNumber);
    if (TIndexSlot* s1 = IndexSlot(w, 1)) SetIndexRecordCount(s1->description, wt.recordCount);
    if (indexOnlyW) wt.recordCount = -1;
    WriteRecordCount(r);
    FlushRelationHeader(r, true);
  }
  WriteRecordCount(w);
  FlushRelationHeader(w, true);
  return result;
}

int16_t UpdateFullTextForRecord(int t, const ShortStr& fieldList, int r, uint16_t options,
                                const ShortStr& stopWordFile, int32_t maxOccurrences,
                                int valueField, const ShortStr& extraChars, int w) {
  if (!Relation(t) || !Relation(r) || !Relation(w)) return -17;
  FullTextState& st = S();
  TFullTextRun run(t, r, w, options, stopWordFile, maxOccurrences, extraChars);
  if (!run.Held()) return -kNetLockingError;
  TZemTable& tt = *Relation(t);
  TZemTable& wt = *Relation(w);
  TZemTable& rt = *Relation(r);
  const int32_t recordNo = tt.currentRecord;
  const int32_t id = IdOfRecord(tt);
  const int16_t value = ValueOfRecord(tt, ValueFieldNo(t, valueField));
  st.occurrenceValue = value;

  TFullTextWordSet words;
  TSplitTarget saved = gTarget;
  gTarget = {nullptr, &words, recordNo, id};
  int16_t unread = 0;
  IndexFieldList(t, fieldList, unread);
  gTarget = saved;
  // Words that cannot be read are not stored as a record without them.
  if (unread != 0) return int16_t(-unread);

  // Whether R's index 2 holds the record under the word already.
  auto present = [&](int32_t number) {
    TKey probe{};
    StoreU32(probe.data() + 4, uint32_t(number));
    StoreU32(probe.data() + 8, uint32_t(recordNo));
    StoreU16(probe.data() + 12, 0x8000);  // the least value
    rt.keyArea = probe;
    return IndexSeekKey(r, 2) == 0 && std::memcmp(rt.keyArea.data() + 4, probe.data() + 4, 8) == 0;
  };

  // Each word's number, from W's index 1 or as a new word. A word the record
  // is indexed under already changes nothing: a repeated update of the same
  // record neither adds occurrences nor raises counts.
  std::vector<int32_t> numbers;
  // The first write that failed: the words and occurrences after it are
  // still tried, and the update answers it.
  int16_t failed = 0;
  auto fails = [&](int16_t status) {
    if (status != 0 && failed == 0) failed = int16_t(-status);
    return status != 0;
  };
  TIndexSlot* s1 = IndexSlot(w, 1);
  if (!s1 || !EnsureIndexOpen(w, 1, false)) return -28;
  const int fieldSize = wt.Field(1).StoredSize();
  PushRelationState(w);
  PushRelationState(r);
  for (const ShortStr& word : words) {
    ShortStr cut = word;
    if (cut.len() > fieldSize - 1) cut.setLen(std::max(fieldSize - 1, 0));
    ClearRecordBuffer(w);
    TFieldValue v;
    v.text = cut;
    PutFieldTyped(1, wt.recordBuffer.data(), wt.Fields(), wt.version, v);
    TKey probe{};
    BuildIndexKey(w, 1, wt.recordBuffer.data(), probe.data(), 0, s1->description.data());
    wt.keyArea = probe;
    int32_t number = 0;
    if (IndexSeekKey(w, 1) == 0) {
      std::vector<uint8_t> rec(size_t(wt.recordLength));
      KeyToRecord(w, wt.keyArea.data(), rec.data(), 1);
      TFieldValue found;
      GetFieldTyped(1, rec.data(), wt.Fields(), wt.version, found);
      if (CompareStrGerman(found.text, cut) == 0) {
        number = LoadI32(rec.data() + FieldOffset(wt.Fields(), wt.autoNumberField));
        int32_t n = LoadI32(wt.keyArea.data());
        if (present(number)) continue;
        if (st.countField && (options & kFullTextNoNewWords) == 0 && wt.recordCount > 0 &&
            ReadRelationRecord(w, n) == 0) {
          wt.currentRecord = n;
          std::vector<uint8_t> old(wt.recordBuffer);
          TFieldValue c;
          c.number = LoadI16(wt.recordBuffer.data() + FieldOffset(wt.Fields(), 2)) + 1;
          PutFieldTyped(2, wt.recordBuffer.data(), wt.Fields(), wt.version, c);
          bool keysChanged = false;
          UpdateRelationRecord(w, old.data(), keysChanged, 0, false, true, false);
        }
      }
    }
    if (number == 0) {
      if (options & kFullTextNoNewWords) continue;
      ClearRecordBuffer(w);
      PutFieldTyped(1, wt.recordBuffer.data(), wt.Fields(), wt.version, v);
      if (st.countField) {
        TFieldValue c;
        c.number = 1;
        PutFieldTyped(2, wt.recordBuffer.data(), wt.Fields(), wt.version, c);
      }
      if (fails(AssignAutoNumber(w))) continue;
      number = LoadI32(wt.recordBuffer.data() + FieldOffset(wt.Fields(), wt.autoNumberField));
      if (fails(AppendRelationRecord(w, true, 0))) continue;
    }
    numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

  for (int32_t number : numbers) {
    TKey probe{};
    StoreU32(probe.data() + 4, uint32_t(number));
    StoreU32(probe.data() + 8, uint32_t(recordNo));
    TKey key = probe;
    StoreU16(key.data() + 12, uint16_t(value));
    if (options & kFullTextIndexOnly) {
      TIndexSlot* s2 = IndexSlot(r, 2);
      if (!s2) break;
      StoreU32(key.data(), uint32_t(std::max<int32_t>(IndexRecordCount(s2->description), 0) + 1));
      rt.keyArea = key;
      IndexInsertKey(r, 2);
    } else {
      ClearRecordBuffer(r);
      PutI32Field(rt, 1, id);
      PutI32Field(rt, 2, number);
      if (fails(AppendRelationRecord(r, true, 0)) || value == 0) continue;
      // The append's key has no value part (it is not a field of R): the key
      // is put in again with the record's value.
      StoreU32(key.data(), uint32_t(rt.recordCount));
      TKey plain = key;
      StoreU16(plain.data() + 12, 0);
      rt.keyArea = plain;
      if (IndexDeleteKey(r, 2) == 0) {
        rt.keyArea = key;
        IndexInsertKey(r, 2);
      }
    }
  }
  PopRelationState(r);
  PopRelationState(w);
  if (options & kFullTextIndexOnly) UpdateIndexCountInFile(r, 2);
  return failed;
}

}  // namespace zem
