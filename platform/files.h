// Files as the engine knows them from Windows, on Linux: operating-system
// status codes, engine file names, opening with sharing modes, byte-range
// locks and the file attributes. Every call goes through the seam in
// osfiles.h.
//
// Status codes (the engine's callers test these numbers):
//   0 success, 2 file not found, 3 path not found, 4 too many open files,
//   5 access denied, 6 invalid handle, 32 sharing violation, 33 lock
//   violation, 80 file exists, 112 disk full, 31 any other failure.
//
// Sharing modes. Windows lets an opener deny other openers write access; the
// engine uses "deny write" (exclusive use of a table) and "deny none". Linux
// has no such thing, so every descriptor this unit opens takes shared
// open-file-description locks (F_OFD_SETLK, F_RDLCK) on two reserved bytes far
// beyond any real data:
//
//   byte kShareBase + 0  "writer": held by every descriptor with write access
//   byte kShareBase + 1  "deny write": held by every descriptor denying write
//   byte kShareBase + 2  not taken here: the engine's reservation of a table
//                        that a restructure replaces (TTableReservation)
//
// An opener first takes its own bytes and then tests the other byte with
// F_OFD_GETLK for a write lock, which reports any read lock held by another
// open file description (in this or another process, or on another station of
// an NFS share):
//   - opening with write access fails (32) when someone holds "deny write";
//   - opening with deny write fails (32) when someone holds "writer".
// Because both sides take before they test, two racing openers may both fail,
// but never both succeed. The locks go away with the descriptor, so a crashed
// process leaves nothing behind. Only shared locks are held, which works for
// read-only descriptors too.
//
// Byte-range locks (LockRange and friends) are OFD locks as well: they belong
// to the descriptor, not to the process, so closing another descriptor of the
// same file never drops them (classic POSIX locks would). Closing the
// descriptor that holds them does drop them: the file pool pins such files.
//
// Read-only attribute: the owner's write permission bit. Hidden: a name that
// starts with ".". Directory: the file type. Archive: every plain file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zem::platform {

inline constexpr off_t kShareBase = off_t(1) << 62;

// Windows status of an errno value; for ENOENT a path whose directory does not
// exist answers 3 (path not found) instead of 2.
int StatusFromErrno(int err, std::string_view nativePath = {});

// The native (UTF-8, resolved) path of an engine file name (CP1252, stored
// Windows forms allowed).
std::string NativeFileName(std::string_view engineName);

// Writers always open for reading too: the shared sharing-mode locks need it.
enum class FileAccess { kRead, kReadWrite };
enum class FileShare { kDenyNone, kDenyWrite };

// Opens a file of a table folder: flags as for open(2). A symbolic link as
// the last component is followed only when its owner is this process's user
// or the owner of the folder it lies in (so that another user who may write
// a shared folder cannot make this process write through a link of theirs);
// anything but a regular file is refused. A refused link fails with ELOOP,
// another kind of file with EACCES (an existing directory: EISDIR).
int OpenFolderFile(const std::string& nativePath, int flags, mode_t mode);
// True when the last component of the path is a symbolic link that
// OpenFolderFile would not follow.
bool UntrustedLink(const std::string& nativePath);

// Opens a file with access and sharing (through OpenFolderFile). create: create it when missing;
// truncate: empty it (after the sharing check). Answers the status; *fd is -1
// on failure.
int OpenShared(const std::string& nativePath, FileAccess access, FileShare share, bool create,
               bool truncate, int* fd);
int CloseFile(int fd);

// Byte-range locks of a descriptor, non-blocking. exclusive: a write lock
// (the descriptor needs write access), else a shared lock. Answers 0 or 33
// (held by another descriptor), or another status.
int LockRange(int fd, int64_t offset, int64_t length, bool exclusive = true);
int UnlockRange(int fd, int64_t offset, int64_t length);
// True when another open file description holds a lock that conflicts with
// an exclusive lock of the range, or when the test itself fails.
bool RangeLockedByOther(int fd, int64_t offset, int64_t length);
// One lock of another open file description that conflicts with an exclusive
// lock of the range: true with its first byte and length (0: to the end of
// all offsets); false when the range is free or the test fails.
bool FindRangeLockedByOther(int fd, int64_t offset, int64_t length, int64_t* start, int64_t* found);

// Waits between processes on a 32-bit word of a shared mapping (a futex):
// returns true when another process woke the word's waiters or the word no
// longer holds seen, false when the wait ran out (timeoutMicroseconds) or
// could not be made. WakeSharedWord wakes every process waiting on it.
bool WaitOnSharedWord(uint32_t* word, uint32_t seen, int64_t timeoutMicroseconds);
void WakeSharedWord(uint32_t* word);

// Windows attribute bits.
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;

// The attribute bits of a file with this status and name (the last component
// of its path): directory from the file type, archive for a plain file,
// system for devices, pipes and sockets, read-only without the owner's write
// permission, hidden for a name starting with "." ("." and ".." are not).
uint32_t AttributesOf(const struct stat& st, std::string_view name);
// Answers the status; *attributes receives the bits.
int GetFileAttributes(const std::string& nativePath, uint32_t* attributes);
// Only the read-only bit changes anything: set clears every write permission
// bit, clear gives the owner write permission. The mode is changed through a
// descriptor opened as OpenFolderFile opens (never through a path that a
// link could lead elsewhere). Answers the status.
int SetFileAttributes(const std::string& nativePath, uint32_t attributes);
// True when this process may write the file (its permission bits allow it).
bool FileWritableForUs(const std::string& nativePath);

// Where a private directory of the user lies.
enum class PrivateBase {
  kRuntime,  // $XDG_RUNTIME_DIR: sockets and locks of running programs
  kCache,    // $XDG_CACHE_HOME, else ~/.cache: work files
};

// The user's private directory `name` (a single component): in the base's
// folder, or without one (unset or not an absolute path) /tmp/<name>-<uid>.
// Made with mode 0700 when missing; a work folder (kCache) of the user's own
// that others may only read is closed to 0700. Answered only when it is a directory, not
// a symbolic link, owned by this user and closed to everyone else (mode
// 0700); otherwise empty, with the reason in *error. Another user cannot
// plant a folder or a link there to see or replace what the caller puts in.
std::string PrivateDirectory(PrivateBase base, std::string_view name, std::string* error = nullptr);

}  // namespace zem::platform
