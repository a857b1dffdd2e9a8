/*
 * Holds the pointer to the base part and the slow path that BaseCtx() takes while it is null.
 */
#include "engine/base/base_context.h"

namespace zem::context_detail {

BaseContext* base = nullptr;

BaseContext& MakeBase() {
  // This call has to set base, which is dereferenced right after it.
  makeContext();
  return *base;
}

}  // namespace zem::context_detail
