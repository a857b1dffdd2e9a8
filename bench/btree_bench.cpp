// Inserts and looks up 1,000,000 keys in a B-tree file and does the same with
// SQLite on an indexed table in the same run; prints both figures and their
// ratio. Keys: a 4-byte record number and an 8-byte value, as an index of a
// 64-bit field would hold them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/storage/btrees.h"
#include "engine/storage/fields.h"

namespace {

// Times two phases, a bulk insert and then one lookup per inserted value, on each of two stores.
// Both benchmarks draw identical seeded values, take their own clock readings and leave the
// seconds in shared globals, which main turns into a table once the runs are over. A lookup
// searches by value alone and counts as found only if it brings back the record number stored with
// that value.
constexpr int kKeys = 1000000;
constexpr uint16_t kKeyLength = 12;

// Strict "less than": the value in bytes 4 to 11 decides, and the record number in bytes 0 to 3
// breaks ties. Equal keys give false both ways round. Record 0 therefore sorts ahead of every real
// record of the same value, which the lookups rely on.
bool CompareKeys(const uint8_t* a, const uint8_t* b, void*) {
  int64_t va, vb;
  std::memcpy(&va, a + 4, 8);
  std::memcpy(&vb, b + 4, 8);
  if (va != vb) return va < vb;
  return zem::LoadI32(a) < zem::LoadI32(b);
}

// The fixed seed gives both benchmarks the same sequence. The shift clears the top bit, so no
// value is negative.
std::vector<int64_t> Values() {
  std::vector<int64_t> v(kKeys);
  std::mt19937_64 rng(42);
  for (auto& x : v) x = int64_t(rng() >> 1);
  return v;
}

// Fills 12 bytes at k, in the layout CompareKeys reads.
void MakeKey(uint8_t* k, int32_t record, int64_t value) {
  zem::StoreU32(k, uint32_t(record));
  std::memcpy(k + 4, &value, 8);
}

// mkdtemp writes the generated name over the X's, so the pattern has to be a writable array.
std::string TempDirectory() {
  char pattern[] = "/tmp/zembench.XXXXXX";
  return mkdtemp(pattern) ? pattern : "/tmp";
}

// Seconds per phase. They stay 0 for a benchmark that was filtered out or stopped early.
double gBtreeInsert = 0, gBtreeLookup = 0, gSqliteInsert = 0, gSqliteLookup = 0;

void BM_BtreeFile(benchmark::State& state) {
  const auto values = Values();
  std::string dir = TempDirectory();
  for (auto _ : state) {
    zem::ResetEngineContext();
    std::string path = dir + "/BENCH.IND";
    unlink(path.c_str());
    uint8_t desc[57] = {};
    zem::TBtreeControl* tree = nullptr;
    zem::BtreeCreate(tree, zem::ShortStr(path), 4096, zem::kOpenReadWriteDenyNone, sizeof desc,
                     desc, CompareKeys, kKeyLength);
    if (!tree) {
      state.SkipWithError("cannot create the B-tree file");
      return;
    }
    uint8_t key[kKeyLength];
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kKeys; ++i) {
      MakeKey(key, i + 1, values[size_t(i)]);
      zem::BtreeInsert(tree, key);
    }
    // The flush falls before t1, so its cost counts as insert time.
    zem::BtreeFlush(tree, desc, sizeof desc, 0);
    auto t1 = std::chrono::steady_clock::now();
    int64_t found = 0;
    for (int i = 0; i < kKeys; ++i) {
      // Record numbers start at 1, so a key with record 0 lands just before the wanted entry. For
      // value 500 stored with record 7, the search for (500, 0) should stop at (500, 7); key then
      // holds 7 only because the seek wrote the entry back.
      MakeKey(key, 0, values[size_t(i)]);
      if (zem::BtreeSeek(tree, key) == 0 && zem::LoadI32(key) == i + 1) ++found;
    }
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(found);
    zem::BtreeClose(tree, desc, sizeof desc, true);
    gBtreeInsert = std::chrono::duration<double>(t1 - t0).count();
    gBtreeLookup = std::chrono::duration<double>(t2 - t1).count();
    state.counters["insert_s"] = gBtreeInsert;
    state.counters["lookup_s"] = gBtreeLookup;
    state.counters["found"] = double(found);
  }
  unlink((dir + "/BENCH.IND").c_str());
  rmdir(dir.c_str());
}

void BM_Sqlite(benchmark::State& state) {
  const auto values = Values();
  std::string dir = TempDirectory();
  for (auto _ : state) {
    std::string path = dir + "/bench.db";
    unlink(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
      state.SkipWithError("cannot open the SQLite database");
      return;
    }
    // page_size takes effect only while the database is still empty, so this precedes CREATE
    // TABLE.
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA page_size=4096;",
                 nullptr, nullptr, nullptr);
    // The index holds both columns, so the lookup can be answered without touching the table.
    sqlite3_exec(db, "CREATE TABLE t(nr INTEGER, v INTEGER); CREATE INDEX tv ON t(v, nr);", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    // Without an explicit transaction each INSERT would commit by itself. The COMMIT is timed too,
    // like the flush of the B-tree.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kKeys; ++i) {
      sqlite3_bind_int(ins, 1, i + 1);
      sqlite3_bind_int64(ins, 2, values[size_t(i)]);
      sqlite3_step(ins);
      // A stepped statement must be reset before new values can be bound.
      sqlite3_reset(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    auto t1 = std::chrono::steady_clock::now();
    sqlite3_stmt* sel = nullptr;
    // The counterpart of seeking with record 0: the first entry at or above the value, lowest
    // record number first.
    sqlite3_prepare_v2(db, "SELECT nr FROM t WHERE v >= ? ORDER BY v, nr LIMIT 1", -1, &sel,
                       nullptr);
    int64_t found = 0;
    for (int i = 0; i < kKeys; ++i) {
      sqlite3_bind_int64(sel, 1, values[size_t(i)]);
      if (sqlite3_step(sel) == SQLITE_ROW && sqlite3_column_int(sel, 0) == i + 1) ++found;
      sqlite3_reset(sel);
    }
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(found);
    // sqlite3_close refuses with SQLITE_BUSY while prepared statements remain.
    sqlite3_finalize(ins);
    sqlite3_finalize(sel);
    sqlite3_close(db);
    gSqliteInsert = std::chrono::duration<double>(t1 - t0).count();
    gSqliteLookup = std::chrono::duration<double>(t2 - t1).count();
    state.counters["insert_s"] = gSqliteInsert;
    state.counters["lookup_s"] = gSqliteLookup;
    state.counters["found"] = double(found);
  }
  unlink((dir + "/bench.db").c_str());
  rmdir(dir.c_str());
}

BENCHMARK(BM_BtreeFile)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The ratio is B-tree time over SQLite time: 0.5 s against 1.0 s prints 0.50, so below 1 the
// B-tree is faster. A SQLite time of 0 prints 0.00 instead of dividing.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-22s %12s %12s %8s\n", "1,000,000 keys", "B-tree file", "SQLite", "ratio");
  std::printf("%-22s %11.3fs %11.3fs %8.2f\n", "insert", gBtreeInsert, gSqliteInsert,
              gSqliteInsert > 0 ? gBtreeInsert / gSqliteInsert : 0.0);
  std::printf("%-22s %11.3fs %11.3fs %8.2f\n", "look up", gBtreeLookup, gSqliteLookup,
              gSqliteLookup > 0 ? gBtreeLookup / gSqliteLookup : 0.0);
  return 0;
}
