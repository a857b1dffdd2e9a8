#include "engine/context.h"

#include <memory>

#include "engine/api/cursor_services.h"
#include "engine/api/field_values.h"
#include "engine/api/relations.h"
#include "engine/language/assignments.h"
#include "engine/language/builtins.h"
#include "engine/language/cgi.h"
#include "engine/language/formulas.h"
#include "engine/language/fulltext_builtins.h"
#include "engine/language/jobsource.h"
#include "engine/language/uses.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/journal.h"

namespace zem {

namespace {

// At namespace scope (constant-initialised): every unit asks for the context
// on its hot paths, and a function-local static would cost a guard check on
// each call.
std::unique_ptr<EngineContext> gContext;

std::unique_ptr<EngineContext>& Slot() {
  return gContext;
}

// Each unit's start-up, in layer order.
void InitEngineContext(EngineContext& c) {
  InitCommonUnit(c.common);
  InitDatumUnit(c.datum);
  InitFilePool(c.pool);
  InitRamUnit(c.ram);
  // engine/language
  InitVarsUnit(c.vars);
  InitVellExecUnit(c.vellExec);
  InitCgiUnit(c);
  InitHostProcUnit(c.hostProcs);
  InitHostCommandUnit(c.hostCommands);
  InitExtCallsUnit(c.extCalls);
  InitRegFuncUnit(c.regFuncs, c.extCalls);
  InitTextFileUnit(c.textFiles);
  InitCommPortUnit(c.commPort);
  InitEvalUnit(c);
  InitBuiltinsUnit(c);
  InstallFullTextBuiltins(c);
  InitNetUnit(c.net);
  InitIndexUnit(c.indexes);
  InitTokenizerUnit(c);
  InitCompilerUnit(c);
  InstallModuleStatements(c);
  InitJobSourceUnit(c);
  InitLoaderUnit(c);
  InitInterpUnit(c);
  InitJobLayoutUnit(c);
  InstallIndexesIntoNet(c.net);
  InstallJournalIntoNet(c.net);
  InstallChainReleaseIntoNet(c.net);
  InstallRecordAccess(c);
  InstallRelationOpening(c);
  InstallLinkedReads(c);
  InstallLinkTree(c);
  InstallFieldFormulas(c);
  InstallAssignmentLists(c);
  // the export layer
  InitFrameUnit(c);
  InstallRelationsUnit(c);
  InstallCursorServices(c);
  InstallFieldValueExports(c);
}

// Every layer's accessor answers the same object, through its own pointer.
void SetCurrent(EngineContext* c) {
  context_detail::base = c;
  context_detail::storage = c;
  context_detail::language = c;
  context_detail::current = c;
}

void MakeContext() {
  auto& slot = Slot();
  if (!slot) {
    slot = std::make_unique<EngineContext>();
    InitEngineContext(*slot);
  }
  SetCurrent(slot.get());
}

}  // namespace

// Constant-initialised, so that the first use of any layer's part finds it.
void (*context_detail::makeContext)() = &MakeContext;

void ResetEngineContext() {
  auto& slot = Slot();
  SetCurrent(nullptr);
  slot.reset();
  SetCurrent(nullptr);
  slot = std::make_unique<EngineContext>();
  InitEngineContext(*slot);
  SetCurrent(slot.get());
}

}  // namespace zem
