// The cost of durable undo images: overwriting a record inside a transaction
// with the undo file synced before each overwrite, beside the same write
// without the sync (and beside a write outside any transaction).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "engine/context.h"
#include "engine/storage/journal.h"
#include "engine/storage/netlock.h"
#include "helpers/net_tables.h"

namespace {

using namespace zem;

void OverwriteRecords(benchmark::State& state, bool transaction, TUndoSync sync) {
  char pattern[] = "/tmp/zembench.XXXXXX";
  std::string dir = mkdtemp(pattern);
  ResetEngineContext();
  Ctx().net.undoSync = sync;
  testing::MakeTestTable(dir, "BENCH.DAT", 100);
  int h = testing::OpenTestRelation(dir, "BENCH.DAT");
  if (transaction) BeginTransaction(h);
  int32_t n = 0;
  for (auto _ : state) {
    n = n % 100 + 1;
    if (testing::PutTestRecord(h, n, "Wert") != 0) state.SkipWithError("write failed");
    // Keep the undo file small: a commit and a new begin every 1000 writes.
    if (transaction && n == 100 && state.iterations() % 1000 == 0) {
      CommitTransaction(h);
      BeginTransaction(h);
    }
  }
  if (transaction) CommitTransaction(h);
  testing::CloseTestRelation(h);
  ResetEngineContext();
  std::filesystem::remove_all(dir);
}

void BM_WriteWithoutTransaction(benchmark::State& state) {
  OverwriteRecords(state, false, TUndoSync::kNever);
}
void BM_TransactionUndoNotSynced(benchmark::State& state) {
  OverwriteRecords(state, true, TUndoSync::kNever);
}
void BM_TransactionUndoSynced(benchmark::State& state) {
  OverwriteRecords(state, true, TUndoSync::kAlways);
}

// An outer write lock on a shared table, taken and released: every grant
// looks for an undo file left by a station that died in its transaction;
// beside the same cycle without that look.
void WriteLockCycle(benchmark::State& state, bool lookForUndo) {
  char pattern[] = "/tmp/zembench.XXXXXX";
  std::string dir = mkdtemp(pattern);
  ResetEngineContext();
  if (!lookForUndo) Ctx().net.rollBackLeftOverTransaction = nullptr;
  ApplyNetParams(1, ShortStr("Bench"), ShortStr(dir), ShortStr(), ShortStr());
  testing::MakeTestTable(dir, "BENCH.DAT", 10);
  int h = testing::OpenTestRelation(dir, "BENCH.DAT");
  NetOpenStationFiles(h);
  for (auto _ : state) {
    if (!NetLockWrite(h)) state.SkipWithError("lock failed");
    NetUnlockWrite(h);
  }
  testing::CloseTestRelation(h);
  ResetEngineContext();
  std::filesystem::remove_all(dir);
}

void BM_SharedWriteLockCycle(benchmark::State& state) {
  WriteLockCycle(state, true);
}
void BM_SharedWriteLockCycleWithoutUndoLook(benchmark::State& state) {
  WriteLockCycle(state, false);
}

BENCHMARK(BM_WriteWithoutTransaction);
BENCHMARK(BM_SharedWriteLockCycle);
BENCHMARK(BM_SharedWriteLockCycleWithoutUndoLook);
BENCHMARK(BM_TransactionUndoNotSynced);
BENCHMARK(BM_TransactionUndoSynced);

}  // namespace

BENCHMARK_MAIN();
