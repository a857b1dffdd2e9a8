// Replacing a table's files by the files of a new table (a restructure):
// the replacement record and its stamp (replacement.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/shortstr.h"

namespace zem {

// Replacing a table's files by the files of a new table made under the
// temporary bare name ("~" and the bare name without its first character),
// as a restructure does. The new files are synced, then a stamp of what the
// files being replaced hold (".RPS") and a replacement record (temporary
// bare name + ".RPL": the table's file name, then one line per file
// "temporary name TAB name", file names without directories; the table
// file's modification time as its own) are written and synced: from then on
// the replacement counts as done. Each file is renamed over the one it
// replaces, the directory synced, the record and its stamp erased.
// A kill before the record leaves the old table whole, after it the next
// open (or the next restructure on that temporary name) finishes the
// renames. Answers 0; below 0 when nothing was replaced (the record was not
// written); above 0 when the record stands but a rename failed (the next
// open finishes it).
struct TFileRename {
  ShortStr from;
  ShortStr to;
};
ShortStr TemporaryTableBare(const ShortStr& bare);
int16_t ReplaceTableFiles(const ShortStr& dir, const ShortStr& tableFile,
                          const std::vector<TFileRename>& renames);
// Finishes a replacement that a kill cut short: the record of the temporary
// bare name, when it names tableFile (empty: whatever table it names), is
// carried out while the table is as the record found it (by its time, and by
// what its files hold when the record has a stamp). Only renames from the
// temporary bare name to the named table's bare name with the same extension
// are made. With takeReservation only while no restructure holds the
// temporary name (else the caller holds it). Answers 0, or 103 (reported with
// the record's name) when another user's replacement that only he may finish
// is half done.
int16_t FinishTableReplacement(const ShortStr& dir, const ShortStr& tempBare,
                               const ShortStr& tableFile, bool takeReservation);

// The replacement record of the temporary bare name when a whole one stands
// (empty when none): after FinishTableReplacement, one that waits for its
// owner or for the stations that have its table open.
ShortStr StandingReplacementRecord(const ShortStr& dir, const ShortStr& tempBare);
// Whether the file belongs to another user in a folder where only a file's
// owner (and the folder's) may remove it: such a file is left to him.
bool AnotherUsersFile(const ShortStr& dir, const ShortStr& path);

// A restructure's hold on a table: a write lock on byte kTableReservedAt of
// the table file (beside the sharing bytes of platform/files.h), taken
// without waiting before the restructure asks whether another station uses
// the table, and kept until its new files are renamed over the old ones;
// the new table file is held so too before it gets the name, so that the
// name never leads to a table file free of the hold while renames remain.
// Every open of a table file (OpenRelation) first takes the byte shared,
// waiting while a restructure holds it, and keeps it until the relation is
// open (registered in the station file): a restructure never renames under
// a station that opened meanwhile, and such a station then opens the new
// table (the name is looked up again after the wait). A station that died
// holds nothing: the kernel drops the lock with its descriptor.
inline constexpr int64_t kTableReservedAt = (int64_t(1) << 62) + 2;
class TTableReservation {
 public:
  TTableReservation() = default;
  ~TTableReservation() { Release(); }
  TTableReservation(const TTableReservation&) = delete;
  TTableReservation& operator=(const TTableReservation&) = delete;
  // The restructure's hold (write lock, no waiting): 0; 33 while another
  // station opens the table or holds it so; another file status when the
  // table file cannot be opened for writing.
  int Take(const ShortStr& tablePath);
  // An opener's hold (shared), waiting while a restructure holds the table.
  // Without a table file (or byte-range locks) nothing is held.
  void WaitAndShare(const ShortStr& tablePath);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The reservation of a temporary name: a write lock on the first byte of its
// ".RST" file, held while the object lives.
class TTemporaryNameLock {
 public:
  explicit TTemporaryNameLock(const ShortStr& path);
  ~TTemporaryNameLock();
  bool Held() const { return held_; }
  TTemporaryNameLock(const TTemporaryNameLock&) = delete;
  TTemporaryNameLock& operator=(const TTemporaryNameLock&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace zem
