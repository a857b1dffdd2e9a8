/*
 * Moves bytes between callers and either a byte vector or a C file. Each transfer ignores counts
 * of zero or less. A short read or write goes through Error with the number of bytes moved, and
 * later calls still run, so callers test Status after a batch.
 */
#include "runtime/imaging/picstream.h"

#include <cstring>

#include "platform/paths.h"

namespace cvn {

int32_t PictureStream::Remaining() {
  int32_t size = GetSize(), position = GetPos();
  return position < size ? size - position : 0;
}

// With 4 bytes left and count 10, it copies 4, advances by 4 and calls Error(-3, 4). The rest of
// the buffer stays untouched.
void PictureMemStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return;
  int32_t available = Position < GetSize() ? GetSize() - Position : 0;
  int32_t n = count < available ? count : available;
  if (n > 0) std::memcpy(buffer, Bytes.data() + Position, size_t(n));
  Position += n;
  if (n < count) Error(-3, n);
}

void PictureMemStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return;
  // A position past the end is allowed: resize fills the gap with zero bytes before the copy.
  size_t end = size_t(Position) + size_t(count);
  if (end > Bytes.size()) Bytes.resize(end);
  std::memcpy(Bytes.data() + Position, buffer, size_t(count));
  Position = int32_t(end);
}

PictureFileStream::PictureFileStream(const char* path, Mode mode) {
  if (path != nullptr) {
    std::string native = zem::platform::ResolveExistingPath(path);
    File = std::fopen(native.c_str(), mode == ForReading ? "rb" : "wb");
  }
  if (File == nullptr) Error(-2, 0);
}

PictureFileStream::~PictureFileStream() {
  Close();
}

void PictureFileStream::Close() {
  if (File != nullptr) std::fclose(File);
  File = nullptr;
}

int32_t PictureFileStream::GetPos() {
  return File ? int32_t(std::ftell(File)) : 0;
}

int32_t PictureFileStream::GetSize() {
  // The size is found by seeking to the end, so the old position must be put back afterwards.
  if (File == nullptr) return 0;
  long position = std::ftell(File);
  std::fseek(File, 0, SEEK_END);
  long size = std::ftell(File);
  std::fseek(File, position, SEEK_SET);
  return size > INT32_MAX ? INT32_MAX : int32_t(size);
}

void PictureFileStream::Seek(int32_t position) {
  if (File != nullptr) std::fseek(File, position < 0 ? 0 : position, SEEK_SET);
}

void PictureFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return;
  size_t n = File ? std::fread(buffer, 1, size_t(count), File) : 0;
  if (n < size_t(count)) Error(-3, int32_t(n));
}

void PictureFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return;
  size_t n = File ? std::fwrite(buffer, 1, size_t(count), File) : 0;
  if (n < size_t(count)) Error(-4, int32_t(n));
}

}  // namespace cvn
