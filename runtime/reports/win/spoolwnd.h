// The print preview: an MDI child that shows the pages of a print run one
// at a time while the run waits. The preview spooler records each page and
// hands it to the page window, which shows it and runs a nested event loop
// until the user answers with a navigation command; the spooler then goes
// on, seeks, restarts or stops the run. The MDI client creates the window
// with its spooler and closes it when the spooler ends.
#pragma once

#include <QPicture>
#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "runtime/krlib/win/krwnds20.h"

class QEventLoop;
class QScrollArea;

namespace cvn {

class TSpoolWnd;

// Commands of the preview's menu and tool bar.
enum : int {
  kCmFirstPage = 12100,
  kCmPreviousPage = 12101,
  kCmNextPage = 12102,
  kCmLastPage = 12103,
  kCmClosePreview = 12104,
  kCmFitWidth = 12105,
  kCmFitHeight = 12106,
  kCmZoomOut = 12107,
  kCmZoomIn = 12108,
  kCmZoom100 = 12109,
  kCmZoom50 = 12110,
  kCmZoom25 = 12111,
};

// Answers of a page: first, previous, next and last page.
enum : int32_t { kPageFirst = -1, kPagePrevious = -2, kPageNext = -3, kPageLast = -4 };

class TSpoolPage : public QWidget {
 public:
  enum State { kIdle = 0, kWaiting = 1, kAnswered = 2, kCancelled = 3, kEnded = 4 };

  explicit TSpoolPage(TSpoolWnd* window);
  ~TSpoolPage() override;

  // Shows the recorded page (its units are the page size's) and waits for
  // an answer: the answer; 0 at once when a page waits already, and 0 when
  // the wait was cancelled (from then on every call answers 0).
  int32_t ShowPage(const QPicture* page, int32_t pageNumber, bool last);
  // While a page waits: ends the wait with the answer.
  void Answer(int32_t value);
  // While a page waits or pages are made: ends the wait, and the run.
  void Cancel();
  // While the run makes pages it does not show (a jump to a later page, or
  // the run again up to an earlier one): "Seite n wird erstellt" in the
  // status bar and on the page, with the user's events let through; false
  // when the user closed the preview meanwhile (the run stops then).
  bool ShowProgress(int32_t pageNumber);
  // The jump has reached its page, or the run has ended.
  void EndProgress();
  // -1 fit the width, -2 fit the height, else percent.
  void SetZoom(int16_t zoom);
  // Tenths of a millimetre.
  void SetPaperSize(int16_t width, int16_t height);
  // In the spooler's page units.
  void SetPageSize(int16_t width, int16_t height);
  // Not while a page waits (states 1 to 3) or pages are made.
  bool CanClose() const { return making_ == 0 && (state_ < kWaiting || state_ > kCancelled); }

  // The size of the page window for a zoom, in pixels.
  QSize SizeForZoom(int16_t zoom) const;

  int State() const { return state_; }
  int32_t PageNumber() const { return pageNumber_; }
  // The page being made during a jump; 0 when none.
  int32_t PageInMaking() const { return making_; }
  bool IsLastPage() const { return last_; }
  int16_t Zoom() const { return zoom_; }
  int16_t PaperWidth() const { return paperWidth_; }
  int16_t PaperHeight() const { return paperHeight_; }
  int16_t PageWidth() const { return pageWidth_; }
  int16_t PageHeight() const { return pageHeight_; }
  const QPicture* Page() const { return page_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TSpoolWnd* window_;
  int16_t paperWidth_ = 2100, paperHeight_ = 2900;
  int16_t pageWidth_ = 2100, pageHeight_ = 2900;
  int16_t zoom_ = -1;
  const QPicture* page_ = nullptr;
  int state_ = kIdle;
  int32_t pageNumber_ = 0;
  bool last_ = false;
  int32_t answer_ = 0;
  int32_t making_ = 0;
  QEventLoop* loop_ = nullptr;
};

class TSpoolWnd : public TkrMdiChild {
 public:
  // Caption "Vorschau - " and the document name (at most 60 characters).
  TSpoolWnd(TkrMdiClient* client, const char* documentName, int16_t typeId);
  ~TSpoolWnd() override;

  TSpoolPage* Page() const { return page_; }

  bool EvCommand(int id) override;
  void EvCommandEnable(zem::ui::CommandEnabler& enabler) override;
  // Whether the zoom command is the zoom in force (shown checked).
  bool IsZoomChecked(int id) const;
  // Not while a page waits ("Beenden Sie zuerst die Druckvorschau."), nor
  // when the client objects.
  bool CanClose() override;
  bool IsModified() override { return false; }
  // "Seite " and the page number; during a jump "Seite n wird erstellt".
  void UpdateStatusBar(int pane) override;
  // Places the page window for its size and sets the scroll ranges.
  void LayoutPage();
  // The scroll bars' width in pixels.
  int ScrollBarWidth() const;
  QScrollArea* Scroller() const { return scroller_; }

 protected:
  // The system close cancels a waiting page or a jump; the window closes
  // when its run has ended.
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ZoomTo(int16_t zoom);
  void Navigate(int32_t answer, bool allowed);

  QScrollArea* scroller_;
  QWidget* sheet_;
  TSpoolPage* page_;
};

}  // namespace cvn
