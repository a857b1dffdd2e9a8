// Texts loaded as lines: a module source or a text file read line by line
// (LoadTextLines) and a text file read into a memo with its lines wrapped
// (LoadTextLinesWrapped), at the widths the engine asks for. Every line holds
// at most 255 characters, a wrapped line at most its width, and lines saved
// again load again.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "engine/base/linelist.h"
#include "engine/context.h"
#include "fuzz/fuzz_support.h"

using namespace zem;
using namespace zem::fuzz;

namespace {

struct Lines {
  TLineNode* list = nullptr;
  ~Lines() { FreeLineList(list); }
};

void Check(bool ok, const char* what) {
  if (ok) return;
  std::cerr << what << "\n";
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One engine for the run: a fresh one per input costs more than the read.
  static bool started = (ResetEngineContext(), true);
  (void)started;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string file = ScratchDir() + "TEXT.VEL";
  WriteFile(file, text);
  ShortStr name(file);
  // A module source (256) and a full-text file's lines.
  for (int width : {256, ShortStr::kMax, 80}) {
    Lines lines;
    if (LoadTextLines(name, lines.list, false, width) != 0) continue;
    for (const TLineNode* n = lines.list; n; n = n->next)
      Check(LineNodeText(n).size() <= size_t(ShortStr::kMax), "a line is longer than 255");
  }
  // A text file into a memo, wrapped at 200 and at a narrow width.
  for (int width : {200, 7}) {
    Lines lines;
    if (LoadTextLinesWrapped(name, lines.list, width == 200, width) != 0) continue;
    for (const TLineNode* n = lines.list; n; n = n->next)
      Check(LineNodeText(n).size() <= size_t(width), "a wrapped line is longer than its width");
    std::string again = ScratchDir() + "AGAIN.TXT";
    if (SaveTextLines(ShortStr(again), lines.list, false) != 0) continue;
    Lines reloaded;
    if (LoadTextLinesWrapped(ShortStr(again), reloaded.list, false, width) != 0)
      Check(false, "saved lines do not load again");
  }
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  ResetEngineContext();
  TLineNode* lines = nullptr;
  AppendLineNode(lines, "PROCEDURE Haupt", kLineEndHard);
  AppendLineNode(lines, "  !x := \"M\xFCller\" + Str(1)", kLineEndHard);
  AppendLineNode(lines, "Ein langer Absatz, der umbrochen", kLineEndWrapped);
  AppendLineNode(lines, "wurde", kLineEndHard);
  AppendLineNode(lines, std::string(255, 'x'), kLineEndNone);
  AppendLineNode(lines, "ENDPROC", kLineEndNone);
  std::string file = ScratchDir() + "SEED.VEL";
  if (SaveTextLines(ShortStr(file), lines, false) != 0) std::abort();
  FreeLineList(lines);
  seeds.AddFile("saved", file);
  seeds.Add("mixed", "a\rb\nc\r\n\r\n" + std::string(600, 'y') + " z\n\x1A");
}
