// The host command registry: the commands that the host program adds to the
// macro language, by name (German collation, case-insensitive), with their
// signatures and numbers; and the host's command-execution and object-dispatch
// procedures, with the engine's defaults that answer until the host installs
// its own.
//
// Registration text of one command:
//   name ':' result-letter [ '(' parameter-part ')' [ decimal number ] ]
// The signature kept is the result letter followed by the parameter part as
// written ("X:R( S I)" keeps "R S I": result 'R', then the (mode, type) pairs
// (' ', 'S') and (' ', 'I')). Every host command belongs to group 230.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/base/shortstr.h"
#include "zemcore.h"

namespace zem {

inline constexpr int16_t kHostCommandGroup = 230;
inline constexpr int16_t kNoHostProcedure = -1001;

struct HostCommand {
  ShortStr name;       // as registered
  ShortStr signature;  // result letter, then the parameter part
  int16_t value = 0;   // mandatory parameter count
  uint8_t number = 0;  // the command number's low 8 bits
};

// Orders names by CompareStrGerman: names that compare equal are one command.
struct HostCommandNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct HostCommandState {
  std::map<std::string, HostCommand, HostCommandNameLess> commands;
  ZemCommandExecProc execCommand = nullptr;
  ZemFindMemberProc findMember = nullptr;
  ZemGetMemberInfoProc getMemberInfo = nullptr;
  ZemMemberProc getPropertyValue = nullptr;
  ZemMemberProc reserved = nullptr;
  ZemMemberProc callMethod = nullptr;
};

// Start-up: an empty registry and the default host procedures.
void InitHostCommandUnit(HostCommandState& s);

// Parses a registration text and inserts the command: 0 inserted, -1 a command
// of that name exists (nothing changes), 1 no ':', 2 nothing behind the ':',
// 3 a '(' without ')'. The text behind the ')' (at most 10 characters), when
// not empty, is the command number in place of defaultNumber (0 when it does
// not read as a number). The group is not kept.
int16_t RegisterHostCommandSpec(const ShortStr& text, int16_t group, int32_t defaultNumber,
                                int16_t value);

// The registration text of a host's command record: name, ':', the result
// letter, and when parameter letters are given '(' a blank and the letter per
// parameter ')'.
ShortStr CommandSpecText(const ZemCommandSpec& spec);

// Registers each record with its number and mandatory count; answers 230.
// Records with more than 18 parameter letters, or with a letter other than
// I, R, O and S, are left out.
int16_t RegisterCommandSpecs(int16_t count, const ZemCommandSpec* records);

// InitCommands: empties the registry.
void ClearHostCommandRegistry();
// ExitCommands: frees every command and empties the registry.
void FreeHostCommandRegistry();

struct FoundHostCommand {
  bool found = false;
  ShortStr signature;
  uint8_t number = 0;
  int16_t value = 0;
  int16_t group = 0;
};
FoundHostCommand FindHostCommand(const ShortStr& name);

// The name of the first command (in name order) whose number byte equals the
// low byte of number; empty when none.
ShortStr HostCommandName(int32_t number);

// The host's procedures (a null procedure installs the default).
void SetHostExecProc(ZemCommandExecProc proc);
void InstallDispatchProcs(ZemFindMemberProc findMember, ZemGetMemberInfoProc getMemberInfo,
                          ZemMemberProc getPropertyValue, ZemMemberProc reserved,
                          ZemMemberProc callMethod);

// The defaults. The command default looks the command up by its number and
// puts 0 into a 'R' result and leaves a 'S' result empty; every default
// answers -1001.
int16_t DefaultExecCommand(int16_t group, int16_t command, ZemArgEntry* args);
int16_t DefaultFindMember(int16_t classId, const char* name);
int16_t DefaultGetMemberInfo(int16_t classId, uint16_t member, ZemMemberInfo* info);
int16_t DefaultMemberProc(int16_t object, int16_t member, ZemArgEntry* args);

}  // namespace zem
