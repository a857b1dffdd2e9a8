/*
 * Manages parsed modules behind numeric handles, so a host can create, edit, query and save them.
 * Source text is parsed into a TVellModule that the module table owns, and the handle is its slot
 * index plus one. The other calls look the module up through ModuleOfHandle, work on its elements
 * and return 0 or an error code, except JoinNameList, which returns a count. Edits change the
 * parsed module in memory; ModuleText and WriteModuleToFile turn it back into text.
 */
#include "engine/language/vellmods.h"

#include <cctype>
#include <limits>

#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/fileutil.h"
#include "engine/base/ramfile.h"
#include "engine/language/hostprocs.h"
#include "engine/language/language_context.h"

namespace zem {

namespace {

// Module files are read whole; anything larger than this is refused as unreadable.
constexpr int32_t kMaxModuleFile = std::numeric_limits<int32_t>::max() - 1;

// A procedure name that the parser reads back as the same name.
bool IsProcedureName(const ShortStr& name) {
  return IsValidIdentifier(name) && !IsModuleKeyword(name.view());
}

ModuleTableState& Table() {
  return LanguageCtx().moduleTable;
}

int16_t ClampLine(int32_t n) {
  return int16_t(n > 32767 ? 32767 : n < -32768 ? -32768 : n);
}

// Parses and keeps the module; nothing of a failed parse stays.
int16_t ParseAndKeep(std::string_view source) {
  TMemoryStream stream(source);
  TVellParser parser;
  parser.input = &stream;
  std::unique_ptr<TVellModule> module;
  try {
    module = parser.ParseModule();
  } catch (const EParser& e) {
    // A parse failure returns the same code as a bad handle; the recorded compiler error tells the
    // two apart. Line and column are raised by one for the record, so 0 and 4 become 1 and 5.
    ReportEngineErrorArg(int16_t(e.code), ShortStr(std::string_view(e.what())));
    SetCompilerError(int16_t(e.code), CurrentSourceName(), ClampLine(e.line + 1),
                     ClampLine(e.column + 1));
    // The line read so far and the code; the record's name and position stay.
    ExpressionErrorRecord().code = int16_t(e.code);
    SetExpressionErrorText(e.sourceLine);
    return kModBadHandle;
  }
  auto& slots = Table().slots;
  // The lowest free slot is taken, so a handle freed by DeleteModule can later stand for another
  // module. With all slots in use, the parsed module is destroyed on return.
  for (int h = 0; h < kModuleSlots; ++h) {
    if (slots[size_t(h)]) continue;
    slots[size_t(h)] = std::move(module);
    return int16_t(h + 1);
  }
  return kModNoSlot;
}

std::string WriteText(const TVellModule& module) {
  TMemoryStream stream;
  TVellParser writer;
  writer.WriteModule(stream, module);
  return std::move(stream.bytes);
}

}  // namespace

int16_t CreateModule(std::string_view source) {
  ClearCompilerError();
  return ParseAndKeep(source);
}

int16_t CreateModuleFromFile(const ShortStr& path) {
  // Cleared before the file is read, so a file that cannot be opened does not leave an older
  // compile error standing.
  ClearCompilerError();
  std::string bytes;
  int64_t size = 0;
  if (LoadFileBytes(path, kMaxModuleFile, bytes, &size) != 0 || size > kMaxModuleFile)
    return kModCannotOpen;
  return ParseAndKeep(bytes);
}

TVellModule* ModuleOfHandle(int handle) {
  // Out-of-range handles and empty slots both give null, so callers need one test. The table keeps
  // ownership, and the pointer is invalid once DeleteModule has reset the slot.
  if (handle < 1 || handle > kModuleSlots) return nullptr;
  return Table().slots[size_t(handle - 1)].get();
}

int16_t DeleteModule(int handle) {
  if (!ModuleOfHandle(handle)) return kModBadHandle;
  Table().slots[size_t(handle - 1)].reset();
  return 0;
}

int16_t ModuleText(int handle, std::string& out) {
  const TVellModule* m = ModuleOfHandle(handle);
  if (!m) return kModBadHandle;
  out = WriteText(*m);
  return 0;
}

int16_t WriteModuleToFile(int handle, const ShortStr& path) {
  const TVellModule* m = ModuleOfHandle(handle);
  if (!m) return kModBadHandle;
  std::string text = WriteText(*m);
  // The file routine takes a 32-bit length, so a longer text is refused before the cast could cut
  // its size.
  if (text.size() > size_t(std::numeric_limits<int32_t>::max())) return kModCannotOpen;
  if (ReadOrWriteWholeFile(path, true, text.data(), int32_t(text.size())) != 0)
    return kModCannotOpen;
  return 0;
}

int16_t AddModuleProcedure(int handle, const ShortStr& name) {
  TVellModule* m = ModuleOfHandle(handle);
  if (!m) return kModBadHandle;
  // A name the parser would not take back makes the saved module unreadable.
  if (!IsProcedureName(name)) return kModBadName;
  if (m->FindProcedure(name) >= 0) return kModNameExists;
  auto procedure = std::make_unique<TVellProcedure>(false);
  // No parser runs here, so the opening and closing words that it would read from source are
  // filled in by hand.
  procedure->keywordText = ShortStr("PROCEDURE");
  procedure->name = name;
  procedure->body.closingText = ShortStr("ENDPROC");
  // This concerns the element that was last until now, so it has to come before AddElement. An
  // empty module has no such element.
  if (m->ElementCount() > 0) m->Element(m->ElementCount() - 1)->lineEnds = 3;
  m->AddElement(std::move(procedure));
  return 0;
}

int16_t UniqueProcedureName(int handle, ShortStr& name, int32_t maximum) {
  const TVellModule* m = ModuleOfHandle(handle);
  if (!m) return kModBadHandle;
  // Tries the name itself, then "_1" to "_99". If LIST and LIST_1 exist, the result is LIST_2,
  // provided maximum is at least 6. A free candidate that is too long ends the search, since later
  // suffixes are no shorter; name changes only on success.
  for (int n = 0; n <= 99; ++n) {
    ShortStr candidate = name;
    if (n > 0) candidate += std::string_view("_" + std::to_string(n));
    if (m->FindProcedure(candidate) >= 0) continue;
    if (candidate.len() > maximum) return kModNoFreeName;
    name = candidate;
    return 0;
  }
  return kModNoFreeName;
}

int16_t DeleteModuleProcedure(int handle, const ShortStr& name) {
  TVellModule* m = ModuleOfHandle(handle);
  if (!m) return kModBadHandle;
  // The outcome is not passed on: 0 means that the handle was valid, not that a procedure of this
  // name existed.
  m->DeleteProcedure(name);
  return 0;
}

int16_t RenameModuleProcedure(int handle, const ShortStr& oldName, const ShortStr& newName) {
  TVellModule* m = ModuleOfHandle(handle);
  if (!m) return kModBadHandle;
  TVellProcedure* p = m->GetProcedure(oldName);
  if (!p) return kModNoProcedure;
  if (!IsProcedureName(newName)) return kModBadName;
  // Renaming a procedure to its present name also ends here, because the search finds the
  // procedure itself. Just the declared name is changed below; calls in other bodies keep the old
  // one.
  if (m->FindProcedure(newName) >= 0) return kModNameUsed;
  p->name = newName;
  return 0;
}

int16_t GetModuleProcBody(int handle, const ShortStr& name, std::string& out) {
  const TVellModule* m = ModuleOfHandle(handle);
  if (!m) return kModBadHandle;
  const TVellProcedure* p = m->GetProcedure(name);
  if (!p) return kModNoProcedure;
  out = p->body.Text();
  return 0;
}

namespace {

// Module text has CR LF line ends: a lone LF or a lone CR of a body the host
// set (outside texts, which hold any character, and comments, which run to
// the next CR) becomes CR LF, so that the body reads back as it is held.
std::string WithModuleLineEnds(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 8);
  // These two states decide whether a line end is converted. A quote lasts until the same quote
  // character returns, so the other kind may appear inside; a comment lasts until a CR.
  char quote = 0;
  bool comment = false;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      out += c;
      continue;
    }
    if (comment && c != '\r') {
      out += c;
      continue;
    }
    comment = false;
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    auto nameChar = [&](char ch) {
      return std::isalpha(uint8_t(ch)) || digit(ch) || ch == '$' || ch == '_' || ch == '-' ||
             uint8_t(ch) >= 0x80;
    };
    if (digit(c) || nameChar(c)) {
      // A name runs on over digits, a number takes its points along ("1..2"
      // is no comment).
      const bool number = digit(c);
      // Whole runs are taken so that the digit in "A1..x" is not mistaken for the start of a
      // number: the name ends after A1 and the points open a comment. In "1..2" the number takes
      // everything.
      while (i < body.size() && (number ? digit(body[i]) || body[i] == '.' : nameChar(body[i])))
        out += body[i++];
      // The inner loop stopped on the first character after the run, and the outer loop's
      // increment would skip it.
      --i;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '.' && i + 1 < body.size() && body[i + 1] == '.') {
      comment = true;
    } else if (c == '\r' || c == '\n') {
      out += "\r\n";
      // An existing CR LF counts as one line end: "a\r\nb" stays as it is, while "a\rb\n" becomes
      // "a\r\nb\r\n".
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

int16_t SetModuleProcBody(int handle, const ShortStr& name, std::string_view body) {
  TVellModule* m = ModuleOfHandle(handle);
  if (!m) return kModBadHandle;
  TVellProcedure* p = m->GetProcedure(name);
  if (!p) return kModNoProcedure;
  std::string text(body);
  // An empty body becomes a single line end. A body ending in LF gets nothing yet, as the
  // conversion normally turns that LF into CR LF; inside a comment it stays a lone LF, which the
  // check after the conversion catches by adding a pair.
  if (text.size() < 2 || text.back() != '\n') text += "\r\n";
  text = WithModuleLineEnds(text);
  // The closing keyword must begin a line of its own (after a comment, too).
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
  p->body.SetBodyText(text);
  return 0;
}

int16_t GetModuleProcComment(int handle, const ShortStr& name, std::string& out) {
  const TVellModule* m = ModuleOfHandle(handle);
  if (!m) return kModBadHandle;
  // No check for the procedure itself: with a valid handle the return is 0 and the text is
  // whatever the module gives for that name.
  out = m->GetProcComment(name);
  return 0;
}

int16_t SetModuleProcComment(int handle, const ShortStr& name, std::string_view text) {
  TVellModule* m = ModuleOfHandle(handle);
  if (!m) return kModBadHandle;
  m->SetProcComment(name, text);
  return 0;
}

int16_t ParameterlessProcedures(int handle, std::vector<std::string>& out) {
  const TVellModule* m = ModuleOfHandle(handle);
  if (!m) return kModBadHandle;
  out.clear();
  for (int32_t i = 0; i < m->ElementCount(); ++i) {
    auto* p = dynamic_cast<const TVellProcedure*>(m->Element(i));
    // The kind is tested besides the class, so objects of this class with another kind are left
    // out.
    if (p && p->kind == kVellProcedure && p->ParamCount() == 0) out.push_back(p->name.str());
  }
  return 0;
}

int16_t UsedModuleNames(int handle, std::vector<std::string>& out) {
  const TVellModule* m = ModuleOfHandle(handle);
  if (!m) return kModBadHandle;
  out.clear();
  for (int32_t i = 0; i < m->ElementCount(); ++i) {
    auto* uses = dynamic_cast<const TVellUsesCommand*>(m->Element(i));
    // Names come in source order, and a module named twice is listed twice.
    if (uses && uses->kind == kVellUses)
      out.insert(out.end(), uses->names.begin(), uses->names.end());
  }
  return 0;
}

int16_t JoinNameList(const std::vector<std::string>& names, int32_t maximum, std::string& out) {
  out.clear();
  int16_t count = 0;
  for (const std::string& name : names) {
    // The comma is counted from the second name on. With AB, CDE and F and a maximum of 6, the
    // lengths are 2, 6 and 8, giving "AB,CDE" and 2. The first name that does not fit ends the
    // list, so a count below names.size() means it was cut.
    size_t length = out.size() + (count ? 1 : 0) + name.size();
    if (maximum < 0 || length > size_t(maximum) || count == std::numeric_limits<int16_t>::max())
      break;
    if (count) out += ',';
    out += name;
    ++count;
  }
  return count;
}

}  // namespace zem
