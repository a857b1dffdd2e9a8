// Index exports: the indexes of a relation listed, described, created,
// deleted and rebuilt. Index names are found byte for byte (case matters);
// the access orders of cursors find them without regard to case.
#include <cstring>
#include <string>

#include "engine/api/api_context.h"
#include "engine/api/cursors.h"
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/netlock.h"
#include "engine/storage/relopen.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"
#include "zemcore.h"

namespace {

zem::ShortStr TextIn(const char* text, size_t limit = 255) {
  if (!text) return zem::ShortStr();
  return zem::ShortStr(std::string_view(text, strnlen(text, limit)));
}

inline constexpr int16_t kErrDuplicateKey = 30;
inline constexpr int16_t kErrIndexInUse = 116;
inline constexpr int16_t kErrUnknownIndex = 37;
inline constexpr int16_t kErrNoIndexRight = 34;

// The answer of a rebuild: the negated status of the index layer. A rebuild
// the storage layer refused without a status (the index right missing) is
// reported, so it never reads as success.
int16_t RebuildResult(bool built) {
  zem::IndexState& s = zem::Ctx().indexes;
  if (!built && s.opStatus == 0) {
    zem::ReportEngineError(kErrNoIndexRight);
    s.opStatus = kErrNoIndexRight;
  }
  return int16_t(-s.opStatus);
}

}  // namespace

extern "C" ZEM_EXPORT int16_t ZemRltnGetIndexNames(ZemRelationHandle h, char* dest,
                                                   int16_t maxLen) {
  return zem::RunExport([&]() -> int16_t {
    if (!zem::IsValidRelation(h)) return -17;
    zem::TZemTable& t = *zem::Relation(h);
    std::string names;
    for (int slot = zem::FirstIndexSlot(h); slot <= t.indexCount; ++slot) {
      const zem::TIndexSlot* s = zem::IndexSlot(h, slot);
      if (!s) continue;
      if (!names.empty()) names += ',';
      names += s->fileName.view();
    }
    zem::CopyToCallerBuffer(names, dest, maxLen);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnGetIndexDesc(ZemRelationHandle h, const char* name, char* dest,
                                                  int16_t maxLen, int8_t withLengths) {
  return zem::RunExport([&]() -> int16_t {
    if (!zem::IsValidRelation(h)) {
      zem::CopyToCallerBuffer("", dest, maxLen);
      return -17;
    }
    int slot = zem::FindIndexByName(h, TextIn(name));
    if (slot < 0) return -16;
    if (!zem::EnsureIndexOpen(h, slot, false))
      return zem::IndexOpenGaveWay(h, slot) ? -zem::kNetLockingError : -32;
    zem::CopyToCallerBuffer(zem::IndexDescriptionText(h, slot, withLengths != 0, false).view(),
                            dest, maxLen);
    return zem::IndexSlot(h, slot)->unique ? 1 : 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnCreateIndex(ZemRelationHandle h, const char* name,
                                                 const char* description, int8_t unique,
                                                 ZemProgressProc progress) {
  return zem::RunExport([&]() -> int16_t {
    if (!zem::IsValidRelation(h)) return -17;
    // The progress procedure may call back into the engine.
    zem::RelationWork work(h);
    // Equal keys: the index is written as a non-unique index, under the
    // directory's write lock.
    int slot = zem::CreateUserIndex(true, h, TextIn(description), progress, unique != 0,
                                    TextIn(name), true);
    if (slot == -zem::kNetLockingError) return -zem::kNetLockingError;
    if (slot < 1) return -16;
    // Built and opened under the build's lock: open unless unusable.
    if (!zem::EnsureIndexOpen(h, slot, false)) return -32;
    zem::TIndexSlot& s = *zem::IndexSlot(h, slot);
    if (unique == 0 || s.unique) return 0;
    zem::ReportEngineErrorArg(kErrDuplicateKey, s.fileName);
    return 1;
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnDeleteIndex(ZemRelationHandle h, const char* name) {
  return zem::RunExport([&]() -> int16_t {
    if (!zem::IsValidRelation(h)) return -17;
    zem::ShortStr wanted = TextIn(name);
    int slot = zem::FindIndexByName(h, wanted);
    if (slot < 0) return -16;
    auto usesIndexFrom = [&](int from, auto&& each) {
      for (int k = 1; k <= zem::kMaxCursors; ++k) {
        zem::TTableCursor* c = zem::CursorOf(k);
        if (c && c->relation == h && c->accessMode == zem::kAccessIndex && c->indexNumber >= from)
          each(*c);
      }
    };
    bool inUse = false;
    usesIndexFrom(slot, [&](zem::TTableCursor& c) { inUse |= c.indexNumber == slot; });
    if (inUse) {
      zem::ReportEngineErrorArg(kErrIndexInUse, zem::IndexSlot(h, slot)->fileName);
      return -27;
    }
    if (zem::DeleteUserIndex(h, slot) != 0) return -16;
    usesIndexFrom(slot + 1, [](zem::TTableCursor& c) { --c.indexNumber; });
    zem::TZemTable& t = *zem::Relation(h);
    if (t.accessMode == zem::kAccessIndex && t.currentIndex > slot) --t.currentIndex;
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnRefreshIndex(ZemRelationHandle h, const char* name,
                                                  ZemProgressProc progress) {
  return zem::RunExport([&]() -> int16_t {
    if (!zem::IsValidRelation(h)) return -17;
    zem::RelationWork work(h);
    zem::IndexState& s = zem::Ctx().indexes;
    s.opStatus = 0;
    if (name) {
      int slot = zem::FindIndexByName(h, TextIn(name));
      if (slot < 0) {
        s.opStatus = kErrUnknownIndex;
        return -kErrUnknownIndex;
      }
      return RebuildResult(zem::BuildIndex(h, slot, true, false, 0, progress));
    }
    if (!zem::RebuildAllIndexes(h, progress)) return RebuildResult(false);
    // Then the indexes of the open link tables of the n:m fields.
    zem::TZemTable& t = *zem::Relation(h);
    for (int n = 1; n <= t.fieldCount; ++n) {
      int l = zem::ResolvedLinkTable(h, n);
      if (l == 0) continue;
      zem::RelationWork linkWork(l);
      s.opStatus = 0;
      if (!zem::RebuildAllIndexes(l, progress)) return RebuildResult(false);
    }
    return RebuildResult(true);
  });
}
