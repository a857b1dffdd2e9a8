// The link tree of the open relations: for every relation its parent, the
// index in which the parent's value is looked up (link index) and the key
// description built from the parent's record (link key), computed from the
// primary relation through link fields (L), n:m fields (R) and static links.
// The unit also keeps the static link list, reads relation-set texts (the
// relations, aliases and static links a job or program names), opens and
// closes alias relations, and publishes the linked mask.
//
// Static link text: "$NAME[index description]=$OTHER[index description]";
// a side without "[" is handed to the index-description parser whole.
//
// Relation-set text: entries separated by ","; an entry is a static link
// (starting with "$"), an alias "ALIAS=TABLE", or the name of an open
// relation.
//
// Link status (0 or an engine error): 16 illegal link, 17 alias name in use,
// 41 incomplete text, 54 "=" missing, 58 relation name expected, 94 more than
// 62 relations, 98 bad index description, 99 more than 62 static links, 110
// the last build gave way.
//
// A static link whose child has no index for its key gets a temporary index
// while the child has at most 1000 records; with more the link is used up and
// links nothing. When the making or opening of that index cannot have the
// child's table lock (error 110, reported by the lock), the build gives way:
// the tree, the linked mask and the primary stay as they were, and the tree
// does not count as built over the relations open now.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/shortstr.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"

namespace zem {

struct TStaticLink {
  uint8_t active = 0;
  uint8_t left = 0;
  uint8_t right = 0;
  std::array<uint8_t, kKeyDescriptionSize> leftKey{};
  std::array<uint8_t, kKeyDescriptionSize> rightKey{};
};

inline constexpr int kMaxStaticLinks = 62;

struct LinkTreeState {
  std::vector<std::unique_ptr<TStaticLink>> links;  // in the order added
  int temporaryCount = 0;                           // the last entries that came from relation sets
  int keepCount = 0;                                // temporary entries that survive a drop
  int aliasBase = 0;  // relations up to this handle are never closed as aliases
  int16_t status = 0;
  TRelationMask openMask = 0;
  TRelationMask linkedMask = 0;
  TRelationMask relationSetMask = 0;
  // The descriptors the tree was last built over (their serials, combined).
  uint64_t builtOver = 0;
  // Builds that gave way so far.
  uint32_t gaveWay = 0;
  // Working masks of one computation.
  TRelationMask unreached = 0;
  TRelationMask reached = 0;
  TRelationMask heldBack = 0;
  void (*previousSlotClosed)(int h) = nullptr;
  // Filled by the macro language at start-up: the tokenizer looks up
  // unqualified field names in the linked mask, and a faulty relation set
  // is reported as an expression error.
  void (*linkedMaskChanged)(TRelationMask mask) = nullptr;
  void (*expressionError)(int16_t code, int position, const ShortStr& text) = nullptr;
};

// Start-up: installs SetPrimaryAndBuildLinks for the macro language's slot
// routines and the reaction to a relation closed in the middle.
struct StorageContext;
void InstallLinkTree(StorageContext& c);

// Makes h primary (0 keeps the primary) and rebuilds the tree; a nonzero
// status is reported as error 16. False when the build gave way (status 110;
// the primary as it was).
[[nodiscard]] bool SetPrimaryAndBuildLinks(int h);
// False when the build gave way (status 110).
[[nodiscard]] bool BuildLinkTree();
// True when h is primary and the tree was built over the relations open now
// (a read with links may then skip the rebuild).
bool LinkTreeBuiltFor(int h);
int16_t LinkStatus();
// Counts the builds that gave way: work that reads with links compares it
// before and after to know that a build within gave way.
uint32_t LinkTreeGiveWays();

// The primary and every relation the last computation reached (empty without
// a primary). Unqualified field names are looked up in these relations.
TRelationMask LinkedRelationMask();
TRelationMask OpenRelationMask();
// The relations named by the last relation set, closed over their parents.
TRelationMask RelationSetMask();
bool AreRelationsOpen(TRelationMask mask);
// The mask with the parents of its members, and theirs, as the tree has them.
TRelationMask CloseOverParents(TRelationMask mask);

// Parses one static link text into a new entry (checkOnly: discarded after
// parsing). Answers the status.
int16_t AddStaticLink(const ShortStr& text, bool checkOnly);
const std::vector<std::unique_ptr<TStaticLink>>& StaticLinks();
void DropAllStaticLinks();
int TemporaryStaticLinkCount();
void DropTemporaryStaticLinksTo(int n);
// Removes every entry naming a relation above count (after relations closed).
void RemoveStaticLinksAbove(int count);

// Answers the status; a failure after a non-static entry is recorded as
// an expression error at the position reached. 110 when the applied set's
// build gave way (its entries and aliases stay, the tree as it was).
int16_t ApplyRelationSet(const ShortStr& text, bool apply);

// Answers 0, 17 or 94; the alias takes the next handle.
int16_t OpenRelationAlias(const ShortStr& aliasName, int h);
// False when the rebuild gave way (the aliases are closed all the same).
bool CloseAliasRelations(bool rebuild);

void FixAliasBase();
void ClearAliasBase();

// After CloseRelationsFrom has closed the relations above count: the primary
// and the static links follow.
void LinkTreeAfterRelationsClosed(int count);

}  // namespace zem
