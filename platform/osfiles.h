// The one seam through which the engine reaches the operating system's file
// calls (open, close, pread, pwrite, fsync, ftruncate, fstat, stat, lstat,
// chmod, fchmod, rename, unlink, directories, byte-range locks, file times,
// shared memory segments and file mappings). Production code calls Os();
// tests install their own OsFiles to fail the N-th call or to drop writes
// that were never synced (FaultyOsFiles below does both).
//
// Every call answers like its system call: -1 (or a negative count) with errno
// set on failure.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zem::platform {

class OsFiles {
 public:
  virtual ~OsFiles() = default;
  virtual int Open(const std::string& path, int flags, mode_t mode);
  virtual int Close(int fd);
  virtual ssize_t Pread(int fd, void* buf, size_t n, off_t offset);
  virtual ssize_t Pwrite(int fd, const void* buf, size_t n, off_t offset);
  virtual int Fsync(int fd);
  // The data and the size, not the times (the data files' syncs).
  virtual int Fdatasync(int fd);
  virtual int Ftruncate(int fd, off_t size);
  virtual int Fstat(int fd, struct stat* st);
  virtual int Stat(const std::string& path, struct stat* st);
  // As Stat, but a symbolic link is described itself, not followed.
  virtual int Lstat(const std::string& path, struct stat* st);
  virtual int Statvfs(const std::string& path, struct statvfs* st);
  virtual int Chmod(const std::string& path, mode_t mode);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Rename(const std::string& from, const std::string& to);
  // As Rename, but fails with EEXIST instead of replacing an existing target
  // (renameat2 with RENAME_NOREPLACE).
  virtual int RenameNoReplace(const std::string& from, const std::string& to);
  virtual int Unlink(const std::string& path);
  virtual int Mkdir(const std::string& path, mode_t mode);
  virtual int Rmdir(const std::string& path);
  virtual int Chdir(const std::string& path);
  // fcntl with F_OFD_SETLK or F_OFD_GETLK.
  virtual int Lock(int fd, int command, struct flock* lock);
  // Sets access and modification times (nanosecond precision).
  virtual int SetTimes(const std::string& path, const struct timespec times[2]);
  // The same on an open file.
  virtual int Futimens(int fd, const struct timespec times[2]);
  // The 16 bytes that name the running boot of the machine (the kernel's
  // boot id): writes that were not synced can only be lost together with a
  // change of it. False when the system does not tell.
  virtual bool BootId(uint8_t id[16]);
  // A shared memory segment ("/name"): shm_open and shm_unlink.
  virtual int ShmOpen(const std::string& name, int flags, mode_t mode);
  virtual int ShmUnlink(const std::string& name);
  // Takes the storage of bytes offset..offset + length now, growing the file
  // to their end (fallocate, mode 0; EOPNOTSUPP where the file system cannot):
  // on a memory file system later touches of a mapping of them need no memory
  // that may be gone by then.
  virtual int Fallocate(int fd, off_t offset, off_t length);
  // mmap at an address the system chooses; MAP_FAILED with errno set on
  // failure.
  virtual void* Mmap(size_t length, int protection, int flags, int fd, off_t offset);
  virtual int Munmap(void* address, size_t length);
};

// The current seam (the real system calls unless a test replaced it).
OsFiles& Os();
// Installs a replacement (not owned; null restores the real calls) and
// answers the previous one.
OsFiles* SetOsFiles(OsFiles* files);

// Whole transfers through the seam, for the callers that need every byte.
// PreadFull reads until n bytes or the end of the file and answers the bytes
// read; PwriteFull writes all n bytes and answers n. Both answer -1 with errno
// set on failure; a write that makes no progress without naming an error
// fails with EIO.
ssize_t PreadFull(int fd, void* buf, size_t n, off_t offset);
ssize_t PwriteFull(int fd, const void* buf, size_t n, off_t offset);

// Installs a replacement for the lifetime of the guard.
class ScopedOsFiles {
 public:
  explicit ScopedOsFiles(OsFiles* files) : previous_(SetOsFiles(files)) {}
  ~ScopedOsFiles() { SetOsFiles(previous_); }
  ScopedOsFiles(const ScopedOsFiles&) = delete;
  ScopedOsFiles& operator=(const ScopedOsFiles&) = delete;

 private:
  OsFiles* previous_;
};

// A test double over the real calls.
// - Fail the N-th call: FailNth(kind, n, err) makes the n-th following call of
//   that kind (1 = the next one) fail with errno err; kind kAny counts all.
// - Stop the machine: StopAt(n) makes the n-th following call of any kind and
//   every call after it fail with EIO, so that nothing more reaches the files.
// - Crash simulation: every pwrite and ftruncate first records what it
//   overwrites; fsync and fdatasync (both counted as kFsync) forget the
//   records of that file; DropUnsyncedWrites()
//   puts back every file as it was at its last fsync (or at its first change),
//   as if the machine had lost its page cache. The double's machine has a boot
//   id of its own, and each DropUnsyncedWrites gives it a new one (a restart).
class FaultyOsFiles : public OsFiles {
 public:
  enum Kind {
    kAny,
    kOpen,
    kClose,
    kPread,
    kPwrite,
    kFsync,
    kFtruncate,
    kRename,
    kUnlink,
    kLock,
    kShmOpen,  // ShmOpen
    kMmap,     // Mmap
    kFallocate,
    kKindCount
  };

  void FailNth(Kind kind, int n, int err);
  void StopAt(int n);
  void ClearFaults();
  // Number of calls of a kind since construction.
  int Calls(Kind kind) const { return calls_[kind]; }

  void DropUnsyncedWrites();

  int Open(const std::string& path, int flags, mode_t mode) override;
  int Close(int fd) override;
  ssize_t Pread(int fd, void* buf, size_t n, off_t offset) override;
  ssize_t Pwrite(int fd, const void* buf, size_t n, off_t offset) override;
  int Fsync(int fd) override;
  int Fdatasync(int fd) override;
  int Ftruncate(int fd, off_t size) override;
  int Rename(const std::string& from, const std::string& to) override;
  int RenameNoReplace(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int Lock(int fd, int command, struct flock* lock) override;
  bool BootId(uint8_t id[16]) override;
  int ShmOpen(const std::string& name, int flags, mode_t mode) override;
  void* Mmap(size_t length, int protection, int flags, int fd, off_t offset) override;
  int Fallocate(int fd, off_t offset, off_t length) override;

 private:
  struct Undo {
    off_t offset;
    std::vector<char> bytes;  // what was there before
  };
  struct FileLog {
    std::string path;
    off_t syncedSize = -1;  // size at the first unsynced change
    std::vector<Undo> undo;
  };
  // Counts the call; true (errno set) when it is to fail.
  bool Fails(Kind kind);
  void RecordBefore(int fd, off_t offset, size_t n);

  int calls_[kKindCount] = {};
  int failAt_[kKindCount] = {};  // absolute call number to fail, 0 none
  int failErr_[kKindCount] = {};
  int stopAt_ = 0;                    // absolute call number from which every call fails, 0 none
  std::map<int, std::string> paths_;  // open descriptors
  std::map<std::string, FileLog> logs_;
  uint8_t restarts_ = 0;
};

}  // namespace zem::platform
