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

// The fields of the one-field-per-line record at p: its lines up to a blank
// line or the end of the text, a line that starts with '"' running to the
// next single '"' ('""' inside is one) and taken off its quotes; p moves past
// the blank line, and blank lines before the record are passed over.
// blankLine tells whether a blank line ended the record.
std::vector<std::string> SplitLines(const char*& p, bool& blankLine) {
  std::vector<std::string> fields;
  auto lineEnd = [&p] {
    if (*p == '\r') ++p;
    if (*p == '\n') ++p;
  };
  blankLine = false;
  while (*p == '\r' || *p == '\n') lineEnd();
  while (*p != '\0') {
    std::string field;
    if (*p == '"') {
      for (++p; *p != '\0'; ++p) {
        if (*p == '"' && p[1] == '"') {
          field += *p++;
        } else if (*p == '"') {
          ++p;
          break;
        } else {
          field += *p;
        }
      }
    }
    while (*p != '\0' && *p != '\r' && *p != '\n') field += *p++;
    fields.push_back(field);
    if (*p == '\0') break;
    lineEnd();
    if (*p == '\r' || *p == '\n') {
      lineEnd();
      blankLine = true;
      break;
    }
  }
  return fields;
}

std::vector<std::string> SplitLines(const char*& p) {
  bool blankLine = false;
  return SplitLines(p, blankLine);
}

// Whether the text holds records of one field per line: a first record of
// at least two lines ended by a blank line, every further whole record of as
// many lines, and lines that do not all hold the same number of ';' or ','.
bool LooksLikeFieldPerLine(const char* text) {
  const char* p = text;
  bool blankLine = false;
  const std::vector<std::string> first = SplitLines(p, blankLine);
  if (first.size() < 2 || !blankLine) return false;
  for (char mark : {';', ','}) {
    const auto count = [mark](const std::string& line) {
      return std::count(line.begin(), line.end(), mark);
    };
    const auto n = count(first.front());
    if (n > 0 && std::all_of(first.begin(), first.end(),
                             [&](const std::string& line) { return count(line) == n; }))
      return false;
  }
  // Further records; the last may be cut off by the end of the preview.
  while (*p != '\0') {
    const std::vector<std::string> next = SplitLines(p, blankLine);
    if (blankLine && next.size() != first.size()) return false;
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
  const std::vector<std::string> names = separator == 2 ? SplitLines(p) : SplitRecord(p, mark);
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
  const std::vector<std::string> values = separator == 2 ? SplitLines(p) : SplitRecord(p, mark);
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
  const char mark = separator == 0 ? ';' : separator == 1 ? ',' : '\r';
  const TkrString fieldWord(kStrField);
  fields.FreeAllItems();
  bool quoting = false;
  const char* p = text;
  for (int n = 1;; ++n) {
    const char* start = p;
    while (*p != '\0' && (quoting || (*p != mark && *p != '\r' && *p != '\n'))) {
      if (*p == '\'' || *p == '"') quoting = !quoting;
      ++p;
    }
    std::string entry;
    if (!namesInFirstLine) {
      char prefix[64];
      std::snprintf(prefix, sizeof(prefix), "%d. %s: ", n, fieldWord.c_str());
      entry = prefix;
    }
    entry.append(start, size_t(p - start));
    if (entry.size() > kEntryLength) entry.resize(kEntryLength);
    fields.Insert(NewStringCopy(entry.c_str()));
    if (*p == '\0') return;
    // Past the ending character; a line break is CR LF, or a lone CR or LF.
    const char ended = *p++;
    const bool lineBreak = ended == '\r' || ended == '\n';
    if (ended == '\r' && *p == '\n') ++p;
    // With ';' or ',' the first line is the first record; one field per line
    // ends it with an empty line. A separator at the end of the line adds no
    // field.
    if (lineBreak && separator != 2) return;
    if (*p == '\r' || *p == '\n' || *p == '\0') return;
  }
}

}  // namespace cvn
