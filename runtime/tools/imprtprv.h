// The start of a delimited text file as the import wizard reads it: the
// separator it guesses and the source fields of the first record.
#pragma once

#include "runtime/krlib/krobject.h"

namespace cvn {

// 0 ';' when the text holds one anywhere, else 1 ',' when it holds one, else
// 2 (one field per line).
int GuessImportSeparator(const char* text);

// Replaces the list with one entry per field of the text's first record
// (separator 0 ';', 1 ',', 2 line break): the field's text when the first
// line holds the names, else "n. Feld: " and the value as a sample; each at
// most 79 characters, an empty one a null entry. Quotation marks (single or
// double) protect separators and line breaks and stay in the text; the end of
// the text ends every field.
void ParseImportPreview(const char* text, int separator, bool namesInFirstLine,
                        TkrStringList& fields);

}  // namespace cvn
