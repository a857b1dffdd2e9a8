// Number texts: parsers with an error position and formatting, independent of
// the process locale; and the user's decimal separator with the routines that
// read and write numbers in it (stored numbers always use the full stop).
#pragma once

#include <cstdint>

namespace cvn {

// The parsers read like the C library's decimal conversion (leading white
// space, sign, digits, '.', exponent). errorPos: 0 when the whole text was a
// number in range, else the 1-based position of the first character not read
// (length + 1 when the whole text was read but the value is out of range).
void ParseLongChecked(const char* text, int32_t* value,
                      int32_t* errorPos);  // written on success only
void ParseShortChecked(const char* text, int16_t* value,
                       int32_t* errorPos);  // written on success only
void ParseDoubleChecked(const char* text, double* value, int32_t* errorPos);   // always written
void ParseLongUnchecked(const char* text, int32_t* value, int32_t* errorPos);  // always written

// "%.*f" with the given precision, at most n characters.
char* FormatDouble(char* destination, double value, int precision, int n);
// printf formatting through a 260-byte work buffer; destination holds 260 bytes.
char* FormatIntoBuffer(char* destination, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The user's decimal separator; "." until it is read.
extern char DecimalSeparator;
void SetDecimalSeparator(char c);  // 0 keeps "."

// At most 19 characters of text with DecimalSeparator read as '.'.
void ParseLocaleDouble(const char* text, double* value, int32_t* errorPos);
// FormatDouble, then every '.' becomes DecimalSeparator.
char* FormatLocaleDouble(char* destination, double value, int32_t precision, int n);

}  // namespace cvn
