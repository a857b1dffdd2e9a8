#include "engine/base/wildcard.h"

#include <vector>

#include "engine/base/uppercas.h"

namespace zem {

namespace {

// The match from text position i and pattern position j (both 1-based). Each
// "*" tries the rest of the pattern at every later text position; the answers
// are remembered per (i, j) so that patterns with many "*" stay quadratic.
class Matcher {
 public:
  Matcher(const ShortStr& t, const ShortStr& p) : t_(t), p_(p), n_(t.len()), m_(p.len()) {}

  bool Match(int i, int j) {
    while (i <= n_) {
      if (j > m_) return false;
      uint8_t pc = p_.at(j);
      if (pc == '*') {
        if (j == m_) return true;
        for (int k = i; k <= n_; ++k)
          if (Rest(k, j + 1)) return true;
        return false;
      }
      if (pc != '?' && UpperCharGerman(pc) != UpperCharGerman(t_.at(i))) return false;
      ++i, ++j;
    }
    return j > m_ || (j == m_ && p_.at(m_) == '*');
  }

 private:
  bool Rest(int i, int j) {
    if (memo_.empty()) memo_.assign(size_t(n_ + 2) * size_t(m_ + 2), 0);
    uint8_t& slot = memo_[size_t(i) * size_t(m_ + 2) + size_t(j)];
    if (slot == 0) slot = Match(i, j) ? 1 : 2;
    return slot == 1;
  }

  const ShortStr& t_;
  const ShortStr& p_;
  int n_, m_;
  std::vector<uint8_t> memo_;  // 0 unknown, 1 match, 2 no match
};

}  // namespace

bool WildcardMatch(const ShortStr& text, const ShortStr& pattern) {
  if (pattern.empty()) return true;
  return Matcher(text, pattern).Match(1, 1);
}

bool WildcardMatchFullText(const ShortStr& text, const ShortStr& pattern) {
  return WildcardMatch(text, pattern);
}

}  // namespace zem
