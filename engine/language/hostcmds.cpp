/*
 * Keeps the commands a host adds to the macro language and the callbacks it installs, both held in
 * the language context. Host records are first written out as registration text and then parsed,
 * so one parser and one duplicate rule serve both forms. Name look-ups go through the map's
 * collation, while number look-ups scan it. InitHostCommandUnit must run first: it fills the
 * callback slots with defaults, and installing a null procedure puts the default back, so callers
 * need no null check.
 */
#include "engine/language/hostcmds.h"

#include <charconv>
#include <cstring>

#include "engine/base/uppercas.h"
#include "engine/language/language_context.h"

namespace zem {

// The map takes two names as one key when neither sorts before the other, so this comparison
// decides both what registration refuses as a duplicate and what FindHostCommand finds. It has to
// stay a strict order, as std::map requires.
bool HostCommandNameLess::operator()(const std::string& a, const std::string& b) const {
  return CompareStrGerman(ShortStr(a), ShortStr(b)) < 0;
}

void InitHostCommandUnit(HostCommandState& s) {
  s.commands.clear();
  s.execCommand = DefaultExecCommand;
  s.findMember = DefaultFindMember;
  s.getMemberInfo = DefaultGetMemberInfo;
  s.getPropertyValue = DefaultMemberProc;
  s.reserved = DefaultMemberProc;
  s.callMethod = DefaultMemberProc;
}

namespace {

// A decimal integer with an optional sign and surrounding blanks; 0 when the
// text does not read as one.
int32_t ReadCommandNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // from_chars accepts a leading minus but not a plus, so the plus is removed beforehand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text has to be used up: "12x" gives 0, as does a value outside the 32-bit range.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

}  // namespace

int16_t RegisterHostCommandSpec(const ShortStr& text, int16_t group, int32_t defaultNumber,
                                int16_t value) {
  std::string_view rest = text.view();
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return 1;
  std::string_view name = rest.substr(0, colon);
  rest.remove_prefix(colon + 1);
  if (rest.empty()) return 2;
  // For "X:R( S I)12" the signature starts as "R", grows to "R S I" from the text between the
  // parentheses, and the tail "12" replaces defaultNumber.
  std::string signature(1, rest.front());
  rest.remove_prefix(1);
  int32_t number = defaultNumber;
  size_t open = rest.find('(');
  if (open != std::string_view::npos) {
    rest.remove_prefix(open + 1);
    size_t close = rest.find(')');
    if (close == std::string_view::npos) return 3;
    signature.append(rest.substr(0, close));
    // close is a valid index, so close + 1 is at most the length and substr yields an empty tail
    // instead of throwing.
    std::string_view tail = rest.substr(close + 1, 10);
    if (!tail.empty()) number = ReadCommandNumber(tail);
  }
  auto& commands = LanguageCtx().hostCommands.commands;
  std::string key(name);
  // Checked before the indexing below, which would create the entry. An existing command keeps its
  // signature, number and value.
  if (commands.count(key)) return -1;
  HostCommand& c = commands[key];
  c.name = ShortStr(name);
  c.signature = ShortStr(signature);
  c.value = value;
  // Just the low byte is kept: 300 is stored as 44.
  c.number = uint8_t(number & 0xFF);
  return 0;
}

// A record named X with result 'R' and parameters "SI" becomes "X:R( S I)". The blank before each
// letter fills the mode half of its pair. No number follows the ')', so the parser takes the one
// passed as defaultNumber.
ShortStr CommandSpecText(const ZemCommandSpec& spec) {
  // The record's texts are zero-terminated within their fields; a missing
  // terminator ends the text at the field's end.
  std::string_view name(spec.name, strnlen(spec.name, sizeof spec.name));
  std::string_view params(spec.paramTypes, strnlen(spec.paramTypes, sizeof spec.paramTypes));
  ShortStr text(name);
  text += ':';
  text += spec.resultType;
  if (!params.empty()) {
    text += '(';
    for (char letter : params) {
      text += ' ';
      text += letter;
    }
    text += ')';
  }
  return text;
}

namespace {

// A call's argument block holds the result, the object and 18 parameters:
// a command with more parameters, or with a type the interpreter cannot push,
// could never be called safely, so it is not registered.
bool CommandSpecCallable(const ZemCommandSpec& spec) {
  size_t n = strnlen(spec.paramTypes, sizeof spec.paramTypes);
  if (n > size_t(ZEM_ARG_BLOCK_ENTRIES - 2)) return false;
  // The loop must stop at n, because strchr also finds the terminating zero and would accept it as
  // a letter.
  for (size_t i = 0; i < n; ++i)
    if (std::strchr("IROS", spec.paramTypes[i]) == nullptr) return false;
  return true;
}

}  // namespace

// The parser's result is dropped, so a record whose name is already registered changes nothing and
// the loop goes on. Null records or a count of 0 or less register nothing, with the same answer.
int16_t RegisterCommandSpecs(int16_t count, const ZemCommandSpec* records) {
  if (records) {
    for (int16_t k = 0; k < count; ++k) {
      if (!CommandSpecCallable(records[k])) continue;
      RegisterHostCommandSpec(CommandSpecText(records[k]), kHostCommandGroup, records[k].id,
                              records[k].requiredCount);
    }
  }
  return kHostCommandGroup;
}

// Removes the commands alone; the installed callbacks stay in their slots.
void ClearHostCommandRegistry() {
  LanguageCtx().hostCommands.commands.clear();
}

void FreeHostCommandRegistry() {
  LanguageCtx().hostCommands.commands.clear();
}

// Answers copies, so the result stays valid when the registry changes afterwards. An unknown name
// leaves found false and the group 0.
FoundHostCommand FindHostCommand(const ShortStr& name) {
  FoundHostCommand r;
  auto& commands = LanguageCtx().hostCommands.commands;
  auto it = commands.find(name.str());
  if (it == commands.end()) return r;
  r.found = true;
  r.signature = it->second.signature;
  r.number = it->second.number;
  r.value = it->second.value;
  r.group = kHostCommandGroup;
  return r;
}

ShortStr HostCommandName(int32_t number) {
  uint8_t byte = uint8_t(number & 0xFF);
  for (const auto& [key, c] : LanguageCtx().hostCommands.commands)
    if (c.number == byte) return c.name;
  return ShortStr();
}

void SetHostExecProc(ZemCommandExecProc proc) {
  LanguageCtx().hostCommands.execCommand = proc ? proc : DefaultExecCommand;
}

void InstallDispatchProcs(ZemFindMemberProc findMember, ZemGetMemberInfoProc getMemberInfo,
                          ZemMemberProc getPropertyValue, ZemMemberProc reserved,
                          ZemMemberProc callMethod) {
  auto& s = LanguageCtx().hostCommands;
  s.findMember = findMember ? findMember : DefaultFindMember;
  s.getMemberInfo = getMemberInfo ? getMemberInfo : DefaultGetMemberInfo;
  s.getPropertyValue = getPropertyValue ? getPropertyValue : DefaultMemberProc;
  s.reserved = reserved ? reserved : DefaultMemberProc;
  s.callMethod = callMethod ? callMethod : DefaultMemberProc;
}

// Goes from number to name to record to learn the result letter, which is character 1 of the
// signature because ShortStr counts from 1. For 'R' eight bytes are written, so the result buffer
// must hold a double; for 'S' one zero byte ends the string at once. Other result letters leave
// the buffer untouched.
int16_t DefaultExecCommand(int16_t group, int16_t command, ZemArgEntry* args) {
  FoundHostCommand c = FindHostCommand(HostCommandName(command));
  if (c.found && !c.signature.empty() && args && args[0].value) {
    if (c.signature.at(1) == 'R') {
      double zero = 0;
      std::memcpy(args[0].value, &zero, sizeof zero);
    } else if (c.signature.at(1) == 'S') {
      static_cast<char*>(args[0].value)[0] = 0;
    }
  }
  return kNoHostProcedure;
}

int16_t DefaultFindMember(int16_t, const char*) {
  return kNoHostProcedure;
}

int16_t DefaultGetMemberInfo(int16_t, uint16_t, ZemMemberInfo*) {
  return kNoHostProcedure;
}

int16_t DefaultMemberProc(int16_t, int16_t, ZemArgEntry*) {
  return kNoHostProcedure;
}

}  // namespace zem
