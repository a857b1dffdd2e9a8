// Dynamic libraries: loading, entry points and calls whose signature is known
// only at run time (procedures of external libraries that macro programs
// declare). Calls go through libffi with the platform's C calling convention.
#pragma once

#include <cstdint>
#include <string>

namespace zem::platform {

// dlopen with immediate binding and local symbols; null when the library
// cannot be loaded. A name without '/' is looked for in the system's standard
// library search order.
void* OpenLibrary(const std::string& nativePath);
void CloseLibrary(void* library);
// The entry point of an exported name, or null.
void* LibraryEntry(void* library, const char* name);

enum class ForeignType : uint8_t { kVoid, kInt32, kDouble, kPointer };

struct ForeignValue {
  ForeignType type = ForeignType::kVoid;
  int32_t i = 0;
  double d = 0;
  void* p = nullptr;
};

// Calls entry with the arguments in order and takes a result of resultType
// into result. Answers false when the call did not return normally: a C++
// exception escaped the procedure, or it raised a synchronous fault signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL), which is caught for the duration of the
// call only. At most 32 arguments.
bool CallForeign(void* entry, const ForeignValue* args, int count, ForeignType resultType,
                 ForeignValue& result);

}  // namespace zem::platform
