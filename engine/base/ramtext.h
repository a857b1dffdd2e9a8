// The RAM text: one global text buffer of 65535 bytes that the macro
// language, CGI output and HTML templates write and read, standing in for a
// file under the pseudo name "RAMTEXT". It can be kept under up to 20 names,
// exchanged with the clipboard and written to standard output.
//
// The buffer holds one byte more than the text can fill and keeps it zero, so
// the text ends as a zero-terminated string even after an overflow (length
// 65535).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/shortstr.h"

namespace zem {

inline constexpr int32_t kRamTextSize = 65535;

struct RamState {
  int16_t fileStatus = 0;  // RamStatus of the RAM files

  // The RAM text.
  std::vector<uint8_t> text = std::vector<uint8_t>(kRamTextSize + 1);
  int32_t length = 0;
  int32_t position = 0;    // read position
  int32_t current = 0;     // where RamTextClose puts the zero
  int16_t textStatus = 0;  // 0 ok, 1 overflow while writing, 2 end passed while reading
  // Named copies of the RAM text. Copies made from request parameters are
  // marked, so that a request can neither replace nor clear a program's own.
  struct Named {
    ShortStr name;
    std::string text;
    bool fromParameter = false;
  };
  std::vector<Named> named;  // at most 20
};

void InitRamUnit(RamState& s);

int16_t RamTextStatus();
void RamTextRewrite();
void RamTextReset();
void RamTextAppend(const ShortStr& text);
void RamTextAppendLong(std::string_view text);
void RamTextAppendLine(const ShortStr& text);
void RamTextReadChars(ShortStr& out, int n);
// out holds n + 1 bytes.
void RamTextReadBuffer(char* out, int32_t n);
// 0 when the line ended with CR LF, else 2.
int RamTextReadLine(ShortStr& out, int n);
void RamTextClose();
bool RamTextEof();
int32_t RamTextLength();
// The text itself (length bytes).
std::string_view RamTextView();
int RamTextReplaceFirst(const ShortStr& pattern, const char* replacement);
void SaveRamTextAs(const ShortStr& name);
bool LoadNamedRamText(const ShortStr& name);
void ClearNamedRamTexts();
// The copies of request parameters: saved only under a name no program copy
// has (false when refused or when all slots are taken), loaded and cleared
// without touching the program's copies.
bool SaveRamTextAsParameter(const ShortStr& name);
bool LoadParameterRamText(const ShortStr& name);
void ClearParameterRamTexts();
void RamTextToClipboard();
void ClipboardToRamText();
void RamTextToStdOut();
int16_t RamTextLoadFile(const ShortStr& name);
int16_t RamTextSaveFile(const ShortStr& name);
int16_t CopyFileViaRamText(const ShortStr& source, const ShortStr& target);

// True for the pseudo file name "RAMTEXT" in any letter case.
bool IsRamTextName(const ShortStr& name);

}  // namespace zem
