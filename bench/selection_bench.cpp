// Selections against SQLite on the same data in the same run: one table of
// three numbers and a text, an index on the first number. Each selection (an
// equality, a range, an or chain, and a text and a number compared together)
// counts its records once through the index choice and once by testing every
// record in record order, as the engine's record loops test them (in the form
// decoded once where the selection has one); SQLite answers SELECT count(*)
// with the same condition on the same data and index. Engine/ReadAll reads
// every record and tests nothing: the scans' figures are also given as
// multiples of it. Engine/TextAndNumber/mark marks the same records through
// ZemTableMark on a cursor of the table, with the selection as text;
// Engine/TextAndNumber/evaluator scans with the evaluator on every record.
//
// Count: --records=N or ZEM_BENCH_RECORDS=N (default 1000000).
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

#include "engine/context.h"
#include "engine/language/selection.h"
#include "engine/storage/create_table.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/linktree.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/zem00.h"
#include "language/eval_code.h"
#include "ratio_reporter.h"
#include "zemcore.h"

namespace {

using zem::ShortStr;

// Must hold its final value before Rows() is first called, because the rows are built once from it
// and then kept.
int gRecords = 1000000;

// One generated record, given alike to the engine's table and to SQLite's, so that their counts
// can be compared.
struct TRow {
  int a, b, c;
  std::string text;
};

// Built on the first call and shared by both tables. The fixed seed gives the same rows in every
// run with the same record count.
const std::vector<TRow>& Rows() {
  static std::vector<TRow> rows = [] {
    std::vector<TRow> r;
    r.reserve(size_t(gRecords));
    std::mt19937 rng(1);
    // The braced list evaluates its draws from left to right, so a, b, c and the text take the
    // generator's numbers in that order.
    for (int i = 0; i < gRecords; ++i)
      r.push_back({int(rng() % 10000), int(rng() % 100), int(rng() % 1000),
                   "T" + std::to_string(rng() % 100000)});
    return r;
  }();
  return rows;
}

// The three selections, as token code (field 1 = A, 2 = B, 3 = C) and as SQL.
struct TQuery {
  const char* name;
  // The bare condition: TSqlite::Count puts the SELECT and WHERE in front of it.
  std::string sql;
};
// The position in this array is the q used everywhere else, and EngineCode must express the same
// condition under the same number. With a million records Equal holds for about 100, Range for
// 10000, OrChain for 10200 and TextAndNumber for 5.
const TQuery kQueries[] = {{"Equal", "a = 4711"},
                           {"Range", "a >= 100 AND a <= 199"},
                           {"OrChain", "a = 1 OR a = 2 OR b = 3"},
                           {"TextAndNumber", "text = 'T4711' AND c > 500"}};
constexpr int kQueryCount = 4;

// The handle h goes into each field token, so the code fits only the relation it was built for.
zem::testing::Code EngineCode(int q, int h) {
  using zem::testing::Code;
  constexpr uint8_t kAnd = 44, kOr = 92, kVon = 127, kLe = 129, kEq = 130, kGt = 133;
  switch (q) {
    case 0:
      return Code().field(h, 1).op(kEq).num(4711);
    case 1:
      // Both ends belong to the range: 100 and 199 are counted, 99 and 200 are not, as in the SQL.
      return Code().field(h, 1).op(kVon).num(100).op(kLe).num(199);
    case 3:
      return Code().field(h, 4).op(kEq).text("T4711").op(kAnd).field(h, 3).op(kGt).num(500);
    default:
      // Serves q = 2. The last term tests B, while the index built here is on A alone. A new
      // selection needs its own case, or it would count this chain instead.
      return Code()
          .field(h, 1)
          .op(kEq)
          .num(1)
          .op(kOr)
          .field(h, 1)
          .op(kEq)
          .num(2)
          .op(kOr)
          .field(h, 2)
          .op(kEq)
          .num(3);
  }
}

class TEngine {
 public:
  // Creates, opens, fills and then indexes the table. A failure on the way leaves h_ at 0, which
  // ok() reports to the benchmarks.
  TEngine() {
    // The process id keeps two runs at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("zem_sel_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_ / "work");
    zem::ResetEngineContext();
    // Set after the reset, on the context that is in use from here on; Ctx() makes one if there is
    // none.
    zem::Ctx().indexes.workDirectory = ShortStr((dir_ / "work").string() + "/");
    auto t = std::make_unique<zem::TZemTable>();
    t->version = 2;
    struct {
      const char* name;
      uint8_t type, size, display;
    } specs[] = {{"A", zem::kFieldInteger, 3, 6},
                 {"B", zem::kFieldInteger, 3, 6},
                 {"C", zem::kFieldInteger, 3, 6},
                 {"Text", zem::kFieldString, 20, 20}};
    uint8_t line = 1;
    for (const auto& s : specs) {
      zem::TFieldDescriptor f{};
      f.column = 1;
      f.linePage = line++;
      f.SetName(ShortStr(s.name));
      f.sizeByte = s.size;
      f.displayByte = s.display;
      f.typeByte = s.type;
      t->fields.push_back(f);
    }
    t->fieldCount = 4;
    // Computed from the descriptors, so it has to follow the last field and the field count.
    t->recordLength = int16_t(zem::RecordLengthOf(t->Fields(), t->fieldCount));
    std::string path = (dir_ / "SEL.DAT").string();
    int16_t error =
        zem::CreateTableFile(*t, ShortStr(path), ShortStr(), zem::kLinkTablesNone, 0, 0);
    if (error == 0)
      h_ = zem::OpenRelationSlot(ShortStr(path), ShortStr(), 0, zem::kAllRights, error);
    if (h_ == 0) return;
    (void)zem::SetPrimaryAndBuildLinks(h_);
    zem::TZemTable& r = *zem::Relation(h_);
    for (const TRow& row : Rows()) {
      // Each row starts from a cleared buffer, so nothing of the row before can remain in it.
      zem::ClearRecordBuffer(h_);
      Put(1, row.a);
      Put(2, row.b);
      Put(3, row.c);
      zem::TFieldValue v;
      v.text = ShortStr(row.text);
      zem::PutFieldTyped(4, r.recordBuffer.data(), r.Fields(), r.version, v);
      // A partly filled table would give wrong counts and times, so one failed append gives up the
      // whole table.
      if (zem::AppendRelationRecord(h_, true, 0) != 0) {
        h_ = 0;
        return;
      }
    }
    // The index is made once all the records are in, as on the SQLite side. An answer of 0 or less
    // counts as failure.
    if (zem::CreateUserIndex(true, h_, ShortStr("A"), zem::NoProgress, false, ShortStr("AA")) <= 0)
      h_ = 0;
  }
  // The relations are closed before their directory is removed. The error code overload keeps a
  // failed removal from throwing out of the destructor.
  ~TEngine() {
    zem::CloseRelationsFrom(1);
    zem::ResetEngineContext();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return h_ != 0; }

  // decode: test in the decoded form where the selection has one (as the
  // engine's record loops do), else always with the evaluator.
  int Count(int q, bool indexed, bool decode = true) {
    ShortStr code = EngineCode(q, h_).str();
    zem::TZemTable& t = *zem::Relation(h_);
    // Without an index choice this order stays in force and the loop is a full scan.
    t.accessMode = zem::kAccessRecordOrder;
    uint8_t savedIndex = 0, savedMode = 0;
    // Comes before the loop, since the access it sets up decides which records the walk visits.
    if (indexed) zem::ChooseIndexForSelection(code, savedIndex, savedMode);
    zem::TFastSelection fast;
    // Compiled anew in every call, so the timings include it. With decode false nothing is
    // compiled and the evaluator is used.
    bool decoded = decode && zem::CompileFastSelection(code, h_, fast);
    int count = 0;
    bool end = false;
    for (int32_t n = zem::FirstRecordNo(h_, true, end); !end;
         n = zem::NextRecordNo(h_, true, end)) {
      t.currentRecord = n;
      // A failed read ends the walk with the count so far, which EngineCount then compares with
      // SQLite's.
      if (zem::ReadCurrentRecord(h_) != 0) break;
      uint8_t state = 0;
      bool flag = false;
      if (decoded)
        flag = zem::FastSelectionHolds(fast, t.recordBuffer.data());
      else
        zem::EvaluateSelectionCode(code, zem::kSelRunMode, state, flag);
      // The whole condition is tested on the index path too, so an index may offer more records
      // than match.
      if (flag) ++count;
    }
    // A failed read leaves the loop by break and not by return, so the saved access is restored
    // then as well.
    if (indexed) zem::RestoreAccessAfterIndexChoice(savedIndex, savedMode);
    return count;
  }

  // ZemTableMark on a cursor of the table; answers the records marked.
  int Mark(const char* selection) {
    // The cursor is made by the first call and kept for the later ones.
    if (!cursor_) cursor_ = ZemTableCreate(int8_t(h_));
    // Clears the marks of the iteration before, so that each one starts from the same state.
    ZemTableUnmark(int8_t(cursor_));
    return ZemTableMark(int8_t(cursor_), selection, 1, nullptr);
  }

  // Reads every record in record order; answers how many.
  int ReadAll() {
    zem::TZemTable& t = *zem::Relation(h_);
    t.accessMode = zem::kAccessRecordOrder;
    int count = 0;
    bool end = false;
    // The same walk and reads as a scan in Count, without the test, so the difference between the
    // two is the cost of testing.
    for (int32_t n = zem::FirstRecordNo(h_, true, end); !end;
         n = zem::NextRecordNo(h_, true, end)) {
      t.currentRecord = n;
      if (zem::ReadCurrentRecord(h_) != 0) break;
      ++count;
    }
    return count;
  }

 private:
  // Fills the record buffer only; the append in the constructor stores the record. Field numbers
  // start at 1.
  void Put(int n, int value) {
    zem::TZemTable& r = *zem::Relation(h_);
    zem::TFieldValue v;
    v.number = value;
    zem::PutFieldTyped(n, r.recordBuffer.data(), r.Fields(), r.version, v);
  }
  std::filesystem::path dir_;
  // 0 means that there is no usable table.
  int h_ = 0;
  int cursor_ = 0;
};

class TSqlite {
 public:
  TSqlite() {
    sqlite3_open(":memory:", &db_);
    Exec("CREATE TABLE t(a INTEGER, b INTEGER, c INTEGER, text TEXT)");
    // One transaction around all the inserts spares a commit for each row.
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?,?,?,?)", -1, &insert, nullptr);
    for (const TRow& r : Rows()) {
      sqlite3_bind_int(insert, 1, r.a);
      sqlite3_bind_int(insert, 2, r.b);
      sqlite3_bind_int(insert, 3, r.c);
      // SQLITE_STATIC makes SQLite use the text without a copy. That holds because the rows live
      // in a static vector that is never changed.
      sqlite3_bind_text(insert, 4, r.text.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(insert);
      // A statement that has been stepped must be reset before it can take the next row's values.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    Exec("CREATE INDEX ta ON t(a)");
  }
  ~TSqlite() { sqlite3_close(db_); }
  int Count(const std::string& where, bool indexed) {
    // NOT INDEXED forbids the index and forces a scan. With indexed set the planner is free to
    // choose, and for TextAndNumber the index on a is of no help. Equal without the index becomes:
    // SELECT count(*) FROM t NOT INDEXED WHERE a = 4711.
    std::string sql =
        "SELECT count(*) FROM t" + std::string(indexed ? "" : " NOT INDEXED") + " WHERE " + where;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
    // -1 can't equal a count of the engine, so a failed statement shows up as a difference.
    int count = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    return count;
  }

 private:
  void Exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  sqlite3* db_ = nullptr;
};

// Built on the first call. The benchmarks ask ok() before their loops, which keeps the building
// out of the measured time.
TEngine& Engine() {
  static TEngine e;
  return e;
}
TSqlite& Sqlite() {
  static TSqlite s;
  return s;
}

void EngineCount(benchmark::State& state, int q, bool indexed) {
  if (!Engine().ok()) {
    state.SkipWithError("the engine's table could not be built");
    return;
  }
  // Asked before the loop, so that neither this query nor the first building of SQLite's table is
  // timed.
  int expected = Sqlite().Count(kQueries[q].sql, true);
  int count = 0;
  for (auto _ : state) count = Engine().Count(q, indexed);
  // Compares the count of the last iteration.
  if (count != expected) state.SkipWithError("the engine's count differs from SQLite's");
  state.counters["records"] = count;
}

void EngineReadAll(benchmark::State& state) {
  if (!Engine().ok()) {
    state.SkipWithError("the engine's table could not be built");
    return;
  }
  int count = 0;
  for (auto _ : state) count = Engine().ReadAll();
  state.counters["records"] = count;
}

void EngineEvaluator(benchmark::State& state) {
  if (!Engine().ok()) {
    state.SkipWithError("the engine's table could not be built");
    return;
  }
  int count = 0;
  // Selection 3 as a scan, with the decoded form switched off.
  for (auto _ : state) count = Engine().Count(3, false, false);
  state.counters["records"] = count;
}

void EngineMark(benchmark::State& state) {
  if (!Engine().ok()) {
    state.SkipWithError("the engine's table could not be built");
    return;
  }
  int expected = Sqlite().Count(kQueries[3].sql, true);
  int count = 0;
  // The selection kQueries[3] in the engine's own text form; the two must be changed together.
  for (auto _ : state) count = Engine().Mark("Text = 'T4711' und C > 500");
  if (count != expected) state.SkipWithError("the engine's count differs from SQLite's");
  state.counters["records"] = count;
}

void SqliteCount(benchmark::State& state, int q, bool indexed) {
  int count = 0;
  for (auto _ : state) count = Sqlite().Count(kQueries[q].sql, indexed);
  state.counters["records"] = count;
}

// Builds for example Engine/Equal/index. Registration and ratio pairs both use it, so that their
// names agree.
std::string Name(const char* system, int q, bool indexed) {
  return std::string(system) + "/" + kQueries[q].name + (indexed ? "/index" : "/scan");
}

// Registers the runs and answers the pairs for the ratio table, the second name of each pair being
// the base of comparison. Scans get 2 iterations and index runs 20.
std::vector<zem::bench::TRatioPair> Register() {
  std::vector<zem::bench::TRatioPair> pairs;
  benchmark::RegisterBenchmark("Engine/ReadAll", EngineReadAll)
      ->Iterations(2)
      ->Unit(benchmark::kMillisecond);
  for (int q = 0; q < kQueryCount; ++q)
    for (int indexed = 1; indexed >= 0; --indexed) {
      // The names carry no arguments, so that the ratio table finds them.
      benchmark::RegisterBenchmark(Name("Engine", q, indexed).c_str(), EngineCount, q, indexed != 0)
          ->Iterations(indexed ? 20 : 2)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(Name("SQLite", q, indexed).c_str(), SqliteCount, q, indexed != 0)
          ->Iterations(indexed ? 20 : 2)
          ->Unit(benchmark::kMillisecond);
      pairs.push_back({Name("Engine", q, indexed), Name("SQLite", q, indexed)});
    }
  benchmark::RegisterBenchmark("Engine/TextAndNumber/mark", EngineMark)
      ->Iterations(2)
      ->Unit(benchmark::kMillisecond);
  pairs.push_back({"Engine/TextAndNumber/mark", Name("SQLite", 3, false)});
  benchmark::RegisterBenchmark("Engine/TextAndNumber/evaluator", EngineEvaluator)
      ->Iterations(2)
      ->Unit(benchmark::kMillisecond);
  // Shows what the decoded form saves against the evaluator on the same scan.
  pairs.push_back({Name("Engine", 3, false), "Engine/TextAndNumber/evaluator"});
  for (int q = 0; q < kQueryCount; ++q)
    pairs.push_back({Name("Engine", q, false), "Engine/ReadAll"});
  pairs.push_back({"Engine/TextAndNumber/mark", "Engine/ReadAll"});
  return pairs;
}

}  // namespace

int main(int argc, char** argv) {
  // Read before any benchmark runs, since the first one to need the rows fixes their number.
  gRecords = zem::bench::ReadRecordCount(argc, argv, gRecords);
  benchmark::Initialize(&argc, argv);
  std::printf("records: %d (three numbers and a text, an index on the first number)\n", gRecords);
  std::vector<zem::bench::TRatioPair> pairs = Register();
  zem::bench::RatioReporter reporter(pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
