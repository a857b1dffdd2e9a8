// The start of a delimited text file as the import wizard reads it: the
// separator, character set and first line it guesses, and the source fields
// of the first record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/krlib/krobject.h"

namespace cvn {

// 2 (one field per line) when the text holds records of lines ended by a
// blank line, as the export writes them: a first record of one line or more
// ended by a blank line, every further whole one of as many, each read by
// the import's rules of that format, and lines that do not all hold one
// number of ';' or ','. Else 0 ';' when the text holds one anywhere, else 1
// ',' when it holds one, else 2.
int GuessImportSeparator(const char* text);

// Character sets of a text source, as the engine's import takes them.
inline constexpr int kImportCharsetOem = 0;
inline constexpr int kImportCharsetAnsi = 1;
inline constexpr int kImportCharsetUtf8 = 2;

// kImportCharsetUtf8 when the bytes start with a UTF-8 byte-order mark, or
// are well-formed UTF-8 holding at least one character beyond ASCII (cut:
// the bytes are the start of a longer file, so a sequence cut off at their
// end counts as well-formed); else kImportCharsetAnsi.
int GuessImportCharset(std::string_view bytes, bool cut);

// The bytes as Windows (code page 1252) text: OEM converted, UTF-8 converted
// without its byte-order mark (a character 1252 cannot hold becomes '?'),
// ANSI as it is.
std::string ImportTextAsAnsi(std::string_view bytes, int charset);

// Whether the first line of the (Windows) text holds column names: with ';'
// or ',' (separator 0 or 1) every field of the first line is a short, distinct
// text that is not a number, date or time, and either one of them names a
// target field (blanks read as "_", case ignored) or the second line has a
// number, date or time where the first has a name. With one field per line
// (2) the first record's lines are the names and the second's the values.
bool GuessNamesInFirstLine(const char* text, int separator,
                           const std::vector<std::string>& targetNames);

// Replaces the list with one entry per field of the text's first record
// (separator 0 ';', 1 ',', 2 line break): the field's text when the first
// line holds the names, else "n. Feld: " and the value as a sample; each at
// most 79 characters, an empty one a null entry. With ';' or ',' quotation
// marks (single or double) protect separators and line breaks and stay in
// the text; the end of the text ends every field. One field per line is read
// as the import reads it: a field in '"' loses its quotes and may run over
// lines, and a record that the import would leave out is passed over.
void ParseImportPreview(const char* text, int separator, bool namesInFirstLine,
                        TkrStringList& fields);

}  // namespace cvn
