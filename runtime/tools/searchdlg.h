// The two search dialogs of a data window: the condition search builds a
// condition over the table's fields from up to three rows of field,
// comparison and value joined by "und"/"oder" (or takes one typed directly)
// and asks what to do with the matching records; the full-text search joins
// keywords into a full-text search condition. Both exchange their results
// through transfer records that the data window keeps and evaluates.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/krlib/win/krdlgs20.h"

namespace cvn {

class TDataSource;

inline constexpr int kSeqSearchDialog = 10504;
inline constexpr int kFulltextSearchDialog = 10512;

struct TFullTextSearchRecord;
struct TSeqSearchRecord;

// One builder row of the condition search; empty parts are left out.
struct TSearchRow {
  std::string Link;  // "und", "oder" (ignored in the first row)
  std::string Field;
  std::string Comparison;
  std::string Value;       // as typed
  int16_t FieldType = -1;  // the field's engine type, -1 when no field is chosen
};

// The condition of the rows, at most 255 characters: per row the link with
// a blank each side, "$" field and a blank, the comparison and a blank, the
// value. The value of a text or memo field is put in double quotes unless it
// already is an expression (quoted, a field, a call); a number written as the
// grid shows it, with a decimal comma ("596,00", "1.234,5"), gets the decimal
// point; other values (dates, times, yes and no) stay as typed.
std::string BuildSearchCondition(const std::vector<TSearchRow>& rows);

// The keywords that are not empty joined by "+", at most 255 characters.
std::string JoinSearchKeywords(const std::vector<std::string>& keywords);

class TSeqSearchDlg : public TCenteredDlg {
 public:
  static constexpr int kCondition = 200;
  static constexpr int kAssistant = 201;
  static constexpr int kFirstAction = 202;  // 202-205
  static constexpr int kDirectEntry = 106;
  // Builder controls of row r (0-2): link 300 + 10 r (rows 1 and 2), field
  // 301 + 10 r, comparison 302 + 10 r, value 303 + 10 r.

  // The data window passes variant 1 (the dialog with the actions). The
  // transfer buffer (set by the caller) is a TSeqSearchRecord.
  TSeqSearchDlg(QWidget* parent, TDataSource* source, int variant = 1);

  void SetupWindow() override;
  bool CanClose() override;
  bool EvCommand(int id) override;
  void TransferData(Transfer direction) override;

  QComboBox* Link(int row) const { return row > 0 ? links_[row] : nullptr; }
  QComboBox* Field(int row) const { return fields_[row]; }
  QComboBox* Comparison(int row) const { return comparisons_[row]; }
  QLineEdit* Value(int row) const;
  QCheckBox* DirectEntry() const { return direct_; }
  QRadioButton* Action(int id) const { return actions_[id - kFirstAction]; }

  TDataSource* DataSource;

 private:
  void ApplyDirectEntry();
  void Rebuild();
  // The engine's error for the condition as the box tells it: a value the
  // engine did not take gets advice that fits the type of the field it is
  // compared with (a date, a time, a number; quotes for a text).
  std::string ConditionErrorText(int16_t error, const char* message, const std::string& condition,
                                 int16_t position) const;
  // The type of the field named last before the position; -1 for none.
  int16_t FieldTypeBefore(const std::string& condition, size_t position) const;

  QComboBox* links_[3] = {};
  QComboBox* fields_[3] = {};
  QComboBox* comparisons_[3] = {};
  QCheckBox* direct_;
  QRadioButton* actions_[4];
};

class TFulltextSearchDlg : public TCenteredDlg {
 public:
  static constexpr int kIndexes = 101;
  static constexpr int kFirstKeyword = 103;  // 103-105
  static constexpr int kDirectEntry = 106;
  static constexpr int kCondition = 107;

  // The transfer buffer (set by the caller) is a TFullTextSearchRecord.
  explicit TFulltextSearchDlg(QWidget* parent);

  void SetupWindow() override;
  void TransferData(Transfer direction) override;

  QComboBox* Indexes() const { return indexes_; }
  QCheckBox* DirectEntry() const { return direct_; }

 private:
  void ApplyDirectEntry();
  void Rebuild();

  QComboBox* indexes_;
  QCheckBox* direct_;
};

}  // namespace cvn
