#include "engine/storage/relopen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/fileutil.h"
#include "engine/base/lowfiles.h"
#include "engine/base/uppercas.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/btrees.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/journal.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemutils.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

constexpr int16_t kErrCannotOpen = 1;
constexpr int16_t kErrRead = 2;
constexpr int16_t kErrMemoOpen = 31;
constexpr int16_t kErrAlreadyOpen = 35;
constexpr int16_t kErrNotFound = 37;
constexpr int16_t kErrWrongCode = 38;
constexpr int16_t kErrIndexWrite = 90;
constexpr int16_t kErrTooMany = 94;
constexpr int16_t kErrOtherUsers = 103;
constexpr int16_t kErrLogin = 106;
constexpr int16_t kErrBlobOpen = 111;
constexpr int16_t kErrCancelledWork = 114;
constexpr int16_t kErrNoWriteRight = 115;
constexpr int16_t kAccessDenied = 5;
constexpr int16_t kSharingViolation = 32;

// Bytes of an L or R descriptor's name that hold the resolved link data.
constexpr int kResolvedName = 35;

int16_t& DeleteMode() {
  return StorageCtx().relOpen.deleteMode;
}

bool IsTemporaryIndexName(const ShortStr& name) {
  return name.view().find(".$$") != std::string_view::npos;
}

// A name read from a header becomes a file name in the table's directory only
// when it is a bare name.
bool IsBareFileName(const ShortStr& name) {
  std::string_view v = name.view();
  return !v.empty() && v.find_first_of("/\\:") == std::string_view::npos &&
         v.find("..") == std::string_view::npos;
}

bool FileIdentity(const ShortStr& path, dev_t& dev, ino_t& ino) {
  struct stat st;
  if (platform::Os().Stat(platform::NativeFileName(path.view()), &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

bool IsRField(const TFieldDescriptor& f) {
  return f.displayByte == 0 && f.TypeCode() == kFieldNmLink && f.sizeByte == 0;
}
bool IsLField(const TFieldDescriptor& f) {
  return f.displayByte != 0 && f.TypeCode() == kFieldLink && f.name[0] != 0;
}

// Before relation h closes, its aliases let go of the index slots they share
// with it; what they built themselves stays theirs. They are left as aliases
// of no open relation.
void DetachAliasesOf(int h) {
  TableState& ts = StorageCtx().tables;
  TZemTable* source = Relation(h);
  for (int j = 1; j <= ts.count; ++j) {
    TZemTable* a = Relation(j);
    if (!a || j == h || a->aliasOf != h) continue;
    for (TIndexSlot*& slot : a->indexSlots)
      if (std::find(source->indexSlots.begin(), source->indexSlots.end(), slot) !=
          source->indexSlots.end())
        slot = nullptr;
    a->aliasOf = kOrphanedAlias;
  }
}

// Temporarily counts slot h as open so that the units below reach it by its
// handle; the count goes back when the guard ends.
class TSlotCount {
 public:
  explicit TSlotCount(int h) : saved_(StorageCtx().tables.count) {
    if (StorageCtx().tables.count < h) StorageCtx().tables.count = uint8_t(h);
  }
  ~TSlotCount() { StorageCtx().tables.count = saved_; }

 private:
  uint8_t saved_;
};

// Erases the index files that a header names, each only when its name is a
// bare file name.
void EraseIndexFiles(int h) {
  TZemTable& t = *Relation(h);
  for (int slot = 1; slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (s && IsBareFileName(s->fileName)) EraseFileForced(IndexFilePath(h, slot));
  }
}

// Whether a tree holds changes that its file has not reached the disk with.
bool TreeUnsynced(const TBtreeControl& c) {
  if (c.file.unsynced || c.dirtyPages > 0) return true;
  return std::any_of(c.slots.begin(), c.slots.end(),
                     [](const TBtreePageSlot& s) { return s.dirty; });
}

// The memo and blob files' sizes as they are on the disk (journal.cpp).
void NoteSyncedEnds(TZemTable& t) {
  auto end = [](const std::shared_ptr<TPoolFile>& f) {
    if (!f || !f->registered || f->unsynced) return int64_t(-1);
    const int32_t size = PoolFileSize(*f);
    return PoolStatus() == 0 ? int64_t(size) : int64_t(-1);
  };
  t.net.memoSyncedEnd = end(t.memoFile);
  t.net.blobSyncedEnd = end(t.blobFile);
}

bool Unsynced(const std::shared_ptr<TPoolFile>& f) {
  return f && f->registered && f->unsynced;
}

int16_t SyncIfWritten(const std::shared_ptr<TPoolFile>& f) {
  return Unsynced(f) ? SyncPoolFile(*f) : int16_t(0);
}

// A table whose writes are not synced as they happen (the durability setting
// off) brings them to the disk at its close, in an order that leaves, at
// whatever point a crash cuts it, the table as it was before or one that
// the next open repairs:
// 1. every open index is marked for rebuilding in its file (key count -1),
//    and the marks reach the disk first;
// 2. the memo and blob files: the chains that records gave up since the
//    last sync are not freed yet (the journal keeps them), so the records
//    still on the disk keep theirs, and the new chains are only space;
// 3. the table file with its record count;
// 4. the chains given up are freed, and the memo and blob files synced
//    again;
// 5. the index pages and their key counts, synced last.
// The indexes of an index-only relation hold its records: they are synced
// in place of the table file, unmarked. False when a step failed (the
// sequence ends there).
bool SyncInOrder(int h, TZemTable& t, const std::vector<TBtreeControl*>& trees) {
  const bool indexOnly = t.recordCount < 0;
  auto syncTrees = [&] {
    for (TBtreeControl* c : trees)
      if (c->file.unsynced && SyncPoolFile(c->file) != 0) return false;
    return true;
  };
  auto forIndexes = [&](bool (*step)(int, int)) {
    for (int slot = FirstIndexSlot(h); slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot) {
      TIndexSlot* s = IndexSlot(h, slot);
      if (s && s->open && s->tree && !step(h, slot)) return false;
    }
    return true;
  };
  // An undo record left in the file (an open transaction) goes first: the
  // open rolls it back.
  if (t.net.undoFile.registered && t.net.undoFile.unsynced && SyncPoolFile(t.net.undoFile) != 0)
    return false;
  if (!indexOnly && (!forIndexes(MarkIndexCountStaleInFile) || !syncTrees())) return false;
  if (SyncIfWritten(t.memoFile) != 0 || SyncIfWritten(t.blobFile) != 0) return false;
  if (indexOnly) {
    if (FlushDeferredHeaders(h) != 0 || !syncTrees()) return false;
  } else if (t.tableFile && t.tableFile->registered) {
    if (WriteDeferredRecordCount(t) != 0 || SyncIfWritten(t.tableFile) != 0) return false;
  }
  auto releases = std::move(t.net.unsyncedReleases);
  t.net.unsyncedReleases.clear();
  if (StorageCtx().net.releaseBlockChain)
    for (auto& [file, start] : releases) StorageCtx().net.releaseBlockChain(h, file, start);
  if (SyncIfWritten(t.memoFile) != 0 || SyncIfWritten(t.blobFile) != 0) return false;
  NoteSyncedEnds(t);
  return indexOnly || (forIndexes(UpdateIndexCountInFile) && syncTrees());
}

// The close's part for such a table (writable), under the write lock: no
// other station writes meanwhile, nor finds the marks. Without the lock, or
// after a failed step, what is left is written out of that order and synced
// as each file closes.
void SettleUnsyncedWrites(int h, TZemTable& t) {
  std::vector<TBtreeControl*> trees;
  for (int slot = 0; slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (s && s->open && s->tree) trees.push_back(s->tree);
  }
  const bool pending = Unsynced(t.tableFile) || Unsynced(t.memoFile) || Unsynced(t.blobFile) ||
                       (t.tableFile && t.tableFile->deferredCount >= 0) ||
                       !t.net.unsyncedReleases.empty() ||
                       (t.net.undoFile.registered && t.net.undoFile.unsynced) ||
                       std::any_of(trees.begin(), trees.end(),
                                   [](const TBtreeControl* c) { return TreeUnsynced(*c); });
  if (!pending || (t.openMode & 3) != 2) {
    FlushDeferredHeaders(h);
    return;
  }
  t.net.undoFile.syncAtClose = 1;
  const bool locked = NetLockWrite(h);
  if (!locked || !SyncInOrder(h, t, trees)) {
    for (const std::shared_ptr<TPoolFile>& f : {t.tableFile, t.memoFile, t.blobFile})
      if (f) f->syncAtClose = 1;
    for (TBtreeControl* c : trees) c->file.syncAtClose = 1;
    FlushDeferredHeaders(h);
    if (locked)
      for (int slot = FirstIndexSlot(h); slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot)
        if (TIndexSlot* s = IndexSlot(h, slot); s && s->open && s->tree)
          UpdateIndexCountInFile(h, slot);
  }
  if (locked) NetUnlockWrite(h);
}

}  // namespace

// ---- replacing a table's files ----

namespace {

ShortStr UpperOf(ShortStr s) {
  UpperStrGerman(s);
  return s;
}

// Bare name and extension of a file name without directory.
void SplitFileName(const ShortStr& name, ShortStr& bare, ShortStr& ext) {
  ShortStr d;
  SplitPath(name, d, bare, ext);
}

// Whether the bare name is the given one, or (version 1 companions) its
// first 8 characters; compared upper-cased.
bool BareMatches(const ShortStr& bare, const ShortStr& wanted) {
  ShortStr a = UpperOf(bare), b = UpperOf(wanted);
  if (a == b) return true;
  if (b.len() > 8) b.setLen(8);
  return a == b;
}

int SyncDirectory(const ShortStr& dir) {
  std::string path = platform::NativeFileName(dir.view());
  if (path.empty()) path = ".";
  int fd = platform::Os().Open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  int r = platform::Os().Fsync(fd);
  platform::Os().Close(fd);
  return r;
}

int SyncFile(const ShortStr& path) {
  int fd = platform::OpenFolderFile(platform::NativeFileName(path.view()), O_RDONLY, 0);
  if (fd < 0) return -1;
  int r = platform::Os().Fsync(fd);
  platform::Os().Close(fd);
  return r;
}

ShortStr ReplacementRecordName(const ShortStr& dir, const ShortStr& tempBare) {
  return dir + UpperOf(tempBare) + std::string_view(".RPL");
}

// The stamp beside a replacement record: its name with ".RPS" for ".RPL".
std::string StampNameOf(const ShortStr& record) {
  std::string name = platform::NativeFileName(record.view());
  if (name.size() >= 4) name.replace(name.size() - 4, 4, ".RPS");
  return name;
}

// Carries out a replacement record's renames; the record goes when every
// file is in place. Answers 0, or 1 when a rename failed.
int16_t ApplyRenames(const ShortStr& dir, const ShortStr& record,
                     const std::vector<TFileRename>& renames) {
  int16_t result = 0;
  for (const TFileRename& r : renames) {
    std::string from = platform::NativeFileName((dir + r.from).view());
    struct stat st;
    if (platform::Os().Lstat(from, &st) != 0) continue;  // renamed before the kill
    platform::SetFileAttributes(from, 0);
    if (platform::Os().Rename(from, platform::NativeFileName((dir + r.to).view())) != 0) result = 1;
  }
  if (result == 0 && SyncDirectory(dir) != 0) result = 1;
  if (result == 0 && platform::Os().Unlink(platform::NativeFileName(record.view())) != 0)
    result = 1;
  if (result == 0) {
    platform::Os().Unlink(StampNameOf(record));
    SyncDirectory(dir);
  }
  return result;
}

constexpr int32_t kMaxReplacementRecord = 65536;

bool FolderStat(const ShortStr& dir, struct stat& folder) {
  std::string path = platform::NativeFileName(dir.view());
  return platform::Os().Stat(path.empty() ? std::string(".") : path, &folder) == 0;
}

// Whether the folder lets only a file's owner (and the folder's) rename or
// remove it. Elsewhere every writer of the folder may rename the table's
// files anyway, so whose a regular file is tells nothing there. A folder that
// cannot be looked at counts as such a folder.
bool StickyFolder(const ShortStr& dir) {
  struct stat folder;
  return !FolderStat(dir, folder) || (folder.st_mode & S_ISVTX) != 0;
}

// Whether a file of the folder with this owner may take part in replacing a
// table: it belongs to this process's user or to the folder's owner, as a
// link of the table's files must.
bool TrustedOwner(const ShortStr& dir, uid_t owner) {
  if (owner == ::geteuid()) return true;
  struct stat folder;
  return FolderStat(dir, folder) && folder.st_uid == owner;
}

// A replacement record that must not be carried out is renamed to ".RPX"
// (the link itself when it is one): it is neither applied nor read again.
void SetReplacementAside(const ShortStr& record) {
  std::string from = platform::NativeFileName(record.view());
  std::string to = from;
  if (to.size() >= 4) to.replace(to.size() - 4, 4, ".RPX");
  platform::Os().Unlink(to);
  if (platform::Os().Rename(from, to) != 0) platform::Os().Unlink(from);
  platform::Os().Unlink(StampNameOf(record));
}

// Whether a station or a program has the table open: a station registered in
// its station file (the byte it holds while it lives), or a descriptor of the
// table file that writes or keeps others from writing. A replacement renamed
// under them would leave them working on the old files.
bool TableOpenElsewhere(const ShortStr& dir, const ShortStr& tableFile) {
  ShortStr bare, ext;
  SplitFileName(tableFile, bare, ext);
  const ShortStr station =
      dir + UpperOf(bare) + std::string_view(UpperOf(ext) == ShortStr(".REL") ? ".RNT" : ".NET");
  struct TLook {
    ShortStr path;
    int64_t offset, length;
  } looks[] = {{station, kLivenessBase, kUpgradingBase - kLivenessBase},
               {dir + tableFile, platform::kShareBase, 2}};
  for (const TLook& look : looks) {
    const int fd = platform::Os().Open(platform::NativeFileName(look.path.view()),
                                       O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) continue;
    const bool held = platform::RangeLockedByOther(fd, look.offset, look.length);
    platform::Os().Close(fd);
    if (held) return true;
  }
  return false;
}

// A replacement record carries the modification time that the table file
// had when the record was written, as its own: whoever writes the table
// afterwards changes the table's time, and the record no longer is the
// table's. A table file that is missing has nothing to lose.
bool TableChangedSince(const ShortStr& tablePath, const struct stat& record) {
  struct stat table;
  if (platform::Os().Stat(platform::NativeFileName(tablePath.view()), &table) != 0) return false;
  return table.st_mtim.tv_sec != record.st_mtim.tv_sec ||
         table.st_mtim.tv_nsec != record.st_mtim.tv_nsec;
}

// Besides its time, a replacement record has a stamp beside it (".RPS",
// written and synced before the record, so that a whole record has a whole
// stamp): what each file it replaces held then. A write within the same tick
// of the clock as the record, or one that a copy keeping or coarsening the
// times hides, still changes what a file holds. A record without a stamp of
// its own (written by an older engine) is judged by its time alone.
//   line 1   the digest of the record's text (16 hex digits)
//   then     per file the record replaces, in the record's order, its name
//            and TAB, then its size, TAB and the digest of its bytes, or "-"
//            for a file that was missing
// Digest: 64-bit FNV-1a.
constexpr uint64_t kDigestStart = 14695981039346656037ull;

uint64_t Digest(uint64_t h, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ uint8_t(bytes[i])) * 1099511628211ull;
  return h;
}

std::string Hex16(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

struct TFileStamp {
  bool present = false;
  int64_t size = 0;
  uint64_t digest = 0;
};

// What the file holds now (withDigest false: its size only). False when it
// is there but cannot be read whole as a regular file.
bool StampFile(const std::string& native, bool withDigest, TFileStamp& stamp) {
  stamp = TFileStamp();
  struct stat st;
  if (platform::Os().Lstat(native, &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  stamp.present = true;
  stamp.size = st.st_size;
  if (!withDigest) return true;
  const int fd = platform::OpenFolderFile(native, O_RDONLY, 0);
  if (fd < 0) return false;
  bool whole = platform::Os().Fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::vector<char> buffer(size_t(1) << 16);
  uint64_t h = kDigestStart;
  off_t at = 0;
  while (whole) {
    const ssize_t got = platform::PreadFull(fd, buffer.data(), buffer.size(), at);
    if (got < 0) whole = false;
    if (got <= 0) break;
    h = Digest(h, buffer.data(), size_t(got));
    at += got;
  }
  platform::Os().Close(fd);
  stamp.size = at;
  stamp.digest = h;
  return whole;
}

// The stamp of the record's text over the files it replaces as they are
// now; false when a file cannot be read.
bool MakeStamp(const ShortStr& dir, const std::string& recordText,
               const std::vector<TFileRename>& renames, std::string& text) {
  text = Hex16(Digest(kDigestStart, recordText.data(), recordText.size())) + "\n";
  for (const TFileRename& r : renames) {
    TFileStamp stamp;
    if (!StampFile(platform::NativeFileName((dir + r.to).view()), true, stamp)) return false;
    text += std::string(r.to.view()) + "\t";
    text += stamp.present ? std::to_string(stamp.size) + "\t" + Hex16(stamp.digest) : "-";
    text += "\n";
  }
  return true;
}

enum class TStampCheck { kNone, kHolds, kChanged };

// Judges the files a record replaces by its stamp: kNone when no whole
// stamp of this record stands beside it; kChanged when a file holds other
// bytes than then (withDigest false: has another size), or is there now
// though it was missing. A file missing now has nothing to lose.
TStampCheck CheckStamp(const ShortStr& dir, const ShortStr& record, const std::string& recordText,
                       const std::vector<TFileRename>& renames, bool withDigest) {
  const int fd = platform::OpenFolderFile(StampNameOf(record), O_RDONLY, 0);
  if (fd < 0) return TStampCheck::kNone;
  struct stat st;
  std::string text;
  if (platform::Os().Fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size <= 2 * kMaxReplacementRecord) {
    text.resize(size_t(st.st_size));
    if (platform::PreadFull(fd, text.data(), text.size(), 0) != ssize_t(text.size())) text.clear();
  }
  platform::Os().Close(fd);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return TStampCheck::kNone;  // cut short
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() != renames.size() + 1 ||
      lines[0] != Hex16(Digest(kDigestStart, recordText.data(), recordText.size())))
    return TStampCheck::kNone;
  std::vector<TFileStamp> stamps;
  for (size_t i = 0; i < renames.size(); ++i) {
    const std::string& line = lines[i + 1];
    const std::string name(renames[i].to.view());
    if (line.compare(0, name.size() + 1, name + "\t") != 0) return TStampCheck::kNone;
    const std::string rest = line.substr(name.size() + 1);
    TFileStamp stamp;
    if (rest != "-") {
      const size_t tab = rest.find('\t');
      if (tab == std::string::npos || tab == 0 || tab > 19 || rest.size() != tab + 17 ||
          rest.find_first_not_of("0123456789") != tab ||
          rest.find_first_not_of("0123456789abcdef", tab + 1) != std::string::npos)
        return TStampCheck::kNone;
      stamp.present = true;
      stamp.size = std::strtoll(rest.c_str(), nullptr, 10);
      stamp.digest = std::strtoull(rest.c_str() + tab + 1, nullptr, 16);
    }
    stamps.push_back(stamp);
  }
  for (size_t i = 0; i < renames.size(); ++i) {
    TFileStamp now;
    if (!StampFile(platform::NativeFileName((dir + renames[i].to).view()), withDigest, now))
      return TStampCheck::kChanged;
    if (!now.present) continue;
    if (!stamps[i].present || now.size != stamps[i].size ||
        (withDigest && now.digest != stamps[i].digest))
      return TStampCheck::kChanged;
  }
  return TStampCheck::kHolds;
}

// Reads and checks a replacement record (st: what its name showed before):
// the table it names (tableFile when given) and renames from tempBare to
// that table's bare name only. text: the record's bytes, when asked for.
bool ReadReplacementRecord(const ShortStr& path, const struct stat& st, const ShortStr& tempBare,
                           ShortStr& table, std::vector<TFileRename>& renames,
                           std::string* recordText = nullptr) {
  std::string native = platform::NativeFileName(path.view());
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxReplacementRecord) return false;
  int fd = platform::OpenFolderFile(native, O_RDONLY, 0);
  if (fd < 0) return false;
  // The file read is the one whose owner was checked.
  struct stat opened;
  if (platform::Os().Fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino ||
      opened.st_dev != st.st_dev || opened.st_size != st.st_size) {
    platform::Os().Close(fd);
    return false;
  }
  std::string text(size_t(st.st_size), '\0');
  ssize_t got = platform::PreadFull(fd, text.data(), text.size(), 0);
  platform::Os().Close(fd);
  if (got != ssize_t(text.size())) return false;
  size_t at = 0;
  auto nextLine = [&](std::string& line) {
    if (at >= text.size()) return false;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;  // a record cut short counts as none
    line = text.substr(at, end - at);
    at = end + 1;
    return true;
  };
  std::string line;
  if (!nextLine(line) || line.empty() || line.size() > 255) return false;
  table = ShortStr(line);
  ShortStr tableBare, tableExt;
  SplitFileName(table, tableBare, tableExt);
  if (line.find_first_of("/\\") != std::string::npos ||
      UpperOf(TemporaryTableBare(tableBare)) != UpperOf(tempBare))
    return false;
  renames.clear();
  while (nextLine(line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() > 511 ||
        line.find_first_of("/\\") != std::string::npos)
      return false;
    TFileRename r{ShortStr(line.substr(0, tab)), ShortStr(line.substr(tab + 1))};
    ShortStr fb, fe, tb, te;
    SplitFileName(r.from, fb, fe);
    SplitFileName(r.to, tb, te);
    if (r.from.empty() || r.to.empty() || !BareMatches(fb, tempBare) ||
        !BareMatches(tb, tableBare) || UpperOf(fe) != UpperOf(te))
      return false;
    renames.push_back(r);
  }
  if (at != text.size() || renames.empty()) return false;
  if (recordText) *recordText = std::move(text);
  return true;
}

}  // namespace

ShortStr TemporaryTableBare(const ShortStr& bare) {
  return ShortStr("~") + ShortStr(bare.view().substr(std::min<size_t>(1, bare.len())));
}

int16_t ReplaceTableFiles(const ShortStr& dir, const ShortStr& tableFile,
                          const std::vector<TFileRename>& renames) {
  ShortStr bare, ext;
  SplitFileName(tableFile, bare, ext);
  const ShortStr record = ReplacementRecordName(dir, TemporaryTableBare(bare));
  // Nothing is renamed under another station that opened the table since.
  if (TableOpenElsewhere(dir, tableFile)) return -1;
  // The new files reach the disk under their temporary names first.
  for (const TFileRename& r : renames)
    if (SyncFile(dir + r.from) != 0) return -1;
  if (SyncDirectory(dir) != 0) return -1;
  std::string text = std::string(tableFile.view()) + "\n";
  for (const TFileRename& r : renames)
    text += std::string(r.from.view()) + "\t" + std::string(r.to.view()) + "\n";
  // The stamp first: a whole record has a whole stamp (CheckStamp).
  const std::string stampName = StampNameOf(record);
  std::string stamp;
  if (!MakeStamp(dir, text, renames, stamp)) return -1;
  int fd = platform::OpenFolderFile(stampName, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return -1;
  bool written = platform::PwriteFull(fd, stamp.data(), stamp.size(), 0) == ssize_t(stamp.size()) &&
                 platform::Os().Fsync(fd) == 0;
  platform::Os().Close(fd);
  if (!written) {
    platform::Os().Unlink(stampName);
    return -1;
  }
  // The table's modification time becomes the record's (TableChangedSince).
  struct stat table;
  const bool tableThere =
      platform::Os().Stat(platform::NativeFileName((dir + tableFile).view()), &table) == 0;
  std::string native = platform::NativeFileName(record.view());
  fd = platform::OpenFolderFile(native, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    platform::Os().Unlink(stampName);
    return -1;
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, table.st_mtim};
  written = platform::PwriteFull(fd, text.data(), text.size(), 0) == ssize_t(text.size()) &&
            (!tableThere || platform::Os().Futimens(fd, times) == 0) &&
            platform::Os().Fsync(fd) == 0;
  platform::Os().Close(fd);
  if (!written || SyncDirectory(dir) != 0) {
    platform::Os().Unlink(native);
    platform::Os().Unlink(stampName);
    return -1;
  }
  return ApplyRenames(dir, record, renames);
}

int16_t FinishTableReplacement(const ShortStr& dir, const ShortStr& tempBare,
                               const ShortStr& tableFile, bool takeReservation) {
  const ShortStr record = ReplacementRecordName(dir, tempBare);
  struct stat st;
  if (platform::Os().Lstat(platform::NativeFileName(record.view()), &st) != 0) return 0;
  std::unique_ptr<TTemporaryNameLock> reservation;
  if (takeReservation) {
    // A restructure at work holds it: the record is its own.
    reservation =
        std::make_unique<TTemporaryNameLock>(dir + UpperOf(tempBare) + std::string_view(".RST"));
    if (!reservation->Held()) return 0;
    // What the name holds now, with no restructure at work.
    if (platform::Os().Lstat(platform::NativeFileName(record.view()), &st) != 0) return 0;
  }
  // A record or a named file that is not a regular file (a link another
  // user of the folder planted) is set aside before anything is renamed.
  // Where only a file's owner may rename it, a file that would become the
  // table's must belong to this user or to the folder's owner, and a record
  // of another user is left to him: the table opens as it is while none of
  // its renames has been made, and not at all once some have (half of its
  // files would be new). The files being replaced may be anyone's: a rename
  // over them writes nothing through them.
  if (!S_ISREG(st.st_mode)) {
    SetReplacementAside(record);
    return 0;
  }
  const bool sticky = StickyFolder(dir);
  ShortStr table;
  std::vector<TFileRename> renames;
  std::string recordText;
  if (!ReadReplacementRecord(record, st, tempBare, table, renames, &recordText)) return 0;
  if (!tableFile.empty() && UpperOf(table) != UpperOf(tableFile)) return 0;
  if (sticky && !TrustedOwner(dir, st.st_uid)) {
    // A rename made: its file is gone from the temporary name and stands,
    // his, under the table's.
    for (const TFileRename& r : renames) {
      struct stat from, to;
      if (platform::Os().Lstat(platform::NativeFileName((dir + r.from).view()), &from) != 0 &&
          platform::Os().Lstat(platform::NativeFileName((dir + r.to).view()), &to) == 0 &&
          to.st_uid == st.st_uid) {
        ReportEngineError(kErrOtherUsers, record);
        return kErrOtherUsers;
      }
    }
    return 0;
  }
  for (const TFileRename& r : renames)
    for (const ShortStr* name : {&r.from, &r.to}) {
      struct stat named;
      if (platform::Os().Lstat(platform::NativeFileName((dir + *name).view()), &named) != 0)
        continue;
      if (!S_ISREG(named.st_mode) ||
          (sticky && name == &r.from && !TrustedOwner(dir, named.st_uid))) {
        SetReplacementAside(record);
        return 0;
      }
    }
  // Carried out only over the table it was written for, and under no other
  // station: a table written since (its time, or what its files hold, is
  // not the record's) makes it void (it is set aside, and the error names
  // where); one open elsewhere keeps it waiting while the table opens as it
  // is. Once a rename is made the rest follow, though never under another
  // station.
  bool begun = false;
  for (const TFileRename& r : renames) {
    struct stat from;
    if (platform::Os().Lstat(platform::NativeFileName((dir + r.from).view()), &from) != 0)
      begun = true;
  }
  const bool elsewhere = TableOpenElsewhere(dir, table);
  if (begun && elsewhere) {
    ReportEngineError(kErrOtherUsers, record);
    return kErrOtherUsers;
  }
  auto setAside = [&] {
    SetReplacementAside(record);
    ShortStr aside = record;
    aside.setLen(aside.len() - 4);
    ReportEngineError(kErrCancelledWork, aside + std::string_view(".RPX"));
    return int16_t(0);
  };
  // The bytes are read only when the record is about to be carried out.
  if (!begun && (TableChangedSince(dir + table, st) ||
                 CheckStamp(dir, record, recordText, renames, false) == TStampCheck::kChanged))
    return setAside();
  if (elsewhere) return 0;
  if (!begun && CheckStamp(dir, record, recordText, renames, true) == TStampCheck::kChanged)
    return setAside();
  ApplyRenames(dir, record, renames);
  return 0;
}

ShortStr StandingReplacementRecord(const ShortStr& dir, const ShortStr& tempBare) {
  const ShortStr record = ReplacementRecordName(dir, tempBare);
  struct stat st;
  ShortStr table;
  std::vector<TFileRename> renames;
  // A record cut short (a kill before its sync) counts as none.
  if (platform::Os().Lstat(platform::NativeFileName(record.view()), &st) != 0 ||
      !ReadReplacementRecord(record, st, tempBare, table, renames))
    return ShortStr();
  return record;
}

bool AnotherUsersFile(const ShortStr& dir, const ShortStr& path) {
  struct stat st;
  return StickyFolder(dir) &&
         platform::Os().Lstat(platform::NativeFileName(path.view()), &st) == 0 &&
         st.st_uid != ::geteuid();
}

TTemporaryNameLock::TTemporaryNameLock(const ShortStr& path)
    : path_(platform::NativeFileName(path.view())) {
  if (platform::OpenShared(path_, platform::FileAccess::kReadWrite, platform::FileShare::kDenyNone,
                           true, false, &fd_) != 0) {
    fd_ = -1;
    return;
  }
  if (platform::LockRange(fd_, 0, 1, true) != 0) {
    platform::CloseFile(fd_);
    fd_ = -1;
    return;
  }
  held_ = true;
}

TTemporaryNameLock::~TTemporaryNameLock() {
  if (fd_ < 0) return;
  if (held_) platform::Os().Unlink(path_);
  platform::CloseFile(fd_);
}

namespace {

// The descriptor still names the file at that path (a restructure renames
// its new files over the old ones).
bool StillNamedBy(int fd, const std::string& native) {
  struct stat open, named;
  return platform::Os().Fstat(fd, &open) == 0 && platform::Os().Stat(native, &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

int TTableReservation::Take(const ShortStr& tablePath) {
  Release();
  const std::string native = platform::NativeFileName(tablePath.view());
  const int fd = platform::OpenFolderFile(native, O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return platform::StatusFromErrno(errno, native);
  int status = platform::LockRange(fd, kTableReservedAt, 1, true);
  // Taken on a file that a restructure renamed over meanwhile: the table
  // that has the name now is another station's work.
  if (status == 0 && !StillNamedBy(fd, native)) status = 33;
  if (status != 0) {
    platform::Os().Close(fd);
    return status;
  }
  fd_ = fd;
  return 0;
}

void TTableReservation::WaitAndShare(const ShortStr& tablePath) {
  Release();
  const std::string native = platform::NativeFileName(tablePath.view());
  for (;;) {
    const int fd = platform::OpenFolderFile(native, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return;
    const int status = platform::LockRange(fd, kTableReservedAt, 1, false);
    if (status == 0 && StillNamedBy(fd, native)) {
      fd_ = fd;
      return;
    }
    platform::Os().Close(fd);
    // Locks that the file system does not offer hold nothing back.
    if (status != 0 && status != 33) return;
    // Held by a restructure: it ends with its renames. A file renamed over
    // since it was opened: the new one is taken at once.
    if (status == 33) {
      NetKeepAlive();
      const int32_t scale = StorageCtx().net.timeScalePercent;
      DelayMilliseconds(std::max<int32_t>(1, int32_t(int64_t(50) * scale / 100)));
    }
  }
}

void TTableReservation::Release() {
  if (fd_ < 0) return;
  platform::Os().Close(fd_);
  fd_ = -1;
}

// ---- opening ----

int16_t OpenRelation(int h, int16_t rights, const ShortStr& fileName, const ShortStr& password,
                     int32_t fileKey) {
  ShortStr full;
  ExpandFileNameStr(fileName, full);
  if (h < 1 || h > kMaxRelations) {
    ReportEngineError(kErrTooMany, full);
    return kErrTooMany;
  }
  TableState& ts = StorageCtx().tables;
  ShortStr dir, bare, ext;
  SplitPath(full, dir, bare, ext);

  // The same file open in another slot: by name, or by identity (a link, a
  // '..' form or another letter case names the same file).
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = FileIdentity(full, dev, ino);
  for (int g = 1; g <= ts.count; ++g) {
    TZemTable* o = ts.relations[size_t(g)].get();
    if (g == h || !o) continue;
    ShortStr other = o->directory + o->fileName;
    dev_t d2;
    ino_t i2;
    if (other == full || (known && FileIdentity(other, d2, i2) && d2 == dev && i2 == ino)) {
      ReportEngineError(kErrAlreadyOpen, full);
      return kErrAlreadyOpen;
    }
  }

  // A restructure that holds the table is waited for: the table opens as it
  // leaves it. Held until the relation is open (or the open failed).
  TTableReservation reservation;
  if (DeleteMode() == 0) reservation.WaitAndShare(full);

  // A replacement of the table's files that a kill cut short is finished.
  if (FinishTableReplacement(dir, TemporaryTableBare(bare), bare + ext, true) != 0)
    return kErrOtherUsers;

  TSlotCount counting(h);
  ts.relations[size_t(h)] = std::make_unique<TZemTable>();
  ts.reentryGuard[size_t(h)] = 0;
  TZemTable& t = *ts.relations[size_t(h)];
  ShortStr upperExt = ext;
  UpperStrGerman(upperExt);
  t.linkTable = CompareStrGerman(upperExt, ShortStr(".REL")) == 0 ? 1 : 0;
  t.tableFile = std::make_shared<TPoolFile>();
  t.directory = dir;
  t.fileName = bare + ext;
  t.fileKey = fileKey;
  t.rights = rights;
  RelationMarksClear(h);
  t.memoLinkSize = 2;
  t.openMode = (rights & 15) != 0 ? kOpenReadWriteDenyNone : kOpenReadDenyNone;

  int16_t error = 0;
  bool fileOpen = false;
  bool readLocked = false;
  bool joined = false;
  const bool deleteMode = DeleteMode() > 0;

  auto fail = [&](int16_t e) {
    error = e;
    if (fileOpen) {
      CloseTableIndexes(h, false);
      if (t.memoFile && t.memoFile->registered) CloseMemoFile(h);
      if (t.blobFile && t.blobFile->registered) CloseBlobFile(h);
      ClosePoolFile(*t.tableFile, true);
    }
    if (readLocked) NetUnlockRead(h);
    if (joined) NetLeaveStationFile(h);
    FreeRelationDescriptor(h);
    t.tableFile.reset();
    ts.relations[size_t(h)].reset();
    ReportEngineError(error, full);
    return error;
  };

  // Station files.
  if (NetOpenStationFiles(h) != kNetOk)
    return fail(StorageCtx().net.fileStatus == kAccessDenied ? kErrNoWriteRight : kErrLogin);
  joined = t.net.shared != 0;
  if (!t.net.shared)
    t.openMode =
        (t.openMode & 3) == 2 && !t.net.readOnly ? kOpenReadWriteDenyWrite : kOpenReadDenyNone;

  // The table file.
  // Another program that holds the table for itself keeps it in use.
  if (OpenPoolFile(*t.tableFile, full, t.openMode) != 0)
    return fail(PoolStatus() == kAccessDenied       ? kErrNoWriteRight
                : PoolStatus() == kSharingViolation ? kErrOtherUsers
                                                    : kErrNotFound);
  fileOpen = true;
  if (!NetLockRead(h)) return fail(kErrLogin);
  readLocked = true;

  // Header, descriptors, password and extra blocks.
  TIndexDirectory directory;
  int16_t status = ReadTableHeader(t, directory);
  if (status == kIllegalFileStructure) return fail(kIllegalFileStructure);
  if (status != 0) return fail(kErrRead);
  AllocRecordCache(h);
  ClearRecordBuffer(h);

  t.visibleFields = 0;
  for (int n = 1; n <= t.fieldCount; ++n) {
    TFieldDescriptor& f = t.Field(n);
    if (IsVisibleFieldDesc(f)) ++t.visibleFields;
    switch (f.TypeCode()) {
      case kFieldString: {
        int room = 77 - f.column - f.name[0];
        if ((f.displayByte) == f.sizeByte && room >= 0 && room < f.displayByte)
          f.displayByte = uint8_t(room);
        break;
      }
      case kFieldMemo:
        if (f.name[0] != 0) t.hasMemos = 1;
        if (f.sizeByte == 3) {
          t.memoLinkSize = 4;
          t.longMemoLinks = 1;
        }
        break;
      case kFieldAutoNumber:
        t.hasAutoNumber = 1;
        t.autoNumberField = int16_t(n);
        break;
      case kFieldPicture:
        if (f.sizeByte > 10)
          f.typeByte = uint8_t((f.typeByte & 0xF0) | kFieldString);
        else
          t.hasBlobs = 1;
        break;
      default:
        break;
    }
  }
  if (t.hasAutoNumber) {
    if (directory.count > 0) t.idIndex = 1;
  } else {
    t.autoNumberCounter = 0;
  }
  if (!deleteMode) {
    t.accessMode = kAccessRecordOrder;
    BuildFieldNameHash(h);
  }
  if (t.recordCount >= 0 && RepairRecordCount(t) != 0) return fail(kErrRead);

  ShortStr stored = t.password;
  if (stored != password) return fail(kErrWrongCode);
  if (!t.linkTable && !CheckTablePlausible(h)) return fail(kErrWrongCode);

  // Index slots: the implicit ones from the fields, the others from the
  // header's directory.
  t.indexCount = 0;
  DefineImplicitIndexes(h);
  if (ReadIndexDirectory(h, t.implicitIndexes, false) == 0) return fail(kErrCannotOpen);
  if (t.hasAutoNumber && t.indexCount > 0) t.idIndex = 1;

  if (deleteMode) {
    NetUnlockRead(h);
    return 0;
  }

  if (t.hasMemos) {
    int16_t s = OpenMemoFile(h);
    if (s != 0 && s != 1) return fail(kErrMemoOpen);
  }
  if (t.hasBlobs) {
    int16_t s = OpenBlobFile(h);
    if (s != 0 && s != 1) {
      if (t.hasMemos) CloseMemoFile(h);
      return fail(kErrBlobOpen);
    }
  }
  NoteSyncedEnds(t);
  // An index-only relation's undo record puts its index back before the
  // index is opened: a half-written tree would be made anew from the table,
  // which holds none of its records.
  StorageCtx().net.status = kNetOk;
  if (t.recordCount < 0) RecoverTransaction(h);
  if (StorageCtx().net.status != kNetOk) return fail(kErrCannotOpen);
  if (!OpenTableIndexes(h)) return fail(kErrIndexWrite);
  StorageCtx().net.status = kNetOk;
  RecoverTransaction(h);
  if (StorageCtx().net.status != kNetOk) return fail(kErrCannotOpen);
  if (t.net.shared) PublishCounts(h);
  NetUnlockRead(h);
  return 0;
}

bool CheckTablePlausible(int h) {
  TZemTable& t = *Relation(h);
  if (t.recordCount <= 0) return true;
  t.currentRecord = 1;
  if (ReadRelationRecord(h, 1) != 0) return false;
  const uint8_t* r = t.recordBuffer.data();
  for (int n = 1; n <= t.fieldCount; ++n) {
    const TFieldDescriptor& f = t.Field(n);
    if (!f.Stored()) continue;
    const uint8_t* p = r + FieldOffset(t.Fields(), n);
    switch (f.TypeCode()) {
      case kFieldString:
        if (p[0] > f.sizeByte) return false;
        break;
      case kFieldEnum:
        if (p[0] > 15) return false;
        break;
      case kFieldLink:
        if (FieldValueSize(t.Fields(), n) >= 4 && LoadI32(p) < 0) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

void FreeRelationDescriptor(int h) {
  TZemTable* t = StorageCtx().tables.relations[size_t(h)].get();
  if (!t) return;
  TSlotCount counting(h);
  FreeFieldNameHash(h);
  FreeRecordCache(h);
  t->fields.clear();
  t->recordBuffer.clear();
  t->enumerations.clear();
  t->formulas.clear();
  t->valueRanges.clear();
  ClearLinkTextCache(h);
}

// ---- closing ----

void ReleaseAliasRelation(int h) {
  TZemTable* t = Relation(h);
  if (!t || t->aliasOf == 0) return;
  TZemTable* source = Relation(t->aliasOf);
  t->recordBuffer.clear();
  RelationMarksClear(h);
  FreeRecordCache(h);
  for (int slot = 0; slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = t->indexSlots[size_t(slot)];
    if (!s) continue;
    bool shared = false;
    if (source)
      for (TIndexSlot* o : source->indexSlots) shared = shared || o == s;
    if (!shared && s->fileName.view().find(".$$") != std::string_view::npos) {
      ShortStr path = IndexFilePath(h, slot);
      CloseIndexSlot(h, slot, false);
      FreeIndexSlot(h, slot);
      EraseFileForced(path);
    }
    // Shared slots belong to the relation the alias stands for.
    t->indexSlots[size_t(slot)] = nullptr;
  }
}

void CloseRelation(int h) {
  TZemTable* tp = Relation(h);
  if (!tp) return;
  TZemTable& t = *tp;
  NetState& net = StorageCtx().net;
  bool keepAlive = net.keepAlive;
  net.keepAlive = false;
  StorageCtx().pool.poolStatus = 0;
  const bool deleteMode = DeleteMode() > 0;

  if (t.aliasOf != 0) {
    ReleaseAliasRelation(h);
  } else {
    DetachAliasesOf(h);
    if (!deleteMode) SettleOwnAppends(h);
    if (!deleteMode && NetTryLockExclusive(h)) {
      // The last station drops the temporary and failed indexes.
      bool dropped = false;
      for (int slot = 1; slot <= t.indexCount && slot <= kMaxIndexSlot;) {
        TIndexSlot* s = t.indexSlots[size_t(slot)];
        // A table open for reading only keeps the files of its failed
        // indexes: they were left out of use, not found broken.
        if (!s || (!IsTemporaryIndexName(s->fileName) && (!s->failed || (t.openMode & 3) != 2))) {
          ++slot;
          continue;
        }
        CloseIndexSlot(h, slot, false);
        if (IsBareFileName(s->fileName)) EraseFileForced(IndexFilePath(h, slot));
        FreeIndexSlot(h, slot);
        for (int i = slot; i < kMaxIndexSlot; ++i)
          t.indexSlots[size_t(i)] = t.indexSlots[size_t(i + 1)];
        t.indexSlots[kMaxIndexSlot] = nullptr;
        --t.indexCount;
        if (t.currentIndex == slot)
          t.currentIndex = 0;
        else if (t.currentIndex > slot)
          --t.currentIndex;
        dropped = true;
      }
      if (dropped && (t.openMode & 3) == 2) WriteIndexDirectory(h);
      NetUnlockWrite(h);
    }
    if (!deleteMode) {
      if (SyncsEachWrite(t))
        FlushDeferredHeaders(h);
      else
        SettleUnsyncedWrites(h, t);
    }
    // A relation opened in full and closed for a replacement of its files
    // has them open too: they leave the file pool with it.
    if (t.hasMemos && t.memoFile) CloseMemoFile(h);
    if (t.hasBlobs && t.blobFile) CloseBlobFile(h);
    CloseTableIndexes(h, false);
    FreeRelationDescriptor(h);
    if (t.tableFile && t.tableFile->registered) ClosePoolFile(*t.tableFile, true);
    CloseUndoFile(h);
    NetLeaveStationFile(h);
    t.tableFile.reset();
  }
  StorageCtx().tables.relations[size_t(h)].reset();
  net.keepAlive = keepAlive;
}

int OpenRelationSlot(const ShortStr& fileName, const ShortStr& password, int32_t fileKey,
                     int16_t rights, int16_t& error) {
  TableState& ts = StorageCtx().tables;
  int h = ts.count + 1;
  error = OpenRelation(h, rights, fileName, password, fileKey);
  if (error != 0) return 0;
  ts.count = uint8_t(h);
  ResolveRelationLinks(h);
  return h;
}

void CloseRelationsFrom(int h) {
  TableState& ts = StorageCtx().tables;
  if (h < 1) h = 1;
  while (ts.count >= h) {
    CloseRelation(ts.count);
    ts.relations[ts.count].reset();
    --ts.count;
  }
  if (StorageCtx().relOpen.relationsClosed) StorageCtx().relOpen.relationsClosed(ts.count);
}

// ---- erasing ----

bool DeleteRelationFiles(const ShortStr& fileName, const ShortStr& password, int32_t fileKey,
                         int16_t& error, int keepCount, const int16_t* keepList, int linkMode) {
  error = 0;
  ShortStr name = fileName;
  UpperStrGerman(name);
  if (!FileExistsStr(name) && !FileExistsStr(fileName)) {
    ReportEngineError(kErrNotFound, fileName);
    error = kErrNotFound;
    return false;
  }
  TableState& ts = StorageCtx().tables;
  int h = ts.count + 1;
  // Whatever ends the deletion, an exception too, leaves the delete mode
  // and the slot as they were: no half-opened relation stays counted.
  struct TDeleteScope {
    int h;
    uint8_t count;
    TDeleteScope(int slot, uint8_t c) : h(slot), count(c) { ++DeleteMode(); }
    ~TDeleteScope() {
      TableState& ts = StorageCtx().tables;
      if (h >= 1 && h <= kMaxRelations && ts.relations[size_t(h)]) {
        try {
          ts.count = uint8_t(h);  // the close reaches counted slots only
          CloseRelation(h);
        } catch (...) {
        }
        ts.relations[size_t(h)].reset();
      }
      ts.count = count;
      --DeleteMode();
    }
  } scope(h, ts.count);
  error = OpenRelation(h, kAllRights, fileName, password, fileKey);
  if (error != 0) return false;
  ts.count = uint8_t(h);
  TZemTable& t = *Relation(h);
  bool ok = true;
  if (NetTryLockExclusive(h)) {
    EraseIndexFiles(h);
    ShortStr base = t.fileName;
    ShortStr d, b, e;
    SplitPath(base, d, b, e);
    UpperStrGerman(b);
    EraseFileForced(t.directory + b + std::string_view(".CIN"));
    if (t.hasAutoNumber) {
      ShortStr inr = b;
      if (t.version < 2 && inr.len() > 8) inr.setLen(8);
      EraseFileForced(t.directory + inr + std::string_view(".INR"));
    }
    if (t.hasMemos) EraseFileForced(MemoFileNameOf(t));
    if (t.hasBlobs) EraseFileForced(BlobFileNameOf(t));
    if (linkMode != 0) {
      for (int n = 1; n <= t.fieldCount; ++n) {
        const TFieldDescriptor& f = t.Field(n);
        if (f.TypeCode() != kFieldNmLink) continue;
        bool keep = false;
        if (linkMode != 1)
          for (int i = 0; i < keepCount && keepList; ++i) keep = keep || keepList[i] == n;
        if (keep) continue;
        ShortStr linkName = t.RelationTableFileName(LeadingNameStr(f.Name()));
        if (!IsBareFileName(linkName)) continue;
        ShortStr linkPath = t.directory + linkName;
        if (!FileExistsStr(linkPath)) continue;
        int16_t linkError = 0;
        if (!DeleteRelationFiles(linkPath, ShortStr(), 0, linkError, 0, nullptr, 0)) ok = false;
      }
    }
    NetUnlockWrite(h);
  } else {
    ReportEngineError(kErrOtherUsers, t.fileName);
    error = kErrOtherUsers;
    ok = false;
  }
  ShortStr tablePath = t.directory + t.fileName;
  ShortStr stationFile = StationFileName(t);
  CloseRelation(h);
  ts.relations[size_t(h)].reset();
  ts.count = scope.count;
  if (ok) {
    EraseFileForced(tablePath);
    // The segment of a station file that a station killed as the last one
    // left behind (the last station to leave erases both).
    NetEraseStaleChangeRing(stationFile);
  }
  return ok;
}

// ---- links ----

int TargetRelationOfField(int h, int n) {
  TZemTable* t = Relation(h);
  if (!t || n < 1 || n > t->fieldCount) return 0;
  ShortStr name = NameInParentheses(t->Field(n).Name());
  if (name == ShortStr("@")) return h;
  if (name.empty()) return 0;
  // A bare name is a table of h's own folder: one of that name open from
  // another folder is another table.
  if (!t->directory.empty() && IsBareFileName(name))
    return FindOpenRelationByFile(t->directory + name);
  return FindOpenRelationByFile(name);
}

bool HasLinkTableField(int h, const ShortStr& name) {
  TZemTable* t = Relation(h);
  if (!t) return false;
  for (int n = 1; n <= t->fieldCount; ++n) {
    const TFieldDescriptor& f = t->Field(n);
    if (f.TypeCode() != kFieldNmLink) continue;
    if (CompareStrGerman(t->RelationTableFileName(LeadingNameStr(f.Name())), name) == 0)
      return true;
  }
  return false;
}

int LinkIndexOfField(int h, int n) {
  TZemTable* t = Relation(h);
  if (!t) return 0;
  for (int slot = 1; slot <= t->indexCount && slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (!s) continue;
    TKeyPart p1 = KeyPartAt(s->description.data(), 1);
    TKeyPart p2 = KeyPartAt(s->description.data(), 2);
    if (p1.IsExpression() || p1.FieldNo() != n || (p1.field & kLinkedFieldBit)) continue;
    if (p2.field == 0 || p2.type == kParentRecordType) return slot;
  }
  return 0;
}

namespace {

// Binds field n of relation h to the open relations it names.
void ResolveLinkField(int h, TZemTable& t, int n) {
  TFieldDescriptor& f = t.Field(n);
  if (IsRField(f)) {
    if (f.name[0] > kResolvedName) f.name[0] = kResolvedName;
    f.name[36] = 0;
    f.name[37] = 0;
    f.name[38] = 1;
    f.name[39] = f.name[40] = 0;
    // The link table lies in the table's own folder.
    ShortStr linkName = t.RelationTableFileName(LeadingNameStr(f.Name()));
    int l = FindOpenRelationByFile(t.directory + linkName);
    f.name[36] = uint8_t(l);
    if (l != 0) {
      f.name[37] = uint8_t(TargetRelationOfField(l, 2));
      t.hasLinks = 1;
    }
  } else if (IsLField(f)) {
    if (f.name[0] > kResolvedName) f.name[0] = kResolvedName;
    f.name[37] = 0;
    f.name[39] = f.name[40] = 0;
    t.hasLinks = 1;
    int target = TargetRelationOfField(h, n);
    f.name[36] = uint8_t(target);
    f.name[38] = uint8_t(LinkIndexOfField(h, n));
    if (target > 0) t.linkMask |= TRelationMask(1) << target;
  }
}

}  // namespace

void ResolveRelationLinks(int first) {
  TableState& ts = StorageCtx().tables;
  first = std::max(first, 1);
  for (int h = first; h <= ts.count; ++h) {
    TZemTable* t = Relation(h);
    if (!t) continue;
    UpperStrGerman(t->fileName);
    for (int n = 1; n <= t->fieldCount; ++n) ResolveLinkField(h, *t, n);
  }
  // A relation opened before the tables its link fields name is bound to
  // them now: else the link tree would not link them under it, and every
  // read over the link would take all their records for the linked ones. A
  // field bound to a slot from first up named a relation closed since.
  for (int h = 1; h < first && h <= ts.count; ++h) {
    TZemTable* t = Relation(h);
    if (!t) continue;
    for (int n = 1; n <= t->fieldCount; ++n) {
      const TFieldDescriptor& f = t->Field(n);
      int named = 0;
      if (IsLField(f)) {
        named = TargetRelationOfField(h, n);
      } else if (IsRField(f)) {
        int l = FindOpenRelationByFile(t->directory +
                                       t->RelationTableFileName(LeadingNameStr(f.Name())));
        named = l >= first ? l : (l != 0 ? TargetRelationOfField(l, 2) : 0);
      } else {
        continue;
      }
      if (named >= first || f.name[36] >= first || (IsRField(f) && f.name[37] >= first))
        ResolveLinkField(h, *t, n);
    }
  }
  if (first == 1) SetPrimaryRelation(1);
}

void ClearRelationLinks(int first) {
  TableState& ts = StorageCtx().tables;
  for (int h = std::max(first, 1); h <= ts.count; ++h) {
    TZemTable* t = Relation(h);
    if (!t) continue;
    for (int n = 1; n <= t->fieldCount; ++n) {
      TFieldDescriptor& f = t->Field(n);
      if (IsRField(f)) {
        f.name[36] = f.name[37] = 0;
        f.sizeByte = 0;
      } else if (IsLField(f)) {
        f.name[36] = f.name[37] = 0;
      }
    }
  }
}

int16_t TExtraRelation::Open(const ShortStr& fileName, int16_t rights, const ShortStr& password) {
  TableState& ts = StorageCtx().tables;
  int h = ts.count + 1;
  int16_t error = OpenRelation(h, rights, fileName, password, 0);
  if (error != 0) return error;
  ts.count = uint8_t(h);
  h_ = h;
  return 0;
}

void TExtraRelation::Close() {
  if (h_ == 0) return;
  CloseRelation(h_);
  StorageCtx().tables.count = uint8_t(h_ - 1);
  h_ = 0;
}

void InstallRelationOpening(StorageContext& c) {
  TZemutilsProcs& z = c.zemutils.procs;
  z.OpenRelation = OpenRelation;
  z.CloseRelation = CloseRelation;
  z.ResolveRelationLinks = ResolveRelationLinks;
}

}  // namespace zem
