// The storage layer's part of the engine context: the state of the units in
// engine/storage on top of the base part.
#pragma once

#include "engine/base/base_context.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/btrees.h"
#include "engine/storage/create_table.h"
#include "engine/storage/fields.h"
#include "engine/storage/fulltext.h"
#include "engine/storage/linktree.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zem01.h"
#include "engine/storage/zemtable.h"
#include "engine/storage/zemutils.h"

namespace zem {

struct StorageContext : BaseContext {
  FieldAccessState fieldAccess;  // last typed-get null flags
  TableState tables;             // open relations and their scratch state
  // memo and blob files, table creation
  MemoState memo;                // status, block-wise transfer lists
  BlobState blob;                // status, default block size, the two transfers
  TableCreateState tableCreate;  // pending link-table targets
  ZemutilsState zemutils;        // parameter tree, directory search, procedure variables
  NetState net;                  // station, path lists, lock sets, pauses
  BtreeState btrees;             // B-tree status word and the open trees
  IndexState indexes;            // index operations, key ranges, settings, expression calls
  RelationOpenState relOpen;     // delete-mode counter of opening and closing
  RecordState records;           // record access globals and the cursor procedures
  LinkedReadState linkedReads;   // the linked-read state and its masks
  LinkTreeState linkTree;        // static links, aliases base, linked and relation-set masks
  FullTextState fullText;        // word splitter, stop words, query operators
};

namespace context_detail {
extern StorageContext* storage;  // the current context's storage part, null before the first use
StorageContext& MakeStorage();
}  // namespace context_detail

// The storage part of the current context, created on first use.
inline StorageContext& StorageCtx() {
  StorageContext* c = context_detail::storage;
  return c ? *c : context_detail::MakeStorage();
}

}  // namespace zem
