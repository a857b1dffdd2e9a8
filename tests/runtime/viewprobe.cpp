// Looks into a record view for tests whose units cannot include the
// controls' headers beside the data window's (they name the same commands):
// a grid's lines, cells and rows, and the value of a column's field.
#include "viewprobe.h"

#include <QLineEdit>

#include "platform/ui/uitext.h"
#include "runtime/datawin/browsedl.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/maskbrw.h"
#include "runtime/datawin/maskctl.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krstring.h"

namespace cvn::test {

namespace {

// The field of the column on the view's first page.
TMaskField* FieldOf(TDataDlg* view, const char* column) {
  // The column is sought on page 0 only. A missing form or a form without pages leaves the page
  // null, which skips the loop and gives null, as for a column that is not there.
  TMask* form = view->GetForm();
  TMaskPage* page = form && form->Count > 0 ? form->PageAt(0) : nullptr;
  for (int32_t i = 0; page && i < page->Count; ++i) {
    auto* field = dynamic_cast<TMaskField*>(page->ElementAt(i));
    if (!field) continue;
    char name[64] = {};
    // The zeroed buffer is one byte longer than the length passed, so a name that takes all 63
    // characters still ends in a zero.
    field->GetColumnName(name, 63);
    if (StringsEqualNoCase(name, column)) return field;
  }
  return nullptr;
}

}  // namespace

// A count of 0 means a grid without lines, while -1 stands for a view without a grid control and
// for a control that has no browse window.
int32_t GridLineCount(TDataDlg* view) {
  for (TMaskCtl* control : view->GetControls())
    if (auto* grid = dynamic_cast<TMaskBrowser*>(control))
      return grid->GetBrowseDlg() ? grid->GetBrowseDlg()->GetLineCount() : -1;
  return -1;
}

// The first grid control decides. When it has no browse window the result is null, even if another
// grid control follows, so the callers test for null.
TBrowseDlg* GridOf(TDataDlg* view) {
  for (TMaskCtl* control : view->GetControls())
    if (auto* grid = dynamic_cast<TMaskBrowser*>(control)) return grid->GetBrowseDlg();
  return nullptr;
}

QWidget* GridWindow(TDataDlg* view) {
  return GridOf(view);
}

std::vector<GridRow> GridRows(TDataDlg* view) {
  std::vector<GridRow> rows;
  TBrowseDlg* grid = GridOf(view);
  for (int32_t i = 0; grid && i < grid->GetLineCount(); ++i)
    rows.push_back(
        {grid->GetLine(i)->Record, grid->GetLine(i)->Marked != 0, i == grid->GetCurrentRow()});
  return rows;
}

int32_t GridVisibleRows(TDataDlg* view) {
  TBrowseDlg* grid = GridOf(view);
  return grid ? grid->GetVisibleRows() : -1;
}

bool GridHasIndicator(TDataDlg* view) {
  TBrowseDlg* grid = GridOf(view);
  return grid && (grid->GetDisplayFlags() & bfIndicator);
}

// The band lies two pixels inside the row on every side. With a header of 20, rows of 16 and an
// indicator of 10 in a client width of 200, row 2 starts at 20 + 32 = 52 and the band is x 12, y
// 54, 186 wide and 12 high.
QRect GridRowBand(TDataDlg* view, int32_t row) {
  TBrowseDlg* grid = GridOf(view);
  if (!grid) return {};
  int32_t top = grid->HeaderHeightPixels() + row * grid->RowHeightPixels();
  int32_t left = grid->IndicatorWidthPixels();
  return QRect(left + 2, top + 2, grid->GridClientRect().width() - left - 4,
               grid->RowHeightPixels() - 4);
}

// The column of the grid's row page whose field has that column name.
static int32_t GridColumn(TBrowseDlg* grid, const char* column) {
  // Element n of the row page stands for column n, so the index found here also serves as the
  // column number for the cell texts and widths.
  TMaskPage* rows = grid->RowPage();
  for (int32_t n = 0; rows && n < grid->GetColumnCount(); ++n) {
    auto* field = dynamic_cast<TMaskField*>(rows->ElementAt(n));
    char name[64] = "";
    if (field) field->GetColumnName(name, 63);
    if (StringsEqualNoCase(name, column)) return n;
  }
  return -1;
}

QString GridCellText(TDataDlg* view, int32_t row, const char* column, bool shown) {
  TBrowseDlg* grid = GridOf(view);
  int32_t n = grid ? GridColumn(grid, column) : -1;
  if (n < 0) return QStringLiteral("<none>");
  if (shown) return grid->CellDisplayText(row, n);
  const TBrowserLine* line = grid->GetLine(row);
  return line ? zem::ui::ToQString(line->Texts.at(size_t(n))) : QString();
}

void SetGridColumnWidth(TDataDlg* view, const char* column, int32_t width) {
  TBrowseDlg* grid = GridOf(view);
  int32_t n = grid ? GridColumn(grid, column) : -1;
  if (n >= 0) grid->SetColumnWidth(n, width);
}

// The field is made current before its control is looked up for an edit. The flag is cleared
// first, so it is also set on the return without an edit.
QString FieldEditText(TDataDlg* view, const char* column, bool* whole) {
  *whole = false;
  TMaskField* field = FieldOf(view, column);
  if (field) view->SetCurrentElement(field);
  TMaskCtl* control = field ? view->FindControlOfElement(field) : nullptr;
  auto* edit = control && control->Window() ? control->Window()->findChild<QLineEdit*>() : nullptr;
  if (!edit) return QStringLiteral("<none>");
  // The edit's inner margins of two pixels on either side.
  *whole =
      edit->isVisible() && edit->fontMetrics().horizontalAdvance(edit->text()) <= edit->width() - 4;
  return edit->text();
}

bool ShowsTablePage(TDataDlg* view) {
  TZemMask* form = view->GetForm();
  // A negative table page number ends the test before it can serve as a page index.
  return form && form->AlternatePage >= 0 &&
         view->GetCurrentPage() == form->PageAt(form->AlternatePage);
}

// The text comes from the field itself, not from an edit, so the current element stays as it was.
std::string FieldValue(TDataDlg* view, const char* column) {
  TMaskField* field = FieldOf(view, column);
  if (!field) return "<none>";
  char text[256] = {};
  field->GetValueText(text, 255);
  return text;
}

}  // namespace cvn::test
