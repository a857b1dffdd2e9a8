// The dialog in which the user sets up a plain export of a data window's
// records: table file or delimited text file, code page, separator and
// column-name line of a text file, the file name and the condition that
// selects the records, with a live sample of the text layout. The data window
// fills and reads its transfer record and runs the export itself.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <cstdint>
#include <map>
#include <string>

#include "runtime/krlib/win/krdlgs20.h"

namespace cvn {

inline constexpr int kImportExportDialog = 10508;

struct TExportRecord;

// The sample of the text layout for separator radio 201-204 (another value:
// no separator): three records of the five sample words, CR LF line ends, at
// most 255 characters.
std::string ExportPreviewText(int separator);

class TImportExportDlg : public TCenteredDlg {
 public:
  static constexpr int kTableFile = 240;
  static constexpr int kTextFile = 241;
  static constexpr int kForDos = 210;
  static constexpr int kForWindows = 211;
  static constexpr int kSeparatorLabel = 200;
  static constexpr int kSemicolon = 201;
  static constexpr int kQuotes = 204;
  static constexpr int kSeparatorGroup = 255;
  static constexpr int kColumnNames = 250;
  static constexpr int kFileName = 230;
  static constexpr int kBrowse = 231;
  static constexpr int kCondition = 220;
  static constexpr int kAssistant = 221;
  static constexpr int kTransaction = 222;
  static constexpr int kPreview = 260;

  // The transfer buffer (set by the caller) is a TExportRecord (the data
  // window's export record).
  TImportExportDlg(QWidget* parent, const char* caption, bool isExport);

  void SetupWindow() override;
  bool CanClose() override;
  bool EvCommand(int id) override;
  void TransferData(Transfer direction) override;

  // The radio button or check box of that id; null for other ids.
  QAbstractButton* Choice(int id) const;
  QPlainTextEdit* Preview() const { return preview_; }

  bool IsExport;

 private:
  void UpdateEnabled();
  void BuildPreview();
  void Browse();
  void SetChoice(int id, bool checked);

  std::map<int, QAbstractButton*> choices_;
  QPlainTextEdit* preview_;
};

}  // namespace cvn
