// Project files and project configuration files: arbitrary bytes read as a
// project file (without a password) and as the configuration file of a
// small project. What was read is written again, which reads back to the
// same bytes.
#include "runtime/shell/project.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/datasource/browsfmt.h"
#include "runtime/forms/multimask.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/shell/projcfg.h"

using namespace cvn;
using namespace zem::fuzz;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::cerr << what << "\n";
  std::abort();
}

std::string Stored(TZemProject& project) {
  TMemStream out(1024, 4096);
  project.Store(out);
  return Contents(out);
}

// Returns the project's own load result, where 0 means it was read. The stream is set back to its
// start because writing the bytes leaves it at their end.
int16_t Load(TZemProject& project, const std::string& bytes) {
  TMemStream in(1024, 1024);
  in.Write(bytes.data(), int32_t(bytes.size()));
  in.Seek(0);
  return project.Load(in, "", 0);
}

// Two families, each with a form, a report and a module.
void Fill(TZemProject& project) {
  // A configuration is read into a project that already has its families and objects, so the
  // projects compared in CheckConfiguration must both be filled here to start out alike.
  for (const char* name : {"Kunden", "Orte"}) {
    auto* family = new TZemFamily(name, "X.DAT");
    family->Insert(CreateProjectObject(kObjectForm, "Eingabe", "E.MSK", 0));
    family->Insert(CreateProjectObject(kObjectReport, "Liste", "L.RPT", 0));
    family->Insert(CreateProjectObject(kObjectModule, "Modul", "M.MOD", 0));
    project.Insert(family);
  }
}

// Compares the first written form with the second, never with the input: a file that loads may be
// stored in other bytes, as the older seeds show by their versions. Input that doesn't load ends
// the check without a failure.
void CheckProject(const std::string& bytes) {
  TZemProject project;
  if (Load(project, bytes) != 0) return;
  std::string once = Stored(project);
  TZemProject again;
  if (Load(again, once) != 0) Fail("a written project does not read back");
  if (Stored(again) != once) Fail("a written project reads back differently");
}

// One path serves every step: the input is read from it, then overwritten by the first writing,
// which the second project reads and overwrites in turn.
void CheckConfiguration(const std::string& bytes) {
  std::string path = ScratchDir() + "fuzz.cfg";
  WriteFile(path, bytes);
  TZemProject project;
  Fill(project);
  if (ReadProjectConfiguration(&project, path.c_str()) != 0) return;
  if (WriteProjectConfiguration(&project, path.c_str()) != 0) Fail("cannot write");
  // Has to be taken before the second writing replaces the file.
  std::string once = ReadFile(path);
  TZemProject again;
  Fill(again);
  if (ReadProjectConfiguration(&again, path.c_str()) != 0)
    Fail("a written configuration does not read back");
  if (WriteProjectConfiguration(&again, path.c_str()) != 0) Fail("cannot write");
  if (ReadFile(path) != once) Fail("a written configuration reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Passes over inputs above 1,048,576 bytes, which also keeps the int32_t cast of the size in
  // Load in range.
  if (size > (1 << 20)) return 0;
  // The static initializer sets the string table once per process, before the first project is
  // loaded; the comma expression only supplies a value to store.
  static const bool strings = (SetDefaultStringModule(ProgramStringTable()), true);
  (void)strings;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // Both readers get the same bytes, so one corpus serves both and an input that one rejects still
  // reaches the other.
  CheckProject(bytes);
  CheckConfiguration(bytes);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  // Set here as well, since making seeds doesn't pass through the entry point above.
  SetDefaultStringModule(ProgramStringTable());
  for (const char* v : {"V11.WPJ", "V13.WPJ", "V17.WPJ"})
    seeds.AddFile(v, std::string(ZEM_FIXTURES_DIR) + "/projects/" + v);
  TZemProject project;
  Fill(project);
  project.Name = NewStringCopy("Verwaltung");
  project.RelationSet = NewStringCopy("KUNDEN.ORT=ORTE.NR");
  // Stored before the changes below, so this seed holds the families as Fill made them plus the
  // name and relations.
  seeds.Add("v18.wpj", Stored(project));

  // A configuration with window values, a form list, a browse layout and a
  // sort order.
  auto* form = static_cast<TFormObject*>(project.FamilyAt(0)->ObjectAt(0));
  // The cast relies on Fill inserting the form as the first object of each family; another order
  // there would make it wrong.
  form->X = 10;
  form->View = 1;
  form->SetSortOrder("NAMEN.IND");
  auto* layout = new TBrowserFormat();
  layout->Insert(new TBrowserColumn("Name", 20, -1, "Kunde"));
  form->SetBrowseLayout(layout);
  project.FamilyAt(1)->SetFormList(new TMultiMask());
  std::string path = ScratchDir() + "seed.cfg";
  if (WriteProjectConfiguration(&project, path.c_str()) == 0) seeds.Add("v14.cfg", ReadFile(path));
}
