// The project: the tables (families) of one database application and, per
// table, its forms, reports, database jobs and program modules; its project
// file (magic "WZEMPJ"), the object ids of menus and macros, and what the
// model does with the engine (opening a family's relation, the relation set,
// the procedure lists of compiled modules).
//
// The project file (little-endian; strings are the stream's u16 count and
// bytes; v = the file's version, at most 18):
//   Width   Field                                       Present
//       6   magic "WZEMPJ"                              always
//       2   version (int16)                             always
//  string   name                                        always
//  string   project password (stored form)              always
//  string   second password (stored form)               v > 10
//  string   edition, authors 2nd, authors               v > 11
//     2+2   version number, revision (int16)            v > 11
//  string   description                                 v > 11
//  string   picture directory                           v > 13
//     2+2   two kept int16                              v > 11
//      81   kept text                                   v > 11
//       2   kept int16                                  v > 11
//  string   relation-set text (CR LF lines)             always
//       2   family count n (int16)                      always
//           n family records                            always
//       4   reserved int32                              v > 14
//   3 x 1   flags 1 to 3                                v > 15
//       1   flag 4                                      v > 17
//   2 x 4   two kept int32                              v > 16
//
// Family record: name, relation path (strings), access rights (int16),
// location mode (int16, v >= 13; before: 1), object count m (int16), m object
// records; with a project password then the relation password (string,
// stored form) and int32 family code XOR project code.
// Object record: tag (int16, 1..5), name, path (strings); tag 1 then the
// form options (int16).
//
// Passwords are held only in the form ZemScrambleString gives (the same call
// turns it back).
#pragma once

#include <cstdint>
#include <string>

#include "runtime/krlib/krobject.h"

namespace cvn {

class TkrStream;
class TMask;
class TMultiMask;
class TBrowserFormat;

// Object kinds (the tag of the object record).
inline constexpr int16_t kObjectForm = 1;
inline constexpr int16_t kObjectReport = 2;
inline constexpr int16_t kObjectJob = 3;
inline constexpr int16_t kObjectList = 4;
inline constexpr int16_t kObjectModule = 5;

inline constexpr int16_t kProjectFileVersion = 18;
inline constexpr int kProjectPasswordLength = 40;
inline constexpr int kObjectNameLength = 40;

// Form options.
inline constexpr int16_t kFormInDataWindow = 0x1000;
inline constexpr int16_t kFormForAdl = 0x2000;
inline constexpr int16_t kFormClosable = 0x4000;
// The sign bit: the form's data windows show the prompt and buttons of an
// ADL entry that runs in them.
inline constexpr int16_t kFormAdlPanel = int16_t(0x8000);

// Family access rights.
inline constexpr int16_t kRightsAppend = 0x01;
inline constexpr int16_t kRightsEdit = 0x02;
inline constexpr int16_t kRightsDelete = 0x04;
inline constexpr int16_t kRightsMove = 0x08;

// Window styles kept for an object's window.
inline constexpr int32_t kStyleMinimized = 0x20000000;
inline constexpr int32_t kStyleMaximized = 0x01000000;

class TZemObject : public TkrObject {
 public:
  TZemObject(int16_t kind, const char* name, const char* path);
  ~TZemObject() override;
  TZemObject(const TZemObject&) = delete;
  TZemObject& operator=(const TZemObject&) = delete;

  // Removes the object's file (resolved as stored paths are); true when the
  // object has no path or the file is gone.
  virtual bool DeleteFile();
  // The kind name, ": ", the name, CR LF, the path, CR LF.
  virtual void Describe(TkrStream& stream);
  virtual const char* GetKindName() = 0;
  // The object record without its tag.
  virtual void Store(TkrStream& stream);

  void SetName(const char* name);
  void SetPath(const char* path);
  const char* GetName() const { return Name ? Name : ""; }
  const char* GetPath() const { return Path ? Path : ""; }

  int16_t Kind;
  char* Name = nullptr;
  char* Path = nullptr;
  int16_t LoadResult = 0;
  // The window values of the configuration file.
  uint8_t OpenAtStart = 0;
  int32_t Style = 0;
  int16_t X = 0;
  int16_t Y = 0;
  int16_t Width = 0;
  int16_t Height = 0;
};

class TMaskObject : public TZemObject {
 public:
  using TZemObject::TZemObject;
  const char* GetKindName() override { return "Maske"; }
  // Reads the object's form file into form: 0 or the form reader's error.
  virtual int16_t LoadForm(TMask* form) = 0;
};

class TFormObject : public TMaskObject {
 public:
  TFormObject(const char* name, const char* path, int16_t options);
  ~TFormObject() override;

  const char* GetKindName() override { return "Formular"; }
  void Store(TkrStream& stream) override;
  // Loads the form file into form (LoadResult takes the result; -10 without
  // a form) and makes the form's paths absolute against the file's
  // directory.
  int16_t LoadForm(TMask* form) override;

  // Replaces the sort order (null: none).
  void SetSortOrder(const char* index);
  // Owns the layout given.
  void SetBrowseLayout(TBrowserFormat* layout);

  int16_t Options;
  // From the configuration file.
  int16_t View = 0;
  char* SortOrder = nullptr;
  TBrowserFormat* BrowseLayout = nullptr;  // owned, never null
};

class TReportObject : public TZemObject {
 public:
  TReportObject(const char* name, const char* path) : TZemObject(kObjectReport, name, path) {}
  const char* GetKindName() override { return "Bericht"; }
};

class TListObject : public TZemObject {
 public:
  TListObject(const char* name, const char* path) : TZemObject(kObjectList, name, path) {}
  const char* GetKindName() override { return "Liste"; }
};

// An object whose file is a source text; ".TXT" files are plain text.
class TZemTextObject : public TZemObject {
 public:
  TZemTextObject(int16_t kind, const char* name, const char* path);
  bool TextFile = false;
};

class TJobObject : public TZemTextObject {
 public:
  TJobObject(const char* name, const char* path) : TZemTextObject(kObjectJob, name, path) {}
  const char* GetKindName() override { return "Job"; }
};

class TModuleObject : public TZemTextObject {
 public:
  TModuleObject(const char* name, const char* path) : TZemTextObject(kObjectModule, name, path) {}
  const char* GetKindName() override { return "Modul"; }

  // The module's procedures without parameters (ReadProcedureList).
  TkrStringList Procedures{10, 10};
};

// A new object of that kind; null for a tag outside 1..5.
TZemObject* CreateProjectObject(int16_t kind, const char* name, const char* path, int16_t options);

class TZemFamily : public TkrCollection {
 public:
  TZemFamily(const char* name, const char* path);
  ~TZemFamily() override;

  // Keeps the code in LastError instead of raising.
  void Error(int32_t code, int32_t info) override;
  virtual void Store(TkrStream& stream);
  // The record followed by the relation password and the family's code
  // XOR projectCode.
  virtual void StoreWithPassword(TkrStream& stream, int32_t projectCode);
  // Name CR LF path CR LF.
  virtual void Describe(TkrStream& stream);

  // Opens the family's relation with the typed password (stored form
  // afterwards) or the one kept: 0 with Handle set, else the engine's code
  // and Handle 0. A relation file already open is shared.
  int16_t OpenRelation(const char* password, int32_t code);

  TZemObject* ObjectAt(int32_t index) { return static_cast<TZemObject*>(ItemAt(index)); }
  const char* GetName() const { return Name ? Name : ""; }
  const char* GetPath() const { return Path ? Path : ""; }
  void SetPassword(const char* storedForm);
  // Owns the list given (null: none).
  void SetFormList(TMultiMask* list);

  char* Name = nullptr;
  char* Path = nullptr;
  int16_t Rights = -1;
  int16_t LocationMode = 1;  // 0 private directory, 1 stored path, 2 setup directory
  uint8_t Handle = 0;
  char* Password = nullptr;  // stored form
  int32_t Code = 0;
  int32_t CodeUsed = 0;
  TMultiMask* FormList = nullptr;
  int16_t LastError = 0;
};

class TZemProject : public TkrCollection {
 public:
  TZemProject();
  ~TZemProject() override;

  void Error(int32_t code, int32_t info) override;
  // 0; -3 wrong magic; -4 version above 18; -2 a read error or an object of
  // unknown kind; -6 the password (at most 40 characters) does not match.
  // The code becomes the project code.
  virtual int16_t Load(TkrStream& stream, const char* password, int32_t code);
  // Writes version 18.
  virtual void Store(TkrStream& stream);

  TZemFamily* FamilyAt(int32_t index) { return static_cast<TZemFamily*>(ItemAt(index)); }
  bool HasPassword() const { return Password && *Password; }
  const char* GetName() const { return Name ? Name : ""; }

  char* Name = nullptr;
  char* Password = nullptr;  // stored form
  int32_t Code = 0;
  char* SecondPassword = nullptr;
  char* Edition = nullptr;
  char* Authors = nullptr;
  char* Authors2 = nullptr;
  char* Description = nullptr;
  int16_t VersionNumber = 100;
  int16_t Revision = 1;
  char* PictureDirectory = nullptr;
  char* RelationSet = nullptr;
  // Kept values.
  int16_t Kept16[2] = {0, 0};
  char KeptText[81] = {};  // 81 bytes as stored, not necessarily terminated
  int16_t Kept16b = 0;
  int32_t Reserved = 0;
  uint8_t Flags[4] = {0, 1, 0, 1};
  int32_t Kept32[2] = {5, 10};
  // From the configuration file.
  int32_t WindowValue = 0;
  int16_t WindowRect[4] = {0, 0, 0, 0};
  // DOS date (high word) and time of the project file when read.
  int32_t FileTime = 0;
  int16_t LastError = 0;
};

// Look-ups. Names compare without regard to letter case, umlauts included.
TZemFamily* FindFamily(TZemProject* project, const char* name);
// By the relation file's name (and extension when the name has a '.').
TZemFamily* FindFamilyByFile(TZemProject* project, const char* fileName);
TZemObject* FindObject(TZemFamily* family, const char* name);
// The first object of the kind; with a file name, the first whose path's
// name without extension equals it.
TZemObject* FindObjectOfKind(TZemFamily* family, int16_t kind, const char* fileName);
// "family.object" (split at the last point) or "family"; false when the
// family is unknown. object is null for a family alone or an unknown object.
bool FindByFullName(TZemProject* project, const char* fullName, TZemFamily*& family,
                    TZemObject*& object);
// The module named like the form with "_" after it, else the family's first
// module; null when none.
TModuleObject* FindModuleOf(TZemFamily* family, TZemObject* form);
// "family.object" into buffer (n characters); empty when it does not fit.
void GetFullObjectName(TZemFamily* family, TZemObject* object, char* buffer, int n);

// The relation file of the family, as stored paths are (see
// ResolveRelationPath).
std::string GetRelationPath(const TZemFamily* family);

// Against the project file's directory: picture directory, relation paths
// and object paths.
void MakeProjectPathsAbsolute(TZemProject* project, const char* projectPath);
void MakeProjectPathsRelative(TZemProject* project, const char* projectPath);

// Hands the engine the relation-set text.
int16_t BuildRelations(TZemProject* project);
// Frees the families, unloads the program and closes the engine's relations.
void CloseProjectTables(TZemProject* project);

// The module path with ".PRG" as its extension.
void GetCompiledProgramPath(const TZemObject* module, char* buffer, int n);
// Fills the procedure list from the compiled module: 0, or -1 when it
// cannot be loaded.
int16_t ReadProcedureList(TModuleObject* module);
// True for a module whose compiled file cannot be loaded.
bool IsModuleOutdated(TZemObject* object);
// Replaces the project password (typed form given) and code; each family's
// code becomes its code-used.
void SetMasterPassword(TZemProject* project, const char* password, int32_t code);
// 0 ok, 1 empty or 40 characters or more, 2 a character not allowed.
int16_t CheckObjectName(const char* name);

// Ids of objects (50000 + 83 F + O) and module procedures (55000 + 83 F + P);
// 0 for F >= 60 or O, P >= 83.
inline constexpr int kFirstObjectCommand = 50000;
inline constexpr int kFirstProcedureCommand = 55000;
inline constexpr int kLastProcedureCommand = 59999;
inline constexpr int kIdsPerFamily = 83;
int32_t ObjectCommandId(int32_t family, int32_t object);
int32_t ProcedureCommandId(int32_t family, int32_t procedure);
void SplitObjectCommandId(int32_t id, int32_t& family, int32_t& object);

// The stored form of a password (at most 40 characters) into buffer of 41
// bytes, and back: the same operation.
void ScramblePassword(const char* text, char* buffer);

}  // namespace cvn
