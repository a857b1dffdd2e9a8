// The engine data source over a real table: editing, navigation, marks,
// search and access orders with the notifications two views receive.
#include "runtime/datasource/datasrc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "datasource/data_tables.h"
#include "platform/osfiles.h"

namespace cvn::testing {
namespace {

class DataSourceTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    h_ = MakeTable(dir_, "ARTIKEL.DAT", {{1, "Name", 20}, {2, "Menge"}, {3, "Preis", 2}});
    ASSERT_EQ(ZemRltnCreateIndex(h_, "NAMEN", "Name", 1, nullptr), 0);
  }
  // Appends records named by the letters through the source, without views.
  static void Fill(TDataSource& s, const std::string& names) {
    char msg[256];
    for (char c : names) {
      ASSERT_EQ(s.Append(), 0);
      ASSERT_EQ(s.SetStr("Name", std::string(1, c).c_str(), msg, 255), 0) << msg;
      ASSERT_EQ(s.Post(), 0);
    }
  }
  std::string Name(TDataSource& s) {
    char buffer[256];
    return Trim(s.GetStr("Name", buffer, 255));
  }
  void Attach(TDataSource& s) {
    s.AttachView(&a_);
    s.AttachView(&b_);
  }
  // Both views heard the same; returns it.
  Log Heard() {
    Log a = a_.Take();
    EXPECT_EQ(a, b_.Take());
    return a;
  }
  int8_t h_ = 0;
  RecordingView a_, b_;
};

TEST_F(DataSourceTest, AppendAndEditArePostedWithTheirNotifications) {
  TZemDataSource s{uint8_t(h_)};
  ASSERT_TRUE(s.IsOpen());
  Attach(s);
  char msg[256];
  ASSERT_EQ(s.Append(), 0);
  EXPECT_EQ(s.GetState(), kStateAppend);
  EXPECT_EQ(s.SetStr("Name", "Apfel", msg, 255), 0);
  EXPECT_EQ(s.SetStr("Menge", "12", msg, 255), 0);
  EXPECT_EQ(Heard(), (Log{"MovedTo(0)", "EditStarted(0)", "FieldChanged(1)", "FieldChanged(2)"}));
  ASSERT_EQ(s.Post(), 0);
  EXPECT_EQ(s.GetState(), kStateBrowse);
  EXPECT_EQ(Heard(), (Log{"BeforePost(0)", "Posted(0)"}));
  EXPECT_EQ(s.RecordCount(), 1);
  EXPECT_EQ(s.GetRecNo(), 1);

  ASSERT_EQ(s.Edit(), 0);
  EXPECT_EQ(s.GetState(), kStateEdit);
  EXPECT_EQ(s.SetStr("Menge", "13", msg, 255), 0);
  char prev[256];
  EXPECT_EQ(Trim(s.GetPrevStr("Menge", prev, 255)), "12");
  ASSERT_EQ(s.Post(), 0);
  EXPECT_EQ(Heard(), (Log{"EditStarted(1)", "FieldChanged(2)", "BeforePost(1)", "Posted(1)"}));
  char buffer[256];
  EXPECT_EQ(Trim(s.GetStr("Menge", buffer, 255)), "13");

  // Cancel: the edit is undone, a new record dropped.
  ASSERT_EQ(s.Edit(), 0);
  EXPECT_EQ(s.SetStr("Menge", "99", msg, 255), 0);
  s.Cancel();
  EXPECT_EQ(Trim(s.GetStr("Menge", buffer, 255)), "13");
  ASSERT_EQ(s.Append(), 0);
  s.Cancel();
  s.Cancel();  // in browse: nothing
  EXPECT_EQ(Heard(), (Log{"EditStarted(1)", "FieldChanged(2)", "EditCancelled(1)", "MovedTo(0)",
                          "EditStarted(0)", "EditCancelled(0)"}));
  EXPECT_EQ(s.RecordCount(), 1);
  EXPECT_EQ(s.GetState(), kStateBrowse);

  // A pending edit is written before the cursor moves.
  ASSERT_EQ(s.Append(), 0);
  EXPECT_EQ(s.SetStr("Name", "Birne", msg, 255), 0);
  ASSERT_EQ(s.MoveTo(kMoveFirst), 1);
  EXPECT_EQ(s.RecordCount(), 2);
  EXPECT_EQ(Name(s), "Apfel");
}

TEST_F(DataSourceTest, EveryAppendFollowsTheSameProtocol) {
  TZemDataSource s{uint8_t(h_)};
  try {
    s.AppendDuplicate();  // nothing to copy
    ADD_FAILURE() << "no exception";
  } catch (const XDataSource& x) {
    EXPECT_EQ(x.why(),
              "AppendDuplicate: Code = -11, TableHdl = " + std::to_string(s.GetTableHandle()));
  }
  EXPECT_EQ(s.GetState(), kStateBrowse);
  Fill(s, "A");
  Attach(s);
  char msg[256];
  ASSERT_EQ(s.SetStr("Menge", "3", msg, 255), kDsOk);  // not editing: the buffer only
  ASSERT_EQ(s.AppendDuplicate(), 0);
  EXPECT_EQ(Name(s), "A");
  s.Cancel();
  EXPECT_EQ(Heard(), (Log{"FieldChanged(2)", "MovedTo(0)", "EditStarted(0)", "EditCancelled(0)"}));

  int8_t places = MakeTable(dir_, "ORT.DAT", {{9, "Nr", 1, 0, "Name"}, {1, "Name", 20}});
  TZemDataSource ort{uint8_t(places)};
  ASSERT_EQ(ort.AppendWithLinkInfo("Husum"), 0);
  EXPECT_EQ(Name(ort), "Husum");
  EXPECT_EQ(ort.Post(), 0);
  EXPECT_EQ(ort.GetAutoNo(), 1);
  char id[50];
  EXPECT_EQ(ort.GetIdInfo(id, 49), 0);
  EXPECT_STREQ(id, "Husum");
  int8_t exact = 7;
  EXPECT_EQ(ort.FindRec("Husum", "Husum", &exact), -16);  // no such index
}

TEST_F(DataSourceTest, MovesReportWhereTheCursorStands) {
  TZemDataSource s{uint8_t(h_)};
  Fill(s, "ABCDEFG");
  Attach(s);
  ASSERT_GE(s.MoveTo(5), 0);
  EXPECT_EQ(s.MoveBy(1), 0);
  EXPECT_EQ(s.MoveBy(-1), 0);
  EXPECT_EQ(Heard(), (Log{"MovedTo(5)", "MovedBy(1)", "MovedBy(-1)"}));
  // Five on with two records left: stops at the last one.
  EXPECT_EQ(s.MoveBy(5), -1);
  EXPECT_EQ(s.GetRecNo(), 7);
  EXPECT_EQ(Heard(), (Log{"MovedTo(7)"}));
  // One step past the end: the engine's code, nobody told.
  EXPECT_EQ(s.MoveBy(1), -11);
  EXPECT_EQ(Heard(), Log{});

  struct Case {
    int32_t target;
    int16_t result;
    int32_t record;
  };
  ASSERT_GE(s.MoveTo(3), 0);
  s.MarkCurrent();
  ASSERT_GE(s.MoveTo(5), 0);
  s.MarkCurrent();
  Heard();
  const Case cases[] = {
      {kMoveFirst, 1, 1},
      {kMoveNext, 1, 2},
      {kMovePrevious, 1, 1},
      {kMoveLast, 1, 7},
      {kMovePreviousMark, 1, 5},
      {kMovePreviousMark, 1, 3},
      {kMoveNextMark, 1, 5},
      {4, 4, 4},
      {99, 7, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.MoveTo(c.target), c.result) << c.target;
    EXPECT_EQ(s.GetRecNo(), c.record) << c.target;
    EXPECT_EQ(Heard(), (Log{"MovedTo(" + std::to_string(c.record) + ")"})) << c.target;
  }
  EXPECT_EQ(s.MoveTo(kMoveNextMark), -11);  // no mark after 7: stays, nobody told
  EXPECT_EQ(s.GetRecNo(), 7);
  EXPECT_EQ(Heard(), Log{});
  EXPECT_EQ(s.GotoMark(-1), 1);
  EXPECT_EQ(Heard(), (Log{"MovedTo(5)"}));
  try {
    s.MoveTo(-7);
    ADD_FAILURE() << "no exception";
  } catch (const XDataSource& x) {
    EXPECT_EQ(x.why(), "MoveTo: Code = -7, TableHdl = " + std::to_string(s.GetTableHandle()));
    EXPECT_EQ(x.Code, -7);
    EXPECT_EQ(x.Table, s.GetTableHandle());
  }
}

TEST_F(DataSourceTest, DeleteMarksAndSearch) {
  TZemDataSource s{uint8_t(h_)};
  Fill(s, "ABCDE");
  Attach(s);
  ASSERT_GE(s.MoveTo(2), 0);
  EXPECT_EQ(s.Delete(), 0);
  EXPECT_EQ(s.RecordCount(), 4);
  EXPECT_EQ(Heard(), (Log{"MovedTo(2)", "Deleted(2)"}));

  // Marks: marking a marked record and unmarking an unmarked one say nothing.
  ASSERT_GE(s.MoveTo(1), 0);
  s.MarkCurrent();
  s.MarkCurrent();
  EXPECT_TRUE(s.IsMarked(-1));
  ASSERT_GE(s.MoveTo(3), 0);
  s.UnmarkCurrent();
  s.MarkCurrent();
  s.UnmarkCurrent();
  EXPECT_EQ(s.Mark("Name = \"C\"", 2, nullptr), 1);  // toggles
  EXPECT_EQ(s.GetNumMarks(), 2);
  s.UnmarkAll();
  EXPECT_EQ(s.GetNumMarks(), 0);
  EXPECT_EQ(Heard(), (Log{"MovedTo(1)", "MarksChanged(1)", "MovedTo(3)", "MarksChanged(3)",
                          "MarksChanged(3)", "MarksChanged(0)", "MarksChanged(0)"}));

  // Search from the first record; continue finds the next or answers -11.
  int32_t found = s.Search("Menge = 0", nullptr);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(s.SearchContinue(nullptr), 2);
  EXPECT_EQ(s.Search("Name = \"D\"", nullptr), 4);  // E took the deleted record's place
  EXPECT_EQ(s.GetRecNo(), 4);
  EXPECT_EQ(Name(s), "D");
  EXPECT_EQ(s.SearchContinue(nullptr), -11);
  EXPECT_EQ(s.Search("Name = \"X\"", nullptr), 0);
  EXPECT_EQ(s.Search("Name = ", nullptr), -7);
  EXPECT_EQ(Heard(), (Log{"MovedTo(1)", "MovedTo(2)", "MovedTo(4)"}));
}

TEST_F(DataSourceTest, SetAccessKeepsTheRecordWhileItExists) {
  TZemDataSource s{uint8_t(h_)};
  Fill(s, "DBCA");
  Attach(s);
  ASSERT_GE(s.MoveTo(2), 0);  // B
  Heard();
  EXPECT_TRUE(s.SetAccess("NAMEN.IND"));
  EXPECT_EQ(s.GetRecNo(), 2);
  char access[20];
  s.GetAccess(access, 19);
  EXPECT_STREQ(access, "NAMEN.IND");
  EXPECT_EQ(s.MoveTo(kMoveFirst), 1);
  EXPECT_EQ(Name(s), "A");
  EXPECT_EQ(Heard(), (Log{"Refresh", "MovedTo(4)"}));

  EXPECT_FALSE(s.SetAccess("KEINER"));  // unknown: the old order stays
  s.GetAccess(access, 19);
  EXPECT_STREQ(access, "NAMEN.IND");
  EXPECT_EQ(s.GetRecNo(), 4);
  EXPECT_EQ(Heard(), Log{});

  // Mark order: record 3 is marked, the current record 4 is not: the order's
  // first record becomes current.
  ASSERT_GE(s.MoveTo(3), 0);
  s.MarkCurrent();
  ASSERT_GE(s.MoveTo(4), 0);
  Heard();
  EXPECT_TRUE(s.SetAccess("Markierung"));
  EXPECT_EQ(s.GetRecNo(), 3);
  EXPECT_TRUE(s.SetAccess("Nummer"));
  EXPECT_EQ(Heard(), (Log{"Refresh", "Refresh"}));
  s.GetAccess(access, 19);
  EXPECT_STREQ(access, "Nummer");

  char names[100];
  s.GetIndexNames(names, 99);
  EXPECT_STREQ(names, "NAMEN.IND");
  char desc[100];
  EXPECT_LT(s.GetIndexDesc("FEHLT", desc, 99, true), 0);
  EXPECT_STREQ(desc, "FEHLT");
}

TEST_F(DataSourceTest, PostMapsTheEngineAnswers) {
  TZemDataSource s{uint8_t(h_)};
  Fill(s, "AB");
  Attach(s);
  char msg[256];
  // An edit that changed nothing: browse, no Posted.
  ASSERT_EQ(s.Edit(), 0);
  EXPECT_EQ(s.Post(), 0);
  EXPECT_EQ(s.GetState(), kStateBrowse);
  EXPECT_EQ(Heard(), (Log{"EditStarted(2)", "BeforePost(2)"}));
  // An untouched new record: the engine drops it.
  ASSERT_EQ(s.Append(), 0);
  EXPECT_EQ(s.Post(), 0);
  EXPECT_EQ(s.GetState(), kStateBrowse);
  EXPECT_EQ(s.RecordCount(), 2);
  EXPECT_EQ(Heard(), (Log{"MovedTo(0)", "EditStarted(0)", "BeforePost(0)", "EditCancelled(0)"}));
  // A duplicate key keeps the append; a corrected key is written.
  ASSERT_EQ(s.Append(), 0);
  ASSERT_EQ(s.SetStr("Name", "A", msg, 255), 0);
  EXPECT_EQ(s.Post(), kDsDuplicate);
  EXPECT_EQ(s.GetState(), kStateAppend);
  ASSERT_EQ(s.SetStr("Name", "C", msg, 255), 0);
  EXPECT_EQ(s.Post(), 0);
  EXPECT_EQ(s.RecordCount(), 3);
  // A pending edit that cannot be written stops the move, which reports it,
  // and the user's change stays in the record.
  ASSERT_GE(s.MoveTo(1), 0);
  ASSERT_EQ(s.Edit(), 0);
  ASSERT_EQ(s.SetStr("Name", "B", msg, 255), 0);
  EXPECT_EQ(s.MoveBy(1), kDsDuplicate);
  EXPECT_EQ(s.MoveTo(kMoveLast), kDsDuplicate);
  EXPECT_EQ(s.Append(), kDsDuplicate);
  EXPECT_EQ(s.GetRecNo(), 1);
  EXPECT_EQ(s.GetState(), kStateEdit);
  EXPECT_EQ(Name(s), "B");
  s.Cancel();
  EXPECT_EQ(Name(s), "A");
}

TEST_F(DataSourceTest, AWriteFailureRaisesTheEngineCode) {
  TZemDataSource s{uint8_t(h_)};
  Fill(s, "A");
  char msg[256];
  ASSERT_EQ(s.Append(), 0);
  ASSERT_EQ(s.SetStr("Name", "B", msg, 255), 0);
  zem::platform::FaultyOsFiles faulty;
  zem::platform::ScopedOsFiles guard(&faulty);
  faulty.FailNth(zem::platform::FaultyOsFiles::kPwrite, 1, EIO);
  try {
    s.Post();
    ADD_FAILURE() << "no exception";
  } catch (const XDataSource& x) {
    EXPECT_EQ(x.why(), "Post: Code = -25, TableHdl = " + std::to_string(s.GetTableHandle()));
  }
  EXPECT_EQ(s.GetState(), kStateAppend);
}

TEST_F(DataSourceTest, EditWithoutARecordLeavesNoEditBehind) {
  TZemDataSource s{uint8_t(h_)};
  RecordingView v;
  s.AttachView(&v);
  EXPECT_EQ(s.Edit(), kDsDuplicate);
  EXPECT_EQ(s.GetState(), kStateBrowse);
  EXPECT_EQ(v.Take(), Log{});
  // The cursor is not editing: a change through another cursor is reported.
  int8_t other = ZemTableCreate(h_);
  ASSERT_EQ(ZemTableAppend(other), 0);
  ASSERT_EQ(ZemTableSetStr(other, "Name", "X"), 0);
  ASSERT_EQ(ZemTableAppendConfirm(other), 0);
  EXPECT_TRUE(s.IsDirty());
  ZemTableDelete(other);
}

TEST_F(DataSourceTest, LocksBeforePostAndContinuousRead) {
  TZemDataSource s{uint8_t(h_)};
  Fill(s, "AB");
  Attach(s);
  s.LockNotifications(false);
  s.LockNotifications(false);
  ASSERT_GE(s.MoveTo(1), 0);
  EXPECT_EQ(s.Delete(), 0);  // the engine's answer, nobody told
  s.LockNotifications(true);
  EXPECT_EQ(Heard(), Log{});
  s.LockNotifications(true);
  EXPECT_EQ(Heard(), (Log{"Refresh"}));
  EXPECT_EQ(s.GetLockCount(), 0);

  // The first view that answers false ends the question; the record is written.
  char msg[256];
  a_.answer = false;
  ASSERT_EQ(s.Edit(), 0);
  ASSERT_EQ(s.SetStr("Name", "Z", msg, 255), 0);
  EXPECT_EQ(s.Post(), 0);
  EXPECT_EQ(a_.Take(), (Log{"EditStarted(1)", "FieldChanged(1)", "BeforePost(1)", "Posted(1)"}));
  EXPECT_EQ(b_.Take(), (Log{"EditStarted(1)", "FieldChanged(1)", "Posted(1)"}));
  EXPECT_EQ(Name(s), "Z");

  ASSERT_EQ(s.Edit(), 0);
  s.StartContinousRead();
  EXPECT_EQ(s.GetState(), kStateBrowse);
  EXPECT_EQ(s.GetLockCount(), 1);
  s.EndContinousRead();
  EXPECT_EQ(s.GetState(), kStateEdit);
  EXPECT_EQ(s.GetLockCount(), 0);
  s.Cancel();
}

// A continuous read the engine does not begin (here: a cursor that is gone,
// -101) answers the engine's answer and begins nothing: the source keeps its
// edit state and lock count, and no end follows. A read of a live cursor
// begins and ends as before.
TEST_F(DataSourceTest, AContinuousReadTheEngineRefusesAnswersItsAnswer) {
  TZemDataSource s{uint8_t(h_)};
  Fill(s, "AB");
  ASSERT_EQ(s.Edit(), 0);
  const int8_t gone = ZemTableCreate(h_);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(ZemTableDelete(gone), 0);
  TZemDataSource refused{gone, true};
  EXPECT_EQ(refused.StartContinousRead(), -101);
  EXPECT_EQ(refused.GetLockCount(), 0);
  ASSERT_EQ(s.StartContinousRead(), 0);
  EXPECT_EQ(s.GetState(), kStateBrowse);
  EXPECT_EQ(s.GetLockCount(), 1);
  s.EndContinousRead();
  EXPECT_EQ(s.GetState(), kStateEdit);
  EXPECT_EQ(s.GetLockCount(), 0);
  s.Cancel();
}

TEST_F(DataSourceTest, WithoutViewsEveryOperationRuns) {
  TZemDataSource s{uint8_t(h_)};
  Fill(s, "ABC");
  char msg[256];
  EXPECT_EQ(s.MoveBy(-1), 0);
  EXPECT_EQ(s.MoveTo(kMoveFirst), 1);
  EXPECT_EQ(s.Edit(), 0);
  EXPECT_EQ(s.SetStr("Menge", "4", msg, 255), 0);
  s.MarkCurrent();
  EXPECT_EQ(s.SortMarkedRecs("Name"), 0);
  EXPECT_EQ(s.Search("Name = \"C\"", nullptr), 3);
  EXPECT_EQ(s.Delete(), 1);
  EXPECT_EQ(s.RecordCount(), 2);
  EXPECT_TRUE(s.SetAccess("NAMEN.IND"));
  s.UnmarkAll();
  EXPECT_FALSE(s.RefreshIfDirty());
}

// Views come and go: one that detaches another during a notification, and
// views and sources destroyed in either order.
class DetachingView : public RecordingView {
 public:
  void MovedBy(int32_t n) override {
    RecordingView::MovedBy(n);
    if (source != nullptr && victim != nullptr) source->DetachView(victim);
  }
  TDataSource* source = nullptr;
  TDataView* victim = nullptr;
};

TEST_F(DataSourceTest, ViewsDetachSafely) {
  auto s = std::make_unique<TZemDataSource>(uint8_t(h_));
  Fill(*s, "ABC");
  DetachingView first;
  RecordingView second;
  first.source = s.get();
  first.victim = &second;
  s->AttachView(&first);
  s->AttachView(&second);
  s->DetachView(&a_);  // not attached: nothing
  EXPECT_EQ(s->MoveBy(-1), 0);
  EXPECT_EQ(first.Take(), (Log{"MovedBy(-1)"}));
  EXPECT_EQ(second.Take(), Log{});  // detached before its turn
  {
    RecordingView shortLived;
    s->AttachView(&shortLived);
  }  // gone: the source forgot it
  EXPECT_EQ(s->MoveBy(-1), 0);
  EXPECT_EQ(first.Take(), (Log{"MovedBy(-1)"}));
  auto late = std::make_unique<RecordingView>();
  s->AttachView(late.get());
  s.reset();     // the view outlives its source
  late.reset();  // and does not reach back into it
}

TEST_F(DataSourceTest, ClosedSourceAndBorrowedCursor) {
  TZemDataSource bad{uint8_t(60)};
  EXPECT_FALSE(bad.IsOpen());
  EXPECT_EQ(bad.GetField(1), nullptr);
  char buffer[10] = "x";
  EXPECT_STREQ(bad.GetStr("Name", buffer, 9), "");
  EXPECT_FALSE(bad.IsDirty());
  EXPECT_FALSE(bad.RefreshIfDirty());
  EXPECT_THROW(bad.Append(), XDataSource);

  int8_t c = ZemTableCreate(h_);
  {
    TZemDataSource borrowed(c, true);
    EXPECT_TRUE(borrowed.IsBorrowed());
    EXPECT_NE(dynamic_cast<TAlphanumField*>(borrowed.GetField(1)), nullptr);
  }
  EXPECT_EQ(ZemTableGetRltnHdl(c), h_);  // still there
  { TZemDataSource owned(c, false); }
  EXPECT_EQ(ZemTableGetRltnHdl(c), -101);
}

TEST_F(DataSourceTest, LinkedSourceFollowsItsMaster) {
  char name[50];
  TZemDataSource master{uint8_t(h_)};
  Fill(master, "AB");
  ASSERT_GT(master.GetRltnName(name, 49, true), -1);
  TZemDataSource linked(name, &master, "Name");
  ASSERT_TRUE(linked.IsOpen());
  EXPECT_STREQ(linked.GetName(), name);
  EXPECT_EQ(linked.GetMaster(), &master);
  EXPECT_EQ(Name(linked), "A");
  RecordingView v;
  linked.AttachView(&v);
  linked.Reattach();
  EXPECT_TRUE(linked.IsOpen());
  EXPECT_EQ(v.Take(), (Log{"Refresh"}));
}

// A source opened or attached again reads its first record. When that
// read gives way (each lock call of it failing in turn) the source stands
// on no record, or a linked source is not opened, and keeps the engine's
// error for its views, which take it once; with every lock it stands on the
// first record and keeps nothing.
TEST_F(SharedTableTest, AFirstReadWhoseLockGaveWayKeepsTheEngineErrorForTheViews) {
  TZemDataSource master{uint8_t(h_)};
  ASSERT_EQ(Name(master), "A");
  char name[50];
  ASSERT_GT(master.GetRltnName(name, 49, true), -1);
  struct Case {
    const char* what;
    std::function<std::unique_ptr<TZemDataSource>()> open;  // with every lock
    std::function<void(std::unique_ptr<TZemDataSource>&)> read;
  } cases[] = {
      {"opened", nullptr, [&](auto& s) { s = std::make_unique<TZemDataSource>(uint8_t(h_)); }},
      {"opened over a master", nullptr,
       [&](auto& s) { s = std::make_unique<TZemDataSource>(name, &master, "Name"); }},
      {"attached again", [&] { return std::make_unique<TZemDataSource>(name, &master, "Name"); },
       [](auto& s) { s->Reattach(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int gaveWay = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      std::unique_ptr<TZemDataSource> s = c.open ? c.open() : nullptr;
      bool fired = false;
      WithLockCallFailing(n, fired, [&] { c.read(s); });
      int16_t code = 0;
      std::string message;
      if (s->TakeReadError(code, message)) {
        EXPECT_TRUE(fired);
        EXPECT_EQ(code, kDsLockError);
        EXPECT_FALSE(message.empty());
        EXPECT_FALSE(s->TakeReadError(code, message)) << "taken twice";
        ++gaveWay;
      } else {
        ASSERT_TRUE(s->IsOpen()) << "closed without the engine's error";
        EXPECT_EQ(Name(*s), "A");
      }
      ZemGetLastError(nullptr, 0);
      if (!fired) break;
    }
    EXPECT_GE(gaveWay, 1) << "no first read gave way";
  }
}

// A change of the access order whose read gives way (each lock call of it
// failing in turn) answers false with the order and the record as they were
// and keeps the engine's error for the views, which a refresh tells; with
// every lock the source is in the new order on its record.
TEST_F(SharedTableTest, AnOrderWhoseReadGaveWayKeepsTheEngineErrorForTheViews) {
  ASSERT_EQ(ZemRltnCreateIndex(h_, "NAMEN", "Name", 1, nullptr), 0);
  int gaveWay = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("lock call " + std::to_string(n));
    TZemDataSource s{uint8_t(h_)};
    ASSERT_EQ(s.MoveTo(2), 2);
    RecordingView v;
    s.AttachView(&v);
    bool changed = false, fired = false;
    WithLockCallFailing(n, fired, [&] { changed = s.SetAccess("NAMEN.IND"); });
    char access[20] = {};
    s.GetAccess(access, 19);
    int16_t code = 0;
    std::string message;
    if (!changed) {
      EXPECT_TRUE(fired);
      EXPECT_TRUE(s.TakeReadError(code, message));
      EXPECT_EQ(code, kDsLockError);
      EXPECT_STREQ(access, "Nummer");
      EXPECT_EQ(v.Take(), (Log{"Refresh"}));
      ++gaveWay;
    } else {
      EXPECT_FALSE(s.TakeReadError(code, message));
      EXPECT_STREQ(access, "NAMEN.IND");
    }
    EXPECT_EQ(s.GetRecNo(), 2);
    EXPECT_EQ(Name(s), "B");
    s.DetachView(&v);
    ZemGetLastError(nullptr, 0);
    if (!fired) break;
  }
  EXPECT_GE(gaveWay, 1) << "no read in the new order gave way";
}

}  // namespace
}  // namespace cvn::testing
