// Line lists: a text as lines of at most 255 characters with the way each
// line ended. Memos, module and job sources and text files pass through them.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/base/shortstr.h"

namespace zem {

// End kinds.
inline constexpr uint8_t kLineEndHard = 0;     // CR LF
inline constexpr uint8_t kLineEndWrapped = 1;  // wrapped at a blank: one blank
inline constexpr uint8_t kLineEndNone = 2;     // cut without a blank, or the last line

struct TLineNode {
  uint8_t* text;  // heap short string: exactly length + 1 bytes
  TLineNode* next;
  uint8_t endKind;
};

std::string_view LineNodeText(const TLineNode* node);
// Appends a node at the end of the list (text cut at 255 characters).
TLineNode* AppendLineNode(TLineNode*& list, std::string_view text, uint8_t endKind);

void FreeLineList(TLineNode*& list);
TLineNode* SplitTextToLineList(std::string_view text);
int16_t RamTextToLineList(TLineNode*& list);
// Result 0, or 37 when the file cannot be loaded.
int16_t LoadTextLines(const ShortStr& name, TLineNode*& list, bool flag, int width);
// Result 0, 1 (not a text: a zero byte or ^Z), or the operating-system status.
int16_t LoadTextLinesWrapped(const ShortStr& name, TLineNode*& list, bool flag, int width);
int16_t SaveTextLines(const ShortStr& name, const TLineNode* list, bool flag);
int16_t SaveLinesToRamText(const TLineNode* list);

}  // namespace zem
