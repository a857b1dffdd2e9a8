// Looks into a record view for tests whose units cannot include the
// controls' headers beside the data window's (they name the same commands):
// a grid's lines and the value of a column's field.
#include "runtime/data/win/browsedl.h"
#include "runtime/data/win/datadlg.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/forms/win/maskbrw.h"
#include "runtime/forms/win/maskctl.h"
#include "runtime/krlib/krstring.h"

namespace cvn::test {

namespace {

// The field of the column on the view's first page.
TMaskField* FieldOf(TDataDlg* view, const char* column) {
  TMask* form = view->GetForm();
  TMaskPage* page = form && form->Count > 0 ? form->PageAt(0) : nullptr;
  for (int32_t i = 0; page && i < page->Count; ++i) {
    auto* field = dynamic_cast<TMaskField*>(page->ElementAt(i));
    if (!field) continue;
    char name[64] = {};
    field->GetColumnName(name, 63);
    if (StringsEqualNoCase(name, column)) return field;
  }
  return nullptr;
}

}  // namespace

int32_t GridLineCount(TDataDlg* view) {
  for (TMaskCtl* control : view->GetControls())
    if (auto* grid = dynamic_cast<TMaskBrowser*>(control))
      return grid->GetBrowseDlg() ? grid->GetBrowseDlg()->GetLineCount() : -1;
  return -1;
}

std::string FieldValue(TDataDlg* view, const char* column) {
  TMaskField* field = FieldOf(view, column);
  if (!field) return "<none>";
  char text[256] = {};
  field->GetValueText(text, 255);
  return text;
}

}  // namespace cvn::test
