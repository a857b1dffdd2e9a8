// Memo and blob transfers of a shared table meet a failing lock call: each
// station is a separate zem_station process with an engine of its own.
// The N-th lock call of one station fails (ENOLCK) while it writes, reads or
// frees a memo or a blob: whatever it answers is what the memo and blob files
// hold afterwards, for it and for the other station, the files pass their
// checks, and both stations can take the files' region and write again.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/temp_dir.h"
#include "helpers/station_fixture.h"

namespace zem {
namespace {

using testing::AskWithin;
using testing::FirstWord;
using testing::StationProcess;
using testing::StationSharing;
using testing::TempDir;

// One transfer on a table of four records whose second holds the memo M2
// and the blob B2 ("chains" lists memo/blob per record). success: the first
// word of an answer that says the transfer was done; answer: the whole
// answer then (empty: the word alone says it); done: the chains afterwards.
struct Transfer {
  const char* name;
  std::string command;
  std::string success;
  std::string answer;
  std::string done;
  std::string failure;  // the first word of a failed read's answer (empty: not checked)
};

void PrintTo(const Transfer& op, std::ostream* os) {
  *os << op.name;
}

const std::string kUntouched = "4 / M2/B2 / /";

// Runs the transfer with the n-th lock call of station a failing. Answers
// whether the fault fired (false: the transfer made fewer calls).
bool RunWithFault(StationProcess& a, StationProcess& b, const Transfer& op, int n,
                  const std::string& root) {
  const std::string dir = root + "/" + op.name + "-" + std::to_string(n);
  std::filesystem::create_directories(dir);
  SCOPED_TRACE(std::string(op.name) + " lock call " + std::to_string(n));
  EXPECT_EQ(a.Ask("relopen " + dir + " LISTE.DAT blob"), "1 0");
  for (const char* text : {"R1", "R2", "R3", "R4"})
    EXPECT_EQ(FirstWord(a.Ask(std::string("append 1 ") + text)), "0");
  EXPECT_EQ(a.Ask("memoput 1 2 M2"), "0");
  EXPECT_EQ(a.Ask("blobput 1 2 B2"), "0");
  EXPECT_EQ(b.Ask("relopen " + dir + " LISTE.DAT blob"), "1 0");
  EXPECT_EQ(AskWithin(b, "chains 1"), kUntouched);

  EXPECT_EQ(a.Ask("fail lock " + std::to_string(n) + " ENOLCK"), "ok");
  const std::string answer = AskWithin(a, op.command);
  const bool fired = a.Ask("fired") == "1";
  const bool succeeded = FirstWord(answer) == op.success;
  if (!op.answer.empty()) {
    // A read that failed delivers nothing, and says so: never an empty
    // value in place of the stored one.
    EXPECT_EQ(answer, succeeded ? op.answer : FirstWord(answer) + " ");
    if (!succeeded && !op.failure.empty()) EXPECT_EQ(FirstWord(answer), op.failure);
  }
  const std::string expected = succeeded ? op.done : kUntouched;

  // The failing station's view, then the other station's: the files hold
  // what the answer said, and their checks find nothing wrong.
  EXPECT_EQ(AskWithin(a, "chains 1"), expected) << "answered " << answer;
  EXPECT_EQ(AskWithin(b, "chains 1"), expected) << "answered " << answer;
  EXPECT_EQ(AskWithin(b, "check 1"), "0 ");
  // Neither station finds the region held by nobody, and both write again.
  EXPECT_EQ(AskWithin(b, "region 1 2 take"), "ok");
  EXPECT_EQ(AskWithin(b, "region 1 2 release"), "ok");
  EXPECT_EQ(AskWithin(b, "memoput 1 3 B3"), "0");
  EXPECT_EQ(AskWithin(a, "blobput 1 4 A4"), "0");
  EXPECT_EQ(AskWithin(a, "check 1"), "0 ");
  AskWithin(a, "relclose 1");
  AskWithin(b, "relclose 1");
  return fired;
}

class SharedTransferFaultsTest : public testing::StationParamTest<Transfer> {};

TEST_P(SharedTransferFaultsTest, EveryAnswerIsWhatTheFilesHoldAfterAFailedLockCall) {
  const Transfer& op = GetParam();
  auto a = StationSharing(1, dir_.path());
  auto b = StationSharing(2, dir_.path());
  int n = 1;
  for (; n < 400; ++n) {
    bool fired = RunWithFault(*a, *b, op, n, dir_.path());
    if (HasFailure()) return;
    // The transfer makes at least one lock call: the first one must fail.
    if (n == 1) {
      ASSERT_TRUE(fired) << "the fault never fired";
    }
    if (!fired) break;
  }
  EXPECT_GT(n, 2) << "fewer lock calls than a transfer under the region makes";
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, SharedTransferFaultsTest,
    ::testing::Values(Transfer{"memoput", "memoput 1 2 NEU", "0", "", "4 / NEU/B2 / /"},
                      Transfer{"memoget", "memoget 1 2", "1", "1 M2", kUntouched},
                      Transfer{"memoexport", "memoexport 1 2", "3", "3 M2 ", kUntouched, "-110"},
                      Transfer{"memofree", "memoput 1 2 -", "0", "", "4 / /B2 / /"},
                      Transfer{"blobput", "blobput 1 2 NEU", "0", "", "4 / M2/NEU / /"},
                      Transfer{"blobget", "blobget 1 2", "4", "4 B2", kUntouched, "-110"},
                      Transfer{"blobfree", "blobput 1 2 -", "0", "", "4 / M2/ / /"}),
    [](const ::testing::TestParamInfo<Transfer>& info) { return std::string(info.param.name); });

// A restructure that keeps every field copies each memo and blob into the
// new table's files. Whichever lock call of it fails, the table holds all
// its records, memos and blobs afterwards: a copy that failed on its region
// stops the restructure before the new files replace the old ones.
class SharedRestructureFaultsTest : public testing::StationTest {};

TEST_F(SharedRestructureFaultsTest, AFailedLockCallKeepsEveryMemoAndBlob) {
  auto a = StationSharing(1, dir_.path());
  int refused = 0;
  int n = 1;
  for (; n < 400; ++n) {
    const std::string dir = dir_.path() + "/restructure-" + std::to_string(n);
    std::filesystem::create_directories(dir);
    SCOPED_TRACE("lock call " + std::to_string(n));
    ASSERT_EQ(a->Ask("relopen " + dir + " LISTE.DAT blob"), "1 0");
    for (const char* text : {"R1", "R2", "R3", "R4"})
      ASSERT_EQ(FirstWord(a->Ask(std::string("append 1 ") + text)), "0");
    ASSERT_EQ(a->Ask("memoput 1 2 M2"), "0");
    ASSERT_EQ(a->Ask("blobput 1 2 B2"), "0");

    ASSERT_EQ(a->Ask("fail lock " + std::to_string(n) + " ENOLCK"), "ok");
    const std::string answer = AskWithin(*a, "restructure 1");
    const bool fired = a->Ask("fired") == "1";
    if (FirstWord(answer) != "0") ++refused;
    // Read back from the files, not from what the station still holds.
    AskWithin(*a, "relclose 1");
    ASSERT_EQ(a->Ask("relopen " + dir + " LISTE.DAT blob"), "1 0");
    EXPECT_EQ(AskWithin(*a, "chains 1"), kUntouched) << "answered " << answer;
    EXPECT_EQ(AskWithin(*a, "check 1"), "0 ");
    AskWithin(*a, "relclose 1");
    if (HasFailure()) return;
    if (n == 1) {
      ASSERT_TRUE(fired) << "the fault never fired";
    }
    if (!fired) break;
  }
  EXPECT_GT(n, 2) << "fewer lock calls than a restructure under the regions makes";
  EXPECT_GT(refused, 0) << "no failed lock call stopped the restructure";
}

}  // namespace
}  // namespace zem
