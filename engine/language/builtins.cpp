/*
 * Runs the built-in functions of the expression language. The evaluator calls RunGroup with a
 * group and a code; it looks up the function in kBuiltins, reads the arguments common to the
 * group, and then calls the function, which leaves its answer as the evaluation's result. Groups
 * 200, 201, 202 and 209 find their argument in that same result value, group 206 finds two texts
 * in gFirst and gSecond, and groups 204, 205 and 207 start with their arguments still unread. The
 * readers share the evaluation's error state, so a function can read its whole list and test
 * Failed once at the end.
 */
#include "engine/language/builtins.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "engine/base/bitarray.h"
#include "engine/base/datum.h"
#include "engine/base/dynstr.h"
#include "engine/base/uppercas.h"
#include "engine/language/builtinargs.h"
#include "engine/language/builtins_system.h"
#include "engine/language/builtins_tables.h"
#include "engine/language/cgi.h"
#include "engine/language/language_context.h"
#include "engine/language/tokenizer.h"
#include "engine/language/tokens.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"
#include "engine/storage/zemutils.h"

namespace zem {

namespace builtin {

// Arguments -------------------------------------------------------------------------

bool Failed() {
  // Only a positive code counts as a failure.
  return EvalError() > 0;
}

bool IsNumberLike(int32_t kind) {
  // Kinds from kValueHostObject upward all count, so a kind added above it is taken as a number as
  // well.
  return kind == kValueNumber || kind == kValueObject || kind >= kValueHostObject;
}

// One number argument behind '(' (first) or ',' (next); object handles count
// as numbers.
double NumberArgument(bool first) {
  uint8_t buf[kValueBufferSize] = {};
  if (!ExpectToken(first ? '(' : ',')) return 0;
  // Kind 0 is passed and the test follows below, so that object handles get through and not just
  // plain numbers.
  int32_t kind = ReadArgument(0, buf);
  if (Failed()) return 0;
  if (!IsNumberLike(kind)) {
    SetEvalErrorArg(44, KindMismatchText(kind, kValueNumber));
    return 0;
  }
  return ValueNumber(buf);
}

ShortStr TextArgument(bool first) {
  uint8_t buf[kValueBufferSize] = {};
  if (first)
    ReadFirstArgument(kValueText, buf);
  else
    ReadNextArgument(kValueText, buf);
  // A failed read leaves no text to rely on in the buffer, so the neutral empty text is answered
  // instead.
  if (Failed()) return ShortStr();
  return ValueText(buf);
}

bool OptionalFollows() {
  // The ',' is consumed by the test itself, so after true the caller has to read an argument next.
  return !Failed() && AcceptToken(',');
}

// The preset comes back when the argument is absent and also when reading it fails; callers that
// must tell the two apart ask Failed.
double OptionalNumber(double preset) {
  if (!OptionalFollows()) return preset;
  uint8_t buf[kValueBufferSize] = {};
  int32_t kind = ReadArgument(0, buf);
  if (Failed()) return preset;
  if (!IsNumberLike(kind)) {
    SetEvalErrorArg(44, KindMismatchText(kind, kValueNumber));
    return preset;
  }
  return ValueNumber(buf);
}

ShortStr OptionalText() {
  if (!OptionalFollows()) return ShortStr();
  uint8_t buf[kValueBufferSize] = {};
  ReadArgument(kValueText, buf);
  return Failed() ? ShortStr() : ValueText(buf);
}

void Close() {
  // Does nothing after an error, so functions may call it without testing first, and the first
  // error is not followed by one about a missing ')'.
  if (!Failed()) CloseArguments();
}

int32_t Int(double d) {
  // This rounds, so a function that wants the fraction cut off has to call std::trunc first, as
  // DigitStrFn does.
  return RealToLongSaturated(d);
}

// An array variable written by its name: the token, its number and its
// dimension count. Anything else is error 51.
int ArrayArgument(bool first) {
  if (!ExpectToken(first ? '(' : ',')) return 0;
  if (PeekToken() != tok::kArrayVar) {
    SetEvalErrorArg(51, ShortStr(" "));
    return 0;
  }
  ReadCodeByte();
  // The code stores 16 bits; the cast keeps numbers above 32767 positive, so the stored value -1
  // is variable 65535.
  int number = uint16_t(ReadCodeInt16());
  // The dimension count is not needed, but it must be read, or Close would meet it where it
  // expects ')'.
  ReadCodeByte();
  return Failed() ? 0 : number;
}

// A null record has two meanings: with token 0 no variable was written there, with another token
// the variable has no record or the reading failed. Callers therefore look at the token and at
// Failed, not just at the pointer.
TVariable* VariableArgument(bool first, uint8_t& token) {
  token = 0;
  if (!ExpectToken(first ? '(' : ',')) return nullptr;
  token = PeekToken();
  if (token != tok::kArrayVar && token != tok::kVariable) {
    SetEvalErrorArg(51, ShortStr(" "));
    return nullptr;
  }
  ReadCodeByte();
  int number = uint16_t(ReadCodeInt16());
  // Only an array variable carries a dimension count behind its number; reading one for a scalar
  // would swallow the next token.
  if (token == tok::kArrayVar) ReadCodeByte();
  return Failed() ? nullptr : VariableRecord(number);
}

bool BitsOfVariable(TVariable* v, uint8_t token, TBitArray& view, TBitArray*& bits) {
  bits = nullptr;
  if (!v || v->kind != kVarKindBits) return false;
  if (token == tok::kArrayVar) {
    // The view is laid over the variable's own storage without a copy, so an operation on bits
    // changes the variable. The caller's view must live as long as bits is used. Without storage
    // the view has length 0.
    view.bytes = v->storage;
    view.byteCount = v->storage ? v->descriptor.totalSize : 0;
    bits = &view;
  } else {
    bits = &v->bits;
  }
  return true;
}

// A bit array argument: a TBITS variable or a TBITS array variable. Null
// (after reading the token) for a variable of another kind.
bool BitArrayArgument(bool first, TBitArray& view, TBitArray*& bits) {
  bits = nullptr;
  uint8_t token = 0;
  TVariable* v = VariableArgument(first, token);
  // True means only that a variable was read; whether it holds bits is told by the pointer, which
  // stays null for other kinds.
  if (token == 0 || Failed()) return false;
  BitsOfVariable(v, token, view, bits);
  return true;
}

// Results -----------------------------------------------------------------------------

void Number(double d) {
  SetResultNumber(d);
}

void Text(const ShortStr& s) {
  SetResultText(s);
}

ShortStr Current() {
  // The argument and the answer share one place: the prelude stores the argument as the result, so
  // it has to be fetched before Number or Text overwrites it.
  return ValueText(ResultValue());
}

double CurrentNumber() {
  return ValueNumber(ResultValue());
}

// Group 206's two texts, read by the group's prelude.
ShortStr gFirst, gSecond;

}  // namespace builtin

namespace {

using namespace builtin;

void DomainError() {
  // Outside run mode no error is set and the 0 stored by the caller stands, because a check need
  // not have the values a real run will have.
  if (EvalMode() == kRunMode) SetEvalErrorArg(43, ShortStr(" "));
}

// The random generator: ours, seeded at engine start.
uint64_t NextRandom() {
  // One SplitMix64 step: the state moves on by an odd constant, so it passes through all 2^64
  // values before it repeats, and the shifts and multiplications then scatter the bits of the
  // answer. The state lives in the language context and is shared by every Random call.
  uint64_t& s = LanguageCtx().eval.randomState;
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Evenly spread from 0 to n - 1 (n > 0): draws above the last whole multiple
// of n are drawn again.
uint32_t RandomBelow(uint32_t n) {
  // The limit is a multiple of n, so below it each remainder occurs equally often. For n = 10,
  // UINT64_MAX % 10 is 5, and draws from UINT64_MAX - 5 upward are repeated; a plain remainder
  // would favour the small numbers slightly.
  uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  uint64_t r;
  do r = NextRandom();
  while (r >= limit);
  return uint32_t(r % n);
}

// Group 200: dates and times -------------------------------------------------------------

TPackedDate PackedArgument() {
  // The packed date holds the day in the low 5 bits, the month in the next 4 and the year above
  // them. The packed value 1036399, for example, is 2024 * 512 + 3 * 32 + 15, which the three
  // functions below take apart into 15, 3 and 2024.
  return DayNumberToPacked(Int(CurrentNumber()));
}

void DayFn() {
  Number(PackedArgument() & 31);
}
void MonthFn() {
  Number((PackedArgument() >> 5) & 15);
}
void YearFn() {
  Number(PackedArgument() >> 9);
}
void TimeStrFn() {
  double d = std::trunc(CurrentNumber());
  // Minutes since midnight, so 0 to 1439 are valid and the rest gives an empty text. The range is
  // tested before the cast, which would otherwise wrap a value such as 65536 to midnight.
  Text(d < 0 || d >= 1440 ? ShortStr() : MinutesToTimeText(uint16_t(d)));
}
void DateStrFn() {
  int32_t n = Int(CurrentNumber());
  // Day number 0 stands for no date and shows as an empty text.
  Text(n == 0 ? ShortStr() : PackedToDateText(DayNumberToPacked(n)));
}
void DayOfWeekFn() {
  Text(DayNameOfDayNumber(Int(CurrentNumber())));
}
void WeekFn() {
  Number(WeekOfYear(PackedArgument()));
}

// Group 201: one text -----------------------------------------------------------------------

void SoundexFn() {
  Text(PhoneticCode(Current()));
}
void UpperFn() {
  ShortStr s = Current();
  UpperStrGerman(s);
  Text(s);
}
void LowerFn() {
  ShortStr s = Current();
  LowerStrGerman(s);
  Text(s);
}
void LengthFn() {
  Number(Current().len());
}
void SwapFn() {
  ShortStr s = Current();
  // Only the first '^' divides the text: "a^b" becomes "b^a", and "a^b^c" becomes "b^c^a". A text
  // without one is answered unchanged.
  size_t caret = s.view().find('^');
  if (caret == std::string_view::npos) return Text(s);
  std::string swapped(s.view().substr(caret + 1));
  swapped += '^';
  swapped += s.view().substr(0, caret);
  Text(ShortStr(swapped));
}
void LTrimFn() {
  ShortStr s = Current();
  StrStripLeadingChar(s, ' ');
  Text(s);
}
void RTrimFn() {
  ShortStr s = Current();
  StrTrimRight(s);
  Text(s);
}
void AscFn() {
  ShortStr s = Current();
  // The cast keeps characters above 127 positive; an empty text answers 0.
  Number(s.len() ? uint8_t(s.data()[0]) : 0);
}
void TestLnFn() {
  ShortStr s = Current();
  StrTrim(s);
  // The line break is added only when something is left after trimming, so a blank text yields
  // nothing at all instead of an empty line.
  if (s.len()) s += std::string_view("\r\n");
  Text(s);
}
void OemToAnsiFn() {
  ShortStr s = Current();
  OemToAnsiStr(s);
  Text(s);
}
void AnsiToOemFn() {
  ShortStr s = Current();
  AnsiToOemStr(s);
  Text(s);
}

// Val and ValStr: the text as an expression of its own. Answers the inner kind
// (0 when nothing was evaluated) with its value in out.
int32_t EvaluateText(const ShortStr& text, uint8_t* out) {
  // Outside run mode the text is not even tokenized, since its content may be known only at run
  // time; kind 0 then makes Val answer 0 and ValStr an empty text.
  if (EvalMode() != kRunMode || text.len() == 0) return 0;
  // The tokenizer replaces the text by its token code in place, hence the copy.
  ShortStr code = text;
  TRelationMask mask = 0;
  int16_t err = TokenizeExpression(code, mask);
  if (err > 0) {
    SetEvalError(err);
    return 0;
  }
  uint16_t position = 1;
  int16_t status = 0;
  int32_t kind = 0;
  err = EvaluateExpressionCode(code, position, EvalMode(), status, kind, out);
  // The inner run reports its status and error through its own variables, so both are handed to
  // the evaluation in progress here; otherwise a failure inside the text would go unnoticed.
  JoinEvalStatus(status);
  if (err > 0) {
    SetEvalError(err);
    return 0;
  }
  return kind;
}

// The kind of the answer follows the inner expression: the text "1+2" gives the number 3, while an
// expression that yields a text gives that text. Where nothing was evaluated the answer is the
// number 0.
void ValFn() {
  uint8_t inner[kValueBufferSize] = {};
  int32_t kind = EvaluateText(Current(), inner);
  if (kind == kValueText)
    Text(ValueText(inner));
  else if (IsNumberLike(kind))
    Number(ValueNumber(inner));
  else
    Number(0);
}

// Unlike Val this answers a text in every case: a number is written out, and where nothing was
// evaluated the text is empty.
void ValStrFn() {
  uint8_t inner[kValueBufferSize] = {};
  int32_t kind = EvaluateText(Current(), inner);
  if (kind == kValueText) return Text(ValueText(inner));
  ShortStr s;
  if (IsNumberLike(kind)) FormatRealTrimmed(s, ValueNumber(inner));
  Text(s);
}

// Group 202: numbers --------------------------------------------------------------------------

void AbsFn() {
  Number(std::fabs(CurrentNumber()));
}
void FracFn() {
  double x = CurrentNumber();
  // The fraction keeps the sign of the number: -2.75 gives -0.75, matching Int, which gives -2.
  Number(x - std::trunc(x));
}
void IntFn() {
  Number(std::trunc(CurrentNumber()));
}
void RandomFn() {
  // Only the low 16 bits of the rounded argument count. An n of 0 answers 0 below without a draw,
  // which RandomBelow needs because it divides by n.
  uint16_t n = uint16_t(Int(CurrentNumber()));
  // Marked as in Today and Now, because the answer does not follow from the arguments alone.
  MarkUndetermined();
  Number(n == 0 ? 0 : RandomBelow(n));
}
// The processor reduces arguments below 2^63 only.
constexpr double kReducible = 9223372036854775808.0;
void SinFn() {
  double x = CurrentNumber();
  // From 2^63 on, in either direction, the answer is 0 without an error, unlike the domain errors
  // of Log, Exp and Sqrt.
  Number(std::fabs(x) >= kReducible ? 0 : std::sin(x));
}
void CosFn() {
  double x = CurrentNumber();
  Number(std::fabs(x) >= kReducible ? 0 : std::cos(x));
}
void LogFn() {
  double x = CurrentNumber();
  if (x <= 0) {
    // The 0 is stored before the error is raised so that a check, where DomainError does nothing,
    // still finds a number as the result.
    Number(0);
    return DomainError();
  }
  Number(std::log(x));
}
void ExpFn() {
  double x = CurrentNumber();
  // The limit holds on both sides: Exp(-71) is a domain error too, although its value would only
  // be close to 0.
  if (std::fabs(x) > 70) {
    Number(0);
    return DomainError();
  }
  Number(std::exp(x));
}
void SqrtFn() {
  double x = CurrentNumber();
  if (x < 0) {
    Number(0);
    return DomainError();
  }
  Number(std::sqrt(x));
}
void ChrFn() {
  // Only the low 8 bits count, so 321 gives the same character as 65, "A".
  SetResultChar(char(uint8_t(Int(CurrentNumber()))));
}
void DigitStrFn() {
  // Cut off before the conversion because Int rounds: 2.7 is spelled as 2, not as 3.
  double t = std::trunc(CurrentNumber());
  Text(SpellDigitsGerman(Int(t)));
}
void ArctanFn() {
  Number(std::atan(CurrentNumber()));
}

// Group 206: two texts -------------------------------------------------------------------------

void PosFn() {
  // An empty text is found nowhere; without this line find would match it at the start and the
  // answer would be 1. Positions count from 1, so "b" in "abc" gives 2.
  if (gFirst.len() == 0) return Number(0);
  size_t at = gSecond.view().find(gFirst.view());
  Number(at == std::string_view::npos ? 0 : double(at + 1));
}
void ScanFn() {
  int count = 0;
  // Each search starts one character behind the last hit, so overlapping hits count: "aa" occurs
  // twice in "aaa". An empty search text would match at every position and is left out.
  if (gFirst.len()) {
    for (size_t at = gSecond.view().find(gFirst.view()); at != std::string_view::npos;
         at = gSecond.view().find(gFirst.view(), at + 1))
      ++count;
  }
  Number(count);
}
void StrCompFn() {
  Number(StringSimilarity(gFirst, gSecond));
}
void StrAddFn() {
  ShortStr sum, b = gSecond;
  AddDecimalStrings(gFirst, b, sum);
  Text(sum);
}
void SubPathFn() {
  // The second text is removed only when the first begins with exactly it, upper and lower case
  // counting as different. "data/x.txt" less "data/" leaves "x.txt", of which at most 127
  // characters are kept; without a match the first text comes back whole.
  if (gSecond.len() && gFirst.view().substr(0, size_t(gSecond.len())) == gSecond.view())
    return Text(ShortStr(gFirst.view().substr(size_t(gSecond.len()), 127)));
  Text(gFirst);
}

// Group 207: each function reads its own arguments ------------------------------------------

void HighFn() {
  double n = NumberArgument(true);
  int number = ArrayArgument(false);
  Close();
  // After a failure the array number is the neutral 0, which must not be looked up as if it had
  // been written.
  if (Failed()) return;
  Number(ArrayBound(number, Int(n)));
}

void TestBitFn() {
  int32_t x = Int(NumberArgument(true));
  int32_t n = Int(OptionalNumber(x));
  Close();
  // The shift is done on unsigned values and the bit number is reduced to 0 to 31, so negative
  // numbers are defined too. For x = 6, bit 1 gives 1 and bit 0 gives 0; bit 33 is bit 1 again.
  Number((uint32_t(x) >> (uint32_t(n) & 31)) & 1);
}

void RoundFn() {
  double x = NumberArgument(true);
  // Without a second argument the number is rounded to one decimal, not to a whole number; a
  // negative count is treated as 0 below.
  int32_t n = Int(OptionalNumber(1));
  Close();
  if (n < 0) n = 0;
  RoundRealText(x, n);
  Number(x);
}

void TodayFn() {
  MarkUndetermined();
  Number(PackedToDayNumber(TodayPacked()));
}

void NowFn() {
  MarkUndetermined();
  Number(CurrentTimeMinutes());
}

void InArrayFn() {
  int32_t x = Int(NumberArgument(true));
  int number = ArrayArgument(false);
  Close();
  if (Failed()) return;
  TVariable* v = VariableRecord(number);
  bool found = false;
  // Texts and bits are not stored as 8-byte numbers, so arrays of these kinds are never searched
  // and answer 0.
  if (v && v->storage && v->kind != kVarKindString && v->kind != kVarKindBits) {
    // Both the element count and the size of the storage bound the loop, so no read goes beyond
    // the storage.
    for (int32_t k = 0; k < v->elementCount && (k + 1) * 8 <= v->descriptor.totalSize; ++k) {
      double d;
      std::memcpy(&d, v->storage + k * 8, 8);
      int32_t e = Int(d);
      // The comparison comes before the test for 0, so a search for 0 finds the element that ends
      // the list. In 3, 7, 0, 9 the numbers 3, 7 and 0 are found but 9 is not. Elements are
      // rounded like x, so 2.6 matches 3.
      if (e == x) {
        found = true;
        break;
      }
      if (e == 0) break;
    }
  }
  Number(found ? 1 : 0);
}

void ClrArrayFn() {
  int number = ArrayArgument(true);
  Close();
  // Clearing is an effect, so a check stops here after its arguments have been read.
  if (Failed() || EvalMode() != kRunMode) return;
  ClearVariable(number);
}

// The shared body of the three bit functions: the first array is changed in place, the second is
// only read, and the answer is the number of bits then set in the first. The views are locals here
// because a and b may point to them until the count is done.
void BitOperation(void (*op)(TBitArray&, const TBitArray&)) {
  TBitArray viewA, viewB;
  TBitArray *a = nullptr, *b = nullptr;
  BitArrayArgument(true, viewA, a);
  if (!Failed()) BitArrayArgument(false, viewB, b);
  Close();
  if (Failed()) return;
  // A variable that holds no bits is answered with the number -52, not raised as an error, so the
  // expression goes on.
  if (!a || !b) return Number(-52);
  op(*a, *b);
  Number(BitArrayCount(*a));
}
void BitAndFn() {
  BitOperation(BitArrayAnd);
}
void BitAndNotFn() {
  BitOperation(BitArrayAndNot);
}
void BitOrFn() {
  BitOperation(BitArrayOr);
}

void NTimesFn() {
  ShortStr t = TextArgument(true);
  int32_t n = Int(NumberArgument(false));
  Close();
  ShortStr out;
  // The loop also ends when the text is empty or the result is full, so a huge n costs no idle
  // rounds. An n of 0 or less gives an empty text.
  for (int32_t k = 0; k < n && t.len() && out.len() < ShortStr::kMax; ++k) out += t.view();
  Text(out);
}

void ExchangeFn() {
  ShortStr t = TextArgument(true);
  ShortStr from = TextArgument(false);
  ShortStr to = TextArgument(false);
  Close();
  StrReplaceAll(t, from, to);
  Text(t);
}

void LeftStrFn() {
  ShortStr t = TextArgument(true);
  int32_t n = Int(NumberArgument(false));
  Close();
  // A negative count is raised to 0, since as a size_t it would become huge and return the whole
  // text. A count beyond the length returns the whole text.
  Text(ShortStr(t.view().substr(0, size_t(std::max(n, 0)))));
}

void RightStrFn() {
  ShortStr t = TextArgument(true);
  int32_t n = Int(NumberArgument(false));
  Close();
  // For "abcdef" and 2 the part starts at 6 - 2 = 4 and gives "ef". A count of at least the length
  // leaves the text whole, and a negative one counts as 0 and gives an empty text.
  if (n < t.len()) t = ShortStr(t.view().substr(size_t(t.len() - std::max(n, 0))));
  Text(t);
}

void FillStrFn() {
  ShortStr t = TextArgument(true);
  ShortStr f = OptionalText();
  int32_t w = Int(OptionalNumber(0));
  Close();
  // Without a fill text the text stays as it is, whatever the width.
  if (f.len()) {
    // The clamp also lets the loop below end, because the text can never grow beyond kMax. "ab"
    // filled with "xyz" to 7 grows to "abxyzxyz" and is cut to "abxyzxy"; a text longer than the
    // width is cut as well, so a missing width of 0 leaves nothing.
    w = std::clamp(w, 0, int32_t(ShortStr::kMax));
    while (t.len() < w) t += f.view();
    t = ShortStr(t.view().substr(0, size_t(w)));
  }
  Text(t);
}

void ToHtmlFn() {
  ShortStr t = TextArgument(true);
  ShortStr keep = OptionalText();
  Close();
  ShortStr out;
  for (char c : t.view()) {
    // Characters listed in the second argument are copied as they are, so a caller can let "<" and
    // ">" of its own markup pass while the rest is converted.
    if (keep.view().find(c) != std::string_view::npos)
      out += std::string_view(&c, 1);
    else
      out += CharToHtmlEntity(uint8_t(c)).view();
  }
  Text(out);
}

// Group 209: formatting switches of job texts -------------------------------------------

void BoldFn() {
  // Although the argument is a number, the answer is a one-character text that can be joined into
  // the job text: it switches on for any nonzero value and off for 0.
  SetResultChar(CurrentNumber() != 0 ? 6 : 7);
}
void ItalicFn() {
  SetResultChar(CurrentNumber() != 0 ? 11 : 12);
}

// The table of functions -------------------------------------------------------------------

struct TBuiltin {
  // A code is unique only within its group; the same code in another group is a different
  // function.
  uint8_t group, code;
  TCodeFunction run;
};

// The group of a row also decides how the function gets its arguments, since RunGroup reads them
// by group first; a function moved to another group has to be changed accordingly. A row is
// reached only if InitBuiltinsUnit installs its group.
constexpr TBuiltin kBuiltins[] = {{200, 1, DayFn},
                                  {200, 2, MonthFn},
                                  {200, 3, YearFn},
                                  {200, 4, TimeStrFn},
                                  {200, 5, DateStrFn},
                                  {200, 6, DayOfWeekFn},
                                  {200, 7, WeekFn},
                                  {201, 1, SoundexFn},
                                  {201, 3, UpperFn},
                                  {201, 5, LengthFn},
                                  {201, 6, SwapFn},
                                  {201, 7, LTrimFn},
                                  {201, 8, RTrimFn},
                                  {201, 9, AscFn},
                                  {201, 22, ValFn},
                                  {201, 23, ValStrFn},
                                  {201, 26, OemToAnsiFn},
                                  {201, 27, AnsiToOemFn},
                                  {201, 37, TestLnFn},
                                  {201, 46, LowerFn},
                                  {202, 1, AbsFn},
                                  {202, 2, FracFn},
                                  {202, 3, IntFn},
                                  {202, 4, RandomFn},
                                  {202, 5, SinFn},
                                  {202, 6, CosFn},
                                  {202, 7, LogFn},
                                  {202, 8, ExpFn},
                                  {202, 9, SqrtFn},
                                  {202, 10, ChrFn},
                                  {202, 11, DigitStrFn},
                                  {202, 27, ArctanFn},
                                  {206, 1, PosFn},
                                  {206, 2, ScanFn},
                                  {206, 6, StrCompFn},
                                  {206, 9, StrAddFn},
                                  {206, 10, SubPathFn},
                                  {207, 1, HighFn},
                                  {207, 10, TestBitFn},
                                  {207, 22, RoundFn},
                                  {207, 27, NTimesFn},
                                  {207, 28, ExchangeFn},
                                  {207, 33, TodayFn},
                                  {207, 34, NowFn},
                                  {207, 35, LeftStrFn},
                                  {207, 36, RightStrFn},
                                  {207, 46, InArrayFn},
                                  {207, 49, ClrArrayFn},
                                  {207, 68, BitAndFn},
                                  {207, 70, BitAndNotFn},
                                  {207, 71, BitOrFn},
                                  {207, 73, FillStrFn},
                                  {207, 75, ToHtmlFn},
                                  {209, 1, BoldFn},
                                  {209, 2, ItalicFn},
                                  // Memos, blobs and the RAM text (builtins_memo.cpp).
                                  {202, 24, DelMemoFn},
                                  {207, 3, ReadMemoFn},
                                  {207, 5, CopyMemoFn},
                                  {207, 37, PlaySoundFn},
                                  {207, 38, LinkBlobFn},
                                  {207, 57, MemoStrFn},
                                  {207, 59, Memo2HtmlFn},
                                  {207, 61, Text2ClipFn},
                                  {207, 62, Clip2TextFn},
                                  {207, 63, MemoLenFn},
                                  {207, 66, EmbedBlobFn},
                                  {207, 67, BlobSizeFn},
                                  {207, 74, SubstFn},
                                  {207, 80, GetLinkedFileFn},
                                  {207, 81, DbfToDatFn},
                                  // Files, devices, programs and system (builtins_system.cpp).
                                  {201, 4, DelFileFn},
                                  {201, 11, GetEnvFn},
                                  {201, 15, IsFileFn},
                                  {201, 17, MakeDirFn},
                                  {201, 18, ChDirFn},
                                  {201, 19, RemDirFn},
                                  {201, 21, SetParaFn},
                                  {201, 24, CompileFn},
                                  {201, 25, GetParaFn},
                                  {201, 30, TestKeysFn},
                                  {201, 35, InitFontFn},
                                  {201, 38, GetSizeFn},
                                  {201, 40, CgiGetParamFn},
                                  {201, 41, CgiWriteFn},
                                  {201, 42, CgiWriteLnFn},
                                  {201, 44, CgiWriteHtmFn},
                                  {202, 15, DiskFreeFn},
                                  {202, 17, GetDirFn},
                                  {202, 21, PauseFn},
                                  {202, 22, GetDriveFn},
                                  {202, 23, DirtyChkFn},
                                  {202, 25, ParamStrFn},
                                  {204, 1, ResetFn},
                                  {204, 2, RewriteFn},
                                  {204, 3, WriteFn},
                                  {204, 4, WritelnFn},
                                  {204, 5, ReadFn},
                                  {204, 6, ReadLnFn},
                                  {204, 7, EoTFn},
                                  {204, 8, CloseFn},
                                  {204, 9, TAppendFn},
                                  {205, 1, CommModeFn},
                                  {205, 2, CommOpenFn},
                                  {205, 3, CommCloseFn},
                                  {205, 4, CommReadFn},
                                  {205, 5, CommWriteFn},
                                  {205, 6, CommInFn},
                                  {205, 7, CommOutFn},
                                  {205, 8, CommStateFn},
                                  {206, 5, RenameFn},
                                  {206, 8, FirstDirFn},
                                  {206, 11, CopyFileFn},
                                  {207, 2, NoteFn},
                                  {207, 9, FileNoFn},
                                  {207, 14, MaxFileFn},
                                  {207, 16, NextDirFn},
                                  {207, 17, StrSortFn},
                                  {207, 20, NoFunctionFn},
                                  {207, 23, FlushFn},
                                  {207, 25, UserNoFn},
                                  {207, 26, CalcFn},
                                  {207, 29, GotoXYFn},
                                  {207, 30, NoFunctionFn},
                                  {207, 31, HaltFn},
                                  {207, 39, WhereXFn},
                                  {207, 40, WhereYFn},
                                  {207, 50, NetIdFn},
                                  {207, 51, ExecProgFn},
                                  {207, 52, PrivDirFn},
                                  {207, 53, OpenDbFn},
                                  {207, 54, CloseDbFn},
                                  {207, 55, NoFunctionFn},
                                  {207, 56, NHandlesFn},
                                  {207, 64, BaseDirFn},
// Tables, records, indexes, marks and linked records (builtins_tables.cpp).
#define ZEM_TABLE_ROW(group, code, name) {group, code, tablefn::name},
                                  ZEM_TABLE_BUILTINS(ZEM_TABLE_ROW)
#undef ZEM_TABLE_ROW
};

// The built-ins that read nothing but their arguments: no relation, record
// position, variable, clock, counter, station or setting they could change,
// and no effect. Code made only of them, constants and the fields of one
// record may run on that record alone. Group 0 holds the special built-ins
// by their token byte. Val and ValStr stay out (their text may name
// anything), as do Random (the generator), Today and Now (the clock), GetEnv
// and everything that reads variables, tables, memos, files or devices.
struct TPureBuiltin {
  uint8_t group, code;
};

// A function left out here is merely treated as not pure, while one listed wrongly would be run on
// a lone record without what it depends on. When a listed function starts to read shared state,
// its entry has to go.
constexpr TPureBuiltin kPureBuiltins[] = {
    {0, tok::kChoice}, {200, 1},  {200, 2},  {200, 3},  {200, 4},  {200, 5},
    {200, 6},          {200, 7},  // dates
    {201, 1},          {201, 3},  {201, 5},  {201, 6},  {201, 7},  {201, 8},
    {201, 9},  // one text
    {201, 26},         {201, 27}, {201, 37}, {201, 46}, {202, 1},  {202, 2},
    {202, 3},          {202, 5},  {202, 6},  {202, 7},  {202, 8},  // numbers
    {202, 9},          {202, 10}, {202, 11}, {202, 27}, {206, 1},  {206, 2},
    {206, 6},          {206, 9},  {206, 10},  // two texts
    {207, 10},         {207, 22}, {207, 27}, {207, 28}, {207, 35}, {207, 36},
    {207, 73},                               // own arguments
    {207, 75},         {209, 1},  {209, 2},  // job text switches
};

// Row 0 for group 0, rows 1 to 10 for groups 200 to 209.
constexpr auto kPureLookup = [] {
  // Group 200 goes to row 1 and group 209 to row 10. The table is computed at compile time, so an
  // entry with a group that fits no row stops the build instead of writing outside the array.
  std::array<std::array<bool, 256>, 11> rows{};
  for (const TPureBuiltin& b : kPureBuiltins) rows[b.group ? b.group - 199 : 0][b.code] = true;
  return rows;
}();

TCodeFunction Find(uint8_t group, uint8_t code) {
  // A plain search from the top: if a group and code occurred twice, the first row would win.
  for (const TBuiltin& b : kBuiltins)
    if (b.group == group && b.code == code) return b.run;
  return nullptr;
}

void RunGroup(uint8_t group, uint8_t code) {
  TCodeFunction run = Find(group, code);
  // Looked up before any argument is read, so an unknown function is reported with its group and
  // code and not with an error about its arguments.
  if (!run) {
    SetEvalErrorArg(
        52, ShortStr("Funktionsgruppe " + std::to_string(group) + "/" + std::to_string(code)));
    return;
  }
  switch (group) {
    case 200:
    case 202:
    case 209: {
      double x = NumberArgument(true);
      Close();
      // The function must not run on the neutral 0 that a failed reader answers, or it could act
      // on an argument nobody wrote.
      if (Failed()) return;
      // Stored as the result, which is where CurrentNumber looks for the argument; the texts of
      // group 201 go the same way to Current.
      Number(x);
      break;
    }
    case 201: {
      ShortStr t = TextArgument(true);
      Close();
      if (Failed()) return;
      Text(t);
      break;
    }
    case 203:
      // Table functions need their relation first; when it cannot be read, the function is not
      // called.
      if (!ReadTableGroupRelation()) return;
      break;
    case 206: {
      gFirst = TextArgument(true);
      gSecond = TextArgument(false);
      Close();
      if (Failed()) return;
      break;
    }
    default:
      // Groups 204, 205 and 207 get no prelude: their functions begin at the '(' and must read up
      // to the ')' themselves.
      break;
  }
  run();
}

}  // namespace

bool IsPureBuiltin(uint8_t group, uint8_t code) {
  // Other groups have no row in the table, so this test has to come before the index is formed.
  // The code needs none, as a row has 256 places for its 8 bits.
  if (group != 0 && (group < 200 || group > 209)) return false;
  return kPureLookup[group ? group - 199 : 0][code];
}

void InitBuiltinsUnit(LanguageContext& c) {
  // Group 208 is not among those installed here, although IsPureBuiltin accepts its number and
  // answers false for it.
  for (uint8_t g : {200, 201, 202, 203, 204, 205, 206, 207, 209}) c.eval.procs.groups[g] = RunGroup;
  InitTableBuiltins(c);
  std::random_device device;
  // Two draws fill the upper and lower half of the 64-bit state. The clock is mixed in so that
  // engine starts still differ where the random device repeats its sequence.
  c.eval.randomState = (uint64_t(device()) << 32) ^ device() ^
                       uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace zem
