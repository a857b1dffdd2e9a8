// The engine as hosts reach it, through the exports of zemcore.h only,
// against SQLite on the same workload in the same run, both with their
// default settings. A table of five fields (a unique code with an index, a
// name, a city, an amount and a quantity):
//   Append        per record ZemTableAppend, five ZemTableSetField,
//                 ZemTableSetRecord, ZemTableAppendConfirm (SQLite: one INSERT)
//   Lookup        per random code ZemTableFindRec, ZemTableSetRecNo,
//                 ZemTableGetRecordField of the name (SQLite: one SELECT)
//   ScanLoop      ZemTableFirst and ZemTableMoveBy(1) over every record, the
//                 host testing city and amount of each (ZemTableGetRecordField)
//   ScanLoop2     the same loop reading both fields of every record
//   ScanMark      ZemTableMark(c, "CITY = 'Berlin' and AMOUNT > 500", 0)
//                 (SQLite for both scans: SELECT ... WHERE city = 'Berlin' AND
//                 amount > 500, stepped to its end)
// Modes:
//   Exclusive     the engine's table of this station alone; SQLite with
//                 exclusive locking, each step inside one transaction
//   Shared        the table shared, this station alone on it; SQLite with
//                 normal locking, each statement its own transaction
//   Concurrent    4 reader processes look codes up while a fifth appends, for
//                 a fixed time; SQLite in WAL mode, each statement its own
//                 transaction. Times are per lookup of all readers together and
//                 per append the writer stored in that time.
//   MemoRead      (shared, and SQLite normal, only) a table of its own with a
//                 number, a memo and a picture field: ZemTableFirst and
//                 ZemTableMoveBy(1) over every record, reading each memo
//                 through ZemTableInitGetMemo, ZemTableGetMemoBlock and
//                 ZemTableDoneGetMemo (SQLite: SELECT of a TEXT column,
//                 stepped to its end, each text copied out as the engine's)
//   PictureRead   the same walk reading each picture through
//                 ZemTableInitGetBlob, ZemTableGetBlobBlock and
//                 ZemTableDoneGetBlob (SQLite: a BLOB column)
//                 Memos are 300 to 500 bytes in lines of at most 60
//                 characters, pictures 1 KiB; both sides are checked to give
//                 the same bytes before the timed walk.
// Every time is per item; the table at the end gives each engine figure as a
// multiple of SQLite's time, then as the speed (SQLite's time / the engine's).
//
// Memory: every exclusive phase of either system runs with the kernel's peak
// resident mark (VmHWM) set back to the present (/proc/self/clear_refs) and
// reads it at its end, so that a phase counts only what grew while it ran.
// The engine's peak is the highest mark of its phases less what the process
// held before the engine opened anything (the workload's rows, SQLite's
// library); it is what the engine's table, indexes and caches kept resident,
// for the engine keeps them between phases. SQLite closes its database and
// hands freed memory back (malloc_trim) at the end of every phase, so none of
// it counts for the engine; each SQLite figure is its phase's peak less what
// was resident at the phase's start (the engine's open table included).
// SQLite runs its exclusive appends and lookups twice: with its default page
// cache, and in a database of its own with a page cache as large as the
// engine's peak index cache (PRAGMA cache_size=-<KiB>, "equal memory"): the
// engine's index cache bound after its exclusive phases
// (ZemSetIndexCacheSize(0)), at most the engine's peak resident growth.
//
// Counts: --records=N or ZEM_BENCH_RECORDS=N (default 1000000); lookups are
// N / 5; records with memos and pictures N / 20 (at least 100, at most
// 50000); --seconds=S the concurrent phase (default 5).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "zemcore.h"

namespace {

int gRecords = 1000000;
double gSeconds = 5;
std::string gDir;

constexpr int kReaders = 4;
const char* const kIndex = "CODES.IND";
const char* const kSelection = "CITY = 'Berlin' and AMOUNT > 500";

const char* const kCities[] = {"Augsburg", "Berlin",  "Bonn", "Bremen",  "Dortmund", "Dresden",
                               "Erfurt",   "Essen",   "Kiel", "Leipzig", "Mainz",    "Passau",
                               "Potsdam",  "Rostock", "Ulm",  "Hamburg"};

struct TRow {
  std::string code, name, city;
  double amount = 0, quantity = 0;
};

TRow RowOf(int i, std::mt19937& random) {
  TRow r;
  char code[16];
  std::snprintf(code, sizeof code, "C%09d", i);
  r.code = code;
  r.name = "Kunde " + std::to_string(i);
  r.city = kCities[random() % std::size(kCities)];
  r.amount = double(random() % 100000) / 100.0;
  r.quantity = double(random() % 1000);
  return r;
}

// The rows in append order: codes in random order.
const std::vector<TRow>& Rows() {
  static std::vector<TRow> rows = [] {
    std::vector<int> order(static_cast<size_t>(gRecords));
    for (int i = 0; i < gRecords; ++i) order[size_t(i)] = i;
    std::mt19937 random(4711);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<TRow> out;
    out.reserve(order.size());
    for (int i : order) out.push_back(RowOf(i, random));
    return out;
  }();
  return rows;
}

const std::vector<int>& Lookups() {
  static std::vector<int> lookups = [] {
    std::mt19937 random(815);
    std::vector<int> out;
    for (int i = 0; i < std::max(gRecords / 5, 1); ++i) out.push_back(int(random() % gRecords));
    return out;
  }();
  return lookups;
}

int ExpectedMatches() {
  static int count = [] {
    int n = 0;
    for (const TRow& r : Rows()) n += r.city == "Berlin" && r.amount > 500;
    return n;
  }();
  return count;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Each benchmark runs once and reports the time per item.
void Report(benchmark::State& state, double seconds, int64_t items) {
  state.SetIterationTime(items > 0 ? seconds / double(items) : seconds);
  state.counters["items"] = double(items);
  state.counters["items/s"] = seconds > 0 ? double(items) / seconds : 0;
}

// ---- resident memory ----

// A field of /proc/self/status in kilobytes (VmRSS, VmHWM), 0 when unknown.
int64_t StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  size_t n = std::strlen(key);
  while (std::getline(status, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::atoll(line.c_str() + n + 1);
  return 0;
}

// Kilobytes: what the process held before the engine's first phase, the
// engine's highest mark since, and each SQLite phase's growth by name.
int64_t gEngineBaseKb = -1;
int64_t gEnginePeakKb = 0;
std::map<std::string, int64_t> gSqliteGrowthKb;

// Over one phase: sets the peak mark back at its start and reads it at its
// end (see the head comment).
class TPhaseMemory {
 public:
  explicit TPhaseMemory(const char* sqlitePhase = nullptr) : sqlitePhase_(sqlitePhase) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    startKb_ = StatusKb("VmRSS");
    if (!sqlitePhase_ && gEngineBaseKb < 0) gEngineBaseKb = startKb_;
  }
  ~TPhaseMemory() {
    int64_t peak = std::max(StatusKb("VmHWM"), StatusKb("VmRSS"));
    if (sqlitePhase_)
      gSqliteGrowthKb[sqlitePhase_] = std::max<int64_t>(peak - startKb_, 0);
    else
      gEnginePeakKb = std::max(gEnginePeakKb, peak - gEngineBaseKb);
  }

 private:
  const char* sqlitePhase_;
  int64_t startKb_ = 0;
};

// The engine's index cache bound after its exclusive phases (kilobytes).
int64_t gEngineIndexCacheKb = 0;

// SQLite's page cache for the equal-memory runs, in kilobytes.
int64_t EqualMemoryKb() {
  int64_t kb = gEngineIndexCacheKb;
  if (gEnginePeakKb > 0) kb = std::min(kb, gEnginePeakKb);
  return std::max<int64_t>(kb, 1);
}

// ---- the engine ----

std::string TableFile() {
  return gDir + "/KUNDEN.DAT";
}

int16_t FillSpec(int16_t n, ZemFieldSpec* spec, int32_t) {
  static const char* const names[] = {"CODE", "NAME", "CITY", "AMOUNT", "QUANTITY"};
  std::strcpy(spec->name, names[n - 1]);
  spec->type = n <= 3 ? 1 : 3;
  spec->size = n == 1 ? 10 : n <= 3 ? 20 : 2;
  return 0;
}

// A length byte and the characters, as ZemTableSetField takes a string.
struct TPascal {
  uint8_t bytes[256];
  explicit TPascal(const std::string& s) {
    bytes[0] = uint8_t(std::min<size_t>(s.size(), 255));
    std::memcpy(bytes + 1, s.data(), bytes[0]);
  }
};

// The engine's state in this process: the mode it opened the table in.
enum class Mode { kNone, kExclusive, kShared };
Mode gMode = Mode::kNone;
int8_t gCursor = 0;
bool gAppended = false;
int8_t gNotesCursor = 0;  // on the table with memos and pictures

// Closes every table of the engine: no cursor is left.
void EngineCloseAll() {
  ZemRltnCloseAll();
  gMode = Mode::kNone;
  gCursor = 0;
  gNotesCursor = 0;
}

// shared: the tables of the benchmark's folder are shared (else this
// station's alone).
void SetStation(int32_t id, bool shared = true) {
  ZemNetParams p;
  ZemGetDefaultNetParams(&p);
  p.stationId = id;
  std::snprintf(p.userName, sizeof p.userName, "bench%d", id);
  std::snprintf(p.sharedPaths, sizeof p.sharedPaths, "%s", shared ? gDir.c_str() : "");
  std::snprintf(p.workDirectory, sizeof p.workDirectory, "%s/work%d", gDir.c_str(), id);
  ZemSetNetParams(&p);
}

int8_t OpenCursor() {
  int8_t h = ZemRltnOpen(TableFile().c_str(), "", 0, -1);
  if (h <= 0) return 0;
  return ZemTableCreate(h);
}

std::string LastError() {
  char text[256] = {};
  int16_t code = ZemGetLastError(text, sizeof text - 1);
  return " (error " + std::to_string(code) + ": " + text + ")";
}

// Opens the table in the mode (made first when missing) with a cursor; an
// empty answer, or what failed.
std::string EngineOpen(Mode mode) {
  if (gMode == mode) return gCursor > 0 ? "" : "no cursor";
  EngineCloseAll();
  if (mode == Mode::kShared) SetStation(1);
  if (!std::filesystem::exists(TableFile())) {
    if (int16_t s = ZemRltnCreate(TableFile().c_str(), "", 0, 2, 5, FillSpec, 0, 0); s != 0)
      return "ZemRltnCreate: " + std::to_string(s) + LastError();
    int8_t h = ZemRltnOpen(TableFile().c_str(), "", 0, -1);
    if (h <= 0) return "ZemRltnOpen: " + std::to_string(h) + LastError();
    if (int16_t s = ZemRltnCreateIndex(h, "CODES", "CODE", 1, nullptr); s != 0)
      return "ZemRltnCreateIndex: " + std::to_string(s) + LastError();
    ZemRltnCloseAll();
  }
  gCursor = OpenCursor();
  gMode = mode;
  return gCursor > 0 ? "" : "cannot open the table" + LastError();
}

std::string EngineAppend(int8_t c, const TRow& r, std::vector<uint8_t>& image) {
  if (int16_t s = ZemTableAppend(c); s != 0) return "ZemTableAppend: " + std::to_string(s);
  std::fill(image.begin(), image.end(), uint8_t(0));
  TPascal code(r.code), name(r.name), city(r.city);
  ZemTableSetField(c, 1, image.data(), code.bytes);
  ZemTableSetField(c, 2, image.data(), name.bytes);
  ZemTableSetField(c, 3, image.data(), city.bytes);
  ZemTableSetField(c, 4, image.data(), &r.amount);
  ZemTableSetField(c, 5, image.data(), &r.quantity);
  ZemTableSetRecord(c, image.data());
  if (int16_t s = ZemTableAppendConfirm(c); s != 0)
    return "ZemTableAppendConfirm: " + std::to_string(s);
  return "";
}

std::string EngineLookup(int8_t c, const std::string& code, char* name) {
  int8_t exact = 0;
  int32_t n = ZemTableFindRec(c, kIndex, code.c_str(), &exact);
  if (n <= 0 || !exact) return "not found: " + code + " (" + std::to_string(n) + ")";
  if (ZemTableSetRecNo(c, n) != n) return "ZemTableSetRecNo failed";
  int32_t length = 0;
  if (ZemTableGetRecordField(c, nullptr, 2, 3, name, 64, &length) != 0 || length == 0)
    return "no name read";
  return "";
}

void EngineAppends(benchmark::State& state) {
  TPhaseMemory memory;
  for (auto _ : state) {
    if (std::string error = EngineOpen(Mode::kExclusive); !error.empty())
      return state.SkipWithError(error.c_str());
    if (gAppended) return state.SkipWithError("the table is filled already");
    std::vector<uint8_t> image(size_t(ZemTableGetRecordSize(gCursor)));
    const auto& rows = Rows();
    double start = Now();
    for (const TRow& r : rows) {
      std::string error = EngineAppend(gCursor, r, image);
      if (!error.empty()) return state.SkipWithError(error.c_str());
    }
    Report(state, Now() - start, int64_t(rows.size()));
    gAppended = true;
    gEngineIndexCacheKb = std::max<int64_t>(gEngineIndexCacheKb, ZemSetIndexCacheSize(0));
  }
}

bool EngineFilled(benchmark::State& state, Mode mode) {
  if (!gAppended) {
    state.SkipWithError("needs the appends first");
    return false;
  }
  if (std::string error = EngineOpen(mode); !error.empty()) {
    state.SkipWithError(error.c_str());
    return false;
  }
  return true;
}

void EngineLookups(benchmark::State& state, Mode mode) {
  TPhaseMemory memory;
  for (auto _ : state) {
    if (!EngineFilled(state, mode)) return;
    const auto& rows = Rows();
    char name[64];
    double start = Now();
    for (int i : Lookups()) {
      std::string error = EngineLookup(gCursor, rows[size_t(i)].code, name);
      if (!error.empty()) return state.SkipWithError(error.c_str());
    }
    Report(state, Now() - start, int64_t(Lookups().size()));
    if (mode == Mode::kExclusive)
      gEngineIndexCacheKb = std::max<int64_t>(gEngineIndexCacheKb, ZemSetIndexCacheSize(0));
  }
}

// The host loop: the city of every record, and the amount of every record
// (both fields) or only of Berlin's (one field in most records).
void EngineScanLoop(benchmark::State& state, Mode mode, bool bothFields) {
  TPhaseMemory memory;
  for (auto _ : state) {
    if (!EngineFilled(state, mode)) return;
    if (ZemTableSetAccess(gCursor, "Nummer", 0) != 0) return state.SkipWithError("access order");
    int matches = 0;
    int64_t records = 0;
    double start = Now();
    int32_t r = ZemTableFirst(gCursor);
    while (r >= 0) {
      ++records;
      char city[32];
      double amount = 0;
      int32_t length = 0;
      ZemTableGetRecordField(gCursor, nullptr, 3, 3, city, sizeof city, &length);
      const bool berlin = length == 6 && std::memcmp(city, "Berlin", 6) == 0;
      if (bothFields || berlin) ZemTableGetRecordField(gCursor, nullptr, 4, 2, &amount, 0, nullptr);
      matches += berlin && amount > 500;
      r = ZemTableMoveBy(gCursor, 1);
    }
    double seconds = Now() - start;
    if (r != -11) return state.SkipWithError("the walk ended with an error");
    if (records != gRecords || matches != ExpectedMatches())
      return state.SkipWithError("the walk missed records");
    Report(state, seconds, records);
  }
}

void EngineScanMark(benchmark::State& state, Mode mode) {
  TPhaseMemory memory;
  for (auto _ : state) {
    if (!EngineFilled(state, mode)) return;
    if (ZemTableSetAccess(gCursor, "Nummer", 0) != 0) return state.SkipWithError("access order");
    double start = Now();
    int32_t count = ZemTableMark(gCursor, kSelection, 0, nullptr);
    double seconds = Now() - start;
    if (count != ExpectedMatches())
      return state.SkipWithError(("ZemTableMark counted " + std::to_string(count)).c_str());
    Report(state, seconds, gRecords);
  }
}

// ---- SQLite ----

std::string DatabaseFile(bool equalMemory = false) {
  return gDir + (equalMemory ? "/peer_equal.db" : "/peer.db");
}

sqlite3* gDb = nullptr;
bool gSqliteFilled = false;
bool gEqualFilled = false;  // the equal-memory database

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
  return s;
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

sqlite3* SqliteOpen(bool exclusive, bool equalMemory = false) {
  if (gDb) sqlite3_close(gDb);
  if (sqlite3_open(DatabaseFile(equalMemory).c_str(), &gDb) != SQLITE_OK) std::abort();
  Exec(gDb, exclusive ? "PRAGMA locking_mode=EXCLUSIVE" : "PRAGMA locking_mode=NORMAL");
  if (equalMemory) Exec(gDb, ("PRAGMA cache_size=-" + std::to_string(EqualMemoryKb())).c_str());
  Exec(gDb,
       "CREATE TABLE IF NOT EXISTS kunden (code TEXT, name TEXT, city TEXT, amount REAL, "
       "quantity REAL); CREATE UNIQUE INDEX IF NOT EXISTS codes ON kunden (code)");
  return gDb;
}

void SqliteInsert(sqlite3_stmt* insert, const TRow& r) {
  sqlite3_bind_text(insert, 1, r.code.c_str(), int(r.code.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 2, r.name.c_str(), int(r.name.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 3, r.city.c_str(), int(r.city.size()), SQLITE_STATIC);
  sqlite3_bind_double(insert, 4, r.amount);
  sqlite3_bind_double(insert, 5, r.quantity);
  if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
  sqlite3_reset(insert);
}

bool SqliteLookup(sqlite3_stmt* find, const std::string& code) {
  sqlite3_bind_text(find, 1, code.c_str(), int(code.size()), SQLITE_STATIC);
  bool found = sqlite3_step(find) == SQLITE_ROW && sqlite3_column_bytes(find, 0) > 0;
  sqlite3_reset(find);
  return found;
}

const char* const kFindSql = "SELECT name FROM kunden WHERE code = ?";

// The end of a SQLite phase: its page cache goes (see the head comment).
void SqliteClose() {
  if (gDb) sqlite3_close(gDb);
  gDb = nullptr;
}

void SqliteAppends(benchmark::State& state, bool equalMemory) {
  TPhaseMemory memory(equalMemory ? "equal memory appends" : "appends");
  for (auto _ : state) {
    if (equalMemory && !gAppended) return state.SkipWithError("needs the engine's appends first");
    sqlite3* db = SqliteOpen(true, equalMemory);
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO kunden VALUES (?, ?, ?, ?, ?)");
    const auto& rows = Rows();
    double start = Now();
    Exec(db, "BEGIN");
    for (const TRow& r : rows) SqliteInsert(insert, r);
    Exec(db, "COMMIT");
    Report(state, Now() - start, int64_t(rows.size()));
    sqlite3_finalize(insert);
    (equalMemory ? gEqualFilled : gSqliteFilled) = true;
  }
  SqliteClose();
}

void SqliteLookups(benchmark::State& state, bool exclusive, bool equalMemory = false) {
  TPhaseMemory memory(!exclusive    ? "normal lookups"
                      : equalMemory ? "equal memory lookups"
                                    : "lookups");
  for (auto _ : state) {
    if (!(equalMemory ? gEqualFilled : gSqliteFilled))
      return state.SkipWithError("needs the appends first");
    sqlite3* db = SqliteOpen(exclusive, equalMemory);
    sqlite3_stmt* find = Prepare(db, kFindSql);
    const auto& rows = Rows();
    double start = Now();
    if (exclusive) Exec(db, "BEGIN");
    for (int i : Lookups())
      if (!SqliteLookup(find, rows[size_t(i)].code)) return state.SkipWithError("not found");
    if (exclusive) Exec(db, "COMMIT");
    Report(state, Now() - start, int64_t(Lookups().size()));
    sqlite3_finalize(find);
  }
  SqliteClose();
}

void SqliteScan(benchmark::State& state, bool exclusive) {
  TPhaseMemory memory(exclusive ? "scan" : "normal scan");
  for (auto _ : state) {
    if (!gSqliteFilled) return state.SkipWithError("needs the appends first");
    sqlite3* db = SqliteOpen(exclusive);
    sqlite3_stmt* scan =
        Prepare(db, "SELECT code, amount FROM kunden WHERE city = 'Berlin' AND amount > 500");
    int matches = 0;
    double start = Now();
    if (exclusive) Exec(db, "BEGIN");
    while (sqlite3_step(scan) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_double(scan, 1));
      ++matches;
    }
    if (exclusive) Exec(db, "COMMIT");
    double seconds = Now() - start;
    sqlite3_finalize(scan);
    if (matches != ExpectedMatches()) return state.SkipWithError("the scan missed rows");
    Report(state, seconds, gRecords);
  }
  SqliteClose();
}

// ---- memos and pictures, shared ----

int NoteRecords() {
  return std::clamp(gRecords / 20, 100, 50000);
}

// Record i's memo (from 0): 300 to 500 bytes of words in lines of at most 60
// characters, ended by CR LF but the last (as the engine gives a memo back).
std::string NoteText(int i) {
  static const char* const kWords[] = {"Lieferung",  "am",       "Montag", "bitte",   "vorher",
                                       "anrufen",    "Rechnung", "folgt",  "per",     "Post",
                                       "Kunde",      "seit",     "Jahren", "zahlt",   "immer",
                                       "puenktlich", "Rabatt",   "von",    "Prozent", "vereinbart"};
  const size_t size = 300 + size_t(i * 37 % 201);
  std::string text, line;
  for (size_t w = size_t(i); text.size() + line.size() < size; ++w) {
    const char* word = kWords[w % std::size(kWords)];
    if (!line.empty() && line.size() + 1 + std::strlen(word) > 60) {
      text += line + "\r\n";
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  return text + line;
}

// Record i's picture: 1 KiB of bytes.
std::string NotePicture(int i) {
  std::string data(1024, '\0');
  uint32_t x = uint32_t(i) * 2654435761u + 1;
  for (char& b : data) {
    x = x * 1103515245u + 12345u;
    b = char(x >> 24);
  }
  return data;
}

std::string NotesFile() {
  return gDir + "/NOTIZEN.DAT";
}

int16_t FillNotesSpec(int16_t n, ZemFieldSpec* spec, int32_t) {
  static const char* const names[] = {"NR", "NOTIZ", "BILD"};
  static const int16_t types[] = {3, 7, 11};
  std::strcpy(spec->name, names[n - 1]);
  spec->type = types[n - 1];
  return 0;
}

std::string EngineAppendNote(int8_t c, int i, std::vector<uint8_t>& image) {
  if (int16_t s = ZemTableAppend(c); s != 0) return "ZemTableAppend: " + std::to_string(s);
  std::fill(image.begin(), image.end(), uint8_t(0));
  const double number = i + 1;
  ZemTableSetField(c, 1, image.data(), &number);
  ZemTableSetRecord(c, image.data());
  const std::string text = NoteText(i), picture = NotePicture(i);
  if (int16_t s = ZemTableInitPutMemo(c, "NOTIZ"); s != 0)
    return "ZemTableInitPutMemo: " + std::to_string(s);
  ZemTablePutMemoBlock(text.data(), int16_t(text.size()));
  if (int16_t s = ZemTableDonePutMemo(c, "NOTIZ"); s != 0)
    return "ZemTableDonePutMemo: " + std::to_string(s);
  if (int16_t s = ZemTableInitPutBlob(c, "BILD", int32_t(picture.size())); s != 0)
    return "ZemTableInitPutBlob: " + std::to_string(s);
  ZemTablePutBlobBlock(picture.data(), int16_t(picture.size()));
  if (int16_t s = ZemTableDonePutBlob(c, "BILD"); s != 0)
    return "ZemTableDonePutBlob: " + std::to_string(s);
  if (int16_t s = ZemTableAppendConfirm(c); s != 0)
    return "ZemTableAppendConfirm: " + std::to_string(s);
  return "";
}

// The table with memos and pictures, opened shared as the customers' table;
// an empty answer, or what failed. A missing table is made and filled first
// by this station alone: shared, every append would wait for the disk.
std::string NotesOpen() {
  if (gMode == Mode::kShared && gNotesCursor > 0) return "";
  if (!std::filesystem::exists(NotesFile())) {
    EngineCloseAll();
    SetStation(1, false);
    if (int16_t s = ZemRltnCreate(NotesFile().c_str(), "", 0, 2, 3, FillNotesSpec, 0, 0); s != 0)
      return "ZemRltnCreate: " + std::to_string(s) + LastError();
    int8_t h = ZemRltnOpen(NotesFile().c_str(), "", 0, -1);
    if (h <= 0) return "ZemRltnOpen: " + std::to_string(h) + LastError();
    int8_t c = ZemTableCreate(h);
    if (c <= 0) return "no cursor on the notes" + LastError();
    std::vector<uint8_t> image(size_t(ZemTableGetRecordSize(c)));
    for (int i = 0; i < NoteRecords(); ++i)
      if (std::string error = EngineAppendNote(c, i, image); !error.empty())
        return error + LastError();
    EngineCloseAll();
  }
  if (std::string error = EngineOpen(Mode::kShared); !error.empty()) return error;
  int8_t h = ZemRltnOpen(NotesFile().c_str(), "", 0, -1);
  if (h <= 0) return "ZemRltnOpen: " + std::to_string(h) + LastError();
  gNotesCursor = ZemTableCreate(h);
  return gNotesCursor > 0 ? "" : "no cursor on the notes" + LastError();
}

// Record i's memo or picture as the host reads it, into buffer; the length,
// or a negative answer of the begin.
int32_t EngineReadNote(int8_t c, bool picture, std::vector<char>& buffer) {
  int32_t size = picture ? ZemTableInitGetBlob(c, "BILD") : ZemTableInitGetMemo(c, "NOTIZ");
  if (size < 0) return size;
  if (size_t(size) > buffer.size()) buffer.resize(size_t(size));
  int32_t got = 0;
  while (got < size) {
    const int16_t part = int16_t(std::min<int32_t>(size - got, 32767));
    const int16_t n = picture ? ZemTableGetBlobBlock(buffer.data() + got, part)
                              : ZemTableGetMemoBlock(buffer.data() + got, part);
    if (n <= 0) break;
    got += n;
  }
  picture ? ZemTableDoneGetBlob() : ZemTableDoneGetMemo();
  return got;
}

// The walk over every record; check: each record's bytes against what it was
// given (else only their total). The bytes read, or -1 with the error.
int64_t EngineNotesWalk(int8_t c, bool picture, bool check, std::string& error) {
  std::vector<char> buffer(4096);
  int64_t bytes = 0;
  int i = 0;
  int32_t r = ZemTableFirst(c);
  for (; r >= 0; r = ZemTableMoveBy(c, 1), ++i) {
    const int32_t n = EngineReadNote(c, picture, buffer);
    if (n < 0) {
      error = "record " + std::to_string(i + 1) + " answers " + std::to_string(n) + LastError();
      return -1;
    }
    if (check &&
        std::string(buffer.data(), size_t(n)) != (picture ? NotePicture(i) : NoteText(i))) {
      error = "record " + std::to_string(i + 1) + " reads other bytes";
      return -1;
    }
    bytes += n;
  }
  if (r != -11 || i != NoteRecords()) {
    error = "the walk ended after " + std::to_string(i) + " records with " + std::to_string(r);
    return -1;
  }
  return bytes;
}

int64_t ExpectedNoteBytes(bool picture) {
  int64_t bytes = 0;
  for (int i = 0; i < NoteRecords(); ++i)
    bytes += int64_t(picture ? NotePicture(i).size() : NoteText(i).size());
  return bytes;
}

void EngineNotesRead(benchmark::State& state, bool picture) {
  TPhaseMemory memory;
  for (auto _ : state) {
    if (std::string error = NotesOpen(); !error.empty()) return state.SkipWithError(error.c_str());
    if (ZemTableSetAccess(gNotesCursor, "Nummer", 0) != 0)
      return state.SkipWithError("access order");
    std::string error;
    if (EngineNotesWalk(gNotesCursor, picture, true, error) < 0)
      return state.SkipWithError(("the check: " + error).c_str());
    double start = Now();
    int64_t bytes = EngineNotesWalk(gNotesCursor, picture, false, error);
    double seconds = Now() - start;
    if (bytes < 0) return state.SkipWithError(error.c_str());
    if (bytes != ExpectedNoteBytes(picture)) return state.SkipWithError("bytes missed");
    Report(state, seconds, NoteRecords());
  }
}

std::string NotesDatabaseFile() {
  return gDir + "/peer_notes.db";
}

bool gSqliteNotesFilled = false;

// The notes database in normal locking (made and filled first when missing).
sqlite3* SqliteNotesOpen() {
  if (gDb) sqlite3_close(gDb);
  if (sqlite3_open(NotesDatabaseFile().c_str(), &gDb) != SQLITE_OK) std::abort();
  Exec(gDb, "PRAGMA locking_mode=NORMAL");
  if (!gSqliteNotesFilled) {
    Exec(gDb, "CREATE TABLE notizen (nr REAL, notiz TEXT, bild BLOB)");
    sqlite3_stmt* insert = Prepare(gDb, "INSERT INTO notizen VALUES (?, ?, ?)");
    Exec(gDb, "BEGIN");
    for (int i = 0; i < NoteRecords(); ++i) {
      const std::string text = NoteText(i), picture = NotePicture(i);
      sqlite3_bind_double(insert, 1, i + 1);
      sqlite3_bind_text(insert, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 3, picture.data(), int(picture.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec(gDb, "COMMIT");
    sqlite3_finalize(insert);
    gSqliteNotesFilled = true;
  }
  return gDb;
}

// As EngineNotesWalk: the rows in order, each text or blob copied out.
int64_t SqliteNotesWalk(sqlite3* db, bool picture, bool check, std::string& error) {
  sqlite3_stmt* scan = Prepare(db, picture ? "SELECT bild FROM notizen ORDER BY rowid"
                                           : "SELECT notiz FROM notizen ORDER BY rowid");
  std::vector<char> buffer(4096);
  int64_t bytes = 0;
  int i = 0;
  for (; sqlite3_step(scan) == SQLITE_ROW; ++i) {
    const void* p = picture ? sqlite3_column_blob(scan, 0) : sqlite3_column_text(scan, 0);
    const size_t n = size_t(sqlite3_column_bytes(scan, 0));
    if (n > buffer.size()) buffer.resize(n);
    if (n) std::memcpy(buffer.data(), p, n);
    if (check && std::string(buffer.data(), n) != (picture ? NotePicture(i) : NoteText(i))) {
      error = "row " + std::to_string(i + 1) + " reads other bytes";
      bytes = -1;
      break;
    }
    bytes += int64_t(n);
  }
  sqlite3_finalize(scan);
  if (bytes >= 0 && i != NoteRecords()) {
    error = "the scan ended after " + std::to_string(i) + " rows";
    bytes = -1;
  }
  return bytes;
}

void SqliteNotesRead(benchmark::State& state, bool picture) {
  TPhaseMemory memory(picture ? "normal picture reads" : "normal memo reads");
  for (auto _ : state) {
    sqlite3* db = SqliteNotesOpen();
    std::string error;
    if (SqliteNotesWalk(db, picture, true, error) < 0)
      return state.SkipWithError(("the check: " + error).c_str());
    double start = Now();
    int64_t bytes = SqliteNotesWalk(db, picture, false, error);
    double seconds = Now() - start;
    if (bytes < 0) return state.SkipWithError(error.c_str());
    if (bytes != ExpectedNoteBytes(picture)) return state.SkipWithError("bytes missed");
    Report(state, seconds, NoteRecords());
  }
  SqliteClose();
}

// ---- several processes ----

// A child process: waits for the go byte, works for gSeconds, writes its count.
template <typename Work>
pid_t StartWorker(int ready, int go, int result, Work work) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int64_t count = work([&] {
    char byte = 1;
    if (write(ready, &byte, 1) != 1 || read(go, &byte, 1) != 1) _exit(2);
  });
  _exit(write(result, &count, sizeof count) == sizeof count ? 0 : 3);
}

// Added to the writer's count to tell it from the readers'.
constexpr int64_t kAppendTag = int64_t(1) << 40;

struct TConcurrent {
  int64_t lookups = 0, appends = 0;
  bool ok = false;
};

// Starts 4 readers and a writer (each opening its own side once the parent
// has let go of everything), lets them work for gSeconds together and sums
// their counts; a reader or writer that fails counts -1.
template <typename Reader, typename Writer>
TConcurrent RunConcurrent(Reader reader, Writer writer) {
  int ready[2], go[2], result[2];
  if (pipe(ready) != 0 || pipe(go) != 0 || pipe(result) != 0) return {};
  std::vector<pid_t> pids;
  for (int k = 0; k < kReaders; ++k)
    pids.push_back(
        StartWorker(ready[1], go[0], result[1], [&](auto started) { return reader(k, started); }));
  pid_t writerPid =
      StartWorker(ready[1], go[0], result[1], [&](auto started) { return writer(started); });
  pids.push_back(writerPid);
  for (size_t k = 0; k < pids.size(); ++k) {
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) return {};
  }
  char bytes[kReaders + 1] = {};
  if (write(go[1], bytes, sizeof bytes) != ssize_t(sizeof bytes)) return {};
  TConcurrent out;
  out.ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.ok = false;
  }
  close(result[1]);
  // The counts arrive in any order: the writer's carries kAppendTag.
  int64_t count = 0;
  while (read(result[0], &count, sizeof count) == sizeof count) {
    if (count < 0) out.ok = false;
    if (count >= kAppendTag)
      out.appends += count - kAppendTag;
    else
      out.lookups += count;
  }
  close(ready[0]), close(ready[1]), close(go[0]), close(go[1]), close(result[0]);
  return out;
}

TConcurrent EngineConcurrent() {
  EngineCloseAll();
  return RunConcurrent(
      [](int k, auto started) -> int64_t {
        SetStation(10 + k);
        int8_t c = OpenCursor();
        if (c <= 0) return -1;
        const auto& rows = Rows();
        std::mt19937 random(unsigned(100 + k));
        char name[64];
        started();
        int64_t n = 0;
        double end = Now() + gSeconds;
        while ((n & 63) != 0 || Now() < end) {
          if (!EngineLookup(c, rows[random() % rows.size()].code, name).empty()) return -1;
          ++n;
        }
        ZemRltnCloseAll();
        return n;
      },
      [](auto started) -> int64_t {
        SetStation(20);
        int8_t c = OpenCursor();
        if (c <= 0) return -1;
        ZemRltnInfo info;
        std::vector<uint8_t> image(size_t(ZemTableGetRecordSize(c)));
        std::mt19937 random(99);
        int i = gRecords;
        started();
        ZemRltnGetInfo(int8_t(ZemTableGetRltnHdl(c)), &info);
        int32_t before = info.recordCount;
        double end = Now() + gSeconds;
        while (Now() < end) {
          if (!EngineAppend(c, RowOf(i++, random), image).empty()) return -1;
        }
        // Only what is stored counts, not what waits in the cursor's queue.
        ZemRltnGetInfo(int8_t(ZemTableGetRltnHdl(c)), &info);
        int64_t stored = info.recordCount - before;
        ZemRltnCloseAll();
        return kAppendTag + stored;
      });
}

TConcurrent SqliteConcurrent() {
  if (gDb) sqlite3_close(gDb);
  gDb = nullptr;
  {
    sqlite3* db = nullptr;
    if (sqlite3_open(DatabaseFile().c_str(), &db) != SQLITE_OK) return {};
    Exec(db, "PRAGMA journal_mode=WAL");
    sqlite3_close(db);
  }
  return RunConcurrent(
      [](int k, auto started) -> int64_t {
        sqlite3* db = nullptr;
        if (sqlite3_open(DatabaseFile().c_str(), &db) != SQLITE_OK) return -1;
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* find = Prepare(db, kFindSql);
        const auto& rows = Rows();
        std::mt19937 random(unsigned(100 + k));
        started();
        int64_t n = 0;
        double end = Now() + gSeconds;
        while ((n & 63) != 0 || Now() < end) {
          if (!SqliteLookup(find, rows[random() % rows.size()].code)) return -1;
          ++n;
        }
        sqlite3_finalize(find);
        sqlite3_close(db);
        return n;
      },
      [](auto started) -> int64_t {
        sqlite3* db = nullptr;
        if (sqlite3_open(DatabaseFile().c_str(), &db) != SQLITE_OK) return -1;
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* insert = Prepare(db, "INSERT INTO kunden VALUES (?, ?, ?, ?, ?)");
        std::mt19937 random(99);
        int i = gRecords;
        started();
        int64_t n = 0;
        double end = Now() + gSeconds;
        while (Now() < end) {
          SqliteInsert(insert, RowOf(i++, random));
          ++n;
        }
        sqlite3_finalize(insert);
        sqlite3_close(db);
        return kAppendTag + n;
      });
}

// The concurrent phase runs once per system; its two figures are two
// benchmarks.
std::map<std::string, TConcurrent> gConcurrent;

void Concurrent(benchmark::State& state, bool engine, bool lookups) {
  for (auto _ : state) {
    const char* key = engine ? "engine" : "sqlite";
    if (!gConcurrent.count(key)) {
      if (engine && !gAppended) return state.SkipWithError("needs the appends first");
      if (!engine && !gSqliteFilled) return state.SkipWithError("needs the appends first");
      gConcurrent[key] = engine ? EngineConcurrent() : SqliteConcurrent();
    }
    const TConcurrent& r = gConcurrent[key];
    if (!r.ok) return state.SkipWithError("a station failed");
    Report(state, gSeconds, lookups ? r.lookups : r.appends);
  }
}

// ---- ZemSolve with a built-in call, against Lua ----
// SolveCall: ZemSolve of a text expression with a Choice on the cursor's
// record, token code made once by ZemTokenize; each of the first 1000 records
// (access order "Nummer") is solved in turn, --records solves in all. Lua's
// side: the same expression as a chunk loaded once, called with the same
// record's name, city and quantity, its text copied out as ZemSolve's is.

const char* const kSolveCall =
    "NAME + \" (\" + CITY[1, 3] + \"): \" + Choice(QUANTITY Div 250 + 1, \"klein\", \"mittel\", "
    "\"gross\")";
const char* const kLuaSolveCall = R"lua(
local name, city, quantity = ...
local k = quantity // 250 + 1
return name .. " (" .. city:sub(1, 3) .. "): " .. (k == 1 and "klein" or k == 2 and "mittel" or "gross")
)lua";

int SolveCallRecords() {
  return std::min(gRecords, 1000);
}

// The solves of record r (from 0) of the first SolveCallRecords().
int SolveCallsOf(int r) {
  int records = SolveCallRecords();
  return gRecords / records + (r < gRecords % records ? 1 : 0);
}

void CallLuaSolveCall(lua_State* L, int chunk, const TRow& row) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
  lua_pushlstring(L, row.name.data(), row.name.size());
  lua_pushlstring(L, row.city.data(), row.city.size());
  lua_pushinteger(L, lua_Integer(row.quantity));
  lua_call(L, 3, 1);
}

// Both sides must give the same texts before their times mean anything.
std::string SolveCallDiffers(int8_t c, const uint8_t* code, lua_State* L, int chunk) {
  if (ZemTableSetAccess(c, "Nummer", 0) != 0) return "access order";
  int32_t n = ZemTableFirst(c);
  for (int r = 0; r < SolveCallRecords(); ++r, n = ZemTableMoveBy(c, 1)) {
    if (n < 0) return "the table ends early";
    char dest[256];
    if (ZemSolve(c, dest, code, sizeof dest - 1, 0) != 0) return "ZemSolve failed" + LastError();
    CallLuaSolveCall(L, chunk, Rows()[size_t(r)]);
    std::string theirs = lua_tostring(L, -1);
    lua_pop(L, 1);
    if (theirs != dest) return "record " + std::to_string(r + 1) + ": " + dest + " / " + theirs;
  }
  return "";
}

lua_State* LuaSolveCallState(int& chunk) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  chunk = luaL_loadstring(L, kLuaSolveCall) == LUA_OK ? luaL_ref(L, LUA_REGISTRYINDEX) : 0;
  return L;
}

void EngineSolveCall(benchmark::State& state) {
  for (auto _ : state) {
    if (!EngineFilled(state, Mode::kExclusive)) return;
    uint8_t code[256] = {};
    if (ZemTokenize(gCursor, code, kSolveCall) != 0)
      return state.SkipWithError(("the expression does not tokenize" + LastError()).c_str());
    int chunk = 0;
    lua_State* L = LuaSolveCallState(chunk);
    std::string differs = chunk ? SolveCallDiffers(gCursor, code, L, chunk) : "Lua chunk";
    lua_close(L);
    if (!differs.empty()) return state.SkipWithError(("results differ: " + differs).c_str());
    char dest[256];
    size_t total = 0;
    double seconds = 0;
    int32_t n = ZemTableFirst(gCursor);
    for (int r = 0; r < SolveCallRecords(); ++r, n = ZemTableMoveBy(gCursor, 1)) {
      if (n < 0) return state.SkipWithError("the table ends early");
      double start = Now();
      for (int i = SolveCallsOf(r); i > 0; --i) {
        if (ZemSolve(gCursor, dest, code, sizeof dest - 1, 0) != 0)
          return state.SkipWithError("ZemSolve failed");
        total += std::strlen(dest);
      }
      seconds += Now() - start;
    }
    benchmark::DoNotOptimize(total);
    Report(state, seconds, gRecords);
  }
}

void LuaSolveCall(benchmark::State& state) {
  for (auto _ : state) {
    int chunk = 0;
    lua_State* L = LuaSolveCallState(chunk);
    if (!chunk) {
      lua_close(L);
      return state.SkipWithError("Lua chunk does not load");
    }
    char dest[256];
    size_t total = 0;
    double start = Now();
    for (int r = 0; r < SolveCallRecords(); ++r) {
      const TRow& row = Rows()[size_t(r)];
      for (int i = SolveCallsOf(r); i > 0; --i) {
        CallLuaSolveCall(L, chunk, row);
        size_t length = 0;
        const char* s = lua_tolstring(L, -1, &length);
        length = std::min(length, sizeof dest - 1);
        std::memcpy(dest, s, length);
        dest[length] = 0;
        total += length;
        lua_pop(L, 1);
      }
    }
    double seconds = Now() - start;
    benchmark::DoNotOptimize(total);
    lua_close(L);
    Report(state, seconds, gRecords);
  }
}

// ---- registration ----

struct TPair {
  std::string engine, peer;
  double target;  // the speed the engine should reach
};

std::vector<TPair> Register() {
  auto add = [](const std::string& name, auto&& fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kNanosecond);
  };
  add("Engine/Exclusive/Append", EngineAppends);
  add("SQLite/Exclusive/Append", [](benchmark::State& s) { SqliteAppends(s, false); });
  add("Engine/Exclusive/Lookup", [](benchmark::State& s) { EngineLookups(s, Mode::kExclusive); });
  add("SQLite/Exclusive/Lookup", [](benchmark::State& s) { SqliteLookups(s, true); });
  add("SQLite/EqualMemory/Append", [](benchmark::State& s) { SqliteAppends(s, true); });
  add("SQLite/EqualMemory/Lookup", [](benchmark::State& s) { SqliteLookups(s, true, true); });
  add("Engine/Exclusive/ScanLoop",
      [](benchmark::State& s) { EngineScanLoop(s, Mode::kExclusive, false); });
  add("Engine/Exclusive/ScanLoop2",
      [](benchmark::State& s) { EngineScanLoop(s, Mode::kExclusive, true); });
  add("Engine/Exclusive/ScanMark",
      [](benchmark::State& s) { EngineScanMark(s, Mode::kExclusive); });
  add("SQLite/Exclusive/Scan", [](benchmark::State& s) { SqliteScan(s, true); });
  add("Engine/Shared/Lookup", [](benchmark::State& s) { EngineLookups(s, Mode::kShared); });
  add("SQLite/Normal/Lookup", [](benchmark::State& s) { SqliteLookups(s, false); });
  add("Engine/Shared/ScanLoop",
      [](benchmark::State& s) { EngineScanLoop(s, Mode::kShared, false); });
  add("Engine/Shared/ScanLoop2",
      [](benchmark::State& s) { EngineScanLoop(s, Mode::kShared, true); });
  add("Engine/Shared/ScanMark", [](benchmark::State& s) { EngineScanMark(s, Mode::kShared); });
  add("SQLite/Normal/Scan", [](benchmark::State& s) { SqliteScan(s, false); });
  add("Engine/Shared/MemoRead", [](benchmark::State& s) { EngineNotesRead(s, false); });
  add("SQLite/Normal/MemoRead", [](benchmark::State& s) { SqliteNotesRead(s, false); });
  add("Engine/Shared/PictureRead", [](benchmark::State& s) { EngineNotesRead(s, true); });
  add("SQLite/Normal/PictureRead", [](benchmark::State& s) { SqliteNotesRead(s, true); });
  add("Engine/Concurrent/Lookup", [](benchmark::State& s) { Concurrent(s, true, true); });
  add("Engine/Concurrent/WriterAppend", [](benchmark::State& s) { Concurrent(s, true, false); });
  add("SQLite/WAL/Lookup", [](benchmark::State& s) { Concurrent(s, false, true); });
  add("SQLite/WAL/WriterAppend", [](benchmark::State& s) { Concurrent(s, false, false); });
  add("Engine/Exclusive/SolveCall", EngineSolveCall);
  add("Lua/SolveCall", LuaSolveCall);
  return {{"Engine/Exclusive/Append", "SQLite/Exclusive/Append", 1.2},
          {"Engine/Exclusive/Lookup", "SQLite/Exclusive/Lookup", 1.5},
          {"Engine/Exclusive/Append", "SQLite/EqualMemory/Append", 1.0},
          {"Engine/Exclusive/Lookup", "SQLite/EqualMemory/Lookup", 1.5},
          {"Engine/Exclusive/ScanLoop", "SQLite/Exclusive/Scan", 1.0},
          {"Engine/Exclusive/ScanLoop2", "SQLite/Exclusive/Scan", 1.0},
          {"Engine/Exclusive/ScanMark", "SQLite/Exclusive/Scan", 1.0},
          {"Engine/Shared/Lookup", "SQLite/Normal/Lookup", 2.0},
          {"Engine/Shared/ScanLoop", "SQLite/Normal/Scan", 0},
          {"Engine/Shared/ScanLoop2", "SQLite/Normal/Scan", 1.0},
          {"Engine/Shared/ScanMark", "SQLite/Normal/Scan", 0},
          {"Engine/Shared/MemoRead", "SQLite/Normal/MemoRead", 0.025},
          {"Engine/Shared/PictureRead", "SQLite/Normal/PictureRead", 0.025},
          {"Engine/Concurrent/Lookup", "SQLite/WAL/Lookup", 1.0},
          {"Engine/Concurrent/WriterAppend", "SQLite/WAL/WriterAppend", 1.0},
          {"Engine/Exclusive/SolveCall", "Lua/SolveCall", 0.5}};
}

// The speeds as the targets count them: SQLite's time per item divided by
// the engine's.
class SpeedReporter : public zem::bench::RatioReporter {
 public:
  SpeedReporter(std::vector<TPair> pairs)
      : RatioReporter(Ratios(pairs), true), pairs_(std::move(pairs)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred) times_[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    RatioReporter::Finalize();
    std::printf("\n%-40s %10s %8s\n", "speed (SQLite's time / engine's)", "speed", "target");
    for (const TPair& p : pairs_) {
      auto e = times_.find(p.engine), s = times_.find(p.peer);
      if (e == times_.end() || s == times_.end() || e->second <= 0) continue;
      double speed = s->second / e->second;
      // The engine's figures against SQLite given the engine's memory.
      std::string name = p.engine;
      if (p.peer.find("/EqualMemory/") != std::string::npos) name += " (equal memory)";
      // Targets below 0.1 (work the engine does under more locks than its
      // peer) with three decimals.
      if (p.target > 0)
        std::printf("%-40s %9.2fx %7.*fx%s\n", name.c_str(), speed, p.target < 0.1 ? 3 : 1,
                    p.target, speed >= p.target ? "" : "  (below)");
      else
        std::printf("%-40s %9.2fx %8s\n", name.c_str(), speed, "-");
    }
    PrintMemory();
  }

  static void PrintMemory() {
    if (gEngineBaseKb < 0) return;
    std::printf("\nresident memory (peak growth, KB)\n");
    std::printf("%-40s %10lld\n", "engine (its phases together)", (long long)gEnginePeakKb);
    std::printf("%-40s %10lld\n", "engine index cache bound", (long long)gEngineIndexCacheKb);
    for (const auto& [phase, kb] : gSqliteGrowthKb)
      std::printf("%-40s %10lld\n", ("SQLite " + phase).c_str(), (long long)kb);
    if (gEqualFilled)
      std::printf("SQLite's equal-memory page cache: PRAGMA cache_size=-%lld\n",
                  (long long)EqualMemoryKb());
  }

 private:
  static std::vector<zem::bench::TRatioPair> Ratios(const std::vector<TPair>& pairs) {
    std::vector<zem::bench::TRatioPair> out;
    for (const TPair& p : pairs) out.push_back({p.engine, p.peer});
    return out;
  }
  std::vector<TPair> pairs_;
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  gRecords = zem::bench::ReadRecordCount(argc, argv, gRecords);
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0)
      gSeconds = std::max(std::atof(argv[i] + 10), 0.5);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  char pattern[] = "/tmp/zem_exports_bench_XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  gDir = pattern;
  std::printf("records: %d, lookups: %zu, concurrent phase: %.1f s with %d readers\n", gRecords,
              Lookups().size(), gSeconds, kReaders);
  ExpectedMatches();  // the rows, made before any phase measures its memory
  SpeedReporter reporter(Register());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ZemRltnCloseAll();
  if (gDb) sqlite3_close(gDb);
  std::filesystem::remove_all(gDir);
  return 0;
}
