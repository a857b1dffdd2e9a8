// The automation type model: the classes, members and named objects that the
// program shows the macro language. The engine asks about it only through the
// automation server's member look-ups.
#pragma once

#include <cstdint>

#include "runtime/krlib/krobject.h"

namespace cvn {

// Type ids, shared by classes, members and objects. A class id is a type id:
// the application class is 1000, the class of the n-th table 1000 + n.
inline constexpr int32_t kScriptTypeReal = 1;
inline constexpr int32_t kScriptTypeString = 2;
inline constexpr int32_t kScriptTypeObject = 40;
inline constexpr int32_t kScriptTypeRange = 100;
inline constexpr int32_t kScriptTypeSelection = 101;
inline constexpr int32_t kScriptTypeTable = 1000;
inline constexpr int32_t kScriptTypeReport = 2000;
inline constexpr int32_t kScriptTypeIndex = 3000;

inline constexpr int kScriptMaxParameters = 30;

class TScriptClassMember {
 public:
  TScriptClassMember(uint8_t kind, const char* name, const char* help, int32_t type);
  virtual ~TScriptClassMember();
  TScriptClassMember(const TScriptClassMember&) = delete;
  TScriptClassMember& operator=(const TScriptClassMember&) = delete;

  uint8_t Kind;  // 0 method, 1 property
  char* Name;
  char* Help;    // '|' of the given text became CR LF: line 0 the member, line n parameter n
  int32_t Type;  // a property's value type, a method's result type (0 none)
};

class TScriptClassProperty : public TScriptClassMember {
 public:
  TScriptClassProperty(const char* name, const char* help, int32_t type)
      : TScriptClassMember(1, name, help, type) {}
};

class TScriptClassMethod : public TScriptClassMember {
 public:
  // Parameter letters: R real, S string, O object; any other letter is a
  // programming error. Letters past the thirtieth are not kept.
  TScriptClassMethod(const char* name, const char* help, const char* letters, int32_t required,
                     int32_t resultType);

  int32_t ParamCount = 0;
  int32_t ParamTypes[kScriptMaxParameters] = {};
  int32_t RequiredCount = 0;
};

class TScriptClass {
 public:
  TScriptClass(const char* name, int32_t id, int32_t baseId);
  ~TScriptClass();
  TScriptClass(const TScriptClass&) = delete;
  TScriptClass& operator=(const TScriptClass&) = delete;

  // The id (position + 1) of the first member of that name, compared without
  // regard to case (umlauts included); 0 when none. Null entries are skipped.
  int32_t FindMember(const char* name);
  // The member with that id; null for a position outside the array or an empty one.
  TScriptClassMember* MemberAt(int32_t id);

  char* Name;  // null for an empty name
  int32_t Id;
  int32_t BaseId;  // 0: no base class
  // Owned; an entry may be null, which keeps the following members' positions.
  TkrPtrArray<TScriptClassMember> Members{10, 10};
};

class TScriptObject {
 public:
  TScriptObject(const char* name, int32_t type);
  ~TScriptObject();
  TScriptObject(const TScriptObject&) = delete;
  TScriptObject& operator=(const TScriptObject&) = delete;

  char* Name;
  int32_t Type;
};

class TScriptContext {
 public:
  TScriptContext() = default;
  TScriptContext(const TScriptContext&) = delete;
  TScriptContext& operator=(const TScriptContext&) = delete;

  // The first class inserted with that id; null when none.
  TScriptClass* FindClass(int32_t id);

  // Destroyed in reverse order: the objects, then the classes.
  TkrPtrArray<TScriptClass> Classes{10, 10};
  TkrPtrArray<TScriptObject> Objects{10, 10};
};

}  // namespace cvn
