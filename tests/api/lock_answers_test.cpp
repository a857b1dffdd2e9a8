// Exports over a shared table while a lock call fails: an export whose lock
// gives way answers -110, never "none", "not found" or another station's
// edit, and leaves no lock behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "api_tables.h"
#include "base/temp_dir.h"
#include "engine/api/cursors.h"
#include "engine/api/frame.h"
#include "engine/context.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "engine/storage/netlock_internal.h"
#include "engine/storage/records.h"
#include "engine/storage/zem00.h"
#include "helpers/lock_faults.h"
#include "platform/osfiles.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::WithLockCallFailing;

// KUNDEN (1 Nr auto number, ID key Name; 2 Name; 3 Sorten, n:m to SORTE;
// 4 Lieblingssorte, link to SORTE) with Anna (Lieblingssorte Apfel) and
// Bert, SORTE (1 Nr, ID key Name; 2 Name) with Apfel and Birne, and BESUCH
// (1 Nr, ID key Kunde and Tag; 2 Kunde, link to KUNDEN; 3 Tag) with Anna's
// Montag, shared, in a fresh directory; a cursor on KUNDEN at Anna, one on
// the link table (from, to) holding (1, 5).
class SharedKunden {
 public:
  // Without linked fields: KUNDEN without Lieblingssorte, no BESUCH.
  explicit SharedKunden(bool linkedFields = true) {
    ResetEngineContext();
    ZemNetParams p;
    ZemGetDefaultNetParams(&p);
    p.stationId = 11;
    std::strcpy(p.sharedPaths, dir_.path().c_str());
    std::strcpy(p.workDirectory, dir_.File("work").c_str());
    ZemSetNetParams(&p);
    // Every index step takes the lock that is to fail.
    Ctx().net.lockFreeReads = false;
    const std::string sorte = dir_.File("SORTE.DAT"), path = dir_.File("KUNDEN.DAT");
    EXPECT_EQ(testing::CreateApiTable(sorte, {{9, "Nr", 1, 0, "Name"}, {1, "Name", 20}}), 0);
    std::vector<testing::ApiFieldSpec> kunden = {
        {9, "Nr", 1, 0, "Name"}, {1, "Name", 20}, {12, "Sorten", 0, 0, "SORTE"}};
    if (linkedFields) kunden.push_back({10, "Lieblingssorte", 0, 0, "SORTE"});
    EXPECT_EQ(testing::CreateApiTable(path, kunden), 0);
    const std::string besuch = dir_.File("BESUCH.DAT");
    EXPECT_EQ(
        testing::CreateApiTable(
            besuch, {{9, "Nr", 1, 0, "Kunde,Tag"}, {10, "Kunde", 0, 0, "KUNDEN"}, {1, "Tag", 10}}),
        0);
    EXPECT_EQ(ZemRltnOpen(sorte.c_str(), "", 0, -1), 1);
    h_ = ZemRltnOpen(path.c_str(), "", 0, -1);
    EXPECT_EQ(h_, 2);
    // The link table opens with KUNDEN.
    EXPECT_EQ(ZemGetNumRelations(), 3);
    if (linkedFields) EXPECT_EQ(ZemRltnOpen(besuch.c_str(), "", 0, -1), kBesuch);
    EXPECT_TRUE(Relation(h_)->net.shared);
    testing::AppendTexts(1, {"", "Apfel"});
    testing::AppendTexts(1, {"", "Birne"});
    if (linkedFields)
      testing::AppendTexts(h_, {"", "Anna", "", "1"});
    else
      testing::AppendTexts(h_, {"", "Anna"});
    testing::AppendTexts(h_, {"", "Bert"});
    if (linkedFields) testing::AppendTexts(kBesuch, {"", "1", "Montag"});
    links_ = ZemTableCreate(3);
    EXPECT_GT(links_, 0);
    EXPECT_EQ(ZemTableChangeRelEntry(int8_t(links_), 1, 0, 5), 0);
    // The appends' log settled, as a write lock of this station does.
    for (int r = 1; r <= ZemGetNumRelations(); ++r) {
      EXPECT_TRUE(NetLockWrite(r));
      NetUnlockWrite(r);
    }
    c_ = ZemTableCreate(int8_t(h_));
    EXPECT_GT(c_, 0);
    EXPECT_GE(ZemTableSetRecNo(int8_t(c_), 1), 0);
  }
  ~SharedKunden() {
    for (int c = 1; c <= 50; ++c) ZemTableDelete(int8_t(c));
    ZemRltnCloseAll();
    ResetEngineContext();
  }
  // Whether the station file of relation r, or of any shared table when r
  // is 0, shows a lock or region of this station.
  bool LockHeld(int r = 0) {
    for (int h = 1; h <= ZemGetNumRelations(); ++h) {
      if (r != 0 && h != r) continue;
      TZemTable& t = *Relation(h);
      if (!t.net.shared) continue;
      TStationFileHeader hd;
      if (!LockStationHeader(t, &hd)) return true;
      UnlockStationHeader(t);
      if (hd.lockState != 0 || hd.region[1] || hd.region[2] || t.net.readNesting ||
          t.net.writeNesting || t.net.releasePending)
        return true;
    }
    return false;
  }
  // The record this station's entry in KUNDEN's station file names as
  // edited (-1: the file could not be read).
  int32_t EditMarkInFile() {
    TZemTable& t = *Relation(h_);
    if (!LockStationHeader(t, nullptr)) return -1;
    TStationEntry me;
    const bool read = netlock_detail::ReadEntryAt(t, t.net.entryOffset, me);
    UnlockStationHeader(t);
    return read ? me.editedRecord : -1;
  }
  // Where the cursor stands and what it has marked, in order (both lists).
  std::vector<int32_t> CursorState() {
    TTableCursor& k = *CursorOf(c_);
    std::vector<int32_t> state{k.currentRecord, int32_t(k.accessMode)};
    for (TMarkNode* m = k.marks.first; m; m = m->next) state.push_back(m->number);
    state.push_back(0);
    for (TMarkNode* m = k.accessMarks.first; m; m = m->next) state.push_back(m->number);
    return state;
  }
  // The cursors that exist.
  int Cursors() const {
    int count = 0;
    for (int c = 1; c <= 50; ++c) count += CursorOf(c) != nullptr;
    return count;
  }
  static constexpr int kBesuch = 4;
  int h() const { return h_; }
  std::string File(const char* name) const { return dir_.File(name); }
  int8_t c() const { return int8_t(c_); }
  int8_t links() const { return int8_t(links_); }

 private:
  testing::TempDir dir_;
  int h_ = 0, c_ = 0, links_ = 0;
};

// Each lock call of the export fails in turn, over a fresh table: the export
// answers what it answers with every lock, or -110 with no lock left.
TEST(LockAnswersTest, ExportWhoseLockGivesWayAnswersTheLockError) {
  struct Case {
    const char* what;
    std::function<int32_t(SharedKunden&)> before;  // run with every lock
    std::function<int32_t(SharedKunden&)> call;
    int32_t answer;  // with every lock
  };
  const Case cases[] = {
      {"ZemRltnGetAutoNo", nullptr,
       [](SharedKunden& k) { return ZemRltnGetAutoNo(int8_t(k.h()), "Bert"); }, 2},
      {"ZemTableEdit", nullptr, [](SharedKunden& k) { return int32_t(ZemTableEdit(k.c())); }, 0},
      {"ZemTableSearchContinue after a find",
       [](SharedKunden& k) { return ZemTableFindRec(k.c(), "KUNDEN.ID", "Anna", nullptr); },
       [](SharedKunden& k) { return ZemTableSearchContinue(k.c(), nullptr); }, 2},
      {"ZemTableChangeRelEntry", nullptr,
       [](SharedKunden& k) { return int32_t(ZemTableChangeRelEntry(k.links(), 1, 5, 6)); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int gaveWay = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      SharedKunden k;
      if (c.before) {
        ASSERT_GT(c.before(k), 0);
      }
      bool fired = false;
      const int32_t answer = WithLockCallFailing(n, fired, [&] { return c.call(k); });
      if (answer == -kNetLockingError) {
        EXPECT_TRUE(fired);
        EXPECT_FALSE(k.LockHeld());
        ++gaveWay;
      } else {
        // A failed call of a release leaves it for the next lock call.
        EXPECT_EQ(answer, c.answer);
      }
      if (!fired || HasFailure()) break;
    }
    EXPECT_GT(gaveWay, 0) << "no lock of the export gave way";
  }
}

int16_t GoOn(int32_t, int32_t) {
  return 0;
}

// The cursor's reads (moves, mark scans, searches, the key seek, a linked
// cursor's records, the sort of the marks) with each lock call failing in
// turn: with every lock they answer what they answer; where a read lock gives
// way they answer the lock error with the cursor where it stood, its marks as
// they were, no cursor made and no lock left.
TEST(LockAnswersTest, CursorReadWhoseLockGivesWayLeavesTheCursor) {
  struct Case {
    const char* what;
    std::function<void(SharedKunden&)> before;  // run with every lock
    std::function<int32_t(SharedKunden&)> call;
    int32_t answer;  // with every lock
    int32_t lockError = -kNetLockingError;
    // The answer comes with the linked read of the cursor's record: SORTE
    // stands on the record its Sorten lead to (Anna's 1, Bert's 2).
    bool linkedRead = false;
  };
  constexpr int32_t kGaveWay = -kNetLockingError;
  // Bert marked, the cursor at Anna.
  auto markBert = [](SharedKunden& k) {
    ASSERT_EQ(ZemTableSetRecNo(k.c(), 2), 2);
    ASSERT_EQ(ZemTableToggleMark(k.c()), 0);
    ASSERT_EQ(ZemTableSetRecNo(k.c(), 1), 1);
  };
  auto markBoth = [](SharedKunden& k) { ASSERT_EQ(ZemTableMark(k.c(), "Nr > 0", 1, nullptr), 2); };
  // Anna's visits Montag and Dienstag.
  auto secondVisit = [](SharedKunden& k) {
    testing::AppendTexts(SharedKunden::kBesuch, {"", "1", "Dienstag"});
    ASSERT_TRUE(NetLockWrite(SharedKunden::kBesuch));
    NetUnlockWrite(SharedKunden::kBesuch);
  };
  const Case cases[] = {
      {"ZemTableFirst", [](SharedKunden& k) { ASSERT_EQ(ZemTableSetRecNo(k.c(), 2), 2); },
       [](SharedKunden& k) { return ZemTableFirst(k.c()); }, 1, kGaveWay, true},
      {"ZemTableLast", nullptr, [](SharedKunden& k) { return ZemTableLast(k.c()); }, 1, kGaveWay,
       true},
      {"ZemTableMoveBy", nullptr, [](SharedKunden& k) { return ZemTableMoveBy(k.c(), 1); }, 1,
       kGaveWay, true},
      {"ZemTableSetRecNo", nullptr, [](SharedKunden& k) { return ZemTableSetRecNo(k.c(), 2); }, 2,
       kGaveWay, true},
      {"ZemTableGotoMark", markBert, [](SharedKunden& k) { return ZemTableGotoMark(k.c(), 1); }, 1,
       kGaveWay, true},
      {"ZemTableSetRecNo in mark order",
       [&](SharedKunden& k) {
         markBoth(k);
         ASSERT_EQ(ZemTableSetAccess(k.c(), "Markierung", 1), 0);
         ASSERT_EQ(ZemTableSetRecNo(k.c(), 2), 2);
       },
       [](SharedKunden& k) { return ZemTableSetRecNo(k.c(), 1); }, 1, kGaveWay, true},
      {"ZemTableMark", markBert,
       [](SharedKunden& k) { return ZemTableMark(k.c(), "Name = \"Anna\"", 2, nullptr); }, 1},
      {"ZemTableMark with progress", markBert,
       [](SharedKunden& k) { return ZemTableMark(k.c(), "Nr > 0", 3, &GoOn); }, 2},
      {"ZemTableSearch", nullptr,
       [](SharedKunden& k) { return ZemTableSearch(k.c(), "Name = \"Bert\"", nullptr); }, 2},
      {"ZemTableSearch with progress", nullptr,
       [](SharedKunden& k) { return ZemTableSearch(k.c(), "Name = \"Bert\"", &GoOn); }, 2},
      {"ZemTableSearchContinue after a search",
       [](SharedKunden& k) { ASSERT_EQ(ZemTableSearch(k.c(), "Nr > 0", nullptr), 1); },
       [](SharedKunden& k) { return ZemTableSearchContinue(k.c(), nullptr); }, 2},
      {"ZemTableSearchContinue after a find",
       [](SharedKunden& k) { ASSERT_EQ(ZemTableFindRec(k.c(), "KUNDEN.ID", "Anna", nullptr), 1); },
       [](SharedKunden& k) { return ZemTableSearchContinue(k.c(), nullptr); }, 2, kGaveWay, true},
      // Anna's second visit satisfies the selection: the walk reads her
      // visits in turn.
      {"ZemTableSearch over the visits", secondVisit,
       [](SharedKunden& k) { return ZemTableSearch(k.c(), "BESUCH.Tag = \"Dienstag\"", nullptr); },
       1},
      {"ZemTableSearch over the visits with progress", secondVisit,
       [](SharedKunden& k) { return ZemTableSearch(k.c(), "BESUCH.Tag = \"Dienstag\"", &GoOn); },
       1},
      {"ZemTableMark over the visits", secondVisit,
       [](SharedKunden& k) { return ZemTableMark(k.c(), "BESUCH.Tag = \"Dienstag\"", 1, nullptr); },
       1},
      {"ZemTableMark over the visits with progress", secondVisit,
       [](SharedKunden& k) { return ZemTableMark(k.c(), "BESUCH.Tag = \"Dienstag\"", 1, &GoOn); },
       1},
      {"ZemTableFindRec", nullptr,
       [](SharedKunden& k) { return ZemTableFindRec(k.c(), "KUNDEN.ID", "Bert", nullptr); }, 2},
      {"ZemTableCreateLinkedTable", nullptr,
       [](SharedKunden& k) { return int32_t(ZemTableCreateLinkedTable(k.c(), 3, "")); }, 3},
      // SORTE over the link table in between: both of Anna's Sorten, or
      // no cursor.
      {"ZemTableCreateLinkedTable over a parent in between",
       [](SharedKunden& k) { ASSERT_EQ(ZemTableChangeRelEntry(k.links(), 1, 0, 2), 0); },
       [](SharedKunden& k) {
         const int m = ZemTableCreateLinkedTable(k.c(), 1, "");
         if (m <= 0) return int32_t(m);
         int32_t records = 0;
         for (TMarkNode* n = CursorOf(m)->accessMarks.first; n; n = n->next) ++records;
         return records;
       },
       2},
      {"ZemTableCreateLinkedTable sorted by a temporary index", nullptr,
       [](SharedKunden& k) {
         return int32_t(ZemTableCreateLinkedTable(k.c(), int8_t(k.h()), "-Name"));
       },
       3},
      {"ZemTableSortMarkedRecs",
       [&](SharedKunden& k) {
         markBoth(k);
         ASSERT_EQ(ZemTableSortMarkedRecs(k.c(), "-Name"), 0);
       },
       [](SharedKunden& k) { return int32_t(ZemTableSortMarkedRecs(k.c(), "Name")); }, 0,
       kNetLockingError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int gaveWay = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      SharedKunden k;
      // Anna's Sorten lead to Apfel, Bert's to Birne: the linked read of
      // either record matches in full.
      ASSERT_EQ(ZemTableChangeRelEntry(k.links(), 1, 5, 1), 0);
      ASSERT_EQ(ZemTableChangeRelEntry(k.links(), 2, 0, 2), 0);
      if (c.before) {
        c.before(k);
        ASSERT_FALSE(HasFatalFailure());
      }
      const std::vector<int32_t> stood = k.CursorState();
      const int cursors = k.Cursors();
      bool fired = false;
      const int32_t answer = WithLockCallFailing(n, fired, [&] { return c.call(k); });
      if (answer == c.lockError) {
        EXPECT_TRUE(fired);
        EXPECT_EQ(k.CursorState(), stood);
        EXPECT_EQ(k.Cursors(), cursors);
        EXPECT_FALSE(k.LockHeld(1)) << "SORTE";
        EXPECT_FALSE(k.LockHeld());
        char text[256] = {};
        EXPECT_EQ(ZemGetLastError(text, 255), -kNetLockingError);
        ++gaveWay;
      } else {
        EXPECT_EQ(answer, c.answer);
        if (c.linkedRead) {
          EXPECT_EQ(Relation(1)->currentRecord, k.CursorState()[0]) << "SORTE not read";
        }
      }
      if (!fired || HasFailure()) break;
    }
    EXPECT_GT(gaveWay, 0) << "no lock of the read gave way";
  }
}

// Anna's second visit read as the next linked record, each lock call failing
// in turn: with every lock BESUCH stands on it (1); where a read lock gives
// way the answer is -110, BESUCH stays on her first visit as read and no
// lock is left.
TEST(LockAnswersTest, NextLinkedReadWhoseLockGivesWayKeepsTheCombination) {
  int gaveWay = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("lock call " + std::to_string(n));
    SharedKunden k;
    const int besuch = SharedKunden::kBesuch;
    // Anna's Sorten lead to Apfel: the linked read matches in full.
    ASSERT_EQ(ZemTableChangeRelEntry(k.links(), 1, 5, 1), 0);
    testing::AppendTexts(besuch, {"", "1", "Dienstag"});
    ASSERT_TRUE(NetLockWrite(besuch));
    NetUnlockWrite(besuch);
    CursorOf(k.c())->relationSet = TRelationMask(1) << besuch;
    ASSERT_EQ(ZemTableSetRecNo(k.c(), 1), 1);
    ASSERT_EQ(Relation(besuch)->currentRecord, 1);
    const std::vector<uint8_t> first = Relation(besuch)->recordBuffer;
    bool fired = false;
    const int16_t answer =
        WithLockCallFailing(n, fired, [&] { return ZemTableReadNextLinked(k.c(), 0); });
    if (answer == -kNetLockingError) {
      EXPECT_TRUE(fired);
      EXPECT_EQ(Relation(besuch)->currentRecord, 1);
      EXPECT_EQ(Relation(besuch)->recordBuffer, first);
      EXPECT_FALSE(k.LockHeld());
      EXPECT_EQ(ZemGetLastError(nullptr, 0), -kNetLockingError);
      ++gaveWay;
    } else {
      EXPECT_EQ(answer, 1);
      EXPECT_EQ(Relation(besuch)->currentRecord, 2);
    }
    if (!fired || HasFailure()) break;
  }
  EXPECT_GT(gaveWay, 0) << "no lock of the read gave way";
}

// A read with links that follows a change: the cursor's record read again (or
// the first of the order) after its access order changed, a new cursor's
// first record. SORTE on no record before the call: the linked read puts it
// on the record the cursor's Sorten lead to (a linked cursor's making puts
// the relations back). Each lock call fails in turn: with every lock the call
// answers what it answers and the cursor read holds its record, SORTE read
// with it; where a lock gives way it answers the lock error
// with the cursor's order, marks, place and key as they were, no cursor made
// and no lock left.
TEST(LockAnswersTest, ReadAfterAChangeWhoseLockGivesWayUndoesTheChange) {
  struct Case {
    const char* what;
    std::function<void(SharedKunden&)> before;  // run with every lock
    std::function<int32_t(SharedKunden&)> call;
    int32_t answer;  // with every lock: 0, or the new cursor's handle
    int32_t at;      // where the cursor read (the new one, else the cursor) stands
    int32_t sorte;   // where SORTE stands after it (a linked cursor puts it back)
  };
  auto markBert = [](SharedKunden& k) {
    ASSERT_EQ(ZemTableSetRecNo(k.c(), 2), 2);
    ASSERT_EQ(ZemTableToggleMark(k.c()), 0);
    ASSERT_EQ(ZemTableSetRecNo(k.c(), 1), 1);
  };
  const Case cases[] = {
      {"ZemTableSetAccess to an index, the record read again", nullptr,
       [](SharedKunden& k) { return int32_t(ZemTableSetAccess(k.c(), "KUNDEN.ID", 0)); }, 0, 1, 1},
      {"ZemTableSetAccess without a record, to the first",
       [](SharedKunden& k) { ASSERT_EQ(ZemTableSetRecNo(k.c(), 0), -11); },
       [](SharedKunden& k) { return int32_t(ZemTableSetAccess(k.c(), "Nummer", 0)); }, 0, 1, 1},
      {"ZemTableSetAccess into mark order, to the first mark", markBert,
       [](SharedKunden& k) { return int32_t(ZemTableSetAccess(k.c(), "Markierung", 1)); }, 0, 2, 2},
      {"ZemTableSetAccess out of mark order",
       [&](SharedKunden& k) {
         markBert(k);
         ASSERT_EQ(ZemTableSetAccess(k.c(), "Markierung", 1), 0);
       },
       [](SharedKunden& k) { return int32_t(ZemTableSetAccess(k.c(), "KUNDEN.ID", 1)); }, 0, 2, 2},
      {"ZemTableCreateRelTable", nullptr,
       [](SharedKunden& k) { return int32_t(ZemTableCreateRelTable(k.c(), "Sorten")); }, 3, 1, 1},
      {"ZemTableCreateLinkedTable over the linked records", nullptr,
       [](SharedKunden& k) { return int32_t(ZemTableCreateLinkedTable(k.c(), 3, "")); }, 3, 1, 0},
      {"ZemTableCreateLinkedTable over all records", nullptr,
       [](SharedKunden& k) { return int32_t(ZemTableCreateLinkedTable(k.c(), int8_t(k.h()), "")); },
       3, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int gaveWay = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      SharedKunden k;
      // Anna's Sorten lead to Apfel, Bert's to Birne.
      ASSERT_EQ(ZemTableChangeRelEntry(k.links(), 1, 5, 1), 0);
      ASSERT_EQ(ZemTableChangeRelEntry(k.links(), 2, 0, 2), 0);
      if (c.before) {
        c.before(k);
        ASSERT_FALSE(HasFatalFailure());
      }
      Relation(1)->currentRecord = 0;
      const std::vector<int32_t> stood = k.CursorState();
      const TTableCursor& cursor = *CursorOf(k.c());
      const int index = cursor.indexNumber;
      const TKeyArea key = cursor.keyArea;
      const int cursors = k.Cursors();
      bool fired = false;
      const int32_t answer = WithLockCallFailing(n, fired, [&] { return c.call(k); });
      if (answer == -kNetLockingError) {
        EXPECT_TRUE(fired);
        EXPECT_EQ(k.CursorState(), stood);
        EXPECT_EQ(cursor.indexNumber, index);
        EXPECT_TRUE(cursor.keyArea == key);
        EXPECT_EQ(k.Cursors(), cursors);
        EXPECT_FALSE(k.LockHeld());
        char text[256] = {};
        EXPECT_EQ(ZemGetLastError(text, 255), -kNetLockingError);
        ++gaveWay;
      } else {
        ASSERT_EQ(answer, c.answer);
        const TTableCursor* read = CursorOf(answer > 0 ? answer : k.c());
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->currentRecord, c.at);
        EXPECT_TRUE(std::any_of(read->recordBuffer.begin(), read->recordBuffer.end(),
                                [](uint8_t b) { return b != 0; }))
            << "the record not read";
        EXPECT_EQ(Relation(1)->currentRecord, c.sorte) << "SORTE not read";
      }
      if (!fired || HasFailure()) break;
    }
    EXPECT_GT(gaveWay, 0) << "no lock of the read gave way";
  }
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string IndexNames(int h) {
  char names[256] = "";
  EXPECT_EQ(ZemRltnGetIndexNames(int8_t(h), names, sizeof names), 0);
  return names;
}

// A user index over Name, made with every lock.
int16_t MakeNamen(SharedKunden& k) {
  return ZemRltnCreateIndex(int8_t(k.h()), "NAMEN", "Name", 0, nullptr);
}

// Index work over the shared table while each lock call fails in turn: the
// work answers what it answers with every lock, or its failure answer with
// the table file, the index files and the directory as they were and no lock
// left. Each lock request of the work gives way once at least.
TEST(LockAnswersTest, IndexWorkWhoseLockGivesWayLeavesTheIndexesAsTheyWere) {
  struct Case {
    const char* what;
    std::function<int16_t(SharedKunden&)> before;  // run with every lock
    std::function<int16_t(SharedKunden&)> call;
    int16_t answer;  // with every lock
    int16_t failed;  // when a lock request gives way
    int16_t other;   // when another lock call fails (opening a file), or 0
    int requests;    // the lock requests of the work
  };
  const Case cases[] = {
      {"ZemRltnCreateIndex (its read lock, the directory's write lock)", nullptr, MakeNamen, 0,
       -kNetLockingError, -16, 2},
      {"ZemRltnCreateIndex unique over equal keys",
       [](SharedKunden& k) {
         testing::AppendTexts(k.h(), {"", "Anna"});
         NetLockWrite(k.h());
         NetUnlockWrite(k.h());
         return int16_t(1);
       },
       [](SharedKunden& k) {
         return ZemRltnCreateIndex(int8_t(k.h()), "NAMEN", "Name", 1, nullptr);
       },
       1, -kNetLockingError, -16, 2},
      {"ZemRltnRefreshIndex of one index", MakeNamen,
       [](SharedKunden& k) { return ZemRltnRefreshIndex(int8_t(k.h()), "NAMEN.IND", nullptr); }, 0,
       -kNetLockingError, -1, 1},
      {"ZemRltnRefreshIndex of every index", MakeNamen,
       [](SharedKunden& k) { return ZemRltnRefreshIndex(int8_t(k.h()), nullptr, nullptr); }, 0,
       -kNetLockingError, -1, 1},
      {"ZemRltnDeleteIndex (the exclusive lock)", MakeNamen,
       [](SharedKunden& k) { return ZemRltnDeleteIndex(int8_t(k.h()), "NAMEN.IND"); }, 0, -16, 0,
       1},
      {"ZemRltnGetIndexDesc of an index not open",
       [](SharedKunden& k) {
         int16_t made = MakeNamen(k);
         int slot = FindIndexByName(k.h(), ShortStr("NAMEN.IND"));
         return made == 0 && slot > 0 && CloseIndexSlot(k.h(), slot, false) ? int16_t(1)
                                                                            : int16_t(-1);
       },
       [](SharedKunden& k) {
         char desc[64] = "";
         return ZemRltnGetIndexDesc(int8_t(k.h()), "NAMEN.IND", desc, sizeof desc, 0);
       },
       0, -kNetLockingError, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int gaveWay = 0;
    const auto failures = [] {
      return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    };
    const int failuresBefore = failures();
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      SharedKunden k;
      if (c.before) {
        ASSERT_GE(c.before(k), 0);
      }
      const std::string names = IndexNames(k.h()), table = Bytes(k.File("KUNDEN.DAT")),
                        namen = Bytes(k.File("NAMEN.IND"));
      const bool hadNamen = std::filesystem::exists(k.File("NAMEN.IND"));
      bool fired = false;
      const int16_t answer = WithLockCallFailing(n, fired, [&] { return c.call(k); });
      if (answer == c.failed || (c.other != 0 && answer == c.other)) {
        EXPECT_TRUE(fired);
        EXPECT_FALSE(k.LockHeld());
        EXPECT_EQ(IndexNames(k.h()), names);
        EXPECT_EQ(Bytes(k.File("KUNDEN.DAT")), table);
        EXPECT_EQ(std::filesystem::exists(k.File("NAMEN.IND")), hadNamen);
        EXPECT_EQ(Bytes(k.File("NAMEN.IND")), namen);
        if (answer == c.failed) ++gaveWay;
      } else {
        // A failed call of a release leaves it for the next lock call.
        EXPECT_EQ(answer, c.answer);
      }
      if (!fired) {
        // The work with every lock keeps none of them.
        EXPECT_FALSE(k.LockHeld());
      }
      // The indexes serve a search afterwards (unless a file did not open),
      // a user index whose open gave way among them.
      if (answer == c.answer || answer == c.failed) {
        EXPECT_GT(ZemTableFindRec(k.c(), "KUNDEN.ID", "Bert", nullptr), 0);
        if (answer == c.failed && hadNamen) {
          EXPECT_EQ(ZemTableFindRec(k.c(), "NAMEN.IND", "Bert", nullptr), 2);
        }
      }
      if (!fired || failures() > failuresBefore) break;
    }
    EXPECT_GE(gaveWay, c.requests) << "a lock request of the work did not give way";
  }
}

// Another station changed the index directory, and each lock call of the
// catch-up fails in turn: a directory that is not read again (its read lock
// gave way) leaves the user index in its slot, and the index serves a search
// under its name afterwards.
TEST(LockAnswersTest, IndexDirectoryNotReadAgainKeepsTheIndexes) {
  int gaveWay = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("lock call " + std::to_string(n));
    SharedKunden k;
    ASSERT_EQ(MakeNamen(k), 0);
    const std::string names = IndexNames(k.h());
    ASSERT_NE(names.find("NAMEN.IND"), std::string::npos) << names;
    TZemTable& t = *Relation(k.h());
    ZemGetLastError(nullptr, 0);
    bool fired = false;
    WithLockCallFailing(n, fired, [&] {
      OnRemoteModification(k.h(), 0, t.recordCount, int16_t(t.indexCount + 1));
      return 0;
    });
    if (fired && ZemGetLastError(nullptr, 0) == -kNetLockingError) ++gaveWay;
    EXPECT_EQ(IndexNames(k.h()), names);
    EXPECT_EQ(ZemTableFindRec(k.c(), "NAMEN.IND", "Bert", nullptr), 2);
    if (!fired || HasFailure()) break;
  }
  EXPECT_GT(gaveWay, 0) << "no read of the directory gave way";
}

// The texts and numbers of linked records, each lock call of the export
// failing in turn: an export whose look-up of the linked record gives way
// answers -110 and gives no empty text, no 0 and no link to another record
// in its stead; the cursor's record keeps its link.
TEST(LockAnswersTest, LinkedRecordWhoseLookUpGivesWayAnswersTheLockError) {
  struct Case {
    const char* what;
    std::function<int32_t(SharedKunden&)> before;  // run with every lock
    std::function<int32_t(SharedKunden&, std::string&)> call;
    int32_t answer;                     // with every lock
    std::string text;                   // what the call gave, with every lock
    std::vector<std::string> keptText;  // and what it may give after it gave way
  };
  static uint8_t code[256];
  // A cursor on BESUCH.
  static int8_t besuch = 0;
  auto besuchCursor = [](SharedKunden&) {
    besuch = int8_t(ZemTableCreate(int8_t(SharedKunden::kBesuch)));
    return besuch > 0 ? 1 : -1;
  };
  auto text = [](auto&& get) {
    char out[64] = {};
    const int32_t answer = get(out);
    return std::pair{answer, std::string(out)};
  };
  auto link = [&](SharedKunden& k, std::string& got) {
    auto [answer, t] =
        text([&](char* out) { return ZemTableGetLinkInfo(k.c(), "Lieblingssorte", out, 40); });
    got = t;
    return answer;
  };
  // The indexes of relation h closed (and SORTE's link texts forgotten): the
  // export opens them again.
  auto closeIndexes = [](int h) {
    ClearLinkTextCache(h);
    for (int s = 0; s <= Relation(h)->indexCount; ++s)
      if (IndexSlot(h, s) && !CloseIndexSlot(h, s, false)) return -1;
    return 1;
  };
  const Case cases[] = {
      {"ZemTableGetLinkInfo", nullptr, link, 0, "Apfel", {""}},
      {"ZemTableGetLinkInfo with SORTE's indexes to open",
       [&](SharedKunden&) { return closeIndexes(1); },
       link,
       0,
       "Apfel",
       {""}},
      {"ZemTableGetIdInfo with the ID index to open",
       [&](SharedKunden& k) { return closeIndexes(k.h()); },
       [&](SharedKunden& k, std::string& got) {
         auto [answer, t] = text([&](char* out) { return ZemTableGetIdInfo(k.c(), out, 40); });
         got = t;
         return int32_t(answer);
       },
       0,
       "Anna",
       {""}},
      {"ZemTableGetPrevStr of a link field",
       [](SharedKunden& k) { return ZemTableEdit(k.c()) == 0 ? 1 : -1; },
       [&](SharedKunden& k, std::string& got) {
         auto [answer, t] =
             text([&](char* out) { return ZemTableGetPrevStr(k.c(), "Lieblingssorte", out, 40); });
         got = t;
         return int32_t(answer);
       },
       0,
       "Apfel",
       {""}},
      {"ZemTableGetBrowserCol of a link field",
       [](SharedKunden& k) { return ZemTokenize(k.c(), code, "Lieblingssorte") == 0 ? 1 : -1; },
       [&](SharedKunden& k, std::string& got) {
         auto [answer, t] = text([&](char* out) {
           return ZemTableGetBrowserCol(k.c(), reinterpret_cast<const char*>(code), out, 40);
         });
         got = t;
         return int32_t(answer);
       },
       0,
       "Apfel",
       {""}},
      {"ZemTableSetStr whose formula stores a link text",
       [](SharedKunden& k) {
         // At Bert, whose record links to no Sorte: a look-up that gave way
         // and stored 0 would change nothing that runs the formula again.
         if (ZemTableSetRecNo(k.c(), 2) < 0) return -1;
         return ZemTableSetFormula(k.c(), "Lieblingssorte", "\"Birne\"", 0) == 0 ? 1 : -1;
       },
       [](SharedKunden& k, std::string& got) {
         const int16_t answer = ZemTableSetStr(k.c(), "Name", "Zora");
         char out[64] = {};
         ZemTableGetStr(k.c(), "Lieblingssorte", out, 40);
         got = out;
         return int32_t(answer);
       },
       // The record as before, or with the link of a pass whose next pass
       // gave way.
       0,
       "2",
       {"0", "2"}},
      {"ZemRltnGetAutoNo of a key with a link part",
       nullptr,
       [](SharedKunden&, std::string&) {
         return ZemRltnGetAutoNo(int8_t(SharedKunden::kBesuch), "Anna,Montag");
       },
       1,
       "",
       {""}},
      {"ZemTableAppendWithIDInfo of a key with a link part",
       besuchCursor,
       [](SharedKunden&, std::string& got) {
         const int16_t answer = ZemTableAppendWithIDInfo(besuch, "Anna,Dienstag");
         char out[64] = {};
         ZemTableGetStr(besuch, "Kunde", out, 40);
         got = out;
         return int32_t(answer);
       },
       // The new record links to Anna; one that gave way begins no record.
       0,
       "1",
       {"", "0"}},
      {"ZemTableFindRec of a key with a link part, in mark order",
       [&](SharedKunden& k) {
         // Bert's Montag alone marked, the cursor in mark order.
         testing::AppendTexts(SharedKunden::kBesuch, {"", "2", "Montag"});
         NetLockWrite(SharedKunden::kBesuch);
         NetUnlockWrite(SharedKunden::kBesuch);
         if (besuchCursor(k) < 0 || ZemTableSetRecNo(besuch, 2) != 2 ||
             ZemTableToggleMark(besuch) != 0)
           return -1;
         return ZemTableSetAccess(besuch, "Markierung", 1) == 0 ? 1 : -1;
       },
       [](SharedKunden&, std::string& got) {
         int8_t exact = 9;
         const int32_t answer = ZemTableFindRec(besuch, "BESUCH.ID", "Anna,Montag", &exact);
         got = std::to_string(exact);
         return answer;
       },
       // Bert's Montag, not the key sought.
       2,
       "0",
       {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int gaveWay = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      SharedKunden k;
      if (c.before) {
        ASSERT_GT(c.before(k), 0);
      }
      std::string got;
      bool fired = false;
      const int32_t answer = WithLockCallFailing(n, fired, [&] { return c.call(k, got); });
      if (answer == -kNetLockingError) {
        EXPECT_TRUE(fired);
        EXPECT_FALSE(k.LockHeld());
        EXPECT_NE(std::find(c.keptText.begin(), c.keptText.end(), got), c.keptText.end()) << got;
        ++gaveWay;
      } else {
        // A failed call of a release leaves it for the next lock call.
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(got, c.text);
      }
      if (!fired || HasFailure()) break;
    }
    EXPECT_GT(gaveWay, 0) << "no lock of the export gave way";
  }
}

// A replace over Anna, Bert and Cora whose assignment sets the link field
// from a text (Lieblingssorte := "Birne", SORTE's record looked up), each lock
// call failing in turn: a walk whose assignment gives way stops there with
// error 110, and its answer counts the records it changed before (none in a
// transaction, which it rolls back); those after keep their link.
TEST(LockAnswersTest, ReplaceWhoseAssignmentGivesWayCountsOnlyWhatItChanged) {
  for (const bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "without a transaction");
    int gaveWay = 0, walkStopped = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      SharedKunden k;
      testing::AppendTexts(k.h(), {"", "Cora"});
      ASSERT_TRUE(NetLockWrite(k.h()));
      NetUnlockWrite(k.h());
      // Birne is looked up in SORTE's index, not in the texts met before.
      ClearLinkTextCache(1);
      // Each record's link: the number of its Sorte.
      auto links = [&] {
        std::vector<std::string> got;
        for (int r = 1; r <= 3; ++r) {
          char out[64] = {};
          EXPECT_EQ(ZemTableSetRecNo(k.c(), r), r);
          EXPECT_EQ(ZemTableGetStr(k.c(), "Lieblingssorte", out, 40), 0);
          got.push_back(out);
        }
        return got;
      };
      const std::vector<std::string> before = links();
      ASSERT_EQ(before, (std::vector<std::string>{"1", "0", "0"}));
      ASSERT_EQ(ZemTableSetRecNo(k.c(), 1), 1);
      bool fired = false;
      const int32_t answer = WithLockCallFailing(n, fired, [&] {
        return ZemTableReplace(k.c(), "", "Lieblingssorte := \"Birne\"", nullptr,
                               char(transaction));
      });
      char text[256] = {};
      const int16_t lastError = ZemGetLastError(text, 255);
      const std::vector<std::string> after = links();
      int32_t changed = 0;
      for (int r = 0; r < 3; ++r) {
        if (after[size_t(r)] == before[size_t(r)]) continue;
        EXPECT_EQ(after[size_t(r)], "2");
        // The walk is in record order: what it changed comes first.
        EXPECT_EQ(changed, r) << "record " << r + 1 << " changed after one that was not";
        ++changed;
      }
      EXPECT_FALSE(k.LockHeld());
      if (answer < 0) {
        // Nothing changed: the write lock gave way, or the walk of a
        // transaction stopped (with 110 where the look-up gave way) and was
        // rolled back.
        EXPECT_TRUE(fired);
        EXPECT_EQ(changed, 0);
        EXPECT_TRUE(answer == -kNetLockingError || transaction) << answer;
        ++gaveWay;
      } else {
        EXPECT_EQ(answer, changed) << "the answer counts records that did not change";
        if (answer < 3) {
          // Stopped by its error (110 where the look-up gave way).
          EXPECT_TRUE(fired);
          EXPECT_FALSE(transaction);
          // Never 105: a mark the walk's own release left in the station
          // file is no other station's edit of the next record.
          EXPECT_EQ(lastError, -kNetLockingError) << text;
          ++walkStopped;
        }
      }
      if (!fired || HasFailure()) break;
    }
    EXPECT_GT(gaveWay + walkStopped, 0) << "no lock of the replace gave way";
    // Without a transaction, an assignment's look-up that gave way stopped
    // the walk with what it had changed before.
    if (!transaction) {
      EXPECT_GT(walkStopped, 0) << "no walk stopped with error 110";
    }
  }
}

// Each lock call of an edit's cancel fails in turn: a release of the edit
// mark that could not reach the station file leaves the mark as this
// station's own. Its next edit of another record is granted, and its next
// request clears the mark.
TEST(LockAnswersTest, EditMarkWhoseReleaseGaveWayStaysTheStationsOwn) {
  int leftBehind = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("lock call " + std::to_string(n));
    SharedKunden k;
    ASSERT_EQ(ZemTableEdit(k.c()), 0);
    ASSERT_EQ(k.EditMarkInFile(), 1);
    bool fired = false;
    EXPECT_EQ(WithLockCallFailing(n, fired, [&] { return ZemTableEditCancel(k.c()); }), 0);
    const bool left = k.EditMarkInFile() == 1;
    leftBehind += left;
    if (left) {
      // The next request (here a move) releases it.
      EXPECT_EQ(ZemTableSetRecNo(k.c(), 1), 1);
      EXPECT_EQ(k.EditMarkInFile(), 0);
      // A mark left once more: the next edit takes it for its own.
      EXPECT_EQ(ZemTableEdit(k.c()), 0);
      EXPECT_EQ(WithLockCallFailing(n, fired, [&] { return ZemTableEditCancel(k.c()); }), 0);
      EXPECT_EQ(k.EditMarkInFile(), 1);
    }
    ASSERT_EQ(ZemTableSetRecNo(k.c(), 2), 2);
    char text[256] = {};
    EXPECT_EQ(ZemTableEdit(k.c()), 0) << ZemGetLastError(text, 255) << " " << text;
    EXPECT_EQ(k.EditMarkInFile(), 2);
    EXPECT_EQ(ZemTableEditCancel(k.c()), 0);
    EXPECT_EQ(k.EditMarkInFile(), 0);
    EXPECT_FALSE(k.LockHeld());
    if (!fired || HasFailure()) break;
  }
  EXPECT_GT(leftBehind, 0) << "no release of the edit mark gave way";
}

// Whether relation h has a temporary index (one a static link made).
bool HasTemporaryIndex(int h) {
  for (int slot = 1; slot <= Relation(h)->indexCount; ++slot)
    if (TIndexSlot* s = IndexSlot(h, slot);
        s && s->fileName.view().find(".$$") != std::string::npos)
      return true;
  return false;
}

// A static link to BESUCH's Tag, which no index of BESUCH keys: the first
// tree that reaches BESUCH through it makes a temporary index of BESUCH. Each
// lock call of an export that builds that tree fails in turn: the export
// answers -110 with the cursor, the primary and the linked relations as they
// were, or answers as with every lock, the index made; never an answer over a
// tree in which the link links nothing.
TEST(LockAnswersTest, StaticLinkWhoseTemporaryIndexGivesWayAnswersTheLockError) {
  struct Case {
    const char* what;
    const char* links;  // given with every lock (SORTE primary: BESUCH not reached by them)
    std::function<int32_t(SharedKunden&)> call;
  };
  static const char kFromKunden[] = "$KUNDEN[Name]=$BESUCH[Tag]\0";
  const Case cases[] = {
      {"ZemBuildRelations", nullptr,
       [](SharedKunden&) { return int32_t(ZemBuildRelations("$SORTE[Name]=$BESUCH[Tag]\0")); }},
      {"ZemTableFirst", kFromKunden, [](SharedKunden& k) { return ZemTableFirst(k.c()); }},
      {"ZemTableSetRecNo", kFromKunden, [](SharedKunden& k) { return ZemTableSetRecNo(k.c(), 2); }},
      {"ZemSetPrimaryTable", kFromKunden,
       [](SharedKunden& k) { return int32_t(ZemSetPrimaryTable(k.c())); }},
      {"ZemTableSetAccess", kFromKunden,
       [](SharedKunden& k) { return int32_t(ZemTableSetAccess(k.c(), "Nummer", 0)); }},
      {"ZemTableMark", kFromKunden,
       [](SharedKunden& k) { return ZemTableMark(k.c(), "Name = \"Bert\"", 1, nullptr); }},
      {"ZemTableCreateLinkedTable", kFromKunden,
       [](SharedKunden& k) {
         return int32_t(ZemTableCreateLinkedTable(k.c(), int8_t(SharedKunden::kBesuch), ""));
       }},
      {"ZemTableStartReport", kFromKunden,
       [](SharedKunden& k) { return int32_t(ZemTableStartReport(k.c(), 0, 0)); }},
      {"ZemTableStartContinousRead", kFromKunden,
       [](SharedKunden& k) { return int32_t(ZemTableStartContinousRead(k.c())); }},
      {"ZemCheckExpression", kFromKunden,
       [](SharedKunden& k) { return int32_t(ZemCheckExpression(k.c(), "Name")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = [&](SharedKunden& k) {
      if (c.links) {
        ASSERT_EQ(ZemBuildRelations(c.links), 0);
        ASSERT_EQ(Ctx().tables.primary, 1);
      }
      ASSERT_FALSE(HasTemporaryIndex(SharedKunden::kBesuch));
    };
    int32_t answer = 0;
    {
      SharedKunden k;
      before(k);
      ASSERT_FALSE(HasFatalFailure());
      answer = c.call(k);
      ASSERT_TRUE(HasTemporaryIndex(SharedKunden::kBesuch)) << "the link made no index";
    }
    int gaveWay = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      SharedKunden k;
      before(k);
      ASSERT_FALSE(HasFatalFailure());
      const std::vector<int32_t> stood = k.CursorState();
      const int cursors = k.Cursors();
      const TRelationMask linked = LinkedRelationMask();
      const int primary = Ctx().tables.primary;
      const uint32_t treeGaveWay = LinkTreeGiveWays();
      bool fired = false;
      const int32_t got = WithLockCallFailing(n, fired, [&] { return c.call(k); });
      if (got == -kNetLockingError) {
        EXPECT_TRUE(fired);
        EXPECT_EQ(k.CursorState(), stood);
        EXPECT_EQ(k.Cursors(), cursors);
        // Only a read over a tree that was built (index made) and stands may
        // leave the tree built for the cursor's table: a lock the linked read
        // takes gave way.
        if (LinkTreeGiveWays() != treeGaveWay || !HasTemporaryIndex(SharedKunden::kBesuch)) {
          EXPECT_EQ(Ctx().tables.primary, primary);
          EXPECT_EQ(LinkedRelationMask(), linked);
        }
        EXPECT_FALSE(k.LockHeld());
        char text[256] = {};
        EXPECT_EQ(ZemGetLastError(text, 255), -kNetLockingError);
        ++gaveWay;
      } else if (HasTemporaryIndex(SharedKunden::kBesuch) && (got == -11 || got == -201)) {
        // The tree was built; the linked read after it answered "reading
        // failed" (that read's own answers are not this test's).
      } else {
        EXPECT_EQ(got, answer);
        // Without the index only when its file or the directory could not
        // be written (a share lock of a file failed), never after the table
        // lock gave way.
        char text[256] = {};
        if (!HasTemporaryIndex(SharedKunden::kBesuch))
          EXPECT_NE(ZemGetLastError(text, 255), -kNetLockingError)
              << "answered over a tree without the index";
      }
      if (!fired || HasFailure()) break;
    }
    EXPECT_GT(gaveWay, 0) << "no lock of the export gave way";
  }
}

}  // namespace
}  // namespace zem
