#include "engine/storage/fulltext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../base/temp_dir.h"
#include "engine/base/bytes.h"
#include "engine/storage/linktree.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/verify.h"
#include "platform/osfiles.h"
#include "records_tables.h"

namespace zem {
namespace {

using testing::MakeTable;

// The words of texts split into a fresh tree, with their counts.
std::vector<std::pair<std::string, int>> SplitAll(std::initializer_list<const char*> texts,
                                                  uint16_t options, const char* extra = "") {
  FullTextState& st = Ctx().fullText;
  st.options = options;
  st.extraWordChars = ShortStr(extra);
  st.splitState = 1;
  TFullTextWordTree tree;
  int32_t n = 0;
  for (const char* t : texts) SplitWords(tree, t, ++n, true, n);
  std::vector<std::pair<std::string, int>> out;
  for (auto& [w, node] : tree) out.emplace_back(w.str(), node.count);
  return out;
}

using Words = std::vector<std::pair<std::string, int>>;

TEST(FullTextSplitter, WordsWithAndWithoutHtml) {
  ResetEngineContext();
  struct Case {
    const char* text;
    uint16_t options;
    const char* extra;
    Words words;
  } cases[] = {
      {"Haus haus HAUS", 0, "", {{"Haus", 1}}},
      {"<b>Gr&uuml;n</b>Weg", kFullTextHtml, "", {{"Gr\xfcn", 1}, {"Weg", 1}}},
      {"<b>Gr&uuml;n</b>Weg", 0, "", {{"b", 1}, {"Gr", 1}, {"n", 1}, {"uuml", 1}, {"Weg", 1}}},
      // "#" and digits are no entity letters: the entity decodes to nothing
      // and ends the word.
      {"Ab&#228;cd", kFullTextHtml, "", {{"Ab", 1}, {"cd", 1}}},
      {"R2D2 42", 0, "", {{"D", 1}, {"R", 1}}},
      {"R2D2 42", 0, "0123456789", {{"42", 1}, {"R2D2", 1}}},
      {"a &amp; b&lt;c", kFullTextHtml, "", {{"a", 1}, {"b", 1}, {"c", 1}}},
      {"<a href=x>Link</a> <br>", kFullTextHtml, "", {{"Link", 1}}},
      // A word before an entity left open at the end still counts.
      {"Ende&au", kFullTextHtml, "", {{"Ende", 1}}},
      {"\x8a\xe9t\xe9 \xdf", 0, "", {{"\x8a\xe9t\xe9", 1}, {"\xdf", 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitAll({c.text}, c.options, c.extra), c.words) << c.text;
  // One occurrence per record, counts across records; a tag spans pieces.
  EXPECT_EQ(SplitAll({"Baum Baum", "baum", "Haus"}, 0), (Words{{"Baum", 2}, {"Haus", 1}}));
  FullTextState& st = Ctx().fullText;
  st.options = kFullTextHtml;
  st.splitState = 1;
  TFullTextWordTree tree;
  SplitWords(tree, "vor<b ", 1, true, 1);
  SplitWords(tree, "class=x>nach", 1, true, 1);
  std::vector<std::string> got;
  for (auto& [w, node] : tree) got.push_back(w.str());
  EXPECT_EQ(got, (std::vector<std::string>{"nach", "vor"}));
}

TEST(FullTextSplitter, EntitiesAsHtmlUnescapeWhereTheyAgree) {
  ResetEngineContext();
  struct Case {
    const char* name;
    uint8_t c;
  } cases[] = {
      // As Python's html.unescape, in code page 1252.
      {"auml", 228},
      {"Ouml", 214},
      {"uuml", 252},
      {"Aring", 197},
      {"aring", 229},
      {"Oslash", 216},
      {"oslash", 248},
      {"Ntilde", 209},
      {"ntilde", 241},
      {"AElig", 198},
      {"aelig", 230},
      {"szlig", 223},
      {"Aacute", 193},
      {"eacute", 233},
      {"Egrave", 200},
      {"ugrave", 249},
      {"Acirc", 194},
      {"ocirc", 244},
      {"copy", 169},
      {"amp", '&'},
      {"quot", '"'},
      {"lt", '<'},
      {"gt", '>'},
      {"reg", 174},
      {"trade", 153},
      {"#65", 'A'},
      {"#228", 228},
      {"#150", 150},
      {"#8364", 128},
      {"#8482", 153},
      {"AMP", '&'},
      // Where the system has its own answer.
      {"nbsp", ' '},
      {"Euml", 'E'},
      {"yuml", 'y'},
      {"cslash", 162},
      // Code points without a code-page character, and the zero byte.
      {"#300", '?'},
      {"#0", '?'},
      {"#99999999999", '?'},
      {"bogus", '?'},
      {"", '?'},
      {"#", '?'},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeHtmlEntities(ShortStr(c.name)), c.c) << c.name;
}

TEST(FullTextSplitter, StripAndEscapeHtml) {
  ResetEngineContext();
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a<b>c</b>d", "acd"}, {"x &auml; y", "x \xe4 y"}, {"&foo; bar", "&foo; bar"},
      {"R&D", "R&D"},        {"a & b", "a & b"},         {"Text <unclosed tag", "Text "},
      {"&lt;b&gt;", "<b>"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripHtml(ShortStr(c.in)).str(), c.out) << c.in;
  EXPECT_EQ(EscapeHtmlText(ShortStr("a<\xe4>"), ShortStr("a")).str(), "a&lt;&auml;&gt;");
}

TEST(FullTextSplitter, StopWordsAndManySortedWords) {
  testing::TempDir dir;
  ResetEngineContext();
  {
    std::ofstream f(dir.File("stop.txt"));
    f << "und\r\nDer\r\noder\r\n";
  }
  LoadStopWords(ShortStr(dir.File("stop.txt")));
  EXPECT_TRUE(IsStopWord(ShortStr("UND")));
  EXPECT_FALSE(IsStopWord(ShortStr("Haus")));
  EXPECT_EQ(SplitAll({"Der Hund und die Katze"}, 0),
            (Words{{"die", 1}, {"Hund", 1}, {"Katze", 1}}));
  FreeStopWords();
  LoadStopWords(ShortStr(dir.File("fehlt.txt")));
  EXPECT_FALSE(IsStopWord(ShortStr("und")));
  // 100,000 words arriving in sorted order.
  FullTextState& st = Ctx().fullText;
  st.options = 0;
  TFullTextWordTree tree;
  std::string w = "aaaa";
  for (int i = 0; i < 100000; ++i) {
    SplitWords(tree, w, i + 1, true, i + 1);
    for (int k = 3; k >= 0 && ++w[size_t(k)] > 'z'; --k) w[size_t(k)] = 'a';
  }
  EXPECT_EQ(tree.size(), 100000u);
  EXPECT_EQ(tree.begin()->first.str(), "aaaa");
}

// DOKU (1 Nr, 2 Titel, 3 Wert, 4 Datei, 5 Woerter -> WORT through WOERTER.REL),
// WORT (1 Wort, 2 Anzahl, 3 Nr: a standard word relation).
class FullTextIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    mkdir(dir_.File("work").c_str(), 0700);
    mkdir(dir_.File("db").c_str(), 0700);
    Ctx().indexes.workDirectory = ShortStr(dir_.File("work") + "/");
    auto wort = MakeTable(2, {{"Wort", kFieldString, 30, 30},
                              {"Anzahl", kFieldInteger, 1, 6},
                              {"Nr", kFieldAutoNumber, 3, 8}});
    wort->hasAutoNumber = 1;
    wort->autoNumberField = 3;
    wort->autoNumberCounter = 1;
    SetKeyPart(wort->idKeyDescription.data(), 1, {1, 31, kFieldString});
    SetKeyPart(wort->idKeyDescription.data(), 2, {3, 4, kFieldAutoNumber});
    ASSERT_EQ(testing::CreateTestTable(*wort, Db("WORT.DAT")), 0);
    auto doku = MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                              {"Titel", kFieldString, 100, 100},
                              {"Wert", kFieldInteger, 1, 6},
                              {"Datei", kFieldString, 60, 60},
                              {"Woerter", kFieldNmLink, 3, 0}});
    testing::GiveAutoNumber(*doku, 2);
    ASSERT_TRUE(AddPendingRelation(5, ShortStr("WORT")));
    ASSERT_EQ(CreateTableFile(*doku, ShortStr(Db("DOKU.DAT")), ShortStr(), kLinkTablesMake, 0, 0),
              0);
    w_ = Open("WORT.DAT");
    t_ = Open("DOKU.DAT");
    r_ = Open("WOERTER.REL");
    ResolveRelationLinks(1);
  }
  void TearDown() override {
    CloseRelationsFrom(1);
    ResetEngineContext();
  }
  std::string Db(const std::string& name) const { return dir_.File("db/" + name); }
  int Open(const char* file) {
    int16_t error = 0;
    int h = testing::OpenTestTable(Db(file), error);
    EXPECT_EQ(error, 0) << file;
    return h;
  }
  void AddDoc(const std::string& title, int value = 0, const std::string& file = "") {
    ClearRecordBuffer(t_);
    testing::PutText(t_, 2, title);
    testing::PutNumber(t_, 3, value);
    testing::PutText(t_, 4, file);
    AssignAutoNumber(t_);
    ASSERT_EQ(AppendRelationRecord(t_, true, 0), 0);
  }
  // Token code of DOKU's fields n, ...
  ShortStr Fields(std::initializer_list<int> ns) const {
    std::string code;
    for (int n : ns) {
      if (!code.empty()) code += ',';
      code += char(185);
      code += char(t_);
      code += char(n);
      code += char(0);
    }
    return ShortStr(code);
  }
  int32_t Build(uint16_t options, int32_t max = 0, int32_t flush = 0, const char* stop = "",
                std::initializer_list<int> fields = {2, 4}) {
    return BuildFullTextIndex(t_, Fields(fields), r_, nullptr, ShortStr(), flush, options,
                              ShortStr(stop), max, 3, ShortStr(), w_);
  }
  // (word, count, number) in index 1 order.
  struct Word {
    std::string word;
    int count;
    int32_t number;
    bool operator==(const Word&) const = default;
  };
  std::vector<Word> WordsOfIndex() {
    TZemTable& w = *Relation(w_);
    std::vector<Word> out;
    std::vector<uint8_t> rec(size_t(w.recordLength));
    for (uint8_t r = IndexSeekFirst(w_, 1); r == 0; r = IndexStepNext(w_, 1)) {
      KeyToRecord(w_, w.keyArea.data(), rec.data(), 1);
      TFieldValue v;
      GetFieldTyped(1, rec.data(), w.Fields(), w.version, v);
      int32_t n = LoadI32(w.keyArea.data());
      int count = -1;
      if (w.recordCount > 0 && ReadRelationRecord(w_, n) == 0)
        count = testing::GetInt(w_, 2) & 0xFFFF;
      out.push_back({v.text.str(), count, LoadI32(rec.data() + FieldOffset(w.Fields(), 3))});
    }
    return out;
  }
  std::vector<std::string> WordList() {
    std::vector<std::string> out;
    for (const Word& w : WordsOfIndex()) out.push_back(w.word);
    return out;
  }
  // Index 2 of the link table: (word number, record of DOKU, value).
  std::vector<std::array<int32_t, 3>> Occurrences() {
    TZemTable& r = *Relation(r_);
    std::vector<std::array<int32_t, 3>> out;
    for (uint8_t s = IndexSeekFirst(r_, 2); s == 0; s = IndexStepNext(r_, 2)) {
      const uint8_t* k = r.keyArea.data();
      out.push_back({LoadI32(k + 4), LoadI32(k + 8), LoadI16(k + 12)});
    }
    return out;
  }
  int32_t Query(const char* q, std::vector<int32_t>& hits, int32_t filter = 0,
                const char* ops = "") {
    std::array<int, kMaxFullTextLinkTables> links{};
    links[0] = r_;
    int16_t result = MarkByFullText(t_, w_, ShortStr(q), filter, links, ShortStr(ops), ShortStr());
    hits.clear();
    TZemTable& t = *Relation(t_);
    for (int32_t n = 1; n <= t.recordCount; ++n)
      if (RelationMarkContains(t_, n)) hits.push_back(n);
    return result;
  }
  std::vector<int32_t> Hits(const char* q, int32_t filter = 0, const char* ops = "") {
    std::vector<int32_t> hits;
    EXPECT_EQ(Query(q, hits, filter, ops), 0) << q;
    return hits;
  }

  testing::TempDir dir_;
  int w_ = 0, t_ = 0, r_ = 0;
};

TEST_F(FullTextIndexTest, BuildWritesWordsCountsAndOccurrences) {
  AddDoc("Der gr\xfcne Baum", 1);
  AddDoc("Baum und Haus", 2);
  AddDoc("haus HAUS Haus", 3);
  EXPECT_EQ(Build(0), 7);
  EXPECT_EQ(WordsOfIndex(),
            (std::vector<Word>{
                {"Baum", 2, 3}, {"Der", 1, 1}, {"gr\xfcne", 1, 2}, {"Haus", 2, 5}, {"und", 1, 4}}));
  EXPECT_EQ(Relation(r_)->recordCount, 7);
  EXPECT_EQ(Relation(w_)->recordCount, 5);
  EXPECT_EQ(Relation(w_)->autoNumberCounter, 6);
  EXPECT_EQ(Occurrences(),
            (std::vector<std::array<int32_t, 3>>{
                {1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {3, 2, 2}, {4, 2, 2}, {5, 2, 2}, {5, 3, 3}}));
  std::string problem;
  EXPECT_EQ(VerifyTable(w_, &problem), kVerifySound) << problem;
  // Reopened, the link table still carries the records for the search.
  CloseRelationsFrom(1);
  w_ = Open("WORT.DAT");
  t_ = Open("DOKU.DAT");
  r_ = Open("WOERTER.REL");
  ResolveRelationLinks(1);
  EXPECT_EQ(Hits("haus"), (std::vector<int32_t>{2, 3}));
}

TEST_F(FullTextIndexTest, BuildOptions) {
  AddDoc("Apfel Birne", 1);
  AddDoc("Apfel Kirsche", 2);
  AddDoc("Apfel Birne Pflaume", 3);
  EXPECT_EQ(Build(0), 7);
  const auto first = WordsOfIndex();
  // Continue: the known words keep their numbers, new ones follow.
  AddDoc("Birne Quitte", 4);
  EXPECT_EQ(Build(kFullTextContinue), 9);
  auto words = WordsOfIndex();
  ASSERT_EQ(words.size(), 5u);
  EXPECT_EQ(words[0], (Word{"Apfel", 3, first[0].number}));
  EXPECT_EQ(words[4], (Word{"Quitte", 1, 5}));
  // No new words: a word not in W is ignored, W stays as it was.
  AddDoc("Zitrone Apfel", 5);
  words = WordsOfIndex();
  EXPECT_EQ(Build(kFullTextContinue | kFullTextNoNewWords), 10);
  EXPECT_EQ(WordsOfIndex(), words);
  EXPECT_EQ(Hits("Zitrone"), (std::vector<int32_t>{}));
  EXPECT_EQ(Hits("Apfel"), (std::vector<int32_t>{1, 2, 3, 5}));
  // Maximum occurrences: words in as many records as the limit are dropped.
  EXPECT_EQ(Build(0, 3), 4);
  EXPECT_EQ(WordList(), (std::vector<std::string>{"Kirsche", "Pflaume", "Quitte", "Zitrone"}));
  EXPECT_EQ(Hits("Apfel+Birne"), (std::vector<int32_t>{}));
  // No record scan without continue: W ends up empty.
  EXPECT_EQ(Build(kFullTextNoRecordScan), 0);
  EXPECT_EQ(Relation(w_)->recordCount, 0);
  EXPECT_TRUE(WordList().empty());
  // Index-only: R and a standard W keep their entries in their indexes only.
  EXPECT_EQ(Build(kFullTextIndexOnly), 11);
  EXPECT_EQ(Relation(r_)->recordCount, 0);
  EXPECT_EQ(Relation(w_)->recordCount, -1);
  EXPECT_EQ(WordList().size(), 6u);
  EXPECT_EQ(Occurrences().size(), 11u);
  EXPECT_EQ(Hits("Birne"), (std::vector<int32_t>{1, 3, 4}));
}

TEST_F(FullTextIndexTest, FlushLimitAndStopWords) {
  const char* texts[] = {"eins zwei drei", "zwei drei vier", "drei vier eins und", "f\xfcnf sechs",
                         "eins f\xfcnf und sieben"};
  int value = 0;
  for (const char* t : texts) AddDoc(t, ++value);
  EXPECT_EQ(Build(0), 16);
  const auto words = WordsOfIndex();
  const auto occurrences = Occurrences();
  // A flush after every occurrence writes the same index.
  EXPECT_EQ(Build(0, 0, 1), 16);
  EXPECT_EQ(WordsOfIndex(), words);
  EXPECT_EQ(Occurrences(), occurrences);
  {
    std::ofstream f(Db("stop.txt"));
    f << "UND\r\neins\r\n";
  }
  EXPECT_EQ(Build(0, 0, 0, Db("stop.txt").c_str()), 11);
  EXPECT_EQ(Hits("und+eins"), (std::vector<int32_t>{}));
}

TEST_F(FullTextIndexTest, SortedInsertionGivesTheIndexOfSingleInsertions) {
  // Enough words for many pages of index 1.
  std::string title;
  int docs = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string w = "w";
    for (int k = i; k > 0; k /= 26) w += char('a' + k % 26);
    if (title.size() + w.size() + 1 > 100) {
      AddDoc(title, ++docs);
      title.clear();
    }
    title += w + " ";
  }
  AddDoc(title, ++docs);
  Build(0);
  const auto sorted = WordsOfIndex();
  ASSERT_EQ(sorted.size(), 3000u);
  std::string problem;
  EXPECT_EQ(VerifyTable(w_, &problem), kVerifySound) << problem;
  // The same index 1 built key by key from W's records.
  ASSERT_TRUE(BuildIndex(w_, 1, true, false, 0, nullptr));
  EXPECT_EQ(WordsOfIndex(), sorted);
}

TEST_F(FullTextIndexTest, UpdateAddsARecordOnce) {
  AddDoc("Apfel Birne", 1);
  AddDoc("Birne", 2);
  EXPECT_EQ(Build(0), 3);
  AddDoc("Birne Quitte birne", 2);
  TZemTable& t = *Relation(t_);
  t.currentRecord = 3;
  ASSERT_EQ(ReadRelationRecord(t_, 3), 0);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(UpdateFullTextForRecord(t_, Fields({2}), r_, 0, ShortStr(), 0, 3, ShortStr(), w_), 0);
    EXPECT_EQ(Relation(r_)->recordCount, 5) << round;
    EXPECT_EQ(WordsOfIndex(),
              (std::vector<Word>{{"Apfel", 1, 1}, {"Birne", 3, 2}, {"Quitte", 1, 3}}))
        << round;
  }
  EXPECT_EQ(Hits("Quitte"), (std::vector<int32_t>{3}));
  // The occurrence carries the record's value.
  EXPECT_EQ(Hits("Birne", 2), (std::vector<int32_t>{2, 3}));
}

// A shared table whose memo cannot have its region of the station file (the
// n-th lock call fails): the build and the update of a record fail with error
// 110 and leave no occurrences that take the record for one without words.
// Each lock call is failed on fresh tables (a failure elsewhere is the step's
// own error).
TEST_F(FullTextIndexTest, MemoWithoutItsRegionFailsTheBuildAndTheUpdate) {
  using K = platform::FaultyOsFiles;
  int k = 0;
  auto append = [&](const char* name, const char* memo) {
    ClearRecordBuffer(k);
    testing::PutText(k, 2, name);
    TLineNode* lines = MemoLinesOf(memo);
    int32_t b = 0;
    ASSERT_EQ(WriteMemo(k, 4, b, lines), 0);
    PutMemoFieldBlock(*Relation(k), 4, b);
    AssignAutoNumber(k);
    ASSERT_EQ(AppendRelationRecord(k, true, 0), 0);
  };
  auto fresh = [&] {
    testing::TempDir other;
    std::swap(dir_, other);
    TearDown();
    SetUp();
    ApplyNetParams(1, ShortStr("Anna"), ShortStr(dir_.File("db")), ShortStr(), ShortStr());
    auto layout = testing::KundenLayout();
    ASSERT_EQ(testing::CreateTestTable(*layout, Db("KUNDEN.DAT")), 0);
    k = Open("KUNDEN.DAT");
    append("Anna", "Apfel Birne");
  };
  auto notiz = [&] { return ShortStr(std::string{char(185), char(k), char(4), char(0)}); };

  int failed = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("build, lock call " + std::to_string(n));
    fresh();
    K faulty;
    int32_t result = 0;
    {
      platform::ScopedOsFiles use(&faulty);
      faulty.FailNth(K::kLock, n, ENOLCK);
      result = BuildFullTextIndex(k, notiz(), r_, nullptr, ShortStr(), 0, 0, ShortStr(), 0, 0,
                                  ShortStr(), w_);
    }
    if (result == -110) {
      EXPECT_EQ(Relation(r_)->recordCount, 0);
      EXPECT_TRUE(Occurrences().empty());
      ++failed;
    } else if (result >= 0) {
      EXPECT_EQ(result, 2);
      EXPECT_EQ(Occurrences().size(), 2u);
    }
    if (faulty.Calls(K::kLock) < n) break;
  }
  EXPECT_GT(failed, 0);

  // The update of a second record: with its words read it is there once;
  // without them nothing is written.
  failed = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("update, lock call " + std::to_string(n));
    fresh();
    ASSERT_EQ(BuildFullTextIndex(k, notiz(), r_, nullptr, ShortStr(), 0, 0, ShortStr(), 0, 0,
                                 ShortStr(), w_),
              2);
    append("Bert", "Quitte");
    Relation(k)->currentRecord = 2;
    ASSERT_EQ(ReadRelationRecord(k, 2), 0);
    K faulty;
    int16_t result = 0;
    {
      platform::ScopedOsFiles use(&faulty);
      faulty.FailNth(K::kLock, n, ENOLCK);
      result = UpdateFullTextForRecord(k, notiz(), r_, 0, ShortStr(), 0, 0, ShortStr(), w_);
    }
    if (result == -110) {
      EXPECT_EQ(Occurrences().size(), 2u);
      EXPECT_EQ(WordList(), (std::vector<std::string>{"Apfel", "Birne"}));
      ++failed;
    } else if (result == 0) {
      // An update that answers 0 stored the record's words whole.
      EXPECT_EQ(Occurrences().size(), 3u);
      EXPECT_EQ(WordList(), (std::vector<std::string>{"Apfel", "Birne", "Quitte"}));
    }
    if (faulty.Calls(K::kLock) < n) break;
  }
  EXPECT_GT(failed, 0);
}

// Shared DOKU, WORT and WOERTER, each lock call failing in turn: a build or
// an update that cannot have the write locks of WORT and WOERTER or the read
// lock of DOKU answers -110, writes nothing and holds no lock.
TEST_F(FullTextIndexTest, BuildOrUpdateWithoutItsLocksDoesNothing) {
  using K = platform::FaultyOsFiles;
  auto fresh = [&] {
    testing::TempDir other;
    std::swap(dir_, other);
    TearDown();
    SetUp();
    CloseRelationsFrom(1);
    ApplyNetParams(1, ShortStr("Anna"), ShortStr(dir_.File("db")), ShortStr(), ShortStr());
    w_ = Open("WORT.DAT");
    t_ = Open("DOKU.DAT");
    r_ = Open("WOERTER.REL");
    ResolveRelationLinks(1);
    for (int h : {w_, t_, r_}) ASSERT_TRUE(Relation(h)->net.shared);
    AddDoc("Apfel Birne", 1);
  };
  auto locksHeld = [&] {
    for (int h : {w_, t_, r_}) {
      const TZemTable& t = *Relation(h);
      if (t.net.readNesting || t.net.writeNesting) return true;
    }
    return false;
  };
  struct Case {
    const char* what;
    std::function<void()> prepare;  // run with every lock
    std::function<int32_t()> run;
    int32_t answer;      // with every lock
    size_t occurrences;  // then
  };
  const Case cases[] = {
      {"build", nullptr, [&] { return Build(0, 0, 0, "", {2}); }, 2, 2},
      {"update",
       [&] {
         // Over a build, the words of a second record.
         ASSERT_EQ(Build(0, 0, 0, "", {2}), 2);
         AddDoc("Quitte", 1);
         Relation(t_)->currentRecord = 2;
         ASSERT_EQ(ReadRelationRecord(t_, 2), 0);
       },
       [&] {
         return int32_t(
             UpdateFullTextForRecord(t_, Fields({2}), r_, 0, ShortStr(), 0, 3, ShortStr(), w_));
       },
       0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int gaveWay = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      fresh();
      if (c.prepare) c.prepare();
      ASSERT_FALSE(HasFailure());
      const size_t before = Occurrences().size();
      const int32_t words = Relation(w_)->recordCount;
      K faulty;
      int32_t answer = 0;
      {
        platform::ScopedOsFiles use(&faulty);
        faulty.FailNth(K::kLock, n, ENOLCK);
        answer = c.run();
      }
      const bool fired = faulty.Calls(K::kLock) >= n;
      if (answer == -kNetLockingError) {
        EXPECT_TRUE(fired);
        EXPECT_FALSE(locksHeld());
        EXPECT_EQ(Occurrences().size(), before);
        EXPECT_EQ(Relation(w_)->recordCount, words);
        ++gaveWay;
      } else if (answer >= 0) {
        // A failed call of a release leaves it for the next lock call.
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(Occurrences().size(), c.occurrences);
      }  // else a failure of a later step, with its own answer
      if (!fired || HasFailure()) break;
    }
    EXPECT_GT(gaveWay, 0) << "no lock gave way";
  }
}

// The link table's indexes rebuilt from its records, as after a rollback:
// the occurrence values come back with the keys, also for a key the old
// index had lost (from the record's other keys), so that value filters find
// the records as before.
TEST_F(FullTextIndexTest, RebuiltLinkTableIndexKeepsTheOccurrenceValues) {
  AddDoc("Apfel Birne", 1);
  AddDoc("Birne", 2);
  AddDoc("Quitte Apfel", 3);
  EXPECT_EQ(Build(0), 5);
  const auto built = Occurrences();
  // The key of "Apfel" in record 3 goes missing.
  TZemTable& r = *Relation(r_);
  bool lost = false;
  for (uint8_t s = IndexSeekFirst(r_, 2); s == 0 && !lost; s = IndexStepNext(r_, 2))
    if (LoadI32(r.keyArea.data() + 4) == 1 && LoadI32(r.keyArea.data() + 8) == 3)
      lost = IndexDeleteKey(r_, 2) == 0;
  ASSERT_TRUE(lost);
  ASSERT_NE(Ctx().net.rebuildAllIndexes, nullptr);
  ASSERT_EQ(Ctx().net.rebuildAllIndexes(r_), 0);
  EXPECT_EQ(Occurrences(), built);
  EXPECT_EQ(Hits("Apfel", 2), (std::vector<int32_t>{3}));
  EXPECT_EQ(Hits("Birne", 1), (std::vector<int32_t>{1}));
}

TEST_F(FullTextIndexTest, FieldsNamingFiles) {
  auto write = [](const std::string& path, const char* text) {
    std::ofstream f(path);
    f << text << "\r\n";
  };
  write(Db("inhalt.txt"), "Geheimnis im Verzeichnis");
  mkdir(Db("sub").c_str(), 0700);
  write(Db("sub/auch.txt"), "Unterordner");
  write(dir_.File("draussen.txt"), "Draussen");
  AddDoc("eins", 1, "#inhalt.txt");
  AddDoc("zwei", 2, "#sub\\AUCH.TXT");
  AddDoc("drei", 3, "#" + Db("inhalt.txt"));
  AddDoc("vier", 4, "#sub/../../db/inhalt.txt");
  AddDoc("f\xfcnf", 5, "#/etc/passwd");
  AddDoc("sechs", 6, "#../draussen.txt");
  AddDoc("sieben", 7, "#" + dir_.File("draussen.txt"));
  AddDoc("acht", 8, "#fehlt.txt");
  Ctx().fullText.procs.projectDirectory = [] { return ShortStr(); };
  Build(0);
  EXPECT_EQ(Hits("Geheimnis"), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(Hits("Unterordner"), (std::vector<int32_t>{2}));
  EXPECT_EQ(Hits("root+Draussen"), (std::vector<int32_t>{}));
  // The file's words stand for the field's own text.
  EXPECT_EQ(Hits("inhalt+txt+fehlt"), (std::vector<int32_t>{}));
  // A further root makes its files reachable; ".." still may not leave the
  // root a relative name is taken against.
  Ctx().fullText.extraFileRoots.push_back(dir_.File(""));
  Build(0);
  EXPECT_EQ(Hits("Draussen"), (std::vector<int32_t>{7}));
}

// The queries over a small table, and random queries against a plain scan.
class FullTextSearchTest : public FullTextIndexTest {
 protected:
  void SetUp() override {
    FullTextIndexTest::SetUp();
    AddDoc("Apfel Birne Kirsche", 1);
    AddDoc("Apfel Banane", 2);
    AddDoc("Birne Pflaume", 3);
    AddDoc("Kirschbaum Apfelbaum", 0);
    Build(0);
  }
};

TEST_F(FullTextSearchTest, QueryTable) {
  using V = std::vector<int32_t>;
  struct Case {
    const char* query;
    V hits;
    int32_t filter;
  } cases[] = {
      {"Apfel", {1, 2}, 0},
      {"aPFEL", {1, 2}, 0},
      {"Apfel,Birne", {1}, 0},
      {"Apfel+Pflaume", {1, 2, 3}, 0},
      {"Apfel-Birne", {2}, 0},
      {"Apfel,-Birne", {2}, 0},
      {"Apfel , - Birne", {2}, 0},
      {"-Apfel", {}, 0},
      {"", {}, 0},
      {"   ", {}, 0},
      {"(Apfel+Birne),Kirsche", {1}, 0},
      {"Apfel+Birne,Kirsche", {1, 2}, 0},
      {"((Pflaume))", {3}, 0},
      {"Kirsch*", {1, 4}, 0},
      {"*baum", {4}, 0},
      {"*", {1, 2, 3, 4}, 0},
      {"B?rne", {1, 3}, 0},
      {"Ban*+Pfl*", {2, 3}, 0},
      {"Apf", {}, 0},
      {"Birne+Apfel", {1, 2, 3}, 0},
      // Value filters: bit 1 is set in the values 2 and 3.
      {"Apfel+Birne", {2, 3}, 2},
      {"Apfel+Birne", {1, 3}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Hits(c.query, c.filter), c.hits) << c.query;
  struct Bad {
    const char* query;
    int32_t result;
  } bad[] = {{"Apfel)", kFullTextTrailingText},
             {"(Apfel", kFullTextOpenBracket},
             {"(Apfel,(Birne)", kFullTextOpenBracket},
             {"Apfel Birne", kFullTextTrailingText},
             {"Apfel#", kFullTextTrailingText}};
  std::vector<int32_t> hits;
  for (const Bad& b : bad) EXPECT_EQ(Query(b.query, hits), b.result) << b.query;
}

TEST_F(FullTextSearchTest, RelationChecksOperatorsAndLastRecords) {
  std::array<int, kMaxFullTextLinkTables> links{};
  links[0] = r_;
  // A word relation without auto number, a link table that is none.
  EXPECT_EQ(MarkByFullText(t_, r_, ShortStr("Apfel"), 0, links, ShortStr(), ShortStr()),
            kFullTextNoAutoNumber);
  links[1] = t_;
  EXPECT_EQ(MarkByFullText(t_, w_, ShortStr("Apfel"), 0, links, ShortStr(), ShortStr()),
            kFullTextBadLinkTable);
  links[1] = 40;
  EXPECT_EQ(MarkByFullText(t_, w_, ShortStr("Apfel"), 0, links, ShortStr(), ShortStr()),
            kFullTextBadLinkTable);
  EXPECT_EQ(Relation(t_)->marks.count, 0);
  // Three operator characters stay in force: "+" now ANDs and "," ORs.
  EXPECT_EQ(Hits("Apfel+Birne", 0, "+,-"), (std::vector<int32_t>{1}));
  EXPECT_EQ(Hits("Apfel,Pflaume"), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Hits("Apfel+Birne", 0, "ab"), (std::vector<int32_t>{1}));
  // The counting form into a caller's bit array.
  TBitArray bits;
  BitArrayInit(bits, 2);
  links[1] = 0;
  EXPECT_EQ(CountByFullText(t_, w_, ShortStr("Birne"), bits, 0, links, ShortStr(",+-"), ShortStr()),
            2);
  EXPECT_TRUE(BitArrayTest(bits, 3));
  BitArrayFree(bits);
  // With 8 and 16 records the last one is found.
  for (int n = 5; n <= 16; ++n) {
    AddDoc(n == 8 || n == 16 ? "Letzter" : "Mitte", n);
    if (n != 8 && n != 16) continue;
    Build(0);
    EXPECT_EQ(Hits("Letzter"), (n == 8 ? std::vector<int32_t>{8} : std::vector<int32_t>{8, 16}));
  }
}

TEST_F(FullTextIndexTest, RandomQueriesAgreeWithAScan) {
  const std::vector<std::string> vocabulary = {"Rot",  "Gruen", "Blau", "Gelb",
                                               "Rosa", "Braun", "Grau", "Lila"};
  std::mt19937 rng(32);
  std::vector<std::set<std::string>> docs;
  for (int d = 0; d < 40; ++d) {
    std::set<std::string> words;
    std::string title;
    for (int k = int(rng() % 5); k >= 0; --k) {
      const std::string& w = vocabulary[rng() % vocabulary.size()];
      words.insert(w);
      title += w + " ";
    }
    docs.push_back(words);
    AddDoc(title, d);
  }
  Build(0);
  // A random expression, as text and as a predicate on a record's words.
  using Pred = std::function<bool(const std::set<std::string>&)>;
  std::function<std::pair<std::string, Pred>(int)> make = [&](int depth) {
    int kind = depth > 2 ? 0 : int(rng() % 5);
    if (kind <= 1) {
      std::string w = vocabulary[rng() % vocabulary.size()];
      if (rng() % 3 == 0) {
        std::string prefix = w.substr(0, 1 + rng() % 2);
        return std::pair<std::string, Pred>{prefix + "*", [prefix](const auto& s) {
                                              for (const auto& x : s)
                                                if (x.compare(0, prefix.size(), prefix) == 0)
                                                  return true;
                                              return false;
                                            }};
      }
      return std::pair<std::string, Pred>{w, [w](const auto& s) { return s.count(w) != 0; }};
    }
    auto [lt, lp] = make(depth + 1);
    auto [rt, rp] = make(depth + 1);
    std::string text = "(" + lt + (kind == 2 ? "," : kind == 3 ? "+" : "-") + rt + ")";
    Pred p;
    if (kind == 2) p = [lp, rp](const auto& s) { return lp(s) && rp(s); };
    if (kind == 3) p = [lp, rp](const auto& s) { return lp(s) || rp(s); };
    if (kind == 4) p = [lp, rp](const auto& s) { return lp(s) && !rp(s); };
    return std::pair<std::string, Pred>{text, p};
  };
  for (int i = 0; i < 1000; ++i) {
    auto [text, pred] = make(0);
    std::vector<int32_t> expected;
    for (size_t d = 0; d < docs.size(); ++d)
      if (pred(docs[d])) expected.push_back(int32_t(d + 1));
    ASSERT_EQ(Hits(text.c_str()), expected) << text;
  }
}

}  // namespace
}  // namespace zem
