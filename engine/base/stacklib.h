// The state stack: nested operations that reuse the engine's global state
// (an index build inside a report, a job started from a macro, a sort inside
// a sort) save that state here as byte blocks and take it back afterwards.
// Every pop names the size it expects, so a mismatched pop is caught.
#pragma once

#include "engine/base/common.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zem {

struct TStateEntry {
  uint8_t* data;  // heap copy of the saved bytes
  uint16_t size;
  TStateEntry* below;
};

struct StateStackState {
  TStateEntry* top = nullptr;

  StateStackState() = default;
  StateStackState(const StateStackState&) = delete;
  StateStackState& operator=(const StateStackState&) = delete;
  ~StateStackState();
};


// Pushes a copy of size bytes of the variable; answers the new entry.
TStateEntry* StateStackPush(const void* variable, uint16_t size);
// Takes the top entry back into the variable; a different size (or an empty
// stack) is the assertion "Stack entry to pop has not the correct size".
void StateStackPop(void* variable, uint16_t size);
// The top entry as a mark (null on an empty stack).
TStateEntry* StateStackTop();
uint16_t StateStackTopSize();
// Frees entries until the mark is on top; a null mark empties the stack. A
// mark that is no longer on the stack is the assertion "Assertion failure".
void StateStackUnwind(TStateEntry* mark);

template <typename T>
TStateEntry* StateStackPushVar(const T& v) {
  static_assert(sizeof(T) <= 0xFFFF);
  return StateStackPush(&v, uint16_t(sizeof(T)));
}
template <typename T>
void StateStackPopVar(T& v) {
  StateStackPop(&v, uint16_t(sizeof(T)));
}

}  // namespace zem
