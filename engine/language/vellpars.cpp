/*
 * Reads module source byte by byte, cuts it into tokens and builds a TVellModule by recursive
 * descent, and turns such a module back into text. ReadChar keeps one character of lookahead in
 * current and NextToken one token; each element's parse method starts on its first token and
 * leaves the first one after it. Blanks stay attached to the token that follows them, which lets
 * procedure bodies be put together verbatim from their tokens. The caller must set input before
 * ParseModule. The writer uses no scanner state, only the context's type names.
 */
#include "engine/language/vellpars.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/uppercas.h"

namespace zem {

namespace {

constexpr const char* kUnit = "Vellpars";

struct TKeyword {
  const char* name;
  uint8_t code;
};

// Two spellings may share a code. ExpectFailed reports the first entry with the wanted code, so
// the order decides which spelling an error names.
constexpr TKeyword kKeywords[] = {
    {"PROCEDURE", kTokProcedure},
    {"PROZEDUR", kTokProcedure},
    {"VARDEF", kTokVarDef},
    {"USES", kTokUses},
    {"VAR", kTokVar},
    {"ENDPROC", kTokEndProc},
    {"ENDPROZ", kTokEndProc},
    {"DLLPROC", kTokDllProc},
    {"LIBRARY", kTokLibrary},
    {"CONST", kTokConst},
    {"INCLUDE", kTokInclude},
};

struct TSymbol {
  char first;
  char second;  // 0 for a single character
  uint8_t code;
};

// CR appears only as the start of a pair and LF only as its second half, so either of them alone
// between tokens raises 45.
constexpr TSymbol kPairs[] = {
    {'<', '=', kTokLessEqual}, {'>', '=', kTokGreaterEqual}, {'<', '>', kTokNotEqual},
    {':', '=', kTokAssign},    {'\r', '\n', kTokLineEnd},
};

// '<', '>' and ':' stand here as well as in kPairs, for the case that the next character completes
// no pair. The point is absent because NextToken handles it before it looks at the tables.
constexpr TSymbol kSingles[] = {
    {';', 0, kTokSemicolon},    {',', 0, kTokComma},      {'(', 0, kTokOpenParen},
    {')', 0, kTokCloseParen},   {'=', 0, kTokEqual},      {':', 0, kTokColon},
    {'<', 0, kTokLess},         {'>', 0, kTokGreater},    {'#', 0, kTokHash},
    {'-', 0, kTokMinus},        {'+', 0, kTokPlus},       {'*', 0, kTokStar},
    {'/', 0, kTokSlash},        {'\\', 0, kTokBackslash}, {'[', 0, kTokOpenBracket},
    {']', 0, kTokCloseBracket}, {'_', 0, kTokUnderscore}, {'!', 0, kTokBang},
    {'?', 0, kTokQuestion},
};

// Equal without regard to case (the German case mapping; accents count).
bool SameText(std::string_view a, std::string_view b) {
  // The case mapping works character by character, so texts of different length can never match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperCharGerman(uint8_t(a[i])) != UpperCharGerman(uint8_t(b[i]))) return false;
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Drops leading blanks and tabs until the text fits max characters; the
// keyword or name after them is never cut.
std::string_view FitLeading(std::string_view text, size_t max) {
  while (text.size() > max && IsBlank(text.front())) text.remove_prefix(1);
  // The result is still longer than max when the word itself is. ParseDotCommand tests for that;
  // the module keywords have at most nine characters and always fit their 40.
  return text;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Digits and points as a decimal number: the longest valid prefix ("1.2.3"
// is 1.2); too many digits give infinity, too small a fraction 0.
double NumberTokenValue(const std::string& text) {
  double value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // from_chars leaves value untouched when the number is out of range, so the digits decide: a
  // nonzero digit before the point means too large, otherwise the number was too small, as in "0."
  // followed by hundreds of zeros and a 1.
  if (ec == std::errc::result_out_of_range) {
    bool large = false;
    for (const char* p = text.data(); p != end && *p != '.'; ++p) large |= *p != '0';
    value = large ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    value = 0;
  }
  return value;
}

// The bounds are tested before the cast because converting a double outside the int32_t range is
// undefined. A fraction is dropped towards zero: 2.9 gives 2.
int32_t TruncSaturated(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(value);
}

// Writes a length byte and then the characters, so field must have room for max + 1 bytes. Bytes
// behind the name are left as they are; the callers pass zeroed records.
void SetFieldName(uint8_t* field, std::string_view name, size_t max) {
  size_t n = name.size() < max ? name.size() : max;
  field[0] = uint8_t(n);
  std::memcpy(field + 1, name.data(), n);
}

// A short write ends the whole writing with an exception; what earlier calls have put into the
// stream stays there.
void Put(TStream& stream, std::string_view text) {
  if (text.empty()) return;
  if (stream.Write(text.data(), int32_t(text.size())) != int32_t(text.size()))
    throw EStreamWriteError();
}

}  // namespace

bool IsModuleKeyword(std::string_view name) {
  for (const TKeyword& k : kKeywords)
    if (SameText(name, k.name)) return true;
  return false;
}

// Errors and the model ----------------------------------------------------

EParser::EParser(std::string_view message, int32_t code, int32_t line, int32_t column,
                 std::string sourceLine)
    : std::runtime_error(std::string(message)),
      code(code),
      line(line),
      column(column),
      sourceLine(std::move(sourceLine)) {}

TVellContext::TVellContext() {
  types.push_back(std::make_unique<TVellClass>("real", kVellTypeReal));
  types.push_back(std::make_unique<TVellClass>("number", kVellTypeNumber));
  types.push_back(std::make_unique<TVellClass>("string", kVellTypeString));
  types.push_back(std::make_unique<TVellClass>("integer", kVellTypeInteger));
  types.push_back(std::make_unique<TVellClass>("object", kVellTypeObject));
}

int32_t TVellContext::LookupTypeId(const ShortStr& name) const {
  for (const auto& t : types)
    if (SameText(t->name.view(), name.view())) return t->typeId;
  return 0;
}

ShortStr TVellContext::TypeNameOfId(int32_t id) const {
  for (const auto& t : types)
    if (t->typeId == id) return t->name;
  return ShortStr();
}

std::string TVellComment::CommentText() const {
  std::string text;
  for (const std::string& l : lines) text += l;
  return text;
}

ShortStr DotItemName(const TVellDotItem& item) {
  return ShortStr::FromPascal(item.name);
}

ShortStr ParamName(const TVellParam& param) {
  return ShortStr::FromPascal(param.name);
}

void TVellDotCommand::AddDotItem(const ShortStr& name, int32_t value) {
  TVellDotItem item{};
  SetFieldName(item.name, name.view(), kVellDotNameMax);
  item.value = value;
  items.Add(&item);
}

TVellDotItem TVellDotCommand::Item(int32_t i) const {
  TVellDotItem item;
  items.GetItem(i, &item);
  return item;
}

void TVellProcedure::AddParam(const ShortStr& name, bool isVar, int32_t typeId, int32_t dimCount,
                              const int32_t* dims) {
  TVellParam p{};
  SetFieldName(p.name, name.view(), kVellNameMax);
  p.isVar = isVar ? 1 : 0;
  p.typeId = typeId;
  if (dimCount < 0) dimCount = 0;
  // Keeps dimCount within the fixed dims array, which WriteProcedure later indexes by it. Unused
  // bounds, and all bounds when dims is null, become 0.
  if (dimCount > kVellMaxDims) dimCount = kVellMaxDims;
  p.dimCount = dimCount;
  for (int i = 0; i < kVellMaxDims; ++i) p.dims[i] = i < dimCount && dims ? dims[i] : 0;
  params.Add(&p);
}

TVellParam TVellProcedure::Param(int32_t i) const {
  TVellParam p;
  params.GetItem(i, &p);
  return p;
}

int32_t TVellModule::AddElement(std::unique_ptr<TVellCommand> element) {
  elements_.push_back(std::move(element));
  return int32_t(elements_.size()) - 1;
}

int32_t TVellModule::FindProcedure(const ShortStr& name) const {
  for (size_t i = 0; i < elements_.size(); ++i) {
    auto* p = dynamic_cast<const TVellProcedure*>(elements_[i].get());
    if (p && SameText(p->name.view(), name.view())) return int32_t(i);
  }
  return -1;
}

TVellProcedure* TVellModule::GetProcedure(const ShortStr& name) const {
  int32_t i = FindProcedure(name);
  // The static_cast relies on FindProcedure answering only indexes of elements that passed its
  // dynamic_cast.
  return i < 0 ? nullptr : static_cast<TVellProcedure*>(elements_[size_t(i)].get());
}

void TVellModule::DeleteProcedure(const ShortStr& name) {
  int32_t i = FindProcedure(name);
  // Erasing frees the procedure, so a pointer got from GetProcedure is dead afterwards and the
  // indexes of all later elements drop by one.
  if (i >= 0) elements_.erase(elements_.begin() + i);
}

std::string TVellModule::GetProcComment(const ShortStr& name) const {
  int32_t i = FindProcedure(name);
  // -1 means an unknown name and 0 a procedure with nothing before it. Blank lines do not separate
  // a comment from its procedure, since they are only counted in the comment's lineEnds and are no
  // elements.
  if (i <= 0) return std::string();
  auto* c = dynamic_cast<const TVellComment*>(elements_[size_t(i) - 1].get());
  return c ? c->CommentText() : std::string();
}

void TVellModule::SetProcComment(const ShortStr& name, std::string_view text) {
  int32_t i = FindProcedure(name);
  if (i < 0) return;
  TVellComment* c = i > 0 ? dynamic_cast<TVellComment*>(elements_[size_t(i) - 1].get()) : nullptr;
  // The comment's line ends go with it, because they are stored in the erased element.
  if (text.empty()) {
    if (c) elements_.erase(elements_.begin() + (i - 1));
    return;
  }
  if (!c) {
    // The raw pointer stays valid after the move into the vector, as only the ownership moves and
    // not the object. The procedure itself shifts to i + 1.
    auto fresh = std::make_unique<TVellComment>();
    c = fresh.get();
    elements_.insert(elements_.begin() + i, std::move(fresh));
  }
  c->lines.clear();
  // "a\r\nb" gives the lines "a" and "b": the CR at 1 ends the first, the LF at 2 is skipped and
  // start becomes 3. A text that ends in CR LF gets no extra empty line, and an LF without a CR
  // stays inside its line.
  size_t start = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\r') continue;
    c->lines.emplace_back(text.substr(start, at - start));
    ++at;  // the character after the CR (the LF) goes too
    start = at + 1;
  }
  if (start < text.size()) c->lines.emplace_back(text.substr(start));
  // One line end is needed, or the procedure would be written onto the comment's last line and be
  // read back as comment. Blank lines that followed a replaced comment are lost.
  c->lineEnds = 1;
}

// Scanner -----------------------------------------------------------------

TVellParser::TVellParser() = default;

void TVellParser::Fail(int32_t code, std::string_view message) {
  // The position is that of the character in current, which has already been read past the token
  // in hand.
  throw EParser(message, code, line, column, lineText);
}

void TVellParser::ReadChar() {
  uint8_t b = 0;
  // Once the end or a failed read is seen, every further call gives 0 without touching the stream,
  // so callers may go on asking for tokens at the end of the text.
  if (exhausted_ || !input || input->Read(&b, 1) != 1) {
    exhausted_ = true;
    current = 0;
    return;
  }
  current = b;
  // Line and column change as soon as the CR becomes the lookahead. An error raised on the last
  // token of a line can therefore carry the next line's number and an empty lineText.
  if (b == '\r') {
    lineText.clear();
    ++line;
    column = 0;
  } else if (b != '\n') {
    lineText +=
        b == '\t' ? std::string_view("  ") : std::string_view(reinterpret_cast<char*>(&b), 1);
    ++column;
  }
  // A zero byte would read as the end of the text and drop the rest of the
  // file; it is no text character.
  if (b == 0) Fail(45, std::string(1, '\0'));
}

bool TVellParser::NextToken() {
  tokenText.clear();
  tokenValue.clear();
  // Only tokenText receives the blanks; tokenValue starts at the token proper. Code that needs the
  // source as written uses the first, code that needs a name the second.
  while (IsBlank(char(current))) {
    tokenText += char(current);
    ReadChar();
  }
  uint8_t c = current;
  if (IsNameLetter(c) || c == '$') {
    // The first character is taken without the name test, because the condition above has accepted
    // it already, '$' included.
    while (tokenValue.empty() || IsNameChar(current)) {
      tokenValue += char(current);
      ReadChar();
    }
    tokenText += tokenValue;
    token = kTokIdentifier;
    for (const TKeyword& k : kKeywords)
      if (SameText(tokenValue, k.name)) token = k.code;
    return true;
  }
  if (IsDigit(c)) {
    // Every point in the run belongs to the number, so "5..x" is the number token "5.." and then
    // the name x, not a comment.
    while (IsDigit(current) || current == '.') {
      tokenValue += char(current);
      ReadChar();
    }
    tokenText += tokenValue;
    numberValue = NumberTokenValue(tokenValue);
    token = kTokNumber;
    return true;
  }
  // Nothing is consumed here, so repeated calls keep answering kTokEndOfText. Blanks before the
  // end are left in tokenText.
  if (c == 0) {
    token = kTokEndOfText;
    return true;
  }
  if (c == '\'' || c == '"') {
    tokenValue += char(c);
    ReadChar();
    // Only the same quote character closes the string; line ends inside it are accepted and kept.
    // There is no escape: 'it''s' is read as two adjacent string tokens, whose texts still join to
    // the original.
    while (current != c) {
      if (current == 0) Fail(102, "");
      tokenValue += char(current);
      ReadChar();
    }
    tokenValue += char(c);
    ReadChar();
    tokenText += tokenValue;
    token = kTokString;
    return true;
  }
  if (c == '.') {
    ReadChar();
    if (current != '.') {
      tokenValue = ".";
      tokenText += '.';
      token = kTokPoint;
      return true;
    }
    tokenValue = "..";
    ReadChar();
    // The CR is left in current, so that the line end comes as a token of its own and can be
    // counted or collected.
    while (current != '\r' && current != 0) {
      tokenValue += char(current);
      ReadChar();
    }
    tokenText += tokenValue;
    token = kTokComment;
    return false;
  }
  bool startsPair = false;
  for (const TSymbol& s : kPairs) startsPair |= uint8_t(s.first) == c;
  if (startsPair) {
    // Only a pair's first character needs the next one; any other character
    // is judged while the counters still stand on it.
    ReadChar();
    for (const TSymbol& s : kPairs) {
      if (uint8_t(s.first) == c && uint8_t(s.second) == current) {
        tokenValue = {s.first, s.second};
        tokenText += tokenValue;
        token = s.code;
        ReadChar();
        return true;
      }
    }
  }
  for (const TSymbol& s : kSingles) {
    if (uint8_t(s.first) == c) {
      tokenValue = std::string(1, s.first);
      tokenText += tokenValue;
      token = s.code;
      // For a pair's first character the next one has already been read. In "<5" current holds the
      // 5 by now, and another ReadChar would lose it.
      if (!startsPair) ReadChar();
      return true;
    }
  }
  Fail(45, std::string(1, char(c)));
}

void TVellParser::NextTokenMust() {
  if (!NextToken()) Fail(102, "");
}

// Codes without a keyword, such as kTokIdentifier or kTokNumber, fall through the table and give
// 102.
void TVellParser::ExpectFailed(uint8_t code) {
  for (const TKeyword& k : kKeywords)
    if (k.code == code) Fail(56, k.name);
  Fail(102, "");
}

void TVellParser::Expect(uint8_t code) {
  if (token != code) ExpectFailed(code);
}

// Expects the first token behind the element. A count of 1 ends the element's own line and 2 adds
// one blank line; blanks on an otherwise empty line are not kept.
void TVellParser::CountLineEnds(TVellCommand& element) {
  int32_t n = 0;
  while (token == kTokLineEnd) {
    ++n;
    NextToken();
  }
  element.lineEnds = n;
}

// Grammar -----------------------------------------------------------------

std::unique_ptr<TVellModule> TVellParser::ParseModule() {
  line = 0;
  column = 0;
  lineText.clear();
  auto module = std::make_unique<TVellModule>();
  // Fills current with the first character, which NextToken needs before it can start. Line ends
  // before the first element belong to no element, so the writer does not bring them back.
  ReadChar();
  do NextToken();
  while (token == kTokLineEnd);
  while (token != kTokEndOfText) {
    switch (token) {
      case kTokUses:
      case kTokInclude:
        module->AddElement(ParseUses());
        break;
      case kTokProcedure:
      case kTokDllProc: {
        std::unique_ptr<TVellProcedure> p = ParseProcedure();
        // ParseProcedure answers null for every syntax error inside a procedure, so the original
        // code is replaced by 52. Nothing was read since, so the counters still give the place of
        // the original error.
        if (!p) Fail(52, "InvalidProcedure");
        // The reference is taken before the pointer is moved and stays valid, as the object does
        // not move. Line ends are counted out here, so an error met while counting keeps its own
        // code instead of becoming 52.
        TVellProcedure& element = *p;
        module->AddElement(std::move(p));
        CountLineEnds(element);
        break;
      }
      case kTokComment:
        module->AddElement(ParseComment());
        break;
      case kTokPoint:
        module->AddElement(ParseDotCommand());
        break;
      case kTokConst:
        module->AddElement(ParseConst());
        break;
      default:
        Fail(56, "PROCEDURE");
    }
  }
  return module;
}

std::unique_ptr<TVellCommand> TVellParser::ParseUses() {
  auto uses = std::make_unique<TVellUsesCommand>();
  uses->include = token == kTokInclude ? 1 : 0;
  // The keyword's text must be taken before NextToken, which overwrites tokenText. The same holds
  // in ParseConst and ParseProcedure.
  uses->keywordText = FitLeading(tokenText, kVellKeywordTextMax);
  do {
    NextToken();
    Expect(kTokIdentifier);
    std::string name = tokenValue;
    NextToken();
    while (token == kTokBackslash) {
      name += '\\';
      NextToken();
      Expect(kTokIdentifier);
      name += tokenValue;
      NextToken();
    }
    if (token == kTokPoint) {
      name += '.';
      NextToken();
      // The extension is optional; a name may end in its point.
      if (token == kTokIdentifier) {
        name += tokenValue;
        NextToken();
      }
    }
    // The names are held as std::string, but TVellUsesCommand::Name hands them out as ShortStr,
    // which sets the limit.
    if (name.size() > size_t(ShortStr::kMax)) Fail(75, "");
    uses->names.push_back(std::move(name));
  } while (token == kTokComma);
  if (token == kTokSemicolon) NextToken();
  CountLineEnds(*uses);
  return uses;
}

std::unique_ptr<TVellCommand> TVellParser::ParseComment() {
  auto comment = std::make_unique<TVellComment>();
  do {
    // The token stops before the CR, so the next one is a line end or the end of the text, and
    // each source line becomes an element of its own. Comments with several lines come from
    // SetProcComment.
    comment->lines.push_back(tokenText.size() > 2 ? tokenText.substr(2) : std::string());
    NextToken();
  } while (token == kTokComment);
  CountLineEnds(*comment);
  return comment;
}

std::unique_ptr<TVellCommand> TVellParser::ParseDotCommand() {
  auto dot = std::make_unique<TVellDotCommand>();
  do {
    NextToken();
    // The blanks are part of the name and its kind of token is not checked. ".pl 60, mt 5" gives
    // the items "pl" with 60 and " mt" with 5, and is written back in the same form.
    std::string_view name = FitLeading(tokenText, kVellDotNameMax);
    if (name.size() > size_t(kVellDotNameMax)) Fail(75, "");
    // The name is a view into tokenText, which the next NextToken clears, so it is put into its
    // own string first.
    ShortStr itemName(name);
    NextToken();
    // -1 cannot clash with a written value, because a number token has no sign.
    int32_t value = -1;
    if (token == kTokNumber) {
      value = TruncSaturated(numberValue);
      NextToken();
    }
    dot->AddDotItem(itemName, value);
  } while (token == kTokComma);
  if (token == kTokSemicolon) NextToken();
  CountLineEnds(*dot);
  return dot;
}

std::unique_ptr<TVellCommand> TVellParser::ParseConst() {
  auto constant = std::make_unique<TVellConstCommand>();
  constant->keywordText = FitLeading(tokenText, kVellKeywordTextMax);
  NextToken();
  Expect(kTokIdentifier);
  std::string_view name = TrimBlanks(tokenText);
  if (name.size() > size_t(kVellNameMax)) Fail(75, "");
  constant->name = name;
  NextToken();
  Expect(kTokEqual);
  NextToken();
  // The wanted code belongs to no keyword, so this raises 102. A signed number is refused too,
  // since its minus is a token of its own.
  if (token != kTokNumber && token != kTokString) ExpectFailed(kTokNumber);
  std::string_view value = TrimBlanks(tokenText);
  if (value.size() > size_t(ShortStr::kMax)) Fail(75, "");
  constant->value = value;
  NextToken();
  if (token == kTokSemicolon) NextToken();
  CountLineEnds(*constant);
  return constant;
}

std::unique_ptr<TVellProcedure> TVellParser::ParseProcedure() {
  bool external = token == kTokDllProc;
  auto procedure = std::make_unique<TVellProcedure>(external);
  procedure->keywordText = FitLeading(tokenText, kVellKeywordTextMax);
  // Only syntax errors turn into null; any other exception passes through. The half-built
  // procedure is freed on both ways.
  try {
    ParseProcedureHeader(*procedure);
    if (external)
      ParseLibraryClause(procedure->body);
    else
      ParseProcedureBody(procedure->body);
  } catch (const EParser&) {
    return nullptr;
  }
  return procedure;
}

void TVellParser::ParseProcedureHeader(TVellProcedure& procedure) {
  NextToken();
  Expect(kTokIdentifier);
  if (tokenValue.size() > size_t(ShortStr::kMax)) Fail(75, "");
  procedure.name = tokenValue;
  NextTokenMust();
  if (token == kTokOpenParen) {
    do {
      NextTokenMust();
      bool isVar = token == kTokVar;
      if (isVar) NextTokenMust();
      // Names before one colon share type, VAR and bounds, but the type comes last. "VAR a, b:
      // real" therefore collects a and b first and then adds two parameters.
      std::vector<ShortStr> names;
      for (;;) {
        Expect(kTokIdentifier);
        if (tokenValue.size() > size_t(kVellNameMax)) Fail(75, "");
        names.emplace_back(tokenValue);
        NextTokenMust();
        if (token != kTokComma) break;
        NextTokenMust();
      }
      Expect(kTokColon);
      NextTokenMust();
      Expect(kTokIdentifier);
      int32_t typeId = context_.LookupTypeId(ShortStr(tokenValue));
      if (typeId == 0) Fail(50, tokenValue);
      NextTokenMust();
      int32_t dimCount = 0;
      int32_t dims[kVellMaxDims] = {};
      if (token == kTokOpenBracket) {
        NextTokenMust();
        if (token == kTokCloseBracket) {
          // An empty "[]" is the only source of -1; a minus inside the brackets is refused.
          dims[dimCount++] = -1;
        } else {
          while (token != kTokCloseBracket) {
            if (token == kTokNumber) {
              // The record holds ten bounds.
              if (dimCount == kVellMaxDims) Fail(81, "");
              dims[dimCount++] = RealToLongSaturated(numberValue);
            } else if (token != kTokComma) {
              ExpectFailed(kTokCloseBracket);
            }
            NextTokenMust();
          }
        }
        NextTokenMust();
      }
      for (const ShortStr& n : names) procedure.AddParam(n, isVar, typeId, dimCount, dims);
    } while (token == kTokSemicolon);
    Expect(kTokCloseParen);
    NextTokenMust();
  }
  if (token == kTokColon) {
    NextToken();
    Expect(kTokIdentifier);
    procedure.resultType = context_.LookupTypeId(ShortStr(tokenValue));
    if (procedure.resultType == 0) Fail(50, tokenValue);
    NextToken();
  }
  // Both the semicolon and the line end are optional. Whatever else stands on the header line,
  // such as a comment behind the semicolon, becomes the first body line, and the writer puts it on
  // a line of its own.
  if (token == kTokSemicolon) NextToken();
  if (token == kTokLineEnd) NextToken();
}

void TVellParser::CollectLine() {
  // Starts with the token in hand, which the caller has already read, and ends on the first token
  // of the next line. The line end is part of the collected text; blanks before the end of the
  // text are not.
  lineBuffer_ = tokenText;
  while (token != kTokLineEnd && token != kTokEndOfText) {
    NextToken();
    if (token != kTokEndOfText) lineBuffer_ += tokenText;
  }
  NextToken();
}

void TVellParser::ParseProcedureBody(TVellProcedureBody& body) {
  // The closing keyword counts only as the first token of a line, because CollectLine swallows the
  // rest of the line, ENDPROC included. The body is scanned as tokens too, so an illegal character
  // or an unclosed quote in it fails the procedure.
  while (token != kTokEndProc) {
    if (token == kTokEndOfText) Fail(102, "");
    CollectLine();
    body.AppendBodyText(lineBuffer_);
  }
  body.closingText = FitLeading(tokenText, kVellKeywordTextMax);
  NextToken();
  if (token == kTokSemicolon) NextToken();
}

void TVellParser::ParseLibraryClause(TVellProcedureBody& body) {
  if (token != kTokLibrary) ExpectFailed(kTokLibrary);
  // The blanks before LIBRARY are kept, since WriteProcedure decides by them how to separate the
  // clause from the header. The semicolon is stored even when the source has none.
  std::string text = tokenText + ' ';
  NextToken();
  Expect(kTokString);
  text += tokenValue;
  text += ';';
  body.SetBodyText(text);
  NextToken();
  if (token == kTokSemicolon) NextToken();
}

// Writer ------------------------------------------------------------------

namespace {

// Whether the text written from element i on begins with a character that is
// no blank, on the same line (elements that write nothing are passed over).
bool NextTextJoins(const TVellModule& module, int32_t i) {
  for (; i < module.ElementCount(); ++i) {
    const TVellCommand* e = module.Element(i);
    bool empty = false;
    const ShortStr* keyword = nullptr;
    if (auto* dot = dynamic_cast<const TVellDotCommand*>(e))
      empty = dot->ItemCount() == 0;
    else if (auto* comment = dynamic_cast<const TVellComment*>(e))
      empty = comment->lines.empty();
    else if (auto* uses = dynamic_cast<const TVellUsesCommand*>(e))
      keyword = &uses->keywordText;
    else if (auto* constant = dynamic_cast<const TVellConstCommand*>(e))
      keyword = &constant->keywordText;
    else if (auto* procedure = dynamic_cast<const TVellProcedure*>(e))
      keyword = &procedure->keywordText;
    // Dot commands and comments have no keyword here and begin with a point, so they join. The
    // others begin with their keyword text, which joins unless it starts with a blank or is empty,
    // as a blank is then written first.
    if (!empty) return !keyword || (!keyword->empty() && !IsBlank(char(keyword->at(1))));
    if (e->lineEnds > 0) return false;
  }
  return false;
}

}  // namespace

void TVellParser::WriteModule(TStream& stream, const TVellModule& module) const {
  for (int32_t i = 0; i < module.ElementCount(); ++i) {
    const TVellCommand* element = module.Element(i);
    std::string text;
    if (auto* uses = dynamic_cast<const TVellUsesCommand*>(element);
        uses && element->kind == kVellUses) {
      text = uses->keywordText.str() + ' ';
      for (size_t n = 0; n < uses->names.size(); ++n)
        text += uses->names[n] + (n + 1 < uses->names.size() ? ", " : ";");
    } else if (auto* procedure = dynamic_cast<const TVellProcedure*>(element);
               procedure && element->kind == kVellProcedure) {
      // The procedure goes to the stream at once and text stays empty, so only its line ends are
      // put out below, after it.
      WriteProcedure(stream, *procedure);
    } else if (auto* comment = dynamic_cast<const TVellComment*>(element);
               comment && element->kind == kVellComment) {
      // Line ends are written only between the lines; the one after the last line comes from
      // lineEnds.
      for (size_t n = 0; n < comment->lines.size(); ++n)
        text += (n ? "\r\n.." : "..") + comment->lines[n];
    } else if (auto* dot = dynamic_cast<const TVellDotCommand*>(element);
               dot && element->kind == kVellDotCommand) {
      for (int32_t n = 0; n < dot->ItemCount(); ++n) {
        TVellDotItem item = dot->Item(n);
        ShortStr name = DotItemName(item);
        text += n ? "," : ".";
        // A first name that begins with a point would make a comment of the
        // command's own point. Such a name was read from a longer text whose
        // leading blanks were cut to the field, so the blank written here is
        // cut again when the text is read back.
        if (n == 0 && !name.empty() && name.at(1) == '.') text += ' ';
        text += name.view();
        if (item.value >= 0) text += ' ' + std::to_string(item.value);
      }
      // An element written right behind the last item would run into it
      // (".2 1" and ".2" give ".2 1.2"): the semicolon that may close the
      // items ends them.
      if (element->lineEnds == 0 && NextTextJoins(module, i + 1)) text += ';';
    } else if (auto* constant = dynamic_cast<const TVellConstCommand*>(element);
               constant && element->kind == kVellConst) {
      // The spacing inside the declaration is not stored and comes out in this fixed form; only
      // the blanks before the keyword are the source's own.
      text = constant->keywordText.str() + "\t " + constant->name.str() + " = " +
             constant->value.str() + ';';
    } else {
      AssertionFailure("Unknown module element kind " + std::to_string(element->kind), kUnit);
    }
    for (int32_t n = 0; n < element->lineEnds; ++n) text += "\r\n";
    Put(stream, text);
  }
}

void TVellParser::WriteProcedure(TStream& stream, const TVellProcedure& procedure) const {
  std::string text = procedure.keywordText.str() + ' ' + procedure.name.str();
  if (procedure.ParamCount() > 0) {
    text += '(';
    // Each parameter is written with its own type, so "a, b: REAL" comes back as "a: real; b:
    // real", in the spelling of the context's type names.
    for (int32_t i = 0; i < procedure.ParamCount(); ++i) {
      TVellParam p = procedure.Param(i);
      if (i) text += "; ";
      if (p.isVar) text += "VAR ";
      text += ParamName(p).view();
      text += ": ";
      text += context_.TypeNameOfId(p.typeId).view();
      int32_t dimCount = p.dimCount;  // a copy: the record is packed
      if (dimCount > kVellMaxDims) dimCount = kVellMaxDims;
      if (dimCount > 0) {
        text += '[';
        for (int32_t d = 0; d < dimCount; ++d) {
          if (d) text += ", ";
          // An open bound writes nothing between the brackets, which the parser reads back as -1.
          if (p.dims[d] != -1) text += std::to_string(p.dims[d]);
        }
        text += ']';
      }
    }
    text += ')';
  }
  if (procedure.resultType != 0) {
    text += ": ";
    text += context_.TypeNameOfId(procedure.resultType).view();
  }
  if (!procedure.external) {
    text += ";\r\n";
  } else if (!procedure.body.Text().empty() && !IsBlank(procedure.body.Text().front())) {
    // A LIBRARY keyword read without blanks before it (behind a semicolon or
    // on a line of its own) would run into the header; a blank written here
    // would be read back as part of its keyword text, a semicolon is not.
    text += ';';
  }
  Put(stream, text);
  WriteBody(stream, procedure.body);
  // A DLLPROC has no closing keyword; its stored clause already ends in a semicolon.
  if (!procedure.external) Put(stream, procedure.body.closingText.str() + ';');
}

void TVellParser::WriteBody(TStream& stream, const TVellProcedureBody& body) const {
  Put(stream, body.Text());
}

}  // namespace zem
