// The browse grid: the record view that shows many records of a sub-form at
// once, one row per record under a header of column titles, with a row
// indicator at the left (current-row arrow, mark star), columns that the
// mouse resizes and moves, keyboard and wheel navigation, and a strip of six
// navigation buttons where the vertical scroll bar would be. Forms embed it
// through their sub-form control (datawin/maskbrw.h).
//
// The grid's form has two pages: page 0 holds one header element per column
// (its value text is the title, its width the column's width), page 1 the
// cell element of each column in the same order; page 1 is always current.
// The grid keeps a buffer of the visible rows plus the partly visible one,
// rebuilt from the data source as the source moves.
//
// While the data source edits or appends a record, the grid never moves the
// source's cursor: the rows it still has to read come from a second cursor
// over the same relation, order and key range, so that the pending record
// (its buffer, auto number, init values and typed values) stays untouched.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/datawin/datadlg.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/win/krctrls.h"
#include "runtime/krlib/win/krtoolbar.h"

namespace zem::ui {
class DC;
class ScrollBar;
}  // namespace zem::ui

namespace cvn {

class TBrowseDlg;
class TBrowseNavStrip;

// Display flags of the grid.
inline constexpr int32_t bfHeader = 0x01;
inline constexpr int32_t bfNavigation = 0x02;
inline constexpr int32_t bfIndicator = 0x04;
inline constexpr int32_t bfColumnSizing = 0x08;

// The commands of the navigation buttons (previous and next page are the
// grid's own; the others are the record view's).
inline constexpr int CM_GRIDPREVPAGE = 10711;
inline constexpr int CM_GRIDNEXTPAGE = 10714;

// The cursors of a column move: inside the header, elsewhere.
inline constexpr int kColumnMoveCursor = 10705;
inline constexpr int kColumnNoDropCursor = 10704;

// One buffered row: the record number (0 for a new record), its mark and
// one text per column.
class TBrowserLine : public TkrObject {
 public:
  TBrowserLine(int32_t record, bool marked) : Record(record), Marked(marked ? 1 : 0) {}

  int32_t Record;
  uint8_t Marked;
  std::vector<std::string> Texts;
};

// A navigation button drawn in the grid's button strip.
class TNCToolButton : public TToolButton {
 public:
  using TToolButton::TToolButton;
  int GetId() const { return GetCommandId(); }
};

// The mouse handler of a column drag: while it exists the grid gives it the
// mouse; it holds the mouse grab and, when deleted, releases it and clears
// the grid's pointer.
class THandler {
 public:
  explicit THandler(TBrowseDlg* view);
  virtual ~THandler();
  THandler(const THandler&) = delete;
  THandler& operator=(const THandler&) = delete;

  virtual void MouseMove(int keys, const QPoint& point) {}
  virtual void ButtonDown(int keys, const QPoint& point) {}
  // The handler ends (is deleted by the grid) after the release.
  virtual void ButtonUp(int keys, const QPoint& point) {}
  virtual void Reserved1() {}
  virtual void Reserved2() {}

  TBrowseDlg* View;
};

// Resizing a column by dragging its right border.
class TBrwColWidthHandler : public THandler {
 public:
  // start: the left edge of the column's cell in device pixels.
  TBrwColWidthHandler(TBrowseDlg* view, int32_t column, int32_t start, const QPoint& point);
  ~TBrwColWidthHandler() override;
  void MouseMove(int keys, const QPoint& point) override;
  void ButtonUp(int keys, const QPoint& point) override;

  int32_t Column;
  int32_t Start;
  // The x of the sizing line; -1 while none is drawn.
  int32_t LineX = -1;

 private:
  QWidget* line_ = nullptr;  // the sizing line over the grid
};

// Moving a column by dragging its header.
class TBrwColPosHandler : public THandler {
 public:
  TBrwColPosHandler(TBrowseDlg* view, int32_t column, const QPoint& start);
  ~TBrwColPosHandler() override;
  void MouseMove(int keys, const QPoint& point) override;
  void ButtonUp(int keys, const QPoint& point) override;

  int32_t Column;
  QPoint StartPoint;
  bool Dragging = false;
};

class TBrowseDlg : public TDataDlg, public TScrollRectWindow {
 public:
  // A form of one page gets its row page added. The current row is -1 for
  // an empty table and 0 otherwise; display flags 0x07.
  TBrowseDlg(QWidget* parent, const char* templateName, const char* title, TDataSource* source,
             TZemMask* form, bool ownsForm, const zem::ui::ResourceModule* module = nullptr);
  ~TBrowseDlg() override;

  // ---- The record view's operations ----
  void SetupWindow() override;
  bool ShowPage(int16_t page) override;
  int16_t GetPageCount() override { return 1; }
  void RefreshLayout() override;
  void SelectColumn(int32_t index) override;
  void FieldChanged(int32_t field) override;
  void Refresh() override;
  void EditCancelled(int32_t record) override;
  void Posted(int32_t record) override;
  void Deleted(int32_t record) override;
  void MovedBy(int32_t count) override;
  void MovedTo(int32_t record) override;
  void MarksChanged(int32_t record) override;
  bool CreateControls() override;
  void GetElementRect(TMaskElement* element, TRect& rect) override;
  void ScrollIntoView(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  void Reinitialize() override;
  void AdjustToClientSize() override;
  // Rebuilds the current line (all) and reloads the fields.
  virtual void RefreshCurrentRow(bool all);
  // Draws the part of the grid inside the update rectangle (device pixels).
  virtual void Paint(zem::ui::DC& dc, bool erase, const QRect& update);
  // The text a cell shows: its value, or when that does not fit the cell,
  // "#" across the cell for a number, date or time and the text cut with an
  // ellipsis for anything else.
  QString CellDisplayText(int32_t row, int32_t column) const;
  // Widens the columns whose title or shown numbers do not fit: a title as
  // far as the room right of the last column allows, a number up to the
  // data area's width (the columns after it move right). After painting
  // the grid does this by itself; a column the user sized keeps its width.
  // True when a column grew.
  bool FitColumnsToRoom();
  // The user's width of a column (form units), as a drag of its border
  // leaves it.
  void SetColumnWidth(int32_t column, int32_t width);

  bool EvCommand(int id) override;
  // -3 previous record, 3 next record; the others as the base's.
  bool EvMoveFocus(int direction, QWidget* window) override;
  void EvHScroll(int code, int thumb, zem::ui::ScrollBar* bar) override;
  void EvVScroll(int, int, zem::ui::ScrollBar*) override {}
  // The part the scroller moves: the client area right of the indicator.
  QRect GetScrollRect() const override;

  // Repeats a held navigation button: true while one is held.
  bool IdleAction();
  // The keys of the grid (key down): true when used.
  bool EvGridKey(int key, Qt::KeyboardModifiers modifiers);
  // The grid's page and end keys come before the frame's accelerators.
  bool WantsKey(const QKeyEvent& event) const override;
  // The wheel: one record per message, a non-negative delta up.
  void EvMouseWheel(int delta);
  void EvLButtonDown(int keys, const QPoint& point);
  void EvLButtonDblClk(int keys, const QPoint& point);
  void EvMouseMove(int keys, const QPoint& point);
  void EvLButtonUp(int keys, const QPoint& point);
  // A press in the button strip (strip coordinates), its release, and the
  // loss of the mouse grab (releases a pressed button).
  void EvNcLButtonDown(const QPoint& point);
  void EvNcLButtonUp(const QPoint& point);
  void EvCaptureChanged();
  // Timer 134: the pressed button's repetition step.
  void EvTimer(int id);

  // ---- Geometry in device pixels ----
  int32_t HeaderHeightPixels() const;
  int32_t RowHeightPixels() const;
  int32_t IndicatorWidthPixels() const;
  // The grid's client area: inside the scroll bar, left of the button strip.
  QRect GridClientRect() const;
  // Column n: -1 the indicator, the column count the place after the last.
  void GetColumnBounds(int32_t column, int32_t& left, int32_t& right) const;
  // -1 left of the indicator's edge, -2 past the last column.
  int32_t ColumnAt(int32_t x) const;
  // -1 in the header, -2 below the last line.
  int32_t RowAt(int32_t y) const;
  // The column whose right border lies at x; -1 none.
  int32_t BorderAt(int32_t x) const;
  int32_t GetVisibleRows() const;
  int32_t GetColumnCount() const;
  void ScrollToColumn(int32_t column);

  // ---- State ----
  int32_t GetDisplayFlags() const { return DisplayFlags; }
  // Buttons come and go with flag 0x02.
  void SetDisplayFlags(int32_t flags);
  int32_t GetCurrentRow() const { return CurrentRow; }
  int32_t GetLineCount() const { return int32_t(Lines.size()); }
  const TBrowserLine* GetLine(int32_t row) const;
  TMaskPage* HeaderPage() const;
  TMaskPage* RowPage() const;
  TNCToolButton* GetNavigationButton(int index) const;
  TNCToolButton* GetPressedButton() const { return PressedButton; }
  // The strip of the navigation buttons; null without flag 0x02.
  QWidget* NavigationStrip() const;
  THandler* GetHandler() const { return Handler; }
  void SetHandler(THandler* handler) { Handler = handler; }
  // The vertical range the grid sets (32767 with buttons, else 0).
  int32_t GetVerticalRange() const { return VerticalRange; }
  // The record bar's thumb shows where the current record lies among the
  // records of the grid's order: it runs in the track between the
  // previous-row and the next-row arrows, at the top for the first record
  // and at the bottom for the last one or a new record. Both rectangles are
  // in the button strip's coordinates; empty without buttons, without a
  // record, or when the strip leaves no room for the track.
  QRect ThumbTrack() const;
  QRect ThumbRect() const;
  // Counts the records before and after the current one again; the thumb
  // moves when its place changed.
  void UpdateThumb();

  // ---- Data ----
  std::vector<std::unique_ptr<TBrowserLine>> Lines;
  int32_t HeaderHeight = 0;
  int32_t RowHeight = 40;
  int32_t IndicatorWidth = 80;
  int32_t ColumnGap = 20;
  int32_t DisplayFlags = bfHeader | bfNavigation | bfIndicator;
  int32_t CurrentRow = -1;
  int32_t HighlightedColumn = -1;
  TNCToolButton* Buttons[6] = {};
  TNCToolButton* PressedButton = nullptr;
  int64_t RepeatTime = 0;
  THandler* Handler = nullptr;
  int32_t VerticalRange = 0;
  // The current record's place in the grid's order (from 1) and the number
  // of records there; 0 and 0 without a record.
  int32_t ThumbRank = 0;
  int32_t ThumbCount = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool fitPosted_ = false;
  // The header elements of the columns the user sized.
  std::set<const TMaskElement*> sizedByUser_;
  friend class TBrowseNavStrip;
  friend class TBrwColWidthHandler;
  friend class TBrwColPosHandler;
  class RowReader;

  // The font of the rows: format 0's.
  QFont CellFont() const;
  // Lays out both pages: header and row heights.
  void LayoutPages();
  // The row layout of a page with the extra height: its row height.
  int32_t LayoutRow(TMaskPage* page, int32_t extra);
  // A line of the form's source's current record; marked -1: the source's
  // mark of it.
  std::unique_ptr<TBrowserLine> BuildLine(int32_t record, int marked = -1);
  // Finds, for the columns of the row page, the numbers of the source's
  // fields they show, once for a source and a set of columns: a plain input
  // column of a field of the source is then read by its number, any other
  // column through its element. Unbind forgets them.
  void BindColumns(TDataSource* source);
  void UnbindColumns() { boundSource_ = nullptr; }
  void ReloadRow(int32_t row);
  // A read whose lock gave way leaves the lines as they were when they
  // hold the source's current record (the table has not ended), and the
  // engine's error is shown once the paint is done.
  void FillRows(int32_t& currentRow, int32_t count);
  void ScrollRows(int32_t& currentRow, int32_t oldStart, int32_t newStart, int32_t count);
  void ReadRows(RowReader& reader, TDataSource* source, int32_t& currentRow, int32_t count);
  void AfterMove();
  // Moves the current control to its cell; reload: also loads its value.
  void PlaceCurrentControl(bool reload);
  void DrawIndicator(QPainter& painter, int32_t row, bool current);
  void RedrawIndicator(int32_t row);
  void RepaintRow(int32_t row);
  void CreateButtons();
  void DestroyButtons();
  void LayoutButtons();
  void ReleasePressedButton(const QPoint& point);
  int32_t FirstVisibleColumn() const;
  void ScrollArea(int32_t dy);

  TBrowseNavStrip* strip_ = nullptr;
  int repeatTimerId_ = 0;
  // The columns as bound: the source, the row page's elements with their
  // column names, and the field number of each column (0: through its
  // element).
  TDataSource* boundSource_ = nullptr;
  std::vector<const TMaskElement*> boundElements_;
  std::vector<std::string> boundNames_;
  std::vector<int16_t> boundFields_;
  // While rows are read through a second cursor: its source, and the
  // source whose fields it reads.
  TDataSource* sideSource_ = nullptr;
  TDataSource* sideOf_ = nullptr;
};

}  // namespace cvn
