/*
 * Converts a table header between its file bytes and a TZemTable with its index directory, and
 * moves the header and the record count through the file pool. EncodeTableHeader and
 * DecodeTableHeader walk the blocks in the same order, so a layout change belongs in both and in
 * TableHeaderLength. The decoder pulls its bytes from a THeaderSource, which lets the same checks
 * run on a buffer and on a pool file. Relations on one file share deferredCount in its TPoolFile:
 * zero or more is a count still to be written, which reads answer in place of the header's bytes,
 * and -1 means none is pending.
 */
#include "engine/storage/tablefile.h"

#include <algorithm>
#include <cstring>

#include "engine/base/lowfiles.h"
#include "engine/storage/real48.h"
#include "platform/codepage.h"

namespace zem {

namespace {

// Anything below 2 takes the version 1 layout, including 0 and negative values.
bool IsV1(int16_t version) {
  return version < 2;
}

bool HasAutoNumberField(const TZemTable& t) {
  return std::any_of(t.fields.begin(), t.fields.end(),
                     [](const TFieldDescriptor& f) { return f.TypeCode() == kFieldAutoNumber; });
}

class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
  void Bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  void U16(uint16_t v) {
    uint8_t b[2];
    StoreU16(b, v);
    Bytes(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    StoreU32(b, v);
    Bytes(b, 4);
  }
  // A short string in a slot of width characters (1 + width bytes; the bytes
  // after the text are zero).
  void Str(const ShortStr& s, int width) {
    std::vector<uint8_t> slot(size_t(width) + 1, 0);
    // Longer text is cut without an error: 25 characters in a slot of 20 are stored as length 20
    // and the first 20 characters.
    int n = std::min(s.len(), width);
    slot[0] = uint8_t(n);
    std::memcpy(slot.data() + 1, s.data(), size_t(n));
    Bytes(slot.data(), slot.size());
  }
  // A minimum and a maximum written this way must fill exactly RangeBlockSize bytes.
  void Real(double v, int16_t version) {
    uint8_t b[8];
    if (IsV1(version)) {
      DoubleToReal48(v, b);
      Bytes(b, 6);
    } else {
      StoreDouble(b, v);
      Bytes(b, 8);
    }
  }

 private:
  std::vector<uint8_t>& out_;
};

// The record layer reads auto numbers, links and picture block numbers as 4
// bytes and memo block numbers as 2 or 4 straight from the record: a stored
// field of these types must hold them. (A picture field of more than 11 bytes
// is read as a string.)
int MinimumStoredSize(const TFieldDescriptor& f) {
  if (!f.Stored()) return 0;
  switch (f.TypeCode()) {
    case kFieldAutoNumber:
    case kFieldLink:
      return 4;
    case kFieldPicture:
      // The test is on sizeByte: 10 still demands 4 bytes, while 11 demands nothing because such a
      // field is read as a string.
      return f.sizeByte > 10 ? 0 : 4;
    case kFieldMemo:
      return 2;
    default:
      return 0;
  }
}

// Works on a by-value copy, so the caller's text stays ANSI.
ShortStr ToOem(ShortStr s) {
  platform::AnsiToOemBuffer(s.data(), size_t(s.len()));
  return s;
}

}  // namespace

// 8 is count (4), record length (2) and field count (2); the later layout puts magic (4) and
// version (2) in front.
int HeaderPrefixSize(int16_t version) {
  return IsV1(version) ? 8 : 14;
}
// Must agree with the slots and name width below: 2 + 5 x 13 = 67 and 2 + 15 x 45 = 677, each name
// taking one length byte more than its width.
int IndexDirectorySize(int16_t version) {
  return IsV1(version) ? 67 : 677;
}
int IndexDirectorySlots(int16_t version) {
  return IsV1(version) ? 5 : 15;
}
int IndexDirectoryNameWidth(int16_t version) {
  return IsV1(version) ? 12 : 44;
}
int RangeBlockSize(int16_t version) {
  return IsV1(version) ? 12 : 16;
}

// Example: version 2 with three fields, one of them an enumeration of 4 values, gives 14 + 677 +
// 138 + 11 + 84 = 924.
int32_t TableHeaderLength(const TZemTable& t) {
  int32_t len = HeaderPrefixSize(t.version) + IndexDirectorySize(t.version) +
                46 * int32_t(t.fields.size()) + 11;
  for (const TFieldDescriptor& f : t.fields) {
    if (f.TypeCode() == kFieldEnum) len += 21 * (f.displayByte & 15);
    if (f.typeByte & kFlagFormula) len += 256;
    if (f.typeByte & kFlagRange) len += RangeBlockSize(t.version);
  }
  if (HasAutoNumberField(t)) len += 54;
  return len;
}

// With a header of 924 and records of 100 bytes, record 3 lies at 1124. Passing the record count
// plus 1 gives the end of the last record, which the table check compares with the file size.
int64_t RecordOffset(const TZemTable& t, int32_t n) {
  return int64_t(t.headerLength) + int64_t(n - 1) * t.recordLength;
}

void TransformTablePassword(ShortStr& password) {
  if (password.len() > 10) password.setLen(10);
  int n = password.len();
  // The loop reads from the far end while it overwrites from the front, so it needs an unchanged
  // copy. Example: 41 42 becomes BD BE, and a second pass gives 41 42 again.
  ShortStr plain = password;
  for (int i = 1; i <= n; ++i) password.at(i) = uint8_t(~plain.at(n + 1 - i));
}

std::vector<uint8_t> EncodeIndexDirectory(const TIndexDirectory& dir, int16_t version) {
  std::vector<uint8_t> out;
  Writer w(out);
  w.U16(uint16_t(dir.count));
  // All slots are written, used or not, because the directory has a fixed size. Version 1 leaves
  // out slots 6 to 15.
  for (int i = 1; i <= IndexDirectorySlots(version); ++i)
    w.Str(IsV1(version) ? ToOem(dir.names[size_t(i)]) : dir.names[size_t(i)],
          IndexDirectoryNameWidth(version));
  return out;
}

int16_t DecodeIndexDirectory(const uint8_t* bytes, int16_t version, TIndexDirectory& dir) {
  // Clears all names first, so after a version 1 directory slots 6 to 15 are empty instead of
  // keeping old names.
  dir = TIndexDirectory();
  dir.count = int16_t(LoadU16(bytes) & 0x0F);
  int width = IndexDirectoryNameWidth(version);
  const uint8_t* p = bytes + 2;
  for (int i = 1; i <= IndexDirectorySlots(version); ++i, p += width + 1) {
    // Checked before the copy, so that a bad length byte cannot pull in bytes of the next slot.
    // Slots already decoded stay in dir.
    if (p[0] > width) return kIllegalFileStructure;
    ShortStr name = ShortStr::FromPascal(p);
    if (IsV1(version)) platform::OemToAnsiBuffer(name.data(), size_t(name.len()));
    dir.names[size_t(i)] = name;
  }
  return 0;
}

std::vector<uint8_t> EncodeTableHeader(const TZemTable& t, const TIndexDirectory& dir) {
  bool v1 = IsV1(t.version);
  std::vector<uint8_t> out;
  out.reserve(size_t(TableHeaderLength(t)));
  Writer w(out);
  if (!v1) {
    w.Bytes(kTableMagic, 4);
    w.U16(uint16_t(t.version));
  }
  w.U32(uint32_t(t.recordCount));
  w.U16(uint16_t(t.recordLength));
  w.U16(uint16_t(t.fields.size()));
  std::vector<uint8_t> d = EncodeIndexDirectory(dir, t.version);
  w.Bytes(d.data(), d.size());
  for (const TFieldDescriptor& f : t.fields) {
    // The conversion to OEM is done on a copy; t keeps its ANSI field names.
    TFieldDescriptor copy = f;
    if (v1) copy.SetName(ToOem(f.Name()));
    // The descriptor's memory image is the file format. Its size has to stay 46, the figure that
    // the length calculation and the decoder use.
    w.Bytes(reinterpret_cast<const uint8_t*>(&copy), sizeof copy);
  }
  ShortStr password = t.password;
  TransformTablePassword(password);
  w.Str(password, 10);
  // The extra blocks are grouped by kind, not by field, hence a separate pass over the fields for
  // each kind.
  for (int n = 1; n <= int(t.fields.size()); ++n) {
    const TFieldDescriptor& f = t.Field(n);
    if (f.TypeCode() != kFieldEnum) continue;
    const TEnumerationEntry* e = nullptr;
    for (const TEnumerationEntry& x : t.enumerations)
      if (x.fieldNo == n) e = &x;
    for (int i = 0; i < (f.displayByte & 15); ++i) {
      // The number of slots comes from displayByte alone. A missing entry or a short value list is
      // filled up with empty strings, so the length still matches TableHeaderLength.
      ShortStr v = e && i < int(e->values.size()) ? e->values[size_t(i)] : ShortStr();
      w.Str(v1 ? ToOem(v) : v, 20);
    }
  }
  for (int n = 1; n <= int(t.fields.size()); ++n) {
    if (!(t.Field(n).typeByte & kFlagFormula)) continue;
    ShortStr text;
    // The last entry for the field wins; without one, an empty text still takes its 256 bytes.
    for (const TFormulaEntry& x : t.formulas)
      if (x.fieldNo == n) text = x.text;
    w.Str(v1 ? ToOem(text) : text, 255);
  }
  for (int n = 1; n <= int(t.fields.size()); ++n) {
    if (!(t.Field(n).typeByte & kFlagRange)) continue;
    double lo = 0, hi = 0;
    for (const TValueRangeEntry& x : t.valueRanges)
      if (x.fieldNo == n) lo = x.minimum, hi = x.maximum;
    w.Real(lo, t.version);
    w.Real(hi, t.version);
  }
  if (HasAutoNumberField(t)) {
    w.Bytes(t.idKeyDescription.data(), 50);
    w.U32(uint32_t(t.autoNumberCounter));
  }
  return out;
}

bool TBufferHeaderSource::Read(int64_t pos, int32_t n, uint8_t* out) {
  // Negative arguments are refused first, because the unsigned sum would turn them into huge
  // values.
  if (pos < 0 || n < 0 || uint64_t(pos) + uint64_t(n) > size_) return false;
  std::memcpy(out, data_ + pos, size_t(n));
  return true;
}

// Fills t and dir as it goes, so after a nonzero status both may hold a mix of new and old values
// and must not be used as a header.
int16_t DecodeTableHeader(THeaderSource& src, TZemTable& t, TIndexDirectory& dir) {
  const int64_t fileSize = src.Size();
  int64_t pos = 0;
  std::vector<uint8_t> buf;
  // Takes the next n bytes; a header that runs past the end of the file is not
  // a table header.
  int16_t status = 0;
  if (fileSize < 0) return src.FailureStatus();
  // The pointer it returns is good only until the following call, which reuses buf; each block
  // must be copied out before the next is taken. On null, status holds the answer.
  auto next = [&](int32_t n) -> const uint8_t* {
    if (pos + n > fileSize) {
      status = kIllegalFileStructure;
      return nullptr;
    }
    buf.assign(size_t(n), 0);
    if (!src.Read(pos, n, buf.data())) {
      status = src.FailureStatus();
      return nullptr;
    }
    pos += n;
    return buf.data();
  };

  // These 4 bytes are either the magic or, in version 1, already the record count.
  const uint8_t* p = next(4);
  if (!p) return status;
  if (std::memcmp(p, kTableMagic, 4) == 0) {
    if (!(p = next(6))) return status;
    t.version = LoadI16(p);
    // A magic with a version below 2 describes no layout.
    if (t.version < 2) return kIllegalFileStructure;
    t.recordCount = LoadI32(p + 2);
  } else {
    t.version = 1;
    t.recordCount = LoadI32(p);
  }
  if (!(p = next(4))) return status;
  t.recordLength = LoadI16(p);
  t.fieldCount = int16_t(LoadU16(p + 2) & 0x7FFF);
  // The length is read as a signed 16-bit value, so stored values above 32767 arrive negative and
  // are refused here too.
  if (t.fieldCount == 0 || t.fieldCount > kMaxFields || t.recordLength <= 0 ||
      t.recordLength > kMaxRecordLength)
    return kIllegalFileStructure;

  if (!(p = next(IndexDirectorySize(t.version)))) return status;
  if (DecodeIndexDirectory(p, t.version, dir) != 0) return kIllegalFileStructure;
  t.indexCount = dir.count;

  if (!(p = next(46 * t.fieldCount))) return status;
  t.fields.resize(size_t(t.fieldCount));
  std::memcpy(t.fields.data(), p, 46 * size_t(t.fieldCount));
  int32_t sizes = 0;
  for (const TFieldDescriptor& f : t.fields) {
    if (f.name[0] > 40) return kIllegalFileStructure;
    if (f.StoredSize() < MinimumStoredSize(f)) return kIllegalFileStructure;
    sizes += f.StoredSize();
  }
  // Less than the record length is accepted: fields of 40 and 50 bytes fit a record of 100, but
  // not one of 80.
  if (sizes > t.recordLength) return kIllegalFileStructure;

  if (!(p = next(11))) return status;
  if (p[0] > 10) return kIllegalFileStructure;
  t.password = ShortStr::FromPascal(p);
  TransformTablePassword(t.password);

  // t may still hold the lists of an earlier header, and the passes below only append.
  t.enumerations.clear();
  t.formulas.clear();
  t.valueRanges.clear();
  for (int n = 1; n <= t.fieldCount; ++n) {
    const TFieldDescriptor& f = t.Field(n);
    if (f.TypeCode() != kFieldEnum) continue;
    TEnumerationEntry e;
    e.fieldNo = int16_t(n);
    e.count = int16_t(f.displayByte & 15);
    for (int i = 0; i < e.count; ++i) {
      if (!(p = next(21))) return status;
      if (p[0] > 20) return kIllegalFileStructure;
      e.values.push_back(ShortStr::FromPascal(p));
    }
    t.enumerations.push_back(std::move(e));
  }
  for (int n = 1; n <= t.fieldCount; ++n) {
    if (!(t.Field(n).typeByte & kFlagFormula)) continue;
    // No length check is needed: a length byte cannot exceed the 255 characters of this slot.
    if (!(p = next(256))) return status;
    TFormulaEntry e;
    e.fieldNo = uint16_t(n);
    e.text = ShortStr::FromPascal(p);
    t.formulas.push_back(std::move(e));
  }
  for (int n = 1; n <= t.fieldCount; ++n) {
    if (!(t.Field(n).typeByte & kFlagRange)) continue;
    if (!(p = next(RangeBlockSize(t.version)))) return status;
    TValueRangeEntry e;
    e.fieldNo = int16_t(n);
    if (IsV1(t.version)) {
      e.minimum = Real48ToDouble(p);
      e.maximum = Real48ToDouble(p + 6);
    } else {
      e.minimum = LoadDouble(p);
      e.maximum = LoadDouble(p + 8);
    }
    t.valueRanges.push_back(e);
  }
  t.autoNumberField = 0;
  t.hasAutoNumber = 0;
  // Runs downwards so that the lowest field number wins: with such fields at 3 and 7 the result is
  // 3.
  for (int n = t.fieldCount; n >= 1; --n)
    if (t.Field(n).TypeCode() == kFieldAutoNumber) t.autoNumberField = int16_t(n);
  if (t.autoNumberField != 0) {
    t.hasAutoNumber = 1;
    if (!(p = next(54))) return status;
    std::memcpy(t.idKeyDescription.data(), p, 50);
    t.autoNumberCounter = LoadI32(p + 50);
  }
  if (IsV1(t.version)) RelationTextsToAnsi(t);
  // Taken from the bytes actually consumed, after the last block, so it is the offset of record 1.
  t.headerLength = int32_t(pos);
  return 0;
}

// Only ever lowers the count. With a header of 924, records of 100 and a file of 1250 bytes, 3
// whole records fit: a stored 5 becomes 3, a stored 2 stays 2.
int32_t RepairedRecordCount(const TZemTable& t, int64_t fileSize) {
  if (t.recordCount < 0 || t.recordLength <= 0) return t.recordCount;
  int64_t n = (fileSize - t.headerLength) / t.recordLength;
  if (n < 0) n = 0;
  return n < t.recordCount ? int32_t(n) : t.recordCount;
}

// ---- the table file through the pool ----

namespace {

// Transfers go in pieces that the pool's 16-bit block count can carry.
constexpr int32_t kPiece = 32768;

// 70000 bytes go out as 32768, 32768 and 4464. When a piece fails, the earlier ones have already
// been handed to the pool.
int16_t WriteHeaderBytes(TPoolFile& f, int32_t pos, const uint8_t* p, size_t n) {
  while (n > 0) {
    uint16_t part = uint16_t(std::min<size_t>(n, kPiece));
    if (int16_t st = WritePoolBlock(f, pos, part, 0, p); st != 0) return st;
    pos += part, p += part, n -= part;
  }
  return 0;
}

}  // namespace

int64_t TPoolHeaderSource::Size() {
  int32_t size = PoolFileSize(file_);
  if (PoolStatus() != 0) {
    status_ = PoolStatus();
    return -1;
  }
  return size;
}

bool TPoolHeaderSource::Read(int64_t pos, int32_t n, uint8_t* out) {
  while (n > 0) {
    // A position beyond 32 bits fails without touching status_, so the answer is 2 unless an
    // earlier failure set another.
    if (pos < 0 || pos > INT32_MAX) return false;
    uint16_t part = uint16_t(std::min(n, kPiece));
    if (int16_t st = ReadPoolBlock(file_, int32_t(pos), part, 0, out); st != 0) {
      status_ = st;
      return false;
    }
    pos += part, out += part, n -= part;
  }
  return true;
}

int16_t ReadTableHeader(TZemTable& t, TIndexDirectory& dir) {
  TPoolHeaderSource src(*t.tableFile);
  return DecodeTableHeader(src, t, dir);
}

// Records are not moved. If the new header differs in length from the old one, the caller has to
// deal with the records, since their offsets follow headerLength.
int16_t WriteTableHeader(TZemTable& t, const TIndexDirectory& dir) {
  std::vector<uint8_t> bytes = EncodeTableHeader(t, dir);
  if (int16_t st = WriteHeaderBytes(*t.tableFile, 0, bytes.data(), bytes.size()); st != 0)
    return st;
  t.headerLength = int32_t(bytes.size());
  return 0;
}

namespace {

// Version 1 starts with the count; later versions have the magic and the version word before it.
int32_t CountOffset(const TZemTable& t) {
  return IsV1(t.version) ? 0 : 6;
}

}  // namespace

// On a failed read, count keeps the value it had.
int16_t StoredRecordCount(const TZemTable& t, int32_t& count) {
  if (t.tableFile->deferredCount >= 0) {
    count = t.tableFile->deferredCount;
    return 0;
  }
  uint8_t b[4];
  if (int16_t st = ReadPoolBlock(*t.tableFile, CountOffset(t), 4, 0, b); st != 0) return st;
  count = LoadI32(b);
  return 0;
}

int16_t ReadRecordCount(TZemTable& t) {
  return StoredRecordCount(t, t.recordCount);
}

int16_t WriteRecordCount(const TZemTable& t) {
  uint8_t b[4];
  StoreU32(b, uint32_t(t.recordCount));
  int16_t st = WritePoolBlock(*t.tableFile, CountOffset(t), 4, 0, b);
  // The value just stored replaces a pending one; after a failed write the pending count stays in
  // force.
  if (st == 0) t.tableFile->deferredCount = -1;
  return st;
}

int16_t ReadRecordCount(int h) {
  return ReadRecordCount(*Relation(h));
}

int16_t WriteRecordCount(int h) {
  return WriteRecordCount(*Relation(h));
}

void DeferRecordCount(const TZemTable& t) {
  // A negative count is never deferred, because a negative deferredCount means that nothing is
  // pending.
  if (t.tableFile && t.recordCount >= 0) t.tableFile->deferredCount = t.recordCount;
}

int16_t WriteDeferredRecordCount(const TZemTable& t) {
  if (!t.tableFile || t.tableFile->deferredCount < 0) return 0;
  uint8_t b[4];
  // Writes the file's shared count, not t.recordCount, so any relation on the same file can store
  // it.
  StoreU32(b, uint32_t(t.tableFile->deferredCount));
  int16_t st = WritePoolBlock(*t.tableFile, CountOffset(t), 4, 0, b);
  if (st == 0) t.tableFile->deferredCount = -1;
  return st;
}

int32_t TableRecordCount(int h) {
  TZemTable& t = *Relation(h);
  if (!t.tableFile) return t.recordCount;
  int32_t count = 0;
  return StoredRecordCount(t, count) == 0 ? count : t.recordCount;
}

int16_t RepairRecordCount(TZemTable& t) {
  if (t.recordCount < 0 || t.recordLength <= 0) return 0;
  int32_t size = PoolFileSize(*t.tableFile);
  if (int16_t st = PoolStatus(); st != 0) return st;
  // Unlike RepairedRecordCount this can also raise the count. A partial record at the end is
  // ignored, and a file shorter than its header gives 0.
  int32_t n = std::max<int32_t>(size - t.headerLength, 0) / t.recordLength;
  if (n == t.recordCount) return 0;
  t.recordCount = n;
  // Only a file opened for writing takes the repaired count.
  if ((t.tableFile->openMode & 3) == 0) return 0;
  return WriteRecordCount(t);
}

}  // namespace zem
