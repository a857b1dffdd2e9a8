// Cursors over related records (link records of an n:m field, records linked
// to another cursor's record), static links, and the report and
// continuous-read brackets.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "api/export_tables.h"
#include "base/temp_dir.h"
#include "engine/api/cursors.h"
#include "engine/api/frame.h"
#include "engine/base/bytes.h"
#include "engine/context.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"
#include "helpers/lock_faults.h"
#include "helpers/station_fixture.h"
#include "helpers/station_process.h"
#include "platform/files.h"
#include "platform/osfiles.h"
#include "storage/records_tables.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::Spec;
using testing::TempDir;

using testing::LastError;

// KUNDEN (1) with its link table ZIELE.REL (2) to ORT (3), RECHNUNG (4)
// linked to KUNDEN, and LAGER (5) linked to nothing.
class LinkedCursorTest : public testing::ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    std::vector<Spec> ort = {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}};
    std::vector<Spec> kunden = {
        {9, "Nr", 1, 8, "Name"}, {1, "Name", 30}, {12, "Ziele", 0, 0, "ORT"}};
    std::vector<Spec> rechnung = {
        {9, "Nr", 1, 8, "Text"}, {1, "Text", 20}, {10, "Kunde", 0, 0, "KUNDEN"}};
    std::vector<Spec> lager = {{1, "Name", 20}, {1, "Ort", 20}};
    ASSERT_EQ(testing::CreateFromSpecs(P("ORT.DAT"), ort), 0) << LastError();
    ASSERT_EQ(testing::CreateFromSpecs(P("KUNDEN.DAT"), kunden), 0) << LastError();
    ASSERT_EQ(testing::CreateFromSpecs(P("RECHNUNG.DAT"), rechnung), 0) << LastError();
    ASSERT_EQ(testing::CreateFromSpecs(P("LAGER.DAT"), lager), 0) << LastError();
    for (const char* f : {"KUNDEN.DAT", "ORT.DAT", "RECHNUNG.DAT", "LAGER.DAT"})
      ASSERT_GT(ZemRltnOpen(P(f).c_str(), "", 0, -1), 0) << f;
    ASSERT_EQ(ZemGetNumRelations(), 5);
    for (const char* n : {"Anna", "Bert"}) Append(kKunden, {{2, n}});
    for (const char* n : {"Aue", "Bonn", "Celle"}) Append(kOrt, {{2, n}});
    // Anna goes to all three places, Bert to none.
    for (int32_t ort : {3, 1, 2}) Append(kZiele, {}, {{1, 1}, {2, ort}});
    // Invoices: Anna "c", "a", "b"; Bert "x".
    Append(kRechnung, {{2, "c"}}, {{3, 1}});
    Append(kRechnung, {{2, "x"}}, {{3, 2}});
    Append(kRechnung, {{2, "a"}}, {{3, 1}});
    Append(kRechnung, {{2, "b"}}, {{3, 1}});
    for (const char* n : {"Z", "X", "Y"}) Append(kLager, {{1, n}, {2, n}});
  }
  static constexpr int kKunden = 1, kZiele = 2, kOrt = 3, kRechnung = 4, kLager = 5;

  static void Append(int h, const std::vector<std::pair<int, std::string>>& texts,
                     const std::vector<std::pair<int, int32_t>>& numbers = {}) {
    ClearRecordBuffer(h);
    TZemTable& t = *Relation(h);
    for (const auto& [n, text] : texts) testing::PutText(h, n, text);
    for (const auto& [n, v] : numbers)
      StoreU32(t.recordBuffer.data() + FieldOffset(t.Fields(), n), uint32_t(v));
    if (t.hasAutoNumber) AssignAutoNumber(h);
    ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
  }
  // This process as station 4711 ("ich") with nothing open, and other as
  // station 4712 ("du") with NUMMERN.DAT of the folder open as its relation 1.
  void ShareNummern(testing::StationProcess& other) {
    ZemRltnCloseAll();
    ApplyNetParams(4711, ShortStr("ich"), ShortStr(dir_.path()), ShortStr(), ShortStr());
    ASSERT_TRUE(other.Running());
    ASSERT_EQ(other.Ask("params 4712 du " + dir_.path()), "ok");
    ASSERT_EQ(other.Ask("relopen " + dir_.path() + " NUMMERN.DAT"), "1 0");
  }
  // A cursor on relation h standing on record n.
  static int CursorOn(int h, int32_t n) {
    int c = ZemTableCreate(int8_t(h));
    TTableCursor& k = *CursorOf(c);
    k.currentRecord = n;
    // Setting the order re-reads the record with its linked records.
    EXPECT_EQ(ZemTableSetAccess(int8_t(c), "Nummer", 0), 0);
    EXPECT_EQ(k.currentRecord, n);
    return c;
  }
  // The records of a cursor's order, by the text of field (0: the number in
  // field 2); the cursor stays where it stands, the relation's buffer not.
  static std::vector<std::string> Texts(int c, int field) {
    TTableCursor& k = *CursorOf(c);
    int h = k.relation;
    int32_t stands = k.currentRecord;
    std::vector<std::string> out;
    if (k.accessMode == kAccessMarks) {
      for (TMarkNode* m = k.accessMarks.first; m; m = m->next) {
        ReadRelationRecord(h, m->number);
        out.push_back(testing::GetText(h, field));
      }
      return out;
    }
    PutCursorState(k);
    TZemTable& t = *Relation(h);
    bool end = false;
    for (int32_t n = FirstRecordNo(h, true, end); !end; n = NextRecordNo(h, true, end)) {
      t.currentRecord = n;
      ReadRelationRecord(h, n);
      out.push_back(field ? testing::GetText(h, field) : std::to_string(testing::GetInt(h, 2)));
    }
    TakeCursorState(k);
    k.currentRecord = stands;
    return out;
  }
};

TEST_F(LinkedCursorTest, RelationTableCursors) {
  int anna = CursorOn(kKunden, 1);
  int k = ZemTableCreateRelTable(int8_t(anna), "Ziele");
  ASSERT_GT(k, 0);
  TTableCursor& m = *CursorOf(k);
  EXPECT_EQ(ZemTableGetRltnHdl(int8_t(k)), kZiele);
  EXPECT_EQ(m.masterCursor, anna);
  EXPECT_EQ(m.linked, 1);
  EXPECT_NE(m.currentRecord, 0);
  EXPECT_EQ(ZemTableGetAccessIndex(int8_t(k)), LinkIndexOfField(kZiele, 1));
  // The link records of Anna, by the place they name.
  EXPECT_EQ(Texts(k, 0), (std::vector<std::string>{"3", "1", "2"}));
  int bert = CursorOn(kKunden, 2);
  int none = ZemTableCreateRelTable(int8_t(bert), "Ziele");
  ASSERT_GT(none, 0);
  EXPECT_EQ(CursorOf(none)->currentRecord, 0);
  EXPECT_EQ(MoveCursorToFirst(*CursorOf(none)), -201);

  EXPECT_EQ(ZemTableCreateRelTable(int8_t(anna), "Fehlt"), -10);
  EXPECT_EQ(ZemTableCreateRelTable(int8_t(anna), "Name"), -10);  // no n:m field
  EXPECT_EQ(ZemTableCreateRelTable(int8_t(CursorOn(kLager, 1)), "Name"), -22);
  EXPECT_EQ(ZemTableCreateRelTable(0, "Ziele"), -101);
}

TEST_F(LinkedCursorTest, LinkedCursorsOverAChild) {
  int anna = CursorOn(kKunden, 1);
  TZemTable& r = *Relation(kRechnung);
  r.currentRecord = 2;
  ASSERT_EQ(ReadRelationRecord(kRechnung, 2), 0);
  Ctx().tables.primary = kLager;
  int sorted = ZemTableCreateLinkedTable(int8_t(anna), kRechnung, "Text");
  ASSERT_GT(sorted, 0);
  // The relations stand where they stood.
  EXPECT_EQ(Ctx().tables.primary, kLager);
  EXPECT_EQ(r.currentRecord, 2);
  EXPECT_EQ(testing::GetText(kRechnung, 2), "x");
  EXPECT_EQ(ZemTableGetAccessIndex(int8_t(sorted)), -2);
  EXPECT_EQ(Texts(sorted, 2), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(CursorOf(sorted)->currentRecord, 3);  // "a"
  EXPECT_EQ(CursorOf(sorted)->creatorCursor, anna);
  EXPECT_EQ(CursorOf(sorted)->masterCursor, anna);
  int plain = ZemTableCreateLinkedTable(int8_t(anna), kRechnung, "");
  EXPECT_EQ(Texts(plain, 2), (std::vector<std::string>{"c", "a", "b"}));
  int bert = CursorOn(kKunden, 2);
  EXPECT_EQ(Texts(ZemTableCreateLinkedTable(int8_t(bert), kRechnung, "Text"), 2),
            std::vector<std::string>{"x"});
  EXPECT_EQ(ZemTableCreateLinkedTable(0, kRechnung, ""), -101);
  EXPECT_EQ(ZemTableCreateLinkedTable(int8_t(anna), 9, ""), -17);
}

TEST_F(LinkedCursorTest, LinkedCursorsOverAnUnlinkedRelation) {
  int anna = CursorOn(kKunden, 1);
  ASSERT_EQ(ZemRltnCreateIndex(kLager, "NAMEN", "Name", 0, nullptr), 0);
  int byName = ZemTableCreateLinkedTable(int8_t(anna), kLager, "Name");
  ASSERT_GT(byName, 0);
  EXPECT_EQ(ZemTableGetAccessIndex(int8_t(byName)), 1);  // the existing index
  EXPECT_EQ(Texts(byName, 1), (std::vector<std::string>{"X", "Y", "Z"}));
  EXPECT_EQ(CursorOf(byName)->currentRecord, 2);
  int16_t indexes = Relation(kLager)->indexCount;
  int byOrt = ZemTableCreateLinkedTable(int8_t(anna), kLager, "-Ort");
  EXPECT_EQ(Relation(kLager)->indexCount, indexes + 1);  // a temporary index
  EXPECT_EQ(ZemTableGetAccessIndex(int8_t(byOrt)), indexes + 1);
  EXPECT_EQ(Texts(byOrt, 2), (std::vector<std::string>{"Z", "Y", "X"}));
  int unsorted = ZemTableCreateLinkedTable(int8_t(anna), kLager, "");
  EXPECT_EQ(ZemTableGetAccessIndex(int8_t(unsorted)), -1);
  EXPECT_EQ(CursorOf(unsorted)->currentRecord, 1);
}

TEST_F(LinkedCursorTest, StaticLinks) {
  EXPECT_EQ(ZemBuildRelations("$LAGER[Name]=$KUNDEN[Name]\0$LAGER[Ort]=$ORT[Name]\0"), 0);
  EXPECT_EQ(StaticLinks().size(), 2u);
  EXPECT_EQ(Ctx().tables.primary, 1);
  EXPECT_EQ(ZemUnBuildRelations(), 0);
  EXPECT_TRUE(StaticLinks().empty());
  // A bad text stops the list there.
  EXPECT_EQ(ZemBuildRelations("$LAGER[Name]=$KUNDEN[Name]\0LAGER\0$LAGER[Ort]=$ORT[Name]\0"), -17);
  EXPECT_EQ(StaticLinks().size(), 1u);
  ZemUnBuildRelations();
  // 62 links at most.
  std::string texts;
  for (int i = 0; i < 62; ++i) texts += std::string("$LAGER[Name]=$KUNDEN[Name]") + '\0';
  EXPECT_EQ(ZemBuildRelations(texts.c_str()), 0);
  EXPECT_EQ(StaticLinks().size(), 62u);
  ZemUnBuildRelations();
  texts += std::string("$LAGER[Name]=$KUNDEN[Name]") + '\0';
  EXPECT_EQ(ZemBuildRelations(texts.c_str()), -17);
  ZemUnBuildRelations();
  EXPECT_EQ(ZemBuildRelations(""), 0);
  ZemRltnCloseAll();
  EXPECT_EQ(ZemBuildRelations("kein Link\0"), 0);  // nothing open: nothing happens
}

TEST_F(LinkedCursorTest, ReportBracketPutsPositionsAndSetsBack) {
  int anna = CursorOn(kKunden, 1);
  TTableCursor& k = *CursorOf(anna);
  ASSERT_EQ(ZemTableSetRelationSet(int8_t(anna), 1u << kOrt, 0), 0);
  k.formulaRelations = TRelationMask(1) << kLager;
  TZemTable& r = *Relation(kRechnung);
  r.currentRecord = 2;
  ASSERT_EQ(ReadRelationRecord(kRechnung, 2), 0);
  ASSERT_EQ(ZemTableStartReport(int8_t(anna), 1u << kRechnung, 0), 0);
  EXPECT_EQ(k.relationSet, TRelationMask(1) << kRechnung);
  EXPECT_EQ(k.formulaRelations, 0u);
  EXPECT_EQ(testing::GetText(kRechnung, 2), "c");  // Anna's first invoice
  // A bracket of another kind on top: the end changes nothing.
  ASSERT_EQ(ZemPushState(), 0);
  EXPECT_EQ(ZemTableEndReport(int8_t(anna)), -123);
  EXPECT_EQ(k.relationSet, TRelationMask(1) << kRechnung);
  ASSERT_EQ(ZemPopState(), 0);
  EXPECT_EQ(ZemTableEndReport(int8_t(anna)), 0);
  EXPECT_EQ(k.relationSet, TRelationMask(1) << kOrt);
  EXPECT_EQ(k.formulaRelations, TRelationMask(1) << kLager);
  EXPECT_EQ(r.currentRecord, 2);
  EXPECT_EQ(testing::GetText(kRechnung, 2), "x");
  EXPECT_EQ(ZemTableEndReport(int8_t(anna)), -123);  // no second end
  EXPECT_EQ(ZemTableStartReport(0, 0, 0), -101);
  EXPECT_EQ(ZemTableSetRelationSet(0, 0, 0), -101);
  // Relations opened inside the bracket: the end keeps the stack sound.
  TStateEntry* top = StateStackTop();
  ASSERT_EQ(ZemTableStartReport(int8_t(anna), 0, 0), 0);
  ZemRltnClose(kLager);
  EXPECT_EQ(ZemTableEndReport(int8_t(anna)), 0);
  EXPECT_EQ(StateStackTop(), top);
}

TEST_F(LinkedCursorTest, ContinuousReadKeepsOtherStationsOut) {
  testing::StationProcess other;
  ASSERT_NO_FATAL_FAILURE(ShareNummern(other));
  ASSERT_EQ(other.Ask("append 1 eins").substr(0, 2), "0 ");
  ASSERT_EQ(ZemRltnOpen(P("KUNDEN.DAT").c_str(), "", 0, -1), 1);
  ASSERT_EQ(ZemRltnOpen(P("NUMMERN.DAT").c_str(), "", 0, -1), 3);
  int c = CursorOn(3, 1);
  TTableCursor& k = *CursorOf(c);
  k.dirty = 1;
  Ctx().tables.primary = 1;
  ASSERT_EQ(ZemTableStartContinousRead(int8_t(c)), 0);
  EXPECT_EQ(Ctx().frame.engineBusy, 1);
  EXPECT_EQ(k.dirty, 0);
  EXPECT_EQ(Ctx().tables.primary, 3);
  EXPECT_EQ(other.Ask("trylockwrite 1").substr(0, 1), "0");
  k.currentRecord = 0;  // the cursor moves meanwhile
  k.accessMode = kAccessMarks;
  EXPECT_EQ(ZemTableEndReport(int8_t(c)), -123);  // not the bracket on top
  ASSERT_EQ(ZemTableEndContinousRead(int8_t(c)), 0);
  EXPECT_EQ(Ctx().frame.engineBusy, 0);
  EXPECT_EQ(Ctx().tables.primary, 1);
  EXPECT_EQ(k.currentRecord, 1);
  EXPECT_EQ(k.accessMode, kAccessRecordOrder);
  EXPECT_EQ(other.Ask("trylockwrite 1").substr(0, 1), "1");
  EXPECT_EQ(other.Ask("unlockwrite 1"), "ok");
  EXPECT_EQ(ZemTableEndContinousRead(int8_t(c)), -123);
  EXPECT_EQ(ZemTableStartContinousRead(0), -101);
  EXPECT_EQ(other.Ask("relclose 1"), "ok");
}

// A cursor made before the table its link field names was opened follows
// the link once that table is open: its moves and a report read the linked
// record (the invoice "x" its customer Bert).
TEST_F(LinkedCursorTest, ACursorMadeBeforeItsLinkTargetOpenedReadsTheLinkedRecord) {
  ZemRltnCloseAll();
  ASSERT_EQ(ZemRltnOpen(P("RECHNUNG.DAT").c_str(), "", 0, -1), 1);
  const int c = ZemTableCreate(1);
  ASSERT_GT(c, 0);
  ASSERT_EQ(ZemRltnOpen(P("KUNDEN.DAT").c_str(), "", 0, -1), 2);
  ASSERT_EQ(ZemTableSetRecNo(int8_t(c), 2), 2);
  EXPECT_EQ(testing::GetText(1, 2), "x");
  EXPECT_EQ(testing::GetText(2, 2), "Bert");
  ClearRecordBuffer(2);
  ASSERT_EQ(ZemTableStartReport(int8_t(c), 0, 0), 0);
  EXPECT_EQ(testing::GetText(2, 2), "Bert");
  EXPECT_EQ(ZemTableEndReport(int8_t(c)), 0);
}

// A report start whose read lock gives way (each lock call failing in turn)
// begins no report, and its end answers the lock error, as the end of a
// continuous read that gave way does; a second end finds no start.
TEST_F(LinkedCursorTest, ReportEndAfterAStartThatGaveWayAnswersTheLockError) {
  testing::StationProcess other;
  ASSERT_NO_FATAL_FAILURE(ShareNummern(other));
  ASSERT_EQ(other.Ask("append 1 eins").substr(0, 2), "0 ");
  ASSERT_EQ(ZemRltnOpen(P("NUMMERN.DAT").c_str(), "", 0, -1), 1);
  const int c = CursorOn(1, 1);
  TStateEntry* top = StateStackTop();
  int gaveWay = 0;
  for (int n = 1; n < 20; ++n) {
    SCOPED_TRACE("lock call " + std::to_string(n));
    bool fired = false;
    const int16_t answer = testing::WithLockCallFailing(
        n, fired, [&] { return ZemTableStartReport(int8_t(c), 0, 0); });
    if (answer == 0) {
      EXPECT_EQ(ZemTableEndReport(int8_t(c)), 0);
      if (!fired) break;
      continue;
    }
    ++gaveWay;
    EXPECT_EQ(answer, -110);
    EXPECT_EQ(StateStackTop(), top);
    EXPECT_EQ(ZemTableEndReport(int8_t(c)), -110);
    EXPECT_EQ(LastError(), -110);
    EXPECT_EQ(ZemTableEndReport(int8_t(c)), -123);
  }
  EXPECT_GE(gaveWay, 1) << "no start gave way";
  EXPECT_EQ(other.Ask("relclose 1"), "ok");
}

// A continuous read holds its cursor's table and every table the cursor's
// links reach, whatever ran before it: started right after the open, and on
// a cursor made before its link target opened (its tree built since). The
// other station's write lock on the table (P) waits until the read ends.
TEST_F(LinkedCursorTest, ContinuousReadHoldsEveryTableItsLinksReach) {
  testing::StationProcess other;
  ZemRltnCloseAll();
  ApplyNetParams(4711, ShortStr("ich"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  ASSERT_EQ(other.Ask("params 4712 du " + dir_.path()), "ok");
  // P (1 Nr, 2 Text) and C (2 Eltern, a link to P), empty.
  ASSERT_EQ(other.Ask("parentchild " + dir_.path()), "1 2 0");
  auto open = [&](const char* name, int h) {
    EXPECT_EQ(ZemRltnOpen(P(name).c_str(), "", 0, -1), h) << name;
  };
  struct Case {
    const char* what;
    std::function<int()> cursor;  // opens the tables, answers the cursor to read with
  };
  const Case cases[] = {
      {"right after the open",
       [&] {
         open("P.DAT", 1);
         return int(ZemTableCreate(1));
       }},
      {"on a cursor made before its link target opened",
       [&] {
         open("C.DAT", 1);
         const int c = ZemTableCreate(1);
         open("P.DAT", 2);
         EXPECT_EQ(ZemSetPrimaryTable(int8_t(c)), 0);  // its tree built over both
         return c;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int c = k.cursor();
    ASSERT_GT(c, 0);
    ASSERT_EQ(ZemTableStartContinousRead(int8_t(c)), 0);
    ASSERT_TRUE(other.Send("lockwrite 1"));
    // The request either shows its wait in P's station file or is answered.
    bool answered = false, shown = false;
    const std::string stationFile = P("P.NET");
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !answered && !shown && std::chrono::steady_clock::now() < end;) {
      answered = other.ReplyReady(2);
      const int fd = platform::Os().Open(stationFile, O_RDONLY | O_CLOEXEC, 0);
      if (fd >= 0) {
        shown = platform::RangeLockedByOther(fd, kWaitBase, 4 * 4096);
        platform::Os().Close(fd);
      }
    }
    EXPECT_FALSE(answered) << "the other station wrote during the read";
    EXPECT_TRUE(answered || shown) << "the other station neither waits nor writes";
    ASSERT_EQ(ZemTableEndContinousRead(int8_t(c)), 0);
    ASSERT_TRUE(other.ReplyReady(testing::kStationHangMs)) << "the write lock never came";
    EXPECT_EQ(testing::FirstWord(other.Receive()), "1");
    EXPECT_EQ(other.Ask("unlockwrite 1"), "ok");
    EXPECT_EQ(ZemTableDelete(int8_t(c)), 0);
    ZemRltnCloseAll();
  }
}

// Deleting a cursor in the middle of its continuous reads ends them: its read
// locks go back, so that another station writes again, the engine is no
// longer busy and the state stack is as before. A read of another cursor
// started later, which covers the deleted cursor's bracket, goes on.
TEST_F(LinkedCursorTest, DeletingACursorEndsItsContinuousReads) {
  testing::StationProcess other;
  ASSERT_NO_FATAL_FAILURE(ShareNummern(other));
  ASSERT_EQ(other.Ask("append 1 eins").substr(0, 2), "0 ");
  ASSERT_EQ(ZemRltnOpen(P("NUMMERN.DAT").c_str(), "", 0, -1), 1);
  TStateEntry* top = StateStackTop();
  auto otherWrites = [&] {
    bool taken = other.Ask("trylockwrite 1").substr(0, 1) == "1";
    if (taken) EXPECT_EQ(other.Ask("unlockwrite 1"), "ok");
    return taken;
  };

  int c = CursorOn(1, 1);
  ASSERT_EQ(ZemTableStartContinousRead(int8_t(c)), 0);
  ASSERT_EQ(ZemTableStartContinousRead(int8_t(c)), 0);
  EXPECT_FALSE(otherWrites());
  ASSERT_EQ(ZemTableDelete(int8_t(c)), 0);
  EXPECT_EQ(Ctx().frame.engineBusy, 0);
  EXPECT_EQ(StateStackTop(), top);
  EXPECT_TRUE(otherWrites());

  int first = CursorOn(1, 1), second = CursorOn(1, 1);
  ASSERT_EQ(ZemTableStartContinousRead(int8_t(first)), 0);
  ASSERT_EQ(ZemTableStartContinousRead(int8_t(second)), 0);
  ASSERT_EQ(ZemTableDelete(int8_t(first)), 0);
  EXPECT_EQ(Ctx().frame.engineBusy, 1);
  EXPECT_FALSE(otherWrites());
  ASSERT_EQ(ZemTableEndContinousRead(int8_t(second)), 0);
  EXPECT_EQ(Ctx().frame.engineBusy, 0);
  EXPECT_EQ(StateStackTop(), top);
  EXPECT_TRUE(otherWrites());
  EXPECT_EQ(ZemTableDelete(int8_t(second)), 0);
  EXPECT_EQ(other.Ask("relclose 1"), "ok");
}

// A continuous read over two tables whose read lock on one of them cannot be
// had (its lock call fails) answers the lock error and begins nothing: the
// earlier continuous read of this station on the first table keeps the other
// station out, also after the failed read's end, which ends nothing and
// answers the lock error again (not the exception's 123).
TEST_F(LinkedCursorTest, ContinuousReadThatGivesWayLeavesAnEarlierReadsLock) {
  testing::StationProcess other;
  ASSERT_NO_FATAL_FAILURE(ShareNummern(other));
  ASSERT_EQ(other.Ask("relopen " + dir_.path() + " ZAHLEN.DAT"), "2 0");
  ASSERT_EQ(other.Ask("append 1 eins").substr(0, 2), "0 ");
  ASSERT_EQ(ZemRltnOpen(P("NUMMERN.DAT").c_str(), "", 0, -1), 1);
  ASSERT_EQ(ZemRltnOpen(P("ZAHLEN.DAT").c_str(), "", 0, -1), 2);
  auto otherWrites = [&](const std::string& h) {
    bool taken = other.Ask("trylockwrite " + h).substr(0, 1) == "1";
    if (taken) EXPECT_EQ(other.Ask("unlockwrite " + h), "ok");
    return taken;
  };
  int earlier = CursorOn(1, 1);
  ASSERT_EQ(ZemTableStartContinousRead(int8_t(earlier)), 0);
  int c = CursorOn(1, 1);
  CursorOf(c)->relationSet = (TRelationMask(1) << 1) | (TRelationMask(1) << 2);
  int failed = 0;
  for (int n = 1; n < 20; ++n) {
    SCOPED_TRACE("lock call " + std::to_string(n));
    platform::FaultyOsFiles faulty;
    int16_t answer = 0;
    {
      platform::ScopedOsFiles seam(&faulty);
      faulty.FailNth(platform::FaultyOsFiles::kLock, n, ENOLCK);
      answer = ZemTableStartContinousRead(int8_t(c));
    }
    if (answer == 0) {
      EXPECT_FALSE(otherWrites("1"));
      ASSERT_EQ(ZemTableEndContinousRead(int8_t(c)), 0);
      if (faulty.Calls(platform::FaultyOsFiles::kLock) < n) break;
      EXPECT_FALSE(otherWrites("1")) << "the end of a read took the earlier read's lock";
      continue;
    }
    ++failed;
    EXPECT_EQ(answer, -110);
    EXPECT_EQ(LastError(), -110);
    EXPECT_EQ(Ctx().frame.engineBusy, 1);  // the earlier read runs
    EXPECT_FALSE(otherWrites("1"));
    // The end of the read that never began answers the lock error again.
    EXPECT_EQ(ZemTableEndContinousRead(int8_t(c)), -110);
    EXPECT_EQ(LastError(), -110);
    EXPECT_FALSE(otherWrites("1")) << "the earlier read's lock went";
    EXPECT_TRUE(otherWrites("2"));
  }
  EXPECT_GE(failed, 1) << "no start gave way";
  ASSERT_EQ(ZemTableEndContinousRead(int8_t(earlier)), 0);
  EXPECT_TRUE(otherWrites("1"));
  EXPECT_EQ(other.Ask("relclose 1"), "ok");
}

}  // namespace
}  // namespace zem
