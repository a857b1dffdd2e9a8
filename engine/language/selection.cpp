/*
 * Evaluates the stored byte code of a record selection, answering whether the current record
 * belongs to it, and runs whole scans with it. A recursive descent through or, and, not and
 * comparison shares one position, mode and error in the language context's selection state, and
 * writes skip markers into the code as it goes. The same descent, run as a probe, turns top-level
 * comparisons into key ranges so that a scan can pick an index before it reads its first record. A
 * narrower compiler turns simple conditions on stored fields into tests and jumps over the raw
 * record; code it refuses is evaluated by the descent. Nested evaluations are possible because
 * each one saves and restores the shared state around itself.
 */
#include "engine/language/selection.h"

#include <algorithm>
#include <cstring>

#include "engine/base/common.h"
#include "engine/base/datum.h"
#include "engine/base/linelist.h"
#include "engine/base/uppercas.h"
#include "engine/base/wildcard.h"
#include "engine/language/language_context.h"
#include "engine/language/tokens.h"
#include "engine/language/tokentext.h"
#include "engine/storage/fields.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/zem01.h"
#include "engine/storage/zemutils.h"

namespace zem {

namespace {

namespace tk {
// The numeric order matters. 127 to 139 are taken as the operators of a comparison, 128 to 133 are
// the six orderings, and tests such as "op <= kGreater" rely on the orderings lying below
// contains, like and similar.
constexpr uint8_t kParenOpen = 40, kParenClose = 41, kAnd = 44, kBracketOpen = 91, kOr = 92,
                  kNot = 126, kRange = 127, kLess = 128, kLessEqual = 129, kEqual = 130,
                  kNotEqual = 131, kGreaterEqual = 132, kGreater = 133, kContains = 134,
                  kLike = 135, kSimilar = 136, kIn = 138, kNoOperator = 139, kField = 185,
                  kAll = 211, kSkip = 252;
}  // namespace tk

SelectionState& S() {
  return LanguageCtx().selection;
}

// Carries status numbers beside the truth value. A true comparison puts the base state in onFalse
// and its own state in onTrue, a false one the reverse; the onFalse of the outermost pair becomes
// the state handed to the caller.
struct Pair {
  uint8_t onFalse = 0;
  uint8_t onTrue = 0;
};

// Tables by [probe][a][b].
constexpr uint8_t kNotTable[2][3] = {{1, 0, 2}, {1, 1, 2}};
// Values are 0 true, 1 false, 2 undetermined. In a normal run false decides an and, so [0][1][2]
// is 1. In a probe the value 2 survives an and only when both sides are 2, but survives an or when
// either side is.
constexpr uint8_t kAndTable[2][3][3] = {{{0, 1, 2}, {1, 1, 1}, {2, 1, 2}},
                                        {{1, 1, 1}, {1, 1, 1}, {1, 1, 2}}};
constexpr uint8_t kOrTable[2][3][3] = {{{0, 0, 0}, {0, 1, 2}, {0, 2, 2}},
                                       {{1, 1, 2}, {1, 1, 2}, {2, 2, 2}}};

// One evaluated operand. The buffer holds a Pascal string for a text and a double otherwise; for a
// memo or a picture that double is tested against 0, and for a memo it is also the number of the
// block to read. kind has to be checked before either accessor is used.
struct Operand {
  int32_t kind = 0;
  uint8_t value[kValueBufferSize] = {};
  int16_t state = 0;
  double Number() const {
    double d;
    std::memcpy(&d, value, sizeof d);
    return d;
  }
  ShortStr Text() const { return ShortStr::FromPascal(value); }
};

// Valid only while an evaluation runs, since EvaluateSelectionCode sets the pointer. Positions in
// the code count from 1, as in a Pascal string, so pascal() + position addresses the same byte as
// at(position).
ShortStr& Code() {
  return *S().code;
}

// Past the end this answers 0, which equals none of the tokens, so the callers can test for an
// operator without checking the length first.
uint8_t Peek() {
  SelectionState& s = S();
  return s.position <= Code().len() ? Code().at(s.position) : 0;
}

// The first error wins: a later one neither replaces the number nor reports again. The position is
// reported as it stands, so callers fail before moving on.
void Fail(int16_t error) {
  SelectionState& s = S();
  if (s.error > 0) return;
  s.error = error;
  ReportExpressionError(error, Code(), 1, false, s.position);
}

void FailArg(int16_t error, const std::string& argument) {
  SetErrorArgument(argument.substr(0, 40));
  Fail(error);
}

// The operands of a probe are evaluated in mode 0, whatever mode the selection itself was started
// with.
uint8_t EvalModeOf() {
  SelectionState& s = S();
  return s.probe ? 0 : s.mode;
}

// One expression operand; false on a positive error (already reported by
// the evaluator). An undetermined value sets undetermined.
bool ReadOperand(Operand& o, bool& undetermined) {
  // The evaluator works on a 16-bit position of its own, which is copied back even after an error.
  // A positive error is stored directly instead of through Fail, which would report it a second
  // time. A negative one only marks the value as undetermined, so the caller can still check the
  // operand's kind.
  SelectionState& s = S();
  uint16_t pos = uint16_t(s.position);
  int16_t status = 0;
  int16_t err = EvaluateExpressionCode(Code(), pos, EvalModeOf(), status, o.kind, o.value);
  s.position = pos;
  o.state = status;
  if (err > 0) {
    s.error = err;
    return false;
  }
  if (err < 0) undetermined = true;
  return true;
}

const char* KindText(int32_t kind) {
  switch (kind) {
    case kValueText:
      return "STRING";
    case kValueNumber:
      return "REAL";
    case kValueMemo:
      return "MEMO";
    case kValueBlob:
      return "PICTURE";
    default:
      return "OBJECT";
  }
}

int CompareTexts(const ShortStr& a, const ShortStr& b) {
  return CompareStrGermanExactCase(CaretTurn(a), CaretTurn(b));
}

// Whether the text holds nothing but characters below 128 other than "^":
// two such texts compare equal only when they are the same bytes.
bool PlainText(std::string_view a) {
  for (char ch : a)
    if (uint8_t(ch) >= 128 || ch == '^') return false;
  return true;
}

// op must be one of the six orderings; whatever is not named in the switch is treated as greater.
bool Ordered(uint8_t op, int c) {
  switch (op) {
    case tk::kLess:
      return c < 0;
    case tk::kLessEqual:
      return c <= 0;
    case tk::kEqual:
      return c == 0;
    case tk::kNotEqual:
      return c != 0;
    case tk::kGreaterEqual:
      return c >= 0;
    default:
      return c > 0;
  }
}

// The lines of a memo value (its block in the relation last read). A memo
// whose region cannot be had fails the selection with error 110.
template <class F>
bool AnyMemoLine(const Operand& memo, F test) {
  // The block number alone does not say which relation it belongs to, so this has to run before
  // another memo or picture of a different relation is read. Block 0 or below means there are no
  // lines, and no test succeeds.
  int h = LanguageCtx().records.lastBlockRelation;
  int32_t block = int32_t(memo.Number());
  if (!Relation(h) || block <= 0) return false;
  TLineNode* lines = nullptr;
  // Only a locking failure ends the selection. After another failure the lines that were read, if
  // there are any, are still tested.
  if (!ReadMemo(h, block, lines) && MemoStatus() == kNetLockingError) {
    FreeLineList(lines);
    Fail(kNetLockingError);
    return false;
  }
  // Stops at the first line that passes. The list is owned here and is freed on this path as well
  // as on the locking failure above.
  bool any = false;
  for (TLineNode* n = lines; n && !any; n = n->next) any = test(ShortStr(LineNodeText(n)));
  FreeLineList(lines);
  return any;
}

// The explicit check keeps an empty pattern from matching anything, even an empty text.
bool PatternMatch(const ShortStr& text, const ShortStr& pattern) {
  return !pattern.empty() && WildcardMatch(text, pattern);
}

// 'in' over a bracketed list: true when an element matches.
int InList(const Operand& left, const ShortStr& list, bool& undetermined) {
  // Answers 0 for a match, 1 for none and 2 when nothing can be decided. The list is code of its
  // own with its own position from 1; the caller has already moved the outer position behind it,
  // so leaving at the first match is harmless.
  SelectionState& s = S();
  uint16_t pos = 1;
  while (pos <= list.len()) {
    Operand e;
    int16_t status = 0;
    int16_t err = EvaluateExpressionCode(list, pos, EvalModeOf(), status, e.kind, e.value);
    if (err > 0) {
      s.error = err;
      return 2;
    }
    // A memo is compared line by line with text elements, so its elements must be texts. Every
    // other kind needs elements of its own kind: a text element against a number fails with 44 and
    // the argument "STRING->REAL".
    int32_t want = left.kind == kValueMemo ? kValueText : left.kind;
    if (err == 0 && e.kind != want) {
      FailArg(44, std::string(KindText(e.kind)) + "->" + KindText(want));
      return 2;
    }
    if (err == 0 && !undetermined && !s.probe) {
      bool match = false;
      if (left.kind == kValueNumber) {
        match = left.Number() == e.Number();
      } else if (left.kind == kValueMemo) {
        ShortStr p = e.Text();
        match = AnyMemoLine(left, [&](const ShortStr& line) { return PatternMatch(line, p); });
        if (s.error > 0) return 2;
      } else {
        // Either side may hold the pattern: a field value "M*" matches the element "Meier" just as
        // the value "Meier" matches the element "M*".
        ShortStr a = left.Text(), b = e.Text();
        match = CompareTexts(a, b) == 0 || PatternMatch(a, b) || PatternMatch(b, a);
      }
      if (match) return 0;
    }
    if (pos <= list.len() && list.at(pos) == tk::kAnd)
      ++pos;
    else if (pos <= list.len())
      break;
  }
  return undetermined || s.probe ? 2 : 1;
}

// Number values become key text by the field's own formatting.
ShortStr KeyText(int h, int field, const Operand& v) {
  // The relation must exist for a number. The value is written into a zeroed scratch record and
  // formatted back from there, so it gets the decimals and form of the field itself; the leading
  // blanks of the formatting are then removed.
  if (v.kind == kValueText) return v.Text();
  TZemTable& t = *Relation(h);
  std::vector<uint8_t> record(size_t(std::max<int16_t>(t.recordLength, 1)), 0);
  TFieldValue fv;
  fv.number = v.Number();
  PutFieldTyped(field, record.data(), t.Fields(), t.version, fv);
  ShortStr text = FormatFieldValue(t, field, record.data(), t.Fields());
  std::string_view w = text.view();
  while (!w.empty() && w.front() == ' ') w.remove_prefix(1);
  return ShortStr(w);
}

// The part of a pattern that every match must start with: "Mei*er" gives "Mei", a pattern without
// wildcards gives itself, and "*er" gives an empty text, which the caller takes as no bound. For
// similar only the first character is kept.
ShortStr PatternPrefix(const ShortStr& pattern, bool similar) {
  if (similar) return ShortStr(pattern.view().substr(0, 1));
  size_t cut = pattern.view().find_first_of("*?^");
  return ShortStr(pattern.view().substr(0, cut));
}

// Sets or extends the key range from one comparison of the probe.
void ProbeRange(int field, uint8_t op, const Operand& value, const Operand* upper) {
  // Quality is both the score of an index and the progress within it. At 0 the first key part may
  // be bounded; at 4, which one equality on the first part gives, the second part may extend it.
  // Equality on both parts scores 8, equality and then greater scores 5. After a range, a pattern
  // or a one-sided bound on the first part nothing more is accepted.
  SelectionState& s = S();
  int h = LanguageCtx().tables.primary;
  TZemTable* t = Relation(h);
  if (!t || t->accessMode != kAccessIndex) return;
  TIndexSlot* slot = IndexSlot(h, t->currentIndex);
  if (!slot) return;
  TKeyPart first = KeyPartAt(slot->description.data(), 1);
  TKeyPart second = KeyPartAt(slot->description.data(), 2);
  bool extend;
  // Expression parts and linked parts are left alone here, because only a plain field of the
  // relation can be matched by its field number.
  if (s.quality == 0 && !first.IsExpression() && first.FieldNo() == field && !first.Linked())
    extend = false;
  else if (s.quality == 4 && !second.IsExpression() && second.field != 0 &&
           second.FieldNo() == field && !second.Linked())
    extend = true;
  else
    return;
  ShortStr low, high;
  bool setLow = false, setHigh = false;
  uint8_t gain = 0;
  ShortStr v = KeyText(h, field, value);
  switch (op) {
    case tk::kRange:
      low = v;
      high = KeyText(h, field, *upper);
      setLow = setHigh = true;
      gain = 2;
      break;
    // Less and less-or-equal set the same bound, and so do the two greater forms below. The range
    // may be wider than the condition because the scan still tests every record it reads with the
    // whole selection.
    case tk::kLess:
    case tk::kLessEqual:
      high = v;
      setHigh = true;
      gain = 1;
      break;
    case tk::kEqual:
      // The key routines apply the caret turn themselves.
      low = v;
      high = v;
      setLow = setHigh = true;
      gain = 4;
      break;
    case tk::kGreaterEqual:
    case tk::kGreater:
      low = v;
      setLow = true;
      gain = 1;
      break;
    case tk::kLike:
    case tk::kSimilar: {
      // A number has no prefix to search for. For a text such as "Mei*" the range runs from "Mei"
      // to "Mei" followed by character 254, which takes in the keys that continue the prefix.
      if (value.kind != kValueText) return;
      ShortStr prefix = PatternPrefix(value.Text(), op == tk::kSimilar);
      if (prefix.empty()) return;
      low = prefix;
      high = prefix;
      high += char(254);
      setLow = setHigh = true;
      gain = 3;
      break;
    }
    default:
      return;
  }
  // The key routines read "," as the border of two key parts: such a text
  // cannot bound the scan.
  if (low.view().find(',') != std::string_view::npos ||
      high.view().find(',') != std::string_view::npos)
    return;
  bool set = true;
  if (extend) {
    if (setLow) set = ExtendKeyRangeLow(h, low);
    if (setHigh && set) set = ExtendKeyRangeHigh(h, high);
  } else {
    if (setLow) set = SetKeyRangeLowFromText(h, low);
    if (setHigh && set) set = SetKeyRangeHighFromText(h, high);
  }
  // A bound whose linked part's look-up gave way bounds nothing: the scan
  // reads every record under its own lock and tests each.
  if (!set) {
    FreeKeyRangeBuffers(h);
    return;
  }
  // Raised only after every bound has been set, so a refused comparison leaves the score of the
  // index as it was.
  s.quality = uint8_t(s.quality + gain);
}

// Where the comparison that starts at the position ends, found from its
// tokens alone: at an and or an or, at a closing parenthesis of an outer
// level, or at the end of the code.
int ComparisonEnd(const ShortStr& code, int from) {
  // Walks whole tokens because the bytes inside a token, such as a field number or a constant, can
  // equal the code of an and or an or. The bracket behind in opens a list rather than an index and
  // does not change the depth. Each step moves by at least 1, so the loop ends on malformed code
  // too.
  int pos = from;
  int depth = 0;
  uint8_t previous = 0;
  while (pos <= code.len()) {
    uint8_t t = code.at(pos);
    if (depth == 0 && (t == tk::kAnd || t == tk::kOr || t == tk::kParenClose)) break;
    if (t == tk::kParenOpen || (t == tk::kBracketOpen && previous != tk::kIn))
      ++depth;
    else if ((t == tk::kParenClose || t == ']') && depth > 0)
      --depth;
    pos += std::max(1, TokenSize(code, pos, previous));
    previous = t;
  }
  return std::min(pos, code.len() + 1);
}

uint8_t Comparison(Pair& pair) {
  SelectionState& s = S();
  // While an operand is being passed over nothing is evaluated: only the position moves, and the
  // neutral pair and the undetermined value are discarded by the RightOperand call that began the
  // passing.
  if (s.passing) {
    s.position = ComparisonEnd(Code(), s.position);
    pair = {s.baseState, s.baseState};
    return 2;
  }
  int start = s.position;
  int candidate = 0;
  int h = LanguageCtx().tables.primary;
  // Only a field of the primary relation followed directly by an operator from range to similar
  // can bound a scan. The field number is stored low byte first: the bytes 5 and 1 give 5 + 256 =
  // 261. A candidate of 0 means there is none.
  if (s.probe && Peek() == tk::kField && start + 3 <= Code().len() && Code().at(start + 1) == h) {
    int next = start + 4 <= Code().len() ? Code().at(start + 4) : 0;
    if (next >= tk::kRange && next <= tk::kSimilar)
      candidate = Code().at(start + 2) | (Code().at(start + 3) << 8);
  }
  Operand left, right, upper;
  bool undetermined = false;
  int result = 2;
  int16_t state = 0;
  uint8_t op = tk::kNoOperator;
  bool rightRead = false;
  if (ReadOperand(left, undetermined)) {
    state = left.state;
    // A field token takes four bytes, so an operand that ends exactly there is the bare field and
    // not an expression that merely begins with one. Only such an operand may be judged by its
    // null state below.
    bool singleField = Code().at(start) == tk::kField && s.position == start + 4;
    bool nullable = LanguageCtx().fieldAccess.lastFieldValueNullable;
    bool isNull = LanguageCtx().fieldAccess.lastFieldValueIsNull;
    uint8_t next = Peek();
    if (next >= tk::kRange && next <= tk::kNoOperator) {
      op = next;
      ++s.position;
    }
    bool ok = true;
    if (op == tk::kIn) {
      if (Peek() == tk::kAll) {
        ++s.position;
        if (left.kind != kValueText) {
          FailArg(44, std::string(KindText(left.kind)) + "->STRING");
          ok = false;
        } else if (!undetermined && !s.probe && s.mode == kSelRunMode) {
          result = RecordMatchesWildcard(h, left.Text()) ? 0 : 1;
        } else {
          undetermined = true;
        }
      } else if (Peek() == tk::kBracketOpen && s.position + 1 <= Code().len()) {
        // Behind the bracket stand a length byte and the code of the list. With the bracket at 10
        // and a list of 6 bytes, the length is at 11, the list at 12 to 17, and the position moves
        // on to 18.
        ShortStr list = ShortStr::FromPascal(Code().pascal() + s.position + 1);
        s.position += 2 + list.len();
        result = InList(left, list, undetermined);
        ok = s.error == 0;
      } else {
        FailArg(44, std::string(KindText(left.kind)) + "->[]");
        ok = false;
      }
      rightRead = true;
    } else if (op != tk::kNoOperator) {
      ok = ReadOperand(right, undetermined);
      rightRead = true;
      if (ok) state = std::max(state, right.state);
      // A range is written as two operands with the less-or-equal token between them; without that
      // token it is error 48.
      if (ok && op == tk::kRange) {
        if (Peek() != tk::kLessEqual) {
          Fail(48);
          ok = false;
        } else {
          ++s.position;
          ok = ReadOperand(upper, undetermined);
          if (ok) state = std::max(state, upper.state);
        }
      }
    }
    // The kinds are checked even when a value is undetermined, and only the comparing waits for
    // decide. That way a checking run reports a mismatch without having a record.
    if (ok && s.error == 0 && op != tk::kIn) {
      bool decide = !undetermined;
      if (op == tk::kRange) {
        if (left.kind != right.kind || left.kind != upper.kind ||
            (left.kind != kValueText && left.kind != kValueNumber)) {
          FailArg(44, std::string(KindText(left.kind)) + ":" + KindText(right.kind) + ":" +
                          KindText(upper.kind));
        } else if (decide) {
          bool in = left.kind == kValueNumber
                        ? right.Number() <= left.Number() && left.Number() <= upper.Number()
                        : CompareTexts(right.Text(), left.Text()) <= 0 &&
                              CompareTexts(left.Text(), upper.Text()) <= 0;
          result = in ? 0 : 1;
        }
      } else if (op == tk::kNoOperator) {
        if (left.kind == kValueText) {
          if (decide) result = left.Text().empty() ? 1 : 0;
        } else if (left.kind == kValueMemo || left.kind == kValueBlob) {
          if (decide) result = left.Number() != 0 ? 0 : 1;
        } else if (left.kind == kValueNumber) {
          if (decide) {
            // A bare nullable field counts as true when it holds a value, even the value 0.
            // Everything else numeric is true only when it is not 0.
            if (singleField && nullable)
              result = isNull ? 1 : 0;
            else
              result = left.Number() != 0 ? 0 : 1;
          }
        } else {
          Fail(48);
        }
      } else if (left.kind == kValueMemo && right.kind == kValueText) {
        // A memo knows only contains and like, each tested on single lines, so a text that runs
        // across a line end is not found.
        if (op != tk::kContains && op != tk::kLike) {
          Fail(49);
        } else if (decide) {
          ShortStr p = right.Text();
          bool any = AnyMemoLine(left, [&](const ShortStr& line) {
            return op == tk::kContains ? line.view().find(p.view()) != std::string_view::npos
                                       : WildcardMatch(line, p);
          });
          result = any ? 0 : 1;
        }
      } else if (left.kind != right.kind) {
        FailArg(44, std::string(KindText(left.kind)) + "->" + KindText(right.kind));
      } else if (left.kind == kValueNumber) {
        if (op > tk::kGreater) {
          Fail(49);
        } else if (decide) {
          double a = left.Number(), b = right.Number();
          result = Ordered(op, a < b ? -1 : (a > b ? 1 : 0)) ? 0 : 1;
        }
      } else if (left.kind == kValueText) {
        // Both sides are turned once here, so the ordering, contains, like and similar all see the
        // same form of the text.
        ShortStr a = CaretTurn(left.Text()), b = CaretTurn(right.Text());
        if (op <= tk::kGreater) {
          if (decide) result = Ordered(op, CompareStrGermanExactCase(a, b)) ? 0 : 1;
        } else if (op == tk::kContains) {
          if (decide) result = a.view().find(b.view()) != std::string_view::npos ? 0 : 1;
        } else if (op == tk::kLike) {
          if (decide) result = WildcardMatch(a, b) ? 0 : 1;
        } else if (op == tk::kSimilar) {
          if (decide) {
            ShortStr pa = PhoneticCode(a);
            result = pa == PhoneticCode(b) ? 0 : 1;
          }
        } else {
          Fail(49);
        }
      } else {
        Fail(49);
      }
    }
  }
  // Probe: the key range from a comparison of the top-level and chain.
  if (s.probe && s.error == 0 && s.choiceActive && s.depth == 0 && candidate != 0 && rightRead &&
      right.state == 0 && (op != tk::kRange || upper.state == 0)) {
    ProbeRange(candidate, op, right, &upper);
  }
  uint8_t base = s.baseState;
  uint8_t cs = uint8_t(state);
  // An undetermined comparison hands out its own state on the false side, just as a false one
  // does.
  if (s.error != 0 || undetermined || result == 2) {
    pair = {cs, base};
    return 2;
  }
  pair = result == 0 ? Pair{base, cs} : Pair{cs, base};
  return uint8_t(result);
}

uint8_t OrLevel(Pair& pair);

uint8_t NotLevel(Pair& pair) {
  SelectionState& s = S();
  if (Peek() == tk::kNot) {
    ++s.position;
    // A negated comparison never bounds the scan.
    ++s.depth;
    // Calls itself so that repeated nots nest. The pair is swapped along with the value, because
    // the state that belonged to true now belongs to false.
    uint8_t v = NotLevel(pair);
    --s.depth;
    std::swap(pair.onFalse, pair.onTrue);
    return kNotTable[s.probe ? 1 : 0][v];
  }
  if (Peek() == tk::kParenOpen) {
    // A parenthesised condition; a parenthesised expression on the left of
    // a comparison goes to the comparison.
    int start = s.position;
    // Tried as a condition first. In "(a + b) > 5" the inner part reads as a comparison without an
    // operator; the token behind the closing parenthesis then shows that it was an expression, and
    // the position goes back to the opening one for Comparison.
    ++s.position;
    ++s.depth;
    uint8_t v = OrLevel(pair);
    --s.depth;
    if (s.error != 0) return 2;
    if (Peek() != tk::kParenClose) {
      SetErrorArgument(")");
      Fail(56);
      return 2;
    }
    ++s.position;
    uint8_t next = Peek();
    if (next < tk::kRange || next > tk::kNoOperator) return v;
    s.position = start;
  }
  return Comparison(pair);
}

// Runs the right operand of an and/or behind the operator at opPos, or jumps
// over it by its skip marker; the first run inserts the marker. A run whose
// left side already decides passes over the operand from the first time on,
// as it does over a marker later: nothing of it runs and it reports nothing,
// while the markers of the and/or inside it are written as a run writes them.
template <class Level>
uint8_t RightOperand(int opPos, bool skipWhenMarked, Pair& pair, bool& skipped, Level level) {
  SelectionState& s = S();
  ShortStr& code = Code();
  skipped = false;
  // The marker is the skip token and a length byte directly behind the operator. The operand then
  // starts at opPos + 3, and adding the length lands on the first token after it.
  bool marked = opPos + 2 <= code.len() && code.at(opPos + 1) == tk::kSkip;
  if (marked) {
    s.position = opPos + 3;
    if (skipWhenMarked && !s.probe) {
      s.position += code.at(opPos + 2);
      skipped = true;
      return 0;
    }
    // The marker is ignored when the operand is needed, and always in a probe, which has to see
    // every comparison.
    return level(pair);
  }
  s.position = opPos + 1;
  const bool passOver = skipWhenMarked && !s.probe && s.mode == kSelRunMode;
  const bool wasPassing = s.passing;
  if (passOver) s.passing = true;
  uint8_t v = level(pair);
  s.passing = wasPassing;
  // Measured after the operand has run, so markers inserted inside it are counted. With the
  // operator at 10 and an operand at 11 to 18 the length is 8; the marker goes to 11 and 12, and
  // the position moves from 19 to 21. Code with no room for two more bytes stays unmarked and is
  // walked again next time.
  int length = s.position - (opPos + 1);
  if (s.error == 0 && code.len() + 2 <= ShortStr::kMax && length >= 0 && length <= 255) {
    std::string bytes(code.view());
    bytes.insert(size_t(opPos), std::string{char(tk::kSkip), char(length)});
    code = ShortStr(bytes);
    s.position += 2;
  }
  skipped = passOver;
  return v;
}

uint8_t AndLevel(Pair& pair) {
  SelectionState& s = S();
  uint8_t a = NotLevel(pair);
  while (s.error == 0 && Peek() == tk::kAnd) {
    int opPos = s.position;
    Pair right;
    bool skipped = false;
    uint8_t b = RightOperand(opPos, a == kSelFalse, right, skipped, NotLevel);
    // When the operand was skipped, b and right hold nothing usable, so the value and the pair so
    // far stay in force.
    if (skipped) continue;
    a = kAndTable[s.probe ? 1 : 0][a][b];
    pair = {std::min(pair.onFalse, right.onFalse), std::max(pair.onTrue, right.onTrue)};
  }
  return a;
}

uint8_t OrLevel(Pair& pair) {
  SelectionState& s = S();
  uint8_t a = AndLevel(pair);
  while (s.error == 0 && Peek() == tk::kOr) {
    // In "A = 1 or B = 2" a record outside the range of A may still be selected. An or inside
    // parentheses does no harm, since the top-level comparisons joined to it by and must still
    // hold.
    if (s.probe && s.depth == 0 && s.choiceActive) {
      // An or at the top level: no key range can hold.
      FreeKeyRangeBuffers(LanguageCtx().tables.primary);
      s.choiceActive = false;
    }
    int opPos = s.position;
    Pair right;
    bool skipped = false;
    uint8_t b = RightOperand(opPos, a == kSelTrue, right, skipped, AndLevel);
    if (skipped) continue;
    a = kOrTable[s.probe ? 1 : 0][a][b];
    pair = {std::max(pair.onFalse, right.onFalse), std::min(pair.onTrue, right.onTrue)};
  }
  return a;
}

// The fast form ---------------------------------------------------------------------------

// Decodes selection code into a TFastSelection; every method answers false
// for code outside the form.
class FastSelectionCompiler {
 public:
  FastSelectionCompiler(const ShortStr& code, int h, TZemTable& t, TFastSelection& out)
      : code_(code), h_(h), t_(t), out_(out) {}

  // Succeeds only when the whole code was consumed; bytes left over send the selection to the
  // general evaluator.
  bool Compile() {
    if (code_.empty() || !OrLevel()) return false;
    return pos_ > code_.len();
  }

 private:
  uint8_t Peek(int ahead = 0) const {
    return pos_ + ahead <= code_.len() ? code_.at(pos_ + ahead) : 0;
  }
  bool AtEnd() const { return pos_ > code_.len(); }
  // Over the operator at the position and a skip marker behind it.
  void PassOperator() {
    ++pos_;
    // The marker's length is not needed here, because the operand is decoded anyway and the jumps
    // do the skipping.
    if (pos_ + 1 <= code_.len() && code_.at(pos_) == tk::kSkip) pos_ += 2;
  }
  int Emit(uint8_t kind, int arg) {
    out_.steps.push_back({kind, arg});
    return int(out_.steps.size()) - 1;
  }

  // A chain of one operator over the next level: each operator emits a
  // jump of its kind to the chain's end, taken when the value so far decides.
  bool Chain(uint8_t op, uint8_t jump, bool (FastSelectionCompiler::*next)()) {
    // The targets are unknown until the chain ends, so they are emitted as 0 and filled in
    // afterwards. "A and B" becomes test A, jump if false to 3, test B; step 3 is where the code
    // after the chain continues.
    std::vector<int> jumps;
    if (!(this->*next)()) return false;
    while (!AtEnd() && Peek() == op) {
      PassOperator();
      jumps.push_back(Emit(jump, 0));
      if (!(this->*next)()) return false;
    }
    for (int j : jumps) out_.steps[size_t(j)].arg = int(out_.steps.size());
    return true;
  }

  bool OrLevel() { return Chain(tk::kOr, 3, &FastSelectionCompiler::AndLevel); }
  bool AndLevel() { return Chain(tk::kAnd, 2, &FastSelectionCompiler::NotLevel); }

  // The not is emitted behind its operand, because the steps work on one running value that the
  // operand must have set first.
  bool NotLevel() {
    if (AtEnd()) return false;
    if (Peek() == tk::kNot) {
      ++pos_;
      if (!NotLevel()) return false;
      Emit(1, 0);
      return true;
    }
    if (Peek() == tk::kParenOpen) {
      ++pos_;
      if (!OrLevel() || Peek() != tk::kParenClose) return false;
      ++pos_;
      // A parenthesised expression compared with something is no condition
      // of the form.
      return !(Peek() >= tk::kRange && Peek() <= tk::kNoOperator);
    }
    return Comparison();
  }

  // Whether the operand ends at the position: the end, an and, an or or a
  // closing parenthesis.
  bool OperandEnds() const {
    if (AtEnd()) return true;
    uint8_t c = Peek();
    return c == tk::kAnd || c == tk::kOr || c == tk::kParenClose;
  }

  // A constant of the code, with a sign for numbers.
  bool Constant(bool text, double& number, ShortStr& chars) {
    int sign = 1;
    if (!text && (Peek() == '-' || Peek() == '+')) {
      if (Peek() == '-') sign = -1;
      ++pos_;
    }
    uint8_t token = Peek();
    ++pos_;
    // Counts the bytes from the position to the end, so that a truncated constant is refused
    // before it is read.
    int left = code_.len() - pos_ + 1;
    if (text) {
      if (token != tok::kText || left < 1 || left < 1 + code_.at(pos_)) return false;
      // The view counts from 0 and the code from 1, so index pos_ is the character after the
      // length byte. Turning the carets here spares doing it for every record.
      chars = CaretTurn(ShortStr(code_.view().substr(size_t(pos_), size_t(code_.at(pos_)))));
      pos_ += 1 + code_.at(pos_);
      return true;
    }
    if (token == tok::kByte && left >= 1) {
      number = code_.at(pos_);
      pos_ += 1;
    } else if (token == tok::kWord && left >= 2) {
      number = LoadU16(code_.pascal() + pos_);
      pos_ += 2;
    } else if (token == tok::kReal && left >= 8) {
      std::memcpy(&number, code_.pascal() + pos_, 8);
      pos_ += 8;
    } else {
      return false;
    }
    if (sign < 0) number = -number;
    return true;
  }

  bool Comparison() {
    // The left side must be a bare field of the scanned relation. An expression such as "field +
    // 1" is refused further down, since the plus sign is not among the accepted operators.
    if (Peek() != tk::kField || pos_ + 3 > code_.len() || code_.at(pos_ + 1) != h_) return false;
    int n = int16_t(LoadU16(code_.pascal() + pos_ + 2));
    pos_ += 4;
    if (n < 1 || n > t_.fieldCount) return false;
    const TFieldDescriptor& f = t_.Field(n);
    TFastSelectionTest test;
    test.type = f.TypeCode();
    switch (test.type) {
      case kFieldChar:
      case kFieldString:
        test.text = true;
        break;
      case kFieldInteger:
      case kFieldTime:
      case kFieldByte:
      case kFieldYesNo:
      case kFieldEnum:
      case kFieldAutoNumber:
      case kFieldFloat:
      case kFieldDate:
        break;
      default:
        return false;
    }
    if (!f.Stored()) return false;
    test.nullable = FieldHasNullByte(t_.Fields(), n);
    test.offset = FieldOffset(t_.Fields(), n);
    test.size = FieldValueSize(t_.Fields(), n);
    // Includes the null byte behind the value. This check, together with the scan's check of the
    // buffer size, keeps FastTestHolds inside the record.
    if (test.offset + test.size + (test.nullable ? 1 : 0) > t_.recordLength) return false;
    test.op = tk::kNoOperator;
    if (!OperandEnds()) {
      test.op = Peek();
      ++pos_;
      // Similar is refused, as are contains and like on a number, and such code goes to the
      // general evaluator.
      bool fits = test.op == tk::kRange || (test.op >= tk::kLess && test.op <= tk::kGreater) ||
                  test.op == tk::kNoOperator ||
                  (test.text && (test.op == tk::kContains || test.op == tk::kLike));
      if (!fits) return false;
      if (test.op != tk::kNoOperator) {
        if (!Constant(test.text, test.low, test.lowText)) return false;
        if (test.op == tk::kRange) {
          if (Peek() != tk::kLessEqual) return false;
          ++pos_;
          if (!Constant(test.text, test.high, test.highText)) return false;
        }
      }
      if (!OperandEnds()) return false;
    }
    test.plainText = test.text && PlainText(test.lowText.view());
    out_.tests.push_back(std::move(test));
    Emit(0, int(out_.tests.size()) - 1);
    return true;
  }

  const ShortStr& code_;
  int h_;
  TZemTable& t_;
  TFastSelection& out_;
  int pos_ = 1;
};

double FastFieldNumber(const TFastSelectionTest& test, const uint8_t* p) {
  // The value part is read as the typed access reads it: bytes beyond the
  // part count as 0.
  uint8_t area[8] = {};
  std::memcpy(area, p, size_t(std::min(test.size, 8)));
  return FieldAreaNumber(test.type, area);
}

int CompareFastText(std::string_view a, const ShortStr& b) {
  return CompareCharsGermanExactCase(reinterpret_cast<const uint8_t*>(a.data()), int(a.size()),
                                     b.pascal() + 1, b.len());
}

bool FastTestHolds(const TFastSelectionTest& test, const uint8_t* record) {
  const uint8_t* p = record + test.offset;
  if (!test.text) {
    double a = FastFieldNumber(test, p);
    switch (test.op) {
      case tk::kNoOperator:
        // The byte behind the value tells whether a nullable field holds one, which matches the
        // general rule that a stored 0 still counts as true.
        return test.nullable ? p[test.size] != 0 : a != 0;
      case tk::kRange:
        return test.low <= a && a <= test.high;
      default:
        return Ordered(test.op, a < test.low ? -1 : (a > test.low ? 1 : 0));
    }
  }
  // The text as the typed access gives it: a length byte beyond the part
  // reads zeros.
  ShortStr own;
  std::string_view a;
  if (test.type == kFieldChar) {
    // A view into the record avoids a copy. For a string field of size 11 the length bytes 0 to 10
    // take this way; a larger one goes through the zeroed copy, which must live as long as the
    // view.
    a = std::string_view(reinterpret_cast<const char*>(p), p[0] != 0 ? 1 : 0);
  } else if (p[0] <= test.size - 1) {
    a = std::string_view(reinterpret_cast<const char*>(p + 1), p[0]);
  } else {
    std::memset(own.pascal(), 0, 256);
    std::memcpy(own.pascal(), p, size_t(test.size));
    a = own.view();
  }
  if (test.op == tk::kNoOperator) return !a.empty();
  // With plain characters on both sides equality is a comparison of bytes, which saves the slower
  // German ordering for the commonest tests.
  if ((test.op == tk::kEqual || test.op == tk::kNotEqual) && test.plainText && PlainText(a)) {
    bool same = a == test.lowText.view();
    return same == (test.op == tk::kEqual);
  }
  ShortStr turned;
  if (a.find('^') != std::string_view::npos) {
    turned = CaretTurn(ShortStr(a));
    a = turned.view();
  }
  switch (test.op) {
    case tk::kRange:
      return CompareFastText(a, test.lowText) >= 0 && CompareFastText(a, test.highText) <= 0;
    case tk::kContains:
      return a.find(test.lowText.view()) != std::string_view::npos;
    case tk::kLike:
      return WildcardMatch(ShortStr(a), test.lowText);
    default:
      return Ordered(test.op, CompareFastText(a, test.lowText));
  }
}

}  // namespace

bool CompileFastSelection(const ShortStr& code, int h, TFastSelection& out) {
  out = TFastSelection();
  TZemTable* t = Relation(h);
  if (!t || t->version < 2) return false;
  FastSelectionCompiler compiler(code, h, *t, out);
  if (compiler.Compile()) return true;
  // A refused compilation may already have added steps and tests; they are dropped so that the
  // caller gets an empty selection.
  out = TFastSelection();
  return false;
}

bool FastSelectionHolds(const TFastSelection& selection, const uint8_t* record) {
  bool holds = false;
  const TFastSelectionStep* steps = selection.steps.data();
  int count = int(selection.steps.size());
  // One running value is enough, since each jump reads the result just computed. The target is
  // reduced by 1 because the loop adds 1. In "A and B or C" a false A jumps to the or step, which
  // does not jump, and C is tested.
  for (int i = 0; i < count; ++i) {
    const TFastSelectionStep& step = steps[i];
    switch (step.kind) {
      case 0:
        holds = FastTestHolds(selection.tests[size_t(step.arg)], record);
        break;
      case 1:
        holds = !holds;
        break;
      case 2:
        if (!holds) i = step.arg - 1;
        break;
      default:
        if (holds) i = step.arg - 1;
        break;
    }
  }
  return holds;
}

int16_t EvaluateSelectionCode(ShortStr& code, uint8_t mode, uint8_t& state, bool& flag) {
  SelectionState& s = S();
  // Evaluating an operand can start another selection, so the whole position of the outer one is
  // saved here and put back at the end. Quality and choiceActive are left out, because the probe's
  // caller reads them afterwards.
  ShortStr* savedCode = s.code;
  int savedPosition = s.position, savedDepth = s.depth;
  uint8_t savedMode = s.mode, savedBase = s.baseState;
  int16_t savedError = s.error;
  bool savedProbe = s.probe, savedPassing = s.passing;
  if (mode == kSelProbeMode) s.probe = true;
  s.passing = false;
  s.baseState = uint8_t(LinkedReadPosition(0));
  int16_t error = 0;
  if (code.empty()) {
    // An empty selection accepts every record, in all modes.
    flag = true;
    state = s.baseState;
  } else {
    s.code = &code;
    s.position = 1;
    s.depth = 0;
    s.mode = mode == kSelProbeMode ? kSelCheckMode : mode;
    s.error = 0;
    Pair pair;
    uint8_t v = OrLevel(pair);
    // The descent stops at the first token it cannot use, so anything left behind it is error 45.
    if (s.error == 0 && s.position <= code.len()) Fail(45);
    error = s.error;
    // A normal run accepts only true, so an undetermined record is not selected. A probe answers
    // whether the value stayed open, and a check accepts whatever is not plainly false.
    if (mode == kSelRunMode)
      flag = v == kSelTrue;
    else if (mode == kSelProbeMode)
      flag = v == kSelUndetermined;
    else
      flag = v != kSelFalse;
    state = error != 0 ? 0 : pair.onFalse;
  }
  s.code = savedCode;
  s.position = savedPosition;
  s.depth = savedDepth;
  s.mode = savedMode;
  s.baseState = savedBase;
  s.error = savedError;
  s.probe = savedProbe;
  s.passing = savedPassing;
  return error;
}

int16_t EvaluateHostSelection(const uint8_t* code, uint8_t mode, uint8_t& state, bool& flag) {
  SelectionState& s = S();
  // The key is the full code with its length byte, so equal selections share one marked copy
  // wherever the host keeps them. At 32 entries the whole cache is emptied.
  std::string key(reinterpret_cast<const char*>(code), size_t(code[0]) + 1);
  auto it = s.hostCopies.find(key);
  if (it == s.hostCopies.end()) {
    if (s.hostCopies.size() >= 32) s.hostCopies.clear();
    it = s.hostCopies.emplace(key, ShortStr::FromPascal(code)).first;
  }
  // The copy may be dropped by a nested call; run on a copy of the copy and
  // keep its markers.
  ShortStr run = it->second;
  int16_t error = EvaluateSelectionCode(run, mode, state, flag);
  // Searched again because a nested call may have emptied the map and made the iterator invalid.
  // If the entry is gone, the new markers are simply lost and will be written again.
  auto again = s.hostCopies.find(key);
  if (again != s.hostCopies.end()) again->second = run;
  return error;
}

int16_t ProbeSelectionCode(ShortStr& code, uint8_t mode) {
  SelectionState& s = S();
  // Set for the duration of the probe and put back afterwards, so a probe inside another probe
  // leaves the outer one's setting intact.
  bool& writesStopped = LanguageCtx().vars.probeMode;
  bool savedProbe = s.probe, savedStop = writesStopped;
  s.probe = true;
  writesStopped = true;
  uint8_t state = 0;
  bool flag = false;
  int16_t error = EvaluateSelectionCode(code, mode, state, flag);
  s.probe = savedProbe;
  writesStopped = savedStop;
  return error;
}

void ChooseIndexForSelection(ShortStr& code, uint8_t& savedIndex, uint8_t& savedMode) {
  SelectionState& s = S();
  int h = LanguageCtx().tables.primary;
  TZemTable* t = Relation(h);
  savedIndex = t ? t->currentIndex : 0;
  savedMode = t ? t->accessMode : 0;
  // A key range that is already set, or access by marks, is the caller's own choice of records and
  // is kept. choiceActive is not raised here, and the outputs still receive the current access.
  if (!t || t->keyRangeLow || t->keyRangeHigh || t->accessMode == kAccessMarks) return;
  s.choiceActive = true;
  bool all = t->accessMode == kAccessRecordOrder ||
             (t->accessMode == kAccessIndex && !IndexSlot(h, t->currentIndex));
  // With an index in use only that one is tried, so its order is kept; otherwise all slots from 0
  // to indexCount are candidates.
  int first = all ? 0 : t->currentIndex, last = all ? t->indexCount : t->currentIndex;
  int best = -1;
  uint8_t bestQuality = 0;
  for (int slot = first; slot <= last; ++slot) {
    if (!IndexSlot(h, slot)) continue;
    t->accessMode = kAccessIndex;
    t->currentIndex = uint8_t(slot);
    // Each trial starts without a range, and choiceActive is raised anew because a top-level or in
    // the previous trial lowers it.
    FreeKeyRangeBuffers(h);
    s.quality = 0;
    s.choiceActive = true;
    ProbeSelectionCode(code, kSelProbeMode);
    bool range = t->keyRangeLow || t->keyRangeHigh;
    // Strictly greater, so the lowest slot wins a tie. For "A = 1 and B > 2" an index on A and B
    // scores 5 and beats an index on A alone with 4.
    if (range && s.choiceActive && s.quality > bestQuality) {
      best = slot;
      bestQuality = s.quality;
    }
  }
  FreeKeyRangeBuffers(h);
  if (best >= 0) {
    // The trials have overwritten each other's ranges, so the winner is probed once more to build
    // the range the scan will use.
    t->accessMode = kAccessIndex;
    t->currentIndex = uint8_t(best);
    s.quality = 0;
    s.choiceActive = true;
    ProbeSelectionCode(code, kSelProbeMode);
    s.choiceActive = true;
  } else {
    t->currentIndex = savedIndex;
    t->accessMode = savedMode;
    s.choiceActive = false;
  }
}

void RestoreAccessAfterIndexChoice(uint8_t savedIndex, uint8_t savedMode) {
  SelectionState& s = S();
  // Does nothing when no index was chosen, so a range the caller had set before the scan survives
  // it.
  if (!s.choiceActive) return;
  int h = LanguageCtx().tables.primary;
  if (TZemTable* t = Relation(h)) {
    FreeKeyRangeBuffers(h);
    t->accessMode = savedMode;
    t->currentIndex = savedIndex;
  }
  s.choiceActive = false;
}

int16_t ScanRelationWithSelection(ShortStr& code, int& result) {
  int h = LanguageCtx().tables.primary;
  result = 0;
  if (!Relation(h)) return 6;
  PushRelationState(h);
  TRelationMask own = TRelationMask(1) << h;
  ResetStatistics(0, false, own);
  // No scan without the read lock: its steps would each ask for it again.
  if (!NetLockRead(h)) {
    PopRelationState(h);
    return kNetLockingError;
  }
  uint8_t savedIndex = 0, savedMode = 0;
  // Must come before the first record is fetched, because it decides the access order and the key
  // range that the loop follows. Its probes may also leave markers in the code, which the fast
  // compiler steps over.
  ChooseIndexForSelection(code, savedIndex, savedMode);
  TZemTable& t = *Relation(h);
  TFastSelection fast;
  bool decoded = CompileFastSelection(code, h, fast);
  bool end = false;
  int16_t error = 0;
  for (int32_t n = FirstRecordNo(h, true, end); !end; n = NextRecordNo(h, true, end)) {
    t.currentRecord = n;
    error = ReadCurrentRecord(h);
    if (error != 0) break;
    uint8_t state = 0;
    bool flag = false;
    // The buffer is checked for each record, since the fast tests read at fixed offsets up to the
    // record length.
    if (decoded && t.recordBuffer.size() >= size_t(t.recordLength))
      flag = FastSelectionHolds(fast, t.recordBuffer.data());
    else
      EvaluateSelectionCode(code, kSelRunMode, state, flag);
    if (flag) {
      // Stays 1 once one record has matched, even if a later read fails and its error is returned.
      result = 1;
      UpdateStatistics(own);
    }
  }
  // Undoes the steps above in reverse order, and is also reached after a read error, which only
  // leaves the loop.
  RestoreAccessAfterIndexChoice(savedIndex, savedMode);
  NetUnlockRead(h);
  PopRelationState(h);
  return error;
}

}  // namespace zem
