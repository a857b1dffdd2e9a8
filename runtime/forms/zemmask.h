// The bound form: a form on a data source over an engine cursor, with what a
// form needs in a data window: its own module of macro procedures, the
// menu, tool-bar and accelerator filters, page tabs with the tab bar's
// format, an alternate page for the table view, a record validity check and
// five event macros.
//
// Extras of the form body, after the last page (v = the body's version):
//   2     v >= 21: page tabs (bool; before: off)
//   4     v >= 43: tab-bar format (int32; before: -1)
//   2     v >= 20: alternate page (int16, -1 none; before: -1)
//         v >= 16: string validity condition, string validity message
//         v >= 24: string activate macro, string close macro
//         v >= 20: string edit-start macro
//         v >= 16: string before-save macro
//         v >= 26: string after-save macro
//         v >= 13: menu filter; v >= 14: tool-bar filter; v >= 15:
//         accelerator filter (runtime/forms/filters.h)
// The writer writes all of them.
#pragma once

#include <cstdint>

#include "runtime/forms/filters.h"
#include "runtime/forms/mask.h"

namespace cvn {

class TZemModule;

class TZemMask : public TMask {
 public:
  TZemMask(int32_t pageCount, TDataSource* source);
  explicit TZemMask(TDataSource* source);
  // Frees the texts and the module; the filters go with the form.
  ~TZemMask() override;

  TZemModule* GetModule() override { return Module; }
  // Deletes the module held before and owns the new one.
  void SetModule(TZemModule* module) override;
  // Width and height of page 0; a form without pages raises the collection
  // error.
  void GetFormSize(TSize& size) override;
  // A new field element for the column, not inserted, its rectangle fitted
  // to its content; with the flag the copy of the column description carries no range.
  // Null for a column type without a field class here.
  TMaskElement* CreateFieldElement(const ZemFieldSpec& spec, bool flag) override;
  // The column names of the field elements (type tag 0 and above), page by
  // page; the caller owns the list.
  TkrStringList* GetFieldNames() override;
  // The body, then the extras (the result is the body's, or -2 for filters
  // nested too deeply).
  int16_t Read(TkrStream& stream, int16_t version) override;
  void WriteBody(TkrStream& stream) override;
  // The pages' conditions, then every element's AttachDataSource.
  void PreparePages() override;
  TMenuFilter* GetMenuFilter() override { return &MenuFilter; }
  TToolbarFilter* GetToolbarFilter() override { return &ToolbarFilter; }
  TAccelFilter* GetAccelFilter() override { return &AccelFilter; }
  // The extras of a new form: no module, page tabs off, tab-bar format 0,
  // alternate page -1, no texts. Frees nothing.
  virtual void ResetExtras();

  // Copies of the validity condition and message (empty when none), each cut
  // to its buffer's length in characters.
  void GetValidityCheck(char* condition, int16_t conditionLength, char* message,
                        int16_t messageLength);
  // True when every field element fits the source's table. Otherwise false
  // and, when message is given, the first misfit's text (at most length
  // characters); the form does not change.
  bool CheckBinding(TDataSource* source, char* message, int16_t length);
  // Fills an empty form with the default layout of the source's columns:
  // one page 1100 wide, fields (and, without the flag, labels) in two
  // columns.
  void BuildDefaultLayout(TDataSource* source, bool noLabels);
  // For a link or relation column of the form's table: the name of the
  // relation it refers to ("@" the form's own); any other column an empty
  // text. At most length characters.
  void GetLinkedRelationName(const char* column, char* buffer, int16_t length);

  TZemModule* Module = nullptr;
  TMenuFilter MenuFilter{10, 10};
  TToolbarFilter ToolbarFilter{10, 10};
  TAccelFilter AccelFilter{10, 10};
  uint8_t PageTabs = 0;
  int32_t TabBarFormat = 0;
  int16_t AlternatePage = -1;
  char* ValidityCondition = nullptr;
  char* ValidityMessage = nullptr;
  char* ActivateMacro = nullptr;
  char* CloseMacro = nullptr;
  char* EditStartMacro = nullptr;
  char* BeforeSaveMacro = nullptr;
  char* AfterSaveMacro = nullptr;

 protected:
  // An input field takes over the column's formula, init value and
  // validation from the source; other elements are left alone.
  static void TakeColumnSettings(TDataSource* source, TMaskElement* element, const char* column);

 private:
  void FreeTexts();
};

}  // namespace cvn
