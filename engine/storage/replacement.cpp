// Replacing a table's files by those of a new table (replacement.h): the
// replacement record and its stamp, their renames, and finishing a
// replacement that a kill cut short.
#include "engine/storage/replacement.h"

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
#include "engine/base/fileutil.h"
#include "engine/base/uppercas.h"
#include "engine/storage/netlock.h"
#include "engine/storage/storage_context.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

constexpr int16_t kErrOtherUsers = 103;
constexpr int16_t kErrCancelledWork = 114;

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

}  // namespace zem
