/*
 * Moves numbers, rectangles and counted strings between the program and a byte store, which is a
 * file descriptor, a C FILE or a growable memory block. The typed calls of TkrStream reduce
 * everything to Read16 and Write16, so the read and write methods must keep the same field order.
 * Failures do not throw here: Error records a code in Status, and later successful calls leave it
 * standing until ClearError, so a caller can test once after a whole run of calls. TMemStream
 * stores its bytes in a TMemoryBlock, whose address may change whenever it grows.
 */
#include "runtime/krlib/krstream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/base/bytes.h"
#include "platform/files.h"
#include "platform/osfiles.h"
#include "runtime/krlib/krassert.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace gm = zem::platform;

namespace {

// Sizes and positions beyond the int32_t range are reported as its limit instead of wrapping to a
// wrong sign.
int32_t ClampToInt32(int64_t n) {
  return n > INT32_MAX ? INT32_MAX : (n < INT32_MIN ? INT32_MIN : int32_t(n));
}

}  // namespace

// ---- TkrStream ----

void TkrStream::Error(int32_t code, int32_t info) {
  Status = code;
  ErrorInfo = info;
}

void TkrStream::ReadBool(bool& value) {
  // The old value goes in as the default, so a read that delivers nothing leaves it unchanged. Any
  // stored number other than 0 reads as true.
  int32_t n = value ? 1 : 0;
  ReadInt16(n);
  value = n != 0;
}

void TkrStream::ReadInt16(int32_t& value) {
  uint8_t bytes[2];
  zem::StoreU16(bytes, uint16_t(value));  // what a failed read leaves
  Read16(bytes, 2);
  value = zem::LoadI16(bytes);
}

void TkrStream::ReadPoint(TPoint& point) {
  ReadInt16(point.x);
  ReadInt16(point.y);
}

void TkrStream::ReadSize(TSize& size) {
  ReadInt16(size.cx);
  ReadInt16(size.cy);
}

// The order left, top, right, bottom is the stored layout; it must change together with WriteRect
// or not at all.
void TkrStream::ReadRect(TRect& rect) {
  ReadInt16(rect.left);
  ReadInt16(rect.top);
  ReadInt16(rect.right);
  ReadInt16(rect.bottom);
}

char* TkrStream::ReadString() {
  uint8_t bytes[2] = {0, 0};
  // An error left from earlier calls is set aside so that the test below sees only the count's own
  // read. It is put back on success; on failure the new error stays.
  int32_t status = Status, info = ErrorInfo;
  ClearError();
  Read16(bytes, 2);
  if (Status != 0) return nullptr;  // no count, no text
  Status = status, ErrorInfo = info;
  uint16_t count = zem::LoadU16(bytes);
  if (count == 0) return nullptr;
  // Zero-filled, so a text cut short by the end of the data is still terminated. It is returned
  // all the same, with the error in Status.
  char* text = new char[size_t(count) + 1]();
  Read16(text, count);
  text[count] = 0;
  return text;
}

// Null and an empty text are both stored as a bare count of 0, and ReadString gives null for
// either.
void TkrStream::WriteString(const char* text) {
  uint16_t count = text ? uint16_t(std::strlen(text)) : 0;  // modulo 65536
  uint8_t bytes[2];
  zem::StoreU16(bytes, count);
  Write16(bytes, 2);
  if (text && count > 0) Write16(text, count);
}

void TkrStream::WriteBool(bool value) {
  WriteInt16(value ? 1 : 0);
}

void TkrStream::WriteInt16(int32_t value) {
  uint8_t bytes[2];
  // Only the low 16 bits are stored: 70000 is written as 4464.
  zem::StoreU16(bytes, uint16_t(value));
  Write16(bytes, 2);
}

void TkrStream::WritePoint(const TPoint& point) {
  WriteInt16(point.x);
  WriteInt16(point.y);
}

void TkrStream::WriteSize(const TSize& size) {
  WriteInt16(size.cx);
  WriteInt16(size.cy);
}

void TkrStream::WriteRect(const TRect& rect) {
  WriteInt16(rect.left);
  WriteInt16(rect.top);
  WriteInt16(rect.right);
  WriteInt16(rect.bottom);
}

void TkrStream::ClearError() {
  Status = 0;
  ErrorInfo = 0;
}

void TkrStream::CopyFrom(TkrStream& source, int32_t n) {
  uint8_t buffer[1024] = {};
  while (n > 0) {
    // A count of 2500 is copied as 1024, 1024 and 452 bytes; a count of 0 or less copies nothing.
    uint16_t piece = uint16_t(n < int32_t(sizeof buffer) ? n : int32_t(sizeof buffer));
    // Each piece is tested on its own: a count taken from a damaged file must
    // not go on copying nothing for gigabytes once the source has run dry or
    // the target is full. Earlier errors of the two streams stay.
    int32_t sourceStatus = source.Status, sourceInfo = source.ErrorInfo;
    int32_t ownStatus = Status, ownInfo = ErrorInfo;
    source.ClearError();
    ClearError();
    source.Read16(buffer, piece);
    bool readFailed = source.Status != 0;
    Write16(buffer, piece);
    if (readFailed || Status != 0) return;
    // Reached only when the piece went through. After a failure the new error stays in the stream
    // that raised it, where the caller can find it.
    source.Status = sourceStatus, source.ErrorInfo = sourceInfo;
    Status = ownStatus, ErrorInfo = ownInfo;
    n -= piece;
  }
}

void FormatStreamErrorText(int32_t code, char* text, int32_t n) {
  if (!text || n < 0) return;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "Fehler beim Lesen/Schreiben der Datei (%d)", int(code));
  CopyStringBounded(text, buffer, n);
}

// ---- TkrFileStream ----

TkrFileStream::TkrFileStream(const char* fileName, int32_t mode) {
  int flags;
  switch (mode) {
    case kCreate:
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case kWrite:
      flags = O_WRONLY;
      break;
    case kReadWrite:
      flags = O_RDWR;
      break;
    default:
      flags = O_RDONLY;
      break;
  }
  std::string path = gm::NativeFileName(fileName ? fileName : "");
  int fd = path.empty() ? -1 : gm::Os().Open(path, flags | O_CLOEXEC, 0666);
  // errno is taken straight after the open, before another call can change it. An empty name is
  // never opened and counts as not found.
  SystemError = fd < 0 ? (path.empty() ? ENOENT : errno) : 0;
  if (fd >= 0) {
    struct stat st;
    const bool known = gm::Os().Fstat(fd, &st) == 0;
    // A directory can be opened for reading, so it has to be refused here. SystemError is set
    // before Close, which may change errno.
    if (!known || S_ISDIR(st.st_mode)) {
      SystemError = known ? EISDIR : errno;
      gm::Os().Close(fd);
      fd = -1;
    }
  }
  Handle = fd;
  // The constructor does not throw; the caller must look at Status. Without a handle, later reads
  // and writes of one byte or more fail with -3 and -4.
  if (fd < 0) Error(-2, -1);
}

TkrFileStream::~TkrFileStream() {
  if (Handle >= 0) gm::Os().Close(Handle);
}

int32_t TkrFileStream::GetSize() {
  struct stat st;
  if (Handle < 0 || gm::Os().Fstat(Handle, &st) != 0) return 0;
  return ClampToInt32(st.st_size);
}

void TkrFileStream::Seek(int32_t position) {
  // Only the member moves; each transfer passes it to the system. A position behind the end is
  // accepted: reading there falls short, writing there extends the file.
  if (position >= 0) position_ = position;
}

void TkrFileStream::Read(void* buffer, int32_t count) {
  int64_t done = 0;
  if (Handle >= 0 && count > 0) {
    auto* p = static_cast<uint8_t*>(buffer);
    // One call may deliver less than asked, so the loop goes on until the count is filled, the
    // file ends or a real error occurs; an interrupted call is repeated.
    while (done < count) {
      ssize_t got = gm::Os().Pread(Handle, p + done, size_t(count - done), off_t(position_ + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) SystemError = errno;
      if (got <= 0) break;
      done += got;
    }
    position_ += done;
  }
  // The info carries the bytes delivered: asking for 100 with 40 left fills 40, moves the position
  // by 40 and reports 40.
  if (count > 0 && done < count) Error(-3, int32_t(done));
  if (count < 0) Error(-3, 0);
}

void TkrFileStream::Write(const void* buffer, int32_t count) {
  int64_t done = 0;
  if (Handle >= 0 && count > 0) {
    auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
      ssize_t put =
          gm::Os().Pwrite(Handle, p + done, size_t(count - done), off_t(position_ + done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) SystemError = errno;
      // A write that stores nothing without an error is reported as a full disk; leaving the loop
      // keeps it from spinning.
      if (put == 0) SystemError = ENOSPC;
      if (put <= 0) break;
      done += put;
    }
    position_ += done;
  }
  if (count < 0 || done < count) Error(-4, -4);
}

int32_t TkrFileStream::GetDosDateTime() {
  struct stat st;
  if (Handle < 0 || gm::Os().Fstat(Handle, &st) != 0) return 0;
  time_t t = st.st_mtim.tv_sec;
  struct tm tm;
  if (!gmtime_r(&t, &tm)) return 0;
  int year = tm.tm_year + 1900;
  // The year has 7 bits counted from 1980, so 2107 is the last that fits. 0 stands for no usable
  // time.
  if (year < 1980 || year > 2107) return 0;
  // Year, month and day take 7, 4 and 5 bits, and the time is in UTC with seconds halved to fit 5
  // bits: 12:30:10 becomes 12, 30 and 5.
  uint32_t date = uint32_t((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  uint32_t time = uint32_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  // From the year 2044 on the top bit is set and the result is negative, so values must be
  // compared as unsigned.
  return int32_t(date << 16 | time);
}

// ---- TStreamStream ----

int32_t TStreamStream::GetPos() {
  return File ? ClampToInt32(std::ftell(File)) : -1;
}

int32_t TStreamStream::GetSize() {
  if (!File) return 0;
  // Measuring moves the file position to the end, so it is saved here and restored afterwards.
  long position = std::ftell(File);
  if (std::fseek(File, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(File);
  std::fseek(File, position, SEEK_SET);
  return ClampToInt32(end);
}

void TStreamStream::Seek(int32_t position) {
  if (File && position >= 0) std::fseek(File, position, SEEK_SET);
}

void TStreamStream::Read(void* buffer, int32_t count) {
  if (count == 0) return;
  if (!File || count < 0 || std::fread(buffer, 1, size_t(count), File) < size_t(count))
    Error(-3, -3);
}

void TStreamStream::Write(const void* buffer, int32_t count) {
  if (count == 0) return;
  if (!File || count < 0 || std::fwrite(buffer, 1, size_t(count), File) < size_t(count))
    Error(-4, -4);
}

// ---- TMemoryBlock ----

TMemoryBlock::TMemoryBlock(int32_t size, int32_t mode, bool owns) {
  Allocate(size, mode, owns);
}

TMemoryBlock::TMemoryBlock(gm::HGLOBAL block, bool owns) : Owns(owns) {
  // The block stays locked as long as this object holds it, since Data is used as a plain pointer.
  // Without Owns, Release unlocks it but leaves freeing to the caller.
  Data = static_cast<uint8_t*>(gm::GlobalLock(block));
  Size = Data ? ClampToInt32(int64_t(gm::GlobalSize(block))) : 0;
}

void TMemoryBlock::Allocate(int32_t size, int32_t mode, bool owns) {
  Release();
  gm::HGLOBAL block = gm::GlobalAlloc(size_t(size < 0 ? 0 : size), mode == kShareable);
  if (!block) {
    Data = nullptr;
    Size = 0;
    Owns = false;
    return;
  }
  Data = static_cast<uint8_t*>(gm::GlobalLock(block));
  Size = ClampToInt32(int64_t(gm::GlobalSize(block)));
  Owns = owns;
  Mode = mode;
}

void TMemoryBlock::Release() {
  if (Data) {
    // The handle is not kept but found again from Data, which must therefore remain the address
    // that the lock returned.
    gm::HGLOBAL block = gm::GlobalHandle(Data);
    gm::GlobalUnlock(block);
    if (Owns) gm::GlobalFree(block);
  }
  Data = nullptr;
  Size = 0;
}

int32_t TMemoryBlock::Resize(int32_t n, int32_t mode) {
  gm::HGLOBAL block = gm::GlobalHandle(Data);
  // Unlocked so that the block may move. Pointers taken from Data earlier must not be used after a
  // resize.
  if (block) gm::GlobalUnlock(block);
  gm::HGLOBAL grown = gm::GlobalReAlloc(block, size_t(n < 0 ? 0 : n), mode == kShareable);
  if (!grown) {
    // A failed resize gives up the old block as well: the contents are gone and the result is 0.
    if (block && Owns) gm::GlobalFree(block);
    Data = nullptr;
    Mode = 0;
    Size = 0;
    return 0;
  }
  if (!block) Owns = true;  // a new block of our own
  Data = static_cast<uint8_t*>(gm::GlobalLock(grown));
  Mode = mode;
  Size = ClampToInt32(int64_t(gm::GlobalSize(grown)));
  return Size;
}

void TMemoryBlock::Swap(TMemoryBlock& other) {
  std::swap(Data, other.Data);
  std::swap(Size, other.Size);
  std::swap(Owns, other.Owns);
  std::swap(Mode, other.Mode);
}

int32_t TMemoryBlock::ReadAt(int32_t offset, void* destination, int32_t n) {
  // There is no range test here; the caller must keep offset + n within Size, as TMemStream does
  // before it calls.
  if (n > 0) std::memcpy(destination, Data + offset, size_t(n));
  return n;
}

int32_t TMemoryBlock::WriteAt(int32_t offset, const void* source, int32_t n) {
  if (n > 0) std::memcpy(Data + offset, source, size_t(n));
  return n;
}

// ---- TMemStream ----

TMemStream::TMemStream(int32_t initialSize, int32_t delta)
    : Delta(delta), Block(new TMemoryBlock(initialSize, 1, true)) {}

TMemStream::~TMemStream() {
  if (OwnsBlock) delete Block;
}

void TMemStream::Read(void* buffer, int32_t count) {
  int64_t n = count;
  if (n < 0 || Position < 0) {
    Error(-3, 0);
    return;
  }
  if (int64_t(Position) + n > Size) {
    // With Size 10 and Position 8, a read of 5 delivers 2 bytes, records the error and leaves
    // Position at 10.
    n = Size > Position ? Size - Position : 0;
    Error(-3, 0);
  }
  if (n > 0) {
    Block->ReadAt(Position, buffer, int32_t(n));
    Position += int32_t(n);
  }
}

void TMemStream::Write(const void* buffer, int32_t count) {
  KR_ASSERT(Delta > 0, "krobject", 906);
  if (count == 0) return;
  int64_t end = int64_t(Position) + count;
  // A position outside the stream, or a block lost in a failed resize: there
  // is nowhere to store.
  if (count < 0 || Position < 0 || end > INT32_MAX || !Block || !Block->Data) {
    Error(-4, 0);
    return;
  }
  int64_t have = Block->Size;
  if (have < end) {
    // Rounds the missing bytes up to whole Delta steps, which is why Delta must be positive: have
    // 100, end 250 and Delta 64 give k = 3 and a block of 292.
    int64_t k = (end - have + Delta - 1) / Delta;
    int64_t grown = have + k * Delta;
    SetBlockSize(int32_t(grown > INT32_MAX ? end : grown), 1);
  }
  if (!Block->Data || Block->Size < end) {  // the block was lost now
    Error(-4, 0);
    return;
  }
  Block->WriteAt(Position, buffer, count);
  Position = int32_t(end);
  // Size marks the end of the written data, not of the block; overwriting in the middle leaves it
  // alone.
  if (Position > Size) Size = Position;
}

void TMemStream::SetBlockSize(int32_t n, int32_t mode) {
  if (Block) {
    Block->Resize(n, mode);
  } else {
    Block = new TMemoryBlock(n, mode, true);
    OwnsBlock = true;
  }
  // A smaller block cuts off the data behind its end, and a failed resize brings Size down to 0.
  if (Block->Size < Size) Size = Block->Size;
}

}  // namespace cvn
