// The parameter stack: the one byte stack over which calls out of expressions
// and macro programs (host commands, external library procedures, registered
// extra functions, members of host objects) carry their arguments, and the
// argument block (ZemArgBlock, zemcore.h) through which the callee sees them.
//
// Entries carry no tags; the caller knows what it pushed. Bytes on the stack,
// lowest first:
//   int16  2 bytes
//   int32  4 bytes
//   real   8 bytes, a double (numbers and object ids travel as doubles)
//   text   N bytes (N >= 256): the characters, a zero, filler; then an int32 N
// A text is addressed from its top: the int32 under the top gives N, the
// characters start N + 4 bytes below the top. A text pushed from a short string
// always takes 256 bytes.
//
// Order of pushes for a call (the dispatcher's duty; GetUserStack relies on
// it): the result slot by the result type ('I' an int32 0, 'R'/'O' a real 0,
// 'S' an empty text, ' '/'X' nothing); the object id as a real; each
// parameter in call order, a by-reference one preceded by the variable's
// number as an int16; 'I' as an int32, 'R'/'O' as a real, 'S' as a text.
//
// Parameter-type letters: the result type, then a mode and a type letter per
// parameter ("R VI S" = result double, by-reference int32, by-value text).
// Types 'I', 'R', 'O' (an object: shown to the callee as 'R'), 'S', and ' ' or
// 'X' (no value); mode 'V' by reference, anything else by value.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "engine/base/linelist.h"
#include "engine/base/shortstr.h"
#include "zemcore.h"

namespace zem {

// Stack errors. The export that runs macro code turns them, like any
// exception, into engine error 123 with the message as the expression text.
class EVellStackError : public std::runtime_error {
 public:
  EVellStackError() : std::runtime_error("Unknown Error in Vell Stack") {}

 protected:
  explicit EVellStackError(const char* message) : std::runtime_error(message) {}
};

class EVellStackOverflow : public EVellStackError {
 public:
  EVellStackOverflow() : EVellStackError("Vell Stack Overflow") {}
};

class EVellStackUnderflow : public EVellStackError {
 public:
  EVellStackUnderflow() : EVellStackError("Vell Stack Underflow") {}
};

class TStack {
 public:
  static constexpr int32_t kCapacity = 65536;
  static constexpr int32_t kTextBlock = 256;

  TStack();
  ~TStack();
  TStack(const TStack&) = delete;
  TStack& operator=(const TStack&) = delete;

  // Every push raises EVellStackOverflow when the used size would reach the
  // capacity; every pop raises EVellStackUnderflow when it would take more
  // than is in use. Nothing moves when they raise.
  void PushReal(double value);
  void PushSmallInt(int16_t value);
  void PushInteger(int32_t value);
  // The characters in a 256-byte block, a zero behind them, then the int32 256.
  void PushText(const ShortStr& text);
  // The lines as one text: each followed by CR LF (hard end), a blank
  // (wrapped) or nothing; the lines that no longer fit are dropped silently.
  void PushTextLines(const TLineNode* first);

  double PopReal();
  int16_t PopSmallInt();
  int32_t PopInteger();
  // The zero-terminated text, cut at 255 characters.
  ShortStr PopText();

  // Sets the top back to a saved top; the saved top must lie between the
  // block's start and the current top (else an assertion).
  void CutBack(uint8_t* savedTop);

  // Fills the block from the entries of one call at the top of the stack
  // (nothing is popped): the parameters from the last down to the first, then
  // the object id, then the result. Entries past the parameters are cleared.
  // An unknown type letter, more than 18 parameters or entries reaching below
  // the stack raise.
  void GetUserStack(const ShortStr& letters, ZemArgEntry* block);

  uint8_t* Top() const { return top_; }
  uint8_t* Base() const { return base_; }
  int32_t Used() const { return int32_t(top_ - base_); }

 private:
  // Raises the exception of a stack error code: 1 overflow, 2 underflow.
  [[noreturn]] static void RaiseStackError(int code);
  void Reserve(int32_t size) const;
  void Take(int32_t size) const;

  int32_t capacity_;
  uint8_t* base_;
  uint8_t* top_;
};

// The engine's one parameter stack.
struct VellExecState {
  std::unique_ptr<TStack> stack;
};

void InitVellExecUnit(VellExecState& s);
TStack& VellStack();

}  // namespace zem
