/*
 * Keeps variable-length values as chains of fixed-size blocks in a file beside the table, taking
 * blocks from a free chain or from the end of the file. A write runs through BlobWriteBegin,
 * BlobWriteChunk and BlobWriteEnd, a read through BlobReadBegin, BlobReadChunk and BlobReadEnd.
 * Both keep their progress in the BlobState of the storage context, so a new Begin drops the
 * unfinished transfer of its kind. A write puts its data blocks on disk first and the header last;
 * until the header is written, the file still describes its earlier state. Outcomes are also left
 * in a shared status, which BlobStatus reads.
 */
#include "engine/storage/blob_files.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/lowfiles.h"
#include "engine/base/uppercas.h"
#include "engine/storage/fields.h"
#include "engine/storage/journal.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

constexpr int32_t kHeaderBytes = 12;
constexpr int16_t kStatusDamaged = 1;
constexpr int16_t kStatusNoWrite = -12;
constexpr int16_t kIllegalFileName = 26;

BlobState& State() {
  return StorageCtx().blob;
}

// Returns its argument, so that a function can record the status and answer it in one statement.
int16_t SetStatus(int16_t s) {
  State().status = s;
  return s;
}

// The 2 selects the blob file, as in the other chain helpers shared with the memo file (1).
int32_t BlockSizeOf(const TZemTable& t) {
  return ChainBlockSize(t, 2);
}

// Offset of block b, or -1 when it lies outside what a file offset can hold.
int32_t BlockOffset(const TZemTable& t, int32_t b) {
  // The product is formed in 64 bits so that it cannot wrap before the test: block 70000 of 32768
  // bytes would start at 2293760000, beyond INT32_MAX, and gives -1.
  int64_t offset = int64_t(b) * BlockSizeOf(t);
  return b < 0 || offset > INT32_MAX ? -1 : int32_t(offset);
}

int16_t ReadBlock(TZemTable& t, int32_t b, uint8_t* buffer) {
  int32_t offset = BlockOffset(t, b);
  // Block 0 is the header, so a link or field holding 0 or less is refused here before it can be
  // read as data.
  if (b < 1 || offset < 0 || !t.blobFile) return SetStatus(kStatusDamaged);
  return SetStatus(
      ReadPoolBlock(*t.blobFile, offset, uint16_t(BlockSizeOf(t)), uint32_t(t.fileKey), buffer));
}

int16_t WriteBlock(TZemTable& t, int32_t b, const uint8_t* buffer) {
  int32_t offset = BlockOffset(t, b);
  if (b < 1 || offset < 0 || !t.blobFile) return SetStatus(kStatusDamaged);
  return SetStatus(
      WritePoolBlock(*t.blobFile, offset, uint16_t(BlockSizeOf(t)), uint32_t(t.fileKey), buffer));
}

int16_t ReadHeaderOf(TZemTable& t, int32_t& next, int32_t& last) {
  uint8_t h[kHeaderBytes];
  // After a failure the caller finds 0 and 0, not values left from an earlier call.
  next = last = 0;
  if (!t.blobFile) return SetStatus(kStatusDamaged);
  if (ReadPoolBlock(*t.blobFile, 0, kHeaderBytes, uint32_t(t.fileKey), h) != 0)
    return SetStatus(PoolStatus());
  next = LoadI32(h);
  last = LoadI32(h + 4);
  return SetStatus(0);
}

int16_t WriteHeaderOf(TZemTable& t, int32_t next, int32_t last) {
  uint8_t h[kHeaderBytes];
  StoreU32(h, uint32_t(next));
  StoreU32(h + 4, uint32_t(last));
  // The block size is rewritten with each header, so the table's block size must already be the
  // file's when this is called.
  StoreU32(h + 8, uint32_t(BlockSizeOf(t)));
  if (!t.blobFile) return SetStatus(kStatusDamaged);
  return SetStatus(WritePoolBlock(*t.blobFile, 0, kHeaderBytes, uint32_t(t.fileKey), h));
}

void MarkDamaged(TZemTable& t) {
  // The flag outlasts the status, which the next operation overwrites. While it is set, writes,
  // file references and the freeing of chains are refused, but BlobReadBegin does not look at it.
  // OpenBlobFile works it out afresh.
  t.blobFileDamaged = 1;
  SetStatus(kStatusDamaged);
}

// Reads the header for a change of the file (CheckChainHeaderForChange).
int16_t ReadHeaderForChange(TZemTable& t, int32_t& next, int32_t& last, int64_t& fileSize) {
  // Stays -1 when the header cannot be read, which CutBackTo takes as unknown and then cuts
  // nothing.
  fileSize = -1;
  if (ReadHeaderOf(t, next, last) != 0) return State().status;
  return SetStatus(CheckChainHeaderForChange(t, 2, next, last, fileSize));
}

// Cuts off what a failed write appended: the file keeps at least the length
// it had when the write began.
void CutBackTo(TZemTable& t, int64_t startSize) {
  if (!t.blobFile || startSize < 0) return;
  const int64_t size = PoolFileSize64(*t.blobFile);
  // A write that used only free blocks has not made the file longer, so there is nothing to cut.
  if (PoolStatus() == 0 && size > startSize) TruncatePoolFile(*t.blobFile, startSize);
}

// Writes buffer as block next (the free chain's head, or a new block at the
// end) with its link set to the block the next allocation takes.
int16_t AllocBlobBlock(TZemTable& t, int32_t& next, int32_t& last, uint8_t* buffer) {
  int32_t block = next;
  // The header shows an empty free chain by next = last + 1. A new file has next 1 and last 0, so
  // block 1 is appended and the header values become 2 and 1. With next 2 and last 3, block 2 is
  // free and is reused.
  bool grown = last < next;
  int32_t oldNext = next, oldLast = last;
  if (grown) {
    // The block after it must have an offset too: the counts stay within 32 bits.
    if (block < 1 || int64_t(next) + 1 > INT32_MAX || BlockOffset(t, next + 1) < 0)
      return SetStatus(kStatusDamaged);
    ++last;
    ++next;
  } else {
    if (block < 1) {
      MarkDamaged(t);
      return kStatusDamaged;
    }
    // The head's link names the next free block and must be read before the block is overwritten
    // below.
    std::vector<uint8_t> head(size_t(BlockSizeOf(t)));
    if (ReadBlock(t, block, head.data()) != 0) return State().status;
    next = LoadI32(head.data());
  }
  // For a reused block this is the same link it already had on disk. The free chain therefore
  // stays walkable from the old header if the write is given up before the new header is stored.
  StoreU32(buffer, uint32_t(next));
  if (WriteBlock(t, block, buffer) != 0) {
    // The counts go back, so that the caller's next and last still describe the blocks really
    // taken.
    next = oldNext;
    last = oldLast;
    return State().status;
  }
  return SetStatus(0);
}

// Allocates and writes the block buffer of a blob being written. A free
// chain that runs back into itself would hand out a block twice and make the
// new chain loop: the file is then damaged.
bool AllocWriteBlock(TZemTable& t, TBlobTransfer& w) {
  if (!w.visited.insert(w.next).second) {
    MarkDamaged(t);
    return false;
  }
  return AllocBlobBlock(t, w.next, w.last, w.block.data()) == 0;
}

// Walks chain b without changing anything: the blocks in order, or an empty
// list when the chain loops, leaves 1..last or ends before its length.
bool CollectChain(TZemTable& t, int32_t b, int32_t last, std::vector<int32_t>& blocks) {
  int32_t size = BlockSizeOf(t);
  // The static_cast is needed: with size_t(size) the line would declare a function named buf.
  std::vector<uint8_t> buf(static_cast<size_t>(size));
  std::unordered_set<int32_t> seen;
  int64_t length = 0, covered = 0;
  blocks.clear();
  for (;;) {
    // Testing for repeats before reading bounds the walk to last blocks at most, whatever the
    // links say.
    if (b < 1 || b > last || !seen.insert(b).second) return false;
    if (ReadBlock(t, b, buf.data()) != 0) return false;
    blocks.push_back(b);
    if (blocks.size() == 1) {
      length = LoadI32(buf.data() + 4);
      if (length < 0) return false;
      // The first block also holds the length, so it carries 4 bytes less than the others. With
      // 512-byte blocks a blob of 1000 bytes is covered after 504 + 508 = 1012 bytes, that is in
      // two blocks; the second block's link is not followed.
      covered = size - 8;
    } else {
      covered += size - 4;
    }
    // A length of 0 is covered at once, so such a chain is its first block alone.
    if (covered >= length) return true;
    b = LoadI32(buf.data());
  }
}

void FreeChainOf(TZemTable& t, int32_t b) {
  if (b == 0 || t.blobFileDamaged) return;
  int32_t next = 0, last = 0;
  int64_t size = 0;
  if (ReadHeaderForChange(t, next, last, size) != 0) {
    MarkDamaged(t);
    return;
  }
  std::vector<int32_t> blocks;
  // The whole chain is checked before the first block is changed, as freeing a block overwrites
  // the link that leads onward.
  if (!CollectChain(t, b, last, blocks)) {
    MarkDamaged(t);
    return;
  }
  std::vector<uint8_t> buf(size_t(BlockSizeOf(t)), 0);
  for (int32_t block : blocks) {
    // Each block is linked to the one freed before it, so the chain is handed out again in
    // reverse. Freeing blocks 3 and 5 with next 7 writes link 7 into block 3 and link 3 into block
    // 5, and the header's next becomes 5.
    StoreU32(buf.data(), uint32_t(next));
    if (WriteBlock(t, block, buf.data()) != 0) {
      // The blocks freed so far are consistent on disk only with the header.
      WriteHeaderOf(t, next, last);
      // Comes after the header write, which sets the status itself and would hide the damage.
      MarkDamaged(t);
      return;
    }
    next = block;
  }
  if (WriteHeaderOf(t, next, last) != 0) MarkDamaged(t);
}

// Frees chain b, or leaves it to the commit of the transaction open on the
// table: the records the transaction may restore still point to it.
void FreeOrDefer(int h, TZemTable& t, int32_t b) {
  if (b != 0 && DeferBlockRelease(h, 2, b)) return;
  FreeChainOf(t, b);
}

// The journal's commit frees the deferred chains (file 1 memo, 2 blob).
void ReleaseDeferredChain(int h, uint8_t file, int32_t b) {
  if (file == 1) {
    ReleaseMemoChain(h, b);
  } else if (file == 2) {
    TZemTable* t = Relation(h);
    if (!t) return;
    // Without the region the chain stays allocated (lost to no record).
    NetFileRegion region(h, 2);
    if (region.Held()) FreeChainOf(*t, b);
  }
}

TBlobTransfer NewTransfer(int h, const TZemTable& t) {
  TBlobTransfer x;
  x.active = true;
  x.h = h;
  x.blockSize = BlockSizeOf(t);
  x.block.assign(size_t(x.blockSize), 0);
  return x;
}

// Puts the file length back as it was when the write began (the header was
// not written).
void UndoWrite(TZemTable& t, const TBlobTransfer& w) {
  CutBackTo(t, w.startSize);
}

int32_t FieldBlock(const TZemTable& t, int n) {
  const TFieldDescriptor* f = t.Fields();
  // Answers 0, the value for no blob, when the field does not exist, is not stored or lies beyond
  // the record buffer.
  if (n < 1 || n > t.fieldCount || !f[n - 1].Stored()) return 0;
  int size = FieldValueSize(f, n);
  const uint8_t* p = t.recordBuffer.data() + FieldOffset(f, n);
  if (t.recordBuffer.size() < size_t(FieldOffset(f, n) + size)) return 0;
  return size >= 4 ? LoadI32(p) : size == 2 ? LoadI16(p) : 0;
}

}  // namespace

int16_t BlobStatus() {
  return State().status;
}

void InstallChainReleaseIntoNet(NetState& s) {
  s.releaseBlockChain = ReleaseDeferredChain;
}

void SetDefaultBlobBlockSize(int32_t size) {
  if (size >= kMinBlobBlockSize && size <= kMaxBlobBlockSize) State().defaultBlockSize = size;
}

int32_t DefaultBlobBlockSize() {
  return State().defaultBlockSize;
}

ShortStr BlobFileNameOf(const TZemTable& t) {
  ShortStr name;
  MakeSiblingFileName(t.directory, t.fileName, ShortStr(".BLB"), name);
  return name;
}

int16_t CreateBlobFileOf(TZemTable& t) {
  TPoolFile f;
  t.blobBlockSize = DefaultBlobBlockSize();
  // A mode whose two low bits are zero is replaced, because the header and the rest of block 0 are
  // written through this same handle.
  uint8_t mode = (t.openMode & 3) ? t.openMode : kOpenReadWriteDenyNone;
  if (CreatePoolFile(f, BlobFileNameOf(t), mode) != 0) return SetStatus(PoolStatus());
  uint8_t h[kHeaderBytes];
  // An empty file: the next allocation takes block 1, and no block is in use yet.
  StoreU32(h, 1);
  StoreU32(h + 4, 0);
  StoreU32(h + 8, uint32_t(t.blobBlockSize));
  std::vector<uint8_t> rest(size_t(t.blobBlockSize - kHeaderBytes), 0);
  int16_t s = WritePoolBlock(f, 0, kHeaderBytes, uint32_t(t.fileKey), h);
  if (s == 0)
    s = WritePoolBlock(f, kHeaderBytes, uint16_t(rest.size()), uint32_t(t.fileKey), rest.data());
  // The file is closed again whether or not the writes succeeded; OpenBlobFile must follow before
  // the table can use it.
  ClosePoolFile(f, true);
  return SetStatus(s);
}

int16_t CreateBlobFile(int h) {
  TZemTable* t = Relation(h);
  return t ? CreateBlobFileOf(*t) : SetStatus(kStatusDamaged);
}

int16_t OpenBlobFile(int h) {
  TZemTable* t = Relation(h);
  if (!t) return SetStatus(kStatusDamaged);
  if (!t->blobFile) t->blobFile = std::make_shared<TPoolFile>();
  if (OpenPoolFile(*t->blobFile, BlobFileNameOf(*t), t->openMode) != 0)
    return SetStatus(PoolStatus());
  uint8_t hdr[kHeaderBytes];
  bool damaged = false;
  if (ReadPoolBlock(*t->blobFile, 0, kHeaderBytes, uint32_t(t->fileKey), hdr) != 0) {
    damaged = true;  // too short for its header
    t->blobBlockSize = 256;
  } else {
    int32_t size = LoadI32(hdr + 8);
    if (size == 0) size = 256;
    if (size < kMinBlobBlockSize || size > kMaxBlobBlockSize) {
      damaged = true;
      size = 256;
    }
    t->blobBlockSize = size;
    // The last block in use must lie inside the file, as the next one must.
    int64_t fileSize = 0;
    damaged =
        CheckChainHeaderForChange(*t, 2, LoadI32(hdr), LoadI32(hdr + 4), fileSize) != 0 || damaged;
  }
  // A damaged file stays open with the flag set, so its blobs can still be tried for reading.
  t->blobFileDamaged = damaged ? 1 : 0;
  SetStatus(damaged ? kStatusDamaged : 0);
  return damaged ? 1 : 0;
}

void CloseBlobFile(int h) {
  TZemTable* t = Relation(h);
  if (t && t->blobFile && t->blobFile->registered) ClosePoolFile(*t->blobFile, true);
}

int16_t ReadBlobHeader(int h, int32_t& next, int32_t& last) {
  TZemTable* t = Relation(h);
  if (!t) return SetStatus(kStatusDamaged);
  return ReadHeaderOf(*t, next, last);
}

int16_t WriteBlobHeader(int h, int32_t next, int32_t last) {
  TZemTable* t = Relation(h);
  if (!t) return SetStatus(kStatusDamaged);
  return WriteHeaderOf(*t, next, last);
}

int32_t BlobReadBegin(int h, int32_t b) {
  BlobReadEnd();
  SetStatus(0);
  TZemTable* t = Relation(h);
  if (!t || b == 0) return 0;
  TBlobTransfer r = NewTransfer(h, *t);
  if (ReadBlock(*t, b, r.block.data()) != 0) return 0;
  int32_t length = LoadI32(r.block.data() + 4);
  if (length < 0) {
    MarkDamaged(*t);
    return 0;
  }
  // The first block counts as visited too, so a link back to the start of the chain is noticed.
  r.visited.insert(b);
  r.current = b;
  r.link = LoadI32(r.block.data());
  // Data starts behind the link and the length; in the later blocks it starts at 4, behind the
  // link alone.
  r.position = 8;
  r.remaining = length;
  State().reading = std::move(r);
  return length;
}

int32_t BlobReadChunk(int32_t length, void* buffer) {
  TBlobTransfer& r = State().reading;
  if (!r.active || length <= 0) return 0;
  TZemTable* t = Relation(r.h);
  if (!t) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t delivered = 0;
  while (delivered < length && r.remaining > 0) {
    // The next block is loaded only when more bytes are wanted, so the link of the last block is
    // never followed.
    if (r.position >= r.blockSize) {
      int32_t b = r.link;
      if (!r.visited.insert(b).second) {
        MarkDamaged(*t);
        r.remaining = 0;
        break;
      }
      if (ReadBlock(*t, b, r.block.data()) != 0) {
        // Ends the transfer: this call answers the bytes delivered so far and later calls answer
        // 0. A caller tells this from the normal end by counting against the length BlobReadBegin
        // gave.
        r.remaining = 0;
        break;
      }
      r.current = b;
      r.link = LoadI32(r.block.data());
      r.position = 4;
    }
    int32_t n = std::min({length - delivered, r.remaining, r.blockSize - r.position});
    std::memcpy(out + delivered, r.block.data() + r.position, size_t(n));
    delivered += n;
    r.position += n;
    r.remaining -= n;
  }
  return delivered;
}

void BlobReadEnd() {
  State().reading = TBlobTransfer();
}

int16_t BlobWriteBegin(int h, int32_t oldBlock, int32_t length) {
  State().writing = TBlobTransfer();
  TZemTable* t = Relation(h);
  if (!t) return SetStatus(kStatusDamaged);
  if (t->blobFileDamaged) return SetStatus(kStatusDamaged);
  TBlobTransfer w = NewTransfer(h, *t);
  w.oldChain = oldBlock;
  w.remaining = length < 0 ? 0 : length;
  // The transfer works on its own copies of next and last, and the header on disk changes only in
  // BlobWriteEnd. Nothing else may allocate or free blocks in this file in between, or
  // BlobWriteEnd would overwrite that change.
  if (ReadHeaderForChange(*t, w.next, w.last, w.startSize) != 0) return State().status;
  // The first allocation takes the block next names now, so the chain's number is known before
  // anything is written.
  w.first = length > 0 ? w.next : 0;
  // The total goes into the first block, which may be on disk long before the data ends, so the
  // caller must announce the exact length. BlobWriteEnd fails when fewer bytes arrive, and bytes
  // beyond it are not taken.
  StoreU32(w.block.data() + 4, uint32_t(w.remaining));
  w.position = 8;
  State().writing = std::move(w);
  return SetStatus(0);
}

int32_t BlobWriteChunk(int32_t length, const void* bytes) {
  TBlobTransfer& w = State().writing;
  if (!w.active) return SetStatus(kStatusNoWrite);
  TZemTable* t = Relation(w.h);
  if (!t || w.failed || length <= 0) return 0;
  auto* in = static_cast<const uint8_t*>(bytes);
  int32_t taken = 0;
  while (taken < length && w.remaining > 0) {
    int32_t n = std::min({length - taken, w.remaining, w.blockSize - w.position});
    std::memcpy(w.block.data() + w.position, in + taken, size_t(n));
    taken += n;
    w.position += n;
    w.remaining -= n;
    // A full block is written only when more data follows; the last one, full or not, is left to
    // BlobWriteEnd. With 512-byte blocks a blob of exactly 504 bytes thus stays one block, where
    // writing at once would add an empty second one.
    if (w.position == w.blockSize && w.remaining > 0) {
      if (!AllocWriteBlock(*t, w)) {
        w.failed = true;
        break;
      }
      std::fill(w.block.begin(), w.block.end(), 0);
      w.position = 4;
    }
  }
  return taken;
}

int32_t BlobWriteEnd() {
  // The transfer is taken out of the state first, so that no way out of this function leaves a
  // write open.
  TBlobTransfer w = std::move(State().writing);
  State().writing = TBlobTransfer();
  if (!w.active) return SetStatus(kStatusNoWrite);
  TZemTable* t = Relation(w.h);
  if (!t) return w.oldChain;
  if (w.first == 0) {  // a blob of length 0: no chain
    QueueChainRelease(w.h, 2, w.oldChain);
    SetStatus(0);
    return 0;
  }
  bool ok = !w.failed && w.remaining == 0;
  // Writes the block still in the buffer, the last of the chain.
  if (ok) ok = AllocWriteBlock(*t, w);
  // From here on the new blocks count as allocated; a failure up to this point is undone by
  // cutting the file back.
  if (ok) ok = WriteHeaderOf(*t, w.next, w.last) == 0;
  if (!ok) {
    // A write that merely came up short of its announced length has status 0 and is reported as 1.
    // The value is saved because the status is set again after the undo.
    int16_t s = State().status != 0 ? State().status : int16_t(kStatusDamaged);
    UndoWrite(*t, w);
    SetStatus(s);
    return w.oldChain;
  }
  // Only now is the old chain given up, since after a failure the record must still find its old
  // value there.
  QueueChainRelease(w.h, 2, w.oldChain);
  SetStatus(0);
  return w.first;
}

void FreeBlobChain(int h, int32_t b) {
  TZemTable* t = Relation(h);
  if (t) FreeOrDefer(h, *t, b);
}

int32_t CopyBlob(int source, int target, int32_t b) {
  SetStatus(0);
  // Both files under their regions: no other station frees the chain read
  // or takes the blocks written. The two regions are taken in the order
  // every station takes them, so that copies in both directions never wait
  // for each other.
  NetHoldTwo regions(source, NetHold::kRegion2, target, NetHold::kRegion2);
  if (!regions.Held()) {
    SetStatus(kNetLockingError);
    return 0;
  }
  int32_t length = BlobReadBegin(source, b);
  if (length <= 0) {
    BlobReadEnd();
    return 0;
  }
  // Old block 0: the copy replaces nothing, so no chain of the target is released.
  if (BlobWriteBegin(target, 0, length) != 0) {
    BlobReadEnd();
    return 0;
  }
  // The copy goes in pieces of at most 32767 bytes: a blob of 40000 bytes moves as 32767 and 7233.
  std::vector<uint8_t> buf(size_t(std::min(length, int32_t(32767))));
  int32_t left = length;
  while (left > 0) {
    int32_t n = BlobReadChunk(int32_t(buf.size()), buf.data());
    // After a short read or write the loop stops with bytes still due, which makes BlobWriteEnd
    // undo the write.
    if (n <= 0 || BlobWriteChunk(n, buf.data()) != n) break;
    left -= n;
  }
  BlobReadEnd();
  int32_t result = BlobWriteEnd();  // puts the target back as it was on a failure
  if (left != 0 || BlobStatus() != 0) return 0;
  regions.Bump(target, result != 0);
  return result;
}

int BlobKindOfExtension(const ShortStr& fileName) {
  // The extension is what follows the last dot.
  std::string_view full = fileName.view();
  size_t dot = full.find_last_of('.');
  size_t sep = full.find_last_of("/\\");
  // A dot before the last separator belongs to a directory: "pics.old/logo" has no extension.
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return 0;
  ShortStr e(full.substr(dot));
  UpperStrGerman(e);
  static const struct {
    const char* ext;
    int kind;
  } kKinds[] = {{".BMP", 1}, {".DIB", 1}, {".PCX", 2}, {".WAV", 3},
                {".WMF", 4}, {".GIF", 5}, {".JPG", 6}, {".JPEG", 6}};
  for (const auto& k : kKinds)
    if (e == k.ext) return k.kind;
  return 0;
}

int32_t StoreBlobFileLink(int h, int32_t oldBlock, const ShortStr& fileName, int kind) {
  TZemTable* t = Relation(h);
  if (!t) return -2;
  if (kind == 0) kind = BlobKindOfExtension(fileName);
  if (kind < 1 || kind > 6) return -1;
  int32_t size = BlockSizeOf(*t);
  // 12 bytes precede the name and a zero byte follows it, so a 64-byte block holds a name of up to
  // 51 characters.
  if (fileName.len() > size - 13) {
    ReportEngineError(kIllegalFileName, fileName);
    return -2;
  }
  if (t->blobFileDamaged) return -2;
  int32_t next = 0, last = 0;
  int64_t startSize = -1;
  if (ReadHeaderForChange(*t, next, last, startSize) != 0) return -2;
  std::vector<uint8_t> buf(size_t(size), 0);
  // The blob length counts the kind and name length words as well as the name: a name of 10
  // characters gives 14.
  StoreU32(buf.data() + 4, uint32_t(fileName.len() + 4));
  // The odd number marks a reference: type 6 is stored as 11, where a JPEG held in the blob itself
  // would have 12.
  StoreU16(buf.data() + 8, uint16_t(2 * kind - 1));
  StoreU16(buf.data() + 10, uint16_t(fileName.len()));
  // The zero byte behind the name comes from the zero-filled buffer.
  std::memcpy(buf.data() + 12, fileName.data(), size_t(fileName.len()));
  // Must be noted before AllocBlobBlock moves next on to the following block.
  int32_t block = next;
  if (AllocBlobBlock(*t, next, last, buf.data()) != 0 || WriteHeaderOf(*t, next, last) != 0) {
    CutBackTo(*t, startSize);
    return -2;
  }
  QueueChainRelease(h, 2, oldBlock);
  SetStatus(0);
  return block;
}

int16_t GetBlobLinkName(int h, int n, ShortStr& name) {
  name.clear();
  TZemTable* t = Relation(h);
  if (!t || t->blobFileDamaged) return 0;
  // Looks at the record now in the record buffer; the caller must have read the wanted one.
  int32_t b = FieldBlock(*t, n);
  if (b <= 0) return 0;
  NetFileRegion region(h, 2);
  if (!region.Held()) return SetStatus(kNetLockingError);
  std::vector<uint8_t> buf(size_t(BlockSizeOf(*t)));
  if (ReadBlock(*t, b, buf.data()) != 0) return 0;
  int16_t kind = LoadI16(buf.data() + 8);
  int length = LoadU16(buf.data() + 10);
  // An even kind is a blob that holds its data. The length comes from the file and can be as large
  // as 65535, so it is checked against the block before the name is copied.
  if (kind % 2 == 0 || length > BlockSizeOf(*t) - 13) return 0;
  name.assign(std::string_view(reinterpret_cast<const char*>(buf.data() + 12), size_t(length)));
  return 0;
}

int16_t ChangeBlobBlockSize(int h, int32_t newSize) {
  TZemTable* t = Relation(h);
  if (!t || !t->hasBlobs) return SetStatus(0);
  if (newSize < kMinBlobBlockSize || newSize > kMaxBlobBlockSize) return SetStatus(kStatusDamaged);
  int32_t next = 0, last = 0;
  if (ReadHeaderOf(*t, next, last) != 0) return State().status;
  TPoolFile f;
  uint8_t mode = (t->openMode & 3) ? t->openMode : kOpenReadWriteDenyNone;
  if (CreatePoolFile(f, t->directory + std::string_view("NEWBLOB.BLB"), mode) != 0)
    return SetStatus(PoolStatus());
  uint32_t key = uint32_t(t->fileKey);
  uint8_t hdr[kHeaderBytes];
  // The counts are copied as they are, since every block keeps its number. The table itself goes
  // on with its old file and block size.
  StoreU32(hdr, uint32_t(next));
  StoreU32(hdr + 4, uint32_t(last));
  StoreU32(hdr + 8, uint32_t(newSize));
  std::vector<uint8_t> block(size_t(newSize), 0);
  int16_t s = WritePoolBlock(f, 0, kHeaderBytes, key, hdr);
  if (s == 0)
    s = WritePoolBlock(f, kHeaderBytes, uint16_t(newSize - kHeaderBytes), key, block.data());
  int32_t oldSize = BlockSizeOf(*t);
  std::vector<uint8_t> old(static_cast<size_t>(oldSize));
  // Free blocks are copied like the others, so the free chain keeps its links in the new file.
  for (int32_t b = 1; s == 0 && b <= last; ++b) {
    int64_t offset = int64_t(b) * newSize;
    if (offset > INT32_MAX || ReadBlock(*t, b, old.data()) != 0) {
      s = State().status != 0 ? State().status : int16_t(kStatusDamaged);
      break;
    }
    std::fill(block.begin(), block.end(), 0);
    // Growing from 256 to 512 leaves the upper 256 bytes zero; shrinking from 512 to 256 drops the
    // upper half.
    std::memcpy(block.data(), old.data(), size_t(std::min(oldSize, newSize)));
    s = WritePoolBlock(f, int32_t(offset), uint16_t(newSize), key, block.data());
  }
  ClosePoolFile(f, true);
  return SetStatus(s);
}

// Marks blocks in three passes: those on the free chain, those on the chains of the records'
// picture fields, then a search for blocks neither pass reached. The first finding ends the check
// and is the answer.
int16_t CheckBlobFile(int h) {
  TZemTable* tp = Relation(h);
  if (!tp) return 0;
  TZemTable& t = *tp;
  std::vector<int> fields;
  for (int n = 1; n <= t.fieldCount; ++n)
    if (t.Field(n).TypeCode() == kFieldPicture && t.Field(n).Stored()) fields.push_back(n);
  if (fields.empty() || !t.blobFile) return 0;
  if (!NetLockRead(h)) return -kNetLockingError;
  int16_t result = 0;
  int32_t next = 0, last = 0;
  const int64_t size = PoolFileSize64(*t.blobFile);
  // Block 0 counts towards the size, so last 3 with 512-byte blocks needs at least 2048 bytes. The
  // test also bounds last by the file's real size before the state table is allocated from it.
  if (ReadHeaderOf(t, next, last) != 0 || last < 0 || next < 1 ||
      int64_t(next) > int64_t(last) + 1 || (int64_t(last) + 1) * BlockSizeOf(t) > size) {
    NetUnlockRead(h);
    return -1;
  }
  enum : uint8_t { kUnused, kFree, kOwned };
  std::vector<uint8_t> state(size_t(last) + 1, kUnused);
  std::vector<uint8_t> buf(size_t(BlockSizeOf(t)));
  // The walk ends when a link leaves 1..last, as the link of the last free block normally does by
  // naming last + 1.
  for (int32_t b = next; result == 0 && b >= 1 && b <= last;) {
    if (state[size_t(b)] == kFree) {
      result = -2;
    } else if (ReadBlock(t, b, buf.data()) != 0) {
      result = -1;
    } else {
      state[size_t(b)] = kFree;
      b = LoadI32(buf.data());
    }
  }
  int32_t records = 0;
  if (result == 0 && StoredRecordCount(t, records) != 0) result = -1;
  t.recordBuffer.resize(size_t(t.recordLength));
  std::vector<int32_t> blocks;
  for (int32_t r = 1; result == 0 && r <= records; ++r) {
    int64_t offset = RecordOffset(t, r);
    if (offset > INT32_MAX || ReadPoolBlock(*t.tableFile, int32_t(offset), uint16_t(t.recordLength),
                                            uint32_t(t.fileKey), t.recordBuffer.data()) != 0) {
      result = -1;
      break;
    }
    for (int n : fields) {
      int32_t b = FieldBlock(t, n);
      if (b == 0) continue;
      // A block that cannot be read also gives -3, because CollectChain answers the same for that
      // as for a bad chain.
      if (!CollectChain(t, b, last, blocks)) {
        result = -3;
        break;
      }
      for (int32_t x : blocks) {
        if (state[size_t(x)] == kFree) result = -4;
        // CollectChain has already ruled out a repeat within this chain, so the block was claimed
        // by another field or record.
        if (state[size_t(x)] == kOwned) result = -5;
        if (result != 0) break;
        state[size_t(x)] = kOwned;
      }
      if (result != 0) break;
    }
  }
  // Reached with result 0 only when no fault was found, so 1 means nothing worse than blocks that
  // are lost to use.
  for (int32_t b = 1; result == 0 && b <= last; ++b)
    if (state[size_t(b)] == kUnused) result = 1;
  NetUnlockRead(h);
  // The answer is in the return value; the status the block reads left behind is cleared.
  SetStatus(0);
  return result;
}

}  // namespace zem
