/*
 * Routes file calls through one replaceable object, and supplies both the real system calls and a
 * double that fails or undoes them. Os() looks the object up afresh each time, so a replacement
 * counts from the next call on. In the double, the calls that can be made to fail ask Fails before
 * the real call; they reach the base class by qualified name, so the double's own inner work is
 * neither counted nor failed. Descriptors map to paths and paths to undo logs, which is how a
 * write, a later sync and DropUnsyncedWrites find the same record.
 */
#include "platform/osfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zem::platform {

namespace {

OsFiles& RealFiles() {
  static OsFiles real;
  return real;
}

// Answers a reference to the pointer itself, so that SetOsFiles can assign through it. Null stands
// for the real calls.
OsFiles*& Current() {
  static OsFiles* current = nullptr;
  return current;
}

// Repeats the whole call while a signal interrupts it, so f must be harmless to run again. Any
// other failure goes back with errno untouched.
template <typename F>
auto RetryOnInterrupt(F f) {
  for (;;) {
    auto r = f();
    if (!(r < 0 && errno == EINTR)) return r;
  }
}

}  // namespace

OsFiles& Os() {
  return Current() ? *Current() : RealFiles();
}

OsFiles* SetOsFiles(OsFiles* files) {
  OsFiles* previous = Current();
  Current() = files;
  return previous;
}

// Goes on after a short read: with n = 100 and 60 bytes got, the next round asks for 40 at offset
// + 60. A result below n means the file ended there; after an error the buffer may already hold a
// part.
ssize_t PreadFull(int fd, void* buf, size_t n, off_t offset) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t got = Os().Pread(fd, p + done, n - done, offset + off_t(done));
    if (got < 0) return -1;
    if (got == 0) break;  // the end of the file
    done += size_t(got);
  }
  return ssize_t(done);
}

// On failure the bytes of earlier rounds may already be in the file; the caller learns only -1,
// not how many.
ssize_t PwriteFull(int fd, const void* buf, size_t n, off_t offset) {
  auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t put = Os().Pwrite(fd, p + done, n - done, offset + off_t(done));
    if (put < 0) return -1;
    // Without this a write that takes nothing would keep the loop running for ever.
    if (put == 0) {
      errno = EIO;
      return -1;
    }
    done += size_t(put);
  }
  return ssize_t(done);
}

// O_CLOEXEC is added to the caller's flags, so programs started by this process do not inherit the
// descriptor.
int OsFiles::Open(const std::string& path, int flags, mode_t mode) {
  return RetryOnInterrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}
// Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit a
// file another thread has just opened under the same number.
int OsFiles::Close(int fd) {
  return ::close(fd);
}
ssize_t OsFiles::Pread(int fd, void* buf, size_t n, off_t offset) {
  return RetryOnInterrupt([&] { return ::pread(fd, buf, n, offset); });
}
ssize_t OsFiles::Pwrite(int fd, const void* buf, size_t n, off_t offset) {
  return RetryOnInterrupt([&] { return ::pwrite(fd, buf, n, offset); });
}
int OsFiles::Fsync(int fd) {
  return RetryOnInterrupt([&] { return ::fsync(fd); });
}
int OsFiles::Fdatasync(int fd) {
  return RetryOnInterrupt([&] { return ::fdatasync(fd); });
}
int OsFiles::Ftruncate(int fd, off_t size) {
  return RetryOnInterrupt([&] { return ::ftruncate(fd, size); });
}
int OsFiles::Fstat(int fd, struct stat* st) {
  return ::fstat(fd, st);
}
int OsFiles::Stat(const std::string& path, struct stat* st) {
  return ::stat(path.c_str(), st);
}
int OsFiles::Lstat(const std::string& path, struct stat* st) {
  return ::lstat(path.c_str(), st);
}
int OsFiles::Statvfs(const std::string& path, struct statvfs* st) {
  return RetryOnInterrupt([&] { return ::statvfs(path.c_str(), st); });
}
int OsFiles::Chmod(const std::string& path, mode_t mode) {
  return ::chmod(path.c_str(), mode);
}
int OsFiles::Fchmod(int fd, mode_t mode) {
  return ::fchmod(fd, mode);
}
int OsFiles::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}
int OsFiles::RenameNoReplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}
int OsFiles::Unlink(const std::string& path) {
  return ::unlink(path.c_str());
}
int OsFiles::Mkdir(const std::string& path, mode_t mode) {
  return ::mkdir(path.c_str(), mode);
}
int OsFiles::Rmdir(const std::string& path) {
  return ::rmdir(path.c_str());
}
int OsFiles::Chdir(const std::string& path) {
  return ::chdir(path.c_str());
}
int OsFiles::ShmOpen(const std::string& name, int flags, mode_t mode) {
  return RetryOnInterrupt([&] { return ::shm_open(name.c_str(), flags | O_CLOEXEC, mode); });
}
int OsFiles::ShmUnlink(const std::string& name) {
  return ::shm_unlink(name.c_str());
}
int OsFiles::Fallocate(int fd, off_t offset, off_t length) {
  // The system call itself: a file system without it fails (EOPNOTSUPP)
  // rather than have the C library write into the file in its stead.
  return RetryOnInterrupt([&] { return ::fallocate(fd, 0, offset, length); });
}
void* OsFiles::Mmap(size_t length, int protection, int flags, int fd, off_t offset) {
  return ::mmap(nullptr, length, protection, flags, fd, offset);
}
int OsFiles::Munmap(void* address, size_t length) {
  return ::munmap(address, length);
}
int OsFiles::Lock(int fd, int command, struct flock* lock) {
  return RetryOnInterrupt([&] { return ::fcntl(fd, command, lock); });
}
int OsFiles::SetTimes(const std::string& path, const struct timespec times[2]) {
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int OsFiles::Futimens(int fd, const struct timespec times[2]) {
  return ::futimens(fd, times);
}

bool OsFiles::BootId(uint8_t id[16]) {
  // Read once: it stays the same while the process runs.
  struct Known {
    bool ok = false;
    uint8_t bytes[16] = {};
  };
  // The lambda runs once, at the first call, and a failure is kept as well: later calls answer
  // false without trying again.
  static const Known known = [] {
    Known k;
    int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return k;
    char text[64] = {};
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    int digits = 0;
    // Takes lower-case hex digits and skips everything else, such as the dashes in the text;
    // stopping at 32 digits keeps the index within the 16 bytes.
    for (ssize_t i = 0; i < got && digits < 32; ++i) {
      char c = text[i];
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (v < 0) continue;
      // The first digit of a pair ends up in the high half: "3f" gives 0x03, then 0x03 << 4 | 0x0f
      // = 0x3f.
      k.bytes[digits / 2] = uint8_t(k.bytes[digits / 2] << 4 | v);
      ++digits;
    }
    k.ok = digits == 32;
    return k;
  }();
  for (int i = 0; i < 16; ++i) id[i] = known.bytes[i];
  return known.ok;
}

// ---- FaultyOsFiles ----

void FaultyOsFiles::FailNth(Kind kind, int n, int err) {
  // Turns the relative n into an absolute call number: after 5 calls of the kind, n = 2 stores 7.
  // An n below 1 means the next call, and a new plan for a kind replaces its old one.
  failAt_[kind] = calls_[kind] + (n < 1 ? 1 : n);
  failErr_[kind] = err;
}

void FaultyOsFiles::StopAt(int n) {
  stopAt_ = calls_[kAny] + (n < 1 ? 1 : n);
}

// The call counters and undo logs stay, so Calls() keeps counting and unsynced writes can still be
// dropped.
void FaultyOsFiles::ClearFaults() {
  for (int& f : failAt_) f = 0;
  stopAt_ = 0;
}

// Counts the call under its own kind and under kAny, even when it then fails. A stop takes
// precedence and stays in force until ClearFaults or a new StopAt, while a planned single failure
// is erased as it fires.
bool FaultyOsFiles::Fails(Kind kind) {
  int own = ++calls_[kind];
  int any = ++calls_[kAny];
  if (stopAt_ && any >= stopAt_) {
    errno = EIO;
    return true;
  }
  if (failAt_[kind] && own == failAt_[kind]) {
    failAt_[kind] = 0;
    errno = failErr_[kind];
    return true;
  }
  if (failAt_[kAny] && any == failAt_[kAny]) {
    failAt_[kAny] = 0;
    errno = failErr_[kAny];
    return true;
  }
  return false;
}

// Must run before the change, while the old bytes are still there. Descriptors without an entry in
// paths_ are passed over.
void FaultyOsFiles::RecordBefore(int fd, off_t offset, size_t n) {
  auto it = paths_.find(fd);
  if (it == paths_.end()) return;
  FileLog& log = logs_[it->second];
  log.path = it->second;
  struct stat st;
  if (OsFiles::Fstat(fd, &st) != 0) return;
  // Set by the first change after a sync only; later changes must not move the size to go back to.
  if (log.syncedSize < 0) log.syncedSize = st.st_size;
  if (offset >= st.st_size) return;  // nothing there yet: the size restores it
  size_t have = size_t(st.st_size - offset);
  // Only bytes that exist are saved: writing 50 bytes at 80 into a 100-byte file keeps the 20 from
  // 80 to 99, and cutting back to size 100 removes the rest.
  Undo u{offset, std::vector<char>(n < have ? n : have)};
  ssize_t got = OsFiles::Pread(fd, u.bytes.data(), u.bytes.size(), offset);
  if (got < 0) return;
  u.bytes.resize(size_t(got));
  log.undo.push_back(std::move(u));
}

void FaultyOsFiles::DropUnsyncedWrites() {
  for (auto& [path, log] : logs_) {
    int fd = OsFiles::Open(path, O_RDWR, 0);
    if (fd < 0) continue;
    // Newest first, because overlapping writes saved each other's results: if A became B and then
    // C, putting back B and then A ends at A.
    for (auto u = log.undo.rbegin(); u != log.undo.rend(); ++u)
      OsFiles::Pwrite(fd, u->bytes.data(), u->bytes.size(), u->offset);
    // Comes after the bytes, since putting back a cut-off tail may lengthen the file again; this
    // sets the exact old size.
    if (log.syncedSize >= 0) OsFiles::Ftruncate(fd, log.syncedSize);
    OsFiles::Close(fd);
  }
  logs_.clear();
  // BootId mixes this count in, so the id changes along with the lost writes.
  ++restarts_;
}

int FaultyOsFiles::Open(const std::string& path, int flags, mode_t mode) {
  if (Fails(kOpen)) return -1;
  if ((flags & O_TRUNC) && !logs_.count(path)) {
    // Emptying a file is a change too: keep its old contents.
    int probe = OsFiles::Open(path, O_RDONLY, 0);
    // RecordBefore finds the file through its descriptor, so the probe is entered in paths_ just
    // for that call. All this has to precede the real open, which empties the file.
    if (probe >= 0) {
      paths_[probe] = path;
      struct stat st;
      if (OsFiles::Fstat(probe, &st) == 0 && st.st_size > 0)
        RecordBefore(probe, 0, size_t(st.st_size));
      paths_.erase(probe);
      OsFiles::Close(probe);
    }
  }
  int fd = OsFiles::Open(path, flags, mode);
  if (fd >= 0) paths_[fd] = path;
  return fd;
}

int FaultyOsFiles::Close(int fd) {
  // The system may give the number to another file next, so the entry goes first. The log is kept
  // by path and outlives the descriptor: closing does not sync.
  paths_.erase(fd);
  if (Fails(kClose)) {
    OsFiles::Close(fd);  // the descriptor is gone either way, as on Linux
    return -1;
  }
  return OsFiles::Close(fd);
}

ssize_t FaultyOsFiles::Pread(int fd, void* buf, size_t n, off_t offset) {
  if (Fails(kPread)) return -1;
  return OsFiles::Pread(fd, buf, n, offset);
}

ssize_t FaultyOsFiles::Pwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (Fails(kPwrite)) return -1;
  // Comes after the planned failure, which changes nothing and needs no record, and before the
  // write that destroys the old bytes.
  RecordBefore(fd, offset, n);
  return OsFiles::Pwrite(fd, buf, n, offset);
}

int FaultyOsFiles::Fsync(int fd) {
  if (Fails(kFsync)) return -1;
  int r = OsFiles::Fsync(fd);
  auto it = paths_.find(fd);
  // The log belongs to the path, so a sync through one descriptor also settles writes made through
  // others of that path. A failed sync keeps it.
  if (r == 0 && it != paths_.end()) logs_.erase(it->second);
  return r;
}

int FaultyOsFiles::Fdatasync(int fd) {
  if (Fails(kFsync)) return -1;
  int r = OsFiles::Fdatasync(fd);
  auto it = paths_.find(fd);
  if (r == 0 && it != paths_.end()) logs_.erase(it->second);
  return r;
}

int FaultyOsFiles::Ftruncate(int fd, off_t size) {
  if (Fails(kFtruncate)) return -1;
  struct stat st;
  if (OsFiles::Fstat(fd, &st) == 0) {
    // Shrinking from 100 to 30 saves the 70 bytes from 30 on. Otherwise no bytes are lost, and the
    // call with length 0 just notes the old size.
    if (size < st.st_size)
      RecordBefore(fd, size, size_t(st.st_size - size));
    else
      RecordBefore(fd, st.st_size, 0);
  }
  return OsFiles::Ftruncate(fd, size);
}

int FaultyOsFiles::Rename(const std::string& from, const std::string& to) {
  if (Fails(kRename)) return -1;
  return OsFiles::Rename(from, to);
}

int FaultyOsFiles::RenameNoReplace(const std::string& from, const std::string& to) {
  // Shares the kRename count, so a planned N-th rename takes in both forms.
  if (Fails(kRename)) return -1;
  return OsFiles::RenameNoReplace(from, to);
}

int FaultyOsFiles::Unlink(const std::string& path) {
  if (Fails(kUnlink)) return -1;
  // Otherwise DropUnsyncedWrites could put the old bytes into a new file made under the same name.
  logs_.erase(path);
  return OsFiles::Unlink(path);
}

bool FaultyOsFiles::BootId(uint8_t id[16]) {
  if (!OsFiles::BootId(id)) return false;
  // XOR with a nonzero constant makes this byte differ from the machine's real id; the next byte
  // changes with the restarts.
  id[15] ^= 0x5A;
  id[14] ^= restarts_;
  return true;
}

int FaultyOsFiles::Lock(int fd, int command, struct flock* lock) {
  if (Fails(kLock)) return -1;
  return OsFiles::Lock(fd, command, lock);
}

int FaultyOsFiles::ShmOpen(const std::string& name, int flags, mode_t mode) {
  // The descriptor gets no entry in paths_, so writes to the segment are not recorded for undoing.
  if (Fails(kShmOpen)) return -1;
  return OsFiles::ShmOpen(name, flags, mode);
}

void* FaultyOsFiles::Mmap(size_t length, int protection, int flags, int fd, off_t offset) {
  // mmap reports failure by MAP_FAILED, not by null or -1; errno is already set by Fails.
  if (Fails(kMmap)) return MAP_FAILED;
  return OsFiles::Mmap(length, protection, flags, fd, offset);
}
int FaultyOsFiles::Fallocate(int fd, off_t offset, off_t length) {
  if (Fails(kFallocate)) return -1;
  return OsFiles::Fallocate(fd, offset, length);
}

}  // namespace zem::platform
