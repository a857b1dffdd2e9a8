// A small shared library whose procedures the external-call tests declare and
// call: one procedure per kind of parameter and result, procedures that fail
// (a fault, a C++ exception), and one that sends the runtime program a menu
// command (the gui tests' macros).
#include <cstdint>
#include <cstring>
#include <stdexcept>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int32_t AddInts(int32_t a, int32_t b) {
  return a + b;
}

EXPORT double Scale(double x, int32_t k) {
  return x * k;
}

// Upper-cases the text in place (by reference) and answers its length.
EXPORT int32_t Upcase(char* text) {
  int32_t n = 0;
  for (; text[n]; ++n)
    if (text[n] >= 'a' && text[n] <= 'z') text[n] = char(text[n] - 32);
  return n;
}

// Writes 255 characters into a by-reference text.
EXPORT void Fill(char* text) {
  std::memset(text, 'x', 255);
  text[255] = 0;
}

// Every parameter kind: text, number and integer by value, number and
// integer by reference.
EXPORT double Mix(const char* s, double r, int32_t i, double* rr, int32_t* ri) {
  *rr += 1.5;
  *ri *= 2;
  return double(std::strlen(s)) + r + i;
}

// Declared with a text result: what it returns is not taken.
EXPORT const char* TextResult(void) {
  return "ignored";
}

// Eighteen parameters, more than the registers hold: integers and numbers in
// turns, each weighted by its place.
EXPORT double Weighted(int32_t a1, double b1, int32_t a2, double b2, int32_t a3, double b3,
                       int32_t a4, double b4, int32_t a5, double b5, int32_t a6, double b6,
                       int32_t a7, double b7, int32_t a8, double b8, int32_t a9, double b9) {
  int32_t a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
  double b[] = {b1, b2, b3, b4, b5, b6, b7, b8, b9};
  double sum = 0;
  for (int k = 0; k < 9; ++k) sum += (2 * k + 1) * a[k] + (2 * k + 2) * b[k];
  return sum;
}

// Writes through the address it is given (0: a fault).
extern "C" __attribute__((visibility("default"), no_sanitize("address", "undefined"))) int32_t Poke(
    int32_t address) {
  *reinterpret_cast<volatile int32_t*>(intptr_t(address)) = 1;
  return 0;
}

EXPORT int32_t Throws(int32_t) {
  throw std::runtime_error("raised by the procedure");
}

// The runtime program's export for libraries that macros load; weak, so that
// the library also loads into programs without it.
extern "C" void WuiMenuCommand(uint16_t command) __attribute__((weak));

// Sends a menu command to the program's main window past its menu, as a
// macro's library does; nothing in a program without that export.
EXPORT void MenuCommand(int32_t command) {
  if (WuiMenuCommand) WuiMenuCommand(uint16_t(command));
}
