// Bulk movement of a cursor's relation: delimited text in and out, records
// copied between tables, fields rewritten by an assignment list, and the
// marking of doubled index keys.
//
// Text formats: 0 fields separated by ';', 1 by ',', 2 one field per line
// and a blank line after every record (an empty text written as '""'), 3
// (export only) fields separated by ',' and each enclosed in '"'; 4 another
// table. Lines end with CR LF (a LF or a CR alone is read as a line end too). A field that
// starts with '"' runs to the next single '"', separators and line breaks
// included; a doubled '""' inside is one '"'. The export encloses so every
// text that holds the separator, a '"' or a line break (format 3 every text).
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api/frame.h"
#include "engine/base/lowfiles.h"
#include "engine/base/shortstr.h"
#include "zemcore.h"

namespace zem {

// A record that cannot be parsed: the message names the character expected.
class ETextFileParser : public std::runtime_error {
 public:
  explicit ETextFileParser(char expected)
      : std::runtime_error(std::string(1, expected) + " expected."), expected_(expected) {}
  char expected() const { return expected_; }

 private:
  char expected_;
};

// Reader of one delimited text file of any size, through an 8192-byte buffer.
// A record that does not parse (a quote not closed before the end of the
// file, a character other than the separator or a line end after a closing
// quote, a record longer than kMaxRecordText bytes) is given up and the
// reading goes on at the line after the one it began on; one field per line,
// at the blank line after it. A read of the file that fails (a fault, or a
// file cut shorter while it is read) is no end of the file: the record begun
// is given up with everything behind it.
class TTextFileParser {
 public:
  static constexpr int8_t kRecordRead = 0;
  static constexpr int8_t kEndOfFile = 1;
  static constexpr int8_t kUnparsable = -1;
  static constexpr int8_t kReadError = -2;
  // The longest record, in bytes of the file: a longer field or line (or an
  // opening quote without its closing one) is given up unread, so that no
  // line of a large file is ever held whole.
  static constexpr size_t kMaxRecordText = size_t(1) << 20;

  // separator '\r' reads one field per line, a record up to a blank line.
  TTextFileParser(const ShortStr& fileName, char quote, char separator);
  ~TTextFileParser();
  TTextFileParser(const TTextFileParser&) = delete;
  TTextFileParser& operator=(const TTextFileParser&) = delete;

  // Opens the file and reads its first character: false when it cannot be
  // opened.
  bool Open();
  // Right after Open: steps over a UTF-8 byte-order mark at the file's start.
  void SkipByteOrderMark();
  // The next record's fields: kRecordRead, kEndOfFile (no record),
  // kUnparsable (the record is given up; the character expected in
  // lastError(); the next call reads on behind it) or kReadError (a read
  // failed before the record and the character after it were read whole: no
  // fields, RecordLine() the line it began on, and every later call answers
  // kReadError too).
  int8_t ReadRecord(std::vector<std::string>& fields);
  // The line (from 1) on which the record last read began.
  int32_t RecordLine() const { return int32_t(std::min<int64_t>(recordLine_, INT32_MAX)); }
  int64_t Position() const { return position_; }
  int64_t Size() const { return size_; }
  // The character a record that did not parse lacked at the point it failed.
  char lastError() const { return lastError_; }
  void Close();

 private:
  void Next();
  std::string ReadField();
  // Reads on from byte offset at, the first byte of line line.
  void Seek(int64_t at, int64_t line);
  void SkipLine();
  void SkipLineEnd();

  ShortStr fileName_;
  char quote_;
  char separator_;
  TPoolFile file_;
  std::vector<uint8_t> buffer_;
  int bufferFill_ = 0;
  int bufferPos_ = 0;
  int64_t position_ = 0;  // of the current character
  int64_t size_ = 0;
  int current_ = 0;   // -1 at the end of the file
  int64_t line_ = 1;  // of the current character
  int64_t recordLine_ = 0;
  int64_t recordStart_ = 0;  // the offset of the record's first byte
  // The start of the line after the current record's first line (-1 while
  // the record has not reached it).
  int64_t nextLineStart_ = -1;
  char lastError_ = 0;
  bool readFailed_ = false;
};

inline constexpr int kImportFieldMapSize = 1000;

// The character set of an imported text file (the exports' "ansi" value):
// OEM, UTF-8, anything else ANSI.
inline constexpr int kImportOem = 0;
inline constexpr int kImportAnsi = 1;
inline constexpr int kImportUtf8 = ZEM_IMPORT_UTF8;

// The operations on cursor c (handle cursor). Each answers 0 or the negated
// engine error it recorded, as the exports that call them. An import of a
// table (format 4) holds the source's shared lock and the target's write
// lock for the whole copy; its condition reads the new record before the
// memos and pictures are copied, so that a refused record leaves nothing in
// the target's files.
int16_t ImportIntoCursor(TTableCursor& c, int cursor, const ShortStr& condition,
                         const ShortStr& source, const ShortStr& password, int32_t rights,
                         int format, const int16_t* fieldMap, bool headerLine, int charset,
                         ZemProgressProc progress, bool transaction);
int16_t ExportFromCursor(TTableCursor& c, const ShortStr& condition, const ShortStr& fileName,
                         int format, bool ansi, bool headerLine, ZemProgressProc progress);
int16_t CheckReplacement(TTableCursor& c, const ShortStr& assignments);
// The number of records changed, or -44 (condition), -7 (assignments).
int32_t ReplaceInCursor(TTableCursor& c, int cursor, const ShortStr& condition,
                        const ShortStr& assignments, ZemProgressProc progress, bool transaction);
// The number of records marked: every record of an index-order walk whose key
// equals the one before it. 0 without change for a cursor not in the order of
// an open index that allows doubled keys.
int32_t MarkDoubleKeys(TTableCursor& c, ZemProgressProc progress);

}  // namespace zem
