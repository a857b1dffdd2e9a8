#include "engine/storage/fulltext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../base/temp_dir.h"
#include "engine/base/bytes.h"
#include "engine/storage/linktree.h"
#include "engine/storage/verify.h"
#include "records_tables.h"

namespace zem {
namespace {

using testing::MakeTable;

// The words of texts split into a fresh tree, with their counts.
std::vector<std::pair<std::string, int>> SplitAll(std::initializer_list<const char*> texts,
                                                  uint16_t options,
                                                  const char* extra = "") {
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
  for (const Case& c : cases)
    EXPECT_EQ(SplitAll({c.text}, c.options, c.extra), c.words) << c.text;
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
      {"auml", 228}, {"Ouml", 214}, {"uuml", 252}, {"Aring", 197}, {"aring", 229},
      {"Oslash", 216}, {"oslash", 248}, {"Ntilde", 209}, {"ntilde", 241}, {"AElig", 198},
      {"aelig", 230}, {"szlig", 223}, {"Aacute", 193}, {"eacute", 233}, {"Egrave", 200},
      {"ugrave", 249}, {"Acirc", 194}, {"ocirc", 244}, {"copy", 169}, {"amp", '&'},
      {"quot", '"'}, {"lt", '<'}, {"gt", '>'}, {"reg", 174}, {"trade", 153}, {"#65", 'A'},
      {"#228", 228}, {"#150", 150}, {"#8364", 128}, {"#8482", 153}, {"AMP", '&'},
      // Where the system has its own answer.
      {"nbsp", ' '}, {"Euml", 'E'}, {"yuml", 'y'}, {"cslash", 162},
      // Code points without a code-page character, and the zero byte.
      {"#300", '?'}, {"#0", '?'}, {"#99999999999", '?'}, {"bogus", '?'}, {"", '?'},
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
      {"a<b>c</b>d", "acd"},
      {"x &auml; y", "x \xe4 y"},
      {"&foo; bar", "&foo; bar"},
      {"R&D", "R&D"},
      {"a & b", "a & b"},
      {"Text <unclosed tag", "Text "},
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
    Ctx().indexes.workDirectory = ShortStr(dir_.File("work") + "/");
    auto wort = MakeTable(2, {{"Wort", kFieldString, 30, 30},
                              {"Anzahl", kFieldInteger, 1, 6},
                              {"Nr", kFieldAutoNumber, 3, 8}});
    wort->hasAutoNumber = 1;
    wort->autoNumberField = 3;
    wort->autoNumberCounter = 1;
    SetKeyPart(wort->idKeyDescription.data(), 1, {1, 31, kFieldString});
    SetKeyPart(wort->idKeyDescription.data(), 2, {3, 4, kFieldAutoNumber});
    ASSERT_EQ(testing::CreateTestTable(*wort, dir_.File("WORT.DAT")), 0);
    auto doku = MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                              {"Titel", kFieldString, 100, 100},
                              {"Wert", kFieldInteger, 1, 6},
                              {"Datei", kFieldString, 60, 60},
                              {"Woerter", kFieldNmLink, 3, 0}});
    testing::GiveAutoNumber(*doku, 2);
    ASSERT_TRUE(AddPendingRelation(5, ShortStr("WORT")));
    ASSERT_EQ(CreateTableFile(*doku, ShortStr(dir_.File("DOKU.DAT")), ShortStr(),
                              kLinkTablesMake, 0, 0),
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
  int Open(const char* file) {
    int16_t error = 0;
    int h = testing::OpenTestTable(dir_.File(file), error);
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
      if (w.recordCount > 0 && ReadRelationRecord(w_, n) == 0) count = testing::GetInt(w_, 2) & 0xFFFF;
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
    int16_t result =
        MarkByFullText(t_, w_, ShortStr(q), filter, links, ShortStr(ops), ShortStr());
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
  EXPECT_EQ(WordsOfIndex(), (std::vector<Word>{{"Baum", 2, 3},
                                               {"Der", 1, 1},
                                               {"gr\xfcne", 1, 2},
                                               {"Haus", 2, 5},
                                               {"und", 1, 4}}));
  EXPECT_EQ(Relation(r_)->recordCount, 7);
  EXPECT_EQ(Relation(w_)->recordCount, 5);
  EXPECT_EQ(Relation(w_)->autoNumberCounter, 6);
  EXPECT_EQ(Occurrences(), (std::vector<std::array<int32_t, 3>>{
                               {1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {3, 2, 2},
                               {4, 2, 2}, {5, 2, 2}, {5, 3, 3}}));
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
}  // namespace
}  // namespace zem
