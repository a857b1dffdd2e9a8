#include "engine/language/textfiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "engine/base/dynstr.h"
#include "engine/base/ramtext.h"
#include "engine/language/language_context.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

using platform::Os;

constexpr size_t kReadAhead = 4096;
constexpr int16_t kNoFile = 18;
constexpr int16_t kBadFileName = 26;

TextFileState& State() {
  return LanguageCtx().textFiles;
}

int16_t StatusOr(int16_t fallback) {
  int status = platform::StatusFromErrno(errno);
  return int16_t(status != 0 ? status : fallback);
}

// The native path of a file name. Windows ignores blanks at the end of a file
// name, so "DATEN.TXT " names DATEN.TXT there and here.
std::string NativeTextFileName(const ShortStr& path) {
  ShortStr name(path);
  StrTrimRight(name);
  return platform::NativeFileName(name.view());
}

// The part after the last '\', '/' or ':'.
std::string_view FileNamePart(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool IsReadOnly(const std::string& native) {
  uint32_t attrs = 0;
  return platform::GetFileAttributes(native, &attrs) == 0 && (attrs & platform::kAttrReadOnly);
}

// Byte sources for the two readers: a disk file and standard input. Get
// answers the next byte or -1 at the end (or on an error, kept in status);
// Unget gives back the byte just taken.
class FileSource {
 public:
  explicit FileSource(TextFileRec& f) : f_(f) {}
  int Get() {
    if (f_.bufferAt >= f_.buffer.size() && !Fill()) return -1;
    return uint8_t(f_.buffer[f_.bufferAt++]);
  }
  void Unget() { f_.bufferAt--; }
  bool AtEnd() { return f_.bufferAt >= f_.buffer.size() && !Fill(); }
  int16_t status = 0;

 private:
  bool Fill() {
    f_.buffer.resize(kReadAhead);
    f_.bufferAt = 0;
    ssize_t n = platform::PreadFull(f_.fd, f_.buffer.data(), kReadAhead, f_.offset);
    if (n < 0) {
      status = StatusOr(kIoReadError);
      n = 0;
    }
    f_.buffer.resize(size_t(n));
    f_.offset += n;
    return n > 0;
  }
  TextFileRec& f_;
};

class ConsoleSource {
 public:
  int Get() {
    int c = std::getc(stdin);
    if (c == EOF) {
      if (std::ferror(stdin)) {
        status = StatusOr(kIoReadError);
        std::clearerr(stdin);
      }
      return -1;
    }
    last_ = c;
    return c;
  }
  void Unget() { std::ungetc(last_, stdin); }
  bool AtEnd() {
    if (Get() < 0) return true;
    Unget();
    return false;
  }
  int16_t status = 0;

 private:
  int last_ = 0;
};

// Up to n characters (at most 255), line ends included.
template <class Source>
int16_t ReadChars(Source& src, ShortStr& text, int n) {
  text.clear();
  if (n > ShortStr::kMax) n = ShortStr::kMax;
  while (text.len() < n) {
    int c = src.Get();
    if (c < 0) break;
    text += char(c);
  }
  return src.status;
}

// The rest of the current line, of which up to 255 characters are kept. CR LF,
// LF and a lone CR end a line, as in the engine's other text readers.
template <class Source>
int16_t ReadLine(Source& src, ShortStr& text) {
  text.clear();
  for (;;) {
    int c = src.Get();
    if (c < 0 || c == '\n') break;
    if (c == '\r') {
      int next = src.Get();
      if (next >= 0 && next != '\n') src.Unget();
      break;
    }
    text += char(c);  // dropped beyond 255
  }
  return src.status;
}

int16_t WriteFileText(TextFileRec& f, std::string_view bytes) {
  if (f.input) return kIoNotForOutput;
  if (bytes.empty()) return 0;
  ssize_t n = platform::PwriteFull(f.fd, bytes.data(), bytes.size(), f.offset);
  if (n < 0) return StatusOr(kIoWriteError);
  f.offset += n;
  return 0;
}

int16_t CloseSlot(std::unique_ptr<TextFileRec>& slot) {
  int status = platform::CloseFile(slot->fd);
  slot->fd = -1;
  slot.reset();
  return int16_t(status);
}

int16_t FileOperation(std::unique_ptr<TextFileRec>& slot, int operation, ShortStr& text, int n) {
  TextFileRec& f = *slot;
  FileSource src(f);
  switch (operation) {
    case kTextWrite:
      return WriteFileText(f, text.view());  // written through: nothing to flush
    case kTextWriteLn: {
      std::string line(text.view());
      line += "\r\n";
      return WriteFileText(f, line);
    }
    case kTextRead:
      if (!f.input) return kIoNotForInput;
      return ReadChars(src, text, n);
    case kTextReadLn:
      if (!f.input) return kIoNotForInput;
      return ReadLine(src, text);
    case kTextEof:
      return !f.input || src.AtEnd() ? 1 : 0;
    case kTextClose:
      return CloseSlot(slot);
  }
  return 0;
}

int16_t ConsoleWrite(std::string_view bytes, bool flush) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  if (flush) std::fflush(stdout);
  if (std::ferror(stdout)) {
    std::clearerr(stdout);
    return StatusOr(kIoWriteError);
  }
  return 0;
}

int16_t ConsoleOperation(int operation, ShortStr& text, int n) {
  ConsoleSource src;
  switch (operation) {
    case kTextWrite:
      return ConsoleWrite(text.view(), true);
    case kTextWriteLn: {
      std::string line(text.view());
      line += "\r\n";
      return ConsoleWrite(line, false);
    }
    case kTextRead:
      return ReadChars(src, text, n);
    case kTextReadLn:
      return ReadLine(src, text);
    case kTextEof:
      return src.AtEnd() ? 1 : 0;
  }
  return 0;
}

int16_t RamTextOperation(int operation, ShortStr& text, int n) {
  switch (operation) {
    case kTextWrite:
      RamTextAppend(text);
      break;
    case kTextWriteLn:
      RamTextAppendLine(text);
      break;
    case kTextRead:
      text.clear();
      RamTextReadChars(text, n > ShortStr::kMax ? ShortStr::kMax : n);
      break;
    case kTextReadLn:
      RamTextReadLine(text, ShortStr::kMax);
      break;
    case kTextEof:
      return RamTextEof() ? 1 : 0;
    case kTextClose:
      RamTextClose();
      break;
  }
  return RamTextStatus();
}

// Opens the descriptor of a disk file; answers the I/O result.
int16_t OpenDisk(TextFileRec& f, int mode) {
  using platform::FileAccess;
  using platform::FileShare;
  int status = 0;
  switch (mode) {
    case kTextReset:
      f.input = true;
      status = platform::OpenShared(f.path, FileAccess::kRead, FileShare::kDenyNone, false, false,
                                    &f.fd);
      break;
    case kTextRewrite:
    case kTextAppend:
      // The read-only attribute refuses writers as Windows does, also for a
      // process that the permission bits would let through.
      if (IsReadOnly(f.path)) return 5;
      status = platform::OpenShared(f.path, FileAccess::kReadWrite, FileShare::kDenyNone,
                                    mode == kTextRewrite, mode == kTextRewrite, &f.fd);
      if (status == 0 && mode == kTextAppend) {
        struct stat st;
        if (Os().Fstat(f.fd, &st) != 0)
          status = StatusOr(kIoNotOpen);
        else
          f.offset = st.st_size;
      }
      break;
    default:
      return kIoNotOpen;
  }
  return int16_t(status);
}

}  // namespace

TextFileRec::~TextFileRec() {
  if (fd >= 0) platform::CloseFile(fd);
}

void InitTextFileUnit(TextFileState& s) {
  for (auto& slot : s.slots) slot.reset();
}

int OpenTextFile(const ShortStr& path, int mode, int16_t& error) {
  ShortStr trimmed(path);
  StrTrim(trimmed);
  if (IsRamTextName(trimmed)) {
    if (mode == kTextReset)
      RamTextReset();
    else
      RamTextRewrite();
    return kRamTextHandle;
  }
  if (FileNamePart(trimmed.view()).empty()) {
    error = kBadFileName;
    return 0;
  }
  auto& slots = State().slots;
  for (int i = 0; i < kTextFileSlots; ++i) {
    if (slots[size_t(i)]) continue;
    auto f = std::make_unique<TextFileRec>();
    f->path = NativeTextFileName(path);
    error = 0;
    if (OpenDisk(*f, mode) != 0) return 0;
    slots[size_t(i)] = std::move(f);
    return i + 1;
  }
  return 0;
}

int16_t TextFileOperation(int handle, int operation, ShortStr& text, int n) {
  if (handle == kRamTextHandle) return RamTextOperation(operation, text, n);
  if (handle == kConsoleHandle) return ConsoleOperation(operation, text, n);
  if (handle < 1 || handle > kTextFileSlots) return kNoFile;
  auto& slot = State().slots[size_t(handle - 1)];
  if (!slot) return kNoFile;
  return FileOperation(slot, operation, text, n);
}

int16_t DeleteTextFile(const ShortStr& path) {
  std::string native = NativeTextFileName(path);
  struct stat st;
  if (Os().Stat(native, &st) != 0) return int16_t(platform::StatusFromErrno(errno, native));
  if (S_ISDIR(st.st_mode) || IsReadOnly(native)) return 5;
  // Windows refuses to delete a file that is open; Linux would unlink it under
  // its writer, whose data then goes nowhere. Our own text files and every
  // file the engine opened for writing or exclusively count as open.
  for (auto& slot : State().slots) {
    struct stat open;
    if (slot && Os().Fstat(slot->fd, &open) == 0 && open.st_dev == st.st_dev &&
        open.st_ino == st.st_ino)
      return 32;
  }
  int fd = Os().Open(native, O_RDONLY, 0);
  if (fd >= 0) {
    bool inUse = platform::RangeLockedByOther(fd, platform::kShareBase, 2);
    Os().Close(fd);
    if (inUse) return 32;
  }
  if (Os().Unlink(native) != 0) return int16_t(platform::StatusFromErrno(errno, native));
  return 0;
}

void CloseAllTextFiles() {
  for (auto& slot : State().slots)
    if (slot) CloseSlot(slot);
}

}  // namespace zem
