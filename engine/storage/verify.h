// The table verifier: one routine that checks an open table, its indexes, its
// memo file and its blob file against each other, for tests and tools.
#pragma once

#include <cstdint>
#include <string>

namespace zem {

enum TVerifyResult : int16_t {
  kVerifySound = 0,
  kVerifyRecordCount = 1,  // the header's record count and the file size disagree
  kVerifyIndexFile = 2,    // an index cannot be opened or its tree is unsound
  kVerifyIndexKeys = 3,    // an index's keys and the records differ
  kVerifyMemoFile = 4,     // memo chains leave the file, loop or share blocks
  kVerifyBlobFile = 5,     // blob chains leave the file, loop or share blocks
  kVerifyLocking = 6,      // the read lock could not be had: nothing was checked
};

// Checks relation h under its shared lock: the records the header counts lie
// within the file; every index that is not marked for rebuilding holds
// exactly one key per record, the key built from that record (an index-only
// relation's as many keys as it counts); memo and blob chains are acyclic,
// stay in their files and share no block with each other or the free chain. Blocks that belong to
// nothing are no fault. The relation's state (current record, record buffer, access order, key) is
// kept. problem, when given, receives a line that says what was found. When
// the read lock cannot be had (error 110 reported) it answers kVerifyLocking:
// the table is neither sound nor damaged as far as this check knows.
TVerifyResult VerifyTable(int h, std::string* problem = nullptr);

}  // namespace zem
