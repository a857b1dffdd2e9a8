// Column streams: a memo or blob column of an engine cursor's current record
// read or written as a stream, so that picture readers, text readers and
// copy routines work on a column as on a file. A stream opens the engine's
// block transfer when it is constructed and finishes it when destroyed; it
// goes in one direction only. The engine keeps at most one memo read and one
// blob read open, so a stream is destroyed before the next of its kind opens.
//
// Status (as every TkrStream): 0 good; -2 an unknown open mode (info 0);
// -3 a read error (info 0 the transfer could not start or a seek passed the
// end, 1 not a read stream, else the block's negative answer); -4 a write
// error (info: the begin's answer, 0 a failed block, 1 not a write stream,
// 2 the value could not be stored). After a failed block the stream reads or
// writes nothing more, so no value is stored with a hole in it.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/krlib/krstream.h"

namespace cvn {

// Told when a column write grows past kLongWrite bytes (true) and when that
// write ends (false): the program shows its wait cursor meanwhile. Null: no
// one is told.
using TLongWriteIndicator = void (*)(bool busy);
void SetLongWriteIndicator(TLongWriteIndicator indicator);

class TZemStream : public TkrStream {
 public:
  // The mode member: no transfer, reading, writing.
  static constexpr int16_t kModeNone = 0;
  static constexpr int16_t kModeRead = 0x0D00;
  static constexpr int16_t kModeWrite = 0x0D01;
  // Open modes accepted besides the two above: create (writes).
  static constexpr int16_t kOpenCreate = 0x0C00;
  // The largest block handed to the engine at once.
  static constexpr int32_t kBlockSize = 0x4000;
  // A write of more bytes than this takes long enough to show it.
  static constexpr int32_t kLongWrite = 10000;

  TZemStream(const TZemStream&) = delete;
  TZemStream& operator=(const TZemStream&) = delete;

  void Flush() override {}
  int32_t GetPos() override { return Position; }
  // Reading: the value's size; writing a memo: the bytes written; writing a
  // blob: 0.
  int32_t GetSize() override { return Length; }
  // Forward only: reading skips bytes (stopping at the end with the read
  // error), writing writes zero bytes. A target before the position throws
  // xmsg "TZemStream does not support backward seek.".
  void Seek(int32_t target) override;
  // Not supported: the read error.
  void Truncate() override;
  // At most the rest of the value, in blocks of at most kBlockSize bytes.
  void Read(void* buffer, int32_t count) override;
  void Write(const void* buffer, int32_t count) override;

  // One block from or to the engine: the count, negative on failure.
  virtual int16_t ReadBlock(void* buffer, uint16_t size) = 0;
  virtual int16_t WriteBlock(const void* buffer, uint16_t size) = 0;

  int8_t Table;
  int32_t Position = 0;
  int32_t Length = 0;
  std::string Column;
  int16_t Mode = kModeNone;

 protected:
  TZemStream(int8_t table, const char* column);
  // Maps an open mode to the mode member; -2 for an unknown one.
  void SetOpenMode(int16_t openMode);
  // The answer of the engine's begin: reading, the value's size (negative:
  // the read error); writing, 0 or the write error's info.
  void Begun(int32_t answer);
  // Ends the transfer (read: the engine's done; write: its done with table
  // and column when the begin succeeded, a failure giving -4 info 2); mode
  // and length become 0. Called
  // by the destructors of the concrete streams.
  void Finish();
  virtual void DoneRead() = 0;
  virtual int16_t DoneWrite() = 0;

  // False when the begin failed: the engine expects no end call of a write
  // then.
  bool begun_ = false;
  // Set by a failed block: the transfer moves nothing more.
  bool failed_ = false;
  // The long-write indicator was told that this write is busy.
  bool busy_ = false;
};

class TZemMemoStream : public TZemStream {
 public:
  // mode 0xD00 reads, 0xD01 and 0xC00 write; another mode sets the open
  // error and starts no transfer.
  TZemMemoStream(int8_t table, const char* column, int16_t mode);
  ~TZemMemoStream() override;

  int16_t ReadBlock(void* buffer, uint16_t size) override;
  // The length grows by the size.
  int16_t WriteBlock(const void* buffer, uint16_t size) override;

 protected:
  void DoneRead() override;
  int16_t DoneWrite() override;
};

class TZemBlobStream : public TZemStream {
 public:
  // As the memo stream; size announces the whole value when writing.
  TZemBlobStream(int8_t table, const char* column, int16_t mode, int32_t size);
  ~TZemBlobStream() override;

  int16_t ReadBlock(void* buffer, uint16_t size) override;
  int16_t WriteBlock(const void* buffer, uint16_t size) override;

 protected:
  void DoneRead() override;
  int16_t DoneWrite() override;
};

}  // namespace cvn
