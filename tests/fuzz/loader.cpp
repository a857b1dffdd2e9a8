// Compiled program files: the input is loaded as a ".PRG"/".DBJ" file. A file
// either loads whole or fails with its error, leaving the program loaded
// before it as it was; what loads is queried and unloaded again. Nothing may
// read or write outside a buffer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/base/stacklib.h"
#include "engine/context.h"
#include "engine/language/compiler.h"
#include "engine/language/interp.h"
#include "engine/language/progfile.h"
#include "engine/language/zemnames.h"
#include "engine/language/zemvars.h"
#include "fuzz/fuzz_support.h"

using namespace zem;
using namespace zem::fuzz;

namespace {

// The run of what loads ends at the host's break poll after a few polls.
int polls = 0;
uint8_t CountedBreakPoll() {
  return ++polls > 8 ? 1 : 0;
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 300000) return 0;
  ResetEngineContext();
  std::string path = ScratchDir() + "INPUT.PRG";
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  int16_t error = LoadProgram(ShortStr(path));
  Check(error == 0 || error == 2 || error == 29 || error == 99, "unexpected load error");
  if (error == 0) {
    Check(LoadDepth() == 1, "a load that succeeded left no level");
    Check(StatementCodeIsSound(CodeBytes(), CodeLength()), "loaded code is unsound");
    for (int n = 1; n <= ProgramProcedureCount() + 1; ++n) ProgramProcedureParams(n);
    polls = 0;
    Ctx().common.idle.PollBreak = &CountedBreakPoll;
    ++Ctx().interp.jobNesting;
    ExecuteJobBody();
    --Ctx().interp.jobNesting;
    UnloadProgram();
  }
  Check(LoadDepth() == 0, "the load depth changed");
  Check(StateStackTop() == nullptr, "the state stack kept an entry");
  ClearScratch();
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  struct {
    const char* name;
    const char* source;
  } sources[] = {
      {
          "program.mac",
          "VARDEF feld[3]: REAL\r\n"
          "DLLPROC Zaehle(VAR s : STRING) : INTEGER LIBRARY 'ext.so';\r\n"
          "PROCEDURE Summe(a: REAL; VAR t: STRING): REAL\r\n"
          "IF a > 1\r\nRETURN a\r\nELSE\r\nRETURN 2\r\nEND\r\n"
          "ENDPROC\r\n"
          "LET x = 0\r\nWHILE x < 10\r\nx := x + 1\r\nEND\r\n"
          "REPEAT\r\nx := x - 1\r\nUNTIL x = 0\r\n",
      },
      {"job.txt",
       ".PROLOG\r\n.LET n = 1\r\n.MT 10\r\n.HEADER\r\nKopf $n\r\n.FOOTER\r\nFuss\r\n"
       ".EPILOG\r\nEnde\r\n"},
  };
  for (auto& s : sources) {
    std::string file = ScratchDir() + s.name;
    WriteFile(file, s.source);
    ResetEngineContext();
    if (CompileProgramFile(0, ShortStr(file)) != 0) continue;
    std::string compiled(CompiledFileName(ShortStr(file)).view());
    seeds.AddFile(s.name, compiled);
  }
  ClearScratch();
}
