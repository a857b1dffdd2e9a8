/*
 * Builds a tree over the open relations, rooted at the primary, in which each linked relation gets
 * a parent, an index and a key description taken from the parent's record. BuildLinkTree drives
 * it: static links come first, then the L and n:m fields depth first, then links that point
 * backwards. Relations move from the unreached to the reached mask as they are linked, so the
 * first link to claim one wins. All of it works on the LinkTreeState of the current storage
 * context. The same state holds the static links and the masks that relation sets, aliases and
 * closed relations have to keep in step with the handles.
 */
#include "engine/storage/linktree.h"

#include <cstring>

#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/fileutil.h"
#include "engine/base/uppercas.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/zem01.h"

namespace zem {

namespace {

LinkTreeState& St() {
  return StorageCtx().linkTree;
}

// Handle h owns bit h. Handles start at 1, so bit 0 stands for no relation.
TRelationMask Bit(int h) {
  return TRelationMask(1) << h;
}

// The range test comes before the shift, so a handle of 0, meaning nothing was resolved, simply
// answers false.
bool Has(TRelationMask m, int h) {
  return h >= 1 && h <= kMaxRelations && (m & Bit(h)) != 0;
}

int Count() {
  return StorageCtx().tables.count;
}

bool IsL(const TFieldDescriptor& f) {
  return f.displayByte != 0 && f.TypeCode() == kFieldLink;
}

bool IsR(const TFieldDescriptor& f) {
  return f.displayByte == 0 && f.TypeCode() == kFieldNmLink;
}

// The linked mask is also where the tokenizer looks up unqualified field
// names.
void PublishLinked(TRelationMask mask) {
  LinkTreeState& s = St();
  // The mask is stored before the hook runs, so a reader called from the hook already sees the new
  // value. The hook stays null until it is installed.
  s.linkedMask = mask;
  if (s.linkedMaskChanged) s.linkedMaskChanged(mask);
}

// Makes parent the parent of child. The keyField is a field number of the parent, not of the
// child: its 4-byte value in the parent's record is what gets looked up in the child through
// index. Moving the child's bit from unreached to reached keeps a later link from claiming it
// again.
void Link(int child, int parent, int index, int keyField) {
  LinkTreeState& s = St();
  TZemTable& c = *Relation(child);
  c.parent = uint8_t(parent);
  c.linkIndex = uint8_t(index);
  c.linkKeyDescription.fill(0);
  SetKeyPart(c.linkKeyDescription.data(), 1, {uint16_t(keyField), 4, kFieldLink});
  s.unreached &= ~Bit(child);
  s.reached |= Bit(child);
}

void RFieldStep(int a);
void LFieldStep(int a);

// Goes on from the relations just linked, the last one first (depth first).
void FollowPushed(std::vector<int>& pushed) {
  // The recursion ends because a step only goes on from relations it has just taken out of the
  // unreached mask.
  while (!pushed.empty()) {
    int r = pushed.back();
    pushed.pop_back();
    RFieldStep(r);
    LFieldStep(r);
  }
}

// Links the targets of a's L fields, then goes on from each of them (the
// last linked first).
void LFieldStep(int a) {
  LinkTreeState& s = St();
  TZemTable* t = Relation(a);
  if (!t || !t->hasLinks || s.unreached == 0) return;
  // All direct targets are linked before any of them is followed. If relation 1 has L fields to 2
  // and 3, and 2 has one to 3, then 3 becomes a child of 1, not of 2.
  std::vector<int> pushed;
  for (int n = 1; n <= t->fieldCount; ++n) {
    if (!IsL(t->Field(n))) continue;
    int target = ResolvedLinkTarget(a, n);
    if (!Has(s.unreached, target)) continue;
    Link(target, a, 0, n);
    pushed.push_back(target);
  }
  FollowPushed(pushed);
}

// Links, for each n:m field of a, the link table to a and the target to the
// link table.
void RFieldStep(int a) {
  LinkTreeState& s = St();
  TZemTable* t = Relation(a);
  if (!t || !t->hasLinks || s.unreached == 0) return;
  std::vector<int> pushed;
  for (int n = 1; n <= t->fieldCount; ++n) {
    const TFieldDescriptor& f = t->Field(n);
    if (!IsR(f)) continue;
    int y = ResolvedLinkTable(a, n);
    int x = ResolvedLinkTarget(a, n);
    // Both tables must still be free, as a half-made pair would leave the target without its way
    // through the link table. With x equal to y the link table would become its own parent.
    if (y == 0 || x == 0 || x == y || !Has(s.unreached, y) || !Has(s.unreached, x)) continue;
    // k is the side of the link table that holds a's number, and 3 - k the side that leads to the
    // target. For k = 1 the link table is read through its index 1 with a's auto number, and its
    // field 2 finds the target; for k = 2 it is index 2 and field 1.
    int k = f.name[38] == 2 ? 2 : 1;
    Link(x, y, 0, 3 - k);
    Link(y, a, k, t->autoNumberField);
    // The link table itself is not pushed, so its own link fields are not followed from here.
    pushed.push_back(x);
  }
  FollowPushed(pushed);
}

// Relations that point at the primary (restricted) or at any reached
// relation through an L field with an index of their own.
void ReverseLinkPhase(bool restricted) {
  LinkTreeState& s = St();
  int primary = StorageCtx().tables.primary;
  bool linked = true;
  // Passes repeat until one links nothing, because a relation may point at one with a higher
  // handle that is linked later in the same pass. Say 4 is reached, 3 points at 4 and 2 points at
  // 3: the first pass skips 2 and links 3, the second links 2.
  while (linked && s.unreached != 0) {
    linked = false;
    for (int i = 1; i <= Count() && s.unreached != 0; ++i) {
      TZemTable* t = Relation(i);
      if (!Has(s.unreached, i) || !t->hasLinks || t->aliasOf != 0) continue;
      // The parent test ends the field loop as soon as relation i has been linked, so the first
      // usable field decides.
      for (int n = 1; n <= t->fieldCount && t->parent == 0; ++n) {
        const TFieldDescriptor& f = t->Field(n);
        // A link field that may be null does not serve as a backward link.
        if (!IsL(f) || (f.typeByte & kFlagNullable)) continue;
        int target = ResolvedLinkTarget(i, n);
        if (target == 0 || (restricted ? target != primary : !Has(s.reached, target))) continue;
        int k = ResolvedLinkIndex(i, n);
        if (k == 0) continue;
        Link(i, target, k, Relation(target)->autoNumberField);
        linked = true;
        RFieldStep(i);
        LFieldStep(i);
      }
    }
  }
}

// What one try of a static link came to.
enum class StaticTry { kNotYet, kUsed, kGaveWay };

// One try of a static link: child side c, parent side p. A child without an
// index for its key (none to be made: more than 1000 records) uses the link
// up and links nothing; an index whose making or opening cannot have its lock
// (error 110, reported by the lock) gives way.
StaticTry TryStaticLink(int child, const uint8_t* childKey, int parent, const uint8_t* parentKey) {
  LinkTreeState& s = St();
  // With nothing left to reach, the entry counts as used, which lets the phase switch it off.
  if (s.unreached == 0) return StaticTry::kUsed;
  if (!Has(s.unreached, child) || !Has(s.reached, parent)) return StaticTry::kNotYet;
  int index = FindOrCreateIndexForKey(child, childKey, false, true);
  // This test has to stand before the general one for negative answers, or a refused lock would
  // pass as a child without an index.
  if (index == -kNetLockingError) return StaticTry::kGaveWay;
  if (index < 0) return StaticTry::kUsed;
  TZemTable& c = *Relation(child);
  c.parent = uint8_t(parent);
  c.linkIndex = uint8_t(index);
  // The child's key chose the index; the parent's key is stored, because the value to look up is
  // built from the parent's record.
  std::memcpy(c.linkKeyDescription.data(), parentKey, kKeyDescriptionSize);
  s.unreached &= ~Bit(child);
  s.reached |= Bit(child);
  return StaticTry::kUsed;
}

// False when a static link's index gave way (status 110).
bool StaticLinkPhase() {
  LinkTreeState& s = St();
  for (int pass = 1; pass <= Count(); ++pass) {
    bool used = false;
    // The list is walked from its end, so entries added later, temporary ones included, claim a
    // relation before older ones do.
    for (int e = int(s.links.size()) - 1; e >= 0; --e) {
      TStaticLink& l = *s.links[size_t(e)];
      // An entry that names a held-back relation stays active, so that a later run of the phase
      // can still use it.
      if (!l.active || Has(s.heldBack, l.left) || Has(s.heldBack, l.right)) continue;
      // Either side can be the child. The left one is tried first, and the right one only if the
      // left is not free or its parent is not reached yet.
      StaticTry tried = TryStaticLink(l.left, l.leftKey.data(), l.right, l.rightKey.data());
      if (tried == StaticTry::kNotYet)
        tried = TryStaticLink(l.right, l.rightKey.data(), l.left, l.leftKey.data());
      if (tried == StaticTry::kGaveWay) {
        s.status = kNetLockingError;
        return false;
      }
      if (tried == StaticTry::kUsed) {
        l.active = 0;
        used = true;
      }
    }
    // Another pass makes sense only after an entry was used, since that may have reached the
    // parent another entry waits for.
    if (!used) break;
  }
  return true;
}

// One side of a static link text into relation and key description.
int16_t ParseStaticSide(ShortStr side, uint8_t& relation, uint8_t* key) {
  std::string_view v = side.view();
  size_t a = v.find_first_not_of(' ');
  size_t b = v.find_last_not_of(' ');
  v = a == std::string_view::npos ? std::string_view() : v.substr(a, b - a + 1);
  size_t bracket = v.find('[');
  // The name ends at "[" or, without one, at the first "."; a side with neither answers 58.
  size_t end = bracket != std::string_view::npos ? bracket : v.find('.');
  if (end == std::string_view::npos) return 58;
  std::string_view name = v.substr(0, end);
  // The first character is the "$" of the link syntax and is no part of the name: "$ORDERS[Name]"
  // gives the name ORDERS and the description Name.
  if (!name.empty()) name.remove_prefix(1);
  if (name.empty()) return 58;
  int h = FindOpenRelationByFile(ShortStr(name));
  if (h == 0) return 58;
  relation = uint8_t(h);
  std::string_view description = v;
  if (bracket != std::string_view::npos) {
    description = v.substr(bracket + 1);
    // Takes off the closing "]".
    if (!description.empty()) description.remove_suffix(1);
  }
  std::memset(key, 0, kKeyDescriptionSize);
  if (!ParseIndexDescription(h, ShortStr(description), key)) return 98;
  return 0;
}

// The count must be adjusted before the erase, as the test uses the old size. With 5 entries of
// which 2 are temporary, e = 3 passes (3 + 2 >= 5) and e = 2 does not.
void RemoveEntry(size_t e) {
  LinkTreeState& s = St();
  // Only entries in the temporary tail lower the temporary count.
  if (e + size_t(s.temporaryCount) >= s.links.size() && s.temporaryCount > 0) --s.temporaryCount;
  s.links.erase(s.links.begin() + std::ptrdiff_t(e));
}

// Popping from the end relies on the temporary entries being the last ones in the list.
void DropTemporaryDownToKeep() {
  LinkTreeState& s = St();
  while (s.temporaryCount > s.keepCount && !s.links.empty()) {
    s.links.pop_back();
    --s.temporaryCount;
  }
}

// A relation in the middle was closed and the later ones moved down.
void AfterSlotClosed(int h) {
  LinkTreeState& s = St();
  // Handle 0 means that all relations were closed.
  if (h == 0) {
    s.temporaryCount = s.keepCount = 0;
    s.links.clear();
    s.openMask = s.relationSetMask = 0;
    PublishLinked(0);
    s.aliasBase = 0;
  } else {
    // Walked backwards, so that an erase does not shift entries still to be visited. After handle
    // 3 closes, a link between 2 and 5 becomes one between 2 and 4, and a link that names 3 is
    // removed.
    for (size_t e = s.links.size(); e-- > 0;) {
      TStaticLink& l = *s.links[e];
      if (l.left == h || l.right == h) {
        RemoveEntry(e);
        continue;
      }
      if (l.left > h) --l.left;
      if (l.right > h) --l.right;
    }
    s.openMask = MaskAfterSlotClosed(s.openMask, h);
    PublishLinked(MaskAfterSlotClosed(s.linkedMask, h));
    s.relationSetMask = MaskAfterSlotClosed(s.relationSetMask, h);
    // The base counts protected handles, so it shrinks when one of them goes.
    if (s.aliasBase >= h) --s.aliasBase;
  }
  if (s.previousSlotClosed) s.previousSlotClosed(h);
}

void RecordSetError(int16_t status, const ShortStr& text, int position) {
  if (St().expressionError) St().expressionError(status, position, text);
}

}  // namespace

void InstallLinkTree(StorageContext& c) {
  c.zemutils.procs.SetPrimaryAndBuildLinks = &SetPrimaryAndBuildLinks;
  // The earlier handler has to be saved before it is replaced; otherwise AfterSlotClosed would
  // call itself. For the same reason this runs once per context.
  c.linkTree.previousSlotClosed = c.zemutils.procs.RelationSlotClosed;
  c.zemutils.procs.RelationSlotClosed = &AfterSlotClosed;
  c.relOpen.relationsClosed = &LinkTreeAfterRelationsClosed;
}

int16_t LinkStatus() {
  return St().status;
}

uint32_t LinkTreeGiveWays() {
  return St().gaveWay;
}

TRelationMask LinkedRelationMask() {
  return St().linkedMask;
}

TRelationMask OpenRelationMask() {
  return St().openMask;
}

TRelationMask RelationSetMask() {
  return St().relationSetMask;
}

// An empty mask answers true.
bool AreRelationsOpen(TRelationMask mask) {
  return (mask & ~St().openMask) == 0;
}

bool SetPrimaryAndBuildLinks(int h) {
  TableState& ts = StorageCtx().tables;
  // Saved because SetPrimaryRelation changes it, while BuildLinkTree puts back only the tree and
  // not the primary.
  const uint8_t primary = ts.primary;
  SetPrimaryRelation(h);
  if (!BuildLinkTree()) {
    ts.primary = primary;
    return false;
  }
  if (St().status != 0) ReportEngineError(16, ShortStr());
  return true;
}

namespace {

// What the tree is built from: the open descriptors in handle order (a
// relation closed and another opened in its slot changes it) and the static
// links.
uint64_t OpenDescriptorsIn(const StorageContext& x) {
  uint64_t v = 0;
  const TableState& ts = x.tables;
  const auto& links = x.linkTree.links;
  // Multiplying before each addition makes the order count: serials 5 and 7 give 5000022, 7 and 5
  // give 7000026. Overflow simply wraps, as the type is unsigned.
  for (int j = 1; j <= ts.count; ++j)
    if (const TZemTable* t = ts.relations[size_t(j)].get()) v = v * 1000003u + t->serial;
  for (const auto& l : links) v = v * 1000003u + uint64_t(reinterpret_cast<uintptr_t>(l.get()));
  return v ^ (uint64_t(ts.count) << 56) ^ (uint64_t(links.size()) << 48);
}

uint64_t OpenDescriptors() {
  return OpenDescriptorsIn(StorageCtx());
}

}  // namespace

bool LinkTreeBuiltFor(int h) {
  // Asked before every step of a host's loop: the context is looked up once.
  const StorageContext& x = StorageCtx();
  // The primary is compared on its own because it is not part of the combined value.
  return h != 0 && x.tables.primary == h && x.linkTree.builtOver == OpenDescriptorsIn(x);
}

namespace {

// What a build changes, kept to be put back when the build gives way.
struct TreeBefore {
  struct Link {
    uint8_t parent, linkIndex, accessMode;
    uint8_t currentIndex;
    std::array<uint8_t, kKeyDescriptionSize> key;
  };
  uint64_t builtOver;
  TRelationMask openMask, linkedMask;
  std::vector<uint8_t> active;
  std::vector<Link> relations;  // by handle - 1

  // Has to run before the build changes anything, since it copies the live state.
  TreeBefore() {
    const LinkTreeState& s = St();
    builtOver = s.builtOver;
    openMask = s.openMask;
    linkedMask = s.linkedMask;
    for (const auto& l : s.links) active.push_back(l->active);
    for (int j = 1; j <= Count(); ++j) {
      const TZemTable* t = Relation(j);
      relations.push_back(
          t ? Link{t->parent, t->linkIndex, t->accessMode, t->currentIndex, t->linkKeyDescription}
            : Link{});
    }
  }
  void PutBack() const {
    LinkTreeState& s = St();
    // With the old value back, relations that no build has covered still ask for a rebuild through
    // LinkTreeBuiltFor.
    s.builtOver = builtOver;
    s.openMask = openMask;
    s.unreached = s.reached = s.heldBack = 0;
    for (size_t e = 0; e < s.links.size() && e < active.size(); ++e) s.links[e]->active = active[e];
    for (int j = 1; j <= Count() && size_t(j) <= relations.size(); ++j) {
      TZemTable* t = Relation(j);
      if (!t) continue;
      const Link& l = relations[size_t(j - 1)];
      t->parent = l.parent;
      t->linkIndex = l.linkIndex;
      t->accessMode = l.accessMode;
      t->currentIndex = l.currentIndex;
      t->linkKeyDescription = l.key;
    }
    // Goes through PublishLinked so that the hook hears of the restored mask too. The status is
    // not restored here; the caller sets it afterwards.
    PublishLinked(linkedMask);
  }
};

}  // namespace

// The order of the phases sets which link wins: static links, then fields leading away from the
// primary, then static links again with aliases allowed, then backward links, first to the primary
// and then to anything reached. A last static run uses entries whose parent was reached only by
// then. Without a primary the linked mask is empty and the build still succeeds.
bool BuildLinkTree() {
  LinkTreeState& s = St();
  TableState& ts = StorageCtx().tables;
  int primary = ts.primary;
  const TreeBefore before;
  s.builtOver = OpenDescriptors();
  s.status = 0;
  s.reached = 0;
  if (primary == 0 || ts.count == 0 || !Relation(primary)) {
    PublishLinked(0);
    return true;
  }
  s.unreached = s.heldBack = s.openMask = 0;
  // Entries used up by an earlier build become available again.
  for (auto& l : s.links) l->active = 1;
  for (int j = 1; j <= ts.count; ++j) {
    TZemTable& t = *Relation(j);
    t.parent = 0;
    s.openMask |= Bit(j);
    if (j == primary) continue;
    // Aliases are kept out of both masks at first, so the field steps cannot link an alias before
    // the ordinary relations had their turn.
    if (t.aliasOf != 0)
      s.heldBack |= Bit(j);
    else
      s.unreached |= Bit(j);
  }
  s.reached = Bit(primary);
  // A static link whose index gave way leaves the tree as it was, not built
  // over the relations open now.
  auto gaveWay = [&] {
    before.PutBack();
    s.status = kNetLockingError;
    ++s.gaveWay;
    return false;
  };
  if (!StaticLinkPhase()) return gaveWay();
  TZemTable& p = *Relation(primary);
  // If the primary is itself an alias, only the static links above apply.
  if (s.status == 0 && p.aliasOf == 0) {
    std::string_view file = p.fileName.view();
    // The size test keeps the subtraction from wrapping on names shorter than four characters.
    bool linkTable = file.size() >= 4 && CompareStrGerman(ShortStr(file.substr(file.size() - 4)),
                                                          ShortStr(".REL")) == 0;
    // The first step has first claim on the tables. A link table as primary takes the targets of
    // its L fields as direct children; other primaries first place their n:m targets behind the
    // link tables.
    if (linkTable) {
      LFieldStep(primary);
      RFieldStep(primary);
    } else {
      RFieldStep(primary);
      LFieldStep(primary);
    }
    // From here on aliases can be linked like the rest.
    s.unreached |= s.heldBack;
    s.heldBack = 0;
    if (!StaticLinkPhase()) return gaveWay();
    ReverseLinkPhase(true);
    ReverseLinkPhase(false);
    if (!StaticLinkPhase()) return gaveWay();
    // Linked relations are switched to reading through their link index. The primary and the
    // unreached ones keep their access mode.
    for (int j = 1; j <= ts.count; ++j) {
      if (j == primary || !Has(s.reached, j)) continue;
      TZemTable& t = *Relation(j);
      t.accessMode = kAccessIndex;
      t.currentIndex = t.linkIndex;
    }
  }
  PublishLinked(s.reached);
  return true;
}

int16_t AddStaticLink(const ShortStr& text, bool checkOnly) {
  LinkTreeState& s = St();
  int eq = StrCharPos('=', text);
  if (eq == 0) return s.status = 54;
  if (!checkOnly && s.links.size() >= size_t(kMaxStaticLinks)) return s.status = 99;
  auto entry = std::make_unique<TStaticLink>();
  std::string_view v = text.view();
  int16_t status =
      ParseStaticSide(ShortStr(v.substr(0, size_t(eq - 1))), entry->left, entry->leftKey.data());
  if (status == 0)
    status = ParseStaticSide(ShortStr(v.substr(size_t(eq))), entry->right, entry->rightKey.data());
  s.status = status;
  // The entry joins the list only when both sides parsed, so a faulty text leaves the list
  // unchanged.
  if (status == 0 && !checkOnly) s.links.push_back(std::move(entry));
  return status;
}

const std::vector<std::unique_ptr<TStaticLink>>& StaticLinks() {
  return St().links;
}

void DropAllStaticLinks() {
  LinkTreeState& s = St();
  DropTemporaryDownToKeep();
  s.links.clear();
  s.temporaryCount = 0;
}

int TemporaryStaticLinkCount() {
  return St().temporaryCount;
}

void DropTemporaryStaticLinksTo(int n) {
  LinkTreeState& s = St();
  // The limit holds for this one drop only. With 5 temporary entries and n = 2, the last 3 go.
  s.keepCount = n;
  DropTemporaryDownToKeep();
  s.keepCount = 0;
}

void RemoveStaticLinksAbove(int count) {
  LinkTreeState& s = St();
  for (size_t e = s.links.size(); e-- > 0;)
    if (s.links[e]->left > count || s.links[e]->right > count) RemoveEntry(e);
}

int16_t ApplyRelationSet(const ShortStr& text, bool apply) {
  LinkTreeState& s = St();
  // What the previous set opened or added goes first, so its alias names are free again for this
  // one.
  CloseAliasRelations(apply);
  s.relationSetMask = 0;
  s.status = 0;
  int pos = 1;
  bool staticEntry = false;
  while (s.status == 0) {
    SkipBlanks(text, pos);
    if (pos > text.len()) break;
    if (text.at(pos) == '$') {
      // Remembers the kind of the entry being read; at the end it decides whether a failure is
      // also recorded as an expression error.
      staticEntry = true;
      int start = pos;
      while (pos <= text.len() && text.at(pos) != ',') {
        // Bracketed parts are skipped as a whole, so a "," inside an index description does not
        // end the entry.
        if (text.at(pos) == '[') {
          int16_t e = int16_t(SkipBracketedTerm(text, pos));
          if (e != 0) {
            s.status = e;
            break;
          }
        } else {
          ++pos;
        }
      }
      if (s.status != 0) break;
      ShortStr entry(text.view().substr(size_t(start - 1), size_t(pos - start)));
      if (AddStaticLink(entry, false) != 0) break;
      // Counting the entry right after it was appended keeps the temporary ones at the end of the
      // list.
      ++s.temporaryCount;
      if (!apply) {
        s.links.pop_back();
        --s.temporaryCount;
      }
      if (pos <= text.len()) ++pos;  // the ","
      continue;
    }
    staticEntry = false;
    ShortStr name;
    ScanNameOrQuoted(text, pos, name);
    if (pos <= text.len() && (text.at(pos) == '\'' || text.at(pos) == '"')) ++pos;
    if (name.empty()) {
      s.status = 41;
      break;
    }
    SkipBlanks(text, pos);
    // A "=" that is the last character does not start an alias. The text before it is then looked
    // up as a relation name, and if that is open the "=" fails the test for "," with 41.
    if (pos < text.len() && text.at(pos) == '=') {
      ++pos;
      ShortStr table;
      ScanNameOrQuoted(text, pos, table);
      if (pos <= text.len() && (text.at(pos) == '\'' || text.at(pos) == '"')) ++pos;
      int h = table.empty() ? 0 : FindOpenRelationByFile(table);
      if (h == 0) {
        s.status = 58;
        break;
      }
      s.status = OpenRelationAlias(name, h);
      if (s.status != 0) break;
    } else {
      int h = FindOpenRelationByFile(name);
      if (h == 0) {
        s.status = 58;
        break;
      }
      // Only a plain name sets a bit here; an alias entry opens its relation without adding it to
      // the set.
      s.relationSetMask |= Bit(h);
    }
    SkipBlanks(text, pos);
    if (pos > text.len()) break;
    if (text.at(pos) != ',') {
      s.status = 41;
      break;
    }
    ++pos;
    // A "," followed only by blanks leaves a name missing.
    int rest = pos;
    SkipBlanks(text, rest);
    // "A," passes, because rest stays equal to pos, while "A, " gives 41.
    if (rest > text.len() && rest > pos) {
      s.status = 41;
      break;
    }
  }
  // A build that gave way keeps the entries; the lock reported its error.
  if (s.status == 0 && apply && !BuildLinkTree()) return s.status;
  if (s.status != 0) {
    if (!staticEntry) RecordSetError(s.status, text, pos);
    return s.status;
  }
  // Comes after the build because the parents are read from the tree.
  s.relationSetMask = CloseOverParents(s.relationSetMask);
  return 0;
}

TRelationMask CloseOverParents(TRelationMask mask) {
  // Repeats because a parent may have a lower handle than its child. With 3 under 2 and 2 under 1,
  // the mask {3} gains 2 in the first pass and 1 in the second; the third adds nothing and ends
  // the loop.
  for (bool added = true; added;) {
    added = false;
    for (int j = 1; j <= Count(); ++j) {
      TZemTable* t = Relation(j);
      int p = t ? t->parent : 0;
      if (Has(mask, j) && p != 0 && !Has(mask, p)) {
        mask |= Bit(p);
        added = true;
      }
    }
  }
  return mask;
}

int16_t OpenRelationAlias(const ShortStr& aliasName, int h) {
  TableState& ts = StorageCtx().tables;
  TZemTable* source = Relation(h);
  // The refusals come before the copy is made, so a failure here changes nothing.
  if (!source) return 58;
  if (FindOpenRelationByFile(aliasName) != 0) return 17;
  if (ts.count >= kMaxRelations) return 94;
  std::unique_ptr<TZemTable> t = TZemTable::CreateCopy(*source, source->version);
  // The copy takes over the source's descriptor, so marks, record cache and key range are reset
  // for the alias to start with its own.
  MarkListClear(t->marks);
  MarkListInit(t->marks);
  t->recordCache.clear();
  t->recordCacheBytes.clear();
  t->cacheAllocated = 0;
  t->cacheSlots = 0;
  t->keyRangeLow.reset();
  t->keyRangeHigh.reset();
  // The marks were just cleared, so the alias goes back to record order.
  if (t->accessMode == kAccessMarks) t->accessMode = kAccessRecordOrder;
  ShortStr name = aliasName;
  UpperStrGerman(name);
  std::string_view file = source->fileName.view();
  bool linkTable = file.size() >= 4 &&
                   CompareStrGerman(ShortStr(file.substr(file.size() - 4)), ShortStr(".REL")) == 0;
  // The alias keeps the kind of its source in its file name, because BuildLinkTree recognises a
  // link table by ".REL".
  t->fileName = name + std::string_view(linkTable ? ".REL" : ".DAT");
  t->aliasOf = uint8_t(h);
  // At least one byte, even if the record length is zero.
  t->recordBuffer.assign(size_t(std::max<int16_t>(source->recordLength, 1)), 0);
  t->parent = 0;
  int a = AddOpenRelation(std::move(t));
  if (a == 0) return 94;
  AllocRecordCache(a);
  return 0;
}

bool CloseAliasRelations(bool rebuild) {
  LinkTreeState& s = St();
  TableState& ts = StorageCtx().tables;
  // Closes from the highest handle down and stops at the first relation that is no alias or lies
  // within the base. No handle moves, so masks and static links need no renumbering.
  while (ts.count > s.aliasBase && ts.count > 0 && Relation(ts.count)->aliasOf != 0) {
    int h = ts.count;
    CloseRelation(h);
    ts.relations[size_t(h)].reset();
    s.openMask &= ~Bit(h);
    --ts.count;
  }
  DropTemporaryDownToKeep();
  ValidateLinkedRead();
  // The primary may have been one of the aliases; it then falls back to the last relation left.
  if (ts.primary > ts.count) ts.primary = ts.count;
  return !rebuild || BuildLinkTree();
}

void FixAliasBase() {
  // With 4 relations open now, only handles from 5 up can later be closed as aliases.
  St().aliasBase = Count();
}

void ClearAliasBase() {
  St().aliasBase = 0;
}

void LinkTreeAfterRelationsClosed(int count) {
  LinkTreeState& s = St();
  TableState& ts = StorageCtx().tables;
  // Keeps the bits up to count: for count = 3, Bit(4) - 1 is 15, which covers bits 0 to 3.
  s.openMask &= Bit(count + 1) - 1;
  PublishLinked(s.linkedMask & (Bit(count + 1) - 1));
  s.relationSetMask &= Bit(count + 1) - 1;
  if (s.aliasBase > count) s.aliasBase = count;
  ValidateLinkedRead();
  if (count == 0) {
    ts.primary = 0;
    s.openMask = 0;
    PublishLinked(0);
    DropAllStaticLinks();
    return;
  }
  // A build that gives way here leaves the tree unbuilt over what is open:
  // the next read with links builds it again and answers the error.
  if (ts.primary > count && !SetPrimaryAndBuildLinks(count)) ts.primary = uint8_t(count);
  // An entry removed here also alters the value LinkTreeBuiltFor compares, so the next check asks
  // for a rebuild.
  RemoveStaticLinksAbove(count);
}

}  // namespace zem
