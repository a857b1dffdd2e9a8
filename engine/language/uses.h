// Module and library resolution while compiling: USES compiles a module file
// (".MOD" by default) into the program once, found beside the source or in
// the library directory; INCLUDE compiles the lines of any text file in
// place; DLLPROC declares a procedure of an external library with its
// parameter-type letters. Nested files may nest 16 deep.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

namespace zem {

inline constexpr int kMaxNestedSources = 16;

struct LanguageContext;
// Start-up: installs the three statements into the compiler's procedure
// variables.
void InstallModuleStatements(LanguageContext& c);

// The number after the first "," of the argument (one or two characters,
// blanks after the comma skipped; a malformed number is 0); the argument is
// cut at the comma. 0 without a comma.
int TakeCommaNumberSuffix(ShortStr& argument);

// The statements; each sets the compile status.
void CompileUses(ShortStr argument);
void CompileInclude(ShortStr argument);
void CompileDllProc(const ShortStr& argument);

// Where USES looks when a module is not beside its source: the library
// directory setting, else "lib/" in the parent of the program's directory.
ShortStr ModuleLibraryDirectory();

}  // namespace zem
