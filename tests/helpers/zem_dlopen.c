/* Loads the engine library with dlopen and looks up every name given in the
 * export list file (one name a line); prints each name it cannot find and
 * answers 1 then. Usage: zem_dlopen LIBRARY LIST */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  char line[256];
  int missing = 0, found = 0;
  void* library;
  FILE* list;
  if (argc != 3) return 2;
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    printf("dlopen: %s\n", dlerror());
    return 1;
  }
  list = fopen(argv[2], "r");
  if (!list) return 2;
  while (fgets(line, sizeof line, list)) {
    line[strcspn(line, "\r\n")] = 0;
    if (!line[0] || line[0] == '#') continue;
    if (dlsym(library, line)) {
      ++found;
    } else {
      printf("missing: %s\n", line);
      missing = 1;
    }
  }
  fclose(list);
  printf("found %d\n", found);
  dlclose(library);
  return missing;
}
