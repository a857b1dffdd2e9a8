// Bulk work on a table that other stations share, against the same work on
// the table of this station alone and against SQLite, in the same run,
// through the exports of zemcore.h. The table: 21,030 customers (a unique
// code with an index, a name, a city with an index, an amount and a group);
// every 7th customer (group 0, 3,005 records) is marked.
//   DeleteMarked  ZemTableDeleteMarkedRecs of the marked records without a
//                 transaction
//   Replace       ZemTableReplace of "AMOUNT := AMOUNT + 1" over the marked
//                 records (mark order) without a transaction
//   Import        ZemTableImport of a text file of 3,005 new customers without
//                 a transaction
// Modes:
//   Alone         the table of this station alone (the folder not shared)
//   Shared        the folder shared, this station alone on it
// SQLite (the peer of the deletes) runs in WAL mode with synchronous=FULL and
// deletes the same 3,005 rows by code: SQLite/PerRow each DELETE its own
// transaction (a sync each), SQLite/OneTransaction all of them in one
// transaction. Each iteration works on a fresh copy of the filled table
// (copying is not timed). The table at the end gives the shared figures as
// multiples of the same work alone, and the deletes as multiples of SQLite's.
//
// Counts: --records=N or ZEM_BENCH_RECORDS=N customers (default 21030).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "zemcore.h"

namespace {

namespace fs = std::filesystem;

int gRecords = 21030;
std::string gDir;

const char* const kCities[] = {"Augsburg", "Berlin",  "Bonn", "Bremen",  "Dortmund", "Dresden",
                               "Erfurt",   "Essen",   "Kiel", "Leipzig", "Mainz",    "Passau",
                               "Potsdam",  "Rostock", "Ulm",  "Hamburg"};

std::string Code(int i) {
  char code[16];
  std::snprintf(code, sizeof code, "C%09d", i);
  return code;
}
std::string City(int i) {
  return kCities[(i * 7919) % std::size(kCities)];
}
bool Marked(int i) {
  return i % 7 == 0;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string LastError() {
  char text[256] = {};
  int16_t code = ZemGetLastError(text, sizeof text - 1);
  return " (error " + std::to_string(code) + ": " + text + ")";
}

// ---- the engine ----

int16_t FillSpec(int16_t n, ZemFieldSpec* spec, int32_t) {
  static const char* const names[] = {"CODE", "NAME", "CITY", "AMOUNT", "GRUPPE"};
  std::strcpy(spec->name, names[n - 1]);
  spec->type = n <= 3 ? 1 : 3;
  spec->size = n == 1 ? 10 : n <= 3 ? 20 : n == 4 ? 2 : 0;
  return 0;
}

// The station: the benchmark's folder shared or this station's alone.
void SetStation(bool shared) {
  ZemNetParams p;
  ZemGetDefaultNetParams(&p);
  p.stationId = 1;
  std::snprintf(p.userName, sizeof p.userName, "bench");
  std::snprintf(p.sharedPaths, sizeof p.sharedPaths, "%s", shared ? gDir.c_str() : "");
  std::snprintf(p.workDirectory, sizeof p.workDirectory, "%s/work", gDir.c_str());
  ZemSetNetParams(&p);
}

std::string Template() {
  return gDir + "/template";
}
std::string Work() {
  return gDir + "/data";
}

// A length byte and the characters, as ZemTableSetField takes a string.
struct TPascal {
  uint8_t bytes[256];
  explicit TPascal(const std::string& s) {
    bytes[0] = uint8_t(std::min<size_t>(s.size(), 255));
    std::memcpy(bytes + 1, s.data(), bytes[0]);
  }
};

// The filled table in the template folder (made once); an empty answer, or
// what failed.
std::string MakeTemplate() {
  static std::string made = []() -> std::string {
    fs::create_directories(Template());
    SetStation(false);
    const std::string file = Template() + "/KUNDEN.DAT";
    if (int16_t s = ZemRltnCreate(file.c_str(), "", 0, 2, 5, FillSpec, 0, 0); s != 0)
      return "ZemRltnCreate: " + std::to_string(s) + LastError();
    int8_t h = ZemRltnOpen(file.c_str(), "", 0, -1);
    if (h <= 0) return "ZemRltnOpen: " + std::to_string(h) + LastError();
    if (ZemRltnCreateIndex(h, "CODES", "CODE", 1, nullptr) != 0 ||
        ZemRltnCreateIndex(h, "CITIES", "CITY", 0, nullptr) != 0)
      return "ZemRltnCreateIndex" + LastError();
    int8_t c = ZemTableCreate(h);
    std::vector<uint8_t> image(size_t(ZemTableGetRecordSize(c)));
    for (int i = 0; i < gRecords; ++i) {
      if (ZemTableAppend(c) != 0) return "ZemTableAppend" + LastError();
      std::fill(image.begin(), image.end(), uint8_t(0));
      TPascal code(Code(i)), name("Kunde " + std::to_string(i)), city(City(i));
      double amount = double(i % 1000), group = double(i % 7);
      ZemTableSetField(c, 1, image.data(), code.bytes);
      ZemTableSetField(c, 2, image.data(), name.bytes);
      ZemTableSetField(c, 3, image.data(), city.bytes);
      ZemTableSetField(c, 4, image.data(), &amount);
      ZemTableSetField(c, 5, image.data(), &group);
      ZemTableSetRecord(c, image.data());
      if (int16_t s = ZemTableAppendConfirm(c); s != 0)
        return "ZemTableAppendConfirm: " + std::to_string(s) + LastError();
    }
    ZemRltnCloseAll();
    // The import's file: as many new customers as are marked.
    std::ofstream out(gDir + "/import.txt", std::ios::binary);
    for (int i = gRecords; i < gRecords + gRecords / 7 + 1; ++i)
      out << Code(i) << ";Kunde " << i << ";" << City(i) << ";" << i % 1000 << ";9\r\n";
    return "";
  }();
  return made;
}

// A fresh copy of the table, opened in the mode (its relation in h) with a
// cursor that has the marked records marked; the cursor, or 0 (error set).
int8_t OpenCopy(bool shared, bool markOrder, int8_t& h, std::string& error) {
  ZemRltnCloseAll();
  fs::remove_all(Work());
  fs::copy(Template(), Work());
  SetStation(shared);
  h = ZemRltnOpen((Work() + "/KUNDEN.DAT").c_str(), "", 0, -1);
  if (h <= 0) {
    error = "ZemRltnOpen: " + std::to_string(h) + LastError();
    return 0;
  }
  int8_t c = ZemTableCreate(h);
  int32_t marked = ZemTableMark(c, "GRUPPE = 0", 1, nullptr);
  if (marked != gRecords / 7 + (gRecords % 7 ? 1 : 0)) {
    error = "ZemTableMark: " + std::to_string(marked) + LastError();
    return 0;
  }
  if (markOrder && ZemTableSetAccess(c, "Markierung", 1) != 0) {
    error = "ZemTableSetAccess" + LastError();
    return 0;
  }
  return c;
}

enum TWork { kDeleteMarked, kReplace, kImport };

void Engine(benchmark::State& state, TWork work, bool shared) {
  if (std::string error = MakeTemplate(); !error.empty()) return state.SkipWithError(error.c_str());
  const int32_t marked = gRecords / 7 + (gRecords % 7 ? 1 : 0);
  for (auto _ : state) {
    std::string error;
    int8_t h = 0;
    int8_t c = OpenCopy(shared, work == kReplace, h, error);
    if (c <= 0) return state.SkipWithError(error.c_str());
    const double start = Now();
    int32_t answer = 0;
    switch (work) {
      case kDeleteMarked:
        answer = ZemTableDeleteMarkedRecs(c, nullptr, 0);
        break;
      case kReplace:
        answer = ZemTableReplace(c, "", "AMOUNT := AMOUNT + 1", nullptr, 0);
        if (answer == marked) answer = 0;
        break;
      case kImport: {
        int16_t map[1000] = {};
        for (int n = 1; n <= 5; ++n) map[n - 1] = int16_t(n);
        answer =
            ZemTableImport(c, "", (gDir + "/import.txt").c_str(), "", 0, 0, map, 0, 1, nullptr, 0);
        break;
      }
    }
    state.SetIterationTime(Now() - start);
    if (answer != 0) {
      error = "answer " + std::to_string(answer) + LastError();
      return state.SkipWithError(error.c_str());
    }
    ZemRltnInfo info;
    ZemRltnGetInfo(h, &info);
    const int32_t expected = work == kDeleteMarked ? gRecords - marked
                             : work == kImport     ? gRecords + marked
                                                   : gRecords;
    if (info.recordCount != expected) {
      error = "records: " + std::to_string(info.recordCount);
      return state.SkipWithError(error.c_str());
    }
  }
  ZemRltnCloseAll();
  state.counters["records"] = marked;
}

// ---- SQLite ----

void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, message ? message : "");
    sqlite3_free(message);
  }
}

std::string SqliteTemplate() {
  static std::string file = [] {
    std::string name = gDir + "/template.db";
    sqlite3* db = nullptr;
    sqlite3_open(name.c_str(), &db);
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db,
         "CREATE TABLE kunden (code TEXT, name TEXT, city TEXT, amount REAL, gruppe REAL);"
         "CREATE UNIQUE INDEX codes ON kunden(code); CREATE INDEX cities ON kunden(city)");
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO kunden VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < gRecords; ++i) {
      std::string code = Code(i), name = "Kunde " + std::to_string(i), city = City(i);
      sqlite3_bind_text(insert, 1, code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, city.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 4, double(i % 1000));
      sqlite3_bind_double(insert, 5, double(i % 7));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
    Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    return name;
  }();
  return file;
}

void Sqlite(benchmark::State& state, bool oneTransaction) {
  const std::string from = SqliteTemplate();
  const std::string file = gDir + "/data.db";
  int32_t deleted = 0;
  for (auto _ : state) {
    fs::remove(file + "-wal");
    fs::remove(file + "-shm");
    fs::copy_file(from, file, fs::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "PRAGMA synchronous=FULL");
    sqlite3_stmt* erase = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM kunden WHERE code = ?", -1, &erase, nullptr);
    const double start = Now();
    if (oneTransaction) Exec(db, "BEGIN");
    deleted = 0;
    for (int i = 0; i < gRecords; ++i) {
      if (!Marked(i)) continue;
      std::string code = Code(i);
      sqlite3_bind_text(erase, 1, code.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(erase) == SQLITE_DONE) deleted += sqlite3_changes(db);
      sqlite3_reset(erase);
    }
    if (oneTransaction) Exec(db, "COMMIT");
    state.SetIterationTime(Now() - start);
    sqlite3_finalize(erase);
    sqlite3_close(db);
  }
  if (deleted != gRecords / 7 + (gRecords % 7 ? 1 : 0))
    state.SkipWithError(("deleted " + std::to_string(deleted)).c_str());
  state.counters["records"] = deleted;
}

void Register() {
  auto add = [](const char* name, auto fn) {
    benchmark::RegisterBenchmark(name, fn)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  };
  add("DeleteMarked/Alone", [](benchmark::State& s) { Engine(s, kDeleteMarked, false); });
  add("DeleteMarked/Shared", [](benchmark::State& s) { Engine(s, kDeleteMarked, true); });
  add("Replace/Alone", [](benchmark::State& s) { Engine(s, kReplace, false); });
  add("Replace/Shared", [](benchmark::State& s) { Engine(s, kReplace, true); });
  add("Import/Alone", [](benchmark::State& s) { Engine(s, kImport, false); });
  add("Import/Shared", [](benchmark::State& s) { Engine(s, kImport, true); });
  add("SQLite/PerRow", [](benchmark::State& s) { Sqlite(s, false); });
  add("SQLite/OneTransaction", [](benchmark::State& s) { Sqlite(s, true); });
}

}  // namespace

int main(int argc, char** argv) {
  gRecords = zem::bench::ReadRecordCount(argc, argv, gRecords);
  char pattern[] = "/tmp/zembulkbench.XXXXXX";
  gDir = mkdtemp(pattern);
  benchmark::Initialize(&argc, argv);
  Register();
  zem::bench::RatioReporter reporter({{"DeleteMarked/Shared", "DeleteMarked/Alone"},
                                      {"Replace/Shared", "Replace/Alone"},
                                      {"Import/Shared", "Import/Alone"},
                                      {"DeleteMarked/Shared", "SQLite/PerRow"},
                                      {"DeleteMarked/Shared", "SQLite/OneTransaction"},
                                      {"DeleteMarked/Alone", "SQLite/OneTransaction"}},
                                     true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ZemRltnCloseAll();
  fs::remove_all(gDir);
  return 0;
}
