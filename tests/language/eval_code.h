// Hand-written token code for the evaluator tests: a small builder of the
// operand and operator bytes, and one call that runs a code and collects what
// the evaluator answers.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/language/hostprocs.h"
#include "engine/language/zem02.h"

namespace zem::testing {

class Code {
 public:
  Code& op(uint8_t t) {
    b_ += char(t);
    return *this;
  }
  Code& ops(std::initializer_list<uint8_t> ts) {
    for (uint8_t t : ts) b_ += char(t);
    return *this;
  }
  Code& i16(int v) {
    b_ += char(v & 0xFF);
    b_ += char((v >> 8) & 0xFF);
    return *this;
  }
  Code& num(double d) {
    if (d >= 0 && d <= 255 && d == int(d)) return op('C').op(uint8_t(d));
    if (d >= 256 && d <= 65535 && d == int(d)) return op('B').i16(int(d));
    char bytes[8];
    std::memcpy(bytes, &d, 8);
    b_ += '@';
    b_.append(bytes, 8);
    return *this;
  }
  Code& text(const std::string& s) {
    b_ += 'A';
    b_ += char(s.size());
    b_ += s;
    return *this;
  }
  Code& var(int n) { return op(255).i16(n); }
  Code& field(int h, int f) { return op(185).op(uint8_t(h)).i16(f); }
  Code& add(const Code& c) {
    b_ += c.b_;
    return *this;
  }
  // Choice(selector, alternatives...): 213 L q[1..L] code 0.
  Code& choice(const Code& selector, std::initializer_list<Code> alternatives) {
    std::string arg = selector.b_;
    std::vector<int> q;
    for (const Code& a : alternatives) {
      arg += ',';
      q.push_back(int(arg.size()) + 1);  // the comma's position behind one front byte
      arg += a.b_;
    }
    q.push_back(int(arg.size()) + 1);
    b_ += char(213);
    b_ += char(q.size());
    for (int x : q) b_ += char(x);
    b_ += arg;
    b_ += char(0);
    return *this;
  }
  // NLoop(variable, count, body...): 215 250 code 0.
  Code& nloop(const Code& args) {
    b_ += char(215);
    b_ += char(250);
    b_ += char(args.b_.size());
    b_ += args.b_;
    b_ += char(0);
    return *this;
  }
  ShortStr str() const { return ShortStr(b_); }
  const std::string& bytes() const { return b_; }

 private:
  std::string b_;
};

struct EvalResult {
  int16_t error = 0;
  int32_t kind = 0;
  double number = 0;
  std::string text;
  int16_t status = 0;
  uint16_t position = 0;
};

inline EvalResult Evaluate(const ShortStr& code, uint8_t mode = kRunMode) {
  EvalResult r;
  ClearExpressionError();  // as every export does before it runs code
  uint8_t value[kValueBufferSize] = {};
  uint16_t position = 1;
  r.error = EvaluateExpressionCode(code, position, mode, r.status, r.kind, value);
  r.position = position;
  if (r.kind == kValueText)
    r.text = ValueText(value).str();
  else
    r.number = ValueNumber(value);
  return r;
}

inline EvalResult Evaluate(const Code& code, uint8_t mode = kRunMode) {
  return Evaluate(code.str(), mode);
}

}  // namespace zem::testing
