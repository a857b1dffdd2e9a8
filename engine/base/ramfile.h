// RAM files: a whole disk file held in memory. Compiled programs are written
// into a created RAM file and saved when it closes, and loaded from one
// through TRamFileStream; text files are loaded into one and split into lines.
//
// RamStatus (the ram state's fileStatus): 0 success, 1 file too large to load,
// 2 read, write or seek outside the data, otherwise the operating-system
// status of the load or save. A failed read, write or seek leaves its status
// until the next load, create or close, so a reader may check once at the
// end of a series of reads.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/shortstr.h"
#include "engine/base/stream.h"

namespace zem {

inline constexpr int32_t kRamFileCapacity = 255999;

struct TRamFile {
  uint8_t* buffer = nullptr;
  uint8_t* current = nullptr;  // buffer + position while the position is valid
  int32_t position = 0;
  int32_t size = 0;  // the loaded file's size, or the capacity of a created one
  uint8_t open = 0;
  ShortStr* targetName = nullptr;  // a created RAM file's file, saved on close
};

int16_t RamStatus();

void RamFileLoad(TRamFile& f, const ShortStr& name);
void RamFileCreate(TRamFile& f, const ShortStr& targetName);
void RamFileClose(TRamFile& f);
void RamFileRead(TRamFile& f, void* buffer, int32_t count);
void RamFileWrite(TRamFile& f, const void* data, int32_t count);
// A position below 0 or beyond the size sets status 2; the next read or
// write then fails too.
void RamFileSeek(TRamFile& f, int32_t position);
int32_t RamFilePosition(const TRamFile& f);
bool RamFileEof(const TRamFile& f);
// Reads the next line of at most width characters; answers its end kind
// (0 line end or end of data, 1 wrapped at a blank, 2 cut at the width).
uint8_t RamFileReadLine(TRamFile& f, ShortStr& out, int width);

// Reads at most maxBytes bytes of a file (opened read-only, sharing allowed)
// into out; *fileSize receives the whole file's size. Answers the status.
int16_t LoadFileBytes(const ShortStr& name, int32_t maxBytes, std::string& out,
                      int64_t* fileSize = nullptr);

class TRamFileStream : public TStream {
 public:
  explicit TRamFileStream(TRamFile& f) : file_(f) {}
  // Read and Write answer count in every case; failures show in RamStatus.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;

 private:
  TRamFile& file_;
};

}  // namespace zem
