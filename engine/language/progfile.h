// Compiled program files (".PRG" programs, ".DBJ" jobs) and the program
// loader: the writer that stores a compiled program, the loader that brings
// one back (loads nest; each unload restores exactly what its load
// displaced), the job error word, and the compile of a source into its
// compiled file.
//
// Compiled program file (little-endian, fields without gaps, at most 255,999
// bytes):
// Width Field
//     1 version 18
//     n variable section (zemvars.h)
//     n external-procedure list (extcalls.h)
//     1 kind: 0 job, 1 program
//    17 job header (jobs only; jobsource.h)
//    36 nine int32 section offsets (jobs only)
//   533 page block (written; the loader skips it)
//     4 int32 code size N
//     N statement code (stmtcode.h); N is the compiler's next free position,
//       so the last byte belongs to no statement
//
// A compiled file is outside input: the loader checks every part before the
// code can run (the variable section and external list through their readers,
// then section offsets, procedure entries and a walk over the code: every op
// known, every operand inside, every jump target an op). A file that fails
// is refused with error 2 and leaves the loaded program as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/linelist.h"
#include "engine/base/ramfile.h"
#include "engine/base/shortstr.h"

namespace zem {

struct LanguageContext;

inline constexpr uint8_t kCompiledProgramVersion = 18;
inline constexpr uint8_t kKindJob = 0;
inline constexpr uint8_t kKindProgram = 1;
inline constexpr int kMaxProgramPath = 255;

// One load level: what the load displaced besides the state that the units
// keep on their own stacks (code buffer, variable section, external list, job
// state).
struct TLoadLevel {
  int16_t refCount = 0;
  uint8_t breakEnabled = 1;
};

struct LoaderState {
  int16_t jobError = 0;   // the engine error of the current compile, load or run
  int16_t loadDepth = 0;  // loaded programs
  TLoadLevel current;
  std::vector<TLoadLevel> levels;  // the records of the levels below
  // Where USES looks for a module that is not beside its source; empty: the
  // "lib/" directory beside the host program's directory.
  ShortStr libraryDirectory;
  int nestedSources = 0;    // used modules and included files being compiled
  bool windowsText = true;  // the text kind a job's output was asked for
  // The interpreter's reset of its run state when a program is released, and
  // its run-time error word that an unload clears; null until installed.
  void (*resetRunState)() = nullptr;
};

void InitLoaderUnit(LanguageContext& c);

int16_t JobError();
void SetJobError(int16_t error);
int16_t LoadDepth();

// Writes the compiled program (the code buffer, variables, external list and
// job state as they stand) into an open created RAM file. A failing part sets
// the job error word; the caller judges the RAM file's status.
void WriteCompiledProgram(TRamFile& f);

// Loads a compiled file: 0 or the engine error (2, 29, 99), reported with the
// path. A failure leaves the loaded program and the load depth as they were.
int16_t LoadProgram(const ShortStr& path);
// Loads the compiled program NAME.PRG; a relative directory is taken from the
// project directory. True when loaded.
bool LoadProgramByName(const ShortStr& name);
// Removes the program loaded last; nothing when none is loaded.
void UnloadProgram();

// Checks statement code of n bytes (positions 1..n; position n belongs to no
// statement) against the current procedure table and job sections. True when
// every op is known, every operand lies inside and every jump, section start
// and procedure entry lands on an op.
bool StatementCodeIsSound(const uint8_t* code, int32_t n);

// The compiled file for a source: the directory as given, NAME upper-cased,
// ".DBJ" for a job source (".JOB" or ".TXT", any case), else ".PRG".
ShortStr CompiledFileName(const ShortStr& source, bool* job = nullptr);
// True when the extension of path (any case) is ext (with its dot).
bool HasExtension(const ShortStr& path, std::string_view ext);

// Around a compile while a program may be loaded: the code buffer, a new
// variable section and the job state (reset), kind set; and back.
void BeginSeparateCompile(bool program);
void EndSeparateCompile();

// Compiles a source file into its compiled file with the relation (0 none)
// primary meanwhile: 0, -3 (source unreadable or target not written; the
// compiler error is 2 or 3) or minus the compile error. The earlier compiled
// file stays as it was unless the new one was written whole.
int16_t CompileProgramFile(int relation, const ShortStr& source);
// Compiles module text (lines with CR LF) as a program without writing
// anything; the source name is directory + "CurrentModule". 0 or -error.
int16_t CheckModuleText(int relation, std::string_view text, const ShortStr& directory);
// The macro language's compile of a program by name (at most 127
// characters), with the primary relation.
int16_t CompileProgramByName(const ShortStr& name);
// Compiles lines as a program in a nested scope of local variables and runs
// them from their first statement; the code around stays. 0 or the error.
int16_t RunLinesAsProgram(const TLineNode* lines);

}  // namespace zem
