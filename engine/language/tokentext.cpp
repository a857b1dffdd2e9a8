/*
 * Turns token code back into readable source text, mainly to show an expression in an error report
 * together with the place where it failed. A Renderer walks the code token by token, appends the
 * text of each to its output and notes how long that output was when the stop position was
 * reached. Nested code goes through a further Renderer one level deeper. RenderTokenCode leaves
 * the noted length in the shared tokenizer state, from which ReportExpressionError derives the
 * error position, so rendering has to come first.
 */
#include "engine/language/tokentext.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/uppercas.h"
#include "engine/language/extcalls.h"
#include "engine/language/hostcmds.h"
#include "engine/language/hostprocs.h"
#include "engine/language/language_context.h"
#include "engine/language/tokenizer.h"
#include "engine/language/tokens.h"
#include "engine/language/zemnames.h"
#include "engine/language/zemvars.h"

namespace zem {

namespace {

// Stands in for a name that can no longer be found, so that stored code naming a missing field or
// variable still renders.
constexpr const char* kUndefined = "!undef!";

// The first name of the built-in table with that code and group.
const char* BuiltinNameOf(uint8_t group, uint8_t code) {
  for (int i = 1; i <= BuiltinNameCount(); ++i) {
    const TBuiltinName& n = BuiltinNameAt(i);
    if (n.code == code && n.group == group) return n.name;
  }
  return nullptr;
}

// Drops the directory before looking for the dot, so a dot in a directory name cuts nothing:
// "data.old/kunden.dat" gives "KUNDEN". An unavailable relation gives an empty text.
std::string RelationFileTitle(int h) {
  TZemTable* t = Relation(h);
  if (!t) return std::string();
  std::string_view name = t->fileName.view();
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  ShortStr title(dot == std::string_view::npos ? name : name.substr(0, dot));
  UpperStrGerman(title);
  return title.str();
}

std::string FieldText(int h, int n) {
  TZemTable* t = Relation(h);
  // Field numbers count from 1, and stored code may hold one that the relation does not have.
  if (!t || n < 1 || n > int(t->fields.size())) return kUndefined;
  return "$" + RelationFileTitle(h) + "." + CleanFieldName(t->Field(n).Name()).str();
}

std::string RealText(double v) {
  char buf[64];
  // Ten significant digits hide binary rounding: the sum of 0.1 and 0.2 prints as 0.3.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10);
  std::string s(buf, r.ptr);
  if (s.find('e') != std::string::npos) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
    s.assign(buf, r.ptr);
  }
  return s;
}

std::string TextConstant(std::string_view text) {
  // A single control character goes back to its "^X" form: byte 13 plus 64 is 77, giving "^M".
  // This test comes before the tab replacement below, so a lone tab becomes "^I" and not a space.
  if (text.size() == 1 && uint8_t(text[0]) < 32 && uint8_t(text[0]) > 0)
    return std::string("^") + char(text[0] + 64);
  char quote = text.find('"') == std::string_view::npos ? '"' : '\'';
  std::string s(1, quote);
  for (char c : text) s.push_back(c == '\t' ? ' ' : c);
  s.push_back(quote);
  return s;
}

// Renders one piece of token code in a single pass. It keeps a reference to the code, which must
// outlive it, and carries the class of the last object or member from token to token so that
// member chains can be resolved.
class Renderer {
 public:
  Renderer(const ShortStr& code, int stop, int depth = 0)
      : code_(code), stop_(stop), depth_(depth) {}

  void Run(int start) {
    int p = start < 1 ? 1 : start;
    uint8_t previous = 0;
    // The limit is tested between tokens, so the last one may carry the output beyond 512;
    // RenderTokenCode cuts the result to short string length.
    while (p <= code_.len() && out.size() < 512) {
      Mark(p);
      uint8_t b = code_.at(p);
      int next = Token(p, previous);
      previous = b;
      // Moves on by at least one byte, so the loop ends whatever size a token reports.
      p = next > p ? next : p + 1;
    }
    // A stop position behind the start of the last token was not met in the loop and marks the end
    // of the text.
    if (stop_ > 0 && !marked) {
      marked = true;
      stopLength = int(std::min<size_t>(out.size(), ShortStr::kMax));
    }
  }

  std::string out;
  bool marked = false;
  int stopLength = 0;

 private:
  void Mark(int p) {
    // Only the first token starting at or after the stop position sets the mark, before its own
    // text is added. With tokens at 1, 3 and 4 and stop 3, the mark is the length of the first
    // token's text.
    if (stop_ > 0 && !marked && p >= stop_) {
      marked = true;
      stopLength = int(std::min<size_t>(out.size(), ShortStr::kMax));
    }
  }
  // Nested code (arguments, statistics keys that name other statistics
  // variables) is rendered to a bounded depth, whatever stored code holds.
  std::string Nested(const ShortStr& code) {
    if (depth_ >= kMaxNesting) return "...";
    // Stop 0 switches marking off, as the stop position counts in the outer code only.
    Renderer inner(code, 0, depth_ + 1);
    inner.Run(1);
    return inner.out;
  }
  void Word(uint8_t group, uint8_t code) {
    const char* name = BuiltinNameOf(group, code);
    if (!name) {
      out += kUndefined;
      return;
    }
    // The word operators stand apart; any word keeps apart from a name or
    // number before it, so that the text reads back the same.
    bool apart = !out.empty() && IsFileNameChar(uint8_t(out.back()));
    if ((group == 0 && code >= 127 && code <= 138) || apart) out += ' ';
    out += name;
    out += ' ';
  }
  // A statistics variable has no plain name: byte 1 is the function's token code, byte 2 an index
  // shown in brackets unless it is 0, and the rest is token code rendered as the argument. Both
  // the byte range and the flag must agree before the name is read this way.
  std::string VariableText(int number) {
    ShortStr name = VariableName(number);
    if (name.empty()) return kUndefined;
    uint8_t first = name.at(1);
    if (name.len() >= 2 && first >= tok::kStatFirst && first <= tok::kStatLast &&
        (VariableFlags(number) & kVarFlagStatistics)) {
      const char* fn = BuiltinNameOf(0, first);
      std::string s = fn ? fn : kUndefined;
      if (name.at(2) != 0) s += "[" + std::to_string(name.at(2)) + "]";
      return s + "(" + Nested(ShortStr(name.view().substr(2))) + ")";
    }
    return name.str();
  }
  // Looks the id up in the class left by the token before it, then makes the member's result type
  // the class for the next one. Members must therefore be rendered in chain order. A failed lookup
  // resets the class to 0.
  std::string MemberText(uint16_t id) {
    ZemMemberInfo info;
    std::memset(&info, 0, sizeof info);
    int16_t r = LanguageCtx().hostCommands.getMemberInfo(int16_t(class_), id, &info);
    if (r != 0) {
      class_ = 0;
      return kUndefined;
    }
    class_ = info.resultType;
    // The length is bounded because a name may fill its array without a terminating zero.
    return std::string(info.name, strnlen(info.name, sizeof info.name));
  }

  // Renders the token at p; answers the position of the next token.
  int Token(int p, uint8_t previous) {
    uint8_t b = code_.at(p);
    switch (b) {
      case 33:
      case 40:
      case 41:
      case 42:
      case 43:
      case 45:
      case 47:
      case 58:
      case 59:
      case 93:
      case 95:
      case 123:
      case 125:
        out += char(b);
        return p + 1;
      case 44:
        out += ", ";
        return p + 1;
      case 89:  // a column's alignment with its width: "L 10", "R 8"
      case 90:
        // Only the alignment byte is consumed; the width behind it is rendered as the next token.
        // Without a width the byte is looked up as a built-in name at the end.
        if (CodeByte(code_, p + 1) == tok::kByte || CodeByte(code_, p + 1) == tok::kWord) {
          if (!out.empty() && out.back() != ' ') out += ' ';
          out += b == 89 ? "L " : "R ";
          return p + 1;
        }
        break;
      case 70:  // the F behind a column width
        out += " F";
        return p + 1;
      case 46:
        out += '.';
        return p + 1;
      case tok::kReal:
        out += RealText(GetReal(code_, p + 1));
        return p + 9;
      case tok::kText:
        out += TextConstant(GetStr(code_, p + 1).view());
        return p + 2 + CodeByte(code_, p + 1);
      case tok::kBracket:
        // After 'in' the bracket carries its whole content as nested code, closing bracket
        // included in the text here; elsewhere its content and the 93 follow as tokens of their
        // own.
        if (previous == tok::kIn) {
          out += "[" + Nested(GetStr(code_, p + 1)) + "]";
          return p + 2 + CodeByte(code_, p + 1);
        }
        out += '[';
        return p + 1;
      case tok::kWord:
        // The cast undoes the sign of Get16: 40000 is read as -25536 and prints as 40000 again.
        out += std::to_string(uint16_t(Get16(code_, p + 1)));
        return p + 3;
      case tok::kByte:
        out += std::to_string(CodeByte(code_, p + 1));
        return p + 2;
      case tok::kRelation: {
        std::string name = RelationFileTitle(CodeByte(code_, p + 1));
        out += name.empty() ? kUndefined : name;
        return p + 2;
      }
      case tok::kFont: {
        auto key = LanguageCtx().tokenizer.procs.fontKey;
        ShortStr k = key ? key(Get16(code_, p + 1)) : ShortStr();
        out += "@" + (k.empty() ? std::string(kUndefined) : k.str());
        return p + 3;
      }
      case tok::kLess:
      case tok::kLessEqual:
      case tok::kEqual:
      case tok::kNotEqual:
      case tok::kGreaterEqual:
      case tok::kGreater: {
        static const char* const kOps[] = {"<", "<=", "=", "<>", ">=", ">"};
        // Relies on the six comparison codes running from 128 to 133 in the order of the table.
        out += kOps[b - tok::kLess];
        return p + 1;
      }
      case tok::kAssign:
        out += ":=";
        return p + 1;
      case tok::kObjectVar:
      case tok::kVariable:
        out += VariableText(Get16(code_, p + 1));
        if (b == tok::kObjectVar) class_ = VariableKind(Get16(code_, p + 1));
        return p + 3;
      case tok::kArrayVar:
        out += VariableText(Get16(code_, p + 1));
        // Skips the dimension count, which has no text; the indices follow as ordinary tokens.
        return p + 4;
      case tok::kProperty:
      case tok::kMethod:
        out += MemberText(uint16_t(Get16(code_, p + 1)));
        return p + 3;
      case tok::kGlobalObject:
        class_ = tok::kGlobalClass;
        // The global object has no name in the text, so the '.' behind it is swallowed too and its
        // member appears alone.
        return p + 3 + (CodeByte(code_, p + 3) == 46 ? 1 : 0);
      case tok::kField:
        out += FieldText(CodeByte(code_, p + 1), Get16(code_, p + 2));
        return p + 4;
      case tok::kPath: {
        int n = CodeByte(code_, p + 1);
        // Only the field at the end of the path is shown. With n = 2 links there are three steps
        // of 3 bytes: the last starts at p + 8 and the next token at p + 11.
        int last = p + 2 + 3 * n;
        out += FieldText(CodeByte(code_, last), Get16(code_, last + 1));
        return p + 2 + 3 * (n + 1);
      }
      case tok::kChoice: {
        int size = TokenSize(code_, p, previous);
        int l = CodeByte(code_, p + 1);
        int argFrom = p + 2 + l;
        // Takes off the 213, the L byte, the L offsets and the closing 0. A token of 10 bytes with
        // L = 2 leaves 5 bytes of arguments, starting at p + 4.
        int argLength = size - 3 - l;
        ShortStr args;
        if (argFrom - 1 <= code_.len() && argLength > 0)
          args = ShortStr(code_.view().substr(size_t(argFrom - 1), size_t(argLength)));
        out += std::string(BuiltinNameOf(0, b)) + "(" + Nested(args) + ")";
        return p + size;
      }
      case tok::kNLoop:
        // The nested code's length byte is at p + 2, behind the 250 marker; TokenSize also counts
        // the closing 0.
        out += std::string(BuiltinNameOf(0, b)) + "(" + Nested(GetStr(code_, p + 2)) + ")";
        return p + TokenSize(code_, p, previous);
      case tok::kPrint:
      case tok::kFields:
        out += std::string(BuiltinNameOf(0, b)) + "(" + Nested(GetStr(code_, p + 1)) + ")";
        return p + 2 + CodeByte(code_, p + 1);
      case tok::kSel:
      case tok::kLinkFn:
      case tok::kSub:
      case tok::kLinkCount:
      case tok::kLinkSum: {
        out += std::string(BuiltinNameOf(0, b)) + "(" + Nested(GetStr(code_, p + 9)) + ")";
        int next = p + 10 + CodeByte(code_, p + 9);
        // The optional 71 belongs to this token and must be consumed here, or it would be looked
        // up as a word of its own.
        if (CodeByte(code_, next) == 71) {
          out += 'S';
          ++next;
        }
        return next;
      }
      case tok::kStar:
      case tok::kNLoopMark:
      case tok::kSkip:
        return p + 2;
      case tok::kProcedure: {
        int number = Get16(code_, p + 1);
        // Number 0 stands for no procedure and adds no text.
        if (number != 0) {
          ShortStr name = ProcedureName(number);
          out += name.empty() ? std::string(kUndefined) : name.str();
        }
        return p + 3;
      }
      case tok::kHostCommand: {
        ShortStr name = HostCommandName(Get16(code_, p + 1));
        out += name.empty() ? std::string(kUndefined) : name.str();
        // Passes over the mandatory count and the letters; the argument list follows as ordinary
        // tokens.
        return p + 5 + CodeByte(code_, p + 4);
      }
      case tok::kExternal:
      case tok::kRegistered: {
        int number = Get16(code_, p + 1);
        // For registered functions only the low byte of the number is used for the lookup.
        if (b == tok::kRegistered) number &= 0xFF;
        ShortStr name;
        out += GetCallName(b, number, name) ? name.str() : std::string(kUndefined);
        return p + 3;
      }
      default:
        break;
    }
    // Codes 200 to 209 are groups whose second byte picks the name; what is left is looked up by
    // its own byte in group 0.
    if (b >= 200 && b <= 209) {
      Word(b, CodeByte(code_, p + 1));
      return p + 2;
    }
    Word(0, b);
    return p + 1;
  }

  static constexpr int kMaxNesting = 16;
  const ShortStr& code_;
  int stop_;
  int depth_;
  int32_t class_ = 0;
};

}  // namespace

ShortStr RenderTokenCode(const ShortStr& code, int start, int stop) {
  Renderer r(code, stop);
  r.Run(start);
  TokenizerState& s = LanguageCtx().tokenizer;
  // Without a stop position the state keeps the values of an earlier rendering.
  if (stop > 0) {
    s.renderStopLength = int16_t(r.stopLength);
    s.renderStopSet = true;
  }
  return ShortStr(std::string_view(r.out).substr(0, ShortStr::kMax));
}

void ReportExpressionError(int16_t error, const ShortStr& code, int start, bool force, int stop) {
  // Must run before the next line, which reads the length it stores. That length counts the
  // characters before the stop token, so adding 1 gives its 1-based position: 7 characters before
  // it make position 8.
  ShortStr text = RenderTokenCode(code, start, stop);
  SetExpressionError(error, LanguageCtx().tokenizer.renderStopLength + 1, text, force);
}

void ReportJobExpressionError(int16_t error, const ShortStr& code, int start, int stop) {
  // A compiler error already recorded is kept; otherwise this report replaces any recorded
  // expression error, as force is true.
  if (CompilerError().code != 0) return;
  ReportExpressionError(error, code, start, true, stop);
}

}  // namespace zem
