// Exports of login, network parameters and the station monitor, protected
// sections, the dirty test of an edited record, the project directory, the
// station's alive signal and the user break.
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/api_context.h"
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/language/hostprocs.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/netlock.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/zem01.h"
#include "platform/files.h"
#include "zemcore.h"

namespace {

zem::ShortStr Field(const char* text, size_t size) {
  return zem::ShortStr(std::string_view(text, strnlen(text, std::min<size_t>(size, 255))));
}

void CopyField(std::string_view text, char* field, size_t size) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, size - n);
}

// A station id nobody else draws in the same tick: from the kernel's random
// source, positive and never 0.
int32_t DrawStationId() {
  for (;;) {
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, 0) != ssize_t(sizeof value)) {
      // No random source: the clock and the process, mixed.
      value = zem::TickCount() * 2654435761u ^ uint32_t(getpid()) * 40503u ^ value;
    }
    int32_t id = int32_t(value & 0x7FFFFFFF);
    if (id != 0) return id;
  }
}

// The per-user work directory: the cache folder's "cvn"; none when that is
// not a private directory of the user.
std::string DefaultWorkDirectory() {
  return zem::platform::PrivateDirectory(zem::platform::PrivateBase::kCache, "cvn");
}

}  // namespace

extern "C" ZEM_EXPORT int16_t ZemLogin(int32_t owner) {
  return zem::RunExport([&]() -> int16_t {
    zem::FrameState& s = zem::Ctx().frame;
    if (owner == 0) return 0;  // claims nothing
    if (s.loginOwner != 0 && s.loginOwner != owner) return -1;
    s.loginOwner = owner;
    s.loginProcess = int32_t(getpid());
    return 0;
  });
}

extern "C" ZEM_EXPORT void ZemLogout(int32_t owner) {
  zem::RunExport([&] {
    zem::FrameState& s = zem::Ctx().frame;
    if (owner == 0 || owner != s.loginOwner) return;
    s.loginOwner = 0;
    s.loginProcess = 0;
  });
}

extern "C" ZEM_EXPORT int32_t ZemGetDefaultNetParams(ZemNetParams* params) {
  return zem::RunExport([&]() -> int32_t {
    int32_t id = DrawStationId();
    if (!params) return id;
    std::memset(params, 0, sizeof *params);
    CopyField("AUTO", params->sharedPaths, sizeof params->sharedPaths);
    CopyField(DefaultWorkDirectory(), params->workDirectory, sizeof params->workDirectory);
    params->stationId = id;
    CopyField("Undefined", params->userName, sizeof params->userName);
    return id;
  });
}

extern "C" ZEM_EXPORT void ZemSetNetParams(const ZemNetParams* params) {
  zem::RunExport([&] {
    if (!params) return;
    zem::ApplyNetParams(params->stationId, Field(params->userName, sizeof params->userName),
                        Field(params->sharedPaths, sizeof params->sharedPaths),
                        Field(params->workDirectory, sizeof params->workDirectory),
                        Field(params->readOnlyPaths, sizeof params->readOnlyPaths));
    zem::EngineContext& c = zem::Ctx();
    c.indexes.workDirectory = c.net.workDirectory;  // temporary indexes go there too
    c.frame.netParamsSet = true;
  });
}

namespace {

ZemLockMessageProc hostLockMessage = nullptr;

void HostLockMessage(const zem::ShortStr& text) {
  if (hostLockMessage) hostLockMessage(std::string(text.view()).c_str());
}

}  // namespace

extern "C" ZEM_EXPORT void ZemSetLockMessageProc(ZemLockMessageProc proc) {
  zem::RunExport([&] {
    hostLockMessage = proc;
    zem::StorageCtx().net.lockMessage = proc ? HostLockMessage : zem::DefaultLockMessageProc;
  });
}

extern "C" ZEM_EXPORT int16_t ZemGetNetMonitorInfo(ZemTableHandle cursor, int16_t* a, int16_t* b,
                                                   int16_t* c, char* text, int32_t maxLen) {
  return zem::RunCursorExport(cursor, [&](zem::TTableCursor& k) -> int16_t {
    int stations = 0, waiting = 0, lockState = 0;
    int room = maxLen < 0 ? 0 : int(std::min<int64_t>(int64_t(maxLen) + 1, 1 << 30));
    zem::FormatNetMonitorInfo(k.relation, stations, waiting, text ? room : 0, text, lockState);
    if (a) *a = int16_t(stations);
    if (b) *b = int16_t(waiting);
    if (c) *c = int16_t(lockState);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableRecordEditor(ZemTableHandle cursor, int32_t record,
                                                   char* user, int32_t maxLen) {
  return zem::RunCursorExport(cursor, [&](zem::TTableCursor& k) -> int16_t {
    zem::ShortStr name;
    const bool edited = zem::NetRecordEditor(k.relation, record, name);
    if (user && maxLen >= 0) {
      const size_t n = std::min<size_t>(size_t(name.len()), size_t(maxLen));
      std::memcpy(user, name.data(), n);
      user[n] = '\0';
    }
    return edited ? 1 : 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableRecordGone(ZemTableHandle cursor) {
  return zem::RunCursorExport(cursor, [&](zem::TTableCursor& k) -> int16_t {
    const int16_t gone = k.currentGone ? 1 : 0;
    k.currentGone = 0;
    return gone;
  });
}

extern "C" ZEM_EXPORT void ZemTableRegisterEmbeddedRltn(ZemTableHandle cursor,
                                                        ZemRelationHandle relation) {
  zem::RunCursorExport(cursor, [&](zem::TTableCursor& k) {
    if (!zem::IsValidRelation(relation)) return;
    int r = relation;
    for (int steps = 0; r != 0 && r != k.relation && steps <= zem::kMaxRelations; ++steps) {
      k.embeddedRelations |= zem::TRelationMask(1) << r;
      const zem::TZemTable* t = zem::Relation(r);
      r = t ? t->parent : 0;
    }
  });
}

// A protected section spans exports: its entries stay on the state stack
// between start and end, so these two work without the nesting bracket.
extern "C" ZEM_EXPORT int16_t ZemTableStartProtected(ZemTableHandle cursor) {
  return zem::RunExport([&]() -> int16_t {
    if (!zem::CursorOf(cursor)) return -101;
    zem::TableState& t = zem::Ctx().tables;
    zem::StateStackPushVar(t.primary);
    zem::SaveLinkedReadState();
    uint8_t count = t.count;
    for (int r = 1; r <= count; ++r) zem::PushRelationState(r);
    zem::StateStackPushVar(count);
    zem::StateStackPushMarker(zem::TStateKind::kProtected, cursor);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableEndProtected(ZemTableHandle cursor) {
  return zem::RunExport([&]() -> int16_t {
    if (!zem::CursorOf(cursor)) return -101;
    if (!zem::EndBracket(zem::TStateKind::kProtected, cursor)) return -123;
    zem::TableState& t = zem::Ctx().tables;
    uint8_t count = 0;
    zem::StateStackPopVar(count);
    for (int r = count; r >= 1; --r) {
      // A relation closed inside the section has nothing to take back.
      if (r <= t.count)
        zem::PopRelationState(r);
      else
        zem::DiscardRelationState();
    }
    zem::RestoreLinkedReadState();
    uint8_t primary = 0;
    zem::StateStackPopVar(primary);
    t.primary = primary <= t.count ? primary : uint8_t(t.count ? 1 : 0);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableIsDirtyRecord(ZemTableHandle cursor) {
  return zem::RunCursorExport(cursor, [](zem::TTableCursor& k) -> int16_t {
    if (k.editing == 0) return 1;
    return k.recordBuffer != k.previousBuffer ? 1 : 0;
  });
}

extern "C" ZEM_EXPORT void ZemSetProjectDir(const char* path) {
  zem::RunExport([&] {
    zem::Ctx().hostProcs.projectDirectory =
        path ? zem::ShortStr(std::string_view(path, strnlen(path, 255))) : zem::ShortStr();
  });
}

// Other stations see this one alive through its renewals: before a long
// pause (a page going to the printer) the renewal is stretched and the
// regular one held back; afterwards it resumes.
extern "C" ZEM_EXPORT void ZemStopSend(void) {
  zem::RunExport([] {
    zem::NetExtendTimeouts();
    zem::Ctx().net.keepAlive = false;
  });
}

extern "C" ZEM_EXPORT void ZemContSend(void) {
  zem::RunExport([] {
    zem::Ctx().net.keepAlive = true;
    zem::NetKeepAlive();
  });
}

extern "C" ZEM_EXPORT void ZemEnableBreak(int32_t on) {
  zem::Ctx().common.breakEnabled = uint8_t(on & 0xFF) != 0 ? 1 : 0;
}
