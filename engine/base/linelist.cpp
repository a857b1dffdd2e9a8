/*
 * Converts between flat text and singly linked lines that each own a heap string and remember how
 * they ended. The loaders cut text from a string, the RAM text or a file into nodes and hang them
 * on through a builder that keeps the list's end. The savers walk the list and turn each end kind
 * back into a line break, a blank or nothing. Names that IsRamTextName accepts go to the RAM text
 * instead of a file. The caller owns the nodes and releases them with FreeLineList.
 */
#include "engine/base/linelist.h"

#include <cstring>
#include <string>

#include "engine/base/base_context.h"
#include "engine/base/fileutil.h"
#include "engine/base/ramfile.h"
#include "engine/base/ramtext.h"

namespace zem {

namespace {

constexpr int kSplitLineMax = 253;

// Whole files are read at most this large (a text of the line lists).
constexpr int32_t kMaxTextFile = 0x7FFFFFFF;

}  // namespace

// The view points into the node, so it ends with the node's life. The first byte holds the length.
std::string_view LineNodeText(const TLineNode* node) {
  return std::string_view(reinterpret_cast<const char*>(node->text + 1), node->text[0]);
}

// Walks the whole list on each call, which is why long runs of appends go through ListBuilder.
TLineNode* AppendLineNode(TLineNode*& list, std::string_view text, uint8_t endKind) {
  size_t n = text.size() > size_t(ShortStr::kMax) ? size_t(ShortStr::kMax) : text.size();
  auto* node = new TLineNode{new uint8_t[n + 1], nullptr, endKind};
  node->text[0] = uint8_t(n);
  std::memcpy(node->text + 1, text.data(), n);
  TLineNode** end = &list;
  while (*end) end = &(*end)->next;
  *end = node;
  return node;
}

// Leaves the caller's pointer null, so the same variable can start a new list.
void FreeLineList(TLineNode*& list) {
  while (list) {
    TLineNode* next = list->next;
    delete[] list->text;
    delete list;
    list = next;
  }
}

namespace {

// Appends without walking the list: the caller keeps the end.
struct ListBuilder {
  explicit ListBuilder(TLineNode*& list) : end(&list) {
    while (*end) end = &(*end)->next;
  }
  void Add(std::string_view text, uint8_t kind) {
    // An empty dummy list makes AppendLineNode create the node without a walk; it is then hooked
    // in at the kept end.
    TLineNode* dummy = nullptr;
    TLineNode* node = AppendLineNode(dummy, text, kind);
    *end = node;
    end = &node->next;
  }
  // Points at the null link that takes the next node: the caller's list variable or the last
  // node's next. Both must outlive the builder.
  TLineNode** end;
};

}  // namespace

TLineNode* SplitTextToLineList(std::string_view text) {
  TLineNode* list = nullptr;
  ListBuilder out(list);
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    // The length limit is tested apart from the break, so a break right after 253 characters still
    // ends that line and makes no empty one. 300 characters without a break give lines of 253 and
    // 47.
    while (i < text.size() && i - start < size_t(kSplitLineMax) && text[i] != '\r' &&
           text[i] != '\n')
      ++i;
    std::string_view line = text.substr(start, i - start);
    if (i < text.size() && (text[i] == '\r' || text[i] == '\n')) {
      out.Add(line, kLineEndHard);
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
    } else {
      out.Add(line, kLineEndWrapped);
    }
  }
  return list;
}

int16_t RamTextToLineList(TLineNode*& list) {
  ListBuilder out(list);
  std::string_view text = RamTextView();
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out.Add(line, kLineEndHard);
      line.clear();
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      // A lone LF stands for a wrapped line here, while CR, with or without LF, is a hard end.
      out.Add(line, kLineEndWrapped);
      line.clear();
    } else if (c == 0 || c == 0x1A) {
      // A zero byte or ^Z ends the text and still counts as success, unlike in
      // LoadTextLinesWrapped.
      if (!line.empty()) out.Add(line, kLineEndNone);
      return 0;
    } else {
      // Flushed before the 256th character is added, so AppendLineNode has nothing to cut off.
      if (line.size() >= size_t(ShortStr::kMax)) {
        out.Add(line, kLineEndNone);
        line.clear();
      }
      line += c;
    }
  }
  if (!line.empty()) out.Add(line, kLineEndNone);
  return 0;
}

int16_t LoadTextLines(const ShortStr& name, TLineNode*& list, bool, int width) {
  if (IsRamTextName(name)) return RamTextToLineList(list);
  TRamFile f;
  RamFileLoad(f, name);
  if (RamStatus() != 0) return 37;
  ListBuilder out(list);
  ShortStr line;
  while (!RamFileEof(f)) {
    uint8_t kind = RamFileReadLine(f, line, width);
    out.Add(line.view(), kind);
  }
  RamFileClose(f);
  return 0;
}

int16_t LoadTextLinesWrapped(const ShortStr& name, TLineNode*& list, bool, int width) {
  if (IsRamTextName(name)) return RamTextToLineList(list);
  std::string text;
  int16_t status = LoadFileBytes(name, kMaxTextFile, text);
  if (status != 0) return status;
  if (width < 1) width = 1;
  if (width > ShortStr::kMax) width = ShortStr::kMax;
  // Built apart from the caller's list, so a file refused halfway leaves that list as it was.
  TLineNode* built = nullptr;
  ListBuilder out(built);
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == 0 || c == 0x1A) {
      FreeLineList(built);
      return 1;
    }
    if (c == '\r' || c == '\n') {
      out.Add(line, kLineEndHard);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    line += c;
    // With width 10, "hello world" reaches the limit at "hello worl": "hello" goes out as wrapped,
    // the blank is dropped, and "worl" stays to become "world". Without a blank the full width is
    // cut and no character is lost.
    if (line.size() >= size_t(width)) {
      size_t blank = line.rfind(' ');
      if (blank != std::string::npos) {
        out.Add(std::string_view(line).substr(0, blank), kLineEndWrapped);
        line.erase(0, blank + 1);
      } else {
        out.Add(line, kLineEndNone);
        line.clear();
      }
    }
  }
  if (!line.empty()) out.Add(line, kLineEndNone);
  // Only a completely read text is joined on, behind the lines the list already holds.
  TLineNode** end = &list;
  while (*end) end = &(*end)->next;
  *end = built;
  return 0;
}

int16_t SaveTextLines(const ShortStr& name, const TLineNode* list, bool) {
  if (IsRamTextName(name)) return SaveLinesToRamText(list);
  std::string text;
  for (const TLineNode* n = list; n; n = n->next) {
    text.append(LineNodeText(n));
    // kLineEndNone adds nothing, so pieces cut without a blank join up again.
    if (n->endKind == kLineEndHard)
      text.append("\r\n");
    else if (n->endKind == kLineEndWrapped)
      text.push_back(' ');
  }
  // The transfer takes a 32-bit size; a longer text is refused before the file is emptied.
  if (text.size() > size_t(INT32_MAX)) return 112;
  return ReadOrWriteWholeFile(name, true, text.data(), int32_t(text.size()));
}

int16_t SaveLinesToRamText(const TLineNode* list) {
  RamTextRewrite();
  for (const TLineNode* n = list; n && RamTextStatus() == 0; n = n->next) {
    std::string_view text = LineNodeText(n);
    // Trailing blanks go only before a hard end. In other lines they may separate words from the
    // text that follows.
    if (n->endKind == kLineEndHard)
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    RamTextAppendLong(text);
    if (n->endKind == kLineEndHard)
      RamTextAppendLong("\r\n");
    else if (n->endKind == kLineEndWrapped)
      RamTextAppendLong(" ");
  }
  RamTextClose();
  return RamTextStatus();
}

}  // namespace zem
