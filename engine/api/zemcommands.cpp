// Exports of the host command registry and the host's call-back procedures.
#include <new>

#include "engine/base/common.h"
#include "engine/language/hostcmds.h"
#include "zemcore.h"

extern "C" ZEM_EXPORT void InitCommands(void) {
  try {
    zem::ClearHostCommandRegistry();
  } catch (...) {
  }
}

extern "C" ZEM_EXPORT void ExitCommands(void) {
  try {
    zem::FreeHostCommandRegistry();
  } catch (...) {
  }
}

extern "C" ZEM_EXPORT int16_t ZemRegisterCommands(int16_t count, const ZemCommandSpec* records) {
  try {
    return zem::RegisterCommandSpecs(count, records);
  } catch (const std::bad_alloc&) {
    zem::ReportOutOfMemory();
  } catch (...) {
    zem::ReportEngineError(123);
  }
  return zem::kHostCommandGroup;
}

extern "C" ZEM_EXPORT void ZemSetExecProc(ZemCommandExecProc proc) {
  try {
    zem::SetHostExecProc(proc);
  } catch (...) {
  }
}

extern "C" ZEM_EXPORT int16_t ZemInstallDispatch(ZemFindMemberProc findMember,
                                                 ZemGetMemberInfoProc getMemberInfo,
                                                 ZemMemberProc getPropertyValue,
                                                 ZemMemberProc reserved, ZemMemberProc callMethod) {
  try {
    zem::InstallDispatchProcs(findMember, getMemberInfo, getPropertyValue, reserved, callMethod);
  } catch (...) {
  }
  return 0;
}
