/*
 * Holds the open project of the program, loads its forms for display and lets scripts reach its
 * tables, objects and indexes. Open fills Project and ProjectPath, and Close must empty them again
 * before the next Open or the destructor, which both assert this. CreateTypeModel describes the
 * project to the script side by member positions and numeric ids, and Invoke turns those same
 * positions and ids back into further ids, names or file paths. The id constants and the order in
 * which members are inserted therefore form a contract between the two methods and have to change
 * together.
 */
#include "runtime/shell/projcntr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/datasource/browsfmt.h"
#include "runtime/forms/connfld.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/multimask.h"
#include "runtime/forms/zemmask.h"
#include "runtime/forms/zemmodule.h"
#include "runtime/krlib/krassert.h"
#include "runtime/krlib/krfont.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/krlib/krutil.h"
#include "runtime/krlib/scriptcx.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/shell/projcfg.h"
#include "runtime/shell/project.h"
#include "zemcore.h"

namespace cvn {

namespace {

constexpr int kPathLength = 259;
constexpr int kConfigurationWarning = 54131;
constexpr int kFormDoesNotFit = 54130;
constexpr int16_t kGroupObjectNames = 230;
constexpr int kIndexNamesLength = 656;
constexpr int32_t kApplicationId = 1000;
constexpr int32_t kFirstFamilyId = 1001;
constexpr int32_t kFirstIndexId = 2000;
constexpr int32_t kLastIndexId = 3999;
constexpr int32_t kIndexesPerFamily = 30;
constexpr int32_t kFirstObjectId = 50000;

// Writes through a volatile pointer so that the compiler cannot drop the clearing of a buffer that
// is not read afterwards.
void Wipe(char* data, size_t n) {
  volatile char* p = data;
  while (n--) *p++ = 0;
}

// Texts are cut at 511 characters; a format with a single placeholder simply leaves b unused.
std::string Format(const char* format, const char* a, const char* b = "") {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

// The index files of a relation, as ZemRltnGetIndexNames lists them.
std::vector<std::string> IndexNames(int8_t handle) {
  std::vector<std::string> names;
  // A handle of zero or less and a failed call both give an empty list, so callers see such a
  // table as one without indexes.
  if (handle <= 0) return names;
  char list[kIndexNamesLength + 1] = {};
  if (ZemRltnGetIndexNames(handle, list, kIndexNamesLength) < 0) return names;
  std::string item;
  // The terminating zero closes the last item just as a comma does, and empty items are dropped:
  // "a.inr,,b.id" gives two names.
  for (const char* p = list;; ++p) {
    if (*p == ',' || *p == 0) {
      if (!item.empty()) names.push_back(item);
      item.clear();
      if (*p == 0) break;
    } else {
      item += *p;
    }
  }
  return names;
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && StringsEqualNoCase(text.c_str() + text.size() - n, suffix);
}

// "Index_RecordId" for the record-number index, "Index_Standard" for the ID
// index, else "Index_" and the file's name without extension.
std::string IndexMemberName(const std::string& file) {
  if (EndsWithNoCase(file, ".inr")) return "Index_RecordId";
  if (EndsWithNoCase(file, ".id")) return "Index_Standard";
  // Takes what follows the last backslash, slash or colon and cuts it at its last dot, so
  // "C:\DATA\ADR.E01" becomes "Index_ADR".
  std::string name = file.substr(
      file.find_last_of("\\/:") == std::string::npos ? 0 : file.find_last_of("\\/:") + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return "Index_" + name;
}

int32_t ResultType(char letter) {
  switch (letter) {
    case 'O':
      return kScriptTypeObject;
    case 'R':
      return kScriptTypeReal;
    case 'S':
      return kScriptTypeString;
    case 'X':
      return 0;
    default:
      AssertionFailed("FALSE", "projcntr", 628);
  }
}

// A form of the first generation gets the table view of the second: its
// frames move to the front of each page, and a new last page holds a
// sub-form over the whole page with the form's browse layout (or the
// table's list layout when the layout has no columns).
void ConvertFirstGenerationForm(TZemMask* form, TFormObject* object, TDataSource* source) {
  for (int32_t p = 0; p < form->Count; ++p) {
    TMaskPage* page = form->PageAt(p);
    // Elements with tag -2 go first and the order inside both groups is kept: A, F1, B, F2 becomes
    // F1, F2, A, B. The same pointers are put back into the same slots, so the page's count and
    // ownership do not change.
    std::vector<void*> frames, others;
    for (int32_t e = 0; e < page->Count; ++e) {
      auto* element = static_cast<TMaskElement*>(page->Items[e]);
      (element->TypeTag == -2 ? frames : others).push_back(element);
    }
    int32_t i = 0;
    for (void* element : frames) page->Items[i++] = element;
    for (void* element : others) page->Items[i++] = element;
  }
  form->PreparePages();
  form->AddPage();
  // Taken after AddPage, so this is the index of the page just added; the size query, the
  // insertion and AlternatePage all refer to it.
  int32_t last = form->Count - 1;
  int32_t width = 0, height = 0;
  form->GetPageSize(last, width, height);
  auto* field = new TConnectionField(nullptr, 30, 30, width, height, -1, "");
  TBrowserFormat* layout = object->BrowseLayout;
  bool columns = layout && layout->Count > 0;
  field->SetSubForm(columns ? new TMultiMask(*layout, source) : new TMultiMask(source));
  field->Flags = int16_t(field->Flags | 0x1 | 0x2);
  form->InsertElement(last, -1, field);
  if (columns) {
    zem::ui::LogFont font = layout->Font;
    int dpiX = 96, dpiY = 96;
    GetDisplayResolution(dpiX, dpiY);
    // Converts the font height from pixels to tenths of a millimetre, 254 to the inch: -16 at 96
    // dpi becomes -42 after integer division. The sign is kept, and a resolution of zero leaves
    // the height as it is.
    if (dpiY > 0) font.lfHeight = font.lfHeight * 254 / dpiY;
    char name[41];
    GetParagraphStyleName(8, name, 40);
    auto* format = new TkrFormat(8, name, TkrFont(font, 0));
    int32_t index = form->InsertFormat(format);
    field->SetFormatIndex(int16_t(index));
  }
  form->AlternatePage = int16_t(last);
  // Marks the form as converted; LoadFormForWindow converts forms of generation 1 only, so a
  // second pass would add yet another page.
  form->Generation = 2;
}

}  // namespace

TZemProjectController::~TZemProjectController() {
  if (Project) AssertionFailed("CvnProject == 0", "projcntr", 38);
}

// Swaps the project file's extension for ".CFG" under the private directory, so "KUNDEN.PRJ" gives
// "KUNDEN.CFG" there. ProjectPath and Settings.PrivateDir must both be set before the call.
void TZemProjectController::GetConfigurationPath(char* buffer, int n) {
  char name[kPathLength + 1];
  SplitPathFileName(name, ProjectPath.c_str(), kPathLength);
  if (char* dot = std::strrchr(name, '.')) *dot = 0;
  std::string path = Settings.PrivateDir;
  path += "\\";
  path += name;
  path += ".CFG";
  CopyStringOrEmpty(buffer, path.c_str(), n);
}

// Returns 0 on success, 1 when the configuration could not be read and 2 when a module is
// outdated; in these three cases the project stays open. A negative result, -1 for the file or the
// code of Load, leaves the controller closed, so Open may be tried again. Message holds the text
// for every result but 0.
int16_t TZemProjectController::Open(const char* path, const char* password, int32_t code,
                                    bool useBound) {
  if (Project || ProjectPath.Length() != 0)
    AssertionFailed("!CvnProject && CvnProjectPath.IsEmpty()", "projcntr", 385);
  char typed[kProjectPasswordLength + 1] = {};
  // With useBound the password argument is ignored: the stored one is fetched and ScramblePassword
  // turns it into the form that Load is given.
  if (useBound) {
    char boundPath[kPathLength + 1];
    char stored[kProjectPasswordLength + 1];
    GetBoundProject(TkrApplication::ModuleFileName().c_str(), boundPath, kPathLength, stored, code);
    ScramblePassword(stored, typed);
    Wipe(stored, sizeof stored);
  } else {
    CopyStringOrEmpty(typed, password, kProjectPasswordLength);
  }

  TkrFileStream stream(path, TkrFileStream::kRead);
  if (stream.Status != 0) {
    Wipe(typed, sizeof typed);
    Message.Assign(Format("Could not open project file %s.", path).c_str());
    return -1;
  }
  auto* project = new TZemProject();
  int16_t result = project->Load(stream, typed, code);
  // Cleared before the result is looked at, so that the password leaves memory on success and on
  // failure alike.
  Wipe(typed, sizeof typed);
  if (result != 0) {
    Message.Assign(result == -6 ? "Invalid Password" : "Could not open project");
    delete project;
    return result;
  }
  // The members are set only after a successful load; GetConfigurationPath further down depends on
  // ProjectPath.
  Project = project;
  Project->FileTime = stream.GetDosDateTime();
  ProjectPath.Assign(path);
  MakeProjectPathsAbsolute(Project, path);
  BuildRelations(Project);

  char directory[kPathLength + 1];
  SplitPathDirectory(directory, path, kPathLength);
  ZemSetProjectDir(directory);
  // Has to come before the directory calls and the configuration path, because it can fill an
  // empty PrivateDir from the network defaults.
  MergeNetParams();
  SetFamilyPrivateDirectory(Settings.PrivateDir);
  SetFamilySetupDirectory(Settings.SetupDir);

  result = 0;
  char configuration[kPathLength + 1];
  GetConfigurationPath(configuration, kPathLength);
  // A configuration that is missing or unreadable does not stop the opening; values read before
  // the failure remain in the project.
  if (ReadProjectConfiguration(Project, configuration) != 0) {
    Message = TkrString(kConfigurationWarning);
    result = 1;
  }
  for (int32_t f = 0; f < Project->Count; ++f) {
    TZemFamily* family = Project->FamilyAt(f);
    TZemObject* outdated = nullptr;
    for (int32_t o = 0; o < family->Count && !outdated; ++o)
      if (IsModuleOutdated(family->ObjectAt(o))) outdated = family->ObjectAt(o);
    // The first outdated module ends the search, and its message and result 2 replace a
    // configuration warning set above.
    if (outdated) {
      Message.Assign(Format("Program file %s is not up to date. Please select Project/Compile All "
                            "Modules in the Project ",
                            outdated->GetName())
                         .c_str());
      result = 2;
      break;
    }
  }
  return result;
}

void TZemProjectController::Close() {
  if (!Project) return;
  // The tables are closed while the project still exists, because the call works on it. A Close
  // without an open project returns above and changes nothing.
  CloseProjectTables(Project);
  delete Project;
  Project = nullptr;
  SetFamilyPrivateDirectory(nullptr);
  SetFamilySetupDirectory(nullptr);
  ProjectPath.Clear();
}

// Reconciles the settings with the engine's defaults in both directions: a setting that is present
// overrides the default, an empty one is filled from it. With StationNumber 0 and a default of 7
// the setting becomes 7; with StationNumber 3 the engine gets 3. Afterwards both sides agree,
// apart from texts cut to the shorter field.
void TZemProjectController::MergeNetParams() {
  ZemNetParams params;
  std::memset(&params, 0, sizeof params);
  ZemGetDefaultNetParams(&params);
  TControllerSettings& s = Settings;
  auto merge = [](char* setting, int settingLength, char* field, int fieldLength) {
    if (setting[0])
      CopyStringOrEmpty(field, setting, fieldLength);
    else
      CopyStringOrEmpty(setting, field, settingLength);
  };
  merge(s.NetworkDirs, 254, params.sharedPaths, 254);
  merge(s.PrivateDir, 260, params.workDirectory, 127);
  if (s.StationNumber >= 1)
    params.stationId = s.StationNumber;
  else
    s.StationNumber = params.stationId;
  merge(s.StationName, 11, params.userName, 11);
  merge(s.ReadOnlyPaths, 39, params.readOnlyPaths, 39);
  ZemSetNetParams(&params);
}

TScriptContext* TZemProjectController::CreateTypeModel() {
  if (!Project) return nullptr;
  auto* context = new TScriptContext();
  auto* application = new TScriptClass("Application", kApplicationId, 0);
  // Families must be the first members of the application: Invoke answers member n with the id
  // 1000 + n, so member 1 has to be the family with id 1001.
  for (int32_t f = 0; f < Project->Count; ++f) {
    char name[256];
    CopyStringOrEmpty(name, Project->FamilyAt(f)->GetName(), 255);
    UpperCaseGermanInPlace(name);
    application->Members.Insert(
        new TScriptClassProperty(name, "Doofe Tabelle", kFirstFamilyId + f));
  }
  for (int n = 0; n < kCommandStringCount; ++n) {
    char row[256], field[256], names[2][256], letters[256], help[256];
    CopyStringOrEmpty(row, TkrString(kFirstCommandString + n).c_str(), 255);
    GetSeparatedItem(row, ';', 2, field, 255);
    // Only command rows with "O" in field 2 become methods. Fields 0 and 1 are two names for the
    // same method, and the others give its parameter letters, required count, result letter and
    // help text.
    if (std::strcmp(field, "O") != 0) continue;
    GetSeparatedItem(row, ';', 0, names[0], 255);
    GetSeparatedItem(row, ';', 1, names[1], 255);
    GetSeparatedItem(row, ';', 3, letters, 255);
    GetSeparatedItem(row, ';', 4, field, 255);
    int32_t required = std::atoi(field);
    GetSeparatedItem(row, ';', 5, field, 255);
    int32_t result = ResultType(field[0]);
    GetSeparatedItem(row, ';', 6, help, 255);
    for (auto& name : names)
      application->Members.Insert(new TScriptClassMethod(name, help, letters, required, result));
  }
  context->Classes.Insert(application);

  for (int32_t f = 0; f < Project->Count; ++f) {
    TZemFamily* family = Project->FamilyAt(f);
    auto* c = new TScriptClass(family->GetName(), kFirstFamilyId + f, kApplicationId);
    // Positions 1 to 99 are reserved for the family's objects, with null for an empty place or an
    // object that is not a report. Without these fillers the indexes would not start at position
    // 100, where Invoke expects them; the third index is member 102.
    for (int32_t member = 1; member <= 99; ++member) {
      TZemObject* object = member <= family->Count ? family->ObjectAt(member - 1) : nullptr;
      if (object && object->Kind == kObjectReport)
        c->Members.Insert(new TScriptClassProperty(object->GetName(),
                                                   "Ein bl\xF6"
                                                   "der Report",
                                                   kScriptTypeReport));
      else
        c->Members.Insert(nullptr);
    }
    for (const std::string& index : IndexNames(int8_t(family->Handle)))
      c->Members.Insert(new TScriptClassProperty(IndexMemberName(index).c_str(),
                                                 "So ein saudummer Index", kScriptTypeIndex));
    context->Classes.Insert(c);
  }
  context->Classes.Insert(new TScriptClass("Family", kScriptTypeTable, 0));
  auto* report = new TScriptClass("Report", kScriptTypeReport, 0);
  // FileName has to stay the first member of the report class, since Invoke answers only member 1
  // for an object id.
  report->Members.Insert(
      new TScriptClassProperty("FileName", "Dateiname des Berichts", kScriptTypeString));
  context->Classes.Insert(report);
  auto* index = new TScriptClass("Index", kScriptTypeIndex, 0);
  index->Members.Insert(
      new TScriptClassProperty("FileName", "Dateiname des Index", kScriptTypeString));
  context->Classes.Insert(index);
  for (const char* name : {"RangeAll", "RangeCurrent", "RangeMarks"})
    context->Objects.Insert(new TScriptObject(name, kScriptTypeRange));
  return context;
}

void TZemProjectController::BuildTypeModel() {
  // Without an open project the server is handed a null context in place of a model.
  if (TAutomationServer* server = GetAutomationServer())
    server->SetScriptContext(CreateTypeModel());
}

// The caller owns the form returned. Null comes without a new Message when the object is missing
// or not a form, and with one when loading or the binding check fails.
TZemMask* TZemProjectController::LoadFormForWindow(TZemFamily* family, TZemObject* object,
                                                   TDataSource* source, bool checkBinding) {
  if (!object || object->Kind != kObjectForm) return nullptr;
  auto* form = new TZemMask(source);
  if (static_cast<TMaskObject*>(object)->LoadForm(form) < 0) {
    char name[256];
    GetFullObjectName(family, object, name, 255);
    Message.Assign(
        Format("Unable to read file %s for project element %s.", object->GetPath(), name).c_str());
    delete form;
    return nullptr;
  }
  if (checkBinding) {
    char mismatch[101] = {};
    if (!form->CheckBinding(source, mismatch, 100)) {
      Message.Assign(Format(TkrString(kFormDoesNotFit).c_str(), mismatch).c_str());
      delete form;
      return nullptr;
    }
  }
  form->SetDataSource(source);
  // Conversion waits until the form is loaded, checked and bound, as the page it adds is built on
  // the same data source.
  if (form->Generation == 1)
    ConvertFirstGenerationForm(form, static_cast<TFormObject*>(object), source);
  return form;
}

// Returns 0 when the call was handled, with the result placed in args, and -3 or -4 when the
// group, id or object is not known here.
int16_t TZemProjectController::Invoke(int16_t group, int16_t id, ZemArgEntry* args) {
  if (group == kGroupObjectNames) {
    if (id != 80 && id != 81) return -3;
    int32_t objectId = int32_t(ArgReal(args[2]));
    if (objectId < kFirstIndexId) return -4;
    if (objectId <= kLastIndexId) {
      // Splits an index id into family and index, 30 ids to a family: 2065 is 65 past the start,
      // so family 2 and index 5, both counted from zero.
      int32_t f = (objectId - kFirstIndexId) / kIndexesPerFamily;
      int32_t n = (objectId - kFirstIndexId) % kIndexesPerFamily;
      TZemFamily* family = Project && f < Project->Count ? Project->FamilyAt(f) : nullptr;
      if (!family) return -3;
      std::vector<std::string> indexes = IndexNames(int8_t(family->Handle));
      // The index list is fetched anew on each call, so the position is checked against the
      // indexes the table has now.
      if (size_t(n) >= indexes.size()) return -3;
      std::string text =
          id == 80 ? std::string(family->GetName()) + "." + IndexMemberName(indexes[size_t(n)])
                   : indexes[size_t(n)];
      SetStringResult(args, text.c_str());
      return 0;
    }
    if (objectId < kFirstObjectId) return -3;
    int32_t f = 0, o = 0;
    SplitObjectCommandId(objectId, f, o);
    TZemFamily* family = Project && f < Project->Count ? Project->FamilyAt(f) : nullptr;
    if (!family) return -4;
    TZemObject* object = o < family->Count ? family->ObjectAt(o) : nullptr;
    // A place beyond the family's objects is answered with an empty text and success, whereas a
    // family that does not exist gives -4.
    if (!object) {
      SetStringResult(args, "");
      return 0;
    }
    char text[256];
    if (id == 80) {
      // The family name is put in capitals just as CreateTypeModel does for the application's
      // properties, so both show the same spelling.
      char upper[256];
      CopyStringOrEmpty(upper, family->GetName(), 255);
      UpperCaseGermanInPlace(upper);
      std::string full = std::string(upper) + "." + object->GetName();
      CopyStringOrEmpty(text, full.c_str(), 255);
    } else {
      SplitPathFileName(text, object->GetPath(), 255);
    }
    SetStringResult(args, text);
    return 0;
  }
  if (group == kGroupGetProperty) {
    int32_t objectId = int32_t(ArgReal(args[1]));
    int32_t member = id;
    if (objectId == kApplicationId) {
      // No check is made that such a family exists; that happens when the id comes back in a later
      // call.
      SetRealResult(args, kApplicationId + member);
      return 0;
    }
    if (objectId >= kFirstFamilyId && objectId <= 1999) {
      int32_t f = objectId - kFirstFamilyId;
      if (member >= 1 && member <= 99) {
        // Members count from 1 and objects from 0, so member 1 is the family's first object.
        SetRealResult(args, ObjectCommandId(f, member - 1));
        return 0;
      }
      if (member >= 100 && member <= 199) {
        // For family 2, member 103 gives 2000 + 60 + 3 = 2063, which the index branch below splits
        // back into family 2 and index 3.
        SetRealResult(args, kFirstIndexId + kIndexesPerFamily * f + (member - 100));
        return 0;
      }
      return -3;
    }
    if (objectId >= kFirstIndexId && objectId <= kLastIndexId) {
      int32_t f = (objectId - kFirstIndexId) / kIndexesPerFamily;
      int32_t n = (objectId - kFirstIndexId) % kIndexesPerFamily;
      TZemFamily* family = Project && f < Project->Count ? Project->FamilyAt(f) : nullptr;
      if (!family) return -3;
      std::vector<std::string> indexes = IndexNames(int8_t(family->Handle));
      if (size_t(n) >= indexes.size()) return -3;
      SetStringResult(args, indexes[size_t(n)].c_str());
      return 0;
    }
    if (objectId >= kFirstObjectId && member == 1) {
      int32_t f = 0, o = 0;
      SplitObjectCommandId(objectId, f, o);
      TZemFamily* family = Project && f < Project->Count ? Project->FamilyAt(f) : nullptr;
      TZemObject* object = family && o < family->Count ? family->ObjectAt(o) : nullptr;
      if (!object) return -3;
      SetStringResult(args, object->GetPath());
      return 0;
    }
    return -3;
  }
  // This method call is accepted without doing anything, and args is left as it came.
  if (group == kGroupCallMethod && id == 8) return 0;
  return -3;
}

}  // namespace cvn
