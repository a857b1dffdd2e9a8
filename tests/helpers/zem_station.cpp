// Another station for multi-process tests: a separate process with an engine
// of its own. Reads one command per line from standard input and answers one
// line on standard output. Commands that wait (lock requests) answer when
// they are done, so a test can send them, do other things, then read.
//
// Pool files (SLOT 0..15 independent pool files):
//   open SLOT NAME MODE     OpenPoolFile (MODE in hex, e.g. 22)   -> "<status>"
//   create SLOT NAME MODE   CreatePoolFile                         -> "<status>"
//   close SLOT              ClosePoolFile                          -> "<status>"
//   read SLOT OFFSET COUNT  ReadPoolBlock, bytes as text           -> "<status> <text>"
//   write SLOT OFFSET TEXT  WritePoolBlock                         -> "<status>"
//   lock SLOT OFFSET LEN    pins the file, exclusive range lock    -> "<status>"
//   unlock SLOT OFFSET LEN  unlocks the range                      -> "<status>"
//
// Stations and tables (H is a relation handle; "-" stands for an empty text):
//   params ID USER SHARED [READONLY]  ApplyNetParams               -> "ok"
//   scale PERCENT           pauses and keep-alive interval scaled  -> "ok"
//   msglog PATH             lock messages are appended to PATH     -> "ok"
//   waits turns|token|pause N  turns off (0) or on, the first token of
//                           every wait N (hex; 0 drawn), a pause of N ms of
//                           a station that gave way before it answers -> "ok"
//   table DIR NAME [N]      makes the test table (N records) when
//                           missing, opens it as a relation        -> "<handle>"
//   netopen H               NetOpenStationFiles
//                                      -> "<status> <shared> <readonly> <entry offset>"
//   leave H                 NetLeaveStationFile, closes the table  -> "ok"
//   lockread|lockwrite|trylockread|trylockwrite|trylockexcl H
//                                      -> "<taken 1/0> <attempts> <lock messages>"
//   unlockread|unlockwrite H                                       -> "ok"
//   current H N             sets the current record                -> "ok"
//   lockrecord H            NetLockRecord                          -> "<answer>"
//   unlockrecord H                                                 -> "ok"
//   region H R take|release [bump]                       -> "ok" or "failed"
//   announce|withdraw H     NetAnnounceWriter / NetWithdrawWriter  -> "ok"
//   header H                the station header
//        -> "<lock state> <stations> <waiting> <upgraders> <counter> <records> <r1> <r2>"
//   holdheader H            takes the header lock and keeps it     -> "ok" or "failed"
//   releaseheader H         lets the header lock go                -> "ok"
//   stations H              NetStationCount                        -> "<n>"
//   monitor H               FormatNetMonitorInfo, CR LF as "|"     -> "<stations> <text>"
//   keepalive | extend      NetKeepAlive / NetExtendTimeouts       -> "ok"
//   begin|commit|rollback|recover H                               -> "<status>"
//   put H N TEXT            overwrites record N (undo recorded)    -> "<status>"
//   get H N                 record N's text                        -> "<text>"
//   delete H D              deletes record D (last moves into it)  -> "<status>"
//   count H                 the relation's record count            -> "<n>"
//   increment H N           N times: write lock, record 1's number + 1,
//                           release (mutual exclusion under load)  -> "<status>"
//   moves H                 new move entries "d:m" from the own read position
//   lasterror               takes the last error                   -> "<code> <text>"
//
// Records (tables opened by the record layer; NAME is made with the numbered
// test table's layout, auto number and ID index on the text, when missing):
//   relopen DIR NAME [memo|blob|unique] OpenRelationSlot (memo: the layout
//                           with a memo field 3 Notiz besides; blob: also a
//                           picture field 4 Bild; unique: no two records
//                           with one ID key)                       -> "<handle> <error>"
//   relclose H              closes the relations from H up         -> "ok"
//   publish H               NetPublishWrites (under the write lock) -> "ok"
//   freeread H N            one lock-free attempt reading record N -> "declined", or
//                                                 "stood|fell <status> <text>"
//   append H TEXT           appends with the next auto number      -> "<status> <record>"
//   goto H N                current record N, read                 -> "<status> <text>"
//   where H                 takes and releases the shared lock, then
//                           the current record                     -> "<current> <text>"
//   erase H N               deletes record N                       -> "<status> <current>"
//   update H TEXT           the current record's text in the buffer,
//                           written back without an edit mark      -> "<status>"
//   texts H                 record texts in record order           -> "<count> <t1> <t2> ..."
//   walk H SLOT             record numbers in the index's order    -> "<n1> <n2> ..."
//                           ("gaveway" when the read lock cannot be had)
//   indexfirst H SLOT       the index's first key, under no lock of its
//                           own                 -> "<answer> <status> <record|kept>"
//   work H PREFIX N SEED    N random operations: append PREFIX<i>, or
//                           delete one of its own texts found by key
//                           under the write lock; answers the texts
//                           it still owns                          -> "<failures> <t1> ..."
//   add H TEXT              appends TEXT with the memo "Notiz TEXT" -> "<status>"
//   change H OLD NEW        finds OLD by key under the write lock and
//                           updates it to NEW, memo "Notiz NEW"    -> "<status>"
//   remove H TEXT           finds TEXT by key under the write lock and
//                           deletes it                             -> "<status>"
//                           (status 1: not found)
//   durable 0|1             the durability setting (syncs)         -> "ok"
//   killat N                the N-th write from now (pwrite or
//                           ftruncate) kills the station first     -> "ok"
//   killatrename N          the N-th rename from now kills the
//                           station first (a restructure: right
//                           after its replacement record)          -> "ok"
//   pauseatrename N MS      the N-th rename from now waits MS ms
//                           first                                  -> "ok"
//   pid                                                            -> "<pid>"
//   fork                    a child station (no engine state shared
//                           with it as long as the parent has none) takes
//                           over the commands                      -> "<child pid>"
//                           when it ends, the parent answers       -> "ended <code>"
//                                                                     or "died <signal>"
//   echo TOKEN              (after a child died, to find the replies
//                           in step again)                         -> "<token>"
//   react 0|1               reacting to other stations' changes    -> "ok"
//   failheader N            the next N header locks fail (ENOLCK)  -> "ok"
//   fail KIND N ERR         the N-th call from now of KIND (lock: a lock
//                           or unlock; write: pwrite, ftruncate, fsync;
//                           file: those and open, pread) fails with ERR
//                           (EIO, ENOSPC or ENOLCK)                -> "ok"
//   fired                   whether that call came (and disarms)   -> "1" or "0"
//   remote 0|1              tables opened from now on count as on a
//                           network drive (1) or a local one       -> "ok"
//   churn H N SEED          N random appends and updates of records
//                           "<nr>-<version>-<check>", a short pause
//                           after each                             -> "<failures>"
//   verify H ROUNDS SEED    per round 20 lookups by auto number and a
//                           walk of the text index, each record checked
//                           whole and against its entry
//                  -> "<bad> <lookups> <walked> <lock-free stood> <repeated>"
//   check H                 VerifyTable (the problem it names)    -> "<result> <problem>"
//   memoput H N TEXT        record N's memo becomes TEXT ("-": none, its
//                           chain freed), written under the write lock
//                                                                  -> "<status>"
//   memoget H N             record N's memo (ReadMemo)             -> "<ok 1/0> <text>"
//   blobput H N TEXT        loads a picture file holding TEXT into record
//                           N's blob (as EmbedBlob does), the old chain
//                           given up ("-": no blob, the chain freed)
//                                                                  -> "<status>"
//   memoexport H N          record N's memo through the exports on a cursor
//                           -> "<answer of ZemTableInitGetMemo> <text>"
//   blobget H N             record N's blob through the exports on a cursor
//                           -> "<answer of ZemTableInitGetBlob> <bytes after the kind>"
//   chains H                memo texts and blob bytes of every record
//                                                    -> "<count> <memo>/<blob> ..."
//   linkedread H MASK       ReadLinkedRecords of H and the relations of
//                           MASK (the primary's record not read again)
//                                           -> "<status> <last error code>"
//   restructure H           ZemRltnRestructure of the relopen table keeping
//                           every field                -> "<answer> <last error>"
//   hostrestructures DIR NAME SECONDS  for SECONDS, as a host: ZemRltnOpen
//                           of the relopen table NAME, the restructure
//                           above, ZemRltnCloseAll
//                              -> "<rounds> <answered 0> <answered -21> <other>"
//   hostappends DIR NAME PREFIX SECONDS MAXPAUSE SEED  for SECONDS, as a host,
//                           after a random pause of up to MAXPAUSE ms:
//                           ZemRltnOpen, on a new cursor an append of
//                           PREFIX<i> (i from 0) by its ID key and its
//                           confirm, ZemTableDelete, ZemRltnClose; appends
//                           whose calls did not all answer 0 are listed
//                   -> "<appends> <opens refused> <unanswered n> <i1> ..."
//   missing H PREFIX N      which of PREFIX0 .. PREFIX<N-1> no record's
//                           text (field 2) holds -> "<n> <i1> ..." (100 at most)
//   pages H SLOT            the index tree's depth and the pages it
//                           holds in memory                       -> "<depth> <p1> <p2> ..."
//   import H SOURCE [CONDITION]  ZemTableImport of the table file SOURCE
//                           (format 4, fields 1..4 to 1..4) into H
//                                         -> "<status> <imported> <refused>"
//   copychains S N D        record N's memo and blob of S copied into D's
//                           files (CopyMemo, CopyBlob), the copies freed
//                    -> "<memo copied 1/0> <memo status> <blob copied 1/0> <blob status>"
//   catchups                catch-ups that kept the index page caches
//                           and that dropped them                  -> "<kept> <dropped>"
//   rawraise H              raises the counter as a station of another
//                           engine does, telling no pages          -> "ok"
//   failmap N               the next N mappings of a segment to
//                           write (shared, writable) fail (ENOMEM) -> "ok"
//   parentchild DIR [ring]  opens P.DAT (1 Nr, 2 Text, 3 Kinder = the count
//                           of its C records) and C.DAT (1 Nr, 2 Eltern,
//                           a link to P, 3 Text, 4 Vater = the count of its
//                           P record), made empty when missing, as the next
//                           two relations                 -> "<P> <C> <error>"
//                           ring: T1.DAT, T2.DAT and T3.DAT instead, each
//                           with 1 Nr, 2 Naechst, a link to the next table
//                           (T3's to T1), 3 Text, 4 Zahl = the count of the
//                           next table's records it links to
//                                                   -> "<T1> <T2> <T3> <error>"
//                           ring host: each opened in turn through
//                           ZemRltnOpen, as a host opens them
//   linktext H N TEXT       link field N of a cleared record buffer of
//                           H set from TEXT (the target looked up, or
//                           appended when missing) -> "<status> <target>"
//   importtext H FILE C1 ..  ZemTableImport of the text file FILE (fields
//                           separated by ';') into H, field n taken from
//                           column Cn              -> "<status> <imported> <refused>"
//   importloop H FILE SECONDS C1 ..  importtext again and again (each
//                           retry at once) for SECONDS
//                     -> "<imports> <succeeded> <failed other than -110>
//                         <longest run of -110 answers>"
//   readhold H MS SECONDS DELAY  after DELAY ms, for SECONDS: the shared
//                           lock taken, held MS ms, released, at once
//                           again                      -> "<grants> <failures>"
//   writeturns H SECONDS    for SECONDS: the write lock taken, held 20
//                           ms, released, 20 ms later again
//                               -> "<grants> <failures> <longest wait ms>"
//   apiappend H TEXT        ZemTableAppendWithIDInfo (TEXT the ID key),
//                           then ZemTableAppendConfirm (or the cancel after
//                           a failed begin)      -> "<begin answer> <confirm answer>"
//   rows H                  every record's fields, ',' between them, under
//                           the read lock              -> "<count> <r1> <r2> ..."
//   relock H N              under the write lock: N times released and
//                           taken again; answers how many of the grants
//                           came while another station showed a wait
//                                                                  -> "<grants>"
//   blobopen H N            ZemTableInitGetBlob of record N's picture,
//                           the read kept open                     -> "<answer>"
//   blobdone                ZemTableDoneGetBlob                    -> "ok"
//   cursor H SLOT N         a cursor of H (one, made at the first use) in
//                           the order of index SLOT, on record N
//                  -> "<answer of ZemTableSetAccess> <answer of ZemTableSetRecNo>"
//   deletemarked H EVERY KILLAT  marks every EVERY-th record of H on the
//                           cursor (made at the first use), then deletes
//                           them (ZemTableDeleteMarkedRecs without a
//                           transaction); KILLAT > 0: the progress call
//                           that tells KILLAT or more deleted kills the
//                           station                               -> "<answer>"
//   cursorat H              the cursor's record and that record's text
//                                                    -> "<record> <text>"
//   contread H              ZemTableStartContinousRead on a new cursor
//                           of H                           -> "<answer>"
//   contend                 ZemTableEndContinousRead of that cursor,
//                           which is deleted then          -> "<answer>"
//   quit                    ends the process                       -> "bye"
// Unknown commands answer "?".
//
// Commands during a wait: after "listen" the station also reads commands
// while a request pauses (as a host handles its messages in the idle hook)
// and answers them before the request's own reply. "hold" (answer "held")
// keeps it inside that pause, running the commands that follow, until "go"
// (answer "ok").
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/linelist.h"
#include "engine/base/lowfiles.h"
#include "engine/context.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/journal.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/verify.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zem01.h"
#include "net_tables.h"
#include "platform/files.h"
#include "platform/osfiles.h"
#include "storage/records_tables.h"
#include "zemcore.h"

using namespace zem;

namespace {

// The cursor of a picture read that blobopen began and blobdone ends.
ZemTableHandle g_openBlobCursor = 0;
ZemTableHandle g_cursor = 0;
// The cursor of the continuous read that contread began and contend ends.
ZemTableHandle g_readCursor = 0;

// Records of the churn test: "<auto number>-<version>-<check>", the check a
// sum over the other two, so that a record mixed of two versions shows.
int ChurnCheck(int32_t a, int version) {
  return int((int64_t(a) * 7919 + int64_t(version) * 104729 + 12345) % 99991);
}
std::string ChurnText(int32_t a, int version) {
  return std::to_string(a) + "-" + std::to_string(version) + "-" +
         std::to_string(ChurnCheck(a, version));
}
bool ChurnTextValid(const std::string& text, int32_t a, int& version) {
  int32_t ta = 0;
  int check = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d%c", &ta, &version, &check, &tail) != 3) return false;
  return ta == a && check == ChurnCheck(a, version);
}
int32_t NumberField(int h) {
  TZemTable& t = *Relation(h);
  TFieldValue v;
  GetFieldTyped(1, t.recordBuffer.data(), t.Fields(), t.version, v);
  return int32_t(v.number);
}
std::string FieldText(int h, int n) {
  TZemTable& t = *Relation(h);
  TFieldValue v;
  GetFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, v);
  return std::string(v.text.view());
}
void PutChurnText(int h, const std::string& text) {
  TZemTable& t = *Relation(h);
  TFieldValue v;
  v.text = ShortStr(text);
  PutFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
}

// Under the read lock of relation h: its record count, then row(t, n) for
// each of its records. Nothing when the relation is not open or the lock
// cannot be had.
template <class Row>
void EachRecordLocked(int h, std::ostringstream& out, Row row) {
  if (!Relation(h) || !NetLockRead(h)) return;
  TZemTable& t = *Relation(h);
  ReadRecordCount(t);
  out << t.recordCount;
  for (int32_t n = 1; n <= t.recordCount; ++n) row(t, n);
  NetUnlockRead(h);
}

TPoolFile files[16];
std::string messageLog;
int messages = 0;

// The real calls, except that a number of header locks (write lock on the
// station file's header bytes) can be made to fail, that the N-th call of a
// kind can be made to fail with an errno of choice ("fail"), and that the
// station can kill itself at its N-th write.
class HeaderLockFaults : public platform::OsFiles {
 public:
  enum Kind { kNone, kLockCall, kWriteCall, kFileCall };
  int failures = 0;
  int writesToKill = 0;    // 0: never
  int renamesToKill = 0;   // 0: never
  int renamesToPause = 0;  // 0: never
  int renamePauseMs = 0;
  Kind failKind = kNone;
  int failIn = 0;  // the failing call is the failIn-th from now
  int failErrno = 0;
  bool fired = false;
  int mapFailures = 0;
  void CountWrite() {
    if (writesToKill > 0 && --writesToKill == 0) raise(SIGKILL);
  }
  // True (errno set) when this call of the kind is the one to fail.
  bool Fails(Kind kind) {
    if (failKind == kNone || failIn <= 0) return false;
    if (failKind != kind && !(failKind == kFileCall && kind == kWriteCall)) return false;
    if (--failIn > 0) return false;
    fired = true;
    errno = failErrno;
    return true;
  }
  int Open(const std::string& path, int flags, mode_t mode) override {
    if (Fails(kFileCall)) return -1;
    return OsFiles::Open(path, flags, mode);
  }
  ssize_t Pread(int fd, void* buf, size_t n, off_t offset) override {
    if (Fails(kFileCall)) return -1;
    return OsFiles::Pread(fd, buf, n, offset);
  }
  ssize_t Pwrite(int fd, const void* buf, size_t n, off_t offset) override {
    CountWrite();
    if (Fails(kWriteCall)) return -1;
    return OsFiles::Pwrite(fd, buf, n, offset);
  }
  int Fsync(int fd) override {
    if (Fails(kWriteCall)) return -1;
    return OsFiles::Fsync(fd);
  }
  int Fdatasync(int fd) override {
    if (Fails(kWriteCall)) return -1;
    return OsFiles::Fdatasync(fd);
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (renamesToKill > 0 && --renamesToKill == 0) raise(SIGKILL);
    if (renamesToPause > 0 && --renamesToPause == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(renamePauseMs));
    return OsFiles::Rename(from, to);
  }
  int Ftruncate(int fd, off_t size) override {
    CountWrite();
    if (Fails(kWriteCall)) return -1;
    return OsFiles::Ftruncate(fd, size);
  }
  int Lock(int fd, int command, struct flock* lock) override {
    if (failures > 0 && command == F_OFD_SETLK && lock->l_type == F_WRLCK && lock->l_start == 0 &&
        lock->l_len == kStationHeaderSize) {
      --failures;
      errno = ENOLCK;
      return -1;
    }
    if (command == F_OFD_SETLK && Fails(kLockCall)) return -1;
    return OsFiles::Lock(fd, command, lock);
  }
  void* Mmap(size_t length, int protection, int flags, int fd, off_t offset) override {
    if (mapFailures > 0 && (protection & PROT_WRITE) && (flags & MAP_SHARED)) {
      --mapFailures;
      errno = ENOMEM;
      return MAP_FAILED;
    }
    return OsFiles::Mmap(length, protection, flags, fd, offset);
  }
};
HeaderLockFaults headerFaults;

void LogLockMessage(const ShortStr& text) {
  // An empty text tells that the wait ended: no message.
  if (text.empty()) return;
  ++messages;
  if (messageLog.empty()) return;
  std::ofstream out(messageLog, std::ios::app | std::ios::binary);
  out << text.str() << "\n";
}

// The relopen layout, each field taking the values of its old one (a
// restructure that changes nothing).
int16_t KeepEveryField(int16_t n, ZemFieldSpec* spec, int32_t) {
  static const struct {
    int16_t type;
    const char* name;
    int16_t size;
    uint8_t flags;
    const char* typeText;
  } kFields[] = {{9, "Nr", 1, 8, "Text"},
                 {1, "Text", 20, 0, ""},
                 {7, "Notiz", 0, 0, ""},
                 {11, "Bild", 0, 0, ""}};
  const auto& f = kFields[n - 1];
  spec->number = n;
  std::strncpy(spec->name, f.name, 40);
  std::strncpy(spec->typeText, f.typeText, 255);
  spec->flags = f.flags;
  spec->type = f.type;
  spec->size = f.size;
  return 0;
}

std::string Text(const std::string& s) {
  return s == "-" ? std::string() : s;
}

using Handler = std::function<void(std::istringstream&, std::ostringstream&)>;

std::string PoolCommand(const std::string& cmd, std::istringstream& in) {
  std::ostringstream out;
  int slot = 0;
  in >> slot;
  if (slot < 0 || slot >= 16) slot = 0;
  TPoolFile& f = files[slot];
  if (cmd == "open" || cmd == "create") {
    std::string name, mode;
    in >> name >> mode;
    uint8_t m = uint8_t(std::stoi(mode, nullptr, 16));
    out << (cmd == "open" ? OpenPoolFile(f, ShortStr(name), m)
                          : CreatePoolFile(f, ShortStr(name), m));
  } else if (cmd == "close") {
    out << ClosePoolFile(f, false);
  } else if (cmd == "read") {
    int32_t offset = 0;
    int count = 0;
    in >> offset >> count;
    std::string buf(size_t(count < 0 ? 0 : count), '\0');
    int s = ReadPoolBlock(f, offset, uint16_t(buf.size()), 0, buf.data());
    out << s << ' ' << (s == 0 ? buf : "");
  } else if (cmd == "write") {
    int32_t offset = 0;
    std::string text;
    in >> offset >> text;
    out << WritePoolBlock(f, offset, uint16_t(text.size()), 0, text.data());
  } else if (cmd == "lock") {
    int64_t offset = 0, len = 0;
    in >> offset >> len;
    int s = PinPoolFile(f);
    if (s == 0) s = platform::LockRange(f.file.handle, offset, len);
    out << s;
  } else {
    int64_t offset = 0, len = 0;
    in >> offset >> len;
    int fd = PoolFileDescriptor(f);
    out << (fd < 0 ? PoolStatus() : platform::UnlockRange(fd, offset, len));
  }
  return out.str();
}

std::map<std::string, Handler> StationCommands() {
  std::map<std::string, Handler> c;
  auto lock = [](bool (*proc)(int)) {
    return [proc](std::istringstream& in, std::ostringstream& out) {
      int h = 0;
      in >> h;
      messages = 0;
      bool taken = proc(h);
      out << (taken ? 1 : 0) << ' ' << Ctx().net.lastAttempts << ' ' << messages;
    };
  };
  auto simple = [](void (*proc)(int)) {
    return [proc](std::istringstream& in, std::ostringstream& out) {
      int h = 0;
      in >> h;
      proc(h);
      out << "ok";
    };
  };
  auto status = [](int16_t (*proc)(int)) {
    return [proc](std::istringstream& in, std::ostringstream& out) {
      int h = 0;
      in >> h;
      out << proc(h);
    };
  };
  c["params"] = [](std::istringstream& in, std::ostringstream& out) {
    int32_t id = 0;
    std::string user, shared, readOnly = "-";
    in >> id >> user >> shared >> readOnly;
    ApplyNetParams(id, ShortStr(Text(user)), ShortStr(Text(shared)), ShortStr(),
                   ShortStr(Text(readOnly)));
    out << "ok";
  };
  c["scale"] = [](std::istringstream& in, std::ostringstream& out) {
    int percent = 100;
    in >> percent;
    SetNetTimeScale(percent);
    out << "ok";
  };
  c["waits"] = [](std::istringstream& in, std::ostringstream& out) {
    std::string what, value;
    in >> what >> value;
    NetState& net = StorageCtx().net;
    if (what == "turns")
      net.waitTurns = value != "0";
    else if (what == "token")
      net.forcedWaitToken = uint32_t(std::stoul(value, nullptr, 16));
    else if (what == "pause")
      net.gaveWayPauseMs = std::stoi(value);
    out << "ok";
  };
  c["msglog"] = [](std::istringstream& in, std::ostringstream& out) {
    in >> messageLog;
    out << "ok";
  };
  c["table"] = [](std::istringstream& in, std::ostringstream& out) {
    std::string dir, name;
    int records = 0;
    in >> dir >> name >> records;
    testing::MakeTestTable(dir, name, records);
    out << testing::OpenTestRelation(dir, name);
  };
  c["netopen"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    int16_t s = NetOpenStationFiles(h);
    TZemTable* t = Relation(h);
    out << s << ' ' << int(t ? t->net.shared : 0) << ' ' << int(t ? t->net.readOnly : 0) << ' '
        << (t ? t->net.entryOffset : 0);
  };
  c["leave"] = simple(testing::CloseTestRelation);
  c["lockread"] = lock(NetLockRead);
  c["lockwrite"] = lock(NetLockWrite);
  c["trylockread"] = lock(NetTryLockRead);
  c["trylockwrite"] = lock(NetTryLockWrite);
  c["trylockexcl"] = lock(NetTryLockExclusive);
  c["unlockread"] = simple(NetUnlockRead);
  c["unlockwrite"] = simple(NetUnlockWrite);
  c["current"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    in >> h >> n;
    if (Relation(h)) Relation(h)->currentRecord = n;
    out << "ok";
  };
  c["lockrecord"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    out << NetLockRecord(h);
  };
  c["unlockrecord"] = simple(NetUnlockRecord);
  c["region"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, r = 0;
    std::string what, bump;
    in >> h >> r >> what >> bump;
    out << (NetLockFileRegion(h, r, what == "take", bump == "bump") ? "ok" : "failed");
  };
  c["remotechange"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    int32_t counter = 0, records = 0;
    int16_t indexes = 0;
    out << int(NetCheckRemoteChange(h, counter, records, indexes));
  };
  c["announce"] = simple(NetAnnounceWriter);
  c["withdraw"] = simple(NetWithdrawWriter);
  c["holdheader"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    TZemTable* t = Relation(MasterRelation(h));
    out << (t && t->net.shared && LockStationHeader(*t, nullptr) ? "ok" : "failed");
  };
  c["releaseheader"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    if (TZemTable* t = Relation(MasterRelation(h))) UnlockStationHeader(*t);
    out << "ok";
  };
  c["header"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    TStationFileHeader hd;
    TZemTable* t = Relation(MasterRelation(h));
    if (t && t->net.shared && LockStationHeader(*t, &hd)) UnlockStationHeader(*t);
    out << int(hd.lockState) << ' ' << int(hd.stations) << ' ' << int(hd.waiting) << ' '
        << int(hd.upgraders) << ' ' << hd.modificationCounter << ' ' << hd.recordCount << ' '
        << int(hd.region[1]) << ' ' << int(hd.region[2]);
  };
  c["stations"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    out << NetStationCount(h);
  };
  c["monitor"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, stations = 0, waiting = 0, state = 0;
    in >> h;
    char text[1024];
    FormatNetMonitorInfo(h, stations, waiting, sizeof text, text, state);
    std::string s(text);
    for (size_t p; (p = s.find("\r\n")) != std::string::npos;) s.replace(p, 2, "|");
    out << stations << ' ' << s;
  };
  c["keepalive"] = [](std::istringstream&, std::ostringstream& out) {
    NetKeepAlive();
    out << "ok";
  };
  c["extend"] = [](std::istringstream&, std::ostringstream& out) {
    NetExtendTimeouts();
    out << "ok";
  };
  c["begin"] = status(BeginTransaction);
  c["commit"] = status(CommitTransaction);
  c["rollback"] = status(RollbackTransaction);
  c["recover"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    RecoverTransaction(h);
    out << "0";
  };
  c["put"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    std::string text;
    in >> h >> n >> text;
    out << testing::PutTestRecord(h, n, text);
  };
  c["get"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    in >> h >> n;
    out << testing::TestRecordText(h, n);
  };
  c["delete"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, d = 0;
    in >> h >> d;
    // The count as the file has it: a station that does not react to other
    // stations' changes may hold an older one.
    if (Relation(h)) ReadRecordCount(*Relation(h));
    out << testing::DeleteTestRecord(h, d);
  };
  c["count"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    out << (Relation(h) ? Relation(h)->recordCount : -1);
  };
  c["increment"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    in >> h >> n;
    int16_t status = 0;
    for (int i = 0; i < n && status == 0; ++i) {
      if (!NetLockWrite(h)) {
        status = 33;
        break;
      }
      std::string text = testing::TestRecordText(h, 1);
      int value = text.empty() || text[0] < '0' || text[0] > '9' ? 0 : std::stoi(text);
      status = testing::PutTestRecord(h, 1, std::to_string(value + 1));
      NetUnlockWrite(h);
    }
    out << status;
  };
  c["relock"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    in >> h >> n;
    TZemTable* t = Relation(MasterRelation(h));
    if (!t || !t->net.shared || t->net.writeNesting != 1) {
      out << "not held";
      return;
    }
    // Whether another station shows a wait for the table (its wait byte).
    auto waitShown = [t] {
      const int fd = PoolFileDescriptor(t->net.stationFile);
      const int64_t bytes = int64_t(4) * 4096;
      return fd >= 0 && platform::RangeLockedByOther(fd, kWaitBase, bytes);
    };
    int passed = 0;
    for (int k = 1; k <= n; ++k) {
      NetUnlockWrite(h);
      if (!NetLockWrite(h)) {
        out << "failed " << k;
        return;
      }
      if (waitShown()) ++passed;
    }
    out << passed;
  };
  c["blobopen"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    in >> h >> n;
    if (g_openBlobCursor) ZemTableDelete(g_openBlobCursor);
    g_openBlobCursor = ZemTableCreate(ZemRelationHandle(h));
    ZemTableSetRecNo(g_openBlobCursor, n);
    out << ZemTableInitGetBlob(g_openBlobCursor, "Bild");
  };
  c["blobdone"] = [](std::istringstream&, std::ostringstream& out) {
    ZemTableDoneGetBlob();
    if (g_openBlobCursor) ZemTableDelete(g_openBlobCursor);
    g_openBlobCursor = 0;
    out << "ok";
  };
  c["moves"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    std::vector<TMoveEntry> entries;
    ReadMoveEntries(h, entries);
    for (size_t i = 0; i < entries.size(); ++i)
      out << (i ? " " : "") << entries[i].deleted << ':' << entries[i].moved;
  };
  c["lasterror"] = [](std::istringstream&, std::ostringstream& out) {
    char text[128];
    int16_t code = TakeLastError(text, 127);
    out << code << ' ' << text;
  };
  auto text = [](int h) {
    TZemTable* t = Relation(h);
    if (!t || t->recordBuffer.empty()) return std::string("?");
    TFieldValue v;
    GetFieldTyped(t->hasAutoNumber ? 2 : 1, t->recordBuffer.data(), t->Fields(), t->version, v);
    return v.text.str();
  };
  c["relopen"] = [](std::istringstream& in, std::ostringstream& out) {
    std::string dir, name, memo;
    in >> dir >> name >> memo;
    if (memo == "blob")
      testing::MakeNumberedTestTable(dir, name, true, true);
    else if (memo == "unique")
      testing::MakeNumberedTestTable(dir, name, false, false, true);
    else if (memo == "memo")
      testing::MakeNumberedMemoTestTable(dir, name);
    else
      testing::MakeNumberedTestTable(dir, name);
    int16_t error = 0;
    int h = OpenRelationSlot(ShortStr(dir + "/" + name), ShortStr(), 0, kAllRights, error);
    out << h << ' ' << error;
  };
  c["relclose"] = simple(CloseRelationsFrom);
  c["publish"] = simple(NetPublishWrites);
  c["pages"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, slot = 0;
    in >> h >> slot;
    TIndexSlot* s = IndexSlot(h, slot);
    if (!s || !s->tree) {
      out << "none";
      return;
    }
    TBtreeControl* c = s->tree;
    std::vector<uint16_t> pages;
    for (const TBtreeCachedPage& e : c->cachePages)
      if (e.page != 0) pages.push_back(e.page);
    for (const TBtreePageSlot& p : c->slots)
      if (p.buffer && p.page != 0) pages.push_back(p.page);
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    out << c->h.depth;
    for (uint16_t p : pages) out << ' ' << p;
  };
  c["catchups"] = [](std::istringstream&, std::ostringstream& out) {
    out << Ctx().net.catchUpsKeeping << ' ' << Ctx().net.catchUpsDropping;
  };
  c["rawraise"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    TZemTable& t = *Relation(MasterRelation(h));
    TStationFileHeader hd;
    if (!LockStationHeader(t, &hd)) {
      out << "failed";
      return;
    }
    hd.modificationCounter++;
    WriteStationHeader(t, hd);
    UnlockStationHeader(t);
    out << "ok";
  };
  // One lock-free attempt at record n: "declined" when it cannot start,
  // else "stood" or "fell" and the text read.
  c["freeread"] = [text](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    in >> h >> n;
    NetLockFreeRead attempt(h);
    if (!attempt.Active()) {
      out << "declined";
      return;
    }
    Relation(h)->currentRecord = n;
    int16_t status = ReadCurrentRecord(h);
    out << (attempt.Stands() ? "stood " : "fell ") << status << ' ' << text(h);
  };
  c["append"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    std::string t;
    in >> h >> t;
    if (!Relation(h)) {
      out << "6 0";
      return;
    }
    TZemTable& r = *Relation(h);
    ClearRecordBuffer(h);
    TFieldValue v;
    v.text = ShortStr(t);
    PutFieldTyped(r.hasAutoNumber ? 2 : 1, r.recordBuffer.data(), r.Fields(), r.version, v);
    int16_t status = AssignAutoNumber(h);
    if (status == 0) status = AppendRelationRecord(h, true, 0);
    out << status << ' ' << r.currentRecord;
  };
  c["goto"] = [text](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    in >> h >> n;
    if (!Relation(h)) {
      out << "6 ?";
      return;
    }
    Relation(h)->currentRecord = n;
    int16_t status = ReadCurrentRecord(h);
    out << status << ' ' << text(h);
  };
  c["cursor"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, slot = 0, n = 0;
    in >> h >> slot >> n;
    TIndexSlot* s = IndexSlot(h, slot);
    if (!s) {
      out << "none";
      return;
    }
    if (!g_cursor) g_cursor = ZemTableCreate(ZemRelationHandle(h));
    const std::string index(s->fileName.view());
    out << ZemTableSetAccess(g_cursor, index.c_str(), 0) << ' ' << ZemTableSetRecNo(g_cursor, n);
  };
  c["cursorat"] = [text](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    const int32_t n = g_cursor ? ZemTableGetRecNo(g_cursor) : 0;
    out << n << ' ' << (Relation(h) && n > 0 && ReadRelationRecord(h, n) == 0 ? text(h) : "?");
  };
  c["contread"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    g_readCursor = ZemTableCreate(ZemRelationHandle(h));
    out << ZemTableStartContinousRead(g_readCursor);
  };
  c["contend"] = [](std::istringstream&, std::ostringstream& out) {
    out << ZemTableEndContinousRead(g_readCursor);
    ZemTableDelete(g_readCursor);
    g_readCursor = 0;
  };
  c["deletemarked"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, every = 1;
    static int32_t killAt = 0;
    in >> h >> every >> killAt;
    if (!Relation(h) || every < 1) {
      out << "none";
      return;
    }
    if (!g_cursor) g_cursor = ZemTableCreate(ZemRelationHandle(h));
    ZemTableUnmark(g_cursor);
    for (int32_t r = every; r <= Relation(h)->recordCount; r += every)
      if (ZemTableSetRecNo(g_cursor, r) != r || ZemTableToggleMark(g_cursor) != 0) {
        out << "unmarked " << r;
        return;
      }
    auto progress = [](int32_t done, int32_t) -> int16_t {
      if (killAt > 0 && done >= killAt) raise(SIGKILL);
      return 0;
    };
    out << ZemTableDeleteMarkedRecs(g_cursor, progress, 0);
  };
  c["where"] = [text](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    if (!Relation(h)) {
      out << "0 ?";
      return;
    }
    if (NetLockRead(h)) NetUnlockRead(h);
    out << Relation(h)->currentRecord << ' ' << text(h);
  };
  c["erase"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    in >> h >> n;
    if (!Relation(h)) {
      out << "6 0";
      return;
    }
    NetLockWrite(h);
    Relation(h)->currentRecord = n;
    int16_t status = DeleteRelationRecord(h, true, true, 0);
    NetUnlockWrite(h);
    out << status << ' ' << Relation(h)->currentRecord;
  };
  c["update"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    std::string text;
    in >> h >> text;
    if (!Relation(h)) {
      out << 6;
      return;
    }
    TZemTable& t = *Relation(h);
    std::vector<uint8_t> old = t.recordBuffer;
    TFieldValue v;
    v.text = ShortStr(text);
    PutFieldTyped(t.hasAutoNumber ? 2 : 1, t.recordBuffer.data(), t.Fields(), t.version, v);
    bool changed = false;
    out << UpdateRelationRecord(h, old.data(), changed, 0, false, true, false);
  };
  c["texts"] = [text](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    if (!Relation(h)) return;
    NetLockRead(h);
    TZemTable& t = *Relation(h);
    ReadRecordCount(t);
    out << t.recordCount;
    for (int32_t n = 1; n <= t.recordCount; ++n) {
      t.currentRecord = n;
      out << ' ' << (ReadRelationRecord(h, n) == 0 ? text(h) : "?");
    }
    NetUnlockRead(h);
  };
  c["walk"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, slot = 0;
    in >> h >> slot;
    if (!Relation(h)) return;
    if (!NetLockRead(h)) {
      out << "gaveway";
      return;
    }
    TZemTable& t = *Relation(h);
    t.accessMode = kAccessIndex;
    t.currentIndex = uint8_t(slot);
    bool end = false;
    const char* sep = "";
    for (int32_t n = FirstRecordNo(h, true, end); !end; n = NextRecordNo(h, true, end)) {
      out << sep << n;
      sep = " ";
    }
    t.accessMode = kAccessRecordOrder;
    NetUnlockRead(h);
  };
  c["indexfirst"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, slot = 0;
    in >> h >> slot;
    if (!Relation(h)) return;
    TZemTable& t = *Relation(h);
    t.keyArea.fill(0);
    const auto before = t.keyArea;
    const int answer = IndexSeekFirst(h, slot);
    out << answer << ' ' << StorageCtx().indexes.opStatus << ' ';
    if (t.keyArea == before)
      out << "kept";
    else
      out << LoadI32(t.keyArea.data());
  };
  c["work"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, count = 0;
    unsigned seed = 0;
    std::string prefix;
    in >> h >> prefix >> count >> seed;
    if (!Relation(h)) return;
    TZemTable& t = *Relation(h);
    std::minstd_rand random(seed);
    std::vector<std::string> own;
    int failures = 0, next = 0;
    for (int i = 0; i < count; ++i) {
      if (own.empty() || random() % 3 != 0) {
        std::string name = prefix + std::to_string(++next);
        ClearRecordBuffer(h);
        TFieldValue v;
        v.text = ShortStr(name);
        PutFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
        if (AssignAutoNumber(h) == 0 && AppendRelationRecord(h, true, 0) == 0)
          own.push_back(name);
        else
          ++failures;
        continue;
      }
      size_t k = random() % own.size();
      // Found and deleted under one write lock: no other station moves the
      // record in between.
      if (!NetLockWrite(h)) {
        ++failures;
        continue;
      }
      bool exact = false;
      int32_t n = SeekRelationKey(h, 1, ShortStr(own[k]), exact);
      if (n != 0 && exact && DeleteRelationRecord(h, true, true, 0) == 0)
        own.erase(own.begin() + long(k));
      else
        ++failures;
      t.accessMode = kAccessRecordOrder;
      NetUnlockWrite(h);
    }
    out << failures;
    for (const std::string& s : own) out << ' ' << s;
  };
  // The text into field 2 and the memo "Notiz TEXT" into field 3 of the
  // record buffer (the old chain is given up); a table without memos gets
  // the text alone.
  auto putTextAndMemo = [](int h, const std::string& text) {
    TZemTable& t = *Relation(h);
    TFieldValue v;
    v.text = ShortStr(text);
    PutFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
    if (!t.hasMemos) return int16_t(0);
    int32_t b = MemoFieldBlock(t, 3);
    TLineNode* lines = SplitTextToLineList("Notiz " + text);
    return WriteMemo(h, 3, b, lines);
  };
  c["add"] = [putTextAndMemo](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    std::string text;
    in >> h >> text;
    if (!Relation(h)) {
      out << 6;
      return;
    }
    ClearRecordBuffer(h);
    int16_t status = putTextAndMemo(h, text);
    if (status == 0) status = AssignAutoNumber(h);
    if (status == 0) status = AppendRelationRecord(h, true, 0);
    out << status;
  };
  // Finds a text by key under the write lock (kept when found). An
  // index-only relation's record is rebuilt from the key found.
  auto find = [](int h, const std::string& text) {
    if (!Relation(h) || !NetLockWrite(h)) return false;
    bool exact = false;
    int32_t n = SeekRelationKey(h, 1, ShortStr(text), exact);
    if (exact && (n != 0 || (Relation(h)->recordCount < 0 && ReadCurrentRecord(h) == 0)))
      return true;
    NetUnlockWrite(h);
    return false;
  };
  c["change"] = [find, putTextAndMemo](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    std::string from, to;
    in >> h >> from >> to;
    if (!find(h, from)) {
      out << 1;
      return;
    }
    TZemTable& t = *Relation(h);
    std::vector<uint8_t> old = t.recordBuffer;
    int16_t status = putTextAndMemo(h, to);
    bool changed = false;
    if (status == 0) status = UpdateRelationRecord(h, old.data(), changed, 0, false, true, false);
    t.accessMode = kAccessRecordOrder;
    NetUnlockWrite(h);
    out << status;
  };
  c["remove"] = [find](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    std::string text;
    in >> h >> text;
    if (!find(h, text)) {
      out << 1;
      return;
    }
    Relation(h)->accessMode = kAccessRecordOrder;
    int16_t status = DeleteRelationRecord(h, true, true, 0);
    NetUnlockWrite(h);
    out << status;
  };
  c["durable"] = [](std::istringstream& in, std::ostringstream& out) {
    int on = 1;
    in >> on;
    Ctx().net.undoSync = on ? TUndoSync::kShared : TUndoSync::kNever;
    out << "ok";
  };
  c["killat"] = [](std::istringstream& in, std::ostringstream& out) {
    in >> headerFaults.writesToKill;
    out << "ok";
  };
  c["killatrename"] = [](std::istringstream& in, std::ostringstream& out) {
    in >> headerFaults.renamesToKill;
    out << "ok";
  };
  c["pauseatrename"] = [](std::istringstream& in, std::ostringstream& out) {
    in >> headerFaults.renamesToPause >> headerFaults.renamePauseMs;
    out << "ok";
  };
  c["pid"] = [](std::istringstream&, std::ostringstream& out) { out << getpid(); };
  c["react"] = [](std::istringstream& in, std::ostringstream& out) {
    int on = 1;
    in >> on;
    Ctx().net.reactToChanges = on != 0;
    out << "ok";
  };
  c["fail"] = [](std::istringstream& in, std::ostringstream& out) {
    std::string kind, err;
    int n = 0;
    in >> kind >> n >> err;
    headerFaults.failKind = kind == "lock"    ? HeaderLockFaults::kLockCall
                            : kind == "write" ? HeaderLockFaults::kWriteCall
                            : kind == "file"  ? HeaderLockFaults::kFileCall
                                              : HeaderLockFaults::kNone;
    headerFaults.failIn = n;
    headerFaults.failErrno = err == "ENOSPC" ? ENOSPC : err == "ENOLCK" ? ENOLCK : EIO;
    headerFaults.fired = false;
    out << "ok";
  };
  c["fired"] = [](std::istringstream&, std::ostringstream& out) {
    out << (headerFaults.fired ? 1 : 0);
    headerFaults.failKind = HeaderLockFaults::kNone;
  };
  c["failmap"] = [](std::istringstream& in, std::ostringstream& out) {
    in >> headerFaults.mapFailures;
    out << "ok";
  };
  c["failheader"] = [](std::istringstream& in, std::ostringstream& out) {
    in >> headerFaults.failures;
    out << "ok";
  };
  c["remote"] = [](std::istringstream& in, std::ostringstream& out) {
    int on = 0;
    in >> on;
    if (on)
      Ctx().net.isRemoteDirectory = [](const std::string&) { return true; };
    else
      Ctx().net.isRemoteDirectory = [](const std::string&) { return false; };
    out << "ok";
  };
  c["churn"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, count = 0;
    unsigned seed = 0;
    in >> h >> count >> seed;
    if (!Relation(h)) return;
    TZemTable& t = *Relation(h);
    std::minstd_rand random(seed);
    int failures = 0;
    for (int i = 0; i < count; ++i) {
      int32_t records = t.recordCount;
      if (records < 5 || random() % 2 == 0) {
        ClearRecordBuffer(h);
        if (AssignAutoNumber(h) != 0) {
          ++failures;
        } else {
          PutChurnText(h, ChurnText(NumberField(h), 0));
          if (AppendRelationRecord(h, true, 0) != 0) ++failures;
        }
      } else if (NetLockWrite(h)) {
        // A record of its own (the auto numbers start at 1) to its next version.
        int32_t a = int32_t(1 + random() % uint32_t(records));
        bool exact = false;
        int version = 0;
        if (SeekRelationKey(h, 0, ShortStr(std::to_string(a)), exact) != 0 && exact &&
            ChurnTextValid(FieldText(h, 2), a, version)) {
          std::vector<uint8_t> old = t.recordBuffer;
          PutChurnText(h, ChurnText(a, version + 1));
          bool changed = false;
          if (UpdateRelationRecord(h, old.data(), changed, 0, false, true, false) != 0) ++failures;
        } else {
          ++failures;
        }
        NetUnlockWrite(h);
      } else {
        ++failures;
      }
      usleep(500);
    }
    out << failures;
  };
  // Record n of h as the current record, read under the write lock (kept
  // when the answer is 0).
  auto editRecord = [](int h, int32_t n) -> int16_t {
    if (!Relation(h)) return 6;
    if (!NetLockWrite(h)) return kNetLockingError;
    Relation(h)->currentRecord = n;
    int16_t status = ReadCurrentRecord(h);
    if (status != 0) NetUnlockWrite(h);
    return status;
  };
  // Stores the edited record (the chains it gave up are freed) and lets the
  // write lock go.
  auto storeRecord = [](int h, const std::vector<uint8_t>& old, int16_t status) {
    bool changed = false;
    if (status == 0) status = UpdateRelationRecord(h, old.data(), changed, 0, false, true, false);
    NetUnlockWrite(h);
    return status;
  };
  auto memoText = [](int h, int32_t b, bool& ok) {
    TLineNode* lines = nullptr;
    ok = ReadMemo(h, b, lines);
    std::string text;
    for (TLineNode* l = lines; l; l = l->next) text += LineNodeText(l);
    FreeLineList(lines);
    return text;
  };
  // The bytes of blob b after its kind word, read under the region.
  auto blobBytes = [](int h, int32_t b) {
    NetFileRegion region(h, 2);
    std::string bytes(size_t(std::max(BlobReadBegin(h, b), 0)), '\0');
    bytes.resize(size_t(std::max(BlobReadChunk(int32_t(bytes.size()), bytes.data()), 0)));
    BlobReadEnd();
    return bytes.size() > 2 ? bytes.substr(2) : std::string();
  };
  c["memoput"] = [editRecord, storeRecord](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    std::string text;
    in >> h >> n >> text;
    int16_t status = editRecord(h, n);
    if (status != 0) {
      out << status;
      return;
    }
    TZemTable& t = *Relation(h);
    std::vector<uint8_t> old = t.recordBuffer;
    int32_t b = MemoFieldBlock(t, 3);
    TLineNode* lines = text == "-" ? nullptr : SplitTextToLineList(text);
    out << storeRecord(h, old, WriteMemo(h, 3, b, lines));
  };
  c["memoget"] = [memoText](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    in >> h >> n;
    if (!Relation(h) || !NetLockRead(h)) {
      out << "0 ";
      return;
    }
    Relation(h)->currentRecord = n;
    bool ok = ReadCurrentRecord(h) == 0;
    std::string text = ok ? memoText(h, MemoFieldBlock(*Relation(h), 3), ok) : "";
    NetUnlockRead(h);
    out << (ok ? 1 : 0) << ' ' << text;
  };
  c["blobput"] = [editRecord, storeRecord](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    std::string text;
    in >> h >> n >> text;
    int16_t status = editRecord(h, n);
    if (status != 0) {
      out << status;
      return;
    }
    TZemTable& t = *Relation(h);
    std::vector<uint8_t> old = t.recordBuffer;
    int32_t oldBlock = MemoFieldBlock(t, 4);
    if (text == "-") {
      PutMemoFieldBlock(t, 4, 0);
    } else {
      const std::string path =
          platform::NativeFileName(t.directory.view()) + "/BILD-" + text + ".BMP";
      std::ofstream(path, std::ios::binary) << text;
      auto load = Ctx().eval.procs.cursors.loadFileIntoBlob;
      if (!load || load(h, 4, ShortStr(path)) <= 0) status = 1;
    }
    // The blob the record held before is given up once it is stored without it.
    if (status == 0 && oldBlock > 0) QueueChainRelease(h, 2, oldBlock);
    out << storeRecord(h, old, status);
  };
  c["memoexport"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    in >> h >> n;
    ZemTableHandle cursor = ZemTableCreate(ZemRelationHandle(h));
    ZemTableSetRecNo(cursor, n);
    int32_t length = ZemTableInitGetMemo(cursor, "Notiz");
    std::string text;
    char block[100];
    for (int16_t got; (got = ZemTableGetMemoBlock(block, sizeof block)) > 0;)
      text.append(block, size_t(got));
    ZemTableDoneGetMemo();
    ZemTableDelete(cursor);
    out << length << ' ' << text;
  };
  c["import"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    std::string source, condition;
    in >> h >> source;
    std::getline(in >> std::ws, condition);
    if (condition == "-") condition.clear();
    ZemTableHandle cursor = ZemTableCreate(ZemRelationHandle(h));
    int16_t map[1000] = {};
    for (int16_t n = 1; n <= 4; ++n) map[n - 1] = n;
    int16_t status =
        ZemTableImport(cursor, condition.c_str(), source.c_str(), "", -1, 4, map, 0, 1, nullptr, 0);
    int32_t imported = 0, refused = 0;
    ZemGetImportCounts(&imported, &refused, nullptr);
    ZemTableDelete(cursor);
    out << status << ' ' << imported << ' ' << refused;
  };
  c["copychains"] = [](std::istringstream& in, std::ostringstream& out) {
    int s = 0, d = 0, n = 0;
    in >> s >> n >> d;
    if (!Relation(s) || !Relation(d)) {
      out << "no table";
      return;
    }
    TZemTable& t = *Relation(s);
    t.currentRecord = n;
    if (ReadCurrentRecord(s) != 0) {
      out << "unread";
      return;
    }
    const int32_t memo = MemoFieldBlock(t, 3), blob = MemoFieldBlock(t, 4);
    const int32_t memoCopy = memo > 0 ? CopyMemo(s, d, memo) : 0;
    const int16_t memoStatus = MemoStatus();
    const int32_t blobCopy = blob > 0 ? CopyBlob(s, d, blob) : 0;
    const int16_t blobStatus = BlobStatus();
    if (memoCopy > 0) FreeMemoChain(d, memoCopy);
    if (blobCopy > 0) {
      NetFileRegion region(d, 2);
      region.Bump();
      if (region.Held()) FreeBlobChain(d, blobCopy);
    }
    out << (memoCopy > 0 ? 1 : 0) << ' ' << memoStatus << ' ' << (blobCopy > 0 ? 1 : 0) << ' '
        << blobStatus;
  };
  c["blobget"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    in >> h >> n;
    ZemTableHandle cursor = ZemTableCreate(ZemRelationHandle(h));
    ZemTableSetRecNo(cursor, n);
    int32_t length = ZemTableInitGetBlob(cursor, "Bild");
    std::string bytes;
    char block[100];
    for (int16_t got; (got = ZemTableGetBlobBlock(block, sizeof block)) > 0;)
      bytes.append(block, size_t(got));
    ZemTableDoneGetBlob();
    ZemTableDelete(cursor);
    out << length << ' ' << (bytes.size() > 2 ? bytes.substr(2) : "");
  };
  c["chains"] = [memoText, blobBytes](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    EachRecordLocked(h, out, [&](TZemTable& t, int32_t n) {
      t.currentRecord = n;
      bool ok = ReadRelationRecord(h, n) == 0;
      std::string memo = ok ? memoText(h, MemoFieldBlock(t, 3), ok) : "";
      out << ' ' << (ok ? memo : "?") << '/' << blobBytes(h, MemoFieldBlock(t, 4));
    });
  };
  c["linkedread"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    TRelationMask mask = 0;
    in >> h >> mask;
    char text[128];
    TakeLastError(text, 127);
    const int16_t status = ReadLinkedRecords(h, false, mask);
    out << status << ' ' << TakeLastError(text, 127);
  };
  c["restructure"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    const int16_t fields = Relation(h) ? Relation(h)->fieldCount : 0;
    int16_t answer = ZemRltnRestructure(h, "", 0, 2, fields, KeepEveryField, 0, nullptr);
    char text[100] = {};
    out << answer << ' ' << ZemGetLastError(text, 99);
  };
  c["hostrestructures"] = [](std::istringstream& in, std::ostringstream& out) {
    std::string dir, name;
    double seconds = 0;
    in >> dir >> name >> seconds;
    const std::string path = dir + "/" + name;
    int rounds = 0, swaps = 0, refused = 0, other = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      ++rounds;
      const int16_t h = ZemRltnOpen(path.c_str(), "", 0, -1);
      if (h <= 0) {
        ++other;
        continue;
      }
      const int16_t answer =
          ZemRltnRestructure(h, "", 0, 2, Relation(h)->fieldCount, KeepEveryField, 0, nullptr);
      if (answer == 0)
        ++swaps;
      else if (answer == -21)
        ++refused;
      else
        ++other;
      if (ZemRltnCloseAll() != 0) ++other;
    }
    out << rounds << ' ' << swaps << ' ' << refused << ' ' << other;
  };
  c["hostappends"] = [](std::istringstream& in, std::ostringstream& out) {
    std::string dir, name, prefix;
    double seconds = 0;
    int maxPause = 0;
    unsigned seed = 0;
    in >> dir >> name >> prefix >> seconds >> maxPause >> seed;
    const std::string path = dir + "/" + name;
    std::minstd_rand random(seed + 1);
    int attempts = 0, notOpened = 0;
    std::vector<int> unanswered;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (maxPause > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (maxPause * 1000 + 1)));
      const int16_t h = ZemRltnOpen(path.c_str(), "", 0, -1);
      if (h <= 0) {
        ++notOpened;
        continue;
      }
      const int i = attempts++;
      const std::string text = prefix + std::to_string(i);
      const ZemTableHandle cursor = ZemTableCreate(ZemRelationHandle(h));
      const int16_t begun = ZemTableAppendWithIDInfo(cursor, text.c_str());
      const int16_t stored =
          begun == 0 ? ZemTableAppendConfirm(cursor) : ZemTableAppendCancel(cursor);
      const int16_t freed = ZemTableDelete(cursor);
      const int16_t closed = ZemRltnClose(h);
      if (begun != 0 || stored != 0 || freed != 0 || closed != 0) unanswered.push_back(i);
      if (ZemGetNumRelations() != 0) ZemRltnCloseAll();
    }
    out << attempts << ' ' << notOpened << ' ' << unanswered.size();
    for (int i : unanswered) out << ' ' << i;
  };
  c["missing"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    std::string prefix;
    in >> h >> prefix >> n;
    std::vector<bool> found(size_t(std::max(n, 0)));
    std::vector<uint8_t> record;
    std::ostringstream ignored;
    EachRecordLocked(h, ignored, [&](TZemTable& t, int32_t r) {
      record.resize(size_t(t.recordLength));
      if (ReadRecordInto(h, r, record.data(), nullptr, 0, 0) != 0) return;
      const std::string text = FormatFieldValue(t, 2, record.data(), t.Fields()).str();
      if (text.compare(0, prefix.size(), prefix) != 0) return;
      const std::string number = text.substr(prefix.size());
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return;
      const int i = std::stoi(number);
      if (i >= 0 && i < n) found[size_t(i)] = true;
    });
    int missing = 0;
    std::ostringstream list;
    for (int i = 0; i < n; ++i)
      if (!found[size_t(i)] && ++missing <= 100) list << ' ' << i;
    out << missing << list.str();
  };
  c["parentchild"] = [](std::istringstream& in, std::ostringstream& out) {
    std::string dir;
    in >> dir;
    // Field 1 the auto number, the ID index the text (field textField, 21
    // bytes), the last field calculated with the formula.
    auto make = [&](const char* name, std::unique_ptr<TZemTable> t, int textField,
                    const char* formula) {
      const std::string path = dir + "/" + name;
      struct stat st;
      if (stat(path.c_str(), &st) == 0) return;
      testing::GiveAutoNumber(*t, textField);
      testing::AddFormula(*t, t->fieldCount, formula);
      testing::CreateTestTable(*t, path);
    };
    std::string ring;
    in >> ring;
    std::vector<std::string> names;
    if (ring == "ring") {
      for (int k = 1; k <= 3; ++k) {
        const std::string name = "T" + std::to_string(k), next = "T" + std::to_string(k % 3 + 1);
        make((name + ".DAT").c_str(),
             testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                    {("Naechst(" + next + ")").c_str(), kFieldLink, 3, 10},
                                    {"Text", kFieldString, 20, 20},
                                    {"Zahl", kFieldInteger, 3, 6}}),
             3, ("LinkCount(" + next + ".Nr > 0)").c_str());
        names.push_back(name + ".DAT");
      }
    } else {
      make("P.DAT",
           testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                  {"Text", kFieldString, 20, 20},
                                  {"Kinder", kFieldInteger, 3, 6}}),
           2, "LinkCount(C.Nr > 0)");
      make("C.DAT",
           testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                  {"Eltern(P)", kFieldLink, 3, 10},
                                  {"Text", kFieldString, 20, 20},
                                  {"Vater", kFieldInteger, 3, 6}}),
           3, "LinkCount(P.Nr > 0)");
      names = {"P.DAT", "C.DAT"};
    }
    std::string host;
    in >> host;
    if (host == "host") {
      // Each opened alone through the export, as a host opens them.
      for (const std::string& name : names)
        out << int(ZemRltnOpen((dir + "/" + name).c_str(), "", 0, -1)) << ' ';
      char text[100] = {};
      out << ZemGetLastError(text, 99);
      return;
    }
    int16_t error = 0;
    int first = 0, h = 1;
    for (const std::string& name : names) {
      h = h ? OpenRelationSlot(ShortStr(dir + "/" + name), ShortStr(), 0, kAllRights, error) : 0;
      if (first == 0) first = h;
      out << h << ' ';
    }
    if (first) ResolveRelationLinks(first);
    out << error;
  };
  c["linktext"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, n = 0;
    std::string text;
    in >> h >> n >> text;
    if (!Relation(h) || n < 1 || n > Relation(h)->fieldCount) {
      out << "6 0";
      return;
    }
    out << testing::SetLinkText(h, n, text);
  };
  c["importtext"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    std::string source;
    in >> h >> source;
    int16_t map[1000] = {};
    for (int n = 0, column = 0; n < 1000 && in >> column; ++n) map[n] = int16_t(column);
    ZemTableHandle cursor = ZemTableCreate(ZemRelationHandle(h));
    ZemSetPrimaryTable(cursor);
    int16_t status = ZemTableImport(cursor, "", source.c_str(), "", -1, 0, map, 0, 1, nullptr, 0);
    int32_t imported = 0, refused = 0;
    ZemGetImportCounts(&imported, &refused, nullptr);
    ZemTableDelete(cursor);
    out << status << ' ' << imported << ' ' << refused;
  };
  c["importloop"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, seconds = 0;
    std::string source;
    in >> h >> source >> seconds;
    int16_t map[1000] = {};
    for (int n = 0, column = 0; n < 1000 && in >> column; ++n) map[n] = int16_t(column);
    ZemTableHandle cursor = ZemTableCreate(ZemRelationHandle(h));
    ZemSetPrimaryTable(cursor);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int tries = 0, done = 0, other = 0, run = 0, longest = 0;
    while (std::chrono::steady_clock::now() < end) {
      const int16_t status =
          ZemTableImport(cursor, "", source.c_str(), "", -1, 0, map, 0, 1, nullptr, 0);
      ++tries;
      run = status == -110 ? run + 1 : 0;
      longest = std::max(longest, run);
      if (status == 0)
        ++done;
      else if (status != -110)
        ++other;
    }
    ZemTableDelete(cursor);
    out << tries << ' ' << done << ' ' << other << ' ' << longest;
  };
  c["readhold"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, ms = 0, seconds = 0, delay = 0;
    in >> h >> ms >> seconds >> delay;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int grants = 0, failures = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (!NetLockRead(h)) {
        ++failures;
        continue;
      }
      ++grants;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      NetUnlockRead(h);
    }
    out << grants << ' ' << failures;
  };
  c["writeturns"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, seconds = 0;
    in >> h >> seconds;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int grants = 0, failures = 0;
    int64_t longest = 0;
    while (std::chrono::steady_clock::now() < end) {
      const auto asked = std::chrono::steady_clock::now();
      const bool taken = NetLockWrite(h);
      longest = std::max<int64_t>(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - asked)
                                               .count());
      if (!taken) {
        ++failures;
        continue;
      }
      ++grants;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      NetUnlockWrite(h);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    out << grants << ' ' << failures << ' ' << longest;
  };
  c["apiappend"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    std::string text;
    in >> h >> text;
    ZemTableHandle cursor = ZemTableCreate(ZemRelationHandle(h));
    ZemSetPrimaryTable(cursor);
    const int16_t begun = ZemTableAppendWithIDInfo(cursor, text.c_str());
    const int16_t stored =
        begun == 0 ? ZemTableAppendConfirm(cursor) : ZemTableAppendCancel(cursor);
    ZemTableDelete(cursor);
    out << begun << ' ' << stored;
  };
  c["rows"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    std::vector<uint8_t> record;
    EachRecordLocked(h, out, [&](TZemTable& t, int32_t n) {
      record.resize(size_t(t.recordLength));
      out << ' ';
      if (ReadRecordInto(h, n, record.data(), nullptr, 0, 0) != 0) {
        out << '?';
        return;
      }
      for (int f = 1; f <= t.fieldCount; ++f)
        out << (f > 1 ? "," : "") << FormatFieldValue(t, f, record.data(), t.Fields()).str();
    });
  };
  c["check"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0;
    in >> h;
    std::string problem;
    out << (Relation(h) ? int(VerifyTable(h, &problem)) : -1) << ' ' << problem;
  };
  c["verify"] = [](std::istringstream& in, std::ostringstream& out) {
    int h = 0, rounds = 0;
    unsigned seed = 0;
    in >> h >> rounds >> seed;
    if (!Relation(h)) return;
    TZemTable& t = *Relation(h);
    std::minstd_rand random(seed);
    const int64_t stood = Ctx().net.lockFreeStood, repeated = Ctx().net.lockFreeRepeated;
    int bad = 0, lookups = 0, walked = 0;
    for (int round = 0; round < rounds; ++round) {
      // Lookups by auto number: the record found is the one asked for, whole.
      for (int i = 0; i < 20; ++i) {
        int32_t records = std::max<int32_t>(t.recordCount, 1);
        int32_t a = int32_t(1 + random() % uint32_t(records));
        bool exact = false;
        int version = 0;
        int32_t n = SeekRelationKey(h, 0, ShortStr(std::to_string(a)), exact);
        if (n == 0 && t.recordCount == 0) continue;
        ++lookups;
        if (n == 0 || !exact || NumberField(h) != a || !ChurnTextValid(FieldText(h, 2), a, version))
          ++bad;
      }
      // A walk of the text index: each entry names a record that holds its
      // text, and each record is whole.
      t.accessMode = kAccessIndex;
      t.currentIndex = 1;
      TIndexSlot* slot = IndexSlot(h, 1);
      size_t keyLength = slot && slot->tree ? slot->tree->h.keyLength : 0;
      bool end = true;  // until the first read says otherwise
      int16_t status = 0;
      std::array<uint8_t, 260> entry{};
      // The first entry and its record in one read, as each step below: two
      // reads would let the writer change the record between them.
      RunSharedRead(
          h, int32_t(0),
          [&]() -> int32_t {
            int32_t n = FirstRecordNo(h, true, end);
            if (!end) {
              entry = t.keyArea;
              t.currentRecord = n;
              status = ReadCurrentRecord(h);
            }
            return n;
          },
          [&] {
            end = true;
            status = 0;
          });
      while (!end) {
        int version = 0;
        ++walked;
        if (status != 0 || keyLength == 0 ||
            std::memcmp(entry.data(), t.keyArea.data(), keyLength) != 0 ||
            !ChurnTextValid(FieldText(h, 2), NumberField(h), version))
          ++bad;
        StepAndReadRecord(h, true, end, status, entry.data());
      }
      t.accessMode = kAccessRecordOrder;
    }
    out << bad << ' ' << lookups << ' ' << walked << ' ' << Ctx().net.lockFreeStood - stood << ' '
        << Ctx().net.lockFreeRepeated - repeated;
  };
  return c;
}

const std::map<std::string, Handler>* commandTable = nullptr;
bool listening = false;
bool inIdle = false;

std::string Execute(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "open" || cmd == "create" || cmd == "close" || cmd == "read" || cmd == "write" ||
      cmd == "lock" || cmd == "unlock")
    return PoolCommand(cmd, in);
  if (auto it = commandTable->find(cmd); it != commandTable->end()) {
    std::ostringstream out;
    it->second(in, out);
    return out.str();
  }
  return "?";
}

bool InputReady() {
  if (std::cin.rdbuf()->in_avail() > 0) return true;
  struct pollfd p = {0, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// The host's idle hook: commands that arrive while a request pauses.
void IdleHook(int32_t) {
  if (!listening || inIdle) return;
  inIdle = true;
  bool holding = false;
  std::string line;
  while ((holding || InputReady()) && std::getline(std::cin, line)) {
    std::string cmd = line.substr(0, line.find(' '));
    std::string reply;
    if (cmd == "quit") {
      std::cout << "bye" << std::endl;
      _exit(0);
    } else if (cmd == "hold") {
      holding = true;
      reply = "held";
    } else if (cmd == "go") {
      std::cout << "ok" << std::endl;
      break;
    } else {
      reply = Execute(line);
    }
    std::cout << reply << std::endl;
  }
  inIdle = false;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  Ctx().net.lockMessage = LogLockMessage;
  platform::SetOsFiles(&headerFaults);
  const auto commands = StationCommands();
  commandTable = &commands;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "quit") {
      std::cout << "bye" << std::endl;
      break;
    }
    if (cmd == "fork") {
      // A fresh station without starting a process: the child answers its
      // pid and then the commands, until it quits or dies; the parent waits
      // and answers how it ended ("ended <code>" or "died <signal>").
      std::cout.flush();
      pid_t child = fork();
      if (child == 0) {
        std::cout << getpid() << std::endl;
        continue;
      }
      int status = 0;
      if (child < 0 || waitpid(child, &status, 0) != child)
        std::cout << "died 0" << std::endl;
      else if (WIFSIGNALED(status))
        std::cout << "died " << WTERMSIG(status) << std::endl;
      else
        std::cout << "ended " << WEXITSTATUS(status) << std::endl;
      continue;
    }
    if (cmd == "echo") {
      std::string token;
      in >> token;
      std::cout << token << std::endl;
      continue;
    }
    if (cmd == "listen") {
      listening = true;
      ZemIdleProcs procs{};
      procs.Idle = IdleHook;
      SetIdleProcs(&procs);
      std::cout << "ok" << std::endl;
      continue;
    }
    std::cout << Execute(line) << std::endl;
  }
  // Everything opened is closed and freed: a leak report fails the test.
  CloseRelationsFrom(1);
  for (auto& f : files)
    if (f.registered) ClosePoolFile(f, false);
  return 0;
}
