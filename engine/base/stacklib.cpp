/*
 * Keeps a stack of saved byte blocks: the bytes lie in one growable buffer, and a linked list of
 * entries, newest first, tells where each block starts. The functions share the one stack in
 * BaseCtx(). A push takes a slot from the free list and copies the bytes in; pops, unwinds and
 * bracket removal hand slots back to that list. Entries keep offsets instead of pointers because
 * the buffer may move when it grows.
 */
#include "engine/base/stacklib.h"

#include <algorithm>
#include <cstring>

#include "engine/base/base_context.h"

namespace zem {

namespace {

// A free slot, from a new block of slots when none is left.
TStateEntry* TakeSlot(StateStackState& s) {
  if (!s.freeFirst) {
    // The slot total doubles from the second block on: 16 slots, then 16 more (32), then 32 more
    // (64). Older blocks stay where they are, so marks into them remain valid.
    size_t n = std::max<size_t>(16, s.slotCount);
    s.slots.push_back(std::make_unique<TStateEntry[]>(n));
    TStateEntry* block = s.slots.back().get();
    for (size_t i = 0; i + 1 < n; ++i) block[i].below = &block[i + 1];
    block[n - 1].below = nullptr;
    s.freeFirst = block;
    s.freeLast = &block[n - 1];
    s.slotCount += n;
  }
  TStateEntry* e = s.freeFirst;
  s.freeFirst = e->below;
  if (!s.freeFirst) s.freeLast = nullptr;
  return e;
}

// The entry is reset because StateStackPush sets neither kind nor owner: without this a reused
// slot would still look like its old marker.
void FreeSlot(StateStackState& s, TStateEntry* e) {
  *e = TStateEntry{};
  if (s.freeLast)
    s.freeLast->below = e;
  else
    s.freeFirst = e;
  s.freeLast = e;
}

// Takes the top entry off; the bytes from its own up are free again (any
// above them belong to entries taken out of the middle).
void FreeTop(StateStackState& s) {
  TStateEntry* e = s.top;
  s.top = e->below;
  // After entries at the bottom were taken out, the last one can have an offset above 0; an empty
  // stack still starts again at 0.
  s.used = s.top ? e->offset : 0;
  FreeSlot(s, e);
}

}  // namespace

TStateEntry* StateStackPush(const void* variable, uint16_t size) {
  StateStackState& s = BaseCtx().stateStack;
  // Allocation comes before any link changes, so running out of memory leaves the entries as they
  // were.
  if (s.bytes.size() - s.used < size) s.bytes.resize(std::max(s.bytes.size() * 2, s.used + size));
  TStateEntry* e = TakeSlot(s);
  e->offset = s.used;
  e->size = size;
  e->below = s.top;
  if (size) std::memcpy(s.bytes.data() + s.used, variable, size);
  s.used += size;
  s.top = e;
  return e;
}

void StateStackPop(void* variable, uint16_t size) {
  StateStackState& s = BaseCtx().stateStack;
  // Checked before anything is copied or freed. A marker has size 0, so popping real data with a
  // marker on top fails here.
  if (!s.top || s.top->size != size)
    throw EAssertionFailed("Stack entry to pop has not the correct size", "STACKLIB");
  if (size) std::memcpy(variable, s.bytes.data() + s.top->offset, size);
  FreeTop(s);
}

TStateEntry* StateStackTop() {
  return BaseCtx().stateStack.top;
}

uint16_t StateStackTopSize() {
  TStateEntry* top = BaseCtx().stateStack.top;
  return top ? top->size : 0;
}

bool StateStackUnwindTo(TStateEntry* mark) noexcept {
  StateStackState& s = BaseCtx().stateStack;
  bool found = mark == nullptr;
  // The mark is looked up first, so that a missing one frees nothing.
  for (TStateEntry* e = s.top; e && !found; e = e->below) found = e == mark;
  if (!found) return false;
  while (s.top != mark) FreeTop(s);
  return true;
}

const char* StateKindName(TStateKind kind) {
  switch (kind) {
    case TStateKind::kData:
      return "Daten";
    case TStateKind::kPushState:
      return "PushState";
    case TStateKind::kProtected:
      return "StartProtected";
    case TStateKind::kContinuousRead:
      return "StartContinousRead";
    case TStateKind::kVariableSection:
      return "StartVarSection";
    case TStateKind::kReport:
      return "StartReport";
  }
  return "?";
}

void StateStackPushMarker(TStateKind kind, int32_t owner) {
  TStateEntry* e = StateStackPush(nullptr, 0);
  e->kind = kind;
  e->owner = owner;
}

bool StateStackPopMarker(TStateKind kind, int32_t owner) {
  StateStackState& s = BaseCtx().stateStack;
  if (!s.top || s.top->kind != kind || s.top->owner != owner) return false;
  FreeTop(s);
  return true;
}

bool StateStackRemoveBracket(TStateKind kind, int32_t owner, int dataEntries) {
  StateStackState& s = BaseCtx().stateStack;
  TStateEntry** link = &s.top;
  while (*link && ((*link)->kind != kind || (*link)->owner != owner)) link = &(*link)->below;
  if (!*link) return false;
  // Runs dataEntries + 1 times, the marker included: with 2 data entries, 3 slots are freed.
  // Entries above the bracket keep their offsets, so the used count is left alone.
  for (int i = 0; i <= dataEntries && *link; ++i) {
    TStateEntry* e = *link;
    *link = e->below;
    FreeSlot(s, e);
  }
  return true;
}

TStateKind StateStackTopKind() {
  TStateEntry* top = BaseCtx().stateStack.top;
  return top ? top->kind : TStateKind::kData;
}

std::string StateStackMismatchText(TStateKind expected) {
  TStateEntry* top = BaseCtx().stateStack.top;
  std::string text = std::string(StateKindName(expected)) + " erwartet, oben liegt ";
  text += top ? StateKindName(top->kind) : "nichts";
  return text;
}

void StateStackUnwind(TStateEntry* mark) {
  StateStackState& s = BaseCtx().stateStack;
  // Unlike StateStackUnwindTo this frees while it searches: when the mark is missing, the stack is
  // already empty as the assertion is raised.
  while (s.top != mark) {
    if (!s.top) throw EAssertionFailed("Assertion failure", "STACKLIB");
    FreeTop(s);
  }
}

}  // namespace zem
