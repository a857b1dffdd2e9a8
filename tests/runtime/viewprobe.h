// The probes of viewprobe.cpp: a record view's grid seen from tests whose
// units include the data window's header (whose command names clash with
// the grid's).
#pragma once

#include <QRect>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace cvn {
class TDataDlg;
namespace test {

struct GridRow {
  int32_t record;
  bool marked;
  bool current;
  bool operator==(const GridRow&) const = default;
};

// The grid of the view's sub-form control (null, empty or -1 without one).
QWidget* GridWindow(TDataDlg* view);
std::vector<GridRow> GridRows(TDataDlg* view);
int32_t GridVisibleRows(TDataDlg* view);
bool GridHasIndicator(TDataDlg* view);
// The cells of a row, in the grid's pixels.
QRect GridRowBand(TDataDlg* view, int32_t row);
// The text of the column's cell in the row: as shown, or as read.
QString GridCellText(TDataDlg* view, int32_t row, const char* column, bool shown);
// The column's width in form units (header and cell).
void SetGridColumnWidth(TDataDlg* view, const char* column, int32_t width);
// The column's field on the form's first page made current: the value its
// edit holds, and whether the edit is wide enough to show it whole.
QString FieldEditText(TDataDlg* view, const char* column, bool* whole);
// Whether the view shows its form's table page.
bool ShowsTablePage(TDataDlg* view);

}  // namespace test
}  // namespace cvn
