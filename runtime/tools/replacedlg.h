// The dialog in which the user writes the rules of a search-and-replace over
// a table: a list of rules "field := formula", each checked by the engine
// when it is entered, the condition that selects the records and the
// transaction-mode switch. The data window provides the record that the
// dialog reads and writes and runs the replacement afterwards.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "runtime/krlib/win/krdlgs20.h"

namespace cvn {

inline constexpr int kReplaceDialog = 10509;

struct TReplaceRecord;

// The rules of a record's rule text, one a line. Searches skip quoted text;
// when a "(" comes before the next ",", the rule runs to the first ","
// after the first ")" behind it.
std::vector<std::string> SplitReplaceRules(const std::string& text);

class TReplaceDlg : public TCenteredDlg {
 public:
  static constexpr int kCondition = 200;
  static constexpr int kConditionAssistant = 201;
  static constexpr int kField = 210;
  static constexpr int kFormulaAssistant = 211;
  static constexpr int kFormula = 212;
  static constexpr int kRules = 213;
  static constexpr int kInsert = 214;
  static constexpr int kChange = 215;
  static constexpr int kDelete = 216;
  static constexpr int kTransaction = 217;

  // The transfer buffer (set by the caller) is a TReplaceRecord; it is written
  // only when the dialog closes with OK.
  TReplaceDlg(QWidget* parent, int8_t cursor);

  void SetupWindow() override;
  bool CanClose() override;
  bool EvCommand(int id) override;
  // In the formula edit, OK inserts the rule.
  void CmOk() override;
  void TransferData(Transfer direction) override;

  QComboBox* Field() const { return field_; }
  zem::ui::ListBox* Rules() const { return rules_; }
  QCheckBox* Transaction() const { return transaction_; }
  std::vector<std::string> RuleLines() const;

  int8_t Cursor;

 private:
  void SelectionChanged();
  void EnterRule(bool change);
  void DeleteRule();
  std::string JoinedRules() const;

  QComboBox* field_;
  zem::ui::ListBox* rules_;
  QCheckBox* transaction_;
};

}  // namespace cvn
