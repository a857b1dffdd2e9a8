/*
 * Backs StorageCtx, whose first call finds a null pointer and goes through makeContext.
 */
#include "engine/storage/storage_context.h"

namespace zem::context_detail {

StorageContext* storage = nullptr;

StorageContext& MakeStorage() {
  makeContext();
  return *storage;
}

}  // namespace zem::context_detail
