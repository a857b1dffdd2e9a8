// The statement interpreter and the job run: RunCode runs statement code
// (stmtcode.h) from a position; RunJob runs a compiled job's sections in their
// fixed order with pages, bands, line feeds, group changes and the sub levels
// that loop over records, or a compiled program from its first statement.
// Output lines go to the job text layout (joblayout.h), which prints through
// the host's print procedures or into the job's text output file.
//
// The run state lives in the engine context; one run at a time, nested runs
// of program procedures save what they change.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/base/shortstr.h"
#include "engine/language/fastcode.h"
#include "engine/language/zemvars.h"
#include "engine/storage/zemtable.h"

namespace zem {

struct LanguageContext;

// The run-status errors of the interpreter.
inline constexpr int16_t kErrorIllegalCommand = 82;
inline constexpr int16_t kErrorTableNameExpected = 58;
inline constexpr int16_t kErrorNotText = 44;
inline constexpr int16_t kErrorOutOfMemory = 99;

// How many statements run between two looks at the clock for the host's
// break poll, and how far apart two polls are at least.
inline constexpr uint32_t kBreakPollSteps = 256;
inline constexpr int64_t kBreakPollMicroseconds = 5000;

// A step of statement code as the interpreter decoded it on first sight.
struct TDecodedStep {
  std::vector<uint8_t> bytes;  // the op byte and its operand as decoded
  uint32_t epoch = 0;          // the decoding epoch in which they last matched the code
  uint8_t shape = 0;           // how the loop runs it (interp.cpp)
  int32_t next = 0;            // the position of the following step
  int32_t target = 0;          // a jump's target; 0 lies outside every code
  uint32_t slot = 0;           // its own place (1 + index)
  // The steps at next and at target once looked up (1 + index, 0 not yet).
  uint32_t nextSlot = 0;
  uint32_t targetSlot = 0;
  TFastCode fast;            // an expression or condition in the fast form
  TFastText text;            // a text statement in the fast form
  TFastTextCompare compare;  // a comparison of texts in the fast form
};

struct InterpState {
  uint8_t result[256] = {};         // the last result of the outermost run
  int32_t lastKind = 0;             // its kind
  int32_t nesting = 0;              // RunCode calls in progress
  bool exitFlag = false;            // EXIT: ends the current run and its record loop
  bool runEnded = false;            // a break or stop was seen: later runs return at once
  TRelationMask runMask = 0;        // the records of the run in progress (a sub level's)
  int32_t jobDepth = 0;             // RunJob calls in progress
  int32_t jobNesting = 0;           // positive while a job runs: the layout prints only then
  std::FILE* outputFile = nullptr;  // the job's text output, or none
  bool inNewPage = false;
  bool letterMode = false;
  int32_t line = 0;         // the line counter of the page
  TVarValue previousGroup;  // the group value seen last
  // The time-sliced break poll.
  uint32_t stepsToPoll = kBreakPollSteps;
  std::chrono::steady_clock::time_point lastPoll{};
  // Decoded steps by code position (1 + index into decoded; 0 none). A step
  // is compared with the code again after anything that may have changed the
  // code: every step the loop runs the general way, a host's break poll, a
  // new run. Each of them starts a new epoch.
  std::vector<uint32_t> decodedAt;
  std::vector<TDecodedStep> decoded;
  uint32_t epoch = 1;
};

void InitInterpUnit(LanguageContext& c);

// Runs statement code of the loaded program or job from position start with
// result as the 256-byte result buffer and mask as the relations whose
// current records belong to the run (0 none). Answers the kind of the last
// result. A failing run leaves its error in the run-status word
// (CompilerState::runStatus) and sets the stop flag.
int32_t RunCode(int32_t start, uint8_t* result, TRelationMask mask);
// Runs a text of expressions separated by ';' (SOLVE/DO with a computed
// argument). Answers 0 or the error (none in lenient mode).
int16_t RunStatements(const ShortStr& text, uint8_t* result, int32_t& kind);
// FILTER: the key range of the primary relation from "low[/high]". False
// when a linked part's look-up gave way (error 110): no key range then.
bool ApplyFilter(const ShortStr& text);

// The job run.
void RunJob();
// Runs the loaded job as a job body: saves and restores lenient mode, the
// selection text, the open relations, the primary relation and the line
// counter around RunJob.
void ExecuteJobBody();
// True when a section ran to its end without a break.
bool RunSection(int index);
void StartOutput();
void StartPage();
void EndPage(bool last, bool footer);
void NewPage();
void ConditionalPageBreak(int lines);
// The layout's page break: the line counter in and out.
void PageBreakCallback(int32_t& line);
void LineFeed();
void CheckGroup(bool final);
void StopJob(int16_t code);

// The stop flag of the job (errors, ST, a refused page, a break).
bool StopRequested();
// Clears the stop, run-ended and break flags for a new run.
void ResetRunFlags();

// The job's text output file: created (overwritten) for the run, or none.
bool OpenJobOutputFile(const ShortStr& path);
void CloseJobOutputFile();

}  // namespace zem
