// Statement code as the interpreter meets it in a compiled file, taken as it
// stands (no loader check in front): the input's first byte chooses a
// program or a job run, the rest is the code. Over two relations held in
// memory the code runs with the job text layout printing through the
// engine's default host; a run that loops ends through the host's break poll.
// Whatever the bytes, nothing may read or write outside a buffer. Expression
// code the evaluator cannot run raises its assertion, which the job export
// turns into error 123 at the boundary.
#include "engine/language/interp.h"

#include <chrono>
#include <string>

#include "engine/base/common.h"
#include "engine/context.h"
#include "engine/language/compiler.h"
#include "engine/language/hostprocs.h"
#include "engine/language/jobsource.h"
#include "engine/storage/linktree.h"
#include "fuzz/fuzz_support.h"
#include "storage/table_builders.h"

using namespace zem;
using namespace zem::fuzz;

namespace {

std::chrono::steady_clock::time_point gStart;

int Open(const char* file, std::initializer_list<testing::FieldSpec> fields) {
  auto t = testing::MakeTable(2, fields);
  t->fileName = ShortStr(file);
  int h = AddOpenRelation(std::move(t));
  BuildFieldNameHash(h);
  return h;
}

void Prepare() {
  ResetEngineContext();
  int kunden = Open("KUNDEN.DAT", {{"Nr", kFieldAutoNumber, 3, 8},
                                   {"Name", kFieldString, 20, 20},
                                   {"Ort", kFieldString, 20, 20}});
  int auftrag = Open("AUFTRAG.DAT", {{"Kunde", kFieldLink, 3, 10}, {"Betrag", kFieldFloat, 7, 10}});
  Relation(auftrag)->Field(1).name[36] = uint8_t(kunden);
  (void)SetPrimaryAndBuildLinks(kunden);
}

// The code of a source compiled as the statement compiler makes it.
std::string Compiled(bool program, std::initializer_list<const char*> source) {
  Prepare();
  TLineNode* lines = nullptr;
  for (const char* l : source) AppendLineNode(lines, l, kLineEndHard);
  InitCompiler();
  DefineDefaultFonts();
  SetProgramMode(program);
  std::string code;
  if (CompileLines(lines, false, true) == 0)
    code.assign(reinterpret_cast<const char*>(CodeBytes()), size_t(CodeLength() - 1));
  FreeLineList(lines);
  DropOpenRelationsFrom(1);
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 20000) return 0;
  Prepare();
  InitCompiler();
  DefineDefaultFonts();
  bool program = data[0] & 1;
  SetProgramMode(program);
  CompilerState& c = Ctx().compiler;
  c.code.assign(data + 1, data + size);
  c.codeLength = int32_t(size);
  if (!program) Ctx().jobSource.sections[sec::kData] = 1;
  // A run that does not end by itself is broken off by the host.
  gStart = std::chrono::steady_clock::now();
  ZemIdleProcs idle{};
  idle.PollBreak = [] {
    return uint8_t(std::chrono::steady_clock::now() - gStart > std::chrono::milliseconds(30));
  };
  SetIdleProcs(&idle);
  ++Ctx().interp.jobNesting;
  try {
    ExecuteJobBody();
  } catch (const EAssertionFailed&) {
  }
  --Ctx().interp.jobNesting;
  ReleaseCode();
  DropOpenRelationsFrom(1);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  seeds.Add("program", "\x01" + Compiled(true, {"x := 0", "WHILE x < 10", "x := x + 1", "END",
                                                "PROCEDURE P(a: REAL): REAL", "RETURN a * 2",
                                                "ENDPROC", "y := P(x)", "SOLVE _\"x := 1\""}));
  seeds.Add("job", std::string(1, '\0') +
                       Compiled(false, {".REPORT", ".DATA", "Kunde $Name $(Ort:10)",
                                        ".SUB AUFTRAG.Betrag > 1", "$AUFTRAG.Betrag:8:2", ".ENDSUB",
                                        ".CP 2, HL 0, VL 2, EV"}));
}
