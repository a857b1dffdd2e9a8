/*
 * Pulls other source files into the running compilation and declares procedures of external
 * libraries. InstallModuleStatements hands the three statement handlers to the compiler, which
 * then calls them with the statement's text. USES and INCLUDE both load a line list, pass it
 * through CompileNested and free it afterwards; DLLPROC builds a letter string and compiles no
 * lines. Results travel through the shared compiler state, where the first recorded error stays.
 */
#include "engine/language/uses.h"

#include <algorithm>

#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/linelist.h"
#include "engine/base/uppercas.h"
#include "engine/language/compiler.h"
#include "engine/language/extcalls.h"
#include "engine/language/hostprocs.h"
#include "engine/language/language_context.h"
#include "engine/language/progfile.h"
#include "engine/language/zemvars.h"
#include "engine/storage/zemutils.h"

namespace zem {

namespace {

constexpr int kSourceLineWidth = 256;

CompilerState& St() {
  return LanguageCtx().compiler;
}

// A status above 0 is kept, so a later failure cannot hide the first one or move its position.
void Fail(int16_t code, int position = 1) {
  if (St().status > 0) return;
  St().status = code;
  St().errorPosition = int16_t(position);
}
// The status is tested here as well as in Fail, because SetErrorArgument would otherwise replace
// the argument belonging to the earlier error.
void FailExpected(const char* what, int position) {
  if (St().status > 0) return;
  SetErrorArgument(what);
  Fail(56, position);
}

// Compiles the lines of a nested file in the current compilation: the
// current source name names the file meanwhile, and the state of the
// statement being compiled outside is kept.
void CompileNested(const TLineNode* lines, const ShortStr& path) {
  CompilerState& s = St();
  LoaderState& l = LanguageCtx().loader;
  ShortStr savedSource = CurrentSourceName();
  // While the nested file compiles, a USES inside it takes its own search directory from this
  // name, so modules are looked for beside the file that asks for them.
  SetCurrentSourceName(
      ShortStr(path.view().substr(0, std::min<size_t>(path.len(), kMaxSourceName))));
  ShortStr argument = s.argument;
  int16_t scan = s.scanPosition, column = s.columnOffset, error = s.errorPosition;
  int16_t procedure = s.currentProcedure, localBase = s.savedLocalBase;
  int32_t skip = s.procedureSkip;
  uint8_t keyword = s.keyword;
  bool underscore = s.underscore;
  ShortStr sort = s.pendingSort;
  // The destructor lowers the depth again even if CompileLines throws, so the count that
  // RoomToNest reads stays right.
  struct Nesting {
    int& depth;
    explicit Nesting(int& d) : depth(d) { ++depth; }
    ~Nesting() { --depth; }
  };
  int16_t result;
  {
    Nesting nesting(l.nestedSources);
    result = CompileLines(lines, true, s.frame ? s.frame->toFile : true);
  }
  // The nested unit's final op 2 goes: the code goes on after it.
  int32_t length = CodeLength();
  // Testing length > 1 first keeps the index length - 2 from going below zero.
  if (length > 1 && CodeBytes()[length - 2] == op::kEnd) SetCodeLength(length - 1);
  s.argument = argument;
  s.scanPosition = scan;
  s.columnOffset = column;
  s.errorPosition = error;
  s.currentProcedure = procedure;
  s.savedLocalBase = localBase;
  s.procedureSkip = skip;
  s.keyword = keyword;
  s.underscore = underscore;
  s.pendingSort = sort;
  // Of the state handled here, the status alone is taken from the nested run, so an error inside
  // the file also fails the outer statement.
  s.status = result;
  SetCurrentSourceName(savedSource);
}

// False (status 39) when another nested file would be too deep.
bool RoomToNest() {
  // The depth is raised later, in CompileNested: at 15 one more file may start, at 16 it is
  // refused.
  if (LanguageCtx().loader.nestedSources < kMaxNestedSources) return true;
  Fail(39);
  return false;
}

}  // namespace

int TakeCommaNumberSuffix(ShortStr& argument) {
  size_t comma = argument.view().find(',');
  if (comma == std::string_view::npos) return 0;
  // find counts from 0 and ShortStr positions from 1, so the character after the comma is at comma
  // + 2. In "A,12" the comma is at 1 and the digits start at 3.
  int pos = int(comma) + 2;
  SkipBlanks(argument, pos);
  int value = 0;
  // At most two digits are read: ",7x" gives 7 and ",123" gives 12. Both callers here only ask
  // whether the result is nonzero.
  for (int i = 0; i < 2 && pos + i <= argument.len(); ++i) {
    uint8_t c = argument.at(pos + i);
    if (c < '0' || c > '9') {
      if (i == 0) value = 0;
      break;
    }
    value = value * 10 + (c - '0');
  }
  argument = ShortStr(argument.view().substr(0, comma));
  return value;
}

ShortStr ModuleLibraryDirectory() {
  const ShortStr& setting = LanguageCtx().loader.libraryDirectory;
  if (!setting.empty()) {
    ShortStr dir = setting;
    uint8_t last = dir.at(dir.len());
    if (last != '/' && last != '\\') dir += '/';
    return dir;
  }
  std::string program(LanguageCtx().common.programDirectory.view());
  // The program's directory ends with its separator; its parent holds lib/.
  if (!program.empty() && program.back() == '/') program.pop_back();
  // With the closing separator gone, the last slash is the one before the program's own directory:
  // "/opt/zem/bin/" becomes "/opt/zem/bin", then "/opt/zem/", and the result is "/opt/zem/lib/".
  // Without a slash the result is the relative "lib/".
  size_t slash = program.rfind('/');
  std::string parent = slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
  return ShortStr(parent + "lib/");
}

void CompileUses(ShortStr argument) {
  int width = TakeCommaNumberSuffix(argument);
  ShortStr path = LeadingPathPart(argument);
  ShortStr dir, name, ext;
  SplitPath(path, dir, name, ext);
  if (FindModuleName(name) > 0) return;  // each module is compiled in once
  // The name is entered before the file is compiled, so modules that use each other end at the
  // check above instead of recursing. The key is the bare name: the same name under another
  // directory or extension counts as the same module.
  if (int16_t err = AddModuleName(name)) {
    Fail(err);
    return;
  }
  if (!RoomToNest()) return;
  if (ext.empty()) ext = ShortStr(".MOD");
  TLineNode* lines = nullptr;
  ShortStr file;
  int16_t status;
  // A directory written in the statement is the one place searched; the fallback to the library
  // directory applies to bare names.
  if (!dir.empty()) {
    file = dir;
    file += name;
    file += ext;
    status = LoadTextLines(file, lines, width != 0, kSourceLineWidth);
  } else {
    ShortStr sourceDir, sourceName, sourceExt;
    SplitPath(CurrentSourceName(), sourceDir, sourceName, sourceExt);
    file = sourceDir;
    file += name;
    file += ext;
    status = LoadTextLines(file, lines, width != 0, kSourceLineWidth);
    if (status != 0) {
      // Whatever the failed load left in the list is released before the same pointer is filled
      // again.
      FreeLineList(lines);
      file = ModuleLibraryDirectory();
      file += name;
      file += ext;
      status = LoadTextLines(file, lines, width != 0, kSourceLineWidth);
    }
  }
  if (status != 0) {
    FreeLineList(lines);
    Fail(status);
    return;
  }
  CompilerState& s = St();
  uint8_t module = CurrentModuleNumber();
  uint8_t mode = s.programMode;
  // The number comes from the table after this module's name was added and is set before its lines
  // compile. The outer number is kept in a local because nested USES statements change both the
  // table and the current number.
  SetCurrentModuleNumber(uint8_t(ModuleNameCount() + 1));
  s.programMode = 1;  // a module is a program whatever includes it
  CompileNested(lines, file);
  s.programMode = mode;
  SetCurrentModuleNumber(module);
  FreeLineList(lines);
}

// Unlike USES, this enters no name, tries no other directory or extension and leaves module number
// and program mode alone. The same file can be included repeatedly; a file including itself is
// stopped by RoomToNest.
void CompileInclude(ShortStr argument) {
  int width = TakeCommaNumberSuffix(argument);
  ShortStr file = LeadingPathPart(argument);
  if (!RoomToNest()) return;
  TLineNode* lines = nullptr;
  int16_t status = LoadTextLines(file, lines, width != 0, kSourceLineWidth);
  if (status != 0) {
    FreeLineList(lines);
    Fail(status);
    return;
  }
  CompileNested(lines, file);
  FreeLineList(lines);
}

namespace {

// A DLLPROC type after its ":": the letter, or 0 after an error.
char TypeLetter(const ShortStr& text, int& pos) {
  int at = pos;
  switch (ParseVarTypeSuffix(text, pos)) {
    case kVarTypeString:
      return 'S';
    case kVarTypeReal:
      return 'R';
    case kVarTypeInteger:
      return 'I';
    default: {
      ShortStr word;
      int p = at + 1;
      ScanNameOrQuoted(text, p, word);
      SetErrorArgument(word.view());
      Fail(44, at + 1);
      return 0;
    }
  }
}

// Blanks are skipped even when the character does not match, so pos then stands on the next
// nonblank, which is where the callers report their error.
bool At(const ShortStr& text, int& pos, char c) {
  SkipBlanks(text, pos);
  return pos <= text.len() && text.at(pos) == uint8_t(c);
}

}  // namespace

void CompileDllProc(const ShortStr& text) {
  int pos = 1;
  ShortStr name;
  ScanNameOrQuoted(text, pos, name);
  if (name.empty()) {
    Fail(25, pos);
    return;
  }
  if (pos <= text.len() && (text.at(pos) == '"' || text.at(pos) == '\'')) ++pos;
  // One letter for the result, then a mode and a type per parameter. A by-reference integer, a
  // by-value string and a real result build up as "X", "XVI", "XVI S" and finally "RVI S".
  ShortStr letters("X");
  if (At(text, pos, '(')) {
    do {
      ++pos;  // over "(" or ";"
      ShortStr word;
      ScanName(text, pos, word);
      char mode = ' ';
      if (CompareStrGerman(word, ShortStr("VAR")) == 0) {
        // The word read was the mode, so the parameter's name is still to come. Names are scanned
        // and dropped; the declaration keeps just the letters.
        mode = 'V';
        ScanName(text, pos, word);
      }
      if (!At(text, pos, ':')) {
        FailExpected(":", pos);
        return;
      }
      char type = TypeLetter(text, pos);
      if (!type) return;
      letters += mode;
      letters += type;
    } while (At(text, pos, ';'));
    if (!At(text, pos, ')')) {
      FailExpected(")", pos);
      return;
    }
    ++pos;
  }
  if (At(text, pos, ':')) {
    char type = TypeLetter(text, pos);
    if (!type) return;
    ShortStr withResult;
    withResult += type;
    withResult += letters.view().substr(1);
    letters = withResult;
  }
  ShortStr word;
  SkipBlanks(text, pos);
  // Remembered before scanning, so that the error points at the start of the wrong word and not
  // behind it.
  int wordAt = pos;
  ScanName(text, pos, word);
  if (CompareStrGerman(word, ShortStr("LIBRARY")) != 0) {
    FailExpected("LIBRARY", wordAt);
    return;
  }
  if (!At(text, pos, '\'') && !At(text, pos, '"')) {
    FailExpected("'", pos);
    return;
  }
  uint8_t quote = text.at(pos);
  int start = ++pos;
  while (pos <= text.len() && text.at(pos) != quote) ++pos;
  if (pos > text.len()) {
    FailExpected("'", pos);
    return;
  }
  // start and pos count from 1: with the opening quote at 5 and the closing one at 10, start is 6
  // and four characters are taken from offset 5.
  ShortStr library(text.view().substr(size_t(start - 1), size_t(pos - start)));
  ++pos;
  if (!At(text, pos, ';')) {
    FailExpected(";", pos);
    return;
  }
  DeclareExternalProcedure(library, name, letters);
}

void InstallModuleStatements(LanguageContext& c) {
  TStatementProcs& st = c.compiler.statements;
  st.compileUses = &CompileUses;
  st.compileInclude = &CompileInclude;
  st.compileDllProc = &CompileDllProc;
}

}  // namespace zem
