// ExtCalls: the routines that expressions call outside the evaluator by name
// and number: procedures of external libraries that macro programs declare
// (DLLPROC ... LIBRARY, group 231) and the engine's registered extra
// functions (group 232); the loading of libraries with an engine-wide cache,
// the resolution of entry points, the call of a procedure from an argument
// block, and the stream form of the group 231 list in compiled programs.
//
// Stream form of the group 231 list (little-endian; a text is an int16 length
// followed by the characters, no terminator):
//   names      int32 n; n times: name text, int16 number
//   routines   int32 m; m times: name text, letters text, int16 mandatory
//              count, int32 library index (-1 none)
//   libraries  int32 k; k times: library name text, int32 library handle
// Library handles are not stored: they are written as 0 and a handle read is
// taken as 0 (not loaded), so the library is loaded again on the next call.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/shortstr.h"
#include "engine/base/stream.h"
#include "engine/language/zemclass.h"
#include "zemcore.h"

namespace zem {

inline constexpr int32_t kExternalProcGroup = 231;
inline constexpr int32_t kRegisteredFuncGroup = 232;

// Raised when the stream form ends before its counts are satisfied (or holds
// a count that cannot be).
class EExtCallsReadError : public std::runtime_error {
 public:
  EExtCallsReadError() : std::runtime_error("Stream read error") {}
};

// One declared routine.
class TFunction {
 public:
  TFunction() = default;  // library -1; filled by Load
  TFunction(std::string_view name, std::string_view letters, int16_t mandatory, int32_t library);

  // Reads name, letters, mandatory count and library index. Reading into a
  // routine that already has a name is the assertion "Don't call Load after
  // Create.".
  void Load(TStream& stream);
  void Store(TStream& stream) const;

  std::string name;
  std::string letters;  // result letter, then a (mode, type) pair per parameter
  int16_t mandatory = 0;
  int32_t library = -1;  // index into the list's library table
  void* address = nullptr;
  bool named = false;  // constructed with a name, or loaded
};

// One list of routines: names to numbers, numbers to routines, and the
// libraries the routines live in.
class TFunctionList {
 public:
  explicit TFunctionList(int32_t group);
  ~TFunctionList();
  TFunctionList(const TFunctionList&) = delete;
  TFunctionList& operator=(const TFunctionList&) = delete;

  // False when the name is already declared. Number 0 stands for the routine
  // count plus one. A routine already at that number is replaced.
  bool Declare(int32_t number, std::string_view name, std::string_view letters, int16_t mandatory,
               std::string_view library);
  // The number of the name (exact compare), or 0.
  int32_t NumberOf(std::string_view name) const;
  // The routine with number k (1-based), or null.
  TFunction* Routine(int32_t number) const;
  // The first name with that number.
  bool NameOf(int32_t number, std::string& name) const;
  int32_t RoutineCount() const { return int32_t(routines_.size()); }
  int32_t LibraryCount() const { return libraries_.Count(); }
  std::string LibraryName(int32_t index) const;
  void* LibraryHandle(int32_t index) const;

  // Loads library index (through the engine's cache) and resolves the entry
  // point of every routine of it; false when the library cannot be loaded or
  // a name is not exported (the routines resolved so far keep theirs).
  bool ResolveLibrary(int32_t index);
  // Forgets every entry point and library handle.
  void ForgetLibraries();
  void Clear();

  void Write(TStream& stream) const;
  // Appends what the stream holds; raises EExtCallsReadError on a short
  // stream.
  void Read(TStream& stream);

  const int32_t group;

 private:
  TDynArray names_;  // {char* name, int16 number}
  std::vector<std::unique_ptr<TFunction>> routines_;
  TDynArray libraries_;  // {char* name, void* handle}
};

struct ExtCallsState {
  std::unique_ptr<TFunctionList> registered;  // group 232
  std::unique_ptr<TFunctionList> external;    // group 231
  std::unique_ptr<TDynArray> libraryCache;    // {char* name as given, void* handle}

  ExtCallsState() = default;
  ExtCallsState(const ExtCallsState&) = delete;
  ExtCallsState& operator=(const ExtCallsState&) = delete;
  // Engine shutdown frees every library that programs loaded.
  ~ExtCallsState();
};

void InitExtCallsUnit(ExtCallsState& s);

// DLLPROC: declares into the group 231 list with the next free number, every
// parameter mandatory; false when the name is already declared.
bool DeclareExternalProcedure(const ShortStr& library, const ShortStr& name,
                              const ShortStr& letters);
// Declares into the group 232 list with the given number and no library.
bool RegisterFunction(int32_t number, const ShortStr& name, const ShortStr& letters,
                      int16_t mandatory);

struct CallableInfo {
  bool found = false;
  int32_t group = 0;
  int32_t number = 0;
  ShortStr letters;
  int16_t mandatory = 0;
  int16_t paramCount = 0;  // (length of letters - 1) div 2
};
// Looks in the group 231 list first, then in the group 232 list.
CallableInfo FindCallableByName(const ShortStr& name);
CallableInfo GetCallSignature(int32_t group, int32_t number);
bool GetCallName(int32_t group, int32_t number, ShortStr& name);

// Calls procedure number of group 231 with the block's parameters: 0 success,
// -1 the procedure did not return normally, -2 it has no entry point (library
// or procedure not found). Any other group is the assertion "Invalid Group in
// CallFunction".
int16_t CallExternalProcedure(int32_t group, int32_t number, ZemArgEntry* block);
// The same call, its failures reported as engine errors with the procedure's
// name: -1 as 118, -2 as 119. Answers 0 or the error number.
int16_t RunExternalProcedure(int32_t number, ZemArgEntry* block);

// A library by name through the cache; null when it cannot be loaded. A name
// with a drive ("C:\X\LIB.SO"), a share or a leading '/' is loaded only from
// there; any other is looked for under the engine's program directory, and a
// bare file name then in the system's standard library search order.
// Programs name Windows libraries: an entry of the program's settings file
// (section "Bibliotheken" of the program's name with ".INI" in the work
// directory; key the name as the program gives it, value the shared object)
// is consulted first and then alone; without one, a name ending in ".DLL" is
// also tried as "libNAME.so" and "NAME.so" (lower case) by the same rules.
void* LoadExternalLibrary(const ShortStr& name);

void WriteExternalProcedures(TStream& stream);
// Clears the group 231 list, then reads it; the version is not used.
void ReadExternalProcedures(TStream& stream, int32_t version);
// Keep the group 231 list on the state stack while a program is loaded over
// another, and take it back.
void SaveExternalProcedures();
void RestoreExternalProcedures();
// Forgets the group 231 list's entry points and handles and frees every
// library in the cache, the last loaded first.
void ReleaseExternalLibraries();

}  // namespace zem
