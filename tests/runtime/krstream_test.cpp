/*
 * Checks the byte encoding of records, the error state of streams, and the memory, file and stdio
 * streams that share both. A failed operation reports through Status and ErrorInfo, which stay set
 * until ClearError or a later error, so the tests clear them before provoking the next failure.
 * Memory tests mostly load bytes with Fill and look at the result with Contents, past the stream's
 * own reading code. File tests work in a temporary directory and compare with what is on disk. A
 * test that replaces the system's file calls does so within a scope.
 */
#include "runtime/krlib/krstream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/osfiles.h"

namespace cvn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A fresh directory for one test, removed with everything in it by the destructor. Declare it
// before the streams that use it: locals are destroyed in reverse order, so the files are closed
// before the directory goes.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/krstream_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Copies Size bytes straight from the block, which may be larger than the data. Position and
// Status stay as they are, so it can be used in the middle of a test.
Bytes Contents(TMemStream& s) {
  return Bytes(s.Block->Data, s.Block->Data + s.Size);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces earlier contents. The file is closed on return, so a stream opened afterwards sees all
// the bytes.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Memory stream over the given bytes, positioned at 0.
void Fill(TMemStream& s, const Bytes& bytes) {
  // Writing leaves the position behind the data, hence the seek back to 0.
  s.Write(bytes.data(), int32_t(bytes.size()));
  s.Seek(0);
}

// Integers are stored as 16 bits, low byte first, and strings as a 16-bit length followed by the
// characters without a terminator. Each case writes into a fresh stream and compares everything it
// produced.
TEST(KrStreamEncodingTest, WritesTheRecordEncodingByteForByte) {
  struct Case {
    const char* what;
    std::function<void(TkrStream&)> write;
    Bytes bytes;
  } cases[] = {
      {"string", [](TkrStream& s) { s.WriteString("abc"); }, {3, 0, 'a', 'b', 'c'}},
      {"empty string", [](TkrStream& s) { s.WriteString(""); }, {0, 0}},
      {"absent string", [](TkrStream& s) { s.WriteString(nullptr); }, {0, 0}},
      {"rectangle",
       [](TkrStream& s) {
         // 300 is 0x012C and is stored as 2C 01; -4 becomes FC FF in two's complement.
         s.WriteRect({1, 2, 300, -4});
       },
       {0x01, 0x00, 0x02, 0x00, 0x2C, 0x01, 0xFC, 0xFF}},
      {"bool",
       [](TkrStream& s) {
         s.WriteBool(true);
         s.WriteBool(false);
       },
       {1, 0, 0, 0}},
      {"int16 low bits",
       [](TkrStream& s) {
         // Of 0x12345678 the low half 0x5678 remains, stored as 78 56.
         s.WriteInt16(0x12345678);
         s.WriteInt16(-2);
       },
       {0x78, 0x56, 0xFE, 0xFF}},
      {"point cut to int16",
       [](TkrStream& s) {
         // 70000 is 0x11170; cut to 16 bits it is 0x1170, stored as 70 11, without an error.
         s.WritePoint({70000, -1});
       },
       {0x70, 0x11, 0xFF, 0xFF}},
      {"size",
       [](TkrStream& s) {
         s.WriteSize({640, 480});
       },
       {0x80, 0x02, 0xE0, 0x01}},
  };
  for (const Case& k : cases) {
    TMemStream s(256, 256);
    k.write(s);
    EXPECT_EQ(Contents(s), k.bytes) << k.what;
    EXPECT_EQ(s.Status, 0) << k.what;
  }
}

TEST(KrStreamEncodingTest, ReadsTheRecordEncoding) {
  TMemStream s(256, 256);
  // The reads below must follow the order of these bytes: two bools, an int16, a point, another
  // int16, a rectangle, an absent string and the string "hi". Each read starts where the one
  // before it ended.
  Fill(s, {0x02, 0x00, 0x00, 0x00, 0xFC, 0xFF, 0x34, 0x12, 0xFE, 0xFF, 0x05, 0x00, 0x01,
           0x00, 0x02, 0x00, 0x2C, 0x01, 0xFC, 0xFF, 0x00, 0x00, 0x02, 0x00, 'h',  'i'});
  // Both start with the opposite of the expected value, so a read that stores nothing is noticed.
  bool b1 = false, b2 = true;
  s.ReadBool(b1);
  s.ReadBool(b2);
  EXPECT_TRUE(b1);  // any nonzero value
  EXPECT_FALSE(b2);
  int32_t v = 0;
  s.ReadInt16(v);
  EXPECT_EQ(v, -4);  // sign-extended
  TPoint p;
  s.ReadPoint(p);
  EXPECT_EQ(p.x, 0x1234);
  EXPECT_EQ(p.y, -2);
  TSize z;
  int32_t dummy;
  s.ReadInt16(dummy);
  EXPECT_EQ(dummy, 5);
  TRect r;
  s.ReadRect(r);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.top, 2);
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(r.bottom, -4);
  // WriteString stores "" and a null pointer alike as a zero count, so an empty string comes back
  // as null and callers must expect that.
  EXPECT_EQ(s.ReadString(), nullptr);  // count 0: absent, not empty
  char* text = s.ReadString();
  EXPECT_STREQ(text, "hi");
  // The string was allocated for the caller, who releases it with delete[].
  delete[] text;
  EXPECT_EQ(s.Status, 0);

  // Past the end: Status -3; a failed int16 keeps the variable's low 16 bits.
  v = 0x7FFF0005;
  // The upper half 0x7FFF is lost even though the read fails: the remaining 0x0005 is
  // sign-extended to 5.
  s.ReadInt16(v);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(s.Status, -3);
  z.cx = 9;
  s.ReadSize(z);
  EXPECT_EQ(z.cx, 9);
}

TEST(KrStreamEncodingTest, DamagedStringsGiveTheErrorStateNotGarbage) {
  // A count past the end of the data: the bytes that are there, zeros after.
  TMemStream s(256, 256);
  // The count claims 65535 characters, but two follow.
  Fill(s, {0xFF, 0xFF, 'a', 'b'});
  char* text = s.ReadString();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(s.Status, -3);
  delete[] text;

  // A truncated count.
  TMemStream t(256, 256);
  Fill(t, {0x05});
  EXPECT_EQ(t.ReadString(), nullptr);
  EXPECT_EQ(t.Status, -3);

  // A text longer than 65535 bytes keeps its count modulo 65536.
  std::string big(65536 + 3, 'x');
  TMemStream u(1024, 1024);
  // The length 65539 is stored as 65539 - 65536 = 3, and just three characters follow, so count
  // and data still agree for the next reader.
  u.WriteString(big.c_str());
  EXPECT_EQ(u.Size, 2 + 3);
  EXPECT_EQ(Contents(u), (Bytes{3, 0, 'x', 'x', 'x'}));
}

TEST(KrStreamTest, ErrorsAreStoredAndCleared) {
  TMemStream s(16, 16);
  s.Error(-4, 7);
  s.Error(-3, 0);  // a later error overwrites
  EXPECT_EQ(s.Status, -3);
  EXPECT_EQ(s.ErrorInfo, 0);
  s.ClearError();
  EXPECT_EQ(s.Status, 0);
  EXPECT_EQ(s.ErrorInfo, 0);

  char text[64];
  FormatStreamErrorText(-3, text, 63);
  EXPECT_STREQ(text, "Fehler beim Lesen/Schreiben der Datei (-3)");
  // The limit counts characters without the terminator, which is why the 64-byte buffer is passed
  // with 63 above.
  FormatStreamErrorText(-3, text, 6);
  EXPECT_STREQ(text, "Fehler");
}

TEST(KrMemStreamTest, GrowsByDeltaAndReadsShortAtTheEnd) {
  TMemStream s(256, 256);
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  s.Write(data.data(), 300);
  EXPECT_EQ(s.Size, 300);
  EXPECT_EQ(s.GetSize(), 300);
  // 300 bytes do not fit into the first 256, so the block has to grow by at least one step of 256.
  EXPECT_GE(s.Block->Size, 512);
  EXPECT_EQ(s.Block->Size % 256, 0);

  // The filler shows that a short read leaves the rest of the buffer alone.
  Bytes back(400, 0xAA);
  s.Seek(0);
  s.Read(back.data(), 400);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 300), data);
  EXPECT_EQ(back[300], 0xAA);
  EXPECT_EQ(s.Status, -3);
  // A memory stream reports 0 here even though 300 bytes were read; a file stream puts the number
  // of bytes read into ErrorInfo.
  EXPECT_EQ(s.ErrorInfo, 0);
  EXPECT_EQ(s.GetPos(), 300);

  // A large write grows in one step to the next multiple of Delta.
  s.ClearError();
  Bytes big(2000, 1);
  s.Seek(100);
  s.Write(big.data(), 2000);
  EXPECT_EQ(s.Size, 2100);
  // The data end at 100 + 2000 = 2100, and the next multiple of 256 is 9 * 256 = 2304.
  EXPECT_EQ(s.Block->Size, 2304);
  EXPECT_EQ(s.Status, 0);

  // Truncate cuts the data at the position.
  s.Seek(50);
  s.Truncate();
  EXPECT_EQ(s.Size, 50);
  // The block shrinks with the data, so its size need not be a multiple of Delta afterwards.
  EXPECT_EQ(s.Block->Size, 50);
}

TEST(KrMemStreamTest, PositionsOutsideTheDataFailQuietly) {
  TMemStream s(16, 16);
  Fill(s, {1, 2, 3});
  uint8_t b[4] = {9, 9, 9, 9};
  s.Seek(10);  // beyond the data
  s.Read(b, 2);
  EXPECT_EQ(s.Status, -3);
  EXPECT_EQ(b[0], 9);
  s.ClearError();
  s.Seek(-5);
  s.Read(b, 2);
  EXPECT_EQ(s.Status, -3);
  s.ClearError();
  // ClearError resets the error but not the position, which is still -5, so the write fails as
  // well.
  s.Write(b, 2);
  EXPECT_EQ(s.Status, -4);
  s.ClearError();
  s.Seek(0);
  s.Read(b, -1);
  EXPECT_EQ(s.Status, -3);
  s.ClearError();
  s.Seek(INT32_MAX - 1);
  // The end would be INT32_MAX + 3, which does not fit into 32 bits. The write has to be refused
  // before anything grows, so Size stays 3.
  s.Write(b, 4);  // would end beyond the largest position
  EXPECT_EQ(s.Status, -4);
  EXPECT_EQ(s.Size, 3);

  // Writing past the end leaves zeros in the gap.
  s.ClearError();
  s.Seek(6);
  s.Write(b, 1);
  EXPECT_EQ(Contents(s), (Bytes{1, 2, 3, 0, 0, 0, 9}));
}

TEST(KrMemStreamDeathTest, AStreamWithoutGrowthStepStops) {
  // The statement runs in a child process, so the stop does not end the test program; the message
  // is matched against the child's error output.
  EXPECT_DEATH(
      {
        TMemStream s(16, 0);
        s.Write("x", 1);
      },
      "Delta > 0, file krobject, line 906");
}

TEST(KrMemoryBlockTest, ResizeSwapAndAdoption) {
  TMemoryBlock a(10, TMemoryBlock::kShareable, true);
  ASSERT_NE(a.Data, nullptr);
  EXPECT_EQ(a.Size, 10);
  EXPECT_EQ(a.Mode, 2);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.Data[i], 0);
  uint8_t in[3] = {1, 2, 3}, out[3] = {};
  // Offset 7 plus 3 bytes ends exactly at the size of 10; the result is the number of bytes
  // transferred.
  EXPECT_EQ(a.WriteAt(7, in, 3), 3);
  EXPECT_EQ(a.Resize(100, 1), 100);
  EXPECT_EQ(a.Mode, 1);
  EXPECT_EQ(a.ReadAt(7, out, 3), 3);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(a.Data[99], 0);  // new bytes are zero

  TMemoryBlock b(4, 1, true);
  // Kept to show that Swap exchanges the buffers themselves and does not copy their contents.
  uint8_t* aData = a.Data;
  a.Swap(b);
  EXPECT_EQ(b.Data, aData);
  EXPECT_EQ(b.Size, 100);
  EXPECT_EQ(a.Size, 4);

  // An adopted block keeps its handle through a resize; a borrowed one stays
  // with its owner.
  zem::platform::HGLOBAL h = zem::platform::GlobalAlloc(8, false);
  {
    // With false the block merely borrows the handle: its destructor must not free h, which is
    // still queried and freed below.
    TMemoryBlock adopted(h, false);
    EXPECT_EQ(adopted.Size, 8);
    EXPECT_EQ(adopted.Mode, 0);
    adopted.Resize(64, 1);
    EXPECT_EQ(zem::platform::GlobalHandle(adopted.Data), h);
  }
  // The size of 64 shows both that the handle outlived the block and that the resize took effect
  // on it.
  EXPECT_EQ(zem::platform::GlobalSize(h), 64u);
  zem::platform::GlobalFree(h);
  TMemoryBlock none(nullptr, true);
  EXPECT_EQ(none.Data, nullptr);
  EXPECT_EQ(none.Size, 0);
}

TEST(KrFileStreamTest, WritesReadsAndReportsShortReads) {
  TempDir dir;
  std::string path = dir.File("data.bin");
  {
    // The inner scope closes the stream before the file is read back from disk.
    TkrFileStream out(path.c_str(), TkrFileStream::kCreate);
    ASSERT_EQ(out.Status, 0);
    out.WriteString("Kunde");
    out.WriteRect({1, 2, 300, -4});
    // 2 bytes of length, 5 characters and 4 * 2 bytes of rectangle make 15.
    EXPECT_EQ(out.GetPos(), 15);
    EXPECT_EQ(out.Status, 0);
  }
  EXPECT_EQ(ReadFile(path),
            (Bytes{5, 0, 'K', 'u', 'n', 'd', 'e', 1, 0, 2, 0, 0x2C, 1, 0xFC, 0xFF}));

  TkrFileStream in(path.c_str(), TkrFileStream::kRead);
  ASSERT_EQ(in.Status, 0);
  in.Seek(7);
  EXPECT_EQ(in.GetSize(), 15);
  EXPECT_EQ(in.GetPos(), 7);  // the size leaves the position
  in.Seek(11);
  uint8_t buffer[10];
  in.Read(buffer, 10);  // 4 bytes before the end
  EXPECT_EQ(in.Status, -3);
  // After a short read ErrorInfo holds the number of bytes that did arrive: 15 - 11 = 4.
  EXPECT_EQ(in.ErrorInfo, 4);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x2C, 1, 0xFC, 0xFF}));

  // A reading stream cannot write.
  in.ClearError();
  in.Write("x", 1);
  EXPECT_EQ(in.Status, -4);
  EXPECT_EQ(in.ErrorInfo, -4);

  // Mode kWrite keeps the file; kReadWrite reads back what it wrote.
  {
    TkrFileStream w(path.c_str(), TkrFileStream::kWrite);
    // Offset 2 is the first character after the length, so "Kunde" turns into "Xunde" and the rest
    // of the file stays.
    w.Seek(2);
    w.Write("X", 1);
    EXPECT_EQ(w.Status, 0);
  }
  TkrFileStream rw(path.c_str(), TkrFileStream::kReadWrite);
  char* text = rw.ReadString();
  EXPECT_STREQ(text, "Xunde");
  delete[] text;
  EXPECT_EQ(rw.GetSize(), 15);
}

TEST(KrFileStreamTest, AFailedOpenLeavesAStreamThatOnlyFails) {
  TempDir dir;
  // A missing file, the directory itself and an empty name. The system lets a directory be opened
  // for reading, so the stream has to turn that one down itself.
  for (const std::string& name : {dir.File("missing.bin"), dir.File(""), std::string()}) {
    TkrFileStream s(name.c_str(), TkrFileStream::kRead);
    EXPECT_EQ(s.Status, -2) << name;
    EXPECT_EQ(s.ErrorInfo, -1) << name;
    // The stream object stays usable without a valid handle: reads give -3, writes -4 and the size
    // is 0.
    EXPECT_LT(s.Handle, 0);
    int32_t v = 3;
    s.ReadInt16(v);
    EXPECT_EQ(s.Status, -3);
    EXPECT_EQ(v, 3);
    s.Write("x", 1);
    EXPECT_EQ(s.Status, -4);
    EXPECT_EQ(s.GetSize(), 0);
  }
  // Opening for reading must not create the file.
  EXPECT_FALSE(fs::exists(dir.File("missing.bin")));
}

TEST(KrFileStreamTest, ATruncatedFileGivesTheErrorStateRecordByRecord) {
  TempDir dir;
  std::string path = dir.File("short.bin");
  // A string that claims 60000 bytes and a file that ends after 3.
  WriteFile(path, {0x60, 0xEA, 'a', 'b', 'c'});
  TkrFileStream s(path.c_str(), TkrFileStream::kRead);
  char* text = s.ReadString();
  EXPECT_EQ(s.Status, -3);
  // The number of characters that were there; the count itself had been read completely.
  EXPECT_EQ(s.ErrorInfo, 3);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "abc");
  delete[] text;
}

TEST(KrFileStreamTest, WriteFailuresOfTheSystemSetTheStatus) {
  TempDir dir;
  std::string path = dir.File("fail.bin");
  zem::platform::FaultyOsFiles faulty;
  // Sends the file operations through faulty while the scope lasts. The stream is declared later
  // and so is destroyed first, while the replacement is still in place.
  zem::platform::ScopedOsFiles scope(&faulty);
  TkrFileStream s(path.c_str(), TkrFileStream::kCreate);
  ASSERT_EQ(s.Status, 0);
  // Armed after the file is open and counted from here: the first write succeeds and the second
  // fails. This relies on each WriteInt16 reaching the system as one write of its own.
  faulty.FailNth(zem::platform::FaultyOsFiles::kPwrite, 2, ENOSPC);
  s.WriteInt16(1);
  EXPECT_EQ(s.Status, 0);
  s.WriteInt16(2);
  EXPECT_EQ(s.Status, -4);
  EXPECT_EQ(s.ErrorInfo, -4);
  s.WriteInt16(3);  // no operation stops after a failure
  // The first and third write advanced the position by 2 bytes each; the failed one did not move
  // it.
  EXPECT_EQ(s.GetPos(), 4);
}

TEST(KrFileStreamTest, DosDateTimeOfTheLastWrite) {
  TempDir dir;
  std::string path = dir.File("time.bin");
  WriteFile(path, {1});
  // 2021-03-04 05:06:08 UTC
  struct tm tm = {};
  // struct tm counts years from 1900 and months from 0, so 121 and 2 mean March 2021.
  tm.tm_year = 121;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 5;
  tm.tm_min = 6;
  tm.tm_sec = 8;
  struct timespec times[2] = {{timegm(&tm), 0}, {timegm(&tm), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  TkrFileStream s(path.c_str(), TkrFileStream::kRead);
  int32_t dos = s.GetDosDateTime();
  // The upper half is the date: years since 1980 from bit 9, the month from bit 5 and the day
  // below.
  EXPECT_EQ(uint32_t(dos) >> 16, uint32_t((2021 - 1980) << 9 | 3 << 5 | 4));
  // The lower half is the time. Seconds are stored in steps of two, so 8 becomes 4, and the hour
  // expected is the UTC hour 5.
  EXPECT_EQ(uint32_t(dos) & 0xFFFF, uint32_t(5 << 11 | 6 << 5 | 4));
}

TEST(KrStreamCopyTest, CopiesInPiecesOf1024Bytes) {
  // Records the sizes of the pieces it is given.
  class Recorder : public TMemStream {
   public:
    Recorder() : TMemStream(1024, 1024) {}
    // CopyFrom reaches this override through the virtual call, so each piece is noted before the
    // base class stores it.
    void Write(const void* buffer, int32_t count) override {
      pieces.push_back(count);
      TMemStream::Write(buffer, count);
    }
    std::vector<int32_t> pieces;
  };
  TMemStream source(4096, 1024);
  Bytes data(2600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  Fill(source, data);
  Recorder target;
  // 2500 is 1024 + 1024 + 452. The source holds 2600 bytes, so the copy ends without touching its
  // end and neither stream reports an error.
  target.CopyFrom(source, 2500);
  EXPECT_EQ(target.pieces, (std::vector<int32_t>{1024, 1024, 452}));
  EXPECT_EQ(Contents(target), Bytes(data.begin(), data.begin() + 2500));
  EXPECT_EQ(source.GetPos(), 2500);
  EXPECT_EQ(source.Status, 0);
  EXPECT_EQ(target.Status, 0);

  // A count beyond the source's data: the source's error, and the copy stops
  // instead of writing pieces of nothing.
  Recorder more;
  source.Seek(2000);
  // From 2000 on 600 bytes remain. The first read of 1024 falls short and sets the source's error,
  // its piece is still written with the full 1024, and then the loop ends.
  more.CopyFrom(source, 0x7FFFFFFF);
  EXPECT_EQ(source.Status, -3);
  EXPECT_EQ(more.pieces, (std::vector<int32_t>{1024}));
  EXPECT_EQ(more.Status, 0);
}

TEST(KrStdioStreamTest, WrapsAnOpenFileWithoutClosingIt) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    TStreamStream s(f);
    s.WriteString("abc");
    EXPECT_EQ(s.GetPos(), 5);
    s.Seek(1);
    EXPECT_EQ(s.GetSize(), 5);
    EXPECT_EQ(s.GetPos(), 1);
    uint8_t b[8];
    s.Read(b, 8);
    EXPECT_EQ(s.Status, -3);
    // 8 bytes are asked for where 4 remain. Unlike the file stream, this one repeats the status in
    // ErrorInfo and does not give the count read.
    EXPECT_EQ(s.ErrorInfo, -3);
  }
  EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);  // still open
  // The stream only borrowed the FILE, so closing it is left to the test; a temporary file
  // disappears with that.
  std::fclose(f);
}

}  // namespace
}  // namespace cvn
