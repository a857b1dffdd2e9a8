/*
 * Works on the one RAM text in the base context: appends at its length, reads at its position, and
 * exchanges the whole text with named copies, files, the clipboard and standard output. The field
 * current follows the latest read or write, and RamTextClose puts its zero there. Overflow and
 * reading past the end are kept in textStatus until a rewrite or reset. Some functions use length
 * bytes and others stop at the first zero, so both the length and the zero fill behind the text
 * matter.
 */
#include "engine/base/ramtext.h"

#include <cstdio>
#include <cstring>

#include "engine/base/base_context.h"
#include "engine/base/common.h"
#include "engine/base/fileutil.h"
#include "engine/base/lowfiles.h"
#include "engine/base/ramfile.h"
#include "engine/base/uppercas.h"

namespace zem {

namespace {

// The limit for appending and for clipboard text, one below the full size: an append that reaches
// 65535 is an overflow.
constexpr int32_t kMaxWritten = kRamTextSize - 1;  // 65534
constexpr size_t kMaxNamed = 20;

RamState& Ram() {
  return BaseCtx().ram;
}

// Names of RAM files and devices compare as every engine name does.
bool SameName(std::string_view a, std::string_view b) {
  // Building the ShortStr values cuts both names at 255 characters before they are compared.
  return CompareStrGerman(ShortStr(a), ShortStr(b)) == 0;
}

// Counts up to the first zero byte, which may come before s.length if the text contains zeros.
size_t ZeroTerminatedLength(const RamState& s) {
  return strnlen(reinterpret_cast<const char*>(s.text.data()), s.text.size());
}

// The text already written stays at the front, but the length now spans the full 65535 bytes, so
// every further append overflows again.
void Overflow(RamState& s) {
  s.textStatus = 1;
  s.length = kRamTextSize;
  s.current = s.length;
  s.text[kRamTextSize] = 0;
}

void AppendBytes(std::string_view text) {
  RamState& s = Ram();
  // Nothing is copied unless the whole piece fits: at length 65530, 4 bytes still fit and 5
  // overflow.
  if (s.length > kMaxWritten || int64_t(s.length) + int64_t(text.size()) > kMaxWritten) {
    Overflow(s);
    return;
  }
  std::memcpy(s.text.data() + s.length, text.data(), text.size());
  s.length += int32_t(text.size());
  s.current = s.length;
}

// Copies min(n, left) characters at the read position; at the end status 2.
std::string_view TakeChars(int32_t n) {
  RamState& s = Ram();
  int32_t left = s.length - s.position;
  // At the end even a request for 0 characters sets status 2.
  if (left <= 0) {
    s.textStatus = 2;
    return {};
  }
  if (n < 0) n = 0;
  if (n > left) n = left;
  // The view points into the buffer itself, so callers must copy it before the text changes.
  std::string_view r(reinterpret_cast<const char*>(s.text.data() + s.position), size_t(n));
  s.position += n;
  s.current = s.position;
  return r;
}

}  // namespace

void InitRamUnit(RamState& s) {
  s.fileStatus = 0;
  std::fill(s.text.begin(), s.text.end(), 0);
  s.length = s.position = s.current = 0;
  s.textStatus = 0;
  s.named.clear();
}

int16_t RamTextStatus() {
  return Ram().textStatus;
}

bool IsRamTextName(const ShortStr& name) {
  return SameName(name.view(), "RAMTEXT");
}

void RamTextRewrite() {
  RamState& s = Ram();
  // The zero fill is needed because RamTextToClipboard and RamTextToStdOut read up to the first
  // zero and would otherwise run into the old text. Named copies are kept, unlike in InitRamUnit.
  std::fill(s.text.begin(), s.text.end(), 0);
  s.length = s.position = s.current = 0;
  s.textStatus = 0;
}

void RamTextReset() {
  RamState& s = Ram();
  s.position = s.current = 0;
  s.textStatus = 0;
}

void RamTextAppend(const ShortStr& text) {
  AppendBytes(text.view());
}

void RamTextAppendLong(std::string_view text) {
  AppendBytes(text);
}

void RamTextAppendLine(const ShortStr& text) {
  RamState& s = Ram();
  AppendBytes(text.view());
  // At length 65532 the CR LF still fits and ends at 65534; at 65533 AppendBytes itself reports
  // the overflow. An overflow from an earlier append ends here too.
  if (s.textStatus == 1 || s.length > kMaxWritten - 1) {
    Overflow(s);
    return;
  }
  AppendBytes("\r\n");
}

void RamTextReadChars(ShortStr& out, int n) {
  // Cut before taking, so that the position does not pass characters that out has no room for.
  // With status 2 out keeps its old value.
  std::string_view chars = TakeChars(n > ShortStr::kMax ? ShortStr::kMax : n);
  if (Ram().textStatus != 2) out.assign(chars);
}

void RamTextReadBuffer(char* out, int32_t n) {
  std::string_view chars = TakeChars(n);
  if (Ram().textStatus == 2) return;
  // TakeChars answers at most n characters, so the zero lands in the extra byte at the latest.
  std::memcpy(out, chars.data(), chars.size());
  out[chars.size()] = 0;
}

int RamTextReadLine(ShortStr& out, int n) {
  RamState& s = Ram();
  out.clear();
  int limit = n < 0 ? 0 : (n > ShortStr::kMax ? ShortStr::kMax : n);
  int32_t p = s.position;
  int result = 2;
  // The limit is tested before the line end. For "abc", CR LF, a limit of 10 answers 0 and moves
  // the position to 5; a limit of 3 answers 2 and leaves the CR LF to the next call. A CR without
  // LF is an ordinary character.
  while (out.len() < limit && p < s.length && !UserBreakRequested()) {
    uint8_t c = s.text[size_t(p)];
    if (c == '\r' && p + 1 < s.length && s.text[size_t(p) + 1] == '\n') {
      result = 0;
      break;
    }
    out += char(c);
    ++p;
  }
  s.position += out.len() + (result == 0 ? 2 : 0);
  // RamTextReplaceFirst can shorten the text to less than the read position; this pulls the
  // position back to the end.
  if (s.position > s.length) {
    s.position = s.length;
    s.textStatus = 2;
  }
  s.current = s.position;
  return result;
}

void RamTextClose() {
  RamState& s = Ram();
  s.text[size_t(s.current)] = 0;  // current never exceeds 65535: the spare byte
}

bool RamTextEof() {
  const RamState& s = Ram();
  return s.textStatus == 2 || s.position >= s.length;
}

int32_t RamTextLength() {
  return Ram().length;
}

std::string_view RamTextView() {
  const RamState& s = Ram();
  return std::string_view(reinterpret_cast<const char*>(s.text.data()), size_t(s.length));
}

int RamTextReplaceFirst(const ShortStr& pattern, const char* replacement) {
  RamState& s = Ram();
  if (pattern.empty() || !replacement) return 0;
  size_t rlen = std::strlen(replacement);
  int64_t newLength = int64_t(s.length) - pattern.len() + int64_t(rlen);
  // A replacement may fill all 65535 bytes, one more than appending allows; anything longer leaves
  // the text unchanged.
  if (newLength > kRamTextSize) return 0;
  size_t searchEnd = ZeroTerminatedLength(s);
  if (searchEnd > size_t(s.length)) searchEnd = size_t(s.length);
  std::string_view hay(reinterpret_cast<const char*>(s.text.data()), searchEnd);
  size_t at = hay.find(pattern.view());
  if (at == std::string_view::npos) return 0;
  uint8_t* base = s.text.data();
  size_t tailFrom = at + size_t(pattern.len());
  // The tail must move before the replacement is copied, which could overwrite it. In "a%x%b",
  // replacing "%x%" by "long" moves the "b" from 4 to 5 and then writes 4 bytes at 1, giving
  // "alongb".
  std::memmove(base + at + rlen, base + tailFrom, size_t(s.length) - tailFrom);
  std::memcpy(base + at, replacement, rlen);
  if (newLength < s.length)  // no stale bytes behind the shorter text
    std::memset(base + newLength, 0, size_t(s.length - newLength));
  s.length = int32_t(newLength);
  s.current = s.length;
  s.text[kRamTextSize] = 0;
  return 1;
}

void SaveRamTextAs(const ShortStr& name) {
  RamState& s = Ram();
  std::string copy(RamTextView());
  for (auto& n : s.named)
    if (SameName(n.name.view(), name.view())) {
      n.text = std::move(copy);
      n.fromParameter = false;  // the program's own from now on
      return;
    }
  // With all slots taken a new name is dropped without a report; a name already present was
  // replaced above.
  if (s.named.size() >= kMaxNamed) return;
  s.named.push_back({name, std::move(copy)});
}

namespace {

bool LoadNamed(const ShortStr& name, bool parametersOnly) {
  RamState& s = Ram();
  for (auto& n : s.named)
    if (SameName(n.name.view(), name.view())) {
      // Names are unique in the list, so a program's copy under this name settles the search.
      if (parametersOnly && !n.fromParameter) return false;
      std::string copy = n.text;
      RamTextRewrite();
      // Copies were taken from the RAM text itself and so fit the buffer. Afterwards reading
      // starts at 0 and appending goes on at the end.
      std::memcpy(s.text.data(), copy.data(), copy.size());
      s.length = int32_t(copy.size());
      s.current = s.length;
      return true;
    }
  return false;
}

}  // namespace

bool LoadNamedRamText(const ShortStr& name) {
  return LoadNamed(name, false);
}

bool LoadParameterRamText(const ShortStr& name) {
  return LoadNamed(name, true);
}

void ClearNamedRamTexts() {
  Ram().named.clear();
}

bool SaveRamTextAsParameter(const ShortStr& name) {
  RamState& s = Ram();
  for (auto& n : s.named)
    if (SameName(n.name.view(), name.view())) {
      if (!n.fromParameter) return false;
      n.text.assign(RamTextView());
      return true;
    }
  if (s.named.size() >= kMaxNamed) return false;
  s.named.push_back({name, std::string(RamTextView()), true});
  return true;
}

void ClearParameterRamTexts() {
  auto& named = Ram().named;
  std::erase_if(named, [](const RamState::Named& n) { return n.fromParameter; });
}

void RamTextToClipboard() {
  RamState& s = Ram();
  std::string_view text(reinterpret_cast<const char*>(s.text.data()), ZeroTerminatedLength(s));
  ClipboardSetText(text);
}

void ClipboardToRamText() {
  RamState& s = Ram();
  std::string text = ClipboardGetText();
  // Longer clipboard text is cut to 65534 bytes without setting an overflow status.
  if (text.size() > size_t(kMaxWritten)) text.resize(size_t(kMaxWritten));
  RamTextRewrite();
  std::memcpy(s.text.data(), text.data(), text.size());
  s.length = int32_t(text.size());
  s.current = s.length;
}

void RamTextToStdOut() {
  const RamState& s = Ram();
  std::fwrite(s.text.data(), 1, ZeroTerminatedLength(s), stdout);
  std::fflush(stdout);
}

int16_t RamTextLoadFile(const ShortStr& name) {
  std::string bytes;
  int16_t status = LoadFileBytes(name, kRamTextSize, bytes);
  // Returning before the rewrite keeps the present text when the load fails.
  if (status != 0) return status;
  RamState& s = Ram();
  RamTextRewrite();
  std::memcpy(s.text.data(), bytes.data(), bytes.size());
  s.length = int32_t(bytes.size());
  s.current = s.length;
  return 0;
}

int16_t RamTextSaveFile(const ShortStr& name) {
  if (SameName(name.view(), "CON")) {
    RamTextToStdOut();
    return 0;
  }
  RamState& s = Ram();
  // Writes all length bytes, zeros included, whereas the console branch above stops at the first
  // zero.
  return ReadOrWriteWholeFile(name, true, s.text.data(), s.length);
}

int16_t CopyFileViaRamText(const ShortStr& source, const ShortStr& target) {
  if (IsRamTextName(source)) return RamTextSaveFile(target);
  if (IsRamTextName(target)) return RamTextLoadFile(source);
  return CopyFileKeepDate(source, target);
}

}  // namespace zem
