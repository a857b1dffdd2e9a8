// The inline picture of forms: a picture field shown in place by a field
// viewer that is the control's child. The viewer starts read-only and is
// editable in the modes in which the field is; a changed value goes to the
// data source as the column's pending picture.
#pragma once

#include "runtime/datawin/masksub.h"

namespace zem::ui {
class DC;
}

namespace cvn {

class TPictureField;
class TZemPictureViewer;

class TMaskPicture : public TMaskSubWnd {
 public:
  TMaskPicture(TDataDlg* view, TPictureField* field);
  ~TMaskPicture() override;

  // The viewer is read-only unless the field is editable in the mode.
  void SetMode(int32_t accessMode) override;
  // 2 shows the column's value unless the viewer's value is the pending one;
  // 1 hands a changed value to the data source. Always true.
  bool Transfer(int direction) override;
  const char* GetClassName() const override { return "x&qMaskPicture"; }
  void SetupWindow() override;
  QWidget* GetChildWindow() override;
  // Cut, copy, paste and delete go to the viewer.
  bool EvEditCommand(int id) override;
  // "<column>" while the view shows column names and there is no picture.
  virtual void Paint(zem::ui::DC& dc);

  TPictureField* Field;
  TZemPictureViewer* Viewer;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const char* Column() const;
};

// Enters the inline picture into the field-control factory.
void RegisterPictureControl(TMaskCtl2Factory& factory);

}  // namespace cvn
