// The line break of formatted texts as the literal algorithm states it:
// every prefix measured from the line start, found by halving. Wrapping must
// give the same breaks whatever the context measures; the tests compare.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "runtime/datasource/sgmlctx.h"

namespace cvn::test {

// The break as measuring every prefix by halving gives it.
inline int32_t ReferenceBreak(TSgmlContext& context, const char* s, int32_t length, int32_t width) {
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '-'; };
  int32_t n = 0;
  while (n < length && s[n] != '\r') n++;
  int32_t lo = 0, hi = n;
  int32_t tab = 100;
  while (lo < hi) {
    int32_t m = (lo + hi) / 2;
    if (context.GetTabbedTextExtent(s, m + 1, 1, &tab).cx < width)
      lo = m + 1;
    else
      hi = m;
  }
  int32_t k = lo;
  while (k < n && sep(s[k])) k++;
  if (k >= n) {
    k = n;
    if (k < length && s[k] == '\r') k++;
    if (k < length && s[k] == '\n') k++;
    return k;
  }
  int32_t found = k;
  if (k > 0 && !sep(s[k - 1])) {
    while (k > 0 && sep(s[k - 1])) k--;
    while (k > 0 && !sep(s[k - 1])) k--;
    if (k == 0) k = found;
  }
  return k > 0 ? k : 1;
}

// Texts of words, blanks, hyphens, tabs and line ends, some words long.
inline std::string GeneratedText(std::mt19937& random, int words) {
  static const char* const kGlue[] = {" ", " ", " ", "  ", "-", "\t", "\r\n", " \r\n"};
  std::string text;
  for (int w = 0; w < words; w++) {
    int length = random() % 10 == 0 ? 20 + int(random() % 60) : 1 + int(random() % 9);
    for (int i = 0; i < length; i++) text += char('a' + random() % 26);
    text += kGlue[random() % 8];
  }
  return text;
}

}  // namespace cvn::test
