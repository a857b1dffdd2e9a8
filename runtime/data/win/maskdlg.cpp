/*
 * A record view for forms that adds little to TDataDlg: setup and the paint, resize and mouse
 * events go straight to the base class. The page count comes from the form, while the other page
 * and layout methods do nothing or return a fixed value.
 */
#include "runtime/data/win/maskdlg.h"

#include "runtime/forms/zemmask.h"

namespace cvn {

TMaskDlg::TMaskDlg(QWidget* parent, const char* templateName, const char* title,
                   TDataSource* source, TZemMask* form, bool ownsForm,
                   const zem::ui::ResourceModule* module)
    : TDataDlg(parent, templateName, title, source, form, ownsForm, module) {}

// Called here while the object is still a TMaskDlg, so virtual calls made by Destroy can still
// reach this class's methods.
TMaskDlg::~TMaskDlg() {
  Destroy();
}

void TMaskDlg::SetupWindow() {
  TDataDlg::SetupWindow();
}

bool TMaskDlg::ShowPage(int16_t) {
  return false;
}

int16_t TMaskDlg::GetPageCount() {
  // Without a form there are 0 pages.
  return Form ? int16_t(Form->Count) : 0;
}

void TMaskDlg::RefreshLayout() {}
void TMaskDlg::Refresh() {}
void TMaskDlg::MovedBy(int32_t) {}
void TMaskDlg::MovedTo(int32_t) {}
void TMaskDlg::MarksChanged(int32_t) {}
void TMaskDlg::GetElementRect(TMaskElement*, TRect&) {}
void TMaskDlg::ScrollIntoView(int32_t, int32_t, int32_t, int32_t) {}
void TMaskDlg::Reinitialize() {}
void TMaskDlg::AdjustToClientSize() {}
void TMaskDlg::Paint(zem::ui::DC&, bool, const QRect&) {}
void TMaskDlg::SetPage(int16_t) {}
int16_t TMaskDlg::FindPage(int16_t, bool, bool) {
  return -1;
}
void TMaskDlg::EvLButtonDown(const QPoint&) {}
void TMaskDlg::paintEvent(QPaintEvent* event) {
  TDataDlg::paintEvent(event);
}
void TMaskDlg::resizeEvent(QResizeEvent* event) {
  TDataDlg::resizeEvent(event);
}
void TMaskDlg::mousePressEvent(QMouseEvent* event) {
  TDataDlg::mousePressEvent(event);
}

}  // namespace cvn
