// The sub-form: a bound form of two pages, page 0 the column headers
// (labels), page 1 the fields of one record row; the label at index k of
// page 0 heads the element at index k of page 1. A sub-form element embeds
// one, and the project configuration keeps one per relation as its list
// view. Besides the empty sub-form that a body is then read into, it is built
// as the list layout of a table or converted from a legacy browse format.
#pragma once

#include <cstdint>

#include "runtime/forms/zemmask.h"

namespace cvn {

class TBrowserFormat;

class TMultiMask : public TZemMask {
 public:
  // Two ordinary pages, no data source; page 1 is white.
  TMultiMask();
  // The list layout of the source's table: a header page of labels and a
  // row page with one field per column (relation columns left out).
  explicit TMultiMask(TDataSource* source);
  // The conversion of a legacy browse format's columns: a label and a field
  // (or, for an expression, a formula element) per column.
  TMultiMask(TBrowserFormat& format, TDataSource* source);
  ~TMultiMask() override;

  TMaskElement* CreateFieldElement(const ZemFieldSpec& spec, bool flag) override;
};

// The clipboard format of copied form elements, "krMaskElement": start-up
// registers it and keeps its number, which GetMaskElementFormat answers
// (0 before the registration).
void RegisterMaskElementFormat();
uint32_t GetMaskElementFormat();

}  // namespace cvn
