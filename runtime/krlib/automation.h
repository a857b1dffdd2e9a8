// The macro-object registry and automation server: every object that macros
// may address registers here and gets a handle (10000 + its slot); the server
// registers the program's macro commands and its procedures with the engine
// and carries the engine's calls to the object of a handle. The command table
// lives in the string table, one row per command.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstring.h"
#include "zemcore.h"

namespace cvn {

struct StringTable;
class TScriptContext;

inline constexpr int32_t kFirstObjectHandle = 10000;

// Command rows: ids 52201 + command number, numbers 0 to 92.
inline constexpr int kFirstCommandString = 52201;
inline constexpr int kCommandStringCount = 93;

// Groups of the engine's member calls; every other group is a command call.
inline constexpr int16_t kGroupGetProperty = 233;
inline constexpr int16_t kGroupReservedMember = 234;
inline constexpr int16_t kGroupCallMethod = 235;

// Answers of Dispatch besides 0 and -(1000 + an object's own code).
inline constexpr int16_t kAutomationException = -1001;
inline constexpr int16_t kAutomationUnknownObject = -1002;
inline constexpr int16_t kAutomationNotHandled = -1003;

// Mixed into every class whose objects macros can address.
class TAutomatedObject {
 public:
  // Registers with the global server (handle 0 without one).
  TAutomatedObject();
  // Leaves the global server's list.
  virtual ~TAutomatedObject();
  TAutomatedObject(const TAutomatedObject&) = delete;
  TAutomatedObject& operator=(const TAutomatedObject&) = delete;

  // Carries out a call: 0 done, -3 not handled by this object, other negative
  // values are the object's errors.
  virtual int16_t Invoke(int16_t group, int16_t id, ZemArgEntry* args) = 0;
  virtual int16_t Reserved() { return 0; }
  // The engine cursor behind this object (a data window's, a sub-form grid's);
  // 0 when it has none.
  virtual int8_t GetTableHandle() { return 0; }

  int32_t Handle = 0;
};

class TAutomationServer {
 public:
  TAutomationServer() = default;
  virtual ~TAutomationServer();
  TAutomationServer(const TAutomationServer&) = delete;
  TAutomationServer& operator=(const TAutomationServer&) = delete;

  virtual void Register() = 0;
  virtual void Unregister() = 0;
  virtual TScriptContext* GetScriptContext() = 0;
  virtual void SetScriptContext(TScriptContext* context) = 0;
  virtual int16_t FindMember(int16_t classId, const char* name) = 0;
  virtual int16_t GetMemberInfo(int16_t classId, int16_t member, ZemMemberInfo* info) = 0;
  // The object a call without a handle goes to; 0 here.
  virtual int32_t GetDefaultHandle(int16_t group, int16_t id);

  // The first free slot takes the object, else it is appended; its handle.
  int32_t AddObject(TAutomatedObject* object);
  // Empties the slot of that handle; other handles change nothing.
  void RemoveObject(int32_t handle);
  // The object of that handle; null for a handle outside the list or an empty slot.
  TAutomatedObject* GetObject(int32_t handle);
  int32_t SlotCount() const { return Objects.Collection.Count; }

  // Carries a call of the engine to its object. 0, or the object's answer
  // - 1000: -1002 no such object, -1001 an exception (its text kept),
  // -1003 not handled.
  int16_t Dispatch(int16_t group, int16_t id, ZemArgEntry* args);
  // The text of the last exception Dispatch caught.
  const char* ErrorText() const { return ErrorMessage.c_str(); }

 protected:
  // Owns the registered objects; a destroyed object's slot holds null.
  TkrPtrArray<TAutomatedObject> Objects{100, 100};
  TkrString ErrorMessage;
};

// The program's server.
class TZemAutomationServer : public TAutomationServer {
 public:
  TZemAutomationServer() = default;
  ~TZemAutomationServer() override;

  // Registers the command table and hands the engine the procedures.
  void Register() override;
  // ExitCommands; the engine keeps the procedures.
  void Unregister() override;
  TScriptContext* GetScriptContext() override { return Context; }
  // Destroys the model held and keeps the new one (null: none).
  void SetScriptContext(TScriptContext* context) override;
  // Class 0 is the application class 1000. -3 without a model or a member of
  // that name in the class or its bases.
  int16_t FindMember(int16_t classId, const char* name) override;
  // The class's own member at that id: 0, -5 unknown class (or no model),
  // -3 no member there.
  int16_t GetMemberInfo(int16_t classId, int16_t member, ZemMemberInfo* info) override;
  // The main frame, the first registered object.
  int32_t GetDefaultHandle(int16_t group, int16_t id) override;

  int16_t CommandGroup = 0;

 private:
  TScriptContext* Context = nullptr;
};

// The command records of the table's rows whose third field starts with 'O':
// for each, one record under the English and one under the German name.
// A missing module means the default one, else the program's own.
std::vector<ZemCommandSpec> BuildCommandSpecs(const StringTable* module = nullptr);

// The arguments of a call: entry 0 is the result, the parameters follow from
// entry 2. A number ('R', or an 'I' integer) of an entry; 0 for any other.
double ArgReal(const ZemArgEntry& entry);
// The text of an 'S' entry; "" for any other or a missing one.
const char* ArgText(const ZemArgEntry& entry);
// The result as text (at most 255 characters) or number, when entry 0 takes
// that kind.
void SetStringResult(ZemArgEntry* args, const char* text);
void SetRealResult(ZemArgEntry* args, double value);

// The global server.
void CreateAutomationServer();
// Destroys the server with its model and every object still registered.
void DeleteAutomationServer();
TAutomationServer* GetAutomationServer();

// The procedures handed to the engine; each goes through the global server.
int16_t AutomationExecCommand(int16_t group, int16_t command, ZemArgEntry* args);
int16_t AutomationFindMember(int16_t classId, const char* name);
int16_t AutomationGetMemberInfo(int16_t classId, uint16_t member, ZemMemberInfo* info);
int16_t AutomationGetPropertyValue(int16_t object, int16_t member, ZemArgEntry* args);
int16_t AutomationReservedDispatch(int16_t object, int16_t member, ZemArgEntry* args);
int16_t AutomationCallMethod(int16_t object, int16_t member, ZemArgEntry* args);
// The engine cursor behind an object handle; 0 when it has none.
int8_t AutomationGetObjectTable(int16_t handle);
// The text of a host error code into buffer (at most length characters and a
// terminator); always 0.
int16_t AutomationGetUserErrMsg(int16_t code, char* buffer, int32_t length);

}  // namespace cvn
