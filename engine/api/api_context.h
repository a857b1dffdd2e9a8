// The export layer's part of the engine context, which completes it: the one
// context object of the engine, on top of the language part. `Ctx()` answers
// it; the layers below reach their parts through their own accessors.
#pragma once

#include "engine/api/frame.h"
#include "engine/language/language_context.h"

namespace zem {

struct EngineContext : LanguageContext {
  FrameState frame;  // cursors, export nesting, login
};

namespace context_detail {
extern EngineContext* current;  // the context Ctx() answers, null before the first use
EngineContext& CreateContext();
}  // namespace context_detail

// The current context. Created and initialised on first use. Inline: every
// unit asks for it on its hot paths.
inline EngineContext& Ctx() {
  EngineContext* c = context_detail::current;
  return c ? *c : context_detail::CreateContext();
}

// CursorOf for the hot paths that must not make the context: null without
// one. Inline: the host's loop asks for every read.
inline TTableCursor* LiveCursor(int h, TZemTable*& relation) noexcept {
  EngineContext* x = context_detail::current;
  if (!x || h < 1 || h > kMaxCursors) return nullptr;
  TTableCursor* c = x->frame.cursorSlots[size_t(h)].get();
  if (!c || c->relation < 1 || c->relation > x->tables.count) return nullptr;
  TZemTable* t = x->tables.relations[size_t(c->relation)].get();
  if (!t || t->serial != c->serial) return nullptr;
  relation = t;
  return c;
}

}  // namespace zem
