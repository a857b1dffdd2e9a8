// Blob files (".BLB"): the pictures, sounds and file references of a table's
// picture fields, one chain of fixed-size blocks per value. The field holds
// the number of the chain's first block.
//
// Block 0, the header (the first 12 bytes are one cipher unit; the zero rest
// of the block is written separately when the file is made):
// Offset Width Field
//      0     4 next: the block the next allocation takes (head of the free
//              chain, or one past the last block)
//      4     4 last: the highest block number in use
//      8     4 block size in bytes (64..32768; 0 is read as 256)
//     12     . zero up to the block size
//
// First block of a chain (one cipher unit of block size bytes):
//      0     4 link: the block where the chain continues
//      4     4 total length of the blob in bytes
//      8     . data (block size - 8 bytes)
// Further blocks: link (4), then block size - 4 data bytes. The link of the
// last block means nothing; the total length says where the data ends, and
// the bytes after it are zero.
//
// Blob data begins with an int16 kind: 2c for picture type c stored in the
// blob (1 BMP/DIB, 2 PCX, 3 WAV, 4 WMF, 5 GIF, 6 JPEG), 2c - 1 for a reference
// to an external file. A reference is one block:
//      0     4 link
//      4     4 length = name length + 4
//      8     2 kind (odd)
//     10     2 name length n
//     12   n+1 the name and a zero byte
//
// Free blocks are pushed one by one on the free chain as {link := old head,
// zeros}; header next is its head. Allocation takes the head or appends.
//
// The layer's status (0 ok; 1 file damaged or block out of range; -12 chunk
// without a begun write; otherwise the file pool's status) is kept in the
// engine context. Chains and the header change only under region lock 2 of
// the table, which the callers take.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "engine/base/shortstr.h"

namespace zem {

class TZemTable;

inline constexpr int32_t kDefaultBlobBlockSize = 512;
inline constexpr int32_t kMinBlobBlockSize = 64;
inline constexpr int32_t kMaxBlobBlockSize = 32768;

// One transfer in progress (there is one for reading and one for writing).
struct TBlobTransfer {
  bool active = false;
  int h = 0;
  std::vector<uint8_t> block;  // block size bytes
  int32_t blockSize = 0;
  int32_t current = 0;    // block in the buffer (reading) or its number to be (writing)
  int32_t link = 0;       // reading: the next block of the chain
  int32_t position = 0;   // offset in the buffer
  int32_t remaining = 0;  // bytes still to deliver or to take
  std::unordered_set<int32_t> visited;  // blocks read, or blocks taken by a write
  // Writing only.
  int32_t first = 0;
  int32_t oldChain = 0;
  int32_t next = 0;
  int32_t last = 0;
  int64_t startSize = -1;  // the file's size when the write began (-1: unknown)
  bool failed = false;
};

struct BlobState {
  int16_t status = 0;
  int32_t defaultBlockSize = kDefaultBlobBlockSize;
  TBlobTransfer reading;
  TBlobTransfer writing;
};

int16_t BlobStatus();
// Start-up: the multi-user layer's commit frees deferred memo and blob chains
// through this layer.
struct NetState;
void InstallChainReleaseIntoNet(NetState& s);

// The block size new blob files get; values outside 64..32768 are ignored.
void SetDefaultBlobBlockSize(int32_t size);
int32_t DefaultBlobBlockSize();

// The blob file's name: the table's directory, upper-cased bare name, ".BLB".
ShortStr BlobFileNameOf(const TZemTable& t);

int16_t CreateBlobFileOf(TZemTable& t);
int16_t CreateBlobFile(int h);
// Answers the file pool's status when the file cannot be opened, else 1 when
// the file is damaged (shorter than its header says, or a block size outside
// 64..32768) and 0 when it is sound; sets the relation's damaged flag.
int16_t OpenBlobFile(int h);
void CloseBlobFile(int h);
int16_t ReadBlobHeader(int h, int32_t& next, int32_t& last);
int16_t WriteBlobHeader(int h, int32_t next, int32_t last);

// Reading: total length (0 for b = 0 or on an error, see BlobStatus).
int32_t BlobReadBegin(int h, int32_t b);
int32_t BlobReadChunk(int32_t length, void* buffer);
void BlobReadEnd();

// Writing. Begin answers the status (1 for a damaged file); the old chain is
// given up only when the new one is complete (freed once the record that
// names it is stored without it, see QueueChainRelease in journal.h). End
// answers the new first block, 0 for a blob of length 0 (the old chain is
// then given up too), and after a failure
// the old block number (status nonzero; the file is as before).
int16_t BlobWriteBegin(int h, int32_t oldBlock, int32_t length);
int32_t BlobWriteChunk(int32_t length, const void* bytes);
int32_t BlobWriteEnd();

// Returns chain b to the free chain; nothing for b = 0 or a damaged file. A
// chain that loops, leaves 1..last or ends before its length marks the file
// damaged and frees nothing. While a transaction is open on the table every
// chain this layer would free (here, and the old chain of a write or a file
// reference) is freed only at its commit.
void FreeBlobChain(int h, int32_t b);

// Consistency check, as CheckMemoFile: 0 sound (or no picture fields); -1
// header against file size, -2 the free chain revisits a block, -3 a chain
// loops, leaves 1..last or ends before its length, -4 a chain runs into a free
// block, -5 two chains share a block; 1 blocks that belong to no chain;
// -110 the read lock could not be had (error 110 reported; nothing checked).
// Leaves the last record read in the record buffer.
int16_t CheckBlobFile(int h);
// The new first block in the target's file, 0 on failure (BlobStatus tells
// it; the lock error when a region could not be had).
int32_t CopyBlob(int source, int target, int32_t b);

// The picture type of a file extension (".BMP" 1 ... ".JPEG" 6), 0 if none.
int BlobKindOfExtension(const ShortStr& fileName);
// Stores a reference to an external file: the first block, -1 for an unknown
// extension, -2 after a file error or for a name that does not fit one block
// (error 26). The old chain is given up after the reference is written (freed
// once the record that names it is stored without it).
int32_t StoreBlobFileLink(int h, int32_t oldBlock, const ShortStr& fileName, int kind);
// The file name of field n's blob when it is a reference; empty otherwise.
// Read under the blob file's region: 0, or 110 when it cannot be had.
int16_t GetBlobLinkName(int h, int n, ShortStr& name);

// Writes "NEWBLOB.BLB" beside the table: a block-for-block copy of the blob
// file with blocks of the new size (cut or zero-filled). Chains are not laid
// out again, so the copy is only usable when the sizes are equal. Kept
// internal; the interface does not offer it.
int16_t ChangeBlobBlockSize(int h, int32_t newSize);

}  // namespace zem
