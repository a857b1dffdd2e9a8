// Bulk work in batches: the undo images that cover a batch of writes ahead,
// and the batches themselves (see TWriteBatches).
#pragma once

#include <cstdint>
#include <vector>

namespace zem {

// Inside a transaction whose undo entries are synced as they are written
// (the durability setting on): appends the images of the given records (as
// they are now; numbers outside 1..record count are left out) to the undo
// file with one sync, so that the transaction's next writes of these records
// need no sync of their own entries (until the next call, the commit or a
// rollback). Answers 0 or a file status; after a failure nothing is covered.
int16_t CoverUndoImages(int h, std::vector<int32_t> records);

// Bulk work (deleting marked records, a replacement, an import) outside a
// transaction of the host on a shared table (or one whose writes are synced
// as they happen) runs in batches of records: each batch is a
// transaction of its own, whose undo record holds the images of the records
// the batch is to overwrite from its begin (CoverUndoImages), and its writes
// are synced at its commit. A station killed in the middle thus leaves each
// batch whole or not at all (the next station rolls the broken one back and
// rebuilds the indexes), and the syncs come once a batch, not once a record.
// With the durability setting off the images are not written ahead (no
// entry is synced then). The caller holds the write lock throughout.
// Elsewhere (a transaction of the host open, an exclusive table, an
// index-only relation) it does nothing.
class TWriteBatches {
 public:
  explicit TWriteBatches(int h);
  // Commits a batch still open.
  ~TWriteBatches();
  TWriteBatches(const TWriteBatches&) = delete;
  TWriteBatches& operator=(const TWriteBatches&) = delete;
  bool active() const { return active_; }
  // Operations a batch holds at most (by the table's record length).
  int32_t size() const { return size_; }
  // True when a batch is to begin before the next operation.
  bool Due() const { return active_ && !open_; }
  // Begins a batch whose operations are to overwrite (or cut off) the given
  // records. 0, or the status of the failed begin (nothing was written).
  int16_t Begin(const std::vector<int32_t>& records);
  // After each operation of the batch (whether it succeeded): the batch is
  // committed once it is full. 0, or the error of the commit (see End).
  int16_t Done();
  // Commits the open batch: 0, or 3 (a write error) when it could not be
  // committed (its operations are then rolled back: lost() tells how many).
  int16_t End();
  int32_t lost() const { return lost_; }

 private:
  int h_;
  uint32_t serial_ = 0;
  bool active_ = false;
  bool open_ = false;
  int32_t size_ = 0;
  int32_t held_ = 0;
  int32_t lost_ = 0;
};

}  // namespace zem
