// The table-tool dialogs as the data window's provider: export, condition
// and full-text search, replace, sort order, and the two dialogs that place
// the sort-order list (the choice of the shown order and the direct search
// by an index key). The program installs it at start.
#pragma once

#include "runtime/datawin/datafram.h"

namespace cvn {

inline constexpr int kIndexChoiceDialog = 10501;
inline constexpr int kDirectSearchDialog = 10505;

class TTableTools : public TTableToolDialogs {
 public:
  bool Provides(int command) const override { return true; }
  int RunExport(QWidget* parent, const char* caption, TExportRecord& record) override;
  int RunConditionSearch(QWidget* parent, TDataSource* source, TSeqSearchRecord& record) override;
  int RunFullTextSearch(QWidget* parent, TFullTextSearchRecord& record) override;
  int RunReplace(QWidget* parent, int8_t cursor, TReplaceRecord& record) override;
  int RunSortOrder(QWidget* parent, const char* caption, int8_t relation,
                   char* description) override;
  int RunIndexChoice(QWidget* parent, const char* caption, int8_t relation, char* order) override;
  int RunDirectSearch(QWidget* parent, const char* caption, int8_t relation, char* index,
                      char* key) override;
};

// Makes the program's TTableTools the data window's provider.
void InstallTableToolDialogs();

}  // namespace cvn
