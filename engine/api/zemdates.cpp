// Exports of the date and time family: conversions between the engine's date
// and time values and their texts in the current formats, today's date and
// the current time.
#include <cmath>
#include <cstring>

#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/base/datum.h"
#include "zemcore.h"

namespace {

// A caller's zero-terminated text, at most `limit` characters of it.
zem::ShortStr TextIn(const char* text, size_t limit) {
  if (!text) return zem::ShortStr();
  return zem::ShortStr(std::string_view(text, strnlen(text, limit)));
}

// Date and time texts need room for 10 characters; a shorter buffer gets an
// empty text.
void CopyDateTimeText(std::string_view text, char* dest, int maxLen) {
  zem::CopyToCallerBuffer(maxLen < 10 ? std::string_view() : text, dest, maxLen);
}

}  // namespace

extern "C" ZEM_EXPORT int32_t DateStrToLongInt(const char* text, int16_t* error) {
  return zem::RunExportOr<int32_t>(0, [&]() -> int32_t {
    if (error) *error = 1;
    zem::TPackedDate d = 0;
    int r = zem::DateTextToPacked(TextIn(text, 10), d);
    if (error) *error = int16_t(r);
    return d;
  });
}

extern "C" ZEM_EXPORT void LongIntToDateStr(int32_t date, char* dest, int maxLen) {
  zem::RunExport([&] {
    zem::CopyToCallerBuffer({}, dest, maxLen);
    CopyDateTimeText(zem::PackedToDateText(date).view(), dest, maxLen);
  });
}

extern "C" ZEM_EXPORT int32_t TimeStrToLongInt(const char* text, int16_t* error) {
  return zem::RunExportOr<int32_t>(0, [&]() -> int32_t {
    if (error) *error = 1;
    uint16_t m = 0;
    int r = zem::TimeTextToMinutes(TextIn(text, 5), m);
    if (error) *error = int16_t(r);
    return m;
  });
}

extern "C" ZEM_EXPORT void LongIntToTimeStr(int32_t minutes, char* dest, int maxLen) {
  zem::RunExport([&] {
    zem::CopyToCallerBuffer({}, dest, maxLen);
    // Out of the 16-bit range there is no time of day to show.
    std::string_view text;
    zem::ShortStr t;
    if (minutes >= 0 && minutes <= 65535) t = zem::MinutesToTimeText(uint16_t(minutes));
    text = t.view();
    CopyDateTimeText(text, dest, maxLen);
  });
}

extern "C" ZEM_EXPORT void ZemGetDate(char* dest, int maxLen) {
  zem::RunExport([&] {
    zem::CopyToCallerBuffer(zem::PackedToDateText(zem::TodayPacked()).view(), dest, maxLen);
  });
}

extern "C" ZEM_EXPORT void ZemGetTime(char* dest, int maxLen) {
  zem::RunExport([&] {
    // Rounded to the nearest minute; the last half minute of the day stays at
    // 23:59 rather than becoming 24:00, which has no text.
    double m = std::floor(zem::CurrentTimeMinutes() + 0.5);
    if (m > 1439) m = 1439;
    zem::CopyToCallerBuffer(zem::MinutesToTimeText(uint16_t(m)).view(), dest, maxLen);
  });
}
