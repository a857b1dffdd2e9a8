/*
 * Moves a picture between a data source column and a child viewer, with Transfer as the exchange
 * point. A store gives the source the viewer's own blob object, and later loads compare identity
 * with it to see whether the viewer already shows the pending value. Because that object belongs
 * with the viewer, the destructor withdraws it from the source.
 */
#include "runtime/datawin/maskpict.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

#include "platform/ui/application.h"
#include "platform/ui/dc.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/krpicview.h"
#include "runtime/forms/fieldelem.h"

namespace cvn {

namespace {

// The view shows column names in place of values.
constexpr int16_t kViewShowsColumnNames = 0x04;

TMaskCtl* CreateMaskPicture(TDataDlg* view, TMaskElement* element) {
  // An element that is not a picture field yields null instead of a control.
  auto* field = dynamic_cast<TPictureField*>(element);
  return field ? new TMaskPicture(view, field) : nullptr;
}

QColor ToQColor(Colorref c) {
  // Red is the lowest byte: 0x0000FF gives (255, 0, 0) and 0xFF0000 gives (0, 0, 255).
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

}  // namespace

TMaskPicture::TMaskPicture(TDataDlg* view, TPictureField* field)
    : TMaskSubWnd(view, field), Field(field) {
  Style = 0x50000000;  // child, visible
  DeferredLoad |= 0x01;
  Viewer = new TZemPictureViewer(this, field, "");
  Viewer->SetReadOnly(true);
  if (field) {
    QPalette palette = Viewer->palette();
    palette.setColor(QPalette::Window, ToQColor(field->GetBackColor()));
    Viewer->setPalette(palette);
    Viewer->setAutoFillBackground(true);
  }
}

TMaskPicture::~TMaskPicture() {
  // The data source must not keep a value that goes with the viewer.
  TDataSource* source = View ? View->GetDataSource() : nullptr;
  // Only this viewer's own blob is withdrawn; a pending value set by someone else stays in the
  // source.
  if (source && Column() && source->IsBlobObject(Column(), Viewer->Blob))
    source->SetBlobObject(Column(), nullptr);
}

const char* TMaskPicture::Column() const {
  // A missing and an empty name both give null, so callers need a single test.
  return Field && Field->ColumnName && *Field->ColumnName ? Field->ColumnName : nullptr;
}

QWidget* TMaskPicture::GetChildWindow() {
  return Viewer;
}

void TMaskPicture::SetupWindow() {
  TMaskSubWnd::SetupWindow();
  Viewer->setGeometry(0, 0, width(), height());
  Viewer->show();
}

void TMaskPicture::SetMode(int32_t accessMode) {
  Viewer->SetReadOnly(!IsEditable(accessMode));
}

bool TMaskPicture::Transfer(int direction) {
  TDataSource* source = Field ? Field->GetDataSource() : nullptr;
  const char* column = Column();
  if (source && column) {
    if (direction == kTransferLoad) {
      // Reloading while the source holds this very blob would replace the user's pending picture
      // with a fetched one.
      if (!source->IsBlobObject(column, Viewer->Blob)) {
        Viewer->SetBlob(source->GetBlob(column));
        Viewer->Modified = false;
      }
    } else if (direction == kTransferStore && Viewer->Modified) {
      source->SetBlobObject(column, Viewer->Blob);
      // With the flag cleared, a second store without a new change does nothing.
      Viewer->Modified = false;
    }
  }
  // The base class takes part even when there is no source or column, and its result is not used.
  TMaskCtl::Transfer(direction);
  return true;
}

bool TMaskPicture::EvEditCommand(int id) {
  switch (id) {
    case CM_EDITCUT:
      Viewer->CmCut();
      return true;
    case CM_EDITCOPY:
      Viewer->CmCopy();
      return true;
    case CM_EDITPASTE:
      Viewer->CmPaste();
      return true;
    case CM_EDITDELETE:
      Viewer->CmDelete();
      return true;
    default:
      return false;
  }
}

void TMaskPicture::Paint(zem::ui::DC& dc) {
  if (!View || !(View->ViewFlags & kViewShowsColumnNames) || Viewer->Graphic) return;
  // A column PHOTO shows as "<PHOTO>", a field without a column as "<>".
  std::string text = std::string("<") + (Column() ? Column() : "") + ">";
  if (Field)
    if (zem::ui::Font* font = View->GetFormatFont(Field->GetFormatIndex()))
      dc.Painter()->setFont(View->ScreenFont(*font));
  zem::ui::ColorRef old = dc.SetTextColor(Field ? Field->GetTextColor() : 0);
  dc.SetBkMode(zem::ui::TRANSPARENT);
  dc.TextOut(0, 0, text.c_str());
  dc.SetTextColor(old);
}

void TMaskPicture::paintEvent(QPaintEvent*) {
  zem::ui::DC dc(this);
  zem::ui::Guarded([&] { Paint(dc); });
}

void RegisterPictureControl(TMaskCtl2Factory& factory) {
  factory.SetCreator(TControlClass::MaskPicture, CreateMaskPicture);
}

}  // namespace cvn
