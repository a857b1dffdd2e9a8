// The state stack: nested operations that reuse the engine's global state
// (an index build inside a report, a job started from a macro, a sort inside
// a sort) save that state here as byte blocks and take it back afterwards.
// Every pop names the size it expects, so a mismatched pop is caught.
//
// Brackets that span exports (a pushed state, a protected section, later the
// continuous read, variable sections and reports) mark their entries with a
// kind: the start pushes its data and then a marker of its kind; the end takes
// the marker only when it is on top, so a mispaired end changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/common.h"

namespace zem {

// Kinds of bracket markers; 0 is plain saved data.
enum class TStateKind : uint8_t {
  kData = 0,
  kPushState,        // ZemPushState
  kProtected,        // a protected section
  kContinuousRead,   // a continuous read of a cursor
  kVariableSection,  // a variable section
  kReport,           // report mode
};

// Name of a kind for messages.
const char* StateKindName(TStateKind kind);

// One entry. Entries live in slots that never move, so an entry serves as a
// mark; their bytes lie one after the other in the stack's byte buffer.
struct TStateEntry {
  size_t offset = 0;  // where the saved bytes start in the byte buffer
  uint16_t size = 0;
  TStateEntry* below = nullptr;  // (in the free list: the next free slot)
  TStateKind kind = TStateKind::kData;
  int32_t owner = 0;  // the bracket's owner (a cursor handle), 0 none
};

struct StateStackState {
  TStateEntry* top = nullptr;
  // The saved bytes of every entry, the lowest first; entries taken out of
  // the middle leave their bytes until the stack shrinks below them.
  std::vector<uint8_t> bytes;
  size_t used = 0;
  // Blocks of entry slots, and the free slots in the order they were freed:
  // a slot is used again as late as possible, so a mark that has left the
  // stack is not soon taken for a new entry.
  std::vector<std::unique_ptr<TStateEntry[]>> slots;
  size_t slotCount = 0;
  TStateEntry* freeFirst = nullptr;
  TStateEntry* freeLast = nullptr;

  StateStackState() = default;
  StateStackState(const StateStackState&) = delete;
  StateStackState& operator=(const StateStackState&) = delete;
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

// Unwinds to the mark without raising: false (and nothing freed) when the
// mark is not on the stack.
bool StateStackUnwindTo(TStateEntry* mark) noexcept;

// Bracket markers. The end of a bracket answers false and changes nothing
// unless the top entry is a marker of its kind and owner.
void StateStackPushMarker(TStateKind kind, int32_t owner = 0);
bool StateStackPopMarker(TStateKind kind, int32_t owner = 0);
// Takes the uppermost bracket of this kind and owner out of the stack
// wherever it lies: its marker and the dataEntries entries below it, without
// handing their data back. False when there is none.
bool StateStackRemoveBracket(TStateKind kind, int32_t owner, int dataEntries);
// The kind of the top entry (kData on an empty stack).
TStateKind StateStackTopKind();
// "<expected> erwartet, oben liegt <found>" for the text of a mispaired end.
std::string StateStackMismatchText(TStateKind expected);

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
