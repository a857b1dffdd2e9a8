// Table creation: writes a new table file from a prepared relation descriptor
// and makes its companions (implicit index files, memo and blob files, and a
// link table (".REL") for every n:m field); the naming rule of link fields
// (AutoLabel) and the pending list through which the creating caller names the
// table each n:m field links to.
//
// A link table has the creating table's file version and two fields:
//   1  L, 4 bytes (size byte 3), display 1, column 1, line 1: the own table
//   2  L, 4 bytes (size byte 3), display 1, column 1, line 2: the target table
// record length 8, no password, file key 0. A link field is named
// AutoLabel(file) cut at its first character that is not a file-name
// character, then "(", the upper-cased bare file name and "): ", at most 40
// characters in all: "R-kunden(KUNDEN): ".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/shortstr.h"

namespace zem {

class TZemTable;

struct TPendingRelation {
  int16_t fieldNo = 0;
  ShortStr target;
};

inline constexpr size_t kMaxPendingRelations = 10;

struct TableCreateState {
  std::vector<TPendingRelation> pending;
  ShortStr lastFileName;  // the file last written, for error reports
};

// Link-table modes of CreateTableFile.
inline constexpr int kLinkTablesNone = 0;  // unstored n:m fields become type-0 fields
inline constexpr int kLinkTablesMake = 1;

// Puts a descriptor that is being built into relation slot 1 (counted as
// open), so that the units working by handle reach it, and the old slot-1
// relation and count back when the guard ends.
class TSlotOneStandIn {
 public:
  explicit TSlotOneStandIn(TZemTable& d);
  ~TSlotOneStandIn();
  TSlotOneStandIn(const TSlotOneStandIn&) = delete;
  TSlotOneStandIn& operator=(const TSlotOneStandIn&) = delete;

 private:
  std::unique_ptr<TZemTable> saved_;
  uint8_t savedCount_ = 0;
};

// Writes the table and its companions. password is in its stored form
// (TransformTablePassword). host (0 = none) is an open relation whose n:m
// fields already have link tables: those are not made again, and the ones made
// refer to the host's file. Answers 0 or the error, which is also reported:
// the file pool's status, 17 when the table is open in this engine or has
// stations registered in its station file, 26 for a name that cannot be a
// file name, 72 when a link table exists already.
int16_t CreateTableFile(TZemTable& d, const ShortStr& fileName, const ShortStr& password,
                        int linkTableMode, int host, int32_t fileKey);

// "R-" and the bare name as written, when the ".DAT" file exists (and with
// checkIndex its ".INR" too); else empty, and missing := true when the
// ".DAT" file is absent. A text with "=" gives empty and error 26.
ShortStr AutoLabel(bool checkIndex, const ShortStr& fileText, bool& missing);

// The link-field name for a table file (see above).
ShortStr LinkFieldName(const ShortStr& fileText);

// Makes one link table of the given file version. A target of "@" is the own
// table again; a target without a directory lies in the own table's.
int16_t CreateLinkTable(const ShortStr& ownFile, const ShortStr& targetFile,
                        const ShortStr& linkTableFile, int16_t version);

// The pending list: at most 10 entries; the 11th add answers false.
bool AddPendingRelation(int16_t fieldNo, const ShortStr& target);
ShortStr PendingRelationTarget(int16_t fieldNo);
void ClearPendingRelations();

// A descriptor of s's structure for a new table: fields, enumerations,
// formulas, value ranges, ID key and file flags; no user indexes, the auto
// number restarting at 1.
std::unique_ptr<TZemTable> StructureCopyOf(const TZemTable& s);

}  // namespace zem
