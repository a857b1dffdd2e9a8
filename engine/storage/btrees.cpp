#include "engine/storage/btrees.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "engine/storage/fields.h"
#include "engine/storage/storage_context.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

// ---- page buffers ----

#if defined(__SANITIZE_ADDRESS__)
// The checker sees buffers that are waiting, and the gap behind each, as
// out of bounds.
constexpr size_t kPageGap = 64;
void Unusable(const void* p, size_t n) {
  ASAN_POISON_MEMORY_REGION(p, n);
}
void Usable(const void* p, size_t n) {
  ASAN_UNPOISON_MEMORY_REGION(p, n);
}
#else
constexpr size_t kPageGap = 0;
void Unusable(const void*, size_t) {}
void Usable(const void*, size_t) {}
#endif
constexpr size_t kPageBlockBytes = size_t(2) << 20;

// Process-wide, as buffers may outlive the context that took them; guarded
// for hosts that run contexts on several threads.
struct TPageArena {
  std::mutex lock;
  uint8_t* block = nullptr;  // the rest of the newest block
  size_t left = 0;
  std::unordered_map<uint16_t, std::vector<uint8_t*>> free;  // by size
};

TPageArena& Arena() {
  static TPageArena* arena = new TPageArena;  // never destroyed: buffers may be freed at exit
  return *arena;
}

uint8_t* TakePageBytes(uint16_t size) {
  TPageArena& a = Arena();
  std::lock_guard<std::mutex> guard(a.lock);
  auto& spare = a.free[size];
  if (!spare.empty()) {
    uint8_t* p = spare.back();
    spare.pop_back();
    Usable(p, size);
    return p;
  }
  const size_t need = ((size_t(size) + 63) & ~size_t(63)) + kPageGap;
  if (a.left < need) {
    void* b =
        mmap(nullptr, kPageBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (b == MAP_FAILED) return nullptr;
    madvise(b, kPageBlockBytes, MADV_HUGEPAGE);  // a hint: without it the block still serves
    a.block = static_cast<uint8_t*>(b);
    a.left = kPageBlockBytes;
  }
  uint8_t* p = a.block;
  a.block += need;
  a.left -= need;
  Unusable(p + size, need - size);
  return p;
}

}  // namespace

void TPageRelease::operator()(uint8_t* p) const {
  if (!p) return;
  TPageArena& a = Arena();
  std::lock_guard<std::mutex> guard(a.lock);
  Unusable(p, size);
  a.free[size].push_back(p);
}

TPageBuffer AllocatePageBuffer(uint16_t size) {
  if (size == 0) return nullptr;
  return TPageBuffer(TakePageBytes(size), TPageRelease{size});
}

namespace {

BtreeState& St() {
  return StorageCtx().btrees;
}

int16_t SetStatus(int16_t s) {
  St().status = s;
  return s;
}

void ClearStatus() {
  St().status = 0;
}

bool Ok() {
  return St().status == 0;
}

int32_t PageOffset(const TBtreeControl* c, uint32_t page) {
  return int32_t(int64_t(page) * c->h.pageSize);
}

// The highest page number whose page still lies within the pool's 31-bit
// offsets.
uint32_t MaxPages(uint16_t pageSize) {
  int64_t fit = int64_t(INT32_MAX) / pageSize - 1;
  return uint32_t(std::min<int64_t>(fit, kBtreeMaxPages));
}

uint16_t ComputeN(uint16_t pageSize, uint16_t entrySize) {
  if (pageSize < 4 || entrySize == 0) return 0;
  return uint16_t(((pageSize - 4) / entrySize) / 2);
}

// Page access. A page buffer always holds page-size bytes.
uint16_t Leftmost(const uint8_t* p) {
  return LoadU16(p);
}
void SetLeftmost(uint8_t* p, uint16_t v) {
  StoreU16(p, v);
}
uint16_t Count(const uint8_t* p) {
  return LoadU16(p + 2);
}
void SetCount(uint8_t* p, uint16_t v) {
  StoreU16(p + 2, v);
}

uint8_t* Entry(const TBtreeControl* c, uint8_t* p, int i) {
  return p + 4 + size_t(i - 1) * c->h.entrySize;
}
uint16_t EntryChild(const uint8_t* e) {
  return LoadU16(e);
}
void SetEntryChild(uint8_t* e, uint16_t v) {
  StoreU16(e, v);
}
const uint8_t* EntryKey(const uint8_t* e) {
  return e + 2;
}

void BtreeGetEntry(TBtreeControl* c, uint8_t* page, int i, uint8_t* entry) {
  if (i < 1 || i > c->h.capacity) {
    SetStatus(1);
    return;
  }
  std::memcpy(entry, Entry(c, page, i), c->h.entrySize);
}

void BtreePutEntry(TBtreeControl* c, uint8_t* page, int i, const uint8_t* entry) {
  if (i < 1 || i > c->h.capacity) {
    SetStatus(1);
    return;
  }
  std::memcpy(Entry(c, page, i), entry, c->h.entrySize);
}

// Entries from..m move up one place (to from+1..m+1).
void ShiftUp(TBtreeControl* c, uint8_t* page, int from, int m) {
  if (from > m) return;
  std::memmove(Entry(c, page, from + 1), Entry(c, page, from),
               size_t(m - from + 1) * c->h.entrySize);
}

// Entries from+1..m move down one place (entry from is overwritten).
void ShiftDown(TBtreeControl* c, uint8_t* page, int from, int m) {
  if (from >= m) return;
  std::memmove(Entry(c, page, from), Entry(c, page, from + 1), size_t(m - from) * c->h.entrySize);
}

TPageBuffer TryAllocate(uint16_t n) {
  if (St().failPageAllocations > 0) {
    --St().failPageAllocations;
    return nullptr;
  }
  return AllocatePageBuffer(n);
}

// ---- the page cache ----

TBtreeCachedPage* Cached(TBtreeControl* c, uint16_t page) {
  if (page >= c->cacheIndex.size()) return nullptr;
  uint32_t i = c->cacheIndex[page];
  return i != 0 ? &c->cachePages[i - 1] : nullptr;
}

// The page leaves the cache; its buffer stays for the next page.
void Unlink(TBtreeControl* c, uint16_t page) {
  uint32_t i = c->cacheIndex[page];
  TBtreeCachedPage& e = c->cachePages[i - 1];
  if (e.dirty) --c->dirtyPages;
  e.dirty = false;
  e.page = 0;
  c->cacheIndex[page] = 0;
  c->cacheFree.push_back(i - 1);
}

// Beyond this many pages between two publications the other stations drop
// their whole caches anyway.
constexpr size_t kMaxWrittenPages = 4096;

void NoteWritten(TBtreeControl* c, uint16_t page) {
  if (c->writtenAll) return;
  if (c->writtenPages.size() >= kMaxWrittenPages) {
    c->writtenAll = true;
    c->writtenPages.clear();
    return;
  }
  c->writtenPages.push_back(page);
}

void EraseCached(TBtreeControl* c, uint16_t page) {
  ++c->changes;
  if (Cached(c, page)) Unlink(c, page);
}

bool WriteCached(TBtreeControl* c, TBtreeCachedPage& e) {
  if (WritePoolBlock(c->file, PageOffset(c, e.page), c->h.pageSize, c->cipherKey, e.bytes.get()) !=
      0) {
    SetStatus(PoolStatus());
    return false;
  }
  NoteWritten(c, e.page);
  e.dirty = false;
  --c->dirtyPages;
  c->filePages = std::max<uint32_t>(c->filePages, e.page);
  return true;
}

// Writes the dirty cached pages, in page order.
bool WriteDirtyPages(TBtreeControl* c) {
  if (c->dirtyPages == 0) return true;
  std::vector<uint16_t> pages;
  for (const TBtreeCachedPage& e : c->cachePages)
    if (e.page != 0 && e.dirty) pages.push_back(e.page);
  std::sort(pages.begin(), pages.end());
  for (uint16_t p : pages)
    if (!WriteCached(c, *Cached(c, p))) return false;
  return true;
}

// Forgets every cached page, dirty ones too, and frees the buffers.
void DropCacheOf(TBtreeControl* c) {
  ++c->changes;
  St().pageCacheBytes -= c->cachePages.size() * c->h.pageSize;
  c->cacheIndex.clear();
  c->cachePages.clear();
  c->cacheFree.clear();
  c->cacheOrder.clear();
  c->dirtyPages = 0;
  c->cursorPage = 0;
  c->keptOnWord = false;
}

// A quarter of the machine's memory (the default ceiling of the page caches).
size_t QuarterOfMemory() {
  static const size_t bytes = [] {
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? size_t(pages) * size_t(size) / 4 : kBtreeDefaultPageCacheBytes;
  }();
  return bytes;
}

// Unless the bound was set: the bound that fits the open trees' files.
void FitCacheToTrees() {
  BtreeState& st = St();
  if (st.pageCacheSet) return;
  size_t need = 0;
  for (const TBtreeControl* t : st.open) need += (size_t(t->h.pageCount) + 1) * t->h.pageSize;
  const size_t ceiling = st.pageCacheMemoryBound > 0 ? st.pageCacheMemoryBound : QuarterOfMemory();
  st.pageCacheLimit = std::max(std::min(need, ceiling), kBtreeDefaultPageCacheBytes);
}

// An entry without a page, with a buffer: a free one, c's oldest page (a
// dirty one written first), or a new buffer once the other trees' caches are
// gone. -1 when there is no room or the write failed (status set).
int32_t MakeCacheRoom(TBtreeControl* c) {
  BtreeState& st = St();
  const size_t ps = c->h.pageSize;
  if (!c->cacheFree.empty()) {
    uint32_t i = c->cacheFree.back();
    c->cacheFree.pop_back();
    return int32_t(i);
  }
  // At the bound: the trees may have grown (or others opened) since it was
  // fitted.
  if (st.pageCacheBytes + ps > st.pageCacheLimit) FitCacheToTrees();
  if (ps > st.pageCacheLimit) return -1;
  while (st.pageCacheBytes + ps > st.pageCacheLimit && !c->cacheOrder.empty()) {
    uint16_t p = c->cacheOrder.front();
    c->cacheOrder.pop_front();
    TBtreeCachedPage* e = Cached(c, p);
    if (!e) continue;  // left out of turn
    if (e->used) {
      e->used = false;
      c->cacheOrder.push_back(p);
      continue;
    }
    if (e->dirty && !WriteCached(c, *e)) return -1;
    Unlink(c, p);
    uint32_t i = c->cacheFree.back();
    c->cacheFree.pop_back();
    return int32_t(i);
  }
  if (st.pageCacheBytes + ps > st.pageCacheLimit) {
    int16_t s = st.status;
    for (TBtreeControl* t : st.open)
      if (t != c && WriteDirtyPages(t)) DropCacheOf(t);
    SetStatus(s);
  }
  if (st.pageCacheBytes + ps > st.pageCacheLimit) return -1;
  TPageBuffer bytes = AllocatePageBuffer(uint16_t(ps));
  if (!bytes) return -1;
  c->cachePages.push_back({std::move(bytes), 0, false});
  st.pageCacheBytes += ps;
  return int32_t(c->cachePages.size() - 1);
}

// Page `page` takes entry i (without a page) whose buffer holds its bytes.
void CacheEnter(TBtreeControl* c, int32_t i, uint16_t page, bool dirty) {
  TBtreeCachedPage& e = c->cachePages[size_t(i)];
  e.page = page;
  e.dirty = dirty;
  e.used = false;
  if (dirty) ++c->dirtyPages;
  if (c->cacheIndex.size() <= page) c->cacheIndex.resize(size_t(page) + 1, 0);
  c->cacheIndex[page] = uint32_t(i) + 1;
  // Pages erased out of turn leave their numbers behind in the order.
  const size_t held = c->cachePages.size() - c->cacheFree.size();
  if (c->cacheOrder.size() > 2 * held + 64) {
    c->cacheOrder.clear();
    for (const TBtreeCachedPage& k : c->cachePages)
      if (k.page != 0) c->cacheOrder.push_back(k.page);
  } else {
    c->cacheOrder.push_back(page);
  }
}

// Keeps a copy of page `page`: as the file holds it, or dirty (newer than
// the file). False when the page could not be kept.
bool CachePut(TBtreeControl* c, uint16_t page, const uint8_t* bytes, bool dirty = false) {
  const size_t ps = c->h.pageSize;
  if (TBtreeCachedPage* e = Cached(c, page)) {
    std::memcpy(e->bytes.get(), bytes, ps);
    if (dirty != e->dirty) dirty ? ++c->dirtyPages : --c->dirtyPages;
    e->dirty = dirty;
    return true;
  }
  if (St().failPageAllocations > 0) return false;
  int32_t i = MakeCacheRoom(c);
  if (i < 0) return false;
  std::memcpy(c->cachePages[size_t(i)].bytes.get(), bytes, ps);
  CacheEnter(c, i, page, dirty);
  return true;
}

// As CachePut, but the cache takes the buffer itself and hands back a spare
// one of the same size: a page leaving a path slot moves without a copy.
bool CacheGive(TBtreeControl* c, uint16_t page, TPageBuffer& buffer, bool dirty) {
  if (Cached(c, page)) return CachePut(c, page, buffer.get(), dirty);
  if (St().failPageAllocations > 0) return false;
  int32_t i = MakeCacheRoom(c);
  if (i < 0) return false;
  std::swap(c->cachePages[size_t(i)].bytes, buffer);
  CacheEnter(c, i, page, dirty);
  c->cachePages[size_t(i)].used = true;  // a path page: searched just now
  return true;
}

TPageBuffer BtreeGetPageBuffer(TBtreeControl* c) {
  auto p = TryAllocate(c->h.pageSize);
  if (!p) {
    BtreeReleaseOtherPages(c);
    p = TryAllocate(c->h.pageSize);
  }
  if (!p) {
    SetStatus(-2);
    return nullptr;
  }
  std::memset(p.get(), 0, c->h.pageSize);
  return p;
}

bool BtreeEnsureScratchPage(TBtreeControl* c) {
  auto& s = c->slots[0];
  if (!s.buffer) s.buffer = BtreeGetPageBuffer(c);
  return s.buffer != nullptr;
}

bool WriteSlotPage(TBtreeControl* c, TBtreePageSlot& s) {
  if (WritePoolBlock(c->file, PageOffset(c, s.page), c->h.pageSize, c->cipherKey, s.buffer.get()) !=
      0) {
    SetStatus(PoolStatus());
    return false;
  }
  NoteWritten(c, s.page);
  s.dirty = false;
  c->filePages = std::max<uint32_t>(c->filePages, s.page);
  return true;
}

bool WriteSlot(TBtreeControl* c, TBtreePageSlot& s) {
  if (!WriteSlotPage(c, s)) return false;
  CachePut(c, s.page, s.buffer.get());
  return true;
}

// The page of a path slot leaves it (the slot moves on or lets its buffer
// go): its buffer goes to the cache, dirty when changed, and the slot keeps a
// spare one. A changed page is written now while the journal guards the file
// (its undo images belong to the operation), when it is new to the file, or
// when the cache cannot keep it.
bool ReturnSlot(TBtreeControl* c, TBtreePageSlot& s) {
  if (s.dirty && (c->file.guard || s.page > c->filePages) && !WriteSlotPage(c, s)) return false;
  if (CacheGive(c, s.page, s.buffer, s.dirty)) {
    s.dirty = false;
    return Ok();
  }
  if (!Ok()) return false;
  return !s.dirty || WriteSlotPage(c, s);
}

// The slot's changed page leaves the slot: kept dirty in the cache until the
// flush, or written now while the journal guards the file (its undo images
// belong to the operation) or when the cache cannot keep it.
bool KeepSlot(TBtreeControl* c, TBtreePageSlot& s) {
  if (!c->file.guard && s.page <= c->filePages && CachePut(c, s.page, s.buffer.get(), true)) {
    s.dirty = false;
    return Ok();
  }
  return Ok() && WriteSlot(c, s);
}

// Writes the dirty pages of the slots and of the cache.
bool WriteBack(TBtreeControl* c) {
  for (int l = 1; l <= kBtreeMaxDepth; ++l) {
    auto& s = c->slots[size_t(l)];
    if (s.buffer && s.dirty && s.page != 0 && !WriteSlot(c, s)) return false;
  }
  return WriteDirtyPages(c);
}

// A page read from the file is outside input: its entry count and child page
// numbers must stay within the tree. Inner pages (level below the depth) need
// children; nothing else is assumed of a leaf.
bool PageSound(TBtreeControl* c, const uint8_t* p, int level) {
  uint16_t m = Count(p);
  if (m > c->h.capacity) return false;
  bool inner = level < c->h.depth;
  auto childOk = [&](uint16_t child) {
    if (child > c->h.pageCount) return false;
    return !inner || child != 0;
  };
  if (!childOk(Leftmost(p))) return false;
  for (int i = 1; i <= m; ++i)
    if (!childOk(EntryChild(p + 4 + size_t(i - 1) * c->h.entrySize))) return false;
  return true;
}

// Makes slot hold page p, read at tree level `level`.
bool BtreeLoadPage(TBtreeControl* c, uint16_t p, int slot, int level) {
  auto& s = c->slots[size_t(slot)];
  if (slot >= 1 && s.buffer && s.page == p) {
    c->released = false;
    return true;
  }
  if (p == 0 || p > c->h.pageCount) return SetStatus(1), false;
  if (slot >= 1 && s.buffer && s.page != 0 && !ReturnSlot(c, s)) return false;
  if (!s.buffer) {
    s.buffer = BtreeGetPageBuffer(c);
    if (!s.buffer) return false;
  }
  c->released = false;
  s.page = 0;
  s.dirty = false;
  if (TBtreeCachedPage* e = Cached(c, p)) {
    if (slot >= 1) {
      // A path slot takes the cached buffer itself, and with it the write of
      // a dirty page; the page is back in the cache when the slot moves on.
      s.dirty = e->dirty;
      std::swap(s.buffer, e->bytes);
      Unlink(c, p);
    } else {
      // Slot 0's pages are assigned back to the cache.
      e->used = true;
      std::memcpy(s.buffer.get(), e->bytes.get(), c->h.pageSize);
    }
  } else {
    if (ReadPoolBlock(c->file, PageOffset(c, p), c->h.pageSize, c->cipherKey, s.buffer.get()) !=
        0) {
      SetStatus(PoolStatus());
      return false;
    }
    if (!PageSound(c, s.buffer.get(), level)) return SetStatus(1), false;
    if (St().logPageReads) {
      if (St().pageReads.size() < 4096)
        St().pageReads.emplace_back(c, p);
      else
        St().pageReadsOverflow = true;
    }
    if (slot == 0) CachePut(c, p, s.buffer.get());
  }
  s.page = p;
  return true;
}

// Gives the slot's buffer the page number p. Slot 0 is written at once.
bool BtreeAssignPage(TBtreeControl* c, uint16_t p, int slot) {
  auto& s = c->slots[size_t(slot)];
  c->released = false;
  if (slot == 0) {
    s.page = p;
    if (!c->file.guard && p <= c->filePages && CachePut(c, p, s.buffer.get(), true)) return Ok();
    return Ok() && WriteSlot(c, s);
  }
  if (s.page == p) return true;
  if (s.page != 0) {
    if (s.dirty ? !KeepSlot(c, s) : !CachePut(c, s.page, s.buffer.get()) && !Ok()) return false;
  }
  EraseCached(c, p);  // the slot holds what the page becomes
  s.page = p;
  s.dirty = true;
  return true;
}

// Binary search over entries 1..m: pos = number of entries smaller than key
// (or the equal entry's index when found).
bool BtreeSearchPage(TBtreeControl* c, uint8_t* page, const uint8_t* key, int& pos, bool& found) {
  bool ok = c->search ? c->search(c, page, key, pos, found)
                      : BtreeSearchEntries(*c, page, key, pos, found,
                                           [c](const uint8_t* a, const uint8_t* b) {
                                             return c->compare(a, b, c->context);
                                           });
  if (!ok) SetStatus(1);
  return ok;
}

// Whether key lies strictly between entries pos and pos + 1 of the page:
// then pos is what BtreeSearchPage answers (not found), which compares these
// two entries too, so that equal key parts are noticed all the same.
bool KeyBetween(TBtreeControl* c, uint8_t* page, const uint8_t* key, int pos) {
  int m = Count(page);
  if (pos < 0 || pos > m) return false;
  if (pos >= 1 && !c->compare(EntryKey(Entry(c, page, pos)), key, c->context)) return false;
  return pos == m || c->compare(key, EntryKey(Entry(c, page, pos + 1)), c->context);
}

// 0 found at (level, pos); 1 not found, level = depth and pos the insertion
// point in the leaf; 2 failure. Slots 1..level hold the path. With useHint,
// a page still in its slot is first asked whether key belongs where the last
// descent through it went (an insert after the seek of the same key): two
// compares instead of a search.
uint8_t BtreeDescend(TBtreeControl* c, const uint8_t* key, int& level, int& pos,
                     bool useHint = false) {
  uint16_t page = 1;
  level = 0;
  pos = 0;
  for (int l = 1; l <= c->h.depth; ++l) {
    if (!BtreeLoadPage(c, page, l, l)) return 2;
    level = l;
    bool found = false;
    auto& slot = c->slots[size_t(l)];
    uint8_t* p = slot.buffer.get();
    if (useHint && slot.hintPage == page && KeyBetween(c, p, key, slot.hintPos)) {
      pos = slot.hintPos;
    } else {
      if (!BtreeSearchPage(c, p, key, pos, found)) return 2;
      if (found) return 0;
    }
    slot.hintPage = page;
    slot.hintPos = pos;
    page = pos == 0 ? Leftmost(p) : EntryChild(Entry(c, p, pos));
  }
  return 1;
}

// Whether the place BtreeFindPlace kept is key's in the tree as it is now.
bool PlaceFits(const TBtreeControl* c, const uint8_t* key) {
  const TBtreeControl::TPlace& pl = c->place;
  return pl.valid && pl.changes == c->changes && pl.depth == c->h.depth && c->h.depth > 0 &&
         std::memcmp(pl.key.data(), key, c->h.keyLength) == 0;
}

// The descent of the kept place once more, without compares: the same pages
// and positions on every level (slots 1..level hold the path, as after
// BtreeDescend answering 1). 2 failure; 3 the pages no longer show that path
// (the caller searches).
uint8_t FollowPlace(TBtreeControl* c, int& level, int& pos) {
  const TBtreeControl::TPlace& pl = c->place;
  uint16_t page = 1;
  for (int l = 1; l <= c->h.depth; ++l) {
    if (pl.pages[size_t(l)] != page) return 3;
    if (!BtreeLoadPage(c, page, l, l)) return 2;
    auto& slot = c->slots[size_t(l)];
    uint8_t* p = slot.buffer.get();
    const int at = pl.pos[size_t(l)];
    if (at < 0 || at > Count(p)) return 3;
    slot.hintPage = page;
    slot.hintPos = at;
    level = l;
    pos = at;
    page = at == 0 ? Leftmost(p) : EntryChild(Entry(c, p, at));
  }
  return 1;
}

// The answer came from entry pos of the page in the slot of `level`: a cursor
// when that page is a leaf.
void SetCursor(TBtreeControl* c, int level, int pos) {
  c->cursorPage = level == c->h.depth ? c->slots[size_t(level)].page : 0;
  c->cursorPos = pos;
}

// The step from key to its neighbour inside the cursor's leaf, while the leaf
// is still in its slot and key is the cursor's entry.
bool CursorStep(TBtreeControl* c, uint8_t* key, bool forward) {
  if (c->cursorPage == 0 || c->h.depth == 0) return false;
  const auto& s = c->slots[c->h.depth];
  if (!s.buffer || s.page != c->cursorPage) return false;
  uint8_t* page = s.buffer.get();
  int m = Count(page), pos = c->cursorPos;
  if (pos < 1 || pos > m || std::memcmp(EntryKey(Entry(c, page, pos)), key, c->h.keyLength) != 0)
    return false;
  int next = forward ? pos + 1 : pos - 1;
  if (next < 1 || next > m) return false;
  std::memcpy(key, EntryKey(Entry(c, page, next)), c->h.keyLength);
  c->cursorPos = next;
  return true;
}

// The smallest key of the subtree rooted at page (at level) into key.
uint8_t BtreeSubtreeFirst(TBtreeControl* c, uint16_t page, int level, uint8_t* key) {
  for (;; ++level) {
    if (level > c->h.depth) return SetStatus(1), 2;
    if (!BtreeLoadPage(c, page, level, level)) return 2;
    uint8_t* p = c->slots[size_t(level)].buffer.get();
    if (Leftmost(p) == 0) {
      if (Count(p) == 0) return 1;
      std::memcpy(key, EntryKey(Entry(c, p, 1)), c->h.keyLength);
      SetCursor(c, level, 1);
      return 0;
    }
    page = Leftmost(p);
  }
}

uint8_t BtreeSubtreeLast(TBtreeControl* c, uint16_t page, int level, uint8_t* key) {
  for (;; ++level) {
    if (level > c->h.depth) return SetStatus(1), 2;
    if (!BtreeLoadPage(c, page, level, level)) return 2;
    uint8_t* p = c->slots[size_t(level)].buffer.get();
    int m = Count(p);
    if (m == 0) return 1;
    if (Leftmost(p) == 0) {
      std::memcpy(key, EntryKey(Entry(c, p, m)), c->h.keyLength);
      SetCursor(c, level, m);
      return 0;
    }
    page = EntryChild(Entry(c, p, m));
  }
}

bool HeaderSound(const TBtreeHeader& h) {
  if (h.keyLength < 1 || h.keyLength > kBtreeMaxKeyLength) return false;
  if (h.entrySize != h.keyLength + 2) return false;
  if (h.pageSize < 4 + 2 * h.entrySize) return false;
  uint16_t n = ComputeN(h.pageSize, h.entrySize);
  if (h.n != n || h.capacity != 2 * n) return false;
  if (h.depth > kBtreeMaxDepth) return false;
  if (h.depth > 0 && h.pageCount == 0) return false;
  if (h.pageCount > MaxPages(h.pageSize)) return false;
  return true;
}

void FreeControl(TBtreeControl*& c) {
  if (c->writtenAll || !c->writtenPages.empty()) ++St().untoldClosed;
  DropCacheOf(c);
  auto& open = St().open;
  open.erase(std::remove(open.begin(), open.end(), c), open.end());
  delete c;
  c = nullptr;
}

bool AllocateEntryBuffers(TBtreeControl* c) {
  size_t n = c->h.entrySize;
  c->a.reset(new (std::nothrow) uint8_t[n]());
  c->b.reset(new (std::nothrow) uint8_t[n]());
  c->c.reset(new (std::nothrow) uint8_t[n]());
  if (!c->a || !c->b || !c->c) return SetStatus(-2), false;
  return true;
}

// Reads the header words and description bytes from..length-1; the header
// must be sound and, for an open tree, keep its page size and key length.
bool ReadHeaderBytes(TBtreeControl* c, void* description, uint16_t descLength, uint16_t from,
                     bool opening) {
  ++c->changes;
  c->knownHeader.clear();
  std::vector<uint8_t> buf(kBtreeHeaderSize + size_t(descLength));
  int32_t fileSize = PoolFileSize(c->file);
  if (PoolStatus() != 0) return SetStatus(PoolStatus()), false;
  if (fileSize < kBtreeHeaderSize + int32_t(descLength)) return SetStatus(1), false;
  if (from == 0) {
    if (ReadPoolBlock(c->file, 0, uint16_t(buf.size()), 0, buf.data()) != 0)
      return SetStatus(PoolStatus()), false;
  } else {
    if (ReadPoolBlock(c->file, 0, kBtreeHeaderSize, 0, buf.data()) != 0)
      return SetStatus(PoolStatus()), false;
    if (from < descLength &&
        ReadPoolBlock(c->file, kBtreeHeaderSize + from, uint16_t(descLength - from), 0,
                      buf.data() + kBtreeHeaderSize + from) != 0)
      return SetStatus(PoolStatus()), false;
  }
  TBtreeHeader h = DecodeBtreeHeader(buf.data());
  if (!HeaderSound(h) || h.pageSize < kBtreeHeaderSize + descLength) return SetStatus(1), false;
  if (!opening && (h.pageSize != c->h.pageSize || h.keyLength != c->h.keyLength))
    return SetStatus(1), false;
  if (h.pageCount > 0 && int64_t(fileSize) < (int64_t(h.pageCount) + 1) * h.pageSize)
    return SetStatus(1), false;
  c->h = h;
  c->filePages = h.pageCount;
  if (from < descLength)
    std::memcpy(static_cast<uint8_t*>(description) + from, buf.data() + kBtreeHeaderSize + from,
                descLength - from);
  // Only a whole read tells every byte; a partial one keeps the header words.
  c->knownHeader.assign(buf.begin(), from == 0 ? buf.end() : buf.begin() + kBtreeHeaderSize);
  return true;
}

// Whether the file is known to hold these bytes at kBtreeHeaderSize + at.
bool KnownDescription(const TBtreeControl* c, const uint8_t* d, uint16_t at, uint16_t count) {
  const auto& k = c->knownHeader;
  return k.size() >= size_t(kBtreeHeaderSize) + at + count &&
         std::memcmp(k.data() + kBtreeHeaderSize + at, d, count) == 0;
}

void KnowBytes(TBtreeControl* c, size_t offset, const uint8_t* bytes, size_t count) {
  auto& k = c->knownHeader;
  if (k.size() < offset) return;  // only what joins the known bytes
  if (k.size() < offset + count) k.resize(offset + count);
  std::memcpy(k.data() + offset, bytes, count);
}

bool WriteDescription(TBtreeControl* c, const void* description, uint16_t descLength,
                      uint16_t from) {
  const uint8_t* d = static_cast<const uint8_t*>(description);
  if (from < descLength && KnownDescription(c, d + from, from, uint16_t(descLength - from)))
    return true;
  for (uint32_t at = from; at < descLength;) {
    uint16_t n = uint16_t(std::min<uint32_t>(1024, descLength - at));
    if (WritePoolBlockIfChanged(c->file, int32_t(kBtreeHeaderSize + at), n, d + at) != 0) {
      c->knownHeader.clear();
      return SetStatus(PoolStatus()), false;
    }
    KnowBytes(c, size_t(kBtreeHeaderSize) + at, d + at, n);
    at += n;
  }
  return true;
}

bool WriteHeaderWords(TBtreeControl* c) {
  uint8_t bytes[kBtreeHeaderSize];
  EncodeBtreeHeader(c->h, bytes);
  if (c->knownHeader.size() >= size_t(kBtreeHeaderSize) &&
      std::memcmp(c->knownHeader.data(), bytes, kBtreeHeaderSize) == 0)
    return true;
  if (WritePoolBlockIfChanged(c->file, 0, kBtreeHeaderSize, bytes) != 0) {
    c->knownHeader.clear();
    return SetStatus(PoolStatus()), false;
  }
  KnowBytes(c, 0, bytes, kBtreeHeaderSize);
  return true;
}

// Number of new pages an insertion at the current leaf needs, and whether the
// root splits; slots 1..depth hold the path.
void SplitsNeeded(TBtreeControl* c, uint32_t& pages, bool& rootSplits) {
  pages = 0;
  rootSplits = false;
  for (int l = c->h.depth; l >= 1; --l) {
    if (Count(c->slots[size_t(l)].buffer.get()) < c->h.capacity) return;
    ++pages;
    if (l == 1) {
      ++pages;
      rootSplits = true;
    }
  }
}

}  // namespace

TBtreeHeader DecodeBtreeHeader(const uint8_t* b) {
  TBtreeHeader h;
  h.pageSize = LoadU16(b);
  h.keyLength = LoadU16(b + 2);
  h.entrySize = LoadU16(b + 4);
  h.depth = LoadU16(b + 6);
  h.pageCount = LoadU16(b + 8);
  h.n = LoadU16(b + 10);
  h.capacity = LoadU16(b + 12);
  return h;
}

void EncodeBtreeHeader(const TBtreeHeader& h, uint8_t* b) {
  StoreU16(b, h.pageSize);
  StoreU16(b + 2, h.keyLength);
  StoreU16(b + 4, h.entrySize);
  StoreU16(b + 6, h.depth);
  StoreU16(b + 8, h.pageCount);
  StoreU16(b + 10, h.n);
  StoreU16(b + 12, h.capacity);
}

int16_t BtreeStatus() {
  return St().status;
}
bool BtreeFailed() {
  return St().status != 0;
}
bool BtreeFileNotOpened() {
  return St().fileNotOpened;
}

void BtreeCreate(TBtreeControl*& c, const ShortStr& fileName, uint16_t pageSize, uint8_t openMode,
                 uint16_t descLength, void* description, TBtreeCompareProc compare,
                 uint16_t keyLength) {
  ClearStatus();
  c = nullptr;
  uint16_t entrySize = uint16_t(keyLength + 2);
  uint16_t n = ComputeN(pageSize, entrySize);
  // Page 1 starts at offset page size: header and description must fit before.
  if (n == 0 || keyLength < 1 || keyLength > kBtreeMaxKeyLength ||
      pageSize < kBtreeHeaderSize + descLength) {
    SetStatus(-1);
    return;
  }
  c = new (std::nothrow) TBtreeControl;
  if (!c) {
    SetStatus(-2);
    return;
  }
  c->h = {pageSize, keyLength, entrySize, 0, 0, n, uint16_t(2 * n)};
  if (CreatePoolFile(c->file, fileName, openMode) != 0) {
    SetStatus(PoolStatus());
    delete c;
    c = nullptr;
    return;
  }
  c->compare = compare;
  c->context = description;
  St().open.push_back(c);
  if (!AllocateEntryBuffers(c)) return;
  std::vector<uint8_t> bytes(kBtreeHeaderSize + size_t(descLength));
  EncodeBtreeHeader(c->h, bytes.data());
  if (descLength > 0) std::memcpy(bytes.data() + kBtreeHeaderSize, description, descLength);
  if (WritePoolBlock(c->file, 0, uint16_t(bytes.size()), 0, bytes.data()) != 0)
    SetStatus(PoolStatus());
  else
    c->knownHeader = std::move(bytes);
}

void BtreeOpen(TBtreeControl*& c, const ShortStr& fileName, TBtreeCompareProc compare,
               uint8_t openMode, uint16_t descLength, void* description) {
  ClearStatus();
  St().fileNotOpened = false;
  c = new (std::nothrow) TBtreeControl;
  if (!c) {
    SetStatus(-2);
    return;
  }
  if (OpenPoolFile(c->file, fileName, openMode) != 0) {
    St().fileNotOpened = true;
    SetStatus(PoolStatus());
    delete c;
    c = nullptr;
    return;
  }
  if (!ReadHeaderBytes(c, description, descLength, 0, true) || !AllocateEntryBuffers(c)) {
    int16_t s = St().status;
    ClosePoolFile(c->file, false);
    delete c;
    c = nullptr;
    SetStatus(s);
    return;
  }
  c->compare = compare;
  c->context = description;
  St().open.push_back(c);
}

void BtreeClose(TBtreeControl*& c, const void* description, uint16_t descLength, bool flush) {
  ClearStatus();
  if (!c) return;
  if (flush) {
    BtreeFlush(c, description, descLength, 0);
    int16_t s = St().status;
    int32_t end = PageOffset(c, uint32_t(c->h.pageCount) + 1);
    if (TruncatePoolFile(c->file, end) != 0 && s == 0) s = PoolStatus();
    SetStatus(s);
  } else {
    BtreeReleasePages(c);
  }
  int16_t s = St().status;
  if (ClosePoolFile(c->file, false) != 0 && s == 0) s = PoolStatus();
  FreeControl(c);
  SetStatus(s);
}

void BtreeFlush(TBtreeControl* c, const void* description, uint16_t descLength, uint16_t from) {
  ClearStatus();
  // The pages stay in their slots and in the cache, clean.
  if (!WriteBack(c)) return;
  if (!WriteHeaderWords(c)) return;
  WriteDescription(c, description, descLength, from);
}

void BtreeReadHeader(TBtreeControl* c, void* description, uint16_t descLength, uint16_t from) {
  ClearStatus();
  BtreeReleasePages(c);
  DropCacheOf(c);
  if (!Ok()) return;
  for (auto& s : c->slots) s.page = 0;
  ReadHeaderBytes(c, description, descLength, from, false);
}

void BtreeReadHeaderKeeping(TBtreeControl* c, void* description, uint16_t descLength, uint16_t from,
                            const std::vector<uint16_t>& changed) {
  ClearStatus();
  const uint16_t pagesBefore = c->h.pageCount;
  BtreeReleasePages(c);  // the path pages go to the cache
  if (!Ok()) {
    DropCacheOf(c);
    return;
  }
  for (uint16_t p : changed) EraseCached(c, p);
  c->cursorPage = 0;
  for (auto& s : c->slots) s.page = 0;
  if (!ReadHeaderBytes(c, description, descLength, from, false) || c->h.pageCount < pagesBefore)
    DropCacheOf(c);
  else
    c->keptOnWord = true;
}

void BtreeDropPagesKeptOnWord(TBtreeControl* c) {
  if (!c->keptOnWord) return;
  int16_t keep = St().status;
  BtreeReleasePages(c);
  DropCacheOf(c);
  for (auto& s : c->slots) s.page = 0;
  SetStatus(keep);
}

bool BtreeTakeWrittenPages(TBtreeControl* c, std::vector<uint16_t>& pages) {
  pages.clear();
  const bool listed = !c->writtenAll;
  if (listed) {
    pages.swap(c->writtenPages);
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  }
  c->writtenPages.clear();
  c->writtenAll = false;
  return listed;
}

bool BtreeFileIdentity(TBtreeControl* c, uint64_t& device, uint64_t& inode) {
  int fd = PoolFileDescriptor(c->file);
  struct stat st;
  if (fd < 0 || platform::Os().Fstat(fd, &st) != 0) return false;
  device = uint64_t(st.st_dev);
  inode = uint64_t(st.st_ino);
  return true;
}

void BtreeDiscardChanges(TBtreeControl* c, void* description, uint16_t descLength, uint16_t from) {
  c->writtenAll = true;  // the file was put back behind the tree
  for (auto& s : c->slots) s.dirty = false;
  DropCacheOf(c);
  c->knownHeader.clear();
  BtreeReadHeader(c, description, descLength, from);
}

void BtreeWriteHeader(TBtreeControl* c) {
  ClearStatus();
  WriteHeaderWords(c);
}

void BtreeWriteDescription(TBtreeControl* c, const void* description, uint16_t descLength,
                           uint16_t from) {
  ClearStatus();
  WriteDescription(c, description, descLength, from);
}

void BtreeClear(TBtreeControl* c) {
  ClearStatus();
  ++c->changes;
  c->writtenAll = true;
  DropCacheOf(c);  // every page is given up
  BtreeReleasePages(c);
  DropCacheOf(c);
  for (auto& s : c->slots) s.page = 0;
  c->h.pageCount = 0;
  c->h.depth = 0;
  int16_t s = St().status;
  WriteHeaderWords(c);
  if (s != 0) SetStatus(s);
}

void BtreeReleasePages(TBtreeControl* c) {
  if (!WriteBack(c)) return;
  for (size_t l = 1; l < c->slots.size(); ++l) {
    auto& s = c->slots[l];
    if (s.buffer && s.page != 0 && !Cached(c, s.page)) CacheGive(c, s.page, s.buffer, false);
  }
  ClearStatus();
  for (auto& s : c->slots) {
    s.buffer.reset();
    s.dirty = false;
    s.page = 0;
  }
  c->cursorPage = 0;
  c->released = true;
}

void BtreeForgetPage(TBtreeControl* c, uint16_t p) {
  if (std::find(St().open.begin(), St().open.end(), c) == St().open.end()) return;
  int16_t keep = St().status;
  BtreeReleasePages(c);
  EraseCached(c, p);
  SetStatus(keep);
}

void BtreeDropCache(TBtreeControl* c) {
  c->writtenAll = true;  // the file changed behind the tree
  DropCacheOf(c);
}

void BtreeReleaseOtherPages(TBtreeControl* c) {
  int16_t s = St().status;
  std::vector<TBtreeControl*> trees = St().open;
  for (TBtreeControl* t : trees) {
    if (t == c) continue;
    if (!t->released) BtreeReleasePages(t);
    if (WriteDirtyPages(t)) DropCacheOf(t);
  }
  SetStatus(s);
}

void BtreeReleaseAllPages() {
  BtreeReleaseOtherPages(nullptr);
}

size_t SetBtreePageCacheLimit(size_t bytes) {
  BtreeState& st = St();
  size_t before = st.pageCacheLimit;
  st.pageCacheLimit = bytes;
  st.pageCacheSet = true;
  if (st.pageCacheBytes <= bytes) return before;
  // Shrinks at once: every tree's cache goes (dirty pages written first) and
  // fills again within the new bound.
  int16_t s = st.status;
  for (TBtreeControl* t : st.open)
    if (WriteDirtyPages(t)) DropCacheOf(t);
  SetStatus(s);
  return before;
}

uint8_t BtreeInsert(TBtreeControl* c, const uint8_t* key) {
  ClearStatus();
  c->cursorPage = 0;
  const bool placed = PlaceFits(c, key);
  c->place.valid = false;
  ++c->changes;
  if (!BtreeEnsureScratchPage(c)) return 2;
  const uint16_t es = c->h.entrySize;
  const int n = c->h.n;
  SetEntryChild(c->a.get(), 0);
  std::memcpy(c->a.get() + 2, key, c->h.keyLength);
  uint8_t* scratch = c->slots[0].buffer.get();
  if (c->h.depth == 0) {
    SetLeftmost(scratch, 0);
    SetCount(scratch, 1);
    BtreePutEntry(c, scratch, 1, c->a.get());
    c->h.depth = 1;
    c->h.pageCount = 1;
    if (!BtreeAssignPage(c, 1, 0)) return 2;
    return WriteHeaderWords(c) ? 0 : 2;
  }
  int level, pos;
  uint8_t r = placed ? FollowPlace(c, level, pos) : 3;
  if (r == 3) r = BtreeDescend(c, key, level, pos, true);
  if (r == 0) return 1;
  if (r == 2) return 2;

  uint32_t newPages;
  bool rootSplits;
  SplitsNeeded(c, newPages, rootSplits);
  if (uint32_t(c->h.pageCount) + newPages > MaxPages(c->h.pageSize) ||
      (rootSplits && c->h.depth >= kBtreeMaxDepth)) {
    St().full = true;
    return SetStatus(1), 2;
  }

  int L = c->h.depth;
  for (;;) {
    auto& slot = c->slots[size_t(L)];
    uint8_t* page = slot.buffer.get();
    slot.dirty = true;
    int m = Count(page);
    if (m < c->h.capacity) {
      ShiftUp(c, page, pos + 1, m);
      BtreePutEntry(c, page, pos + 1, c->a.get());
      SetCount(page, uint16_t(m + 1));
      break;
    }
    // Split: the left half stays in place, the right half is built in the
    // scratch page, the middle entry goes up in B.
    uint8_t* right = scratch;
    int k = 0;
    auto take = [&](const uint8_t* e) { std::memcpy(Entry(c, right, ++k), e, es); };
    if (pos > n) {
      BtreeGetEntry(c, page, n + 1, c->b.get());
      for (int i = n + 2; i <= pos; ++i) take(Entry(c, page, i));
      take(c->a.get());
      for (int i = pos + 1; i <= 2 * n; ++i) take(Entry(c, page, i));
    } else if (pos == n) {
      std::memcpy(c->b.get(), c->a.get(), es);
      for (int i = n + 1; i <= 2 * n; ++i) take(Entry(c, page, i));
    } else {
      BtreeGetEntry(c, page, n, c->b.get());
      for (int i = n + 1; i <= 2 * n; ++i) take(Entry(c, page, i));
      ShiftUp(c, page, pos + 1, n - 1);
      BtreePutEntry(c, page, pos + 1, c->a.get());
    }
    uint16_t newPage = uint16_t(c->h.pageCount + 1);
    c->h.pageCount = newPage;
    SetCount(page, uint16_t(n));
    SetCount(right, uint16_t(n));
    SetLeftmost(right, EntryChild(c->b.get()));
    SetEntryChild(c->b.get(), newPage);
    std::memcpy(c->a.get(), c->b.get(), es);
    if (!BtreeAssignPage(c, newPage, 0)) return 2;
    if (L == 1) {
      c->h.depth = uint16_t(c->h.depth + 1);
      uint16_t leftPage = uint16_t(c->h.pageCount + 1);
      c->h.pageCount = leftPage;
      if (!BtreeAssignPage(c, leftPage, 1)) return 2;
      SetLeftmost(scratch, leftPage);
      SetCount(scratch, 1);
      BtreePutEntry(c, scratch, 1, c->a.get());
      if (!BtreeAssignPage(c, 1, 0)) return 2;
      break;
    }
    // The entry moving up goes where the descent left this level: right
    // behind the entry it went down from.
    --L;
    const auto& up = c->slots[size_t(L)];
    if (up.hintPage == up.page && up.hintPos >= 0 && up.hintPos <= Count(up.buffer.get())) {
      pos = up.hintPos;
    } else {
      bool found;
      if (!BtreeSearchPage(c, up.buffer.get(), EntryKey(c->a.get()), pos, found)) return 2;
    }
  }
  if (newPages > 0 && !WriteHeaderWords(c)) return 2;
  return Ok() ? 0 : 2;
}

uint8_t BtreeDelete(TBtreeControl* c, const uint8_t* key) {
  ClearStatus();
  c->cursorPage = 0;
  ++c->changes;
  if (!BtreeEnsureScratchPage(c)) return 2;
  if (c->h.depth == 0) return 1;
  const uint16_t es = c->h.entrySize;
  const int n = c->h.n;
  int L, pos;
  uint8_t r = BtreeDescend(c, key, L, pos);
  if (r == 1) return 1;
  if (r == 2) return 2;
  c->slots[size_t(L)].dirty = true;
  if (L < c->h.depth) {
    uint8_t* page = c->slots[size_t(L)].buffer.get();
    BtreeGetEntry(c, page, pos, c->a.get());
    uint8_t sub = BtreeSubtreeFirst(c, EntryChild(c->a.get()), L + 1, c->a.get() + 2);
    if (sub != 0) return sub == 1 ? (SetStatus(1), 2) : 2;
    BtreePutEntry(c, page, pos, c->a.get());
    L = c->h.depth;
    pos = 1;
    c->slots[size_t(L)].dirty = true;
  }
  uint8_t* cur = c->slots[size_t(L)].buffer.get();
  BtreeGetEntry(c, cur, pos, c->a.get());
  int m = Count(cur);
  ShiftDown(c, cur, pos, m);
  SetCount(cur, uint16_t(m - 1));

  bool merged = false;
  while (L > 1 && Count(c->slots[size_t(L)].buffer.get()) < n) {
    cur = c->slots[size_t(L)].buffer.get();
    uint8_t* parent = c->slots[size_t(L - 1)].buffer.get();
    int p;
    bool found;
    if (!BtreeSearchPage(c, parent, EntryKey(c->a.get()), p, found)) return 2;
    bool rightSibling = p == 0;
    int sepPos = p == 0 ? 1 : p;
    uint16_t sibPage = p == 0   ? EntryChild(Entry(c, parent, 1))
                       : p == 1 ? Leftmost(parent)
                                : EntryChild(Entry(c, parent, p - 1));
    if (!BtreeLoadPage(c, sibPage, 0, L)) return 2;
    uint8_t* sib = c->slots[0].buffer.get();
    int cm = Count(cur), sm = Count(sib), pm = Count(parent);
    BtreeGetEntry(c, parent, sepPos, c->b.get());
    c->slots[size_t(L)].dirty = true;
    c->slots[size_t(L - 1)].dirty = true;
    if (cm + sm < c->h.capacity) {
      if (rightSibling) {
        SetEntryChild(c->b.get(), Leftmost(sib));
        BtreePutEntry(c, cur, cm + 1, c->b.get());
        std::memcpy(Entry(c, cur, cm + 2), Entry(c, sib, 1), size_t(sm) * es);
        SetCount(cur, uint16_t(cm + 1 + sm));
      } else {
        SetEntryChild(c->b.get(), Leftmost(cur));
        BtreePutEntry(c, sib, sm + 1, c->b.get());
        std::memcpy(Entry(c, sib, sm + 2), Entry(c, cur, 1), size_t(cm) * es);
        SetCount(sib, uint16_t(sm + 1 + cm));
        if (!BtreeAssignPage(c, sibPage, 0)) return 2;
      }
      ShiftDown(c, parent, sepPos, pm);
      SetCount(parent, uint16_t(pm - 1));
      merged = true;
      --L;
      continue;
    }
    if (rightSibling) {
      uint16_t kept = Leftmost(sib);
      BtreeGetEntry(c, sib, 1, c->c.get());
      SetLeftmost(sib, EntryChild(c->c.get()));
      SetEntryChild(c->c.get(), sibPage);
      BtreePutEntry(c, parent, sepPos, c->c.get());
      ShiftDown(c, sib, 1, sm);
      SetCount(sib, uint16_t(sm - 1));
      SetEntryChild(c->b.get(), kept);
      BtreePutEntry(c, cur, cm + 1, c->b.get());
      SetCount(cur, uint16_t(cm + 1));
    } else {
      BtreeGetEntry(c, sib, sm, c->c.get());
      SetCount(sib, uint16_t(sm - 1));
      uint16_t oldLeftmost = Leftmost(cur);
      SetLeftmost(cur, EntryChild(c->c.get()));
      SetEntryChild(c->c.get(), c->slots[size_t(L)].page);
      BtreePutEntry(c, parent, sepPos, c->c.get());
      ShiftUp(c, cur, 1, cm);
      SetEntryChild(c->b.get(), oldLeftmost);
      BtreePutEntry(c, cur, 1, c->b.get());
      SetCount(cur, uint16_t(cm + 1));
    }
    if (!BtreeAssignPage(c, sibPage, 0)) return 2;
    break;
  }
  if (merged && c->h.depth > 1 && Count(c->slots[1].buffer.get()) == 0) {
    uint16_t child = Leftmost(c->slots[1].buffer.get());
    BtreeReleasePages(c);
    if (!Ok()) return 2;
    if (!BtreeEnsureScratchPage(c)) return 2;
    c->h.depth = uint16_t(c->h.depth - 1);
    if (!BtreeLoadPage(c, child, 1, 1)) return 2;
    if (!BtreeAssignPage(c, 1, 1)) return 2;
    if (!WriteHeaderWords(c)) return 2;
  }
  return Ok() ? 0 : 2;
}

uint8_t BtreeFirst(TBtreeControl* c, uint8_t* key) {
  ClearStatus();
  c->cursorPage = 0;
  if (c->h.depth == 0) return SetStatus(1), 2;
  return BtreeSubtreeFirst(c, 1, 1, key);
}

uint8_t BtreeLast(TBtreeControl* c, uint8_t* key) {
  ClearStatus();
  c->cursorPage = 0;
  if (c->h.depth == 0) return 1;
  return BtreeSubtreeLast(c, 1, 1, key);
}

uint8_t BtreeNext(TBtreeControl* c, uint8_t* key) {
  ClearStatus();
  if (c->h.depth == 0) return 1;
  if (CursorStep(c, key, true)) return 0;
  c->cursorPage = 0;
  int L, pos;
  uint8_t r = BtreeDescend(c, key, L, pos);
  if (r != 0) return r;
  uint8_t* page = c->slots[size_t(L)].buffer.get();
  uint16_t child = EntryChild(Entry(c, page, pos));
  if (child != 0) return BtreeSubtreeFirst(c, child, L + 1, key);
  if (pos < Count(page)) {
    std::memcpy(key, EntryKey(Entry(c, page, pos + 1)), c->h.keyLength);
    SetCursor(c, L, pos + 1);
    return 0;
  }
  for (int k = L - 1; k >= 1; --k) {
    uint8_t* parent = c->slots[size_t(k)].buffer.get();
    int q;
    bool found;
    if (!BtreeSearchPage(c, parent, key, q, found)) return 2;
    if (q < Count(parent)) {
      std::memcpy(key, EntryKey(Entry(c, parent, q + 1)), c->h.keyLength);
      return 0;
    }
  }
  return 1;
}

uint8_t BtreePrior(TBtreeControl* c, uint8_t* key) {
  ClearStatus();
  if (c->h.depth == 0) return 1;
  if (CursorStep(c, key, false)) return 0;
  c->cursorPage = 0;
  int L, pos;
  uint8_t r = BtreeDescend(c, key, L, pos);
  if (r != 0) return r;
  uint8_t* page = c->slots[size_t(L)].buffer.get();
  if (Leftmost(page) != 0) {
    uint16_t child = pos == 1 ? Leftmost(page) : EntryChild(Entry(c, page, pos - 1));
    uint8_t s = BtreeSubtreeLast(c, child, L + 1, key);
    return s == 0 ? 0 : (s == 1 ? (SetStatus(1), 2) : 2);
  }
  if (pos > 1) {
    std::memcpy(key, EntryKey(Entry(c, page, pos - 1)), c->h.keyLength);
    SetCursor(c, L, pos - 1);
    return 0;
  }
  for (int k = L - 1; k >= 1; --k) {
    uint8_t* parent = c->slots[size_t(k)].buffer.get();
    int q;
    bool found;
    if (!BtreeSearchPage(c, parent, key, q, found)) return 2;
    if (q > 0) {
      std::memcpy(key, EntryKey(Entry(c, parent, q)), c->h.keyLength);
      return 0;
    }
  }
  return 1;
}

uint8_t BtreeSeek(TBtreeControl* c, uint8_t* key) {
  ClearStatus();
  c->cursorPage = 0;
  if (c->h.depth == 0) return 1;
  int L, pos;
  uint8_t r = BtreeDescend(c, key, L, pos);
  if (r != 1) return r;
  uint8_t* page = c->slots[size_t(L)].buffer.get();
  int m = Count(page);
  if (m == 0) return 1;
  if (pos < m) {
    std::memcpy(key, EntryKey(Entry(c, page, pos + 1)), c->h.keyLength);
    SetCursor(c, L, pos + 1);
    return 0;
  }
  std::memcpy(key, EntryKey(Entry(c, page, m)), c->h.keyLength);
  SetCursor(c, L, m);
  return BtreeNext(c, key);
}

uint8_t BtreeFindPlace(TBtreeControl* c, const uint8_t* key) {
  ClearStatus();
  c->cursorPage = 0;
  TBtreeControl::TPlace& pl = c->place;
  pl.valid = false;
  if (c->h.depth == 0) return 1;
  int level, pos;
  uint8_t r = BtreeDescend(c, key, level, pos, true);
  if (r != 1) return r;
  for (int l = 1; l <= c->h.depth; ++l) {
    pl.pages[size_t(l)] = c->slots[size_t(l)].hintPage;
    pl.pos[size_t(l)] = c->slots[size_t(l)].hintPos;
  }
  std::memcpy(pl.key.data(), key, c->h.keyLength);
  pl.depth = c->h.depth;
  pl.changes = c->changes;
  pl.valid = true;
  return 1;
}

void BtreeForgetPlace(TBtreeControl* c) {
  c->place.valid = false;
}

int64_t BtreeVerify(TBtreeControl* c) {
  ClearStatus();
  BtreeReleasePages(c);
  if (!Ok()) return -1;
  if (c->h.depth == 0) return 0;
  const uint16_t ps = c->h.pageSize;
  std::vector<uint8_t> prev(c->h.keyLength);
  bool havePrev = false;
  int64_t keys = 0;
  std::vector<std::vector<uint8_t>> bufs(c->h.depth + 1, std::vector<uint8_t>(ps));
  // Depth-first walk, one buffer per level; a page at level l < depth is inner.
  struct Frame {
    int next;  // 0: leftmost child pending; i: entry i pending
  };
  std::vector<Frame> frames(c->h.depth + 1);
  auto load = [&](uint16_t p, int level) -> bool {
    if (p == 0 || p > c->h.pageCount) return false;
    if (ReadPoolBlock(c->file, PageOffset(c, p), ps, 0, bufs[size_t(level)].data()) != 0)
      return false;
    const uint8_t* b = bufs[size_t(level)].data();
    if (!PageSound(c, b, level)) return false;
    int m = Count(b);
    bool leaf = level == c->h.depth;
    if (leaf && Leftmost(b) != 0) return false;
    if (!leaf && m == 0) return false;
    if (level > 1 && (m < c->h.n || m > c->h.capacity)) return false;
    frames[size_t(level)].next = 0;
    return true;
  };
  auto visitKey = [&](const uint8_t* k) -> bool {
    if (havePrev && !c->compare(prev.data(), k, c->context)) return false;
    std::memcpy(prev.data(), k, c->h.keyLength);
    havePrev = true;
    ++keys;
    return true;
  };
  if (!load(1, 1)) return SetStatus(1), -1;
  int level = 1;
  while (level >= 1) {
    uint8_t* b = bufs[size_t(level)].data();
    int m = Count(b);
    bool leaf = level == c->h.depth;
    Frame& f = frames[size_t(level)];
    if (leaf) {
      for (int i = 1; i <= m; ++i) {
        if (EntryChild(Entry(c, b, i)) != 0) return SetStatus(1), -1;
        if (!visitKey(EntryKey(Entry(c, b, i)))) return SetStatus(1), -1;
      }
      --level;
      continue;
    }
    if (f.next > m) {
      --level;
      continue;
    }
    if (f.next > 0 && !visitKey(EntryKey(Entry(c, b, f.next)))) return SetStatus(1), -1;
    uint16_t child = f.next == 0 ? Leftmost(b) : EntryChild(Entry(c, b, f.next));
    ++f.next;
    if (!load(child, level + 1)) return SetStatus(1), -1;
    ++level;
  }
  return keys;
}

}  // namespace zem
