// The engine context: one object holding every piece of the engine's global
// state, unit by unit, and the procedure variables through which lower units
// reach higher ones. `InitEngineContext` runs each unit's start-up in layer
// order; tests call `ResetEngineContext` to start from a fresh engine.
#pragma once

#include <memory>

#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/base/datum.h"
#include "engine/base/dynstr.h"
#include "engine/base/lowfiles.h"
#include "engine/storage/btrees.h"
#include "engine/storage/fields.h"
#include "engine/storage/netlock.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/create_table.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/zem01.h"
#include "engine/storage/linktree.h"
#include "engine/storage/fulltext.h"
#include "engine/storage/zemutils.h"
#include "engine/base/bitarray.h"
#include "engine/base/ramtext.h"
#include "engine/base/sort.h"
#include "engine/base/stacklib.h"
#include "engine/language/cgi.h"
#include "engine/language/commport.h"
#include "engine/language/extcalls.h"
#include "engine/language/hostcmds.h"
#include "engine/language/textfiles.h"
#include "engine/language/hostprocs.h"
#include "engine/language/regfuncs.h"
#include "engine/language/tokenizer.h"
#include "engine/language/vellexec.h"
#include "engine/language/zem02.h"
#include "engine/language/vellmods.h"
#include "engine/language/selection.h"
#include "engine/language/zemvars.h"
#include "engine/language/compiler.h"
#include "engine/language/jobsource.h"
#include "engine/language/interp.h"
#include "engine/language/joblayout.h"
#include "engine/language/progfile.h"

namespace zem {

struct EngineContext {
  // engine/base
  CommonState common;  // last error, message table, break flags
  DynStrState dynstr;  // shared result buffers of the text helpers
  DatumState datum;    // date and time formats
  FilePoolState pool;  // handle budget, pool ring, pool status
  // engine/storage
  FieldAccessState fieldAccess;  // last typed-get null flags
  TableState tables;             // open relations and their scratch state
  StateStackState stateStack;
  SortState sort;
  RamState ram;  // RAM-file status, the RAM text and its named copies
  BitArrayState bitArrays;  // the 16 bit-array slots
  // memo and blob files, table creation
  MemoState memo;                // status, block-wise transfer lists
  BlobState blob;                // status, default block size, the two transfers
  TableCreateState tableCreate;  // pending link-table targets
  ZemutilsState zemutils;   // parameter tree, directory search, procedure variables
  NetState net;                  // station, path lists, lock sets, pauses
  BtreeState btrees;             // B-tree status word and the open trees
  IndexState indexes;            // index operations, key ranges, settings, expression calls
  RelationOpenState relOpen;     // delete-mode counter of opening and closing
  RecordState records;           // record access globals and the cursor procedures
  LinkedReadState linkedReads;   // the linked-read state and its masks
  LinkTreeState linkTree;        // static links, aliases base, linked and relation-set masks
  FullTextState fullText;        // word splitter, stop words, query operators
  // engine/language
  VarsState vars;          // variables, procedures, module names, system variables
  VellExecState vellExec;  // the parameter stack of calls out
  CgiState cgi;            // CGI procedures and the parameter tree
  HostProcState hostProcs;  // print, font, output and object procedures; compiler error
  HostCommandState hostCommands;  // registered host commands, host procedures
  ExtCallsState extCalls;         // external procedures, registered functions, libraries
  RegFuncState regFuncs;          // the directory search of the registered functions
  TokenizerState tokenizer;       // current relation, link-tree mask, error positions
  TextFileState textFiles;        // the three text-file slots of programs
  CommPortState commPort;         // the serial ports' error state
  EvalState eval;                 // evaluator registers, side-effect flag, built-in groups
  ModuleTableState moduleTable;   // the modules a host edits, by handle
  SelectionState selection;       // the selection being run, probe and index choice
  CompilerState compiler;         // the code buffer and the compilation in progress
  JobSourceState jobSource;       // job header, sections, page block, dot codes, fonts
  InterpState interp;             // the statement interpreter's run state and the job run
  LayoutState layout;             // the job text layout: geometry, position, ruled lines
  LoaderState loader;             // load levels, the job error word
  // the export layer
  FrameState frame;  // cursors, export nesting, login
};

namespace context_detail {
extern EngineContext* current;  // the context Ctx() answers, null before the first use
EngineContext& CreateContext();
}  // namespace context_detail

// The current context. Created and initialised on first use. Inline: every
// unit asks for it on its hot paths.
inline EngineContext& Ctx() {
  EngineContext* c = context_detail::current;
  return c ? *c : context_detail::CreateContext();
}

// Replaces the current context by a freshly initialised one (tests).
void ResetEngineContext();

}  // namespace zem
