/*
 * Keeps call arguments as packed bytes and describes them to a callee through pointers into those
 * bytes. Pushes check for room and pops check the used size before copying, and GetUserStack walks
 * one call's entries from the top downwards by its type letters. The stack belongs to the language
 * context, so InitVellExecUnit must run before VellStack is used.
 */
#include "engine/language/vellexec.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/base/common.h"
#include "engine/language/language_context.h"

namespace zem {

namespace {

constexpr const char* kUnit = "VellExec";
// Block entries 0 and 1 belong to the result and the object id; parameters start at entry 2.
constexpr int kMaxParameters = ZEM_ARG_BLOCK_ENTRIES - 2;

static_assert(sizeof(ZemArgEntry) == 16, "argument entries keep their natural 64-bit layout");

}  // namespace

// Members are initialised in declaration order, so base_ must stay declared before top_, which
// copies it.
TStack::TStack() : capacity_(kCapacity), base_(new uint8_t[kCapacity]()), top_(base_) {}

TStack::~TStack() {
  delete[] base_;
}

void TStack::RaiseStackError(int code) {
  switch (code) {
    case 1:
      throw EVellStackOverflow();
    case 2:
      throw EVellStackUnderflow();
    default:
      throw EVellStackError();
  }
}

void TStack::Reserve(int32_t size) const {
  // Reaching the capacity already counts as overflow: with 65527 bytes used a real still fits,
  // with 65528 it raises. The 64-bit sum cannot wrap.
  if (int64_t(Used()) + size >= capacity_) RaiseStackError(1);
}

void TStack::Take(int32_t size) const {
  if (size > Used()) RaiseStackError(2);
}

void TStack::PushReal(double value) {
  Reserve(8);
  // Entries are packed without padding, so top_ may be unaligned for a double; memcpy copies
  // correctly at any address.
  std::memcpy(top_, &value, 8);
  top_ += 8;
}

void TStack::PushSmallInt(int16_t value) {
  Reserve(2);
  std::memcpy(top_, &value, 2);
  top_ += 2;
}

void TStack::PushInteger(int32_t value) {
  Reserve(4);
  std::memcpy(top_, &value, 4);
  top_ += 4;
}

void TStack::PushText(const ShortStr& text) {
  Reserve(kTextBlock + 4);  // the block and its size word, so no half entry stays
  std::memset(top_, 0, kTextBlock);
  std::memcpy(top_, text.data(), size_t(text.len()));
  top_ += kTextBlock;
  PushInteger(kTextBlock);
}

void TStack::PushTextLines(const TLineNode* first) {
  std::string text;
  for (const TLineNode* node = first; node; node = node->next) {
    std::string_view line = LineNodeText(node);
    std::string_view separator = node->endKind == kLineEndHard      ? "\r\n"
                                 : node->endKind == kLineEndWrapped ? " "
                                                                    : "";
    // The 1 and the 4 stand for the closing zero and the size word. The first line that does not
    // fit ends the loop, so later, shorter lines are dropped too.
    int64_t needed =
        int64_t(Used()) + int64_t(text.size() + line.size() + separator.size()) + 1 + 4;
    if (needed >= capacity_) break;
    text.append(line);
    text.append(separator);
  }
  // Short texts are filled up to a whole block: 7 characters take 256 bytes, 300 take 301, each
  // plus the size word.
  int32_t n = std::max<int32_t>(int32_t(text.size()) + 1, kTextBlock);
  Reserve(n + 4);
  std::memset(top_, 0, size_t(n));
  std::memcpy(top_, text.data(), text.size());
  top_ += n;
  PushInteger(n);
}

double TStack::PopReal() {
  Take(8);
  top_ -= 8;
  double value;
  std::memcpy(&value, top_, 8);
  return value;
}

int16_t TStack::PopSmallInt() {
  Take(2);
  top_ -= 2;
  int16_t value;
  std::memcpy(&value, top_, 2);
  return value;
}

int32_t TStack::PopInteger() {
  Take(4);
  top_ -= 4;
  int32_t value;
  std::memcpy(&value, top_, 4);
  return value;
}

ShortStr TStack::PopText() {
  uint8_t* saved = top_;
  int32_t n = PopInteger();
  // PopInteger has already moved the top, so n is compared with what lies below the size word, and
  // the saved top undoes that move.
  if (n < 0 || n > Used()) {
    top_ = saved;  // not a text entry: leave the stack as it was
    RaiseStackError(2);
  }
  top_ -= n;
  const char* chars = reinterpret_cast<const char*>(top_);
  return ShortStr(std::string_view(chars, strnlen(chars, size_t(n))));
}

void TStack::CutBack(uint8_t* savedTop) {
  if (savedTop < base_ || savedTop > top_) AssertionFailure("Assertion failure", kUnit);
  top_ = savedTop;
}

void TStack::GetUserStack(const ShortStr& letters, ZemArgEntry* block) {
  int n = letters.len() >= 1 ? (letters.len() - 1) / 2 : 0;
  if (n > kMaxParameters) AssertionFailure("Too many parameters in TStack.GetUserStack", kUnit);
  for (int i = 0; i < ZEM_ARG_BLOCK_ENTRIES; ++i) block[i] = ZemArgEntry{' ', ' ', nullptr};

  // Offsets from the base, so that a block that does not match the stack is
  // caught before any pointer leaves it.
  int64_t cursor = Used();
  // Example "RVI S" on an otherwise empty stack of 282 bytes: the text starts at 22, the integer
  // at 18 with its variable number at 16, the object id at 8 and the result at 0. The entry values
  // point into the stack, so they hold only as long as those bytes stay in place.
  auto visit = [&](char mode, char type, ZemArgEntry& entry) {
    int64_t at;
    switch (type) {
      case ' ':
      case 'X':
        return;
      case 'I':
        at = cursor - 4;
        break;
      case 'R':
      case 'O':
        at = cursor - 8;
        type = 'R';
        break;
      case 'S': {
        if (cursor < 4) RaiseStackError(2);
        int32_t size;
        std::memcpy(&size, base_ + cursor - 4, 4);
        if (size < 0) RaiseStackError(2);
        at = cursor - 4 - size;
        break;
      }
      default:
        AssertionFailure("Unknown Parameter Type in TStack.GetUserStack", kUnit);
    }
    if (at < 0) RaiseStackError(2);
    entry.type = type;
    entry.value = base_ + at;
    entry.mode = ' ';
    cursor = at;
    if (mode == 'V') {
      entry.mode = 'V';
      cursor -= 2;  // over the variable's number
      if (cursor < 0) RaiseStackError(2);
    }
  };
  // Backwards, because just the top is known and a text's size word lies above its characters.
  for (int i = n - 1; i >= 0; --i)
    visit(char(letters.at(2 * i + 2)), char(letters.at(2 * i + 3)), block[i + 2]);
  visit(' ', 'R', block[1]);
  visit(' ', letters.len() >= 1 ? char(letters.at(1)) : ' ', block[0]);
}

void InitVellExecUnit(VellExecState& s) {
  s.stack = std::make_unique<TStack>();
}

TStack& VellStack() {
  return *LanguageCtx().vellExec.stack;
}

}  // namespace zem
