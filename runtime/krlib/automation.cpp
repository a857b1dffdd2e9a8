// The macro-object registry and the automation server.
#include "runtime/krlib/automation.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/krlib/krstrtab.h"
#include "runtime/krlib/scriptcx.h"

namespace cvn {

namespace {

// CreateAutomationServer sets this and the server's destructor clears it. Objects consult it when
// they are constructed and destroyed, and the engine's procedures go through it on each call, so a
// call that arrives without a server gets an error code or an empty result.
TAutomationServer* gServer = nullptr;

const char kUnknownException[] = "Unknown exception in CVN service";

// Error texts of the server's codes.
constexpr int kGeneralErrorString = 12202;
constexpr int kUnsupportedProcedureString = 12205;
constexpr int kProcedureFailedString = 12206;
constexpr int kHostErrorStringBase = 11203;

// An explicitly given table wins, then the default string module, then the program's own table.
const StringTable* TextModule(const StringTable* module) {
  if (module) return module;
  if (const StringTable* m = DefaultStringModule()) return m;
  return ProgramStringTable();
}

// Entry 1 of a block: the object handle, a double, truncated. A value that is
// no number or no 32-bit integer names no object (-1).
int32_t ReadHandle(const ZemArgEntry& entry) {
  // Returning 0 here makes Dispatch substitute the default object, whereas the -1 below is nonzero
  // and is looked up as it stands.
  if (entry.type != 'R' || !entry.value) return 0;
  double d;
  std::memcpy(&d, entry.value, sizeof d);
  // The range is tested before the cast because converting an out-of-range double to an integer is
  // undefined. The bounds allow for truncation: 2147483647.9 passes and becomes 2147483647, while
  // 2147483648.0 is refused.
  if (!std::isfinite(d) || d <= -2147483649.0 || d >= 2147483648.0) return -1;
  return int32_t(d);
}

void WriteHandle(ZemArgEntry& entry, int32_t handle) {
  if (entry.type != 'R' || !entry.value) return;
  double d = handle;
  std::memcpy(entry.value, &d, sizeof d);
}

// The number at the start of a field; 0 when it starts with none.
int16_t ReadDecimal(const char* field) {
  int16_t value = 0;
  const char* end = field + std::strlen(field);
  // Parsing stops at the first non-digit, so "3x" gives 3. A leading blank or plus sign is not
  // accepted, and a number too large for 16 bits, such as "40000", also gives 0.
  if (std::from_chars(field, end, value).ec != std::errc()) return 0;
  return value;
}

// No exception leaves a procedure that the engine calls.
template <class R, class F>
R Guarded(R fallback, F body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

// Objects --------------------------------------------------------------------

TAutomatedObject::TAutomatedObject() {
  // The server stores the pointer before any derived constructor has run, so registration must do
  // no more than record it.
  if (gServer) Handle = gServer->AddObject(this);
}

TAutomatedObject::~TAutomatedObject() {
  // Only this object's own slot: a stale handle must not clear another's.
  if (gServer && gServer->GetObject(Handle) == this) gServer->RemoveObject(Handle);
  Handle = 0;
}

// Registry -------------------------------------------------------------------

TAutomationServer::~TAutomationServer() {
  // Every object still registered goes with the server, the oldest first:
  // an owner usually registered before the objects it owns. An object's slot
  // is emptied before it is destroyed, and the objects it destroys in turn
  // leave the list themselves, so nothing is destroyed twice.
  TkrCollection& list = Objects.Collection;
  // Slots are emptied but not removed, so the index stays valid while destructors change the list.
  // Count is read again on each pass, which also reaches objects appended meanwhile.
  for (int32_t i = 0; i < list.Count; ++i) {
    auto* object = static_cast<TAutomatedObject*>(list.Items[i]);
    if (!object) continue;
    list.Items[i] = nullptr;
    delete object;
  }
  // This has to follow the loop, because the destructors of owned objects need the global pointer
  // to clear their own slots.
  if (gServer == this) gServer = nullptr;
}

int32_t TAutomationServer::GetDefaultHandle(int16_t, int16_t) {
  return 0;
}

// The lowest empty slot is reused before the list grows, so a handle kept after its object is gone
// may later name a different object. Slot 0 is special: Dispatch sends member calls there, so the
// main frame has to be registered first.
int32_t TAutomationServer::AddObject(TAutomatedObject* object) {
  TkrCollection& list = Objects.Collection;
  for (int32_t i = 0; i < list.Count; ++i) {
    if (!list.Items[i]) {
      list.Items[i] = object;
      return kFirstObjectHandle + i;
    }
  }
  Objects.Insert(object);
  // Count already includes the new entry: if it is the third, Count is 3 and the handle is
  // kFirstObjectHandle + 2.
  return kFirstObjectHandle + list.Count - 1;
}

// Empties the slot without closing the gap, since shifting later entries would change the handles
// of other objects. The object itself is not deleted.
void TAutomationServer::RemoveObject(int32_t handle) {
  TkrCollection& list = Objects.Collection;
  int64_t slot = int64_t(handle) - kFirstObjectHandle;
  if (slot >= 0 && slot < list.Count) list.Items[slot] = nullptr;
}

TAutomatedObject* TAutomationServer::GetObject(int32_t handle) {
  TkrCollection& list = Objects.Collection;
  // The subtraction is done in 64 bits so that a very negative handle cannot overflow before the
  // range test.
  int64_t slot = int64_t(handle) - kFirstObjectHandle;
  if (slot < 0 || slot >= list.Count) return nullptr;
  return static_cast<TAutomatedObject*>(list.Items[slot]);
}

int16_t TAutomationServer::Dispatch(int16_t group, int16_t id, ZemArgEntry* args) {
  if (!args) return kAutomationUnknownObject;
  // A real result is zeroed up front, so a call that fails does not leave an old number behind.
  if (args[0].type == 'R' && args[0].value) {
    double zero = 0;
    std::memcpy(args[0].value, &zero, sizeof zero);
  }
  int32_t handle = ReadHandle(args[1]);
  if (handle == 0) {
    handle = GetDefaultHandle(group, id);
    // The default handle is written back because the target may read entry 1 itself.
    WriteHandle(args[1], handle);
  }

  int32_t result;
  try {
    TAutomatedObject* target;
    if (group >= kGroupGetProperty && group <= kGroupCallMethod) {
      // Member calls go to the main frame, which finds the model object from
      // entry 1 itself.
      TkrCollection& list = Objects.Collection;
      target = list.Count > 0 ? static_cast<TAutomatedObject*>(list.Items[0]) : nullptr;
    } else {
      target = GetObject(handle);
    }
    result = target ? target->Invoke(group, id, args) : -2;
  } catch (const xmsg& e) {
    // The text is kept for AutomationGetUserErrMsg, which fetches it in a separate call. Later
    // successful calls do not clear it.
    ErrorMessage.Assign(e.why().c_str());
    result = -1;
  } catch (...) {
    ErrorMessage.Assign(kUnknownException);
    result = -1;
  }
  if (result == 0) return 0;
  // Nonzero results are moved down by 1000: an exception's -1 becomes -1001 and a missing target's
  // -2 becomes -1002. The clamp below keeps a very low value from wrapping into another code when
  // narrowed to 16 bits.
  result -= 1000;
  return int16_t(result < INT16_MIN ? INT16_MIN : result);
}

// The program's server ---------------------------------------------------------

TZemAutomationServer::~TZemAutomationServer() {
  // This runs before the base destructor deletes the registered objects, so their destructors must
  // not use the script context.
  delete Context;
}

// Turns string table rows into command specs. Items 0 and 1 are two names for one command, 2 is
// the marker, 3 the parameter types, 4 the required count and 5 the result type. A row
// "Foo;Bar;O;RS;1;R" at n = 7 yields two specs, both with id 7.
std::vector<ZemCommandSpec> BuildCommandSpecs(const StringTable* module) {
  const StringTable* strings = TextModule(module);
  std::vector<ZemCommandSpec> specs;
  specs.reserve(size_t(kCommandStringCount) * 2);
  char row[256];
  char field[256];
  for (int n = 0; n < kCommandStringCount; ++n) {
    LoadTableString(strings, uint32_t(kFirstCommandString + n), row, 255);
    GetSeparatedItem(row, ';', 2, field, 20);
    if (field[0] != 'O') continue;
    ZemCommandSpec spec;
    std::memset(&spec, 0, sizeof spec);
    // The id is the row's offset in the string table, not its place in the vector, so skipped rows
    // leave gaps and moving a row changes its command's id.
    spec.id = int16_t(n);
    GetSeparatedItem(row, ';', 3, spec.paramTypes, 20);
    GetSeparatedItem(row, ';', 4, field, 255);
    spec.requiredCount = ReadDecimal(field);
    GetSeparatedItem(row, ';', 5, field, 255);
    spec.resultType = field[0] == 'X' || field[0] == 0 ? ' ' : field[0];
    for (int name = 0; name < 2; ++name) {
      std::memset(spec.name, 0, sizeof spec.name);  // no rest of the English name
      GetSeparatedItem(row, ';', name, spec.name, 40);
      specs.push_back(spec);
    }
  }
  return specs;
}

void TZemAutomationServer::Register() {
  std::vector<ZemCommandSpec> specs = BuildCommandSpecs();
  InitCommands();
  CommandGroup = ZemRegisterCommands(int16_t(specs.size()), specs.data());
  ZemSetExecProc(AutomationExecCommand);
  ZemSetInfoProcs(AutomationGetObjectTable, AutomationGetUserErrMsg);
  // The specs are freed here, which relies on ZemRegisterCommands keeping no pointer into them.
  specs = {};
  ZemInstallDispatch(AutomationFindMember, AutomationGetMemberInfo, AutomationGetPropertyValue,
                     AutomationReservedDispatch, AutomationCallMethod);
}

void TZemAutomationServer::Unregister() {
  ExitCommands();
}

void TZemAutomationServer::SetScriptContext(TScriptContext* context) {
  // The server owns its context, so setting the same one again must not delete it.
  if (context == Context) return;
  delete Context;
  Context = context;
}

// Searches the class first and then its bases, so a member of a derived class hides one of the
// same name further up. Class 0 stands for kScriptTypeTable.
int16_t TZemAutomationServer::FindMember(int16_t classId, const char* name) {
  if (!Context) return -3;
  int32_t id = classId == 0 ? kScriptTypeTable : classId;
  // A chain of base classes is never longer than the list of classes; a
  // longer one runs in a circle.
  for (int32_t step = 0; step <= Context->Classes.Collection.Count; ++step) {
    TScriptClass* c = Context->FindClass(id);
    if (!c) return -3;
    int32_t member = c->FindMember(name);
    if (member > 0) return int16_t(member);
    if (c->BaseId == 0) return -3;
    id = c->BaseId;
  }
  return -3;
}

int16_t TZemAutomationServer::GetMemberInfo(int16_t classId, int16_t member, ZemMemberInfo* info) {
  TScriptClass* c =
      Context ? Context->FindClass(classId == 0 ? kScriptTypeTable : classId) : nullptr;
  // An unknown class gives -5, while an unknown member or a null info gives -3.
  if (!c) return -5;
  TScriptClassMember* m = c->MemberAt(member);
  if (!m || !info) return -3;
  std::memset(info, 0, sizeof *info);
  CopyStringOrEmpty(info->name, m->Name, 40);
  info->kind = m->Kind;
  info->resultType = m->Type;
  std::strcpy(info->paramText, "S");
  return 0;
}

// Names slot 0, the same object that Dispatch uses for member calls.
int32_t TZemAutomationServer::GetDefaultHandle(int16_t, int16_t) {
  return kFirstObjectHandle;
}

// The global server and its procedures -----------------------------------------

void CreateAutomationServer() {
  // Objects constructed before this call are not registered, so the server has to exist first.
  if (!gServer) gServer = new TZemAutomationServer;
}

void DeleteAutomationServer() {
  // The server's destructor lets go of the global pointer once its objects
  // are gone.
  delete gServer;
  gServer = nullptr;
}

TAutomationServer* GetAutomationServer() {
  return gServer;
}

// Dispatch turns exceptions from the target into codes itself; this guard covers what is thrown
// outside its try block, such as while storing the error text.
int16_t AutomationExecCommand(int16_t group, int16_t command, ZemArgEntry* args) {
  return Guarded(kAutomationException, [&]() -> int16_t {
    return gServer ? gServer->Dispatch(group, command, args) : kAutomationUnknownObject;
  });
}

int16_t AutomationFindMember(int16_t classId, const char* name) {
  return Guarded(int16_t(-3), [&]() -> int16_t {
    return gServer ? gServer->FindMember(classId, name) : int16_t(-3);
  });
}

int16_t AutomationGetMemberInfo(int16_t classId, uint16_t member, ZemMemberInfo* info) {
  return Guarded(int16_t(-5), [&]() -> int16_t {
    return gServer ? gServer->GetMemberInfo(classId, int16_t(member), info) : int16_t(-5);
  });
}

// The object argument is not used: the handle is in entry 1 of the block.
int16_t AutomationGetPropertyValue(int16_t, int16_t member, ZemArgEntry* args) {
  return AutomationExecCommand(kGroupGetProperty, member, args);
}

int16_t AutomationReservedDispatch(int16_t, int16_t member, ZemArgEntry* args) {
  return AutomationExecCommand(kGroupReservedMember, member, args);
}

int16_t AutomationCallMethod(int16_t, int16_t member, ZemArgEntry* args) {
  return AutomationExecCommand(kGroupCallMethod, member, args);
}

int8_t AutomationGetObjectTable(int16_t handle) {
  return Guarded(int8_t(0), [&]() -> int8_t {
    TAutomatedObject* object = gServer ? gServer->GetObject(handle) : nullptr;
    return object ? object->GetTableHandle() : int8_t(0);
  });
}

// The return value is 0 in every case, so the buffer is the only result.
int16_t AutomationGetUserErrMsg(int16_t code, char* buffer, int32_t length) {
  if (!buffer || length < 0) return 0;
  Guarded(0, [&] {
    const StringTable* strings = TextModule(nullptr);
    char text[256] = "";
    if (code == kAutomationException) {
      CopyStringBounded(text, gServer ? gServer->ErrorText() : "", 255);
    } else if (code == kAutomationUnknownObject) {
      LoadTableString(strings, kUnsupportedProcedureString, text, 255);
    } else if (code == kAutomationNotHandled) {
      LoadTableString(strings, kProcedureFailedString, text, 255);
    } else {
      // Other codes count upwards from the base: -5 gives string 11208. An id that is not positive
      // or has no text falls back to the general error.
      int32_t id = kHostErrorStringBase - int32_t(code);
      if (id > 0) LoadTableString(strings, uint32_t(id), text, 255);
      if (!text[0]) LoadTableString(strings, kGeneralErrorString, text, 255);
    }
    CopyStringBounded(buffer, text, length > 255 ? 255 : int(length));
    return 0;
  });
  return 0;
}

double ArgReal(const ZemArgEntry& entry) {
  double value = 0;
  if (entry.value && entry.type == 'R') std::memcpy(&value, entry.value, sizeof value);
  if (entry.value && entry.type == 'I') {
    int32_t i = 0;
    std::memcpy(&i, entry.value, sizeof i);
    value = i;
  }
  return value;
}

// The text is borrowed from the argument block and lasts only as long as it does; a missing or
// non-string entry reads as empty.
const char* ArgText(const ZemArgEntry& entry) {
  if (entry.value && entry.type == 'S') return static_cast<const char*>(entry.value);
  return "";
}

// Text is cut to 255 characters, so the result memory must have room for 256 bytes. Going through
// a local buffer lets the text overlap that memory.
void SetStringResult(ZemArgEntry* args, const char* text) {
  if (!args[0].value || args[0].type != 'S') return;
  char buffer[256];
  CopyStringOrEmpty(buffer, text, 255);
  std::memcpy(args[0].value, buffer, std::strlen(buffer) + 1);
}

void SetRealResult(ZemArgEntry* args, double value) {
  if (args[0].value && args[0].type == 'R') std::memcpy(args[0].value, &value, sizeof value);
}

}  // namespace cvn
