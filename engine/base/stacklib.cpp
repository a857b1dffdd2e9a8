#include "engine/base/stacklib.h"

#include <cstring>

#include "engine/context.h"

namespace zem {

namespace {

void FreeTop(StateStackState& s) {
  TStateEntry* e = s.top;
  s.top = e->below;
  delete[] e->data;
  delete e;
}

}  // namespace

StateStackState::~StateStackState() {
  while (top) FreeTop(*this);
}

TStateEntry* StateStackPush(const void* variable, uint16_t size) {
  StateStackState& s = Ctx().stateStack;
  auto* e = new TStateEntry{new uint8_t[size ? size : 1], size, s.top};
  if (size) std::memcpy(e->data, variable, size);
  s.top = e;
  return e;
}

void StateStackPop(void* variable, uint16_t size) {
  StateStackState& s = Ctx().stateStack;
  if (!s.top || s.top->size != size)
    throw EAssertionFailed("Stack entry to pop has not the correct size", "STACKLIB");
  if (size) std::memcpy(variable, s.top->data, size);
  FreeTop(s);
}

TStateEntry* StateStackTop() {
  return Ctx().stateStack.top;
}

uint16_t StateStackTopSize() {
  TStateEntry* top = Ctx().stateStack.top;
  return top ? top->size : 0;
}

void StateStackUnwind(TStateEntry* mark) {
  StateStackState& s = Ctx().stateStack;
  while (s.top != mark) {
    if (!s.top) throw EAssertionFailed("Assertion failure", "STACKLIB");
    FreeTop(s);
  }
}

}  // namespace zem
