/*
 * Stores memo texts as chains of 256-byte blocks and turns them back into line lists. Functions
 * taking a handle look up the table, and those that walk or build a chain take region lock 2
 * first; helpers taking TZemTable& then do the block, header and free-chain work. WriteMemo
 * completes the new chain before it gives up the old one, so a failed write leaves the field its
 * old text. Results go through one status in the storage context, which each block transfer
 * overwrites. Chunked reading and writing also keep their lists there, in the order Begin, Chunk,
 * End.
 */
#include "engine/storage/memo_files.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/lowfiles.h"
#include "engine/base/uppercas.h"
#include "engine/storage/fields.h"
#include "engine/storage/journal.h"
#include "engine/storage/netlock.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

// Also the answer for a handle without a table or a table without a memo file object, so it does
// not prove damage on disk.
constexpr int16_t kStatusDamaged = 1;
constexpr int16_t kStatusFull = -1;
constexpr int16_t kMemoWriteError = 33;  // "Fehler beim Schreiben des Memos"
constexpr uint8_t kEndMark = 0x1A;
constexpr int kReadLineLimit = 80;  // a longer line is cut (kind 2) when read
constexpr int kWrapColumn = 70;     // block-wise writing wraps after this

MemoState& State() {
  return StorageCtx().memo;
}

int16_t SetStatus(int16_t s) {
  State().status = s;
  return s;
}

// Region lock 2 for the duration of a change (or a read) of the memo file.
// When it cannot be had, the memo file is not touched and the status is the
// lock error.
class TMemoRegionLock {
 public:
  // bump is true where the file is changed and false where it is read. The constructor can fail,
  // so callers test Held() before they touch a block.
  TMemoRegionLock(int h, bool bump) : region_(h, 2) {
    region_.Bump(bump);
    if (!region_.Held()) SetStatus(kNetLockingError);
  }
  bool Held() const { return region_.Held(); }

 private:
  NetFileRegion region_;
};

// Two-byte links are unsigned and reach block 65535. Four-byte links are signed, so a damaged one
// may come out negative; the range checks on block numbers catch that.
int32_t LoadLink(const uint8_t* p, int width) {
  return width == 4 ? LoadI32(p) : int32_t(LoadU16(p));
}

// A 2-byte link keeps the low 16 bits: 65536 is stored as 0, which ReadHeaderOf turns back.
void StoreLink(uint8_t* p, int width, int32_t v) {
  if (width == 4)
    StoreU32(p, uint32_t(v));
  else
    StoreU16(p, uint16_t(v));
}

// Either byte ends a text, so the writing code drops both from the characters it stores.
bool IsEndByte(uint8_t c) {
  return c == kEndMark || c == 0;
}

// Sets the status on success too, so an earlier failure is lost unless the caller kept it.
int16_t ReadBlock(TZemTable& t, int32_t b, uint8_t* buffer) {
  if (!t.memoFile) return SetStatus(kStatusDamaged);
  return SetStatus(MemoBlockIO(*t.memoFile, b, buffer, false, t.fileKey));
}

int16_t WriteBlock(TZemTable& t, int32_t b, uint8_t* buffer) {
  if (!t.memoFile) return SetStatus(kStatusDamaged);
  return SetStatus(MemoBlockIO(*t.memoFile, b, buffer, true, t.fileKey));
}

// On a failure next and last are both 0, which CheckChainHeaderForChange would refuse.
int16_t ReadHeaderOf(TZemTable& t, int32_t& next, int32_t& last) {
  uint8_t buf[kMemoBlockSize];
  next = last = 0;
  if (ReadBlock(t, 0, buf) != 0) return State().status;
  int width = MemoLinkSizeOf(t);
  next = LoadLink(buf, width);
  last = LoadLink(buf + width, width);
  if (width == 2 && next == 0) next = 65536;
  return SetStatus(0);
}

// Replaces the whole block; everything behind the two links becomes zero.
int16_t WriteHeaderOf(TZemTable& t, int32_t next, int32_t last) {
  uint8_t buf[kMemoBlockSize] = {};
  int width = MemoLinkSizeOf(t);
  StoreLink(buf, width, next);
  StoreLink(buf + width, width, last);
  return WriteBlock(t, 0, buf);
}

// From here on WriteMemo, FreeChainOf and MemoWriteBegin refuse the table, until OpenMemoFile
// judges the file again. Reading is still tried.
void MarkDamaged(TZemTable& t) {
  t.memoFileDamaged = 1;
  SetStatus(kStatusDamaged);
}

// Reads the header for a change of the file (CheckChainHeaderForChange).
int16_t ReadHeaderForChange(TZemTable& t, int32_t& next, int32_t& last, int64_t& fileSize) {
  fileSize = -1;
  if (ReadHeaderOf(t, next, last) != 0) return State().status;
  return SetStatus(CheckChainHeaderForChange(t, 1, next, last, fileSize));
}

// Writes buffer as block next (the free chain's head, or a new block at the
// end); its link becomes the block that the next allocation takes.
int16_t AllocMemoBlock(TZemTable& t, int32_t& next, int32_t& last, uint8_t* buffer) {
  // Since each block is written with the number of the next allocation as its link, consecutive
  // calls chain their blocks by themselves. next and last change in memory only; the caller writes
  // the header.
  int width = MemoLinkSizeOf(t);
  int32_t block = next, oldNext = next, oldLast = last;
  // next beyond last means the free chain is empty: with next 5 and last 4, block 5 is appended
  // with link 6, leaving next 6 and last 5. With next 2 and last 9, block 2 is reused.
  if (next > last) {
    if (width == 2 && last > 65534) return SetStatus(kStatusFull);
    // No block beyond the largest number: the counts stay within 32 bits.
    if (block < 1 || block > kMaxMemoBlock) return SetStatus(kStatusDamaged);
    last = int32_t(int64_t(last) + 1);
    next = int32_t(int64_t(next) + 1);
  } else {
    uint8_t head[kMemoBlockSize];
    if (block < 1) {
      MarkDamaged(t);
      return kStatusDamaged;
    }
    // The link of the free block must be read before the block is overwritten, as it leads to the
    // rest of the free chain. The same link is written back, so the free chain stays whole even if
    // the header is not updated afterwards.
    if (ReadBlock(t, block, head) != 0) return State().status;
    next = LoadLink(head, width);
  }
  StoreLink(buffer, width, next);
  if (WriteBlock(t, block, buffer) != 0) {
    next = oldNext;
    last = oldLast;
    return State().status;
  }
  return SetStatus(0);
}

// text[0] is the length byte. A single line without characters counts as empty whatever its line
// end; two empty lines do not.
bool IsEmptyText(const TLineNode* lines) {
  return !lines || (!lines->next && lines->text[0] == 0);
}

// Writes the lines as a new chain; the first block, or 0 for an empty text.
// On a failure the header stays as it was and blocks appended to the file are
// cut off again (never more: the file keeps at least the length it had); ok
// is false and the status says why.
int32_t WriteMemoChain(TZemTable& t, const TLineNode* lines, bool& ok) {
  ok = true;
  SetStatus(0);
  if (IsEmptyText(lines)) return 0;
  int32_t next = 0, last = 0;
  int64_t startSize = -1;
  if (ReadHeaderForChange(t, next, last, startSize) != 0) {
    ok = false;
    return 0;
  }
  // The first allocation takes next, so the new chain's number is known before anything is
  // written.
  int32_t first = next;
  int width = MemoLinkSizeOf(t);
  uint8_t buf[kMemoBlockSize];
  // Filling with end marks beforehand means that whatever the text leaves unused already ends it.
  std::memset(buf, kEndMark, sizeof buf);
  int pos = width;
  // A free chain that runs back into itself would hand out a block twice and
  // make the new chain loop.
  std::unordered_set<int32_t> taken;
  auto alloc = [&]() {
    if (!taken.insert(next).second) {
      MarkDamaged(t);
      return false;
    }
    return AllocMemoBlock(t, next, last, buf) == 0;
  };
  // Adds one byte and writes the block as soon as it is full, so between calls the buffer has room
  // for at least one more byte.
  auto put = [&](uint8_t c) {
    buf[pos++] = c;
    if (pos < kMemoBlockSize) return true;
    if (!alloc()) return false;
    std::memset(buf, kEndMark, sizeof buf);
    pos = width;
    return true;
  };
  for (const TLineNode* line = lines; line && ok; line = line->next) {
    ShortStr text(LineNodeText(line));
    if (t.version < 2) AnsiToOemStr(text);
    // An end byte inside a line would cut off the rest of the memo when read, so it is skipped.
    for (int i = 1; i <= text.len() && ok; ++i)
      if (!IsEndByte(text.at(i))) ok = put(text.at(i));
    if (ok && line->endKind == kLineEndHard) ok = put(0x0D);
    if (ok && line->endKind == kLineEndWrapped) ok = put(0x0A);
  }
  // The last block is written even when it holds no text. With 2-byte links a text of 254 bytes
  // fills one block exactly, and a second one with nothing but end marks follows; without it a
  // reader would run on along the link.
  if (ok) ok = alloc();
  // The header comes last: until it is written, the blocks taken still count as free or as lying
  // beyond the end.
  if (ok) ok = WriteHeaderOf(t, next, last) == 0;
  if (ok) return first;
  // A failure must not be reported as 0, and the cause is kept over the clean-up below.
  int16_t status = State().status != 0 ? State().status : kStatusDamaged;
  if (t.memoFile) {
    const int64_t size = PoolFileSize64(*t.memoFile);
    // Reused free blocks lie below startSize, so cutting back to it removes just the appended
    // ones.
    if (PoolStatus() == 0 && size > startSize) TruncatePoolFile(*t.memoFile, startSize);
  }
  SetStatus(status);
  return 0;
}

// Puts a whole chain in front of the free chain with two writes. With header next 10 and chain 3
// to 7, block 7 gets link 10 and next becomes 3. A chain may be released once only: a second time,
// its last block would link back to its own start.
void FreeChainOf(TZemTable& t, int32_t b) {
  if (!State().reuseBlocks) return;
  if (b < 1 || b > kMaxMemoBlock - 1 || t.memoFileDamaged) return;
  int32_t oldNext = 0, last = 0;
  int64_t size = 0;
  if (ReadHeaderForChange(t, oldNext, last, size) != 0) {
    MarkDamaged(t);
    return;
  }
  int width = MemoLinkSizeOf(t);
  std::unordered_set<int32_t> seen;
  uint8_t buf[kMemoBlockSize];
  int32_t block = b;
  for (;;) {
    // Leaving the file or meeting a block twice stops the walk before anything has been written.
    if (block < 1 || block > last || !seen.insert(block).second || ReadBlock(t, block, buf) != 0) {
      MarkDamaged(t);
      return;
    }
    // The last block is known by an end byte in its text part, not by its link, which holds
    // whatever block was next when the chain was written.
    if (std::any_of(buf + width, buf + kMemoBlockSize, IsEndByte)) break;
    block = LoadLink(buf, width);
  }
  // The last block is linked to the old head before the header names b; the other way round, a
  // failure in between would lose the old free chain.
  StoreLink(buf, width, oldNext);
  if (WriteBlock(t, block, buf) != 0 || WriteHeaderOf(t, b, last) != 0) MarkDamaged(t);
}

// Frees chain b, or leaves it to the commit of the transaction open on the
// table: the records the transaction may restore still point to it.
void FreeOrDefer(int h, TZemTable& t, int32_t b) {
  // File number 1 is the memo file, as in ChainBlockSize.
  if (b >= 1 && b < kMaxMemoBlock && DeferBlockRelease(h, 1, b)) return;
  FreeChainOf(t, b);
}

// Appends a line to a list through its end pointer.
void AddLine(TLineNode**& end, const ShortStr& text, uint8_t kind, bool fromOem) {
  ShortStr s(text);
  if (fromOem) OemToAnsiStr(s);
  TLineNode* node = AppendLineNode(*end, s.view(), kind);
  // Moving end on to the new node's link spares a walk through the list for each line.
  end = &node->next;
}

// Block 0 or less is an empty memo and succeeds without lines. On a failure the lines read so far
// stay in the list, and the caller frees them.
bool ReadChainOf(TZemTable& t, int32_t b, TLineNode*& lines) {
  SetStatus(0);
  if (b <= 0) return true;
  TLineNode** end = &lines;
  while (*end) end = &(*end)->next;
  bool fromOem = t.version < 2;
  int width = MemoLinkSizeOf(t);
  std::unordered_set<int32_t> seen;
  uint8_t buf[kMemoBlockSize];
  ShortStr line;
  bool done = false;
  while (!done) {
    if (!seen.insert(b).second) {
      MarkDamaged(t);
      break;
    }
    if (ReadBlock(t, b, buf) != 0) break;
    // Taken before the text is looked at; when an end byte follows, this link is not used.
    b = LoadLink(buf, width);
    for (int i = width; i < kMemoBlockSize; ++i) {
      uint8_t c = buf[i];
      if (IsEndByte(c)) {
        done = true;
        break;
      }
      if (c == 0x0A || c == 0x0D) {
        AddLine(end, line, c == 0x0D ? kLineEndHard : kLineEndWrapped, fromOem);
        line.clear();
        continue;
      }
      // The test comes before the character is added, so a line can reach 81: 100 characters
      // without a line end come back as lines of 81 and 19, joined by no line end.
      if (line.len() > kReadLineLimit) {
        AddLine(end, line, kLineEndNone, fromOem);
        line.clear();
      }
      line += char(c);
    }
  }
  // Also keeps the open line after a failed read. A text that stops right after a line end gets no
  // empty last line.
  if (!line.empty()) AddLine(end, line, kLineEndNone, fromOem);
  return State().status == 0;
}

// Must count as MemoReadChunk delivers: "ab" with a hard end and "cd" with none make 4 + 2 = 6.
int32_t TextSizeOf(const TLineNode* lines) {
  int32_t size = 0;
  for (const TLineNode* l = lines; l; l = l->next)
    size += l->text[0] + (l->endKind == kLineEndHard ? 2 : l->endKind == kLineEndWrapped ? 1 : 0);
  return size;
}

// Closes the open line. The blank's position belonged to that line, so it is reset as well.
void AddWriteLine(uint8_t kind) {
  MemoState& s = State();
  TLineNode** end = &s.writeList;
  while (*end) end = &(*end)->next;
  AppendLineNode(*end, s.writeLine.view(), kind);
  s.writeLine.clear();
  s.writeBlank = 0;
}

}  // namespace

// readLine points into readList and is not freed on its own.
MemoState::~MemoState() {
  FreeLineList(readList);
  FreeLineList(writeList);
}

int16_t MemoStatus() {
  return State().status;
}

ShortStr MemoFileNameOf(const TZemTable& t) {
  ShortStr name;
  MakeSiblingFileName(t.directory, t.fileName, ShortStr(".MMO"), name);
  return name;
}

// An explicit memoLinkSize of 2 or 4 wins; any other value leaves the choice to longMemoLinks.
int MemoLinkSizeOf(const TZemTable& t) {
  if (t.memoLinkSize == 2 || t.memoLinkSize == 4) return t.memoLinkSize;
  return t.longMemoLinks ? 4 : 2;
}

int16_t MemoBlockIO(TPoolFile& file, int32_t b, uint8_t* buffer, bool write, int32_t key) {
  if (b < 0 || b > kMaxMemoBlock) return 1;
  // The range check keeps this within 32 bits: 8388607 x 256 = 2147483392.
  int32_t offset = b * kMemoBlockSize;
  return write ? WritePoolBlock(file, offset, kMemoBlockSize, uint32_t(key), buffer)
               : ReadPoolBlock(file, offset, kMemoBlockSize, uint32_t(key), buffer);
}

int32_t ChainBlockSize(const TZemTable& t, uint8_t file) {
  if (file == 1) return kMemoBlockSize;
  return t.blobBlockSize > 0 ? t.blobBlockSize : 256;
}

int16_t CheckChainHeaderForChange(TZemTable& t, uint8_t file, int32_t next, int32_t last,
                                  int64_t& fileSize) {
  fileSize = -1;
  TPoolFile* f = file == 1 ? t.memoFile.get() : t.blobFile.get();
  if (!f) return kStatusDamaged;
  const int64_t size = PoolFileSize64(*f);
  if (PoolStatus() != 0) return PoolStatus();
  // Rounds down, so an incomplete block at the end of the file does not count.
  const int64_t blocks = size / ChainBlockSize(t, file);
  // A file of 2560 bytes has blocks 0 to 9: last may be at most 9, and next at most 10, the place
  // where a block would be appended.
  if (next < 1 || last < 0 || int64_t(last) + 1 > blocks || int64_t(next) > blocks) {
    (file == 1 ? t.memoFileDamaged : t.blobFileDamaged) = 1;
    return kStatusDamaged;
  }
  fileSize = size;
  return 0;
}

// Works on a file object of its own and closes it again; OpenMemoFile has to follow before the
// table can use the file.
int16_t CreateMemoFileOf(TZemTable& t) {
  TPoolFile f;
  // A mode whose low two bits are zero is replaced, because the header has to be written.
  uint8_t mode = (t.openMode & 3) ? t.openMode : kOpenReadWriteDenyNone;
  if (CreatePoolFile(f, MemoFileNameOf(t), mode) != 0) return SetStatus(PoolStatus());
  uint8_t buf[kMemoBlockSize] = {};
  int width = MemoLinkSizeOf(t);
  // Next 1 and last 0: no data block yet, and the first allocation appends block 1.
  StoreLink(buf, width, 1);
  int16_t s = MemoBlockIO(f, 0, buf, true, t.fileKey);
  ClosePoolFile(f, true);
  return SetStatus(s);
}

int16_t CreateMemoFile(int h) {
  TZemTable* t = Relation(h);
  return t ? CreateMemoFileOf(*t) : SetStatus(kStatusDamaged);
}

int16_t OpenMemoFile(int h) {
  TZemTable* t = Relation(h);
  if (!t) return SetStatus(kStatusDamaged);
  if (!t->memoFile) t->memoFile = std::make_shared<TPoolFile>();
  if (OpenPoolFile(*t->memoFile, MemoFileNameOf(*t), t->openMode) != 0)
    return SetStatus(PoolStatus());
  int32_t next = 0, last = 0;
  int64_t size = 0;
  // A header that cannot be read counts as damage too, not just one that contradicts the file
  // size.
  bool damaged = ReadHeaderForChange(*t, next, last, size) != 0;
  t->memoFileDamaged = damaged ? 1 : 0;
  // A damaged file stays open for reading, so the status is cleared; the flag and the answer tell
  // of the damage.
  SetStatus(0);
  return damaged ? 1 : 0;
}

// The file object stays with the table, and the next OpenMemoFile uses it again.
void CloseMemoFile(int h) {
  TZemTable* t = Relation(h);
  if (t && t->memoFile && t->memoFile->registered) ClosePoolFile(*t->memoFile, true);
}

int16_t ReadMemoHeader(int h, int32_t& next, int32_t& last) {
  TZemTable* t = Relation(h);
  if (!t) return SetStatus(kStatusDamaged);
  return ReadHeaderOf(*t, next, last);
}

// Takes no region lock and does not check the values; both are up to the caller.
int16_t WriteMemoHeader(int h, int32_t next, int32_t last) {
  TZemTable* t = Relation(h);
  if (!t) return SetStatus(kStatusDamaged);
  return WriteHeaderOf(*t, next, last);
}

bool ReadMemo(int h, int32_t b, TLineNode*& lines) {
  // Tested first because this number is no block: the RAM text needs neither a table nor the
  // region.
  if (b == kRamTextMemo) return SetStatus(RamTextToLineList(lines)) == 0;
  TZemTable* t = Relation(h);
  if (!t) return SetStatus(kStatusDamaged) == 0;
  TMemoRegionLock lock(h, false);
  if (!lock.Held()) return false;
  return ReadChainOf(*t, b, lines);
}

// "a", CR LF, LF, "b" gives "a" hard, an empty line hard, and "b" without an end. An empty text
// gives one empty line, which WriteMemoChain stores as block 0.
TLineNode* MemoLinesOf(std::string_view text) {
  TLineNode* list = nullptr;
  size_t start = 0;
  for (;;) {
    size_t end = text.find_first_of("\r\n", start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    // 600 characters become lines of 255, 255 and 90; exactly 255 stay whole.
    while (line.size() > 255) {
      AppendLineNode(list, line.substr(0, 255), kLineEndNone);
      line.remove_prefix(255);
    }
    if (end == std::string_view::npos) {
      AppendLineNode(list, line, kLineEndNone);
      return list;
    }
    AppendLineNode(list, line, kLineEndHard);
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

int16_t WriteMemo(int h, int n, int32_t& b, TLineNode*& lines) {
  // Frees the caller's lines on every way out, the refusals included.
  struct FreeOnExit {
    TLineNode*& l;
    ~FreeOnExit() { FreeLineList(l); }
  } freeLines{lines};
  if (b == kRamTextMemo) return SetStatus(SaveLinesToRamText(lines));
  TZemTable* t = Relation(h);
  if (!t) return SetStatus(kStatusDamaged);
  // Refuses before the lock is taken and leaves b and the field alone; the answer is not 0 even if
  // the status is.
  if (t->memoFileDamaged) return State().status != 0 ? State().status : SetStatus(kStatusDamaged);
  TMemoRegionLock lock(h, true);
  if (!lock.Held()) {
    // Nothing is written; the field keeps its chain.
    if (n != 0) PutMemoFieldBlock(*t, n, b);
    return State().status;
  }
  int32_t old = b;
  bool ok = false;
  int32_t first = WriteMemoChain(*t, lines, ok);
  // A full file takes the chains back that the table held until its files
  // were synced, and is written again.
  if (!ok && State().status == kStatusFull && ReleaseHeldBackChains(h))
    first = WriteMemoChain(*t, lines, ok);
  if (!ok) {
    // Kept before the field is restored and the error reported, so the answer is that of the
    // failed write.
    int16_t status = State().status;
    b = old;
    if (n != 0) PutMemoFieldBlock(*t, n, b);
    ReportEngineError(kMemoWriteError, MemoFileNameOf(*t));
    return SetStatus(status != 0 ? status : kStatusDamaged);
  }
  // Given up only now that the new chain and the header are written.
  if (old != 0) QueueChainRelease(h, 1, old);
  b = first;
  if (n != 0) PutMemoFieldBlock(*t, n, b);
  return State().status;
}

void FreeMemoChain(int h, int32_t b) {
  TZemTable* t = Relation(h);
  if (!t) return;
  TMemoRegionLock lock(h, true);
  // Without the region the chain is not freed, and just the status tells of it.
  if (lock.Held()) FreeOrDefer(h, *t, b);
}

void ReleaseMemoChain(int h, int32_t b) {
  TZemTable* t = Relation(h);
  if (!t) return;
  TMemoRegionLock lock(h, true);
  if (lock.Held()) FreeChainOf(*t, b);
}

int32_t MemoReadBegin(int h, int32_t b) {
  MemoReadEnd();
  MemoState& s = State();
  // Only a missing lock ends the read here. After other failures the lines that could be read are
  // delivered.
  if (!ReadMemo(h, b, s.readList) && s.status == kNetLockingError) {
    MemoReadEnd();
    return -kNetLockingError;
  }
  s.readLine = s.readList;
  s.readOffset = 0;
  return TextSizeOf(s.readList);
}

// readOffset runs through the characters and then the line end, so a chunk may stop anywhere: for
// "ab" with a hard end, a chunk of 3 delivers "ab" and CR, and the next begins with LF. Fewer than
// length bytes mean that the text is finished.
int32_t MemoReadChunk(int32_t length, char* buffer) {
  MemoState& s = State();
  int32_t delivered = 0;
  while (delivered < length && s.readLine) {
    std::string_view text = LineNodeText(s.readLine);
    std::string_view end = s.readLine->endKind == kLineEndHard      ? "\r\n"
                           : s.readLine->endKind == kLineEndWrapped ? " "
                                                                    : "";
    int32_t full = int32_t(text.size() + end.size());
    while (delivered < length && s.readOffset < full) {
      size_t i = size_t(s.readOffset++);
      buffer[delivered++] = i < text.size() ? text[i] : end[i - text.size()];
    }
    // Also steps over an empty line without an end, whose full length is 0; otherwise the outer
    // loop would not advance.
    if (s.readOffset >= full) {
      s.readLine = s.readLine->next;
      s.readOffset = 0;
    }
  }
  return delivered;
}

// The position is cleared with the list because it points into it. MemoReadBegin calls this first,
// so a read left open is dropped.
void MemoReadEnd() {
  MemoState& s = State();
  FreeLineList(s.readList);
  s.readLine = nullptr;
  s.readOffset = 0;
}

int16_t MemoWriteBegin(int h) {
  MemoState& s = State();
  FreeLineList(s.writeList);
  s.writeLine.clear();
  s.writeBlank = 0;
  // Stays false when Begin refuses: chunks then answer 0 and MemoWriteEnd hands back the old
  // block.
  s.writing = false;
  TZemTable* t = Relation(h);
  if (!t || t->memoFileDamaged) return -1;
  s.writing = true;
  return 0;
}

int32_t MemoWriteChunk(int32_t length, const char* text) {
  MemoState& s = State();
  if (!s.writing || length <= 0) return 0;
  for (int32_t i = 0; i < length; ++i) {
    uint8_t c = uint8_t(text[i]);
    // CR alone ends a line here, so CR LF gives one line end and a single LF is dropped.
    if (c == 0x0A || IsEndByte(c)) continue;
    if (c == 0x0D) {
      AddWriteLine(kLineEndHard);
      continue;
    }
    if (c == ' ') {
      // Blanks do not trigger the wrap, so a long run of them is cut here before it outgrows the
      // short string.
      if (s.writeLine.len() >= 253) AddWriteLine(kLineEndNone);
      s.writeLine += ' ';
      // The 1-based position of the last blank, where the line can be wrapped.
      s.writeBlank = s.writeLine.len();
      continue;
    }
    if (s.writeLine.len() > kWrapColumn) {
      // Copies are needed, as AddWriteLine clears both the line and the blank's position.
      ShortStr line = s.writeLine;
      int blank = s.writeBlank;
      if (blank > 0) {
        // The soft end replaces the blank, and reading delivers it as a blank again. With 71
        // characters and a blank at 66, a line of 65 is closed and the 5 behind the blank start
        // the next.
        s.writeLine.assign(line.view().substr(0, size_t(blank - 1)));
        AddWriteLine(kLineEndWrapped);
        s.writeLine.assign(line.view().substr(size_t(blank)));
      } else {
        // Without a blank the word itself is cut: 70 characters are closed with no line end, and
        // the 71st starts the next line.
        s.writeLine.assign(line.view().substr(0, kWrapColumn));
        AddWriteLine(kLineEndNone);
        s.writeLine.assign(line.view().substr(kWrapColumn));
      }
    }
    s.writeLine += char(c);
  }
  // No open line is carried into the next chunk. It is closed without a line end, so the text runs
  // on unbroken while the wrap count starts again.
  if (!s.writeLine.empty()) AddWriteLine(kLineEndNone);
  s.writeBlank = 0;
  return length;
}

int32_t MemoWriteEnd(int h, int32_t oldBlock) {
  MemoState& s = State();
  if (!s.writing) return oldBlock;
  s.writing = false;
  s.writeLine.clear();
  int32_t b = oldBlock;
  // Field number 0 leaves the record alone, so the caller must store the answer in the field. If
  // the write fails, b is still oldBlock.
  WriteMemo(h, 0, b, s.writeList);
  return b;
}

void MemoWriteAbort() {
  MemoState& s = State();
  FreeLineList(s.writeList);
  s.writeLine.clear();
  s.writeBlank = 0;
  s.writing = false;
}

// The text passes through memory: ReadMemo gives the source's region back before WriteMemo asks
// for the target's. A text read only in part is not copied.
int32_t CopyMemo(int source, int target, int32_t b) {
  SetStatus(0);
  TLineNode* lines = nullptr;
  if (!ReadMemo(source, b, lines)) {
    FreeLineList(lines);
    return 0;
  }
  // Starting from 0 tells WriteMemo that there is no old chain to give up.
  int32_t result = 0;
  WriteMemo(target, 0, result, lines);
  return result;
}

int16_t MemoAsOneLine(int h, int n, ShortStr& text) {
  text.clear();
  TZemTable* t = Relation(h);
  if (!t) return SetStatus(0);
  TMemoRegionLock lock(h, false);
  if (!lock.Held()) return State().status;
  SetStatus(0);
  int32_t b = MemoFieldBlock(*t, n);
  int width = MemoLinkSizeOf(*t);
  std::unordered_set<int32_t> seen;
  uint8_t buf[kMemoBlockSize];
  bool done = false;
  // A link out of range or back into the chain ends the text quietly; what was collected so far is
  // kept.
  while (!done && b >= 1 && b <= kMaxMemoBlock && seen.insert(b).second) {
    if (ReadBlock(*t, b, buf) != 0) break;
    b = LoadLink(buf, width);
    for (int i = width; i < kMemoBlockSize && !done; ++i) {
      uint8_t c = buf[i];
      if (IsEndByte(c)) {
        done = true;
      } else {
        text += char(c == 0x0A || c == 0x0D ? ' ' : c);
        // Stops the walk once the string is full: 252 characters and three dots make 255. A text
        // that fills the string exactly gets the dots too.
        if (text.len() == ShortStr::kMax) {
          text.setLen(252);
          text += std::string_view("...");
          done = true;
        }
      }
    }
  }
  // Converted once at the end, since the bytes were collected as stored.
  if (t->version < 2) OemToAnsiStr(text);
  return 0;
}

int16_t MemoTextSize(int h, int n, int32_t& size) {
  size = 0;
  TZemTable* t = Relation(h);
  if (!t) return SetStatus(0);
  TLineNode* lines = nullptr;
  if (!ReadMemo(h, MemoFieldBlock(*t, n), lines) && State().status == kNetLockingError) {
    FreeLineList(lines);
    return kNetLockingError;
  }
  size = TextSizeOf(lines);
  FreeLineList(lines);
  return 0;
}

// Answers 0, the number of an empty memo, when the field does not exist, is not stored, or lies
// beyond the record buffer.
int32_t MemoFieldBlock(const TZemTable& t, int n) {
  if (n < 1 || n > int(t.fields.size()) || !t.Field(n).Stored()) return 0;
  const TFieldDescriptor* f = t.Fields();
  int offset = FieldOffset(f, n), size = FieldValueSize(f, n);
  if (t.recordBuffer.size() < size_t(offset + size)) return 0;
  const uint8_t* p = t.recordBuffer.data() + offset;
  return size >= 4 ? LoadI32(p) : size >= 2 ? int32_t(LoadU16(p)) : 0;
}

// Changes the record buffer only; storing the record is up to the caller. Fields that
// MemoFieldBlock answers 0 for without reading are skipped without a status, and a 2-byte field
// keeps the low 16 bits.
void PutMemoFieldBlock(TZemTable& t, int n, int32_t b) {
  if (n < 1 || n > int(t.fields.size()) || !t.Field(n).Stored()) return;
  const TFieldDescriptor* f = t.Fields();
  int offset = FieldOffset(f, n), size = FieldValueSize(f, n);
  if (t.recordBuffer.size() < size_t(offset + size)) return;
  uint8_t* p = t.recordBuffer.data() + offset;
  if (size >= 4)
    StoreU32(p, uint32_t(b));
  else if (size >= 2)
    StoreU16(p, uint16_t(b));
}

}  // namespace zem
