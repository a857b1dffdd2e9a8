#include "engine/language/fastcode.h"

#include <cstring>

#include "engine/language/tokens.h"

namespace zem {

namespace {

using namespace fastop;

// The syntax tree of the decoded code.
enum : uint8_t {
  kNodeNumber,
  kNodeVariable,
  kNodeBinary,  // family, left, right
  kNodeNegate,
  kNodeRound,  // decimals
  kNodeTruth,  // a number alone holds when it is not 0
  kNodeNot,
  kNodeRange,  // value, low, high: low <= value <= high
};

struct Node {
  uint8_t kind = 0;
  uint8_t family = 0;
  uint8_t arg = 0;  // the rounding's decimals
  uint16_t variable = 0;
  double number = 0;
  int a = -1, b = -1, c = -1;
};

constexpr uint8_t kModToken = 153, kDivToken = 154;
constexpr uint8_t kAndToken = 44, kOrToken = 92, kNotToken = 126, kNoOperatorToken = 139;
constexpr int kMaxNesting = 40;

// Recursive descent over token code in the evaluator's own order, so that
// precedence, signs and the rounding suffix bind as they do there.
class Parser {
 public:
  explicit Parser(const uint8_t* code) : code_(code), len_(code[0]) {}

  // "v := expression" as a whole statement, or an expression.
  bool Statement(bool& assigns, uint16_t& target) {
    assigns = false;
    if (len_ >= 4 && code_[1] == tok::kVariable && code_[4] == tok::kAssign) {
      assigns = true;
      target = uint16_t(code_[2] | (code_[3] << 8));
      pos_ = 5;
    }
    return Expression(root_) && AtEnd();
  }

  bool Condition() { return len_ > 0 && Or(root_) && AtEnd(); }

  const std::vector<Node>& nodes() const { return nodes_; }
  int root() const { return root_; }

 private:
  uint8_t Peek() const { return pos_ <= len_ ? code_[pos_] : 0; }
  uint8_t PeekAt(int offset) const { return pos_ + offset <= len_ ? code_[pos_ + offset] : 0; }
  bool AtEnd() const { return pos_ == len_ + 1; }

  int Add(const Node& n) {
    nodes_.push_back(n);
    return int(nodes_.size()) - 1;
  }
  int Binary(uint8_t family, int a, int b) {
    Node n;
    n.kind = kNodeBinary;
    n.family = family;
    n.a = a;
    n.b = b;
    return Add(n);
  }
  int Unary(uint8_t kind, int a, uint8_t arg = 0) {
    Node n;
    n.kind = kind;
    n.arg = arg;
    n.a = a;
    return Add(n);
  }

  bool Expression(int& out) {
    if (!Term(out)) return false;
    while (Peek() == '+' || Peek() == '-') {
      uint8_t op = code_[pos_++];
      int right;
      if (!Term(right)) return false;
      out = Binary(op == '+' ? kAdd : kSubtract, out, right);
    }
    if (Peek() == ';' && PeekAt(1) == tok::kByte && pos_ + 2 <= len_) {
      out = Unary(kNodeRound, out, code_[pos_ + 2]);
      pos_ += 3;
    }
    return true;
  }

  bool Term(int& out) {
    if (!Factor(out)) return false;
    for (;;) {
      uint8_t op = Peek();
      if (op != '*' && op != '/' && op != kModToken && op != kDivToken) return true;
      ++pos_;
      int right;
      if (!Factor(right)) return false;
      out = Binary(op == '*'         ? kMultiply
                   : op == '/'       ? kDivide
                   : op == kModToken ? kModulo
                                     : kDivideWhole,
                   out, right);
    }
  }

  bool Factor(int& out) {
    if (++depth_ > kMaxNesting || pos_ > len_) return false;
    uint8_t token = code_[pos_++];
    Node n;
    switch (token) {
      case '(':
        if (!Expression(out) || Peek() != ')') return false;
        ++pos_;
        break;
      case '+':
      case '-':
        if (!Factor(out)) return false;
        if (token == '-') out = Unary(kNodeNegate, out);
        break;
      case tok::kReal:
        if (pos_ + 7 > len_) return false;
        n.kind = kNodeNumber;
        std::memcpy(&n.number, code_ + pos_, sizeof n.number);
        pos_ += 8;
        out = Add(n);
        break;
      case tok::kWord:
        if (pos_ + 1 > len_) return false;
        n.kind = kNodeNumber;
        n.number = double(uint16_t(code_[pos_] | (code_[pos_ + 1] << 8)));
        pos_ += 2;
        out = Add(n);
        break;
      case tok::kByte:
        if (pos_ > len_) return false;
        n.kind = kNodeNumber;
        n.number = double(code_[pos_++]);
        out = Add(n);
        break;
      case tok::kVariable:
        if (pos_ + 1 > len_) return false;
        n.kind = kNodeVariable;
        n.variable = uint16_t(code_[pos_] | (code_[pos_ + 1] << 8));
        pos_ += 2;
        // An assignment inside an expression is left to the evaluator.
        if (Peek() == tok::kAssign) return false;
        out = Add(n);
        break;
      default:
        return false;
    }
    // A member chain on a number fails in the evaluator; a '[' after a
    // number is no substring and ends the operand there as it does here.
    if (Peek() == '.') return false;
    --depth_;
    return true;
  }

  bool Or(int& out) {
    if (!And(out)) return false;
    while (Peek() == kOrToken) {
      int right;
      if (!RightOperand(&Parser::And, right)) return false;
      out = Binary(kOr, out, right);
    }
    return true;
  }

  bool And(int& out) {
    if (!Not(out)) return false;
    while (Peek() == kAndToken) {
      int right;
      if (!RightOperand(&Parser::Not, right)) return false;
      out = Binary(kAnd, out, right);
    }
    return true;
  }

  // The right operand behind an and/or. A skip marker that an earlier run
  // put there must span the operand exactly: the selection unit jumps over
  // it when the left side decides, which then comes to the same.
  bool RightOperand(bool (Parser::*level)(int&), int& out) {
    int opPos = pos_;
    bool marked = opPos + 2 <= len_ && code_[opPos + 1] == tok::kSkip;
    pos_ = marked ? opPos + 3 : opPos + 1;
    int start = pos_;
    if (!(this->*level)(out)) return false;
    return !marked || pos_ - start == code_[opPos + 2];
  }

  bool Not(int& out) {
    if (++depth_ > kMaxNesting) return false;
    bool ok;
    if (Peek() == kNotToken) {
      ++pos_;
      ok = Not(out);
      if (ok) out = Unary(kNodeNot, out);
    } else {
      ok = ParenthesisedOrComparison(out);
    }
    --depth_;
    return ok;
  }

  // A parenthesised condition; a parenthesis followed by a comparison is the
  // left operand of that comparison instead.
  bool ParenthesisedOrComparison(int& out) {
    if (Peek() == '(') {
      int start = pos_;
      size_t made = nodes_.size();
      ++pos_;
      if (!Or(out) || Peek() != ')') return false;
      ++pos_;
      uint8_t next = Peek();
      if (next < tok::kFrom || next > kNoOperatorToken) return true;
      pos_ = start;
      nodes_.resize(made);
    }
    return Comparison(out);
  }

  bool Comparison(int& out) {
    int left;
    if (!Expression(left)) return false;
    uint8_t op = Peek();
    if (op < tok::kFrom || op > kNoOperatorToken) {
      out = Unary(kNodeTruth, left);
      return true;
    }
    ++pos_;
    // 'in', a written "no operator" and the text comparisons (an error on
    // numbers) stay with the selection unit.
    if (op == tok::kIn || op == kNoOperatorToken || op > tok::kGreater) return false;
    int right;
    if (!Expression(right)) return false;
    if (op == tok::kFrom) {
      if (Peek() != tok::kLessEqual) return false;
      ++pos_;
      int high;
      if (!Expression(high)) return false;
      Node n;
      n.kind = kNodeRange;
      n.a = left;
      n.b = right;
      n.c = high;
      out = Add(n);
      return true;
    }
    out = Binary(uint8_t(kLess + (op - tok::kLess)), left, right);
    return true;
  }

  const uint8_t* code_;
  int len_;
  int pos_ = 1;
  int depth_ = 0;
  int root_ = -1;
  std::vector<Node> nodes_;
};

// Lays the tree out as accumulator operations.
class Generator {
 public:
  Generator(const std::vector<Node>& nodes, std::vector<TFastOp>& out) : nodes_(nodes), out_(out) {
    out_.clear();
  }

  bool Run(int root) {
    if (!Lay(root) || depth_ != 0) return false;
    Emit(kStop);
    return true;
  }

 private:
  static bool Leaf(const Node& n) { return n.kind == kNodeNumber || n.kind == kNodeVariable; }

  void Emit(uint8_t op, const Node* operand = nullptr, uint8_t arg = 0) {
    TFastOp o;
    o.op = op;
    o.arg = arg;
    if (operand) {
      o.variable = operand->variable;
      o.number = operand->number;
    }
    out_.push_back(o);
  }

  // A binary operation on two leaves.
  void EmitLeaves(uint8_t base, const Node& left, const Node& right) {
    bool leftNumber = left.kind == kNodeNumber, rightNumber = right.kind == kNodeNumber;
    if (leftNumber && rightNumber) {
      Emit(kLoadNumber, &left);
      Emit(base + kModeK, &right);
      return;
    }
    TFastOp o;
    o.op = uint8_t(base + (leftNumber ? kModeKV : rightNumber ? kModeVK : kModeVV));
    o.variable = leftNumber ? right.variable : left.variable;
    o.variable2 = right.variable;
    o.number = leftNumber ? left.number : right.number;
    out_.push_back(o);
  }

  bool Push() {
    if (++depth_ > kMaxStack) return false;
    Emit(kPush);
    return true;
  }

  bool Lay(int index) {
    const Node& n = nodes_[size_t(index)];
    switch (n.kind) {
      case kNodeNumber:
        Emit(kLoadNumber, &n);
        return true;
      case kNodeVariable:
        Emit(kLoadVariable, &n);
        return true;
      case kNodeBinary: {
        const Node& left = nodes_[size_t(n.a)];
        const Node& right = nodes_[size_t(n.b)];
        uint8_t base = uint8_t(n.family * kModes);
        // Both sides are free of effects: a leaf on the left may be taken
        // after the right side without changing what is computed.
        if (Leaf(left) && Leaf(right)) {
          EmitLeaves(base, left, right);
        } else if (Leaf(right)) {
          if (!Lay(n.a)) return false;
          Emit(base + (right.kind == kNodeNumber ? kModeK : kModeV), &right);
        } else if (Leaf(left)) {
          if (!Lay(n.b)) return false;
          Emit(base + (left.kind == kNodeNumber ? kModeKR : kModeVR), &left);
        } else {
          if (!Lay(n.a) || !Push() || !Lay(n.b)) return false;
          Emit(base + kModeS);
          --depth_;
        }
        return true;
      }
      case kNodeRange:
        if (!Lay(n.a) || !Push() || !Lay(n.b) || !Push() || !Lay(n.c)) return false;
        Emit(kRange);
        depth_ -= 2;
        return true;
      default:
        if (!Lay(n.a)) return false;
        Emit(n.kind == kNodeNegate  ? kNegate
             : n.kind == kNodeRound ? kRound
             : n.kind == kNodeTruth ? kTruth
                                    : kNot,
             nullptr, n.arg);
        return true;
    }
  }

  const std::vector<Node>& nodes_;
  std::vector<TFastOp>& out_;
  int depth_ = 0;
};

constexpr uint8_t kTextGroup = 207, kLeftStrCode = 35, kRightStrCode = 36;

// Text expressions in the evaluator's order: operands joined by '+', each
// operand a text constant, a variable or LeftStr/RightStr with a constant or
// variable count; no member chain and no substring behind an operand.
class TextParser {
 public:
  TextParser(const uint8_t* code, int pos) : code_(code), len_(code[0]), pos_(pos) {}

  uint8_t Peek() const { return pos_ <= len_ ? code_[pos_] : 0; }
  void Skip() { ++pos_; }
  bool AtEnd() const { return pos_ == len_ + 1; }

  bool Expression(std::vector<TFastTextOp>& out) {
    depth_ = 0;
    return Join(out) && depth_ == 1;
  }

 private:
  bool Push() { return ++depth_ <= fasttext::kMaxStack; }

  // Operands joined by '+'.
  bool Join(std::vector<TFastTextOp>& out) {
    if (!Operand(out)) return false;
    while (Peek() == '+') {
      ++pos_;
      if (!Operand(out)) return false;
      TFastTextOp o;
      o.op = fasttext::kJoin;
      out.push_back(o);
      --depth_;
    }
    return true;
  }

  bool Variable(uint16_t& number) {
    if (pos_ + 1 > len_) return false;
    number = uint16_t(code_[pos_] | (code_[pos_ + 1] << 8));
    pos_ += 2;
    // An assignment inside an expression is left to the evaluator.
    return Peek() != tok::kAssign;
  }

  bool Operand(std::vector<TFastTextOp>& out) {
    if (++nesting_ > kMaxNesting || pos_ > len_) return false;
    uint8_t token = code_[pos_++];
    TFastTextOp o;
    if (token == tok::kText) {
      if (pos_ > len_ || pos_ + code_[pos_] > len_) return false;
      o.op = fasttext::kConstant;
      o.text.assign(reinterpret_cast<const char*>(code_ + pos_ + 1), code_[pos_]);
      pos_ += 1 + code_[pos_];
      if (!Push()) return false;
      out.push_back(std::move(o));
    } else if (token == tok::kVariable) {
      o.op = fasttext::kVariable;
      if (!Variable(o.number) || !Push()) return false;
      out.push_back(o);
    } else if (token == kTextGroup) {
      uint8_t function = Peek();
      if (function != kLeftStrCode && function != kRightStrCode) return false;
      ++pos_;
      if (Peek() != '(') return false;
      ++pos_;
      if (!Join(out) || Peek() != ',') return false;
      ++pos_;
      o.op = function == kLeftStrCode ? fasttext::kLeft : fasttext::kRight;
      if (!Count(o) || Peek() != ')') return false;
      ++pos_;
      out.push_back(o);
    } else {
      return false;
    }
    // A member chain or a substring follows: left to the evaluator.
    if (Peek() == '.' || Peek() == tok::kBracket) return false;
    --nesting_;
    return true;
  }

  // A count: a number constant or a variable.
  bool Count(TFastTextOp& o) {
    if (pos_ > len_) return false;
    uint8_t token = code_[pos_++];
    switch (token) {
      case tok::kReal:
        if (pos_ + 7 > len_) return false;
        std::memcpy(&o.count, code_ + pos_, sizeof o.count);
        pos_ += 8;
        return true;
      case tok::kWord:
        if (pos_ + 1 > len_) return false;
        o.count = double(uint16_t(code_[pos_] | (code_[pos_ + 1] << 8)));
        pos_ += 2;
        return true;
      case tok::kByte:
        if (pos_ > len_) return false;
        o.count = double(code_[pos_++]);
        return true;
      case tok::kVariable:
        return Variable(o.number) && o.number != 0;
      default:
        return false;
    }
  }

  const uint8_t* code_;
  int len_;
  int pos_;
  int depth_ = 0;
  int nesting_ = 0;
};

}  // namespace

bool DecodeFastExpression(const uint8_t* code, TFastCode& out) {
  out.resolvedAt = 0;
  Parser parser(code);
  return parser.Statement(out.assigns, out.target) &&
         Generator(parser.nodes(), out.ops).Run(parser.root());
}

bool DecodeFastText(const uint8_t* code, TFastText& out) {
  out = TFastText();
  int len = code[0];
  if (len < 4 || code[1] != tok::kVariable || code[4] != tok::kAssign) return false;
  out.target = uint16_t(code[2] | (code[3] << 8));
  TextParser parser(code, 5);
  if (!parser.Expression(out.ops) || !parser.AtEnd()) return false;
  // A variable alone may hold anything; anything more is sure to be a text
  // (or to fail, which the run leaves to the evaluator).
  return !(out.ops.size() == 1 && out.ops[0].op == fasttext::kVariable);
}

bool DecodeFastTextCompare(const uint8_t* code, TFastTextCompare& out) {
  out = TFastTextCompare();
  TextParser parser(code, 1);
  if (!parser.Expression(out.left)) return false;
  uint8_t op = parser.Peek();
  if (op < tok::kLess || op > tok::kGreater) return false;
  parser.Skip();
  out.op = op;
  return parser.Expression(out.right) && parser.AtEnd();
}

bool DecodeFastCondition(const uint8_t* code, TFastCode& out) {
  out.resolvedAt = 0;
  Parser parser(code);
  out.assigns = false;
  return parser.Condition() && Generator(parser.nodes(), out.ops).Run(parser.root());
}

}  // namespace zem
