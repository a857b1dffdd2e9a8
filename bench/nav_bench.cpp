// Walking a cursor through a table with ZemTableMoveBy(c, 1) against SQLite
// stepping a statement over the same rows, in the same run. The engine walks
// in record-number order, in the order of an index over the name and in mark
// order (every record marked, in record order), on an exclusive and on a
// shared table (one station); SQLite steps the rows in rowid order and in the
// order of its index over the name, with exclusive and with normal locking.
// Each walk reads every record's name. The table at the end gives each
// engine figure as a multiple of SQLite's.
//
// Counts: --records=N or ZEM_BENCH_RECORDS=N (default 100000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/api/frame.h"
#include "engine/context.h"
#include "engine/storage/netlock.h"
#include "ratio_reporter.h"
#include "storage/records_tables.h"
#include "zemcore.h"

namespace {

int gRecords = 100000;
std::string gDir;

// The names in append order: numbers in random order, so that the name
// index walks the records in another order than their numbers.
const std::vector<std::string>& Names() {
  static std::vector<std::string> names = [] {
    std::vector<int> order(static_cast<size_t>(gRecords));
    for (int i = 0; i < gRecords; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(4711));
    std::vector<std::string> out;
    for (int i : order) {
      char text[32];
      std::snprintf(text, sizeof text, "Kunde %07d", i);
      out.push_back(text);
    }
    return out;
  }();
  return names;
}

std::string TableFile() {
  return gDir + "/KUNDEN.DAT";
}

// ---- the engine ----

void MakeEngineTable() {
  static bool made = false;
  if (made) return;
  made = true;
  zem::ResetEngineContext();
  auto layout = zem::testing::KundenLayout();
  if (zem::testing::CreateTestTable(*layout, TableFile()) != 0) std::abort();
  int h = ZemRltnOpen(TableFile().c_str(), "", 0, -1);
  if (h <= 0) std::abort();
  for (const std::string& name : Names()) {
    zem::ClearRecordBuffer(h);
    zem::testing::PutText(h, 2, name);
    zem::testing::PutText(h, 3, "Augsburg");
    zem::AssignAutoNumber(h);
    if (zem::AppendRelationRecord(h, false, 0) != 0) std::abort();
  }
  zem::FlushRelationHeader(h, true);
  if (zem::CreateUserIndex(true, h, zem::ShortStr("Name"), nullptr, false,
                           zem::ShortStr("NAMEN")) <= 0)
    std::abort();
  ZemRltnCloseAll();
}

// The cursor of the running mode (exclusive or shared) in the given order.
int EngineCursor(bool shared, const char* order) {
  static int mode = -1;
  static int cursor = 0;
  MakeEngineTable();
  if (mode != int(shared)) {
    // The other mode's table is closed before the engine starts afresh.
    ZemTableDelete(int8_t(cursor));
    ZemRltnCloseAll();
    zem::ResetEngineContext();
    if (shared) {
      ZemNetParams p;
      ZemGetDefaultNetParams(&p);
      p.stationId = 7;
      std::strcpy(p.userName, "bench");
      std::snprintf(p.sharedPaths, sizeof p.sharedPaths, "%s", gDir.c_str());
      std::snprintf(p.workDirectory, sizeof p.workDirectory, "%s/work", gDir.c_str());
      ZemSetNetParams(&p);
    }
    int h = ZemRltnOpen(TableFile().c_str(), "", 0, -1);
    if (h <= 0 || zem::IsSharedTable(h) != shared) std::abort();
    cursor = ZemTableCreate(int8_t(h));
    for (int32_t n = 1; n <= gRecords; ++n) zem::MarkListAppend(zem::CursorOf(cursor)->marks, n);
    mode = int(shared);
  }
  if (ZemTableSetAccess(int8_t(cursor), order, 1) != 0) std::abort();
  return cursor;
}

void EngineWalk(benchmark::State& state, bool shared, const char* order) {
  int c = EngineCursor(shared, order);
  int64_t records = 0;
  for (auto _ : state) {
    int32_t r = ZemTableFirst(int8_t(c));
    while (r >= 0) {
      benchmark::DoNotOptimize(zem::CursorOf(c)->recordBuffer.data());
      ++records;
      r = ZemTableMoveBy(int8_t(c), 1);
    }
    if (r != -11) state.SkipWithError("the walk ended with an error");
  }
  if (records != int64_t(gRecords) * int64_t(state.iterations()))
    state.SkipWithError("the walk missed records");
  state.SetItemsProcessed(records);
}

// ---- SQLite ----

sqlite3* SqliteDatabase(bool exclusive) {
  static sqlite3* db = nullptr;
  static int mode = -1;
  if (mode == int(exclusive)) return db;
  std::string path = gDir + "/peer.db";
  if (db) sqlite3_close(db);
  bool fresh = !std::filesystem::exists(path);
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  sqlite3_exec(db, exclusive ? "PRAGMA locking_mode=EXCLUSIVE" : "PRAGMA locking_mode=NORMAL",
               nullptr, nullptr, nullptr);
  if (fresh) {
    sqlite3_exec(db,
                 "CREATE TABLE kunden (nr INTEGER, name TEXT, ort TEXT, notiz INTEGER);"
                 "BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO kunden VALUES (?, ?, 'Augsburg', 0)", -1, &insert, nullptr);
    int nr = 0;
    for (const std::string& name : Names()) {
      sqlite3_bind_int(insert, 1, ++nr);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT; CREATE INDEX namen ON kunden (name)", nullptr, nullptr, nullptr);
  }
  mode = int(exclusive);
  return db;
}

void SqliteWalk(benchmark::State& state, bool exclusive, bool byIndex) {
  sqlite3* db = SqliteDatabase(exclusive);
  sqlite3_stmt* walk = nullptr;
  const char* sql = byIndex
                        ? "SELECT nr, name, ort, notiz FROM kunden INDEXED BY namen ORDER BY name"
                        : "SELECT nr, name, ort, notiz FROM kunden ORDER BY rowid";
  if (sqlite3_prepare_v2(db, sql, -1, &walk, nullptr) != SQLITE_OK) std::abort();
  int64_t records = 0;
  for (auto _ : state) {
    while (sqlite3_step(walk) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(walk, 1));
      ++records;
    }
    sqlite3_reset(walk);
  }
  sqlite3_finalize(walk);
  if (records != int64_t(gRecords) * int64_t(state.iterations()))
    state.SkipWithError("the walk missed rows");
  state.SetItemsProcessed(records);
}

std::vector<zem::bench::TRatioPair> Register() {
  std::vector<zem::bench::TRatioPair> pairs;
  struct Order {
    const char* name;
    const char* access;
    bool byIndex;  // the SQLite walk it is compared with
  };
  const Order orders[] = {
      {"Number", "Nummer", false}, {"Index", "NAMEN.IND", true}, {"Marks", "Markierung", false}};
  for (bool shared : {false, true}) {
    const char* mode = shared ? "Shared" : "Exclusive";
    const char* peerMode = shared ? "Normal" : "Exclusive";
    for (const Order& o : orders) {
      std::string name = std::string("Engine/") + mode + "/" + o.name;
      std::string peer = std::string("SQLite/") + peerMode + "/" + (o.byIndex ? "Index" : "Rowid");
      benchmark::RegisterBenchmark(name.c_str(), EngineWalk, shared, o.access)
          ->Unit(benchmark::kMillisecond);
      pairs.push_back({name, peer});
    }
    for (bool byIndex : {false, true}) {
      std::string peer = std::string("SQLite/") + peerMode + "/" + (byIndex ? "Index" : "Rowid");
      benchmark::RegisterBenchmark(peer.c_str(), SqliteWalk, !shared, byIndex)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return pairs;
}

}  // namespace

int main(int argc, char** argv) {
  gRecords = zem::bench::ReadRecordCount(argc, argv, gRecords);
  benchmark::Initialize(&argc, argv);
  char pattern[] = "/tmp/zem_nav_bench_XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  gDir = pattern;
  std::printf("records: %d (auto number, name, place, memo; an index on the name)\n", gRecords);
  std::vector<zem::bench::TRatioPair> pairs = Register();
  zem::bench::RatioReporter reporter(pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ZemRltnCloseAll();
  std::filesystem::remove_all(gDir);
  return 0;
}
