/* A CGI program on the engine's C interface: reads the request and prints one
 * line per parameter, "name<TAB>length<TAB>first 40 characters", then "end".
 * With the argument "find NAME" it prints only that parameter's value; with
 * "macro TEXT" it runs the macro text (its CGI output goes to standard
 * output) and then prints "|" and the run's answer. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zemcore.h"

int main(int argc, char** argv) {
  static char value[70000];
  char name[256];
  int32_t i;
  ZemCgiInitParameters();
  if (argc == 3 && strcmp(argv[1], "macro") == 0) {
    static uint8_t code[256];
    char dest[256] = "";
    int16_t r = ZemTokenize(0, code, argv[2]);
    if (r == 0) r = ZemExecMacro(0, dest, code, 255, 0);
    fflush(stdout);
    printf("|%d\n", (int)r);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "find") == 0) {
    int16_t r = ZemCgiFindParameter(argv[2], value, (int32_t)sizeof value - 1);
    printf("%d\t%s\n", (int)r, value);
    return 0;
  }
  for (i = 0; ZemCgiGetParamName(i, name, 255) == 1; ++i) {
    size_t n;
    ZemCgiFindParameter(name, value, (int32_t)sizeof value - 1);
    n = strlen(value);
    printf("%s\t%lu\t%.40s\n", name, (unsigned long)n, value);
  }
  printf("end\n");
  return 0;
}
