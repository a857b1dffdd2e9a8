// Parameter files read by "section.key" (GetPara's files): the file comes
// from the input, and every key its lines name is looked up, as are keys it
// does not have.
#include <string>

#include "engine/context.h"
#include "engine/storage/zemutils.h"
#include "fuzz/fuzz_support.h"
#include "platform/profile.h"

using namespace zem;
using namespace zem::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One engine for the run: a fresh one per input costs more than the read.
  static bool started = (ResetEngineContext(), true);
  (void)started;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string file = ScratchDir() + "PARAM.INI";
  WriteFile(file, text);
  ShortStr name(file);
  ParseParameterFile(name);
  // Each line's name before a "=" with the section before it, and a key of
  // the longest kind.
  std::string section;
  size_t start = 0, looked = 0;
  while (start < text.size() && looked < 200) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == text.npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.front() == '[') {
      section = std::string(line.substr(1, line.size() > 1 ? line.size() - 2 : 0));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == line.npos) continue;
    std::string key = (section.empty() ? "" : section + ".") + std::string(line.substr(0, eq));
    LookupParameterFile(name, ShortStr(key.substr(0, 255)));
    ++looked;
  }
  LookupParameterFile(name, ShortStr(std::string(255, 'k')));
  LookupParameterFile(name, ShortStr());
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  std::string file = ScratchDir() + "SEED.INI";
  namespace pf = zem::platform;
  pf::WritePrivateProfileString("Firma", "Name", "M\xFCller & S\xF6hne", file);
  pf::WritePrivateProfileString("Firma", "Ort", "  K\xF6ln ", file);
  pf::WritePrivateProfileString("Druck", "Kopien", "2", file);
  seeds.AddFile("written", file);
  seeds.Add("handmade", "ohne=Abschnitt\r\n[A]\r\n\tx = 1\r\n[]\r\n=leer\r\n[offen\r\ny\r\n");
}
