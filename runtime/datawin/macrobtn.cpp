/*
 * Turns macro fields into push buttons and sends their clicks one of two ways by window id: ids
 * from 100 up post the field's action text, lower ids go to the view as a command. The constructor
 * settles the way by putting the element's kind into the id unless that kind is bkMacro.
 */
#include "runtime/datawin/macrobtn.h"

#include "platform/ui/commands.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/forms/activeelem.h"

namespace cvn {

namespace {

constexpr int kFirstMacroId = 100;
constexpr uint32_t kDefPushButton = 0x00000001;

TMaskCtl* CreateMacroButton(TDataDlg* view, TMaskElement* element) {
  auto* field = dynamic_cast<TMacroField*>(element);
  return field ? new TMacroButton(view, field) : nullptr;
}

}  // namespace

TMacroButton::TMacroButton(TDataDlg* view, TMacroField* element)
    : TMaskButton(view, element, element ? element->Caption.c_str() : ""), Field(element) {
  Style = 0x50030000;  // child, visible, group, tab stop
  if (element && element->ButtonKind != bkMacro) SetId(element->ButtonKind);
  if (element && element->ButtonKind == bkSubmit) {
    // DefaultStyle marks the candidate; Default is the current state, switched through
    // SetDefaultButton.
    DefaultStyle = true;
    Style |= kDefPushButton;
  }
}

TkrDib* TMacroButton::GetGlyph() {
  return Field ? Field->Glyph : nullptr;
}

void TMacroButton::SetDefaultButton(bool on) {
  Default = on;
  update();
}

void TMacroButton::Click() {
  if (Id >= kFirstMacroId) {
    if (Field) PostMacroText(Field->Action.ActionText.c_str());
    return;
  }
  // A command id kept from the element: the view's own command.
  if (View) zem::ui::DispatchCommand(*View, Id);
}

void RegisterMacroButton(TMaskCtl2Factory& factory) {
  factory.SetCreator(TControlClass::MacroButton, CreateMacroButton);
}

}  // namespace cvn
