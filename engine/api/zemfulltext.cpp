// Full-text exports: building a full-text index from a host's description,
// marking a cursor's records by a full-text query, the names of the word
// relations a relation reaches, and changing one entry of a link relation.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/api_context.h"
#include "engine/api/cursors.h"
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/language/tokenizer.h"
#include "engine/storage/fulltext.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/zemtable.h"
#include "zemcore.h"

namespace zem {

namespace {

// Lets a host build and query a full-text index and edit the link entries beneath it, by turning
// its names and handles into calls on the storage engine. Names are resolved first, to relations
// that are already open and to field numbers, and a word relation or link table that cannot be
// found ends the call before anything is built or marked. The build compiles its field list to
// token code, while a query leaves its marks on the cursor. Engine errors go back to the host as
// negative numbers, so zero or a count means the call ran through.
constexpr int16_t kBadRelation = -17;
constexpr int16_t kBadLinkField = -10;
constexpr int16_t kNoCompile = -7;
constexpr int16_t kEntryNotFound = -11;
constexpr int16_t kErrFullTextQuery = 128;
constexpr size_t kMaxFieldName = 40;

// A null pointer reads as an empty text, and no more than 255 bytes are looked at.
ShortStr TextIn(const char* text) {
  if (!text) return ShortStr();
  return ShortStr(std::string_view(text, strnlen(text, 255)));
}

// The names of a list "name\0name\0\0" (each cut to limit characters).
std::vector<ShortStr> NameList(const char* list, size_t limit, size_t most) {
  std::vector<ShortStr> names;
  if (!list) return names;
  while (*list && names.size() < most) {
    size_t n = strnlen(list, 255);
    names.emplace_back(std::string_view(list, std::min(n, limit)));
    // The step uses the uncut length, so a shortened name is still passed whole: with a limit of
    // 40, a name of 50 characters keeps 40 and the list moves on by 51.
    list += n + 1;
  }
  return names;
}

// Names each followed by a zero byte, then an empty name, as far as whole
// names fit into maxLen bytes.
void CopyNameList(const std::vector<ShortStr>& names, char* dest, int32_t maxLen) {
  if (!dest || maxLen <= 0) return;
  size_t at = 0, room = size_t(maxLen);
  for (const ShortStr& n : names) {
    // The 2 covers this name's zero byte and the one that ends the list. "AB" and "CD" need 7
    // bytes; with maxLen 6 the second gives 3 + 2 + 2 = 7, so the list ends after "AB".
    if (at + size_t(n.len()) + 2 > room) break;
    std::memcpy(dest + at, n.data(), size_t(n.len()));
    at += size_t(n.len());
    dest[at++] = 0;
  }
  dest[at] = 0;
}

// A field's name without what the descriptor keeps behind it (":" and the
// link data, or "(" and the target).
ShortStr FieldNameOnly(const ShortStr& stored) {
  std::string_view v = stored.view();
  // A mark that is absent gives npos, the largest value, so the minimum picks the nearer mark or
  // keeps the whole name: "CITY(TOWNS)" becomes "CITY".
  return ShortStr(v.substr(0, std::min(v.find(':'), v.find('('))));
}

int OpenRelationNamed(const char* name) {
  ShortStr n = TextIn(name);
  return n.empty() ? 0 : FindOpenRelationByFile(n);
}

// The relation is current for the tokenizer while a field list compiles.
class CurrentRelation {
 public:
  explicit CurrentRelation(int h) : saved_(Ctx().tokenizer.currentRelation) {
    Ctx().tokenizer.currentRelation = h;
  }
  // Also runs when a failed compile returns early, so the tokenizer gets its previous relation
  // back either way.
  ~CurrentRelation() { Ctx().tokenizer.currentRelation = saved_; }
  CurrentRelation(const CurrentRelation&) = delete;
  CurrentRelation& operator=(const CurrentRelation&) = delete;

 private:
  int saved_;
};

}  // namespace

}  // namespace zem

extern "C" ZEM_EXPORT int16_t ZemRltnCreateFullTextIndex(ZemRelationHandle h,
                                                         ZemFullTextIndexSpec* desc,
                                                         ZemProgressProc progress) {
  using namespace zem;
  return RunExport([&]() -> int16_t {
    if (!IsValidRelation(h) || !desc) return kBadRelation;
    const int w = OpenRelationNamed(desc->wordRelation);
    if (w == 0) return kBadRelation;
    const int link = FindFieldByName(h, TextIn(desc->linkField));
    // The link field has to lead to the very word relation the host named, otherwise the words
    // would belong to another index.
    if (link < 1 || FieldTypeOf(h, link) != kFieldNmLink || ResolvedLinkTarget(h, link) != w)
      return kBadLinkField;
    const int r = ResolvedLinkTable(h, link);
    if (r == 0 || !Relation(r)) return kBadRelation;
    // The field names as one list, compiled on the relation.
    std::string joined;
    for (const ShortStr& name : NameList(desc->fieldNames, kMaxFieldName, 255)) {
      if (!joined.empty()) joined += ',';
      joined += name.view();
    }
    // A list that is too long is refused, since cutting it would drop fields or split a name.
    if (joined.size() > ShortStr::kMax) return kNoCompile;
    ShortStr code;
    TRelationMask mask = 0;
    int stop = 0;
    {
      CurrentRelation current(h);
      if (TokenizeText(ShortStr(joined), code, stop, mask) != 0) return kNoCompile;
    }
    // The mask has one bit for each relation the fields name, and only h's own may be set. With h
    // = 3 the allowed bit is 8; a mask of 40 leaves 32 and is refused.
    if ((mask & ~(TRelationMask(1) << h)) != 0) return kBadLinkField;
    uint16_t options = 0;
    if (desc->continueBuild) options |= kFullTextContinue;
    if (!desc->newWordsAllowed) options |= kFullTextNoNewWords;
    if (desc->html) options |= kFullTextHtml;
    if (desc->noRecordScan) options |= kFullTextNoRecordScan;
    if (desc->indexOnly) options |= kFullTextIndexOnly;
    // The builder takes the value field as the ordinal of a visible field.
    int valueField = 0;
    if (desc->valueField && *desc->valueField) {
      int n = FindFieldByName(h, TextIn(desc->valueField));
      // Hidden fields are not counted: if field 2 is hidden, field 3 is passed as 2. An unknown or
      // hidden name leaves 0.
      if (n > 0 && IsVisibleFieldDesc(Relation(h)->Field(n))) valueField = CountVisibleFields(h, n);
    }
    int32_t result = BuildFullTextIndex(h, code, r, progress, ShortStr(), desc->flushLimit, options,
                                        TextIn(desc->stopWordFile), desc->maxOccurrences,
                                        valueField, TextIn(desc->wordChars), w);
    // Written even when the build failed, so this field then carries the builder's negative
    // result. The earlier returns leave the three counts as the host set them.
    desc->occurrences = result;
    desc->recordCount = Relation(h)->recordCount;
    desc->wordCount = Relation(w)->recordCount;
    // A lock or region that gave way: the build is not done.
    return result == -kNetLockingError ? int16_t(-kNetLockingError) : int16_t(0);
  });
}

extern "C" ZEM_EXPORT int32_t ZemTableMarkFullText(ZemTableHandle cursor,
                                                   const ZemFullTextQuery* query) {
  using namespace zem;
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int32_t {
    if (!query) return kBadRelation;
    const int w = OpenRelationNamed(query->wordRelation);
    if (w == 0) return kBadRelation;
    std::array<int, kMaxFullTextLinkTables> links{};
    // The cap on the number of names keeps the index into links within the array; places without a
    // name stay 0.
    auto names = NameList(query->linkTables, 255, kMaxFullTextLinkTables);
    for (size_t i = 0; i < names.size(); ++i) {
      links[i] = FindOpenRelationByFile(names[i]);
      if (links[i] == 0) return kBadRelation;
    }
    const ShortStr text = TextIn(query->query);
    int16_t result = MarkByFullText(c.relation, w, text, query->valueFilter, links,
                                    TextIn(query->operators), TextIn(query->wordChars));
    TZemTable& t = *Relation(c.relation);
    if (result != 0) {
      // Whatever the marking returned, the host gets -7 and the details are reported as error 128
      // with the query text.
      ReportEngineError(kErrFullTextQuery);
      SetExpressionError(kErrFullTextQuery, 0, text, true);
      return kNoCompile;
    }
    // The marks are made on the relation, so the cursor has to take its own copy before its count
    // can be answered.
    MarkListCopy(t.marks, c.marks);
    return c.marks.count;
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnFullTextIndexGetIndexNames(ZemRelationHandle h, char* dest,
                                                                int32_t maxLen) {
  using namespace zem;
  return RunExport([&]() -> int16_t {
    // Emptied before the handle is checked, so a bad handle leaves an empty list and not old
    // bytes.
    CopyNameList({}, dest, maxLen);
    if (!IsValidRelation(h)) return kBadRelation;
    TZemTable& t = *Relation(h);
    std::vector<ShortStr> names;
    for (int n = 1; n <= t.fieldCount; ++n) {
      if (t.Field(n).TypeCode() != kFieldNmLink) continue;
      TZemTable* target = Relation(ResolvedLinkTarget(h, n));
      if (!target) continue;
      ShortStr name = target->fileName;
      // Drops the last four characters of the file name, so "WORDS.XYZ" gives "WORDS"; the maximum
      // keeps a shorter name from getting a negative length.
      name.setLen(std::max(name.len() - 4, 0));
      names.push_back(name);
    }
    CopyNameList(names, dest, maxLen);
    return 0;
  });
}

// The reverse of the previous export: given the word relation, it lists the fields of h that link
// to it.
extern "C" ZEM_EXPORT int16_t ZemRltnFullTextIndexGetRelationNames(ZemRelationHandle h,
                                                                   ZemRelationHandle indexRelation,
                                                                   char* dest, int32_t maxLen) {
  using namespace zem;
  return RunExport([&]() -> int16_t {
    CopyNameList({}, dest, maxLen);
    if (!IsValidRelation(h) || !IsValidRelation(indexRelation)) return kBadRelation;
    TZemTable& t = *Relation(h);
    std::vector<ShortStr> names;
    for (int n = 1; n <= t.fieldCount; ++n)
      if (t.Field(n).TypeCode() == kFieldNmLink && ResolvedLinkTarget(h, n) == indexRelation)
        names.push_back(FieldNameOnly(t.Field(n).Name()));
    CopyNameList(names, dest, maxLen);
    return 0;
  });
}

// The signs of oldTo and newTo choose the action for one "from": (5, 0, 9) appends the pair 5 and
// 9, (5, 9, 0) deletes it, and (5, 9, 12) rewrites its second field to 12.
extern "C" ZEM_EXPORT int16_t ZemTableChangeRelEntry(ZemTableHandle cursor, int32_t from,
                                                     int32_t oldTo, int32_t newTo) {
  using namespace zem;
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    if (oldTo == newTo && newTo > 0) return 0;
    const int h = c.relation;
    TZemTable& t = *Relation(h);
    if (t.fieldCount < 2) return kBadRelation;
    const int toOffset = FieldOffset(t.Fields(), 2);
    const int fromOffset = FieldOffset(t.Fields(), 1);
    PushRelationState(h);
    // Restores the relation's state on every return below, as the work moves its current record
    // and overwrites its buffer and key area.
    struct Pop {
      int h;
      ~Pop() { PopRelationState(h); }
    } pop{h};
    if (oldTo <= 0) {
      ClearRecordBuffer(h);
      StoreU32(t.recordBuffer.data() + fromOffset, uint32_t(from));
      StoreU32(t.recordBuffer.data() + toOffset, uint32_t(newTo));
      return int16_t(-AppendRelationRecord(h, true, cursor));
    }
    // The entries of "from" in the first index.
    const int slot = FirstIndexSlot(h);
    // Bytes 0 to 3 of the key area receive the record number and bytes 4 to 7 hold "from". Zeroing
    // it first keeps the remains of an earlier seek out of the key.
    t.keyArea.fill(0);
    StoreU32(t.keyArea.data() + 4, uint32_t(from));
    uint8_t r = IndexSeekKey(h, slot);
    for (; r == 0; r = IndexStepNext(h, slot)) {
      // The index runs on into the next "from" value, so the walk has to stop itself. A user break
      // leaves the same way and ends as entry not found.
      if (LoadI32(t.keyArea.data() + 4) != from || UserBreakRequested()) break;
      const int32_t n = LoadI32(t.keyArea.data());
      t.currentRecord = n;
      const int16_t read = ReadRelationRecord(h, n);
      if (read == kNetLockingError) return int16_t(-kNetLockingError);
      // Only a lock failure ends the search; a record that cannot be read for another reason is
      // passed over.
      if (read != 0) continue;
      if (LoadI32(t.recordBuffer.data() + toOffset) != oldTo) continue;
      if (newTo <= 0) return int16_t(-DeleteRelationRecord(h, true, true, cursor));
      // Copied before the new value is stored, because the update is given the old image beside
      // the changed buffer.
      std::vector<uint8_t> old(t.recordBuffer);
      StoreU32(t.recordBuffer.data() + toOffset, uint32_t(newTo));
      bool keysChanged = false;
      return int16_t(-UpdateRelationRecord(h, old.data(), keysChanged, cursor, true, true, false));
    }
    // A step whose lock gave way is no missing entry.
    if (r == 2 && Ctx().indexes.opStatus == kNetLockingError) return int16_t(-kNetLockingError);
    return kEntryNotFound;
  });
}
