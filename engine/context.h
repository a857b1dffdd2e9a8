// The engine context: one object holding every piece of the engine's global
// state, unit by unit, and the procedure variables through which lower units
// reach higher ones. Each layer declares its own part (engine/base,
// engine/storage, engine/language, engine/api: the `...Context` structs, each
// on top of the one below) and reaches it through its own accessor; this unit
// puts them together and runs each unit's start-up in layer order. Tests call
// `ResetEngineContext` to start from a fresh engine.
#pragma once

#include "engine/api/api_context.h"

namespace zem {

// Replaces the current context by a freshly initialised one (tests).
void ResetEngineContext();

}  // namespace zem
