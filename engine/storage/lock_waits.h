// The waits of the station locks (netlock.h): what a waiting station shows
// the other stations in the station files, the loops of waits that it finds
// there, and the turn that a holder owes the stations waiting for it.
// Included by the units of the station locks only.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/netlock_internal.h"

namespace zem::netlock_detail {

// What a wait waits for; the byte of its kind tells it.
enum TWaitKind { kWaitShared = 0, kWaitWrite = 1, kWaitRegion1 = 2, kWaitRegion2 = 3 };
inline constexpr int kWaitKinds = 4;

// Stations beyond this entry of a station file show no waits there.
inline constexpr int32_t kMaxWaitEntries = 4096;

// The bytes of entry k (1-based) in a station file.
inline int64_t WaitKindByte(int k, int kind) {
  return kWaitBase + int64_t(kWaitKinds) * (k - 1) + kind;
}
inline int64_t RegionByte(int k, int region) {
  return kRegionHeldBase + 2 * int64_t(k - 1) + (region - 1);
}
inline int64_t WaitTokenByte(int k, uint32_t token) {
  return kWaitTokenBase + kWaitTokenSpan * int64_t(k - 1) + int64_t(token);
}
inline int64_t WaitReachByte(int k, uint32_t token) {
  return kWaitReachBase + kWaitTokenSpan * int64_t(k - 1) + int64_t(token);
}
inline int64_t WriteWaitIdByte(int k, uint32_t id) {
  return kWriteWaitIdBase + kWaitTokenSpan * int64_t(k - 1) + int64_t(id);
}

// This station holds region 1 or 2 of t (held) or no longer: its region
// byte shows it beside the entry, which names one region only.
void ShowRegionHeld(TZemTable& t, int region, bool held);

// A wait of this station for table w (owning relation, station file t's)
// for a lock or region of kind (upgrade: a write request of a shared
// holder), for as long as the object lives.
class TLockWait {
 public:
  TLockWait(int w, TZemTable& t, int kind, bool upgrade);
  ~TLockWait();
  TLockWait(const TLockWait&) = delete;
  TLockWait& operator=(const TLockWait&) = delete;

  // Looked at under t's header lock after a look that did not grant the
  // request: passes on what the stations that keep it out wait for, and
  // answers true when they wait, through a loop of any length, for this
  // station, which is the one of the loop that gives way.
  bool GivesWay();
  // Ends what the wait shows (its kind, token and what it passed on); a
  // wait that gives way calls it before it lets go of the header lock, so
  // that no station reads a wait that has ended. The destructor calls it too.
  void Withdraw();
  // The wait was granted: when it showed a token (this station held
  // something), the work it belongs to waited (NoteLetGo).
  void Granted() const;

 private:
  struct THeld {
    TZemTable* table;
    int entry;
  };
  void Publish(std::vector<uint32_t> reach);
  bool KeepsOut(int fd, const TStationEntry& e, int k) const;
  // Shows the token in every table this station holds (held_).
  void ShowToken();
  // Takes a new token in place of one that another station's equals.
  void Redraw();

  TZemTable& t_;
  int kind_;
  bool upgrade_;
  uint32_t token_ = 0;
  int64_t kindByte_ = 0;
  bool kindShown_ = false;
  int64_t idByte_ = 0;  // a write wait's id in the waited-for table
  bool idShown_ = false;
  std::vector<THeld> held_;          // the tables that show the token
  std::vector<uint32_t> published_;  // the tokens passed on, sorted
};

// Whether another station of this engine waits for table t for what the
// header hd grants now (its wait may take the lock at once).
bool AnotherWaitGranted(TZemTable& t, const TStationFileHeader& hd);

// Why a waiting request of this station for table t's lock, which the
// header would grant, stands back (netlock.h, "Turns" and "Stand-back for a
// writer"): the turn this station owes another's wait, and another
// station's wait for the write lock. For the life of one request.
class TStandBack {
 public:
  TStandBack(TZemTable& t, bool shared, bool upgrade)
      : t_(t), shared_(shared), turnPauses_(t.net.owesTurn && !upgrade ? 0 : 2) {}
  // Under t's header lock after a look (grant: the header grants the
  // request; waits: a waiting request, not a try): whether it stands back.
  bool Now(const TStationFileHeader& hd, bool grant, bool waits);
  // A pause of the request that stood back ran out without the header
  // changing.
  void PauseRanOut() { ++turnPauses_; }

 private:
  TZemTable& t_;
  bool shared_;
  // The turn owed: the request stands back while another's wait would be
  // granted, until the header changes, for two pauses that run out at most.
  int turnPauses_;
  int standBacks_ = 0;
};

// Under t's header lock, for a waiting shared request that would be
// granted: whether it stands back for another station of this engine that
// waits for t's write lock (an upgrade included). It stands back for each
// such wait (told apart by the wait's id) for writerPending at most from
// the first look of this station that found it, whichever of its requests
// looked: a reader beside a long holder is held back once per wait.
bool StandsBackForWriter(TZemTable& t);

// This station gave way in a loop of waits: the rest of its work gives way
// in every loop, and from its next work on it has its turn at crossings
// (its tokens sort below those of stations that did not give way, the
// earlier one to give way lowest) until a work of it in which it won a
// crossing (waited holding something until it was granted) ends without
// giving way (netlock.h, "Give-way and turns").
void NoteGaveWay();
// After a station gave way and let go of the header lock: the pause that a
// test asks for (NetState::gaveWayPauseMs), during which the stations it
// crossed look on.
void PauseAfterGivingWay();
// After a release: when this station now holds no lock or region of any
// table, the work ended.
void NoteLetGo();

}  // namespace zem::netlock_detail
