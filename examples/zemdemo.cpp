// The demo: shows what the engine can do so far, through its C interface.
#include <cstdio>

#include "zemcore.h"

int main(int argc, char** argv) {
  char text[81];
  int16_t code = ZemGetLastError(text, 80);
  std::printf("Last error: %d \"%s\"\n", code, text);
  return 0;
}
