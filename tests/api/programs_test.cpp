// Program and job exports: compiling into compiled files, checking modules,
// loading and unloading, the procedure queries, the break request and the
// keyword and dot-code lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/temp_dir.h"
#include "engine/base/common.h"
#include "engine/context.h"
#include "engine/language/progfile.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

// Each test compiles sources written to its own temporary directory and starts with no program
// loaded, since the reset clears the global context on both sides.
class ProgramExportTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override { ResetEngineContext(); }

  // Joins code, file, line and column into one text, such as "41 CurrentModule 2 7", for
  // comparisons and failure messages.
  std::string CompilerErrorText() {
    int16_t line = 0, column = 0;
    char name[128] = {};
    int16_t code = ZemGetCompilerError(&line, &column, name, 127);
    std::string file(name);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    file = file.substr(file.rfind('/') + 1);
    return std::to_string(code) + " " + file + " " + std::to_string(line) + " " +
           std::to_string(column);
  }

  TempDir dir_;
};

TEST_F(ProgramExportTest, KeywordAndDotCodeLists) {
  char buffer[32];
  EXPECT_EQ(ZemGetCountCommands(), 68);
  EXPECT_EQ(ZemGetCountDotCmds(), 33);
  // Indexes count from 1. Outside the range keywords give an empty text, but dot codes below 1
  // give the first entry, "PA", and only those above 33 give nothing. The maximum counts
  // characters without the zero: 4 turns "ANDERNFALLS" into "ANDE".
  struct {
    bool dot;
    int16_t index, maximum;
    const char* text;
  } cases[] = {
      {false, 1, 30, "ANDERNFALLS"}, {false, 68, 30, "ZUGRIFF"}, {false, 0, 30, ""},
      {false, 69, 30, ""},           {false, -5, 30, ""},        {false, 1, 4, "ANDE"},
      {true, 1, 30, "PA"},           {true, 33, 30, "DB"},       {true, 34, 30, ""},
      {true, 0, 30, "PA"},           {true, -3, 30, "PA"},       {true, 2, 1, "E"},
  };
  for (auto& c : cases) {
    // The filler holds no zero, so the terminator must come from the call.
    std::memset(buffer, 'x', sizeof buffer);
    if (c.dot)
      ZemGetDotCmd(c.index, buffer, c.maximum);
    else
      ZemGetCommand(c.index, buffer, c.maximum);
    EXPECT_STREQ(buffer, c.text) << c.dot << " " << c.index;
  }
  EXPECT_EQ(ZemGetProgramPath(buffer, 10), -1);
  EXPECT_EQ(ZemIncrementModuleLevel(), -1);
  EXPECT_EQ(ZemExecProc("x"), 0);
}

TEST_F(ProgramExportTest, CompileLoadQueryAndUnload) {
  // The module's procedure is not one of the program's own.
  dir_.Write("werkzeug.mod", "PROCEDURE Hilfe(a: REAL)\r\nENDPROC\r\n");
  dir_.Write(
      "Rechne.Mac",
      "USES werkzeug\r\n"
      "VARDEF feld[3]: REAL\r\nVARDEF x, y: REAL\r\n"
      "PROCEDURE Summe(a: REAL; VAR t: STRING; VAR n: REAL; VAR f: REAL[2]; s: STRING): REAL\r\n"
      "RETURN a\r\n"
      "ENDPROC\r\n"
      "PROCEDURE Leer\r\n"
      "ENDPROC\r\n");
  ASSERT_EQ(ZemRltnCompileProgram(0, dir_.File("Rechne.Mac").c_str()), 0) << CompilerErrorText();
  EXPECT_EQ(ZemGetCompilerError(nullptr, nullptr, nullptr, 0), 0);
  // The compiled file's name is the source name in capitals with the extension PRG, which matters
  // where file names are case-sensitive.
  ASSERT_EQ(ZemLoadProgram(dir_.File("RECHNE.PRG").c_str()), 0);
  EXPECT_EQ(ZemGetNumProcs(), 2);
  char buffer[64] = "unverändert";
  // Procedures count from 1; a refused index leaves the caller's buffer untouched.
  EXPECT_EQ(ZemGetProcInfo(0, buffer, 63), -43);
  EXPECT_STREQ(buffer, "unverändert");
  EXPECT_EQ(ZemGetProcInfo(1, buffer, 63), 0);
  EXPECT_STREQ(buffer, "Summe");
  ZemGetProcParams(1, buffer, 63);
  // One letter per parameter: R and S are a number and a text passed by value, r and s the same
  // passed as VAR, and A is an array. Summe's a, t, n, f and s thus give "RsrAS".
  EXPECT_STREQ(buffer, "RsrAS");
  ZemGetProcParams(1, buffer, 2);
  EXPECT_STREQ(buffer, "Rs");
  EXPECT_EQ(ZemGetProcInfo(2, buffer, 63), 0);
  EXPECT_STREQ(buffer, "Leer");
  EXPECT_EQ(ZemGetProcInfo(3, buffer, 63), 0);  // inside the variable table, no procedure
  EXPECT_STREQ(buffer, "");
  // Far outside the table the index is refused, while index 3 gave 0 with an empty name. A result
  // of 0 alone does not prove that a procedure exists.
  EXPECT_EQ(ZemGetProcInfo(20, buffer, 63), -43);
  ZemGetProcParams(9, buffer, 63);
  EXPECT_STREQ(buffer, "");

  // Versions 17 and 19 are refused; the loaded program stays.
  std::string good = TempDir::Read(dir_.File("RECHNE.PRG"));
  for (char version : {char(17), char(19)}) {
    std::string bytes = good;
    // The first byte holds the version. The rest stays as compiled, so the refusal can come only
    // from this byte.
    bytes[0] = version;
    dir_.Write("ALT.PRG", bytes);
    EXPECT_EQ(ZemLoadProgram(dir_.File("ALT.PRG").c_str()), -29);
    EXPECT_EQ(ZemGetNumProcs(), 2);
  }
  EXPECT_EQ(ZemLoadProgram(""), -2);
  EXPECT_EQ(ZemLoadProgram(nullptr), -2);

  // A compile while the program is loaded leaves it loaded.
  dir_.Write("anders.mac", "PROCEDURE Eins\r\nENDPROC\r\n");
  ASSERT_EQ(ZemRltnCompileProgram(0, dir_.File("anders.mac").c_str()), 0);
  EXPECT_EQ(ZemGetNumProcs(), 2);
  ZemUnloadProgram();
  EXPECT_EQ(ZemGetNumProcs(), 0);
  // A second unload with nothing loaded is allowed.
  ZemUnloadProgram();
}

// A program with fewer variables than procedures: every procedure is named.
TEST_F(ProgramExportTest, EveryProcedureIsNamedWhateverTheVariables) {
  // With one variable and three procedures, indexes 2 and 3 lie beyond the variable count, so a
  // limit taken from the variables would lose Zwei and Drei.
  dir_.Write("Wenig.Mac",
             "VARDEF x: REAL\r\n"
             "PROCEDURE Eins\r\nENDPROC\r\n"
             "PROCEDURE Zwei\r\nENDPROC\r\n"
             "PROCEDURE Drei\r\nENDPROC\r\n");
  ASSERT_EQ(ZemRltnCompileProgram(0, dir_.File("Wenig.Mac").c_str()), 0) << CompilerErrorText();
  ASSERT_EQ(ZemLoadProgram(dir_.File("WENIG.PRG").c_str()), 0);
  ASSERT_EQ(ZemGetNumProcs(), 3);
  const char* names[] = {"Eins", "Zwei", "Drei"};
  for (int16_t i = 1; i <= 3; ++i) {
    char buffer[64] = "";
    EXPECT_EQ(ZemGetProcInfo(i, buffer, 63), 0) << i;
    EXPECT_STREQ(buffer, names[i - 1]);
  }
  ZemUnloadProgram();
}

TEST_F(ProgramExportTest, CheckModuleReportsTheFirstError) {
  std::string directory = dir_.path() + "/";
  EXPECT_EQ(ZemRltnCheckModule(0, "PROCEDURE P\r\nENDPROC\r\n", directory.c_str()), 0);
  EXPECT_EQ(ZemRltnCheckModule(0, "LET x = 1\r\nLET y = \r\nEND\r\n", directory.c_str()), -41);
  EXPECT_EQ(CompilerErrorText(), "41 CurrentModule 2 7");
  // Nothing was written, and nothing stays declared.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("CURRENTMODULE.PRG")));
  EXPECT_EQ(ZemGetNumProcs(), 0);
}

TEST_F(ProgramExportTest, BreakExecutionReports300) {
  ZemBreakExecution();
  // The same break reads as -300 from the general error query and as 300 from the compiler's.
  EXPECT_EQ(ZemGetLastError(nullptr, 0), -300);
  EXPECT_EQ(ZemGetCompilerError(nullptr, nullptr, nullptr, 0), 300);
  EXPECT_EQ(Ctx().common.breakFlag, 1);
}

}  // namespace
}  // namespace zem
