// Exports of the host command registry and the host's call-back procedures.
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/language/hostcmds.h"
#include "zemcore.h"

extern "C" ZEM_EXPORT void InitCommands(void) {
  zem::RunExport([] { zem::ClearHostCommandRegistry(); });
}

extern "C" ZEM_EXPORT void ExitCommands(void) {
  zem::RunExport([] { zem::FreeHostCommandRegistry(); });
}

extern "C" ZEM_EXPORT int16_t ZemRegisterCommands(int16_t count, const ZemCommandSpec* records) {
  // The group is the answer even when registering failed (the error is kept).
  return zem::RunExportOr<int16_t>(zem::kHostCommandGroup, [&]() -> int16_t {
    return zem::RegisterCommandSpecs(count, records);
  });
}

extern "C" ZEM_EXPORT void ZemSetExecProc(ZemCommandExecProc proc) {
  zem::RunExport([&] { zem::SetHostExecProc(proc); });
}

extern "C" ZEM_EXPORT int16_t ZemInstallDispatch(ZemFindMemberProc findMember,
                                                 ZemGetMemberInfoProc getMemberInfo,
                                                 ZemMemberProc getPropertyValue,
                                                 ZemMemberProc reserved, ZemMemberProc callMethod) {
  zem::RunExport([&] {
    zem::InstallDispatchProcs(findMember, getMemberInfo, getPropertyValue, reserved, callMethod);
  });
  return 0;
}
