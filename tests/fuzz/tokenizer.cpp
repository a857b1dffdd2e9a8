// Expression texts: every input is tokenized; code that was made is rendered
// back to text and that text tokenized again. Nothing may read or write past
// a short string, and the code never grows past 255 bytes.
#include "engine/language/tokenizer.h"

#include <string>

#include "engine/context.h"
#include "engine/language/tokentext.h"
#include "fuzz/fuzz_support.h"

using namespace zem;
using namespace zem::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetEngineContext();
  ShortStr text(std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 255)));
  ShortStr code;
  int stop = 0;
  TRelationMask mask = 0;
  if (TokenizeText(text, code, stop, mask) == 0) {
    ShortStr rendered = RenderTokenCode(code, 1, 0);
    ShortStr again;
    TokenizeText(rendered, again, stop, mask);
  }
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  seeds.Add("arith", "1 + 2 * (3 - 4) / 5 Mod 3 Div 2;C2");
  seeds.Add("texts", "\"Müller\" + 'Köln' + Upper(\"abc\")");
  seeds.Add("choice", "Choice(2; \"a\"; \"b\"; \"c\")");
  seeds.Add("nloop", "NLoop(3; 1)");
  seeds.Add("vars", "{x := 5} x * 2 .. comment");
  seeds.Add("dates", "Today + 1 = Now");
}
