// Picture masks: the picture is parsed into a small tree and the text is run
// through it as a set of reachable positions, so alternatives, optional parts
// and repetitions need no backtracking and the work stays bounded by the
// sizes of picture and text.
#include "runtime/krlib/krpicval.h"

#include <bitset>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace cvn {

namespace {

// Field texts and rules hold at most 255 characters.
constexpr size_t kMaxText = 255;

// Letters of code page 1252: A-Z, a-z and the accented letters.
bool IsLetter(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  if (c == 0x8A || c == 0x8C || c == 0x8E || c == 0x9A || c == 0x9C || c == 0x9E || c == 0x9F)
    return true;
  return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

uint8_t Upper(uint8_t c) {
  if (c >= 'a' && c <= 'z') return uint8_t(c - 32);
  if (c >= 0xE0 && c != 0xF7 && c != 0xFF) return uint8_t(c - 32);
  if (c == 0x9A || c == 0x9C || c == 0x9E) return uint8_t(c - 16);
  if (c == 0xFF) return 0x9F;
  return c;
}

struct Node;
using Sequence = std::vector<std::unique_ptr<Node>>;
using Alternatives = std::vector<Sequence>;

struct Node {
  enum Kind { Digit, Letter, AnyChar, Literal, Optional, Group, Repeat } kind;
  uint8_t literal = 0;
  int count = -1;              // Repeat: -1 any number of times
  Alternatives alternatives;   // Optional, Group
  std::unique_ptr<Node> item;  // Repeat
};

class Parser {
 public:
  explicit Parser(const char* picture) : p_(picture) {}

  bool ParseAll(Alternatives& out) {
    if (!ParseAlternatives(out)) return false;
    return *p_ == '\0';
  }

 private:
  // Alternatives up to a closing bracket or the end (not consumed).
  bool ParseAlternatives(Alternatives& out) {
    out.emplace_back();
    while (*p_ != '\0' && *p_ != ']' && *p_ != '}') {
      if (*p_ == ',') {
        ++p_;
        out.emplace_back();
        continue;
      }
      std::unique_ptr<Node> node = ParseItem();
      if (!node) return false;
      out.back().push_back(std::move(node));
    }
    return true;
  }

  std::unique_ptr<Node> ParseItem() {
    // Nesting deeper than any real picture is refused, so that a hostile
    // picture cannot exhaust the stack.
    if (++depth_ > kMaxDepth) return nullptr;
    std::unique_ptr<Node> node = ParseItemAt();
    --depth_;
    return node;
  }

  std::unique_ptr<Node> ParseItemAt() {
    auto node = std::make_unique<Node>();
    uint8_t c = uint8_t(*p_++);
    switch (c) {
      case '#':
        node->kind = Node::Digit;
        break;
      case '?':
      case '&':
        node->kind = Node::Letter;
        break;
      case '!':
      case '@':
        node->kind = Node::AnyChar;
        break;
      case ';':
        if (*p_ == '\0') return nullptr;
        node->kind = Node::Literal;
        node->literal = uint8_t(*p_++);
        break;
      case '[':
      case '{': {
        node->kind = c == '[' ? Node::Optional : Node::Group;
        if (!ParseAlternatives(node->alternatives)) return nullptr;
        if (*p_ != (c == '[' ? ']' : '}')) return nullptr;
        ++p_;
        break;
      }
      case '*': {
        node->kind = Node::Repeat;
        if (*p_ >= '0' && *p_ <= '9') {
          int n = 0;
          while (*p_ >= '0' && *p_ <= '9') {
            n = n * 10 + (*p_++ - '0');
            if (n > 255) n = 255;  // no text is longer
          }
          node->count = n;
        }
        if (*p_ == '\0' || *p_ == ',' || *p_ == ']' || *p_ == '}') return nullptr;
        node->item = ParseItem();
        if (!node->item) return nullptr;
        break;
      }
      case ']':
      case '}':
        return nullptr;
      default:
        node->kind = Node::Literal;
        node->literal = c;
        break;
    }
    return node;
  }

  static constexpr int kMaxDepth = 64;
  const char* p_;
  int depth_ = 0;
};

// A set of text positions 0..length (length at most 255).
using Positions = std::bitset<kMaxText + 1>;

// Which end positions a node reaches from each start position, computed once
// per node and start: repetitions inside repetitions stay polynomial.
class Matcher {
 public:
  Matcher(const uint8_t* text, size_t length) : text_(text), length_(length) {}

  Positions RunAlternatives(const Alternatives& alternatives, const Positions& from) {
    Positions out;
    for (const Sequence& sequence : alternatives) out |= RunSequence(sequence, from);
    return out;
  }

 private:
  struct Rows {
    std::vector<Positions> reach;
    std::vector<bool> known;
  };

  Positions RunSequence(const Sequence& sequence, Positions at) {
    for (const auto& node : sequence) {
      at = Step(*node, at);
      if (at.none()) break;
    }
    return at;
  }

  Positions Step(const Node& node, const Positions& from) {
    Positions out;
    for (size_t i = from._Find_first(); i <= length_; i = from._Find_next(i)) out |= Row(node, i);
    return out;
  }

  Positions Row(const Node& node, size_t start) {
    Rows& rows = cache_[&node];
    if (rows.known.empty()) {
      rows.known.assign(length_ + 1, false);
      rows.reach.resize(length_ + 1);
    }
    if (!rows.known[start]) {
      Positions row = Compute(node, start);
      Rows& again = cache_[&node];  // the map is node-based: still the same rows
      again.reach[start] = row;
      again.known[start] = true;
      return row;
    }
    return rows.reach[start];
  }

  bool Fits(const Node& node, uint8_t c) const {
    switch (node.kind) {
      case Node::Digit:
        return c >= '0' && c <= '9';
      case Node::Letter:
        return IsLetter(c);
      case Node::AnyChar:
        return true;
      case Node::Literal:
        return Upper(c) == Upper(node.literal);
      default:
        return false;
    }
  }

  Positions Compute(const Node& node, size_t start) {
    Positions from;
    from.set(start);
    switch (node.kind) {
      case Node::Optional:
        return RunAlternatives(node.alternatives, from) | from;
      case Node::Group:
        return RunAlternatives(node.alternatives, from);
      case Node::Repeat: {
        if (node.count >= 0) {
          Positions at = from;
          for (int i = 0; i < node.count && at.any(); ++i) at = Step(*node.item, at);
          return at;
        }
        // Any number of times: every position reachable in zero or more steps.
        Positions all = from;
        std::vector<size_t> work{start};
        while (!work.empty()) {
          size_t i = work.back();
          work.pop_back();
          Positions fresh = Row(*node.item, i) & ~all;
          all |= fresh;
          for (size_t j = fresh._Find_first(); j <= length_; j = fresh._Find_next(j))
            work.push_back(j);
        }
        return all;
      }
      default: {
        Positions out;
        if (start < length_ && Fits(node, text_[start])) out.set(start + 1);
        return out;
      }
    }
  }

  const uint8_t* text_;
  size_t length_;
  std::unordered_map<const Node*, Rows> cache_;
};

}  // namespace

bool IsValidPicture(const char* picture) {
  if (picture == nullptr) return true;
  if (std::strlen(picture) > kMaxText) return false;
  Alternatives tree;
  return Parser(picture).ParseAll(tree);
}

TPictureResult MatchPicture(const char* picture, const char* text) {
  if (picture == nullptr || *picture == '\0') return TPictureResult::Match;
  if (std::strlen(picture) > kMaxText) return TPictureResult::BadPicture;
  Alternatives tree;
  if (!Parser(picture).ParseAll(tree)) return TPictureResult::BadPicture;
  if (text == nullptr || *text == '\0') return TPictureResult::Match;
  size_t length = std::strlen(text);
  if (length > kMaxText) return TPictureResult::NoMatch;
  Matcher matcher(reinterpret_cast<const uint8_t*>(text), length);
  Positions start;
  start.set(0);
  Positions end = matcher.RunAlternatives(tree, start);
  return end.test(length) ? TPictureResult::Match : TPictureResult::NoMatch;
}

}  // namespace cvn
