// Statement code as text, one op a line ("position name operand"), and a
// check that code is well formed: ops follow one another up to the end,
// every operand lies inside the code, every jump, section, sub-level end and
// procedure entry lands on an op. The zero byte that ENDPROC puts behind its
// op 2 is found through the procedure table (the jump over each body ends
// right behind it).
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/language/compiler.h"
#include "engine/language/jobsource.h"
#include "engine/language/stmtcode.h"
#include "engine/language/tokentext.h"
#include "engine/language/zemvars.h"

namespace zem::testing {

// Turns compiled statement code into a listing and tests its structure, using one view of the
// bytes that holds a pointer and an end but copies nothing. Both walks first collect the filler
// positions, then step from op to op by the length StatementOperandLength gives. The listing steps
// over an op it can't measure, while the check stops there with a message. Fillers, sections and
// procedure entries come from the global compiler state and not from the view, so the view must be
// of the code that state describes.
struct StatementCode {
  const uint8_t* code = nullptr;  // position 1 at code[0]
  int32_t end = 1;                // the first position after the code
};

inline StatementCode CurrentCode() {
  // CodeLength() is taken as the first position after the code, so empty code gives 1 and not 0.
  return {CodeBytes(), CodeLength()};
}

// The filler bytes after the op 2 of ENDPROC.
inline std::set<int32_t> ProcedureFillers(const StatementCode& c) {
  std::set<int32_t> fillers;
  for (int p = 1; p <= ProcedureCount(); ++p) {
    int32_t entry = ProcedureAt(p)->entry;
    // A procedure's entry directly follows the four operand bytes of the jump over its body. With
    // entry 6 the operand is at 2 and the jump op at position 1, which is code[0].
    int32_t operand = entry - 4;
    // An operand below 2 leaves no room for an op byte before it, and the index would fall in
    // front of the code.
    if (operand < 2 || entry > c.end || c.code[operand - 2] != op::kJump) continue;
    // Displacements count from the first operand byte: operand 2 with displacement 10 gives target
    // 12, so op 2 is expected at 10 and its filler at 11.
    int32_t target = operand + LoadI32(c.code + operand - 1);
    // Both bytes before the target must match, so a jump that merely precedes an entry adds no
    // filler. The lower bound of 3 keeps target - 3 inside the code.
    if (target >= 3 && target <= c.end && c.code[target - 2] == 0 && c.code[target - 3] == op::kEnd)
      fillers.insert(target - 1);
  }
  return fillers;
}

// The backslash is escaped too (as \x5C), so an escape in the output can't be confused with
// literal text, and control bytes such as line feeds can't break the one-line-per-op listing.
inline std::string Printable(std::string_view bytes) {
  std::string s;
  for (unsigned char ch : bytes) {
    if (ch >= 32 && ch < 127 && ch != '\\') {
      s += char(ch);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", ch);
      s += b;
    }
  }
  return s;
}

// The first byte is the length and the text follows it, so zero bytes inside the text are kept.
inline std::string Str(const uint8_t* p) {
  return std::string(reinterpret_cast<const char*>(p) + 1, p[0]);
}

inline std::string Rendered(const uint8_t* p) {
  ShortStr code = ShortStr::FromPascal(p);
  return Printable(RenderTokenCode(code, 1, 0).view());
}

inline std::string SubRecordText(const uint8_t* r) {
  // r points at the operand: record offset 8.
  auto at = [&](int offset) { return r + (offset - kSubRecordCodeStart); };
  char b[200];
  // The two masks are 64 bits wide, stored as two 32-bit halves with the low one first: halves 1
  // and 1 print as 100000001.
  std::snprintf(
      b, sizeof b,
      "sub mask=%llx cmask=%llx end=%d rel=%d top=%d sorted=%d computed=%d main=%d key=%d",
      (unsigned long long)(uint64_t(LoadU32(at(kSubRecordMask))) |
                           (uint64_t(LoadU32(at(kSubRecordMask) + 4)) << 32)),
      (unsigned long long)(uint64_t(LoadU32(at(kSubRecordConditionMask))) |
                           (uint64_t(LoadU32(at(kSubRecordConditionMask) + 4)) << 32)),
      LoadI32(at(kSubRecordEnd)), *at(kSubRecordRelation), *at(kSubRecordTop),
      *at(kSubRecordSorted), *at(kSubRecordComputed), *at(kSubRecordMain),
      LoadI16(at(kSubRecordKeyLength)));
  std::string s = b;
  const uint8_t* cond = at(kSubRecordCondition);
  // A zero length byte means there is no condition, and the field is left out of the line.
  if (cond[0]) s += " cond=" + Rendered(cond);
  return s;
}

// One op at position; its length (op byte and operand) into length.
inline std::string OpText(const StatementCode& c, int32_t position, int& length) {
  const uint8_t* p = c.code + position - 1;
  // The limit passed is the number of bytes from the op byte itself to the end of the code.
  int n = StatementOperandLength(p, c.end - position);
  // Without a known operand length the op counts as one byte, so a listing loop still advances and
  // tries again at the next byte.
  length = n < 0 ? 1 : n + 1;
  if (n < 0) return "?? " + std::to_string(p[0]);
  switch (p[0]) {
    case op::kJump:
      return "jump " + std::to_string(position + 1 + LoadI32(p + 1));
    case op::kJumpIfFalse:
      return "jumpf " + std::to_string(position + 1 + LoadI32(p + 1));
    case op::kEnd:
      return "end";
    case op::kAssign: {
      // The low 15 bits are the number shown; the flag bit only adds the "local" prefix.
      int v = LoadU16(p + 1);
      return "assign " + std::string(v & kRelativeVariableBit ? "local " : "") +
             std::to_string(v & 0x7FFF);
    }
    case op::kCondition:
      return "cond " + Rendered(p + 1);
    case op::kExpression:
      return "expr " + Rendered(p + 1);
    case op::kComputedArgument:
      return "arg_ " + Rendered(p + 1);
    case op::kSubLevel:
      return SubRecordText(p + 1);
    case op::kArgument:
      return "arg \"" + Printable(Str(p + 1)) + "\"";
    case op::kDefineComputed:
      return "def_";
    case op::kSourceLine:
      return "line " + std::to_string(LoadI32(p + 1));
    case op::kOutput:
      return "out";
    case op::kSolveComputed:
      return "solve_";
    case op::kSetAccess:
      return "access";
    case op::kFilter:
      return "filter";
    case op::kPrimary:
      return "primary " + std::to_string(p[1]);
    case op::kDotLine:
      return "dot";
    case op::kRelationSet:
      return "relation";
    case op::kSelection:
      return "selection";
    case op::kAppend:
      return "append";
    case op::kReplace:
      return "replace";
    case op::kExit:
      return "exit";
    case op::kLineFeed:
      return "lf";
    case op::kDefine:
      return "def " + Rendered(p + 1);
    case op::kFontDefinition:
      return "font \"" + Printable(Str(p + 1)) + "\"";
    case op::kSetFont:
      return "setfont " + std::to_string(LoadI16(p + 1));
  }
  // The op has a valid length but no text here; length is already set, so the listing stays in
  // step.
  return "??";
}

inline std::string Disassemble(const StatementCode& c) {
  std::string out;
  std::set<int32_t> fillers = ProcedureFillers(c);
  for (int32_t pos = 1; pos < c.end;) {
    // Fillers must be caught before decoding, because the zero byte is not an op of its own.
    if (fillers.count(pos)) {
      out += std::to_string(pos) + " (0)\n";
      ++pos;
      continue;
    }
    int length = 1;
    out += std::to_string(pos) + " " + OpText(c, pos, length) + "\n";
    pos += length;
  }
  return out;
}

inline std::string Disassemble() {
  return Disassemble(CurrentCode());
}

// "" when the code is well formed, else what is wrong.
inline std::string CheckStatementCode(const StatementCode& c) {
  std::set<int32_t> starts;
  std::vector<std::pair<int32_t, int32_t>> targets;  // (from, target)
  std::set<int32_t> fillers = ProcedureFillers(c);
  int32_t pos = 1;
  while (pos < c.end) {
    // A filler is stepped over without entering starts, so a jump that lands on one is reported.
    if (fillers.count(pos)) {
      ++pos;
      continue;
    }
    const uint8_t* p = c.code + pos - 1;
    int n = StatementOperandLength(p, c.end - pos);
    if (n < 0) return "bad op " + std::to_string(p[0]) + " at " + std::to_string(pos);
    starts.insert(pos);
    if (p[0] == op::kJump || p[0] == op::kJumpIfFalse)
      targets.push_back({pos, pos + 1 + LoadI32(p + 1)});
    if (p[0] == op::kSubLevel) {
      // Unlike a jump's displacement, a sub-level's end is stored as an absolute position and is
      // used as it stands.
      int32_t end = LoadI32(p + 1 + kSubRecordEnd - kSubRecordCodeStart);
      targets.push_back({pos, end});
    }
    pos += n + 1;
  }
  // The last op's length can carry pos beyond the end, which the loop condition alone would not
  // reveal.
  if (pos != c.end) return "ops run past the end";
  // Targets wait until the walk is finished because forward jumps point to ops not yet in starts.
  // The position just after the code is no op either, so a jump to it fails.
  for (auto [from, target] : targets)
    if (!starts.count(target))
      return "target " + std::to_string(target) + " of the op at " + std::to_string(from) +
             " is no op";
  const JobSourceState& job = Ctx().jobSource;
  // A section start of 0 is skipped as not present, and section 0 itself is not checked.
  for (int i = 1; i < kSectionCount; ++i)
    if (job.sections[size_t(i)] && !starts.count(job.sections[size_t(i)]))
      return "section " + std::to_string(i) + " starts at no op";
  for (int p = 1; p <= ProcedureCount(); ++p)
    if (!starts.count(ProcedureAt(p)->entry)) return "procedure entry at no op";
  return "";
}

}  // namespace zem::testing
