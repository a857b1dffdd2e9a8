// Global memory blocks as the program knows them from Windows: moveable,
// zero-filled blocks addressed by a handle, locked to get their address, and
// found again from that address. Clipboard data and picture data travel in
// them. On Linux a handle is a small record that stays the same while the
// block lives; the data are one heap allocation that may move when the block
// is resized (as a moveable block does); locking only counts.
#pragma once

#include <cstddef>

namespace zem::platform {

struct GlobalBlock;
using HGLOBAL = GlobalBlock*;

// A zero-filled block of n bytes; null when the memory is exhausted.
// shareable: may be handed to the clipboard or another program (kept as a flag).
HGLOBAL GlobalAlloc(size_t n, bool shareable);
// Resizes the block; bytes beyond the old size are zero. Null when the memory
// is exhausted: the old block then stays as it was. Otherwise the same handle;
// an address locked before is no longer valid.
HGLOBAL GlobalReAlloc(HGLOBAL block, size_t n, bool shareable);
// Null for a null handle.
void* GlobalLock(HGLOBAL block);
void GlobalUnlock(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);
bool GlobalIsShareable(HGLOBAL block);
// The handle of a locked address (null for null).
HGLOBAL GlobalHandle(const void* address);
void GlobalFree(HGLOBAL block);

}  // namespace zem::platform
