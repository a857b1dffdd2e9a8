// Built-in functions of files, directories, text files, serial ports, CGI,
// keys, programs and engine settings (see builtins_system.h).
#define _GNU_SOURCE 1
#include "engine/language/builtins_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/fileutil.h"
#include "engine/base/linelist.h"
#include "engine/base/ramtext.h"
#include "engine/base/uppercas.h"
#include "engine/language/builtinargs.h"
#include "engine/language/cgi.h"
#include "engine/language/commport.h"
#include "engine/language/hostprocs.h"
#include "engine/language/joblayout.h"
#include "engine/language/language_context.h"
#include "engine/language/textfiles.h"
#include "engine/language/tokens.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/zemtable.h"
#include "engine/storage/zemutils.h"
#include "platform/codepage.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/osfiles.h"
#include "platform/paths.h"

namespace zem::builtin {

namespace {

bool Running() {
  return EvalMode() == kRunMode;
}

// The evaluator's error from an operation's status (nothing for 0).
void PassOn(int32_t status) {
  // Zero and negative statuses pass as no error. The cap keeps a large status positive when it is
  // narrowed to 16 bits: 40000 becomes 32767, where a plain cast would give -25536 and lose the
  // error.
  if (status > 0) SetEvalError(int16_t(std::min<int32_t>(status, 32767)));
}

// Works on a copy, so the caller's name keeps its trailing blanks while the platform name is built
// without them.
std::string Native(const ShortStr& name) {
  ShortStr trimmed(name);
  StrTrimRight(trimmed);
  return platform::NativeFileName(trimmed.view());
}

// Directory statuses: 0 success, 1 access denied, 2 any other error.
int DirectoryStatus(int rc) {
  // errno still belongs to the failed call here, so this must run directly on the call's return
  // value, with no other system call in between.
  if (rc == 0) return 0;
  return errno == EACCES || errno == EPERM ? 1 : 2;
}

// The directory behind drive n (0 the current one, 1 drive A, ...) through
// the drive mapping; false for a letter without a mapping.
bool DriveDirectory(int n, std::string& dir) {
  // A current directory whose path does not fit the buffer makes getcwd fail, which is reported
  // like a drive without a mapping.
  if (n == 0) {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return false;
    dir = buf;
    return true;
  }
  // The range check comes first because the letter is computed: 1 gives 'A', 3 gives 'C', 26 gives
  // 'Z'.
  if (n < 1 || n > 26) return false;
  return platform::MappedDriveDirectory(char('A' + n - 1), dir);
}

}  // namespace

// Group 201 ------------------------------------------------------------------------------

void DelFileFn() {
  if (!Running()) return Number(0);
  Number(DeleteTextFile(Current()));
}

void GetEnvFn() {
  if (!Running()) return Text(ShortStr());
  ShortStr name = Current();
  // One byte longer than the longest text and zeroed, so that the value, cut at kMax if need be,
  // still ends in a zero byte for strlen.
  char buffer[ShortStr::kMax + 1] = {};
  TCgiProcs& p = LanguageCtx().cgi.procs;
  // Without an installed procedure the variable counts as not found, and the result is an empty
  // text rather than an error.
  int16_t got = p.GetEnvVar ? p.GetEnvVar(name.str().c_str(), buffer, ShortStr::kMax) : 0;
  if (got <= 0) return Text(ShortStr());
  buffer[ShortStr::kMax] = 0;
  Text(ShortStr(std::string_view(buffer, std::strlen(buffer))));
}

void IsFileFn() {
  if (!Running()) return Number(0);
  Number(FileExistsStr(Current()) ? 1 : 0);
}

void MakeDirFn() {
  if (!Running()) return Number(0);
  // The mode 0777 is what is asked for; the process umask still takes its bits away.
  Number(DirectoryStatus(platform::Os().Mkdir(Native(Current()), 0777)));
}

void ChDirFn() {
  if (!Running()) return Number(0);
  Number(DirectoryStatus(platform::Os().Chdir(Native(Current()))));
}

void RemDirFn() {
  if (!Running()) return Number(0);
  Number(DirectoryStatus(platform::Os().Rmdir(Native(Current()))));
}

void SetParaFn() {
  // The argument is taken before Number(0) sets the result. That result stands whether or not a
  // host procedure is there to apply the line.
  ShortStr line = Current();
  Number(0);
  if (!Running()) return;
  auto apply = LanguageCtx().eval.procs.applyDotLine;
  if (apply) apply(line);
}

void CompileFn() {
  if (!Running()) return Number(0);
  ShortStr name(Current().view().substr(0, size_t(kMaxSourceName)));
  auto compile = LanguageCtx().eval.procs.compileProgram;
  // A missing compiler is an error naming the function, since a plain 0 could be mistaken for an
  // answer of the compiler. InitFont and GetPara do yield 0 when their procedure is missing.
  if (!compile) return SetEvalErrorArg(52, ShortStr("Compile"));
  Number(compile(name));
}

void GetParaFn() {
  if (!Running()) return Number(0);
  ShortStr code = Current();
  // The view points into the local copy, which must outlive it. The leading dot is optional and
  // two characters at most count: ".abc" and "abc" both look up "ab".
  std::string_view s = code.view();
  if (!s.empty() && s[0] == '.') s.remove_prefix(1);
  auto value = LanguageCtx().eval.procs.dotCodeValue;
  Number(value ? value(ShortStr(s.substr(0, 2))) : 0);
}

void TestKeysFn() {
  if (!Running()) return;
  int16_t key = NextPendingKey(Current().str().c_str());
  // Anything outside 1 to 255 does not fit one character and yields an empty text. The cast
  // through uint8_t below keeps codes above 127 intact where char is signed.
  if (key <= 0 || key > 255) return Text(ShortStr());
  SetResultChar(char(uint8_t(key)));
}

void InitFontFn() {
  if (!Running()) return Number(0);
  auto define = LanguageCtx().eval.procs.defineFont;
  Number(define ? define(Current()) : 0);
}

void GetSizeFn() {
  // There is no run mode test here: the size is also read while checking, and the undetermined
  // mark keeps that value from being folded into a constant.
  ShortStr name = Current();
  MarkUndetermined();
  if (IsRamTextName(name)) return Number(RamTextLength());
  platform::OsFiles& os = platform::Os();
  int fd = os.Open(Native(name), O_RDONLY, 0);
  struct stat st {};
  if (fd < 0) return Number(-1);
  // Directories and devices can be opened too, but have no meaningful file size; they yield -1, as
  // does a file that cannot be opened. An empty file yields 0.
  bool ok = os.Fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  os.Close(fd);
  Number(ok ? double(st.st_size) : -1);
}

void CgiGetParamFn() {
  Text(CgiGetParameter(Current()));
}

void CgiWriteFn() {
  if (Running()) CgiWrite(Current());
  Number(0);
}

void CgiWriteLnFn() {
  if (Running()) CgiWriteLn(Current());
  Number(0);
}

void CgiWriteHtmFn() {
  if (Running()) CgiWriteHtml(Current());
  Number(0);
}

// Group 202 ----------------------------------------------------------------------------

void DiskFreeFn() {
  if (!Running()) return Number(1);
  std::string dir;
  struct statvfs vfs {};
  if (!DriveDirectory(Int(CurrentNumber()), dir) || platform::Os().Statvfs(dir, &vfs) != 0)
    return Number(-1);
  // Counts the blocks open to unprivileged users, in units of the fragment size. Both factors are
  // widened first, so the product is not bound to an integer's range: 2000000 blocks of 4096 bytes
  // give 8192000000.
  Number(double(vfs.f_bavail) * double(vfs.f_frsize));
}

void GetDirFn() {
  std::string dir;
  if (!Running() || !DriveDirectory(Int(CurrentNumber()), dir)) return Text(ShortStr());
  Text(ShortStr(platform::Utf8ToCp1252(dir)));
}

void PauseFn() {
  if (Running()) DelayMilliseconds(Int(CurrentNumber()) * 10);
  Number(1);
}

void GetDriveFn() {
  if (!Running()) return Number(1);
  // Drives count from 0 here but from 1 in DriveDirectory, where 0 is the current directory; hence
  // n + 1 below. Argument 2 asks for drive C. Results: 0 for a number out of range, 1 for no
  // reachable directory, 3 for a local one, 4 for a remote one.
  int32_t n = Int(CurrentNumber());
  if (n < 0 || n > 24) return Number(0);
  std::string dir;
  struct stat st {};
  if (!DriveDirectory(n + 1, dir) || platform::Os().Stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
    return Number(1);
  Number(platform::IsRemoteDirectory(dir) ? 4 : 3);
}

void DirtyChkFn() {
  // The sense is inverted: argument 0 turns foregroundOnly on, any other number turns it off.
  if (Running()) LanguageCtx().hostProcs.foregroundOnly = Int(CurrentNumber()) == 0 ? 1 : 0;
  Number(1);
}

void ParamStrFn() {
  Text(ProgramParameter(Int(CurrentNumber())));
}

// Group 204: text files ---------------------------------------------------------------

namespace {

// Shared by Reset, Rewrite and TAppend, which differ only in the mode. An open error is raised as
// an evaluation error, and the handle is still set as the result.
void OpenText(int mode) {
  ShortStr name = TextArgument(true);
  Close();
  if (Failed()) return;
  if (!Running()) return Number(0);
  int16_t error = 0;
  int handle = OpenTextFile(name, mode, error);
  PassOn(error);
  Number(handle);
}

void WriteText(int operation) {
  int32_t handle = Int(NumberArgument(true));
  ShortStr text = TextArgument(false);
  Close();
  if (Failed()) return;
  // The written text is itself the result, set before the write so that it also stands while
  // checking and after a failed write.
  Text(text);
  if (!Running()) return;
  PassOn(TextFileOperation(handle, operation, text, 0));
}

}  // namespace

void ResetFn() {
  OpenText(kTextReset);
}
void RewriteFn() {
  OpenText(kTextRewrite);
}
void TAppendFn() {
  OpenText(kTextAppend);
}
void WriteFn() {
  WriteText(kTextWrite);
}
void WritelnFn() {
  WriteText(kTextWriteLn);
}

void ReadFn() {
  int32_t handle = Int(NumberArgument(true));
  int32_t n = Int(OptionalNumber(1));
  Close();
  if (Failed()) return;
  ShortStr text;
  // The count is limited to what a short string can hold: 300 reads at most 255 characters, a
  // negative count reads none. After an error the result is whatever text holds.
  if (Running()) PassOn(TextFileOperation(handle, kTextRead, text, std::clamp(n, 0, 255)));
  Text(text);
}

void ReadLnFn() {
  int32_t handle = Int(NumberArgument(true));
  Close();
  if (Failed()) return;
  ShortStr text;
  if (Running()) PassOn(TextFileOperation(handle, kTextReadLn, text, ShortStr::kMax));
  Text(text);
}

void EoTFn() {
  int32_t handle = Int(NumberArgument(true));
  Close();
  if (Failed()) return;
  ShortStr unused;
  // The operation's return value is the function's result here; unlike in Read and ReadLn it is
  // not passed on as an evaluation error. Close does the same.
  Number(Running() ? TextFileOperation(handle, kTextEof, unused, 0) : 0);
}

void CloseFn() {
  int32_t handle = Int(NumberArgument(true));
  Close();
  if (Failed()) return;
  ShortStr unused;
  Number(Running() ? TextFileOperation(handle, kTextClose, unused, 0) : 0);
}

// Group 205: serial ports ----------------------------------------------------------------

void CommModeFn() {
  // Each argument goes into its own local because reading one advances through the expression's
  // code. Written directly as call arguments, they would be read in an order that C++ leaves open.
  int32_t port = Int(NumberArgument(true));
  int32_t a = Int(OptionalNumber(8));
  int32_t b = Int(OptionalNumber(1));
  int32_t c = Int(OptionalNumber(1));
  int32_t d = Int(OptionalNumber(0));
  int32_t e = Int(OptionalNumber(0));
  int32_t f = Int(OptionalNumber(0));
  Close();
  if (Failed()) return;
  Number(Running()
             ? SerialSetMode(port, a, int16_t(b), int16_t(c), int16_t(d), int16_t(e), int16_t(f))
             : 0);
}

void CommOpenFn() {
  ShortStr name = TextArgument(true);
  int32_t in = Int(OptionalNumber(256));
  int32_t out = Int(OptionalNumber(256));
  Close();
  if (Failed()) return;
  Number(Running() ? SerialOpen(name, int16_t(in), int16_t(out)) : 0);
}

void CommCloseFn() {
  int32_t port = Int(NumberArgument(true));
  Close();
  if (Failed()) return;
  Number(Running() ? SerialClose(port) : 0);
}

void CommReadFn() {
  int32_t port = Int(NumberArgument(true));
  int32_t n = Int(OptionalNumber(1));
  Close();
  if (Failed()) return;
  if (!Running()) return Text(ShortStr());
  Text(SerialRead(port, int16_t(std::clamp(n, 0, 255))));
  // Asked after the read, so that the state includes what that read left behind; the text received
  // stays the result.
  PassOn(CommErrorState());
}

void CommWriteFn() {
  int32_t port = Int(NumberArgument(true));
  ShortStr text = TextArgument(false);
  Close();
  if (Failed()) return;
  Number(Running() ? SerialWrite(port, text) : 0);
}

namespace {

// Common body of the three port queries. With passOn the port's error state also becomes an
// evaluation error; CommIn and CommOut leave it out and just return the number.
void CommQuery(int16_t code, bool passOn) {
  int32_t port = Int(NumberArgument(true));
  Close();
  if (Failed()) return;
  if (!Running()) return Number(0);
  Number(SerialState(code, port));
  if (passOn) PassOn(CommErrorState());
}

}  // namespace

void CommInFn() {
  CommQuery(6, false);
}
void CommOutFn() {
  CommQuery(7, false);
}
void CommStateFn() {
  CommQuery(8, true);
}

// Group 206 --------------------------------------------------------------------------------

void RenameFn() {
  if (!Running()) return Number(0);
  // Never over an existing file: the target must not exist.
  std::string from = Native(gFirst), to = Native(gSecond);
  // The kernel tests for the target and renames in one step, so no other station's file can slip
  // in between, as it could with a separate existence check. A rename across file systems fails
  // and yields 0.
  Number(renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 1 : 0);
}

void FirstDirFn() {
  if (!Running()) return Text(ShortStr());
  int16_t status = 0;
  Text(FindFirstDirEntry(gFirst, gSecond, status));
  PassOn(status);
}

void CopyFileFn() {
  if (!Running()) return Number(0);
  Number(CopyFileViaRamText(gFirst, gSecond));
}

// Group 207 ---------------------------------------------------------------------------------

void NoteFn() {
  ShortStr& note = LanguageCtx().eval.note;
  // Without a parenthesis the function reads the note; with one it takes a text, stores it unless
  // a selection probe is running, and returns it.
  if (PeekToken() != '(') return Text(note);
  ShortStr t = TextArgument(true);
  Close();
  if (Failed()) return;
  if (!LanguageCtx().selection.probe) note = t;
  Text(t);
}

void FileNoFn() {
  Number(LanguageCtx().tables.primary);
}

void MaxFileFn() {
  Number(OpenRelationCount());
}

void NextDirFn() {
  if (!Running()) return Text(ShortStr());
  int16_t status = 0;
  Text(FindNextDirEntry(status));
  PassOn(status);
}

void StrSortFn() {
  if (!ExpectToken('(')) return;
  // The array must be named directly, since its slots are reordered in place. A plain variable is
  // also decoded here, so that the whole call is read before error 44 is raised; any other
  // expression is evaluated just to name its kind in the error.
  uint8_t token = PeekToken();
  int number = 0;
  if (token == tok::kArrayVar || token == tok::kVariable) {
    ReadCodeByte();
    // The number is stored in 16 bits; without the unsigned cast, variables above 32767 would turn
    // negative.
    number = uint16_t(ReadCodeInt16());
    if (token == tok::kArrayVar) ReadCodeByte();
  } else {
    uint8_t buf[kValueBufferSize] = {};
    int32_t kind = ReadArgument(0, buf);
    if (!Failed()) SetEvalErrorArg(44, KindMismatchText(kind, kValueText));
    return;
  }
  int32_t n = Int(NumberArgument(false));
  Close();
  if (Failed()) return;
  TVariable* v = VariableRecord(number);
  if (token != tok::kArrayVar || !v || v->kind != kVarKindString || v->dimensions == 0)
    return SetEvalErrorArg(44, KindMismatchText(v ? v->kind : 0, kValueText));
  Number(0);
  if (!Running() || n < 0 || !v->storage) return;
  // n is the last index to sort, not a count, and slot 0 takes part. With 5 elements, n = 10 sorts
  // slots 0 to 4 and n = 2 sorts slots 0 to 2. Below index 1 there is nothing to order.
  int32_t last = std::min(n, v->elementCount - 1);
  if (last < 1) return;
  auto* slots = reinterpret_cast<PShortStr*>(v->storage);
  // A slot points to a length byte followed by the characters; a null slot counts as an empty
  // text.
  auto text = [](PShortStr p) {
    return p ? ShortStr(std::string_view(reinterpret_cast<const char*>(p + 1), p[0])) : ShortStr();
  };
  try {
    // Only the pointers are sorted, so the strings stay where they are and each remains owned by
    // exactly one slot. Sorting a copy means that running out of memory leaves the array as it
    // was. Texts that compare equal keep their order.
    std::vector<PShortStr> order(slots, slots + last + 1);
    std::stable_sort(order.begin(), order.end(), [&](PShortStr a, PShortStr b) {
      return CompareStrGerman(text(a), text(b)) < 0;
    });
    std::copy(order.begin(), order.end(), slots);
  } catch (const std::bad_alloc&) {
    SetEvalError(99);
  }
}

void FlushFn() {
  Number(FlushIndexesAndFiles(true));
}

void UserNoFn() {
  Number(LanguageCtx().net.stationId);
}

void CalcFn() {
  uint8_t buf[kValueBufferSize] = {};
  int32_t kind = ReadFirstArgument(0, buf);
  Close();
  if (Failed()) return;
  // The value is handed on with the kind it was read as, so the result is a number, a text or
  // another kind according to the argument.
  SetResultValue(kind, buf);
}

void GotoXYFn() {
  int32_t x = Int(NumberArgument(true));
  int32_t y = Int(NumberArgument(false));
  Close();
  if (Failed()) return;
  if (!Running()) return Number(1);
  LayoutGotoXY(x, y);
  Number(0);
}

void HaltFn() {
  // This just raises a flag; the function returns normally and evaluation goes on from here.
  if (Running()) LanguageCtx().jobSource.stop = true;
  Number(1);
}

void WhereXFn() {
  Number(LayoutColumn());
}

void WhereYFn() {
  Number(LayoutCurrentLine());
}

void NetIdFn() {
  Text(Running() ? LanguageCtx().net.userName : ShortStr());
}

void ExecProgFn() {
  if (!ExpectToken('(')) return;
  TLineNode* lines = nullptr;
  // Holds a reference to the pointer, not a copy, because the list is filled later. Whichever
  // branch returns, the lines read so far are freed.
  struct FreeOnExit {
    TLineNode*& l;
    ~FreeOnExit() { FreeLineList(l); }
  } release{lines};
  int16_t status = 0;
  uint8_t token = PeekToken();
  if (token == tok::kField) {
    ReadCodeByte();
    int h = ReadCodeByte();
    int field = ReadCodeInt16();
    Close();
    if (Failed()) return;
    TZemTable* t = Relation(h);
    if (!t || field < 1 || field > t->fieldCount) return SetEvalError(58);
    if (t->Field(field).TypeCode() != kFieldMemo)
      return SetEvalErrorArg(
          44, KindMismatchText(FieldValueKind(t->Field(field).TypeCode()), kValueMemo));
    if (!Running()) return Number(0);
    int32_t b = t->currentRecord > 0 ? MemoFieldBlock(*t, field) : 0;
    // A memo that cannot be read is an error, not an empty program.
    if (b != 0 && !ReadMemo(h, b, lines) && MemoStatus() == kNetLockingError)
      return SetEvalError(kNetLockingError);
    // No current record or an empty memo means nothing to run: the result is 0 and the host
    // procedure is not called.
    if (!lines) return Number(0);
  } else if (token == tok::kArrayVar) {
    ReadCodeByte();
    int number = uint16_t(ReadCodeInt16());
    ReadCodeByte();
    Close();
    if (Failed()) return;
    if (!Running()) return Number(0);
    TVariable* v = VariableRecord(number);
    // A wrong kind of array is answered with 44 as the function's result, not raised as an
    // evaluation error.
    if (!v || v->kind != kVarKindString) return Number(44);
    auto* slots = reinterpret_cast<PShortStr*>(v->storage);
    // The first null or empty element ends the program: "a", "b", "", "c" runs two lines. An empty
    // line inside the program therefore needs at least a blank.
    for (int32_t k = 0; slots && k < v->elementCount && slots[k] && slots[k][0]; ++k)
      AppendLineNode(lines,
                     std::string_view(reinterpret_cast<const char*>(slots[k] + 1), slots[k][0]),
                     kLineEndHard);
    if (!lines) return Number(0);
  } else {
    uint8_t buf[kValueBufferSize] = {};
    ReadArgument(kValueText, buf);
    ShortStr name = Failed() ? ShortStr() : ValueText(buf);
    int32_t n = Int(OptionalNumber(0));
    Close();
    if (Failed()) return;
    if (!Running()) return Number(0);
    // The flag is inverted: leaving the option out, or giving 0, passes true. A load failure is
    // returned as the result, so the calling expression can test it.
    status = LoadTextLines(name, lines, n == 0, ShortStr::kMax);
    if (status != 0) return Number(status);
  }
  auto run = LanguageCtx().eval.procs.runLines;
  if (!run) return SetEvalErrorArg(52, ShortStr("ExecProg"));
  // The procedure merely borrows the list; it is freed here on return and must not be kept or
  // freed by the callee.
  Number(run(lines));
}

void PrivDirFn() {
  Text(LanguageCtx().net.workDirectory);
}

void OpenDbFn() {
  ShortStr name = TextArgument(true);
  ShortStr password = OptionalText();
  int32_t key = Int(OptionalNumber(0));
  int32_t rights = Int(OptionalNumber(0));
  Close();
  if (Failed()) return;
  if (!Running()) return Number(0);
  int16_t error = 0;
  // The slot number and the error travel separately: the number becomes the result, the error is
  // raised after it.
  int h = OpenRelationInNextSlot(name, password, key, error, int16_t(rights));
  Number(h);
  PassOn(error);
}

void CloseDbFn() {
  int32_t h = Int(NumberArgument(true));
  Close();
  if (Failed()) return;
  if (!Running()) return Number(0);
  int16_t error = 0;
  // Clamped before narrowing, so that a number out of range cannot wrap round to another open
  // relation: 300 becomes 127, where a plain cast would give 44.
  CloseRelationSlot(int8_t(std::clamp(h, -128, 127)), error);
  Number(error);
  PassOn(error);
}

void BaseDirFn() {
  Text(LanguageCtx().common.programDirectory);
}

void NHandlesFn() {
  Number(0);
}

void NoFunctionFn() {
  SetEvalError(82);
}

}  // namespace zem::builtin
