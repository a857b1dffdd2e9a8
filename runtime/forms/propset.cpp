/*
 * Presents settings of form elements as properties that are read and written as text.
 * GetPropertySet of an element class answers a requested kind with a newly allocated set, or null
 * if the class has nothing to offer for it. The properties hold pointers to the element's own
 * members, so a change takes effect in the element at once and the element must outlive the set.
 * Event sets are put together by MakeActionSet, which names each entry after the element and the
 * event. Apart from that, a table indexed by type tag supplies names and display texts for the
 * kinds of column.
 */
#include "runtime/forms/propset.h"

#include <charconv>
#include <cstring>
#include <string>

#include "runtime/forms/activeelem.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/textelem.h"
#include "runtime/krlib/kraction.h"
#include "zemcore.h"

namespace cvn {

namespace {

// Names of the entries are built in a buffer of this size.
constexpr size_t kEntryNameSize = 100;

// A stringId of 0 marks a kind without a display text.
struct FieldKind {
  const char* name;
  int stringId;
};
// By type tag; each name at most 19 characters.
constexpr FieldKind kFieldKinds[] = {
    {"Zeichen", 0},          {"Alphanumerisch", 10970}, {"Bild/Klang", 10979}, {"Ja/Nein", 10974},
    {"Auswahlliste", 10975}, {"Auswahlfeld", 10975},    {"Kopplung", 10976},   {"Unbekannt", 0},
    {"Auto-Nummer", 10980},  {"Memo", 10978},           {"Relation", 10977}};

// Writes nothing for a null buffer or a negative length, and treats a null text as empty, so the
// callers pass on unset members unchecked.
void CopyOut(char* buffer, int16_t length, const char* text) {
  if (buffer && length >= 0) CopyStringBounded(buffer, text ? text : "", length);
}

// The check of an HTML command: an expression without a table; on an error
// the engine's message and the text with the error position.
bool CheckCommandExpression(const char* value, char* message, int16_t length) {
  if (ZemCheckExpression(0, value ? value : "") == 0) return true;
  // Message and position describe the failure just found, so both are fetched before any further
  // engine call.
  char engineText[256] = {};
  char position[256] = {};
  ZemGetLastError(engineText, 255);
  ZemGetLastErrorPos(position, 255);
  std::string text = std::string(engineText) + ": \r\n" + position;
  CopyOut(message, length, text.c_str());
  return false;
}

}  // namespace

// TStringProperty

bool TStringProperty::Validate(const char* value, char* message, int16_t length) {
  // Without a check function every value is accepted.
  return check_ ? check_(value, message, length) : true;
}

// A property is bound to a plain char pointer or to a TkrString; the pointer wins if it is set,
// and with neither the text is empty.
void TStringProperty::GetText(char* buffer, int16_t length) const {
  CopyOut(buffer, length, text_ ? *text_ : string_ ? string_->c_str() : nullptr);
}

void TStringProperty::SetText(const char* text) {
  if (text_)
    ReplaceNewString(text_, text);
  else if (string_)
    *string_ = TkrString(text);
}

// The two bindings differ: a char pointer counts as null only when it really is null, so an
// allocated empty text does not, while a TkrString counts as null as soon as its length is 0.
bool TStringProperty::IsNull() const {
  return text_ ? *text_ == nullptr : string_ == nullptr || string_->Length() == 0;
}

// TIntProperty

void TIntProperty::GetText(char* buffer, int16_t length) const {
  // The temporary string lives until the end of the whole statement, so its c_str() is still valid
  // inside CopyOut.
  CopyOut(buffer, length, value_ ? std::to_string(*value_).c_str() : "");
}

void TIntProperty::SetText(const char* text) {
  if (!value_) return;
  const char* p = text ? text : "";
  while (*p == ' ' || *p == '\t') p++;
  // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand. "
  // +12x" gives 12, reading stops at the first other character; "abc" and numbers too large for 32
  // bits leave the 0 set below.
  if (*p == '+') p++;
  int32_t value = 0;
  std::from_chars(p, p + std::strlen(p), value);
  *value_ = value;
}

// TActionProperty

TActionProperty::TActionProperty(TkrAction* action, TZemModule* module, TMaskElement* owner,
                                 const char* event)
    : action_(action), module_(module), owner_(owner) {
  // Element "Knopf1" and event "Click" give "Knopf1Click". The name is cut to 99 characters, which
  // leaves room for the terminator in a buffer of kEntryNameSize.
  std::string name = owner && owner->Name ? owner->Name : "";
  name += event ? event : "";
  if (name.size() > kEntryNameSize - 1) name.resize(kEntryNameSize - 1);
  name_ = TkrString(name.c_str());
}

void TActionProperty::GetText(char* buffer, int16_t length) const {
  CopyOut(buffer, length, action_ ? action_->ActionText.c_str() : nullptr);
}

// The owner decides whether the action is acceptable; without one there is nothing to check
// against and the action passes.
bool TActionProperty::Check(char* message, int16_t length) const {
  return owner_ ? owner_->CheckAction(action_, message, length) : true;
}

// TPropertySet

TProperty* TPropertySet::At(int32_t index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  return static_cast<TProperty*>(entries_.Collection.ItemAt(index));
}

TPropertySet* MakeActionSet(TMaskElement& element,
                            std::initializer_list<std::pair<TkrAction*, const char*>> events) {
  TMask* mask = element.GetMask();
  // An element that is not on a form yet has no mask; its properties then get a null module.
  TZemModule* module = mask ? mask->GetModule() : nullptr;
  auto* set = new TPropertySet;
  for (const auto& [action, word] : events)
    set->Add(new TActionProperty(action, module, &element, word));
  return set;
}

const char* GetFieldKindName(int16_t tag) {
  if (tag < 0 || tag > 10) return nullptr;
  return kFieldKinds[tag].name;
}

// False means an unknown tag, with the buffer left as it was. Tags 0 and 7 are known but have no
// string, so they give true and an empty text.
bool GetFieldKindText(int16_t tag, char* buffer, int16_t length) {
  if (tag < 0 || tag > 10) return false;
  const int id = kFieldKinds[tag].stringId;
  CopyOut(buffer, length, id ? TkrString(id).c_str() : "");
  return true;
}

// The property sets of the element classes.

TPropertySet* THTMLCommand::GetPropertySet(int32_t kind) {
  if (kind != pkCommand) return nullptr;
  auto* set = new TPropertySet;
  // The command is an expression, so this property gets a check that Validate runs; the card's
  // texts below go without one.
  set->Add(new TStringProperty(255, &Command, CheckCommandExpression));
  return set;
}

TPropertySet* TCardElement::GetPropertySet(int32_t kind) {
  if (kind != pkSettings) return nullptr;
  auto* set = new TPropertySet;
  set->Add(new TStringProperty(40, &Title));
  set->Add(new TStringProperty(40, &Identifier));
  return set;
}

// Answers two kinds: the interval as a number under pkSettings and the action under pkEvent.
TPropertySet* TTimerElement::GetPropertySet(int32_t kind) {
  if (kind == pkSettings) {
    auto* set = new TPropertySet;
    set->Add(new TIntProperty(&Interval, 0, kMaxTimerInterval));
    return set;
  }
  if (kind == pkEvent) return MakeActionSet(*this, {{&TimerAction, "Timer"}});
  return nullptr;
}

TPropertySet* TMacroField::GetPropertySet(int32_t kind) {
  // With EventsOff set the element offers no event entries at all, the same as for a kind it does
  // not know.
  if (kind != pkEvent || EventsOff) return nullptr;
  return MakeActionSet(*this, {{&Action, "Click"}});
}

TPropertySet* TLogoField::GetPropertySet(int32_t kind) {
  if (kind != pkEvent || EventsOff) return nullptr;
  return MakeActionSet(*this, {{&ClickAction, "Click"}});
}

TPropertySet* TReferenceElement::GetPropertySet(int32_t kind) {
  if (kind != pkLink || EventsOff) return nullptr;
  return MakeActionSet(*this, {{&Link, "Click"}});
}

// The three field events have a kind of their own, pkFieldEvents, so a request for pkEvent gets
// null here.
TPropertySet* TMaskField::GetPropertySet(int32_t kind) {
  if (kind != pkFieldEvents) return nullptr;
  return MakeActionSet(*this, {{&DblClick, "DblClick"}, {&Enter, "Enter"}, {&Leave, "Leave"}});
}

}  // namespace cvn
