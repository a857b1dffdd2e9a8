// The binary stream through which every file of the program's own formats and
// every block of bytes moved through memory passes, its three concrete kinds
// (file, stdio file, memory), the global memory block behind the memory
// stream, and the record encoding that all of the program's formats share.
//
// Errors: no operation raises and none stops after a failure. A failure only
// sets Status (and ErrorInfo); a caller reads or writes a whole record and
// tests Status once. A later error overwrites an earlier one.
//   Status  0 no error
//          -2 opening the file failed (ErrorInfo -1)
//          -3 a read delivered fewer bytes than asked (ErrorInfo: the file
//             stream the bytes read, the stdio stream -3, the memory stream 0)
//          -4 a write stored fewer bytes than asked (ErrorInfo -4 for file and
//             stdio streams, 0 for the memory stream)
//
// The record encoding (little-endian throughout):
//   Building block        Bytes  Rule
//   int16                     2  signed; also counts, ids, colour indexes, flags
//   bool                      2  int16 1 or 0; any nonzero value reads as true
//   point                     4  x, y as int16 (int32 in memory, cut on writing)
//   size                      4  cx, cy as int16
//   rectangle                 8  left, top, right, bottom as int16
//   string                2 + n  uint16 byte count n, then n bytes without
//                                terminator; an empty or absent text is n = 0
//                                and reads back as absent (null); a text longer
//                                than 65535 bytes keeps its length modulo 65536
//   int32, uint32, byte   4,4,1  raw, written by the owning record
//   fixed character field width  raw at its full declared width
//
// Example: the string "abc" is 03 00 61 62 63; the rectangle (1, 2, 300, -4)
// is 01 00 02 00 2C 01 FC FF.
//
// Everything read from a file is outside input: counts are at most 65535, and
// short or failing reads only set Status.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>

#include "platform/globalmem.h"
#include "runtime/krlib/krobject.h"

namespace cvn {

struct TPoint {
  int32_t x = 0;
  int32_t y = 0;
};
struct TSize {
  int32_t cx = 0;
  int32_t cy = 0;
};
struct TRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

class TkrStream : public TkrObject {
 public:
  // Stores code and info; never raises.
  virtual void Error(int32_t code, int32_t info);
  virtual void Flush() {}
  virtual int32_t GetPos() = 0;
  virtual int32_t GetSize() = 0;
  // Position counted from the start.
  virtual void Seek(int32_t position) = 0;
  virtual void Truncate() = 0;
  virtual void Read(void* buffer, int32_t count) = 0;
  virtual void Write(const void* buffer, int32_t count) = 0;
  virtual void Read16(void* buffer, uint16_t count) { Read(buffer, count); }
  virtual void Write16(const void* buffer, uint16_t count) { Write(buffer, count); }

  // Reads an int16; true when nonzero.
  void ReadBool(bool& value);
  // Reads an int16, sign-extended; when the read fails the variable keeps its
  // previous low 16 bits, sign-extended.
  void ReadInt16(int32_t& value);
  void ReadPoint(TPoint& point);
  void ReadSize(TSize& size);
  void ReadRect(TRect& rect);
  // A new[] text, or null for a stored count 0 or a count that could not be
  // read; the caller owns it. A short read of the text leaves the missing
  // bytes zero.
  char* ReadString();
  // The count (0 for null) and the bytes.
  void WriteString(const char* text);
  void WriteBool(bool value);
  // The low 16 bits.
  void WriteInt16(int32_t value);
  void WritePoint(const TPoint& point);
  void WriteSize(const TSize& size);
  void WriteRect(const TRect& rect);
  void ClearError();
  // Copies n bytes from the source's position in pieces of at most 1024
  // bytes. Errors stay in the two streams' Status; the copy stops after the
  // first piece that fails to be read or written.
  void CopyFrom(TkrStream& source, int32_t n);

  int32_t Status = 0;
  int32_t ErrorInfo = 0;
};

// "Fehler beim Lesen/Schreiben der Datei (%d)" with the code, at most n
// characters (n + 1 bytes).
void FormatStreamErrorText(int32_t code, char* text, int32_t n);

// A file opened by name (CP1252; stored Windows paths are resolved). Every
// read and write goes straight to the system, without buffering of its own.
class TkrFileStream : public TkrStream {
 public:
  // Open modes: create (an existing file is emptied) for writing, open for
  // reading, for writing, for reading and writing; every other value reads.
  static constexpr int32_t kCreate = 0x0C00;
  static constexpr int32_t kRead = 0x0D00;
  static constexpr int32_t kWrite = 0x0D01;
  static constexpr int32_t kReadWrite = 0x0D02;

  // When the open fails: Error(-2, -1) and Handle -1.
  TkrFileStream(const char* fileName, int32_t mode);
  ~TkrFileStream() override;
  TkrFileStream(const TkrFileStream&) = delete;
  TkrFileStream& operator=(const TkrFileStream&) = delete;

  int32_t GetPos() override { return position_ > INT32_MAX ? INT32_MAX : int32_t(position_); }
  // The file's length; the position stays.
  int32_t GetSize() override;
  // A negative position leaves the position as it was.
  void Seek(int32_t position) override;
  void Truncate() override {}
  // Fewer bytes than asked: Error(-3, bytes read).
  void Read(void* buffer, int32_t count) override;
  // Fewer bytes than asked: Error(-4, -4).
  void Write(const void* buffer, int32_t count) override;

  // The last-write time in DOS form (UTC, as the file system keeps it): date
  // in the high 16 bits, time in the low 16 bits; 0 when it has none or it
  // lies outside 1980 .. 2107.
  int32_t GetDosDateTime();

  int Handle = -1;
  // The system's error number of the open, read or write that failed last
  // (EISDIR for a directory); 0 while none has.
  int SystemError = 0;

 private:
  int64_t position_ = 0;
};

// A stream over a stdio stream that is already open and that it never closes.
class TStreamStream : public TkrStream {
 public:
  explicit TStreamStream(FILE* file) : File(file) {}

  int32_t GetPos() override;
  int32_t GetSize() override;
  void Seek(int32_t position) override;
  void Truncate() override {}
  // Fewer bytes than asked: Error(-3, -3).
  void Read(void* buffer, int32_t count) override;
  // Fewer bytes than asked: Error(-4, -4).
  void Write(const void* buffer, int32_t count) override;

  FILE* File;
  bool OwnsFile = false;
};

// A global memory block kept locked for the object's whole life.
class TMemoryBlock : public TkrObject {
 public:
  // Mode 2: shareable for DDE and the clipboard; every other mode private.
  static constexpr int32_t kShareable = 2;

  // Allocate(size, mode, owns).
  TMemoryBlock(int32_t size, int32_t mode, bool owns);
  // Adopts an existing block (clipboard or picture data); Mode 0.
  TMemoryBlock(zem::platform::HGLOBAL block, bool owns);
  ~TMemoryBlock() override { Release(); }
  TMemoryBlock(const TMemoryBlock&) = delete;
  TMemoryBlock& operator=(const TMemoryBlock&) = delete;

  // A zero-filled block; on failure Data null, Size 0, Owns false.
  void Allocate(int32_t size, int32_t mode, bool owns);
  // Unlocks, and frees the block when owned; Data null, Size 0.
  void Release();
  // Reallocates to n bytes (new bytes zero) and answers the new size. When
  // the memory is exhausted the block is given up: Data null, Mode and Size 0.
  int32_t Resize(int32_t n, int32_t mode);
  void Swap(TMemoryBlock& other);
  // Copy n bytes out of or into the block at the offset and answer n; the
  // caller stays within Size.
  int32_t ReadAt(int32_t offset, void* destination, int32_t n);
  int32_t WriteAt(int32_t offset, const void* source, int32_t n);

  uint8_t* Data = nullptr;
  int32_t Mode = 0;
  int32_t Size = 0;
  bool Owns = false;
};

// A stream over a growing memory block. Size is the data written (the logical
// end), independent of the block's size, which grows in whole multiples of
// Delta.
class TMemStream : public TkrStream {
 public:
  // An own private, zero-filled block of the initial size. Delta must be
  // positive.
  TMemStream(int32_t initialSize, int32_t delta);
  ~TMemStream() override;
  TMemStream(const TMemStream&) = delete;
  TMemStream& operator=(const TMemStream&) = delete;

  int32_t GetPos() override { return Position; }
  int32_t GetSize() override { return Size; }
  void Seek(int32_t position) override { Position = position; }
  // Cuts the block at the position.
  void Truncate() override { SetBlockSize(Position, 1); }
  // Past the data: delivers what is there and Error(-3, 0).
  void Read(void* buffer, int32_t count) override;
  // Grows the block when needed; when it cannot (memory exhausted, a position
  // outside the stream): Error(-4, 0) and nothing is stored.
  void Write(const void* buffer, int32_t count) override;

  // Resizes the block (creating an owned one when there is none); Size
  // becomes at most the block's size.
  void SetBlockSize(int32_t n, int32_t mode);

  int32_t Size = 0;
  int32_t Delta;
  int32_t Position = 0;
  bool OwnsBlock = true;
  TMemoryBlock* Block = nullptr;
};

}  // namespace cvn
