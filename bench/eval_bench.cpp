// The expression evaluator against Lua 5.4 on the same expression and the same
// values in the same run. The engine's side: one expression in token code,
// evaluated 10^6 times over the records of a fixture table (each record's
// image put into the relation's record buffer in turn); it reads three fields,
// multiplies, divides with Div, adds, picks one of three texts with Choice and
// joins texts. Lua's side: the same expression loaded once as a chunk and
// called 10^6 times through the C API with the same records' values.
//
// The expression, in the macro language:
//   Name + ": " + Choice(Menge * Preis Div 100 + 1, "klein", "mittel", "gross")
//
// ZemSolve: token code made once by ZemTokenize on a cursor of the same
// table, solved 10^6 times through the export on the cursor's record (each
// record's image put into the cursor's record buffer in turn) into a host's
// text buffer; once a number (Menge * Preis Div 100 + 1, written with two
// decimals) and once a text (Name + " (" + Name[1, 3] + ")"). Lua's side: the
// same expressions as chunks called through the C API, the number turned into
// its text by Lua.
//
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/frame.h"
#include "engine/context.h"
#include "engine/language/tokenizer.h"
#include "engine/language/zem02.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "ratio_reporter.h"
#include "storage/records_tables.h"
#include "zemcore.h"

namespace {

using zem::ShortStr;
namespace fs = std::filesystem;

constexpr int kRecords = 1000;
constexpr int kEvaluations = 1000000;

const char* const kNames[] = {"Schraube", "Mutter", "Scheibe", "Duebel", "Nagel",
                              "Haken",    "Winkel", "Bolzen",  "Niete",  "Feder"};

const char* const kExpression =
    "Name + \": \" + Choice(Menge * Preis Div 100 + 1, \"klein\", \"mittel\", \"gross\")";

struct TFixture {
  fs::path dir;
  int h = 0;
  std::vector<std::vector<uint8_t>> images;
  std::vector<std::string> names;
  std::vector<int> menge;
  std::vector<double> preis;
  ShortStr code;
};

TFixture& Fixture() {
  static TFixture f;
  if (f.h) return f;
  zem::ResetEngineContext();
  f.dir = fs::temp_directory_path() / ("zem-eval-bench-" + std::to_string(::getpid()));
  fs::create_directories(f.dir);
  auto layout = zem::testing::MakeTable(2, {{"Nr", zem::kFieldAutoNumber, 3, 8},
                                            {"Name", zem::kFieldString, 20, 20},
                                            {"Menge", zem::kFieldInteger, 1, 6},
                                            {"Preis", zem::kFieldFloat, 7, 0x92}});
  layout->hasAutoNumber = 1;
  layout->autoNumberField = 1;
  layout->autoNumberCounter = 1;
  zem::SetKeyPart(layout->idKeyDescription.data(), 1, {2, 21, zem::kFieldString});
  std::string path = (f.dir / "ARTIKEL.DAT").string();
  zem::testing::CreateTestTable(*layout, path);
  int16_t error = 0;
  f.h = zem::testing::OpenTestTable(path, error);
  for (int i = 0; i < kRecords; ++i) {
    zem::ClearRecordBuffer(f.h);
    std::string name = std::string(kNames[i % 10]) + " " + std::to_string(i);
    int menge = 1 + (i * 7) % 50;
    double preis = 0.25 + (i % 40) * 1.5;
    zem::testing::PutText(f.h, 2, name);
    zem::testing::PutNumber(f.h, 3, menge);
    zem::testing::PutNumber(f.h, 4, preis);
    zem::AssignAutoNumber(f.h);
    zem::AppendRelationRecord(f.h, true, 0);
    f.images.push_back(zem::Relation(f.h)->recordBuffer);
    f.names.push_back(name);
    f.menge.push_back(menge);
    f.preis.push_back(preis);
  }
  zem::SetPrimaryRelation(f.h);
  f.code = ShortStr(kExpression);
  zem::TRelationMask mask = 0;
  if (zem::TokenizeExpression(f.code, mask) != 0) std::printf("the expression does not tokenize\n");
  return f;
}

void Engine(benchmark::State& state) {
  TFixture& f = Fixture();
  zem::TZemTable& t = *zem::Relation(f.h);
  size_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < kEvaluations; ++i) {
      const std::vector<uint8_t>& image = f.images[size_t(i % kRecords)];
      std::memcpy(t.recordBuffer.data(), image.data(), image.size());
      int32_t kind = 0;
      if (zem::EvaluateTokenCode(f.code, kind) != 0) state.SkipWithError("evaluation failed");
      total += zem::SharedResultValue()[0];
    }
  }
  benchmark::DoNotOptimize(total);
}

const char* kLuaChunk = R"(
local name, menge, preis = ...
local k = math.floor(menge * preis + 0.5) // 100 + 1
local size
if k == 1 then size = "klein" elseif k == 2 then size = "mittel" else size = "gross" end
return name .. ": " .. size
)";

void Lua(benchmark::State& state) {
  TFixture& f = Fixture();
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, kLuaChunk) != LUA_OK) state.SkipWithError("Lua chunk does not load");
  int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  size_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < kEvaluations; ++i) {
      size_t r = size_t(i % kRecords);
      lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
      lua_pushlstring(L, f.names[r].data(), f.names[r].size());
      lua_pushinteger(L, f.menge[r]);
      lua_pushnumber(L, f.preis[r]);
      lua_call(L, 3, 1);
      size_t length = 0;
      lua_tolstring(L, -1, &length);
      total += length;
      lua_pop(L, 1);
    }
  }
  benchmark::DoNotOptimize(total);
  lua_close(L);
}

// ZemSolve --------------------------------------------------------------------------------

const char* const kSolveNumber = "Menge * Preis Div 100 + 1";
const char* const kSolveText = "Name + \" (\" + Name[1, 3] + \")\"";
const char* const kLuaSolveNumber = R"lua(
local menge, preis = ...
return string.format("%.2f", math.floor(menge * preis + 0.5) // 100 + 1)
)lua";
const char* const kLuaSolveText = R"lua(
local name = ...
return name .. " (" .. name:sub(1, 3) .. ")"
)lua";

// A cursor on the fixture's table, opened through the exports.
int SolveCursor() {
  static int cursor = 0;
  if (cursor) return cursor;
  TFixture& f = Fixture();
  cursor = ZemTableCreate(int8_t(f.h));
  if (cursor <= 0 || ZemTableFirst(int8_t(cursor)) < 0) std::printf("no cursor\n");
  return cursor;
}

void Solve(benchmark::State& state, bool text) {
  TFixture& f = Fixture();
  int c = SolveCursor();
  uint8_t code[256] = {};
  if (ZemTokenize(int8_t(c), code, text ? kSolveText : kSolveNumber) != 0)
    state.SkipWithError("the expression does not tokenize");
  std::vector<uint8_t>& buffer = zem::CursorOf(c)->recordBuffer;
  char dest[256];
  size_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < kEvaluations; ++i) {
      const std::vector<uint8_t>& image = f.images[size_t(i % kRecords)];
      std::memcpy(buffer.data(), image.data(), image.size());
      if (ZemSolve(int8_t(c), dest, code, sizeof dest, 2) != 0) state.SkipWithError("ZemSolve");
      total += std::strlen(dest);
    }
  }
  benchmark::DoNotOptimize(total);
}

// Runs the Lua form of the solve on record r's values; the result is left
// on the stack.
void CallLuaSolve(lua_State* L, int chunk, bool text, const TFixture& f, size_t r) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
  if (text) {
    lua_pushlstring(L, f.names[r].data(), f.names[r].size());
    lua_call(L, 1, 1);
  } else {
    lua_pushinteger(L, f.menge[r]);
    lua_pushnumber(L, f.preis[r]);
    lua_call(L, 2, 1);
  }
}

void LuaSolve(benchmark::State& state, bool text) {
  TFixture& f = Fixture();
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, text ? kLuaSolveText : kLuaSolveNumber) != LUA_OK)
    state.SkipWithError("Lua chunk does not load");
  int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  char dest[256];
  size_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < kEvaluations; ++i) {
      size_t r = size_t(i % kRecords);
      CallLuaSolve(L, chunk, text, f, r);
      size_t length = 0;
      const char* s = lua_tolstring(L, -1, &length);
      length = std::min(length, sizeof dest - 1);
      std::memcpy(dest, s, length);
      dest[length] = 0;
      total += length;
      lua_pop(L, 1);
    }
  }
  benchmark::DoNotOptimize(total);
  lua_close(L);
}

// ZemSolve writes numbers with a decimal comma.
bool SameSolveResults() {
  TFixture& f = Fixture();
  int c = SolveCursor();
  bool same = true;
  for (bool text : {false, true}) {
    uint8_t code[256] = {};
    if (ZemTokenize(int8_t(c), code, text ? kSolveText : kSolveNumber) != 0) return false;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_loadstring(L, text ? kLuaSolveText : kLuaSolveNumber);
    int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    for (size_t r = 0; r < size_t(kRecords) && same; ++r) {
      std::memcpy(zem::CursorOf(c)->recordBuffer.data(), f.images[r].data(), f.images[r].size());
      char dest[256];
      same = ZemSolve(int8_t(c), dest, code, sizeof dest, 2) == 0;
      CallLuaSolve(L, chunk, text, f, r);
      std::string theirs = lua_tostring(L, -1);
      if (!text) std::replace(theirs.begin(), theirs.end(), '.', ',');
      same = same && theirs == dest;
      if (!same) std::printf("record %zu: %s / %s\n", r, dest, theirs.c_str());
      lua_pop(L, 1);
    }
    lua_close(L);
  }
  return same;
}

// Both sides must give the same texts before their times mean anything.
bool SameResults() {
  TFixture& f = Fixture();
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_loadstring(L, kLuaChunk);
  int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  zem::TZemTable& t = *zem::Relation(f.h);
  bool same = true;
  for (size_t r = 0; r < size_t(kRecords) && same; ++r) {
    std::memcpy(t.recordBuffer.data(), f.images[r].data(), f.images[r].size());
    int32_t kind = 0;
    same = zem::EvaluateTokenCode(f.code, kind) == 0;
    std::string ours = zem::ValueText(zem::SharedResultValue()).str();
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
    lua_pushlstring(L, f.names[r].data(), f.names[r].size());
    lua_pushinteger(L, f.menge[r]);
    lua_pushnumber(L, f.preis[r]);
    lua_call(L, 3, 1);
    same = same && ours == lua_tostring(L, -1);
    if (!same) std::printf("record %zu: %s / %s\n", r, ours.c_str(), lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
  return same;
}

}  // namespace

BENCHMARK(Engine)->Name("Eval/engine")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Lua)->Name("Eval/lua")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Solve, number, false)
    ->Name("Solve/number/engine")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LuaSolve, number, false)
    ->Name("Solve/number/lua")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Solve, text, true)
    ->Name("Solve/text/engine")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LuaSolve, text, true)
    ->Name("Solve/text/lua")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!SameResults() || !SameSolveResults()) {
    std::printf("the two sides disagree; no figures\n");
    return 1;
  }
  std::printf("%d evaluations over %d records on each side\n", kEvaluations, kRecords);
  std::vector<zem::bench::TRatioPair> pairs{{"Eval/engine", "Eval/lua"},
                                            {"Solve/number/engine", "Solve/number/lua"},
                                            {"Solve/text/engine", "Solve/text/lua"}};
  zem::bench::RatioReporter reporter(pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  zem::CloseRelationsFrom(1);
  std::error_code ec;
  fs::remove_all(Fixture().dir, ec);
  benchmark::Shutdown();
  return 0;
}
