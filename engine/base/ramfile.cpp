/*
 * Holds a whole file in a heap buffer and reads, writes and seeks in it through a position checked
 * against the size. RamFileLoad fills the buffer from disk, while RamFileCreate starts a zeroed
 * one that RamFileClose writes to its target. The outcome goes into one status in the base
 * context, shared by all RAM files; successful reads, writes and seeks do not reset it.
 * TRamFileStream passes stream calls on to the same functions.
 */
#include "engine/base/ramfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "engine/base/base_context.h"
#include "engine/base/common.h"
#include "engine/base/fileutil.h"
#include "engine/base/lowfiles.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

int16_t& Status() {
  return BaseCtx().ram.fileStatus;
}

// A transfer fits when it lies wholly inside 0..size.
bool Fits(const TRamFile& f, int32_t count) {
  // Compares with the room left instead of adding position and count, which could overflow. At
  // size 100 and position 90, a count of 10 fits and 11 does not.
  return f.open && count >= 0 && f.position >= 0 && f.position <= f.size &&
         count <= f.size - f.position;
}

void SetPosition(TRamFile& f, int32_t position) {
  f.position = position;
  // The position is stored even when it is out of range; current is then null and Fits refuses the
  // next transfer.
  f.current = position >= 0 && position <= f.size && f.buffer ? f.buffer + position : nullptr;
}

void FreeBuffer(TRamFile& f) {
  delete[] f.buffer;
  delete f.targetName;
  f = TRamFile();
}

}  // namespace

int16_t RamStatus() {
  return Status();
}

int16_t LoadFileBytes(const ShortStr& name, int32_t maxBytes, std::string& out, int64_t* fileSize) {
  out.clear();
  FreePoolHandles(1);
  int fd = -1;
  int status =
      platform::OpenShared(platform::NativeFileName(name.view()), platform::FileAccess::kRead,
                           platform::FileShare::kDenyNone, false, false, &fd);
  if (status != 0) return int16_t(status);
  struct stat st;
  if (platform::Os().Fstat(fd, &st) != 0) {
    status = platform::StatusFromErrno(errno);
  } else {
    if (fileSize) *fileSize = st.st_size;
    // Reads no more than maxBytes, while *fileSize gets the full size, from which a caller can
    // tell that the content was cut.
    int64_t want = st.st_size < maxBytes ? st.st_size : maxBytes;
    out.resize(size_t(want));
    ssize_t got = platform::PreadFull(fd, out.data(), out.size(), 0);
    if (got < 0) status = platform::StatusFromErrno(errno);
    // The file may yield fewer bytes than its reported size; out shrinks to what was really read.
    out.resize(got < 0 ? 0 : size_t(got));
  }
  platform::CloseFile(fd);
  return int16_t(status);
}

void RamFileLoad(TRamFile& f, const ShortStr& name) {
  // Drops the old content without saving it, even if f was made by RamFileCreate; only
  // RamFileClose writes the target.
  if (f.open) FreeBuffer(f);
  std::string bytes;
  int64_t size = 0;
  int16_t status = LoadFileBytes(name, kRamFileCapacity, bytes, &size);
  // A file of 255999 bytes still loads; one of 256000 gives status 1 and leaves f closed.
  if (status == 0 && size > kRamFileCapacity) status = 1;
  Status() = status;
  if (status != 0) return;
  f.buffer = new uint8_t[bytes.size() + 1];
  std::memcpy(f.buffer, bytes.data(), bytes.size());
  f.size = int32_t(bytes.size());
  f.open = 1;
  f.targetName = nullptr;
  SetPosition(f, 0);
}

void RamFileCreate(TRamFile& f, const ShortStr& targetName) {
  if (f.open) FreeBuffer(f);
  f.buffer = new uint8_t[kRamFileCapacity]();
  f.size = kRamFileCapacity;
  f.open = 1;
  f.targetName = new ShortStr(targetName);
  SetPosition(f, 0);
  Status() = 0;
}

void RamFileClose(TRamFile& f) {
  if (!f.open) return;
  if (f.targetName) {
    // The position, not the size, decides how much is saved: after writing 500 bytes and seeking
    // to 100, closing saves 100. The clamp covers a seek that went out of range.
    int32_t n = f.position < 0 ? 0 : (f.position > f.size ? f.size : f.position);
    Status() = ReadOrWriteWholeFile(*f.targetName, true, f.buffer, n);
  }
  FreeBuffer(f);
}

void RamFileRead(TRamFile& f, void* buffer, int32_t count) {
  // A transfer that does not fit is refused whole: no bytes move and the position stays.
  if (!Fits(f, count)) {
    Status() = 2;
    return;
  }
  if (count) std::memcpy(buffer, f.buffer + f.position, size_t(count));
  SetPosition(f, f.position + count);
}

void RamFileWrite(TRamFile& f, const void* data, int32_t count) {
  if (!Fits(f, count)) {
    Status() = 2;
    return;
  }
  if (count) std::memcpy(f.buffer + f.position, data, size_t(count));
  SetPosition(f, f.position + count);
}

void RamFileSeek(TRamFile& f, int32_t position) {
  SetPosition(f, position);
  if (position < 0 || position > f.size) Status() = 2;
}

int32_t RamFilePosition(const TRamFile& f) {
  return f.position;
}

bool RamFileEof(const TRamFile& f) {
  return !f.open || f.position >= f.size;
}

uint8_t RamFileReadLine(TRamFile& f, ShortStr& out, int width) {
  out.clear();
  if (!f.open || f.position < 0 || f.position >= f.size) return 0;
  if (width < 1) width = 1;
  if (width > ShortStr::kMax) width = ShortStr::kMax;
  const uint8_t* b = f.buffer;
  int32_t s = f.position, p = s;
  bool broke = false;
  // Stops at a CR, the end of the data, the width or a user break; only the width case goes on to
  // wrapping.
  while (p < f.size && b[p] != '\r' && p - s < width) {
    if (UserBreakRequested()) {
      broke = true;
      break;
    }
    ++p;
  }
  // width bytes without a line end. A line of exactly width characters that
  // ends right there with CR is a whole line, not a cut one followed by an
  // empty line.
  if (!broke && p - s == width && !(p < f.size && b[p] == '\r')) {
    // Looks back for a blank to wrap at. With "ab cd ef" and width 4 the scan stops after "ab c",
    // the blank is at 2, out becomes "ab" and the next line starts at 3. A blank at the line's
    // first place does not count, as it would give an empty line.
    int32_t blank = p - 1;
    while (blank > s && b[blank] != ' ') --blank;
    if (blank > s) {
      out.assign(std::string_view(reinterpret_cast<const char*>(b + s), size_t(blank - s)));
      SetPosition(f, blank + 1);
      return 1;
    }
    out.assign(std::string_view(reinterpret_cast<const char*>(b + s), size_t(width)));
    SetPosition(f, p);
    return 2;
  }
  out.assign(std::string_view(reinterpret_cast<const char*>(b + s), size_t(p - s)));
  if (p < f.size) ++p;  // the CR (or the byte where a break stopped)
  // The LF is optional, so a lone CR ends a line as well.
  if (p < f.size && b[p] == '\n') ++p;
  SetPosition(f, p);
  return 0;
}

int32_t TRamFileStream::Read(void* buffer, int32_t count) {
  RamFileRead(file_, buffer, count);
  return count;
}

int32_t TRamFileStream::Write(const void* buffer, int32_t count) {
  RamFileWrite(file_, buffer, count);
  return count;
}

int32_t TRamFileStream::Seek(int32_t offset, uint16_t origin) {
  // Origin 2 counts back from the end: size 100 and offset 10 give 90. The sum is formed in 64
  // bits so that it cannot overflow.
  int64_t target = origin == 1   ? int64_t(file_.position) + offset
                   : origin == 2 ? int64_t(file_.size) - offset
                                 : int64_t(offset);
  // A target no int32_t can hold becomes -1, which RamFileSeek reports as status 2.
  if (target < INT32_MIN || target > INT32_MAX) target = -1;
  RamFileSeek(file_, int32_t(target));
  return file_.position;
}

}  // namespace zem
