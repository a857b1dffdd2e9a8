// The sub-form control: a form control that embeds a browse grid over the
// records of a sub-form element (a linked table, or with "#" a second view of
// the form's own table). The grid's rights come from the element's flags and
// always include moving; a "#" table is limited to the outer view's rights
// and takes the outer view's edit and append modes. Macros address the control as an automated
// object whose engine cursor is the grid's data source's.
#pragma once

#include <cstdint>

#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/masksub.h"
#include "runtime/krlib/automation.h"

namespace cvn {

class TBrowseDlg;
class TConnectionField;
class TMultiMask;

class TMaskBrowser : public TMaskSubWnd,
                     public TAutomatedObject,
                     public TSubViewHost,
                     public TRecordViewHost {
 public:
  // The grid over the connection field's data source and sub-form (not
  // owned), with its rights and display flags; then ApplyElement.
  TMaskBrowser(TDataDlg* view, TConnectionField* field);
  // Deletes the grid and leaves the automation server.
  ~TMaskBrowser() override;

  bool IsModified() override;
  // The grid's current record must satisfy its own form's validity
  // condition (that of the outer form is checked when the record is saved).
  bool Leave(bool leaving) override;
  // Unless "#": the grid's edit and append modes follow (on for a mode other
  // than 0); with "#" they are the outer view's. Then the grid hears its own
  // source's edit state.
  void SetMode(int32_t accessMode) override;
  bool Transfer(int direction) override;
  const char* GetClassName() const override { return "x&qMaskBrowser"; }
  // The element's format index again (passed on to the sub-form), then the
  // grid's fonts.
  void ApplyFont() override;
  bool CreateHandle() override;
  void Dispose() override;
  void Show(bool visible, bool redraw) override;
  QWidget* GetChildWindow() override;

  // The grid's record-view commands; -3 without a grid.
  int16_t Invoke(int16_t group, int16_t id, ZemArgEntry* args) override;
  // The grid's data source's cursor.
  int8_t GetTableHandle() override;
  // The framework's idle processing for the grid.
  bool IdleAction();

  // ((flags >> 4) & 7) | 8.
  int16_t GetBrowseOptions() const;
  TBrowseDlg* GetBrowseDlg() const { return Grid; }

  // TSubViewHost.
  TDataDlg* GetSubView() override;
  bool IsOwnTable() override;
  int16_t GetOwnRights() override { return GetBrowseOptions(); }

  // TRecordViewHost: UM_MOVE_FOCUS from the grid goes on to this control's
  // record view unchanged.
  bool EvMoveFocus(TDataDlg* view, int direction, QWidget* window) override;
  // With "#" the grid shows the records of this control's record view.
  TDataDlg* TableOwnerView(TDataDlg* view) override;

  TBrowseDlg* Grid = nullptr;
  TMultiMask* SubForm = nullptr;
  TConnectionField* Field;
};

// Enters the sub-form control's creator.
void RegisterBrowserControl(TMaskCtl2Factory& factory);

}  // namespace cvn
