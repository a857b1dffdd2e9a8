/*
 * Guesses a delimited text's separator and splits its first record into list entries in one
 * forward pass.
 */
#include "runtime/tools/imprtprv.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

constexpr int kStrField = 32810;
constexpr size_t kEntryLength = 79;

}  // namespace

int GuessImportSeparator(const char* text) {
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
    // A quotation mark of either kind flips the state, and while it is on only the terminating
    // null ends a field.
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
    if (separator == 2 && ended == '\r' && *p == '\n') ++p;
    // With "a;b" CR LF the CR ends b and the LF behind it stops the loop. "a;;b" still yields an
    // empty middle field, while a separator right before the line break or the end adds none.
    if (*p == '\r' || *p == '\n' || *p == '\0') return;
  }
}

}  // namespace cvn
