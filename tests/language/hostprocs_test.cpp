/*
 * Checks the callbacks that a host program hands to the engine for printing, fonts, output, object
 * information and CGI, and the error details the host can read back. Setter functions store the
 * callbacks in the engine context, and a null argument selects the engine's own default. The fake
 * host functions below note most of their calls in one shared list, so a test can compare both the
 * order and the arguments. The last tests cover the compiler error record and the program's
 * parameters.
 */
#include "engine/language/hostprocs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/print_shortstr.h"
#include "engine/base/common.h"
#include "engine/base/linelist.h"
#include "engine/context.h"
#include "engine/language/cgi.h"
#include "zemcore.h"

namespace zem {
namespace {

// What the fake host saw, call by call.
std::vector<std::string> calls;

// Answers -1 because the engine's default answers 0; the result alone shows which of the two ran.
int16_t HostBeginPrinting() {
  calls.push_back("BeginPrinting");
  return -1;
}
// Notes the keep-alive flag as it stands during the call, which cannot be seen from outside once
// the engine has set it back. State 1 is answered with -1 to ask for a break.
int16_t HostEndPage(int16_t state) {
  calls.push_back("EndPage " + std::to_string(state) +
                  (Ctx().net.keepAlive ? " alive" : " resting"));
  return state == 1 ? -1 : 0;
}
void HostGetPageSize(int16_t* w, int16_t* h) {
  *w = 2100;
  *h = 2970;
}
void HostGetCharCell(int16_t*, int16_t*) {
  calls.push_back("GetCharCell");
}
void HostPrintXY(int16_t x, int16_t y, const char* text) {
  calls.push_back("PrintXY " + std::to_string(x) + " " + std::to_string(y) + " " + text);
}
void HostSetBold(uint8_t on) {
  calls.push_back("Bold " + std::to_string(on));
}
// std::to_string turns the int8_t into an int, so cursor 3 is noted as the digit "3" and not as a
// control character.
int16_t HostPlaySound(int8_t cursor, const char* field) {
  calls.push_back("PlaySound " + std::to_string(cursor) + " " + field);
  return 5;
}
int8_t HostObjectTable(int16_t id) {
  return int8_t(id + 1);
}
// Repeats the code it receives, which makes the sign visible in the text.
int16_t HostErrMsg(int16_t code, char* buffer, int32_t size) {
  CopyToCallerBuffer("Host " + std::to_string(code), buffer, size);
  return 0;
}
int16_t HostWriteOutput(const char* text) {
  calls.push_back(std::string("Out ") + text);
  return 0;
}

class HostProcsTest : public ::testing::Test {
 protected:
  // The call list is a global outside the engine context, so it needs clearing of its own.
  void SetUp() override {
    ResetEngineContext();
    calls.clear();
  }
  // Read-only on purpose of use: tests change the procedures through the setters and see the
  // result here.
  const HostProcState& S() { return Ctx().hostProcs; }
};

TEST_F(HostProcsTest, DefaultsStandInUntilAHostInstallsItsOwn) {
  int16_t w = 0, h = 0;
  S().print.GetPageSize(&w, &h);
  EXPECT_EQ(w, 10000);
  EXPECT_EQ(h, 10000);
  EXPECT_EQ(S().printCtl.BeginPrinting(), 0);
  EXPECT_EQ(S().printCtl.BeginPage(), 0);
  EXPECT_EQ(S().printCtl.EndPage(0), 0);
  S().printCtl.EndPrinting();
  EXPECT_EQ(S().output.DrawBlobXY(1, "BILD", 0, 0, 10, 10), 0);
  EXPECT_EQ(S().output.PlaySound(1, "TON"), 0);
  EXPECT_EQ(S().font.SetFont("Arial", 10, 0, 1, 0), 0);
  // The members without a default of their own get harmless stand-ins.
  S().print.PrintXY(1, 2, "x");
  S().print.MoveTo(1, 2);
  S().print.LineTo(3, 4);
  S().font.SetBoldFace(1);
  S().font.SetItalic(0);
  EXPECT_EQ(HostObjectCursor(12), 0);
  // Zeroed again so that the checks below prove that GetTextSize wrote both values.
  w = h = 0;
  S().print.GetTextSize("A", &w, &h);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
}

TEST_F(HostProcsTest, SettersInstallTheHostsProceduresAndNullKeepsTheDefault) {
  ZemSetPrintCtlProcs(&HostBeginPrinting, nullptr, &HostEndPage, nullptr);
  // HostGetPageSize notes nothing, so its call is missing from the list compared below; its 2100
  // by 2970 is the proof that it ran.
  ZemSetPrintProcs(&HostGetPageSize, &HostPrintXY, &HostGetCharCell, nullptr, nullptr, nullptr);
  ZemSetFontProcs(&HostSetBold, nullptr, nullptr);
  ZemSetOutputProcs(nullptr, &HostPlaySound);
  ZemSetInfoProcs(&HostObjectTable, nullptr);

  EXPECT_EQ(S().printCtl.BeginPrinting(), -1);
  EXPECT_EQ(S().printCtl.BeginPage(), 0);
  int16_t w = 0, h = 0;
  S().print.GetPageSize(&w, &h);
  EXPECT_EQ(w, 2100);
  EXPECT_EQ(h, 2970);
  S().print.PrintXY(10, 20, "Summe");
  S().print.GetTextSize("A", &w, &h);  // the engine's own measure
  S().print.MoveTo(0, 0);
  S().print.LineTo(1, 1);
  S().font.SetBoldFace(1);
  S().font.SetItalic(1);
  EXPECT_EQ(S().output.PlaySound(3, "TON"), 5);
  EXPECT_EQ(S().output.DrawBlobXY(3, "BILD", 0, 0, 1, 1), 0);
  // The cursor comes from the installed object table: id 4 gives 4 + 1 = 5. With the default table
  // it is 0.
  EXPECT_EQ(HostObjectCursor(4), 5);
  S().printCtl.EndPrinting();
  // GetCharCell was handed over but is never called.
  EXPECT_EQ(calls, (std::vector<std::string>{"BeginPrinting", "PrintXY 10 20 Summe", "Bold 1",
                                             "PlaySound 3 TON"}));

  // A second call with nulls puts the engine's own procedures back.
  ZemSetPrintCtlProcs(nullptr, nullptr, nullptr, nullptr);
  ZemSetPrintProcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ZemSetOutputProcs(nullptr, nullptr);
  ZemSetInfoProcs(nullptr, nullptr);
  EXPECT_EQ(S().printCtl.BeginPrinting(), 0);
  S().print.GetPageSize(&w, &h);
  EXPECT_EQ(w, 10000);
  EXPECT_EQ(S().output.PlaySound(3, "TON"), 0);
  EXPECT_EQ(HostObjectCursor(4), 0);
}

TEST_F(HostProcsTest, EndPageResultBreaksTheJobOffAndAliveSignallingRests) {
  ZemSetPrintCtlProcs(nullptr, nullptr, &HostEndPage, nullptr);
  // A leftover break flag must not survive: each call sets the flag anew from the host's answer, 0
  // clearing it and -1 setting it.
  Ctx().common.breakFlag = 1;
  EXPECT_EQ(CallHostEndPage(0), 0);
  EXPECT_EQ(Ctx().common.breakFlag, 0);
  EXPECT_EQ(CallHostEndPage(1), -1);
  EXPECT_EQ(Ctx().common.breakFlag, 1);
  EXPECT_EQ(CallHostEndPage(-1), 0);  // a broken-off page is no regular end
  EXPECT_EQ(Ctx().common.breakFlag, 0);
  // The flag is off while the host handles states 0 and 1 and on again afterwards, as the third
  // noted call also shows. For state -1 it stays on throughout.
  EXPECT_TRUE(Ctx().net.keepAlive);
  EXPECT_EQ(calls, (std::vector<std::string>{"EndPage 0 resting", "EndPage 1 resting",
                                             "EndPage -1 alive"}));
}

TEST_F(HostProcsTest, InfoProcsInstallTheErrorTextProcedure) {
  char text[81];
  ZemSetInfoProcs(nullptr, &HostErrMsg);
  // Reported as 1005 but read back as -1005; the host's text procedure gets the negative code as
  // well.
  ReportEngineError(1005);
  EXPECT_EQ(ZemGetLastError(text, 80), -1005);
  EXPECT_STREQ(text, "Host -1005");
  ZemSetInfoProcs(nullptr, nullptr);
  ReportEngineError(1005);
  EXPECT_EQ(ZemGetLastError(text, 80), -1005);
  EXPECT_STREQ(text, "Error -1005 (GetUserErrMsg callback not available).");
}

TEST_F(HostProcsTest, CgiProcsGoToTheCgiUnit) {
  ZemSetCGIProcs(nullptr, &HostWriteOutput, nullptr);
  CgiWrite(ShortStr("Hallo"));
  EXPECT_EQ(calls, std::vector<std::string>{"Out Hallo"});
  // Compares the pointers instead of calling them: the two null arguments must have left the
  // defaults in place while the output procedure was replaced.
  EXPECT_EQ(Ctx().cgi.procs.GetEnvVar, &DefaultCgiGetEnvVar);
  EXPECT_EQ(Ctx().cgi.procs.ReadInput, &DefaultCgiReadInput);
  ZemSetCGIProcs(nullptr, nullptr, nullptr);
  EXPECT_EQ(Ctx().cgi.procs.WriteOutput, &DefaultCgiWriteOutput);
}

TEST_F(HostProcsTest, CompilerErrorRecord) {
  // Odd starting values show that nothing is written to the caller's variables as long as no error
  // is recorded.
  int16_t line = -5, column = -5;
  char name[200];
  std::strcpy(name, "unchanged");
  EXPECT_EQ(ZemGetCompilerError(&line, &column, name, 199), 0);
  EXPECT_EQ(line, -5);
  EXPECT_EQ(column, -5);
  EXPECT_STREQ(name, "unchanged");

  // The statement compiler: the error line's number within the source.
  std::string source;
  for (int i = 1; i <= 15; ++i) source += "Zeile " + std::to_string(i) + "\r\n";
  TLineNode* lines = SplitTextToLineList(source);
  const TLineNode* twelfth = lines;
  for (int i = 1; i < 12; ++i) twelfth = twelfth->next;
  ClearCompilerError();
  RecordCompilerError(25, ShortStr("/daten/TEST.PRG"), lines, twelfth, 3);
  RecordCompilerError(44, ShortStr("/daten/ANDERS.PRG"), lines, lines, 1);  // the first one wins
  EXPECT_EQ(ZemGetCompilerError(&line, &column, name, 199), 25);
  EXPECT_EQ(line, 12);
  EXPECT_EQ(column, 3);
  EXPECT_STREQ(name, "/daten/TEST.PRG");
  // No error line given: the last line.
  ClearCompilerError();
  // Without the clearing just before, error 25 would still stand, since the first recorded error
  // is kept. The expected 15 also shows that the final line break adds no sixteenth line.
  RecordCompilerError(3, ShortStr("X.PRG"), lines, nullptr, 0);
  EXPECT_EQ(ZemGetCompilerError(&line, &column, name, 199), 3);
  EXPECT_EQ(line, 15);
  FreeLineList(lines);

  // A module-parser error overwrites; a break keeps everything but the code.
  SetCompilerError(102, ShortStr(std::string(200, 'm')), 7, 9);
  EXPECT_EQ(ZemGetCompilerError(&line, &column, name, 199), 102);
  // The name is cut to 127 characters by the record itself, as the caller offered room for 199.
  EXPECT_EQ(std::strlen(name), 127u);
  EXPECT_EQ(line, 7);
  EXPECT_EQ(column, 9);
  SetCompilerErrorBreak();
  char shortName[6];
  // Null pointers for line and column are skipped. The size passed does not count the terminator:
  // 5 letters fill a buffer of 6.
  EXPECT_EQ(ZemGetCompilerError(nullptr, nullptr, shortName, 5), 300);
  EXPECT_STREQ(shortName, "mmmmm");
  EXPECT_EQ(ZemGetCompilerError(&line, &column, nullptr, 0), 300);
  EXPECT_EQ(line, 7);
}

TEST_F(HostProcsTest, ProgramParameters) {
  ShortStr self = ProgramParameter(0);
  // Parameter 0 is the program itself, so this check depends on the test binary's name. Indexes
  // out of range, negative ones included, give an empty string.
  EXPECT_NE(self.view().find("zem_language_tests"), std::string_view::npos) << self.str();
  EXPECT_EQ(ProgramParameter(1000), "");
  EXPECT_EQ(ProgramParameter(-1), "");
}

}  // namespace
}  // namespace zem
