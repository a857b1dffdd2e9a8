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
//
// The text loop (x and t texts, t a constant text, n and i counters), the
// same statements on both sides and no number turned into text on either:
//   t := "er"
//   n := 0
//   i := 0
//   WHILE i < 1000000
//   x := LeftStr("Hamburg" + t, 3)
//   IF x = "Ham"
//   n := n + 1
//   END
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
constexpr double kTextLoops = 1e6;

struct TProgram {
  const char* declarations;
  std::vector<const char*> lines;
  const char* lua;
  const char* result;  // the variable compared
};

const TProgram kCounted{
    "s, i: REAL",
    {"s := 0", "i := 0", "WHILE i < 10000000", "s := s + i*2 + 17", "i := i + 1", "END"},
    R"(
local s, i = 0.0, 0.0
while i < 10000000 do
  s = s + i*2 + 17
  i = i + 1
end
return s
)",
    "s"};

const TProgram kText{
    "i, n: REAL; x, t: STRING",
    {"t := \"er\"", "n := 0", "i := 0", "WHILE i < 1000000", "x := LeftStr(\"Hamburg\" + t, 3)",
     "IF x = \"Ham\"", "n := n + 1", "END", "i := i + 1", "END"},
    R"(
local t, n, i, x = "er", 0.0, 0.0, ""
while i < 1000000 do
  x = string.sub("Hamburg" .. t, 1, 3)
  if x == "Ham" then n = n + 1 end
  i = i + 1
end
return n
)",
    "n"};

// Compiles the program into the engine's code buffer (unless it is there
// already); false on an error.
bool CompileProgram(const TProgram& program) {
  static const TProgram* compiled = nullptr;
  static bool ok = false;
  if (compiled == &program) return ok;
  compiled = &program;
  zem::ResetEngineContext();
  zem::ShortStr declarations(program.declarations);
  ok = true;
  int pos = 1;
  for (;;) {
    ok = ok && zem::DeclareVariables(declarations, pos, 0, false) == 0;
    while (pos <= declarations.len() && declarations.at(pos) == ' ') ++pos;
    if (!ok || pos > declarations.len() || declarations.at(pos) != ';') break;
    ++pos;
  }
  zem::TLineNode* lines = nullptr;
  for (const char* l : program.lines) zem::AppendLineNode(lines, l, zem::kLineEndHard);
  zem::InitCompiler();
  zem::SetProgramMode(true);
  ok = ok && zem::CompileLines(lines, false, false) == 0;
  // The code keeps no pointer into the lines once compiled for a program.
  zem::Ctx().jobSource.sourceLines = nullptr;
  zem::FreeLineList(lines);
  return ok;
}

// The program's result as text.
std::string EngineRun(const TProgram& program) {
  zem::Ctx().hostProcs.sideEffectsAllowed = 1;
  uint8_t result[256] = {};
  zem::RunCode(1, result, 0);
  zem::TVarValue v;
  zem::ReadVariableValue(zem::FindVariable(zem::ShortStr(program.result)), zem::kRunMode, v);
  if (v.kind == zem::kVarKindString) return v.text.str();
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v.number);
  return text;
}

std::string LuaRun(lua_State* L, int chunk) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
  lua_call(L, 0, 1);
  std::string out;
  if (lua_type(L, -1) == LUA_TSTRING) {
    out = lua_tostring(L, -1);
  } else {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", lua_tonumber(L, -1));
    out = text;
  }
  lua_pop(L, 1);
  return out;
}

void Engine(benchmark::State& state, const TProgram* program) {
  if (!CompileProgram(*program)) state.SkipWithError("the program does not compile");
  std::string s;
  for (auto _ : state) s = EngineRun(*program);
  benchmark::DoNotOptimize(s);
}

void Lua(benchmark::State& state, const TProgram* program) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, program->lua) != LUA_OK) state.SkipWithError("Lua chunk does not load");
  int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  std::string s;
  for (auto _ : state) s = LuaRun(L, chunk);
  benchmark::DoNotOptimize(s);
  lua_close(L);
}

// Both sides must reach the same result before their times mean anything.
bool SameResults(const TProgram& program) {
  if (!CompileProgram(program)) return false;
  std::string ours = EngineRun(program);
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_loadstring(L, program.lua);
  int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  std::string theirs = LuaRun(L, chunk);
  lua_close(L);
  if (ours != theirs) std::printf("engine %s, Lua %s\n", ours.c_str(), theirs.c_str());
  return ours == theirs;
}

}  // namespace

BENCHMARK_CAPTURE(Engine, counted, &kCounted)
    ->Name("Loop/engine")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lua, counted, &kCounted)
    ->Name("Loop/lua")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, text, &kText)
    ->Name("TextLoop/engine")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lua, text, &kText)
    ->Name("TextLoop/lua")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!SameResults(kCounted) || !SameResults(kText)) {
    std::printf("the two sides disagree; no figures\n");
    return 1;
  }
  std::printf("%.0f counted and %.0f text loop rounds on each side\n", kLoops, kTextLoops);
  std::vector<zem::bench::TRatioPair> pairs{{"Loop/engine", "Loop/lua"},
                                            {"TextLoop/engine", "TextLoop/lua"}};
  zem::bench::RatioReporter reporter(pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
