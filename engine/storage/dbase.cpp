/*
 * Converts tables to dBASE files and back, memos included. The export derives dBASE fields from
 * the stored table fields, writes a provisional header, then turns each record into fixed-width
 * text, moving its memos on the way, and finally patches the counts. The import checks the header,
 * derives a table structure from the field descriptors, has CreateTableFile make the table and
 * appends the records one by one. Both keep their files, layout and record buffer in one
 * TDBaseConversion, whose field list has the order of the bytes in a record, so the helpers walk
 * list and buffer side by side.
 */
#include "engine/storage/dbase.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/fileutil.h"
#include "engine/base/linelist.h"
#include "engine/base/lowfiles.h"
#include "engine/base/uppercas.h"
#include "engine/storage/create_table.h"
#include "engine/storage/fields.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

constexpr int16_t kErrCannotOpen = 1;
constexpr int16_t kErrRead = 2;
constexpr int16_t kErrWrite = 3;
constexpr int16_t kErrTableExists = 22;
constexpr int16_t kErrMemoOpen = 31;
constexpr int16_t kErrCancelled = 114;
// Reported for an export that is too wide as well, but there the caller gets kErrWrite.
constexpr int16_t kErrIllegalStructure = 117;
// Only reported: the functions return kErrCannotOpen along with it.
constexpr int16_t kErrUnknownVersion = 129;

constexpr int kHeaderSize = 32;
constexpr int kLanguageDriverOffset = 29;
constexpr uint8_t kLanguageDriverAnsi = 0x03;  // code page 1252
constexpr int kDescriptorSize = 32;
constexpr int32_t kDbtBlockSize = 512;
constexpr int32_t kFptBlockSize = 64;
// Ends the text of a memo as well as the .DBF itself.
constexpr uint8_t kEndOfFile = 0x1A;
constexpr uint8_t kHeaderEnd = 0x0D;
// Longest line of a memo read from a dBASE file before it is split.
constexpr int kMemoLineLimit = 78;

enum class TMemoKind { kNone, kDbt, kFpt };

// The name is always 11 bytes filled up with zeros, since MakeNameUnique compares all of them and
// the header takes them as they are.
struct TDBaseField {
  char name[11] = {};
  char type = 'C';
  uint8_t width = 0;
  uint8_t decimals = 0;
  int sourceField = 0;  // writing: the table's field
};

// One conversion's state: the files, the memo layout and the field list.
struct TDBaseConversion {
  ShortStr tableName;
  ShortStr dbaseName;
  ShortStr memoName;
  TPoolFile dbf;
  TPoolFile memo;
  int32_t memoBlockSize = kDbtBlockSize;
  TMemoKind memoKind = TMemoKind::kNone;
  bool memoHeaders = false;  // every memo starts with an 8-byte header
  // Block 0 is the memo file's header, so the first memo starts at block 1.
  int32_t nextFreeBlock = 1;
  uint8_t version = 3;
  int32_t recordCount = 0;
  int32_t headerLength = 0;
  int32_t recordLength = 0;
  std::vector<TDBaseField> fields;
  // One whole dBASE record: the deletion mark in the first byte, then the fields without gaps.
  std::vector<uint8_t> record;
  // True when the dBASE texts are in the OEM character set; the engine's side of an import is
  // ANSI.
  bool oem = false;

  TDBaseConversion() = default;
  TDBaseConversion(const TDBaseConversion&) = delete;
  TDBaseConversion& operator=(const TDBaseConversion&) = delete;
  // Covers the early returns, which leave the files open. The export closes its files itself,
  // because there a failing close has to count as an error.
  ~TDBaseConversion() {
    if (memo.registered) ClosePoolFile(memo, false);
    if (dbf.registered) ClosePoolFile(dbf, false);
  }
};

void ToOem(ShortStr& s, bool oem) {
  if (oem) AnsiToOemStr(s);
}
void FromOem(ShortStr& s, bool oem) {
  if (oem) OemToAnsiStr(s);
}

// Copies text into dest with exactly width characters: left-aligned (padded
// with blanks on the right) or right-aligned (padded on the left).
void PutAligned(uint8_t* dest, int width, std::string_view text, bool right) {
  // The blanks come first, so only the text has to be placed: "42" right-aligned in 5 gives three
  // blanks and "42". A text that is too long keeps its first width characters on either alignment.
  std::memset(dest, ' ', size_t(width));
  size_t n = std::min(text.size(), size_t(width));
  if (right && text.size() < size_t(width))
    std::memcpy(dest + (width - int(text.size())), text.data(), text.size());
  else
    std::memcpy(dest, text.data(), n);
}

// A number right-aligned in width; one that does not fit fills the field
// with '*', as dBASE programs show an overflow.
void PutNumber(uint8_t* dest, int width, std::string_view text) {
  // For example "12345" in a width of 4 becomes "****" rather than a shorter, wrong number.
  if (text.size() > size_t(width))
    std::memset(dest, '*', size_t(width));
  else
    PutAligned(dest, width, text, true);
}

// The file pool takes 32-bit offsets. Callers compute in 64 bits and ask here before they narrow
// the value.
bool FitsPoolOffset(int64_t offset, int64_t count) {
  return offset >= 0 && offset + count <= INT32_MAX;
}

// ---- writing ----

// The dBASE form of a table field: type letter, width and decimals. False for
// a field that has no dBASE form (n:m links).
bool DBaseFormOf(const TZemTable& t, int n, TDBaseField& d) {
  const TFieldDescriptor& f = t.Field(n);
  d.decimals = 0;
  switch (f.TypeCode()) {
    case kFieldChar:
      d.type = 'C';
      d.width = 1;
      return true;
    case kFieldString:
      d.type = 'C';
      d.width = f.sizeByte;
      return true;
    case kFieldInteger:
    case kFieldByte:
      d.type = 'N';
      d.width = f.displayByte;
      return true;
    case kFieldFloat:
      d.type = 'N';
      // The display byte holds the width in its high and the decimals in its low four bits: 0x82
      // is width 8 with 2 decimals.
      d.width = uint8_t(f.displayByte >> 4);
      d.decimals = uint8_t(f.displayByte & 15);
      return true;
    case kFieldYesNo:
      d.type = 'L';
      d.width = 1;
      return true;
    case kFieldDate:
      d.type = 'D';
      d.width = 8;
      return true;
    case kFieldMemo:
      d.type = 'M';
      d.width = 10;
      return true;
    // An enumeration goes out as its value text, so the width is that of the longest value; at
    // least 1, as a dBASE field cannot have width 0. The low four bits of the display byte are the
    // number of values.
    case kFieldEnum: {
      int longest = 0;
      for (int i = 1; i <= (f.displayByte & 15); ++i)
        longest = std::max(longest, EnumerationValueText(n, i, t).len());
      d.type = 'C';
      d.width = uint8_t(std::max(longest, 1));
      return true;
    }
    // Ten places hold every positive 32-bit number; a negative one with ten digits needs 11 and
    // comes out as '*'.
    case kFieldAutoNumber:
    case kFieldLink:
      d.type = 'N';
      d.width = 10;
      return true;
    case kFieldPicture:
      d.type = 'C';
      d.width = f.sizeByte == 3 ? 9 : f.sizeByte;
      return true;
    case kFieldTime:
      d.type = 'C';
      d.width = 5;
      return true;
    default:
      return false;
  }
}

// The dBASE name: the leading name, German letters transliterated, at most 10
// characters, upper case.
void DBaseNameOf(const ShortStr& fieldName, char* out) {
  ShortStr name;
  LeadingNameOf(fieldName, name);
  name.setLen(std::min(name.len(), 11));
  TransliterateUmlauts(name);
  // Cut again after the transliteration, so that a zero always remains at the end of the 11 bytes.
  name.setLen(std::min(name.len(), 10));
  UpperStrGerman(name);
  std::memset(out, 0, 11);
  std::memcpy(out, name.data(), size_t(name.len()));
}

// Names cut to 10 characters can fall together: a later field whose name
// is taken gets a number at its end (NAME1, NAME2, ...), still 10 at most.
void MakeNameUnique(const std::vector<TDBaseField>& before, char* name) {
  // Compares the full 11 bytes, which works because both sides are filled up with zeros.
  auto taken = [&](const char* n) {
    for (const TDBaseField& f : before)
      if (std::memcmp(f.name, n, 11) == 0) return true;
    return false;
  };
  if (!taken(name)) return;
  const size_t length = strnlen(name, 10);
  for (int k = 1;; ++k) {
    std::string digits = std::to_string(k);
    char candidate[11] = {};
    // The digits replace letters only where the 10 places are used up: NAME becomes NAME1, while
    // KUNDENNAME becomes KUNDENNAM1 and, at the tenth try, KUNDENNA10.
    size_t keep = std::min(length, 10 - digits.size());
    std::memcpy(candidate, name, keep);
    std::memcpy(candidate + keep, digits.data(), digits.size());
    if (!taken(candidate)) {
      std::memcpy(name, candidate, 11);
      return;
    }
  }
}

std::vector<uint8_t> EncodeHeader(const TDBaseConversion& c) {
  // One byte more than the header length: it holds the end mark of a file without records, and the
  // first record overwrites it.
  std::vector<uint8_t> out(size_t(c.headerLength) + 1, 0);
  out[0] = c.version;
  // These three bytes are constants and not taken from the clock.
  out[1] = 90;
  out[2] = 6;
  out[3] = 26;
  // Still 0 when the export calls this; the true count is written over it after the last record.
  StoreU32(&out[4], uint32_t(c.recordCount));
  StoreU16(&out[8], uint16_t(c.headerLength));
  StoreU16(&out[10], uint16_t(c.recordLength));
  // Texts of a version-2 table are written as they are (ANSI); the language
  // driver says so, and reading such a file takes them as ANSI again.
  if (!c.oem) out[kLanguageDriverOffset] = kLanguageDriverAnsi;
  uint8_t* p = &out[kHeaderSize];
  // Counts from the first field, without the deletion mark: after a field of width 8 the next one
  // gets 8.
  int32_t offset = 0;
  for (const TDBaseField& f : c.fields) {
    std::memcpy(p, f.name, 11);
    p[11] = uint8_t(f.type);
    StoreU32(p + 12, uint32_t(offset));
    p[16] = f.width;
    p[17] = f.decimals;
    offset += f.width;
    p += kDescriptorSize;
  }
  *p++ = kHeaderEnd;
  *p = kEndOfFile;
  return out;
}

// Expects a full block of 512 bytes. The block number moves on only after a successful write, so
// it always names the next free block.
bool WriteMemoBlock(TDBaseConversion& c, const uint8_t* block) {
  int64_t offset = int64_t(c.nextFreeBlock) * kDbtBlockSize;
  if (!FitsPoolOffset(offset, kDbtBlockSize)) return false;
  if (WritePoolBlock(c.memo, int32_t(offset), uint16_t(kDbtBlockSize), 0, block) != 0) return false;
  ++c.nextFreeBlock;
  return true;
}

// Writes the memo of field n of the current record into the DBT memo file;
// block gets its first block. Answers 0, or the error (reported).
int16_t ExportMemo(TDBaseConversion& c, int h, int n, int32_t& block) {
  TZemTable& t = *Relation(h);
  TLineNode* lines = nullptr;
  // Holds a reference to the pointer and not its value, so the list that ReadMemo hangs in later
  // is freed on every way out.
  struct FreeOnExit {
    TLineNode*& l;
    ~FreeOnExit() { FreeLineList(l); }
  } freeLines{lines};
  if (!ReadMemo(h, MemoFieldBlock(t, n), lines)) {
    ReportEngineError(kErrRead, MemoFileNameOf(t));
    return kErrRead;
  }
  // Taken before anything is written: this number goes into the record's memo field.
  block = c.nextFreeBlock;
  std::vector<uint8_t> buffer;
  // Room for what flush leaves behind, at most 511 bytes, plus one line and its line end.
  buffer.reserve(kDbtBlockSize + 260);
  auto flush = [&]() {
    while (buffer.size() >= size_t(kDbtBlockSize)) {
      if (!WriteMemoBlock(c, buffer.data())) return false;
      buffer.erase(buffer.begin(), buffer.begin() + kDbtBlockSize);
    }
    return true;
  };
  for (const TLineNode* l = lines; l; l = l->next) {
    ShortStr s(LineNodeText(l));
    ToOem(s, c.oem);
    buffer.insert(buffer.end(), s.data(), s.data() + s.len());
    // A hard end becomes CR LF, a wrapped one a blank, because the line was broken at a blank;
    // other line ends add nothing.
    if (l->endKind == kLineEndHard) {
      buffer.push_back('\r');
      buffer.push_back('\n');
    } else if (l->endKind == kLineEndWrapped) {
      buffer.push_back(' ');
    }
    // A memo that ends exactly on a block boundary still gets a block with
    // its end mark: dBASE III memos have no length.
    if (!flush()) break;
  }
  // flush leaves less than a block when it succeeds, so a full block still in the buffer means
  // that a write failed.
  bool ok = buffer.size() < size_t(kDbtBlockSize);
  if (ok) {
    // A memo of 600 bytes fills one block and leaves 88, followed by 424 end marks. An empty memo
    // takes a block of end marks only.
    buffer.resize(size_t(kDbtBlockSize), kEndOfFile);
    ok = WriteMemoBlock(c, buffer.data());
  }
  if (!ok) {
    ReportEngineError(kErrWrite, c.memoName);
    return kErrWrite;
  }
  return 0;
}

// Builds the dBASE record of the current record into c.record.
int16_t BuildDBaseRecord(TDBaseConversion& c, int h) {
  TZemTable& t = *Relation(h);
  const uint8_t* rec = t.recordBuffer.data();
  // The first byte is the deletion mark; a blank means that the record is not deleted.
  uint8_t* p = c.record.data();
  *p++ = ' ';
  for (const TDBaseField& d : c.fields) {
    const int n = d.sourceField;
    const TFieldDescriptor& f = t.Field(n);
    ShortStr text = FormatFieldValue(t, n, rec, t.Fields());
    // Applies to every text taken from the table; the numbers, dates and block numbers made below
    // are plain ASCII and need no conversion.
    ToOem(text, c.oem);
    uint8_t area[kValueAreaSize + 8] = {};
    bool isNull = false;
    switch (f.TypeCode()) {
      case kFieldInteger:
      case kFieldByte:
      case kFieldAutoNumber:
      case kFieldLink:
        PutNumber(p, d.width, text.view());
        break;
      case kFieldFloat:
        // Read raw instead of using the formatted text, so that the decimal sign is a point and
        // the decimals match the header. A null value becomes blanks and not 0.
        GetFieldRaw(n, rec, area, t.version, t.Fields(), isNull);
        if (isNull)
          PutAligned(p, d.width, "", false);
        else
          PutNumber(p, d.width,
                    FormatNumberText(d.width, d.decimals, 0, LoadDouble(area), ' ', '.').view());
        break;
      case kFieldYesNo:
        // Only a text beginning with 'N' counts as no; an empty one goes out as 'T'.
        p[0] = !text.empty() && text.at(1) == 'N' ? 'F' : 'T';
        break;
      case kFieldDate: {
        // From the stored date, whatever date format the engine shows.
        GetFieldRaw(n, rec, area, t.version, t.Fields(), isNull);
        // The day takes bits 0 to 4, the month bits 5 to 8 and the year the bits above: 15 March
        // 2024 is 2024 * 512 + 3 * 32 + 15 = 1036399 and goes out as "20240315". Null and 0 go out
        // as blanks.
        int32_t packed = LoadI32(area);
        char digits[32];
        if (isNull || packed == 0)
          digits[0] = 0;
        else
          std::snprintf(digits, sizeof digits, "%04d%02d%02d", (packed >> 9) % 10000,
                        (packed >> 5) & 15, packed & 31);
        PutAligned(p, d.width, digits, false);
        break;
      }
      case kFieldMemo: {
        // The field itself holds only the number of the memo's first block, as right-aligned
        // digits.
        int32_t block = 0;
        if (int16_t e = ExportMemo(c, h, n, block); e != 0) return e;
        PutAligned(p, d.width, std::to_string(block), true);
        break;
      }
      default:
        PutAligned(p, d.width, text.view(), false);
        break;
    }
    p += d.width;
  }
  return 0;
}

}  // namespace

ShortStr ReplaceFileExtension(const ShortStr& name, std::string_view ext) {
  std::string_view v = name.view();
  // A dot counts only behind the last separator: "a.b/kunden" becomes "a.b/kunden.DAT" and keeps
  // its directory. ext brings its own dot.
  size_t slash = v.find_last_of("/\\:");
  size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = v.find_last_of('.');
  if (dot != std::string_view::npos && dot >= start) v = v.substr(0, dot);
  ShortStr out(v);
  out += ext;
  return out;
}

// Takes off three characters and leaves the dot, so the name must already end in a three-letter
// extension: "X.DBF" with "DBT" gives "X.DBT".
ShortStr DBaseMemoFileName(const ShortStr& dbfName, std::string_view kind) {
  ShortStr out = dbfName;
  out.setLen(std::max(out.len() - 3, 0));
  out += kind;
  return out;
}

int16_t ExportTableToDBase(const ShortStr& tableFile, const ShortStr& dbaseFile,
                           TDBaseProgressProc progress, int fieldCount) {
  TDBaseConversion c;
  c.tableName = ReplaceFileExtension(tableFile, ".DAT");
  c.dbaseName = ReplaceFileExtension(dbaseFile, ".DBF");
  c.memoName = DBaseMemoFileName(c.dbaseName, "DBT");

  // 1. The relation: an open one, or opened here for the conversion.
  ShortStr full, upper;
  ExpandFileNameStr(c.tableName, full);
  upper = full;
  UpperStrGerman(upper);
  int h = 0;
  for (int g = 1; g <= OpenRelationCount() && h == 0; ++g) {
    TZemTable* o = Relation(g);
    // An alias is passed over, so that the conversion works on the relation that stands for the
    // file itself.
    if (!o || o->aliasOf != 0) continue;
    ShortStr other = o->directory + o->fileName;
    UpperStrGerman(other);
    if (other == upper) h = g;
  }
  TExtraRelation own;
  if (h == 0) {
    if (own.Open(c.tableName, 0) != 0) return kErrWrite;
    h = own.handle();
  }
  TZemTable& t = *Relation(h);
  // Tables below version 2 hold OEM texts, which ToOem has to produce again from the engine's
  // formatted text.
  c.oem = t.version < 2;

  // 2. Header and descriptors of the stored fields.
  int last = fieldCount > 0 ? std::min(fieldCount, int(t.fieldCount)) : int(t.fieldCount);
  bool withMemo = false;
  // Starts at 1 for the deletion mark.
  c.recordLength = 1;
  for (int n = 1; n <= last; ++n) {
    // Fields left out here get no entry in the list, which is why each entry notes the number of
    // its source field.
    if (!t.Field(n).Stored()) continue;
    TDBaseField d;
    if (!DBaseFormOf(t, n, d)) continue;
    DBaseNameOf(t.Field(n).Name(), d.name);
    MakeNameUnique(c.fields, d.name);
    d.sourceField = n;
    withMemo = withMemo || d.type == 'M';
    c.recordLength += d.width;
    c.fields.push_back(d);
  }
  c.version = withMemo ? 0x83 : 3;
  // Three fields give 32 * 3 + 32 + 1 = 129; the last byte is the mark that ends the descriptors.
  c.headerLength = kHeaderSize * int32_t(c.fields.size()) + kHeaderSize + 1;
  // Both lengths are 16-bit values in the header, and the record is written with a 16-bit count.
  if (c.recordLength > 0xFFFF || c.headerLength > 0xFFFF) {
    // The widths do not fit a dBASE record.
    ReportEngineError(kErrIllegalStructure, c.dbaseName);
    return kErrWrite;
  }
  c.record.assign(size_t(c.recordLength), ' ');

  // 3. The files.
  if (CreatePoolFile(c.dbf, c.dbaseName, kOpenReadWriteDenyWrite) != 0) {
    ReportEngineError(kErrWrite, c.dbaseName);
    return kErrWrite;
  }
  // Every failure after this point goes through here, so that no half-written dBASE file stays
  // behind. It hands the error back so that the caller can return it in the same statement.
  auto discard = [&](int16_t error) {
    own.Close();
    if (c.memo.registered) ErasePoolFile(c.memo);
    ErasePoolFile(c.dbf);
    return error;
  };
  {
    std::vector<uint8_t> header = EncodeHeader(c);
    if (WritePoolBlock(c.dbf, 0, uint16_t(header.size()), 0, header.data()) != 0) {
      ReportEngineError(kErrWrite, c.dbaseName);
      return discard(kErrWrite);
    }
  }
  // Kept beyond this step: its first four bytes are written again once the number of memo blocks
  // is known.
  std::vector<uint8_t> memoHeader(size_t(kDbtBlockSize), 0);
  if (withMemo) {
    c.nextFreeBlock = 1;
    StoreU32(memoHeader.data(), uint32_t(c.nextFreeBlock));
    if (CreatePoolFile(c.memo, c.memoName, kOpenReadWriteDenyWrite) != 0 ||
        WritePoolBlock(c.memo, 0, uint16_t(kDbtBlockSize), 0, memoHeader.data()) != 0) {
      ReportEngineError(kErrWrite, c.memoName);
      return discard(kErrWrite);
    }
  }

  // 4. The records in the relation's access order.
  const int32_t total = t.recordCount;
  // Gives about 20 progress calls: every tenth record of 200, and each record when there are fewer
  // than 40.
  const int32_t step = std::max<int32_t>(total / 20, 1);
  int32_t k = 0;
  bool end = false;
  for (int32_t r = FirstRecordNo(h, true, end); !end; r = NextRecordNo(h, true, end)) {
    // Counts the records really visited. It places them without gaps and becomes the count in the
    // header, whatever total says.
    ++k;
    if (progress && k % step == 0 && progress(k, total) == 1) {
      ReportEngineError(kErrCancelled);
      return discard(kErrCancelled);
    }
    t.currentRecord = r;
    if (ReadCurrentRecord(h) != 0) {
      ReportEngineError(kErrRead, t.fileName);
      return discard(kErrRead);
    }
    if (int16_t e = BuildDBaseRecord(c, h); e != 0) return discard(e);
    // The first record starts right behind the header, at headerLength. The product is formed in
    // 64 bits, because count times length can pass the 32-bit range.
    int64_t offset = c.headerLength + int64_t(k - 1) * c.recordLength;
    if (!FitsPoolOffset(offset, c.recordLength) ||
        WritePoolBlock(c.dbf, int32_t(offset), uint16_t(c.recordLength), 0, c.record.data()) != 0) {
      ReportEngineError(kErrWrite, c.dbaseName);
      return discard(kErrWrite);
    }
  }

  // 7. Memo header, record count, end mark.
  if (withMemo) {
    // Readers that add memos start at this block, so it has to be the one behind the last memo
    // written.
    StoreU32(memoHeader.data(), uint32_t(c.nextFreeBlock));
    if (WritePoolBlock(c.memo, 0, 4, 0, memoHeader.data()) != 0) {
      ReportEngineError(kErrWrite, c.memoName);
      return discard(kErrWrite);
    }
  }
  uint8_t count[4];
  StoreU32(count, uint32_t(k));
  // Written behind the last record; without records it falls on the place where the header already
  // put its own mark.
  const uint8_t eof = kEndOfFile;
  int64_t endOffset = c.headerLength + int64_t(k) * c.recordLength;
  if (WritePoolBlock(c.dbf, 4, 4, 0, count) != 0 || !FitsPoolOffset(endOffset, 1) ||
      WritePoolBlock(c.dbf, int32_t(endOffset), 1, 0, &eof) != 0) {
    ReportEngineError(kErrWrite, c.dbaseName);
    return discard(kErrWrite);
  }
  // A close can still fail after successful writes, so the files count as complete only once both
  // are closed.
  if (c.memo.registered && ClosePoolFile(c.memo, false) != 0) {
    ReportEngineError(kErrWrite, c.memoName);
    return discard(kErrWrite);
  }
  if (ClosePoolFile(c.dbf, false) != 0) {
    ReportEngineError(kErrWrite, c.dbaseName);
    return discard(kErrWrite);
  }
  own.Close();
  // Reports the full count at the end, as the steps may stop short of it. The answer no longer
  // matters.
  if (progress) progress(total, total);
  return 0;
}

// ---- reading ----

namespace {

// A number text: blanks removed, empty as 0; anything that is not a plain
// decimal number reads as 0 (ok false).
double DBaseNumber(std::string_view text, bool& ok) {
  std::string s;
  // Drops blanks inside the text too: "1 234" reads as 1234.
  for (char ch : text)
    if (ch != ' ') s += ch;
  ok = true;
  if (s.empty()) return 0;
  // from_chars would also take words such as "inf" and "nan", which are no dBASE numbers.
  if (s.find_first_not_of("+-.0123456789eE") != std::string::npos) {
    ok = false;
    return 0;
  }
  const char* b = s.data();
  // from_chars accepts a leading minus but no plus.
  if (*b == '+') ++b;
  double v = 0;
  auto res = std::from_chars(b, s.data() + s.size(), v, std::chars_format::general);
  // The whole text has to be used up: "12-3" stops after 12 and so reads as 0.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
    ok = false;
    return 0;
  }
  return v;
}

// One character that is no digit makes the whole part 0, so a blank date gives 0 for year, month
// and day, which the export writes as blanks again.
int DigitsValue(std::string_view text) {
  int v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + (ch - '0');
  }
  return v;
}

// The engine field of a dBASE field (see ReadDBaseIntoTable's header).
// False for a type letter that has no engine field.
bool EngineFieldOf(const TDBaseField& d, TFieldDescriptor& f) {
  f = TFieldDescriptor{};
  f.column = 1;
  auto number = [&]() {
    f.typeByte = kFieldFloat;
    f.sizeByte = 7;
    // The reverse of the split in DBaseFormOf: width 8 with 2 decimals gives 8 * 16 + 2 = 0x82.
    f.displayByte = uint8_t(d.width * 16 + d.decimals);
    // Widths of 16 and more do not fit the display byte; a zero would make
    // the field one that is not stored.
    if (f.displayByte == 0) f.displayByte = 0xF0;
  };
  switch (d.type) {
    case 'C':
      if (d.width == 1) {
        f.typeByte = kFieldChar;
        f.sizeByte = 0;
        f.displayByte = 1;
      } else {
        f.typeByte = kFieldString;
        f.sizeByte = d.width;
        // The shown width stops at 64; the stored size keeps the full width.
        f.displayByte = d.width > 64 ? 64 : d.width;
      }
      break;
    case 'D':
      f.typeByte = kFieldDate;
      f.sizeByte = 3;
      f.displayByte = 10;
      break;
    case 'N':
    case 'F':
      // Without decimals, up to 2 places become a byte and 3 or 4 an integer, whose 16 bits hold
      // 9999. From 5 places on, or with decimals, the field is a float.
      if (d.decimals != 0 || d.width > 4) {
        number();
      } else if (d.width <= 2) {
        f.typeByte = kFieldByte;
        f.sizeByte = 0;
        f.displayByte = d.width;
      } else {
        f.typeByte = kFieldInteger;
        f.sizeByte = 1;
        f.displayByte = d.width;
      }
      break;
    case 'L':
      f.typeByte = kFieldYesNo;
      f.sizeByte = 0;
      f.displayByte = 4;
      break;
    case 'M':
      f.typeByte = kFieldMemo;
      f.sizeByte = 1;
      f.displayByte = 4;
      break;
    default:
      return false;
  }
  // A name that fills all 11 bytes has no closing zero, hence the bounded length.
  ShortStr name(std::string_view(d.name, strnlen(d.name, 11)));
  name += std::string_view(": ");
  f.SetName(name);
  return true;
}

// Reports the error and answers it, so that a failed check is a single return.
int16_t Structure(const ShortStr& file) {
  ReportEngineError(kErrIllegalStructure, file);
  return kErrIllegalStructure;
}

// Opens the memo file of the .DBF: the DBT file, else the FPT file.
int16_t OpenDBaseMemo(TDBaseConversion& c) {
  ShortStr dbt = DBaseMemoFileName(c.dbaseName, "DBT");
  if (OpenPoolFile(c.memo, dbt, kOpenReadDenyNone) == 0) {
    c.memoName = dbt;
    c.memoKind = TMemoKind::kDbt;
    c.memoBlockSize = kDbtBlockSize;
    // Version 0x8B is dBASE IV, whose memos begin with a header that gives their length; in the
    // other DBT files a memo runs to its end mark.
    c.memoHeaders = c.version == 0x8B;
    return 0;
  }
  ShortStr fpt = DBaseMemoFileName(c.dbaseName, "FPT");
  if (OpenPoolFile(c.memo, fpt, kOpenReadDenyNone) != 0) {
    ReportEngineError(kErrMemoOpen, dbt);
    return kErrMemoOpen;
  }
  c.memoName = fpt;
  c.memoKind = TMemoKind::kFpt;
  c.memoHeaders = true;
  // The block size stands in bytes 6 and 7, high byte first: 0x02 0x00 is 512. Being 16 bits wide,
  // a block always fits one pool read.
  uint8_t header[8];
  if (ReadPoolBlock(c.memo, 0, 8, 0, header) != 0) return Structure(fpt);
  // The header's block size; a file without one uses the usual 64.
  int32_t size = (int32_t(header[6]) << 8) | header[7];
  c.memoBlockSize = size > 0 ? size : kFptBlockSize;
  return 0;
}

// Reads the memo at block into lines. Answers 0 or the error (reported).
int16_t ReadDBaseMemo(TDBaseConversion& c, int32_t block, TLineNode*& lines) {
  const int64_t fileSize = PoolFileSize(c.memo);
  int64_t offset = int64_t(block) * c.memoBlockSize;
  // Asks for the status left by the size query above.
  if (PoolStatus() != 0) {
    ReportEngineError(kErrRead, c.memoName);
    return kErrRead;
  }
  // The block number comes from the record's text, so it is held against the file before anything
  // is read at that place.
  if (block < 0 || offset >= fileSize || (c.memoHeaders && offset + 8 > fileSize))
    return Structure(c.memoName);

  int64_t remaining = INT64_MAX;  // characters left when the length is known
  if (c.memoHeaders) {
    uint8_t h[8];
    if (ReadPoolBlock(c.memo, int32_t(offset), 8, 0, h) != 0) {
      ReportEngineError(kErrRead, c.memoName);
      return kErrRead;
    }
    if (c.memoKind == TMemoKind::kFpt) {
      // FoxPro stores this length with the high byte first, dBASE IV with the low byte first. A
      // dBASE IV length of 108 means 100 characters of text.
      remaining = (int64_t(h[4]) << 24) | (int64_t(h[5]) << 16) | (int64_t(h[6]) << 8) | h[7];
    } else {
      // dBASE IV counts the block header in the length.
      remaining = std::max<int64_t>(int64_t(LoadU32(h + 4)) - 8, 0);
    }
    offset += 8;
    // A length that runs past the end of the memo file does not describe it.
    if (remaining > fileSize - offset) return Structure(c.memoName);
  }

  ShortStr line;
  // Converts the character set line by line, after the end marks and line ends have been
  // recognised in the raw bytes.
  auto push = [&](uint8_t kind) {
    FromOem(line, c.oem);
    AppendLineNode(lines, line.view(), kind);
    line.clear();
  };
  std::vector<uint8_t> buffer(size_t(c.memoBlockSize));
  bool done = false;
  while (!done && remaining > 0 && offset < fileSize) {
    // The last block of a file may be cut short.
    int32_t n = int32_t(std::min<int64_t>(buffer.size(), fileSize - offset));
    if (ReadPoolBlock(c.memo, int32_t(offset), uint16_t(n), 0, buffer.data()) != 0) break;
    offset += n;
    for (int32_t i = 0; i < n && !done; ++i) {
      // Without a known length this counter starts so high that only an end mark or the end of the
      // file stops the loop.
      if (remaining-- <= 0) {
        done = true;
        break;
      }
      uint8_t ch = buffer[size_t(i)];
      if (ch == 0 || ch == kEndOfFile) {
        done = true;
      } else if (ch == '\r') {
        push(kLineEndHard);
      } else if (ch != '\n') {
        line += char(ch);
        // Reached with 79 characters. With the last blank at place 70, the first 69 become a
        // wrapped line and the 9 behind the blank start the next one. Without a blank all 79 go
        // out with no line end, so the word stays in one piece.
        if (line.len() > kMemoLineLimit) {
          int blank = 0;
          for (int p = line.len(); p >= 1 && blank == 0; --p)
            if (line.at(p) == ' ') blank = p;
          if (blank == 0) {
            push(kLineEndNone);
          } else {
            // The blank becomes the wrapped line end, so the text keeps it.
            ShortStr rest(line.view().substr(size_t(blank)));
            line.setLen(blank - 1);
            push(kLineEndWrapped);
            line = rest;
          }
        }
      }
    }
  }
  // Pushes what is left, even when it is empty, so a memo always yields at least one line.
  push(kLineEndNone);
  return 0;
}

// Converts the dBASE record in c.record into the relation's record buffer.
int16_t ConvertDBaseRecord(TDBaseConversion& c, int h) {
  TZemTable& t = *Relation(h);
  // Starts from an empty buffer, so that nothing of the record before remains in it.
  ClearRecordBuffer(h);
  uint8_t* rec = t.recordBuffer.data();
  // Steps over the deletion mark.
  const uint8_t* p = c.record.data() + 1;
  for (size_t i = 0; i < c.fields.size(); ++i) {
    const TDBaseField& d = c.fields[i];
    // The table was made with one field for each dBASE field in the same order, so the position
    // gives the number.
    const int n = int(i) + 1;
    std::string_view text(reinterpret_cast<const char*>(p), d.width);
    p += d.width;
    uint8_t area[kValueAreaSize + 8] = {};
    const uint8_t type = t.Field(n).TypeCode();
    switch (type) {
      case kFieldChar: {
        ShortStr s(text.substr(0, 1));
        FromOem(s, c.oem);
        area[0] = uint8_t(s.at(1));
        break;
      }
      case kFieldString: {
        // The blanks that fill up the field are not part of the text; a field of blanks only
        // becomes an empty string.
        size_t len = text.find_last_not_of(' ');
        ShortStr s(len == std::string_view::npos ? std::string_view() : text.substr(0, len + 1));
        FromOem(s, c.oem);
        // Copied with its length byte in front, hence one byte more than the length.
        std::memcpy(area, s.pascal(), size_t(s.len()) + 1);
        break;
      }
      case kFieldYesNo: {
        char first = text.empty() ? ' ' : text[0];
        // Everything but N and F counts as yes, blanks and '?' included, since the engine's field
        // has just two values.
        area[0] = first == 'N' || first == 'F' || first == 'n' || first == 'f' ? 0 : 1;
        break;
      }
      case kFieldDate: {
        // "20240315" gives 2024 * 512 + 3 * 32 + 15 = 1036399. The check of the descriptors made
        // sure that the field has 8 characters.
        int32_t packed = DigitsValue(text.substr(0, 4)) * 512 +
                         DigitsValue(text.substr(4, 2)) * 32 + DigitsValue(text.substr(6, 2));
        StoreU32(area, uint32_t(packed));
        break;
      }
      case kFieldMemo: {
        bool ok = true;
        double number = DBaseNumber(text, ok);
        // A block number has to be whole and within 32 bits; the range is tested before the cast,
        // which would be undefined for a larger value. Blanks read as 0, which means no memo.
        if (!ok || number < 0 || number > INT32_MAX || number != double(int64_t(number)))
          return Structure(c.dbaseName);
        int32_t block = int32_t(number);
        if (block == 0) break;
        TLineNode* lines = nullptr;
        if (int16_t e = ReadDBaseMemo(c, block, lines); e != 0) {
          // The reader may have added lines before it failed.
          FreeLineList(lines);
          return e;
        }
        int32_t b = 0;
        if (WriteMemo(h, 0, b, lines) != 0) return kErrWrite;
        // The link is two bytes wide, matching the memoLinkSize that ReadDBaseIntoTable sets.
        StoreU16(area, uint16_t(b));
        break;
      }
      default: {
        bool ok = true;
        double number = DBaseNumber(text, ok);
        if (type == kFieldFloat) {
          StoreDouble(area, number);
        } else {
          // A value too large for the narrow field stops at its bounds.
          int32_t v = RealToLongSaturated(number);
          if (type == kFieldByte)
            v = std::clamp<int32_t>(v, 0, UINT8_MAX);
          else if (type == kFieldInteger)
            v = std::clamp<int32_t>(v, INT16_MIN, INT16_MAX);
          StoreU32(area, uint32_t(v));
        }
        break;
      }
    }
    PutFieldRaw(n, rec, area, t.version, t.Fields(), false);
  }
  return 0;
}

}  // namespace

int16_t ReadDBaseIntoTable(const ShortStr& dbaseFile, const ShortStr& tableFile,
                           TDBaseProgressProc progress, bool oem) {
  TDBaseConversion c;
  c.oem = oem;
  c.tableName = ReplaceFileExtension(tableFile, ".DAT");
  c.dbaseName = ReplaceFileExtension(dbaseFile, ".DBF");

  // 1. The table must be new.
  if (FileExistsStr(c.tableName)) {
    // Refused before the dBASE file is even opened, so an existing table is never touched.
    ReportEngineError(kErrTableExists, c.tableName);
    return kErrTableExists;
  }

  // 2. Header.
  if (OpenPoolFile(c.dbf, c.dbaseName, kOpenReadDenyNone) != 0) {
    ReportEngineError(kErrCannotOpen, c.dbaseName);
    return kErrCannotOpen;
  }
  const int64_t fileSize = PoolFileSize(c.dbf);
  uint8_t header[kHeaderSize] = {};
  // The first 12 bytes hold all the header values that are needed here.
  if (fileSize < 12 || ReadPoolBlock(c.dbf, 0, 12, 0, header) != 0) return Structure(c.dbaseName);
  c.version = header[0];
  if (c.version != 0x03 && c.version != 0x83 && c.version != 0x8B && c.version != 0xF5) {
    ReportEngineError(kErrUnknownVersion);
    return kErrCannotOpen;
  }
  // A file written from a version-2 table holds ANSI texts whatever the flag.
  uint8_t driver = 0;
  if (fileSize > kLanguageDriverOffset &&
      ReadPoolBlock(c.dbf, kLanguageDriverOffset, 1, 0, &driver) == 0 &&
      driver == kLanguageDriverAnsi)
    c.oem = false;
  // Count and lengths come from the file and are checked below before they size a buffer or place
  // a read.
  c.recordCount = LoadI32(header + 4);
  c.headerLength = LoadU16(header + 8);
  c.recordLength = LoadU16(header + 10);
  // For a header of 129 bytes this is 97 / 32 = 3, the end mark falling off in the division. A
  // length below 64 gives less than 1 and is refused.
  const int fieldCount = (c.headerLength - kHeaderSize) / kDescriptorSize;
  if (c.recordCount < 0 || fieldCount < 1 || fieldCount > kMaxFields || c.headerLength > fileSize ||
      c.recordLength < 2)
    return Structure(c.dbaseName);

  // 3. Descriptors.
  std::vector<uint8_t> descriptors(size_t(fieldCount) * kDescriptorSize);
  if (ReadPoolBlock(c.dbf, kHeaderSize, uint16_t(descriptors.size()), 0, descriptors.data()) != 0)
    return Structure(c.dbaseName);
  // Starts at 1 for the deletion mark. The sum may stay below the record length, but must not
  // exceed it, or ConvertDBaseRecord would read past its buffer.
  int32_t widths = 1;
  for (int i = 0; i < fieldCount; ++i) {
    const uint8_t* d = &descriptors[size_t(i) * kDescriptorSize];
    // The terminator ends the descriptors: FoxPro headers carry more bytes
    // after it (the 263-byte backlink) than the fields take.
    if (d[0] == kHeaderEnd) break;
    TDBaseField f;
    std::memcpy(f.name, d, 11);
    f.type = char(d[11]);
    f.width = d[16];
    f.decimals = d[17];
    // A date is always "yyyymmdd"; no other type has a fixed width.
    if (f.width == 0 || (f.type == 'D' && f.width != 8)) return Structure(c.dbaseName);
    widths += f.width;
    c.fields.push_back(f);
  }
  if (c.fields.empty() || widths > c.recordLength) return Structure(c.dbaseName);

  // 4. The table's descriptor (an unknown type is refused before anything is
  // made); the memo file at the first memo field.
  TZemTable d;
  d.version = 2;
  // This pass only looks for unknown types; the next one can then ignore the answer and open the
  // memo file.
  for (const TDBaseField& f : c.fields) {
    TFieldDescriptor e;
    if (!EngineFieldOf(f, e)) {
      ReportEngineError(kErrUnknownVersion);
      return kErrCannotOpen;
    }
  }
  int line = 1, page = 0;
  for (const TDBaseField& f : c.fields) {
    TFieldDescriptor e;
    EngineFieldOf(f, e);
    e.linePage = uint8_t(line | ((page & 3) << 6) | ((page & 4) << 3));
    line += 1;
    // A text wider than 64 is given more lines: a width of 200 adds 200 / 64 = 3, so the next
    // field stands four lines further down.
    if (e.TypeCode() == kFieldString && f.width > 64) line += (f.width / 64) % 4;
    if (line > 17) {
      line = 1;
      page = (page + 1) & 7;
    }
    // One memo file serves all memo fields, so only the first such field opens it.
    if (e.TypeCode() == kFieldMemo && c.memoKind == TMemoKind::kNone) {
      if (int16_t error = OpenDBaseMemo(c); error != 0) return error;
      d.hasMemos = 1;
    }
    d.fields.push_back(e);
  }
  d.fieldCount = int16_t(d.fields.size());
  const int engineLength = RecordLengthOf(d.Fields(), d.fieldCount);
  if (engineLength > kMaxRecordLength) return Structure(c.dbaseName);
  d.recordLength = int16_t(engineLength);
  d.memoLinkSize = 2;
  d.longMemoLinks = 0;
  d.recordBuffer.assign(size_t(engineLength), 0);
  // Targets left from another creation have no place in this table.
  ClearPendingRelations();
  if (CreateTableFile(d, c.tableName, ShortStr(), kLinkTablesNone, 0, 0) != 0) return kErrWrite;

  // 5. The records.
  TExtraRelation rel;
  if (int16_t error = rel.Open(c.tableName, kAllRights); error != 0) return error;
  const int h = rel.handle();
  c.record.assign(size_t(c.recordLength), 0);
  const int32_t total = c.recordCount;
  const int32_t step = std::max<int32_t>(total / 20, 1);
  int16_t result = 0;
  for (int32_t i = 1; i <= total && result == 0; ++i) {
    if (progress && i % step == 0 && progress(i, total) == 1) {
      // The relation has to let go of its files before they are deleted. Only a cancel removes the
      // table; after other errors in this loop the records already appended stay.
      rel.Close();
      int16_t ignored = 0;
      DeleteRelationFiles(c.tableName, ShortStr(), 0, ignored, 0, nullptr, 0);
      ReportEngineError(kErrCancelled);
      return kErrCancelled;
    }
    int64_t offset = c.headerLength + int64_t(i - 1) * c.recordLength;
    if (!FitsPoolOffset(offset, c.recordLength) ||
        ReadPoolBlock(c.dbf, int32_t(offset), uint16_t(c.recordLength), 0, c.record.data()) != 0) {
      ReportEngineError(kErrRead, c.dbaseName);
      result = kErrRead;
      break;
    }
    // Errors end the loop through result and not by a return, so that the header is still flushed
    // and the relation closed.
    result = ConvertDBaseRecord(c, h);
    if (result == 0 && AppendRelationRecord(h, false, 0) != 0) {
      ReportEngineError(kErrWrite, c.tableName);
      result = kErrWrite;
    }
  }
  if (result == 0 && progress) progress(total, total);
  // Also done after an error, so that the header matches the records appended so far. An earlier
  // error takes precedence over a failed flush.
  int16_t flushed = FlushRelationHeader(h, true);
  rel.Close();
  if (result == 0 && flushed != 0) result = kErrWrite;
  return result;
}

}  // namespace zem
