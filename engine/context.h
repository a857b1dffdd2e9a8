// The engine context: one object holding every piece of the engine's global
// state, unit by unit, and the procedure variables through which lower units
// reach higher ones. `InitEngineContext` runs each unit's start-up in layer
// order; tests call `ResetEngineContext` to start from a fresh engine.
#pragma once

#include <memory>

#include "engine/base/common.h"
#include "engine/base/datum.h"
#include "engine/base/dynstr.h"
#include "engine/base/lowfiles.h"
#include "engine/storage/btrees.h"
#include "engine/storage/fields.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"

namespace zem {

struct EngineContext {
  // engine/base
  CommonState common;  // last error, message table, break flags
  DynStrState dynstr;  // shared result buffers of the text helpers
  DatumState datum;    // date and time formats
  FilePoolState pool;  // handle budget, pool ring, pool status
  // engine/storage
  FieldAccessState fieldAccess;  // last typed-get null flags
  TableState tables;             // open relations and their scratch state
  BtreeState btrees;             // B-tree status word and the open trees
  IndexState indexes;            // index operations, key ranges, settings, seams
};

// The current context. Created and initialised on first use.
EngineContext& Ctx();

// Replaces the current context by a freshly initialised one (tests).
void ResetEngineContext();

}  // namespace zem
