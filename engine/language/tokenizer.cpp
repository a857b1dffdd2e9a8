/*
 * Turns expression text into a compact byte code in one left-to-right pass, resolving names on the
 * way and collecting a mask of the relations the code touches. A Tokenizer loops over its slice of
 * the text, writes token bytes and their operands to an output string, and starts further
 * Tokenizers on the same text for arguments whose code is stored as one block. TokenizeCore does
 * the bare pass, and TokenizeText wraps it and fills the expression error record. The current
 * relation, the link tree mask and the index flag come from the language context, so callers that
 * need another relation set it there first and restore it afterwards. InitTokenizerUnit resets
 * that state and hooks the unit into the variable, index and link tree layers.
 */
#include "engine/language/tokenizer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/base/common.h"
#include "engine/base/datum.h"
#include "engine/base/dynstr.h"
#include "engine/base/uppercas.h"
#include "engine/language/extcalls.h"
#include "engine/language/hostcmds.h"
#include "engine/language/hostprocs.h"
#include "engine/language/language_context.h"
#include "engine/language/regfuncs.h"
#include "engine/language/tokens.h"
#include "engine/language/zemnames.h"
#include "engine/language/zemvars.h"
#include "engine/storage/relopen.h"

namespace zem {

namespace {

TokenizerState& St() {
  return LanguageCtx().tokenizer;
}

// Relation h owns bit h, so relation 3 gives 8 and bit 0 belongs to no relation. A handle out of
// range gives 0, which lets callers OR the result in unchecked.
TRelationMask Bit(int h) {
  return h >= 1 && h <= kMaxRelations ? TRelationMask(1) << h : 0;
}

// The name of relation h as expressions write it: its file name without
// extension.
ShortStr RelationBaseName(int h) {
  TZemTable* t = Relation(h);
  if (!t) return ShortStr();
  std::string_view name = t->fileName.view();
  // Searching from the right cuts the last extension alone: "a.b.dat" becomes "a.b".
  size_t dot = name.rfind('.');
  return ShortStr(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// The lowest handle wins when two open relations share a base name. Gaps in the handle range are
// skipped, and 0 means not found.
int FindRelationByName(const ShortStr& name) {
  for (int h = 1; h <= OpenRelationCount(); ++h)
    if (Relation(h) && CompareStrGerman(RelationBaseName(h), name) == 0) return h;
  return 0;
}

int FieldOf(int h, const ShortStr& name) {
  TZemTable* t = Relation(h);
  if (!t || name.empty()) return 0;
  int n = FindFieldByName(h, name);
  // A lookup result outside the field list counts as not found, so callers can use the return
  // value as a truth value and as an index from 1.
  return n >= 1 && n <= int(t->fields.size()) ? n : 0;
}

bool IsStatisticsVariable(int number) {
  return number > 0 && (VariableFlags(number) & kVarFlagStatistics) != 0;
}

// The 64-bit mask is kept as two 32-bit halves, low in extraA and high in extraB. The casts
// through uint32_t stop a negative low half from filling the upper bits by sign extension.
TRelationMask VariableMask(int number) {
  TVariable* v = VariableRecord(number);
  if (!v) return 0;
  return TRelationMask(uint32_t(v->extraA)) | (TRelationMask(uint32_t(v->extraB)) << 32);
}

// The positions of the top-level ',' of an argument list and of its end, as
// Choice stores them (counted from 1 with one byte in front of the code).
std::string ChoicePositions(const ShortStr& args) {
  std::string q;
  int depth = 0;
  uint8_t previous = 0;
  for (int p = 1; p <= args.len();) {
    uint8_t b = args.at(p);
    // A bracket right after the in token carries its content as a string operand and has no ']'
    // token, see Bracket(). Counting it would leave the depth one too high and hide later commas.
    bool nested = b == tok::kBracket && previous == tok::kIn;
    if (b == '(' || (b == '[' && !nested))
      ++depth;
    else if (b == ')' || b == ']')
      --depth;
    else if (b == ',' && depth == 0)
      q.push_back(char(p + 1));
    // Going token by token keeps operand bytes that happen to equal ',' or a bracket from being
    // taken for one. With a comma at 3 in five bytes of code the result is 4 and 6.
    p += TokenSize(args, p, previous);
    previous = b;
  }
  q.push_back(char(args.len() + 1));
  return q;
}

// One pass over the positions from (inclusive) to to (exclusive) of src, counted from 1. The
// source is held by reference and must outlive the object. Run() leaves its results in the public
// members.
class Tokenizer {
 public:
  Tokenizer(const ShortStr& src, int from, int to, int relation)
      : pos(from), src_(src), end_(to), relation_(relation) {}

  int16_t Run();

  std::string out;
  TRelationMask mask = 0;
  // The next unread position while running; after a failure, the position of the fault.
  int pos;
  int16_t error = 0;
  // Set for the outermost pass alone. Nested passes leave it null, so a nested block is mapped as
  // a whole to the token that contains it.
  TCodeSourceMap* map = nullptr;

 private:
  // Reads outside the slice give 0, so looking one character ahead needs no bounds check, and a
  // nested pass cannot see past the end of its argument.
  uint8_t At(int p) const { return p >= 1 && p < end_ && p <= src_.len() ? src_.at(p) : 0; }
  uint8_t Up(int p) const { return UpperCharGerman(At(p)); }
  bool AtEnd() const { return pos >= end_; }
  void SkipWhite() {
    while (!AtEnd() && (At(pos) == ' ' || At(pos) == '\t' || At(pos) == '\r' || At(pos) == '\n'))
      ++pos;
  }

  // Keeps the first error and its position; later calls change nothing. It returns false so that a
  // caller can fail and leave in one statement.
  bool Fail(int16_t code, int at, std::string_view argument = " ") {
    if (!error) {
      error = code;
      pos = at;
      SetErrorArgument(argument.empty() ? std::string_view(" ") : argument);
    }
    return false;
  }

  // Token output.
  void Begin(uint8_t b) {
    // Begin() alone moves last_, so it holds the last token byte and not an operand byte. The
    // tests for a preceding in token or arithmetic sign depend on that.
    previous_ = last_;
    last_ = b;
    out.push_back(char(b));
  }
  // Values below 256 take one operand byte, larger ones two: 300 becomes a word. Callers keep n
  // within 65535, and readers must take the word as unsigned, since 40000 is stored as a negative
  // int16_t.
  void Small(uint32_t n) {
    if (n < 256) {
      Begin(tok::kByte);
      Put8(out, uint8_t(n));
    } else {
      Begin(tok::kWord);
      Put16(out, int16_t(uint16_t(n)));
    }
  }
  void Number(double v) {
    // Whole numbers from 1 to 65535 get the short form. Zero, fractions and larger values are
    // written as reals.
    if (v >= 1 && v <= 65535 && v == std::floor(v)) {
      Small(uint32_t(v));
    } else {
      Begin(tok::kReal);
      PutReal(out, v);
    }
  }
  // Forgets the enumeration field and object class of the operand before. Code that sets either
  // one must do so after this call, or the new value is lost.
  void Operand() { enumRelation_ = 0, objectClass_ = -1; }

  bool Step();
  bool Width(uint8_t token);
  bool NumberLiteral();
  bool TextLiteral();
  bool Parenthesis();
  bool Close(uint8_t c);
  bool Brace();
  bool Bracket();
  bool Dollar();
  bool FieldByNumber(const ShortStr& name);
  bool Font();
  bool Dot();
  bool Name();
  bool Callable(const ShortStr& name, const ShortStr& full, int nameEnd, int firstDot);
  bool Special(uint8_t code, int start);
  // The name lookups return false with error still 0 when the name is not theirs, and the caller
  // tries the next kind. False with error set ends the search.
  bool Field(const ShortStr& name, int start);
  bool Member(int32_t cls, const ShortStr& name);
  bool HostCommand(const ShortStr& name);
  bool StarFunction(const ShortStr& name);
  bool RelationName(const ShortStr& name);
  bool Variable(const ShortStr& name);
  bool EnumerationValue(const ShortStr& name);
  // The parenthesised argument behind the name, tokenized on its own.
  bool Argument(int start, const char* what, ShortStr& code, TRelationMask& nestedMask,
                int* innerFrom = nullptr, int* innerTo = nullptr);
  bool Nested(int from, int to, ShortStr& code, TRelationMask& nestedMask);
  // after: the position behind the bracket or quote that closes the one at
  // open, within this text; error 56 naming the missing closer otherwise.
  bool Matching(int open, int& after) {
    after = open;
    // end_ is exclusive and positions start at 1, so end_ - 1 characters belong to this text. The
    // cut keeps a closer further on from being matched.
    ShortStr bounded(src_.view().substr(0, size_t(std::min(end_ - 1, src_.len()))));
    if (SkipBracketedTerm(bounded, after) == 0) return true;
    // The error is set directly because Fail() would overwrite the error argument that names the
    // missing closer.
    pos = open;
    error = 56;
    return false;
  }
  ShortStr ScanName(bool dots);

  const ShortStr& src_;
  int end_;
  int relation_;
  uint8_t last_ = 0;
  uint8_t previous_ = 0;
  int depth_ = 0;
  // The relation to go back to when the round parenthesis at this depth closes.
  struct Scope {
    int depth;
    int relation;
  };
  std::vector<Scope> scopes_;
  // Depth of the outermost parenthesis opened right after an in token, or 0 outside such a list.
  int inListDepth_ = 0;
  // The enumeration field named last, so that a following name can be read as one of its values;
  // relation 0 means none.
  int enumRelation_ = 0, enumField_ = 0;
  // Class of the object or member named last, in which the next '.' looks up its member; negative
  // means none.
  int32_t objectClass_ = -1;
};

// Name characters as the engine scans them; a '.' joins parts of a dotted
// name only between name characters (".." starts a comment).
ShortStr Tokenizer::ScanName(bool dots) {
  ShortStr name;
  uint8_t extra = uint8_t(LanguageCtx().common.extraNameChar);
  while (!AtEnd()) {
    uint8_t c = At(pos);
    bool nameChar = IsFileNameChar(c) || c == extra;
    if (!nameChar) {
      // The name must have begun and a name character must follow the dot. "a..b" therefore yields
      // "a" and leaves ".." to Step() as a comment.
      if (!(dots && c == '.' && !name.empty() && At(pos + 1) != '.' &&
            (IsFileNameChar(At(pos + 1)) || At(pos + 1) == extra)))
        break;
    }
    if (name.len() >= ShortStr::kMax) break;
    name += char(c);
    ++pos;
  }
  return name;
}

int16_t Tokenizer::Run() {
  while (!error) {
    SkipWhite();
    if (AtEnd()) break;
    // Noted before the token is written, so the entry pairs the offset of its first byte with the
    // place it came from.
    if (map) map->starts.emplace_back(int(out.size()), pos);
    if (!Step()) break;
    // The limit is checked after a token is complete, so out can run past it by that token.
    // Callers cut the result to the string size.
    if (!error && int(out.size()) >= tok::kMaxCode) Fail(60, pos);
  }
  return error;
}

// Consumes one token, picked by its first character. Two-character forms are tested before their
// first character alone: ":=" would otherwise be read as a width.
bool Tokenizer::Step() {
  int start = pos;
  uint8_t c = Up(pos);
  uint8_t n = Up(pos + 1);
  if (c == ':' && n == '=') {
    pos += 2;
    Begin(tok::kAssign);
    return true;
  }
  if (c == ':') return Width(58);
  // L and R are width marks only when a blank and then a digit follow, as in "L 20". Otherwise the
  // letter is the start of an ordinary name.
  if ((c == 'L' || c == 'R') && n == ' ') {
    int save = pos;
    pos += 1;
    SkipWhite();
    if (IsDigit(At(pos))) {
      // Width() expects the position just behind the letter and skips the blanks itself.
      pos = save + 1;
      return Width(c == 'L' ? 89 : 90);
    }
    pos = save;
    return Name();
  }
  if (c == '.' && n == '.') {
    pos = end_;  // the rest is a comment
    return true;
  }
  switch (c) {
    case '!':
    case '*':
    case '+':
    case ',':
    case '-':
    case '/':
    case ';':
    case '\\':
    case '_':
    case '}':
    case '~':
      ++pos;
      Begin(c);
      if (c == '}') Operand();
      return true;
    case ')':
    case ']':
      ++pos;
      return Close(c);
    case '&':
      ++pos;
      // 44 is the character code of ',', so '&' and ',' give the same token.
      Begin(44);
      return true;
    case '#':
      ++pos;
      Begin(tok::kNotEqual);
      return true;
    case '|':
      ++pos;
      Begin(tok::kContains);
      return true;
    case '=':
      ++pos;
      Begin(tok::kEqual);
      return true;
    case '<':
      // "<>", "><" and '#' all end up as the same token, and two spellings of one comparison give
      // equal code.
      pos += (n == '=' || n == '>') ? 2 : 1;
      Begin(n == '=' ? tok::kLessEqual : n == '>' ? tok::kNotEqual : tok::kLess);
      return true;
    case '>':
      pos += (n == '=' || n == '<') ? 2 : 1;
      Begin(n == '=' ? tok::kGreaterEqual : n == '<' ? tok::kNotEqual : tok::kGreater);
      return true;
    case '?':
      if (n == '?') {
        pos += 2;
        Begin(tok::kLike);
        return Special(tok::kSel, start);
      }
      ++pos;
      Begin(tok::kLike);
      return true;
    case '(':
      return Parenthesis();
    case '"':
    case '\'':
      return TextLiteral();
    case '{':
      return Brace();
    case '[':
      return Bracket();
    case '$':
      return Dollar();
    case '@':
      return Font();
    case '.':
      return Dot();
    case '^':
      // A control character written as a letter: 'M' is 77, and 77 & 31 gives 13, a carriage
      // return. It is stored as a text of length 1.
      if (IsNameLetter(At(pos + 1))) {
        Begin(tok::kText);
        Put8(out, 1);
        Put8(out, uint8_t(At(pos + 1) & 31));
        pos += 2;
        Operand();
        return true;
      }
      return Fail(45, pos);
    default:
      break;
  }
  if (IsDigit(c)) return NumberLiteral();
  if (IsNameLetter(c)) return Name();
  return Fail(45, pos);
}

// ':' (58), "L n" (89) or "R n" (90) with pos behind the ':' or the letter.
bool Tokenizer::Width(uint8_t token) {
  // For ':' the position still stands on the colon and is moved here; for L and R the letter has
  // already been consumed.
  if (token == 58) ++pos;
  SkipWhite();
  Begin(token);
  // Without digits only the mark itself is written, and the width may come from what follows, such
  // as a variable, which ReadWidthSuffix() evaluates.
  if (!IsDigit(At(pos))) return true;
  uint32_t value = 0;
  while (!AtEnd() && IsDigit(At(pos))) {
    // Clamping at each digit keeps the next multiplication within 32 bits, however many digits are
    // given.
    value = std::min<uint32_t>(value * 10 + uint32_t(At(pos) - '0'), 65535);
    ++pos;
  }
  Small(value);
  int save = pos;
  SkipWhite();
  uint8_t c = Up(pos);
  // F counts as a suffix only when it stands alone, so a name beginning with F after the width
  // stays a name. Likewise a '.' followed by another one is left as a comment.
  if (c == 'F' && !IsFileNameChar(At(pos + 1))) {
    ++pos;
    Begin(70);
  } else if (c == '.' && At(pos + 1) != '.') {
    ++pos;
    Begin(46);
  } else if (c == '_') {
    ++pos;
    Begin(95);
  } else {
    pos = save;
  }
  return true;
}

// Scans numbers, times and dates alike and decides afterwards: a colon makes a time, two dots a
// date, and at most one dot a plain number.
bool Tokenizer::NumberLiteral() {
  int start = pos;
  std::string text;
  int dots = 0;
  bool colon = false;
  while (!AtEnd()) {
    uint8_t c = At(pos);
    if (c == '.') {
      // A '.' belongs to the number only between its digits.
      if (!(IsDigit(At(pos + 1)) || At(pos + 1) == ':')) break;
      ++dots;
    } else if (c == ':') {
      colon = true;
    } else if (!IsDigit(c)) {
      break;
    }
    text.push_back(char(c));
    ++pos;
  }
  Operand();
  if (colon) {
    uint16_t minutes = 0;
    // A time may hold no dot. It is stored as a whole number of minutes, and midnight stays a byte
    // token because Small() accepts 0.
    if (dots || TimeTextToMinutes(ShortStr(text), minutes) != 0) return Fail(46, start);
    Small(minutes);
    return true;
  }
  if (dots == 2) {
    TPackedDate packed = 0;
    // A date that converts to packed 0 is refused too, so an empty date cannot be written as a
    // literal. Valid ones become their day number as a real.
    if (DateTextToPacked(ShortStr(text), packed) != 0 || packed == 0) return Fail(46, start);
    Begin(tok::kReal);
    PutReal(out, double(PackedToDayNumber(packed)));
    return true;
  }
  if (dots > 2) return Fail(46, start);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The conversion must use up the whole text and give a finite value; an exponent too large for a
  // double is reported as well.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
    return Fail(46, start);
  Number(v);
  return true;
}

bool Tokenizer::TextLiteral() {
  int start = pos;
  uint8_t quote = At(pos);
  ++pos;
  std::string text;
  while (!AtEnd() && At(pos) != quote) text.push_back(char(At(pos++)));
  if (AtEnd()) return Fail(56, start, std::string_view(reinterpret_cast<const char*>(&quote), 1));
  ++pos;
  Operand();
  Begin(tok::kText);
  PutStr(out, text);
  return true;
}

bool Tokenizer::Parenthesis() {
  int start = pos;
  int q = 0;
  // The closer is checked before anything is written, so a missing one is reported at the opening
  // parenthesis. The content itself is read by this same pass, up to Close().
  if (!Matching(start, q)) return false;
  ++pos;
  ++depth_;
  // Parentheses inside the list leave the recorded depth alone, so the list ends with its own
  // closer.
  if (last_ == tok::kIn && inListDepth_ == 0) inListDepth_ = depth_;
  Begin('(');
  Operand();
  return true;
}

bool Tokenizer::Close(uint8_t c) {
  Begin(c);
  if (c == ')') {
    // Both comparisons need the depth before it is lowered: a scope opened in front of the first
    // parenthesis was stored with depth 1, and depth_ is still 1 here.
    if (!scopes_.empty() && scopes_.back().depth == depth_) {
      relation_ = scopes_.back().relation;
      scopes_.pop_back();
    }
    if (inListDepth_ == depth_) inListDepth_ = 0;
    // A ')' without an opener is written as a token but must not take the depth below zero.
    if (depth_ > 0) --depth_;
  }
  return true;
}

// Defines a variable from "{name=expression}" and writes a reference to it in place of the braces.
bool Tokenizer::Brace() {
  int start = pos;
  int q = 0;
  if (!Matching(start, q)) return false;
  // q lies behind the '}'. For "{a=1}" at position 1, q is 6, and offset 1 with length 3 gives
  // "a=1".
  ShortStr definition(src_.view().substr(size_t(start), size_t(q - start - 2)));
  int16_t err = 0;
  int errorPos = 0;
  TRelationMask nested = 0;
  int saved = St().currentRelation;
  // The definition is tokenized through the shared state, so the relation in force at this point
  // has to be handed over there and put back afterwards.
  St().currentRelation = relation_;
  int number = DefineExpressionVariable(definition, nested, err, &errorPos);
  St().currentRelation = saved;
  if (err) {
    // errorPos counts from 1 within the definition, so adding the position of the '{' gives the
    // place in the source.
    pos = start + (errorPos > 0 ? errorPos : 1);
    error = err;
    return false;
  }
  pos = q;
  Operand();
  Begin(tok::kVariable);
  Put16(out, int16_t(number));
  mask |= nested;
  return true;
}

bool Tokenizer::Bracket() {
  // An ordinary bracket is just a token, and Close() writes its partner. After an in token the
  // whole content is tokenized separately and stored as one operand.
  if (last_ != tok::kIn) {
    ++pos;
    Begin(tok::kBracket);
    return true;
  }
  int start = pos;
  int q = 0;
  if (!Matching(start, q)) return false;
  ShortStr code;
  TRelationMask nested = 0;
  // q - 1 is the position of the ']', which serves as the exclusive end of the nested slice.
  if (!Nested(start + 1, q - 1, code, nested)) return false;
  pos = q;
  Operand();
  Begin(tok::kBracket);
  PutStr(out, code.view());
  mask |= nested;
  return true;
}

// The inner pass inherits the relation but starts with no list, enumeration field or object class.
// It reads the same source, so its error position can be copied without conversion.
bool Tokenizer::Nested(int from, int to, ShortStr& code, TRelationMask& nestedMask) {
  Tokenizer inner(src_, from, to, relation_);
  inner.Run();
  code = ShortStr(std::string_view(inner.out).substr(0, ShortStr::kMax));
  nestedMask = inner.mask;
  if (inner.error) {
    error = inner.error;
    pos = inner.pos;
    return false;
  }
  return true;
}

bool Tokenizer::Argument(int start, const char* what, ShortStr& code, TRelationMask& nestedMask,
                         int* innerFrom, int* innerTo) {
  SkipWhite();
  if (At(pos) != '(') return Fail(56, pos, "(");
  int open = pos;
  int q = 0;
  if (!Matching(open, q)) return false;
  (void)start;
  (void)what;
  // A caller that passes innerFrom gets just the bounds and tokenizes the inside itself; code and
  // nestedMask then stay untouched. In both cases pos ends behind the ')'.
  if (innerFrom) *innerFrom = open + 1;
  if (innerTo) *innerTo = q - 1;
  if (!innerFrom && !Nested(open + 1, q - 1, code, nestedMask)) return false;
  pos = q;
  return true;
}

// After '$' fields come first, by number and then by name, followed by relations and variables.
// This reaches a field whose name would otherwise mean a function or variable.
bool Tokenizer::Dollar() {
  int start = pos;
  ++pos;
  ShortStr name = ScanName(true);
  if (name.empty()) return Fail(45, start);
  if (FieldByNumber(name)) return true;
  if (Field(name, start)) return true;
  // Field() can fail with an error of its own, such as a path with too many steps, which must not
  // be replaced by error 50.
  if (error) return false;
  if (name.view().find('.') == std::string_view::npos) {
    if (RelationName(name)) return true;
    if (Variable(name)) return true;
  }
  return Fail(50, start, name.view());
}

// "$3": the current relation's field of that number, counted over the fields
// a table shows, as the field texts of the interface count them. A number
// that names no field goes on as a name.
bool Tokenizer::FieldByNumber(const ShortStr& name) {
  int32_t number = 0;
  for (char c : name.view()) {
    if (!IsDigit(uint8_t(c))) return false;
    // The cap avoids overflow on long digit strings.
    number = std::min<int32_t>(number * 10 + (c - '0'), 100000);
  }
  TZemTable* t = Relation(relation_);
  int f = t ? VisibleFieldToFieldNo(*t, number) : 0;
  if (f < 1) return false;
  Operand();
  mask |= Bit(relation_);
  Begin(tok::kField);
  Put8(out, uint8_t(relation_));
  Put16(out, int16_t(f));
  if (FieldTypeOf(relation_, f) == kFieldEnum) enumRelation_ = relation_, enumField_ = f;
  return true;
}

bool Tokenizer::Font() {
  int start = pos;
  ++pos;
  ShortStr key = ScanName(false);
  if (key.empty()) return Fail(45, start);
  auto find = St().procs.findFont;
  // Without an installed font lookup each key is treated as unknown and gives error 51.
  int number = find ? find(key) : 0;
  if (number < 1) return Fail(51, start);
  Operand();
  Begin(tok::kFont);
  Put16(out, int16_t(number));
  return true;
}

bool Tokenizer::Dot() {
  int start = pos;
  ++pos;
  // Read before the lookups below, since a successful one resets or replaces the class. A dot with
  // no object in front addresses the global class.
  int32_t cls = objectClass_ < 0 ? tok::kGlobalClass : objectClass_;
  Begin(46);
  if (AtEnd() || At(pos) == ' ') return true;
  // Dots are excluded here: a chain is read one member at a time, because the class for the next
  // part is known only after this one is resolved.
  ShortStr name = ScanName(false);
  if (name.empty()) return Fail(50, start + 1);
  if (HostCommand(name) || StarFunction(name)) return true;
  if (Member(cls, name)) return true;
  return Fail(50, start + 1, name.view());
}

bool Tokenizer::HostCommand(const ShortStr& name) {
  FoundHostCommand command = FindHostCommand(name);
  if (!command.found) return false;
  Operand();
  Begin(tok::kHostCommand);
  Put16(out, int16_t(command.number));
  Put8(out, uint8_t(command.value));
  PutStr(out, command.signature.view());
  return true;
}

bool Tokenizer::StarFunction(const ShortStr& name) {
  uint8_t code = 0;
  if (!LookupStarFunction(name, code)) return false;
  Operand();
  Begin(tok::kStar);
  Put8(out, code);
  return true;
}

bool Tokenizer::Member(int32_t cls, const ShortStr& name) {
  auto& host = LanguageCtx().hostCommands;
  std::string key = name.str();
  int16_t id = host.findMember(int16_t(cls), key.c_str());
  if (id <= 0) return false;
  ZemMemberInfo info;
  // Fields that the host leaves unset then read as 0.
  std::memset(&info, 0, sizeof info);
  host.getMemberInfo(int16_t(cls), uint16_t(id), &info);
  Operand();
  // Exactly three bytes are written, the token and a 16-bit id. Callable() relies on this when it
  // moves the member behind the global object.
  Begin(info.kind ? tok::kProperty : tok::kMethod);
  Put16(out, id);
  // Must follow Operand(), which clears the class. The next '.' searches the result type.
  objectClass_ = info.resultType;
  return true;
}

bool Tokenizer::RelationName(const ShortStr& name) {
  int h = FindRelationByName(name);
  if (!h) return false;
  Operand();
  Begin(tok::kRelation);
  Put8(out, uint8_t(h));
  mask |= Bit(h);
  int save = pos;
  SkipWhite();
  if (At(pos) == '(') {
    // The '(' has not been read yet, hence depth_ + 1. Up to its closer, names resolve against
    // relation h first, and Close() brings the old relation back.
    scopes_.push_back({depth_ + 1, relation_});
    relation_ = h;
  }
  // The blanks and the '(' were merely inspected and are tokenized in the normal way.
  pos = save;
  return true;
}

bool Tokenizer::Variable(const ShortStr& name) {
  int number = FindVariable(name);
  if (number <= 0) return false;
  Operand();
  if (VariableFlags(number) & kVarFlagArray) {
    Begin(tok::kArrayVar);
    Put16(out, int16_t(number));
    Put8(out, uint8_t(ArrayDimensionCount(number)));
  } else {
    Begin(tok::kVariable);
    Put16(out, int16_t(number));
    // The relations behind an expression variable enter the mask only while an index description
    // is tokenized; elsewhere the variable adds none.
    if (St().indexDescription && VariableKind(number) == kVarKindExpression)
      mask |= VariableMask(number);
  }
  return true;
}

// A path or a field of the current relation or of the link tree.
bool Tokenizer::Field(const ShortStr& name, int start) {
  std::vector<std::string_view> parts;
  std::string_view rest = name.view();
  for (size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1))
    parts.push_back(rest.substr(0, dot));
  parts.push_back(rest);

  struct Step {
    int h, field;
  };
  std::vector<Step> steps;
  if (parts.size() == 1) {
    int h = relation_, f = FieldOf(relation_, name);
    // The current relation has precedence. After it, the relations of the link tree are tried in
    // ascending order, and h follows the one being tried.
    for (int r = 1; !f && r <= OpenRelationCount(); ++r)
      if (St().linkTreeMask & Bit(r)) f = FieldOf(h = r, name);
    if (!f) return false;
    steps.push_back({h, f});
  } else {
    int h = relation_;
    size_t k = 0;
    // A field of the current relation wins over a relation of the same name. With a relation in
    // front, "Rel.Field" leaves one step and is written as a plain field.
    if (!FieldOf(h, ShortStr(parts[0]))) {
      h = FindRelationByName(ShortStr(parts[0]));
      if (!h) return false;
      k = 1;
    }
    for (; k < parts.size(); ++k) {
      int f = FieldOf(h, ShortStr(parts[k]));
      if (!f) return false;
      steps.push_back({h, f});
      // The last part is the value itself and need not be a link.
      if (k + 1 == parts.size()) break;
      uint8_t type = FieldTypeOf(h, f);
      if (type == kFieldLink) {
        int target = ResolvedLinkTarget(h, f);
        if (target < 1 || !Relation(target)) return false;
        h = target;
      } else if (type == kFieldNmLink && steps.size() == 1) {
        int table = ResolvedLinkTable(h, f);
        int target = ResolvedLinkTarget(h, f);
        if (table < 1 || !Relation(table) || target < 1 || !Relation(target)) return false;
        // The link table's field that points back to where the path starts.
        int back = ResolvedLinkTarget(table, 1) == h ? 1 : 2;
        // The link table gets a step of its own, so "nm.x" becomes three: the link field, the
        // field pointing back, and x in the target relation.
        steps.push_back({table, back});
        h = target;
      } else {
        return false;
      }
    }
  }
  if (int(steps.size()) > tok::kMaxPathSteps) return Fail(60, start);
  Operand();
  // Relations passed on the way count too, not just the one that holds the final field.
  for (const Step& s : steps) mask |= Bit(s.h);
  if (steps.size() == 1) {
    Begin(tok::kField);
    Put8(out, uint8_t(steps[0].h));
    Put16(out, int16_t(steps[0].field));
  } else {
    Begin(tok::kPath);
    // The count is that of the steps after the first, so a path of three steps stores 2.
    Put8(out, uint8_t(steps.size() - 1));
    for (const Step& s : steps) {
      Put8(out, uint8_t(s.h));
      Put16(out, int16_t(s.field));
    }
  }
  const Step& last = steps.back();
  // Set after Operand() so that a following name can be read as a value of this field.
  if (FieldTypeOf(last.h, last.field) == kFieldEnum)
    enumRelation_ = last.h, enumField_ = last.field;
  return true;
}

// Searches the enumeration fields of the open relations and takes the first match. A bare value
// stands for a comparison: value 2 of field 5 in relation 1 is written as field 1, 5, then equal,
// then 2.
bool Tokenizer::EnumerationValue(const ShortStr& name) {
  for (int h = 1; h <= OpenRelationCount(); ++h) {
    TZemTable* t = Relation(h);
    if (!t) continue;
    for (int f = 1; f <= int(t->fields.size()); ++f) {
      if (t->Field(f).TypeCode() != kFieldEnum) continue;
      int value = EnumerationValueIndex(f, *t, name);
      if (value < 1) continue;
      bool arithmetic = last_ == '+' || last_ == '-' || last_ == '*' || last_ == '/';
      // Inside an in list or after an arithmetic sign the value must be a plain number, so the
      // comparison is left out.
      if (inListDepth_ == 0 && !arithmetic) {
        Begin(tok::kField);
        Put8(out, uint8_t(h));
        Put16(out, int16_t(f));
        Begin(tok::kEqual);
      }
      Operand();
      Number(value);
      mask |= Bit(h);
      return true;
    }
  }
  return false;
}

bool Tokenizer::Name() {
  int start = pos;
  ShortStr full = ScanName(true);
  size_t dot = full.view().find('.');
  // Positions start at 1, so 0 is free to mean no dot. A name at 4 reading "a.b" has its dot at 5.
  int firstDot = dot == std::string_view::npos ? 0 : start + int(dot);
  ShortStr first(full.view().substr(0, dot));
  return Callable(first, full, pos, firstDot) || (!error && Fail(50, start, full.view()));
}

// The order of resolution of a name (full: as written, with dots).
bool Tokenizer::Callable(const ShortStr& first, const ShortStr& full, int nameEnd, int firstDot) {
  int start = nameEnd - full.len();
  const ShortStr& name = full;
  // 1. External procedure or registered function.
  CallableInfo call = FindCallableByName(name);
  // Tried as written first and then in capitals, so an exact match has precedence.
  if (!call.found) {
    ShortStr upper = name;
    UpperStrGerman(upper);
    call = FindCallableByName(upper);
  }
  if (call.found) {
    Operand();
    Begin(uint8_t(call.group));
    Put16(out, int16_t(call.number));
    return true;
  }
  // 2. Host command.
  if (HostCommand(name)) return true;
  // 3. An object variable in front of a member chain.
  if (firstDot) {
    int number = FindVariable(first);
    if (number > 0 && VariableKind(number) == kVarKindObject) {
      Operand();
      Begin(tok::kObjectVar);
      Put16(out, int16_t(number));
      objectClass_ = VariableKind(number);
      // Going back to the first dot lets Dot() resolve the rest of the chain part by part.
      pos = firstDot;
      return true;
    }
  }
  // 4. Star function.
  if (StarFunction(name)) return true;
  uint8_t code = 0, group = 0;
  // 5. Registered extra function, in any case.
  for (const RegisteredFunctionRow& row : kRegisteredFunctions) {
    if (CompareStrGerman(name, ShortStr(row.englishName)) != 0) continue;
    Operand();
    Begin(tok::kRegistered);
    Put16(out, row.number);
    return true;
  }
  // 6. Built-in name.
  if (LookupBuiltinName(name, group, code)) {
    // A nonzero group is itself the token byte with the code as operand. Group 0 marks words that
    // need their own handling in Special().
    if (group != 0) {
      Operand();
      Begin(group);
      Put8(out, code);
      return true;
    }
    return Special(code, start);
  }
  // 7. A value of the enumeration field just named.
  if (enumRelation_ && Relation(enumRelation_)) {
    int value = EnumerationValueIndex(enumField_, *Relation(enumRelation_), name);
    if (value > 0) {
      Operand();
      Number(value);
      return true;
    }
  }
  // 8. Variable; 9. program procedure.
  if (Variable(name)) return true;
  if (int p = FindProcedure(name); p > 0) {
    Operand();
    Begin(tok::kProcedure);
    Put16(out, int16_t(p));
    return true;
  }
  // 10. Field or path.
  if (Field(name, start)) return true;
  if (error) return false;
  // 11. Relation; 12. enumeration value of any relation.
  if (!firstDot && RelationName(name)) return true;
  if (!firstDot && EnumerationValue(name)) return true;
  // 13. Member of the host's global class.
  if (Member(tok::kGlobalClass, first)) {
    // A member of the global class is one of object 1000.
    std::string member = out.substr(out.size() - 3);
    out.resize(out.size() - 3);
    int32_t cls = objectClass_;
    Begin(tok::kGlobalObject);
    Put16(out, tok::kGlobalObjectId);
    Begin(46);
    Begin(uint8_t(member[0]));
    out.append(member.substr(1));
    objectClass_ = cls;
    if (firstDot) pos = firstDot;
    return true;
  }
  // 14. Yes and no.
  for (const char* yes : {"Ja", "Yes"})
    if (CompareStrGerman(name, ShortStr(yes)) == 0) {
      Operand();
      Small(1);
      return true;
    }
  for (const char* no : {"Nein", "No"})
    if (CompareStrGerman(name, ShortStr(no)) == 0) {
      Operand();
      // Small() keeps No a byte like Yes; Number() would write 0 as a real.
      Small(0);
      return true;
    }
  return false;
}

// A group-0 built-in: an operator word, a special built-in or a format word.
bool Tokenizer::Special(uint8_t code, int start) {
  switch (code) {
    case tok::kProcedure:  // Default
      Operand();
      Begin(code);
      // Procedures found by name have numbers above 0, so 0 is free for this word.
      Put16(out, 0);
      return true;
    case tok::kAll:
      Operand();
      Begin(code);
      // With no relation in force the primary table is the one counted as used.
      mask |= Bit(relation_ ? relation_ : LanguageCtx().tables.primary);
      return true;
    case tok::kPrint:
    case tok::kFields: {
      ShortStr code2;
      TRelationMask nested = 0;
      if (!Argument(start, "(", code2, nested)) return false;
      Operand();
      Begin(code);
      PutStr(out, code2.view());
      mask |= nested;
      return true;
    }
    case tok::kChoice:
    case tok::kNLoop: {
      ShortStr args;
      TRelationMask nested = 0;
      if (!Argument(start, "(", args, nested)) return false;
      // The argument code is tried behind a lead byte before it is accepted. A negative status, as
      // when no evaluator is installed, lets it pass; a positive one is the error reported.
      ShortStr check(std::string(1, char(code == tok::kChoice ? tok::kChoiceCheck : tok::kNLoop)));
      check += args;
      int32_t kind = 0;
      int16_t status = CheckTokenCode(check, kind);
      if (status > 0) return Fail(status, pos);
      Operand();
      Begin(code);
      if (code == tok::kChoice) {
        // Stored as the number of positions, the positions and then the argument code, so an
        // evaluator can go straight to one alternative.
        std::string q = ChoicePositions(args);
        Put8(out, uint8_t(q.size()));
        out.append(q);
        out.append(args.view());
      } else {
        Put8(out, tok::kNLoopMark);
        PutStr(out, args.view());
      }
      Put8(out, 0);
      mask |= nested;
      return true;
    }
    case tok::kSel:
    case tok::kLinkFn:
    case tok::kSub:
    case tok::kLinkCount:
    case tok::kLinkSum: {
      ShortStr condition;
      TRelationMask nested = 0;
      if (!Argument(start, "(", condition, nested)) return false;
      Operand();
      Begin(code);
      // The relations of the condition are stored with the token as well as added to the mask of
      // the whole expression.
      Put64(out, nested);
      PutStr(out, condition.view());
      // An S counts only directly behind the ')' and without a name character after it.
      if (Up(pos) == 'S' && !IsFileNameChar(At(pos + 1))) {
        ++pos;
        Begin(71);
      }
      mask |= nested;
      return true;
    }
    case tok::kExecMacro: {
      int from = 0, to = 0;
      ShortStr unused;
      TRelationMask nested = 0;
      // Only the bounds are fetched, because the module name is read as raw characters: it may
      // hold ':' and '\' and needs no quotes.
      if (!Argument(start, "(", unused, nested, &from, &to)) return false;
      int after = pos;
      pos = from;
      SkipWhite();
      int wordStart = pos;
      ShortStr module;
      while (pos < to &&
             (IsNameLetter(At(pos)) || IsDigit(At(pos)) || At(pos) == ':' || At(pos) == '\\'))
        module += char(At(pos++));
      auto accept = St().procs.acceptModule;
      // Without an installed check no module is accepted.
      if (!accept || !accept(module)) return Fail(20, wordStart);
      Operand();
      Begin(code);
      Begin('(');
      Begin(tok::kText);
      PutStr(out, module.view());
      ShortStr rest;
      // What follows the module name is tokenized as ordinary arguments and joined to the name
      // within the written parentheses.
      if (!Nested(pos, to, rest, nested)) return false;
      out.append(rest.view());
      Begin(')');
      mask |= nested;
      if (St().procs.endModuleCheck) St().procs.endModuleCheck();
      pos = after;
      return true;
    }
    default:
      break;
  }
  // Statistics become hidden variables, and the code just refers to one by number. Their relations
  // go into the mask stored with the variable, not into the mask of this expression.
  if (code >= tok::kStatFirst && code <= tok::kStatLast) {
    uint8_t level = 0;
    SkipWhite();
    // Codes up to kStatMean accept a level in brackets, capped at 255 to fit a byte; without one
    // the level is 0.
    if (code <= kStatMean && At(pos) == '[') {
      int open = pos++;
      uint32_t value = 0;
      SkipWhite();
      while (!AtEnd() && IsDigit(At(pos)))
        value = std::min<uint32_t>(value * 10 + (At(pos++) - '0'), 255);
      SkipWhite();
      if (At(pos) != ']') return Fail(56, AtEnd() ? open : pos, "]");
      ++pos;
      level = uint8_t(value);
    }
    ShortStr argument;
    TRelationMask nested = 0;
    if (!Argument(start, "(", argument, nested)) return false;
    // Function code, level and argument code form the key, so the same statistic used twice shares
    // one variable.
    ShortStr key(std::string{char(code), char(level)});
    key += argument;
    int number = FindStatisticsVariable(key);
    if (number <= 0) {
      TRelationMask own = nested;
      // An argument of just one statistics variable is three bytes long. The new one then takes
      // over the relations of the inner one, and bit 0, which no relation uses, marks this case.
      if (argument.len() == 3 && argument.at(1) == tok::kVariable &&
          IsStatisticsVariable(Get16(argument, 2)))
        own = VariableMask(Get16(argument, 2)) | 1;
      number = CreateVariable(key, true, true, int32_t(uint32_t(own)), int32_t(uint32_t(own >> 32)),
                              kVarKindReal, false, false);
      if (number <= 0) return Fail(53, start);
    }
    Operand();
    Begin(tok::kVariable);
    Put16(out, int16_t(number));
    return true;
  }
  // Operator words and format words keep their code as the token byte.
  if (code == 89 || code == 90 || code == 88) {
    Begin(code);
    return true;
  }
  Begin(code);
  return true;
}

}  // namespace

// codePosition counts from 1 and offsets from 0. With starts (0,1) and (4,6), position 4 still
// belongs to source 1 and position 5 to source 6. The entries must be in ascending order; with
// none the result is 1.
int TCodeSourceMap::SourcePosition(int codePosition) const {
  int source = 1;
  for (const auto& [offset, position] : starts) {
    if (offset >= codePosition) break;
    source = position;
  }
  return source;
}

// Leaves the expression error record alone, which suits comparisons and nested definitions. On
// failure code holds what was written up to the fault and stop is its position; on success stop
// lies behind the text.
int16_t TokenizeCore(const ShortStr& text, ShortStr& code, int& stop, TRelationMask& mask,
                     TCodeSourceMap* map) {
  TokenizerState& s = St();
  int relation = s.currentRelation ? s.currentRelation : LanguageCtx().tables.primary;
  Tokenizer t(text, 1, text.len() + 1, relation);
  if (map) map->starts.clear();
  t.map = map;
  int16_t error = t.Run();
  code = ShortStr(std::string_view(t.out).substr(0, ShortStr::kMax));
  mask = t.mask;
  stop = t.pos;
  return error;
}

// Returns -1 without an evaluator, otherwise the status of a run over the code. kind is meaningful
// only with status 0 and is 0 in the other cases.
int16_t CheckTokenCode(const ShortStr& code, int32_t& kind) {
  kind = 0;
  if (!EvaluatorInstalled()) return -1;
  TVarValue value;
  int16_t status = LanguageCtx().vars.procs.evaluateCode(code, 0, value);
  if (status == 0) kind = value.kind;
  return status;
}

void SetExpressionError(int16_t code, int position, const ShortStr& text, bool force) {
  ZemExpressionError& e = ExpressionErrorRecord();
  // Without force an error already recorded stays, so the first cause is the one shown.
  if (!force && e.code != 0) return;
  SetExpressionErrorText(text.view());
  e.code = code;
  const ShortStr& name = LanguageCtx().common.errorArgument;
  // The argument is cut to the fixed buffer. It is not terminated, so readers must use nameLength.
  size_t n = std::min<size_t>(size_t(name.len()), sizeof e.name);
  std::memcpy(e.name, name.data(), n);
  e.nameLength = uint8_t(n);
  e.position = int16_t(position);
  St().lastErrorPosition = int16_t(position);
  if (code != 0) ReportEngineError(code);
}

void SetTokenizerError(int16_t code, int position, const ShortStr& text) {
  SetExpressionError(code, position, text, true);
  // A fault at the end of the text has a position one past it: 6 in a text of five characters
  // becomes 5. The record itself keeps the uncut position.
  St().lastErrorPosition = int16_t(std::min(position, int(text.len())));
  // SetExpressionError() reports nonzero codes only, so a reset to 0 has to be reported here.
  if (code == 0) ReportEngineError(0);
}

int16_t TokenizeText(const ShortStr& text, ShortStr& code, int& stop, TRelationMask& mask,
                     TCodeSourceMap* map) {
  ClearExpressionError();
  int16_t error = TokenizeCore(text, code, stop, mask, map);
  if (error) SetTokenizerError(error, stop, text);
  return error;
}

// Overwrites text with its code even on failure, when that code is incomplete. Callers that still
// need the source must keep a copy.
int16_t TokenizeExpression(ShortStr& text, TRelationMask& mask) {
  ShortStr code;
  int stop = 0;
  int16_t error = TokenizeText(text, code, stop, mask);
  text = code;
  return error;
}

// Compares token codes, so differences in blanks, comments or equivalent operators do not count.
// Two texts that fail alike with the same partial code also compare equal.
bool SameExpression(int h, const ShortStr& a, const ShortStr& b) {
  TokenizerState& s = St();
  int saved = s.currentRelation;
  s.currentRelation = h;
  ShortStr ca, cb;
  int stop = 0;
  TRelationMask mask = 0;
  int16_t ea = TokenizeCore(a, ca, stop, mask);
  int16_t eb = TokenizeCore(b, cb, stop, mask);
  s.currentRelation = saved;
  return ea == eb && ca.view() == cb.view();
}

// Returns the width plus 1, so that 0 can mean no suffix: ":10" gives 11 and moves pos on by 3,
// and ":0" gives 1. After an error pos is unchanged.
int ReadWidthSuffix(const ShortStr& code, int& pos, int16_t& error) {
  error = 0;
  if (CodeByte(code, pos) != 58) return 0;
  uint8_t next = CodeByte(code, pos + 1);
  if (next == tok::kByte && pos + 2 <= code.len()) {
    pos += 3;
    return CodeByte(code, pos - 1) + 1;
  }
  if (next == tok::kWord && pos + 3 <= code.len()) {
    pos += 4;
    // The word is read as unsigned, matching Small(), so widths above 32767 stay positive.
    return uint16_t(Get16(code, pos - 2)) + 1;
  }
  if (next == tok::kVariable && pos + 3 <= code.len()) {
    TVarValue value;
    // A width held in a variable is read when the code is used, so it can change between runs. Its
    // value must be numeric, or error 44 results.
    ReadVariableValue(Get16(code, pos + 2), 3, value);
    if (value.kind != kVarKindReal && value.kind != kVarKindSmallInt) {
      error = 44;
      return 0;
    }
    pos += 4;
    return int(std::lround(value.number)) + 1;
  }
  error = 41;
  return 0;
}

namespace {

void RecordDeclarationError(int16_t code, int position, const ShortStr& text) {
  SetTokenizerError(code, position, text);
}

constexpr int16_t kErrRealOverflow = 43;  // "Real-Überlauf"

// The index layer's expression parts: tokenized in the relation's context,
// the result type from a check run (a number gives a float part).
int16_t TokenizeIndexExpression(int h, const ShortStr& text, ShortStr& code, uint8_t& resultType) {
  TokenizerState& s = St();
  int savedRelation = s.currentRelation;
  bool savedIndex = s.indexDescription;
  s.currentRelation = h;
  s.indexDescription = true;
  int stop = 0;
  TRelationMask mask = 0;
  int16_t error = TokenizeText(text, code, stop, mask);
  // Restored before the error is looked at, so a failed description cannot leave its relation in
  // force for later expressions.
  s.currentRelation = savedRelation;
  s.indexDescription = savedIndex;
  if (error) return error;
  // A trial run as the keys will be computed: it leaves expressions over
  // fields undetermined, with their kind computed all the same. Only a real
  // overflow passes (the key is then 0); any other error refuses the
  // description, since no key could ever be computed.
  TVarValue value;
  int32_t kind = 0;
  auto check = LanguageCtx().vars.procs.checkStoredCode;
  if (check) {
    int16_t trial = check(code, value);
    if (trial == kErrRealOverflow) {
      kind = kVarKindReal;
    } else if (trial > 0) {
      // The position the run recorded is one in the rendered code.
      St().lastErrorPosition = 0;
      ReportEngineError(trial);
      return trial;
    } else {
      kind = value.kind;
    }
  }
  // Anything but a real gives a string key part, also when no check is installed and kind is still
  // 0.
  resultType = kind == kVarKindReal ? kFieldFloat : kFieldString;
  return 0;
}

}  // namespace

void InitTokenizerUnit(LanguageContext& c) {
  c.tokenizer = TokenizerState();
  c.vars.procs.expressionError = RecordDeclarationError;
  c.indexes.procs.tokenizeIndexExpression = TokenizeIndexExpression;
  // Field() uses this copy of the mask to search linked relations, so the link tree has to
  // announce its changes through this hook.
  c.linkTree.linkedMaskChanged = [](TRelationMask mask) {
    LanguageCtx().tokenizer.linkTreeMask = mask;
  };
  c.linkTree.expressionError = [](int16_t code, int position, const ShortStr& text) {
    SetExpressionError(code, position, text, true);
  };
}

// Takes "name=expression" and returns the variable's number. The number can be nonzero although
// error is set, so callers must test error. mask is added to, not replaced, and must be
// initialised.
int DefineExpressionVariable(const ShortStr& text, TRelationMask& mask, int16_t& error,
                             int* errorPos) {
  error = 0;
  if (errorPos) *errorPos = 0;
  SetErrorArgument(" ");  // 53 and 54 name nothing
  int pos = 1;
  SkipBlanks(text, pos);
  ShortStr name;
  bool quoted = pos <= text.len() && (text.at(pos) == '"' || text.at(pos) == '\'');
  ScanNameOrQuoted(text, pos, name);
  if (quoted && pos <= text.len()) ++pos;  // over the closing quote
  SkipBlanks(text, pos);
  if (name.empty()) {
    error = 25;
    return 0;
  }
  bool local = LocalVariableBase() != 0;
  // Within a local scope an existing name is not looked up, and the definition makes a new
  // variable.
  int number = local ? 0 : FindVariable(name);
  if ((number == 0 && VariableCount() >= kMaxVariables) || number > kMaxVariables) {
    error = 53;
    return 0;
  }
  if (pos > text.len() || text.at(pos) != '=') {
    error = 54;
    return 0;
  }
  ++pos;
  ShortStr rest(text.view().substr(size_t(pos - 1)));
  ShortStr code;
  int stop = 0;
  TRelationMask own = 0;
  error = TokenizeCore(rest, code, stop, own);
  if (error) {
    // stop counts within the part after '='. In "a=b" that part starts at 3, so a fault at its
    // first character gives 3 + 1 - 1 = 3.
    if (errorPos) *errorPos = pos + stop - 1;
    return number;
  }
  int32_t kind = 0;
  CheckTokenCode(code, kind);
  if (number == 0) {
    number = CreateVariable(name, true, false, int32_t(uint32_t(own)), int32_t(uint32_t(own >> 32)),
                            kVarKindExpression, false, false);
    if (number == 0) {
      error = 53;
      return 0;
    }
    // Local variables are numbered by their distance from the base, with a marker bit: base 100
    // and number 103 give 3 plus the bit. The reference then holds for another base too.
    if (local) number = ((number - LocalVariableBase()) & 0x7FFF) | kRelativeVariableBit;
  }
  mask |= own;
  TVarValue value;
  value.kind = kVarKindExpression;
  value.text = code;
  error = SetVariable(number, value);
  return number;
}

}  // namespace zem
