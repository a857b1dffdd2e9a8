// The typed, named entries through which a form designer shows and changes
// an element's settings and events without knowing its class
// (TMaskElement::GetPropertySet). Every entry points into the element's own
// fields: reading or writing an entry reads or writes the element. A set
// owns its entries, never the fields they point to. The running program
// asks no element for them.
//
// Also the designer's names of the field element kinds.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>

#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

class TkrAction;
class TMaskElement;
class TZemModule;

// Type codes of the entries; the editor type is the same code.
enum : int32_t {
  ptString = 0,
  ptPicture = 1,
  ptAction = 2,
  ptTruth = 3,
  ptInteger = 4,
  ptColor = 5,
};

// Property kinds an element may be asked for.
enum : int32_t {
  pkCommand = 0,
  pkSettings = 1,
  pkEvent = 2,
  pkLink = 3,
  pkFieldEvents = 5,
};

class TProperty {
 public:
  virtual ~TProperty() = default;
  virtual int32_t GetType() const = 0;
  virtual int32_t GetEditorType() const = 0;
  // False with the reason in message (at most length characters).
  virtual bool Validate(const char* value, char* message, int16_t length) { return true; }
  // At most length characters.
  virtual void GetText(char* buffer, int16_t length) const = 0;
  virtual void SetText(const char* text) {}
  virtual int32_t GetMaxLength() const { return 0; }
  virtual bool IsNull() const = 0;
};

// Checks a text entry's value; false with the reason in message.
using TPropertyCheck = std::function<bool(const char* value, char* message, int16_t length)>;

// An element's text: an owned new[] string (null for none) or a TkrString.
class TStringProperty : public TProperty {
 public:
  TStringProperty(int32_t maxLength, char** text, TPropertyCheck check = nullptr)
      : maxLength_(maxLength), text_(text), check_(std::move(check)) {}
  TStringProperty(int32_t maxLength, TkrString* text, TPropertyCheck check = nullptr)
      : maxLength_(maxLength), string_(text), check_(std::move(check)) {}

  int32_t GetType() const override { return ptString; }
  int32_t GetEditorType() const override { return ptString; }
  bool Validate(const char* value, char* message, int16_t length) override;
  void GetText(char* buffer, int16_t length) const override;
  // Replaces the element's text by a copy.
  void SetText(const char* text) override;
  int32_t GetMaxLength() const override { return maxLength_; }
  bool IsNull() const override;

 private:
  int32_t maxLength_;
  char** text_ = nullptr;
  TkrString* string_ = nullptr;
  TPropertyCheck check_;
};

// An element's int32. The bounds are the editor's: the entry stores any
// value it is given.
class TIntProperty : public TProperty {
 public:
  TIntProperty(int32_t* value, int32_t minimum, int32_t maximum, uint8_t flag = 0)
      : Minimum(minimum), Maximum(maximum), Flag(flag), value_(value) {}

  int32_t GetType() const override { return ptInteger; }
  int32_t GetEditorType() const override { return ptInteger; }
  // Decimal.
  void GetText(char* buffer, int16_t length) const override;
  // The text's decimal value (0 for a text that starts with no number).
  void SetText(const char* text) override;
  bool IsNull() const override { return value_ == nullptr; }

  int32_t Minimum;
  int32_t Maximum;
  uint8_t Flag;

 private:
  int32_t* value_;
};

// An event of an element: its action, named by the element's name and the
// event word ("ButtonClick").
class TActionProperty : public TProperty {
 public:
  TActionProperty(TkrAction* action, TZemModule* module, TMaskElement* owner, const char* event);

  int32_t GetType() const override { return ptAction; }
  int32_t GetEditorType() const override { return ptAction; }
  // The action's text.
  void GetText(char* buffer, int16_t length) const override;
  bool IsNull() const override { return action_ == nullptr; }

  // The expression check of the owning element, for the editor: true for an
  // empty text or one the engine accepts on the element's table.
  bool Check(char* message, int16_t length) const;
  const char* GetName() const { return name_.c_str(); }
  TZemModule* GetModule() const { return module_; }

 private:
  TkrAction* action_;
  TZemModule* module_;
  TkrString name_;
  TMaskElement* owner_;
};

class TPropertySet {
 public:
  TPropertySet() = default;
  // Deletes the entries.
  virtual ~TPropertySet() = default;
  TPropertySet(const TPropertySet&) = delete;
  TPropertySet& operator=(const TPropertySet&) = delete;

  // Takes the entry over.
  void Add(TProperty* property) { entries_.Insert(property); }
  // Null outside 0..count - 1.
  TProperty* At(int32_t index);

  virtual int32_t GetCount() { return entries_.Collection.Count; }
  virtual int32_t GetType(int32_t index) { return At(index)->GetType(); }
  virtual int32_t GetEditorType(int32_t index) { return At(index)->GetEditorType(); }
  virtual bool Validate(int32_t index, const char* value, char* message, int16_t length) {
    return At(index)->Validate(value, message, length);
  }
  virtual void GetText(int32_t index, char* buffer, int16_t length) {
    At(index)->GetText(buffer, length);
  }
  virtual void SetText(int32_t index, const char* text) { At(index)->SetText(text); }
  virtual int32_t GetMaxLength(int32_t index) { return At(index)->GetMaxLength(); }

 private:
  TkrPtrArray<TProperty> entries_{10, 10};
};

// A set of the element's action entries, one per event word; the element's
// form gives the module.
TPropertySet* MakeActionSet(TMaskElement& element,
                            std::initializer_list<std::pair<TkrAction*, const char*>> events);

// The designer's name of a field element kind (type tag 0..10); null
// outside.
const char* GetFieldKindName(int16_t tag);
// The string-table text of that kind into buffer (at most length
// characters); empty for kinds without one. False outside 0..10.
bool GetFieldKindText(int16_t tag, char* buffer, int16_t length);

}  // namespace cvn
