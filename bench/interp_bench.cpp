// The statement interpreter against Lua 5.4 on the same loop in the same run.
// The engine's side: a program compiled once by the statement compiler and
// run from its first statement; Lua's side: the same loop loaded once as a
// chunk and called through the C API. Both count with doubles.
//
// The program, in the macro language:
//   s := 0
//   i := 0
//   WHILE i < 10000000
//   s := s + i*2 + 17
//   i := i + 1
//   END
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdio>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/language/compiler.h"
#include "engine/language/interp.h"
#include "engine/language/jobsource.h"
#include "engine/language/zemvars.h"
#include "ratio_reporter.h"

namespace {

constexpr double kLoops = 1e7;

const char* const kProgram[] = {"s := 0", "i := 0", "WHILE i < 10000000", "s := s + i*2 + 17",
                                "i := i + 1", "END"};

const char* const kLuaChunk = R"(
local s, i = 0.0, 0.0
while i < 10000000 do
  s = s + i*2 + 17
  i = i + 1
end
return s
)";

// Compiles the program into the engine's code buffer; false on an error.
bool CompileProgram() {
  static bool done = false, ok = false;
  if (done) return ok;
  done = true;
  zem::ResetEngineContext();
  int pos = 1;
  zem::DeclareVariables(zem::ShortStr("s, i: REAL"), pos, 0, false);
  zem::TLineNode* lines = nullptr;
  for (const char* l : kProgram) zem::AppendLineNode(lines, l, zem::kLineEndHard);
  zem::InitCompiler();
  zem::SetProgramMode(true);
  ok = zem::CompileLines(lines, false, false) == 0;
  // The code keeps no pointer into the lines once compiled for a program.
  zem::Ctx().jobSource.sourceLines = nullptr;
  zem::FreeLineList(lines);
  return ok;
}

double EngineSum() {
  zem::Ctx().hostProcs.sideEffectsAllowed = 1;
  uint8_t result[256] = {};
  zem::RunCode(1, result, 0);
  zem::TVarValue v;
  zem::ReadVariableValue(zem::FindVariable(zem::ShortStr("s")), zem::kRunMode, v);
  return v.number;
}

double LuaSum(lua_State* L, int chunk) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
  lua_call(L, 0, 1);
  double s = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return s;
}

void Engine(benchmark::State& state) {
  if (!CompileProgram()) state.SkipWithError("the program does not compile");
  double s = 0;
  for (auto _ : state) s = EngineSum();
  benchmark::DoNotOptimize(s);
}

void Lua(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, kLuaChunk) != LUA_OK) state.SkipWithError("Lua chunk does not load");
  int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  double s = 0;
  for (auto _ : state) s = LuaSum(L, chunk);
  benchmark::DoNotOptimize(s);
  lua_close(L);
}

// Both sides must reach the same sum before their times mean anything.
bool SameResults() {
  if (!CompileProgram()) return false;
  double ours = EngineSum();
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_loadstring(L, kLuaChunk);
  int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  double theirs = LuaSum(L, chunk);
  lua_close(L);
  if (ours != theirs) std::printf("engine %.17g, Lua %.17g\n", ours, theirs);
  return ours == theirs;
}

}  // namespace

BENCHMARK(Engine)->Name("Loop/engine")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Lua)->Name("Loop/lua")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!SameResults()) {
    std::printf("the two sides disagree; no figures\n");
    return 1;
  }
  std::printf("%.0f loop rounds on each side\n", kLoops);
  std::vector<zem::bench::TRatioPair> pairs{{"Loop/engine", "Loop/lua"}};
  zem::bench::RatioReporter reporter(pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
