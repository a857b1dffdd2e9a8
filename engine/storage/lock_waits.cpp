// The waits of the station locks: see netlock.h ("Waits") and lock_waits.h;
// and the order in which work that needs two tables takes their holds.
#include "engine/storage/lock_waits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "engine/base/lowfiles.h"
#include "engine/base/uppercas.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem::netlock_detail {

namespace {

// The bytes of a span that a look collects at most: the tokens of one
// entry are one, those it passes on as many as the stations of the loops
// behind it.
constexpr size_t kMaxSeenBytes = 256;

// The bytes of [offset, offset + length) that other open file descriptions
// lock, as distances from offset, at most kMaxSeenBytes of them. A test of
// the locks finds one lock at a time; the rest of the span is searched on
// either side of it.
std::vector<uint32_t> LockedBytes(int fd, int64_t offset, int64_t length) {
  std::vector<uint32_t> seen;
  std::vector<std::pair<int64_t, int64_t>> todo{{offset, offset + length}};
  for (int tests = 0;
       !todo.empty() && seen.size() < kMaxSeenBytes && tests < 4 * int(kMaxSeenBytes); ++tests) {
    const auto [from, to] = todo.back();
    todo.pop_back();
    int64_t start = 0, found = 0;
    if (!platform::FindRangeLockedByOther(fd, from, to - from, &start, &found)) continue;
    const int64_t end = found <= 0 ? to : std::min(to, start + found);
    start = std::max(start, from);
    for (int64_t b = start; b < end && seen.size() < kMaxSeenBytes; ++b)
      seen.push_back(uint32_t(b - offset));
    if (from < start) todo.emplace_back(from, start);
    if (end < to) todo.emplace_back(end, to);
  }
  return seen;
}

bool ByteLockedByOther(int fd, int64_t offset) {
  int64_t start = 0, found = 0;
  return platform::FindRangeLockedByOther(fd, offset, 1, &start, &found);
}

std::mt19937& Generator() {
  static pid_t seededFor = 0;
  static std::mt19937 generator;
  if (seededFor != getpid()) {
    seededFor = getpid();
    std::random_device device;
    std::seed_seq seed{device(), device(), uint32_t(seededFor)};
    generator.seed(seed);
  }
  return generator;
}

// Tokens at or above this one belong to waits of a work that gave way.
constexpr uint32_t kGaveWayTokens = 0xFFFFF000u;

// A token of its own for every wait: no look can take an earlier wait of a
// station, or another process of the same station id, for this one. The
// highest token of a loop gives way. A wait of a work that gave way already
// (it still holds what it held) draws from the top 4,096 values, so that
// it gives way again and the stations it crossed wait on; a station that
// did not give way draws from the rest of the upper half; one whose turn it
// is (netlock.h, "Give-way and turns") from the lower half, the high bits
// the time it first gave way (19 bits of 16 ms steps, wrapping after about
// 2.3 hours), so that of two that gave way the earlier one has its turn
// first. A test may force the first token of every wait
// (NetState::forcedWaitToken).
uint32_t NewWaitToken(bool first) {
  const NetState& s = Net();
  if (first && s.forcedWaitToken != 0) return s.forcedWaitToken;
  std::mt19937& generator = Generator();
  for (;;) {
    const uint32_t r = uint32_t(generator());
    uint32_t token;
    if (s.gaveWayInWork)
      token = kGaveWayTokens | (r & 0xFFFu);
    else if (s.gaveWayAt != 0 && s.waitTurns)
      token = ((s.gaveWayAt & 0x7FFFFu) << 12) | (r & 0xFFFu);
    else
      token = r | 0x80000000u;
    if (s.gaveWayInWork ? token != 0 : (token & 0xFFFu) != 0 && token < kGaveWayTokens)
      return token;
  }
}

bool Lock(TPoolFile& f, int64_t offset) {
  return platform::LockRange(f.file.handle, offset, 1) == 0;
}

void Unlock(TPoolFile& f, int64_t offset) {
  if (f.open) platform::UnlockRange(f.file.handle, offset, 1);
}

// The owning relations of the shared tables on which this station holds a
// lock or a region.
std::vector<TZemTable*> TablesHeld() {
  std::vector<TZemTable*> held;
  for (int h = 1; h <= OpenRelationCount(); ++h) {
    TZemTable* t = Relation(h);
    if (!t || MasterRelation(h) != h || !t->net.shared) continue;
    const TNetRelation& n = t->net;
    if (n.readNesting > 0 || n.writeNesting > 0 || n.regionNesting[1] > 0 || n.regionNesting[2] > 0)
      held.push_back(t);
  }
  return held;
}

int OwnEntry(const TNetRelation& n) {
  if (n.entryOffset < kStationHeaderSize) return 0;
  const int k = EntryIndexOf(n.entryOffset);
  return k <= kMaxWaitEntries ? k : 0;
}

}  // namespace

void ShowRegionHeld(TZemTable& t, int region, bool held) {
  TNetRelation& n = t.net;
  const uint8_t bit = uint8_t(1u << region);
  const int k = OwnEntry(n);
  if (held) {
    if ((n.regionsShown & bit) || k == 0 || PinPoolFile(n.stationFile) != 0) return;
    if (Lock(n.stationFile, RegionByte(k, region)))
      n.regionsShown |= bit;
    else
      UnpinPoolFile(n.stationFile);
    return;
  }
  if (!(n.regionsShown & bit)) return;
  n.regionsShown &= uint8_t(~bit);
  if (k) Unlock(n.stationFile, RegionByte(k, region));
  UnpinPoolFile(n.stationFile);
}

TLockWait::TLockWait(int, TZemTable& t, int kind, bool upgrade)
    : t_(t), kind_(kind), upgrade_(upgrade) {
  TNetRelation& n = t.net;
  const int own = OwnEntry(n);
  if (own == 0) return;
  // Every wait shows its kind: the holders give it its turn. A write wait
  // shows an id of its own besides, by which the shared requests that stand
  // back for it tell it from the station's next one.
  if (PinPoolFile(n.stationFile) == 0) {
    kindByte_ = WaitKindByte(own, kind);
    kindShown_ = Lock(n.stationFile, kindByte_);
    if (!kindShown_) UnpinPoolFile(n.stationFile);
  }
  if (kind == kWaitWrite && kindShown_ && PinPoolFile(n.stationFile) == 0) {
    uint32_t id = 0;
    while (id == 0) id = uint32_t(Generator()());
    idByte_ = WriteWaitIdByte(own, id);
    idShown_ = Lock(n.stationFile, idByte_);
    if (!idShown_) UnpinPoolFile(n.stationFile);
  }
  // A station that holds nothing waits in no loop: only one that holds
  // something shows its token, in every table it holds.
  token_ = NewWaitToken(true);
  for (TZemTable* o : TablesHeld()) {
    const int k = OwnEntry(o->net);
    if (k == 0 || PinPoolFile(o->net.stationFile) != 0) continue;
    held_.push_back({o, k});
  }
  ShowToken();
}

void TLockWait::ShowToken() {
  std::erase_if(held_, [&](const THeld& h) {
    if (Lock(h.table->net.stationFile, WaitTokenByte(h.entry, token_))) return false;
    UnpinPoolFile(h.table->net.stationFile);
    return true;
  });
}

void TLockWait::Redraw() {
  Publish({});
  for (const THeld& h : held_) Unlock(h.table->net.stationFile, WaitTokenByte(h.entry, token_));
  const uint32_t old = token_;
  while (token_ == old) token_ = NewWaitToken(false);
  ShowToken();
}

TLockWait::~TLockWait() {
  Withdraw();
}

void TLockWait::Withdraw() {
  for (const THeld& h : held_) {
    TPoolFile& f = h.table->net.stationFile;
    for (uint32_t x : published_) Unlock(f, WaitReachByte(h.entry, x));
    Unlock(f, WaitTokenByte(h.entry, token_));
    UnpinPoolFile(f);
  }
  held_.clear();
  published_.clear();
  if (idShown_) {
    idShown_ = false;
    Unlock(t_.net.stationFile, idByte_);
    UnpinPoolFile(t_.net.stationFile);
  }
  if (kindShown_) {
    kindShown_ = false;
    Unlock(t_.net.stationFile, kindByte_);
    UnpinPoolFile(t_.net.stationFile);
  }
}

bool TLockWait::KeepsOut(int fd, const TStationEntry& e, int k) const {
  switch (kind_) {
    case kWaitShared:
      return e.lock < 0;
    case kWaitWrite:
      // Another upgrader's shared lock is no hold for good: the upgrade is
      // granted when every shared holder waits to upgrade.
      return e.lock != 0 && !(upgrade_ && ByteLockedByOther(fd, kUpgradingBase + (k - 1)));
    default: {
      const int region = kind_ == kWaitRegion1 ? 1 : 2;
      return e.region == region || ByteLockedByOther(fd, RegionByte(k, region));
    }
  }
}

bool TLockWait::GivesWay() {
  if (held_.empty()) return false;
  TNetRelation& n = t_.net;
  const int fd = PoolFileDescriptor(n.stationFile);
  const int own = OwnEntry(n);
  if (fd < 0 || own == 0) return false;
  // Each station that keeps this request out and waits itself: its token
  // and what it passes on (the tokens of the stations it waits for, and
  // theirs, above its own). This station's token among them closes a loop
  // in which it has the highest token: every station of the loop passed it
  // on. The others of the loop see their own token stopped at a higher
  // one, so exactly one of them gives way.
  std::vector<uint32_t> reach;
  bool loop = false, tie = false;
  const int32_t count = std::min(EntryCount(t_), kMaxWaitEntries);
  for (int k = 1; k <= count; ++k) {
    if (k == own) continue;
    TStationEntry e;
    if (!ReadEntryAt(t_, StationEntryOffset(k), e) || !e.active || !KeepsOut(fd, e, k)) continue;
    const std::vector<uint32_t> tokens = LockedBytes(fd, WaitTokenByte(k, 0), kWaitTokenSpan);
    if (tokens.empty()) continue;  // it waits for nothing: it lets go in time
    // A station whose token equals this one's would never pass it on, nor
    // this one its: this wait draws anew (the other may too), and the next
    // look tells the two apart.
    if (std::find(tokens.begin(), tokens.end(), token_) != tokens.end()) tie = true;
    if (ByteLockedByOther(fd, WaitReachByte(k, token_))) loop = true;
    reach.insert(reach.end(), tokens.begin(), tokens.end());
    const std::vector<uint32_t> passed = LockedBytes(fd, WaitReachByte(k, 0), kWaitTokenSpan);
    reach.insert(reach.end(), passed.begin(), passed.end());
  }
  if (tie) {
    Redraw();
    return false;
  }
  std::erase_if(reach, [&](uint32_t x) { return x <= token_; });
  Publish(std::move(reach));
  return loop;
}

void TLockWait::Publish(std::vector<uint32_t> reach) {
  std::sort(reach.begin(), reach.end());
  reach.erase(std::unique(reach.begin(), reach.end()), reach.end());
  if (reach == published_) return;
  for (const THeld& h : held_) {
    TPoolFile& f = h.table->net.stationFile;
    if (!f.open) continue;
    for (uint32_t x : published_)
      if (!std::binary_search(reach.begin(), reach.end(), x)) Unlock(f, WaitReachByte(h.entry, x));
    for (uint32_t x : reach)
      if (!std::binary_search(published_.begin(), published_.end(), x))
        Lock(f, WaitReachByte(h.entry, x));
  }
  published_ = std::move(reach);
}

bool TStandBack::Now(const TStationFileHeader& hd, bool grant, bool waits) {
  // A request kept out by another's hold owes no turn any more: the
  // stations it owed it to had theirs, or wait beside it as equals.
  if (!grant) turnPauses_ = 2;
  bool standsBack = false;
  if (grant && waits && turnPauses_ < 2 && standBacks_ < 8) {
    standsBack = AnotherWaitGranted(t_, hd);
    if (standsBack)
      ++standBacks_;
    else
      turnPauses_ = 2;
  }
  if (grant && waits && !standsBack && shared_) standsBack = StandsBackForWriter(t_);
  return standsBack;
}

bool StandsBackForWriter(TZemTable& t) {
  TNetRelation& n = t.net;
  const int fd = PoolFileDescriptor(n.stationFile);
  const int own = OwnEntry(n);
  if (fd < 0 || own == 0) return false;
  // The write waits shown now, each by its entry and id (0: a wait that
  // shows no id).
  std::vector<uint64_t> shown;
  const int32_t count = std::min(EntryCount(t), kMaxWaitEntries);
  for (uint32_t b : LockedBytes(fd, kWaitBase, int64_t(kWaitKinds) * count)) {
    const int k = int(b / kWaitKinds) + 1;
    if (int(b % kWaitKinds) != kWaitWrite || k == own) continue;
    const std::vector<uint32_t> ids = LockedBytes(fd, WriteWaitIdByte(k, 0), kWaitTokenSpan);
    if (ids.empty()) shown.push_back(uint64_t(k) << 32);
    for (uint32_t id : ids) shown.push_back(uint64_t(k) << 32 | id);
  }
  // Waits that ended are forgotten; a new one has its time.
  auto& seen = n.writeWaitsSeen;
  std::erase_if(seen, [&](const std::pair<uint64_t, int64_t>& w) {
    return std::find(shown.begin(), shown.end(), w.first) == shown.end();
  });
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  bool standsBack = false;
  for (uint64_t w : shown) {
    auto at = std::find_if(seen.begin(), seen.end(),
                           [&](const std::pair<uint64_t, int64_t>& x) { return x.first == w; });
    if (at == seen.end()) {
      seen.emplace_back(w, now + Scaled(Net().timing.writerPending));
      at = seen.end() - 1;
    }
    if (now < at->second) standsBack = true;
  }
  return standsBack;
}

void NoteGaveWay() {
  NetState& s = Net();
  s.gaveWayInWork = true;
  if (s.gaveWayAt != 0) return;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const uint32_t at =
      uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() / 16);
  s.gaveWayAt = at != 0 ? at : 1;
}

void PauseAfterGivingWay() {
  if (Net().gaveWayPauseMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(Net().gaveWayPauseMs));
}

void TLockWait::Granted() const {
  if (!held_.empty()) Net().waitedInWork = true;
}

void NoteLetGo() {
  NetState& s = Net();
  if (s.gaveWayAt == 0 || !TablesHeld().empty()) return;
  // The work that gave way ended: the next one has its turn. One that
  // waited and ended without giving way had it; one that never waited
  // holding something crossed no other station.
  if (s.gaveWayInWork)
    s.gaveWayInWork = false;
  else if (s.waitedInWork)
    s.gaveWayAt = 0;
  s.waitedInWork = false;
}

bool AnotherWaitGranted(TZemTable& t, const TStationFileHeader& hd) {
  // Not the header's waiting count: a grant of the free lock clears it
  // while stations still wait.
  TNetRelation& n = t.net;
  const int fd = PoolFileDescriptor(n.stationFile);
  const int own = OwnEntry(n);
  if (fd < 0 || own == 0) return false;
  const int32_t count = std::min(EntryCount(t), kMaxWaitEntries);
  for (uint32_t b : LockedBytes(fd, kWaitBase, int64_t(kWaitKinds) * count)) {
    const int k = int(b / kWaitKinds) + 1;
    const int kind = int(b % kWaitKinds);
    if (k == own) continue;
    if (kind == kWaitShared && hd.lockState >= 0) return true;
    if (kind == kWaitWrite && hd.lockState == 0 && !ByteLockedByOther(fd, kUpgradingBase + (k - 1)))
      return true;
  }
  return false;
}

}  // namespace zem::netlock_detail

// ---- the order of two tables' holds (netlock.h) ----

namespace zem {

using namespace netlock_detail;

bool NetTakesBefore(int a, int b) {
  TZemTable* ta = Master(a);
  TZemTable* tb = Master(b);
  if (!ta || !tb || ta == tb || !ta->net.shared || !tb->net.shared) return true;
  // Inode before device: stations of other machines may number a network
  // drive's device otherwise.
  struct stat sa {};
  struct stat sb {};
  const int fa = PoolFileDescriptor(ta->net.stationFile);
  const int fb = PoolFileDescriptor(tb->net.stationFile);
  if (fa >= 0 && fb >= 0 && platform::Os().Fstat(fa, &sa) == 0 &&
      platform::Os().Fstat(fb, &sb) == 0 && (sa.st_ino != sb.st_ino || sa.st_dev != sb.st_dev))
    return sa.st_ino != sb.st_ino ? sa.st_ino < sb.st_ino : sa.st_dev < sb.st_dev;
  return CompareStrGerman(StationFileName(*ta), StationFileName(*tb)) <= 0;
}

namespace {

bool TakeHold(int h, NetHold hold) {
  switch (hold) {
    case NetHold::kShared:
      return NetLockRead(h);
    case NetHold::kWrite:
      return NetLockWrite(h);
    case NetHold::kRegion2:
      return NetLockFileRegion(h, 2, true, false);
  }
  return false;
}

void GiveHold(int h, NetHold hold, bool bump) {
  switch (hold) {
    case NetHold::kShared:
      NetUnlockRead(h);
      break;
    case NetHold::kWrite:
      NetUnlockWrite(h);
      break;
    case NetHold::kRegion2:
      NetLockFileRegion(h, 2, false, bump);
      break;
  }
}

}  // namespace

NetHoldTwo::NetHoldTwo(int a, NetHold holdA, int b, NetHold holdB) {
  sides_[0] = Side{a, holdA};
  sides_[1] = Side{b, holdB};
  if (!NetTakesBefore(a, b)) std::swap(sides_[0], sides_[1]);
  const bool once = a == b && holdA == holdB;
  for (size_t k = 0; k < (once ? 1u : 2u); ++k) {
    Side& s = sides_[k];
    if (!TakeHold(s.h, s.hold)) {
      refused_ = s.h;
      if (k == 1) {
        GiveHold(sides_[0].h, sides_[0].hold, false);
        sides_[0].held = false;
      }
      return;
    }
    s.held = true;
  }
}

NetHoldTwo::~NetHoldTwo() {
  // One relation held once carries the bump asked for either side.
  const bool once = !sides_[1].held && sides_[0].held;
  const bool bumpFirst = sides_[0].bump || (once && sides_[1].bump);
  if (sides_[1].held) GiveHold(sides_[1].h, sides_[1].hold, sides_[1].bump);
  if (sides_[0].held) GiveHold(sides_[0].h, sides_[0].hold, bumpFirst);
}

void NetHoldTwo::Bump(int h, bool on) {
  for (Side& s : sides_)
    if (s.h == h) s.bump = on;
}

}  // namespace zem
