// Short-string helpers that every engine unit uses: heap short strings, integer
// lists, 64-bit relation sets, text and number-text routines, name scanning
// and path splitting.
//
// Several routines answer in a buffer of this unit that stays valid until the
// next call of a routine using the same buffer: the general result buffer
// (StrLeft, StrMid, LeadingPathPart, LeadingNameStr, NameInParentheses,
// FormatNumberText, SpellDigitsGerman), two number buffers (IntToStrWidth,
// IntToStrPadRight) and the bare-name buffer (BareFileNameUpper). Copy the
// text to keep it longer.
//
// Paths are split at '\' and at '/' alike.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/base/shortstr.h"

namespace zem {

struct DynStrState {
  ShortStr result;    // the general result buffer
  ShortStr number1;   // IntToStrWidth, at most 10 characters
  ShortStr number2;   // IntToStrPadRight, at most 10 characters
  ShortStr bareName;  // BareFileNameUpper
};

// Heap short strings ------------------------------------------------------

// A heap short string: a block of exactly length + 1 bytes (length byte, then
// the characters). The owner keeps only the pointer.
using PShortStr = uint8_t*;

void NewShortStr(const ShortStr& text, PShortStr& p);
// The characters from..to (1-based) of a long text; `to` is limited to the
// text's length and `from` to to + 1, so an empty range gives an empty string.
PShortStr NewShortStrRange(std::string_view text, int from, int to);
void DisposeShortStr(PShortStr& p);
// The text of a heap short string (empty for null).
std::string_view HeapStrView(const uint8_t* p);

// Integer lists (guard block chains against loops) -------------------------

struct IntListNode {
  int32_t value;
  IntListNode* next;
};
using IntList = IntListNode*;

// Appends value unless it is already in the list; true when appended.
bool IntListAddUnique(IntList& list, int32_t value);
void IntListFree(IntList& list);

// 64-bit sets: bit n for relation n (1..62) ---------------------------------

using Set64 = uint64_t;
bool TestBit64(int n, Set64 set);  // n 0..63; false outside
void SetBit64(Set64& set, int n);
void ClearBit64(Set64& set, int n);

// Decimal separator ("," from start-up) ------------------------------------

void SetDecimalChar(char c);
char GetDecimalChar();
// The engine makes no memory pre-check: true for every size.
bool MemoryAvailable(int64_t size);

// Text routines (positions are 1-based; 0 means "not found") ---------------

int StrCharPos(char c, const ShortStr& s);
int StrCharPosOrEnd(char c, const ShortStr& s);  // length + 1 when absent
int StrDotPos(const ShortStr& s);
// Position in the whole text of the first occurrence at or after start.
int StrPosFrom(const ShortStr& pattern, const ShortStr& s, int start);
void StrAppendChar(ShortStr& s, char c);  // dropped at 255
void StrAppend(ShortStr& s, std::string_view tail);
// As StrAppend; the source may be the target or part of it.
void StrAppendCopy(ShortStr& s, std::string_view tail);
void StrPrependChar(ShortStr& s, char c);  // the last character drops out at 255
const ShortStr& StrLeft(const ShortStr& s, int n);
const ShortStr& StrMid(const ShortStr& s, int start, int count);
void StrReplaceChar(ShortStr& s, char from, char to);
// One left-to-right pass; replaced text is not searched again; an empty
// pattern changes nothing; cut at 255.
void StrReplaceAll(ShortStr& s, const ShortStr& pattern, const ShortStr& replacement);
void StrStripLeadingChar(ShortStr& s, char c);
void StrTrimRight(ShortStr& s);  // blanks (code 32) only
void StrTrim(ShortStr& s);
// Number of printable characters (code above 31).
int StrVisibleLength(const ShortStr& s);
// Drops characters from the end until at most width are printable, then pads
// with fill to width printable characters (right or left).
void StrPadRightVisible(ShortStr& s, int width, char fill);
void StrPadLeftVisible(ShortStr& s, int width, char fill);

// Scanning ---------------------------------------------------------------

// Advances pos over blanks and tabs; answers the new position.
int SkipBlanks(const ShortStr& s, int& pos);
// Skips one bracketed or quoted term from pos. 0 on success (pos behind the
// term); 56 when a closer is missing or wrong, with ErrorArgument set to the
// expected closing character (a blank when none was open).
int SkipBracketedTerm(const ShortStr& s, int& pos);
// Skips blanks and tabs, then takes file-name characters and ExtraNameChar;
// trailing characters that are not file-name characters are dropped.
void ScanName(const ShortStr& s, int& pos, ShortStr& out);
// Skips blanks and tabs; a quoted text is taken up to its closing quote (pos
// is left on that quote); else as ScanName with "." also accepted.
void ScanNameOrQuoted(const ShortStr& s, int& pos, ShortStr& out);
// ScanNameOrQuoted after the first "("; empty without one.
const ShortStr& NameInParentheses(const ShortStr& s);
// Consumes every digit; a digit is added only while the value is below 6500.
void ScanSmallNumber(const ShortStr& s, int& pos, uint16_t& value);

bool IsDigit(uint8_t c);
bool IsNameLetter(uint8_t c);
bool IsNameChar(uint8_t c);
bool IsFileNameChar(uint8_t c);
// 1 to 40 characters: a name letter, then name characters.
bool IsValidIdentifier(const ShortStr& s);
// Longest leading run of file-name characters and ".", without trailing "_",
// at most 40 characters.
void LeadingNameOf(const ShortStr& s, ShortStr& out);
const ShortStr& LeadingNameStr(const ShortStr& s);
// Longest leading run of file-name characters and \ / : . ~
const ShortStr& LeadingPathPart(const ShortStr& s);
// 102 -> "eins*null*zwei" (digits of the absolute value).
const ShortStr& SpellDigitsGerman(int32_t value);
uint16_t MinWord(uint16_t a, uint16_t b);
uint16_t MaxWord(uint16_t a, uint16_t b);

// Number texts -----------------------------------------------------------

// Right-justified in width; at most 10 characters are kept.
const ShortStr& IntToStrWidth(uint16_t value, int width);
// Padded with blanks on the right to width; at most 10 characters.
const ShortStr& IntToStrPadRight(int16_t value, int width);
// Rounded to the nearest integer, halves to even; saturates at +-2147483647;
// NaN gives 0.
int32_t RealToLongSaturated(double value);
// The value with `decimals` decimals and '.' as the point, rounded half away
// from zero on the exact decimal expansion of the double (never printf's
// rounding); "NAN", "INF" and "-INF" for the special values. At most
// kMaxFixedDecimals decimals: more than every digit a double has.
inline constexpr int kMaxFixedDecimals = 1100;
std::string FixedText(double value, int decimals);
// Fixed-point text with min(decimals, 11) decimals, rounded half away from
// zero on the value's exact decimal expansion; thousands separator (0 = none)
// between groups of the integer part; padded on the left with fill to
// min(width, 80). Independent of the process locale.
const ShortStr& FormatNumberText(int width, int decimals, char thousands, double value, char fill,
                                 char decimalChar);

// Paths ------------------------------------------------------------------

// Directory with its trailing separator (empty if none), name without
// extension, extension from the first "." of the file name (at most 10
// characters): "a.b.c" gives "a" and ".b.c".
void SplitPath(const ShortStr& path, ShortStr& dir, ShortStr& name, ShortStr& ext);
// The bare name of the leading path part, upper-cased.
const ShortStr& BareFileNameUpper(const ShortStr& s);
// prefix + bare name of path + suffix; name and suffix upper-cased (the
// companion files of a table). The prefix, a directory, keeps its case: on a
// case-sensitive file system it must name the directory that exists.
void MakeSiblingFileName(const ShortStr& prefix, const ShortStr& path, const ShortStr& suffix,
                         ShortStr& out);
// As MakeSiblingFileName with the first 8 characters of the bare name.
void MakeFileName8(const ShortStr& prefix, const ShortStr& path, const ShortStr& suffix,
                   ShortStr& out);
// True when the extension of name (from its last ".", cut to 16 characters)
// equals ext (with its dot) in the German collation: ".dat" matches ".DAT".
bool HasFileExtension(const ShortStr& name, const ShortStr& ext);

}  // namespace zem
