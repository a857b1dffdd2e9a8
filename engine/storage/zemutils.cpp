#include "engine/storage/zemutils.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/fileutil.h"
#include "engine/base/lowfiles.h"
#include "engine/base/ramtext.h"
#include "engine/base/uppercas.h"
#include "engine/base/wildcard.h"
#include "engine/storage/btrees.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/zemtable.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

constexpr std::string_view kUnit = "Zemutils";
constexpr int kMaxRamReplacement = 65534;

ZemutilsState& State() {
  return StorageCtx().zemutils;
}

ShortStr& ResultBuffer() {
  return StorageCtx().dynstr.result;
}

const ShortStr& SetResult(std::string_view text) {
  ResultBuffer().assign(text);
  return ResultBuffer();
}

// A procedure variable that the unit above has not installed is a fault of
// the engine's start-up, not of the caller.
template <typename Proc>
Proc Need(Proc p, std::string_view name) {
  if (!p) AssertionFailure(std::string(name) + " is not installed", kUnit);
  return p;
}

double ParseReal(std::string_view s) {
  double v = 0;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

bool IsBlankOrTab(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanksTabs(std::string_view s) {
  while (!s.empty() && IsBlankOrTab(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankOrTab(s.back())) s.remove_suffix(1);
  return s;
}

// Moves the holders of relation numbers inside the relation descriptors after
// relation h was closed and the later ones moved down.
void RenumberAfterClose(TableState& t, int h) {
  for (int k = 1; k <= t.count; ++k) {
    TZemTable& r = *t.relations[size_t(k)];
    if (r.parent == h)
      r.parent = 0;
    else if (r.parent > h)
      --r.parent;
    // An alias whose relation closed keeps its mark (linktree.h).
    if (r.aliasOf == h)
      r.aliasOf = kOrphanedAlias;
    else if (r.aliasOf > h && r.aliasOf != kOrphanedAlias)
      --r.aliasOf;
    // Links are resolved afresh from the names; stale bits must not survive.
    r.linkMask = 0;
  }
}

}  // namespace

bool TGermanExactCaseLess::operator()(const ShortStr& a, const ShortStr& b) const {
  return CompareStrGermanExactCase(a, b) < 0;
}

// ---- relations for the macro language ----

int OpenRelationInNextSlot(const ShortStr& fileName, const ShortStr& password, int32_t fileKey,
                           int16_t& error, int16_t rights) {
  TableState& t = StorageCtx().tables;
  const TZemutilsProcs& p = State().procs;
  error = 0;
  if (t.count >= kMaxRelations) {
    error = 94;
    return 0;
  }
  int h = t.count + 1;
  error = Need(p.OpenRelation, "OpenRelation")(h, rights, fileName, password, fileKey);
  if (error != 0) return 0;
  if (!t.relations[size_t(h)]) AssertionFailure("OpenRelation left the slot empty", kUnit);
  t.count = uint8_t(h);
  t.reentryGuard[size_t(h)] = 0;
  // The new relation's link fields are resolved before the tree is built, so
  // that the tree already follows them.
  Need(p.ResolveRelationLinks, "ResolveRelationLinks")(h);
  // The relation is open even when its tree gives way (error 110): the tree
  // then does not count as built, and the next read with links builds it
  // again and answers the error.
  if (!Need(p.SetPrimaryAndBuildLinks, "SetPrimaryAndBuildLinks")(h)) t.primary = uint8_t(h);
  return h;
}

void CloseRelationSlot(int8_t h, int16_t& error) {
  TableState& t = StorageCtx().tables;
  const TZemutilsProcs& p = State().procs;
  error = 0;
  if (h < 0) {
    if (p.WriteQueuedAppends && t.count > 0) error = p.WriteQueuedAppends(1, t.count);
    // An append the write lock kept back stays queued, every relation open.
    if (error == kNetLockingError) return;
    // Every relation is closed properly, from the last down, so that no file,
    // station registration or lock is left behind.
    while (t.count > 0) {
      int k = t.count;
      Need(p.CloseRelation, "CloseRelation")(k);
      t.relations[size_t(k)].reset();
      t.count = uint8_t(k - 1);
    }
    t.primary = 0;
    if (p.RelationSlotClosed) p.RelationSlotClosed(0);
    return;
  }
  if (h == 0 || h > t.count) {
    error = 88;
    return;
  }
  if (p.WriteQueuedAppends) error = p.WriteQueuedAppends(h, h);
  if (error == kNetLockingError) return;
  Need(p.CloseRelation, "CloseRelation")(h);
  for (int k = h; k < t.count; ++k) {
    t.relations[size_t(k)] = std::move(t.relations[size_t(k + 1)]);
    t.reentryGuard[size_t(k)] = t.reentryGuard[size_t(k + 1)];
  }
  t.relations[t.count].reset();
  t.reentryGuard[t.count] = 0;
  --t.count;
  // The current relation follows its move; when it was the one closed, or is
  // now above the count, relation 1 takes its place.
  int primary = t.primary;
  if (primary > h)
    --primary;
  else if (primary == h)
    primary = 1;
  if (primary > t.count) primary = 1;
  if (t.count == 0) primary = 0;
  t.primary = uint8_t(primary);
  RenumberAfterClose(t, h);
  if (p.RelationSlotClosed) p.RelationSlotClosed(h);
  if (t.count == 0) return;
  Need(p.ResolveRelationLinks, "ResolveRelationLinks")(1);
  // As after an open: a tree that gives way is built again by the next read.
  if (!Need(p.SetPrimaryAndBuildLinks, "SetPrimaryAndBuildLinks")(primary))
    t.primary = uint8_t(primary);
}

const ShortStr& MissingRightsLetters(int h) {
  ShortStr letters;
  if (const TZemTable* r = Relation(h)) {
    if (!(r->rights & kRightAppend)) letters += 'N';
    if (!(r->rights & kRightEdit)) letters += 'E';
    if (!(r->rights & kRightDelete)) letters += 'L';
    if (!(r->rights & kRightStructure)) letters += 'I';
  }
  return SetResult(letters.view());
}

void IncrementNumericField(int h, int n) {
  if (!Relation(h) || !IsValidFieldNo(h, n)) return;
  const TZemutilsProcs& p = State().procs;
  TFieldValue value;
  int kind = 0;
  Need(p.GetFieldNumeric, "GetFieldNumeric")(3, h, n, value, kind);
  if (kind != kKindNumber) return;
  value.number += 1;
  Need(p.SetFieldFromText, "SetFieldFromText")(h, n, value, 0);
}

bool FieldAcceptsValueKind(uint8_t fieldType, int valueKind) {
  if (fieldType == kFieldMemo || fieldType == kFieldAutoNumber) return false;
  if (valueKind != kKindString && valueKind != kKindNumber) return false;
  if (FieldValueKind(fieldType) == valueKind) return true;
  return (fieldType == kFieldLink || fieldType == kFieldNmLink) && valueKind == kKindString;
}

int FlushIndexesAndFiles(bool flag) {
  if (flag) {
    BtreeReleaseAllPages();
    // Pinned files keep their handles: closing them would drop their locks.
    FreePoolHandles(INT16_MAX);
  }
  return 1;
}

// ---- numbers as text ----

void FormatRealTrimmed(ShortStr& out, double value) {
  if (value == 0) value = 0;  // no "-0"
  if (!std::isfinite(value) || std::trunc(value) == value) {
    out.assign(FixedText(value, 0));
    return;
  }
  double whole = std::trunc(std::fabs(value));
  int digits = whole < 1 ? 1 : int(FixedText(whole, 0).size());
  std::string text(FixedText(value, std::max(0, 10 - digits)));
  if (text.find('.') != std::string::npos)
    while (!text.empty() && text.back() == '0') text.pop_back();
  out.assign(text);
}

void RoundRealText(double& value, int n) {
  if (n < 0) n = 0;
  ShortStr trimmed;
  FormatRealTrimmed(trimmed, value);
  std::string text(trimmed.view());
  size_t dot = text.find('.');
  if (dot == std::string::npos || text.size() - dot - 1 <= size_t(n)) return;
  // The decimal after the last one kept decides; a 5 becomes a 6 so that the
  // binary value read back cannot fall below the half.
  size_t decider = dot + 1 + size_t(n);
  if (text[decider] >= '5') text[decider] = '6';
  text.resize(decider + 1);
  std::string fixed = FixedText(ParseReal(text), n);
  SetResult(fixed);
  value = ParseReal(fixed);
}

void AddDecimalStrings(const ShortStr& a, ShortStr& b, ShortStr& sum) {
  constexpr int kWidth = 40;
  auto pad = [](ShortStr& s) {
    while (s.len() < kWidth) StrPrependChar(s, '0');
  };
  ShortStr x = a;
  pad(x);
  pad(b);
  // Longer texts take part with their last 40 characters.
  std::string_view xs = x.view().substr(size_t(x.len() - kWidth));
  std::string_view ys = b.view().substr(size_t(b.len() - kWidth));
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : 0; };
  std::string s(xs);
  int carry = 0;
  for (int i = kWidth - 1; i >= 0; --i) {
    if (s[size_t(i)] == '.') continue;
    int d = digit(xs[size_t(i)]) + digit(ys[size_t(i)]) + carry;
    s[size_t(i)] = char('0' + d % 10);
    carry = d / 10;
  }
  // Leading zeros go, but one stays before the point and a zero sum is "0".
  size_t first = 0;
  while (first + 1 < s.size() && s[first] == '0' && s[first + 1] != '.') ++first;
  sum.assign(std::string_view(s).substr(first));
}

// ---- text comparison ----

namespace {

// Match(i, j) of the common-character count. The result depends only on i and
// j, so every pair is computed once; the first matching pairs of both
// candidate searches come from tables of the next occurrence of each
// character. Such a table is asked only for characters of the other text, so
// only their rows are built, each in one pass along its text.
class CommonCharacterMatcher {
 public:
  CommonCharacterMatcher(std::string_view a, std::string_view b)
      : a_(a),
        b_(b),
        la_(int(a.size())),
        lb_(int(b.size())),
        memo_(size_t(la_ + 2) * size_t(lb_ + 2), -1) {
    BuildRows(a_, b_, rowInA_, nextInA_);
    BuildRows(b_, a_, rowInB_, nextInB_);
  }

  int Match(int i, int j) {
    if (i > la_ || j > lb_) return 0;
    size_t slot = size_t(i) * size_t(lb_ + 2) + size_t(j);
    if (memo_[slot] >= 0) return memo_[slot];
    int count = 0;
    while (i <= la_ && j <= lb_ && a_[size_t(i - 1)] == b_[size_t(j - 1)]) ++count, ++i, ++j;
    int c = 0, e = 0;
    if (i <= la_ && j <= lb_) {
      for (int k = i; k <= la_; ++k)
        if (int m = NextInB(uint8_t(a_[size_t(k - 1)]), j)) {
          c = Match(k, m);
          break;
        }
      for (int n = j; n <= lb_; ++n)
        if (int d = NextInA(uint8_t(b_[size_t(n - 1)]), i)) {
          e = Match(d, n);
          break;
        }
    }
    memo_[slot] = int16_t(count + std::max(c, e));
    return memo_[slot];
  }

 private:
  // For every character of asked: a row of text's length + 2 whose entry p
  // is the first position >= p in text holding that character (0 = none).
  static void BuildRows(std::string_view text, std::string_view asked,
                        std::array<uint16_t, 256>& rowOf, std::vector<uint8_t>& rows) {
    rowOf.fill(0);
    size_t width = text.size() + 2;
    uint16_t count = 0;
    for (char ch : asked)
      if (!rowOf[uint8_t(ch)]) rowOf[uint8_t(ch)] = ++count;
    rows.assign(size_t(count + 1) * width, 0);
    for (int c = 0; c < 256; ++c) {
      if (!rowOf[size_t(c)]) continue;
      uint8_t* row = rows.data() + size_t(rowOf[size_t(c)]) * width;
      for (int p = int(text.size()); p >= 1; --p)
        row[p] = uint8_t(text[size_t(p - 1)]) == c ? uint8_t(p) : row[p + 1];
    }
  }
  int NextInA(uint8_t c, int from) const {
    return nextInA_[size_t(rowInA_[c]) * size_t(la_ + 2) + size_t(from)];
  }
  int NextInB(uint8_t c, int from) const {
    return nextInB_[size_t(rowInB_[c]) * size_t(lb_ + 2) + size_t(from)];
  }

  std::string_view a_, b_;
  int la_, lb_;
  std::vector<int16_t> memo_;
  std::array<uint16_t, 256> rowInA_, rowInB_;  // 0: the character is not asked for
  std::vector<uint8_t> nextInA_, nextInB_;
};

char PhoneticDigit(uint8_t c) {
  switch (c) {
    case 'B':
    case 'F':
    case 'P':
    case 'V':
      return '1';
    case 'C':
    case 'G':
    case 'K':
    case 'Q':
    case 'S':
    case 'X':
    case 'Z':
      return '2';
    case 'D':
    case 'T':
      return '3';
    case 'L':
      return '4';
    case 'M':
    case 'N':
      return '5';
    case 'R':
      return '6';
    default:
      return 0;
  }
}

}  // namespace

int CommonCharacterCount(const ShortStr& a, const ShortStr& b) {
  CommonCharacterMatcher m(a.view(), b.view());
  return m.Match(1, 1);
}

double StringSimilarity(const ShortStr& a, const ShortStr& b) {
  if (a.empty() || b.empty()) return 1.0;
  return 2.0 * CommonCharacterCount(a, b) / double(a.len() + b.len());
}

const ShortStr& PhoneticCode(const ShortStr& text) {
  ShortStr code;
  if (!text.empty()) {
    code += char(UpperCharGerman(text.at(1)));
    char previous = 0;
    for (int i = 2; i <= text.len() && code.len() < 4; ++i) {
      char d = PhoneticDigit(UpperCharGerman(text.at(i)));
      if (d != 0 && d != previous) code += d;
      previous = d;
    }
  }
  return SetResult(code.view());
}

bool SoundsAlike(const ShortStr& a, const ShortStr& b) {
  ShortStr codeA = PhoneticCode(a);
  return codeA == PhoneticCode(b);
}

bool LinesMatchWildcard(const TLineNode* lines, const ShortStr& pattern) {
  for (const TLineNode* n = lines; n; n = n->next)
    if (WildcardMatch(ShortStr(LineNodeText(n)), pattern)) return true;
  return false;
}

// ---- parameter files ----

namespace {

// Lines of a text file: CR LF, LF or a lone CR end a line; each is cut to 255
// characters. False when the file cannot be read.
bool ReadTextFileLines(const ShortStr& name, std::vector<std::string>& lines) {
  platform::OsFiles& os = platform::Os();
  const int fd = os.Open(platform::NativeFileName(name.view()), O_RDONLY, 0);
  if (fd < 0) return false;
  std::string all;
  char block[4096];
  for (;;) {
    const ssize_t got = platform::PreadFull(fd, block, sizeof block, off_t(all.size()));
    if (got > 0) all.append(block, size_t(got));
    if (got < ssize_t(sizeof block)) {
      os.Close(fd);
      if (got < 0) return false;
      break;
    }
  }
  std::string line;
  for (size_t i = 0; i < all.size(); ++i) {
    char c = all[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
      lines.push_back(line.substr(0, ShortStr::kMax));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line.substr(0, ShortStr::kMax));
  return true;
}

}  // namespace

void ParseParameterFile(const ShortStr& fileName) {
  ZemutilsState& s = State();
  s.parameters.clear();
  std::vector<std::string> lines;
  if (IsRamTextName(fileName)) {
    RamTextReset();
    while (!RamTextEof()) {
      ShortStr line;
      RamTextReadLine(line, 255);
      lines.push_back(line.str());
    }
  } else if (!ReadTextFileLines(fileName, lines)) {
    return;
  }
  std::string section;
  bool haveSection = false;
  for (const std::string& raw : lines) {
    std::string_view line = TrimBlanksTabs(raw);
    if (line.empty()) continue;
    if (line.front() == '[') {
      section = std::string(line.substr(1, line.size() >= 2 ? line.size() - 2 : 0));
      haveSection = true;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(TrimBlanksTabs(line.substr(0, eq)));
    if (haveSection) key = section + "." + key;
    s.parameters[ShortStr(key)] = ShortStr(TrimBlanksTabs(line.substr(eq + 1)));
  }
}

const ShortStr& LookupParameterFile(const ShortStr& fileName, const ShortStr& key) {
  ZemutilsState& s = State();
  if (CompareStrGerman(fileName, s.parameterFileName) != 0) {
    ParseParameterFile(fileName);
    s.parameterFileName.assign(fileName.view().substr(0, 64));
  }
  auto it = s.parameters.find(key);
  return SetResult(it == s.parameters.end() ? std::string_view() : it->second.view());
}

// ---- directory listing ----

namespace {

bool NameMatchesMask(const ShortStr& name, const ShortStr& pattern) {
  if (WildcardMatch(name, pattern)) return true;
  // As on Windows, "*.*" and "name.*" also take names without an extension.
  std::string_view p = pattern.view();
  if (p.size() >= 2 && p.substr(p.size() - 2) == ".*" &&
      name.view().find('.') == std::string_view::npos)
    return WildcardMatch(name, ShortStr(p.substr(0, p.size() - 2)));
  return false;
}

void PutAt(ShortStr& line, int pos, std::string_view text) {
  for (size_t i = 0; i < text.size() && pos + int(i) <= ShortStr::kMax; ++i)
    line.at(pos + int(i)) = uint8_t(text[i]);
}

ShortStr FormatDirLine(const ShortStr& name, const platform::DirListEntry& e,
                       const ShortStr& directory) {
  ShortStr line(std::string(ShortStr::kMax, ' '));
  PutAt(line, 1, name.view());
  std::string size = std::to_string(e.size);
  if (size.size() < 10) size.insert(0, 10 - size.size(), ' ');
  PutAt(line, 15, size);
  struct tm t {};
  time_t modified = e.modified;
  localtime_r(&modified, &t);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d.%02d.%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  PutAt(line, 27, stamp);
  const std::pair<uint32_t, char> letters[] = {
      {platform::kAttrReadOnly, 'R'},  {platform::kAttrHidden, 'H'},
      {platform::kAttrSystem, 'S'},    {kAttrVolume, 'V'},
      {platform::kAttrDirectory, 'D'}, {platform::kAttrArchive, 'A'}};
  for (int i = 0; i < 6; ++i)
    if (e.attributes & letters[i].first) line.at(46 + i) = uint8_t(letters[i].second);
  line.setLen(53);
  line += directory;
  return line;
}

}  // namespace

uint32_t DirSearchAttributes(const ShortStr& letters) {
  ShortStr upper = letters;
  UpperStrGerman(upper);
  uint32_t attributes = 0;
  for (int i = 1; i <= upper.len(); ++i) switch (upper.at(i)) {
      case 'A':
        attributes |= platform::kAttrArchive;
        break;
      case 'D':
        attributes |= platform::kAttrDirectory;
        break;
      case 'H':
        attributes |= platform::kAttrHidden;
        break;
      case 'R':
        attributes |= platform::kAttrReadOnly;
        break;
      case 'S':
        attributes |= platform::kAttrSystem;
        break;
      case 'V':
        attributes |= kAttrVolume;
        break;
      default:
        break;
    }
  return attributes;
}

int StartDirSearch(TDirSearch& search, const ShortStr& mask, uint32_t attributes) {
  ShortStr full;
  ExpandFileNameStr(mask, full);
  int cut = 0;
  for (int i = 1; i <= full.len(); ++i)
    if (full.at(i) == '/' || full.at(i) == '\\') cut = i;
  search.directory.assign(full.view().substr(0, size_t(cut)));
  search.pattern.assign(full.view().substr(size_t(cut)));
  search.attributes = attributes;
  search.next = 0;
  search.nameMatched = false;
  search.listStatus =
      platform::ListDirectory(platform::NativeFileName(search.directory.view()), search.entries);
  return search.listStatus;
}

const platform::DirListEntry* NextDirSearchEntry(TDirSearch& search, ShortStr& name) {
  constexpr uint32_t kSpecial =
      platform::kAttrHidden | platform::kAttrSystem | kAttrVolume | platform::kAttrDirectory;
  uint32_t excluded = ~search.attributes & kSpecial;
  while (search.next < search.entries.size()) {
    const platform::DirListEntry& e = search.entries[search.next++];
    name.assign(platform::Utf8ToCp1252(e.name));
    if (!NameMatchesMask(name, search.pattern)) continue;
    search.nameMatched = true;
    if (e.attributes & excluded) continue;
    return &e;
  }
  return nullptr;
}

namespace {

// The next entry of the search as a line (FormatDirEntry).
const ShortStr& NextDirEntryLine(int16_t& status) {
  TDirSearch& s = State().search;
  if (s.listStatus != 0) {
    status = 2;
    return ResultBuffer();
  }
  status = 0;
  ShortStr name;
  if (const platform::DirListEntry* e = NextDirSearchEntry(s, name))
    return SetResult(FormatDirLine(name, *e, s.directory).view());
  return SetResult({});
}

}  // namespace

const ShortStr& FindFirstDirEntry(const ShortStr& mask, const ShortStr& letters, int16_t& status) {
  TDirSearch& s = State().search;
  status = 0;
  ShortStr upper = letters;
  UpperStrGerman(upper);
  if (upper == "X") {
    ShortStr full;
    ExpandFileNameStr(mask, full);
    s.entries.clear();
    s.next = 0;
    s.listStatus = 0;
    return SetResult(full.view());
  }
  int listed = StartDirSearch(s, mask, DirSearchAttributes(letters));
  // A directory that does not exist holds no entries; any other failure is an
  // I/O error of the search.
  if (listed == 2 || listed == 3) s.listStatus = 0;
  return NextDirEntryLine(status);
}

const ShortStr& FindNextDirEntry(int16_t& status) {
  return NextDirEntryLine(status);
}

// ---- RAM-text placeholders ----

namespace {

std::string HtmlForm(std::string_view text) {
  auto entity = Need(State().procs.CharToHtmlEntity, "CharToHtmlEntity");
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += entity(uint8_t(c)).view();
    if (out.size() > size_t(kMaxRamReplacement)) break;  // too long anyway
  }
  return out;
}

}  // namespace

int ReplaceInRamText(const ShortStr& placeholder, std::string_view text, bool html) {
  std::string replacement = html ? HtmlForm(text) : std::string(text);
  if (replacement.size() > size_t(kMaxRamReplacement)) return 0;
  return RamTextReplaceFirst(placeholder, replacement.c_str());
}

int JoinLinesForRamText(const TLineNode* lines, std::string& out, bool escape) {
  out.clear();
  for (const TLineNode* n = lines; n; n = n->next) {
    out += LineNodeText(n);
    if (n->endKind == kLineEndHard)
      out += "\r\n";
    else if (n->endKind == kLineEndWrapped)
      out += ' ';
    if (out.size() > size_t(kMaxRamReplacement)) break;
  }
  if (escape) out = HtmlForm(out);
  if (out.size() > size_t(kMaxRamReplacement)) {
    out.clear();
    return -1;
  }
  return int(out.size()) + 1;
}

int ReplaceInRamTextByField(int h, int n, const ShortStr& placeholder, bool html) {
  TZemTable* t = Relation(h);
  if (!t) return -2;
  if (n < 1 || n > t->fieldCount || n > int(t->fields.size())) return -3;
  std::vector<uint8_t> scratch;
  const uint8_t* record = t->recordBuffer.data();
  if (int(t->recordBuffer.size()) < t->recordLength) {
    scratch.assign(size_t(std::max<int>(t->recordLength, 0)), 0);
    record = scratch.data();
  }
  std::string text;
  if (t->Field(n).TypeCode() == kFieldMemo) {
    TFieldValue value;
    GetFieldTyped(n, record, t->Fields(), t->version, value);
    TLineNode* lines = nullptr;
    if (value.block > 0 && !ReadMemo(h, value.block, lines) && MemoStatus() == kNetLockingError) {
      // The placeholder is not replaced by an empty text.
      FreeLineList(lines);
      return -kNetLockingError;
    }
    int joined = JoinLinesForRamText(lines, text, false);
    FreeLineList(lines);
    if (joined < 0) return 0;
  } else {
    text = FormatFieldValue(*t, n, record, t->Fields()).str();
  }
  return ReplaceInRamText(placeholder, text, html);
}

// ---- declarations and names ----

int ParseVarTypeSuffix(const ShortStr& text, int& pos) {
  SkipBlanks(text, pos);
  if (pos > text.len() || text.at(pos) != ':') return kVarTypeNone;
  ++pos;
  ShortStr word;
  ScanNameOrQuoted(text, pos, word);
  struct {
    const char* name;
    int code;
  } const kTypes[] = {{"REAL", kVarTypeReal},      {"NUMBER", kVarTypeReal},
                      {"STRING", kVarTypeString},  {"OBJECT", kVarTypeObject},
                      {"TBITS", kVarTypeBits},     {"MARKS", kVarTypeMarks},
                      {"INTEGER", kVarTypeInteger}};
  for (const auto& t : kTypes)
    if (CompareStrGerman(word, ShortStr(t.name)) == 0) return t.code;
  return kVarTypeUnknown;
}

void ScanPathToken(const ShortStr& text, int& pos, ShortStr& token) {
  SkipBlanks(text, pos);
  token.clear();
  // "/" as well: native paths on this system use it.
  while (pos <= text.len()) {
    uint8_t c = text.at(pos);
    if (!IsFileNameChar(c) && c != ':' && c != '\\' && c != '/') break;
    token += char(c);
    ++pos;
  }
}

}  // namespace zem
