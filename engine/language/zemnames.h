// The built-in name table: every operator word, special built-in and built-in
// function of the expression language, in German and English, with its group
// and code; the four star-function names; one description per group and code
// for the host's expression dialog; and what the program interface tells of
// the procedures of the loaded program.
//
// Group 0 holds the operators and special built-ins (the code is the token
// byte itself); groups 200 to 209 are the built-in function groups. The table
// is sorted by the engine's case-insensitive German compare, so a name is
// found by binary search; entries are numbered from 1 in that order.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

namespace zem {

inline constexpr uint8_t kLanguageGerman = 1;
inline constexpr uint8_t kLanguageEnglish = 2;
inline constexpr uint8_t kStarFunctionGroup = 220;

// Description categories.
inline constexpr uint8_t kDescFunction = 1;  // a function for any expression
inline constexpr uint8_t kDescOperator = 2;  // an operator or special word
inline constexpr uint8_t kDescRoutine = 3;   // a routine for programs and jobs

struct TBuiltinName {
  const char* name;  // at most 14 characters
  uint8_t code;
  uint8_t group;     // 0 or 200..209
  uint8_t language;  // kLanguageGerman or kLanguageEnglish
};

struct TStarFunctionName {
  const char* name;
  uint8_t code;
};

// Signature: the result letter and the parameter letters separated by blanks.
// R number, S text, T relation, A array variable, M memo field, B blob field,
// F field; X as the result means the routine is called for its effect; an
// optional parameter stands in brackets. Empty for operators and for routines
// whose arguments do not fit that form.
struct TFunctionDescription {
  uint8_t group;
  uint8_t code;
  uint8_t category;
  const char* signature;
  const char* text;  // German, CP1252
};

int BuiltinNameCount();                    // 269
const TBuiltinName& BuiltinNameAt(int i);  // 1-based table order

// Finds the name (any mix of upper and lower case). False when it is not a
// built-in name, so the tokenizer goes on with the next kind of name.
bool LookupBuiltinName(const ShortStr& name, uint8_t& group, uint8_t& code);
// The entry number of the name, 0 when it is not in the table.
int FindBuiltinName(const ShortStr& name);

// The star functions (group kStarFunctionGroup). False when not one of them.
bool LookupStarFunction(const ShortStr& name, uint8_t& code);

// The number of entries of the group, both languages.
int FunctionCount(int group);
// The n-th entry (from 1) of the group in table order; false, an empty name and
// language 0 past the end.
bool FunctionName(int group, int n, ShortStr& name, uint8_t& language);

// The first description of group and code; null when there is none.
const TFunctionDescription* FindFunctionDescription(uint8_t group, uint8_t code);
// The description of a built-in or star-function name; null when the name or
// its description is unknown.
const TFunctionDescription* DescribeFunction(const ShortStr& name);

// The procedures of the loaded program itself (module 1; those of the modules
// it uses are left out), in table order.
int ProgramProcedureCount();
// The n-th (from 1) procedure's name; empty past the end.
ShortStr ProgramProcedureName(int n);
// One letter per parameter, at most 40: 'A' array; by reference 's' text,
// 'r' number, '?' other kind; by value 'S', 'R', '?'. Empty past the end.
ShortStr ProgramProcedureParams(int n);

}  // namespace zem
