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
#include "engine/storage/replacement.h"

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
