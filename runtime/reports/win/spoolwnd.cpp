// The print preview window and its page window.
#include "runtime/reports/win/spoolwnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/eventloop.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"

namespace cvn {

namespace {

constexpr int kPreviewCaption = 52100;
constexpr int kEndPreviewFirst = 52101;
constexpr int kPageStatus = 52102;
constexpr int kPageMade = 52103;
// Pixels of frame on each side: SizeForZoom adds it twice for the percent zooms, and paintEvent
// insets the picture by the same amount, so both must change together.
constexpr int kBorder = 1;

// Zoom in and out step through these, in this order.
constexpr int16_t kZoomPresets[] = {-2, -1, 25, 50, 100};

// Maps a command to its zoom; 0 means the command is no fixed zoom. That works as a marker because
// no preset is 0, and zoom in and zoom out also give 0.
int16_t ZoomOfCommand(int id) {
  switch (id) {
    case kCmFitWidth:
      return -1;
    case kCmFitHeight:
      return -2;
    case kCmZoom100:
      return 100;
    case kCmZoom50:
      return 50;
    case kCmZoom25:
      return 25;
    default:
      return 0;
  }
}

// The ground the page lies on, with the page's shadow.
class TSpoolSheet : public QWidget {
 public:
  using QWidget::QWidget;
  QWidget* Page = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    // The page is a child of the sheet and paints over this rectangle, so only a strip 8 pixels
    // wide at its right and bottom stays visible.
    if (Page) painter.fillRect(Page->geometry().translated(8, 8), Qt::darkGray);
  }
};

// "Seite n wird erstellt": the page a jump is making.
std::string ProgressText(int32_t page) {
  std::string text = TkrString(kPageMade).c_str();
  if (size_t at = text.find("%d"); at != std::string::npos)
    text.replace(at, 2, std::to_string(page));
  return text;
}

std::string Caption(const char* documentName) {
  std::string caption = TkrString(kPreviewCaption).c_str();
  if (documentName) caption += documentName;
  // The limit covers the prefix and the document name together, so a longer prefix leaves less
  // room for the name.
  if (caption.size() > 60) caption.resize(60);
  return caption;
}

}  // namespace

// TSpoolPage

TSpoolPage::TSpoolPage(TSpoolWnd* window) : window_(window) {
  // Qt does not erase the background with this attribute, so paintEvent has to fill the whole
  // rectangle before it draws anything else.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
}

TSpoolPage::~TSpoolPage() {
  // A run that still waits ends.
  if (loop_) loop_->quit();
}

// The fitting zooms take one side from the viewport, less two scroll-bar widths at each edge, and
// derive the other from the paper's proportions. A percent zoom converts tenths of a millimetre to
// pixels in whole numbers: at 96 dpi and 50 percent, paper 2100 wide gives 96 * 2100 / 254 = 793,
// then 396, and 398 with the border.
QSize TSpoolPage::SizeForZoom(int16_t zoom) const {
  const int scroll = window_ ? window_->ScrollBarWidth() : 16;
  QSize client =
      window_ && window_->Scroller() ? window_->Scroller()->viewport()->size() : QSize(800, 600);
  const int paperW = paperWidth_ > 0 ? paperWidth_ : 2100;
  const int paperH = paperHeight_ > 0 ? paperHeight_ : 2900;
  int width, height;
  if (zoom == -1) {
    width = std::max(1, client.width() - 4 * scroll);
    height = width * paperH / paperW;
  } else if (zoom == -2) {
    height = std::max(1, client.height() - 4 * scroll);
    width = height * paperW / paperH;
  } else {
    width = 2 * kBorder + zoom * (logicalDpiX() * paperW / 254) / 100;
    height = 2 * kBorder + zoom * (logicalDpiY() * paperH / 254) / 100;
  }
  return QSize(width, height);
}

// Blocks the caller in a nested event loop until Answer, Cancel or the destructor quits it. The
// picture is only borrowed and must outlive the call. Only an answer leads back to kIdle; any
// other way out leaves kEnded, which turns later calls away at the first line.
int32_t TSpoolPage::ShowPage(const QPicture* page, int32_t pageNumber, bool last) {
  if (state_ != kIdle) return 0;
  QPointer<TSpoolPage> self(this);
  page_ = page;
  state_ = kWaiting;
  pageNumber_ = pageNumber;
  last_ = last;
  update();
  // UpdateStatusBar reads the number back from this page, so pageNumber_ has to be set first.
  if (window_) window_->UpdateStatusBar(-1);
  QEventLoop loop;
  loop_ = &loop;
  loop.exec();
  // The window may have gone meanwhile: the run ends.
  if (!self) return 0;
  loop_ = nullptr;
  int32_t result = 0;
  if (state_ == kAnswered) {
    result = answer_;
    state_ = kIdle;
  } else {
    state_ = kEnded;
  }
  page_ = nullptr;
  update();
  return result;
}

// Only the first answer to a page counts: the state leaves kWaiting at once, so a second command
// arriving before the loop returns is dropped.
void TSpoolPage::Answer(int32_t value) {
  if (state_ != kWaiting) return;
  answer_ = value;
  state_ = kAnswered;
  if (loop_) loop_->quit();
}

// During a jump there is no loop to quit, so the state goes straight to kEnded and ShowProgress
// returns false. While a page waits, kCancelled is only a passing state that ShowPage turns into
// kEnded.
void TSpoolPage::Cancel() {
  if (making_ > 0 && state_ == kIdle) {
    // The run stops at the end of the page being made.
    making_ = 0;
    state_ = kEnded;
    update();
    return;
  }
  if (state_ != kWaiting) return;
  state_ = kCancelled;
  if (loop_) loop_->quit();
}

bool TSpoolPage::ShowProgress(int32_t pageNumber) {
  if (state_ != kIdle) return false;
  QPointer<TSpoolPage> self(this);
  // Kept at 1 or more because 0 in making_ means that no jump is running.
  making_ = std::max(pageNumber, 1);
  update();
  if (window_) window_->UpdateStatusBar(-1);
  zem::ui::PumpWaitingMessages();
  // The events let through may have cancelled the run or deleted this widget, so the guard is
  // tested before state_ is read.
  return self && state_ == kIdle;
}

void TSpoolPage::EndProgress() {
  if (making_ == 0) return;
  making_ = 0;
  update();
}

// Changes the size only; the caller must run TSpoolWnd::LayoutPage afterwards to place the page
// and fit the sheet to it.
void TSpoolPage::SetZoom(int16_t zoom) {
  zoom_ = zoom;
  resize(SizeForZoom(zoom));
  update();
}

void TSpoolPage::SetPaperSize(int16_t width, int16_t height) {
  paperWidth_ = width;
  paperHeight_ = height;
  resize(SizeForZoom(zoom_));
  update();
}

void TSpoolPage::SetPageSize(int16_t width, int16_t height) {
  pageWidth_ = width;
  pageHeight_ = height;
}

void TSpoolPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  painter.setPen(Qt::black);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  if (!page_ && making_ > 0) {
    painter.drawText(rect(), Qt::AlignCenter, zem::ui::ToQString(ProgressText(making_)));
    return;
  }
  // The page size is a divisor in the scaling below, so nothing is drawn unless both sides are
  // positive.
  if (!page_ || pageWidth_ <= 0 || pageHeight_ <= 0) return;
  QRect inner = rect().adjusted(kBorder, kBorder, -kBorder, -kBorder);
  painter.setClipRect(inner);
  painter.translate(inner.topLeft());
  // Maps page units to pixels for each axis on its own. With 396 pixels inside the border and a
  // page width of 2100, a point at 1050 lands 198 pixels from the inner edge. The translation
  // comes first so that the border offset stays in pixels.
  painter.scale(double(inner.width()) / pageWidth_, double(inner.height()) / pageHeight_);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.drawPicture(0, 0, *page_);
}

void TSpoolPage::mousePressEvent(QMouseEvent* event) {
  setFocus();
  QWidget::mousePressEvent(event);
}

// TSpoolWnd

TSpoolWnd::TSpoolWnd(TkrMdiClient* client, const char* documentName, int16_t typeId)
    : TkrMdiChild(client, Caption(documentName).c_str(), nullptr, typeId, new QScrollArea(nullptr)),
      scroller_(static_cast<QScrollArea*>(widget())),
      sheet_(new TSpoolSheet),
      page_(new TSpoolPage(this)) {
  setWindowFlag(Qt::WindowMinimizeButtonHint, false);
  scroller_->setWidgetResizable(false);
  // With both bars permanently shown, the viewport does not shrink or grow with the page, so a
  // fitting zoom does not alter the size it was computed from.
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The scroll area takes ownership of the sheet, and the page becomes the sheet's child below, so
  // Qt deletes both and the destructor has nothing to do.
  scroller_->setWidget(sheet_);
  page_->setParent(sheet_);
  static_cast<TSpoolSheet*>(sheet_)->Page = page_;
  page_->SetZoom(-1);
  LayoutPage();
}

TSpoolWnd::~TSpoolWnd() = default;

int TSpoolWnd::ScrollBarWidth() const {
  return style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

// Must run after each change of page or viewport size. With a viewport 800 wide and bars of 16, a
// page of 398 is centred at x = 201; a page of 795 needs 795 + 64 = 859, so the sheet grows to
// that and the page sits at x = 32.
void TSpoolWnd::LayoutPage() {
  const int scroll = ScrollBarWidth();
  const QSize client = scroller_->viewport()->size();
  const QSize page = page_->size();
  // Two scroll-bar widths around the page; centred in a larger client area.
  const int width = std::max(client.width(), page.width() + 4 * scroll);
  const int height = std::max(client.height(), page.height() + 4 * scroll);
  sheet_->resize(width, height);
  const int x =
      client.width() > page.width() + 4 * scroll ? (width - page.width()) / 2 : 2 * scroll;
  const int y =
      client.height() > page.height() + 4 * scroll ? (height - page.height()) / 2 : 2 * scroll;
  page_->move(x, y);
  for (QScrollBar* bar : {scroller_->horizontalScrollBar(), scroller_->verticalScrollBar()})
    bar->setSingleStep(std::max(1, bar->maximum() / 10 + 1));
  sheet_->update();
}

void TSpoolWnd::ZoomTo(int16_t zoom) {
  // Choosing the zoom already in force keeps the scroll position.
  if (zoom == page_->Zoom()) return;
  scroller_->horizontalScrollBar()->setValue(0);
  scroller_->verticalScrollBar()->setValue(0);
  page_->SetZoom(zoom);
  LayoutPage();
}

void TSpoolWnd::Navigate(int32_t answer, bool allowed) {
  if (!allowed) {
    zem::ui::MessageBeep();
    return;
  }
  page_->Answer(answer);
}

bool TSpoolWnd::EvCommand(int id) {
  const int32_t page = page_->PageNumber();
  const bool last = page_->IsLastPage();
  switch (id) {
    case kCmFirstPage:
      Navigate(kPageFirst, page > 1);
      return true;
    case kCmPreviousPage:
      Navigate(kPagePrevious, page > 1);
      return true;
    case kCmNextPage:
      Navigate(kPageNext, !last);
      return true;
    case kCmLastPage:
      Navigate(kPageLast, !last);
      return true;
    // Goes through closeEvent, so while a page waits this cancels the run instead of closing the
    // window.
    case kCmClosePreview:
      close();
      return true;
    case kCmZoomIn:
    case kCmZoomOut: {
      // Presets are compared by the height they give, since the fitting ones vary with the window.
      // If the page is 550 high and the presets give 536, 1016, 276, 550 and 1098, zoom in picks
      // 1016 (fit width) and zoom out 536 (fit height).
      const int current = page_->height();
      int16_t best = 0;
      int bestHeight = 0;
      for (int16_t preset : kZoomPresets) {
        const int h = page_->SizeForZoom(preset).height();
        // A best of 0 means none found yet. The strict comparisons skip presets of the current
        // height, and of two equal heights the earlier preset wins.
        const bool fits = id == kCmZoomIn ? h > current && (!best || h < bestHeight)
                                          : h < current && (!best || h > bestHeight);
        if (fits) {
          best = preset;
          bestHeight = h;
        }
      }
      if (!best)
        zem::ui::MessageBeep();
      else
        ZoomTo(best);
      return true;
    }
    default:
      if (int16_t zoom = ZoomOfCommand(id)) {
        ZoomTo(zoom);
        return true;
      }
      return TkrMdiChild::EvCommand(id);
  }
}

bool TSpoolWnd::IsZoomChecked(int id) const {
  const int16_t zoom = ZoomOfCommand(id);
  return zoom != 0 && zoom == page_->Zoom();
}

void TSpoolWnd::EvCommandEnable(zem::ui::CommandEnabler& enabler) {
  const int id = enabler.Id();
  const int32_t page = page_->PageNumber();
  switch (id) {
    case kCmFirstPage:
    case kCmPreviousPage:
      enabler.Enable(page > 1);
      break;
    case kCmNextPage:
    case kCmLastPage:
      enabler.Enable(!page_->IsLastPage());
      break;
    case kCmClosePreview:
    case kCmZoomIn:
    case kCmZoomOut:
      enabler.Enable(true);
      break;
    default:
      if (ZoomOfCommand(id)) {
        // The zoom in force is shown checked and disabled, so it cannot be chosen again.
        enabler.Enable(!IsZoomChecked(id));
        enabler.SetCheck(IsZoomChecked(id) ? 1 : 0);
      }
      break;
  }
}

bool TSpoolWnd::CanClose() {
  if (!page_->CanClose() || !TkrMdiChild::CanClose()) {
    ShowMessageBox(this, kEndPreviewFirst, "", zem::ui::MB_ICONEXCLAMATION);
    return false;
  }
  return true;
}

// The first close during a run only cancels it: the window must survive until the waiting call has
// returned to the spooler. Once the state is kEnded and no page is in making, a further close
// reaches the base class.
void TSpoolWnd::closeEvent(QCloseEvent* event) {
  if (page_->State() == TSpoolPage::kWaiting || page_->PageInMaking() > 0) {
    page_->Cancel();
    event->ignore();
    return;
  }
  TkrMdiChild::closeEvent(event);
}

void TSpoolWnd::UpdateStatusBar(int) {
  std::string text = TkrString(kPageStatus).c_str();
  text += std::to_string(page_->PageNumber());
  // A jump's text replaces the page number, which still names the page shown last.
  if (page_->PageInMaking() > 0) text = ProgressText(page_->PageInMaking());
  // The preview's layout has one pane, the page number's.
  SetStatusText(1, text.c_str());
}

void TSpoolWnd::resizeEvent(QResizeEvent* event) {
  TkrMdiChild::resizeEvent(event);
  // The fitting zooms follow the window.
  if (page_->Zoom() < 0) page_->SetZoom(page_->Zoom());
  LayoutPage();
}

void TSpoolWnd::changeEvent(QEvent* event) {
  // No minimizing: the run waits in the window.
  if (event->type() == QEvent::WindowStateChange && isMinimized()) showMaximized();
  TkrMdiChild::changeEvent(event);
}

}  // namespace cvn
