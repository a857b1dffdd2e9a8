/*
 * Wraps Linux file calls so that they answer with Windows status numbers, 0 meaning success.
 * Opening goes through one routine that examines links and accepts only regular files; share modes
 * are then played out with locks on two agreed bytes, tied to the open file description.
 * Byte-range locks use the same lock structure with caller-chosen offsets. Around this stand the
 * mapping of mode bits to attributes, a wait and wake pair on a shared memory word, and the making
 * of per-user directories.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/codepage.h"
#include "platform/osfiles.h"
#include "platform/paths.h"

namespace zem::platform {

namespace {

// Tests the folder part of path, not path itself: "a/b.txt" examines "a" and "/x" examines "/".
bool DirectoryExists(std::string_view path) {
  std::string dir(path);
  auto slash = dir.rfind('/');
  if (slash == std::string::npos) return true;  // the current directory
  dir.resize(slash == 0 ? 1 : slash);
  struct stat st;
  return Os().Stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

// A length of 0 makes the range reach to the end of the file, however far it grows.
struct flock Range(short type, int64_t offset, int64_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  fl.l_pid = 0;  // required for OFD locks
  return fl;
}

// A read lock lets any number of openers hold the same byte; only a write lock of another
// description makes this answer 32.
int TakeShared(int fd, off_t offset) {
  struct flock fl = Range(F_RDLCK, offset, 1);
  if (Os().Lock(fd, F_OFD_SETLK, &fl) == 0) return 0;
  return errno == EAGAIN || errno == EACCES ? 32 : StatusFromErrno(errno);
}

// True (and status 0) when another description holds a lock on the byte.
bool HeldByOther(int fd, off_t offset, int* status) {
  // Asking for a write lock makes the kernel report read locks too. Locks of the same description
  // never conflict, so the caller's own bytes stay unseen.
  struct flock fl = Range(F_WRLCK, offset, 1);
  if (Os().Lock(fd, F_OFD_GETLK, &fl) != 0) {
    *status = StatusFromErrno(errno);
    // A failed test also answers true, with a non-zero status; callers must look at status before
    // they take it for a held lock.
    return true;
  }
  *status = 0;
  return fl.l_type != F_UNLCK;
}

}  // namespace

int StatusFromErrno(int err, std::string_view nativePath) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      // A missing file is 2, a missing folder 3: for "d/a.txt" the answer is 3 when "d" does not
      // exist. Without a path it is 2.
      return nativePath.empty() || DirectoryExists(nativePath) ? 2 : 3;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return 5;
    case EBADF:
      return 6;
    case EAGAIN:
      return 32;
    case EEXIST:
      return 80;
    case ENOSPC:
    case EDQUOT:
      return 112;
    default:
      return 31;
  }
}

std::string NativeFileName(std::string_view engineName) {
  return ResolveExistingPath(Cp1252ToUtf8(engineName));
}

// True for a symbolic link owned by neither this user nor the owner of the folder it lies in, and
// also when that folder cannot be examined. Anything that is not a link, or is missing, gives
// false.
bool UntrustedLink(const std::string& nativePath) {
  struct stat link;
  if (Os().Lstat(nativePath, &link) != 0 || !S_ISLNK(link.st_mode)) return false;
  if (link.st_uid == ::geteuid()) return false;
  auto slash = nativePath.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".")
                    : slash == 0               ? std::string("/")
                                               : nativePath.substr(0, slash);
  struct stat folder;
  if (Os().Stat(dir, &folder) != 0) return true;
  return link.st_uid != folder.st_uid;
}

// Returns a descriptor of a regular file, or -1 with errno set. The first open refuses a link as
// last component with ELOOP, which leads to the ownership test before a second open follows it.
int OpenFolderFile(const std::string& nativePath, int flags, mode_t mode) {
  int h = Os().Open(nativePath, flags | O_NOFOLLOW, mode);
  if (h < 0 && errno == ELOOP) {
    // A link: followed only when its owner may be trusted.
    if (UntrustedLink(nativePath)) {
      errno = ELOOP;
      return -1;
    }
    h = Os().Open(nativePath, flags, mode);
  }
  if (h < 0) return -1;
  // Zeroed so that a failed Fstat does not look like a directory and ends as EACCES.
  struct stat st = {};
  if (Os().Fstat(h, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    Os().Close(h);
    errno = err;
    return -1;
  }
  return h;
}

// Writers hold the byte at kShareBase, openers that deny writing the one after it, and each side
// looks for the other's byte. Since both take before they test, two racing openers may both be
// refused but cannot both miss each other. Example: a reader denying writes holds the second byte;
// a later writer takes the first, finds the second held and gets 32.
int OpenShared(const std::string& nativePath, FileAccess access, FileShare share, bool create,
               bool truncate, int* fd) {
  *fd = -1;
  int flags = access == FileAccess::kRead ? O_RDONLY : O_RDWR;
  if (create) flags |= O_CREAT;
  // O_NONBLOCK keeps a FIFO planted in the folder from blocking the open; it
  // is refused after it.
  int h = OpenFolderFile(nativePath, flags | O_NONBLOCK, 0666);
  if (h < 0) return StatusFromErrno(errno, nativePath);
  // Regular files ignore O_NONBLOCK; it only keeps a FIFO from blocking.
  ::fcntl(h, F_SETFL, ::fcntl(h, F_GETFL) & ~O_NONBLOCK);
  bool writes = access != FileAccess::kRead;
  bool deniesWrite = share == FileShare::kDenyWrite;
  int status = 0;
  // Take our own bytes first, then test the other side (see the header).
  if (writes) status = TakeShared(h, kShareBase);
  if (status == 0 && deniesWrite) status = TakeShared(h, kShareBase + 1);
  // HeldByOther sets status itself, so the last test turns only a real conflict into 32 and keeps
  // the error of a failed test.
  if (status == 0 && writes && HeldByOther(h, kShareBase + 1, &status) && status == 0) status = 32;
  if (status == 0 && deniesWrite && HeldByOther(h, kShareBase, &status) && status == 0) status = 32;
  // Emptying waits until the share tests have passed; O_TRUNC at the open would wipe a file whose
  // opening is then refused.
  if (status == 0 && truncate && Os().Ftruncate(h, 0) != 0) status = StatusFromErrno(errno);
  if (status != 0) {
    // Closing also gives back the share bytes taken above.
    Os().Close(h);
    return status;
  }
  *fd = h;
  return 0;
}

int CloseFile(int fd) {
  return Os().Close(fd) == 0 ? 0 : StatusFromErrno(errno);
}

// Does not wait: a conflicting lock gives 33 at once, where the share bytes give 32.
int LockRange(int fd, int64_t offset, int64_t length, bool exclusive) {
  struct flock fl = Range(exclusive ? F_WRLCK : F_RDLCK, offset, length);
  if (Os().Lock(fd, F_OFD_SETLK, &fl) == 0) return 0;
  return errno == EAGAIN || errno == EACCES ? 33 : StatusFromErrno(errno);
}

int UnlockRange(int fd, int64_t offset, int64_t length) {
  struct flock fl = Range(F_UNLCK, offset, length);
  return Os().Lock(fd, F_OFD_SETLK, &fl) == 0 ? 0 : StatusFromErrno(errno);
}

bool RangeLockedByOther(int fd, int64_t offset, int64_t length) {
  struct flock fl = Range(F_WRLCK, offset, length);
  // A test that cannot be made answers "locked": the callers take a free
  // range for a dead holder, never a locked one.
  if (Os().Lock(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

// Reports the position and length of the blocking lock itself, which may reach beyond the range
// asked about; length 0 means up to the end of the file. On false, start and found are left
// untouched.
bool FindRangeLockedByOther(int fd, int64_t offset, int64_t length, int64_t* start,
                            int64_t* found) {
  struct flock fl = Range(F_WRLCK, offset, length);
  if (Os().Lock(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return false;
  *start = int64_t(fl.l_start);
  *found = int64_t(fl.l_len);
  return true;
}

// The kernel compares the word with seen as it goes to sleep, so a change made just before is not
// missed. The time is relative: 2500000 becomes 2 s and 500000000 ns. False means the time ran out
// or the call failed.
bool WaitOnSharedWord(uint32_t* word, uint32_t seen, int64_t timeoutMicroseconds) {
  struct timespec wait = {};
  wait.tv_sec = time_t(timeoutMicroseconds / 1000000);
  wait.tv_nsec = long(timeoutMicroseconds % 1000000) * 1000;
  if (syscall(SYS_futex, word, FUTEX_WAIT, seen, &wait, nullptr, 0) == 0) return true;
  // EAGAIN: the word changed before the wait began; EINTR counts as woken
  // too (the caller looks again either way).
  return errno == EAGAIN || errno == EINTR;
}

// Wakes all waiters. The word must be changed before this call, or a waiter that looks again finds
// its old value and sleeps on.
void WakeSharedWord(uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

// Read-only reflects the owner's write bit, whoever asks. A regular ".profile" with mode 0444 is
// archive, read-only and hidden.
uint32_t AttributesOf(const struct stat& st, std::string_view name) {
  uint32_t a = 0;
  if (S_ISDIR(st.st_mode))
    a |= kAttrDirectory;
  else if (S_ISREG(st.st_mode))
    a |= kAttrArchive;
  else
    a |= kAttrSystem;  // devices, sockets, pipes
  if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= kAttrHidden;
  return a;
}

int GetFileAttributes(const std::string& nativePath, uint32_t* attributes) {
  *attributes = 0;
  struct stat st;
  if (Os().Stat(nativePath, &st) != 0) return StatusFromErrno(errno, nativePath);
  auto slash = nativePath.rfind('/');
  std::string_view name = slash == std::string::npos
                              ? std::string_view(nativePath)
                              : std::string_view(nativePath).substr(slash + 1);
  *attributes = AttributesOf(st, name);
  return 0;
}

int SetFileAttributes(const std::string& nativePath, uint32_t attributes) {
  int fd = OpenFolderFile(nativePath, O_RDONLY | O_NONBLOCK, 0);
  // A file its owner may write but not read, such as mode 0200, still opens this way; Fchmod needs
  // no particular access mode.
  if (fd < 0 && errno == EACCES) fd = OpenFolderFile(nativePath, O_WRONLY | O_NONBLOCK, 0);
  if (fd < 0) return StatusFromErrno(errno, nativePath);
  struct stat st;
  int status = 0;
  if (Os().Fstat(fd, &st) != 0) {
    status = StatusFromErrno(errno, nativePath);
  } else {
    mode_t mode = st.st_mode & 07777;
    // Only the read-only bit is acted on. Setting it turns 0664 into 0444; clearing it turns 0444
    // into 0644, so write permission for the group does not come back.
    mode_t wanted =
        (attributes & kAttrReadOnly) ? mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    if (wanted != mode && Os().Fchmod(fd, wanted) != 0) status = StatusFromErrno(errno, nativePath);
  }
  Os().Close(fd);
  return status;
}

bool FileWritableForUs(const std::string& nativePath) {
  return ::access(nativePath.c_str(), W_OK) == 0;
}

// Returns the directory's path, or an empty string with error set. Without a usable base folder,
// name "zemdde" and user id 1000 give "/tmp/zemdde-1000".
std::string PrivateDirectory(PrivateBase base, std::string_view name, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::string();
  };
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return fail("not a directory name: " + std::string(name));
  // A relative value counts as unset, since its meaning would change with the current directory.
  auto absolute = [](const char* v) { return v && v[0] == '/' ? std::string(v) : std::string(); };
  std::string folder;
  if (base == PrivateBase::kRuntime) {
    folder = absolute(std::getenv("XDG_RUNTIME_DIR"));
  } else {
    folder = absolute(std::getenv("XDG_CACHE_HOME"));
    if (folder.empty()) {
      std::string home = absolute(std::getenv("HOME"));
      if (!home.empty()) {
        folder = home + "/.cache";
        Os().Mkdir(folder, 0700);  // the folder may be missing yet
      }
    }
  }
  std::string directory = folder.empty()
                              ? "/tmp/" + std::string(name) + "-" + std::to_string(geteuid())
                              : folder + "/" + std::string(name);
  // An existing directory is no failure here; the checks below decide whether it is accepted.
  if (Os().Mkdir(directory, 0700) != 0 && errno != EEXIST)
    return fail(directory + ": " + std::strerror(errno));
  struct stat info {};
  // Lstat shows a link as a link, so the directory test at the end refuses it.
  if (Os().Lstat(directory, &info) != 0) return fail(directory + ": " + std::strerror(errno));
  // A work folder of the user's own that others may only read (as earlier
  // versions made it, 0755) is closed rather than given up: no one else could
  // have put anything into it.
  if (base == PrivateBase::kCache && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
      (info.st_mode & 077) != 0 && (info.st_mode & 022) == 0) {
    int fd = Os().Open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (fd >= 0) {
      struct stat opened {};
      // The mode is changed only if the opened directory is the one examined above. When a step
      // fails, info keeps the old mode and the last check refuses the directory.
      if (Os().Fstat(fd, &opened) == 0 && opened.st_dev == info.st_dev &&
          opened.st_ino == info.st_ino && Os().Fchmod(fd, 0700) == 0)
        info.st_mode = (info.st_mode & ~mode_t(07777)) | 0700;
      Os().Close(fd);
    }
  }
  // Someone else's directory, a link or one that others may write into could
  // put a stranger between the user and the files kept there.
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0)
    return fail(directory + ": not a private directory of this user");
  return directory;
}

}  // namespace zem::platform
