/*
 * Runs small source files through the compiler and loader to check module lookup, failure
 * positions, DLLPROC declarations and the cutting of a width suffix. Each test writes its sources
 * into a temporary directory, where `lib` serves as the library directory, then compiles them by
 * name. The return value gives success or the negated error code, while the details stay in the
 * compiler's shared error record, so they must be read before the next compile. Loaded procedure
 * names reveal which module file was picked. The DLLPROC test skips files and feeds one line
 * straight to the compiler.
 */
#include "engine/language/uses.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/temp_dir.h"
#include "engine/base/common.h"
#include "engine/context.h"
#include "engine/language/compiler.h"
#include "engine/language/extcalls.h"
#include "engine/language/hostprocs.h"
#include "engine/language/progfile.h"
#include "engine/language/zemvars.h"

namespace zem {
namespace {

class UsesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    // The directory is set after the reset so that it belongs to the context the test then uses.
    Ctx().loader.libraryDirectory = ShortStr(dir_.File("lib"));
    std::filesystem::create_directory(dir_.File("lib"));
  }
  void TearDown() override { ResetEngineContext(); }

  // Compiles a source file into its compiled file.
  int16_t Compile(const std::string& name) {
    return CompileProgramFile(0, ShortStr(dir_.File(name)));
  }
  // Compiles and loads; answers the names of the loaded procedures.
  std::string Procedures(const std::string& source, const std::string& compiled) {
    // A fatal assertion cannot be used in a function that returns a value, so a failed compile is
    // recorded and the load is still tried.
    EXPECT_EQ(Compile(source), 0) << Where();
    if (LoadProgram(ShortStr(dir_.File(compiled))) != 0) return "not loaded";
    std::string names;
    // Procedure numbers start at 1. Every name is followed by a space, so two procedures give
    // "Neben Nur " with a trailing blank.
    for (int p = 1; p <= ProcedureCount(); ++p) names += std::string(ProcedureName(p).view()) + " ";
    UnloadProgram();
    return names;
  }
  // Gives code, file name, line and column as one string. The directory is cut off because the
  // temporary path varies; without a slash, `npos + 1` wraps to 0 and the whole name stays.
  static std::string Where() {
    const TCompilerError& e = CompilerError();
    std::string name(e.sourceName.view());
    name = name.substr(name.rfind('/') + 1);
    return std::to_string(e.code) + " " + name + " " + std::to_string(e.line) + " " +
           std::to_string(e.column);
  }

  testing::TempDir dir_;
};

TEST_F(UsesTest, ModulesAreFoundBesideTheSourceFirstAndCompiledOnce) {
  // The two modules share a file name but declare different procedures, so the loaded name shows
  // which directory won.
  dir_.Write("hilfe.mod", "PROCEDURE Neben\r\nENDPROC\r\n");
  dir_.Write("lib/hilfe.mod", "PROCEDURE Bibliothek\r\nENDPROC\r\n");
  dir_.Write("lib/nur.mod", "USES hilfe\r\nPROCEDURE Nur\r\nENDPROC\r\n");
  // hilfe twice (once through nur, whose directory is lib/): compiled once,
  // from beside the main source; a width suffix is cut off the name.
  dir_.Write("haupt.mac", "USES hilfe, 12\r\nUSES nur\r\nUSES HILFE\r\nLET x = 1\r\n");
  EXPECT_EQ(Procedures("haupt.mac", "HAUPT.PRG"), "Neben Nur ");
  EXPECT_EQ(ModuleNameCount(), 0);  // the compile's module list went with it

  // A module used by a job is compiled as a program: no leading dots.
  dir_.Write("liste.txt", ".PROLOG\r\n.USES hilfe\r\n.LET x = 1\r\n");
  EXPECT_EQ(Procedures("liste.txt", "LISTE.DBJ"), "Neben ");
  // ... but only where a job may run statements.
  dir_.Write("daten.txt", ".DATA\r\n.USES hilfe\r\n");
  EXPECT_EQ(Compile("daten.txt"), -93);
}

TEST_F(UsesTest, FailuresNameTheRightFileAndLine) {
  std::string uses33;
  for (int i = 1; i <= 33; ++i) {
    dir_.Write("m" + std::to_string(i) + ".mod", "\r\n");
    uses33 += "USES m" + std::to_string(i) + "\r\n";
  }
  dir_.Write("viele.mac", uses33);
  dir_.Write("fehlt.mac", "LET x = 1\r\nUSES nirgends\r\n");
  dir_.Write("selbst.inc", "LET x = 1\r\nINCLUDE " + dir_.File("selbst.inc") + "\r\n");
  dir_.Write("einbau.mac", "INCLUDE " + dir_.File("selbst.inc") + "\r\n");
  dir_.Write("innen.inc", "LET x = 1\r\nLET y = \r\n");
  dir_.Write("aussen.mac", "\r\nINCLUDE " + dir_.File("innen.inc") + "\r\n");
  dir_.Write("ohne.mac", "INCLUDE " + dir_.File("ohne.inc") + ",3\r\n");
  // The result is the negated code that `where` starts with. A USES failure names the compiled
  // file, and its column 5 equals the length of "USES ", just as 8 equals that of "INCLUDE ".
  struct {
    const char* source;
    int16_t result;
    const char* where;
  } cases[] = {
      {"viele.mac", -99, "99 VIELE.PRG 33 5"},
      {"fehlt.mac", -37, "37 FEHLT.PRG 2 5"},
      // The 16th nested copy refuses to include itself once more.
      {"einbau.mac", -39, "39 selbst.inc 2 8"},
      // An error inside an included file names that file.
      {"aussen.mac", -41, "41 innen.inc 2 7"},
      {"ohne.mac", -37, "37 OHNE.PRG 1 8"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(Compile(c.source), c.result);
    EXPECT_EQ(Where(), c.where);
    // The cases share one context without a reset between them, so a failed compile must bring the
    // nesting count back to zero itself.
    EXPECT_EQ(Ctx().loader.nestedSources, 0);
  }
}

TEST_F(UsesTest, DllProcDeclaresLettersOrFails) {
  struct {
    const char* line;
    int16_t error;
    const char* letters;  // or the "%s" argument of the error
  } cases[] = {
      {"DLLPROC Zaehle(VAR s : STRING) : INTEGER LIBRARY 'ext.so';", 0, "IVS"},
      {"DLLPROC Drei LIBRARY \"ext.so\";", 0, "X"},
      {"DLLPROC Mix(a : REAL; b : NUMBER; VAR c : INTEGER) LIBRARY 'x';", 0, "X R RVI"},
      {"DLLPROC Obj(o : OBJECT) LIBRARY 'x';", 44, "OBJECT"},
      {"DLLPROC Erg : TBITS LIBRARY 'x';", 44, "TBITS"},
      {"DLLPROC", 25, ""},
      {"DLLPROC P(a REAL) LIBRARY 'x';", 56, ":"},
      {"DLLPROC P(a : REAL LIBRARY 'x';", 56, ")"},
      {"DLLPROC P BIBLIOTHEK 'x';", 56, "LIBRARY"},
      {"DLLPROC P LIBRARY x;", 56, "'"},
      {"DLLPROC P LIBRARY 'x\";", 56, "'"},
      {"DLLPROC P LIBRARY 'x'", 56, ";"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    ResetEngineContext();
    TLineNode* lines = nullptr;
    AppendLineNode(lines, c.line, kLineEndHard);
    InitCompiler();
    SetProgramMode(true);
    ClearCompilerError();
    EXPECT_EQ(CompileLines(lines, false, true), c.error);
    // The lines are freed before the lookup below, whose fatal assertion could leave the loop
    // early.
    FreeLineList(lines);
    if (c.error != 0) {
      // An empty string here means that the error argument is not checked.
      if (*c.letters) {
        EXPECT_EQ(Ctx().common.errorArgument.view(), c.letters);
      }
      continue;
    }
    ShortStr name;
    // "DLLPROC " takes eight characters, so the name starts at position 9, counted from 1.
    int pos = 9;
    ScanName(ShortStr(c.line), pos, name);
    CallableInfo info = FindCallableByName(name);
    ASSERT_TRUE(info.found);
    EXPECT_EQ(info.letters.view(), c.letters);
    // The first letter is the result, X for none, and each parameter adds a mode and a type. "X R
    // RVI" has seven letters, so (7 - 1) / 2 = 3 parameters.
    EXPECT_EQ(info.paramCount, int16_t((std::string(c.letters).size() - 1) / 2));
  }
}

TEST_F(UsesTest, TheWidthSuffixIsCutOff) {
  struct {
    const char* argument;
    int width;
    const char* rest;
  } cases[] = {{"modul, 12", 12, "modul"},
               {"modul,7x", 7, "modul"},
               {"modul,x", 0, "modul"},
               {"modul", 0, "modul"},
               {"a,123", 12, "a"}};
  for (auto& c : cases) {
    ShortStr argument(c.argument);
    // The argument is shortened in place. At most two digits count, so "a,123" gives 12, yet all
    // from the comma on is dropped, even when no number follows it.
    EXPECT_EQ(TakeCommaNumberSuffix(argument), c.width) << c.argument;
    EXPECT_EQ(argument.view(), c.rest);
  }
}

}  // namespace
}  // namespace zem
