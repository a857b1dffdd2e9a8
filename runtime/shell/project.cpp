/*
 * Holds the project as a collection of families, each a collection of objects, and moves that tree
 * to and from the project file. Load builds the tree from a stream and Store writes it back in the
 * same field order, so a change to one must be mirrored in the other. Once loaded, the paths are
 * turned absolute against the project file's directory, the look-ups find families and objects by
 * name or file, and OpenRelation hands a family's table to the engine. Passwords stay in scrambled
 * form in memory and are turned back just for the engine call. The project password decides
 * whether family records carry their own password and code, on reading and on writing alike.
 */
#include "runtime/shell/project.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/base/bytes.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "runtime/datasource/browsfmt.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/multimask.h"
#include "runtime/forms/zemmodule.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"
#include "runtime/shell/projio.h"
#include "runtime/tools/nametools.h"
#include "zemcore.h"

namespace cvn {

namespace {

// Six characters without a terminating NUL, so they are compared with memcmp and written by
// length, not handled as a C string.
constexpr char kProjectMagic[6] = {'W', 'Z', 'E', 'M', 'P', 'J'};
// Counts characters without the NUL; the path buffers below are therefore one byte larger.
constexpr int kPathLength = 259;

using projio::ReadI16;
using projio::ReadI32;
using projio::WriteI16;
using projio::WriteI32;

// Writes the bare characters, with no count before them and no NUL after, which is what the
// readable Describe output needs. Fields of the project file go through WriteString instead.
void WriteText(TkrStream& stream, const char* text) {
  stream.Write(text, int32_t(std::strlen(text)));
}

// Replaces *variable with a read string (null for an empty one).
void ReadInto(TkrStream& stream, char*& variable) {
  // The old value is freed first, so loading into members that already hold text does not leak it.
  DeleteStringArray(variable);
  variable = stream.ReadString();
}

// Clears a buffer that held a password before it is released.
void Wipe(void* data, size_t n) {
  // The writes go through a volatile pointer because a compiler may drop plain writes to memory
  // that is not read again before its release.
  volatile auto* p = static_cast<volatile uint8_t*>(data);
  while (n--) *p++ = 0;
}

// Takes the pointer by reference and leaves it null, so a later SetPassword or destructor does not
// free the same memory again. The length comes from strlen, so the wipe must precede the delete.
void WipeString(char*& text) {
  if (text) Wipe(text, std::strlen(text));
  DeleteStringArray(text);
  text = nullptr;
}

// The name part of a path (after its last '\', '/' or ':').
const char* FileNamePart(const char* path) {
  // "C:\DATA\KUNDEN.DAT" gives "KUNDEN.DAT". A path without a separator is returned whole and one
  // ending in a separator gives an empty string. The result points into the path and lives no
  // longer than it.
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  return name;
}

// Null counts as an empty text, so objects and families whose name was stored empty can be
// compared without a check by the caller.
bool EqualsNoCase(const char* a, const char* b) {
  return StringsEqualNoCase(a ? a : "", b ? b : "");
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  // Without this test the subtraction below would wrap around for a text shorter than the suffix.
  if (text.size() < n) return false;
  return EqualsNoCase(text.c_str() + text.size() - n, suffix);
}

// Replaces the stored path with its absolute form when it has one.
void MakeAbsolute(char*& path, const char* base) {
  // An empty path means that none was given; it stays empty instead of turning into the base
  // directory.
  if (IsNullOrEmptyString(path)) return;
  char buffer[kPathLength + 1];
  // On any other result the stored path is kept as it was.
  if (MakeAbsolutePath(buffer, path, base, kPathLength) == 0) ReplaceNewString(&path, buffer);
}

void MakeRelative(char*& path, const char* base) {
  if (IsNullOrEmptyString(path)) return;
  char buffer[kPathLength + 1];
  MakeRelativePath(buffer, path, base, kPathLength);
  ReplaceNewString(&path, buffer);
}

}  // namespace

void ScramblePassword(const char* text, char* buffer) {
  CopyStringOrEmpty(buffer, text, kProjectPasswordLength);
  ZemScrambleString(buffer);
}

// ---- Objects ----

TZemObject::TZemObject(int16_t kind, const char* name, const char* path) : Kind(kind) {
  Name = NewStringCopy(name);
  Path = NewStringCopy(path);
}

TZemObject::~TZemObject() {
  DeleteStringArray(Name);
  DeleteStringArray(Path);
}

void TZemObject::SetName(const char* name) {
  ReplaceNewString(&Name, name);
}

void TZemObject::SetPath(const char* path) {
  ReplaceNewString(&Path, path);
}

bool TZemObject::DeleteFile() {
  if (IsNullOrEmptyString(Path)) return true;
  // The stored path is in code page 1252 and is converted to UTF-8 before it is normalised and
  // matched to an existing file; unlink needs the resolved native name.
  std::string native = zem::platform::ResolveExistingPath(
      zem::platform::NormalizeStoredPath(zem::platform::Cp1252ToUtf8(Path)));
  return ::unlink(native.c_str()) == 0;
}

void TZemObject::Describe(TkrStream& stream) {
  WriteText(stream, GetKindName());
  WriteText(stream, ": ");
  WriteText(stream, GetName());
  WriteText(stream, "\r\n");
  WriteText(stream, GetPath());
  WriteText(stream, "\r\n");
}

void TZemObject::Store(TkrStream& stream) {
  stream.WriteString(Name);
  stream.WriteString(Path);
}

TFormObject::TFormObject(const char* name, const char* path, int16_t options)
    : TMaskObject(kObjectForm, name, path), Options(options) {
  BrowseLayout = new TBrowserFormat();
}

TFormObject::~TFormObject() {
  DeleteStringArray(SortOrder);
  delete BrowseLayout;
}

void TFormObject::Store(TkrStream& stream) {
  TZemObject::Store(stream);
  WriteI16(stream, Options);
}

int16_t TFormObject::LoadForm(TMask* form) {
  if (!form) {
    LoadResult = -10;
    return LoadResult;
  }
  LoadResult = form->Load(GetPath());
  // Positive results count as loaded too, so the paths are also made absolute after those.
  if (LoadResult >= 0) {
    char directory[kPathLength + 1];
    SplitPathDirectory(directory, GetPath(), kPathLength);
    form->MakePathsAbsolute(directory);
  }
  return LoadResult;
}

void TFormObject::SetSortOrder(const char* index) {
  ReplaceNewString(&SortOrder, index);
}

void TFormObject::SetBrowseLayout(TBrowserFormat* layout) {
  // Setting the layout already held must do nothing, otherwise the delete below would destroy the
  // object about to be kept.
  if (layout == BrowseLayout) return;
  delete BrowseLayout;
  BrowseLayout = layout ? layout : new TBrowserFormat();
}

TZemTextObject::TZemTextObject(int16_t kind, const char* name, const char* path)
    : TZemObject(kind, name, path) {
  // The last '.' of the whole path is taken. If it belongs to a directory, the rest contains a
  // separator and cannot equal ".TXT", so the object is not taken for plain text.
  const char* dot = path ? std::strrchr(path, '.') : nullptr;
  TextFile = dot && EqualsNoCase(dot, ".TXT");
}

TZemObject* CreateProjectObject(int16_t kind, const char* name, const char* path, int16_t options) {
  switch (kind) {
    case kObjectForm:
      return new TFormObject(name, path, options);
    case kObjectReport:
      return new TReportObject(name, path);
    case kObjectJob:
      return new TJobObject(name, path);
    case kObjectList:
      return new TListObject(name, path);
    case kObjectModule:
      return new TModuleObject(name, path);
    // Load checks the tag before it calls this, so there the result is not null.
    default:
      return nullptr;
  }
}

// ---- Families ----

TZemFamily::TZemFamily(const char* name, const char* path) : TkrCollection(10, 10) {
  Name = NewStringCopy(name);
  Path = NewStringCopy(path);
}

TZemFamily::~TZemFamily() {
  // The family owns its objects and frees them here, while it is still a complete TZemFamily.
  FreeAllItems();
  DeleteStringArray(Name);
  DeleteStringArray(Path);
  WipeString(Password);
  delete FormList;
}

void TZemFamily::Error(int32_t code, int32_t) {
  LastError = int16_t(code);
}

void TZemFamily::Store(TkrStream& stream) {
  stream.WriteString(Name);
  stream.WriteString(Path);
  WriteI16(stream, Rights);
  WriteI16(stream, LocationMode);
  WriteI16(stream, int16_t(Count));
  for (int32_t i = 0; i < Count; ++i) {
    TZemObject* object = ObjectAt(i);
    // The tag is written here and not by the object's Store, because the reader must know the kind
    // before it can create the object and read the rest.
    WriteI16(stream, object->Kind);
    object->Store(stream);
  }
}

void TZemFamily::StoreWithPassword(TkrStream& stream, int32_t projectCode) {
  Store(stream);
  stream.WriteString(Password);
  // The reader takes the stored value XOR the project code as the family's
  // code, so that is what is written for every family, one without a code
  // included (it reads back as 0).
  WriteI32(stream, Code ^ projectCode);
}

void TZemFamily::Describe(TkrStream& stream) {
  WriteText(stream, GetName());
  WriteText(stream, "\r\n");
  WriteText(stream, GetPath());
  WriteText(stream, "\r\n");
}

void TZemFamily::SetFormList(TMultiMask* list) {
  // As with the browse layout, the same list given again must not be deleted.
  if (list == FormList) return;
  delete FormList;
  FormList = list;
}

void TZemFamily::SetPassword(const char* storedForm) {
  WipeString(Password);
  Password = NewStringCopy(storedForm);
}

// A typed password takes precedence and uses the code given with it. Otherwise the kept password
// is used with CodeUsed, and with neither the engine gets an empty password and key 0.
int16_t TZemFamily::OpenRelation(const char* password, int32_t code) {
  std::string path = GetRelationPath(this);
  char typed[kProjectPasswordLength + 1] = {};
  int32_t key = 0;
  bool fromTyped = !IsNullOrEmptyString(password);
  if (fromTyped) {
    CopyStringBounded(typed, password, kProjectPasswordLength);
    key = code;
  } else if (!IsNullOrEmptyString(Password)) {
    // Password is in stored form; scrambling it a second time gives back the plain text the engine
    // expects.
    ScramblePassword(Password, typed);
    key = CodeUsed;
  }
  int8_t handle = ZemRltnOpen(path.c_str(), typed, key, Rights);
  // A typed password is kept only after the engine has accepted it, so a failed attempt leaves the
  // earlier password and code in place. Code itself is not touched; SetMasterPassword later copies
  // CodeUsed into it.
  if (handle > 0 && fromTyped) {
    char stored[kProjectPasswordLength + 1];
    ScramblePassword(typed, stored);
    SetPassword(stored);
    Wipe(stored, sizeof stored);
    CodeUsed = code;
  }
  // Done before the results are told apart, so the plain password is cleared on success and
  // failure alike.
  Wipe(typed, sizeof typed);
  if (handle > 0) {
    Handle = uint8_t(handle);
    return 0;
  }
  // For a ".REL" file that fails with -1, the engine is asked for the handle of a relation already
  // open under this path, and that handle is shared. Other codes and other extensions go straight
  // to the failure below.
  if (handle == -1 && EndsWithNoCase(path, ".REL")) {
    int8_t open = ZemGetRltnHdl(path.c_str());
    if (open > 0) {
      Handle = uint8_t(open);
      return 0;
    }
  }
  Handle = 0;
  return handle;
}

// ---- The project ----

TZemProject::TZemProject() : TkrCollection(10, 10) {}

TZemProject::~TZemProject() {
  FreeAllItems();
  for (char** text : {&Name, &SecondPassword, &Edition, &Authors, &Authors2, &Description,
                      &PictureDirectory, &RelationSet})
    DeleteStringArray(*text);
  WipeString(Password);
}

void TZemProject::Error(int32_t code, int32_t) {
  LastError = int16_t(code);
}

// Fields are read strictly in file order, with the version deciding which are present; absent ones
// keep their previous values. A failure returns at once and leaves what was read so far in the
// project, so the caller must not use a project whose Load was not 0.
int16_t TZemProject::Load(TkrStream& stream, const char* password, int32_t code) {
  char magic[6] = {};
  stream.Read(magic, 6);
  // A stream too short for the magic also gives -3, not -2: it is not recognised as a project file
  // at all.
  if (stream.Status != 0 || std::memcmp(magic, kProjectMagic, 6) != 0) return -3;
  int16_t version = ReadI16(stream);
  if (stream.Status != 0) return -2;
  if (version > kProjectFileVersion) return -4;
  // Set before the families are read; their codes are stored XOR this value.
  Code = code;

  ReadInto(stream, Name);
  if (stream.Status != 0) return -2;
  // The old password is wiped rather than merely freed, which is why ReadInto is not used here.
  WipeString(Password);
  Password = stream.ReadString();
  if (stream.Status != 0) return -2;
  if (version > 10) {
    ReadInto(stream, SecondPassword);
    if (stream.Status != 0) return -2;
  }
  if (version > 11) {
    ReadInto(stream, Edition);
    // The second authors field comes before the first in the file; Store writes them in the same
    // order.
    ReadInto(stream, Authors2);
    ReadInto(stream, Authors);
    VersionNumber = ReadI16(stream);
    Revision = ReadI16(stream);
    ReadInto(stream, Description);
    if (version > 13) ReadInto(stream, PictureDirectory);
    Kept16[0] = ReadI16(stream);
    Kept16[1] = ReadI16(stream);
    stream.Read(KeptText, 81);
    Kept16b = ReadI16(stream);
  }
  ReadInto(stream, RelationSet);
  if (stream.Status != 0) return -2;

  // The given password is scrambled and compared with the stored form, so the stored one is not
  // turned into plain text. The check comes before the first family is read, so a wrong password
  // leaves no families loaded.
  if (HasPassword()) {
    char given[kProjectPasswordLength + 1];
    ScramblePassword(password, given);
    bool same = StringsEqualNoCase(given, Password);
    Wipe(given, sizeof given);
    if (!same) return -6;
  }

  int16_t families = ReadI16(stream);
  if (stream.Status != 0) return -2;
  for (int16_t f = 0; f < families; ++f) {
    char* name = stream.ReadString();
    char* path = stream.ReadString();
    auto* family = new TZemFamily(name, path);
    // The constructor made its own copies, so the strings read are released here.
    DeleteStringArray(name);
    DeleteStringArray(path);
    // Inserted before the rest of its record is read: if a later read fails, the project already
    // owns the family and frees it.
    Insert(family);
    family->Rights = ReadI16(stream);
    family->LocationMode = version >= 13 ? ReadI16(stream) : int16_t(1);
    int16_t objects = ReadI16(stream);
    if (stream.Status != 0) return -2;
    for (int16_t o = 0; o < objects; ++o) {
      int16_t tag = ReadI16(stream);
      if (stream.Status != 0) return -2;
      // A record of another kind has a length nobody knows: what follows
      // cannot be read.
      if (tag < kObjectForm || tag > kObjectModule) return -2;
      char* objectName = stream.ReadString();
      char* objectPath = stream.ReadString();
      // Only a form record carries options. Reading them for another kind would shift all later
      // fields by two bytes.
      int16_t options = tag == kObjectForm ? ReadI16(stream) : int16_t(0);
      family->Insert(CreateProjectObject(tag, objectName, objectPath, options));
      DeleteStringArray(objectName);
      DeleteStringArray(objectPath);
      if (stream.Status != 0) return -2;
    }
    // Password and code follow the objects only in a project with a password, the same condition
    // under which Store writes them.
    if (HasPassword()) {
      family->SetPassword(nullptr);
      family->Password = stream.ReadString();
      // XOR undoes itself: with project code 0x1234 and family code 0x0056 the file holds 0x1262,
      // and 0x1262 XOR 0x1234 is 0x0056 again. A code other than the one used for storing gives
      // other family codes.
      family->Code = ReadI32(stream) ^ code;
      family->CodeUsed = family->Code;
    }
    if (stream.Status != 0) return -2;
  }
  if (version > 14) Reserved = ReadI32(stream);
  if (version > 15) stream.Read(Flags, 3);
  // The fourth flag came with version 18 but lies before the two kept values of version 17. A
  // version 17 file has three flags followed directly by those values, and Flags[3] keeps its
  // default.
  if (version > 17) stream.Read(&Flags[3], 1);
  if (version > 16) {
    Kept32[0] = ReadI32(stream);
    Kept32[1] = ReadI32(stream);
  }
  // One check covers all the trailing fields, as nothing read there steers further reading.
  return stream.Status != 0 ? -2 : 0;
}

// Writes all the fields Load expects at version 18, whatever version the project was read from;
// fields an older file lacked go out with their current values.
void TZemProject::Store(TkrStream& stream) {
  stream.Write(kProjectMagic, 6);
  WriteI16(stream, kProjectFileVersion);
  stream.WriteString(Name);
  stream.WriteString(Password);
  stream.WriteString(SecondPassword);
  stream.WriteString(Edition);
  stream.WriteString(Authors2);
  stream.WriteString(Authors);
  WriteI16(stream, VersionNumber);
  WriteI16(stream, Revision);
  stream.WriteString(Description);
  stream.WriteString(PictureDirectory);
  WriteI16(stream, Kept16[0]);
  WriteI16(stream, Kept16[1]);
  // Written by its fixed size, since the 81 bytes need not contain a NUL.
  stream.Write(KeptText, 81);
  WriteI16(stream, Kept16b);
  stream.WriteString(RelationSet);
  WriteI16(stream, int16_t(Count));
  for (int32_t i = 0; i < Count; ++i) {
    if (HasPassword())
      FamilyAt(i)->StoreWithPassword(stream, Code);
    else
      FamilyAt(i)->Store(stream);
  }
  WriteI32(stream, Reserved);
  // All four flags in one piece match the three and one bytes Load reads one after the other.
  stream.Write(Flags, 4);
  WriteI32(stream, Kept32[0]);
  WriteI32(stream, Kept32[1]);
}

// ---- Look-ups ----

TZemFamily* FindFamily(TZemProject* project, const char* name) {
  if (!project || !name) return nullptr;
  for (int32_t i = 0; i < project->Count; ++i)
    if (EqualsNoCase(project->FamilyAt(i)->Name, name)) return project->FamilyAt(i);
  return nullptr;
}

// "KUNDEN" finds a family whose file is KUNDEN with any extension, while "KUNDEN.REL" also
// requires the extension to match. The directory is stripped only from the family's path, so
// fileName must come without one.
TZemFamily* FindFamilyByFile(TZemProject* project, const char* fileName) {
  if (!project || !fileName) return nullptr;
  const char* givenDot = std::strrchr(fileName, '.');
  std::string givenName(fileName, givenDot ? size_t(givenDot - fileName) : std::strlen(fileName));
  for (int32_t i = 0; i < project->Count; ++i) {
    TZemFamily* family = project->FamilyAt(i);
    const char* name = FileNamePart(family->GetPath());
    const char* dot = std::strrchr(name, '.');
    std::string stem(name, dot ? size_t(dot - name) : std::strlen(name));
    if (!EqualsNoCase(stem.c_str(), givenName.c_str())) continue;
    if (givenDot && !EqualsNoCase(dot ? dot : "", givenDot)) continue;
    return family;
  }
  return nullptr;
}

TZemObject* FindObject(TZemFamily* family, const char* name) {
  if (!family || !name) return nullptr;
  for (int32_t i = 0; i < family->Count; ++i)
    if (EqualsNoCase(family->ObjectAt(i)->Name, name)) return family->ObjectAt(i);
  return nullptr;
}

TZemObject* FindObjectOfKind(TZemFamily* family, int16_t kind, const char* fileName) {
  if (!family) return nullptr;
  for (int32_t i = 0; i < family->Count; ++i) {
    TZemObject* object = family->ObjectAt(i);
    if (object->Kind != kind) continue;
    // Here fileName is compared with the bare stem, so unlike in FindFamilyByFile it must be given
    // without an extension.
    if (!IsNullOrEmptyString(fileName)) {
      const char* name = FileNamePart(object->GetPath());
      const char* dot = std::strrchr(name, '.');
      std::string stem(name, dot ? size_t(dot - name) : std::strlen(name));
      if (!EqualsNoCase(stem.c_str(), fileName)) continue;
    }
    return object;
  }
  return nullptr;
}

bool FindByFullName(TZemProject* project, const char* fullName, TZemFamily*& family,
                    TZemObject*& object) {
  family = nullptr;
  object = nullptr;
  if (!fullName) return false;
  // Splitting at the last point lets a family name contain points: "A.B.C" means object "C" of
  // family "A.B".
  const char* dot = std::strrchr(fullName, '.');
  std::string familyName(fullName, dot ? size_t(dot - fullName) : std::strlen(fullName));
  family = FindFamily(project, familyName.c_str());
  if (!family) return false;
  if (dot) object = FindObject(family, dot + 1);
  // True says only that the family was found; a caller that needs an object must also test object
  // for null.
  return true;
}

TModuleObject* FindModuleOf(TZemFamily* family, TZemObject* form) {
  if (!family) return nullptr;
  if (form) {
    // For a form "Eingabe" the object "Eingabe_" is looked up. It counts only if it is a module; a
    // form or report of that name falls through to the family's first module.
    std::string name = std::string(form->GetName()) + "_";
    TZemObject* object = FindObject(family, name.c_str());
    if (object && object->Kind == kObjectModule) return static_cast<TModuleObject*>(object);
  }
  return static_cast<TModuleObject*>(FindObjectOfKind(family, kObjectModule, nullptr));
}

void GetFullObjectName(TZemFamily* family, TZemObject* object, char* buffer, int n) {
  if (n < 0) return;
  buffer[0] = 0;
  if (!family || !object) return;
  std::string full = std::string(family->GetName()) + "." + object->GetName();
  // A name that does not fit is dropped whole, because a shortened one could name another object.
  // The buffer must hold n + 1 bytes: with n = 10, "ABC.DEFGHI" just fits.
  if (full.size() > size_t(n)) return;
  std::memcpy(buffer, full.c_str(), full.size() + 1);
}

std::string GetRelationPath(const TZemFamily* family) {
  return ResolveRelationPath(family->GetPath(), family->LocationMode);
}

void MakeProjectPathsAbsolute(TZemProject* project, const char* projectPath) {
  char base[kPathLength + 1];
  // The base is the directory of the project file, so stored relative paths do not depend on the
  // current directory of the process.
  SplitPathDirectory(base, projectPath, kPathLength);
  MakeAbsolute(project->PictureDirectory, base);
  for (int32_t f = 0; f < project->Count; ++f) {
    TZemFamily* family = project->FamilyAt(f);
    MakeAbsolute(family->Path, base);
    for (int32_t o = 0; o < family->Count; ++o) MakeAbsolute(family->ObjectAt(o)->Path, base);
  }
}

void MakeProjectPathsRelative(TZemProject* project, const char* projectPath) {
  char base[kPathLength + 1];
  SplitPathDirectory(base, projectPath, kPathLength);
  MakeRelative(project->PictureDirectory, base);
  for (int32_t f = 0; f < project->Count; ++f) {
    TZemFamily* family = project->FamilyAt(f);
    MakeRelative(family->Path, base);
    for (int32_t o = 0; o < family->Count; ++o) MakeRelative(family->ObjectAt(o)->Path, base);
  }
}

int16_t BuildRelations(TZemProject* project) {
  // The engine takes the links as texts each ended by a NUL, the list
  // ended by an empty text; the project keeps them as lines.
  std::string text = project && project->RelationSet ? project->RelationSet : "";
  std::string links;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    // CR LF leaves an empty piece between its two characters, and blank lines do too. They must be
    // skipped, since an empty text would end the list early. "A", CR LF, "B" becomes A NUL B NUL
    // NUL.
    if (end > start) links.append(text, start, end - start).push_back('\0');
    // For the last line end is the text's size, so start passes it and the loop ends.
    start = end + 1;
  }
  links.push_back('\0');
  return ZemBuildRelations(links.data());
}

// The project object itself stays, with its own fields but without families, so family and object
// pointers held elsewhere are invalid afterwards. The links between the relations are undone
// before the relations are closed.
void CloseProjectTables(TZemProject* project) {
  if (project) project->FreeAllItems();
  ZemUnloadProgram();
  if (ZemGetNumRelations() > 0) {
    ZemUnBuildRelations();
    ZemRltnCloseAll();
  }
}

void GetCompiledProgramPath(const TZemObject* module, char* buffer, int n) {
  std::string path = module ? module->GetPath() : "";
  size_t dot = path.rfind('.');
  size_t slash = path.find_last_of("\\/");
  // A '.' is an extension only after the last separator: "X.MOD" becomes "X.PRG", while "C:\A.B\X"
  // keeps its directory and becomes "C:\A.B\X.PRG".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  path += ".PRG";
  CopyStringOrEmpty(buffer, path.c_str(), n);
}

int16_t ReadProcedureList(TModuleObject* module) {
  // Cleared before loading, so a module that fails to load ends up with an empty list, not an old
  // one.
  module->Procedures.FreeAllItems();
  char path[kPathLength + 1];
  GetCompiledProgramPath(module, path, kPathLength);
  if (ZemLoadProgram(path) != 0) return -1;
  int16_t count = ZemGetNumProcs();
  // The engine numbers procedures from 1 to count, not from 0.
  for (int16_t i = 1; i <= count; ++i) {
    char params[41] = {};
    ZemGetProcParams(i, params, 40);
    // A procedure with a parameter text is left out; the list holds those that can be started
    // without arguments.
    if (params[0]) continue;
    char name[41] = {};
    ZemGetProcInfo(i, name, 40);
    if (name[0]) module->Procedures.Insert(NewStringCopy(name));
  }
  ZemUnloadProgram();
  return 0;
}

// Not a mere query: the check loads the program and so refills the module's procedure list. Null
// and objects of other kinds are never outdated.
bool IsModuleOutdated(TZemObject* object) {
  return object && object->Kind == kObjectModule &&
         ReadProcedureList(static_cast<TModuleObject*>(object)) != 0;
}

void SetMasterPassword(TZemProject* project, const char* password, int32_t code) {
  char stored[kProjectPasswordLength + 1];
  ScramblePassword(password, stored);
  WipeString(project->Password);
  project->Password = NewStringCopy(stored);
  Wipe(stored, sizeof stored);
  project->Code = code;
  // StoreWithPassword writes Code, so each family's Code must be the one its relation was last
  // opened with. The relation passwords themselves stay unchanged.
  for (int32_t i = 0; i < project->Count; ++i)
    project->FamilyAt(i)->Code = project->FamilyAt(i)->CodeUsed;
}

int16_t CheckObjectName(const char* name) {
  size_t n = name ? std::strlen(name) : 0;
  // The longest name accepted has 39 characters.
  if (n == 0 || n >= size_t(kObjectNameLength)) return 1;
  // The first character is held to a stricter test than the following ones.
  if (IsNotNameLetter(name[0])) return 2;
  for (size_t i = 1; i < n; ++i)
    if (IsNotNameChar(name[i])) return 2;
  return 0;
}

namespace {
// Whole-number division leaves 83 ids per family. The highest object id is 50000 + 83 * 59 + 82 =
// 54979, which stays below the procedure ids starting at 55000; the highest of those is 59979.
constexpr int32_t kIdFactor = 5000 / 60;  // 83
constexpr int32_t kMaxFamilies = 60;
}  // namespace

// 0 means that there is no id, so families from index 60 and objects from index 83 on cannot be
// reached by command. Without the limit object 83 of family 0 would get the id of object 0 of
// family 1.
int32_t ObjectCommandId(int32_t family, int32_t object) {
  if (family < 0 || object < 0 || family >= kMaxFamilies || object >= kIdFactor) return 0;
  return 50000 + kIdFactor * family + object;
}

int32_t ProcedureCommandId(int32_t family, int32_t procedure) {
  if (family < 0 || procedure < 0 || family >= kMaxFamilies || procedure >= kIdFactor) return 0;
  return 55000 + kIdFactor * family + procedure;
}

// Id 50250 gives 250 / 83 = 3 and remainder 1, so object 1 of family 3. It is meant for object ids
// only: 55000 would give family 60, which does not exist in this scheme.
void SplitObjectCommandId(int32_t id, int32_t& family, int32_t& object) {
  family = (id - 50000) / kIdFactor;
  object = (id - 50000) % kIdFactor;
}

}  // namespace cvn
