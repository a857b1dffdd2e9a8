// The push button of a button element: it runs the element's action text
// for its record view, or, with a window id below 100, hands the id to the
// view as a command (1 accepts, 2 cancels the view). A button of kind 1 is
// the view's default button while no other push button is current.
#pragma once

#include "runtime/datawin/maskbtn.h"

namespace cvn {

class TMacroField;

class TMacroButton : public TMaskButton {
 public:
  TMacroButton(TDataDlg* view, TMacroField* element);

  // The element's picture; null when it has none.
  TkrDib* GetGlyph() override;
  bool IsPushButton() const override { return true; }
  bool IsDefaultCandidate() const override { return DefaultStyle; }
  void SetDefaultButton(bool on) override;
  bool IsDefaultButton() const override { return Default; }

  TMacroField* Field;
  // BS_DEFPUSHBUTTON: the element's command id is 1.
  bool DefaultStyle = false;
  bool Default = false;

 protected:
  void Click() override;
};

// Enters the macro button into the field-control factory.
void RegisterMacroButton(TMaskCtl2Factory& factory);

}  // namespace cvn
