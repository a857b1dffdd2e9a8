#include "engine/language/regfuncs.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "engine/base/datum.h"
#include "engine/base/dynstr.h"
#include "engine/language/extcalls.h"
#include "engine/language/language_context.h"
#include "engine/language/vellexec.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/odbc.h"
#include "platform/files.h"

namespace zem {

// Letters with a blank for a by-value mode.
const RegisteredFunctionRow kRegisteredFunctions[kRegisteredFunctionCount] = {
    {"CLOSEFINDFILE", "CLOSEFINDFILE", "X", 0, 1},
    {"FINDFIRSTFILE", "FINDFIRSTFILE", "R S SVSVRVRVRVSVS", 8, 2},
    {"FINDNEXTFILE", "FINDNEXTFILE", "RVSVRVRVRVSVS", 6, 3},
    {"IMPORTODBC", "IMPORTODBC", "R R S S S S", 2, 4},
    {"GIBODBCFEHLER", "GETODBCERROR", "R RVRVRVS", 4, 5},
    {"ZUGEWIESEN", "ASSIGNED", "R O", 1, 6},
    {"SETZEZAHLENFORMATE", "SETNUMBERFORMATS", "X R R R", 3, 7},
    {"MEMOSPR\xDC"
     "FEN",
     "CHECKMEMOS", "R R", 1, 8},
};

namespace {

// Windows status of a search that ran out of entries.
constexpr int kNoMoreFiles = 18;
constexpr int kFileNotFound = 2;
constexpr int kInvalidHandle = 6;

double RealOf(const ZemArgEntry& e) {
  double v = 0;
  if (e.value) std::memcpy(&v, e.value, sizeof v);
  return v;
}

ShortStr TextOf(const ZemArgEntry& e) {
  if (!e.value) return ShortStr();
  const char* p = static_cast<const char*>(e.value);
  return ShortStr(std::string_view(p, strnlen(p, ShortStr::kMax)));
}

void PutReal(const ZemArgEntry& e, double v) {
  if (e.value) std::memcpy(e.value, &v, sizeof v);
}

// Text slots on the stack hold at least 256 bytes.
void PutText(const ZemArgEntry& e, const ShortStr& text) {
  if (!e.value) return;
  char* p = static_cast<char*>(e.value);
  std::memcpy(p, text.data(), size_t(text.len()));
  p[text.len()] = 0;
}

// The value rounded to the nearest integer (ties to even) when it lies in
// [low, high]; false otherwise (NaN included).
bool RoundedIn(double value, int low, int high, int& out) {
  double r = std::nearbyint(value);
  if (!(r >= low && r <= high)) return false;
  out = int(r);
  return true;
}

RegFuncState& State() {
  return LanguageCtx().regFuncs;
}

void EndSearch(RegFuncState& s) {
  s.search = TDirSearch();
  s.searching = false;
}

// The directory part of a mask as written: up to its last separator.
ShortStr DirectoryPart(const ShortStr& mask) {
  int cut = 0;
  for (int i = 1; i <= mask.len(); ++i)
    if (mask.at(i) == '/' || mask.at(i) == '\\' || mask.at(i) == ':') cut = i;
  return ShortStr(mask.view().substr(0, size_t(cut)));
}

// Name, size, date, time and attribute text of an entry into five VAR slots.
void PutEntry(const ShortStr& name, const platform::DirListEntry& e, const ZemArgEntry* out) {
  PutText(out[0], name);
  PutReal(out[1], double(e.size));
  struct tm t {};
  time_t modified = e.modified;
  localtime_r(&modified, &t);
  TPackedDate packed = (t.tm_year + 1900) * 512 + (t.tm_mon + 1) * 32 + t.tm_mday;
  PutReal(out[2], double(PackedToDayNumber(packed)));
  PutReal(out[3], double(t.tm_hour * 60 + t.tm_min));
  ShortStr letters;
  const std::pair<uint32_t, char> kLetters[] = {{platform::kAttrArchive, 'A'},
                                                {platform::kAttrDirectory, 'D'},
                                                {platform::kAttrHidden, 'H'},
                                                {platform::kAttrReadOnly, 'R'}};
  for (const auto& [bit, letter] : kLetters)
    if (e.attributes & bit) letters += letter;
  PutText(out[4], letters);
}

// The next entry of the search into the VAR slots; the status 0 or the
// negated Windows status.
double NextEntry(RegFuncState& s, const ZemArgEntry* out) {
  ShortStr name;
  const platform::DirListEntry* e = NextDirSearchEntry(s.search, name);
  if (!e) return -double(s.search.nameMatched ? kNoMoreFiles : kFileNotFound);
  PutEntry(name, *e, out);
  return 0;
}

double FindFirstFile(const ZemArgEntry* block) {
  RegFuncState& s = State();
  EndSearch(s);
  ShortStr mask = TextOf(block[2]);
  // S is never set on an entry, so asking for it changes nothing.
  uint32_t attributes = DirSearchAttributes(TextOf(block[3])) & ~platform::kAttrSystem;
  int listed = StartDirSearch(s.search, mask, attributes);
  if (listed != 0) {
    EndSearch(s);
    return -double(listed);
  }
  double status = NextEntry(s, block + 4);
  if (status != 0) {
    EndSearch(s);
    return status;
  }
  s.searching = true;
  s.directory = DirectoryPart(mask);
  PutText(block[9], s.directory);
  return 0;
}

double FindNextFile(const ZemArgEntry* block) {
  RegFuncState& s = State();
  if (!s.searching) return -double(kInvalidHandle);
  s.search.nameMatched = true;  // the first call found an entry
  double status = NextEntry(s, block + 2);
  if (status == 0) PutText(block[7], ShortStr());
  return status;
}

double ImportOdbc(const ZemArgEntry* block, int16_t& outcome) {
  int h = 0;
  RoundedIn(RealOf(block[2]), -32768, 32767, h);
  int16_t map[1000];
  for (int i = 0; i < 1000; ++i) map[i] = int16_t(i + 1);
  outcome = ImportFromOdbc(h, TextOf(block[3]), TextOf(block[4]), TextOf(block[5]),
                           TextOf(block[6]), ShortStr(), map, 0, nullptr);
  return outcome < 0 ? -119 : -120;
}

int16_t SetNumberFormats(const ZemArgEntry* block) {
  int separator = 0, dateFormat = 0, timeFormat = 0;
  if (!RoundedIn(RealOf(block[3]), 0, 2, dateFormat) ||
      !RoundedIn(RealOf(block[4]), 0, 2, timeFormat))
    return -1;
  SetDateTimeFormats(dateFormat, timeFormat);
  if (!RoundedIn(RealOf(block[2]), 0, 2, separator)) return -1;
  SetDecimalChar(separator == 2 ? '.' : ',');
  return 0;
}

double CheckMemos(const ZemArgEntry* block) {
  int h = 0;
  if (!RoundedIn(RealOf(block[2]), 1, 255, h) || !Relation(h)) return 0;
  return CheckMemoFile(h);
}

}  // namespace

void InitRegFuncUnit(RegFuncState& s, ExtCallsState& calls) {
  s = RegFuncState();
  for (const RegisteredFunctionRow& row : kRegisteredFunctions)
    calls.registered->Declare(row.number, row.englishName, row.letters, row.mandatory, {});
}

int16_t CallRegisteredFunction(int32_t number, TStack& stack) {
  if (number < 1 || number > kRegisteredFunctionCount) return -128;
  const RegisteredFunctionRow& row = kRegisteredFunctions[number - 1];
  ZemArgEntry block[ZEM_ARG_BLOCK_ENTRIES];
  stack.GetUserStack(ShortStr(row.letters), block);

  double status = 0;
  int16_t outcome = 0;
  switch (number) {
    case 1:
      EndSearch(State());
      break;
    case 2:
      status = FindFirstFile(block);
      break;
    case 3:
      status = FindNextFile(block);
      break;
    case 4:
      status = ImportOdbc(block, outcome);
      break;
    case 5:  // the engine keeps no ODBC error information
      break;
    case 6:
      status = RealOf(block[2]) != 0 ? 1 : 0;
      break;
    case 7:
      outcome = SetNumberFormats(block);
      break;
    case 8:
      status = CheckMemos(block);
      // A check whose read lock gave way checked nothing: the lock error.
      if (status == -kNetLockingError) outcome = kNetLockingError;
      break;
  }
  if (block[0].type == 'R') PutReal(block[0], status);
  return outcome;
}

}  // namespace zem
