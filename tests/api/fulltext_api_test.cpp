// Full-text exports: building an index, marking by a query, the name lists
// and the entries of a link relation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api_tables.h"
#include "engine/base/bytes.h"
#include "export_tables.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::Spec;

// WORT (1), DOKU (2: Nr, Titel, Woerter -> WORT, Wert), WOERTER.REL (3).
class FullTextApiTest : public testing::ExportTest {
 protected:
  // The tests use literal handles, so the order of the opens matters: WORT takes 1, DOKU takes 2,
  // and the link table that comes with DOKU takes 3. Opening something earlier would shift them
  // all.
  void SetUp() override {
    ExportTest::SetUp();
    std::vector<Spec> wort = {{1, "Wort", 30}, {2, "Anzahl"}, {9, "Nr", 1, 0, "Wort"}};
    ASSERT_EQ(testing::CreateFromSpecs(P("WORT.DAT"), wort), 0);
    std::vector<Spec> doku = {
        {9, "Nr", 1, 0, "Titel"}, {1, "Titel", 60}, {12, "Woerter", 0, 0, "WORT"}, {2, "Wert"}};
    ASSERT_EQ(testing::CreateFromSpecs(P("DOKU.DAT"), doku), 0);
    ASSERT_EQ(ZemRltnOpen(P("WORT.DAT").c_str(), "", 0, -1), 1);
    ASSERT_EQ(ZemRltnOpen(P("DOKU.DAT").c_str(), "", 0, -1), 2);
    // The link table opens with DOKU.
    ASSERT_EQ(ZemGetNumRelations(), 3);
    // Three titles of two words give 6 occurrences of 4 different words, the counts the index test
    // expects. Nr and Woerter are left empty. The values 1, 2 and 3 serve as bit patterns for the
    // query filter.
    for (auto [title, value] : std::vector<std::pair<const char*, const char*>>{
             {"Apfel Birne", "1"}, {"Apfel Kirsche", "2"}, {"Birne Pflaume", "3"}})
      testing::AppendTexts(2, {"", title, "", value});
  }
  // Gives a fresh valid description by value, so a test can spoil one field and call this again to
  // start over. The \0 written in fieldNames plus the literal's own terminator end the name list
  // with two zeros.
  ZemFullTextIndexSpec Index() const {
    ZemFullTextIndexSpec d{};
    d.wordRelation = "WORT.DAT";
    d.linkField = "Woerter";
    d.fieldNames = "Titel\0";
    d.wordChars = "";
    d.stopWordFile = "";
    d.valueField = "Wert";
    d.newWordsAllowed = 1;
    return d;
  }
  // The text and ops pointers are stored as they are, so they must outlive the returned query; the
  // callers pass string literals.
  ZemFullTextQuery Query(const char* text, int32_t filter = 0, const char* ops = "") const {
    ZemFullTextQuery q{};
    q.wordRelation = "WORT";
    q.linkTables = "WOERTER.REL\0";
    q.query = text;
    q.wordChars = "0123456789";
    q.operators = ops;
    q.valueFilter = filter;
    return q;
  }
  std::vector<int32_t> Marked(int8_t cursor) {
    std::vector<int32_t> out;
    for (int32_t n = 1; n <= 3; ++n)
      if (ZemTableIsMarked(cursor, n)) out.push_back(n);
    return out;
  }
};

TEST_F(FullTextApiTest, CreateIndexResultsAndCounts) {
  ZemFullTextIndexSpec d = Index();
  EXPECT_EQ(ZemRltnCreateFullTextIndex(40, &d, nullptr), -17);
  EXPECT_EQ(ZemRltnCreateFullTextIndex(2, nullptr, nullptr), -17);
  d.wordRelation = "FEHLT.DAT";
  EXPECT_EQ(ZemRltnCreateFullTextIndex(2, &d, nullptr), -17);
  d = Index();
  // One name is no field at all, the other is a text field rather than the link to WORT; both are
  // refused with the same code.
  for (const char* field : {"Gibtsnicht", "Titel"}) {
    d.linkField = field;
    EXPECT_EQ(ZemRltnCreateFullTextIndex(2, &d, nullptr), -10) << field;
  }
  d = Index();
  d.fieldNames = "Titel\0Unbekannt\0";
  EXPECT_EQ(ZemRltnCreateFullTextIndex(2, &d, nullptr), -7);
  // Wort is a field of the word relation, not of DOKU, and answers differently from a name that
  // none of the tables has.
  d.fieldNames = "Wort\0";
  EXPECT_EQ(ZemRltnCreateFullTextIndex(2, &d, nullptr), -10);
  d = Index();
  int calls = 0;
  // The callback is a lambda without captures, passed where a plain function is wanted, so it
  // reaches the local count through a static pointer.
  static int* counter = nullptr;
  counter = &calls;
  ASSERT_EQ(ZemRltnCreateFullTextIndex(2, &d,
                                       [](int32_t, int32_t) -> int16_t {
                                         ++*counter;
                                         return 0;
                                       }),
            0);
  EXPECT_EQ(d.occurrences, 6);
  EXPECT_EQ(d.recordCount, 3);
  EXPECT_EQ(d.wordCount, 4);
  EXPECT_GT(calls, 0);
  // Without new words and without the known ones nothing is indexed; the
  // word relation stays as it is.
  ZemFullTextIndexSpec none = Index();
  none.newWordsAllowed = 0;
  ASSERT_EQ(ZemRltnCreateFullTextIndex(2, &none, nullptr), 0);
  EXPECT_EQ(none.occurrences, 0);
  // Still 4 with 0 occurrences, so this does not count the words found by this run.
  EXPECT_EQ(none.wordCount, 4);
}

TEST_F(FullTextApiTest, MarkByQuery) {
  ZemFullTextIndexSpec d = Index();
  ASSERT_EQ(ZemRltnCreateFullTextIndex(2, &d, nullptr), 0);
  int8_t cursor = ZemTableCreate(2);
  ASSERT_GT(cursor, 0);
  ZemFullTextQuery q = Query("apfel");
  EXPECT_EQ(ZemTableMarkFullText(cursor, &q), 2);
  EXPECT_EQ(Marked(cursor), (std::vector<int32_t>{1, 2}));
  // The value field came through as a field of its own: bit 1 is in 2 and 3.
  q = Query("Birne+Kirsche", 2);
  // By default + means OR: Birne is in 1 and 3, Kirsche in 2. The filter then drops record 1,
  // whose value 1 lacks bit 1.
  EXPECT_EQ(ZemTableMarkFullText(cursor, &q), 2);
  EXPECT_EQ(Marked(cursor), (std::vector<int32_t>{2, 3}));
  // The runtime's operators swap AND and OR, for this and later queries.
  q = Query("Apfel+Birne", 0, "+,-");
  // With + now meaning AND, only record 1 has both words; OR would have marked all three.
  EXPECT_EQ(ZemTableMarkFullText(cursor, &q), 1);
  q = Query("Kirsche,Pflaume");
  // This query passes empty operators, yet the comma still works as OR: Kirsche marks 2 and
  // Pflaume marks 3, where AND would find nothing.
  EXPECT_EQ(ZemTableMarkFullText(cursor, &q), 2);
  // A faulty query: error 128 with the query as the expression text.
  q = Query("(Apfel");
  EXPECT_EQ(ZemTableMarkFullText(cursor, &q), -7);
  char text[64] = {};
  EXPECT_EQ(ZemGetLastErrorPos(text, 63), -1);
  EXPECT_STREQ(text, "(Apfel");
  EXPECT_EQ(testing::LastError(), -128);
  q = Query("Apfel");
  q.wordRelation = "FEHLT";
  EXPECT_EQ(ZemTableMarkFullText(cursor, &q), -17);
  q = Query("Apfel");
  q.linkTables = "FEHLT.REL\0";
  EXPECT_EQ(ZemTableMarkFullText(cursor, &q), -17);
  // The query still names the missing link table, so -101 instead of -17 shows that the cursor is
  // checked first.
  EXPECT_EQ(ZemTableMarkFullText(45, &q), -101);
}

TEST_F(FullTextApiTest, NameLists) {
  char names[32];
  std::memset(names, 'x', sizeof names);
  EXPECT_EQ(ZemRltnFullTextIndexGetIndexNames(2, names, sizeof names), 0);
  // The explicit length makes the comparison include both closing zeros; without it the string
  // would end at the first one.
  EXPECT_EQ(std::string(names, 6), std::string("WORT\0\0", 6));
  EXPECT_EQ(ZemRltnFullTextIndexGetIndexNames(1, names, sizeof names), 0);
  EXPECT_EQ(names[0], 0);
  EXPECT_EQ(ZemRltnFullTextIndexGetRelationNames(2, 1, names, sizeof names), 0);
  EXPECT_EQ(std::string(names, 9), std::string("Woerter\0\0", 9));
  // A name that does not fit whole is left out.
  std::memset(names, 'x', sizeof names);
  // Woerter and its zero fill all 8 bytes, leaving no room for the zero that ends the list. Only
  // that closing zero is written, so the x behind it survives.
  EXPECT_EQ(ZemRltnFullTextIndexGetRelationNames(2, 1, names, 8), 0);
  EXPECT_EQ(names[0], 0);
  EXPECT_EQ(names[1], 'x');
  EXPECT_EQ(ZemRltnFullTextIndexGetRelationNames(2, 3, names, sizeof names), 0);
  EXPECT_EQ(names[0], 0);
  EXPECT_EQ(ZemRltnFullTextIndexGetIndexNames(9, names, sizeof names), -17);
  EXPECT_EQ(ZemRltnFullTextIndexGetRelationNames(2, 9, names, sizeof names), -17);
}

TEST_F(FullTextApiTest, ChangeRelEntry) {
  int8_t cursor = ZemTableCreate(3);
  ASSERT_GT(cursor, 0);
  TZemTable& t = *Relation(3);
  // Lists the pairs in physical record order, which makes visible where an entry was added,
  // changed or removed. It moves the relation's own current record and buffer.
  auto entries = [&] {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t n = 1; n <= t.recordCount; ++n) {
      t.currentRecord = n;
      ReadCurrentRecord(3);
      const uint8_t* rec = t.recordBuffer.data();
      out.emplace_back(LoadI32(rec + FieldOffset(t.Fields(), 1)),
                       LoadI32(rec + FieldOffset(t.Fields(), 2)));
    }
    return out;
  };
  using E = std::vector<std::pair<int32_t, int32_t>>;
  // The last two arguments are the old and the new number; an old number of 0 or -1 adds an entry.
  EXPECT_EQ(ZemTableChangeRelEntry(cursor, 1, 0, 5), 0);
  EXPECT_EQ(ZemTableChangeRelEntry(cursor, 1, -1, 7), 0);
  EXPECT_EQ(ZemTableChangeRelEntry(cursor, 2, 0, 5), 0);
  EXPECT_EQ(entries(), (E{{1, 5}, {1, 7}, {2, 5}}));
  EXPECT_EQ(ZemTableChangeRelEntry(cursor, 1, 7, 8), 0);
  EXPECT_EQ(entries(), (E{{1, 5}, {1, 8}, {2, 5}}));
  EXPECT_EQ(ZemTableChangeRelEntry(cursor, 1, 5, 5), 0);
  // A new number of 0 deletes the entry. The last record, {2, 5}, then fills the gap at the front,
  // so the order changes.
  EXPECT_EQ(ZemTableChangeRelEntry(cursor, 1, 5, 0), 0);
  EXPECT_EQ(entries(), (E{{2, 5}, {1, 8}}));
  // The pair {1, 5} was deleted above, and 8 exists only under 1, so neither this call nor the
  // next finds an entry to change.
  EXPECT_EQ(ZemTableChangeRelEntry(cursor, 1, 5, 9), -11);
  EXPECT_EQ(ZemTableChangeRelEntry(cursor, 3, 8, 9), -11);
  EXPECT_EQ(ZemTableChangeRelEntry(45, 1, 0, 5), -101);
}

}  // namespace
}  // namespace zem
