/*
 * Checks the compiled file format and the load levels built on it. A test writes source text into
 * a temporary directory, compiles it to a .PRG or .DBJ file beside the source, and then compares
 * the bytes, patches them or loads them. A load that succeeds displaces the current program and
 * adds a level; UnloadProgram removes the level and brings the displaced program back. All of this
 * state lives in the global engine context, which the fixture resets before and after each test,
 * so loads and unloads within one test have to balance.
 */
#include "engine/language/progfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/temp_dir.h"
#include "engine/base/common.h"
#include "engine/context.h"
#include "engine/language/compiler.h"
#include "engine/language/extcalls.h"
#include "engine/language/hostprocs.h"
#include "engine/language/jobsource.h"
#include "engine/language/zemvars.h"

namespace zem {
namespace {

// Low byte first: 18 gives 12 00 in hex. The brace list makes a string of two chars even where one
// of them is zero.
std::string I16(int v) {
  return {char(v & 0xFF), char((v >> 8) & 0xFF)};
}
// Low word first, so the whole value is little-endian: -100 gives 9C FF FF FF.
std::string I32(int32_t v) {
  return I16(v & 0xFFFF) + I16((v >> 16) & 0xFFFF);
}
// The page block expected when the source sets no page values: zeros except for one byte.
std::string PageBlock() {
  std::string b(kPageBlockSize, '\0');
  b[273] = 1;  // forwards
  return b;
}

class ProgramFileTest : public ::testing::Test {
 protected:
  // The context outlives a test, so it is reset on both sides; a test that stops at a failed
  // ASSERT leaves no loaded program to the next one.
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override { ResetEngineContext(); }

  // Writes the source and compiles it; answers the compile's result.
  int16_t Compile(const std::string& name, const std::string& source) {
    dir_.Write(name, source);
    return CompileProgramFile(0, ShortStr(dir_.File(name)));
  }
  std::string Compiled(const std::string& name) { return testing::TempDir::Read(dir_.File(name)); }
  int16_t Load(const std::string& name) { return LoadProgram(ShortStr(dir_.File(name))); }

  testing::TempDir dir_;
};

// A program of one procedure and a global variable, compiled twice.
const char* kProgram =
    "VARDEF zaehler: REAL\r\n"
    "PROCEDURE Plus(n: REAL): REAL\r\n"
    "  RETURN n + 1\r\n"
    "ENDPROC\r\n"
    "LET zaehler = Plus(2)\r\n";

TEST_F(ProgramFileTest, WritesTheFieldsOfAProgramAndOfAJob) {
  // A program that compiles to op 2 alone: no job header, no section offsets.
  ASSERT_EQ(Compile("leer.prog", "\r\n"), 0);
  // The corruption cases patch by these offsets: version at 0, variable count at 1, external count
  // at 5, kind at 17, then the page block, the four-byte code size and the code. The last literal
  // needs its explicit length because it contains a zero byte.
  std::string program = std::string(1, char(18)) + I16(1) + I16(0) + I32(0) + I32(0) + I32(0) +
                        char(1) + PageBlock() + I32(2) + std::string("\x02\x00", 2);
  EXPECT_EQ(Compiled("LEER.PRG"), program);

  // A job of one dot line: flags as after compilation, the statements run as
  // the PROLOG.
  ASSERT_EQ(Compile("brief.txt", ".MT 60\r\n"), 0);
  std::string header = std::string("\x00\x00\x00\x01\x01\x00", 6) + I16(0) + I16(0) + I16(0) +
                       std::string("\x00\x00\x01\x01\x00", 5);
  std::string job = Compiled("BRIEF.DBJ");
  // The fixed part before the page block: 1 + 4 + 12 + 1 + 17 + 36 = 71 bytes, the last 36 being
  // nine section offsets of four bytes each. This also keeps the substr calls below in range.
  ASSERT_GT(job.size(), 1 + 4 + 12 + 1 + 17 + 36u);
  EXPECT_EQ(job.substr(0, 18),
            std::string(1, char(18)) + I16(1) + I16(0) + I32(0) + I32(0) + I32(0) + char(0));
  EXPECT_EQ(job.substr(18, 17), header);
  EXPECT_EQ(job.substr(35, 4), I32(0));  // section 0 is never used
  // Section 2 lies at 35 + 2 * 4 = 43. Code positions count from 1, so 1 is the first byte of the
  // code.
  EXPECT_EQ(job.substr(43, 4), I32(1));  // PROLOG: the whole code
  std::string page = job.substr(71, kPageBlockSize);
  EXPECT_EQ(uint8_t(page[6]) | (uint8_t(page[7]) << 8), 60);  // MT as the dot line set it
  EXPECT_EQ(page[273], 1);

  // The same source gives the same bytes every time.
  std::string first = Compiled("BRIEF.DBJ");
  ASSERT_EQ(Compile("brief.txt", ".MT 60\r\n"), 0);
  EXPECT_EQ(Compiled("BRIEF.DBJ"), first);
}

TEST_F(ProgramFileTest, LoadsNestAndUnloadsRestoreWhatTheyDisplaced) {
  ASSERT_EQ(Compile("rechne.mac", kProgram), 0);
  ASSERT_EQ(Compile("leer.mac", "\r\n"), 0);
  // Each load saves this flag and its unload puts it back. Level 1 saves the 1 set here, level 2
  // saves the 0 set further down, so the two unloads must give 0 and then 1.
  Ctx().common.breakEnabled = 1;
  int variablesBefore = VariableCount();

  ASSERT_EQ(Load("RECHNE.PRG"), 0);
  EXPECT_EQ(LoadDepth(), 1);
  EXPECT_EQ(ProcedureCount(), 1);
  EXPECT_GT(FindVariable(ShortStr("zaehler")), 0);
  // A copy, because CodeBytes gives the code of whichever program is current and the next load
  // replaces it.
  std::vector<uint8_t> code(CodeBytes(), CodeBytes() + CodeLength());
  Ctx().common.breakEnabled = 0;

  // A second load displaces the first one; a failing one displaces nothing.
  ASSERT_EQ(Load("LEER.PRG"), 0);
  EXPECT_EQ(LoadDepth(), 2);
  EXPECT_EQ(ProcedureCount(), 0);
  EXPECT_EQ(Load("FEHLT.PRG"), 2);
  EXPECT_EQ(LoadDepth(), 2);
  // A missing file is reported through the result 2 alone; the compiler error stays clear.
  EXPECT_EQ(CompilerError().code, 0);

  UnloadProgram();
  EXPECT_EQ(LoadDepth(), 1);
  EXPECT_EQ(ProcedureCount(), 1);
  EXPECT_EQ(Ctx().common.breakEnabled, 0);
  EXPECT_EQ(std::vector<uint8_t>(CodeBytes(), CodeBytes() + CodeLength()), code);

  UnloadProgram();
  EXPECT_EQ(LoadDepth(), 0);
  EXPECT_EQ(Ctx().common.breakEnabled, 1);
  EXPECT_EQ(VariableCount(), variablesBefore);
  EXPECT_EQ(StateStackTop(), nullptr);
  UnloadProgram();  // nothing loaded: no effect
  EXPECT_EQ(LoadDepth(), 0);
}

TEST_F(ProgramFileTest, ExternalProceduresFollowTheLoadLevels) {
  // Declared with no program loaded, so cos belongs to the outermost level and has to vanish and
  // return as EXT.PRG is loaded and unloaded.
  ASSERT_TRUE(DeclareExternalProcedure(ShortStr("libm.so.6"), ShortStr("cos"), ShortStr("RR")));
  ASSERT_EQ(Compile("ext.mac", "DLLPROC floor(x : REAL) : REAL LIBRARY 'libm.so.6';\r\n"), 0);
  // The compile kept the list of the program around it.
  EXPECT_TRUE(FindCallableByName(ShortStr("cos")).found);
  ASSERT_EQ(Load("EXT.PRG"), 0);
  EXPECT_TRUE(FindCallableByName(ShortStr("floor")).found);
  EXPECT_FALSE(FindCallableByName(ShortStr("cos")).found);
  UnloadProgram();
  EXPECT_TRUE(FindCallableByName(ShortStr("cos")).found);
  EXPECT_FALSE(FindCallableByName(ShortStr("floor")).found);
}

// Changes one byte of a compiled file.
std::string Patched(std::string bytes, size_t at, char value) {
  // The parameter is a copy, so the good bytes stay intact for the next case.
  bytes[at] = value;
  return bytes;
}

TEST_F(ProgramFileTest, RefusesCorruptFilesAndKeepsTheLoadedProgram) {
  ASSERT_EQ(Compile("rechne.mac", kProgram), 0);
  ASSERT_EQ(Compile("leer.mac", "\r\n"), 0);
  std::string good = Compiled("RECHNE.PRG");
  std::string empty = Compiled("LEER.PRG");
  // The code is the last two bytes and its size the four before them. Patching emptyCode - 4
  // changes the low byte of the size, from 2 to 3; patching emptyCode - 1 sets its sign bit.
  size_t emptyCode = empty.size() - 2;  // the op 2 of the empty program
  // This program stays loaded as level 1 throughout the test; its two code bytes show whether a
  // refused file disturbed anything.
  ASSERT_EQ(Load("LEER.PRG"), 0);

  struct Case {
    const char* what;
    std::string bytes;
    int16_t error;
  } cases[] = {
      {"version 17", Patched(good, 0, 17), 29},
      {"version 19", Patched(good, 0, 19), 29},
      {"empty file", "", 2},
      {"kind 2", Patched(empty, 17, 2), 2},
      {"code size past the end", Patched(empty, emptyCode - 4, 3), 2},
      {"negative code size", Patched(empty, emptyCode - 1, char(0x80)), 2},
      {"unknown op", Patched(empty, emptyCode, 13), 2},
      {"operand past the end", Patched(empty, emptyCode, 0), 2},
      {"negative external count", Patched(empty, 8, char(0x80)), 2},
      {"external count past the end", Patched(empty, 5, 9), 2},
      {"variable count past the end", Patched(empty, 1, 9), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("BAD.PRG", c.bytes);
    EXPECT_EQ(Load("BAD.PRG"), c.error);
    EXPECT_EQ(Ctx().common.lastErrorCode, -c.error);
    EXPECT_EQ(LoadDepth(), 1);
    EXPECT_EQ(CodeLength(), 2);
    EXPECT_EQ(CodeBytes()[0], 2);
  }

  // Every truncation and every single changed byte either loads or fails
  // cleanly, and never changes what is loaded.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    dir_.Write("BAD.PRG", good.substr(0, cut));
    // The version byte is whole in every cut but the empty one, so the answer is 2 and not 29.
    ASSERT_EQ(Load("BAD.PRG"), 2) << cut;
  }
  ASSERT_EQ(Load("RECHNE.PRG"), 0);
  // Counted back from the end of the file: the code, four bytes of code size, then the page block.
  // CodeLength belongs to the program just loaded, so this must come before the unload.
  size_t pageBlock = good.size() - size_t(CodeLength()) - 4 - kPageBlockSize;
  UnloadProgram();
  for (size_t at = 0; at < good.size(); ++at) {
    if (at == pageBlock) at += kPageBlockSize;  // never read
    for (int delta : {1, 0x80}) {
      dir_.Write("BAD.PRG", Patched(good, at, char(good[at] + delta)));
      // Some changed bytes still make a loadable file; unloading it brings the depth back to 1 for
      // the checks below.
      if (Load("BAD.PRG") == 0) UnloadProgram();
      ASSERT_EQ(LoadDepth(), 1) << at;
      ASSERT_EQ(CodeLength(), 2) << at;
    }
  }
  UnloadProgram();
  EXPECT_EQ(StateStackTop(), nullptr);
}

TEST_F(ProgramFileTest, AJumpOutsideTheCodeIsRefused) {
  ASSERT_EQ(Compile("schleife.mac", "WHILE 1 = 2\r\nEND\r\n"), 0);
  std::string good = Compiled("SCHLEIFE.PRG");
  ASSERT_EQ(Load("SCHLEIFE.PRG"), 0);
  std::vector<uint8_t> code(CodeBytes(), CodeBytes() + CodeLength());
  UnloadProgram();
  // The back jump of WHILE is the last op 0 before the final op 2.
  size_t codeAt = good.size() - code.size();
  size_t jump = 0;
  // Compares raw bytes, not decoded ops, so a zero operand byte matches too; keeping the last
  // match picks the back jump. The bound leaves room for the op, its four-byte distance and at
  // least one byte after it.
  for (size_t p = 0; p + 5 < code.size(); ++p)
    if (code[p] == op::kJump) jump = p;
  ASSERT_GT(jump, 0u);
  for (int32_t distance : {-100, 1, 2, 1000}) {
    std::string bytes = good;
    std::string d = I32(distance);
    bytes.replace(codeAt + jump + 1, 4, d);
    dir_.Write("BAD.PRG", bytes);
    EXPECT_EQ(Load("BAD.PRG"), 2) << distance;
  }
  EXPECT_EQ(LoadDepth(), 0);
}

TEST_F(ProgramFileTest, AFailedCompileKeepsTheEarlierFile) {
  ASSERT_EQ(Compile("rechne.mac", kProgram), 0);
  std::string before = Compiled("RECHNE.PRG");
  // The IF has no END. A compile error comes back negated, and the target file is left untouched.
  EXPECT_EQ(Compile("rechne.mac", "IF 1 = 1\r\n"), -97);
  EXPECT_EQ(Compiled("RECHNE.PRG"), before);

  // A target that cannot be written: -3 and compiler error 3.
  ASSERT_EQ(mkdir(dir_.File("sub").c_str(), 0700), 0);
  ASSERT_EQ(Compile("sub/nur.mac", kProgram), 0);
  std::string kept = Compiled("sub/NUR.PRG");
  // Without write permission on the directory the target cannot be replaced. Root ignores
  // permission bits, hence the geteuid test.
  chmod(dir_.File("sub").c_str(), 0500);
  if (access(dir_.File("sub/x").c_str(), F_OK) != 0 && geteuid() != 0) {
    EXPECT_EQ(CompileProgramFile(0, ShortStr(dir_.File("sub/nur.mac"))), -3);
    EXPECT_EQ(CompilerError().code, 3);
    EXPECT_EQ(Compiled("sub/NUR.PRG"), kept);
  }
  // Restored so that the directory's contents can be deleted again. The checks above are EXPECTs,
  // which do not return early and skip this.
  chmod(dir_.File("sub").c_str(), 0700);

  // A missing source: -3 and compiler error 2.
  EXPECT_EQ(CompileProgramFile(0, ShortStr(dir_.File("fehlt.mac"))), -3);
  EXPECT_EQ(CompilerError().code, 2);
}

TEST_F(ProgramFileTest, CompiledNamesKeepTheDirectory) {
  // The source extension picks the kind: .txt and .Job give a job, .mod or none a program. Only
  // the file name turns to upper case; the directory keeps its spelling.
  struct {
    const char* source;
    const char* target;
    bool job;
  } cases[] = {
      {"/tmp/Daten/brief.txt", "/tmp/Daten/BRIEF.DBJ", true},
      {"/tmp/Daten/Liste.Job", "/tmp/Daten/LISTE.DBJ", true},
      {"/tmp/Daten/rechne.mod", "/tmp/Daten/RECHNE.PRG", false},
      {"rechne", "RECHNE.PRG", false},
  };
  for (auto& c : cases) {
    bool job = false;
    EXPECT_EQ(CompiledFileName(ShortStr(c.source), &job).view(), c.target);
    EXPECT_EQ(job, c.job) << c.source;
  }
}

}  // namespace
}  // namespace zem
