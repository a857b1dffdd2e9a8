/*
 * Holds the procedures a host plugs in for printing, fonts, output, object cursors and CGI,
 * together with the records of the last expression error and the last compiler error. The setters
 * replace null entries by the engine's defaults, so the engine calls through the slots without a
 * null check. InitHostProcUnit has to fill its slots before the first such call. The error
 * functions share one record per kind in the language context, which stays readable until it is
 * cleared or overwritten.
 */
#include "engine/language/hostprocs.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>

#include "engine/base/common.h"
#include "engine/language/cgi.h"
#include "engine/language/language_context.h"
#include "engine/storage/netlock.h"

namespace zem {

// The host's records and the engine's own procedure variables are one type.
static_assert(std::is_same_v<decltype(TCgiProcs::GetEnvVar), ZemGetEnvVarProc>);
static_assert(std::is_same_v<decltype(TCgiProcs::WriteOutput), ZemWriteOutputProc>);
static_assert(std::is_same_v<decltype(TCgiProcs::ReadInput), ZemReadInputProc>);
static_assert(std::is_same_v<GetUserErrMsgProc, ZemGetUserErrMsgProc>);

namespace {

HostProcState& Procs() {
  return LanguageCtx().hostProcs;
}

// The engine's own procedures.
int16_t DefaultBeginPrinting() {
  return 0;
}
int16_t DefaultBeginPage() {
  return 0;
}
int16_t DefaultEndPage(int16_t) {
  return 0;
}
void DefaultEndPrinting() {}

// Either pointer may be null when the caller wants one dimension only.
void DefaultGetPageSize(int16_t* width, int16_t* height) {
  if (width) *width = kDefaultPageSize;
  if (height) *height = kDefaultPageSize;
}
void DefaultPrintXY(int16_t, int16_t, const char*) {}
// A fixed pitch keeps the layout's divisions by the character cell sound.
int16_t DefaultGetTextSize(const char* text, int16_t* width, int16_t* height) {
  // The limit of 255 also bounds the scan when the text has no terminator. A null text has width 0
  // but still the full character height.
  size_t n = text ? strnlen(text, 255) : 0;
  if (width) *width = int16_t(n * kDefaultCharWidth);
  if (height) *height = kDefaultCharHeight;
  return 0;
}
void DefaultMoveTo(int16_t, int16_t) {}
void DefaultLineTo(int16_t, int16_t) {}

void DefaultSetFace(uint8_t) {}
int16_t DefaultSetFont(const char*, int16_t, uint8_t, uint8_t, uint8_t) {
  return 0;
}

int16_t DefaultDrawBlobXY(int8_t, const char*, int16_t, int16_t, int16_t, int16_t) {
  return 0;
}
int16_t DefaultPlaySound(int8_t, const char*) {
  return 0;
}

int8_t DefaultGetObjectTable(int16_t) {
  return 0;
}

// Parameter 0 is the executable's path; the others come from the process's
// command line as the kernel keeps it.
void DefaultProgramParam(int n, ShortStr& out) {
  out.clear();
  if (n < 0) return;
  if (n == 0) {
    char buf[4096];
    // readlink writes no terminator, so the returned length marks the end. On failure it is -1 and
    // out stays empty.
    ssize_t len = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (len > 0) out.assign(std::string_view(buf, size_t(len)));
    return;
  }
  // The kernel ends each argument with a zero byte. For "app\0-x\0" and n = 1, the first round
  // ends at 3 and moves start to 4, and the second yields "-x". With n = 2 the loop runs out and
  // out stays empty. An empty argument still counts as a position.
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t start = 0;
  for (int i = 0; start < all.size(); ++i) {
    size_t end = all.find('\0', start);
    // A last argument without its zero byte runs to the end of the data.
    if (end == std::string::npos) end = all.size();
    if (i == n) {
      out.assign(std::string_view(all).substr(start, end - start));
      return;
    }
    start = end + 1;
  }
}

// Both arguments must deduce to the same pointer type, so a default with another signature does
// not compile.
template <typename P>
P OrDefault(P proc, P fallback) {
  return proc ? proc : fallback;
}

}  // namespace

// The records are filled in member order, so reordering their fields means reordering these lists
// too. The CGI procedures and the user error message belong to other parts of the language context
// and are not set here.
void InitHostProcUnit(HostProcState& s) {
  s.printCtl = {&DefaultBeginPrinting, &DefaultBeginPage, &DefaultEndPage, &DefaultEndPrinting};
  s.print = {&DefaultGetPageSize, &DefaultPrintXY, &DefaultGetTextSize, &DefaultMoveTo,
             &DefaultLineTo};
  s.font = {&DefaultSetFace, &DefaultSetFace, &DefaultSetFont};
  s.output = {&DefaultDrawBlobXY, &DefaultPlaySound};
  s.getObjectTable = &DefaultGetObjectTable;
  s.programParam = &DefaultProgramParam;
  s.compilerError = TCompilerError();
  s.expressionError = ZemExpressionError{};
  s.projectDirectory.clear();
  s.sideEffectsAllowed = 0;
}

// Hands out the live record: what a caller writes through the reference is what the other error
// functions read.
ZemExpressionError& ExpressionErrorRecord() {
  return Procs().expressionError;
}

void ClearExpressionError() {
  Procs().expressionError = ZemExpressionError{};
}

ShortStr ExpressionErrorText() {
  const ZemExpressionError& e = Procs().expressionError;
  // The length is limited to the field because the record can be written from outside, and the
  // text carries its length instead of relying on a terminator.
  size_t n = e.textLength < sizeof e.text ? e.textLength : sizeof e.text;
  return ShortStr(std::string_view(e.text, n));
}

// Cuts the text to the field's size. Each tab becomes exactly one blank, so character positions
// still match the source expression.
void SetExpressionErrorText(std::string_view text) {
  ZemExpressionError& e = Procs().expressionError;
  size_t n = text.size() < sizeof e.text ? text.size() : sizeof e.text;
  for (size_t i = 0; i < n; ++i) e.text[i] = text[i] == '\t' ? ' ' : text[i];
  e.textLength = uint8_t(n);
}

int16_t GetLastErrorPos(char* buffer, int32_t size) {
  CopyToCallerBuffer(ExpressionErrorText().view(), buffer, size);
  // The recorded position counts from 1 and the answer from 0: 255 gives 254, and a position of 0
  // gives -1.
  return int16_t(Procs().expressionError.position - 1);
}

// Replaces the whole set: a null entry brings back the default, not the procedure installed
// earlier. The other setters work the same way.
void SetPrintCtlProcs(const ZemPrintCtlProcs& procs) {
  ZemPrintCtlProcs& p = Procs().printCtl;
  p.BeginPrinting = OrDefault(procs.BeginPrinting, &DefaultBeginPrinting);
  p.BeginPage = OrDefault(procs.BeginPage, &DefaultBeginPage);
  p.EndPage = OrDefault(procs.EndPage, &DefaultEndPage);
  p.EndPrinting = OrDefault(procs.EndPrinting, &DefaultEndPrinting);
}

void SetPrintProcs(const ZemPrintProcs& procs) {
  ZemPrintProcs& p = Procs().print;
  p.GetPageSize = OrDefault(procs.GetPageSize, &DefaultGetPageSize);
  p.PrintXY = OrDefault(procs.PrintXY, &DefaultPrintXY);
  p.GetTextSize = OrDefault(procs.GetTextSize, &DefaultGetTextSize);
  p.MoveTo = OrDefault(procs.MoveTo, &DefaultMoveTo);
  p.LineTo = OrDefault(procs.LineTo, &DefaultLineTo);
}

void SetFontProcs(const ZemFontProcs& procs) {
  ZemFontProcs& p = Procs().font;
  p.SetBoldFace = OrDefault(procs.SetBoldFace, &DefaultSetFace);
  p.SetItalic = OrDefault(procs.SetItalic, &DefaultSetFace);
  p.SetFont = OrDefault(procs.SetFont, &DefaultSetFont);
}

void SetOutputProcs(const ZemOutputProcs& procs) {
  ZemOutputProcs& p = Procs().output;
  p.DrawBlobXY = OrDefault(procs.DrawBlobXY, &DefaultDrawBlobXY);
  p.PlaySound = OrDefault(procs.PlaySound, &DefaultPlaySound);
}

void SetInfoProcs(ZemGetObjectTableProc getObjectTable, ZemGetUserErrMsgProc getUserErrMsg) {
  Procs().getObjectTable = OrDefault(getObjectTable, &DefaultGetObjectTable);
  // This procedure is kept with the common unit's state, so the installation reaches beyond the
  // host procedures.
  LanguageCtx().common.getUserErrMsg =
      OrDefault<GetUserErrMsgProc>(getUserErrMsg, &DefaultGetUserErrMsg);
}

void SetCgiProcs(const ZemCgiProcs& procs) {
  TCgiProcs& p = LanguageCtx().cgi.procs;
  p.GetEnvVar = OrDefault(procs.GetEnvVar, &DefaultCgiGetEnvVar);
  p.WriteOutput = OrDefault(procs.WriteOutput, &DefaultCgiWriteOutput);
  p.ReadInput = OrDefault(procs.ReadInput, &DefaultCgiReadInput);
}

int16_t CallHostEndPage(int16_t state) {
  int16_t result;
  if (state == 0 || state == 1) {
    // The host may keep the page for a while (a print preview): other stations
    // must not take this one for dead meanwhile.
    NetExtendTimeouts();
    // The flag is saved, not assumed to be on, so a caller that had it off gets it back off.
    NetState& net = LanguageCtx().net;
    bool keepAlive = net.keepAlive;
    net.keepAlive = false;
    try {
      result = Procs().printCtl.EndPage(state);
    } catch (...) {
      // Without this restore, an exception from the host would leave keepAlive off for everything
      // that follows.
      net.keepAlive = keepAlive;
      throw;
    }
    net.keepAlive = keepAlive;
  } else {
    result = Procs().printCtl.EndPage(state);
  }
  // A negative answer asks for a break; 0 or more clears the flag, even if it was set before the
  // call.
  LanguageCtx().common.breakFlag = result < 0 ? 1 : 0;
  return result;
}

int8_t HostObjectCursor(int16_t objectId) {
  return Procs().getObjectTable(objectId);
}

ShortStr ProgramParameter(int n) {
  ShortStr out;
  Procs().programParam(n, out);
  return out;
}

const ShortStr& CurrentSourceName() {
  return Procs().sourceName;
}

// Names beyond kMaxSourceName characters are cut. References from CurrentSourceName show the new
// name at once.
void SetCurrentSourceName(const ShortStr& name) {
  Procs().sourceName.assign(name.view().substr(0, kMaxSourceName));
}

const TCompilerError& CompilerError() {
  return Procs().compilerError;
}

// Resetting the code is enough, since GetCompilerError looks at the other fields only when the
// code is not 0.
void ClearCompilerError() {
  Procs().compilerError.code = 0;
}

void RecordCompilerError(int16_t code, const ShortStr& sourceName, const TLineNode* firstLine,
                         const TLineNode* errorLine, int16_t column) {
  TCompilerError& e = Procs().compilerError;
  // The first error wins: later ones are ignored until ClearCompilerError has run.
  if (e.code != 0) return;
  int line = 0;
  // The line number is found by counting nodes up to the error line, so the second node gives 2.
  // If errorLine is not in the list, the count ends at the last line; an empty list gives 0.
  for (const TLineNode* node = firstLine; node; node = node->next) {
    ++line;
    if (node == errorLine) break;
  }
  e.code = code;
  e.sourceName.assign(sourceName.view().substr(0, kMaxSourceName));
  e.line = int16_t(line > 32767 ? 32767 : line);
  e.column = column;
}

// Overwrites an error already recorded, unlike RecordCompilerError, and takes the line number as
// given.
void SetCompilerError(int16_t code, const ShortStr& sourceName, int16_t line, int16_t column) {
  TCompilerError& e = Procs().compilerError;
  e.code = code;
  e.sourceName.assign(sourceName.view().substr(0, kMaxSourceName));
  e.line = line;
  e.column = column;
}

void SetCompilerErrorBreak() {
  Procs().compilerError.code = kCompilerErrorBreak;
}

// With no error recorded the caller's buffer and variables stay untouched, so they must be read
// only after a nonzero answer. line and column may be null.
int16_t GetCompilerError(int16_t* line, int16_t* column, char* buffer, int16_t maximum) {
  const TCompilerError& e = Procs().compilerError;
  if (e.code == 0) return 0;
  CopyToCallerBuffer(e.sourceName.view(), buffer, maximum);
  if (line) *line = e.line;
  if (column) *column = e.column;
  // Negative codes are answered without their sign: -5 comes back as 5.
  return e.code < 0 ? int16_t(-e.code) : e.code;
}

}  // namespace zem
