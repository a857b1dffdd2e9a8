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
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/language/zem02.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/language/tokenizer.h"
#include "ratio_reporter.h"
#include "storage/records_tables.h"

namespace {

using zem::ShortStr;
namespace fs = std::filesystem;

constexpr int kRecords = 1000;
constexpr int kEvaluations = 1000000;

const char* const kNames[] = {"Schraube", "Mutter", "Scheibe", "Duebel", "Nagel",
                              "Haken",    "Winkel", "Bolzen",  "Niete", "Feder"};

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

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!SameResults()) {
    std::printf("the two sides disagree; no figures\n");
    return 1;
  }
  std::printf("%d evaluations over %d records on each side\n", kEvaluations, kRecords);
  std::vector<zem::bench::TRatioPair> pairs{{"Eval/engine", "Eval/lua"}};
  zem::bench::RatioReporter reporter(pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  zem::CloseRelationsFrom(1);
  std::error_code ec;
  fs::remove_all(Fixture().dir, ec);
  benchmark::Shutdown();
  return 0;
}
