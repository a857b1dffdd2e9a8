// Programs that read, write, delete and walk a link table of shared tables
// while a lock call fails: the function that could not have its lock ends the
// program with the lock error, leaves records and marks as they were and
// leaves no lock behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/linelist.h"
#include "engine/context.h"
#include "engine/language/compiler.h"
#include "engine/language/hostprocs.h"
#include "engine/language/interp.h"
#include "engine/language/jobsource.h"
#include "engine/language/zem02.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "engine/storage/relopen.h"
#include "helpers/lock_faults.h"
#include "platform/osfiles.h"
#include "storage/records_tables.h"

namespace zem {
namespace {

// KUNDEN (1 Nr, 2 Name), ARTIKEL (1 Nr, 2 Titel) and the link table KA
// (1 Kunde, 2 Artikel) of shared tables in a fresh directory: Anna has
// Apfel and Kirsche, Bert has Birne. ARTIKEL's marks: Birne.
class SharedTables {
 public:
  SharedTables() {
    ResetEngineContext();
    ApplyNetParams(1, ShortStr("Anna"), ShortStr(dir_.path()), ShortStr(), ShortStr());
    // Every index step takes the lock that is to fail (a lock-free read
    // would not ask for it).
    Ctx().net.lockFreeReads = false;
    kunden_ =
        Make("KUNDEN.DAT", {{"Nr", kFieldAutoNumber, 3, 8}, {"Name", kFieldString, 20, 20}}, true);
    artikel_ = Make("ARTIKEL.DAT",
                    {{"Nr", kFieldAutoNumber, 3, 8}, {"Titel", kFieldString, 20, 20}}, true);
    ka_ = Make("KA.REL",
               {{"Kunde(KUNDEN)", kFieldLink, 3, 10}, {"Artikel(ARTIKEL)", kFieldLink, 3, 10}},
               false);
    ResolveRelationLinks(1);
    SetPrimaryRelation(kunden_);
    for (const char* name : {"Anna", "Bert"}) Append(kunden_, name);
    for (const char* titel : {"Apfel", "Birne", "Kirsche"}) Append(artikel_, titel);
    for (auto [kunde, artikel] : {std::pair{1, 1}, {1, 3}, {2, 2}}) {
      ClearRecordBuffer(ka_);
      StoreU32(Relation(ka_)->recordBuffer.data(), uint32_t(kunde));
      StoreU32(Relation(ka_)->recordBuffer.data() + 4, uint32_t(artikel));
      EXPECT_EQ(AppendRelationRecord(ka_, true, 0), 0);
    }
    // The link table's relation indexes, and the appends' log settled, as a
    // write lock of this station does: the program's lock calls are then its
    // functions' own.
    bool fired = false;
    double value = 0;
    EXPECT_EQ(Run({"RelIndex(KA, 1) + RelIndex(KA, 2)"}, 0, fired, value), 0);
    EXPECT_EQ(value, 0);
    for (int h : {kunden_, artikel_, ka_}) {
      EXPECT_TRUE(NetLockWrite(h));
      NetUnlockWrite(h);
    }
    RelationMarkAdd(artikel_, 2);
    Relation(kunden_)->currentRecord = 1;
    EXPECT_EQ(ReadCurrentRecord(kunden_), 0);
  }
  ~SharedTables() {
    FreeLineList(lines_);
    CloseRelationsFrom(1);
    ResetEngineContext();
  }

  // Compiles the program; runs it with the n-th lock call failing (0: none).
  // Answers the run status; fired tells whether that call came, value is the
  // last result (a number).
  // A job (not a program) writes its lines into output, when given.
  int16_t Run(const std::vector<std::string>& program, int n, bool& fired, double& value,
              std::string* output = nullptr) {
    FreeLineList(lines_);
    lines_ = nullptr;
    for (const std::string& l : program) AppendLineNode(lines_, l, kLineEndHard);
    InitCompiler();
    DefineDefaultFonts();
    SetProgramMode(output == nullptr);
    if (output) {
      EXPECT_TRUE(OpenJobOutputFile(ShortStr(dir_.File("OUT.TXT"))));
    }
    ClearCompilerError();
    int16_t error = CompileLines(lines_, false, false);
    if (error != 0) return int16_t(1000 + error);
    auto job = [] {
      Ctx().compiler.runStatus = 0;
      ResetRunFlags();
      ++Ctx().interp.jobNesting;
      try {
        RunJob();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      --Ctx().interp.jobNesting;
      return 0;
    };
    fired = false;
    if (n > 0)
      testing::WithLockCallFailing(n, fired, job);
    else
      job();
    error = Ctx().compiler.runStatus;
    value = Ctx().interp.lastKind == kValueNumber ? ValueNumber(Ctx().interp.result) : -1;
    if (output) {
      CloseJobOutputFile();
      std::ifstream in(dir_.File("OUT.TXT"), std::ios::binary);
      *output = std::string(std::istreambuf_iterator<char>(in), {});
    }
    Ctx().compiler.runStatus = 0;
    ReleaseCode();
    return error;
  }

  // The records of KUNDEN read back through the engine, the current record
  // kept; "Anna Bert" as made.
  std::string Names() {
    TZemTable& t = *Relation(kunden_);
    const int32_t current = t.currentRecord;
    std::string names;
    for (int32_t n = 1; n <= t.recordCount; ++n) {
      t.currentRecord = n;
      if (ReadCurrentRecord(kunden_) != 0) return "read error";
      names += (n > 1 ? " " : "") + testing::GetText(kunden_, 2);
    }
    t.currentRecord = current;
    ReadCurrentRecord(kunden_);
    return names;
  }
  // ARTIKEL's marks in their order.
  std::string Marks() {
    std::string marks;
    for (TMarkNode* m = Relation(artikel_)->marks.first; m; m = m->next)
      marks += (marks.empty() ? "" : " ") + std::to_string(m->number);
    return marks;
  }
  // The locks of this station's tables: "" when none is held, in the
  // station files as in the station's own counts.
  std::string LocksHeld() {
    std::string held;
    for (int h : {kunden_, artikel_, ka_, auftrag_}) {
      if (h == 0) continue;
      TZemTable& t = *Relation(h);
      TStationFileHeader hd;
      if (!LockStationHeader(t, &hd)) return "no header lock";
      UnlockStationHeader(t);
      if (hd.lockState != 0 || hd.region[1] || hd.region[2] || t.net.readNesting ||
          t.net.writeNesting || t.net.releasePending)
        held += t.fileName.str() + " ";
    }
    return held;
  }
  int kunden() const { return kunden_; }
  // AUFTRAG (1 Kunde, 2 Titel), a shared table linked to KUNDEN: Anna
  // ordered Apfel and Kirsche, Bert Birne.
  void MakeAuftrag() {
    const int h = auftrag_ =
        Make("AUFTRAG.DAT", {{"Kunde(KUNDEN)", kFieldLink, 3, 10}, {"Titel", kFieldString, 20, 20}},
             false);
    ResolveRelationLinks(1);
    for (auto [kunde, titel] : {std::pair{1, "Apfel"}, {1, "Kirsche"}, {2, "Birne"}}) {
      ClearRecordBuffer(h);
      StoreU32(Relation(h)->recordBuffer.data(), uint32_t(kunde));
      testing::PutText(h, 2, titel);
      EXPECT_EQ(AppendRelationRecord(h, true, 0), 0);
    }
    EXPECT_TRUE(NetLockWrite(h));
    NetUnlockWrite(h);
    EXPECT_TRUE(SetPrimaryAndBuildLinks(kunden_));
  }

 private:
  int Make(const char* name, std::initializer_list<testing::FieldSpec> fields, bool autoNumber) {
    auto t = testing::MakeTable(2, fields);
    if (autoNumber) testing::GiveAutoNumber(*t, 2);
    EXPECT_EQ(testing::CreateTestTable(*t, dir_.File(name)), 0);
    int16_t error = 0;
    const int h = testing::OpenTestTable(dir_.File(name), error);
    EXPECT_GT(h, 0) << name << " " << error;
    EXPECT_TRUE(h > 0 && Relation(h)->net.shared) << name;
    return h;
  }
  void Append(int h, const char* text) {
    ClearRecordBuffer(h);
    testing::PutText(h, 2, text);
    AssignAutoNumber(h);
    EXPECT_EQ(AppendRelationRecord(h, true, 0), 0);
  }

  testing::TempDir dir_;
  TLineNode* lines_ = nullptr;
  int kunden_ = 0, artikel_ = 0, ka_ = 0, auftrag_ = 0;
};

// Each lock call of the program fails in turn, over fresh tables. A call
// that gives the function its lock fails: the program ends with 110, the
// records, the current record and the marks are as before and no lock is
// held. A failed call of a release leaves it for the station's next lock
// call: the work is done and the program ends well.
TEST(TableLocksTest, FunctionWhoseLockGivesWayEndsTheProgramWithTheLockError) {
  struct Case {
    const char* what;
    std::vector<std::string> program;
    const char* names;      // KUNDEN's records after the program ran well
    const char* marks;      // ARTIKEL's marks after it
    const char* keptMarks;  // and after the function gave way
  };
  const Case cases[] = {
      {"ReadRec", {"ReadRec(KUNDEN, 2)"}, "Anna Bert", "2", "2"},
      {"WriteRec over a record",
       {"SetField(KUNDEN, 2, \"Zora\")", "WriteRec(KUNDEN, 1)"},
       "Zora Bert",
       "2",
       "2"},
      {"WriteRec appending",
       {"SetField(KUNDEN, 2, \"Dora\")", "WriteRec(KUNDEN, 3)"},
       "Anna Bert Dora",
       "2",
       "2"},
      {"DelRec", {"DelRec(KUNDEN, 1)"}, "Bert", "2", "2"},
      {"MarkRel adding", {"MarkRel(KUNDEN, KA)"}, "Anna Bert", "2 1 3", "2"},
      {"MarkRel keeping", {"MarkRel(KUNDEN, KA, 1)"}, "Anna Bert", "", "2"},
      {"MarkRel removing",
       {"SetMark(ARTIKEL, 1)", "MarkRel(KUNDEN, KA, 2)"},
       "Anna Bert",
       "2",
       "2 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int gaveWay = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      SharedTables tables;
      const int32_t current = Relation(tables.kunden())->currentRecord;
      bool fired = false;
      double value = 0;
      const int16_t status = tables.Run(c.program, n, fired, value);
      if (!fired) {
        EXPECT_EQ(tables.LocksHeld(), "");
      }
      if (status != kNetLockingError) {
        // Done whole (the failed call, if any, was a release).
        EXPECT_EQ(status, 0);
        EXPECT_EQ(tables.Names(), c.names);
        EXPECT_EQ(tables.Marks(), c.marks);
        if (!fired || HasFailure()) break;
        continue;
      }
      EXPECT_TRUE(fired);
      ++gaveWay;
      EXPECT_EQ(tables.LocksHeld(), "");
      EXPECT_EQ(Relation(tables.kunden())->currentRecord, current);
      EXPECT_EQ(tables.Names(), "Anna Bert");
      EXPECT_EQ(tables.Marks(), c.keptMarks);
      if (HasFailure()) return;
    }
    EXPECT_GT(gaveWay, 0) << "no lock of the function gave way";
  }
}

// Walks and lookups whose lock gives way: an index step, a key search, a
// scan of the table, each without its lock, is no end of the table and no
// missing key. Each lock call fails in turn; a program that does not end
// well ends with 110, and one ends so.
TEST(TableLocksTest, WalkOrLookupWhoseLockGivesWayIsNoEndOfTheTable) {
  struct Case {
    const char* what;
    std::vector<std::string> program;
    double value;  // the last result when the program ends well
  };
  const Case cases[] = {
      {"LastRec in index order", {"Access(KUNDEN, \"KUNDEN.ID\")", "LastRec(KUNDEN)"}, 2},
      {"NextRec in index order",
       {"Access(KUNDEN, \"KUNDEN.ID\")", "ReadRec(KUNDEN, 1)", "NextRec(KUNDEN)"},
       2},
      {"FindRec", {"FindRec(KUNDEN, \"Bert\", \"NAMEN\")"}, 2},
      {"Link over the table itself", {"Link(KUNDEN.Name > \"B\")"}, 1},
      // The link goes to no record when the look-up of the ID text is
      // taken for "not there".
      {"A link field set from its ID text", {"KA.Kunde := \"Bert\"", "KA.Kunde"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int gaveWay = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      SharedTables tables;
      bool fired = false;
      double value = 0;
      // A user index over the names, made with every lock.
      ASSERT_EQ(tables.Run({"GenIndex(KUNDEN, \"NAMEN\", \"Name\")"}, 0, fired, value), 0);
      ASSERT_GT(value, 0);
      const int16_t status = tables.Run(c.program, n, fired, value);
      if (!fired) {
        EXPECT_EQ(tables.LocksHeld(), "");
      }
      if (status != kNetLockingError) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(value, c.value);
        if (!fired || HasFailure()) break;
        continue;
      }
      ++gaveWay;
      EXPECT_EQ(tables.LocksHeld(), "");
      if (HasFailure()) return;
    }
    EXPECT_GT(gaveWay, 0) << "no lock gave way";
  }
}

// Index functions whose table lock gives way end the program with 110 and
// leave the indexes of the table as they were (no new slot); the others end
// well. Each lock call fails in turn.
TEST(TableLocksTest, IndexFunctionWhoseLockGivesWayEndsTheProgramWithTheLockError) {
  const char* const programs[] = {"GenIndex(KUNDEN, \"NAMEN\", \"Name\")", "RegenInd(KUNDEN, 1)",
                                  "RegenAll(KUNDEN)"};
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    int gaveWay = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      SharedTables tables;
      const int16_t indexes = Relation(tables.kunden())->indexCount;
      bool fired = false;
      double value = 0;
      const int16_t status = tables.Run({program}, n, fired, value);
      if (!fired) {
        EXPECT_EQ(tables.LocksHeld(), "");
      }
      if (status != kNetLockingError) {
        EXPECT_EQ(status, 0);
        if (!fired || HasFailure()) break;
        continue;
      }
      ++gaveWay;
      EXPECT_EQ(tables.LocksHeld(), "");
      EXPECT_EQ(Relation(tables.kunden())->indexCount, indexes);
      if (HasFailure()) return;
    }
    EXPECT_GT(gaveWay, 0) << "no lock gave way";
  }
}

// Jobs that walk the combinations of a linked read (a sub level over the
// linked records, a selection over them, a sub-list in a line), each lock call
// failing in turn: where a lock of the walk gives way the job ends with 110,
// what it wrote is a beginning of the whole output (nothing computed without
// the lock, no combination left out) and no lock is held.
TEST(TableLocksTest, JobOverLinkedRecordsWhoseLockGivesWayEndsWithTheLockError) {
  struct Case {
    const char* what;
    std::vector<std::string> job;
    // How the output with every lock ends. (A sub-list in a data line runs
    // the first record's line twice, a matter of its own.)
    const char* ends;
  };
  const Case cases[] = {
      {"a sub level",
       {".DATA", "$Name", ".SUB AUFTRAG", "- $AUFTRAG.Titel", ".ENDSUB"},
       "Anna\r\n- Apfel\r\n- Kirsche\r\nBert\r\n- Birne\r\n"},
      {"a selection over the linked records",
       {".PROLOG", ".SELECTION AUFTRAG.Titel = \"Kirsche\"", ".DATA", "$Name"},
       "Anna\r\n"},
      {"a sub-list",
       {".DATA", "$Name $(Sub(, AUFTRAG.Titel))"},
       "Anna Apfel, Kirsche\r\nBert Birne\r\n"},
      // Outside the record loop no level holds the locks.
      {"a sub-list in the prolog", {".PROLOG", "$(Sub(, AUFTRAG.Titel))"}, "Apfel, Kirsche\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int gaveWay = 0;
    std::string whole;
    for (int n = 0;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      SharedTables tables;
      tables.MakeAuftrag();
      bool fired = false;
      double value = 0;
      std::string output;
      const int16_t status = tables.Run(c.job, n, fired, value, &output);
      if (n == 0) {
        whole = output;
        EXPECT_TRUE(whole.ends_with(c.ends)) << whole;
      }
      if (status == kNetLockingError) {
        EXPECT_TRUE(fired);
        ++gaveWay;
        EXPECT_EQ(whole.substr(0, output.size()), output);
        EXPECT_EQ(tables.LocksHeld(), "");
      } else {
        // Done whole (a failed call of a release is left for the next lock
        // call).
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, whole);
        if (!fired) {
          EXPECT_EQ(tables.LocksHeld(), "");
        }
      }
      if ((n > 0 && !fired) || HasFailure()) break;
    }
    EXPECT_GT(gaveWay, 0) << "no lock of the job gave way";
  }
}

}  // namespace
}  // namespace zem
