/*
 * Implements the text-owning nodes of the page layout, which delete their text when destroyed, and
 * the sorted edge list from which the table grid is built.
 */
#include "runtime/reports/sdoc.h"

#include <algorithm>

#include "runtime/datasource/fmttext.h"

namespace cvn {

TSDText::TSDText(int32_t format, const char* link, TFormattedText* text)
    : TSDElement(sdText), Format(format), Link(link ? link : ""), Text(text) {}

TSDText::~TSDText() {
  delete Text;
}

TSDTextArea::TSDTextArea(int32_t format, const char* name, int32_t width, int32_t height,
                         TFormattedText* text)
    : TSDElement(sdTextArea),
      Format(format),
      Name(name ? name : ""),
      Width(width),
      Height(height),
      Text(text) {}

TSDTextArea::~TSDTextArea() {
  delete Text;
}

void TkrSortedIntArray::Add(int32_t value) {
  auto at = std::lower_bound(values_.begin(), values_.end(), value);
  // Equal edges are stored once; a duplicate would give a column or row of size 0.
  if (at == values_.end() || *at != value) values_.insert(at, value);
}

// For a value above all stored ones this is the count, not a valid index.
int32_t TkrSortedIntArray::LowerBound(int32_t value) const {
  return int32_t(std::lower_bound(values_.begin(), values_.end(), value) - values_.begin());
}

}  // namespace cvn
