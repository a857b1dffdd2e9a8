// Memo files (".MMO"): the long texts of a table's memo fields, one chain of
// 256-byte blocks per text; the field holds the number of the first block.
// Every block, the header included, is one cipher unit with the table's key.
//
// Block 0, the header (L = link width: 4 bytes when the table has a memo
// field of 4 bytes, else 2):
// Offset Width Field
//      0     L next: the block the next allocation takes (head of the free
//              chain, or one past the last block)
//      L     L last: the highest block number in use
//     2L     . zero
// With 2-byte links next = 65536 (the file full up to block 65535) is stored
// as 0; no other header stores 0 there.
//
// Data block b (at offset b x 256):
//      0     L link: the block where the chain continues
//      L 256-L text bytes
//
// Text in a chain: the characters of the memo's lines; a hard line end is the
// byte 0x0D, a soft one (a line wrapped at a blank) 0x0A, a cut nothing. The
// text ends at the first 0x1A or 0x00, and the rest of the last block is
// filled with 0x1A; the chain ends only there. Version-1 tables keep the text
// in the OEM code page.
//
// Free chain: freed chains are linked through their links, header next being
// the head; the last block of a freed chain links to the previous head.
// Allocation takes the head (its link becomes next) or appends at the end.
//
// Memo number 2147483647 stands for the engine's RAM text.
//
// Chains and the header change only under region lock 2 of the table. The
// layer's status (0 ok; 1 block out of range, file damaged or a loop; -1 a
// 2-byte file full; otherwise the file pool's status) is kept in the engine
// context.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/base/linelist.h"
#include "engine/base/shortstr.h"

namespace zem {

class TZemTable;
struct TPoolFile;

inline constexpr int32_t kMemoBlockSize = 256;
inline constexpr int32_t kMaxMemoBlock = 8388607;
inline constexpr int32_t kRamTextMemo = 2147483647;

struct MemoState {
  int16_t status = 0;
  // Whether freed chains return to the free chain (DelMemo turns it off: the
  // blocks of replaced and deleted memos then stay unused).
  bool reuseBlocks = true;
  // Block-wise reading: the list, the line being delivered and the offset in
  // it (its characters, then its line end).
  TLineNode* readList = nullptr;
  TLineNode* readLine = nullptr;
  int32_t readOffset = 0;
  // Block-wise writing: the lines so far, the open line and its last blank.
  bool writing = false;
  TLineNode* writeList = nullptr;
  ShortStr writeLine;
  int writeBlank = 0;

  MemoState() = default;
  MemoState(const MemoState&) = delete;
  MemoState& operator=(const MemoState&) = delete;
  ~MemoState();
};

int16_t MemoStatus();

ShortStr MemoFileNameOf(const TZemTable& t);
// 2 or 4.
int MemoLinkSizeOf(const TZemTable& t);

int16_t CreateMemoFileOf(TZemTable& t);
int16_t CreateMemoFile(int h);
// The file pool's status when the file cannot be opened; else 1 when it is
// damaged (shorter than its header's next says) and 0; sets the flag.
int16_t OpenMemoFile(int h);
void CloseMemoFile(int h);
int16_t ReadMemoHeader(int h, int32_t& next, int32_t& last);
int16_t WriteMemoHeader(int h, int32_t next, int32_t last);
// One 256-byte transfer at b x 256; status 1 for b outside 0..8388607.
int16_t MemoBlockIO(TPoolFile& file, int32_t b, uint8_t* buffer, bool write, int32_t key);

// Memo and blob files alike (file 1 the memo file, 2 the blob file): the size
// of the file's blocks.
int32_t ChainBlockSize(const TZemTable& t, uint8_t file);
// The header of the memo or blob file (next, last), read for a change of the
// file, against the file: when the file cannot hold it (its last block, or
// the block the next allocation takes, lies beyond the file's end) the file's
// damaged flag is set and the answer is 1, before anything is written:
// growing from it would overwrite or cut off what the file holds. Otherwise
// 0, or the file pool's status. fileSize is the file's size (-1 after a
// failure); sizes are 64-bit, so a file grown to its last block is sound.
// The caller keeps the answer as its unit's status.
int16_t CheckChainHeaderForChange(TZemTable& t, uint8_t file, int32_t next, int32_t last,
                                  int64_t& fileSize);

// Reads chain b into a new list (appended to lines, which should be empty).
bool ReadMemo(int h, int32_t b, TLineNode*& lines);
// Writes lines as the memo of field n (0: no field) and frees them. The new
// chain is written first; the old chain b is given up (QueueChainRelease,
// journal.h: freed once the record that names it is stored without it); b
// becomes the new first block (0 for an empty text). When the new chain cannot be written
// b keeps the old chain and error 33 is reported (a 2-byte file that is full
// answers -1: the old chain's blocks are not taken while a stored record may
// still name them; they come free once the record is stored without them).
// A full file whose table holds chains back until its files are synced
// (ReleaseHeldBackChains, journal.h) has them freed first and is written
// again; it answers -1 only when that frees nothing. Without the region
// nothing is written and the status is 110. Answers the status.
int16_t WriteMemo(int h, int n, int32_t& b, TLineNode*& lines);
// The lines of a memo text, as WriteMemo takes them: CR LF, or a CR or a LF
// alone, ends a line hard; a line longer than 255 characters is cut (its
// parts end in nothing); the last line has no end.
TLineNode* MemoLinesOf(std::string_view text);
// Returns chain b to the free chain; while a transaction is open on the table
// the release waits for its commit.
void FreeMemoChain(int h, int32_t b);
// Frees chain b at once (the commit of a transaction frees what it deferred).
void ReleaseMemoChain(int h, int32_t b);

// Block-wise reading: the text size (characters plus 2 per hard and 1 per soft
// line end), or -110 when the memo file's region cannot be had (nothing is
// delivered then); chunks deliver hard line ends as CR LF and soft ones as a
// blank.
int32_t MemoReadBegin(int h, int32_t b);
int32_t MemoReadChunk(int32_t length, char* buffer);
void MemoReadEnd();

// Block-wise writing: Begin answers 0, or -1 while the memo file is damaged.
// End writes the collected lines with WriteMemo over the old chain and
// answers the new first block (0 when nothing was collected: the old chain is
// then freed too).
int16_t MemoWriteBegin(int h);
int32_t MemoWriteChunk(int32_t length, const char* text);
int32_t MemoWriteEnd(int h, int32_t oldBlock);
// Drops the collected lines of a write without writing them.
void MemoWriteAbort();

// Chain b of source's memo file as a new chain in target's: its first block,
// 0 on failure (MemoStatus tells it; the lock error when a region could not
// be had).
int32_t CopyMemo(int source, int target, int32_t b);
// Field n's memo as one line, and its text size (as MemoReadBegin counts it).
// Each answers 0, or 110 when the memo file's region cannot be had (the text
// is then empty and the size 0); a damaged chain gives what could be read.
int16_t MemoAsOneLine(int h, int n, ShortStr& text);
int16_t MemoTextSize(int h, int n, int32_t& size);

// The memo field's block number in the relation's record buffer.
int32_t MemoFieldBlock(const TZemTable& t, int n);
void PutMemoFieldBlock(TZemTable& t, int n, int32_t b);

// Consistency check: 0 sound (or no memo fields); -1 header against file
// size, -2 the free chain revisits a block, -3 a chain leaves the file, -4 a
// chain runs into a free block, -5 two chains share a block; 1 blocks that
// belong to no chain; -110 the read lock could not be had (error 110 reported;
// nothing checked). Leaves the last record read as the current record.
int16_t CheckMemoFile(int h);

}  // namespace zem
