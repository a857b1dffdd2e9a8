// The automation type model.
#include "runtime/krlib/scriptcx.h"

#include "runtime/krlib/krassert.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

// The name is copied and the help converted into a new string, both released by the destructor.
// Without help the field stays null.
TScriptClassMember::TScriptClassMember(uint8_t kind, const char* name, const char* help,
                                       int32_t type)
    : Kind(kind),
      Name(NewStringCopy(name)),
      Help(help ? NewSeparatedListAsLines(help, '|') : nullptr),
      Type(type) {}

TScriptClassMember::~TScriptClassMember() {
  DeleteStringArray(Name);
  DeleteStringArray(Help);
}

TScriptClassMethod::TScriptClassMethod(const char* name, const char* help, const char* letters,
                                       int32_t required, int32_t resultType)
    : TScriptClassMember(0, name, help, resultType), RequiredCount(required) {
  // Each letter fills the next slot, so "RRS" gives a count of 3 with types 1, 1, 2. The limit
  // keeps the writes inside ParamTypes.
  for (const char* p = letters ? letters : ""; *p && ParamCount < kScriptMaxParameters; ++p) {
    int32_t type = 0;
    switch (*p) {
      case 'R':
        type = kScriptTypeReal;
        break;
      case 'S':
        type = kScriptTypeString;
        break;
      case 'O':
        type = kScriptTypeObject;
        break;
      default:
        KR_ASSERT(!"parameter letter", "scriptcx", 201);
    }
    ParamTypes[ParamCount++] = type;
  }
}

TScriptClass::TScriptClass(const char* name, int32_t id, int32_t baseId)
    : Name(NewStringCopy(name)), Id(id), BaseId(baseId) {}

TScriptClass::~TScriptClass() {
  DeleteStringArray(Name);
}

// Ids are positions plus one, which leaves 0 free for "not found". They shift if a member is
// inserted before others or removed, so an id holds only while the array keeps its order.
int32_t TScriptClass::FindMember(const char* name) {
  TkrCollection& members = Members.Collection;
  for (int32_t i = 0; i < members.Count; ++i) {
    auto* member = static_cast<TScriptClassMember*>(members.Items[i]);
    if (member && StringsEqualNoCase(member->Name, name)) return i + 1;
  }
  return 0;
}

// Reverses FindMember: id 1 reads Items[0]. Its 0 for an unknown name fails the range test and
// comes back as null.
TScriptClassMember* TScriptClass::MemberAt(int32_t id) {
  TkrCollection& members = Members.Collection;
  if (id < 1 || id > members.Count) return nullptr;
  return static_cast<TScriptClassMember*>(members.Items[id - 1]);
}

TScriptObject::TScriptObject(const char* name, int32_t type)
    : Name(NewStringCopy(name)), Type(type) {}

TScriptObject::~TScriptObject() {
  DeleteStringArray(Name);
}

// Searches linearly and compares the id alone; BaseId is not followed, so walking up to a base
// class is left to the caller.
TScriptClass* TScriptContext::FindClass(int32_t id) {
  TkrCollection& classes = Classes.Collection;
  for (int32_t i = 0; i < classes.Count; ++i) {
    auto* c = static_cast<TScriptClass*>(classes.Items[i]);
    if (c && c->Id == id) return c;
  }
  return nullptr;
}

}  // namespace cvn
