// The file pool: every table, memo, blob, index, station and journal file of
// the engine is reached through a caller-owned TPoolFile. The engine keeps
// more files logically open than it holds operating-system handles for: a
// budget counts the handles, and when it is used up the least recently used
// file's handle is closed and reopened on its next access, transparently.
// Blocks are read and written at byte offsets; a non-zero key enciphers them
// on their way to disk (crypt.h).
//
// Every operation leaves its result in PoolStatus() (0 success; for open,
// create, size, truncate and erase the operating-system status of
// platform/files.h; 2 after any failed block read; 3 after any failed block
// write; -1 when the attributes of a file to be opened for writing cannot be
// read, e.g. it does not exist). The operations answer the same value.
//
// A file whose descriptor holds byte-range locks must not lose its handle to
// the pool (closing it would drop the locks): PinPoolFile keeps it open until
// UnpinPoolFile or ClosePoolFile. A pinned file is also not closed after a
// failed read or write.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "engine/base/shortstr.h"

namespace zem {

// The platform's file record: descriptor, record size and name.
struct TFileRec {
  int handle = -1;
  uint8_t isText = 0;    // bound by AssignTextFileName
  uint16_t recSize = 1;  // bytes per record (the pool always uses 1)
  char name[260] = {};   // engine name (CP1252), zero-terminated, at most 259
};

// Open-mode byte: bits 0-1 access (0 read, 2 read and write), bits 4-6
// sharing (2 deny write, 4 deny none), bit 7 leave the attributes alone.
inline constexpr uint8_t kOpenReadDenyNone = 0x40;
inline constexpr uint8_t kOpenReadWriteDenyNone = 0x42;
inline constexpr uint8_t kOpenReadWriteDenyWrite = 0x22;
inline constexpr uint8_t kOpenReadDenyWriteKeepAttributes = 0xA0;

struct TPoolFile;
// Called before a block write changes bytes offset..offset + count - 1 of f
// (a journal saves what they hold); a non-zero answer refuses the write with
// status 3.
using TPoolWriteGuard = int16_t (*)(void* context, TPoolFile& f, int32_t offset, uint32_t count);

struct TPoolFile {
  TPoolFile* previous = nullptr;  // pool ring, toward the more recently used
  TPoolFile* next = nullptr;
  uint8_t open = 0;        // 1 while the descriptor is open
  uint8_t registered = 0;  // 1 between a successful open or create and the close
  uint8_t openMode = 0;
  TFileRec file;
  uint16_t pinned = 0;  // pin count: never closed by the pool while non-zero
  // The table layer's record count not yet written to the file's header (a
  // deferred header write); -1: the header holds the count.
  int32_t deferredCount = -1;
  TPoolWriteGuard guard = nullptr;
  void* guardContext = nullptr;
  // Set by every write and truncation through the pool (or MarkPoolFileWritten),
  // cleared by SyncPoolFile.
  uint8_t unsynced = 0;
  // The final close syncs what is unsynced (once, whatever the writes).
  uint8_t syncAtClose = 0;
};

// Raised only when a handle is needed, the budget is 0 and no file of the
// pool can give its handle back.
class EFileQueueEmpty : public std::runtime_error {
 public:
  EFileQueueEmpty() : std::runtime_error("File queue is empty.") {}
};

struct FilePoolState {
  int16_t handleBudget = 20;         // handles that may still be opened
  TPoolFile* poolRing = nullptr;     // most recently used open file
  uint16_t registeredPoolFiles = 0;  // opened or created and not yet closed
  int16_t poolStatus = 0;
  // Writes and truncations through the pool so far (the multi-user layer
  // tells from it whether a table may have changed since it last said so).
  uint64_t writes = 0;
  // Reads of file data or sizes through the pool so far (a lock-free read
  // that made none answered from what its caches held).
  uint64_t reads = 0;
  int16_t attributeStatus = 0;  // 0 after a good attribute read/write, else -1
  // Setting: closing with the set-read-only flag really makes the file
  // read-only, and read opens clear the attribute. Off by default: on Unix
  // only a file's owner may change its mode, so other users' stations could
  // no longer open the table.
  bool keepReadOnlyWhenClosed = false;
};

inline constexpr int16_t kUsableFileHandles = 35;
inline constexpr int16_t kFileHandleReserve = 15;

void InitFilePool(FilePoolState& s);

int16_t PoolStatus();
uint64_t PoolWriteCount();
uint64_t PoolReadCount();

int16_t OpenPoolFile(TPoolFile& f, const ShortStr& name, uint8_t openMode);
int16_t CreatePoolFile(TPoolFile& f, const ShortStr& name, uint8_t openMode);
int16_t ClosePoolFile(TPoolFile& f, bool setReadOnly);
int16_t EnsurePoolFileOpen(TPoolFile& f);
// Closes least recently used handles until the budget is at least n or no
// file can give its handle back. Answers true when the budget reached n.
bool FreePoolHandles(int16_t n);

int16_t ReadPoolBlock(TPoolFile& f, int32_t offset, uint16_t count, uint32_t key, void* buffer);
int16_t WritePoolBlock(TPoolFile& f, int32_t offset, uint16_t count, uint32_t key,
                       const void* data);
// At most 1024 bytes; writes only when the file is shorter than offset +
// count or the bytes there differ. Never enciphers.
int16_t WritePoolBlockIfChanged(TPoolFile& f, int32_t offset, uint16_t count, const void* data);
int32_t PoolFileSize(TPoolFile& f);
// For files that may pass 2 GiB (text files read whole): the size, and a
// plain read at a 64-bit offset.
int64_t PoolFileSize64(TPoolFile& f);
int16_t ReadPoolBlockAt(TPoolFile& f, int64_t offset, uint16_t count, void* buffer);
int16_t TruncatePoolFile(TPoolFile& f, int64_t offset);
int16_t ErasePoolFile(TPoolFile& f);
// Brings the file's data to the disk (fdatasync); 0, or status 3.
int16_t SyncPoolFile(TPoolFile& f);
// For writes made through the file's descriptor.
inline void MarkPoolFileWritten(TPoolFile& f) {
  f.unsynced = 1;
}

// Pinning for files that hold byte-range locks (see above). PinPoolFile opens
// the file when needed; answers the status.
int16_t PinPoolFile(TPoolFile& f);
void UnpinPoolFile(TPoolFile& f);
// The open descriptor of the file (opened when needed), -1 on failure.
int PoolFileDescriptor(TPoolFile& f);

void AssignFileName(TFileRec& rec, const ShortStr& name);
void AssignTextFileName(TFileRec& rec, const ShortStr& name);
// Windows attribute bits (platform/files.h); set the attribute status.
uint32_t GetFileRecAttributes(const TFileRec& rec);
void SetFileRecAttributes(const TFileRec& rec, uint32_t attributes);

// Copies in blocks of 32767 bytes and gives the target the source's times.
// Answers 0 or the operating-system status.
int16_t CopyFileKeepDate(const ShortStr& source, const ShortStr& target);

}  // namespace zem
