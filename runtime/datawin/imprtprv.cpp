#include "runtime/datawin/imprtprv.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

constexpr int kStrField = 32810;
constexpr size_t kEntryLength = 79;
constexpr size_t kNameLength = 40;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

// How reading a one-field-per-line record came out.
enum class LineRecord { kRead, kUnparsable, kEnd };

void SkipLineEnd(const char*& p) {
  if (*p == '\r') ++p;
  if (*p == '\n') ++p;
}

// Reads the one-field-per-line record at p into fields as the engine's
// import reads that format, so that the wizard sees the fields the import
// will take: blank lines before it are passed over; every line (ended by CR
// LF, CR or LF) is a field; a line that starts with '"' runs to the next
// single '"' ('""' inside is one), across line ends, and must end there; a
// blank line or the end of the text ends the record. A record that does not
// parse (text after a closing quote, a quote not closed before the end) is
// given up whole: no fields, and p moves to the first blank line after its
// first line. blankLine tells whether a blank line ended the record read.
LineRecord ReadLineRecord(const char*& p, std::vector<std::string>& fields, bool& blankLine) {
  fields.clear();
  blankLine = false;
  while (*p == '\r' || *p == '\n') SkipLineEnd(p);
  if (*p == '\0') return LineRecord::kEnd;
  const char* const start = p;
  for (;;) {
    std::string field;
    bool parses = true;
    if (*p == '"') {
      for (++p;; field += *p++) {
        if (*p == '\0') {
          parses = false;
          break;
        }
        if (*p == '"' && *++p != '"') break;
      }
      parses = parses && (*p == '\0' || *p == '\r' || *p == '\n');
    } else {
      while (*p != '\0' && *p != '\r' && *p != '\n') field += *p++;
    }
    if (!parses) {
      fields.clear();
      p = start;
      do {
        while (*p != '\0' && *p != '\r' && *p != '\n') ++p;
        SkipLineEnd(p);
      } while (*p != '\0' && *p != '\r' && *p != '\n');
      return LineRecord::kUnparsable;
    }
    fields.push_back(std::move(field));
    SkipLineEnd(p);
    if (*p == '\r' || *p == '\n') {
      SkipLineEnd(p);
      blankLine = true;
      return LineRecord::kRead;
    }
    if (*p == '\0') return LineRecord::kRead;
  }
}

// The first record at p that parses (none: no fields).
std::vector<std::string> FirstLineRecord(const char*& p) {
  std::vector<std::string> fields;
  bool blankLine = false;
  while (ReadLineRecord(p, fields, blankLine) == LineRecord::kUnparsable) {
  }
  return fields;
}

// Whether the text holds records of one field per line: a first record
// ended by a blank line, every further whole record of as many lines, all
// read by the import's rules of that format, and lines that do not all hold
// the same number of ';' or ',' (those are as well the lines of such a file
// with blank lines between them).
bool LooksLikeFieldPerLine(const char* text) {
  const char* p = text;
  bool blankLine = false;
  std::vector<std::string> lines, record;
  if (ReadLineRecord(p, lines, blankLine) != LineRecord::kRead || !blankLine) return false;
  const size_t size = lines.size();
  for (;;) {
    const LineRecord read = ReadLineRecord(p, record, blankLine);
    // The last record may be cut off by the end of the preview.
    if (read == LineRecord::kEnd || (*p == '\0' && !blankLine)) break;
    if (read == LineRecord::kUnparsable || record.size() != size) return false;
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
  const std::vector<std::string> names = separator == 2 ? FirstLineRecord(p) : SplitRecord(p, mark);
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
  if (*p == '\0') return false;
  const std::vector<std::string> values =
      separator == 2 ? FirstLineRecord(p) : SplitRecord(p, mark);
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
    const char* p = text;
    std::vector<std::string> record = FirstLineRecord(p);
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

}  // namespace cvn
