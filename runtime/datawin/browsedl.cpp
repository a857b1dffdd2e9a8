/*
 * Shows the records of a data source as a grid: page 0 of the form gives the titles and column
 * widths, page 1 the elements that supply the cell texts. Lines buffers the texts of the visible
 * rows and one more, and CurrentRow is the index in it of the source's current record; the two
 * must change together. Keys, mouse and the strip's buttons ask for a move, and MovedBy, MovedTo,
 * Posted and Deleted then bring the buffer back in step with the source. Missing lines are read by
 * a RowReader, which gives the source its position back at the end. Painting takes row texts from
 * Lines alone, so a changed value shows only after its line is rebuilt. A change of a column must
 * be made on both pages and be followed by a new layout.
 */
#include "runtime/datawin/browsedl.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "platform/ui/application.h"
#include "platform/ui/clock.h"
#include "platform/ui/commands.h"
#include "platform/ui/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/resources.h"
#include "platform/ui/scroller.h"
#include "platform/ui/uitext.h"
#include "platform/ui/window.h"
#include "runtime/datawin/maskctl.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/textelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/krutil.h"
#include "zemcore.h"

namespace cvn {

namespace {

// Texts of a cell are read with at most this many characters; a title is
// cut to 40 before it is fitted into its cell.
constexpr int16_t kCellTextLength = 255;
// Counted in bytes of the title text, before it is converted for the screen.
constexpr size_t kTitleLength = 40;
// The header row is this much higher than its elements.
constexpr int32_t kHeaderExtra = 20;
// A row without elements (or of elements without height) is this high.
constexpr int32_t kDefaultRowHeight = 40;
// This and the heights above are form units; the ...Pixels methods convert them for the device.
constexpr int32_t kIndicatorWidth = 80;
// The place after the last column.
constexpr int32_t kFillerWidth = 50;
// The idle repeat of a held button: every 50 ms, the first after 450 ms.
constexpr int kIdleRepeatTimer = 135;
constexpr int kIdleRepeatPeriod = 50;
constexpr int kIdleRepeatDelay = 450;
// A header drag begins outside this square around the press.
constexpr int kDragSquare = 5;
// The sizing line is this long.
constexpr int kSizingLineLength = 1000;
// The record bar's thumb counts at most this many records on either side
// of the current one; beyond that its place follows the record number.
constexpr int32_t kThumbCountLimit = 2000;
// The thumb is as high as the bar is wide, but at least this high.
constexpr int kThumbMinimumHeight = 8;
const QColor kTrackColor(224, 224, 224);

const QColor kLightGray(192, 192, 192);
const QColor kGray(128, 128, 128);
// The rows of a grid without the indicator column: the current one, and the
// marked ones.
const QColor kCurrentRowColor(198, 222, 255);
const QColor kMarkedRowColor(255, 240, 170);
const QColor kCurrentMarkedRowColor(200, 235, 170);

struct ButtonArt {
  int command;
  const char* bitmap;
  int height;
};
// The order is used by index elsewhere: 0 to 2 point up and 3 to 5 down, 1 to 4 repeat while held,
// and 2 and 3 enclose the thumb's track. The last number is the glyph's height in pixels.
const ButtonArt kButtons[6] = {
    {CM_FIRSTRECORD, "BRWERSTEZEILE", 11},     {CM_GRIDPREVPAGE, "BRWVORHERIGESEITE", 14},
    {CM_PREVRECORD, "BRWVORHERIGEZEILE", 9},   {CM_NEXTRECORD, "BRWNAECHSTEZEILE", 9},
    {CM_GRIDNEXTPAGE, "BRWNAECHSTESEITE", 14}, {CM_LASTRECORD, "BRWLETZTEZEILE", 11}};

// Milliseconds of the wall clock; only differences between two calls are used.
int64_t TickCount() {
  return zem::ui::Now().toMSecsSinceEpoch();
}

bool IsEmpty(const TRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

// The glyph of a navigation button, 9 pixels wide: a bar and a triangle
// pointing up (the first three) or down, one triangle for a row and two for
// a page.
QImage ButtonGlyph(int index, int height) {
  // A triangle is 5 pixels high, from top to top + 4. In the 11 pixel glyph of button 0 the bar
  // takes the rows 2 and 3 and the triangle the rows 5 to 9; button 5 is its mirror image.
  QImage image(9, height, QImage::Format_RGB32);
  image.fill(kLightGray);
  QPainter p(&image);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  bool up = index < 3;
  auto triangle = [&](int top) {
    QPolygon poly;
    if (up)
      poly << QPoint(4, top) << QPoint(0, top + 4) << QPoint(8, top + 4);
    else
      poly << QPoint(0, top) << QPoint(8, top) << QPoint(4, top + 4);
    p.drawPolygon(poly);
  };
  switch (index) {
    case 0:
      p.fillRect(0, 2, 9, 2, Qt::black);
      triangle(5);
      break;
    case 5:
      triangle(2);
      p.fillRect(0, 7, 9, 2, Qt::black);
      break;
    case 1:
    case 4:
      triangle(2);
      triangle(7);
      break;
    default:
      triangle(2);
      break;
  }
  return image;
}

// A bitmap already registered under the name is kept, so the program's own picture wins and a
// second grid adds nothing.
void AddGridResources() {
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  for (int i = 0; i < 6; ++i)
    if (!module.FindBitmap(kButtons[i].bitmap))
      module.AddBitmap(kButtons[i].bitmap, ButtonGlyph(i, kButtons[i].height));
}

// The cursors of a column move: an arrow with a column mark, crossed out
// where the column cannot be dropped.
QCursor ColumnCursor(int id) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setPen(Qt::black);
  p.setBrush(Qt::white);
  QPolygon arrow;
  arrow << QPoint(0, 0) << QPoint(0, 16) << QPoint(4, 12) << QPoint(8, 19) << QPoint(10, 18)
        << QPoint(7, 11) << QPoint(12, 11);
  p.drawPolygon(arrow);
  p.drawRect(14, 14, 14, 10);
  p.drawLine(14, 19, 28, 19);
  if (id == kColumnNoDropCursor) {
    p.setPen(QPen(Qt::red, 2));
    p.drawLine(14, 14, 28, 24);
    p.drawLine(28, 14, 14, 24);
  }
  // The hot spot 0,0 is the tip of the arrow, so the place tested for a drop is the one the user
  // points at.
  return QCursor(pixmap, 0, 0);
}

// A number, date or time: digits and their signs.
bool IsNumberText(const QString& text) {
  // At least one digit is required: "12:30" and "-1,5 %" count as numbers, while "-", an empty
  // text and "1e5" do not.
  bool digits = false;
  for (QChar c : text) {
    if (c.isDigit())
      digits = true;
    else if (!QStringLiteral("+-.,:/ %").contains(c))
      return false;
  }
  return digits;
}

// The text of a cell that is room pixels wide. A value that does not fit is
// never shown cut without a sign: a number, date or time (digits and their
// signs) fills the cell with "#", any other text ends in "...".
QString FittedCellText(const QFontMetrics& metrics, const QString& value, int room) {
  // Only the trimmed text is measured, so padding blanks alone never cause a cut; a text that fits
  // is returned with its blanks.
  QString text = value.trimmed();
  if (metrics.horizontalAdvance(text) <= room) return value;
  if (IsNumberText(text)) {
    // With 30 pixels of room and a "#" 7 pixels wide the cell shows four of them. Both minimums of
    // 1 matter: one prevents a division by zero, the other keeps a very narrow cell from looking
    // empty.
    int hash = std::max(1, metrics.horizontalAdvance(QLatin1Char('#')));
    return QString(std::max(1, room / hash), QLatin1Char('#'));
  }
  return metrics.elidedText(text, Qt::ElideRight, room);
}

// A picture column shows no text: a small picture sign where the record
// holds a picture (the engine's text of such a value is a word), nothing
// where it holds none.
bool IsPictureColumn(TMaskPage* rowPage, int32_t column) {
  return rowPage && column >= 0 && column < rowPage->Count &&
         rowPage->ElementAt(column)->TypeTag == etPictureField;
}

void DrawPictureSign(QPainter& p, const QRect& cell) {
  // The sign is at most 12 pixels and leaves 2 free on each side. A cell 20 high and 50 wide gets
  // the full 12; one 9 high would get 5, which is too small, and stays blank.
  int size = std::min({12, cell.height() - 4, cell.width() - 4});
  if (size < 6) return;
  QRect sign(cell.left() + (cell.width() - size) / 2, cell.top() + (cell.height() - size) / 2, size,
             size);
  p.save();
  p.setPen(kGray);
  p.setBrush(QColor(0xDD, 0xEE, 0xFF));
  p.drawRect(sign.adjusted(0, 0, -1, -1));
  QPolygon hill;
  hill << QPoint(sign.left() + 1, sign.bottom() - 1)
       << QPoint(sign.left() + size / 3, sign.top() + size / 2)
       << QPoint(sign.left() + size / 2, sign.top() + 2 * size / 3)
       << QPoint(sign.left() + 2 * size / 3, sign.top() + size / 3)
       << QPoint(sign.right() - 1, sign.bottom() - 1);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x40, 0x90, 0x40));
  p.drawPolygon(hill);
  p.restore();
}

}  // namespace

// ---- The navigation strip ----
// The strip of the navigation buttons: where the vertical scroll bar would
// be, beside the grid's client area. The buttons post their commands here;
// a command that arrives while a button is held but the strip lost the mouse
// grab releases the button instead.

class TBrowseNavStrip : public zem::ui::Window {
 public:
  explicit TBrowseNavStrip(TBrowseDlg* grid) : zem::ui::Window(grid), grid_(grid) {
    // The strip fills its whole rectangle in paintEvent, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  bool EvCommand(int id) override {
    if (!grid_) return false;
    if (grid_->PressedButton && QWidget::mouseGrabber() != this) {
      grid_->EvCaptureChanged();
      return true;
    }
    bool done = false;
    zem::ui::Guarded([&] { done = grid_->EvCommand(id); });
    return done;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), kLightGray);
    // The top part is drawn as a raised continuation of the grid's header, so the strip must use
    // the same header height as the grid.
    int header = grid_ ? grid_->HeaderHeightPixels() : 0;
    int w = width(), bottom = header - 1;
    if (header > 0) {
      p.setPen(Qt::white);
      p.drawLine(1, 0, w - 1, 0);
      p.drawLine(1, 0, 1, bottom);
      p.setPen(kGray);
      p.drawLine(1, bottom, w - 1, bottom);
      p.drawLine(w - 1, 0, w - 1, bottom);
    }
    p.setPen(Qt::black);
    p.drawLine(0, 0, 0, height() - 1);
    if (!grid_) return;
    for (TNCToolButton* b : grid_->Buttons)
      if (b) b->Paint(p);
    // The track between the row buttons' arrows, and the thumb in it.
    QRect track = grid_->ThumbTrack();
    // The track is empty when the strip is too low for a thumb; then the buttons alone are shown.
    if (track.isEmpty()) return;
    p.fillRect(track, kTrackColor);
    p.setPen(kGray);
    p.drawLine(track.left(), track.top(), track.right(), track.top());
    p.drawLine(track.left(), track.bottom(), track.right(), track.bottom());
    QRect thumb = grid_->ThumbRect();
    if (thumb.isEmpty()) return;
    p.fillRect(thumb, kLightGray);
    // The right and bottom of a QRect are the last pixels inside it, so these lines fall within
    // the thumb.
    int l = thumb.left(), t = thumb.top(), r = thumb.right(), b = thumb.bottom();
    p.setPen(Qt::white);
    p.drawLine(l, t, r, t);
    p.drawLine(l, t, l, b);
    p.setPen(Qt::black);
    p.drawLine(l, b, r, b);
    p.drawLine(r, t, r, b);
    p.setPen(kGray);
    p.drawLine(l + 1, b - 1, r - 1, b - 1);
    p.drawLine(r - 1, t + 1, r - 1, b - 1);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !grid_) return;
    QPoint at = event->position().toPoint();
    zem::ui::Guarded([this, at] { grid_->EvNcLButtonDown(at); });
  }
  // The second press of a fast pair arrives as a double click; handled as a press, it moves
  // another step instead of being lost.
  void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (grid_ && grid_->PressedButton) {
      QPoint at = event->position().toPoint();
      grid_->PressedButton->MouseMove(at.x(), at.y());
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !grid_) return;
    QPoint at = event->position().toPoint();
    zem::ui::Guarded([this, at] { grid_->EvNcLButtonUp(at); });
  }

 private:
  // Becomes null when the grid is destroyed, hence the checks before each use.
  QPointer<TBrowseDlg> grid_;
};

// ---- Reading rows ----
// Reading rows. While the data source browses, the rows are read by moving
// the source itself inside its continuous read (no view hears of it). While
// it edits or appends, a second cursor over the same relation, with the
// source's order, marks and key range, reads them: the form's elements read
// through a source over that cursor, and the source's own cursor and its
// pending record are not touched. Either way the reader starts on the
// source's current record, and the reads run in a protected section of the
// source: at the end every relation has its record back (the records of the
// linked fields too) and the source its position, without reading the
// current record again.

class TBrowseDlg::RowReader {
 public:
  explicit RowReader(TBrowseDlg& grid) : grid_(grid) {
    source_ = grid.GetDataSource();
    // Clearing source_ makes the destructor do nothing, and Ok answers false.
    if (!source_ || !source_->IsOpen()) {
      source_ = nullptr;
      return;
    }
    if (source_->GetState() == kStateBrowse) {
      // A read that could not begin reads no row.
      if (source_->StartContinousRead() == kDsLockError) {
        failed_ = true;
        grid.LockErrorAfterPaint();
        return;
      }
      reader_ = source_;
      continuous_ = true;
      return;
    }
    // Without a second cursor the reader stays empty, Ok is false and ReadRows shows the current
    // record alone.
    int8_t table = source_->GetTableHandle();
    int8_t side = ZemTableClone(table);
    if (side <= 0) return;
    // The source's order, marks, key area and key range pass to the second
    // cursor through the relation.
    ZemTableRestore(table);
    ZemTableAttach(side);
    side_ = std::make_unique<TZemDataSource>(side, false);
    reader_ = side_.get();
    // The form's elements read through Form->DataSource, so it is exchanged for the lifetime of
    // the reader. The two grid members tell BuildLine that the side source has the same fields as
    // the real one.
    form_ = grid.Form;
    saved_ = form_->DataSource;
    form_->DataSource = side_.get();
    grid.sideSource_ = side_.get();
    grid.sideOf_ = saved_;
  }
  ~RowReader() {
    // Undoes the constructor and Protect in reverse: first the protected section, then the
    // continuous read. The form gets its source back before the side source is deleted, so no
    // element can read through a deleted one.
    if (protected_) source_->EndProtected();
    if (continuous_) source_->EndContinousRead();
    if (form_) {
      form_->DataSource = saved_;
      grid_.sideSource_ = grid_.sideOf_ = nullptr;
    }
    side_.reset();
    // The relation becomes the source's again.
    if (source_ && !continuous_) ZemTableRestore(source_->GetTableHandle());
  }
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  bool Ok() const { return reader_ != nullptr; }
  // A read's lock gave way: the rows read are not all there are.
  bool Failed() const { return failed_; }
  bool IsSide() const { return side_ != nullptr; }
  int32_t RecNo() { return reader_ ? reader_->GetRecNo() : 0; }
  // Success needs more than an answer that is not negative: the reader must also stand on a record
  // with a number. An exception of the source counts as a record not reached.
  bool MoveTo(int32_t target) {
    if (!reader_) return false;
    Protect();
    try {
      const int16_t r = reader_->MoveTo(target);
      return !GaveWay(r) && r >= 0 && reader_->GetRecNo() > 0;
    } catch (const XDataSource&) {
      return false;
    }
  }
  // Only the answer 0 is a success here. The callers take false as the end of the records in that
  // direction and stop reading.
  bool MoveBy(int32_t count) {
    if (!reader_) return false;
    Protect();
    try {
      const int16_t r = reader_->MoveBy(count);
      return !GaveWay(r) && r == 0;
    } catch (const XDataSource&) {
      return false;
    }
  }
  // A line for the reader's record; the source's own current record is
  // read from the source, whose buffer holds the pending values. The marks
  // are the source's.
  std::unique_ptr<TBrowserLine> Line() {
    // In browse state the reader is the source itself, so BuildLine can ask for the mark of the
    // current record. A side cursor is asked by record number on the real source instead.
    int32_t record = RecNo();
    if (!IsSide()) return grid_.BuildLine(record);
    int marked = record > 0 && source_->IsMarked(record) ? 1 : 0;
    // Only this one line is built through the original source, so the grid shows the values typed
    // but not yet saved; afterwards the form reads from the side cursor again.
    if (source_->GetState() == kStateEdit && record == source_->GetRecNo()) {
      form_->DataSource = saved_;
      auto line = grid_.BuildLine(record, marked);
      form_->DataSource = side_.get();
      return line;
    }
    return grid_.BuildLine(record, marked);
  }

 private:
  bool GaveWay(int16_t answer) {
    if (answer != kDsLockError) return false;
    // Stays set for the life of the reader, so FillRows and ScrollRows can check once at the end
    // whether their lines are complete.
    failed_ = true;
    grid_.LockErrorAfterPaint();
    return true;
  }
  // Before the first move.
  void Protect() {
    // Entered on demand: a reader that never moves, as when ScrollRows finds every line already
    // buffered, leaves the source alone.
    if (protected_) return;
    source_->StartProtected();
    protected_ = true;
  }

  TBrowseDlg& grid_;
  TDataSource* source_ = nullptr;
  TDataSource* reader_ = nullptr;
  std::unique_ptr<TZemDataSource> side_;
  TZemMask* form_ = nullptr;
  TDataSource* saved_ = nullptr;
  bool continuous_ = false;
  bool protected_ = false;
  bool failed_ = false;
};

// ---- Mouse handlers ----

THandler::THandler(TBrowseDlg* view) : View(view) {
  // With the mouse grabbed the grid keeps receiving moves and the release when the pointer leaves
  // it during a drag.
  if (View) View->grabMouse();
}

THandler::~THandler() {
  if (!View) return;
  // The grab is given up only while the grid still holds it, so another window's grab is not
  // disturbed. Clearing View->Handler here is what lets EvLButtonUp simply delete the handler.
  if (QWidget::mouseGrabber() == View) View->releaseMouse();
  if (View->Handler == this) View->Handler = nullptr;
}

TBrwColWidthHandler::TBrwColWidthHandler(TBrowseDlg* view, int32_t column, int32_t start,
                                         const QPoint& point)
    : THandler(view), Column(column), Start(start) {
  line_ = new QWidget(view);
  line_->setAutoFillBackground(true);
  QPalette palette = line_->palette();
  palette.setColor(QPalette::Window, Qt::black);
  line_->setPalette(palette);
  // The line lies under the pointer during the drag; being transparent for the mouse, it does not
  // take the events from the grid.
  line_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Places the line before it is shown, so it does not appear at the corner first.
  MouseMove(0, point);
  line_->show();
}

TBrwColWidthHandler::~TBrwColWidthHandler() {
  delete line_;
  LineX = -1;
}

void TBrwColWidthHandler::MouseMove(int, const QPoint& point) {
  LineX = point.x();
  line_->setGeometry(LineX, 0, 1, kSizingLineLength);
  line_->raise();
}

void TBrwColWidthHandler::ButtonUp(int, const QPoint& point) {
  TBrowseDlg* grid = View;
  // Both ends are converted and then subtracted, so origin and scroll position cancel out. If one
  // pixel were 2.5 form units, a drag from 100 to 160 would give a width of 150.
  TPoint ends[2] = {{Start, 0}, {point.x(), 0}};
  grid->DeviceToLogical(ends, 2);
  int32_t width = ends[1].x - ends[0].x;
  // A column narrower than the indicator gets the indicator's width in
  // pixels as its width in form units.
  int32_t least = grid->IndicatorWidthPixels();
  if (width < least) width = least;
  grid->SetColumnWidth(Column, width);
}

// Sets the width on the header and the row page alike, since the header's widths place the columns
// while the row's elements must keep matching them. The header element is remembered in
// sizedByUser_, so FitColumnsToRoom no longer widens this column.
void TBrowseDlg::SetColumnWidth(int32_t column, int32_t width) {
  for (TMaskPage* page : {HeaderPage(), RowPage()}) {
    if (!page || column < 0 || column >= page->Count) continue;
    TMaskElement* e = page->ElementAt(column);
    if (page == HeaderPage()) sizedByUser_.insert(e);
    TRect r = e->Rect;
    r.right = r.left + width;
    page->PlaceElement(e, r, nullptr);
  }
  RefreshLayout();
  PlaceCurrentControl(false);
  update();
}

TBrwColPosHandler::TBrwColPosHandler(TBrowseDlg* view, int32_t column, const QPoint& start)
    : THandler(view), Column(column), StartPoint(start) {}

TBrwColPosHandler::~TBrwColPosHandler() {
  if (Dragging && View) View->unsetCursor();
}

void TBrwColPosHandler::MouseMove(int, const QPoint& point) {
  if (!Dragging) {
    // A distance of 5 pixels on both axes is still a click; 6 on either one starts the drag. Once
    // started it goes on, even if the pointer returns to the press point.
    QPoint d = point - StartPoint;
    if (std::abs(d.x()) <= kDragSquare && std::abs(d.y()) <= kDragSquare) return;
    Dragging = true;
  }
  bool inHeader = View->GridClientRect().contains(point) && point.y() < View->HeaderHeightPixels();
  View->setCursor(ColumnCursor(inHeader ? kColumnMoveCursor : kColumnNoDropCursor));
}

void TBrwColPosHandler::ButtonUp(int, const QPoint& point) {
  // A release without a drag changes nothing, since the press has already selected the column. A
  // drop outside the header row cancels the move.
  if (!Dragging || point.x() == StartPoint.x() || point.y() <= 0 ||
      point.y() >= View->HeaderHeightPixels())
    return;
  TBrowseDlg* grid = View;
  int32_t count = grid->GetColumnCount();
  int32_t target = grid->ColumnAt(point.x());
  // A drop on the indicator means the first column, one past the last column the last. Without
  // columns the count is 0, the target becomes -1 and the next check returns, so the loop below
  // can rely on both pages being there.
  if (target == -1) target = 0;
  if (target < 0 || target >= count) target = count - 1;
  if (target == Column || target < 0) return;
  // Taken out and put in by index: a row page would otherwise sort the
  // element back to where its rectangle stands.
  for (TMaskPage* page : {grid->HeaderPage(), grid->RowPage()}) {
    // The target index holds after the removal: moving column 1 to 3 shifts the columns 2 and 3 to
    // the left and the moved one becomes index 3. Both pages must change in the same way, or
    // titles and values would no longer match.
    TMaskElement* e = page->ElementAt(Column);
    page->RemoveAt(Column);
    page->InsertAt(target, e);
    page->Arrange(nullptr);
  }
  grid->RefreshLayout();
}

// ---- Construction ----

TBrowseDlg::TBrowseDlg(QWidget* parent, const char* templateName, const char* title,
                       TDataSource* source, TZemMask* form, bool ownsForm,
                       const zem::ui::ResourceModule* module)
    : TDataDlg(parent, templateName, title, source, form, ownsForm, module) {
  // Has to run before any button is made, because the buttons are created with these bitmap names.
  AddGridResources();
  // Page 0 is the header and page 1 the row; a form with fewer pages gets empty ones, so PageAt(1)
  // below is valid.
  if (Form)
    while (Form->Count < 2) Form->AddPage();
  SetScrollBars(true, false);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
  setAutoFillBackground(false);
  setMouseTracking(true);
  TDataSource* data = GetDataSource();
  // -1 stands for no current row. Most methods test for it before they use the value as an index.
  CurrentRow = data && data->IsOpen() && data->RecordCount() > 0 ? 0 : -1;
  LayoutPages();
  if (Form) {
    // The current page is always the row page, so the current element is one of a row and not a
    // title.
    CurrentPageIndex = 1;
    CurrentPage = Form->PageAt(1);
  }
  auto* scroller = new TRectScroller(this, 1, 1, 0, 100);
  scroller->AutoOrg = false;
  SetScroller(scroller);
}

TBrowseDlg::~TBrowseDlg() {
  // The handler goes first, while the grid can still release the mouse and reset the cursor for
  // it.
  delete Handler;
  Handler = nullptr;
  Destroy();
  DestroyButtons();
  Lines.clear();
}

void TBrowseDlg::SetupWindow() {
  // The strip takes width from the grid, so it has to exist before AdjustToClientSize works out
  // rows and scroll range.
  if (DisplayFlags & bfNavigation) CreateButtons();
  TDataDlg::SetupWindow();
  AdjustToClientSize();
}

void TBrowseDlg::SetDisplayFlags(int32_t flags) {
  DisplayFlags = flags;
  if (DisplayFlags & bfNavigation) {
    // Before the window is set up only the flag is stored, and SetupWindow creates the strip
    // later.
    if (IsSetUp() && !strip_) CreateButtons();
  } else {
    DestroyButtons();
  }
  LayoutPages();
  LayoutButtons();
  AdjustToClientSize();
  update();
}

// ---- Pages and geometry ----

TMaskPage* TBrowseDlg::HeaderPage() const {
  return Form && Form->Count > 0 ? Form->PageAt(0) : nullptr;
}

TMaskPage* TBrowseDlg::RowPage() const {
  return Form && Form->Count > 1 ? Form->PageAt(1) : nullptr;
}

int32_t TBrowseDlg::GetColumnCount() const {
  TMaskPage* header = HeaderPage();
  TMaskPage* row = RowPage();
  if (!header || !row) return 0;
  // A column needs both a title and a row element; surplus elements of the longer page are not
  // shown.
  return std::min(header->Count, row->Count);
}

int32_t TBrowseDlg::LayoutRow(TMaskPage* page, int32_t extra) {
  if (!page) return kDefaultRowHeight + extra;
  int32_t height = 0;
  for (int32_t i = 0; i < page->Count; ++i) {
    TMaskElement* e = page->ElementAt(i);
    // The rectangle starts with no height, so what AdjustRect makes of it is the height the
    // element itself asks for. The highest element sets the height of the row.
    TRect r{e->Rect.left, e->Rect.top, e->Rect.right, e->Rect.top};
    e->AdjustRect(r);
    height = std::max(height, r.bottom - r.top);
  }
  if (height <= 0) height = kDefaultRowHeight;
  height += extra;
  // The elements are put side by side from 0, keeping their sizes. Widths of 100 and 60 with a
  // spacing of 10 give 0 to 100 and 110 to 170, and x ends at 180.
  int32_t x = 0;
  for (int32_t i = 0; i < page->Count; ++i) {
    TMaskElement* e = page->ElementAt(i);
    int32_t w = e->Rect.right - e->Rect.left;
    int32_t h = e->Rect.bottom - e->Rect.top;
    e->SetRect(x, 0, x + w, h);
    x += w + page->Spacing;
  }
  // The page size is 16 bits wide, so a very wide row is capped rather than wrapping to a negative
  // value.
  page->SetPageSize(int16_t(std::min<int32_t>(x, INT16_MAX)), int16_t(height));
  return height;
}

void TBrowseDlg::LayoutPages() {
  // The header page is laid out even when the header is hidden, because the column widths come
  // from its elements.
  int32_t header = LayoutRow(HeaderPage(), kHeaderExtra);
  HeaderHeight = (DisplayFlags & bfHeader) ? header : 0;
  RowHeight = LayoutRow(RowPage(), 0);
  IndicatorWidth = (DisplayFlags & bfIndicator) ? kIndicatorWidth : 0;
}

int32_t TBrowseDlg::HeaderHeightPixels() const {
  // Converting two points and taking the difference leaves a pure length, free of origin and
  // scroll offset.
  TPoint p[2] = {{0, 0}, {0, HeaderHeight}};
  LogicalToDevice(p, 2);
  return p[1].y - p[0].y;
}

int32_t TBrowseDlg::RowHeightPixels() const {
  TPoint p[2] = {{0, 0}, {0, RowHeight}};
  LogicalToDevice(p, 2);
  // The 3 extra pixels hold the row's line and the margin round the edit control, which
  // GetElementRect takes off again. The minimum of 1 protects the divisions by this height in
  // RowAt and GetVisibleRows.
  return std::max(1, p[1].y - p[0].y + 3);
}

int32_t TBrowseDlg::IndicatorWidthPixels() const {
  if (!(DisplayFlags & bfIndicator)) return 0;
  TPoint p[2] = {{0, 0}, {IndicatorWidth, 0}};
  LogicalToDevice(p, 2);
  return p[1].x - p[0].x;
}

QRect TBrowseDlg::GridClientRect() const {
  QRect r = ClientRect();
  if (strip_) r.setRight(r.right() - strip_->width());
  return r;
}

QRect TBrowseDlg::GetScrollRect() const {
  QRect r = GridClientRect();
  // The indicator stays in place while the columns scroll, so it is not part of the scrolled area.
  r.setLeft(IndicatorWidthPixels());
  return r;
}

// Adds up the header widths and gaps and converts the result to scrolled pixels. With an indicator
// of 80 units, widths 100 and 60 and a gap of 10, column 1 runs from 190 to 260 units. Any column
// from the count upwards gives the filler, here 260 to 310; a negative one gives the indicator.
void TBrowseDlg::GetColumnBounds(int32_t column, int32_t& left, int32_t& right) const {
  int32_t indicator = IndicatorWidthPixels();
  if (column < 0) {
    left = 0;
    right = indicator;
    return;
  }
  TMaskPage* header = HeaderPage();
  int32_t count = GetColumnCount();
  int32_t l = IndicatorWidth;
  for (int32_t i = 0; i < column && i < count; ++i) {
    TMaskElement* e = header->ElementAt(i);
    l += e->Rect.right - e->Rect.left + ColumnGap;
  }
  int32_t r = l + kFillerWidth;
  if (column < count) {
    TMaskElement* e = header->ElementAt(column);
    r = l + e->Rect.right - e->Rect.left + ColumnGap;
  }
  // The indicator is as wide in pixels as the device makes it; the columns
  // follow right after it.
  TPoint p[3] = {{IndicatorWidth, 0}, {l, 0}, {r, 0}};
  LogicalToDevice(p, 3);
  int32_t shift = indicator - (p[0].x + ScrollOffset().x);
  left = p[1].x + shift;
  right = p[2].x + shift;
}

// The cell of a column: inside the column by half the gap on each side.
static void CellBounds(const TBrowseDlg& grid, int32_t column, int32_t& left, int32_t& right) {
  // With a gap of 10 units the cell begins 5 units inside the column and ends 5 before its right
  // edge. BorderAt uses the strip left free between two cells.
  grid.GetColumnBounds(column, left, right);
  TPoint p[2] = {{0, 0}, {grid.ColumnGap / 2, 0}};
  grid.LogicalToDevice(p, 2);
  int32_t half = p[1].x - p[0].x;
  left += half;
  right -= half;
}

int32_t TBrowseDlg::ColumnAt(int32_t x) const {
  // Comes first because scrolled columns may lie under the indicator; a click there belongs to the
  // indicator.
  if (x < IndicatorWidthPixels()) return -1;
  int32_t count = GetColumnCount();
  for (int32_t n = 0; n < count; ++n) {
    int32_t l, r;
    GetColumnBounds(n, l, r);
    if (r > x) return n;
  }
  return -2;
}

// The column at x of the unscrolled grid: 0 ... count - 1, -2 past the last.
static int32_t ColumnAtUnscrolled(const TBrowseDlg& grid, int32_t x) {
  // GetColumnBounds returns scrolled places, so the offset is added back before the comparison.
  int32_t offset = grid.ScrollOffset().x;
  int32_t count = grid.GetColumnCount();
  for (int32_t n = 0; n < count; ++n) {
    int32_t l, r;
    grid.GetColumnBounds(n, l, r);
    if (r + offset > x) return n;
  }
  return -2;
}

int32_t TBrowseDlg::RowAt(int32_t y) const {
  int32_t header = HeaderHeightPixels();
  if (y < header) return -1;
  // With a header of 30 and rows of 20 pixels, y = 75 gives (75 - 30) / 20 = row 2. A place below
  // the buffered lines gives -2, which EvLButtonDown takes as the empty area.
  int32_t row = (y - header) / RowHeightPixels();
  return row < GetLineCount() ? row : -2;
}

int32_t TBrowseDlg::BorderAt(int32_t x) const {
  int32_t count = GetColumnCount();
  for (int32_t n = 0; n < count; ++n) {
    int32_t l, r, nextL, nextR;
    CellBounds(*this, n, l, r);
    // For the last column n + 1 is the filler, so its right border can be dragged too. If one cell
    // ends at 97 and the next begins at 103, x from 97 to 102 hits the border.
    CellBounds(*this, n + 1, nextL, nextR);
    if (x >= r && x < nextL) return n;
  }
  return -1;
}

int32_t TBrowseDlg::GetVisibleRows() const {
  // Counts whole rows only; the callers that fill Lines ask for one more to cover the partly
  // visible row at the bottom.
  int32_t rows = (GridClientRect().height() - HeaderHeightPixels()) / RowHeightPixels();
  return std::max(rows, 0);
}

const TBrowserLine* TBrowseDlg::GetLine(int32_t row) const {
  return row >= 0 && row < GetLineCount() ? Lines[size_t(row)].get() : nullptr;
}

// ---- Lines ----

// A column whose text is the source's text of its field: an input field
// (not a number with its own decimals, whose element formats the value) or
// an auto number, naming a field of the source by its name.
static bool ShowsItsFieldText(const TMaskElement* element) {
  if (!element ||
      (typeid(*element) != typeid(TInputField) && typeid(*element) != typeid(TAutoNoField)))
    return false;
  const auto* input = static_cast<const TInputField*>(element);
  return input->InputKind != ikFloat && !IsNullOrEmptyString(input->ColumnName) &&
         input->ColumnName[0] != '$';
}

// Works out once which columns can be read by field number, and keeps the result while source,
// elements and column names stay the same. This runs for each line built, so the comparison must
// stay cheap.
void TBrowseDlg::BindColumns(TDataSource* source) {
  TMaskPage* row = RowPage();
  size_t count = size_t(std::max(GetColumnCount(), 0));
  bool same = source == boundSource_ && boundElements_.size() == count;
  for (size_t n = 0; same && n < count; ++n) {
    const TMaskElement* e = row->ElementAt(int32_t(n));
    const auto* field = dynamic_cast<const TMaskField*>(e);
    same = e == boundElements_[n] &&
           boundNames_[n] == (field && field->ColumnName ? field->ColumnName : "");
  }
  if (same) return;
  boundSource_ = source;
  boundElements_.assign(count, nullptr);
  boundNames_.assign(count, std::string());
  boundFields_.assign(count, 0);
  for (size_t n = 0; n < count; ++n) {
    const TMaskElement* e = row->ElementAt(int32_t(n));
    boundElements_[n] = e;
    const auto* field = dynamic_cast<const TMaskField*>(e);
    if (field && field->ColumnName) boundNames_[n] = field->ColumnName;
    if (!source || !ShowsItsFieldText(e)) continue;
    int16_t number = source->GetFieldNo(field->ColumnName);
    // A field number of 0 in boundFields_ means that the column is read through its element;
    // unknown names and other field types stay that way.
    if (number > 0 && dynamic_cast<TAlphanumField*>(source->GetField(number)))
      boundFields_[n] = number;
  }
}

std::unique_ptr<TBrowserLine> TBrowseDlg::BuildLine(int32_t record, int marked) {
  TDataSource* source = Form ? Form->DataSource : nullptr;
  // A negative value asks the source about its own current record; a caller reading through
  // another cursor passes the answer itself.
  if (marked < 0) marked = source && record > 0 && source->IsMarked(-1) ? 1 : 0;
  auto line = std::make_unique<TBrowserLine>(record, marked != 0);
  TMaskPage* row = RowPage();
  int32_t count = std::max(GetColumnCount(), 0);
  // The bound columns read their fields by number (a second cursor has the
  // fields of the source it reads for); the others through their elements.
  bool bound = source != nullptr;
  if (bound) {
    // For a side cursor the columns are bound to the real source. Side sources are made anew for
    // each reader, so binding to them would rebuild the cache every time.
    BindColumns(source == sideSource_ ? sideOf_ : source);
    source->GetColumnTexts(boundFields_, line->Texts, kCellTextLength);
  }
  // Gives one text per column, whatever the source filled in, so the loop can write by index.
  line->Texts.resize(size_t(count));
  for (int32_t n = 0; n < count; ++n) {
    if (bound && boundFields_[size_t(n)] > 0) continue;
    char text[kCellTextLength + 1] = "";
    row->ElementAt(n)->GetValueText(text, kCellTextLength);
    line->Texts[size_t(n)] = text;
  }
  return line;
}

// The record number a line of the source's current record gets.
static int32_t CurrentRecordNumber(TDataSource* source) {
  // Number 0 marks the line of a record not saved yet; EditCancelled, Posted and MovedTo rely on
  // it.
  if (!source || source->GetState() == kStateAppend) return 0;
  return source->GetRecNo();
}

void TBrowseDlg::ReloadRow(int32_t row) {
  if (row == -1) {
    Lines.push_back(BuildLine(0));
    return;
  }
  if (row < 0 || row >= GetLineCount()) return;
  // The line is always built from the source's current record, so the row passed in must be the
  // one showing it. Row -1 adds an empty line for a new record instead.
  Lines[size_t(row)] = BuildLine(CurrentRecordNumber(GetDataSource()));
}

// Rebuilds Lines with up to count rows round the source's current record. currentRow goes in as
// the row wanted for that record and comes back as the row it got, which is smaller near the start
// of the records and -1 when there is nothing to show.
void TBrowseDlg::FillRows(int32_t& currentRow, int32_t count) {
  std::vector<std::unique_ptr<TBrowserLine>> old;
  // The old lines are set aside rather than dropped, since they come back if a lock stops the
  // reading.
  old.swap(Lines);
  TDataSource* source = GetDataSource();
  if (count <= 0 || !source || !source->IsOpen()) {
    currentRow = -1;
    return;
  }
  RowReader reader(*this);
  ReadRows(reader, source, currentRow, count);
  if (!reader.Failed()) return;
  // The rows not read are still there: the lines as they were stay when
  // they show the current record.
  const int32_t current = CurrentRecordNumber(source);
  for (size_t i = 0; current > 0 && i < old.size(); ++i)
    if (old[i]->Record == current) {
      Lines.swap(old);
      currentRow = int32_t(i);
      return;
    }
}

void TBrowseDlg::ReadRows(RowReader& reader, TDataSource* source, int32_t& currentRow,
                          int32_t count) {
  if (!reader.Ok()) {
    // No cursor to read with: only the current record.
    if (source->RecordCount() > 0 || source->GetState() == kStateAppend) {
      Lines.push_back(BuildLine(CurrentRecordNumber(source)));
      currentRow = 0;
    } else {
      currentRow = -1;
    }
    return;
  }
  // A new record has no number yet: the rows end with the last record.
  int32_t a = CurrentRecordNumber(source);
  // A record that cannot be reached, or a new one without a number, is replaced by the last record
  // as the starting point.
  if (a < 1 || !reader.MoveTo(a)) {
    if (!reader.MoveTo(kMoveLast)) {
      currentRow = -1;
      return;
    }
    a = reader.RecNo();
  }
  Lines.push_back(reader.Line());
  int32_t above = 0;
  bool placed = true;
  // Steps up and puts each line in front. With row 5 wanted and only two records above, the third
  // step fails and the current record ends up in row 2.
  while (above < currentRow) {
    if (!reader.MoveBy(-1)) {
      placed = false;
      break;
    }
    Lines.insert(Lines.begin(), reader.Line());
    ++above;
  }
  currentRow = above;
  // The current record already fills the last wanted row, so nothing below it is needed.
  if (currentRow + 1 >= count) return;
  // Downwards: the first record after the current one counted from where
  // the reader stands, unless a step up failed.
  bool next = placed ? reader.MoveBy(above + 1) : reader.MoveTo(a) && reader.MoveBy(1);
  // The loop continues until count lines are there or a step fails. In the example above with a
  // count of 11, up to 8 records follow the current one.
  for (int32_t row = currentRow + 1; next; ++row) {
    Lines.push_back(reader.Line());
    next = row + 1 < count && reader.MoveBy(1);
  }
}

// Turns the buffer into the window of count rows that begins at newStart, keeping lines already
// read and reading only the missing ones. currentRow goes in as the current record's row in the
// old numbering and comes back as its index in the new Lines. The source must already stand on
// that record. For a new record without a number everything stays as it is.
void TBrowseDlg::ScrollRows(int32_t& currentRow, int32_t oldStart, int32_t newStart,
                            int32_t count) {
  TDataSource* source = GetDataSource();
  if (!source) return;
  int32_t current = CurrentRecordNumber(source);
  if (current < 1) return;
  // Indexes relative to the old first line.
  int32_t have = GetLineCount();
  int32_t b = newStart - oldStart;
  int32_t end = b + count;
  int32_t at = currentRow - oldStart;  // where the source's record stands
  std::vector<std::unique_ptr<TBrowserLine>> old;
  old.swap(Lines);
  auto kept = [&](int32_t i) { return i >= 0 && i < have; };
  std::vector<std::unique_ptr<TBrowserLine>> made(size_t(std::max(count, 0)));
  for (int32_t i = std::max(b, 0); i < std::min(end, have); ++i)
    made[size_t(i - b)] = std::move(old[size_t(i)]);
  RowReader reader(*this);
  auto need = [&](int32_t i) { return i >= b && i < end && !kept(i); };
  bool any = false;
  for (int32_t i = b; i < end; ++i) any = any || need(i);
  if (any && reader.Ok()) {
    // The reader starts on the current record and steps from there: a line
    // next to the lines it stood on in this pass is reached by counting
    // (one read); a line after the kept ones from the kept line next to it,
    // as that record stands in the order now.
    int32_t standing = at, low = at, high = at;
    bool placed = true;
    auto reach = [&](int32_t i, int32_t step) {
      int32_t from = i - step;
      // low to high are the rows passed without a gap in this pass. With the current record in row
      // 3 and row 9 missing, row 8 is not among them, so the reader jumps to that line's record
      // and steps once; row 10 then needs a single step from 9.
      if (placed && from >= low && from <= high) {
        placed = reader.MoveBy(i - standing);
      } else {
        const TBrowserLine* line = from >= b && from < end ? made[size_t(from - b)].get() : nullptr;
        placed = line && reader.MoveTo(line->Record) && reader.MoveBy(step);
        low = high = from;
      }
      if (!placed) return false;
      standing = i;
      low = std::min(low, i);
      high = std::max(high, i);
      return true;
    };
    if (need(at)) made[size_t(at - b)] = reader.Line();
    // Downwards, then upwards.
    for (int32_t i = at + 1; i < end; ++i) {
      if (!need(i)) continue;
      // A row that cannot be reached ends this direction, since the rows beyond it would leave a
      // gap.
      if (!reach(i, 1)) break;
      made[size_t(i - b)] = reader.Line();
    }
    for (int32_t i = at - 1; i >= b; --i) {
      if (!need(i)) continue;
      if (!reach(i, -1)) break;
      made[size_t(i - b)] = reader.Line();
    }
  }
  // Goes back only when the old lines contain the current record. The lines taken over must return
  // to their old places first, because they were moved out and not copied.
  if (reader.Failed() && at >= 0 && at < have) {
    // The lines not read are still there: the lines as they were stay.
    for (int32_t i = std::max(b, 0); i < std::min(end, have); ++i)
      old[size_t(i)] = std::move(made[size_t(i - b)]);
    Lines.swap(old);
    currentRow = at;
    return;
  }
  // The lines from the first that could be had, without gaps.
  int32_t first = -1;
  // Takes the first unbroken run of lines. When the window begins above the first record the
  // leading places are empty, and currentRow is reduced by their number.
  for (int32_t i = 0; i < count; ++i)
    if (made[size_t(i)]) {
      if (first < 0) first = i;
      Lines.push_back(std::move(made[size_t(i)]));
    } else if (first >= 0) {
      break;
    }
  if (first < 0) first = 0;
  currentRow = at - b - first;
}

// ---- Painting helpers ----

void TBrowseDlg::RedrawIndicator(int32_t row) {
  if (row < -1) return;
  if (!(DisplayFlags & bfIndicator)) {
    // Without the indicator column the row itself shows it.
    RepaintRow(row);
    return;
  }
  int32_t header = HeaderHeightPixels();
  int32_t height = RowHeightPixels();
  QRect r = row == -1 ? QRect(0, 0, IndicatorWidthPixels(), header)
                      : QRect(0, header + row * height - 1, IndicatorWidthPixels(), height + 1);
  update(r);
}

void TBrowseDlg::RepaintRow(int32_t row) {
  if (row < 0) return;
  QRect client = GridClientRect();
  int32_t height = RowHeightPixels();
  update(QRect(0, HeaderHeightPixels() + row * height - 1, client.width(), height + 1));
}

void TBrowseDlg::ScrollArea(int32_t dy) {
  QRect client = GridClientRect();
  int32_t header = HeaderHeightPixels();
  QRect area(0, header, client.width(), client.height() - header);
  ScrollWindow(0, dy, area);
  update(area);
}

void TBrowseDlg::PlaceCurrentControl(bool reload) {
  TMaskCtl* control = CurrentControl;
  if (!control) return;
  TMaskElement* element = control->GetElement();
  TRect r;
  if (element) GetElementRect(element, r);
  // An empty rectangle means that the element has no column or there is no current row; the
  // control is then hidden instead of staying at its old place.
  if (IsEmpty(r)) {
    control->Show(false, false);
    return;
  }
  // The control is hidden before it moves and shown after loading, so the old record's value does
  // not appear in the new row.
  if (reload) control->Show(false, false);
  control->SetBounds(r);
  if (reload) control->Transfer(kTransferLoad);
  control->Show(true, true);
}

void TBrowseDlg::AfterMove() {
  // The elements are refreshed first, because the control then loads its value from them.
  if (Form) Form->RefreshElements();
  PlaceCurrentControl(true);
  UpdateStatus(3);
  UpdateThumb();
}

// ---- The record view's operations ----

bool TBrowseDlg::ShowPage(int16_t page) {
  if (page == -4 || page == -1) {
    SelectFirstElement(GetEditState() != kStateBrowse);
    return true;
  }
  return false;
}

// To be called after a change of columns or widths. The field binding is dropped, the pages are
// laid out again and the lines are read anew, as their texts are stored by column index.
void TBrowseDlg::RefreshLayout() {
  if (!Form) return;
  UnbindColumns();
  LayoutPages();
  CurrentPageIndex = 1;
  CurrentPage = RowPage();
  AdjustToClientSize();
  if (Active) {
    int32_t row = std::max(CurrentRow, 0);
    FillRows(row, GetVisibleRows() + 1);
    CurrentRow = row;
    if (GetEditState() == kStateAppend) {
      // The unsaved record is not among those FillRows can read, so its line is added by hand and
      // becomes the current row.
      Lines.push_back(BuildLine(0));
      CurrentRow = GetLineCount() - 1;
    }
  }
  LayoutButtons();
  PlaceCurrentControl(false);
  update();
}

void TBrowseDlg::SelectColumn(int32_t index) {
  int32_t count = GetColumnCount();
  if (index < 0 || index >= count) return;
  if ((DisplayFlags & bfHeader) && index != HighlightedColumn) {
    int32_t header = HeaderHeightPixels();
    // Only the header cells that lose and gain the highlight are repainted; -1 stands for no
    // highlight so far.
    for (int32_t c : {HighlightedColumn, index}) {
      if (c < 0) continue;
      int32_t l, r;
      GetColumnBounds(c, l, r);
      update(QRect(l, 0, r - l, header));
    }
    HighlightedColumn = index;
  }
  int32_t indicator = IndicatorWidthPixels();
  int32_t l, r;
  GetColumnBounds(index, l, r);
  int32_t width = GridClientRect().width();
  if (l >= indicator) {
    if (r > width) ScrollToColumn(ColumnAt(indicator + r - width));
  } else {
    ScrollToColumn(index);
  }
}

void TBrowseDlg::FieldChanged(int32_t field) {
  if (CurrentRow >= 0 && CurrentRow < GetLineCount()) {
    // Rebuilds the line so the grid shows the pending value at once, before the base class handles
    // the change.
    ReloadRow(CurrentRow);
    RepaintRow(CurrentRow);
  }
  TDataDlg::FieldChanged(field);
}

void TBrowseDlg::Refresh() {
  if (!Active) return;
  UnbindColumns();
  int32_t row = std::max(CurrentRow, 0);
  int32_t visible = std::max(GetVisibleRows(), 1);
  // After the window became smaller the current record may lie below the last whole row; it then
  // moves up to that row.
  if (row >= visible) row = visible - 1;
  FillRows(row, visible + 1);
  CurrentRow = row;
  if (GetEditState() == kStateAppend) {
    // The new record stays in its row after the others.
    Lines.push_back(BuildLine(0));
    CurrentRow = GetLineCount() - 1;
  }
  update();
  if (Form) Form->RefreshElements();
  RefreshCurrentRow(true);
  PlaceCurrentControl(true);
  UpdateStatus(255);
  UpdateThumb();
}

void TBrowseDlg::RefreshCurrentRow(bool all) {
  if (CurrentRow >= 0 && CurrentRow < GetLineCount()) {
    ReloadRow(CurrentRow);
    RepaintRow(CurrentRow);
  }
  RefreshFields(all);
}

void TBrowseDlg::EditCancelled(int32_t record) {
  // A record number means that an existing record was being edited: its line only needs its stored
  // values back.
  if (record != 0) {
    if (Form) Form->RefreshElements();
    RefreshCurrentRow(true);
    return;
  }
  // The new record was dropped.
  int32_t row = -1;
  // Searches from the bottom, where the line of a new record is added.
  for (int32_t i = GetLineCount() - 1; i >= 0; --i)
    if (Lines[size_t(i)]->Record == 0) {
      row = i;
      break;
    }
  if (row < 0) return;
  Lines.erase(Lines.begin() + row);
  RepaintRow(row);
  if (row == CurrentRow) {
    TDataSource* source = GetDataSource();
    int32_t back = source ? source->GetRecNo() : 0;
    if (back > 0) {
      // The source is back on an existing record; MovedTo finds its line or reads the rows round
      // it.
      MovedTo(back);
    } else {
      CurrentRow = GetLineCount() > 0 ? GetLineCount() - 1 : -1;
      AfterMove();
    }
  }
}

void TBrowseDlg::Posted(int32_t record) {
  if (!Active) return;
  TDataSource* source = GetDataSource();
  char access[64] = "";
  if (source) source->GetAccess(access, int16_t(sizeof access - 1));
  if (!MarksOnly && !StringsEqualNoCase(access, "Nummer")) {
    // In an index order the saved record may have moved.
    Refresh();
  } else if (record != 0) {
    if (Form) Form->RefreshElements();
    RefreshCurrentRow(true);
  } else if (GetLineCount() > 0) {
    int32_t row = GetLineCount() - 1;
    // The line numbered 0 belongs to the record just saved; it is rebuilt with its real number. If
    // there is none, the last line is taken.
    for (int32_t i = 0; i < GetLineCount(); ++i)
      if (Lines[size_t(i)]->Record == 0) row = i;
    Lines[size_t(row)] = BuildLine(CurrentRecordNumber(source));
    RepaintRow(row);
  }
  // Runs last, so the macro finds the grid already showing the saved record.
  if (Form) RunFormMacro(kFormMacroKept, Form->AfterSaveMacro);
}

void TBrowseDlg::Deleted(int32_t record) {
  if (!Active) return;
  bool buffered = std::any_of(Lines.begin(), Lines.end(),
                              [record](const auto& line) { return line->Record == record; });
  // A record outside the buffer does not change what is shown, so nothing is read again.
  if (!buffered) return;
  TMaskElement* element = GetCurrentElement();
  // The element is taken off while the lines change and selected again once CurrentRow is known,
  // because the place of its control is worked out from that row.
  SetCurrentElement(nullptr);
  int32_t row = std::max(CurrentRow, 0);
  FillRows(row, std::max(GetVisibleRows(), 1) + 1);
  CurrentRow = row;
  if (element) SetCurrentElement(element);
  update();
  UpdateThumb();
}

// Follows a move the source has already made, choosing the cheapest way to show it: another row
// marked, a shift by one row or a new window of lines. With 10 visible rows and the current row at
// 9, a move by 1 shifts the grid by one row; a move by 5 gives row 14, so the window starts at 5
// and the record ends up in row 9 again.
void TBrowseDlg::MovedBy(int32_t count) {
  if (!Active) return;
  int32_t visible = std::max(GetVisibleRows(), 1);
  if (CurrentRow < 0 || GetLineCount() == 0) {
    Refresh();
    return;
  }
  int32_t old = CurrentRow;
  int32_t row = CurrentRow + count;
  if (row < -1) {
    // The window begins at the new record, which therefore becomes row 0.
    ScrollRows(row, 0, row, visible + 1);
    CurrentRow = row;
    update();
  } else if (row == -1) {
    RedrawIndicator(old);
    ScrollRows(row, 0, -1, visible + 1);
    CurrentRow = row;
    ScrollArea(RowHeightPixels());
  } else if (row < visible) {
    // The row fits the window but has no line yet, so the missing lines at the end are read
    // without scrolling.
    if (row >= GetLineCount()) ScrollRows(row, 0, 0, visible + 1);
    CurrentRow = row;
    RedrawIndicator(old);
    RedrawIndicator(CurrentRow);
  } else if (row == visible) {
    RedrawIndicator(old);
    ScrollRows(row, 0, 1, visible + 1);
    CurrentRow = row;
    ScrollArea(-RowHeightPixels());
  } else {
    ScrollRows(row, 0, row - visible + 1, visible + 1);
    CurrentRow = row;
    update();
  }
  AfterMove();
}

void TBrowseDlg::MovedTo(int32_t record) {
  if (!Active) return;
  if (record == kMoveNext) {
    MovedBy(1);
    return;
  }
  if (record == kMovePrevious) {
    MovedBy(-1);
    return;
  }
  int32_t visible = std::max(GetVisibleRows(), 1);
  if (record == 0) {
    // With 10 visible rows and 5 lines the new line simply goes below them. With 10 or more lines
    // it would not fit, so the rows are read again with the last record near the middle and the
    // new line follows it.
    if (visible < GetLineCount() + 1) {
      int32_t row = visible / 2;
      FillRows(row, visible + 1);
      update();
    } else {
      RedrawIndicator(CurrentRow);
      RepaintRow(GetLineCount());
    }
    Lines.push_back(BuildLine(0));
    CurrentRow = GetLineCount() - 1;
    AfterMove();
    return;
  }
  for (int32_t i = 0; i < GetLineCount(); ++i)
    if (Lines[size_t(i)]->Record == record && CurrentRow >= 0) {
      // The record is already buffered, so its distance in rows is enough and MovedBy decides
      // whether to scroll.
      MovedBy(i - CurrentRow);
      return;
    }
  // A record not buffered is shown in the middle, with its neighbours on both sides.
  int32_t row = visible / 2;
  FillRows(row, visible + 1);
  CurrentRow = row;
  update();
  AfterMove();
}

void TBrowseDlg::MarksChanged(int32_t record) {
  if (!Active) return;
  TDataSource* source = GetDataSource();
  if (!source) return;
  for (int32_t i = 0; i < GetLineCount(); ++i) {
    TBrowserLine& line = *Lines[size_t(i)];
    // Record 0 means that the marks of all records may have changed. The unsaved line also has
    // number 0 and never counts as marked.
    if (record != 0 && line.Record != record) continue;
    line.Marked = line.Record > 0 && source->IsMarked(line.Record) ? 1 : 0;
    RedrawIndicator(i);
  }
  UpdateStatus(1);
}

bool TBrowseDlg::CreateControls() {
  return true;
}

void TBrowseDlg::GetElementRect(TMaskElement* element, TRect& rect) {
  rect = TRect();
  TMaskPage* row = RowPage();
  if (!row || CurrentRow < 0) return;
  int32_t column = row->IndexOf(element);
  if (column < 0 || column >= GetColumnCount()) return;
  int32_t l, r;
  CellBounds(*this, column, l, r);
  // With a header of 30, rows of 23 and current row 2 the control runs from 77 to 97: one pixel
  // below the top of the row and clear of the line at its bottom.
  int32_t top = HeaderHeightPixels() + CurrentRow * RowHeightPixels() + 1;
  int32_t indicator = IndicatorWidthPixels();
  if (l < indicator) {
    l -= indicator;
    r -= indicator;
  }
  rect = {l, top, r, top + RowHeightPixels() - 3};
}

int32_t TBrowseDlg::FirstVisibleColumn() const {
  return ColumnAtUnscrolled(*this, ScrollOffset().x + IndicatorWidthPixels());
}

void TBrowseDlg::ScrollToColumn(int32_t column) {
  int32_t count = GetColumnCount();
  if (count <= 0) return;
  column = std::clamp(column, 0, count - 1);
  zem::ui::Scroller* scroller = GetScroller();
  if (!scroller) return;
  int32_t l, r;
  GetColumnBounds(column, l, r);
  int32_t offset = ScrollOffset().x;
  // Scrolling goes by whole columns. For a column now at 260, an offset of 100 and an indicator of
  // 20 the position is 340, which puts the column right beside the indicator. It is limited to the
  // scroll range.
  int32_t position =
      std::clamp(l + offset - IndicatorWidthPixels(), 0, std::max(scroller->XRange, 0));
  if (position == scroller->XPos) return;
  scroller->ScrollTo(position, scroller->YPos);
  update();
  PlaceCurrentControl(false);
}

// Takes places of the unscrolled grid and turns them into window places first. An area hidden on
// the left brings the column under its middle to the front.
void TBrowseDlg::ScrollIntoView(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  TPoint offset = ScrollOffset();
  left -= offset.x;
  right -= offset.x;
  int32_t indicator = IndicatorWidthPixels();
  int32_t width = GridClientRect().width();
  if (left < indicator) {
    ScrollToColumn(ColumnAtUnscrolled(*this, (left + right) / 2 + offset.x));
  } else if (right > width) {
    // For a right end of 340 in a window 300 wide with an indicator of 20, the column at 60 is
    // looked up and the one after it becomes the first. That one begins at 60 or later, so the
    // grid moves by at least the 40 pixels needed, as far as the scroll range allows.
    int32_t c = ColumnAtUnscrolled(*this, right - width + indicator + offset.x);
    if (c >= 0) ScrollToColumn(c + 1);
  }
}

void TBrowseDlg::EvHScroll(int code, int thumb, zem::ui::ScrollBar*) {
  int32_t count = GetColumnCount();
  if (count <= 0) return;
  int32_t first = FirstVisibleColumn();
  if (first < 0) first = count - 1;
  int32_t offset = ScrollOffset().x;
  int32_t indicator = IndicatorWidthPixels();
  int32_t width = GridClientRect().width();
  switch (code) {
    case zem::ui::SB_LINELEFT:
      ScrollToColumn(first - 1);
      break;
    case zem::ui::SB_LINERIGHT:
      ScrollToColumn(first + 1);
      break;
    case zem::ui::SB_PAGELEFT: {
      // Looks one data width to the left and takes the column after the one found there, as that
      // one may be cut. The minimum with first - 1 makes sure that the grid moves back even when a
      // single column fills the window.
      int32_t c = ColumnAtUnscrolled(*this, offset + indicator - (width - indicator));
      c = c < 0 ? 0 : c + 1;
      ScrollToColumn(std::min(c, first - 1));
      break;
    }
    case zem::ui::SB_PAGERIGHT: {
      int32_t c = ColumnAtUnscrolled(*this, offset + width);
      if (c < 0) c = count - 1;
      // A column wider than the window would be found again as the first one; going one further
      // keeps the page key from standing still.
      if (c == first && c < count - 1) ++c;
      ScrollToColumn(c);
      break;
    }
    case zem::ui::SB_THUMBPOSITION:
    case zem::ui::SB_THUMBTRACK: {
      // The scroll position does not include the indicator, so it is added to find the column, and
      // the grid then snaps to that column's start.
      int32_t c = ColumnAtUnscrolled(*this, thumb + indicator);
      ScrollToColumn(c < 0 ? count - 1 : c);
      break;
    }
    default:
      break;
  }
}

void TBrowseDlg::Reinitialize() {
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
  SelectFirstElement(GetEditState() == kStateEdit);
}

void TBrowseDlg::AdjustToClientSize() {
  int32_t visible = GetVisibleRows();
  if (Active && visible + 1 >= GetLineCount() && CurrentRow >= 0) {
    // Only the missing lines at the bottom are read.
    int32_t row = CurrentRow;
    ScrollRows(row, 0, 0, std::max(visible, 1) + 1);
    CurrentRow = row;
    // Keeps the line of a record being entered in the buffer, and adds it only if it is not there
    // yet.
    if (GetEditState() == kStateAppend &&
        std::none_of(Lines.begin(), Lines.end(), [](const auto& l) { return l->Record == 0; })) {
      Lines.push_back(BuildLine(0));
      CurrentRow = GetLineCount() - 1;
    }
  }
  VerticalRange = (DisplayFlags & bfNavigation) ? 32767 : 0;
  zem::ui::Scroller* scroller = GetScroller();
  if (!scroller) return;
  int32_t count = GetColumnCount();
  int32_t range = 0;
  if (count > 0) {
    int32_t l, r;
    GetColumnBounds(count - 1, l, r);
    int32_t offset = ScrollOffset().x;
    // There is a range only if the last column does not fit. It ends where the last column stands
    // right beside the indicator, so the final position still shows a whole column.
    if (GridClientRect().width() < offset + r) range = offset + l - IndicatorWidthPixels();
  }
  scroller->SetRange(std::max(range, 0), 0);
  scroller->YRange = VerticalRange;
  LayoutButtons();
}

// ---- Painting ----

void TBrowseDlg::DrawIndicator(QPainter& p, int32_t row, bool current) {
  if (!(DisplayFlags & bfIndicator) || row < -1) return;
  int32_t width = IndicatorWidthPixels();
  int32_t header = HeaderHeightPixels();
  int32_t height = RowHeightPixels();
  QRect box = row == -1 ? QRect(0, 0, width, header)
                        : QRect(0, header + row * height - 1, width, height + 1);
  if (box.isEmpty()) return;
  int l = box.left(), t = box.top(), r = box.right(), b = box.bottom();
  const TBrowserLine* line = row >= 0 ? GetLine(row) : nullptr;
  // Below the last line only an empty frame is drawn, without the raised button.
  if (row >= 0 && !line) {
    p.fillRect(box, palette().color(QPalette::Window));
    p.setPen(kGray);
    p.setBrush(Qt::NoBrush);
    p.drawRect(l, t, r - l, b - t);
    return;
  }
  p.fillRect(box, kLightGray);
  p.setPen(Qt::black);
  p.setBrush(Qt::NoBrush);
  p.drawRect(l, t, r - l, b - t);
  // Exchanging the light and dark edges makes the current row's button look pressed.
  p.setPen(current ? kGray : Qt::white);
  p.drawLine(l + 1, t + 1, r - 1, t + 1);
  p.drawLine(l + 1, t + 1, l + 1, b - 1);
  p.setPen(current ? Qt::white : kGray);
  p.drawLine(l + 1, b - 1, r - 1, b - 1);
  p.drawLine(r - 1, t + 1, r - 1, b - 1);
  if (row < 0) return;
  int cx = (l + r) / 2, cy = (t + b) / 2;
  if (current) {
    QPolygon triangle;
    triangle << QPoint(l + 5, t + 4) << QPoint(cx, cy) << QPoint(l + 5, b - 4);
    p.setPen(Qt::black);
    p.setBrush(Qt::black);
    p.drawPolygon(triangle);
  }
  if (line->Marked) {
    p.setPen(Qt::black);
    // In the current row the triangle fills the left half, so the mark moves to the right half.
    QRect star = current ? QRect(cx, t, r - cx, b - t) : box;
    p.drawText(star, Qt::AlignCenter, "*");
  }
}

// Painting, the fitting of columns and CellDisplayText all take their font from here; measured
// with another one, a text judged to fit could be cut on screen.
QFont TBrowseDlg::CellFont() const {
  QFont font = this->font();
  if (zem::ui::Font* f = GetFormatFont(0)) font = ScreenFont(*f);
  return font;
}

QString TBrowseDlg::CellDisplayText(int32_t row, int32_t column) const {
  const TBrowserLine* line = GetLine(row);
  if (!line || column < 0 || size_t(column) >= line->Texts.size()) return {};
  if (IsPictureColumn(RowPage(), column)) return {};
  int32_t l, r;
  CellBounds(*this, column, l, r);
  return FittedCellText(QFontMetrics(CellFont()), zem::ui::ToQString(line->Texts[size_t(column)]),
                        r - l);
}

void TBrowseDlg::Paint(zem::ui::DC& dc, bool, const QRect& updateRect) {
  QPainter* painter = dc.Painter();
  if (!painter) return;
  QPainter& p = *painter;
  TDataSource* source = GetDataSource();
  if (source) source->StartProtected();
  p.save();
  int32_t header = HeaderHeightPixels();
  int32_t height = RowHeightPixels();
  int32_t indicator = IndicatorWidthPixels();
  QRect client = GridClientRect();
  QRect area = updateRect.intersected(client);
  // -1 stands for the header row, as in DrawIndicator and RowAt.
  int32_t firstRow = area.top() < header ? -1 : (area.top() - header) / height;
  int32_t lastRow = std::max((area.bottom() - header) / height + 1, 0);
  // Indicators.
  for (int32_t row = firstRow; row <= lastRow; ++row) DrawIndicator(p, row, row == CurrentRow);
  QRect data = area;
  // Scrolled columns may begin left of the data area; the clip keeps them off the indicators
  // already drawn.
  data.setLeft(std::max(data.left(), indicator));
  p.setClipRect(data);
  QFont font = CellFont();
  p.setFont(font);
  QFontMetrics metrics(font);
  int32_t count = GetColumnCount();
  // Header cells, the last one the filler.
  if (data.top() < header && header > 0) {
    for (int32_t n = 0; n <= count; ++n) {
      int32_t l, r;
      GetColumnBounds(n, l, r);
      bool filler = n == count;
      // The filler reaches past the client's right edge, so its own right edge is clipped away.
      if (filler) r = client.right() + 20;
      if (r <= l) continue;
      bool pressed = n == HighlightedColumn;
      QRect cell(l, 0, r - l, header);
      p.fillRect(cell, kLightGray);
      p.setPen(Qt::black);
      p.setBrush(Qt::NoBrush);
      p.drawRect(cell.adjusted(0, 0, -1, -1));
      QRect inner = cell.adjusted(1, 1, -2, -2);
      if (pressed) {
        p.setPen(kGray);
        p.drawRect(inner);
      } else {
        p.setPen(Qt::white);
        p.drawLine(inner.topLeft(), inner.topRight());
        p.drawLine(inner.topLeft(), inner.bottomLeft());
        p.setPen(kGray);
        p.drawLine(inner.bottomLeft(), inner.bottomRight());
        p.drawLine(inner.topRight(), inner.bottomRight());
      }
      if (filler) continue;
      char title[kCellTextLength + 1] = "";
      HeaderPage()->ElementAt(n)->GetValueText(title, kCellTextLength);
      if (std::strlen(title) > kTitleLength) title[kTitleLength] = 0;
      // Lets FitTextWithEllipsis measure with the same font metrics that draw the title. The bytes
      // are converted first, as the width depends on the characters shown.
      struct Measure : TextMeasure {
        const QFontMetrics& m;
        explicit Measure(const QFontMetrics& metrics) : m(metrics) {}
        int32_t TextWidth(const char* text, int length) const override {
          return m.horizontalAdvance(zem::ui::ToQString(std::string_view(text, size_t(length))));
        }
      } measure(metrics);
      QRect text = inner.adjusted(2, 1, -2, -1);
      FitTextWithEllipsis(measure, title, kCellTextLength, text.width());
      if (pressed) text.translate(2, 2);
      p.setPen(Qt::black);
      p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, zem::ui::ToQString(title));
    }
  }
  // Rows.
  QColor textColor = Qt::black;
  if (TkrFormat* format = GetFormat(0)) {
    Colorref c = format->Font.Color;
    // The red part is in the lowest byte, then green and blue: 0x0000FF is pure red.
    textColor = QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
  }
  TMaskPage* rowPage = RowPage();
  for (int32_t row = std::max(firstRow, 0); row <= lastRow; ++row) {
    int32_t top = header + row * height;
    int32_t bottom = top + height - 1;
    const TBrowserLine* line = GetLine(row);
    if (line && !(DisplayFlags & bfIndicator) && (row == CurrentRow || line->Marked)) {
      // Without the indicator column the current row is highlighted and a
      // marked row tinted.
      QColor shade = row != CurrentRow ? kMarkedRowColor
                     : line->Marked    ? kCurrentMarkedRowColor
                                       : kCurrentRowColor;
      p.fillRect(QRect(data.left(), top, data.width(), height - 1), shade);
    }
    for (int32_t n = 0; n < count; ++n) {
      int32_t l, r;
      GetColumnBounds(n, l, r);
      // Columns outside the area to be painted are skipped, which saves fitting and drawing their
      // texts.
      if (r < data.left() || l > data.right()) continue;
      p.setPen(kGray);
      p.drawLine(r - 1, top, r - 1, bottom);
      // The column lines are already drawn at this point, so rows without a record still show the
      // empty grid.
      if (!line || size_t(n) >= line->Texts.size()) continue;
      int32_t cl, cr;
      CellBounds(*this, n, cl, cr);
      int flags = Qt::AlignVCenter | Qt::TextSingleLine;
      uint8_t alignment = 0;
      TMaskElement* e = rowPage->ElementAt(n);
      if (auto* input = dynamic_cast<TInputField*>(e))
        alignment = input->GetAlignment();
      else if (auto* text = dynamic_cast<TTextElement*>(e))
        alignment = text->Attrs.Alignment;
      flags |= alignment == 1 ? Qt::AlignHCenter : alignment == 2 ? Qt::AlignRight : Qt::AlignLeft;
      if (IsPictureColumn(rowPage, n)) {
        // The text is used only as a sign that the record holds a picture; it is not drawn.
        if (!line->Texts[size_t(n)].empty())
          DrawPictureSign(p, QRect(cl, top + 1, cr - cl, height - 2));
        continue;
      }
      p.setPen(textColor);
      p.drawText(QRect(cl, top + 1, cr - cl, height - 2), flags,
                 FittedCellText(metrics, zem::ui::ToQString(line->Texts[size_t(n)]), cr - cl));
    }
    p.setPen(kGray);
    p.drawLine(data.left(), bottom, data.right(), bottom);
  }
  p.restore();
  if (source) source->EndProtected();
  // Titles and numbers that do not fit their columns take the room the
  // window offers, once the painting is done.
  if (!fitPosted_) {
    // The columns must not change while they are painted, so the fitting is posted, and the flag
    // allows only one call to wait. A fit that widens a column causes another painting and another
    // call; the chain ends with the first call that finds nothing to widen.
    fitPosted_ = true;
    zem::ui::PostCall(this, [this] {
      fitPosted_ = false;
      FitColumnsToRoom();
    });
  }
}

bool TBrowseDlg::FitColumnsToRoom() {
  TMaskPage* headerPage = HeaderPage();
  TMaskPage* rowPage = RowPage();
  int32_t count = GetColumnCount();
  // While the user drags a column, widths and positions stay as they are.
  if (count <= 0 || !headerPage || !rowPage || Handler) return false;
  int32_t l, r;
  GetColumnBounds(count - 1, l, r);
  // The free room right of the last column; a number may also push the
  // columns after it to the right (the grid scrolls), as long as its column
  // stays within the data area.
  int32_t room = std::max(GridClientRect().right() + 1 - r, 0);
  const int32_t area = GridClientRect().width() - IndicatorWidthPixels();
  QFontMetrics metrics(CellFont());
  bool widened = false;
  for (int32_t n = 0; n < count; ++n) {
    // A width chosen by hand is respected, even if the text is cut.
    if (sizedByUser_.count(headerPage->ElementAt(n))) continue;
    GetColumnBounds(n, l, r);
    int32_t cl, cr;
    CellBounds(*this, n, cl, cr);
    const int32_t width = r - l;
    // The column's widths that show the title (inside the header cell's
    // frame) and every number (inside the cell) whole.
    int32_t title = 0, number = 0;
    if (HeaderHeight > 0) {
      char text[kCellTextLength + 1] = "";
      headerPage->ElementAt(n)->GetValueText(text, kCellTextLength);
      if (std::strlen(text) > kTitleLength) text[kTitleLength] = 0;
      // In Paint the title loses 3 pixels to the frame and 4 to the inner margin; 8 covers this
      // with one to spare.
      title = metrics.horizontalAdvance(zem::ui::ToQString(text)) + 8;
    }
    if (!IsPictureColumn(rowPage, n))
      for (const auto& line : Lines) {
        if (size_t(n) >= line->Texts.size()) continue;
        QString text = zem::ui::ToQString(line->Texts[size_t(n)]).trimmed();
        if (IsNumberText(text))
          number = std::max(number, metrics.horizontalAdvance(text) + width - (cr - cl) + 1);
      }
    // A number may grow to the width of the data area, a title only into the free room. For a
    // width of 100, a number needing 130, a title needing 150 and a room of 30, the number takes
    // 30 and the title another 20, so the column grows by 50 and no room is left.
    int32_t grow = number > width ? std::max(std::min(number, area) - width, 0) : 0;
    grow += std::clamp(title - width - grow, 0, room);
    if (grow <= 0) continue;
    room = std::max(room - grow, 0);
    // In form units, rounded up.
    TPoint ends[2] = {{0, 0}, {grow, 0}};
    DeviceToLogical(ends, 2);
    int32_t units = std::max(ends[1].x - ends[0].x, 1);
    // Rounding in the conversion may lose a pixel, so units are added until the full growth is
    // reached. Otherwise the column would stay too narrow and each painting would try to widen it
    // again.
    for (;; ++units) {
      TPoint back[2] = {{0, 0}, {units, 0}};
      LogicalToDevice(back, 2);
      if (back[1].x - back[0].x >= grow) break;
    }
    for (TMaskPage* page : {headerPage, rowPage}) {
      TMaskElement* e = page->ElementAt(n);
      TRect rect = e->Rect;
      rect.right += units;
      page->PlaceElement(e, rect, nullptr);
    }
    widened = true;
  }
  // Returning without a repaint is what ends the cycle of painting and fitting.
  if (!widened) return false;
  LayoutPages();
  AdjustToClientSize();
  PlaceCurrentControl(false);
  update();
  return true;
}

void TBrowseDlg::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  zem::ui::DC dc(this);
  // Background: below the header right of the indicator, the indicator
  // below the last line, the header right of the last column.
  QRect client = GridClientRect();
  painter.fillRect(event->rect().intersected(client), palette().color(QPalette::Window));
  // Only one painter may be active on a widget, so this one must end before the device context
  // paints.
  painter.end();
  zem::ui::Guarded([&] { Paint(dc, true, event->rect()); });
}

// ---- Navigation buttons ----

void TBrowseDlg::CreateButtons() {
  if (strip_) return;
  strip_ = new TBrowseNavStrip(this);
  int width = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // As wide as the style's scroll bar, but at least 13 pixels; the height is provisional until
  // LayoutButtons sets it.
  strip_->resize(std::max(width, 13), 10);
  for (int i = 0; i < 6; ++i) {
    auto* b = new TNCToolButton(strip_, 0, 0, kButtons[i].command, kButtons[i].bitmap);
    b->SetFlags(TToolButton::GlyphCenterH, true);
    // The lower three buttons have their glyph at the bottom, which leaves the space between the
    // two row arrows free for the track. First and last do not repeat, as a repetition would lead
    // to the same record.
    if (i >= 3) b->SetFlags(TToolButton::GlyphBottom, true);
    if (i >= 1 && i <= 4) b->SetFlags(TToolButton::AutoRepeat, true);
    Buttons[i] = b;
  }
  LayoutButtons();
  strip_->show();
  UpdateThumb();
}

void TBrowseDlg::DestroyButtons() {
  // A button may still be held: its timers and the mouse grab must end before the button and the
  // strip are deleted.
  if (PressedButton) {
    if (strip_) {
      strip_->Timers().KillTimer(TToolButton::kRepeatTimer);
      strip_->Timers().KillTimer(kIdleRepeatTimer);
      if (QWidget::mouseGrabber() == strip_) strip_->releaseMouse();
    }
    PressedButton = nullptr;
  }
  for (TNCToolButton*& b : Buttons) {
    delete b;
    b = nullptr;
  }
  delete strip_;
  strip_ = nullptr;
}

void TBrowseDlg::LayoutButtons() {
  if (!strip_) return;
  QRect client = ClientRect();
  int width = strip_->width();
  strip_->setGeometry(client.right() + 1 - width, 0, width, client.height());
  int header = std::min(HeaderHeightPixels(), client.height());
  int remaining = client.height() - header;
  int y = header;
  for (int i = 0; i < 6; ++i) {
    // Each button takes its share of what is left, so rounding leaves no gap. 100 pixels are
    // divided into 16, 16, 17, 17, 17 and 17.
    int h = remaining / (6 - i);
    if (Buttons[i]) Buttons[i]->SetRect(1, y, width, y + h);
    y += h;
    remaining -= h;
  }
  strip_->update();
}

// Finds the current record's place by counting the records before and after it in the source's
// order. With 4 before and 5 after, the rank is 5 of 10. A new record counts from the last one and
// gets the rank after it.
void TBrowseDlg::UpdateThumb() {
  int32_t rank = 0, count = 0;
  TDataSource* source = GetDataSource();
  if (strip_ && Active && CurrentRow >= 0 && source && source->IsOpen()) {
    // A new record has no number yet: it comes after the last record.
    int32_t record = CurrentRecordNumber(source);
    int32_t start = record > 0 ? record : kMoveLast;
    int32_t before = 0, after = 0;
    bool counted = false;
    {
      // The inner block ends the reader, and so gives the source its position back, before the
      // source is asked for its record count.
      RowReader reader(*this);
      if (reader.Ok() && reader.MoveTo(start)) {
        while (before < kThumbCountLimit && reader.MoveBy(-1)) ++before;
        // The reader has walked to the start of the records, so it returns to the starting record
        // before counting the other way.
        if (before < kThumbCountLimit && reader.MoveTo(start)) {
          while (after < kThumbCountLimit && reader.MoveBy(1)) ++after;
          counted = after < kThumbCountLimit;
        }
      }
    }
    if (counted) {
      count = before + after + 1;
      rank = record > 0 ? before + 1 : count + 1;
    } else if (record > 0 || source->RecordCount() > 0) {
      // Too many records to count: the record number among the source's record count gives an
      // approximate place instead.
      count = std::max(source->RecordCount(), 1);
      rank = record > 0 ? std::min(record, count) : count + 1;
    }
  }
  if (rank == ThumbRank && count == ThumbCount) return;
  ThumbRank = rank;
  ThumbCount = count;
  if (strip_) strip_->update();
}

QRect TBrowseDlg::ThumbTrack() const {
  if (!strip_ || !Buttons[2] || !Buttons[3]) return {};
  // From below the previous-row arrow (at the top of its button) to above
  // the next-row arrow (at the bottom of its button).
  QRect up = Buttons[2]->GetRect(), down = Buttons[3]->GetRect();
  int top = up.top() + kButtons[2].height + 4;
  int bottom = down.top() + down.height() - kButtons[3].height - 5;
  int thumb = std::max(kThumbMinimumHeight, strip_->width() - 1);
  // The track must hold the thumb and one free pixel above and below it; otherwise none is shown.
  if (bottom - top + 1 < thumb + 2) return {};
  return QRect(1, top, strip_->width() - 1, bottom - top + 1);
}

QRect TBrowseDlg::ThumbRect() const {
  QRect track = ThumbTrack();
  if (track.isEmpty() || ThumbCount < 1 || ThumbRank < 1) return {};
  int height = std::max(kThumbMinimumHeight, strip_->width() - 1);
  int room = track.height() - 2 - height;
  // A new record has a rank one above the count and is put at the very bottom of the track.
  int32_t rank = std::min(ThumbRank, ThumbCount);
  // The first record puts the thumb at the top, the last at the bottom. With 84 pixels to move in,
  // rank 11 of 43 gives 84 * 10 / 42 = 20 pixels. The product is formed in 64 bits because large
  // counts could overflow 32, and a single record avoids the division by zero.
  int y =
      track.top() + 1 + (ThumbCount > 1 ? int(int64_t(room) * (rank - 1) / (ThumbCount - 1)) : 0);
  return QRect(track.left(), y, track.width(), height);
}

TNCToolButton* TBrowseDlg::GetNavigationButton(int index) const {
  return index >= 0 && index < 6 ? Buttons[index] : nullptr;
}

QWidget* TBrowseDlg::NavigationStrip() const {
  return strip_;
}

void TBrowseDlg::EvNcLButtonDown(const QPoint& point) {
  if (!strip_ || PressedButton) return;
  for (TNCToolButton* b : Buttons) {
    if (!b || !b->HitTest(point.x(), point.y())) continue;
    PressedButton = b;
    // Set ahead of the present time, so the first repetition waits longer than the later ones.
    RepeatTime = TickCount() + kIdleRepeatDelay;
    b->LButtonDown(strip_, point.x(), point.y());
    if (b->GetFlags() & TToolButton::AutoRepeat) {
      // The timer may fire after the grid is gone; the guarded pointer then makes the callback do
      // nothing.
      QPointer<TBrowseDlg> self(this);
      strip_->Timers().SetTimer(kIdleRepeatTimer, kIdleRepeatPeriod, [self](int) {
        if (self) zem::ui::Guarded([&] { self->IdleAction(); });
      });
    }
    return;
  }
}

void TBrowseDlg::ReleasePressedButton(const QPoint& point) {
  TNCToolButton* b = PressedButton;
  if (!b) return;
  // Cleared before the button is told, so a call that comes back here during the release finds no
  // held button.
  PressedButton = nullptr;
  if (strip_) strip_->Timers().KillTimer(kIdleRepeatTimer);
  b->LButtonUp(strip_, point.x(), point.y());
}

void TBrowseDlg::EvNcLButtonUp(const QPoint& point) {
  ReleasePressedButton(point);
}

void TBrowseDlg::EvCaptureChanged() {
  if (!PressedButton || !strip_) return;
  // No mouse event comes with the loss of the grab, so the position is taken from the cursor
  // itself.
  ReleasePressedButton(strip_->mapFromGlobal(QCursor::pos()));
}

void TBrowseDlg::EvTimer(int id) {
  if (id == TToolButton::kRepeatTimer && PressedButton && strip_)
    PressedButton->RepeatCommand(strip_);
}

bool TBrowseDlg::IdleAction() {
  TNCToolButton* b = PressedButton;
  if (!b || !strip_ || !(b->GetFlags() & TToolButton::AutoRepeat)) return false;
  // The grab was lost without a release event; the button is let go here, or it would repeat
  // without end.
  if (QWidget::mouseGrabber() != strip_) {
    EvCaptureChanged();
    return false;
  }
  int64_t now = TickCount();
  // A press at 1000 ms sets RepeatTime to 1450, so the first repetition comes with the first tick
  // after 1500.
  if (now - RepeatTime > kIdleRepeatPeriod) {
    zem::ui::PostCommand(strip_, b->GetCommandId());
    RepeatTime = now;
  }
  return true;
}

// ---- Commands, keys and the mouse ----

bool TBrowseDlg::EvCommand(int id) {
  if (id == CM_GRIDPREVPAGE || id == CM_GRIDNEXTPAGE) {
    // The value in the current control must be stored before the record changes. If that fails the
    // command still counts as handled and the grid stays where it is.
    if (!StoreCurrentControl(GetEditState() != kStateBrowse)) return true;
    int32_t rows = GetVisibleRows();
    MoveRecordBy(id == CM_GRIDPREVPAGE ? -rows : rows);
    return true;
  }
  return TDataDlg::EvCommand(id);
}

bool TBrowseDlg::EvMoveFocus(int direction, QWidget* window) {
  if (direction == kFocusPreviousRow) {
    GotoRecord(kMovePrevious);
    return true;
  }
  if (direction == kFocusNextRow) {
    GotoRecord(kMoveNext);
    return true;
  }
  return TDataDlg::EvMoveFocus(direction, window);
}

// Returns true only for keys the grid has used, so that its callers pass the others on.
bool TBrowseDlg::EvGridKey(int key, Qt::KeyboardModifiers modifiers) {
  bool ctrl = modifiers & Qt::ControlModifier;
  bool shift = modifiers & Qt::ShiftModifier;
  if (ctrl && !shift && key == Qt::Key_Home) {
    GotoRecord(kMoveFirst);
    return true;
  }
  if (ctrl && !shift && key == Qt::Key_End) {
    GotoRecord(kMoveLast);
    return true;
  }
  if (ctrl || shift) return false;
  // A control that uses the arrows itself (a text of several lines) keeps
  // them.
  bool arrowsTaken = false;
  if (QWidget* focus = QApplication::focusWidget())
    arrowsTaken = focus != this && qobject_cast<QAbstractScrollArea*>(focus) != nullptr;
  // The focus may be on a widget inside the scroll area, so its parents up to the grid are
  // examined as well.
  for (QWidget* w = QApplication::focusWidget(); w && !arrowsTaken && w != this;
       w = w->parentWidget())
    arrowsTaken = qobject_cast<QAbstractScrollArea*>(w) != nullptr;
  switch (key) {
    case Qt::Key_PageUp:
      MoveRecordBy(-GetVisibleRows());
      return true;
    case Qt::Key_PageDown:
      MoveRecordBy(GetVisibleRows());
      return true;
    case Qt::Key_Up:
      if (arrowsTaken) return false;
      GotoRecord(kMovePrevious);
      return true;
    case Qt::Key_Down:
      if (arrowsTaken) return false;
      GotoRecord(kMoveNext);
      return true;
    default:
      return false;
  }
}

bool TBrowseDlg::WantsKey(const QKeyEvent& event) const {
  // The keypad flag is removed, so the paging keys of the number block count like the others.
  Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
  switch (event.key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return modifiers == Qt::NoModifier;
    case Qt::Key_Home:
    case Qt::Key_End:
      return modifiers == Qt::ControlModifier;
    default:
      return false;
  }
}

void TBrowseDlg::keyPressEvent(QKeyEvent* event) {
  bool used = false;
  int key = event->key();
  Qt::KeyboardModifiers modifiers = event->modifiers();
  zem::ui::Guarded([&] { used = EvGridKey(key, modifiers); });
  if (used)
    event->accept();
  else
    event->ignore();
}

bool TBrowseDlg::eventFilter(QObject* watched, QEvent* event) {
  if (TDataDlg::eventFilter(watched, event)) return true;
  // Keys sent to the grid itself reach keyPressEvent; filtering them here too would move the
  // record twice.
  if (event->type() != QEvent::KeyPress || watched == this) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  bool used = false;
  zem::ui::Guarded([&] { used = EvGridKey(key->key(), key->modifiers()); });
  return used;
}

void TBrowseDlg::EvMouseWheel(int delta) {
  // One event moves one record, whatever the size of the delta.
  GotoRecord(delta >= 0 ? kMovePrevious : kMoveNext);
}

void TBrowseDlg::wheelEvent(QWheelEvent* event) {
  int delta = event->angleDelta().y();
  zem::ui::Guarded([&] { EvMouseWheel(delta); });
  event->accept();
}

void TBrowseDlg::EvLButtonDown(int keys, const QPoint& point) {
  if (Handler) {
    Handler->ButtonDown(keys, point);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  int32_t x = point.x(), y = point.y();
  // Tested before the cells, because the border zone lies between two of them and would otherwise
  // select a column. Start is the left edge of the cell, from which the new width is measured.
  if (DisplayFlags & bfColumnSizing) {
    int32_t border = BorderAt(x);
    if (border >= 0) {
      int32_t l, r;
      CellBounds(*this, border, l, r);
      Handler = new TBrwColWidthHandler(this, border, l, point);
      return;
    }
  }
  int32_t column = ColumnAt(x);
  int32_t row = RowAt(y);
  TMaskPage* rowPage = RowPage();
  auto cell = [&](int32_t n) { return rowPage ? rowPage->ElementAt(n) : nullptr; };
  if (row == -2) {
    // A click below the last line starts a new record when appending is allowed, and the element
    // is selected only if that worked.
    if (column >= 0 && AppendMode && GotoRecord(0) == 0) ChangeCurrentElement(cell(column));
    return;
  }
  if (row == -1) {
    if (column >= 0) {
      ChangeCurrentElement(cell(column));
      // A press on a title selects the column at once and also prepares a move, which begins only
      // when the pointer leaves the drag square.
      if (DisplayFlags & bfColumnSizing) Handler = new TBrwColPosHandler(this, column, point);
    } else if (column == -1) {
      ChangeCurrentElement(nullptr);
    }
    return;
  }
  const TBrowserLine* line = GetLine(row);
  if (!line) return;
  if (column == -1) {
    GotoRecord(line->Record);
    return;
  }
  if (column < 0) return;
  // If the source refuses to leave the current record, the element there stays selected.
  if (row != CurrentRow && GotoRecord(line->Record) < 0) return;
  ChangeCurrentElement(cell(column));
}

void TBrowseDlg::EvLButtonDblClk(int, const QPoint& point) {
  if (!(DisplayFlags & bfIndicator)) return;
  if (RowAt(point.y()) < 0 || ColumnAt(point.x()) != -1) return;
  TDataSource* source = GetDataSource();
  if (!source || !source->IsOpen()) return;
  // Works on the source's current record: the first click of the pair has already moved to this
  // row.
  if (source->IsMarked(-1))
    source->UnmarkCurrent();
  else
    source->MarkCurrent();
}

void TBrowseDlg::EvMouseMove(int keys, const QPoint& point) {
  if (Handler) {
    Handler->MouseMove(keys, point);
    return;
  }
  // The cursor is left alone while a mouse button is down.
  if (keys != 0 || PressedButton || !(DisplayFlags & bfColumnSizing)) return;
  if (BorderAt(point.x()) >= 0)
    setCursor(Qt::SizeHorCursor);
  else
    unsetCursor();
}

void TBrowseDlg::EvLButtonUp(int keys, const QPoint& point) {
  if (Handler) {
    THandler* handler = Handler;
    handler->ButtonUp(keys, point);
    // The handler's destructor clears Handler and frees the mouse, so no pointer to the deleted
    // object remains. For that reason the local copy is used here.
    delete handler;
    return;
  }
  if (PressedButton) ReleasePressedButton(point);
}

void TBrowseDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    QPoint at = event->position().toPoint();
    zem::ui::Guarded([&] { EvLButtonDown(int(event->buttons()), at); });
    return;
  }
  TDataDlg::mousePressEvent(event);
}

void TBrowseDlg::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  QPoint at = event->position().toPoint();
  zem::ui::Guarded([&] { EvLButtonDblClk(int(event->buttons()), at); });
}

void TBrowseDlg::mouseMoveEvent(QMouseEvent* event) {
  QPoint at = event->position().toPoint();
  zem::ui::Guarded([&] { EvMouseMove(int(event->buttons()), at); });
}

void TBrowseDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  QPoint at = event->position().toPoint();
  zem::ui::Guarded([&] { EvLButtonUp(0, at); });
}

void TBrowseDlg::resizeEvent(QResizeEvent* event) {
  TDataDlg::resizeEvent(event);
  zem::ui::Guarded([this] {
    LayoutButtons();
    AdjustToClientSize();
  });
}

}  // namespace cvn
