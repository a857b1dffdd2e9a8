// The module parser: any text either parses or fails with EParser; a module
// that parses is written back as text that parses to an equal module, and
// that text is written back unchanged.
#include "engine/language/vellpars.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "engine/base/stream.h"
#include "engine/context.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace zem;

// Text that is no module leaves here as EParser. The fuzz target catches it; MakeSeeds does not,
// so each of its sources has to parse.
std::unique_ptr<TVellModule> Parse(const std::string& source) {
  TMemoryStream s(source);
  TVellParser parser;
  // The parser gets only a pointer, so the stream has to live until ParseModule has returned.
  parser.input = &s;
  return parser.ParseModule();
}

std::string Write(const TVellModule& module) {
  TMemoryStream s;
  TVellParser parser;
  parser.WriteModule(s, module);
  return s.bytes;
}

// Everything a module holds, as text.
std::string Describe(const TVellModule& m) {
  // Two modules count as equal when these texts match, so a field left out here is a difference
  // the target cannot notice. An element kind without a branch below adds just its index, kind and
  // line ends.
  std::ostringstream out;
  for (int32_t i = 0; i < m.ElementCount(); ++i) {
    const TVellCommand* e = m.Element(i);
    out << "#" << i << " kind " << int(e->kind) << " ends " << e->lineEnds << ": ";
    if (auto* c = dynamic_cast<const TVellComment*>(e)) {
      // The brackets keep the split visible: the lines "a" and "b" give [a][b], a single line "ab"
      // gives [ab].
      for (const std::string& l : c->lines) out << "[" << l << "]";
    } else if (auto* d = dynamic_cast<const TVellDotCommand*>(e)) {
      for (int32_t k = 0; k < d->ItemCount(); ++k)
        out << "[" << DotItemName(d->Item(k)).str() << "=" << d->Item(k).value << "]";
    } else if (auto* u = dynamic_cast<const TVellUsesCommand*>(e)) {
      out << int(u->include) << " {" << u->keywordText.str() << "}";
      for (const std::string& n : u->names) out << "[" << n << "]";
    } else if (auto* k = dynamic_cast<const TVellConstCommand*>(e)) {
      out << "{" << k->keywordText.str() << "} " << k->name.str() << " = " << k->value.str();
    } else if (auto* p = dynamic_cast<const TVellProcedure*>(e)) {
      out << "{" << p->keywordText.str() << "} " << p->name.str() << " ext " << int(p->external)
          << " result " << p->resultType << " (";
      for (int32_t k = 0; k < p->ParamCount(); ++k) {
        TVellParam a = p->Param(k);
        out << ParamName(a).str() << " var " << int(a.isVar) << " type " << a.typeId << " dims";
        // The second bound keeps the index below kVellMaxDims whatever dimCount says.
        for (int32_t d2 = 0; d2 < a.dimCount && d2 < kVellMaxDims; ++d2) out << " " << a.dims[d2];
        out << "; ";
      }
      out << ") body [" << p->body.Text() << "] {" << p->body.closingText.str() << "}";
    }
    out << "\n";
  }
  return out.str();
}

// The abort is what makes the fuzzer record the input as a failure; both texts go to stderr first.
[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
  std::cerr << what << "\n--- first\n" << a << "\n--- second\n" << b << "\n";
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initializer runs on the first input only, so engine state carries over from one
  // input to the next.
  static bool once = (ResetEngineContext(), true);
  (void)once;
  std::string source(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<TVellModule> module;
  // Only EParser counts as a refusal. Any other exception leaves the target and ends the run as a
  // failure.
  try {
    module = Parse(source);
  } catch (const EParser&) {
    return 0;
  }
  std::string written = Write(*module);
  std::unique_ptr<TVellModule> again;
  try {
    again = Parse(written);
  } catch (const EParser& e) {
    // Fail does not return, so again is set wherever it is dereferenced below.
    Fail(("written text does not parse: " + std::string(e.what())).c_str(), source, written);
  }
  // Source and written text are not compared directly: the writer may lay a module out differently
  // as long as its content stays the same.
  if (Describe(*module) != Describe(*again))
    Fail("written text parses to another module", Describe(*module), Describe(*again));
  // From the first writing on the text has to be stable, so the second is compared byte for byte.
  std::string rewritten = Write(*again);
  if (rewritten != written) Fail("written text is not written back unchanged", written, rewritten);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  // Modules built through the writer from parsed sources of every element kind.
  const char* sources[] = {
      "USES Kunden, lib\\Druck.vel;\r\n\r\n..Summe zweier Zahlen\r\n..zweite Zeile\r\n"
      "PROCEDURE Summe(a: real; VAR b: string[]; c: number[3, 4]): real;\r\n"
      "\tx := a + 1; ..mit Tab\r\n  IF x >= 2 AND s <> \"%&{|\"\r\n    RETURN x\r\n  END\r\n"
      "\r\n  ENDPROC;\r\n\r\nCONST\t Max = 10;\r\nCONST\t Text = 'ENDPROC %';\r\n"
      ".EC 1, AK,BL 20\r\nprozedur Leer;\r\nendproz;\r\n"
      "DLLPROC Ext(a: integer): integer LIBRARY 'ext.dll';\r\nINCLUDE Teil;",
      "PROCEDURE f(VAR a, b: Object[7 8])\r\nENDPROC",
      ".A 1 PROCEDURE p; ENDPROC",
      "DLLPROC f;\r\n LIBRARY \"f.so\"\r\n",
      "CONST  x  =  1.2.3  ;\r\n.A CONST b = 1",
  };
  // Incremented before use, so the names run from module1 to module5.
  int i = 0;
  for (const char* s : sources) seeds.Add("module" + std::to_string(++i), Write(*Parse(s)));
}
