// The language layer's part of the engine context: the state of the units in
// engine/language on top of the storage part.
#pragma once

#include "engine/language/cgi.h"
#include "engine/language/commport.h"
#include "engine/language/compiler.h"
#include "engine/language/extcalls.h"
#include "engine/language/hostcmds.h"
#include "engine/language/hostprocs.h"
#include "engine/language/interp.h"
#include "engine/language/joblayout.h"
#include "engine/language/jobstate.h"
#include "engine/language/progfile.h"
#include "engine/language/regfuncs.h"
#include "engine/language/selection.h"
#include "engine/language/textfiles.h"
#include "engine/language/tokenizer.h"
#include "engine/language/vellexec.h"
#include "engine/language/vellmods.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"
#include "engine/storage/storage_context.h"

namespace zem {

struct LanguageContext : StorageContext {
  VarsState vars;                 // variables, procedures, module names, system variables
  VellExecState vellExec;         // the parameter stack of calls out
  CgiState cgi;                   // CGI procedures and the parameter tree
  HostProcState hostProcs;        // print, font, output and object procedures; compiler error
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
};

namespace context_detail {
extern LanguageContext* language;  // the current context's language part, null before the first use
LanguageContext& MakeLanguage();
}  // namespace context_detail

// The language part of the current context, created on first use.
inline LanguageContext& LanguageCtx() {
  LanguageContext* c = context_detail::language;
  return c ? *c : context_detail::MakeLanguage();
}

}  // namespace zem
