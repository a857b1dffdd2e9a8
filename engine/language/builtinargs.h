// The argument readers and result setters that every family of built-in
// functions shares (builtins.cpp holds them and the table of functions).
// Each works on the evaluation in progress; after a failure (Failed) the
// readers answer a neutral value and read nothing more.
#pragma once

#include <cstdint>

#include "engine/base/bitarray.h"
#include "engine/base/shortstr.h"

namespace zem {
struct TVariable;
}

namespace zem::builtin {

using TCodeFunction = void (*)();

bool Failed();
bool IsNumberLike(int32_t kind);
// One number (object handles count) or text argument behind '(' (first) or
// ','; a wrong kind is error 44.
double NumberArgument(bool first);
ShortStr TextArgument(bool first);
// Whether a ',' with a further argument follows (consumed).
bool OptionalFollows();
double OptionalNumber(double preset);
ShortStr OptionalText();
// The closing ')'.
void Close();
// Rounded to the nearest, saturated at +-2147483647.
int32_t Int(double d);
// An array variable written by its name: its number (error 51 otherwise).
int ArrayArgument(bool first);
// A variable written by its name behind '(' (first) or ',': an array
// variable (token 251) or a scalar one (255); its record (null when it has
// none) and its token. Anything else is error 51 (token 0).
TVariable* VariableArgument(bool first, uint8_t& token);
// The bits of a TBITS variable or TBITS array variable; false (bits null)
// for a variable of another kind.
bool BitsOfVariable(TVariable* v, uint8_t token, TBitArray& view, TBitArray*& bits);

void Number(double d);
void Text(const ShortStr& s);
// The current value as the group's prelude left it.
ShortStr Current();
double CurrentNumber();

// The two texts of group 206, read by the group's prelude.
extern ShortStr gFirst, gSecond;

}  // namespace zem::builtin
