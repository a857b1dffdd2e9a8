// The profile reader: an INI file from the input, every section and key read;
// a value written into it reads back, and the keys of the other sections keep
// their values.
#include "platform/profile.h"

#include <cstdlib>
#include <iostream>
#include <map>

#include "fuzz/fuzz_support.h"

using namespace zem::fuzz;
namespace pf = zem::platform;

namespace {

// Maps section and key, joined by a line feed, to the text read for them. A section named twice in
// the file, like [A] in the handmade seed, yields the same map keys again, so it leaves one entry
// per key.
std::map<std::string, std::string> ReadAll(const std::string& file, const std::string& skip) {
  std::map<std::string, std::string> out;
  for (const std::string& section : pf::GetPrivateProfileSectionNames(file)) {
    // Compared by the profile code's own rule for equal names, not byte by byte, so other
    // spellings it takes for the skipped section are left out too.
    if (pf::ProfileNamesEqual(section, skip)) continue;
    for (const std::string& key : pf::GetPrivateProfileKeyNames(section, file)) {
      out[section + "\n" + key] = pf::GetPrivateProfileString(section, key, "?", file);
      // The number is dropped; the call only runs the integer conversion over the same input.
      pf::GetPrivateProfileInt(section, key, -1, file);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file = ScratchDir() + "fuzz.ini";
  WriteFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
  // "Neu" is left out of both readings, since an input may already hold that section and the write
  // below may change it.
  auto before = ReadAll(file, "Neu");
  if (!pf::WritePrivateProfileString("Neu", "Wert", "42 Stück", file)) return 0;
  if (pf::GetPrivateProfileString("Neu", "Wert", "", file) != "42 Stück") {
    std::cerr << "a written value does not read back\n";
    std::abort();
  }
  if (ReadAll(file, "Neu") != before) {
    std::cerr << "writing one key changed the others\n";
    std::abort();
  }
  // Key before section, so that the key deletion still finds the section written above.
  pf::DeletePrivateProfileKey("Neu", "Wert", file);
  pf::DeletePrivateProfileSection("Neu", file);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  std::string file = ScratchDir() + "seed.ini";
  pf::WritePrivateProfileString("Fenster", "Breite", "640", file);
  pf::WritePrivateProfileString("Fenster", "Titel", "\"Kunden \xFC\"", file);
  pf::WritePrivateProfileString("Drucker", "Name", " Laser ", file);
  // One below the smallest 32-bit integer, -2147483648, under a section name that differs from
  // "Fenster" only in case.
  pf::WritePrivateProfileString("fenster", "Hoehe", "-2147483649", file);
  seeds.AddFile("written", file);
  seeds.Add("handmade", "; Kommentar\r\n[A]\r\nx = 1\r\n\r\n[ B ]\ny='2'\nstray\n[A]\nx=3\n");
}
