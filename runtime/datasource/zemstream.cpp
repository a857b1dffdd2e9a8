// Column streams over the engine's memo and blob block transfer.
#include "runtime/datasource/zemstream.h"

#include <algorithm>
#include <cstring>

#include "zemcore.h"

namespace cvn {

// TZemStream

TZemStream::TZemStream(int8_t table, const char* column)
    : Table(table), Column(column ? column : "") {}

// Create is stored as kModeWrite, so later tests of Mode need to know only one write value.
void TZemStream::SetOpenMode(int16_t openMode) {
  if (openMode == kModeRead) {
    Mode = kModeRead;
  } else if (openMode == kModeWrite || openMode == kOpenCreate) {
    Mode = kModeWrite;
  } else {
    Error(-2, 0);
    Mode = kModeNone;
  }
}

// The same answer means different things by direction: 0 begins a read of an empty value or a
// write, while 5 is a size of five bytes when reading but a failure when writing.
void TZemStream::Begun(int32_t answer) {
  Status = 0;
  Length = 0;
  if (Mode == kModeRead) {
    begun_ = answer >= 0;
    if (begun_)
      Length = answer;
    else
      Error(-3, 0);
  } else {
    begun_ = answer == 0;
    if (!begun_) Error(-4, answer);
  }
}

namespace {
// One pointer serves all streams and may be null, so it is tested before each call.
TLongWriteIndicator longWriteIndicator = nullptr;
}  // namespace

void SetLongWriteIndicator(TLongWriteIndicator indicator) {
  longWriteIndicator = indicator;
}

// The mode is reset at the end, so a second call finds no transfer to finish.
void TZemStream::Finish() {
  // A read is always ended (a blob read may hold its lock after a failed
  // begin); a write only when it began.
  if (Mode == kModeRead)
    DoneRead();
  else if (Mode == kModeWrite && begun_ && DoneWrite() != 0)
    Error(-4, 2);
  begun_ = false;
  Mode = kModeNone;
  Length = 0;
  if (busy_ && longWriteIndicator) longWriteIndicator(false);
  busy_ = false;
}

void TZemStream::Truncate() {
  Error(-3, 0);
}

void TZemStream::Read(void* buffer, int32_t count) {
  if (Mode != kModeRead) {
    Error(-3, 1);
    return;
  }
  if (!begun_ || failed_ || !buffer) return;
  // A request past the end is shortened without an error: with Length 100 and Position 90, a count
  // of 20 reads 10 bytes.
  if (count > Length - Position) count = Length - Position;
  auto* at = static_cast<char*>(buffer);
  while (count > 0) {
    // A count of 40000 goes as blocks of 16384, 16384 and 7232 bytes. The limit also keeps each
    // size within the int16_t that the engine calls take.
    const int32_t block = std::min(count, kBlockSize);
    const int16_t got = ReadBlock(at, uint16_t(block));
    if (got != block) {
      // The transfer failed or the value ended before its announced size:
      // nothing more is read.
      Error(-3, got < 0 ? got : 0);
      // These bytes are already in the buffer, so Position counts them although the read failed.
      if (got > 0) Position += got;
      failed_ = true;
      return;
    }
    Position += block;
    at += block;
    count -= block;
  }
}

void TZemStream::Write(const void* buffer, int32_t count) {
  if (Mode != kModeWrite) {
    Error(-4, 1);
    return;
  }
  if (!begun_ || failed_ || !buffer) return;
  // The sum is widened to 64 bits so that it cannot overflow. From Position 9000, a count of 1000
  // stays quiet and 1001 turns the indicator on; busy_ keeps it from being told again.
  if (!busy_ && longWriteIndicator && int64_t(Position) + count > kLongWrite) {
    busy_ = true;
    longWriteIndicator(true);
  }
  auto* at = static_cast<const char*>(buffer);
  while (count > 0) {
    const int32_t block = std::min(count, kBlockSize);
    if (WriteBlock(at, uint16_t(block)) < 0) {
      Error(-4, 0);
      failed_ = true;
      return;
    }
    Position += block;
    at += block;
    count -= block;
  }
}

// Skipping runs through Read or Write, so their errors, block limits and long-write notice apply
// here as well. A read seek from 0 to 2500 in a longer value takes 1024, 1024 and 452 bytes; a
// target equal to the position moves nothing.
void TZemStream::Seek(int32_t target) {
  if (target < Position) throw xmsg("TZemStream does not support backward seek.");
  char scratch[1024];
  if (Mode == kModeRead) {
    const int32_t end = std::min(target, Length);
    while (Position < end && !failed_ && begun_) {
      const int32_t before = Position;
      Read(scratch, std::min<int32_t>(end - Position, sizeof scratch));
      // Without progress the loop would repeat the same request for ever.
      if (Position == before) break;
    }
    // Past the value's end there is nothing to skip.
    if (target > Length) Error(-3, 0);
  } else if (Mode == kModeWrite) {
    std::memset(scratch, 0, sizeof scratch);
    while (Position < target && !failed_ && begun_) {
      const int32_t before = Position;
      Write(scratch, std::min<int32_t>(target - Position, sizeof scratch));
      if (Position == before) break;
    }
  }
}

// TZemMemoStream

TZemMemoStream::TZemMemoStream(int8_t table, const char* column, int16_t mode)
    : TZemStream(table, column) {
  // This comes first because Mode selects the begin call. After an unknown mode neither begin
  // runs.
  SetOpenMode(mode);
  if (Mode == kModeRead)
    Begun(ZemTableInitGetMemo(Table, Column.c_str()));
  else if (Mode == kModeWrite)
    Begun(ZemTableInitPutMemo(Table, Column.c_str()));
}

// Finish is called here and not in the base destructor, because DoneRead and DoneWrite are virtual
// and this class's versions are gone by the time the base is destroyed.
TZemMemoStream::~TZemMemoStream() {
  Finish();
}

int16_t TZemMemoStream::ReadBlock(void* buffer, uint16_t size) {
  return ZemTableGetMemoBlock(static_cast<char*>(buffer), int16_t(size));
}

int16_t TZemMemoStream::WriteBlock(const void* buffer, uint16_t size) {
  Length += size;
  return ZemTablePutMemoBlock(static_cast<const char*>(buffer), int16_t(size));
}

// The call names no table or column: it ends the engine's one open memo read, whichever stream
// began it.
void TZemMemoStream::DoneRead() {
  ZemTableDoneGetMemo();
}

int16_t TZemMemoStream::DoneWrite() {
  return ZemTableDonePutMemo(Table, Column.c_str());
}

// TZemBlobStream

TZemBlobStream::TZemBlobStream(int8_t table, const char* column, int16_t mode, int32_t size)
    : TZemStream(table, column) {
  // The announced size goes only to the engine's begin for a write; the stream does not keep it,
  // and a read ignores it.
  SetOpenMode(mode);
  if (Mode == kModeRead)
    Begun(ZemTableInitGetBlob(Table, Column.c_str()));
  else if (Mode == kModeWrite)
    Begun(ZemTableInitPutBlob(Table, Column.c_str(), size));
}

TZemBlobStream::~TZemBlobStream() {
  Finish();
}

int16_t TZemBlobStream::ReadBlock(void* buffer, uint16_t size) {
  return ZemTableGetBlobBlock(static_cast<char*>(buffer), int16_t(size));
}

int16_t TZemBlobStream::WriteBlock(const void* buffer, uint16_t size) {
  return ZemTablePutBlobBlock(static_cast<const char*>(buffer), int16_t(size));
}

void TZemBlobStream::DoneRead() {
  ZemTableDoneGetBlob();
}

// Finish turns a nonzero answer into the write error with info 2.
int16_t TZemBlobStream::DoneWrite() {
  return ZemTableDonePutBlob(Table, Column.c_str());
}

}  // namespace cvn
