// The base layer's part of the engine context: the state of the units in
// engine/base. Every higher layer's part extends it; the one context object
// (engine/context.h) is made in one place and its layer parts reach it
// through their own accessors, set when it is made.
#pragma once

#include "engine/base/bitarray.h"
#include "engine/base/common.h"
#include "engine/base/datum.h"
#include "engine/base/dynstr.h"
#include "engine/base/lowfiles.h"
#include "engine/base/ramtext.h"
#include "engine/base/sort.h"
#include "engine/base/stacklib.h"

namespace zem {

struct BaseContext {
  CommonState common;  // last error, message table, break flags
  DynStrState dynstr;  // shared result buffers of the text helpers
  DatumState datum;    // date and time formats
  FilePoolState pool;  // handle budget, pool ring, pool status
  StateStackState stateStack;
  SortState sort;
  RamState ram;             // RAM-file status, the RAM text and its named copies
  BitArrayState bitArrays;  // the 16 bit-array slots
};

namespace context_detail {
extern BaseContext* base;  // the current context's base part, null before the first use
// Makes the engine context and sets every layer's pointer to it. Only the
// engine's assembly (engine/context.cpp) knows all the parts: it fills this.
extern void (*makeContext)();
BaseContext& MakeBase();
}  // namespace context_detail

// The base part of the current context. Created on first use. Inline: every
// unit asks for it on its hot paths.
inline BaseContext& BaseCtx() {
  BaseContext* c = context_detail::base;
  return c ? *c : context_detail::MakeBase();
}

}  // namespace zem
