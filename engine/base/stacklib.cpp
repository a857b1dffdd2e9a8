#include "engine/base/stacklib.h"

#include <cstring>

#include "engine/base/base_context.h"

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
  StateStackState& s = BaseCtx().stateStack;
  auto* e = new TStateEntry{new uint8_t[size ? size : 1], size, s.top};
  if (size) std::memcpy(e->data, variable, size);
  s.top = e;
  return e;
}

void StateStackPop(void* variable, uint16_t size) {
  StateStackState& s = BaseCtx().stateStack;
  if (!s.top || s.top->size != size)
    throw EAssertionFailed("Stack entry to pop has not the correct size", "STACKLIB");
  if (size) std::memcpy(variable, s.top->data, size);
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
  for (int i = 0; i <= dataEntries && *link; ++i) {
    TStateEntry* e = *link;
    *link = e->below;
    delete[] e->data;
    delete e;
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
  while (s.top != mark) {
    if (!s.top) throw EAssertionFailed("Assertion failure", "STACKLIB");
    FreeTop(s);
  }
}

}  // namespace zem
