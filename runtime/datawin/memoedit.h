// The inline memo control of forms: a memo field edited in place by a rich
// edit hosted in the control. It loads when shown, stores by handing the data
// source its view as the column's pending memo, and gives the text when the
// record is posted. While current and editable it shows black on white,
// while read-only the button face behind the element's text colour (typing
// is then refused with the reason in the status bar), otherwise the
// element's colours.
#pragma once

#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/masksub.h"

namespace cvn {

class TMemoField;
class TZemMemoEditor;

// The hosted editor's window id.
inline constexpr int kMemoEditId = 17;

class TMemoEdit : public TMaskSubWnd, public TDataSource::IMemoView {
 public:
  TMemoEdit(TDataDlg* view, TMemoField* field);
  ~TMemoEdit() override;

  bool Leave(bool leaving) override;
  void SetMode(int32_t accessMode) override;
  void Enter() override;
  bool Transfer(int direction) override;
  bool IsModified() override;
  const char* GetClassName() const override { return "x&qMemoEdit"; }
  void ApplyFont() override;
  void SetupWindow() override;
  QWidget* GetChildWindow() override;
  // The editor's plain text; asked by the data source when it posts.
  void WriteMemo(TkrStream& stream) override;

  TZemMemoEditor* GetEditor() const { return Editor; }
  // Black on white while editing, the button face while read-only, else the
  // element's colours.
  void SetEditingColors(bool editing);

  TMemoField* Field;
  TZemMemoEditor* Editor = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  const char* Column() const;
};

void RegisterMemoEditControl(TMaskCtl2Factory& factory);

}  // namespace cvn
