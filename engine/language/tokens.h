// Token code: the form into which every expression, condition, index
// expression, calculated field and program statement is translated once, and
// which the evaluator runs, compiled programs store and hosts hold as opaque
// code. Token code keeps the infix order of the source: operators stand
// between their operands and parentheses are kept; precedence is resolved when
// the code runs.
//
// A token code is a short string: a length byte, then at most 255 bytes of
// tokens (the tokenizer stops before 250). Numbers inside it are little-endian
// and unaligned: read and written byte by byte (Get16/Put16 below). "str"
// below is a length byte followed by that many bytes; "code" is nested token
// code stored as such a str.
//
// Operands (each starts an operand; the evaluator dispatches on the byte):
//   byte      bytes after it                        meaning
//   40 '('    expression, 41 ')'                    parenthesised expression
//   43 '+'    operand                               sign (numbers only)
//   45 '-'    operand
//   64 '@'    f64                                   number constant (not a whole 1..65535)
//   65 'A'    str                                   text constant
//   66 'B'    u16                                   number constant 256..65535
//   67 'C'    u8                                    number constant 0..255
//   68 'D'    u8 relation                           a relation as a value (its number)
//   72 'H'    i16 font number                       job font '@key'; as a value ""
//   91 '['    code                                  a bracketed selection after 138 'in'
//   181       i16 variable                          object variable; '.' member chain follows
//   182       i16 member id                         property of the object on the left
//   183       i16 member id                         method of the object on the left
//   184       i16 class id (1000)                   the host's global object; '.' follows
//   185       u8 relation, i16 field                field of an open relation
//   200..209  u8 code, argument list                built-in function of that group
//   210, 248  code                                  Print / Fields: argument as nested code
//   211                                             Alles (all records)
//   213       u8 L, L bytes q[1..L], args, 0        Choice / XWert (below)
//   215       250, code, 0                          NLoop: its argument list
//   216..219, 225  u64 relation mask, code [71 'G'] Sel, Link, Sub/EsGibt/Exists, LinkCount,
//                                                  LinkSum over the nested condition
//   220       u8 code                               one of the four star functions
//   226       i16 procedure (0: none)               program procedure as a function; Default
//   230       i16 command, u8 mandatory, str letters, argument list   host command
//   231, 232  i16 number, argument list             external procedure / registered function
//   247       '(' 'A' str module, code..., ')'      ExecMacro
//   251       i16 variable, u8 dimensions           array variable; '[' indices ']' follow
//   254       u8 n, (n + 1) x {u8 relation, i16 field}   field reached over n links
//   255       i16 variable                          scalar, system, expression or statistics
//                                                  variable (statistics: Sum ... ZCount)
//
// An argument list is '(' expression {',' expression} ')'; a callable may be
// written without one when it takes no arguments.
//
// Choice: 213, L, q[1..L], the argument code (selector ',' alternative 1 ','
// ...), 0. Counting from 0 at the argument code's first byte, alternative k
// starts at q[k] - 1 (q[k] is the k-th top-level ',' counted from 1 with one
// byte put in front), the argument code is q[L] - 1 bytes long, the 0 follows
// it and the next token starts at q[L].
//
// Operators and punctuation (between operands):
//   41 ')'   42 '*'   47 '/'   43 '+'   45 '-'   153 Mod   154 Div
//   44 ','   argument separator; in conditions "and" (also "&", "und")
//   92 '\'   or ("oder", "Or")            126 '~' not ("Nicht", "Not")
//   128 <    129 <= (bis, upto)   130 =   131 <> (><, #)   132 >= (Ab)   133 >
//   134 contains ('|', Hat, Has)  135 like ('?', wie)  136 similar (Ähnlich)
//   127 von (range: 127 low 129 high)    138 in
//   253 :=   assignment to the field or variable on its left
//   46 '.'   member access after an object operand
//   59 ';'   separates expressions; after a number ';' 'C' n rounds to n decimals
//   91 '[' 93 ']'  substring after a text, indices after an array variable
//   33 '!'  58 ':'  95 '_'  125 '}'   kept as written
//   252      u8 length: skip marker of the condition evaluator (never in source)
//   250      skip marker of NLoop (see above)
//
// Format tokens, kept for output formatting, never run:
//   58 ':' then 'B'/'C' constant or 255 variable   a column width ("Name:20")
//   89 'Y' (L n, L_Form), 90 'Z' (R n, R_Form), 88 'X' (C_Form), each followed
//   by a 'B'/'C' width when written with a number; then 70 'F', 46 '.' or 95 '_'
//   73 HL   74 VL   75 EVL   76 VX
// A control character is written "^X": 'A', 1, the letter's code AND 31.
//
// A token code of exactly three bytes {u8 relation, i16 field} is the short
// form of one field reference that hosts may pass in place of full code.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/shortstr.h"

namespace zem {

namespace tok {
inline constexpr uint8_t kReal = 64;      // '@'
inline constexpr uint8_t kText = 65;      // 'A'
inline constexpr uint8_t kWord = 66;      // 'B'
inline constexpr uint8_t kByte = 67;      // 'C'
inline constexpr uint8_t kRelation = 68;  // 'D'
inline constexpr uint8_t kFont = 72;      // 'H'
inline constexpr uint8_t kBracket = 91;   // '['
inline constexpr uint8_t kLess = 128;
inline constexpr uint8_t kLessEqual = 129;
inline constexpr uint8_t kEqual = 130;
inline constexpr uint8_t kNotEqual = 131;
inline constexpr uint8_t kGreaterEqual = 132;
inline constexpr uint8_t kGreater = 133;
inline constexpr uint8_t kContains = 134;
inline constexpr uint8_t kLike = 135;
inline constexpr uint8_t kSimilar = 136;
inline constexpr uint8_t kFrom = 127;
inline constexpr uint8_t kIn = 138;
inline constexpr uint8_t kObjectVar = 181;
inline constexpr uint8_t kProperty = 182;
inline constexpr uint8_t kMethod = 183;
inline constexpr uint8_t kGlobalObject = 184;
inline constexpr uint8_t kField = 185;
inline constexpr uint8_t kPrint = 210;
inline constexpr uint8_t kAll = 211;
inline constexpr uint8_t kChoice = 213;
inline constexpr uint8_t kChoiceCheck = 214;
inline constexpr uint8_t kNLoop = 215;
inline constexpr uint8_t kSel = 216;
inline constexpr uint8_t kLinkFn = 217;
inline constexpr uint8_t kSub = 218;
inline constexpr uint8_t kLinkCount = 219;
inline constexpr uint8_t kStar = 220;
inline constexpr uint8_t kLinkSum = 225;
inline constexpr uint8_t kProcedure = 226;
inline constexpr uint8_t kHostCommand = 230;
inline constexpr uint8_t kExternal = 231;
inline constexpr uint8_t kRegistered = 232;
inline constexpr uint8_t kStatFirst = 240;
inline constexpr uint8_t kStatLast = 246;
inline constexpr uint8_t kExecMacro = 247;
inline constexpr uint8_t kFields = 248;
inline constexpr uint8_t kNLoopMark = 250;
inline constexpr uint8_t kArrayVar = 251;
inline constexpr uint8_t kSkip = 252;
inline constexpr uint8_t kAssign = 253;
inline constexpr uint8_t kPath = 254;
inline constexpr uint8_t kVariable = 255;
inline constexpr uint8_t kGlobalClass = 0;
inline constexpr int16_t kGlobalObjectId = 1000;
inline constexpr int kMaxCode = 250;  // token code reaching this length is error 60
inline constexpr int kMaxPathSteps = 16;
}  // namespace tok

// Little-endian numbers at a 1-based position of token code; a read past the
// end gives 0 for the missing bytes.
inline uint8_t CodeByte(const ShortStr& code, int pos) {
  return pos >= 1 && pos <= code.len() ? code.at(pos) : 0;
}
inline int16_t Get16(const ShortStr& code, int pos) {
  return int16_t(uint16_t(CodeByte(code, pos) | (CodeByte(code, pos + 1) << 8)));
}
uint64_t Get64(const ShortStr& code, int pos);
double GetReal(const ShortStr& code, int pos);
// The short string stored at pos (its length byte at pos), cut at the code's end.
ShortStr GetStr(const ShortStr& code, int pos);

// The number of bytes of the token at pos, by the layout above; previous is
// the first byte of the token before it (a '[' after 'in' holds nested code).
// Bytes past the code's end count as 0.
int TokenSize(const ShortStr& code, int pos, uint8_t previous);

// Appends to token code held in a std::string (the tokenizer's work buffer).
inline void Put8(std::string& code, uint8_t b) {
  code.push_back(char(b));
}
inline void Put16(std::string& code, int16_t v) {
  code.push_back(char(uint16_t(v) & 0xFF));
  code.push_back(char(uint16_t(v) >> 8));
}
void Put64(std::string& code, uint64_t v);
void PutReal(std::string& code, double v);
// A length byte and the bytes (at most 255 of them).
void PutStr(std::string& code, std::string_view s);

}  // namespace zem
