// Program and job sources: the input's first byte chooses program or job
// mode and whether the code is for a file; the rest are the lines. Over two
// relations held in memory, every source that compiles must give well-formed
// code: ops follow one another to the end, every jump, sub-level end,
// section and procedure entry lands on an op. Nothing may read or write
// outside a buffer, whatever compiles or fails.
#include "engine/language/compiler.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/context.h"
#include "engine/language/hostprocs.h"
#include "engine/language/jobsource.h"
#include "engine/storage/linktree.h"
#include "fuzz/fuzz_support.h"
#include "language/stmt_disasm.h"
#include "storage/table_builders.h"

using namespace zem;
using namespace zem::fuzz;

namespace {

int Open(const char* file, std::initializer_list<testing::FieldSpec> fields) {
  auto t = testing::MakeTable(2, fields);
  t->fileName = ShortStr(file);
  int h = AddOpenRelation(std::move(t));
  BuildFieldNameHash(h);
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 20000) return 0;
  ResetEngineContext();
  int kunden = Open("KUNDEN.DAT", {{"Nr", kFieldAutoNumber, 3, 8},
                                   {"Name", kFieldString, 20, 20},
                                   {"Ort", kFieldString, 20, 20}});
  int auftrag = Open("AUFTRAG.DAT", {{"Kunde", kFieldLink, 3, 10}, {"Betrag", kFieldFloat, 7, 10}});
  Relation(auftrag)->Field(1).name[36] = uint8_t(kunden);
  (void)SetPrimaryAndBuildLinks(kunden);

  TLineNode* lines = nullptr;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    AppendLineNode(lines, line, end == std::string_view::npos ? kLineEndNone : kLineEndHard);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  InitCompiler();
  DefineDefaultFonts();
  SetProgramMode(data[0] & 1);
  ClearCompilerError();
  if (CompileLines(lines, false, (data[0] & 2) != 0) == 0) {
    std::string wrong = testing::CheckStatementCode(testing::CurrentCode());
    if (!wrong.empty()) {
      std::fprintf(stderr, "%s\n%s", wrong.c_str(), testing::Disassemble().c_str());
      std::abort();
    }
  }
  FreeLineList(lines);
  DropOpenRelationsFrom(1);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  seeds.Add("program",
            std::string("\x01") +
                "LET x = 0\r\nIF x = 1\r\nx := 1\r\nELSIF Name = 'a'\r\nx := 2\r\nELSE\r\n"
                "x := 3; x := 4\r\nEND\r\nWHILE x < 10\r\nx := x + 1\r\nEND\r\nREPEAT\r\n"
                "x := x - 1\r\nUNTIL x = 0\r\n? x = 1 / EXIT\r\n");
  seeds.Add("procedures",
            std::string("\x03") +
                "CONST Pi = 3.25;\r\nCONST D = 24.12.2024;\r\nCONST T = 'a \"b\" c';\r\n"
                "PROCEDURE P(a: REAL): REAL\r\nVARDEF b: REAL\r\nLET b = a * Pi\r\n"
                "RETURN b\r\nENDPROC\r\nDEF e = Ort + Name\r\nSOLVE _\"x := 1\"\r\n"
                "PRIMTABLEIS AUFTRAG.DAT\r\nRELATION AUFTRAG.DAT\r\nSELECTION Betrag > 1\r\n");
  seeds.Add("job",
            std::string("\x00", 1) +
                ".REPORT\r\n.PROLOG\r\nAnfang $$ $(1 + 2)\r\n.HEADER\r\nKopf\r\n.FOOTER\r\n"
                "Fuss\r\n.GROUP Ort\r\n.DATA\r\n$Name\r\n?Ort = 'x'/Text\r\n"
                ".SUB AUFTRAG.Betrag > 10\r\n$AUFTRAG.Betrag\r\n.ENDSUB\r\n.EPILOG\r\nEnde\r\n");
  seeds.Add("dots",
            std::string("\x02") +
                ".MT 10, PO 5, AB 1\r\neins\r\nzwei\r\n.AB 0\r\n.HT 1\r\n<b>x</b> <h1>y</>\r\n"
                ".FONT k = Arial, 10, b\r\n.SETFONT k\r\nKunde $Name\r\n.SORTBY !Name\r\n");
}
