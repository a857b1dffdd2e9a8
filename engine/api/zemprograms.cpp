// Exports of programs and jobs: compiling sources into compiled files,
// checking module texts, loading and unloading compiled programs, the
// procedure queries of the loaded program, running jobs for a cursor, the
// break request, and the keyword and dot-code lists.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/context.h"
#include "engine/language/compiler.h"
#include "engine/language/hostprocs.h"
#include "engine/language/jobsource.h"
#include "engine/language/progfile.h"
#include "engine/language/zemnames.h"
#include "engine/language/zemvars.h"
#include "zemcore.h"

namespace {

// A caller's text of at most n characters; a null pointer is empty.
zem::ShortStr Text(const char* text, size_t n = 255) {
  return text ? zem::ShortStr(std::string_view(text, strnlen(text, n))) : zem::ShortStr();
}

}  // namespace

extern "C" ZEM_EXPORT int16_t ZemLoadProgram(const char* path) {
  return zem::RunExport([&]() -> int16_t {
    return int16_t(-zem::LoadProgram(Text(path, zem::kMaxProgramPath)));
  });
}

extern "C" ZEM_EXPORT void ZemUnloadProgram(void) {
  zem::RunExport([] { zem::UnloadProgram(); });
}

extern "C" ZEM_EXPORT int16_t ZemRltnCompileProgram(int8_t relation, const char* path) {
  return zem::RunExport([&]() -> int16_t {
    return zem::CompileProgramFile(relation, Text(path, zem::kMaxProgramPath));
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnCheckModule(int8_t relation, const char* module,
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
    if (index < 1 || index > zem::VariableCount()) return -43;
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
