// Navigation and record editing with another station on the same table: a
// separate process (zem_station) holds locks and record marks, deletes and
// reads, while this process works through the exports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/run_expression.h"
#include "base/temp_dir.h"
#include "engine/api/frame.h"
#include "engine/context.h"
#include "engine/storage/netlock.h"
#include "engine/storage/zem00.h"
#include "helpers/lock_faults.h"
#include "helpers/net_tables.h"
#include "helpers/station_fixture.h"
#include "platform/files.h"
#include "platform/osfiles.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::StationProcess;
using testing::TempDir;
using testing::Words;

class NavStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    // The numbered table with a, b, c, d, e and a unique index over the
    // text, made while no station shares it.
    testing::MakeNumberedTestTable(dir_.path(), "ZAHLEN.DAT");
    int h = ZemRltnOpen(File().c_str(), "", 0, -1);
    ASSERT_GT(h, 0);
    ASSERT_GT(CreateUserIndex(true, h, ShortStr("Text"), nullptr, true, ShortStr("TEXTE")), 0);
    int c = ZemTableCreate(int8_t(h));
    for (const char* text : {"a", "b", "c", "d", "e"}) {
      ASSERT_EQ(ZemTableAppend(int8_t(c)), 0);
      SetText(c, text);
      ASSERT_EQ(ZemTableAppendConfirm(int8_t(c)), 0);
    }
    ZemTableDelete(int8_t(c));
    ZemRltnCloseAll();

    testing::ShareHere(1, "hier", dir_.path(), dir_.File("work"));
    SetNetTimeScale(5);
    h_ = ZemRltnOpen(File().c_str(), "", 0, -1);
    ASSERT_GT(h_, 0);
    ASSERT_TRUE(IsSharedTable(h_));
    ASSERT_NO_FATAL_FAILURE(testing::Share(other_, 2, "dort", dir_.path()));
    ASSERT_EQ(other_.Ask("relopen " + dir_.path() + " ZAHLEN.DAT"), "1 0");
  }
  void TearDown() override {
    other_.Ask("relclose 1");
    for (int c = 1; c <= kMaxCursors; ++c) ZemTableDelete(int8_t(c));
    ZemRltnCloseAll();
    ResetEngineContext();
  }
  std::string File() { return dir_.File("ZAHLEN.DAT"); }
  static void SetText(int c, const std::string& text) {
    TTableCursor& k = *CursorOf(c);
    TZemTable& t = *Relation(k.relation);
    TFieldValue v;
    v.text = ShortStr(text);
    PutFieldTyped(2, k.recordBuffer.data(), t.Fields(), t.version, v);
  }
  static std::string Text(int c) {
    TTableCursor& k = *CursorOf(c);
    TZemTable& t = *Relation(k.relation);
    TFieldValue v;
    GetFieldTyped(2, k.recordBuffer.data(), t.Fields(), t.version, v);
    return v.text.str();
  }
  int Cursor() {
    int c = ZemTableCreate(int8_t(h_));
    EXPECT_GT(c, 0);
    return c;
  }
  // The other station takes the write lock, and an append of text on cursor
  // c is confirmed: it waits in the cursor.
  void QueueAppend(int c, const std::string& text) {
    ASSERT_EQ(Words(other_.Ask("lockwrite 1"))[0], "1");
    ASSERT_EQ(ZemTableAppend(int8_t(c)), 0);
    SetText(c, text);
    ASSERT_EQ(ZemTableAppendConfirm(int8_t(c)), 0);
    ASSERT_EQ(CursorOf(c)->pendingAppends.size(), 1u);
  }
  // The other station's view: the record texts in record order.
  std::vector<std::string> Texts() {
    std::vector<std::string> w = Words(other_.Ask("texts 1"));
    if (!w.empty()) w.erase(w.begin());
    return w;
  }
  static int16_t LastErrorCode() {
    char text[100];
    return int16_t(-ZemGetLastError(text, 99));
  }
  TempDir dir_;
  StationProcess other_;
  int h_ = 0;
};

TEST_F(NavStationTest, AppendWaitsForTheWriteLock) {
  int c = Cursor();
  ASSERT_EQ(ZemTableSetRecNo(int8_t(c), 2), 2);
  ASSERT_EQ(Words(other_.Ask("lockwrite 1"))[0], "1");
  ASSERT_EQ(ZemTableAppend(int8_t(c)), 0);
  SetText(c, "neu");
  EXPECT_EQ(ZemTableAppendConfirm(int8_t(c)), 0);
  // Queued: nothing written yet, the cursor back where it stood.
  EXPECT_EQ(Relation(h_)->recordCount, 5);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 2);
  EXPECT_EQ(Text(c), "b");
  EXPECT_EQ(CursorOf(c)->appending, 0);
  ZemRegisterModifications();  // the lock is still busy
  EXPECT_EQ(CursorOf(c)->pendingAppends.size(), 1u);
  ASSERT_EQ(other_.Ask("unlockwrite 1"), "ok");
  ZemRegisterModifications();
  EXPECT_TRUE(CursorOf(c)->pendingAppends.empty());
  EXPECT_EQ(Relation(h_)->recordCount, 6);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "b", "c", "d", "e", "neu"}));
  EXPECT_EQ(ZemTableIsDirty(int8_t(c)), 1);
}

TEST_F(NavStationTest, DuplicateRefusedAtOnceWhileTheOtherOnlyReads) {
  int c = Cursor();
  ASSERT_EQ(ZemTableFirst(int8_t(c)), 1);
  ASSERT_EQ(Words(other_.Ask("lockread 1"))[0], "1");
  ASSERT_EQ(ZemTableAppend(int8_t(c)), 0);
  SetText(c, "c");
  EXPECT_EQ(ZemTableAppendConfirm(int8_t(c)), -26);
  EXPECT_EQ(LastErrorCode(), 30);
  EXPECT_EQ(CursorOf(c)->appending, 1);  // the user may correct it
  SetText(c, "f");
  EXPECT_EQ(ZemTableAppendConfirm(int8_t(c)), 0);
  EXPECT_EQ(CursorOf(c)->pendingAppends.size(), 1u);
  ASSERT_EQ(other_.Ask("unlockread 1"), "ok");
  // The next confirm writes what waited first.
  ASSERT_EQ(ZemTableAppend(int8_t(c)), 0);
  SetText(c, "g");
  EXPECT_EQ(ZemTableAppendConfirm(int8_t(c)), 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
}

TEST_F(NavStationTest, AQueuedAppendThatFailsLaterIsReported) {
  int c = Cursor();
  ASSERT_EQ(Words(other_.Ask("lockwrite 1"))[0], "1");
  ASSERT_EQ(ZemTableAppend(int8_t(c)), 0);
  SetText(c, "x");
  EXPECT_EQ(ZemTableAppendConfirm(int8_t(c)), 0);
  // Meanwhile the other station stores the same key.
  ASSERT_EQ(Words(other_.Ask("append 1 x"))[0], "0");
  ASSERT_EQ(other_.Ask("unlockwrite 1"), "ok");
  ZemRegisterModifications();
  EXPECT_TRUE(CursorOf(c)->pendingAppends.empty());
  EXPECT_EQ(LastErrorCode(), 30);
  EXPECT_EQ(ZemTableIsDirty(int8_t(c)), 1);
  EXPECT_EQ(Texts().size(), 6u);
}

// The table's texts in record order, read through the exports after
// opening it again (the relation stays open as h_).
std::vector<std::string> TextsAfterReopening(const std::string& file, int& h) {
  h = ZemRltnOpen(file.c_str(), "", 0, -1);
  EXPECT_GT(h, 0);
  const int8_t c = ZemTableCreate(int8_t(h));
  std::vector<std::string> texts;
  for (int32_t r = 1; r <= ZemRltnRecordCount(int8_t(h)); ++r) {
    char text[64] = {};
    EXPECT_EQ(ZemTableSetRecNo(c, r), r);
    EXPECT_EQ(ZemTableGetStr(c, "Text", text, 40), 0);
    texts.push_back(text);
  }
  EXPECT_EQ(ZemTableDelete(c), 0);
  return texts;
}

// Whether a station shows a wait in the station file.
bool WaitShown(const std::string& stationFile) {
  const int fd = platform::Os().Open(stationFile, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool shown = platform::RangeLockedByOther(fd, kWaitBase, 4 * 4096);
  platform::Os().Close(fd);
  return shown;
}

// An append queued while the other station holds the write lock is written
// by the close of its relation, whichever close it is, when the lock comes
// free before the close or while the close waits for it: the table holds the
// record when it is opened again.
TEST_F(NavStationTest, TheCloseWritesQueuedAppends) {
  struct Closer {
    const char* what;
    std::function<int32_t(int h)> close;
  };
  const Closer closers[] = {
      {"ZemRltnCloseAll", [](int) { return int32_t(ZemRltnCloseAll()); }},
      {"ZemRltnClose", [](int h) { return int32_t(ZemRltnClose(int8_t(h))); }},
      {"CloseDb", [](int h) {
         return int32_t(testing::RunExpression("CloseDb(" + std::to_string(h) + ")"));
       }}};
  std::vector<std::string> expected = {"a", "b", "c", "d", "e"};
  int round = 0;
  for (const Closer& closer : closers) {
    for (const bool during : {false, true}) {
      SCOPED_TRACE(std::string(closer.what) +
                   (during ? ", the lock free while it waits" : ", the lock free before it"));
      const std::string text = "neu" + std::to_string(++round);
      int c = Cursor();
      ASSERT_NO_FATAL_FAILURE(QueueAppend(c, text));
      int32_t answer = -1;
      if (!during) {
        ASSERT_EQ(other_.Ask("unlockwrite 1"), "ok");
        answer = closer.close(h_);
      } else {
        std::thread closing([&] { answer = closer.close(h_); });
        // The close waits for the lock: its wait shows in the station file.
        bool shown = false;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !shown && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(2)))
          shown = WaitShown(dir_.File("ZAHLEN.NET"));
        EXPECT_TRUE(shown) << "the close did not wait for the lock";
        EXPECT_EQ(other_.Ask("unlockwrite 1"), "ok");
        closing.join();
      }
      EXPECT_EQ(answer, 0);
      EXPECT_EQ(ZemGetNumRelations(), 0);
      expected.push_back(text);
      EXPECT_EQ(TextsAfterReopening(File(), h_), expected);
      EXPECT_EQ(Texts(), expected);
      ASSERT_FALSE(HasFailure());
    }
  }
}

// A queued append that the close cannot write is not dropped without a word:
// a doubled key answers its error (the relation closes all the same), and so
// does the deletion of its cursor; a write lock that gives way answers -110
// and changes nothing, so that the same close tried again writes the record.
TEST_F(NavStationTest, AQueuedAppendTheCloseCannotWriteAnswersItsError) {
  struct Case {
    const char* what;
    bool lockGivesWay;  // else the other station stores the same key meanwhile
    std::function<int32_t(int h, int c)> close;
    int32_t answer;
  };
  const Case cases[] = {
      {"ZemRltnCloseAll, a doubled key", false, [](int, int) { return ZemRltnCloseAll(); }, -30},
      {"ZemRltnClose, a doubled key", false, [](int h, int) { return ZemRltnClose(int8_t(h)); },
       -30},
      {"ZemTableDelete, a doubled key", false, [](int, int c) { return ZemTableDelete(int8_t(c)); },
       -30},
      {"ZemRltnCloseAll, the write lock gives way", true,
       [](int, int) { return ZemRltnCloseAll(); }, -110},
      {"ZemRltnClose, the write lock gives way", true,
       [](int h, int) { return ZemRltnClose(int8_t(h)); }, -110},
      {"ZemTableDelete, the write lock gives way", true,
       [](int, int c) { return ZemTableDelete(int8_t(c)); }, -110},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string text = "x" + std::to_string(++round);
    const std::vector<std::string> before = Texts();
    int c = Cursor();
    ASSERT_NO_FATAL_FAILURE(QueueAppend(c, text));
    if (!k.lockGivesWay) {
      ASSERT_EQ(Words(other_.Ask("append 1 " + text))[0], "0");
    }
    ASSERT_EQ(other_.Ask("unlockwrite 1"), "ok");
    int32_t answer = 0;
    if (k.lockGivesWay) {
      bool fired = false;
      answer = testing::WithLockCallFailing(1, fired, [&] { return k.close(h_, c); });
      EXPECT_TRUE(fired);
    } else {
      answer = k.close(h_, c);
    }
    EXPECT_EQ(answer, k.answer);
    EXPECT_EQ(LastErrorCode(), -k.answer);
    std::vector<std::string> expected = before;
    if (k.lockGivesWay) {
      // Nothing closed, nothing written: the record waits for the retry.
      EXPECT_EQ(ZemGetNumRelations(), 1);
      ASSERT_NE(CursorOf(c), nullptr);
      EXPECT_EQ(CursorOf(c)->pendingAppends.size(), 1u);
      EXPECT_EQ(Texts(), expected);
      EXPECT_EQ(k.close(h_, c), 0);
    }
    EXPECT_EQ(CursorOf(c), nullptr);
    // The other station's record, or the one the retry wrote.
    expected.push_back(text);
    EXPECT_EQ(Texts(), expected);
    // Closed or not, the relation opens again for the next case.
    if (ZemGetNumRelations() == 0) {
      h_ = ZemRltnOpen(File().c_str(), "", 0, -1);
      ASSERT_GT(h_, 0);
    }
    ASSERT_FALSE(HasFailure());
  }
}

// A close crossing another station: the other holds the write lock the close
// needs for its queued append and asks for the write lock of a second table,
// on which this host keeps a continuous read. The close gives way with -110
// and changes nothing; once the other lets go, the same close writes the
// record, and a station that opens the table afterwards finds it.
TEST_F(NavStationTest, ACloseCrossingAnotherStationKeepsItsQueuedAppend) {
  ASSERT_EQ(other_.Ask("relopen " + dir_.path() + " ZWEI.DAT"), "2 0");
  // The other's waits draw the lowest token: in a loop, this host gives way.
  ASSERT_EQ(other_.Ask("waits token 1"), "ok");
  struct Closer {
    const char* what;
    std::function<int16_t(int h, int c)> close;
  };
  const Closer closers[] = {
      {"ZemRltnCloseAll", [](int, int) { return ZemRltnCloseAll(); }},
      {"ZemRltnClose", [](int h, int) { return ZemRltnClose(int8_t(h)); }},
      {"ZemTableDelete", [](int, int c) { return ZemTableDelete(int8_t(c)); }},
  };
  int round = 0;
  for (const Closer& closer : closers) {
    SCOPED_TRACE(closer.what);
    const std::string text = "quer" + std::to_string(++round);
    const int h2 = ZemRltnOpen(dir_.File("ZWEI.DAT").c_str(), "", 0, -1);
    ASSERT_EQ(h2, h_ + 1);
    const int reader = ZemTableCreate(int8_t(h2));
    ASSERT_GT(reader, 0);
    ASSERT_EQ(ZemTableStartContinousRead(int8_t(reader)), 0);
    const std::vector<std::string> before = Texts();
    const int c = Cursor();
    ASSERT_NO_FATAL_FAILURE(QueueAppend(c, text));

    std::atomic<bool> done{false};
    int16_t answer = 0;
    std::thread closing([&] {
      answer = closer.close(h_, c);
      done = true;
    });
    // Once the close waits for the write lock, the other station asks for
    // the second table's, closing the loop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool waiting = false;
    while (!waiting && !done && std::chrono::steady_clock::now() < end) {
      waiting = Words(other_.Ask("header 1"))[2] != "0";
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(waiting) << "the close did not wait for the write lock";
    bool asking = false;
    while (!done && std::chrono::steady_clock::now() < end) {
      if (!asking) asking = other_.Send("lockwrite 2");
      if (other_.ReplyReady(5)) {
        asking = false;
        EXPECT_EQ(Words(other_.Receive())[0], "0") << "the other had the lock of a read";
      }
    }
    closing.join();
    // The read ends: the other's request that waits for it is answered.
    EXPECT_EQ(ZemTableEndContinousRead(int8_t(reader)), 0);
    if (asking && Words(other_.Receive())[0] == "1") EXPECT_EQ(other_.Ask("unlockwrite 2"), "ok");

    EXPECT_EQ(answer, -110);
    EXPECT_EQ(LastErrorCode(), 110);
    EXPECT_EQ(ZemGetNumRelations(), 2);
    ASSERT_NE(CursorOf(c), nullptr);
    EXPECT_EQ(CursorOf(c)->pendingAppends.size(), 1u);
    EXPECT_EQ(Texts(), before);

    ASSERT_EQ(other_.Ask("unlockwrite 1"), "ok");
    EXPECT_EQ(closer.close(h_, c), 0);
    EXPECT_EQ(CursorOf(c), nullptr);
    std::vector<std::string> expected = before;
    expected.push_back(text);
    StationProcess fresh;
    ASSERT_NO_FATAL_FAILURE(testing::Share(fresh, 3, "neu", dir_.path()));
    ASSERT_EQ(fresh.Ask("relopen " + dir_.path() + " ZAHLEN.DAT"), "1 0");
    std::vector<std::string> found = Words(fresh.Ask("texts 1"));
    if (!found.empty()) found.erase(found.begin());
    EXPECT_EQ(found, expected);
    fresh.Ask("relclose 1");

    ZemTableDelete(int8_t(reader));
    if (ZemGetNumRelations() == 0) {
      h_ = ZemRltnOpen(File().c_str(), "", 0, -1);
      ASSERT_GT(h_, 0);
    } else {
      ASSERT_EQ(ZemRltnClose(int8_t(h2)), 0);
    }
    ASSERT_FALSE(HasFailure());
  }
}

TEST_F(NavStationTest, EditMarksAndCommitLocks) {
  int c = Cursor();
  ASSERT_EQ(ZemTableSetRecNo(int8_t(c), 2), 2);
  ASSERT_EQ(other_.Ask("current 1 2"), "ok");
  ASSERT_EQ(other_.Ask("lockrecord 1"), "0");
  EXPECT_EQ(ZemTableEdit(int8_t(c)), -1);
  EXPECT_EQ(LastErrorCode(), 105);
  // Who edits it, as the station file says; no one edits another record.
  char user[41] = "x";
  EXPECT_EQ(ZemTableRecordEditor(int8_t(c), 2, user, 40), 1);
  EXPECT_STREQ(user, "dort");
  EXPECT_EQ(ZemTableRecordEditor(int8_t(c), 3, user, 40), 0);
  EXPECT_STREQ(user, "");
  ASSERT_EQ(other_.Ask("unlockrecord 1"), "ok");
  EXPECT_EQ(ZemTableRecordEditor(int8_t(c), 2, user, 40), 0);
  ASSERT_EQ(ZemTableEdit(int8_t(c)), 0);
  // While we hold the mark, the other station cannot take it.
  EXPECT_EQ(other_.Ask("lockrecord 1"), "1");

  ASSERT_EQ(Words(other_.Ask("lockwrite 1"))[0], "1");
  EXPECT_EQ(ZemTableStartCommit(int8_t(c)), -31);
  EXPECT_EQ(ZemTableStartCommit(int8_t(c)), -31);
  EXPECT_EQ(Words(other_.Ask("header 1"))[2], "1");  // one waiting writer
  SetText(c, "B");
  EXPECT_EQ(ZemTableEditConfirm(int8_t(c)), -31);
  ASSERT_EQ(other_.Ask("unlockwrite 1"), "ok");
  EXPECT_EQ(ZemTableStartCommit(int8_t(c)), 0);
  EXPECT_EQ(Words(other_.Ask("trylockwrite 1"))[0], "0");  // the commit holds it
  EXPECT_EQ(ZemTableEditConfirm(int8_t(c)), 0);
  EXPECT_EQ(Words(other_.Ask("header 1"))[2], "0");  // the announcement ends with it
  EXPECT_EQ(Words(other_.Ask("trylockwrite 1"))[0], "1");
  ASSERT_EQ(other_.Ask("unlockwrite 1"), "ok");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "B", "c", "d", "e"}));
  EXPECT_EQ(other_.Ask("lockrecord 1"), "0");  // the mark went with the edit
}

TEST_F(NavStationTest, CancelGivesTheCommitLockBack) {
  int c = Cursor();
  ASSERT_EQ(ZemTableSetRecNo(int8_t(c), 1), 1);
  ASSERT_EQ(ZemTableEdit(int8_t(c)), 0);
  ASSERT_EQ(ZemTableStartCommit(int8_t(c)), 0);
  EXPECT_EQ(Words(other_.Ask("trylockwrite 1"))[0], "0");
  EXPECT_EQ(ZemTableEditCancel(int8_t(c)), 0);
  EXPECT_EQ(Words(other_.Ask("trylockwrite 1"))[0], "1");
  ASSERT_EQ(other_.Ask("unlockwrite 1"), "ok");
}

TEST_F(NavStationTest, CursorsFollowTheOtherStationsDelete) {
  int onLast = Cursor();
  int onDeleted = Cursor();
  ASSERT_EQ(ZemTableSetRecNo(int8_t(onLast), 5), 5);
  ASSERT_EQ(ZemTableSetRecNo(int8_t(onDeleted), 2), 2);
  ASSERT_EQ(Words(other_.Ask("erase 1 2"))[0], "0");
  ZemRegisterModifications();
  EXPECT_EQ(ZemTableGetRecNo(int8_t(onLast)), 2);
  EXPECT_EQ(Text(onLast), "e");
  EXPECT_EQ(ZemTableGetRecNo(int8_t(onDeleted)), 3);
  EXPECT_EQ(Text(onDeleted), "c");
  EXPECT_EQ(ZemTableIsDirty(int8_t(onLast)), 1);
  EXPECT_EQ(ZemTableMoveBy(int8_t(onLast), 1), 1);
  EXPECT_EQ(Text(onLast), "c");
}

// The cursor stands on b; the other station deletes b (e takes its number)
// and the cursor moves off it to c, whether this station learns of the delete
// at its write grant or from a poll before. A delete or write of the current
// record then answers "Datensatz nicht gefunden" and changes nothing: c, which
// the host never chose, stays. Once the host has read where the cursor
// stands, a delete takes that record.
struct DeletedElsewhereCase {
  const char* name;
  bool write;
  bool polled;
};

class NavDeletedElsewhereTest : public NavStationTest,
                                public ::testing::WithParamInterface<DeletedElsewhereCase> {};

TEST_P(NavDeletedElsewhereTest, NoDeleteOrWriteOfTheRecordThatTookItsPlace) {
  const DeletedElsewhereCase& k = GetParam();
  const int8_t c = int8_t(Cursor());
  ASSERT_EQ(ZemTableSetRecNo(c, 2), 2);
  ASSERT_EQ(Text(c), "b");
  ASSERT_EQ(Words(other_.Ask("erase 1 2"))[0], "0");
  if (k.polled) ZemRegisterModifications();
  if (k.write) {
    ASSERT_EQ(ZemTableEdit(c), 0);
    SetText(c, "x");
    EXPECT_EQ(ZemTableEditConfirm(c), -25);
    ZemTableEditCancel(c);
  } else {
    EXPECT_EQ(ZemTableDeleteRecord(c), -5);
  }
  EXPECT_EQ(LastErrorCode(), 19);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "e", "c", "d"}));
  EXPECT_EQ(other_.Ask("check 1"), "0 ");
  // Moves and reads go on from where the cursor was moved.
  EXPECT_EQ(ZemTableGetRecNo(c), 3);
  EXPECT_GE(ZemTableMoveBy(c, 0), 0);
  EXPECT_EQ(Text(c), "c");
  EXPECT_EQ(ZemTableDeleteRecord(c), 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "e", "d"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, NavDeletedElsewhereTest,
                         ::testing::Values(DeletedElsewhereCase{"DeleteAtTheGrant", false, false},
                                           DeletedElsewhereCase{"DeleteAfterAPoll", false, true},
                                           DeletedElsewhereCase{"WriteAtTheGrant", true, false},
                                           DeletedElsewhereCase{"WriteAfterAPoll", true, true}),
                         [](const ::testing::TestParamInfo<DeletedElsewhereCase>& i) {
                           return i.param.name;
                         });

TEST_F(NavStationTest, FailedDeleteOfMarkedRecordsIsRolledBack) {
  int c = Cursor();
  MarkListAppend(CursorOf(c)->marks, 1);
  MarkListAppend(CursorOf(c)->marks, 3);
  ASSERT_EQ(other_.Ask("current 1 3"), "ok");
  ASSERT_EQ(other_.Ask("lockrecord 1"), "0");
  EXPECT_EQ(ZemTableDeleteMarkedRecs(int8_t(c), nullptr, 1), -105);
  EXPECT_EQ(Relation(h_)->recordCount, 5);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(Ctx().frame.engineBusy, 0);
}

// On a table shared on a local drive the read exports take no lock while no
// other station has written since this one last looked: the file seam counts
// no lock call. What the other station writes and releases is seen by the
// next read, which then reacts under the lock once.
TEST_F(NavStationTest, ReadExportsTakeNoLockAndSeeTheOtherStationsWrites) {
  int8_t c = int8_t(Cursor());
  auto reads = [&](std::vector<std::string>& texts) {
    int8_t exact = 0;
    texts.clear();
    EXPECT_GE(ZemTableFirst(c), 0);
    texts.push_back(Text(c));
    EXPECT_GE(ZemTableMoveBy(c, 1), 0);
    texts.push_back(Text(c));
    EXPECT_GE(ZemTableSetRecNo(c, 3), 0);
    texts.push_back(Text(c));
    int32_t found = ZemTableFindRec(c, "TEXTE.IND", "f", &exact);
    texts.push_back(std::to_string(found) + (exact ? "=" : "~"));
    texts.push_back(std::to_string(ZemTableMark(c, "Text >= 'c'", 0, nullptr)));
    EXPECT_GE(ZemTableLast(c), 0);
    texts.push_back(Text(c));
  };
  std::vector<std::string> texts;
  reads(texts);  // reacts to the table as the set-up left it
  const int64_t stood = Ctx().net.lockFreeStood;
  {
    platform::FaultyOsFiles counting;
    platform::ScopedOsFiles seam(&counting);
    reads(texts);
    EXPECT_EQ(counting.Calls(platform::FaultyOsFiles::kLock), 0);
  }
  EXPECT_GE(Ctx().net.lockFreeStood - stood, 6);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c", "-11=", "3", "e"}));

  // The other station appends "f", then deletes record 1: "f" moves into it.
  ASSERT_EQ(other_.Ask("append 1 f"), "0 6");
  ASSERT_EQ(Words(other_.Ask("erase 1 1"))[0], "0");
  reads(texts);
  const std::vector<std::string> after{"f", "b", "c", "1=", "4", "e"};
  EXPECT_EQ(texts, after);
  {
    platform::FaultyOsFiles counting;
    platform::ScopedOsFiles seam(&counting);
    reads(texts);
    EXPECT_EQ(counting.Calls(platform::FaultyOsFiles::kLock), 0);
  }
  EXPECT_EQ(texts, after);
}

// The host loop's steps on a shared table: each is one lock-free attempt
// that stands (no lock call, nothing repeated) while the other station writes
// nothing; a step right after the other station's delete sees the new count
// and the record moved into the gap.
TEST_F(NavStationTest, StepsRunLockFreeAndTheNextStepSeesTheOtherStationsDelete) {
  int8_t c = int8_t(Cursor());
  ASSERT_EQ(ZemTableFirst(c), 1);
  std::vector<std::string> walked{Text(c)};
  const int64_t stood = Ctx().net.lockFreeStood, repeated = Ctx().net.lockFreeRepeated;
  {
    platform::FaultyOsFiles counting;
    platform::ScopedOsFiles seam(&counting);
    while (ZemTableMoveBy(c, 1) >= 0) walked.push_back(Text(c));
    EXPECT_EQ(ZemTableMoveBy(c, -1), 1);
    walked.push_back(Text(c));
    EXPECT_EQ(counting.Calls(platform::FaultyOsFiles::kLock), 0);
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"a", "b", "c", "d", "e", "d"}));
  EXPECT_EQ(ZemTableGetRecNo(c), 4);
  // Four steps on, the step at the end, the step back: one attempt each.
  EXPECT_EQ(Ctx().net.lockFreeStood - stood, 6);
  EXPECT_EQ(Ctx().net.lockFreeRepeated - repeated, 0);

  // The other station deletes "b": "e" moves into record 2, four are left.
  ASSERT_EQ(Words(other_.Ask("erase 1 2"))[0], "0");
  EXPECT_EQ(ZemTableMoveBy(c, 1), -11);
  EXPECT_EQ(ZemTableGetRecNo(c), 4);
  EXPECT_EQ(Text(c), "d");
  EXPECT_EQ(ZemTableMoveBy(c, -1), 1);
  EXPECT_EQ(Text(c), "c");
  EXPECT_EQ(ZemTableMoveBy(c, -1), 1);
  EXPECT_EQ(Text(c), "e");
  EXPECT_EQ(Relation(h_)->recordCount, 4);
}

// The first reads after the table is opened, before any read has built the
// relations' link tree, run lock-free too.
TEST_F(NavStationTest, FirstReadsAfterTheOpenTakeNoLock) {
  int8_t c = int8_t(Cursor());
  platform::FaultyOsFiles counting;
  platform::ScopedOsFiles seam(&counting);
  EXPECT_EQ(ZemTableSetRecNo(c, 3), 3);
  EXPECT_EQ(Text(c), "c");
  int8_t exact = 0;
  EXPECT_EQ(ZemTableFindRec(c, "TEXTE.IND", "d", &exact), 4);
  EXPECT_EQ(exact, 1);
  EXPECT_EQ(counting.Calls(platform::FaultyOsFiles::kLock), 0);
}

}  // namespace
}  // namespace zem
