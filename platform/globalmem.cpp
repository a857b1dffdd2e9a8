#include "platform/globalmem.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zem::platform {

// The handle stays the same for the block's whole life, as a moveable block's
// does; its data may move when it is resized. The data are preceded by a
// pointer back to the handle, by which an address finds its block.
struct GlobalBlock {
  size_t size = 0;
  int locks = 0;
  bool shareable = false;
  unsigned char* base = nullptr;  // back pointer, padding, then the data
};

namespace {
constexpr size_t kPrefix = alignof(std::max_align_t) > sizeof(GlobalBlock*)
                               ? alignof(std::max_align_t)
                               : sizeof(GlobalBlock*);
constexpr size_t kMaxSize = size_t(1) << 40;
}  // namespace

HGLOBAL GlobalAlloc(size_t n, bool shareable) {
  if (n > kMaxSize) return nullptr;
  auto* block = new (std::nothrow) GlobalBlock;
  if (!block) return nullptr;
  block->base = static_cast<unsigned char*>(std::calloc(1, kPrefix + n));
  if (!block->base) {
    delete block;
    return nullptr;
  }
  std::memcpy(block->base, &block, sizeof block);
  block->size = n;
  block->shareable = shareable;
  return block;
}

HGLOBAL GlobalReAlloc(HGLOBAL block, size_t n, bool shareable) {
  if (!block) return GlobalAlloc(n, shareable);
  if (n > kMaxSize) return nullptr;
  auto* base = static_cast<unsigned char*>(std::realloc(block->base, kPrefix + n));
  if (!base) return nullptr;
  if (n > block->size) std::memset(base + kPrefix + block->size, 0, n - block->size);
  block->base = base;
  block->size = n;
  block->shareable = shareable;
  return block;
}

void* GlobalLock(HGLOBAL block) {
  if (!block) return nullptr;
  ++block->locks;
  return block->base + kPrefix;
}

void GlobalUnlock(HGLOBAL block) {
  if (block && block->locks > 0) --block->locks;
}

size_t GlobalSize(HGLOBAL block) {
  return block ? block->size : 0;
}

bool GlobalIsShareable(HGLOBAL block) {
  return block && block->shareable;
}

HGLOBAL GlobalHandle(const void* address) {
  if (!address) return nullptr;
  HGLOBAL block;
  std::memcpy(&block, static_cast<const unsigned char*>(address) - kPrefix, sizeof block);
  return block;
}

void GlobalFree(HGLOBAL block) {
  if (!block) return;
  std::free(block->base);
  delete block;
}

}  // namespace zem::platform
