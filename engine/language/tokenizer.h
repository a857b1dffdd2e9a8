// The tokenizer: turns the text of an expression, condition, index
// expression, calculated field or program statement into token code
// (tokens.h), resolving every name in a fixed order, turning literals into
// typed constants, checking brackets and recording the relations the
// expression reads; and the expression-error record through which the
// tokenizer, the evaluator and declarations report an error with its position
// in the text.
//
// Names are resolved in this order, the first that succeeds:
//   external procedure or registered function; host command; a dotted name
//   whose first part is an object variable; star function; registered extra
//   function (any case); built-in name; enumeration value after an
//   enumeration field; variable; program procedure; field or path; relation
//   (a '(' behind it makes it the current relation up to the matching ')');
//   enumeration value of any open relation (an implicit comparison with its
//   field); member of the host's global class; Ja/Yes/Nein/No.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/shortstr.h"
#include "engine/storage/zemtable.h"

namespace zem {

struct LanguageContext;

// What the tokenizer asks of units above it.
struct TokenizerProcs {
  // Job fonts of the job text layout: the number (1..20) of a key, 0 when
  // none; the key of a number (empty when none).
  int (*findFont)(const ShortStr& key) = nullptr;
  ShortStr (*fontKey)(int number) = nullptr;
  // ExecMacro's module check through the program interface: whether a module
  // of that name is accepted, and the end of the check.
  bool (*acceptModule)(const ShortStr& name) = nullptr;
  void (*endModuleCheck)() = nullptr;
};

struct TokenizerState {
  // The relation whose fields are named without a relation; 0 stands for the
  // primary relation.
  int currentRelation = 0;
  // The relations of the current link tree whose fields may be named without
  // a relation, after the current one (set by the relation-set unit).
  TRelationMask linkTreeMask = 0;
  // While an index description is parsed: expression variables add their
  // relations to the mask.
  bool indexDescription = false;
  // The engine's last error position (1-based, 0 none).
  int16_t lastErrorPosition = 0;
  // Renderer: the text length when the stop position was reached.
  int16_t renderStopLength = 0;
  bool renderStopSet = false;
  TokenizerProcs procs;
};

// Start-up: default procedures, the error recording of declarations and the
// index layer's tokenizing of expression parts.
void InitTokenizerUnit(LanguageContext& c);

// Where token code came from: for each token of the outermost level its
// first code byte (0-based) and its 1-based position in the text.
struct TCodeSourceMap {
  std::vector<std::pair<int, int>> starts;
  // The text position of the token that holds the 1-based code position (1
  // before the first token).
  int SourcePosition(int codePosition) const;
};

// Tokenizes text (a short string) in place: on return it holds the token
// code (after an error the code built so far), mask the relations read.
// Answers 0 or the engine error, recorded with its position.
int16_t TokenizeExpression(ShortStr& text, TRelationMask& mask);
// The same with the text left as it is: code receives the token code, stop
// the 1-based source position where tokenizing stopped.
// With a map, where each token came from.
int16_t TokenizeText(const ShortStr& text, ShortStr& code, int& stop, TRelationMask& mask,
                     TCodeSourceMap* map = nullptr);

// The tokenizer itself: as TokenizeText, but the expression-error record is
// neither cleared nor filled (for nested texts and callers that record the
// error themselves).
int16_t TokenizeCore(const ShortStr& text, ShortStr& code, int& stop, TRelationMask& mask,
                     TCodeSourceMap* map = nullptr);

// Records an error in the expression-error record: with force false nothing
// changes while an error is recorded. The name is the engine's current
// message argument; a code other than 0 becomes the last error.
void SetExpressionError(int16_t code, int position, const ShortStr& text, bool force);
// The tokenizer's form: always overwrites, limits the last error position to
// the text's length and reports the code even when it is 0.
void SetTokenizerError(int16_t code, int position, const ShortStr& text);

// Tokenizes both texts with relation h as the current one: true when both
// give the same error and the same token code.
bool SameExpression(int h, const ShortStr& a, const ShortStr& b);

// At pos: ':' followed by a 'B'/'C' constant or by a 255 variable holding a
// number moves pos past them and answers the number plus 1; anything else
// answers 0 and leaves pos. error: 44 for a variable that holds no number, 41
// for ':' without a number (pos stays).
int ReadWidthSuffix(const ShortStr& code, int& pos, int16_t& error);

// Token code checked once by the evaluator: 0, a positive engine error, or
// -1 (undetermined; also while no evaluator is installed). kind receives the
// value kind (0 when undetermined).
int16_t CheckTokenCode(const ShortStr& code, int32_t& kind);

// "name = expression": declares (when new) an expression variable holding the
// expression's token code. mask gains the expression's relations. Answers
// the variable number (0 when none); error 53 when 512 variables exist (or
// the number found is above 512), 54 without '=', the tokenizer's errors and
// the store's. errorPos receives the 1-based position in text of a
// tokenizer error (0 otherwise).
int DefineExpressionVariable(const ShortStr& text, TRelationMask& mask, int16_t& error,
                             int* errorPos = nullptr);

}  // namespace zem
