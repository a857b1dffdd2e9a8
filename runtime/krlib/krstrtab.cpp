/*
 * Finds program texts by id with a binary search, so a table whose ids are out of order would miss
 * entries. The default module is a process-wide pointer that is stored but not owned.
 */
#include "runtime/krlib/krstrtab.h"

#include <algorithm>
#include <cstring>

namespace cvn {

namespace {
const StringTable* gDefaultModule = nullptr;
}

void SetDefaultStringModule(const StringTable* module) {
  gDefaultModule = module;
}
const StringTable* DefaultStringModule() {
  return gDefaultModule;
}

const StringTableEntry* FindTableString(const StringTable* module, uint32_t id) {
  if (!module || !module->entries) return nullptr;
  const StringTableEntry* end = module->entries + module->count;
  const StringTableEntry* e = std::lower_bound(
      module->entries, end, id, [](const StringTableEntry& a, uint32_t key) { return a.id < key; });
  return e != end && e->id == id ? e : nullptr;
}

int LoadTableString(const StringTable* module, uint32_t id, char* buffer, int n) {
  if (!buffer || n < 0) return 0;
  const StringTableEntry* e = FindTableString(module, id);
  // An entry of length 300 with n = 255 gives k = 255, and the closing zero goes to buffer[255].
  int k = e ? int(std::min<uint32_t>(e->length, uint32_t(n))) : 0;
  if (k) std::memcpy(buffer, e->text, size_t(k));
  buffer[k] = 0;
  return k;
}

}  // namespace cvn
