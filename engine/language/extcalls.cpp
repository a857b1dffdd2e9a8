/*
 * Keeps numbered tables of routines that expressions can call and carries out the calls into
 * external libraries. Declarations fill a list's name table, routine slots and library table; a
 * lookup turns a name into a group and number, and the call takes that number with an argument
 * block. Entry points are found on the first call: the list asks the loader for the library, and
 * the loader answers from an engine-wide cache or searches the disk. The cache owns the open
 * handles, while the lists only borrow them, so a list must forget its addresses before the cache
 * closes anything. The state lives in the language context and has to be set up by
 * InitExtCallsUnit before anything is declared, looked up or called.
 */
#include "engine/language/extcalls.h"

#include <cstring>
#include <optional>

#include "engine/base/common.h"
#include "engine/base/stacklib.h"
#include "engine/base/uppercas.h"
#include "engine/language/language_context.h"
#include "platform/codepage.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace zem {

namespace {

constexpr const char* kUnit = "EXTCALLS";
// Routine numbers travel as int16: no list holds more routines.
constexpr int32_t kMaxRoutines = 32767;
// Entry 0 of an argument block takes the result and the parameters start at entry 2, so two
// entries are not available for parameters.
constexpr int kMaxCallParams = ZEM_ARG_BLOCK_ENTRIES - 2;

// The name is a heap text owned by the list and released through FreeItemNames; the number is the
// 1-based place in routines_.
struct NameItem {
  char* name;
  int16_t number;
};
// Serves both a list's library table and the engine-wide cache. Each has its own heap copy of the
// name, but the handle in a list is borrowed from the cache, and null there means not loaded yet.
struct LibraryItem {
  char* name;
  void* handle;
};

// The caller owns the result and frees it with delete[]. The terminator is added because a
// string_view need not have one and the name compare uses strcmp.
char* HeapText(std::string_view text) {
  char* p = new char[text.size() + 1];
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = 0;
  return p;
}

// Hands out a copy, so a changed item has to go back with SetItem, as ResolveLibrary does. The
// index is not checked here.
template <typename Item>
Item ItemAt(const TDynArray& a, int32_t index) {
  Item item;
  a.GetItem(index, &item);
  return item;
}

// Exact, case-sensitive compare of an item's name with a zero-terminated key.
template <typename Item>
int32_t CompareItemName(const void* record, const void* key) {
  // Copying the item out first means the record's address need not be aligned for Item.
  Item item;
  std::memcpy(&item, record, sizeof item);
  return std::strcmp(item.name, static_cast<const char*>(key));
}

// The names must be freed before Clear, since afterwards no item is left through which to reach
// them.
template <typename Item>
void FreeItemNames(TDynArray& a) {
  for (int32_t k = 0; k < a.Count(); ++k) delete[] ItemAt<Item>(a, k).name;
  a.Clear();
}

// Little-endian numbers and counted texts on a stream.
void ReadExact(TStream& stream, void* buffer, int32_t count) {
  if (stream.Read(buffer, count) != count) throw EExtCallsReadError();
}
// Built from single bytes, so the result does not depend on the machine's byte order: FE FF gives
// 0xFFFE, which is -2.
int16_t ReadInt16(TStream& stream) {
  uint8_t b[2];
  ReadExact(stream, b, 2);
  return int16_t(uint16_t(b[0] | (b[1] << 8)));
}
int32_t ReadInt32(TStream& stream) {
  uint8_t b[4];
  ReadExact(stream, b, 4);
  // Each byte is widened to unsigned before the shift, because a high byte of 0x80 or more would
  // not fit a signed int. Four FF bytes give -1, the index for no library.
  return int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
                 (uint32_t(b[3]) << 24));
}
// Stops a damaged stream before its count drives a loop: -1 or 32768 raises the read error, 0 is a
// valid empty table.
int32_t ReadCount(TStream& stream) {
  int32_t n = ReadInt32(stream);
  if (n < 0 || n > kMaxRoutines) throw EExtCallsReadError();
  return n;
}
std::string ReadText(TStream& stream) {
  std::string text;
  if (!ReadStringFromStream(stream, text)) throw EExtCallsReadError();
  return text;
}
void WriteInt16(TStream& stream, int16_t v) {
  uint8_t b[2] = {uint8_t(v & 0xFF), uint8_t((uint16_t(v) >> 8) & 0xFF)};
  stream.Write(b, 2);
}
void WriteInt32(TStream& stream, int32_t v) {
  uint32_t u = uint32_t(v);
  uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
  stream.Write(b, 4);
}

// A share starts with a backslash, so the test of the first character covers it. A drive letter
// with a colon is enough: "C:KUNDE.DLL" counts as fixed too.
bool HasFixedPlace(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return true;
  return !name.empty() && (name[0] == '/' || name[0] == '\\');
}

void ReleaseLibraries(ExtCallsState& s) {
  // Entry points go first, so that no routine keeps an address inside a library that is about to
  // be closed. The registered list needs no such step, as its routines are declared without a
  // library.
  if (s.external) s.external->ForgetLibraries();
  // There is no cache when InitExtCallsUnit has not run on this state.
  if (!s.libraryCache) return;
  TDynArray& cache = *s.libraryCache;
  for (int32_t k = cache.Count() - 1; k >= 0; --k) {
    LibraryItem item = ItemAt<LibraryItem>(cache, k);
    platform::CloseLibrary(item.handle);
    delete[] item.name;
  }
  cache.Clear();
}

// Null for any group but the two known ones. The list stays owned by the state.
TFunctionList* ListOfGroup(int32_t group) {
  ExtCallsState& s = LanguageCtx().extCalls;
  if (group == kExternalProcGroup) return s.external.get();
  if (group == kRegisteredFuncGroup) return s.registered.get();
  return nullptr;
}

}  // namespace

// TFunction ---------------------------------------------------------------

TFunction::TFunction(std::string_view name, std::string_view letters, int16_t mandatory,
                     int32_t library)
    : name(name), letters(letters), mandatory(mandatory), library(library), named(true) {}

void TFunction::Load(TStream& stream) {
  // Loading over a declared routine would change it while the name table still leads to it under
  // its old name.
  if (named) AssertionFailure("Don't call Load after Create.", kUnit);
  name = ReadText(stream);
  letters = ReadText(stream);
  mandatory = ReadInt16(stream);
  library = ReadInt32(stream);
  // Set even when the text read was empty, as it is for the placeholder Write stores in a free
  // slot.
  named = true;
}

// The order of fields must match Load. The address is left out, since it has meaning only in the
// running process and is found again by ResolveLibrary.
void TFunction::Store(TStream& stream) const {
  WriteStringToStream(stream, name);
  WriteStringToStream(stream, letters);
  WriteInt16(stream, mandatory);
  WriteInt32(stream, library);
}

// TFunctionList -----------------------------------------------------------

TFunctionList::TFunctionList(int32_t group)
    : group(group), names_(10, sizeof(NameItem)), libraries_(3, sizeof(LibraryItem)) {
  // Both compare procedures must be in place before the first IndexOf, which Declare already
  // needs.
  names_.compareProc = CompareItemName<NameItem>;
  libraries_.compareProc = CompareItemName<LibraryItem>;
}

TFunctionList::~TFunctionList() {
  Clear();
}

// Frees the names but closes no library, because the handles belong to the cache. Numbering by
// Declare starts at 1 again.
void TFunctionList::Clear() {
  FreeItemNames<NameItem>(names_);
  FreeItemNames<LibraryItem>(libraries_);
  routines_.clear();
}

bool TFunctionList::Declare(int32_t number, std::string_view name, std::string_view letters,
                            int16_t mandatory, std::string_view library) {
  // Names are compared as zero-terminated texts, so whatever follows a zero character is cut off
  // before the duplicate check.
  std::string key(name.substr(0, name.find('\0')));
  if (names_.IndexOf(key.c_str()) >= 0) return false;
  // Slots are counted, not names: after a registration at number 10 in an empty list there are ten
  // slots, nine of them free, and the next number is 11.
  if (number == 0) number = int32_t(routines_.size()) + 1;
  // Checked before anything is stored, so a refused declaration leaves the list as it was. The
  // upper limit keeps the int16 conversion below exact.
  if (number < 1 || number > kMaxRoutines) return false;
  NameItem item{HeapText(key), int16_t(number)};
  names_.Add(&item);
  int32_t libIndex = -1;
  if (!library.empty()) {
    std::string lib(library.substr(0, library.find('\0')));
    // Routines of one library share a single table entry, which lets ResolveLibrary find them all
    // by index. The compare is case-sensitive, so another spelling makes another entry.
    libIndex = libraries_.IndexOf(lib.c_str());
    if (libIndex < 0) {
      LibraryItem entry{HeapText(lib), nullptr};
      libraries_.Add(&entry);
      libIndex = libraries_.Count() - 1;
    }
  }
  // Slots skipped by a higher number are filled with null, which Routine answers for them.
  if (int32_t(routines_.size()) < number) routines_.resize(size_t(number));
  routines_[size_t(number - 1)] = std::make_unique<TFunction>(key, letters, mandatory, libIndex);
  return true;
}

// 0 can stand for "not declared" because Declare gives out numbers from 1 up.
int32_t TFunctionList::NumberOf(std::string_view name) const {
  std::string key(name);
  int32_t k = names_.IndexOf(key.c_str());
  return k < 0 ? 0 : ItemAt<NameItem>(names_, k).number;
}

// Null also for a free slot inside the range. The routine stays owned by the list, and the pointer
// is good until Clear or until another routine is declared at that number.
TFunction* TFunctionList::Routine(int32_t number) const {
  if (number < 1 || number > int32_t(routines_.size())) return nullptr;
  return routines_[size_t(number - 1)].get();
}

// Walks the table from the start, since its compare procedure searches by name and not by number.
bool TFunctionList::NameOf(int32_t number, std::string& name) const {
  for (int32_t k = 0; k < names_.Count(); ++k) {
    NameItem item = ItemAt<NameItem>(names_, k);
    if (item.number == number) {
      name = item.name;
      return true;
    }
  }
  return false;
}

// Index -1, a routine without a library, falls under the range check and gives an empty text.
std::string TFunctionList::LibraryName(int32_t index) const {
  if (index < 0 || index >= libraries_.Count()) return std::string();
  return ItemAt<LibraryItem>(libraries_, index).name;
}

void* TFunctionList::LibraryHandle(int32_t index) const {
  if (index < 0 || index >= libraries_.Count()) return nullptr;
  return ItemAt<LibraryItem>(libraries_, index).handle;
}

bool TFunctionList::ResolveLibrary(int32_t index) {
  if (index < 0 || index >= libraries_.Count()) return false;
  LibraryItem lib = ItemAt<LibraryItem>(libraries_, index);
  void* handle = lib.handle;
  if (!handle) handle = LoadExternalLibrary(ShortStr(lib.name));
  if (!handle) return false;
  // One pass resolves all routines of the library, so later calls to its other procedures find
  // their address ready.
  for (auto& routine : routines_) {
    if (!routine || routine->library != index) continue;
    routine->address = platform::LibraryEntry(handle, routine->name.c_str());
    // Leaves before the handle is noted in the table. A later attempt asks LoadExternalLibrary
    // again, which then finds the library in its cache.
    if (!routine->address) return false;
  }
  lib.handle = handle;
  libraries_.SetItem(index, &lib);
  return true;
}

// Closes nothing. Names and library indexes stay, so the next call can load and resolve again.
void TFunctionList::ForgetLibraries() {
  for (auto& routine : routines_)
    if (routine) routine->address = nullptr;
  for (int32_t k = 0; k < libraries_.Count(); ++k) {
    LibraryItem lib = ItemAt<LibraryItem>(libraries_, k);
    lib.handle = nullptr;
    libraries_.SetItem(k, &lib);
  }
}

void TFunctionList::Write(TStream& stream) const {
  WriteInt32(stream, names_.Count());
  for (int32_t k = 0; k < names_.Count(); ++k) {
    NameItem item = ItemAt<NameItem>(names_, k);
    WriteStringToStream(stream, item.name);
    WriteInt16(stream, item.number);
  }
  WriteInt32(stream, int32_t(routines_.size()));
  for (const auto& routine : routines_) {
    // A free slot is written as a nameless routine, because a routine's number is its position:
    // with routines 1 and 3 only, leaving out slot 2 would turn 3 into 2.
    if (routine)
      routine->Store(stream);
    else
      TFunction("", "", 0, -1).Store(stream);
  }
  WriteInt32(stream, libraries_.Count());
  for (int32_t k = 0; k < libraries_.Count(); ++k) {
    WriteStringToStream(stream, ItemAt<LibraryItem>(libraries_, k).name);
    WriteInt32(stream, 0);  // handles are not kept across programs
  }
}

void TFunctionList::Read(TStream& stream) {
  int32_t n = ReadCount(stream);
  for (int32_t k = 0; k < n; ++k) {
    std::string name = ReadText(stream);
    int16_t number = ReadInt16(stream);
    // The name table takes over the heap copy; Clear frees it later.
    NameItem item{HeapText(name.substr(0, name.find('\0'))), number};
    names_.Add(&item);
  }
  int32_t m = ReadCount(stream);
  // Only routines appended by this read are checked at the end.
  int32_t firstNew = int32_t(routines_.size());
  for (int32_t k = 0; k < m; ++k) {
    auto routine = std::make_unique<TFunction>();
    routine->Load(stream);
    // Numbers and library indexes in the stream count from the start of the stored tables, so they
    // fit only if the list was empty before the read.
    routines_.push_back(std::move(routine));
  }
  int32_t libs = ReadCount(stream);
  for (int32_t k = 0; k < libs; ++k) {
    std::string name = ReadText(stream);
    ReadInt32(stream);  // a stored handle means nothing in this process
    LibraryItem item{HeapText(name.substr(0, name.find('\0'))), nullptr};
    libraries_.Add(&item);
  }
  // A routine must name a library of the table (or none).
  for (size_t k = size_t(firstNew); k < routines_.size(); ++k) {
    int32_t lib = routines_[k]->library;
    // This has to wait until here, as the library table follows the routines in the stream. With
    // two libraries, -1, 0 and 1 pass and 2 raises the error. What was read up to then stays in
    // the list.
    if (lib < -1 || lib >= libraries_.Count()) throw EExtCallsReadError();
  }
}

// Engine-wide lists ---------------------------------------------------------

ExtCallsState::~ExtCallsState() {
  // Runs while the members still exist; the lists and the cache are destroyed only after this
  // body. It works on its own state rather than through LanguageCtx().
  ReleaseLibraries(*this);
}

void InitExtCallsUnit(ExtCallsState& s) {
  s.registered = std::make_unique<TFunctionList>(kRegisteredFuncGroup);
  s.external = std::make_unique<TFunctionList>(kExternalProcGroup);
  s.libraryCache = std::make_unique<TDynArray>(10, int32_t(sizeof(LibraryItem)));
  s.libraryCache->compareProc = CompareItemName<LibraryItem>;
}

bool DeclareExternalProcedure(const ShortStr& library, const ShortStr& name,
                              const ShortStr& letters) {
  // One result letter and two letters per parameter: five letters give (5 - 1) / 2 = 2, a lone
  // result letter gives 0.
  int16_t params = int16_t(letters.len() > 0 ? (letters.len() - 1) / 2 : 0);
  return LanguageCtx().extCalls.external->Declare(0, name.view(), letters.view(), params,
                                                  library.view());
}

bool RegisterFunction(int32_t number, const ShortStr& name, const ShortStr& letters,
                      int16_t mandatory) {
  return LanguageCtx().extCalls.registered->Declare(number, name.view(), letters.view(), mandatory,
                                                    std::string_view());
}

CallableInfo GetCallSignature(int32_t group, int32_t number) {
  CallableInfo info;
  TFunctionList* list = ListOfGroup(group);
  TFunction* routine = list ? list->Routine(number) : nullptr;
  // An unknown group, a number out of range and a free slot all end here with found still false.
  if (!routine) return info;
  info.found = true;
  info.group = group;
  info.number = number;
  info.letters = ShortStr(routine->letters);
  info.mandatory = routine->mandatory;
  // The size is unsigned, so without the test an empty text would wrap around at the subtraction.
  info.paramCount = int16_t(routine->letters.empty() ? 0 : (routine->letters.size() - 1) / 2);
  return info;
}

// A procedure declared by a program hides a registered function of the same name, because the
// first group with a match ends the search.
CallableInfo FindCallableByName(const ShortStr& name) {
  for (int32_t group : {kExternalProcGroup, kRegisteredFuncGroup}) {
    int32_t number = ListOfGroup(group)->NumberOf(name.view().substr(0, name.view().find('\0')));
    if (number != 0) return GetCallSignature(group, number);
  }
  return CallableInfo();
}

// On false the caller's name is left untouched.
bool GetCallName(int32_t group, int32_t number, ShortStr& name) {
  TFunctionList* list = ListOfGroup(group);
  std::string text;
  if (!list || !list->NameOf(number, text)) return false;
  name = ShortStr(text);
  return true;
}

namespace {

constexpr const char* kLibrarySection = "Bibliotheken";

// One name under the search rules: a name with a drive, a share or a leading
// '/' is loaded only from there; any other under the program directory, and a
// bare file name then in the system's standard search order.
void* OpenLibraryByRules(std::string_view name) {
  if (name.empty()) return nullptr;
  // The result is final, even null: a name with a fixed place never falls through to the program
  // directory or the system search.
  if (HasFixedPlace(name)) return platform::OpenLibrary(platform::NativeFileName(name));
  void* handle = nullptr;
  const ShortStr& dir = LanguageCtx().common.programDirectory;
  // The two parts are joined without a separator, so programDirectory has to end with one.
  if (!dir.empty()) handle = platform::OpenLibrary(platform::NativeFileName((dir + name).view()));
  // The standard search only for a bare file name: a relative path would
  // depend on the current directory.
  if (!handle && name.find_first_of("/\\") == std::string_view::npos)
    handle = platform::OpenLibrary(platform::Cp1252ToUtf8(name));
  return handle;
}

// The shared object that the program's settings file (the program's name with
// ".INI" in the work directory) maps a library name to; nullopt without an
// entry.
std::optional<std::string> MappedLibrary(std::string_view name) {
  const ShortStr& dir = LanguageCtx().net.workDirectory;
  const ShortStr& program = LanguageCtx().common.programName;
  // Without both parts no file name can be formed, and the caller goes on with the search rules.
  if (dir.empty() || program.empty()) return std::nullopt;
  std::string file = platform::NativeFileName((dir + program + ShortStr(".INI")).view());
  return platform::ReadPrivateProfileValue(kLibrarySection, name, file);
}

// A Windows library name ("KUNDE.DLL", "C:\LIB\KUNDE.DLL") as the shared
// objects "libkunde.so" and "kunde.so" in the same place.
std::vector<std::string> SharedObjectNames(std::string_view name) {
  constexpr std::string_view kDll = ".DLL";
  // A name that is nothing but the extension has no base to build from and gives no candidates.
  if (name.size() <= kDll.size()) return {};
  ShortStr ext(name.substr(name.size() - kDll.size()));
  UpperStrGerman(ext);
  if (ext.view() != kDll) return {};
  size_t cut = name.find_last_of("/\\:");
  // For "C:\LIB\KUNDE.DLL" the last separator is at 6, so cut is 7 and the base has 16 - 4 - 7 = 5
  // characters. The results are "C:\LIB\libkunde.so" and "C:\LIB\kunde.so"; only the base is put
  // in lower case, the directory keeps its spelling.
  cut = cut == std::string_view::npos ? 0 : cut + 1;
  ShortStr base(name.substr(cut, name.size() - kDll.size() - cut));
  LowerStrGerman(base);
  std::string dir(name.substr(0, cut));
  return {dir + "lib" + base.str() + ".so", dir + base.str() + ".so"};
}

}  // namespace

void* LoadExternalLibrary(const ShortStr& name) {
  ExtCallsState& s = LanguageCtx().extCalls;
  std::string key = name.str().substr(0, name.view().find('\0'));
  if (key.empty()) return nullptr;
  // The key is the name as given, not the file found, so two spellings of one library make two
  // entries, each closed on its own.
  int32_t cached = s.libraryCache->IndexOf(key.c_str());
  if (cached >= 0) return ItemAt<LibraryItem>(*s.libraryCache, cached).handle;

  void* handle = nullptr;
  if (std::optional<std::string> mapped = MappedLibrary(key)) {
    handle = OpenLibraryByRules(*mapped);
  } else {
    handle = OpenLibraryByRules(key);
    // The name as given comes first, then the "lib" form, then the plain one; the first that opens
    // ends the loop.
    for (const std::string& other : SharedObjectNames(key)) {
      if (handle) break;
      handle = OpenLibraryByRules(other);
    }
  }
  // Failures are not cached, so a library that was missing is searched for again on the next call.
  if (handle) {
    LibraryItem item{HeapText(key), handle};
    s.libraryCache->Add(&item);
  }
  return handle;
}

// Resolves the entry point if needed, turns the block into foreign arguments, makes the call and
// copies results back. The routine's letters supply only the number of parameters; their types and
// modes come from the block entries.
int16_t CallExternalProcedure(int32_t group, int32_t number, ZemArgEntry* block) {
  if (group != kExternalProcGroup) AssertionFailure("Invalid Group in CallFunction", kUnit);
  TFunctionList& list = *LanguageCtx().extCalls.external;
  TFunction* routine = list.Routine(number);
  if (!routine) return -2;
  // The answer is ignored on purpose of the next test: ResolveLibrary can fail on another name
  // after this routine already got its address.
  if (!routine->address && routine->library >= 0) list.ResolveLibrary(routine->library);
  if (!routine->address) return -2;

  int params = routine->letters.empty() ? 0 : int((routine->letters.size() - 1) / 2);
  // The fixed arrays below hold kMaxCallParams values, so a longer parameter list must stop here.
  if (params > kMaxCallParams || !block) return -1;

  // By-reference numbers pass the address of an aligned copy (values on the
  // parameter stack are not aligned), copied back after the call.
  platform::ForeignValue args[kMaxCallParams];
  int32_t intCopies[kMaxCallParams] = {};
  double realCopies[kMaxCallParams] = {};
  for (int p = 0; p < params; ++p) {
    const ZemArgEntry& e = block[2 + p];
    platform::ForeignValue& a = args[p];
    bool byRef = e.mode == 'V';
    if (e.type == 'R' && e.value) {
      std::memcpy(&realCopies[p], e.value, sizeof(double));
      if (byRef) {
        a.type = platform::ForeignType::kPointer;
        a.p = &realCopies[p];
      } else {
        a.type = platform::ForeignType::kDouble;
        a.d = realCopies[p];
      }
    } else if (e.type == 'I' && e.value) {
      std::memcpy(&intCopies[p], e.value, sizeof(int32_t));
      if (byRef) {
        a.type = platform::ForeignType::kPointer;
        a.p = &intCopies[p];
      } else {
        a.type = platform::ForeignType::kInt32;
        a.i = intCopies[p];
      }
    } else {  // a text, or no value: an address (null for none)
      // A text goes by its own address, so what the procedure writes there is in place at once and
      // needs no copying back.
      a.type = platform::ForeignType::kPointer;
      a.p = e.type == 'S' ? e.value : nullptr;
    }
  }
  // Stays void when the block has no place for a result or its type is neither 'R' nor 'I';
  // nothing is then written to entry 0.
  platform::ForeignType resultType = platform::ForeignType::kVoid;
  if (block[0].value && block[0].type == 'R') resultType = platform::ForeignType::kDouble;
  if (block[0].value && block[0].type == 'I') resultType = platform::ForeignType::kInt32;

  platform::ForeignValue result;
  // On failure the copies are dropped, and the caller's numbers keep the values they had before
  // the call.
  if (!platform::CallForeign(routine->address, args, params, resultType, result)) return -1;

  for (int p = 0; p < params; ++p) {
    const ZemArgEntry& e = block[2 + p];
    // By-value parameters are skipped, and so are entries without a value, for which null was
    // passed.
    if (e.mode != 'V' || !e.value) continue;
    if (e.type == 'R') std::memcpy(e.value, &realCopies[p], sizeof(double));
    if (e.type == 'I') std::memcpy(e.value, &intCopies[p], sizeof(int32_t));
  }
  if (resultType == platform::ForeignType::kDouble)
    std::memcpy(block[0].value, &result.d, sizeof(double));
  if (resultType == platform::ForeignType::kInt32)
    std::memcpy(block[0].value, &result.i, sizeof(int32_t));
  return 0;
}

int16_t RunExternalProcedure(int32_t number, ZemArgEntry* block) {
  int16_t r = CallExternalProcedure(kExternalProcGroup, number, block);
  if (r == 0) return 0;
  ShortStr name;
  // If the number has no name, the result is ignored and the error is reported with an empty one.
  GetCallName(kExternalProcGroup, number, name);
  int16_t error = r == -1 ? 118 : 119;
  ReportEngineErrorArg(error, name);
  return error;
}

void WriteExternalProcedures(TStream& stream) {
  LanguageCtx().extCalls.external->Write(stream);
}

void ReadExternalProcedures(TStream& stream, int32_t) {
  TFunctionList& list = *LanguageCtx().extCalls.external;
  // Read appends, so leftover entries would shift the numbers and library indexes taken from the
  // stream.
  list.Clear();
  list.Read(stream);
}

// The list's bytes go onto the state stack in blocks of at most 65535 bytes,
// then their total length as an int32.
void SaveExternalProcedures() {
  TMemoryStream stream;
  WriteExternalProcedures(stream);
  const std::string& bytes = stream.bytes;
  // A block length travels as uint16, hence the limit: 70000 bytes go as 65535 and then 4465.
  for (size_t at = 0; at < bytes.size(); at += 0xFFFF)
    StateStackPush(bytes.data() + at, uint16_t(std::min<size_t>(0xFFFF, bytes.size() - at)));
  int32_t total = int32_t(bytes.size());
  // Pushed last so that RestoreExternalProcedures gets it first and can work out the blocks.
  StateStackPushVar(total);
}

void RestoreExternalProcedures() {
  int32_t total = 0;
  StateStackPopVar(total);
  TMemoryStream stream;
  stream.bytes.resize(size_t(total));
  // Rounds up: 70000 bytes give (70000 + 65534) / 65535 = 2 blocks, exactly 65535 bytes give 1.
  size_t blocks = (size_t(total) + 0xFFFE) / 0xFFFF;
  // The stack returns the last block first, so the loop runs backwards: 4465 bytes to offset
  // 65535, then 65535 bytes to offset 0. The sizes must match those pushed.
  for (size_t b = blocks; b-- > 0;) {
    size_t at = b * 0xFFFF;
    StateStackPop(stream.bytes.data() + at, uint16_t(std::min<size_t>(0xFFFF, size_t(total) - at)));
  }
  // The list comes back without handles or addresses; the next call of a procedure resolves them
  // again, from the cache if the library is still open.
  ReadExternalProcedures(stream, 0);
}

void ReleaseExternalLibraries() {
  ReleaseLibraries(LanguageCtx().extCalls);
}

}  // namespace zem
