/*
 * Makes the engine's context when Ctx() finds none, relying on makeContext() to set current.
 */
#include "engine/api/api_context.h"

namespace zem::context_detail {

EngineContext* current = nullptr;

EngineContext& CreateContext() {
  makeContext();
  return *current;
}

}  // namespace zem::context_detail
