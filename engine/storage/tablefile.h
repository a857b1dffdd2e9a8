// The table file (".DAT", ".REL"): a header followed by fixed-length records.
// This unit reads and writes the header of both file versions and knows where
// record n lies.
//
// Version 2 and later:
// Offset Width Field
//      0     4 magic 64 AA 57 FF
//      4     2 file version (int16, 2 or higher)
//      6     4 record count (int32; negative: index-only relation, no records)
//     10     2 record length (int16, 1..10000)
//     12     2 field count (int16, 1..1000; bit 15 ignored when read)
//     14   677 index directory: int16 index count (low 4 bits), then 15 short
//              strings (44) with the index file names of slots 1..15
//    691  46xF field descriptors (see fields.h)
//   then    11 password, short string (10), stored form (below)
//   then     . extra blocks
//
// Version 1 (no magic; OEM texts, 6-byte reals):
// Offset Width Field
//      0     4 record count (int32)
//      4     2 record length (int16)
//      6     2 field count (int16)
//      8    67 index directory: int16 index count, then 5 short strings (12)
//              with the names of slots 1..5 (slots 6..15 live in the ".CIN" file)
//     75  46xF field descriptors
//   then    11 password
//   then     . extra blocks
//
// Extra blocks, each group in field order, without separators or counts:
//   1. per A field, (display byte and 15) values, short string (20) each: 21 bytes
//   2. per field with flag 0x10, its formula text, short string (255): 256 bytes
//   3. per field with flag 0x20, minimum then maximum: two doubles (16 bytes), or
//      two 6-byte reals (12 bytes) in version 1
//   4. when an N field exists, the ID key description (50 bytes), then the
//      int32 auto-number counter: the counter is always the header's last 4 bytes
//
// Record n (1..record count) lies at header length + (n - 1) x record length.
//
// Password, stored form: cut to 10 characters, the characters in reverse order,
// each with all bits inverted; the length byte stays. The transform is its own
// inverse. It obscures the password in the file; it is no protection.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/base/shortstr.h"
#include "engine/storage/zemtable.h"

namespace zem {

inline constexpr uint8_t kTableMagic[4] = {0x64, 0xAA, 0x57, 0xFF};
inline constexpr int16_t kIllegalFileStructure = 117;  // "Illegale Dateistruktur"

// The index directory of the header: index count and the names of slots 1..15
// (names[0] unused). Version 1 holds only slots 1..5 in the header.
struct TIndexDirectory {
  int16_t count = 0;
  std::array<ShortStr, 16> names;
};

int HeaderPrefixSize(int16_t version);         // 14 or 8
int IndexDirectorySize(int16_t version);       // 677 or 67
int IndexDirectorySlots(int16_t version);      // 15 or 5
int IndexDirectoryNameWidth(int16_t version);  // 44 or 12
int RangeBlockSize(int16_t version);           // 16 or 12

// The header length that t's structure gives (the offset of record 1).
int32_t TableHeaderLength(const TZemTable& t);
// Offset of record n (1-based).
int64_t RecordOffset(const TZemTable& t, int32_t n);

void TransformTablePassword(ShortStr& password);

std::vector<uint8_t> EncodeIndexDirectory(const TIndexDirectory& dir, int16_t version);
// Answers 0 or 117 (a name longer than its slot). Version 1: names to ANSI.
int16_t DecodeIndexDirectory(const uint8_t* bytes, int16_t version, TIndexDirectory& dir);

// The whole header of t with its index directory. The record count written is
// t.recordCount; t's password is plain and is stored transformed. Version 1
// writes no magic, OEM texts and 6-byte reals.
std::vector<uint8_t> EncodeTableHeader(const TZemTable& t, const TIndexDirectory& dir);

// Where a header is read from: the file (through the pool) or a buffer.
class THeaderSource {
 public:
  virtual ~THeaderSource() = default;
  virtual int64_t Size() = 0;
  // Reads exactly n bytes at pos; false on a read failure.
  virtual bool Read(int64_t pos, int32_t n, uint8_t* out) = 0;
  // The status to answer after a failed Size (negative) or Read.
  virtual int16_t FailureStatus() { return 2; }
};

class TBufferHeaderSource : public THeaderSource {
 public:
  TBufferHeaderSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t Size() override { return int64_t(size_); }
  bool Read(int64_t pos, int32_t n, uint8_t* out) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// The table file through the file pool: plain reads (the header is never
// enciphered); a failure answers the pool's status.
class TPoolHeaderSource : public THeaderSource {
 public:
  explicit TPoolHeaderSource(TPoolFile& file) : file_(file) {}
  int64_t Size() override;
  bool Read(int64_t pos, int32_t n, uint8_t* out) override;
  int16_t FailureStatus() override { return status_; }

 private:
  TPoolFile& file_;
  int16_t status_ = 2;
};

// Reads a header into t (the header values, field descriptors, plain password,
// enumerations, formulas, value ranges, ID key description and counter; texts
// in ANSI) and dir. t.headerLength becomes the offset of record 1. Answers 0,
// 117 for a header that is not a sound table header, or the source's failure
// status when it fails to read. A header is refused when its field count or record length is
// out of range, its stored field sizes add up to more than the record length,
// a stored text is longer than its slot, an auto-number, link, memo or picture
// field is too narrow for its number, or it reaches past the end of the file.
int16_t DecodeTableHeader(THeaderSource& src, TZemTable& t, TIndexDirectory& dir);

// The record count that a file of fileSize bytes can hold: the stored count, or
// fewer when the file ends earlier. Index-only relations keep theirs.
int32_t RepairedRecordCount(const TZemTable& t, int64_t fileSize);

// The table file of t (t.tableFile, open) --------------------------------------
// Each answers 0 or the file pool's status.

// Reads the header from the table file (DecodeTableHeader).
int16_t ReadTableHeader(TZemTable& t, TIndexDirectory& dir);
// Writes the whole header at offset 0 (EncodeTableHeader); t.headerLength
// becomes the offset of record 1.
int16_t WriteTableHeader(TZemTable& t, const TIndexDirectory& dir);
// The 4 bytes of the record count at RecordCountOffset (plain, no cipher).
// A count whose write is deferred (DeferRecordCount) is what the reads answer
// until a write stores it.
int16_t ReadRecordCount(TZemTable& t);
int16_t WriteRecordCount(const TZemTable& t);
int16_t ReadRecordCount(int h);
int16_t WriteRecordCount(int h);
// The count as ReadRecordCount answers it, leaving the descriptor alone.
int16_t StoredRecordCount(const TZemTable& t, int32_t& count);
// Keeps t's record count for a later write (exclusive tables): the relations
// on the same file read it from here meanwhile.
void DeferRecordCount(const TZemTable& t);
// Writes a deferred count (0 when none is pending).
int16_t WriteDeferredRecordCount(const TZemTable& t);
// The record count the file's header holds now (other stations may have
// changed it), leaving the descriptor alone; the descriptor's count when the
// header cannot be read.
int32_t TableRecordCount(int h);
// Sets the record count to the whole records that the file holds and writes
// the repaired count back to the header; a file opened read-only keeps its
// header and only the descriptor's count is repaired. A count that lags
// behind the file's whole records is raised (a process that deferred its
// count writes ended without its flush: every record it appended is whole in
// the file, and a failed operation cuts its records off again). Index-only
// relations keep theirs.
int16_t RepairRecordCount(TZemTable& t);

}  // namespace zem
