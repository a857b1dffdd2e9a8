// General exports: version, number text, the block cipher, deleting a table
// file, relation look-up by file, the state push and pop, and the settings of
// files created from now on.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/api/api_context.h"
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/base/crypt.h"
#include "engine/base/dynstr.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/relopen.h"
#include "engine/storage/zem01.h"
#include "zemcore.h"

namespace {

// Gives the host C entry points to general engine services. Apart from the version query, each
// does its work inside zem::RunExport. File names and passwords from the host pass through TextIn,
// which bounds their length. Settings go into the engine context and so outlast the call, and a
// pop must follow a push, whose marker it ends.
constexpr int16_t kStatusWrongPassword = 38;

// A null text becomes an empty string, and reading stops at limit even when no ending 0 has come:
// with limit 10, a 12-character password keeps its first 10.
zem::ShortStr TextIn(const char* text, size_t limit = 255) {
  if (!text) return zem::ShortStr();
  return zem::ShortStr(std::string_view(text, strnlen(text, limit)));
}

}  // namespace

extern "C" ZEM_EXPORT int16_t ZemGetVersion(void) {
  return zem::kEngineVersion;
}

extern "C" ZEM_EXPORT void RealToStr(double value, int decimals, char* dest, int maxLen) {
  zem::RunExport([&] {
    int d = std::clamp(decimals, 0, 11);
    const zem::ShortStr& text =
        zem::FormatNumberText(0, d, 0, value, ' ', zem::Ctx().common.decimalChar);
    zem::CopyToCallerBuffer(text.view(), dest, maxLen);
  });
}

extern "C" ZEM_EXPORT int16_t ZemEncrypt(char* buffer, int16_t length, int32_t key) {
  return zem::RunExport([&]() -> int16_t {
    // The sign is tested before the cast, since a length of -1 would turn into 65535. A null
    // buffer or a length of 0 or less changes nothing and still answers 0.
    if (buffer && length > 0) zem::EncipherFileBlock(buffer, uint16_t(length), uint32_t(key));
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemDecrypt(char* buffer, int16_t length, int32_t key) {
  return zem::RunExport([&]() -> int16_t {
    if (buffer && length > 0) zem::DecipherFileBlock(buffer, uint16_t(length), uint32_t(key));
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemDeleteDatFile(const char* file, const char* password,
                                               int32_t key) {
  return zem::RunExport([&]() -> int16_t {
    int16_t status = 0;
    if (zem::DeleteRelationFiles(TextIn(file), TextIn(password, 10), key, status, 0, nullptr, 1))
      return 0;
    // A failure that leaves status at 0 also answers -20.
    return status == kStatusWrongPassword ? -12 : -20;
  });
}

extern "C" ZEM_EXPORT ZemRelationHandle ZemGetRltnHdl(const char* file) {
  return zem::RunExport([&]() -> int8_t {
    if (!file) return 0;
    return int8_t(zem::FindOpenRelationByFile(TextIn(file)));
  });
}

extern "C" ZEM_EXPORT int16_t ZemPushState(void) {
  return zem::RunExport([]() -> int16_t {
    zem::PushAllRelationStates();
    zem::StateStackPushMarker(zem::TStateKind::kPushState);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemPopState(void) {
  return zem::RunExport([]() -> int16_t {
    // The push puts its marker on last, so it comes off first; if that fails, no relation state is
    // popped.
    if (!zem::EndBracket(zem::TStateKind::kPushState, 0)) return -123;
    zem::PopAllRelationStates();
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemSetSystemSettings(int16_t indexPageSize, int16_t blobBlockSize) {
  zem::RunExport([&] {
    // Sign-extended: 0 or less keeps the setting; the block size also keeps
    // to the range blob files allow.
    if (indexPageSize > 0) zem::Ctx().indexes.pageSizeSetting = indexPageSize;
    if (blobBlockSize > 0) zem::SetDefaultBlobBlockSize(blobBlockSize);
  });
  // Returns the argument, not the setting in force: 0 comes back as 0 although the old page size
  // stays.
  return indexPageSize;
}

extern "C" ZEM_EXPORT int32_t ZemSetIndexCacheSize(int32_t kilobytes) {
  return zem::RunExport([&]() -> int32_t {
    size_t now = zem::Ctx().btrees.pageCacheLimit;
    // Widened before the shift: 3000000 KB is 3072000000 bytes, too many for int32_t. With 0 or
    // less the call only reports the present limit.
    if (kilobytes > 0) now = zem::SetBtreePageCacheLimit(size_t(kilobytes) << 10);
    return int32_t(std::min<size_t>(now >> 10, INT32_MAX));
  });
}
