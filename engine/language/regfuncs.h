// The registered extra functions: eight functions of the macro language that
// are not in the built-in name table but are registered at engine start into
// the list of registered functions (group 232, extcalls.h), so that the
// tokenizer finds them by name and the call dispatcher runs them through an
// argument block: a directory search (CLOSEFINDFILE, FINDFIRSTFILE,
// FINDNEXTFILE), the ODBC import and its error query, an object test, the
// number and date formats, and the memo-file check.
//
// Directory entries carry the attributes of the engine's file layer: D from
// the file type, R from the owner's write permission, H from a leading '.', A
// for regular files; S is never set. Their date and time come from the
// modification time.
#pragma once

#include <cstdint>

#include "engine/storage/zemutils.h"

namespace zem {

class TStack;
struct ExtCallsState;

struct RegisteredFunctionRow {
  const char* germanName;   // kept, not registered
  const char* englishName;  // the name the tokenizer knows
  const char* letters;      // parameter-type letters (vellexec.h)
  int16_t mandatory;
  int16_t number;
};
inline constexpr int kRegisteredFunctionCount = 8;
extern const RegisteredFunctionRow kRegisteredFunctions[kRegisteredFunctionCount];

// The engine-wide search of FINDFIRSTFILE and FINDNEXTFILE; it lives from
// FINDFIRSTFILE (a new one replaces it) to CLOSEFINDFILE or engine shutdown.
struct RegFuncState {
  TDirSearch search;
  bool searching = false;
  ShortStr directory;  // the directory part of the mask, as written
};

// Start-up: registers the table's rows, in order, under their English names.
void InitRegFuncUnit(RegFuncState& s, ExtCallsState& calls);

// Runs registered function number with the call's entries on top of the
// stack (nothing is popped): builds the argument block from the function's
// letters, writes the function's status into the result entry when it has a
// result, and answers the function's own return value (0, or -1 from
// SETNUMBERFORMATS, the import's status from IMPORTODBC). A number outside 1
// to 8 answers -128 and changes nothing.
int16_t CallRegisteredFunction(int32_t number, TStack& stack);

}  // namespace zem
