// A delimited text file as the import wizard reads it: from its start the
// separator, character set and first line it guesses, and the source fields
// of the first record; after an import its records as the import read them.
#pragma once

#include <cstdint>
#include <istream>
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

// Reads the records of a delimited text by the rules of the engine's text
// import, so that what the wizard shows and tells of a file is what the
// import made of it. separator 0 ';', 1 ',', 2 one field per line (a record
// runs to a blank line; blank lines before it are passed over). A field in
// '"' may hold separators and line breaks, '""' inside it is one '"', and
// the field ends at its closing quote. Lines end with CR LF, CR or LF. A
// record that does not parse (a quote not closed, text after a closing
// quote, more than 1 MiB) is given up as the import gives it up.
class TImportTextReader {
 public:
  enum Status { kRead, kUnparsable, kEnd };

  TImportTextReader(std::istream& in, int separator);
  // Right after construction: steps over a UTF-8 byte-order mark.
  void SkipByteOrderMark();
  // The next record's fields (none for kUnparsable and kEnd).
  Status Read(std::vector<std::string>& fields);
  // The line (from 1) on which the record last read began.
  int64_t RecordLine() const { return recordLine_; }
  // Whether a blank line ended the record last read (one field per line).
  bool EndedByBlankLine() const { return blankLine_; }
  bool AtEnd() const { return current_ < 0; }

 private:
  void Next();
  void Seek(int64_t at, int64_t line);
  void SkipLine();
  void SkipLineEnd();
  // Reads one field; false when the record does not parse.
  bool ReadField(std::string& text);

  std::istream& in_;
  char separator_;
  int current_ = -1;  // -1 at the end of the text
  int64_t position_ = -1;
  int64_t line_ = 1;
  int64_t recordLine_ = 0;
  int64_t recordStart_ = 0;
  // The start of the line after the record's first line (-1 while the record
  // has not reached it).
  int64_t nextLineStart_ = -1;
  bool blankLine_ = false;
};

// A record of a text import that held fewer fields than the field map
// reads: the line it began on and its field count.
struct TShortRecord {
  int64_t line;
  size_t fields;
};

// Counts the records of the text (read as TImportTextReader reads it, the
// first one passed over with headerLine, a UTF-8 byte-order mark skipped
// with utf8) that hold fewer than columns fields; the first keep of them go
// into first.
int64_t CountShortRecords(std::istream& in, int separator, bool utf8, bool headerLine,
                          size_t columns, size_t keep, std::vector<TShortRecord>& first);

}  // namespace cvn
