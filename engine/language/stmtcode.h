// Statement code: what the statement compiler makes of program and job
// sources, what the statement interpreter runs and what compiled files store.
// Every expression inside it is already token code (tokens.h).
//
// The code is a byte sequence of one-byte operations, each followed by its
// operand. Positions are 1-based (position 1 is the first byte). Numbers are
// little-endian and unaligned. "str" is a length byte and that many bytes.
// A jump operand is an int32 distance from the operand's own position to the
// target (target = operand position + distance).
//
//   op  operand after the op byte              compiled from
//    0  i32 jump                               ELSIF/ELSE exits, WHILE's back jump,
//                                              the jump over a procedure body
//    1  i32 jump, taken when the last          IF, ELSIF, WHILE, UNTIL, "?" lines
//       condition was false
//    2  -                                      end of a compiled unit, section, sub
//                                              level, RETURN, ENDPROC (ENDPROC puts
//                                              one zero byte, an empty str, after it)
//    3  i16 variable number                    after 5 or 27: the assignment's target
//    4  str  condition token code              IF, ELSIF, WHILE, UNTIL, "?" lines
//    5  str  expression token code             assignments, SOLVE/DO, RETURN x,
//                                              expression lines
//    6  str  expression token code: its text   keyword arguments written "_expr"
//            value is the statement's argument
//    7  sub-level record: 77 bytes + str       SUB, DATA, a job without sections
//    8  str  argument text                     before 11, 15, 16, 18, 19, 20, 21, 22
//    9  -                                      DEF with a "_" argument
//   10  i32 line number (1-based) of a plain   plain output lines of code that is run
//       output line in the compiled source     at once (never written to a file)
//   11  -                                      output line: print the argument's
//                                              segments (below)
//   12  -                                      SOLVE/DO with a "_" argument
//   15  -                                      SETACCESS/ZUGRIFF, SORTBY by an index
//   16  -                                      FILTER
//   17  u8 relation                            PRIMÄRDATEI/PRIMÄRTABELLE/PRIMTABLEIS
//   18  -                                      dot-code line (the argument is the line)
//   19  -                                      RELATION
//   20  -                                      SELECTION/SELEKTION
//   21  -                                      APPEND (the argument: assignment list code)
//   22  -                                      REPLACE (the same)
//   25  -                                      EXIT
//   26  -                                      line end after an output line
//   27  str  expression token code             DEF
//   30  str  font definition text              FONT
//   31  i16 font number                        SETFONT
// Codes 13, 14, 23, 24, 28, 29 and 32 to 255 are not used.
//
// Output text (the argument of op 11, at most 255 bytes): segments one after
// another. A literal segment is 'A', a length byte n and n characters; any
// other segment is the token code of one inline expression.
//
// Sub-level record (the operand of op 7 is its bytes from offset 8 on):
// Offset Width Field
//      8     8 relation mask of the relations used inside the level and not
//              by the enclosing one
//     16     8 relation mask of the condition
//     24     4 end position: where execution goes on after the level
//     28     1 the level's relation (0 none)
//     29     1 top flag: the level runs over the job's main record set
//     30     1 sorted flag: a sort key applies
//     31     1 computed condition: the condition str is an expression whose
//              text value is the condition (main level: the job's SELECTION)
//     32     1 main-level flag (DATA and the implicit record loop)
//     33     2 key length of the sort key
//     35    50 sort key description
//     85   str condition token code
// So the operand is 77 fixed bytes and the str: 78 + n bytes.
#pragma once

#include <cstdint>

#include "engine/base/bytes.h"

namespace zem {

namespace op {
inline constexpr uint8_t kJump = 0;
inline constexpr uint8_t kJumpIfFalse = 1;
inline constexpr uint8_t kEnd = 2;
inline constexpr uint8_t kAssign = 3;
inline constexpr uint8_t kCondition = 4;
inline constexpr uint8_t kExpression = 5;
inline constexpr uint8_t kComputedArgument = 6;
inline constexpr uint8_t kSubLevel = 7;
inline constexpr uint8_t kArgument = 8;
inline constexpr uint8_t kDefineComputed = 9;
inline constexpr uint8_t kSourceLine = 10;
inline constexpr uint8_t kOutput = 11;
inline constexpr uint8_t kSolveComputed = 12;
inline constexpr uint8_t kSetAccess = 15;
inline constexpr uint8_t kFilter = 16;
inline constexpr uint8_t kPrimary = 17;
inline constexpr uint8_t kDotLine = 18;
inline constexpr uint8_t kRelationSet = 19;
inline constexpr uint8_t kSelection = 20;
inline constexpr uint8_t kAppend = 21;
inline constexpr uint8_t kReplace = 22;
inline constexpr uint8_t kExit = 25;
inline constexpr uint8_t kLineFeed = 26;
inline constexpr uint8_t kDefine = 27;
inline constexpr uint8_t kFontDefinition = 30;
inline constexpr uint8_t kSetFont = 31;
}  // namespace op

// The sub-level record.
inline constexpr int kSubRecordSize = 341;
inline constexpr int kSubRecordCodeStart = 8;    // the operand starts here
inline constexpr int kSubRecordFixedBytes = 77;  // operand bytes before the condition
inline constexpr int kSubRecordMask = 8;
inline constexpr int kSubRecordConditionMask = 16;
inline constexpr int kSubRecordEnd = 24;
inline constexpr int kSubRecordRelation = 28;
inline constexpr int kSubRecordTop = 29;
inline constexpr int kSubRecordSorted = 30;
inline constexpr int kSubRecordComputed = 31;
inline constexpr int kSubRecordMain = 32;
inline constexpr int kSubRecordKeyLength = 33;
inline constexpr int kSubRecordKey = 35;
inline constexpr int kSubRecordKeySize = 50;
inline constexpr int kSubRecordCondition = 85;

// The operand length of the op whose byte is at code[0]; rest is the number
// of bytes from the op byte to the end of the code. -1 for a byte that is no
// op or an operand that runs past the end.
inline int StatementOperandLength(const uint8_t* code, int32_t rest) {
  if (rest < 1) return -1;
  int n;
  switch (code[0]) {
    case op::kJump:
    case op::kJumpIfFalse:
    case op::kSourceLine:
      n = 4;
      break;
    case op::kAssign:
    case op::kSetFont:
      n = 2;
      break;
    case op::kPrimary:
      n = 1;
      break;
    case op::kCondition:
    case op::kExpression:
    case op::kComputedArgument:
    case op::kArgument:
    case op::kDefine:
    case op::kFontDefinition:
      if (rest < 2) return -1;
      n = 1 + code[1];
      break;
    case op::kSubLevel: {
      int at = 1 + kSubRecordFixedBytes;
      if (rest <= at) return -1;
      n = kSubRecordFixedBytes + 1 + code[at];
      break;
    }
    case op::kEnd:
    case op::kDefineComputed:
    case op::kOutput:
    case op::kSolveComputed:
    case op::kSetAccess:
    case op::kFilter:
    case op::kDotLine:
    case op::kRelationSet:
    case op::kSelection:
    case op::kAppend:
    case op::kReplace:
    case op::kExit:
    case op::kLineFeed:
      n = 0;
      break;
    default:
      return -1;
  }
  return 1 + n <= rest ? n : -1;
}

}  // namespace zem
