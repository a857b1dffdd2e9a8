// ZemExecuteJob: jobs compiled in memory or loaded from compiled files, run
// for a cursor into a text file or through the host's print procedures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/export_tables.h"
#include "base/temp_dir.h"
#include "engine/api/frame.h"
#include "engine/base/marklist.h"
#include "engine/context.h"
#include "storage/records_tables.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

// Runs jobs against a small table and checks the listing, the return codes and the cursor state
// afterwards. The print procedures are plain functions, so they share these globals with the
// tests: a test sets what a procedure will do, runs the job, then reads the count. The fixture
// resets them before each test, since they outlive it.
int beginCalls = 0;
int16_t beginResult = 0;
bool breakOnEndPage = false;
int16_t CountingBegin() {
  ++beginCalls;
  return beginResult;
}
// The break is requested from inside the running job; the procedure itself still returns 0, so its
// return value does not signal the stop.
int16_t BreakingEndPage(int16_t) {
  if (breakOnEndPage) ZemBreakExecution();
  return 0;
}

class JobExportTest : public testing::ExportTest {
 protected:
  void SetUp() override {
    testing::ExportTest::SetUp();
    beginCalls = 0;
    beginResult = 0;
    breakOnEndPage = false;
    ZemSetPrintCtlProcs(CountingBegin, nullptr, BreakingEndPage, nullptr);
    auto layout = testing::KundenLayout();
    ASSERT_EQ(testing::CreateTestTable(*layout, dir_.File("KUNDEN.DAT")), 0);
    relation_ = ZemRltnOpen(dir_.File("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation_, 0);
    // The order matters: Berg becomes record 2, which the marks test relies on.
    for (const char* n : {"Adam", "Berg", "Cramer"})
      ASSERT_EQ(testing::AppendKunde(relation_, n), 0);
    cursor_ = ZemTableCreate(int8_t(relation_));
    ASSERT_GT(cursor_, 0);
    dir_.Write("liste.txt", ".DATA\r\n$Name\r\n");
  }

  // Cursor 0 stands for the fixture's cursor. An empty output is passed on as it is, because
  // prefixing the folder would turn it into a path.
  int16_t Run(const std::string& job, const std::string& output = "out.txt", int cursor = 0) {
    std::string out = output.empty() ? "" : dir_.File(output);
    return ZemExecuteJob(int8_t(cursor ? cursor : cursor_), dir_.File(job).c_str(), 0, out.c_str(),
                         0);
  }
  std::string Output() { return TempDir::Read(dir_.File("out.txt")); }

  int relation_ = 0, cursor_ = 0;
};

TEST_F(JobExportTest, CompiledInMemoryOrLoadedTheJobWritesItsLines) {
  ASSERT_EQ(Run("liste.txt"), 0);
  std::string listed = Output();
  EXPECT_NE(listed.find("Adam"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Cramer"), std::string::npos);
  EXPECT_EQ(beginCalls, 1);
  // Compiled in memory: nothing written beside the source.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("LISTE.DBJ")));

  // The compiled file of the same source, named in any case, gives the same.
  ASSERT_EQ(ZemRltnCompileProgram(int8_t(relation_), dir_.File("liste.txt").c_str()), 0);
  // Removed so that the next comparison cannot pass on the first run's listing.
  std::filesystem::remove(dir_.File("out.txt"));
  ASSERT_EQ(Run("LISTE.dbj"), 0);
  EXPECT_EQ(Output(), listed);

  // A job source named ".JOB" in any case is compiled too.
  dir_.Write("Namen.Job", ".DATA\r\n$Name\r\n");
  ASSERT_EQ(Run("Namen.Job"), 0);
  EXPECT_EQ(Output(), listed);
}

TEST_F(JobExportTest, RefusalsRunNothing) {
  EXPECT_EQ(Run("liste.txt", "out.txt", 49), -101);
  EXPECT_EQ(Run("fehlt.txt"), -37);
  // Called directly, because Run would put the folder before the empty name.
  EXPECT_EQ(ZemExecuteJob(int8_t(cursor_), "", 0, "", 0), -37);
  // A missing compiled file answers -2, a missing source -37 as above.
  EXPECT_EQ(Run("FEHLT.DBJ"), -2);
  EXPECT_EQ(Run("liste.txt", "nirgends/out.txt"), -3);
  EXPECT_EQ(beginCalls, 0);

  beginResult = -1;  // the host will not print
  EXPECT_EQ(Run("liste.txt"), 0);
  // The count was still 0 after the refusals, so this one call comes from the run just made.
  EXPECT_EQ(beginCalls, 1);
  EXPECT_EQ(Output(), "");
}

TEST_F(JobExportTest, MarksAreTheJobsAndComeBack) {
  TTableCursor* c = CursorOf(cursor_);
  // Marks record 2 alone, so a job walking the marks lists Berg and leaves out Adam.
  MarkListAppend(c->marks, 2);
  dir_.Write("marken.txt", ".PROLOG\r\n.SETACCESS Markierung\r\n.DATA\r\n$Name\r\n");
  ASSERT_EQ(Run("marken.txt"), 0);
  std::string listed = Output();
  EXPECT_EQ(listed.find("Adam"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Berg"), std::string::npos) << listed;
  // Looked up afresh after the job rather than trusting the earlier pointer.
  c = CursorOf(cursor_);
  EXPECT_EQ(c->marks.count, 1);
  EXPECT_EQ(c->accessMarks.count, 0);
}

TEST_F(JobExportTest, BreakFromEndPageEndsTheJob) {
  breakOnEndPage = true;
  // The job's own result is ignored here; the break shows in the error code read next.
  Run("liste.txt", "");
  EXPECT_EQ(ZemGetCompilerError(nullptr, nullptr, nullptr, 0), 300);
}

}  // namespace
}  // namespace zem
