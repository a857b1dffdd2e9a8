// The byte streams the picture readers and writers work on. They follow the
// class library's stream convention: a failure only sets Status (0 no error,
// -2 the file did not open, -3 a read delivered fewer bytes than asked, -4 a
// write stored fewer bytes than asked), no operation raises and none stops
// after a failure, so a reader reads a whole record and tests Status once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cvn {

class PictureStream {
 public:
  virtual ~PictureStream() = default;

  int32_t Status = 0;
  int32_t ErrorInfo = 0;

  virtual void Error(int32_t code, int32_t info) {
    Status = code;
    ErrorInfo = info;
  }
  virtual int32_t GetPos() = 0;
  virtual int32_t GetSize() = 0;
  virtual void Seek(int32_t position) = 0;
  // Reads up to count bytes; a short read fills what there is and sets -3.
  virtual void Read(void* buffer, int32_t count) = 0;
  virtual void Write(const void* buffer, int32_t count) = 0;

  void ClearError() { Status = ErrorInfo = 0; }
  // Bytes between the position and the end (0 when the position is past it).
  int32_t Remaining();
};

// A stream over bytes in memory; writing grows it.
class PictureMemStream : public PictureStream {
 public:
  PictureMemStream() = default;
  explicit PictureMemStream(std::vector<uint8_t> bytes) : Bytes(std::move(bytes)) {}

  std::vector<uint8_t> Bytes;

  int32_t GetPos() override { return Position; }
  int32_t GetSize() override { return int32_t(Bytes.size()); }
  void Seek(int32_t position) override { Position = position < 0 ? 0 : position; }
  void Read(void* buffer, int32_t count) override;
  void Write(const void* buffer, int32_t count) override;

 private:
  int32_t Position = 0;
};

// A stream over a file, opened for reading (the name is resolved without
// regard to letter case, as Windows file names are) or created for writing.
class PictureFileStream : public PictureStream {
 public:
  enum Mode { ForReading, ForWriting };
  PictureFileStream(const char* path, Mode mode);
  ~PictureFileStream() override;
  PictureFileStream(const PictureFileStream&) = delete;
  PictureFileStream& operator=(const PictureFileStream&) = delete;

  int32_t GetPos() override;
  int32_t GetSize() override;
  void Seek(int32_t position) override;
  void Read(void* buffer, int32_t count) override;
  void Write(const void* buffer, int32_t count) override;
  void Close();

 private:
  std::FILE* File = nullptr;
};

}  // namespace cvn
