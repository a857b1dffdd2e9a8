// A view of a data source that counts its refreshes and ignores the rest.
#pragma once

#include "runtime/datasource/datasrc.h"

namespace cvn::test {

struct RefreshCounter : TDataView {
  void Refresh() override { ++refreshes; }
  void MarksChanged(int32_t) override {}
  void EditCancelled(int32_t) override {}
  void Posted(int32_t) override {}
  void Deleted(int32_t) override {}
  void MovedBy(int32_t) override {}
  void MovedTo(int32_t) override {}
  void FieldChanged(int32_t) override {}
  int refreshes = 0;
};

}  // namespace cvn::test
