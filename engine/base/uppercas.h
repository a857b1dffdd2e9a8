// The engine's German collation and case mapping for code page 1252: the one
// compare by which names, keys and values are ordered (case-insensitive, accents
// and umlauts folded to their base letters, "ß" equal to "ss", "^" equal to a
// blank, with a fixed tie-break between words that differ only by accents);
// the conversion between the OEM and ANSI code pages; the umlaut
// transliteration of dBASE field names.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

namespace zem {

// -1, 0 or 1. Case-insensitive.
int16_t CompareStrGerman(const ShortStr& a, const ShortStr& b);
// The same compare with case kept ("a" sorts after "A"); accents and "ß" are
// still folded.
int16_t CompareStrGermanExactCase(const ShortStr& a, const ShortStr& b);
// CompareStrGerman on characters in place (na and nb characters).
int16_t CompareCharsGerman(const uint8_t* a, int na, const uint8_t* b, int nb);
// CompareStrGermanExactCase on characters in place.
int16_t CompareCharsGermanExactCase(const uint8_t* a, int na, const uint8_t* b, int nb);

// a..z, 224..246 and 248..254 lose 32; ÿ becomes Ÿ; "ß" and ÷ stay.
uint8_t UpperCharGerman(uint8_t c);
// A..Z, 192..214 and 216..222 gain 32; Ÿ becomes ÿ.
uint8_t LowerCharGerman(uint8_t c);
void UpperStrGerman(ShortStr& s);
void LowerStrGerman(ShortStr& s);

// In place between OEM (code page 850) and ANSI (1252); the length stays.
void OemToAnsiStr(ShortStr& s);
void AnsiToOemStr(ShortStr& s);

// Ä/ä -> "AE", Ö/ö -> "OE", Ü/ü -> "UE", ß -> "SS", "-" -> "", else itself.
ShortStr TransliterateChar(uint8_t c);
// Replaces every character by its transliteration; cut at 10 characters (the
// length of a dBASE field name).
void TransliterateUmlauts(ShortStr& s);

// True when c occurs among the first 20 characters of text.
bool CharInFirst20(uint8_t c, const ShortStr& text);

}  // namespace zem
