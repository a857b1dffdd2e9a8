// Dynamic libraries through dlopen/dlsym; foreign calls through libffi.
//
// A fault inside a foreign procedure (a bad pointer, an integer division by
// zero) is turned into a failed call rather than ending the process: for the
// duration of the call the fault signals are routed to a handler that jumps
// back to the caller, and the previous handlers are put back afterwards. What
// the faulting library left behind is its own affair; the engine only reports
// the failure.
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <ffi.h>
#include <setjmp.h>
#include <signal.h>

#include <cstring>
#include <iterator>

namespace zem::platform {

void* OpenLibrary(const std::string& nativePath) {
  if (nativePath.empty()) return nullptr;
  return dlopen(nativePath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void CloseLibrary(void* library) {
  if (library) dlclose(library);
}

void* LibraryEntry(void* library, const char* name) {
  if (!library || !name || !*name) return nullptr;
  return dlsym(library, name);
}

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kMaxArgs = 32;

// The innermost guarded call's return point (calls may nest when a foreign
// procedure calls back into the engine).
thread_local sigjmp_buf* tCallJump = nullptr;

void OnFault(int sig) {
  if (tCallJump) siglongjmp(*tCallJump, sig);
  // Not inside a guarded call: the default action.
  signal(sig, SIG_DFL);
  raise(sig);
}

ffi_type* FfiType(ForeignType t) {
  switch (t) {
    case ForeignType::kInt32:
      return &ffi_type_sint32;
    case ForeignType::kDouble:
      return &ffi_type_double;
    case ForeignType::kPointer:
      return &ffi_type_pointer;
    case ForeignType::kVoid:
      break;
  }
  return &ffi_type_void;
}

// The call itself, kept apart from the frame of sigsetjmp.
bool Invoke(ffi_cif* cif, void* entry, void** values, ForeignType resultType,
            ForeignValue& result) {
  union {
    ffi_arg word;
    double d;
    void* p;
  } raw;
  std::memset(&raw, 0, sizeof raw);
  try {
    ffi_call(cif, FFI_FN(entry), &raw, values);
  } catch (...) {
    return false;
  }
  result.type = resultType;
  if (resultType == ForeignType::kInt32)
    result.i = int32_t(raw.word);
  else if (resultType == ForeignType::kDouble)
    result.d = raw.d;
  else if (resultType == ForeignType::kPointer)
    result.p = raw.p;
  return true;
}

}  // namespace

bool CallForeign(void* entry, const ForeignValue* args, int count, ForeignType resultType,
                 ForeignValue& result) {
  if (!entry || count < 0 || count > kMaxArgs) return false;
  ffi_type* types[kMaxArgs];
  void* values[kMaxArgs];
  for (int k = 0; k < count; ++k) {
    switch (args[k].type) {
      case ForeignType::kInt32:
        types[k] = &ffi_type_sint32;
        values[k] = const_cast<int32_t*>(&args[k].i);
        break;
      case ForeignType::kDouble:
        types[k] = &ffi_type_double;
        values[k] = const_cast<double*>(&args[k].d);
        break;
      default:  // a pointer; a void argument passes a null pointer
        types[k] = &ffi_type_pointer;
        values[k] = const_cast<void**>(&args[k].p);
        break;
    }
  }
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, unsigned(count), FfiType(resultType), types) != FFI_OK)
    return false;

  struct sigaction guard;
  std::memset(&guard, 0, sizeof guard);
  guard.sa_handler = OnFault;
  sigemptyset(&guard.sa_mask);
  guard.sa_flags = SA_NODEFER;
  struct sigaction saved[std::size(kFaultSignals)];
  for (size_t k = 0; k < std::size(kFaultSignals); ++k)
    sigaction(kFaultSignals[k], &guard, &saved[k]);

  sigjmp_buf jump;
  sigjmp_buf* outer = tCallJump;
  volatile bool ok = false;
  if (sigsetjmp(jump, 1) == 0) {
    tCallJump = &jump;
    ok = Invoke(&cif, entry, values, resultType, result);
  }
  tCallJump = outer;
  for (size_t k = 0; k < std::size(kFaultSignals); ++k)
    sigaction(kFaultSignals[k], &saved[k], nullptr);
  return ok;
}

}  // namespace zem::platform
