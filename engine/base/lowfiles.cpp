/*
 * Runs block transfers on files whose descriptors come and go, with open files held in a circular
 * ring from most to least recently used. A file is first opened or created, which registers it.
 * Later accesses go through EnsurePoolFileOpen, which moves an open file to the front or reopens
 * it, closing the least recently used unpinned one when the budget is spent. Ring, budget,
 * counters and last status live in one state in the base context, so a later operation may
 * overwrite a status not yet read. A TPoolFile is linked by address and must not move or be freed
 * while it is open.
 */
#include "engine/base/lowfiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/base_context.h"
#include "engine/base/crypt.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

using platform::Os;

FilePoolState& Pool() {
  return BaseCtx().pool;
}

// Stores and returns the same value, so a caller can record its result in the return statement.
int16_t SetStatus(int status) {
  Pool().poolStatus = int16_t(status);
  return int16_t(status);
}

std::string NativeName(const TFileRec& rec) {
  return platform::NativeFileName(rec.name);
}

bool HasWriteAccess(uint8_t mode) {
  return (mode & 3) != 0;
}

// Mode 0x22 gives 2 and denies writing; 0x42 gives 4 and denies nothing. The mask drops bit 7, so
// 0xA0 also gives 2.
platform::FileShare ShareOf(uint8_t mode) {
  int share = (mode >> 4) & 7;
  return share == 1 || share == 2 ? platform::FileShare::kDenyWrite
                                  : platform::FileShare::kDenyNone;
}

// ---- the ring ----

void RingRemove(TPoolFile& f) {
  // A null next means the file is not in the ring; a lone file links to itself. Clearing both
  // links at the end makes a second removal harmless.
  FilePoolState& s = Pool();
  if (!f.next) return;
  if (f.next == &f) {
    s.poolRing = nullptr;
  } else {
    f.previous->next = f.next;
    f.next->previous = f.previous;
    if (s.poolRing == &f) s.poolRing = f.next;
  }
  f.next = f.previous = nullptr;
}

// Makes the file the most recently used one.
void RingPutFirst(TPoolFile& f) {
  // The new file goes between the last and the first, then becomes the head. The head's previous
  // link therefore leads to the least recently used file.
  FilePoolState& s = Pool();
  if (s.poolRing == &f && f.next != nullptr) return;  // first already
  RingRemove(f);
  if (!s.poolRing) {
    f.next = f.previous = &f;
  } else {
    TPoolFile* first = s.poolRing;
    f.next = first;
    f.previous = first->previous;
    first->previous->next = &f;
    first->previous = &f;
  }
  s.poolRing = &f;
}

// The least recently used file that may give its handle back.
TPoolFile* LeastRecentlyUsedUnpinned() {
  // Starts at the oldest file and walks toward the head, which is tested last. Null means the ring
  // is empty or all its files are pinned.
  TPoolFile* first = Pool().poolRing;
  if (!first) return nullptr;
  TPoolFile* f = first->previous;
  for (;;) {
    if (!f->pinned) return f;
    if (f == first) return nullptr;
    f = f->previous;
  }
}

// Closes the descriptor; the file stays registered. Answers the close status.
int CloseHandle(TPoolFile& f) {
  // The budget gets the handle back and the file leaves the ring even when the close reports an
  // error. The registered flag stays, which lets EnsurePoolFileOpen reopen the file later.
  int status = 0;
  if (f.open) {
    status = platform::CloseFile(f.file.handle);
    f.file.handle = -1;
    f.open = 0;
    Pool().handleBudget++;
    RingRemove(f);
  }
  return status;
}

// Clears the read-only attribute for a write open (see OpenPoolHandle).
int PrepareAttributes(const std::string& path, uint8_t mode) {
  // Answers 0 when the open may go on, otherwise the status to report in its place. Attributes
  // that cannot be read or changed stop only a write open; a read open goes on and reports its own
  // result.
  FilePoolState& s = Pool();
  // A link the open would refuse: its target's attributes are not ours to
  // change (the open answers as for a missing path).
  if (platform::UntrustedLink(path)) return 3;
  if (mode == kOpenReadDenyWriteKeepAttributes || (mode & 0x80)) return 0;
  bool writes = HasWriteAccess(mode);
  if (!writes && !s.keepReadOnlyWhenClosed) return 0;
  uint32_t attrs = 0;
  if (platform::GetFileAttributes(path, &attrs) != 0) {
    s.attributeStatus = -1;
    return writes ? -1 : 0;
  }
  s.attributeStatus = 0;
  if (!(attrs & platform::kAttrReadOnly)) return 0;
  if (platform::SetFileAttributes(path, attrs & ~platform::kAttrReadOnly) != 0) {
    s.attributeStatus = -1;
    // Only the owner may change the mode: a file we may write anyway (through
    // its group or other bits) is no failure.
    return writes && !platform::FileWritableForUs(path) ? 5 : 0;
  }
  return 0;
}

// The actual open of the descriptor with the file's mode.
int OpenPoolHandle(TPoolFile& f) {
  // Touches neither the budget nor the ring: each caller takes the handle from the budget and puts
  // the file first itself.
  std::string path = NativeName(f.file);
  int status = PrepareAttributes(path, f.openMode);
  if (status != 0) return SetStatus(status);
  platform::FileAccess access =
      HasWriteAccess(f.openMode) ? platform::FileAccess::kReadWrite : platform::FileAccess::kRead;
  int fd = -1;
  status = platform::OpenShared(path, access, ShareOf(f.openMode), false, false, &fd);
  if (status == 0) {
    f.file.handle = fd;
    f.open = 1;
  }
  return SetStatus(status);
}

// Closes the new file at once, so that a created file is then opened by the same path as an
// existing one.
int CreateEmpty(TPoolFile& f) {
  std::string path = NativeName(f.file);
  int fd = -1;
  int status = platform::OpenShared(path, platform::FileAccess::kReadWrite, ShareOf(f.openMode),
                                    true, true, &fd);
  if (status == 0) status = platform::CloseFile(fd);
  return SetStatus(status);
}

// Registers the file only after a successful open. On failure it stays out of the ring and later
// block calls are refused.
int16_t OpenOrCreate(TPoolFile& f, const ShortStr& name, uint8_t mode, bool create) {
  FilePoolState& s = Pool();
  if (f.registered) ClosePoolFile(f, false);  // a reused block must not stay in the ring
  // Makes sure the budget is at least 1 before the open, so taking one handle below cannot push it
  // under zero.
  if (!FreePoolHandles(1)) return SetStatus(4);
  AssignFileName(f.file, name);
  f.openMode = mode;
  f.pinned = 0;
  f.unsynced = 0;
  f.syncAtClose = 0;
  auto attempt = [&] {
    if (create && CreateEmpty(f) != 0) return int(s.poolStatus);
    return OpenPoolHandle(f);
  };
  int status = attempt();
  bool retried = false;
  // Status 4 despite a positive budget is taken to mean that the system grants fewer handles than
  // counted. The budget is cleared, up to six old files are closed, and the open is tried once
  // more. With ten unpinned files open, six close and this one opens, leaving five open and a
  // budget of 0. The retried flag keeps the budget from being lowered again.
  if (status == 4 && s.handleBudget > 0) {
    s.handleBudget = 0;
    FreePoolHandles(6);
    status = attempt();
    s.handleBudget = 0;
    retried = true;
  }
  if (status != 0) return SetStatus(status);
  if (!retried) s.handleBudget--;
  RingPutFirst(f);
  s.registeredPoolFiles++;
  f.registered = 1;
  return SetStatus(0);
}

// A failed block transfer closes the file so that it reopens on the next
// access; a pinned file keeps its descriptor (and its locks).
int16_t FailTransfer(TPoolFile& f, int status) {
  if (!f.pinned) CloseHandle(f);
  return SetStatus(status);
}

// A short read counts as a failure, so a block reaching past the end of the file is refused even
// if some of its bytes arrived.
bool ReadExactly(int fd, void* buffer, size_t count, off_t offset) {
  return platform::PreadFull(fd, buffer, count, offset) == ssize_t(count);
}

bool WriteExactly(int fd, const void* data, size_t count, off_t offset) {
  return platform::PwriteFull(fd, data, count, offset) == ssize_t(count);
}

}  // namespace

void InitFilePool(FilePoolState& s) {
  // The pool keeps at most this many files open at once and counts the budget
  // itself; the system is not asked for more handles, since a Linux process
  // may hold far more than the pool ever uses.
  s.handleBudget = kUsableFileHandles - kFileHandleReserve;
  s.poolRing = nullptr;
  s.registeredPoolFiles = 0;
  s.poolStatus = 0;
  s.attributeStatus = 0;
}

int16_t PoolStatus() {
  return Pool().poolStatus;
}

int16_t OpenPoolFile(TPoolFile& f, const ShortStr& name, uint8_t openMode) {
  return OpenOrCreate(f, name, openMode, false);
}

int16_t CreatePoolFile(TPoolFile& f, const ShortStr& name, uint8_t openMode) {
  return OpenOrCreate(f, name, openMode, true);
}

int16_t ClosePoolFile(TPoolFile& f, bool setReadOnly) {
  FilePoolState& s = Pool();
  // The sync has to come before the flags are cleared: it goes through EnsurePoolFileOpen, which
  // refuses an unregistered file, and it reopens one whose handle was given away.
  const bool synced = !(f.registered && f.syncAtClose && f.unsynced) || SyncPoolFile(f) == 0;
  f.syncAtClose = 0;
  if (f.registered) {
    f.registered = 0;
    s.registeredPoolFiles--;
  }
  f.pinned = 0;
  int status = CloseHandle(f);
  // A failed sync is reported as a write error, unless the close already has an error of its own.
  if (status == 0 && !synced) status = 3;
  SetStatus(status);
  // Done only after a good close. A failure to set the attribute is not reported.
  if (setReadOnly && status == 0 && s.keepReadOnlyWhenClosed) {
    uint32_t attrs = 0;
    std::string path = NativeName(f.file);
    if (platform::GetFileAttributes(path, &attrs) == 0)
      platform::SetFileAttributes(path, attrs | platform::kAttrReadOnly);
    SetStatus(0);
  }
  return s.poolStatus;
}

int16_t EnsurePoolFileOpen(TPoolFile& f) {
  FilePoolState& s = Pool();
  if (f.open) {
    RingPutFirst(f);
    return SetStatus(0);
  }
  if (!f.registered) return SetStatus(6);  // never opened, or closed: no handle to give
  if (s.handleBudget > 0) {
    // The handle is taken before the open and given back if the open fails for a reason other than
    // a lack of handles.
    s.handleBudget--;
    int status = OpenPoolHandle(f);
    if (status == 0) {
      RingPutFirst(f);
      return SetStatus(0);
    }
    if (status != 4) {
      s.handleBudget++;
      return SetStatus(status);
    }
    s.handleBudget = 0;
  }
  // Reached with a spent budget or after status 4. This file is not open and so not in the ring,
  // so it cannot be picked as its own victim.
  TPoolFile* victim = LeastRecentlyUsedUnpinned();
  if (!victim) throw EFileQueueEmpty();
  CloseHandle(*victim);
  s.handleBudget = 0;  // the victim's handle goes to this file
  int status = OpenPoolHandle(f);
  if (status == 0) RingPutFirst(f);
  return SetStatus(status);
}

// Each close raises the budget by one and takes a file out of the ring, so the loop ends. Files
// closed here stay registered and reopen on their next access.
bool FreePoolHandles(int16_t n) {
  FilePoolState& s = Pool();
  while (s.handleBudget < n) {
    TPoolFile* victim = LeastRecentlyUsedUnpinned();
    if (!victim) return false;
    CloseHandle(*victim);
  }
  return true;
}

// Deciphers in place once the whole block has arrived. After a failure the buffer may hold part of
// the block, still enciphered.
int16_t ReadPoolBlock(TPoolFile& f, int32_t offset, uint16_t count, uint32_t key, void* buffer) {
  if (EnsurePoolFileOpen(f) != 0) return SetStatus(2);
  Pool().reads++;
  if (offset < 0 || !ReadExactly(f.file.handle, buffer, count, offset)) return FailTransfer(f, 2);
  if (key != 0) DecipherFileBlock(buffer, count, key);
  return SetStatus(0);
}

int16_t WritePoolBlock(TPoolFile& f, int32_t offset, uint16_t count, uint32_t key,
                       const void* data) {
  // The guard is asked before the handle is secured, since a guard that uses the pool may cost
  // this file its descriptor.
  if (f.guard && count > 0 && f.guard(f.guardContext, f, offset, count) != 0) return SetStatus(3);
  if (EnsurePoolFileOpen(f) != 0) return SetStatus(3);
  const void* out = data;
  // Enciphering works in place, so it is done on a copy and the caller's data stays plain.
  std::unique_ptr<uint8_t[]> copy;
  if (key != 0 && count > 0) {
    copy = std::make_unique<uint8_t[]>(count);
    std::memcpy(copy.get(), data, count);
    EncipherFileBlock(copy.get(), count, key);
    out = copy.get();
  }
  Pool().writes++;
  // Set before the write, because a failed one may already have changed some bytes.
  f.unsynced = 1;
  if (offset < 0 || !WriteExactly(f.file.handle, out, count, offset)) return FailTransfer(f, 3);
  return SetStatus(0);
}

int16_t WritePoolBlockIfChanged(TPoolFile& f, int32_t offset, uint16_t count, const void* data) {
  // The limit matches the size of the comparison buffer below.
  if (count > 1024 || offset < 0) return SetStatus(3);
  if (EnsurePoolFileOpen(f) != 0) return SetStatus(3);
  struct stat st;
  if (Os().Fstat(f.file.handle, &st) != 0) return FailTransfer(f, 3);
  // The sum is formed in 64 bits and cannot overflow. In a file of 100 bytes, 8 bytes at offset 96
  // would end at 104, so they are written without a comparison.
  if (st.st_size >= int64_t(offset) + count) {
    uint8_t old[1024];
    if (!ReadExactly(f.file.handle, old, count, offset)) return FailTransfer(f, 3);
    if (std::memcmp(old, data, count) == 0) return SetStatus(0);
  }
  // Asked only once a real change is certain, so unchanged blocks do not reach the guard. The
  // guard may have used up this file's handle, hence the second check that it is open.
  if (f.guard && count > 0) {
    if (f.guard(f.guardContext, f, offset, count) != 0) return SetStatus(3);
    if (EnsurePoolFileOpen(f) != 0) return SetStatus(3);
  }
  Pool().writes++;
  f.unsynced = 1;
  if (!WriteExactly(f.file.handle, data, count, offset)) return FailTransfer(f, 3);
  return SetStatus(0);
}

// Sizes beyond 32 bits are capped rather than wrapped to a negative number.
int32_t PoolFileSize(TPoolFile& f) {
  const int64_t size = PoolFileSize64(f);
  return size > INT32_MAX ? INT32_MAX : int32_t(size);
}

// 0 is the answer both for an empty file and for a failure; PoolStatus tells them apart.
int64_t PoolFileSize64(TPoolFile& f) {
  if (EnsurePoolFileOpen(f) != 0) return 0;
  Pool().reads++;
  struct stat st;
  if (Os().Fstat(f.file.handle, &st) != 0) {
    SetStatus(platform::StatusFromErrno(errno));
    return 0;
  }
  SetStatus(0);
  return int64_t(st.st_size);
}

// Has no key, so the bytes arrive just as they are on disk.
int16_t ReadPoolBlockAt(TPoolFile& f, int64_t offset, uint16_t count, void* buffer) {
  if (EnsurePoolFileOpen(f) != 0) return SetStatus(2);
  Pool().reads++;
  if (offset < 0 || !ReadExactly(f.file.handle, buffer, count, off_t(offset)))
    return FailTransfer(f, 2);
  return SetStatus(0);
}

uint64_t PoolWriteCount() {
  return Pool().writes;
}

uint64_t PoolReadCount() {
  return Pool().reads;
}

// Only ever shortens: an offset that is negative or not below the size leaves the file alone and
// answers 0. The write count rises in these cases too.
int16_t TruncatePoolFile(TPoolFile& f, int64_t offset) {
  Pool().writes++;
  const int64_t size = PoolFileSize64(f);
  if (PoolStatus() != 0) return PoolStatus();
  if (offset >= 0 && offset < size) {
    f.unsynced = 1;
    if (Os().Ftruncate(f.file.handle, off_t(offset)) != 0)
      return SetStatus(platform::StatusFromErrno(errno));
  }
  return SetStatus(0);
}

// After a failure unsynced stays set, so a later sync or a close with syncAtClose tries again.
int16_t SyncPoolFile(TPoolFile& f) {
  if (EnsurePoolFileOpen(f) != 0 || Os().Fdatasync(f.file.handle) != 0) return 3;
  f.unsynced = 0;
  return 0;
}

// The name stays in the record after the close, which is what the deletion works from. The close
// status is dropped; the result of the unlink decides.
int16_t ErasePoolFile(TPoolFile& f) {
  ClosePoolFile(f, false);
  std::string path = NativeName(f.file);
  uint32_t attrs = 0;
  if (platform::GetFileAttributes(path, &attrs) == 0 && (attrs & platform::kAttrReadOnly))
    platform::SetFileAttributes(path, attrs & ~platform::kAttrReadOnly);
  if (Os().Unlink(path) != 0) return SetStatus(platform::StatusFromErrno(errno, path));
  return SetStatus(0);
}

// Pins are counted, so each one needs its own UnpinPoolFile. The count rises only after the file
// is open.
int16_t PinPoolFile(TPoolFile& f) {
  if (EnsurePoolFileOpen(f) != 0) return PoolStatus();
  f.pinned++;
  return 0;
}

void UnpinPoolFile(TPoolFile& f) {
  // The test keeps an extra unpin from wrapping the unsigned count round to 65535.
  if (f.pinned) f.pinned--;
}

// The number is good only until the pool closes the handle. Pin the file first if other pool calls
// come between.
int PoolFileDescriptor(TPoolFile& f) {
  return EnsurePoolFileOpen(f) == 0 ? f.file.handle : -1;
}

// Forgets the descriptor without closing it, so an open file must be closed first, as OpenOrCreate
// does.
void AssignFileName(TFileRec& rec, const ShortStr& name) {
  size_t n = size_t(name.len()) < sizeof rec.name - 1 ? size_t(name.len()) : sizeof rec.name - 1;
  std::memcpy(rec.name, name.data(), n);
  rec.name[n] = 0;
  rec.handle = -1;
  rec.recSize = 1;
  rec.isText = 0;
}

void AssignTextFileName(TFileRec& rec, const ShortStr& name) {
  AssignFileName(rec, name);
  rec.isText = 1;
}

// 0 may mean no attributes or a failure; the attribute status tells which, and the pool status is
// left alone.
uint32_t GetFileRecAttributes(const TFileRec& rec) {
  uint32_t attrs = 0;
  Pool().attributeStatus = platform::GetFileAttributes(NativeName(rec), &attrs) == 0 ? 0 : -1;
  return attrs;
}

void SetFileRecAttributes(const TFileRec& rec, uint32_t attributes) {
  Pool().attributeStatus = platform::SetFileAttributes(NativeName(rec), attributes) == 0 ? 0 : -1;
}

// Works on descriptors of its own, outside the ring and the budget.
int16_t CopyFileKeepDate(const ShortStr& source, const ShortStr& target) {
  std::string from = platform::NativeFileName(source.view());
  std::string to = platform::NativeFileName(target.view());
  int in = -1, out = -1;
  int status = platform::OpenShared(from, platform::FileAccess::kRead,
                                    platform::FileShare::kDenyNone, false, false, &in);
  if (status != 0) return int16_t(status);
  // Emptying the target would destroy a source that is the same file.
  struct stat a, b;
  // Comparing device and inode also finds the same file under another spelling or through a link.
  // If the target cannot be examined, for instance because it does not exist yet, the copy goes
  // ahead.
  if (Os().Fstat(in, &a) == 0 && Os().Stat(to, &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    platform::CloseFile(in);
    return 5;
  }
  status = platform::OpenShared(to, platform::FileAccess::kReadWrite,
                                platform::FileShare::kDenyNone, true, true, &out);
  if (status == 0) {
    std::vector<char> block(32767);
    off_t pos = 0;
    for (;;) {
      // A source of 40000 bytes is read as 32767, then 7233, then 0, which ends the loop.
      ssize_t n = platform::PreadFull(in, block.data(), block.size(), pos);
      if (n < 0) {
        status = platform::StatusFromErrno(errno);
        break;
      }
      if (n == 0) break;
      if (platform::PwriteFull(out, block.data(), size_t(n), pos) < 0) {
        status = platform::StatusFromErrno(errno);
        break;
      }
      pos += n;
    }
  }
  struct stat st;
  bool haveTimes = status == 0 && Os().Fstat(in, &st) == 0;
  platform::CloseFile(in);
  if (out >= 0) {
    int closed = platform::CloseFile(out);
    if (status == 0) status = closed;
  }
  // The times are set after the target is closed, since writing would renew its modification time.
  // A failure here does not change the answer.
  if (haveTimes && status == 0) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    Os().SetTimes(to, times);
  }
  return int16_t(status);
}

}  // namespace zem
