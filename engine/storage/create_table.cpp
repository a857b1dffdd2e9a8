/*
 * Turns a prepared relation descriptor into files on disk. CreateTableFile does the work: it lends
 * the descriptor to relation slot 1, because the index and header routines take a handle, writes
 * the companions, gives the slot back and then has CreateLinkTable make the link tables.
 * CreateLinkTable fills a small descriptor of its own and goes through CreateTableFile again. The
 * targets of those links come from the pending list, which the caller must fill beforehand. That
 * list and lastFileName, the name put into the closing error report, live in the storage context
 * and so outlast one creation.
 */
#include "engine/storage/create_table.h"

#include <cstring>
#include <memory>

#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/fileutil.h"
#include "engine/base/lowfiles.h"
#include "engine/base/uppercas.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/fields.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

// Only reported: the creation goes on after it. The three numbers below are also returned to the
// caller.
constexpr int16_t kIndexCreateError = 4;   // "Fehler bei Indexerstellung"
constexpr int16_t kTableAlreadyOpen = 17;  // "Tabelle ist schon geöffnet"
constexpr int16_t kIllegalFileName = 26;   // "Illegaler Dateiname"
constexpr int16_t kLinkTableExists = 72;   // "Relations-Tabelle existiert bereits"
constexpr int kLinkFieldNameMax = 40;

TableCreateState& State() {
  return StorageCtx().tableCreate;
}

// A name that becomes a file name in the table's directory must not lead
// elsewhere.
bool IsSafeNamePart(const ShortStr& s) {
  // Two dots are refused anywhere in the name, so "A..B" fails as well as "..".
  std::string_view v = s.view();
  return !v.empty() && v.find_first_of("/\\:") == std::string_view::npos &&
         v.find("..") == std::string_view::npos;
}

ShortStr UpperCopy(ShortStr s) {
  UpperStrGerman(s);
  return s;
}

// Both sides of a comparison go through this, so that a relative name or one in other letter case
// still matches the same file.
ShortStr FullUpperPath(const ShortStr& name) {
  ShortStr full;
  ExpandFileNameStr(name, full);
  UpperStrGerman(full);
  return full;
}

// The table is open in this engine, or stations are registered in its
// station file (byte 10 of the header: the number of registered stations).
bool TableInUse(const ShortStr& fileName, const ShortStr& dir, const ShortStr& bare,
                const ShortStr& ext) {
  ShortStr full = FullUpperPath(fileName);
  for (int h = 1; h <= OpenRelationCount(); ++h) {
    TZemTable* t = Relation(h);
    if (t && FullUpperPath(t->directory + t->fileName) == full) return true;
  }
  ShortStr station;
  bool linkTable = UpperCopy(ext) == ".REL";
  MakeSiblingFileName(dir, bare, ShortStr(linkTable ? ".RNT" : ".NET"), station);
  uint8_t header[15] = {};
  // A station file that is absent, or whose read reports an error, counts as having no registered
  // stations.
  return FileExistsStr(station) && ReadOrWriteWholeFile(station, false, header, 15) == 0 &&
         header[10] > 0;
}

// Whether relation h has an n:m field whose link table is linkFile.
bool HostHasLinkTable(int h, const ShortStr& linkFile) {
  TZemTable* t = Relation(h);
  if (!t) return false;
  ShortStr wanted = UpperCopy(linkFile);
  for (int n = 1; n <= int(t->fields.size()); ++n) {
    // The link table's file name follows from the field's leading name alone, so two relations
    // whose n:m fields share that name and directory rule arrive at the same file name.
    if (t->Field(n).TypeCode() != kFieldNmLink) continue;
    if (UpperCopy(t->RelationTableFileName(LeadingNameStr(t->Field(n).Name()))) == wanted)
      return true;
  }
  return false;
}

// The implicit index files, empty, each closed again at once; a file that
// cannot be made is reported and the others are still made. The new table
// stands in relation slot 1.
void MakeImplicitIndexFiles(TZemTable& d) {
  for (int slot = FirstIndexSlot(1); slot <= d.indexCount; ++slot) {
    TIndexSlot* s = IndexSlot(1, slot);
    if (!s) continue;
    s->description[50] = 1;  // no two equal keys yet
    // Only the first slot can become a unique index, and only when the table asks for unique IDs.
    s->unique = slot == 1 && d.uniqueId;
    if (CreateIndexFile(1, slot))
      CloseIndexSlot(1, slot, true);
    else
      ReportEngineError(kIndexCreateError, IndexFilePath(1, slot));
    FreeIndexSlot(1, slot);
  }
}

}  // namespace

// Slot 1 only borrows d here: the unique_ptr would delete it, although the caller owns it and it
// may stand on the stack. Guards that nest must end in reverse order, since each one keeps what it
// found in the slot.
TSlotOneStandIn::TSlotOneStandIn(TZemTable& d) {
  TableState& s = StorageCtx().tables;
  saved_ = std::move(s.relations[1]);
  savedCount_ = s.count;
  s.relations[1].reset(&d);
  // Without this, handle 1 would lie beyond the count when no relation is open. A larger count
  // stays as it is.
  if (s.count < 1) s.count = 1;
}

TSlotOneStandIn::~TSlotOneStandIn() {
  TableState& s = StorageCtx().tables;
  (void)s.relations[1].release();
  // The borrowed pointer has to be released before this assignment, which would otherwise delete
  // the caller's descriptor.
  s.relations[1] = std::move(saved_);
  s.count = savedCount_;
}

// The first error stays in status and the later steps are skipped, except that the table file is
// closed and the open mode put back in each case. A failed index file is the exception: it is
// reported but does not change status.
int16_t CreateTableFile(TZemTable& d, const ShortStr& fileName, const ShortStr& password,
                        int linkTableMode, int host, int32_t fileKey) {
  TableCreateState& s = State();
  ShortStr dir, bare, ext;
  SplitPath(fileName, dir, bare, ext);
  s.lastFileName = fileName;
  if (!IsSafeNamePart(bare)) {
    ReportEngineError(kIllegalFileName, fileName);
    return kIllegalFileName;
  }
  // Must come before the file is created, since creating it would hit a table that others are
  // working on.
  if (TableInUse(fileName, dir, bare, ext)) {
    ReportEngineError(kTableAlreadyOpen, fileName);
    return kTableAlreadyOpen;
  }

  // 1-2. The table file, empty.
  d.tableFile = std::make_shared<TPoolFile>();
  d.directory = dir;
  d.fileName = bare + ext;
  d.headerLength = 0;
  uint8_t callerMode = d.openMode;
  // The low two bits carry the access mode; when both are zero the table is made with a default
  // mode. The caller's value is put back after the close.
  if (!(d.openMode & 3)) d.openMode = kOpenReadWriteDenyWrite;
  int16_t status = CreatePoolFile(*d.tableFile, fileName, d.openMode);
  d.recordCount = 0;
  if (status == 0) {
    // Left-overs of an earlier table of this name.
    ShortStr leftover;
    MakeSiblingFileName(dir, bare, ShortStr(".TRA"), leftover);
    EraseFileForced(leftover);
    MakeSiblingFileName(dir, bare, ShortStr(".CIN"), leftover);
    EraseFileForced(leftover);

    // 3. Password (given in its stored form; the descriptor keeps it plain).
    ShortStr plain(password.view().substr(0, 10));
    // At most ten characters of the stored form are converted.
    TransformTablePassword(plain);
    d.password = plain;
    d.fileKey = fileKey;
    d.indexCount = 0;

    // 4. Field adjustments.
    d.autoNumberField = 0;
    for (int n = 1; n <= int(d.fields.size()); ++n) {
      TFieldDescriptor& f = d.Field(n);
      // With several shown auto-number fields the last one wins.
      if (f.TypeCode() == kFieldAutoNumber && f.displayByte != 0) d.autoNumberField = int16_t(n);
      // A link field keeps only the low four bits: 0x21 becomes 0x01.
      if (f.TypeCode() == kFieldLink && f.displayByte != 0) f.displayByte &= 0x0F;
      // Display byte 0 marks an n:m field that is not stored. It takes no size, and without link
      // tables it loses its type too.
      if (f.TypeCode() == kFieldNmLink && f.displayByte == 0) {
        f.sizeByte = 0;
        if (linkTableMode == kLinkTablesNone) f.typeByte = 0;
      }
    }

    // Lives to the end of this block only, so that the link tables further down are made with the
    // old slot 1 back in place.
    TSlotOneStandIn standIn(d);
    // 5. Implicit indexes.
    DefineImplicitIndexes(1);
    // 6-9. Header with an empty index directory, then the directory itself.
    status = WriteTableHeader(d, TIndexDirectory());
    if (status == 0) WriteIndexDirectory(1);
    // 11. Implicit index files.
    if (status == 0) MakeImplicitIndexFiles(d);
    // Done while slot 1 still means d; after the guard ends the same calls would free the index
    // slots of the caller's relation.
    for (int slot = 0; slot <= kMaxIndexSlot; ++slot) FreeIndexSlot(1, slot);
    // 12. Memo and blob files.
    if (status == 0 && d.hasMemos) {
      // Set before each companion is made, so that the report at the end names the file that
      // failed.
      s.lastFileName = MemoFileNameOf(d);
      status = CreateMemoFileOf(d);
    }
    if (status == 0 && d.hasBlobs) {
      s.lastFileName = BlobFileNameOf(d);
      status = CreateBlobFileOf(d);
    }
    if (status == 0) s.lastFileName = fileName;
  }
  // 13. Close the table file.
  if (d.tableFile->registered) ClosePoolFile(*d.tableFile, false);
  d.openMode = callerMode;

  // 14. Link tables.
  if (status == 0 && linkTableMode != kLinkTablesNone) {
    ShortStr own = fileName;
    // The guard has ended, so a host of 1 means the caller's relation again and not d.
    if (TZemTable* h = Relation(host)) own = h->directory + h->fileName;
    for (int n = 1; n <= int(d.fields.size()) && status == 0; ++n) {
      if (d.Field(n).TypeCode() != kFieldNmLink) continue;
      ShortStr base = LeadingNameStr(d.Field(n).Name());
      // The base comes from a field name, which may hold characters that a file name must not.
      if (!IsSafeNamePart(base)) {
        s.lastFileName = base;
        status = kIllegalFileName;
        break;
      }
      ShortStr linkFile = d.RelationTableFileName(base);
      if (host != 0 && HostHasLinkTable(host, linkFile)) continue;
      // The nested creation reports its own errors.
      int16_t linkStatus =
          CreateLinkTable(own, PendingRelationTarget(int16_t(n)), dir + linkFile, d.version);
      // Leaves at once, without the report below, as the error would otherwise be shown twice.
      if (linkStatus != 0) return linkStatus;
    }
  }

  // 15. Report.
  d.tableFile.reset();
  if (status != 0) ReportEngineError(status, s.lastFileName);
  return status;
}

// missing is only ever set to true, so the caller has to start it at false. The look-up uses the
// upper-cased bare name, while the label keeps the spelling given.
ShortStr AutoLabel(bool checkIndex, const ShortStr& fileText, bool& missing) {
  if (fileText.view().find('=') != std::string_view::npos) {
    ReportEngineError(kIllegalFileName, fileText);
    return ShortStr();
  }
  ShortStr dir, bare, ext;
  SplitPath(fileText, dir, bare, ext);
  if (!IsSafeNamePart(bare)) {
    ReportEngineError(kIllegalFileName, fileText);
    return ShortStr();
  }
  ShortStr upper = UpperCopy(bare);
  bool dat = FileExistsStr(dir + upper + std::string_view(".DAT"));
  if (!dat) missing = true;
  if (!dat || (checkIndex && !FileExistsStr(dir + upper + std::string_view(".INR"))))
    return ShortStr();
  ShortStr label = ShortStr("R-") + bare;
  if (label.len() > kLinkFieldNameMax) label.setLen(kLinkFieldNameMax);
  return label;
}

// When the ".DAT" file is absent the label is empty and the name begins with the bracket:
// "(KUNDEN): ".
ShortStr LinkFieldName(const ShortStr& fileText) {
  bool missing = false;
  ShortStr label = AutoLabel(false, fileText, missing);
  int keep = 0;
  while (keep < label.len() && IsFileNameChar(label.at(keep + 1))) ++keep;
  label.setLen(keep);
  label += std::string_view("(");
  ShortStr dir, bare, ext;
  SplitPath(fileText, dir, bare, ext);
  label += UpperCopy(bare);
  label += std::string_view("): ");
  // Long names lose their end: a bare name of 20 file-name characters gives 2 + 20 + 1 + 20 + 3 =
  // 46, and the cut to 40 takes the closing "): " and three letters.
  if (label.len() > kLinkFieldNameMax) label.setLen(kLinkFieldNameMax);
  return label;
}

int16_t CreateLinkTable(const ShortStr& ownFile, const ShortStr& targetFile,
                        const ShortStr& linkTableFile, int16_t version) {
  State().lastFileName = linkTableFile;
  // An existing link table is never overwritten, as it may hold links.
  if (FileExistsStr(linkTableFile)) {
    ReportEngineError(kLinkTableExists, linkTableFile);
    return kLinkTableExists;
  }
  ShortStr target = targetFile == "@" ? ownFile : targetFile;
  ShortStr ownDir, targetDir, bare, ext;
  SplitPath(ownFile, ownDir, bare, ext);
  SplitPath(target, targetDir, bare, ext);
  // The target's name goes into the field name by way of AutoLabel, which looks for its ".DAT"
  // file and so needs the directory.
  if (targetDir.empty()) target = ownDir + target;
  TZemTable d;
  d.version = version;
  for (int i = 0; i < 2; ++i) {
    TFieldDescriptor f{};
    f.column = 1;
    f.linePage = uint8_t(i + 1);
    f.SetName(LinkFieldName(i == 0 ? ownFile : target));
    f.sizeByte = 3;
    f.displayByte = 1;
    f.typeByte = kFieldLink;
    d.fields.push_back(f);
  }
  d.fieldCount = 2;
  d.recordLength = 8;
  // Both fields are plain links, not n:m fields, so the nested call makes no further link tables
  // and the recursion ends here.
  return CreateTableFile(d, linkTableFile, ShortStr(), kLinkTablesMake, 0, 0);
}

// Equal field numbers are not merged; the look-up below answers the first entry added.
bool AddPendingRelation(int16_t fieldNo, const ShortStr& target) {
  auto& list = State().pending;
  if (list.size() >= kMaxPendingRelations) return false;
  list.push_back(TPendingRelation{fieldNo, target});
  return true;
}

ShortStr PendingRelationTarget(int16_t fieldNo) {
  for (const TPendingRelation& p : State().pending)
    if (p.fieldNo == fieldNo) return p.target;
  return ShortStr();
}

// Call this before filling the list for a new table, or targets of an earlier creation would be
// found first.
void ClearPendingRelations() {
  State().pending.clear();
}

std::unique_ptr<TZemTable> StructureCopyOf(const TZemTable& s) {
  auto d = std::make_unique<TZemTable>();
  d->version = s.version;
  d->fields = s.fields;
  for (TFieldDescriptor& f : d->fields) {
    ShortStr name = f.Name();
    // Clears the whole name area, because link data may stand behind the name's characters.
    std::memset(f.name, 0, sizeof f.name);
    if (f.TypeCode() == kFieldNmLink && !f.Stored()) {
      f.sizeByte = 0;
      // Resolved link data lives behind the name's first 35 characters.
      if (name.len() > 35) name.setLen(35);
    }
    f.SetName(name);
  }
  d->fieldCount = s.fieldCount;
  d->recordLength = s.recordLength;
  d->enumerations = s.enumerations;
  // Takes over just the field number and the text; whatever else an entry holds starts at its
  // default in the copy.
  for (const TFormulaEntry& e : s.formulas) {
    TFormulaEntry c;
    c.fieldNo = e.fieldNo;
    c.text = e.text;
    d->formulas.push_back(c);
  }
  d->valueRanges = s.valueRanges;
  d->idKeyDescription = s.idKeyDescription;
  d->hasMemos = s.hasMemos;
  d->longMemoLinks = s.longMemoLinks;
  d->memoLinkSize = s.memoLinkSize;
  d->hasBlobs = s.hasBlobs;
  d->hasAutoNumber = s.hasAutoNumber;
  d->autoNumberField = s.autoNumberField;
  d->uniqueId = s.uniqueId;
  d->autoNumberCounter = 1;
  return d;
}

}  // namespace zem
