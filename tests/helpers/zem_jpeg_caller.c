// A library as a macro would load it into the runtime program, calling the
// program's two JPEG decoders. Preloaded into cvnrun with ZEM_JPEG_PROBE naming
// a JPEG file, it decodes that file through both before the program starts,
// prints what each gave, and ends the process. Without the variable it does
// nothing.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*JpegReadProc)(void* buffer, int count, void* context);
void* LoadDibFromJpegFile(const char* path);
void* LoadDibFromJpegStream(JpegReadProc read, int palette, void* context);

static int ReadFromFile(void* buffer, int count, void* context) {
  return (int)fread(buffer, 1, (size_t)count, (FILE*)context);
}

static void Describe(const char* how, const unsigned char* block) {
  int32_t width = 0, height = 0;
  uint16_t bits = 0;
  if (!block) {
    printf("%s: null\n", how);
    return;
  }
  memcpy(&width, block + 4, 4);
  memcpy(&height, block + 8, 4);
  memcpy(&bits, block + 14, 2);
  printf("%s: %d x %d, %d bits\n", how, (int)width, (int)height, (int)bits);
}

__attribute__((constructor)) static void Probe(void) {
  const char* path = getenv("ZEM_JPEG_PROBE");
  void* block;
  FILE* file;
  if (!path) return;
  block = LoadDibFromJpegFile(path);
  Describe("file", block);
  free(block);
  file = fopen(path, "rb");
  block = file ? LoadDibFromJpegStream(ReadFromFile, 1, file) : NULL;
  if (file) fclose(file);
  Describe("stream", block);
  free(block);
  fflush(stdout);
  _exit(0);
}
