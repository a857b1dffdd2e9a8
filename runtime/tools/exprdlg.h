// The formula assistant and the sort-order list of the table tools. The
// formula assistant composes an expression or a condition from the open
// tables, their columns, the engine's built-in functions and operator
// buttons, and lets the engine check it before it closes; the dialogs of the
// data window open it from their "Assistent" and "Formel" buttons. The
// sort-order list offers a relation's sort orders (its indexes, the record
// number order, the marked records, the order in use) and transfers the
// chosen name.
#pragma once

#include <QComboBox>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/controls.h"
#include "runtime/krlib/win/krdlgs20.h"

namespace cvn {

inline constexpr int kExpressionDialog = 11001;

// Puts a control made in code where the dialog template keeps a place for
// it: the template's control with the same id, which is hidden.
void TakeTemplatePlace(zem::ui::Dialog* dialog, QWidget* control, int id);

// Check options of the formula assistant.
inline constexpr int16_t kCheckSelection = 1;
inline constexpr int16_t kCheckExpression = 2;

// The function groups the assistant lists, in this order.
inline constexpr int16_t kAssistantFunctionGroups[] = {200, 201, 202, 206, 207, 220};

class TExpressionDlg : public TCenteredDlg {
 public:
  // Controls.
  static constexpr int kExpression = 240;
  static constexpr int kUndo = 101;
  static constexpr int kTables = 201;
  static constexpr int kInsertTable = 203;
  static constexpr int kColumns = 204;
  static constexpr int kInsertColumn = 205;
  static constexpr int kFirstOperator = 210;    // 210-229: written with a blank each side
  static constexpr int kFirstComparison = 216;  // 216-229: disabled for expressions
  static constexpr int kFirstSpecial = 230;     // 230-239: written as they are
  static constexpr int kLastSpecial = 239;
  static constexpr int kFunctions = 206;
  static constexpr int kDescription = 102;
  static constexpr int kInsertFunction = 207;
  static constexpr int kFunctionHelp = 103;

  // The transfer buffer (set by the caller) is a text of 256 bytes: the
  // expression to edit, and after OK the edited one. presetRelation (may be
  // null) names the table the list starts on; option is kCheckSelection or
  // kCheckExpression.
  TExpressionDlg(QWidget* parent, const char* caption, const char* presetRelation, int16_t option);
  ~TExpressionDlg() override;

  void SetupWindow() override;
  bool CanClose() override;
  bool EvCommand(int id) override;
  // In one of the three lists, OK inserts that list's selection.
  void CmOk() override;

  QLineEdit* Expression() const;
  QComboBox* Tables() const { return tables_; }
  zem::ui::ListBox* Columns() const { return columns_; }
  zem::ui::ListBox* Functions() const { return functions_; }
  // The text the assistant inserted last: [InsertStart, InsertEnd).
  int InsertStart = 0;
  int InsertEnd = 0;

  // Runs the assistant on a copy of text (at most 255 characters); on OK
  // text gets the result. True on OK.
  static bool Edit(QWidget* parent, const char* caption, const char* presetRelation, int16_t option,
                   std::string& text);

 protected:
  void done(int result) override;

 private:
  class FunctionTip;

  void FillTables();
  void FillColumns();
  void FillFunctions();
  void ShowDescription();
  std::string DescriptionOf(const std::string& name) const;
  // Replaces the expression's selection by text; the inserted part runs from
  // the start of the selection for span characters.
  void InsertText(const std::string& text, int span, int caret);
  void InsertListSelection(int list);
  void Undo();
  void RemoveRelay();

  std::string preset_;
  int16_t option_;
  QComboBox* tables_;
  zem::ui::ListBox* columns_;
  zem::ui::ListBox* functions_;
  std::unique_ptr<FunctionTip> tip_;
  bool relayInstalled_ = false;
  bool inserting_ = false;
};

// Option word of the sort-order list.
inline constexpr uint16_t kSortNameFirst = 0x0001;
inline constexpr uint16_t kSortDescription = 0x0002;
inline constexpr uint16_t kSortNumber = 0x0100;
inline constexpr uint16_t kSortMarked = 0x0200;
inline constexpr uint16_t kSortAllIndexes = 0x0400;
inline constexpr uint16_t kSortCurrent = 0x0800;

// Length of a sort-order name in the transfer (44 characters and a zero).
inline constexpr int kSortOrderNameLength = 44;

class TSortOrderListbox : public zem::ui::ListBox {
 public:
  // Placed at the rectangle (dialog units) of the parent dialog.
  TSortOrderListbox(zem::ui::Dialog* parent, int id, uint16_t options, int8_t relation);

  // Fills the list (tab stops, entries) and selects line 0.
  void Setup();
  // Set: selects the line of the name in buffer (45 bytes), else line 0.
  // Get: the selected line's name into buffer.
  uint16_t Transfer(void* buffer, zem::ui::TransferDirection direction) override;
  // Double click: OK to the parent dialog.
  void EvDblClk() override;

  // The line of an entry.
  std::string LineFor(const char* name) const;
  // The name of a line.
  std::string NameOf(const std::string& line) const;

  int8_t Relation;
  uint16_t Options;

 private:
  zem::ui::Dialog* dialog_;
};

}  // namespace cvn
