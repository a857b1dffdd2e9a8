/*
 * Stores compiled statement code with its variables, external procedures and job state as one
 * file, and brings such a file back as the current program. A load, a compile and a direct run of
 * lines each put the surrounding code buffer, variables and job state aside first and take them
 * back in reverse order. WriteCompiledProgram and ReadProgramBody must agree on the order and
 * width of the parts. A load passes from LoadProgram through ReadProgramBody to
 * StatementCodeIsSound, and the compiler state takes the code last. Errors travel through the
 * loader's job error word.
 */
#include "engine/language/progfile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/uppercas.h"
#include "engine/language/compiler.h"
#include "engine/language/extcalls.h"
#include "engine/language/hostprocs.h"
#include "engine/language/interp.h"
#include "engine/language/jobsource.h"
#include "engine/language/language_context.h"
#include "engine/language/stmtcode.h"
#include "engine/language/textfiles.h"
#include "engine/language/zemvars.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

LoaderState& L() {
  return LanguageCtx().loader;
}

// A stream over a loaded RAM file that answers short reads as short, so the
// external list's reader stops at the end of the file instead of reading
// bytes that are not there.
class TCheckedRamStream : public TStream {
 public:
  explicit TCheckedRamStream(TRamFile& f) : file_(f) {}
  int32_t Read(void* buffer, int32_t count) override {
    // Subtracting avoids a 32-bit overflow of position plus count. At position 90 of 100 bytes, a
    // request for 20 answers 0 and leaves the position alone; one for 10 is read.
    if (count < 0 || file_.position < 0 || count > file_.size - file_.position) return 0;
    RamFileRead(file_, buffer, count);
    return RamStatus() == 0 ? count : 0;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int32_t Seek(int32_t, uint16_t) override { return file_.position; }

 private:
  TRamFile& file_;
};

// All or nothing: a request that passes the end fails before the read, with buffer and position
// untouched.
bool ReadBytes(TRamFile& f, void* buffer, int32_t count) {
  if (count < 0 || f.position < 0 || count > f.size - f.position) return false;
  RamFileRead(f, buffer, count);
  return RamStatus() == 0;
}

// The parts of a compiled file after the version byte; 0 or the error.
int16_t ReadProgramBody(TRamFile& f) {
  CompilerState& cs = LanguageCtx().compiler;
  JobSourceState& job = LanguageCtx().jobSource;
  // Variables and procedures must come first, because later checks lean on them: the group number
  // is held against VariableCount, and the code walk uses the procedure entries.
  if (ReadVariableSection(f) != 0 || RamStatus() != 0) return 2;
  try {
    TCheckedRamStream stream(f);
    ReadExternalProcedures(stream, kCompiledProgramVersion);
  } catch (const std::bad_alloc&) {
    return 99;
  } catch (...) {
    return 2;
  }
  if (RamStatus() != 0) return 2;
  uint8_t kind = 0;
  if (!ReadBytes(f, &kind, 1) || kind > kKindProgram) return 2;
  if (kind == kKindJob) {
    uint8_t sections[kSectionCount * 4];
    if (!ReadBytes(f, job.header.data(), kJobHeaderSize) ||
        !ReadBytes(f, sections, sizeof sections))
      return 2;
    for (int i = 0; i < kSectionCount; ++i) job.sections[size_t(i)] = LoadI32(sections + 4 * i);
    // 0 means no group variable; otherwise the number must name one of the variables just read.
    int16_t group = LoadI16(job.header.data() + jh::kGroupVariable);
    if (group < 0 || group > VariableCount()) return 2;
  }
  // The stored page block is passed over, yet its bytes must be present, or the seek would go
  // beyond the end of the file.
  if (f.size - f.position < kPageBlockSize) return 2;
  RamFileSeek(f, f.position + kPageBlockSize);
  uint8_t size[4];
  if (!ReadBytes(f, size, 4)) return 2;
  int32_t n = LoadI32(size);
  // The size is compared with the bytes left before memory is requested, so a false size cannot
  // cause a huge allocation. Below 2 there is no room for an op, since position n belongs to none.
  if (n < 2 || n > f.size - f.position) return 2;
  std::vector<uint8_t> code;
  try {
    code.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    return 99;
  }
  if (!ReadBytes(f, code.data(), n)) return 2;
  // The code is judged in a local buffer and moved into the compiler state afterwards, so refused
  // code does not get there.
  if (!StatementCodeIsSound(code.data(), n)) return 2;
  cs.code = std::move(code);
  cs.codeLength = n;
  cs.capacity = n;
  cs.programMode = kind;
  return 0;
}

// Positions count from 1. The range test comes before the lookup, and the 64-bit argument lets a
// target far outside the code fail here instead of wrapping into it.
bool InsideCode(int64_t position, const std::vector<uint8_t>& starts) {
  return position >= 1 && position < int64_t(starts.size()) && starts[size_t(position)];
}

}  // namespace

// Resetting the loader state also nulls resetRunState, so that hook has to be installed after this
// call. The evaluator reaches the compile and the direct run through the two pointers set here,
// which a later reset of its procs would lose.
void InitLoaderUnit(LanguageContext& c) {
  c.loader = LoaderState{};
  c.eval.procs.compileProgram = &CompileProgramByName;
  c.eval.procs.runLines = &RunLinesAsProgram;
}

int16_t JobError() {
  return L().jobError;
}
void SetJobError(int16_t error) {
  L().jobError = error;
}
int16_t LoadDepth() {
  return L().loadDepth;
}

// Statement code ------------------------------------------------------------

bool StatementCodeIsSound(const uint8_t* code, int32_t n) {
  if (!code || n < 2) return false;
  // The byte after a procedure's closing op 2 (its empty text) is no op: the
  // jump over the procedure body lands behind it.
  std::vector<uint8_t> filler(size_t(n) + 1, 0);
  for (int p = 1; p <= ProcedureCount(); ++p) {
    int32_t entry = ProcedureAt(p)->entry;
    // The four operand bytes of the jump over a body end right before its entry. With entry 10 the
    // operand starts at position 6 and the jump op sits at 5; an operand of 14 gives target 20, so
    // position 18 must hold op 2 and position 19 the zero byte marked as filler.
    int32_t operand = entry - 4;
    if (operand < 2 || entry >= n || code[operand - 2] != op::kJump) continue;
    int64_t target = int64_t(operand) + LoadI32(code + operand - 1);
    if (target >= 3 && target <= n && code[target - 2] == 0 && code[target - 3] == op::kEnd)
      filler[size_t(target - 1)] = 1;
  }
  std::vector<uint8_t> starts(size_t(n), 0);  // starts[p]: an op begins at p (1..n-1)
  // Targets are collected during the walk and checked after it, because a forward jump leads to an
  // op whose start is not marked yet.
  std::vector<std::pair<int32_t, int64_t>> targets;
  int32_t pos = 1;
  while (pos < n) {
    if (filler[size_t(pos)]) {
      ++pos;
      continue;
    }
    const uint8_t* p = code + pos - 1;
    int length = StatementOperandLength(p, n - pos);
    // Line numbers of a source held in memory never belong in a file.
    if (length < 0 || p[0] == op::kSourceLine) return false;
    starts[size_t(pos)] = 1;
    // A jump counts from the first byte of its operand, hence the added 1; a sub-level record
    // holds an absolute position instead.
    if (p[0] == op::kJump || p[0] == op::kJumpIfFalse)
      targets.push_back({pos, int64_t(pos) + 1 + LoadI32(p + 1)});
    if (p[0] == op::kSubLevel)
      targets.push_back({pos, LoadI32(p + 1 + kSubRecordEnd - kSubRecordCodeStart)});
    pos += length + 1;
  }
  // The last op must end exactly before position n; a walk that overshoots means its operand ran
  // out of the code.
  if (pos != n) return false;
  for (const auto& t : targets)
    if (!InsideCode(t.second, starts)) return false;
  const JobSourceState& job = LanguageCtx().jobSource;
  for (int i = 0; i < kSectionCount; ++i) {
    // Offset 0 marks a section the job does not have; any other value must be the start of an op.
    int32_t at = job.sections[size_t(i)];
    if (at != 0 && !InsideCode(at, starts)) return false;
  }
  for (int p = 1; p <= ProcedureCount(); ++p)
    if (!InsideCode(ProcedureAt(p)->entry, starts)) return false;
  return true;
}

// Writing ---------------------------------------------------------------------

void WriteCompiledProgram(TRamFile& f) {
  const uint8_t version = kCompiledProgramVersion;
  RamFileWrite(f, &version, 1);
  // A failure here or in the external list ends the writing early, leaving a partial RAM file. The
  // job error word is what tells WriteTargetFile to discard it.
  int16_t status = WriteVariableSection(f);
  if (status != 0) {
    L().jobError = status;
    return;
  }
  try {
    TRamFileStream stream(f);
    WriteExternalProcedures(stream);
  } catch (...) {
    L().jobError = 3;
    return;
  }
  const JobSourceState& job = LanguageCtx().jobSource;
  const uint8_t kind = ProgramMode() ? kKindProgram : kKindJob;
  RamFileWrite(f, &kind, 1);
  if (kind == kKindJob) {
    RamFileWrite(f, job.header.data(), kJobHeaderSize);
    uint8_t sections[kSectionCount * 4];
    for (int i = 0; i < kSectionCount; ++i) StoreI32(sections + 4 * i, job.sections[size_t(i)]);
    RamFileWrite(f, sections, sizeof sections);
  }
  RamFileWrite(f, job.pageBlock.data(), kPageBlockSize);
  int32_t n = CodeLength();
  uint8_t size[4];
  StoreI32(size, n);
  RamFileWrite(f, size, 4);
  // Position n is the next free one: zero unless a nested compile left a byte.
  const uint8_t* code = CodeBytes();
  int32_t held = code ? int32_t(LanguageCtx().compiler.code.size()) : 0;
  // The buffer may hold fewer bytes than the code length says. With n = 120 and 119 bytes held,
  // 119 are copied and one zero follows, so the stored size still matches the bytes behind it.
  int32_t copied = std::min(n, held);
  if (copied > 0) RamFileWrite(f, code, copied);
  for (int32_t i = copied; i < n; ++i) {
    const uint8_t zero = 0;
    RamFileWrite(f, &zero, 1);
  }
}

// Loading ---------------------------------------------------------------------

int16_t LoadProgram(const ShortStr& path) {
  LanguageContext& c = LanguageCtx();
  LoaderState& l = c.loader;
  l.jobError = 0;
  int16_t error = 0;
  TRamFile f;
  if (path.empty()) {
    error = 2;
  } else {
    RamFileLoad(f, path);
    if (RamStatus() != 0) error = 2;
  }
  if (error == 0) {
    // Put the displaced program aside.
    SaveJobState();
    OpenVariableSection();
    SaveExternalProcedures();
    // These two values have no stack of their own in the other units. They go onto levels only
    // after a successful load; until then the reference count is not touched, so a failure has
    // just the break setting to put back.
    TLoadLevel displaced{l.current.refCount, c.common.breakEnabled};
    SaveCodeBuffer();
    ResetJobState();
    c.compiler.programMode = kKindJob;
    uint8_t version = 0;
    if (!ReadBytes(f, &version, 1))
      error = 2;
    else if (version != kCompiledProgramVersion)
      error = 29;
    else
      error = ReadProgramBody(f);
    // Undoes the saves above in reverse order. The code read so far is released first, because
    // RestoreCodeBuffer brings back the displaced buffer.
    if (error != 0) {
      ReleaseCode();
      RestoreCodeBuffer();
      c.common.breakEnabled = displaced.breakEnabled;
      RestoreExternalProcedures();
      CloseVariableSection();
      RestoreJobState();
    } else {
      // The new program starts with one reference, which the matching UnloadProgram takes away.
      ++l.loadDepth;
      l.levels.push_back(displaced);
      l.current.refCount = 1;
    }
  }
  RamFileClose(f);
  if (error != 0) {
    l.jobError = error;
    ReportEngineError(error, path);
  }
  return error;
}

// Drops one reference and removes the program when none is left, then rebuilds the state its load
// displaced. Without a loaded program it returns at once.
void UnloadProgram() {
  LanguageContext& c = LanguageCtx();
  LoaderState& l = c.loader;
  if (l.loadDepth == 0 || l.levels.empty()) return;
  if (--l.current.refCount > 0) return;
  TLoadLevel displaced = l.levels.back();
  l.levels.pop_back();
  --l.loadDepth;
  // Text files stay open while an outer program is still loaded; they are closed with the
  // outermost one.
  if (l.loadDepth == 0) CloseAllTextFiles();
  ReleaseCode();
  if (l.resetRunState) l.resetRunState();
  RestoreCodeBuffer();
  // A pending run error is reported here, before the word is cleared below.
  if (l.jobError != 0) ReportEngineError(l.jobError);
  RestoreExternalProcedures();
  ReleaseExternalLibraries();
  CloseVariableSection();
  RestoreJobState();
  c.common.breakEnabled = displaced.breakEnabled;
  l.current.refCount = displaced.refCount;
  l.jobError = 0;
  c.compiler.runStatus = 0;
}

// Names -------------------------------------------------------------------------

bool HasExtension(const ShortStr& path, std::string_view ext) {
  ShortStr dir, name, have;
  SplitPath(path, dir, name, have);
  return CompareStrGerman(have, ShortStr(ext)) == 0;
}

// Only the name is upper-cased and the extension replaced: "work\bill.job" becomes
// "work\BILL.DBJ", and job, when given, is set to true.
ShortStr CompiledFileName(const ShortStr& source, bool* job) {
  ShortStr dir, name, ext;
  SplitPath(source, dir, name, ext);
  bool isJob =
      CompareStrGerman(ext, ShortStr(".JOB")) == 0 || CompareStrGerman(ext, ShortStr(".TXT")) == 0;
  if (job) *job = isJob;
  UpperStrGerman(name);
  ShortStr target = dir;
  target += name.view();
  target += std::string_view(isJob ? ".DBJ" : ".PRG");
  return target;
}

// Compiling -------------------------------------------------------------------

// The external procedures a compile declares belong to the compiled program
// alone: the list around the compile is put aside and taken back.
void BeginSeparateCompile(bool program) {
  // The order of these saves is mirrored in EndSeparateCompile; a save added here needs its
  // restore at the opposite place there.
  SaveCodeBuffer();
  OpenVariableSection();
  SaveExternalProcedures();
  LanguageCtx().extCalls.external->Clear();
  SaveJobState();
  InitCompiler();
  DefineDefaultFonts();
  SetProgramMode(program);
}

void EndSeparateCompile() {
  ReleaseCode();
  RestoreJobState();
  RestoreExternalProcedures();
  CloseVariableSection();
  RestoreCodeBuffer();
}

namespace {

// Makes the relation primary for the compile; answers the earlier primary,
// -1 when nothing was changed, or -2 when its tree gave way (error 110; the
// primary as it was, nothing is to be compiled).
constexpr int kTreeGaveWay = -2;
// A relation number outside 1 to the count of open relations changes nothing and answers -1. An
// answer of 0 is a real one: there was no primary before.
int UseRelation(int relation) {
  if (relation <= 0 || relation > OpenRelationCount()) return -1;
  int before = LanguageCtx().tables.primary;
  if (!SetPrimaryAndBuildLinks(relation)) return kTreeGaveWay;
  return before;
}
void RestoreRelation(int before) {
  // Covers both -1 and kTreeGaveWay, where there is no change to undo.
  if (before < 0) return;
  if (before == 0)
    SetPrimaryRelation(0);
  else
    (void)SetPrimaryAndBuildLinks(before);  // gives way: the compile's tree stays
}

// The compiled file goes into a temporary file beside the target first and
// replaces the target only when it was written whole. Answers the RAM-file
// status (0 when written).
int16_t WriteTargetFile(const ShortStr& target) {
  // The temporary name is the target plus "~", so both lie in the same directory and the final
  // step is a plain rename.
  ShortStr temporary = target;
  temporary += std::string_view("~");
  TRamFile f;
  RamFileCreate(f, temporary);
  WriteCompiledProgram(f);
  int16_t status = RamStatus();
  // The writer may have stopped early although the RAM file itself reports no error; this turns
  // such a stop into a failure.
  if (L().jobError != 0 && status == 0) status = 2;
  if (status != 0) {
    // Nothing is saved from a RAM file that did not hold the whole program.
    delete f.targetName;
    f.targetName = nullptr;
  }
  RamFileClose(f);
  // Closing can fail too, so the status is read again before the rename.
  if (status == 0) status = RamStatus();
  std::string nativeTemporary = platform::NativeFileName(temporary.view());
  if (status == 0 &&
      platform::Os().Rename(nativeTemporary, platform::NativeFileName(target.view())) != 0)
    status = 3;
  // A failed write or rename leaves no temporary file behind, and the earlier target keeps its
  // content.
  if (status != 0) platform::Os().Unlink(nativeTemporary);
  return status;
}

}  // namespace

int16_t CompileProgramFile(int relation, const ShortStr& source) {
  ShortStr sourceName(source.view().substr(0, std::min<size_t>(source.len(), kMaxSourceName)));
  SetCurrentSourceName(sourceName);
  bool job = false;
  ShortStr target = CompiledFileName(source, &job);
  TLineNode* lines = nullptr;
  // The source is read before any state is put aside, so this exit has only the line list to free.
  if (LoadTextLines(source, lines, false, 256) != 0) {
    FreeLineList(lines);
    SetCompilerError(2, sourceName, 0, 0);
    L().jobError = 0;
    return -3;
  }
  SetCurrentSourceName(
      ShortStr(target.view().substr(0, std::min<size_t>(target.len(), kMaxSourceName))));
  BeginSeparateCompile(!job);
  int before = UseRelation(relation);
  ClearCompilerError();
  int16_t error = before == kTreeGaveWay ? kNetLockingError : CompileLines(lines, false, true);
  L().jobError = error;
  int16_t status = 0;
  // The file must be written before EndSeparateCompile, which releases the code and closes the
  // variables being stored.
  if (error == 0) status = WriteTargetFile(target);
  RestoreRelation(before);
  EndSeparateCompile();
  // An error already recorded by the compiler is more exact and is kept; 3 is set only when there
  // is none.
  if (status != 0 && CompilerError().code == 0) SetCompilerError(3, CurrentSourceName(), 0, 0);
  FreeLineList(lines);
  // A compile error 12 is answered as -12, while a target that could not be written gives -3. The
  // job error word is read here and cleared afterwards.
  int16_t result = status != 0 ? int16_t(-3) : int16_t(-L().jobError);
  L().jobError = 0;
  return result;
}

int16_t CheckModuleText(int relation, std::string_view text, const ShortStr& directory) {
  ShortStr name(directory.view().substr(0, std::min<size_t>(directory.len(), kMaxSourceName)));
  name += std::string_view("CurrentModule");
  // Cut a second time, because the 13 characters added to a long directory can pass kMaxSourceName
  // again.
  SetCurrentSourceName(
      ShortStr(name.view().substr(0, std::min<size_t>(name.len(), kMaxSourceName))));
  TLineNode* lines = SplitTextToLineList(text);
  BeginSeparateCompile(true);
  int before = UseRelation(relation);
  ClearCompilerError();
  int16_t error = before == kTreeGaveWay ? kNetLockingError : CompileLines(lines, false, true);
  RestoreRelation(before);
  EndSeparateCompile();
  FreeLineList(lines);
  L().jobError = 0;
  return int16_t(-error);
}

int16_t CompileProgramByName(const ShortStr& name) {
  return CompileProgramFile(
      LanguageCtx().tables.primary,
      ShortStr(name.view().substr(0, std::min<size_t>(name.len(), kMaxSourceName))));
}

int16_t RunLinesAsProgram(const TLineNode* lines) {
  LanguageContext& c = LanguageCtx();
  SaveCodeBuffer();
  // A procedure frame is opened instead of a new variable section, which gives the lines their own
  // local scope within the surrounding program's variables.
  TVarFrame scope = BeginProcedureFrame();
  SaveJobState();
  ResetJobState();
  SetProgramMode(true);
  c.loader.jobError = CompileLines(lines, false, false);
  if (c.loader.jobError == 0) {
    RunCode(1, c.interp.result, 0);
    // An error raised during the run takes precedence; the run status counts only when the job
    // error word is still 0. Unlike the compiles above, the word keeps its value after the return.
    if (c.loader.jobError == 0) c.loader.jobError = c.compiler.runStatus;
  }
  ReleaseCode();
  RestoreJobState();
  EndProcedureFrame(scope, 0);
  RestoreCodeBuffer();
  return c.loader.jobError;
}

bool LoadProgramByName(const ShortStr& name) {
  ShortStr dir, base, ext;
  SplitPath(name, dir, base, ext);
  // A drive, a leading backslash or a Linux absolute path names the file
  // itself; anything else lies under the project directory.
  bool rooted = (dir.len() >= 2 && dir.at(2) == ':') ||
                (dir.len() >= 1 && (dir.at(1) == '\\' || dir.at(1) == '/'));
  ShortStr path;
  // The parts are joined without a separator, so the project directory must end with its own. A
  // given extension is dropped: "tools\sum.txt" loads "tools\sum.PRG" below that directory.
  if (!rooted) path = LanguageCtx().hostProcs.projectDirectory;
  path += dir;
  path += base;
  path += std::string_view(".PRG");
  return LoadProgram(path) == 0;
}

}  // namespace zem
