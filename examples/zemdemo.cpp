// The demo: shows what the engine can do so far, through its C interface only.
#include <cstdio>
#include <string>

#include "zemcore.h"

namespace {

// The engine's texts are code page 1252; the terminal wants UTF-8. The German
// letters all lie in 0xA0..0xFF, where 1252 agrees with Unicode.
std::string ToTerminal(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x80) {
      out += char(*p);
    } else if (*p >= 0xA0) {
      out += char(0xC0 | (*p >> 6));
      out += char(0x80 | (*p & 0x3F));
    } else {
      out += '?';
    }
  }
  return out;
}

void ShowLastError() {
  char text[81];
  int16_t code = ZemGetLastError(text, 80);
  std::printf("  last error: code %d, text \"%s\"\n", code, ToTerminal(text).c_str());
}

void ShowDate(const char* input) {
  int16_t error = 0;
  int32_t packed = DateStrToLongInt(input, &error);
  char back[11];
  LongIntToDateStr(packed, back, 10);
  if (error)
    std::printf("  %-12s -> no date\n", input);
  else
    std::printf("  %-12s -> packed %-8d -> %s\n", input, packed, back);
}

void ShowTime(const char* input) {
  int16_t error = 0;
  int32_t minutes = TimeStrToLongInt(input, &error);
  char back[11];
  LongIntToTimeStr(minutes, back, 10);
  if (error)
    std::printf("  %-12s -> no time\n", input);
  else
    std::printf("  %-12s -> %4d minutes -> \"%s\"\n", input, minutes, back);
}

}  // namespace

int main() {
  std::printf("Engine errors\n");
  ShowLastError();

  std::printf("\nDates (day.month.year; two-digit years below 30 are 20xx)\n");
  for (const char* d : {"5.3.2001", "29.2.2000", "29.2.1900", "1.2.", "12/31/99", "1.1.29",
                        "1.1.30", "31.4.2001", "5.3.2001x"})
    ShowDate(d);

  std::printf("\nTimes\n");
  for (const char* t : {"8", "8:30", "24:00", "7:60", "8.30"}) ShowTime(t);

  char today[41], now[41];
  ZemGetDate(today, 40);
  ZemGetTime(now, 40);
  std::printf("\nToday is %s, the time is %s.\n", today, now);
  return 0;
}
