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
