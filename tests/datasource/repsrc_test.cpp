// The report data source over real tables: the records of a linked relation
// for every main record, the selection, the end of the table, and the moves
// it refuses.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/api_tables.h"
#include "datasource/data_tables.h"
#include "runtime/datasource/zemrepsrc.h"

namespace cvn::testing {
namespace {

class ReportSourceTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    zem::testing::MakeOrtAndKunden(dir_, zem::testing::DefaultKunden());
  }

  static std::string Shown(TZemReportSource& source) {
    char place[40] = {}, customer[40] = {};
    source.GetStr("Name", place, 39);
    source.GetStr("KUNDEN.Name", customer, 39);
    return Trim(place) + "/" + Trim(customer);
  }

  // Every record the source delivers over ORT with the customers of each
  // place, as "place/customer", and the code that ended the walk. With
  // lookBack, the walk shows the record before at every step and then goes
  // back to the current one (what the footers of a report do).
  std::vector<std::string> Walk(const char* selection, int32_t& end, bool lookBack = false) {
    TZemReportSource source(uint8_t(1));
    EXPECT_TRUE(source.IsOpen());
    source.SetReportRange(1u << 2, 0);
    source.SetSelection(selection);
    EXPECT_EQ(source.StartReport(), 0);
    std::vector<std::string> out;
    int32_t r = source.MoveTo(-1);
    EXPECT_FALSE(lookBack && source.ShowPreviousRecord());
    while (r >= 0) {
      out.push_back(Shown(source));
      r = source.MoveBy(1);
      if (lookBack && r >= 0) {
        EXPECT_TRUE(source.ShowPreviousRecord());
        EXPECT_EQ(Shown(source), out.back());
        source.ShowCurrentRecord();
      }
    }
    if (lookBack && !out.empty()) {
      EXPECT_TRUE(source.ShowPreviousRecord());
      EXPECT_EQ(Shown(source), out.back());
    }
    source.EndReport();
    end = r;
    return out;
  }
};

TEST_F(ReportSourceTest, DeliversEveryLinkedRecordThatFulfilsTheSelection) {
  const std::vector<std::string> all = {"Berlin/Berger", "Berlin/Ernst",   "Hamburg/Albers",
                                        "Hamburg/Dietz", "Hamburg/Franke", "K\xF6ln/Claus"};
  struct Case {
    const char* selection;
    std::vector<std::string> records;
  };
  for (const Case& c : {Case{nullptr, all}, Case{"Name = \"Hamburg\"", {all[2], all[3], all[4]}},
                        Case{"Name = \"Paris\"", {}},
                        // A selection that does not compile is no selection.
                        Case{"Name = (", all}}) {
    SCOPED_TRACE(c.selection ? c.selection : "(none)");
    for (bool lookBack : {false, true}) {
      int32_t end = 0;
      EXPECT_EQ(Walk(c.selection, end, lookBack), c.records);
      EXPECT_EQ(end, -11);
    }
  }
}

TEST_F(ReportSourceTest, EmptyTableAndRefusedMoves) {
  int8_t h = MakeTable(dir_, "LEER.DAT", {{1, "Name", 20}});
  TZemReportSource empty{uint8_t(h)};
  EXPECT_LT(empty.MoveTo(-1), 0);

  TZemReportSource source(uint8_t(1));
  for (auto [move, label] :
       {std::pair{0, "ZemReportSource::MoveTo"}, std::pair{1, "ZemReportSource::MoveBy"}}) {
    try {
      if (move == 0)
        source.MoveTo(5);
      else
        source.MoveBy(2);
      ADD_FAILURE() << label;
    } catch (const XDataSource& e) {
      EXPECT_NE(std::string(e.what()).find(label), std::string::npos) << e.what();
      EXPECT_EQ(e.Code, 0);
      EXPECT_EQ(e.Table, 0);
    }
  }
}

TEST_F(ReportSourceTest, CompilerChecksTheSelectionOnTheCurrentRecord) {
  TZemReportSource source(uint8_t(1));
  TZemCompiler compiler;
  EXPECT_TRUE(compiler.CheckSelection(&source, nullptr));
  EXPECT_TRUE(compiler.CheckSelection(&source, "Name = \"Paris\""));
  EXPECT_FALSE(compiler.CheckSelection(&source, "Name = ("));
  EXPECT_FALSE(compiler.CheckSelection(&source, "Unbekannt > 1"));
}

// The footers of a report read the record before again, and the walk goes
// back to the current one afterwards. A read again that gives way (each
// lock call of it failing in turn) answers the lock error, as the report
// stops on it; with every lock each shows its record.
TEST_F(SharedTableTest, AReportReadAgainWhoseLockGaveWayAnswersTheLockError) {
  TZemReportSource source{uint8_t(h_)};
  ASSERT_EQ(source.StartReport(), 0);
  ASSERT_GE(source.MoveTo(-1), 0);
  ASSERT_EQ(source.MoveBy(1), 0);
  ASSERT_EQ(Name(source), "B");
  struct Case {
    const char* what;
    int16_t (TZemReportSource::*read)();
    int16_t shown;
    const char* record;
  } cases[] = {
      {"the record before", &TZemReportSource::ShowPreviousRecord, 1, "A"},
      {"back to the current one", &TZemReportSource::ShowCurrentRecord, 0, "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int gaveWay = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      // From the other record.
      if (c.shown == 0) {
        ASSERT_EQ(source.ShowPreviousRecord(), 1);
      } else {
        ASSERT_EQ(source.ShowCurrentRecord(), 0);
      }
      bool fired = false;
      int16_t answer = 0;
      WithLockCallFailing(n, fired, [&] { answer = (source.*c.read)(); });
      if (answer == kDsLockError) {
        EXPECT_TRUE(fired);
        ++gaveWay;
      } else {
        EXPECT_EQ(answer, c.shown);
        EXPECT_EQ(Name(source), c.record);
      }
      ZemGetLastError(nullptr, 0);
      if (!fired) break;
    }
    EXPECT_GE(gaveWay, 1) << "no read again gave way";
  }
  source.EndReport();
}

// ORT (Berlin, Hamburg) and its customers (Berlin: Berger, Ernst; Hamburg:
// Albers) beside ARTIKEL, shared: a report over ORT with KUNDEN.
class SharedLinkedReportTest : public SharedTableTest {
 protected:
  void SetUp() override {
    SharedTableTest::SetUp();
    ort_ = MakeTable(dir_, "ORT.DAT", {{9, "Nr", 1, 0, "Name"}, {1, "Name", 20}});
    const int8_t kunden =
        MakeTable(dir_, "KUNDEN.DAT", {{1, "Name", 30}, {10, "Wohnort", 0, 0, "ORT"}});
    for (const char* ort : {"Berlin", "Hamburg"}) zem::testing::AppendTexts(ort_, {"", ort});
    for (auto [name, ort] :
         {std::pair{"Berger", "1"}, std::pair{"Ernst", "1"}, std::pair{"Albers", "2"}})
      zem::testing::AppendTexts(kunden, {name, ort});
    mask_ = 1u << kunden;
  }
  static std::string Shown(TZemReportSource& source) {
    char customer[40] = {};
    source.GetStr("KUNDEN.Name", customer, 39);
    return Name(source) + "/" + Trim(customer);
  }
  int8_t ort_ = 0;
  uint32_t mask_ = 0;
};

// The next customer of a place is the next linked record of the walk, the
// next place the next main record, and a record delivered with a linked read
// is read again with it. Each lock call of the move or the read again failing
// in turn: with every lock it shows what it shows; a read that gives way
// answers the lock error, never another record in its stead (the next place,
// the place's first customer). The walk stands where it stood, what it
// delivered unchanged, and goes on from there.
TEST_F(SharedLinkedReportTest, AWalkWhoseReadGaveWayAnswersTheLockError) {
  struct Case {
    const char* what;
    int movesBefore;
    bool readAgain;        // else: the move to the next record
    const char* previous;  // delivered before the current one, or null
    const char* current;
    const char* shown;  // with every lock
  } cases[] = {
      {"the move to the next customer", 0, false, nullptr, "Berlin/Berger", "Berlin/Ernst"},
      {"the move to the next place", 1, false, "Berlin/Berger", "Berlin/Ernst", "Hamburg/Albers"},
      {"the read again of the next customer", 1, true, "Berlin/Berger", "Berlin/Ernst",
       "Berlin/Ernst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int gaveWay = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      TZemReportSource source{uint8_t(ort_)};
      source.SetReportRange(mask_, 0);
      ASSERT_EQ(source.StartReport(), 0);
      ASSERT_GE(source.MoveTo(-1), 0);
      for (int i = 0; i < c.movesBefore; ++i) ASSERT_EQ(source.MoveBy(1), 0);
      ASSERT_EQ(Shown(source), c.current);
      if (c.readAgain) {
        ASSERT_EQ(source.ShowPreviousRecord(), 1);
        ASSERT_EQ(Shown(source), c.previous);
      }
      bool fired = false;
      int16_t answer = 0;
      WithLockCallFailing(
          n, fired, [&] { answer = c.readAgain ? source.ShowCurrentRecord() : source.MoveBy(1); });
      if (answer == kDsLockError) {
        EXPECT_TRUE(fired);
        EXPECT_EQ(ZemGetLastError(nullptr, 0), kDsLockError);
        ++gaveWay;
        if (!c.readAgain) {
          EXPECT_EQ(source.ShowPreviousRecord(), c.previous ? 1 : 0);
          if (c.previous) EXPECT_EQ(Shown(source), c.previous);
          EXPECT_EQ(source.ShowCurrentRecord(), 0);
          EXPECT_EQ(Shown(source), c.current);
          EXPECT_EQ(source.MoveBy(1), 0);
        } else {
          EXPECT_EQ(source.ShowCurrentRecord(), 0);
        }
      } else {
        EXPECT_EQ(answer, 0);
      }
      EXPECT_EQ(Shown(source), c.shown);
      source.EndReport();
      ZemGetLastError(nullptr, 0);
      if (!fired || HasFailure()) break;
    }
    EXPECT_GT(gaveWay, 0) << "no read gave way";
  }
}

}  // namespace
}  // namespace cvn::testing
