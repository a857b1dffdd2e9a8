// B-tree files: an ordered set of unique fixed-length keys in a file of
// fixed-size pages, a B-tree of order n in which every page but the root holds
// n..2n entries. The unit knows nothing of tables: the caller gives the key
// length, a compare procedure and a description block that is stored behind
// the header and handed back to the compare procedure. Every index file of the
// engine is one such file. All access goes through the file pool, never
// enciphered.
//
// File layout (little-endian, unsigned):
// Offset Width Field
//      0     2 page size in bytes
//      2     2 key length in bytes (at most 260)
//      4     2 entry size = key length + 2
//      6     2 depth: number of levels, 0 = empty tree without pages (at most 20)
//      8     2 page count: highest page number in use
//     10     2 n = ((page size - 4) div entry size) div 2
//     12     2 capacity 2n
//     14     . description block of the caller's length (57 for index files)
//
// Page p (1..page count) lies at byte offset p x page size; the root is always
// page 1. Page layout:
// Offset              Width      Field
//      0                  2      leftmost child page (0 in a leaf)
//      2                  2      m, number of entries, 0..2n
//      4 + (i-1) x entry  entry  entry i (1..m): uint16 child page (subtree of
//                                the keys greater than this key; 0 in a leaf),
//                                then the key bytes
// Bytes of a page behind entry m are left as they happen to be. Pages are only
// appended; pages that merges orphan stay in the file until BtreeClear starts
// again from page 1 and a flushing close cuts the file.
//
// The status word (BtreeStatus): 0 ok; 1 not found, a bound overflowed (page
// count 65535, depth 20), a damaged header or page, or a file too short;
// -1 page too small at create; -2 no memory; otherwise the file pool's status.
// Every operation clears it first. Key operations answer 0, 1 or 2; the status
// tells the cause of a 2.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/lowfiles.h"
#include "engine/base/shortstr.h"

namespace zem {

inline constexpr int kBtreeHeaderSize = 14;
inline constexpr int kBtreeMaxDepth = 20;
inline constexpr int kBtreeMaxKeyLength = 260;
inline constexpr uint32_t kBtreeMaxPages = 65535;
inline constexpr size_t kBtreeDefaultPageCacheBytes = size_t(4) << 20;

// True when key a sorts strictly before key b; context is the caller's
// description block.
using TBtreeCompareProc = bool (*)(const uint8_t* a, const uint8_t* b, void* context);

struct TBtreeControl;
// A caller's search of one page's entries for key: BtreeSearchEntries with a
// compare that needs no call per step. False when the search went wrong.
using TBtreeSearchProc = bool (*)(const TBtreeControl* c, const uint8_t* page, const uint8_t* key,
                                  int& pos, bool& found);

struct TBtreeHeader {
  uint16_t pageSize = 0;
  uint16_t keyLength = 0;
  uint16_t entrySize = 0;
  uint16_t depth = 0;
  uint16_t pageCount = 0;
  uint16_t n = 0;
  uint16_t capacity = 0;
};

// A page buffer of the page size. Page buffers come from blocks of 2 MB
// that the system may back with huge pages, so that searches through a
// large page cache miss the processor's address translation cache far less;
// a freed buffer waits for the next one of its size.
struct TPageRelease {
  uint16_t size = 0;
  void operator()(uint8_t* p) const;
};
using TPageBuffer = std::unique_ptr<uint8_t[], TPageRelease>;
// Null when there is no memory.
TPageBuffer AllocatePageBuffer(uint16_t size);

struct TBtreePageSlot {
  uint16_t page = 0;
  TPageBuffer buffer;
  bool dirty = false;
  // Where the last descent through this slot's page went: in page hintPage,
  // past entry hintPos. An insert tries that place first.
  uint16_t hintPage = 0;
  int hintPos = 0;
};

// A page kept in memory: clean (as the file holds it) or dirty (newer than
// the file, written at the flush, at the release of the pages or when it
// leaves the cache).
struct TBtreeCachedPage {
  TPageBuffer bytes;
  uint16_t page = 0;  // 0: a free buffer for the next page
  bool dirty = false;
  bool used = false;  // asked for since it last came up for eviction
};

struct TBtreeControl {
  TBtreeHeader h;
  TPoolFile file;
  // A: the entry being inserted or removed; B: the entry moving up in a split,
  // the separator in a rebalance; C: scratch for single entries.
  std::unique_ptr<uint8_t[]> a, b, c;
  TBtreeCompareProc compare = nullptr;
  void* context = nullptr;
  // Set by a caller that searches pages itself (null: the compare's search).
  TBtreeSearchProc search = nullptr;
  bool released = true;
  uint32_t cipherKey = 0;
  // Slot 0: scratch page, written at once. Slot L (1..20): the page of level L
  // on the path last descended.
  std::array<TBtreePageSlot, kBtreeMaxDepth + 1> slots;
  // Copies of pages by page number: cacheIndex[page] is the entry of
  // cachePages + 1 (0: not kept). A page changed in a slot is kept here dirty
  // when its slot moves on (not while the journal guards the file). Dropped
  // when another station changed the file.
  std::vector<uint32_t> cacheIndex;
  std::vector<TBtreeCachedPage> cachePages;
  std::vector<uint32_t> cacheFree;  // entries without a page
  // Oldest first, for eviction; a page asked for since it came up last gets
  // a second turn, so the inner pages that every search passes stay.
  std::deque<uint16_t> cacheOrder;
  size_t dirtyPages = 0;
  // Pages 1..this are known to lie in the file: only their changes wait for
  // the flush, so that the file always holds the pages its header counts.
  uint32_t filePages = 0;
  // The leaf entry the last key operation answered: the next step can stay in
  // the leaf while the tree is unchanged.
  uint16_t cursorPage = 0;  // 0: no cursor
  int cursorPos = 0;
  // Raised by every change of the tree's keys, its own or one taken in from
  // the file (caches dropped, header read again).
  uint32_t changes = 0;
  // Where BtreeFindPlace left a key the tree does not hold: per level the
  // page and the entry the key goes behind. An insert of the same key takes
  // it without a search while `changes` still tells the same tree.
  struct TPlace {
    bool valid = false;
    uint32_t changes = 0;
    uint16_t depth = 0;
    std::array<uint16_t, kBtreeMaxDepth + 1> pages{};
    std::array<int, kBtreeMaxDepth + 1> pos{};
    std::array<uint8_t, kBtreeMaxKeyLength> key{};
  } place;
  // Header and description bytes as the file holds them, when known: a flush
  // that would write the same bytes again leaves the file alone.
  std::vector<uint8_t> knownHeader;
  // Pages this control wrote to the file since they were last taken for the
  // other stations of the machine (BtreeTakeWrittenPages), and whether the
  // file changed in a way the list does not tell (cleared, put back, too
  // many pages): their caches then go whole.
  std::vector<uint16_t> writtenPages;
  bool writtenAll = false;
  // The cache kept pages across another station's change on the word of the
  // change ring (BtreeReadHeaderKeeping), which any process of the user may
  // write: good for reads, never for a write (BtreeDropPagesKeptOnWord).
  bool keptOnWord = false;
};

struct BtreeState {
  int16_t status = 0;
  bool full = false;  // the last insertion was refused: page numbers or depth used up
  // The last BtreeOpen failed at the open of its file (not at its header).
  bool fileNotOpened = false;
  std::vector<TBtreeControl*> open;  // every open tree, for memory shortage
  // Tests: fail the next page-buffer allocations while this is positive.
  int failPageAllocations = 0;
  // The page caches of all open trees together keep at most this many bytes.
  // Until SetBtreePageCacheLimit sets it, the bound follows the open trees:
  // what their files hold, at least kBtreeDefaultPageCacheBytes and at most
  // pageCacheMemoryBound (0: a quarter of the machine's memory).
  size_t pageCacheLimit = kBtreeDefaultPageCacheBytes;
  bool pageCacheSet = false;
  size_t pageCacheMemoryBound = 0;
  size_t pageCacheBytes = 0;
  // Trees closed with written pages that no one took: counted, so that the
  // stations sharing those files drop their caches whole.
  uint64_t untoldClosed = 0;
  // While logging: the pages read from the files into the caches (a
  // lock-free read that does not stand forgets them), and whether there
  // were more than the log keeps.
  bool logPageReads = false;
  bool pageReadsOverflow = false;
  std::vector<std::pair<TBtreeControl*, uint16_t>> pageReads;
};

int16_t BtreeStatus();
bool BtreeFailed();
// Whether the last BtreeOpen failed at the open of its file.
bool BtreeFileNotOpened();

// The binary search of every key operation over entries 1..m of a page:
// pos = the number of entries smaller than key, or the equal entry's index
// when found; less(a, b) as the tree's compare. The key lies between entries
// pos and pos + 1, and both were compared with it. False when the search
// does not end (a damaged page).
template <typename Less>
bool BtreeSearchEntries(const TBtreeControl& c, const uint8_t* page, const uint8_t* key, int& pos,
                        bool& found, Less&& less) {
  // Unsigned steps: the halvings and eighths are shifts.
  const size_t es = c.h.entrySize;
  const uint8_t* first = page + 4;
  auto entry = [&](unsigned i) { return first + size_t(i - 1) * es; };
  found = false;
  pos = 0;
  const unsigned m = LoadU16(page + 2);
  if (m == 0) return true;
  unsigned lo = 1, hi = m, steps = 0;
  // The entries the first three steps may look at (eighths of the entries'
  // bytes), fetched together.
  const size_t span = size_t(m - 1) * es;
  for (size_t k = 1, at = span; k < 8; ++k, at += span) __builtin_prefetch(first + at / 8);
  while (lo < hi) {
    unsigned mid = (lo + hi) / 2;
    // Both entries the next step may look at are fetched while this compare
    // runs: a page that left the processor's cache costs one wait per step
    // instead of one per step and key part.
    __builtin_prefetch(entry((mid + 1 + hi) / 2));
    __builtin_prefetch(entry((lo + mid) / 2));
    if (less(entry(mid) + 2, key))
      lo = mid + 1;
    else
      hi = mid;
    if (++steps > 100) return false;
  }
  const uint8_t* e = entry(hi) + 2;
  if (less(key, e)) {
    pos = int(hi) - 1;
  } else if (!less(e, key)) {
    pos = int(hi);
    found = true;
  } else {
    pos = int(hi);
  }
  return true;
}

// Creates the file and writes header and description. n = 0, a key length
// outside 1..260 or a page too small for header and description: status -1,
// no file, control null. A failure after the file
// exists leaves the control allocated and the file open; close it.
void BtreeCreate(TBtreeControl*& c, const ShortStr& fileName, uint16_t pageSize, uint8_t openMode,
                 uint16_t descLength, void* description, TBtreeCompareProc compare,
                 uint16_t keyLength);
// Opens the file, checks its header and reads the description into the
// caller's buffer, which becomes the compare context and must live as long as
// the tree is open. On failure the control is null.
void BtreeOpen(TBtreeControl*& c, const ShortStr& fileName, TBtreeCompareProc compare,
               uint8_t openMode, uint16_t descLength, void* description);
// Always closes the file and frees the control; the first failure stays in the
// status word. With flush the header and description are written and the file
// is cut behind the last page.
void BtreeClose(TBtreeControl*& c, const void* description, uint16_t descLength, bool flush);
// Writes back the pages, then header and description bytes from..length-1,
// only where the file's bytes differ.
void BtreeFlush(TBtreeControl* c, const void* description, uint16_t descLength, uint16_t from);
// Drops every cached page (dirty ones written first), then reads the header
// and description bytes from..length-1. A header that does not fit the open
// tree gives status 1 and leaves the control's header as it was.
void BtreeReadHeader(TBtreeControl* c, void* description, uint16_t descLength, uint16_t from);
// As BtreeReadHeader, but only the given pages leave the cache (another
// station wrote them and nothing else of the file); the cache goes whole
// when the header shows fewer pages than before or cannot be read.
void BtreeReadHeaderKeeping(TBtreeControl* c, void* description, uint16_t descLength, uint16_t from,
                            const std::vector<uint16_t>& changed);
// Before the tree's file is changed under a write lock: a cache that kept
// pages on the change ring's word goes whole (dirty pages written first), so
// that no page is changed from a copy the file may no longer hold.
void BtreeDropPagesKeptOnWord(TBtreeControl* c);
// The pages written since the last call, sorted and unique, and forgets
// them; false when the file changed otherwise as well (the list is empty).
bool BtreeTakeWrittenPages(TBtreeControl* c, std::vector<uint16_t>& pages);
// The open tree's file by device and inode; false when it cannot be told.
bool BtreeFileIdentity(TBtreeControl* c, uint64_t& device, uint64_t& inode);
void BtreeWriteHeader(TBtreeControl* c);
// Writes description bytes from..length-1 alone (no pages, no header words),
// only where the file is not known to hold them.
void BtreeWriteDescription(TBtreeControl* c, const void* description, uint16_t descLength,
                           uint16_t from);
// The file was put back behind the tree (a rollback): forgets the changes not
// yet written, then reads the header like BtreeReadHeader.
void BtreeDiscardChanges(TBtreeControl* c, void* description, uint16_t descLength, uint16_t from);
void BtreeClear(TBtreeControl* c);

uint8_t BtreeInsert(TBtreeControl* c, const uint8_t* key);
uint8_t BtreeDelete(TBtreeControl* c, const uint8_t* key);
uint8_t BtreeFirst(TBtreeControl* c, uint8_t* key);
uint8_t BtreeLast(TBtreeControl* c, uint8_t* key);
uint8_t BtreeNext(TBtreeControl* c, uint8_t* key);
uint8_t BtreePrior(TBtreeControl* c, uint8_t* key);
uint8_t BtreeSeek(TBtreeControl* c, uint8_t* key);
// Where key would be inserted: 0 the tree holds key, 1 it does not (its
// place is kept for a BtreeInsert of the same key), 2 failure. The search
// compares key with both entries it would go between on every level.
uint8_t BtreeFindPlace(TBtreeControl* c, const uint8_t* key);
// Gives up the place BtreeFindPlace kept: the next insert searches.
void BtreeForgetPlace(TBtreeControl* c);

// Writes the dirty pages (slots and cache) and frees the slots' buffers; the
// page cache stays.
void BtreeReleasePages(TBtreeControl* c);
// Forgets the cached pages, dirty ones too (the file changed behind the tree).
void BtreeDropCache(TBtreeControl* c);
// Forgets page p of an open tree (not written since it was read): its copy
// in the cache or in a path slot.
void BtreeForgetPage(TBtreeControl* c, uint16_t p);
void BtreeReleaseOtherPages(TBtreeControl* c);
void BtreeReleaseAllPages();
// Sets the bound of the page caches of all trees together (it no longer
// follows the trees); caches above it are written back and emptied at once.
// Answers the bound that held before.
size_t SetBtreePageCacheLimit(size_t bytes);

// The file's header words as stored (tests and verifiers).
TBtreeHeader DecodeBtreeHeader(const uint8_t* bytes);
void EncodeBtreeHeader(const TBtreeHeader& h, uint8_t* bytes);

// Walks the whole tree and checks its invariants: every non-root page holds
// n..2n entries, keys strictly ascending across the tree, all leaves on one
// level, child numbers within the page count. Answers the number of keys, or
// -1 when an invariant fails (status 1) or a read fails.
int64_t BtreeVerify(TBtreeControl* c);

}  // namespace zem
