// Vellmods: the modules a host edits as structures. Each parsed module is
// kept under a handle 1 to 127 until the host deletes it (or the engine goes);
// the host lists, reads, adds, renames, rewrites and deletes its procedures
// and comments, and gets the module back as source text or as a file.
//
// Every operation answers 0 (or a count, a handle, a length) or one of the
// results below; only a parse error is also reported as the last error.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/shortstr.h"
#include "engine/language/vellpars.h"

namespace zem {

inline constexpr int kModuleSlots = 127;

inline constexpr int16_t kModNoFreeName = -1;    // no free name that fits
inline constexpr int16_t kModNoSlot = -2;        // all 127 handles taken
inline constexpr int16_t kModNameExists = -3;    // a procedure has that name already
inline constexpr int16_t kModCannotOpen = -14;   // file or text cannot be opened or created
inline constexpr int16_t kModNoProcedure = -40;  // no procedure of that name
inline constexpr int16_t kModBadHandle = -41;    // no module (also: the text did not parse)
inline constexpr int16_t kModNameUsed = -42;     // the new name is taken
inline constexpr int16_t kModBadName = -43;      // the name is no valid identifier

struct ModuleTableState {
  // Slot h - 1 holds the module of handle h. Freed with the engine.
  std::array<std::unique_ptr<TVellModule>, kModuleSlots> slots;
};

// Parses a module from source text or from an existing file and keeps it
// under the lowest free handle; answers the handle, -41 after a parse error
// (reported as the last error and in the compiler-error record), -14 when the
// file cannot be read, -2 when every handle is taken. Both clear the
// compiler-error record first.
int16_t CreateModule(std::string_view source);
int16_t CreateModuleFromFile(const ShortStr& path);

// The module of a handle; null when the handle names none.
TVellModule* ModuleOfHandle(int handle);

int16_t DeleteModule(int handle);

// The module as source text into out; answers 0 or -41.
int16_t ModuleText(int handle, std::string& out);
// The same into a file created or emptied; -41 leaves the file alone, -14
// when it cannot be written.
int16_t WriteModuleToFile(int handle, const ShortStr& path);

// Appends an empty procedure two blank lines after the last element.
// -43 for a name that is no valid identifier, -3 for one already used.
int16_t AddModuleProcedure(int handle, const ShortStr& name);
// name, else name_1 .. name_99: the first that no procedure has goes into
// name. -1 (name unchanged) when it is longer than maximum or all are taken.
int16_t UniqueProcedureName(int handle, ShortStr& name, int32_t maximum);
// The first procedure of that name goes; an unknown name is no error.
int16_t DeleteModuleProcedure(int handle, const ShortStr& name);
// -40 unknown old name, -43 new name no identifier, -42 new name taken
// (also by the procedure itself in other letter case).
int16_t RenameModuleProcedure(int handle, const ShortStr& oldName, const ShortStr& newName);

// The body lines verbatim, each with its line end; -40 for an unknown name.
int16_t GetModuleProcBody(int handle, const ShortStr& name, std::string& out);
// A body shorter than two characters or not ending in a line feed gets CR LF.
int16_t SetModuleProcBody(int handle, const ShortStr& name, std::string_view body);
// The comment directly before the procedure; empty when there is none or the
// name is unknown.
int16_t GetModuleProcComment(int handle, const ShortStr& name, std::string& out);
// Replaces, creates or (empty text) removes that comment; an unknown name
// changes nothing.
int16_t SetModuleProcComment(int handle, const ShortStr& name, std::string_view text);

// In module order: the procedures without parameters, and the names of every
// USES and INCLUDE declaration. Answer 0 or -41.
int16_t ParameterlessProcedures(int handle, std::vector<std::string>& out);
int16_t UsedModuleNames(int handle, std::vector<std::string>& out);

// Joins whole names with "," into a text of at most maximum characters,
// stopping at the first name that does not fit; answers the names joined.
int16_t JoinNameList(const std::vector<std::string>& names, int32_t maximum, std::string& out);

}  // namespace zem
