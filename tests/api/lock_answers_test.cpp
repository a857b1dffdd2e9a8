// Exports over a shared table while a lock call fails: an export whose lock
// gives way answers -110, never "none", "not found" or another station's
// edit, and leaves no lock behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api_tables.h"
#include "base/temp_dir.h"
#include "engine/context.h"
#include "engine/storage/netlock.h"
#include "platform/osfiles.h"
#include "zemcore.h"

namespace zem {
namespace {

using K = platform::FaultyOsFiles;

// KUNDEN (1 Nr auto number, ID key Name; 2 Name; 3 Sorten, n:m to SORTE;
// 4 Lieblingssorte, link to SORTE) with Anna (Lieblingssorte Apfel) and
// Bert, SORTE (1 Nr, ID key Name; 2 Name) with Apfel and Birne, and BESUCH
// (1 Nr, ID key Kunde and Tag; 2 Kunde, link to KUNDEN; 3 Tag) with Anna's
// Montag, shared, in a fresh directory; a cursor on KUNDEN at Anna, one on
// the link table (from, to) holding (1, 5).
class SharedKunden {
 public:
  SharedKunden() {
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
    EXPECT_EQ(testing::CreateApiTable(path, {{9, "Nr", 1, 0, "Name"},
                                             {1, "Name", 20},
                                             {12, "Sorten", 0, 0, "SORTE"},
                                             {10, "Lieblingssorte", 0, 0, "SORTE"}}),
              0);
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
    EXPECT_EQ(ZemRltnOpen(besuch.c_str(), "", 0, -1), kBesuch);
    EXPECT_TRUE(Relation(h_)->net.shared);
    testing::AppendTexts(1, {"", "Apfel"});
    testing::AppendTexts(1, {"", "Birne"});
    testing::AppendTexts(h_, {"", "Anna", "", "1"});
    testing::AppendTexts(h_, {"", "Bert"});
    testing::AppendTexts(kBesuch, {"", "1", "Montag"});
    links_ = ZemTableCreate(3);
    EXPECT_GT(links_, 0);
    EXPECT_EQ(ZemTableChangeRelEntry(int8_t(links_), 1, 0, 5), 0);
    // The appends' log settled, as a write lock of this station does.
    for (int r = 1; r <= kBesuch; ++r) {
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
  // Whether a station file of the shared tables shows a lock or region of
  // this station.
  bool LockHeld() {
    for (int h = 1; h <= kBesuch; ++h) {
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
  static constexpr int kBesuch = 4;
  int h() const { return h_; }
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
      K faulty;
      int32_t answer = 0;
      {
        platform::ScopedOsFiles use(&faulty);
        faulty.FailNth(K::kLock, n, ENOLCK);
        answer = c.call(k);
      }
      const bool fired = faulty.Calls(K::kLock) >= n;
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
  const Case cases[] = {
      {"ZemTableGetLinkInfo", nullptr, link, 0, "Apfel", {""}},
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
      K faulty;
      int32_t answer = 0;
      std::string got;
      {
        platform::ScopedOsFiles use(&faulty);
        faulty.FailNth(K::kLock, n, ENOLCK);
        answer = c.call(k, got);
      }
      const bool fired = faulty.Calls(K::kLock) >= n;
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

}  // namespace
}  // namespace zem
