#include "runtime/datawin/imprtprv.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/codepage.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

constexpr int kStrField = 32810;
constexpr size_t kEntryLength = 79;
constexpr size_t kNameLength = 40;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The import gives up a record longer than this many bytes.
constexpr int64_t kRecordLimit = int64_t(1) << 20;

// The fields of the record at p (quotes protect as in ParseImportPreview,
// and are taken off a field they enclose); p moves past its line end.
std::vector<std::string> SplitRecord(const char*& p, char mark) {
  std::vector<std::string> fields;
  bool quoting = false;
  for (;;) {
    const char* start = p;
    while (*p != '\0' && (quoting || (*p != mark && *p != '\r' && *p != '\n'))) {
      if (*p == '\'' || *p == '"') quoting = !quoting;
      ++p;
    }
    std::string field(start, size_t(p - start));
    if (field.size() >= 2 && (field[0] == '"' || field[0] == '\'') && field.back() == field[0])
      field = field.substr(1, field.size() - 2);
    fields.push_back(field);
    if (*p == mark) {
      ++p;
      continue;
    }
    if (*p == '\r') ++p;
    if (*p == '\n') ++p;
    return fields;
  }
}

// The first record of the reader that parses (none: no fields).
std::vector<std::string> FirstRecord(TImportTextReader& reader) {
  std::vector<std::string> fields;
  while (reader.Read(fields) == TImportTextReader::kUnparsable) {
  }
  return fields;
}

// Whether the text holds records of one field per line: a first record
// ended by a blank line, every further whole record of as many lines, all
// read by the import's rules of that format, and lines that do not all hold
// the same number of ';' or ',' (those are as well the lines of such a file
// with blank lines between them).
bool LooksLikeFieldPerLine(const char* text) {
  std::istringstream in(text);
  TImportTextReader reader(in, 2);
  std::vector<std::string> lines, record;
  if (reader.Read(lines) != TImportTextReader::kRead || !reader.EndedByBlankLine()) return false;
  const size_t size = lines.size();
  for (;;) {
    const TImportTextReader::Status read = reader.Read(record);
    // The last record may be cut off by the end of the preview.
    if (read == TImportTextReader::kEnd || (reader.AtEnd() && !reader.EndedByBlankLine())) break;
    if (read == TImportTextReader::kUnparsable || record.size() != size) return false;
    lines.insert(lines.end(), record.begin(), record.end());
  }
  for (char mark : {';', ','}) {
    const auto count = [mark](const std::string& line) {
      return std::count(line.begin(), line.end(), mark);
    };
    const auto n = count(lines.front());
    if (n > 0 && std::all_of(lines.begin(), lines.end(),
                             [&](const std::string& line) { return count(line) == n; }))
      return false;
  }
  return true;
}

// A number, date or time (or a telephone number): digits with at most
// blanks and . , : / + - between them.
bool LooksLikeValue(const std::string& text) {
  bool digit = false;
  for (unsigned char c : text) {
    if (std::isdigit(c))
      digit = true;
    else if (!std::strchr(" .,:/+-", c))
      return false;
  }
  return digit;
}

std::string NameKey(std::string text) {
  for (char& c : text) c = c == ' ' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

int GuessImportCharset(std::string_view bytes, bool cut) {
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) return kImportCharsetUtf8;
  bool beyondAscii = false;
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t at = i;
    if (zem::platform::DecodeUtf8(bytes, i) != zem::platform::kNoCharacter) {
      beyondAscii = true;
      continue;
    }
    // A lead byte whose sequence the end of the preview cut off.
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    bool tail = length > 0 && at + length > bytes.size();
    for (size_t k = at + 1; tail && k < bytes.size(); ++k)
      tail = (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80;
    return cut && tail && lead < 0xF5 ? kImportCharsetUtf8 : kImportCharsetAnsi;
  }
  return beyondAscii ? kImportCharsetUtf8 : kImportCharsetAnsi;
}

std::string ImportTextAsAnsi(std::string_view bytes, int charset) {
  if (charset == kImportCharsetUtf8) {
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark)
      bytes.remove_prefix(kByteOrderMark.size());
    return zem::platform::Utf8ToCp1252(bytes);
  }
  std::string text(bytes);
  if (charset == kImportCharsetOem) zem::platform::OemToAnsiBuffer(text.data(), text.size());
  return text;
}

bool GuessNamesInFirstLine(const char* text, int separator,
                           const std::vector<std::string>& targetNames) {
  const char mark = separator == 0 ? ';' : ',';
  const char* p = text;
  std::istringstream in(text);
  TImportTextReader reader(in, 2);
  const auto nextRecord = [&] {
    return separator == 2 ? FirstRecord(reader) : SplitRecord(p, mark);
  };
  const std::vector<std::string> names = nextRecord();
  std::vector<std::string> keys;
  for (const std::string& name : names) {
    if (name.empty() || name.size() > kNameLength || LooksLikeValue(name)) return false;
    std::string key = NameKey(name);
    for (const std::string& other : keys)
      if (other == key) return false;
    keys.push_back(key);
  }
  for (const std::string& target : targetNames)
    for (const std::string& key : keys)
      if (key == NameKey(target)) return true;
  if (separator == 2 ? reader.AtEnd() : *p == '\0') return false;
  const std::vector<std::string> values = nextRecord();
  for (size_t i = 0; i < values.size() && i < names.size(); ++i)
    if (LooksLikeValue(values[i])) return true;
  return false;
}

int GuessImportSeparator(const char* text) {
  if (LooksLikeFieldPerLine(text)) return 2;
  return std::strchr(text, ';') ? 0 : std::strchr(text, ',') ? 1 : 2;
}

void ParseImportPreview(const char* text, int separator, bool namesInFirstLine,
                        TkrStringList& fields) {
  const char mark = separator == 0 ? ';' : ',';
  const TkrString fieldWord(kStrField);
  fields.FreeAllItems();
  auto insert = [&](int n, std::string_view value) {
    std::string entry;
    if (!namesInFirstLine) {
      char prefix[64];
      std::snprintf(prefix, sizeof(prefix), "%d. %s: ", n, fieldWord.c_str());
      entry = prefix;
    }
    entry.append(value);
    if (entry.size() > kEntryLength) entry.resize(kEntryLength);
    fields.Insert(NewStringCopy(entry.c_str()));
  };
  if (separator == 2) {
    // The fields of the first record as the import reads them.
    std::istringstream in(text);
    TImportTextReader reader(in, 2);
    std::vector<std::string> record = FirstRecord(reader);
    if (record.empty()) record.emplace_back();
    for (size_t i = 0; i < record.size(); ++i) insert(int(i + 1), record[i]);
    return;
  }
  bool quoting = false;
  const char* p = text;
  for (int n = 1;; ++n) {
    const char* start = p;
    while (*p != '\0' && (quoting || (*p != mark && *p != '\r' && *p != '\n'))) {
      if (*p == '\'' || *p == '"') quoting = !quoting;
      ++p;
    }
    insert(n, std::string_view(start, size_t(p - start)));
    if (*p == '\0') return;
    // A line break ends the first line, which is the first record. A
    // separator at the end of the line adds no field.
    if (*p++ != mark) return;
    if (*p == '\r' || *p == '\n' || *p == '\0') return;
  }
}

// ---- TImportTextReader ----

TImportTextReader::TImportTextReader(std::istream& in, int separator)
    : in_(in),
      separator_(separator == 0   ? ';'
                 : separator == 1 ? ','
                                  : '\r') {
  Seek(0, 1);
}

void TImportTextReader::SkipByteOrderMark() {
  char start[3] = {};
  if (position_ != 0 || !in_.read(start + 1, 2) || uint8_t(current_) != 0xEF) {
    Seek(0, 1);
    return;
  }
  start[0] = char(current_);
  Seek(std::string_view(start, 3) == kByteOrderMark ? 3 : 0, 1);
}

void TImportTextReader::Next() {
  const int previous = current_;
  ++position_;
  const int c = in_.get();
  if (c == std::char_traits<char>::eof()) {
    current_ = -1;
    return;
  }
  current_ = uint8_t(c);
  // A line ends with LF, CR LF or a CR alone.
  if (previous == '\n' || (previous == '\r' && current_ != '\n')) {
    ++line_;
    if (line_ == recordLine_ + 1 && nextLineStart_ < 0) nextLineStart_ = position_;
  }
}

void TImportTextReader::Seek(int64_t at, int64_t line) {
  in_.clear();
  in_.seekg(at);
  position_ = at - 1;
  current_ = -1;
  Next();
  line_ = line;
}

void TImportTextReader::SkipLine() {
  while (current_ >= 0 && current_ != '\r' && current_ != '\n') Next();
  SkipLineEnd();
}

void TImportTextReader::SkipLineEnd() {
  if (current_ == '\r') Next();
  if (current_ == '\n') Next();
}

bool TImportTextReader::ReadField(std::string& text) {
  const auto tooLong = [&] { return position_ - recordStart_ >= kRecordLimit; };
  if (tooLong()) return false;
  if (current_ == '"') {
    Next();
    for (;;) {
      if (current_ < 0 || tooLong()) return false;
      if (current_ == '"') {
        Next();
        if (current_ != '"') break;  // a doubled quote is one quote
      }
      text += char(current_);
      Next();
    }
    // The closing quote ends the field.
    return current_ < 0 || current_ == uint8_t(separator_) || current_ == '\r' || current_ == '\n';
  }
  while (current_ >= 0 && current_ != uint8_t(separator_) && current_ != '\r' && current_ != '\n') {
    if (tooLong()) return false;
    text += char(current_);
    Next();
  }
  return true;
}

TImportTextReader::Status TImportTextReader::Read(std::vector<std::string>& fields) {
  fields.clear();
  blankLine_ = false;
  const bool perLine = separator_ == '\r';
  if (perLine)
    while (current_ == '\r' || current_ == '\n') SkipLineEnd();
  if (current_ < 0) return kEnd;
  recordLine_ = line_;
  recordStart_ = position_;
  nextLineStart_ = -1;
  for (;;) {
    std::string field;
    if (!ReadField(field)) {
      fields.clear();
      if (perLine) {
        // Given up whole: reading goes on at the first blank line after the
        // record's first line.
        if (nextLineStart_ >= 0) Seek(recordStart_, recordLine_);
        do {
          SkipLine();
        } while (current_ >= 0 && current_ != '\r' && current_ != '\n');
      } else if (nextLineStart_ >= 0) {
        // A record that ran over lines gives up its first line only.
        Seek(nextLineStart_, recordLine_ + 1);
      } else {
        SkipLine();
      }
      return kUnparsable;
    }
    fields.push_back(std::move(field));
    if (perLine) {
      SkipLineEnd();
      if (current_ == '\r' || current_ == '\n') {
        SkipLineEnd();
        blankLine_ = true;
        return kRead;
      }
      if (current_ < 0) return kRead;
      continue;
    }
    if (current_ == uint8_t(separator_)) {
      Next();
      if (current_ < 0) return kRead;
      continue;
    }
    SkipLineEnd();
    return kRead;
  }
}

int64_t CountShortRecords(std::istream& in, int separator, bool utf8, bool headerLine,
                          size_t columns, size_t keep, std::vector<TShortRecord>& first) {
  first.clear();
  TImportTextReader reader(in, separator);
  if (utf8) reader.SkipByteOrderMark();
  std::vector<std::string> fields;
  TImportTextReader::Status status = reader.Read(fields);
  if (headerLine && status != TImportTextReader::kEnd) status = reader.Read(fields);
  int64_t count = 0;
  for (; status != TImportTextReader::kEnd; status = reader.Read(fields)) {
    if (status != TImportTextReader::kRead || fields.size() >= columns) continue;
    ++count;
    if (first.size() < keep) first.push_back({reader.RecordLine(), fields.size()});
  }
  return count;
}

}  // namespace cvn
