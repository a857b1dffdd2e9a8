// Exports of programs and jobs: compiling sources into compiled files,
// checking module texts, loading and unloading compiled programs, the
// procedure queries of the loaded program, running jobs for a cursor, the
// break request, and the keyword and dot-code lists.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/api/api_context.h"
#include "engine/api/cursors.h"
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/language/compiler.h"
#include "engine/language/hostprocs.h"
#include "engine/language/interp.h"
#include "engine/language/jobsource.h"
#include "engine/language/progfile.h"
#include "engine/language/zemnames.h"
#include "engine/language/zemvars.h"
#include "engine/storage/btrees.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "engine/storage/zemtable.h"
#include "zemcore.h"

namespace {

// A caller's text of at most n characters; a null pointer is empty.
zem::ShortStr Text(const char* text, size_t n = 255) {
  return text ? zem::ShortStr(std::string_view(text, strnlen(text, n))) : zem::ShortStr();
}

// Runs the loaded or compiled job for the cursor, its output into the text
// file when one is named.
void RunJobForCursor(int cursor, const zem::ShortStr& output) {
  zem::EngineContext& c = zem::Ctx();
  int16_t& error = c.loader.jobError;
  zem::RestoreCursorAndFollowers(cursor);
  bool toFile = !output.empty() && error == 0;
  if (toFile && !zem::OpenJobOutputFile(output)) {
    error = 3;
    zem::ReportEngineError(3, output);
  }
  if (error == 0) {
    ZemBeginPrintingProc begin = c.hostProcs.printCtl.BeginPrinting;
    if (!begin || begin() >= 0) {
      ++c.interp.jobNesting;
      int links = zem::TemporaryStaticLinkCount();
      zem::ExecuteJobBody();
      // The job's work is done; a tree that gives way here stays unbuilt and
      // the next read with links builds it again and answers the error.
      (void)zem::BuildLinkTree();
      zem::DropTemporaryStaticLinksTo(links);
      --c.interp.jobNesting;
      if (ZemEndPrintingProc end = c.hostProcs.printCtl.EndPrinting) end();
    }
  }
  if (toFile) zem::CloseJobOutputFile();
}

int16_t ExecuteJob(int cursor, const zem::ShortStr& path, bool textFlag,
                   const zem::ShortStr& output, bool dosText) {
  zem::EngineContext& c = zem::Ctx();
  zem::TTableCursor* cur = zem::CursorOf(cursor);
  if (!cur) return -101;
  // Marks of a cursor not walked in mark order are lent to the job's access.
  bool lent = cur->marks.count > 0 && cur->accessMarks.count == 0;
  if (lent) zem::MarkListCopy(cur->marks, cur->accessMarks);
  int16_t& error = c.loader.jobError;
  error = 0;
  c.compiler.runStatus = 0;
  int primary = c.tables.primary;
  c.loader.windowsText = !dosText;  // kept for the run; nothing reads it
  if (!zem::SetPrimaryCursor(cursor)) {
    // The cursor's tree gave way: the job does not run (error 110).
    error = zem::kNetLockingError;
  } else if (path.empty()) {
    error = 37;
  } else {
    zem::BtreeReleaseAllPages();
    if (zem::HasExtension(path, ".DBJ")) {
      if (zem::LoadProgram(path) == 0) {
        RunJobForCursor(cursor, output);
        zem::UnloadProgram();
      }
    } else {
      zem::TLineNode* lines = nullptr;
      int16_t status = zem::LoadTextLines(path, lines, textFlag, 256);
      if (status != 0) {
        error = status;
        zem::ReportEngineError(status, path);
      } else {
        zem::BeginSeparateCompile(false);
        zem::SetCurrentSourceName(zem::ShortStr(
            path.view().substr(0, std::min<size_t>(path.len(), zem::kMaxSourceName))));
        zem::ClearCompilerError();
        error = zem::CompileLines(lines, false, false);
        if (error == 0) RunJobForCursor(cursor, output);
        zem::EndSeparateCompile();
        zem::BtreeReleaseAllPages();
      }
      zem::FreeLineList(lines);
    }
  }
  zem::HandBackMarksAfterJob(cursor);
  int16_t result = int16_t(-error);
  c.compiler.runStatus = error;
  c.interp.runEnded = false;
  if (primary > 0 && primary != c.tables.primary && zem::Relation(primary))
    (void)zem::SetPrimaryAndBuildLinks(primary);  // gives way: the job's tree stays
  if (lent && (cur = zem::CursorOf(cursor)) != nullptr) {
    zem::MarkListCopy(cur->accessMarks, cur->marks);
    zem::MarkListClear(cur->accessMarks);
  }
  return result;
}

}  // namespace

extern "C" ZEM_EXPORT int16_t ZemExecuteJob(ZemTableHandle cursor, const char* path,
                                            uint8_t textFlag, const char* output, uint8_t dosText) {
  return zem::RunExport([&]() -> int16_t {
    return ExecuteJob(cursor, Text(path, zem::kMaxProgramPath), textFlag != 0,
                      Text(output, zem::kMaxProgramPath), dosText != 0);
  });
}

extern "C" ZEM_EXPORT int16_t ZemLoadProgram(const char* path) {
  return zem::RunExport(
      [&]() -> int16_t { return int16_t(-zem::LoadProgram(Text(path, zem::kMaxProgramPath))); });
}

extern "C" ZEM_EXPORT void ZemUnloadProgram(void) {
  zem::RunExport([] { zem::UnloadProgram(); });
}

extern "C" ZEM_EXPORT int16_t ZemRltnCompileProgram(ZemRelationHandle relation, const char* path) {
  return zem::RunExport([&]() -> int16_t {
    return zem::CompileProgramFile(relation, Text(path, zem::kMaxProgramPath));
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnCheckModule(ZemRelationHandle relation, const char* module,
                                                 const char* directory) {
  return zem::RunExport([&]() -> int16_t {
    return zem::CheckModuleText(relation, module ? std::string_view(module) : std::string_view(),
                                Text(directory, zem::kMaxSourceName));
  });
}

extern "C" ZEM_EXPORT int16_t ZemGetNumProcs(void) {
  return zem::RunExport([]() -> int16_t { return int16_t(zem::ProgramProcedureCount()); });
}

extern "C" ZEM_EXPORT int16_t ZemGetProcInfo(int16_t index, char* buffer, int16_t maximum) {
  return zem::RunExport([&]() -> int16_t {
    // The section's entries are its variables and its procedures.
    if (index < 1 || index > zem::VariableCount() + zem::ProcedureCount()) return -43;
    zem::CopyToCallerBuffer(zem::ProgramProcedureName(index).view(), buffer, maximum);
    return 0;
  });
}

extern "C" ZEM_EXPORT void ZemGetProcParams(int16_t index, char* buffer, int16_t maximum) {
  zem::RunExport(
      [&] { zem::CopyToCallerBuffer(zem::ProgramProcedureParams(index).view(), buffer, maximum); });
}

extern "C" ZEM_EXPORT void ZemBreakExecution(void) {
  zem::RunExport([] {
    zem::ReportEngineError(zem::kCompilerErrorBreak);
    zem::SetCompilerErrorBreak();
    zem::Ctx().common.breakFlag = 1;
  });
}

extern "C" ZEM_EXPORT int16_t ZemGetCountCommands(void) {
  return int16_t(zem::KeywordCount());
}

extern "C" ZEM_EXPORT void ZemGetCommand(int16_t index, char* buffer, int16_t maximum) {
  zem::RunExport([&] {
    std::string_view keyword;
    if (index >= 1 && index <= zem::KeywordCount()) keyword = zem::KeywordTable()[index - 1].name;
    zem::CopyToCallerBuffer(keyword, buffer, maximum);
  });
}

extern "C" ZEM_EXPORT int16_t ZemGetCountDotCmds(void) {
  return int16_t(std::strlen(zem::DotCodeList()) / 3);
}

extern "C" ZEM_EXPORT void ZemGetDotCmd(int16_t index, char* buffer, int16_t maximum) {
  zem::RunExport([&] {
    std::string_view list = zem::DotCodeList();
    // Code i starts at character 3i - 2; an index below 1 reads from the start.
    size_t start = index < 1 ? 0 : size_t(3 * index - 3);
    std::string_view code = start < list.size() ? list.substr(start, 2) : std::string_view();
    zem::CopyToCallerBuffer(code, buffer, std::min<int16_t>(2, maximum));
  });
}

extern "C" ZEM_EXPORT int16_t ZemGetProgramPath(char*, int16_t) {
  return -1;
}

extern "C" ZEM_EXPORT int16_t ZemIncrementModuleLevel(void) {
  return -1;
}

extern "C" ZEM_EXPORT int16_t ZemExecProc(const char*) {
  return 0;
}
