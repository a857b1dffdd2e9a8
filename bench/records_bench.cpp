// The record layer against SQLite on the same workload in the same run: a
// table of four columns with two indexes (a unique key and a place), filled by
// appends, read by random keys, scanned in key order, partly updated (the
// indexed place changes) and partly deleted. The engine runs it on an
// exclusive table and on a shared table with one station; SQLite runs it with
// exclusive and with normal locking, each step inside one transaction.
//
// Steps are single timed runs on one table that the steps build up in order;
// a step run alone (--benchmark_filter) first does the earlier steps untimed.
// Walks take each step and its record's read in one operation.
// The table at the end gives each engine figure as a multiple of SQLite's.
//
// Counts: --records=N or ZEM_BENCH_RECORDS=N appends and reads (default
// 100000); updates are N / 10, deletes N / 100.
//
// The large workload (Large/...): --large=N records (default 1000000; 0
// leaves it out) with one index on a 20-character name: appends, N / 5
// random lookups by name, a filtered scan in record order and a walk in index
// order. The engine runs it on an exclusive table (against SQLite with
// exclusive locking, each step in one transaction) and on a shared table with
// one and with two stations (against SQLite with normal locking, lookups in
// autocommit). The second station is this program started again with
// --station=<directory>: it opens the table and waits. Each step also reports
// the read and write system calls per item (from /proc/self/io), and the
// engine's the largest its B-tree page cache grew (the step fails when that
// passes the cache's bound). The engine's index page cache is the user's
// setting (ZemSetIndexCacheSize): --index-cache=KB sets it for the large
// workload (default 65536, enough for its index; 0 keeps the engine's
// default, which follows the open indexes); the program prints the bound it
// ran with. SQLite keeps
// its default page cache.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/storage/create_table.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/zem00.h"
#include "ratio_reporter.h"
#include "storage/table_builders.h"

namespace {

using zem::ShortStr;

int gRecords = 100000;

int Updates() {
  return std::max(gRecords / 10, 1);
}
int Deletes() {
  return std::max(gRecords / 100, 1);
}

// ---- the workload's data ----

struct TRow {
  std::string key, name, place;
  double amount = 0;
};

const char* const kPlaces[] = {"Augsburg",
                               "Berlin",
                               "Bonn",
                               "Bremen",
                               "Dortmund",
                               "Dresden",
                               "D\xFCsseldorf",
                               "Erfurt",
                               "Essen",
                               "Frankfurt",
                               "Freiburg",
                               "G\xF6ttingen",
                               "Hamburg",
                               "Hannover",
                               "Kiel",
                               "K\xF6ln",
                               "Leipzig",
                               "L\xFC"
                               "beck",
                               "Mainz",
                               "M\xFCnchen",
                               "M\xFCnster",
                               "N\xFCrnberg",
                               "Passau",
                               "Potsdam",
                               "Regensburg",
                               "Rostock",
                               "Saarbr\xFC"
                               "cken",
                               "Stuttgart",
                               "Ulm",
                               "W\xFCrzburg"};

// The same rows, keys and random choices for every system.
struct TWorkloadData {
  std::vector<TRow> rows;             // in append order: keys in random order
  std::vector<int> reads;             // row indexes
  std::vector<int> updates;           // row indexes
  std::vector<std::string> newPlace;  // per update
  std::vector<int> deletes;           // distinct row indexes

  TWorkloadData() {
    std::mt19937 random(4711);
    std::vector<int> order(static_cast<size_t>(gRecords));
    for (int i = 0; i < gRecords; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::uniform_int_distribution<int> place(0, int(std::size(kPlaces)) - 1);
    std::uniform_int_distribution<int> cents(0, 999999);
    for (int i = 0; i < gRecords; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "K%08d", order[size_t(i)]);
      rows.push_back({key, "Kunde " + std::to_string(order[size_t(i)]), kPlaces[place(random)],
                      cents(random) / 100.0});
    }
    std::uniform_int_distribution<int> any(0, gRecords - 1);
    for (int i = 0; i < gRecords; ++i) reads.push_back(any(random));
    for (int i = 0; i < Updates(); ++i) {
      updates.push_back(any(random));
      newPlace.push_back(kPlaces[place(random)]);
    }
    std::shuffle(order.begin(), order.end(), random);
    deletes.assign(order.begin(), order.begin() + Deletes());
  }
};

const TWorkloadData& Data() {
  static TWorkloadData data;
  return data;
}

// ---- the systems ----

enum Step { kAppend, kRead, kScan, kUpdate, kDelete, kStepCount };
const char* const kStepNames[] = {"Append", "Read", "Scan", "Update", "Delete"};

class TSystem {
 public:
  virtual ~TSystem() = default;
  // Each answers an empty text or what went wrong.
  virtual std::string Append() = 0;
  virtual std::string Read() = 0;
  virtual std::string Scan() = 0;
  virtual std::string Update() = 0;
  virtual std::string Delete() = 0;

  std::string Run(Step s) {
    switch (s) {
      case kAppend:
        return Append();
      case kRead:
        return Read();
      case kScan:
        return Scan();
      case kUpdate:
        return Update();
      default:
        return Delete();
    }
  }

  int done = 0;  // steps run so far

 protected:
  TSystem() {
    char pattern[] = "/tmp/zemrecbench.XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void RemoveDirectory() { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// Field values of the relation's record buffer.
void PutText(int h, int n, const std::string& text) {
  zem::TZemTable& t = *zem::Relation(h);
  zem::TFieldValue v;
  v.text = ShortStr(text);
  zem::PutFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, v);
}
void PutNumber(int h, int n, double number) {
  zem::TZemTable& t = *zem::Relation(h);
  zem::TFieldValue v;
  v.number = number;
  zem::PutFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, v);
}
double Number(int h, int n) {
  zem::TZemTable& t = *zem::Relation(h);
  zem::TFieldValue v;
  zem::GetFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, v);
  return v.number;
}

// Walks relation h in its access order, each step and its record's read
// under one lock (or none where a lock-free read stands), calling each(); an
// empty text or what went wrong.
template <class Each>
std::string Walk(int h, Each&& each) {
  zem::TZemTable& t = *zem::Relation(h);
  bool end = false;
  int16_t status = 0;
  int32_t n = zem::FirstRecordNo(h, true, end);
  if (!end) {
    t.currentRecord = n;
    status = zem::ReadCurrentRecord(h);
  }
  while (!end) {
    if (status != 0) return "read failed";
    each();
    zem::StepAndReadRecord(h, true, end, status);
  }
  return "";
}

// The largest the B-tree page cache grew to, checked against its bound.
size_t gPageCachePeak = 0;
void NotePageCache() {
  gPageCachePeak = std::max(gPageCachePeak, zem::Ctx().btrees.pageCacheBytes);
}

// A SQLite connection with the statements it prepared.
class TSqliteConnection {
 protected:
  ~TSqliteConnection() { Close(); }
  void Close() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    statements_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  void Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK && error_.empty())
      error_ = std::string(sql) + ": " + (message ? message : "?");
    sqlite3_free(message);
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    statements_.push_back(s);
    return s;
  }

  sqlite3* db_ = nullptr;
  std::string error_;
  std::vector<sqlite3_stmt*> statements_;
};

// A fresh engine context with the table created in dir and opened (shared by
// station 1, or exclusive); answers an empty text or what went wrong.
std::string CreateAndOpen(const std::string& dir, zem::TZemTable& t, const char* file, bool shared,
                          int& h) {
  zem::ResetEngineContext();
  std::filesystem::create_directory(dir + "/work");
  zem::Ctx().indexes.workDirectory = ShortStr(dir + "/work/");
  // SQLite syncs each step's transaction once, at its commit: the engine's
  // shared tables do not sync every record operation here either.
  zem::Ctx().net.undoSync = zem::TUndoSync::kNever;
  if (shared) zem::ApplyNetParams(1, ShortStr("bench"), ShortStr(dir), ShortStr(), ShortStr());
  std::string path = dir + "/" + file;
  if (zem::CreateTableFile(t, ShortStr(path), ShortStr(), zem::kLinkTablesNone, 0, 0) != 0)
    return "cannot create the table";
  int16_t error = 0;
  h = zem::OpenRelationSlot(ShortStr(path), ShortStr(), 0, zem::kAllRights, error);
  if (h == 0) return "cannot open the table";
  if (shared != zem::IsSharedTable(h)) return "the table is not opened as intended";
  return "";
}

// The engine: table BENCH.DAT (no auto number, so no implicit indexes) with
// the unique index SCHLUESS on Schluessel and the index ORTE on Ort.
class TEngine : public TSystem {
 public:
  explicit TEngine(bool shared) {
    auto t = zem::testing::MakeTable(2, {{"Schluessel", zem::kFieldString, 10, 10},
                                         {"Name", zem::kFieldString, 30, 30},
                                         {"Ort", zem::kFieldString, 20, 20},
                                         {"Betrag", zem::kFieldFloat, 7, (10 << 4) | 2}});
    error_ = CreateAndOpen(dir_, *t, "BENCH.DAT", shared, h_);
    if (!error_.empty()) return;
    keySlot_ = zem::CreateUserIndex(true, h_, ShortStr("Schluessel"), zem::NoProgress, true,
                                    ShortStr("SCHLUESS"));
    ortSlot_ =
        zem::CreateUserIndex(true, h_, ShortStr("Ort"), zem::NoProgress, false, ShortStr("ORTE"));
    if (keySlot_ <= 0 || ortSlot_ <= 0) error_ = "cannot create the indexes";
  }
  ~TEngine() override {
    if (h_ != 0) zem::CloseRelationsFrom(h_);
    zem::ResetEngineContext();
    RemoveDirectory();
  }

  std::string Append() override {
    if (!error_.empty()) return error_;
    for (const TRow& r : Data().rows) {
      zem::ClearRecordBuffer(h_);
      PutText(h_, 1, r.key);
      PutText(h_, 2, r.name);
      PutText(h_, 3, r.place);
      PutNumber(h_, 4, r.amount);
      if (int16_t status = zem::AppendRelationRecord(h_, true, 0); status != 0)
        return "append: status " + std::to_string(status);
    }
    return Count() == gRecords ? "" : "wrong record count after the appends";
  }

  std::string Read() override {
    const TWorkloadData& d = Data();
    for (int i : d.reads)
      if (!Seek(d.rows[size_t(i)].key)) return "key not found: " + d.rows[size_t(i)].key;
    return "";
  }

  std::string Scan() override {
    zem::TZemTable& t = *zem::Relation(h_);
    t.accessMode = zem::kAccessIndex;
    t.currentIndex = uint8_t(keySlot_);
    int count = 0;
    double sum = 0;
    std::string error = Walk(h_, [&] {
      sum += Number(h_, 4);
      ++count;
    });
    if (!error.empty()) return error;
    benchmark::DoNotOptimize(sum);
    return count == Count() ? "" : "the scan missed records";
  }

  std::string Update() override {
    const TWorkloadData& d = Data();
    zem::TZemTable& t = *zem::Relation(h_);
    for (size_t i = 0; i < d.updates.size(); ++i) {
      const TRow& r = d.rows[size_t(d.updates[i])];
      if (!Seek(r.key)) return "key not found: " + r.key;
      old_ = t.recordBuffer;
      PutText(h_, 3, d.newPlace[i]);
      PutNumber(h_, 4, Number(h_, 4) + 1);
      bool changed = false;
      if (int16_t status =
              zem::UpdateRelationRecord(h_, old_.data(), changed, 0, true, true, false);
          status != 0)
        return "update: status " + std::to_string(status);
    }
    return "";
  }

  std::string Delete() override {
    const TWorkloadData& d = Data();
    for (int i : d.deletes) {
      if (!Seek(d.rows[size_t(i)].key)) return "key not found: " + d.rows[size_t(i)].key;
      if (int16_t status = zem::DeleteRelationRecord(h_, true, true, 0); status != 0)
        return "delete: status " + std::to_string(status);
    }
    return Count() == gRecords - Deletes() ? "" : "wrong record count after the deletes";
  }

 private:
  int Count() { return zem::Relation(h_)->recordCount; }
  bool Seek(const std::string& key) {
    bool exact = false;
    int32_t n = zem::SeekRelationKey(h_, keySlot_, ShortStr(key), exact);
    return n != 0 && exact;
  }

  int h_ = 0;
  int keySlot_ = 0;
  int ortSlot_ = 0;
  std::string error_;
  std::vector<uint8_t> old_;
};

// SQLite: the same table with a unique index on schluessel and one on ort.
class TSqlite : public TSystem, TSqliteConnection {
 public:
  explicit TSqlite(bool shared) {
    if (sqlite3_open((dir_ + "/bench.db").c_str(), &db_) != SQLITE_OK) {
      error_ = "cannot open the database";
      return;
    }
    Exec(shared ? "PRAGMA locking_mode=NORMAL" : "PRAGMA locking_mode=EXCLUSIVE");
    Exec("CREATE TABLE bench(schluessel TEXT, name TEXT, ort TEXT, betrag REAL)");
    Exec("CREATE UNIQUE INDEX bench_id ON bench(schluessel)");
    Exec("CREATE INDEX bench_ort ON bench(ort)");
  }
  ~TSqlite() override {
    Close();
    RemoveDirectory();
  }

  std::string Append() override {
    sqlite3_stmt* s = Prepare("INSERT INTO bench VALUES(?, ?, ?, ?)");
    Exec("BEGIN");
    for (const TRow& r : Data().rows) {
      Bind(s, 1, r.key);
      Bind(s, 2, r.name);
      Bind(s, 3, r.place);
      sqlite3_bind_double(s, 4, r.amount);
      if (!Done(s)) return Failure("insert");
    }
    Exec("COMMIT");
    return error_.empty() && Count() == gRecords ? "" : Failure("appends");
  }

  std::string Read() override {
    sqlite3_stmt* s =
        Prepare("SELECT schluessel, name, ort, betrag FROM bench WHERE schluessel = ?");
    const TWorkloadData& d = Data();
    Exec("BEGIN");
    for (int i : d.reads) {
      Bind(s, 1, d.rows[size_t(i)].key);
      if (sqlite3_step(s) != SQLITE_ROW) return Failure("key not found");
      TakeRow(s);
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    return error_;
  }

  std::string Scan() override {
    sqlite3_stmt* s =
        Prepare("SELECT schluessel, name, ort, betrag FROM bench ORDER BY schluessel");
    Exec("BEGIN");
    int count = 0;
    double sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      sum += TakeRow(s);
      ++count;
    }
    sqlite3_reset(s);
    Exec("COMMIT");
    benchmark::DoNotOptimize(sum);
    return count == Count() ? error_ : "the scan missed rows";
  }

  std::string Update() override {
    sqlite3_stmt* s = Prepare("UPDATE bench SET ort = ?, betrag = betrag + 1 WHERE schluessel = ?");
    const TWorkloadData& d = Data();
    Exec("BEGIN");
    for (size_t i = 0; i < d.updates.size(); ++i) {
      Bind(s, 1, d.newPlace[i]);
      Bind(s, 2, d.rows[size_t(d.updates[i])].key);
      if (!Done(s) || sqlite3_changes(db_) != 1) return Failure("update");
    }
    Exec("COMMIT");
    return error_;
  }

  std::string Delete() override {
    sqlite3_stmt* s = Prepare("DELETE FROM bench WHERE schluessel = ?");
    const TWorkloadData& d = Data();
    Exec("BEGIN");
    for (int i : d.deletes) {
      Bind(s, 1, d.rows[size_t(i)].key);
      if (!Done(s) || sqlite3_changes(db_) != 1) return Failure("delete");
    }
    Exec("COMMIT");
    return error_.empty() && Count() == gRecords - Deletes() ? "" : Failure("deletes");
  }

 private:
  static void Bind(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text(s, i, text.data(), int(text.size()), SQLITE_STATIC);
  }
  static bool Done(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
  }
  // Touches every column as the engine's record read does.
  static double TakeRow(sqlite3_stmt* s) {
    for (int c = 0; c < 3; ++c) benchmark::DoNotOptimize(sqlite3_column_text(s, c));
    return sqlite3_column_double(s, 3);
  }
  int Count() {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "SELECT count(*) FROM bench", -1, &s, nullptr);
    int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
  }
  std::string Failure(const char* what) {
    return error_.empty() ? std::string(what) + ": " + sqlite3_errmsg(db_) : error_;
  }
};

// ---- the benchmarks ----

// One workload alive at a time: the engine keeps its state in one context.
struct TCurrent {
  std::string name;
  std::unique_ptr<TSystem> system;
};

TCurrent& Current() {
  static TCurrent c;
  return c;
}

// ---- the large workload ----

int gLarge = 1000000;
int gIndexCacheKb = 65536;  // 0: the engine's default

// The bound of the index page cache for the large workload's engine runs.
size_t LargeIndexCacheBytes() {
  return gIndexCacheKb > 0 ? size_t(gIndexCacheKb) << 10 : zem::kBtreeDefaultPageCacheBytes;
}

int Lookups() {
  return std::max(gLarge / 5, 1);
}

struct TLargeData {
  std::vector<std::string> names;  // in append order
  std::vector<int> amounts;        // cents
  std::vector<int> lookups;        // row indexes

  TLargeData() {
    std::mt19937 random(815);
    std::vector<int> order(static_cast<size_t>(gLarge));
    for (int i = 0; i < gLarge; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::uniform_int_distribution<int> cents(0, 999999);
    for (int i = 0; i < gLarge; ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "Kundin %09d", order[size_t(i)]);
      names.push_back(name);
      amounts.push_back(cents(random));
    }
    std::uniform_int_distribution<int> any(0, gLarge - 1);
    for (int i = 0; i < Lookups(); ++i) lookups.push_back(any(random));
  }
};

const TLargeData& LargeData() {
  static TLargeData data;
  return data;
}

// The filter of the scan: amounts of at least this many cents (about a tenth).
constexpr int kFilterCents = 900000;

enum LargeStep { kLargeAppend, kLargeLookup, kLargeFilter, kLargeWalk, kLargeStepCount };
const char* const kLargeStepNames[] = {"Append", "Lookup", "FilteredScan", "IndexWalk"};
enum LargeMode { kExclusive, kShared1, kShared2, kModeCount };
const char* const kModeNames[] = {"Exclusive", "Shared1", "Shared2"};

// Read and write system calls of this process so far.
int64_t ReadWriteCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0, total = 0;
  while (io >> key >> value)
    if (key == "syscr:" || key == "syscw:") total += value;
  return total;
}

class TLargeSystem {
 public:
  virtual ~TLargeSystem() { std::filesystem::remove_all(dir_); }
  virtual std::string Run(LargeStep step) = 0;
  int done = 0;

 protected:
  TLargeSystem() {
    char pattern[] = "/tmp/zemlargebench.XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  std::string dir_;
};

class TLargeEngine : public TLargeSystem {
 public:
  explicit TLargeEngine(LargeMode mode) {
    auto t = zem::testing::MakeTable(
        2, {{"Name", zem::kFieldString, 21, 20}, {"Betrag", zem::kFieldFloat, 7, (10 << 4) | 2}});
    error_ = CreateAndOpen(dir_, *t, "LARGE.DAT", mode != kExclusive, h_);
    if (gIndexCacheKb > 0) zem::SetBtreePageCacheLimit(LargeIndexCacheBytes());
    if (!error_.empty()) return;
    slot_ =
        zem::CreateUserIndex(true, h_, ShortStr("Name"), zem::NoProgress, false, ShortStr("NAMEN"));
    if (slot_ <= 0) error_ = "cannot create the index";
    if (mode == kShared2 && error_.empty()) StartStation(dir_ + "/LARGE.DAT");
  }
  ~TLargeEngine() override {
    if (h_ != 0) zem::CloseRelationsFrom(h_);
    zem::ResetEngineContext();
    if (station_ > 0) {
      kill(station_, SIGTERM);
      waitpid(station_, nullptr, 0);
    }
  }

  std::string Run(LargeStep step) override {
    if (!error_.empty()) return error_;
    zem::TZemTable& t = *zem::Relation(h_);
    const TLargeData& d = LargeData();
    switch (step) {
      case kLargeAppend:
        for (int i = 0; i < gLarge; ++i) {
          zem::ClearRecordBuffer(h_);
          PutText(h_, 1, d.names[size_t(i)]);
          PutNumber(h_, 2, d.amounts[size_t(i)] / 100.0);
          if (int16_t status = zem::AppendRelationRecord(h_, true, 0); status != 0)
            return "append: status " + std::to_string(status);
          NotePageCache();
        }
        return t.recordCount == gLarge ? "" : "wrong record count after the appends";
      case kLargeLookup:
        for (int i : d.lookups) {
          bool exact = false;
          if (zem::SeekRelationKey(h_, slot_, ShortStr(d.names[size_t(i)]), exact) == 0 || !exact)
            return "name not found: " + d.names[size_t(i)];
          NotePageCache();
        }
        return "";
      case kLargeFilter: {
        t.accessMode = zem::kAccessRecordOrder;
        int count = 0;
        std::string error = Walk(h_, [&] {
          if (Number(h_, 2) * 100 >= kFilterCents - 0.5) ++count;
          NotePageCache();
        });
        if (!error.empty()) return error;
        benchmark::DoNotOptimize(count);
        return count > 0 ? "" : "the filter found nothing";
      }
      default: {
        t.accessMode = zem::kAccessIndex;
        t.currentIndex = uint8_t(slot_);
        int count = 0;
        double sum = 0;
        std::string error = Walk(h_, [&] {
          sum += Number(h_, 2);
          ++count;
          NotePageCache();
        });
        if (!error.empty()) return error;
        benchmark::DoNotOptimize(sum);
        return count == gLarge ? "" : "the walk missed records";
      }
    }
  }

 private:
  // This program again, as a second station on the table.
  void StartStation(const std::string& path) {
    station_ = fork();
    if (station_ == 0) {
      std::string arg = "--station=" + path;
      execl("/proc/self/exe", "zem_records_bench", arg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Registered once it holds the table open: give it a moment.
    for (int i = 0; i < 100 && !std::filesystem::exists(dir_ + "/station.ready"); ++i)
      usleep(20000);
    if (!std::filesystem::exists(dir_ + "/station.ready"))
      error_ = "the second station did not start";
  }

  int h_ = 0;
  int slot_ = 0;
  pid_t station_ = 0;
  std::string error_;
};

class TLargeSqlite : public TLargeSystem, TSqliteConnection {
 public:
  explicit TLargeSqlite(bool exclusive) : exclusive_(exclusive) {
    if (sqlite3_open((dir_ + "/large.db").c_str(), &db_) != SQLITE_OK) {
      error_ = "cannot open the database";
      return;
    }
    Exec(exclusive ? "PRAGMA locking_mode=EXCLUSIVE" : "PRAGMA locking_mode=NORMAL");
    Exec("CREATE TABLE large(name TEXT, betrag REAL)");
    Exec("CREATE INDEX large_name ON large(name)");
  }
  ~TLargeSqlite() override { Close(); }

  std::string Run(LargeStep step) override {
    if (!error_.empty()) return error_;
    const TLargeData& d = LargeData();
    switch (step) {
      case kLargeAppend: {
        sqlite3_stmt* s = Prepare("INSERT INTO large VALUES(?, ?)");
        Exec("BEGIN");
        for (int i = 0; i < gLarge; ++i) {
          sqlite3_bind_text(s, 1, d.names[size_t(i)].data(), int(d.names[size_t(i)].size()),
                            SQLITE_STATIC);
          sqlite3_bind_double(s, 2, d.amounts[size_t(i)] / 100.0);
          int rc = sqlite3_step(s);
          sqlite3_reset(s);
          if (rc != SQLITE_DONE) return "insert failed";
        }
        Exec("COMMIT");
        return error_;
      }
      case kLargeLookup: {
        sqlite3_stmt* s = Prepare("SELECT name, betrag FROM large WHERE name = ?");
        if (exclusive_) Exec("BEGIN");
        for (int i : d.lookups) {
          sqlite3_bind_text(s, 1, d.names[size_t(i)].data(), int(d.names[size_t(i)].size()),
                            SQLITE_STATIC);
          if (sqlite3_step(s) != SQLITE_ROW) return "name not found";
          benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
          benchmark::DoNotOptimize(sqlite3_column_double(s, 1));
          sqlite3_reset(s);
        }
        if (exclusive_) Exec("COMMIT");
        return error_;
      }
      case kLargeFilter: {
        sqlite3_stmt* s = Prepare("SELECT name, betrag FROM large WHERE betrag >= ?");
        sqlite3_bind_double(s, 1, (kFilterCents - 0.5) / 100.0);
        int count = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
          benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
          ++count;
        }
        sqlite3_reset(s);
        return count > 0 ? error_ : "the filter found nothing";
      }
      default: {
        sqlite3_stmt* s = Prepare("SELECT name, betrag FROM large ORDER BY name");
        int count = 0;
        double sum = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
          benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
          sum += sqlite3_column_double(s, 1);
          ++count;
        }
        sqlite3_reset(s);
        benchmark::DoNotOptimize(sum);
        return count == gLarge ? error_ : "the walk missed rows";
      }
    }
  }

 private:
  bool exclusive_;
};

struct TLargeCurrent {
  std::string name;
  std::unique_ptr<TLargeSystem> system;
};

TLargeCurrent& LargeCurrent() {
  static TLargeCurrent c;
  return c;
}

// SQLite has one figure for both shared modes (normal locking).
std::string LargeName(bool engine, LargeMode mode, LargeStep step) {
  std::string m = engine ? kModeNames[mode] : (mode == kExclusive ? "Exclusive" : "Normal");
  return std::string("Large/") + m + "/" + kLargeStepNames[step] + (engine ? "/zem" : "/sqlite");
}

void RunLargeStep(benchmark::State& state, bool engine, LargeMode mode, LargeStep step) {
  TLargeCurrent& c = LargeCurrent();
  std::string name = std::string(engine ? "zem" : "sqlite") + kModeNames[mode];
  // The record workload's tables go first: one engine context at a time.
  Current().system.reset();
  if (c.name != name || !c.system || c.system->done > step) {
    c.system.reset();
    if (engine)
      c.system = std::make_unique<TLargeEngine>(mode);
    else
      c.system = std::make_unique<TLargeSqlite>(mode == kExclusive);
    c.name = name;
  }
  TLargeSystem& system = *c.system;
  int64_t calls = 0;
  gPageCachePeak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    while (system.done < step) {
      std::string error = system.Run(LargeStep(system.done++));
      if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
    int64_t before = ReadWriteCalls();
    state.ResumeTiming();
    std::string error = system.Run(step);
    state.PauseTiming();
    calls = ReadWriteCalls() - before;
    state.ResumeTiming();
    system.done = step + 1;
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  int64_t items = step == kLargeLookup ? Lookups() : gLarge;
  state.SetItemsProcessed(items);
  state.counters["rw_calls_per_item"] = double(calls) / double(items);
  if (engine) {
    // The page cache must keep its bound however many records pass.
    state.counters["page_cache_peak_kb"] = double(gPageCachePeak) / 1024;
    if (gPageCachePeak > zem::Ctx().btrees.pageCacheLimit)
      state.SkipWithError("the page cache outgrew its bound");
  }
  state.SetLabel(std::to_string(items) + " items");
}

void RegisterLarge() {
  if (gLarge <= 0) return;
  for (int m = 0; m < kModeCount; ++m)
    for (bool engine : {false, true}) {
      if (!engine && m == kShared2) continue;  // the same as with one station
      for (int s = 0; s < kLargeStepCount; ++s)
        benchmark::RegisterBenchmark(LargeName(engine, LargeMode(m), LargeStep(s)).c_str(),
                                     RunLargeStep, engine, LargeMode(m), LargeStep(s))
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

void AddLargePairs(std::vector<zem::bench::TRatioPair>& pairs) {
  if (gLarge <= 0) return;
  for (int m = 0; m < kModeCount; ++m)
    for (int s = 0; s < kLargeStepCount; ++s)
      pairs.push_back({LargeName(true, LargeMode(m), LargeStep(s)),
                       LargeName(false, LargeMode(m), LargeStep(s))});
}

// The second station: opens the table shared and holds it until ended.
int RunStation(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path();
  zem::ResetEngineContext();
  zem::Ctx().indexes.workDirectory = ShortStr(dir + "/work/");
  zem::ApplyNetParams(2, ShortStr("zweite"), ShortStr(dir), ShortStr(), ShortStr());
  int16_t error = 0;
  int h = zem::OpenRelationSlot(ShortStr(path), ShortStr(), 0, zem::kAllRights, error);
  if (h == 0 || !zem::IsSharedTable(h)) return 1;
  std::ofstream(dir + "/station.ready") << "ready\n";
  for (;;) pause();
}

TSystem& SystemFor(bool engine, bool shared) {
  std::string name = std::string(engine ? "zem" : "sqlite") + (shared ? "/shared" : "/exclusive");
  TCurrent& c = Current();
  if (c.name != name || !c.system) {
    LargeCurrent().system.reset();
    c.system.reset();
    if (engine)
      c.system = std::make_unique<TEngine>(shared);
    else
      c.system = std::make_unique<TSqlite>(shared);
    c.name = name;
  }
  return *c.system;
}

void RunStep(benchmark::State& state, bool engine, bool shared, Step step) {
  TSystem* system = &SystemFor(engine, shared);
  // A step that ran before, or a later one: start over with a fresh table.
  if (system->done > step) {
    Current().system.reset();
    system = &SystemFor(engine, shared);
  }
  for (auto _ : state) {
    state.PauseTiming();
    while (system->done < step) {
      std::string error = system->Run(Step(system->done++));
      if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
    state.ResumeTiming();
    std::string error = system->Run(step);
    system->done = step + 1;
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  int64_t items[] = {gRecords, gRecords, gRecords, Updates(), Deletes()};
  state.SetItemsProcessed(items[step]);
  state.SetLabel(std::to_string(items[step]) + " records");
}

std::string BenchName(bool engine, bool shared, Step step) {
  return std::string(shared ? "Shared/" : "Exclusive/") + kStepNames[step] +
         (engine ? "/zem" : "/sqlite");
}

void RegisterAll() {
  for (bool shared : {false, true})
    for (bool engine : {false, true})
      for (int s = 0; s < kStepCount; ++s)
        benchmark::RegisterBenchmark(BenchName(engine, shared, Step(s)).c_str(), RunStep, engine,
                                     shared, Step(s))
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
}

std::vector<zem::bench::TRatioPair> Pairs() {
  std::vector<zem::bench::TRatioPair> pairs;
  for (bool shared : {false, true})
    for (int s = 0; s < kStepCount; ++s)
      pairs.push_back({BenchName(true, shared, Step(s)), BenchName(false, shared, Step(s))});
  return pairs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], "--station=", 10) == 0) return RunStation(argv[1] + 10);
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--large=", 8) == 0)
      gLarge = atoi(argv[i] + 8);
    else if (std::strncmp(argv[i], "--index-cache=", 14) == 0)
      gIndexCacheKb = std::max(atoi(argv[i] + 14), 0);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  gRecords = zem::bench::ReadRecordCount(argc, argv, gRecords);
  benchmark::Initialize(&argc, argv);
  std::printf("records: %d appends, %d reads by key, a scan, %d updates, %d deletes\n", gRecords,
              gRecords, Updates(), Deletes());
  if (gLarge > 0)
    std::printf(
        "large: %d appends, %d lookups by name, a filtered scan, an index walk; engine index page "
        "cache bound %zu KB (%s), SQLite's page cache its default\n",
        gLarge, Lookups(), gIndexCacheKb > 0 ? LargeIndexCacheBytes() >> 10 : 0,
        gIndexCacheKb > 0 ? "set by the user setting ZemSetIndexCacheSize, --index-cache"
                          : "0: the engine's default, fitted to the index");
  Data();  // built before the first timed step
  if (gLarge > 0) LargeData();
  RegisterAll();
  RegisterLarge();
  std::vector<zem::bench::TRatioPair> pairs = Pairs();
  AddLargePairs(pairs);
  zem::bench::RatioReporter reporter(pairs, true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Current().system.reset();
  LargeCurrent().system.reset();
  benchmark::Shutdown();
  return 0;
}
