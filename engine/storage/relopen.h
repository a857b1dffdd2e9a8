// Opening, closing and erasing relations: a table file becomes an open
// relation with its station, memo, blob and index files, and back; erasing a
// table with its companion files; connecting the link fields of open
// relations to the relations they name.
//
// Slots: OpenRelation fills slot h (the number of open relations + 1) and the
// caller counts it as open on success; OpenRelationSlot does both. Creating a
// table file is CreateTableFile (create_table.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/shortstr.h"

namespace zem {

struct RelationOpenState {
  // While above 0, opens read only what is needed to find a table's files.
  int16_t deleteMode = 0;
  // After CloseRelationsFrom has closed the relations above count: the link
  // tree follows (installed by it).
  void (*relationsClosed)(int count) = nullptr;
};

struct StorageContext;
// Start-up: installs opening, closing and link resolution into the
// procedure variables of the units below.
void InstallRelationOpening(StorageContext& c);

// Every right of the rights word.
inline constexpr int16_t kAllRights = 15;

// Answers 0 or the engine error (reported with the expanded file name). The
// password is plain (at most 10 characters); fileKey enciphers records, memo
// and blob blocks (0 = none).
int16_t OpenRelation(int h, int16_t rights, const ShortStr& fileName, const ShortStr& password,
                     int32_t fileKey);
void CloseRelation(int h);
// What an alias owns beyond the descriptor: the record cache and the
// temporary indexes it built itself (closed and erased). The files it shares
// with its relation stay open.
void ReleaseAliasRelation(int h);

// A relation opened for one operation (a conversion, a copy between tables)
// into the slot after the last open one; it is counted only while the
// operation runs, so the units below reach it, and closed at the latest when
// the object goes.
class TExtraRelation {
 public:
  TExtraRelation() = default;
  TExtraRelation(const TExtraRelation&) = delete;
  TExtraRelation& operator=(const TExtraRelation&) = delete;
  ~TExtraRelation() { Close(); }
  // 0, or the error of opening it.
  int16_t Open(const ShortStr& fileName, int16_t rights, const ShortStr& password = ShortStr());
  void Close();
  int handle() const { return h_; }

 private:
  int h_ = 0;
};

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

// Opens into the next slot and counts the relation as open; resolves the
// link fields. Answers the handle, or 0 with error set.
int OpenRelationSlot(const ShortStr& fileName, const ShortStr& password, int32_t fileKey,
                     int16_t rights, int16_t& error);
// Closes the relations from h up (the last first); the linked read, the
// primary (rebuilt with its tree when it was closed) and the static links
// naming closed relations follow.
void CloseRelationsFrom(int h);

// Link modes: 0 link tables stay, 1 every n:m field's link table is erased,
// other values: all except those of the fields in keepList[0..keepCount).
bool DeleteRelationFiles(const ShortStr& fileName, const ShortStr& password, int32_t fileKey,
                         int16_t& error, int keepCount, const int16_t* keepList, int linkMode);

void ResolveRelationLinks(int first);
void ClearRelationLinks(int first);
int TargetRelationOfField(int h, int n);
bool HasLinkTableField(int h, const ShortStr& name);
int LinkIndexOfField(int h, int n);

// True when record 1 (if any) looks like a record of this table.
bool CheckTablePlausible(int h);
void FreeRelationDescriptor(int h);

}  // namespace zem
