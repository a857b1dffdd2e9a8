// The import wizard: six wizard pages over one import job (source, text
// format, SQL statement, field assignment, selection, import). The page order
// follows the source: a text file 0 1 3 4 5, a table file 0 3 4 5, an ODBC
// data source 0 2 3 4 5. The data window runs it with RunImportWizard.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <cstdint>
#include <memory>

#include "platform/ui/controls.h"
#include "runtime/datawin/importer.h"
#include "runtime/krlib/win/krctrls.h"
#include "runtime/krlib/win/krnumedit.h"
#include "runtime/krlib/win/krwizard.h"

namespace cvn {

// Dialog templates, side picture and help numbers of the pages: 12800 + k.
inline constexpr int kImportFirstPage = 12800;
inline constexpr int kImportPageCount = 6;
inline constexpr int kImportPicture = 12800;

enum ImportPage : int16_t {
  kImportPageSource = 0,
  kImportPageTextFormat = 1,
  kImportPageSql = 2,
  kImportPageAssign = 3,
  kImportPageSelection = 4,
  kImportPageImport = 5,
};

// Puts the wizard's dialog templates and pictures into the program's
// resources unless they are there already.
void AddImportResources();

// Asks for the password and numeric code of a protected source table; true
// on OK (code 0 when none was typed). The default is the program's
// password-and-code dialog; SetImportPasswordPrompt replaces it (tests), and
// a null prompt puts the dialog back.
using TImportPasswordPrompt = bool (*)(QWidget* parent, const char* prompt, char* password,
                                       int length, int32_t* code);
void SetImportPasswordPrompt(TImportPasswordPrompt prompt);

class TImportPage : public TAssistentDlg {
 public:
  TImportPage(TMultiDlg* parent, int index, TImporter* job);
  TImporter* Job() const { return job_; }
  // The line at the foot of the page that names the table imported into.
  QLabel* TargetLine() const { return target_; }
  void ShowTarget(const char* text);

 protected:
  // Turns a template rectangle (dialog units) into the control's geometry.
  void Place(QWidget* control, int x, int y, int cx, int cy);

 private:
  TImporter* job_;
  QLabel* target_;
};

class TImportPageSourceFormat : public TImportPage {
 public:
  TImportPageSourceFormat(TMultiDlg* parent, TImporter* job);
  ~TImportPageSourceFormat() override;

  zem::ui::ListBox* SourceList() const { return list_; }
  zem::ui::Edit* NameEdit() const { return name_; }
  TBrowseButton* BrowseButton() const { return browse_; }
  const TOpenSaveData& BrowseData() const { return browseData_; }

  void SetupWindow() override;
  bool CanClose() override;
  // The selected entry becomes the source kind: edit hint and browse filter.
  void ApplySelection();

 private:
  zem::ui::ListBox* list_;
  zem::ui::Edit* name_;
  TBrowseButton* browse_;
  TOpenSaveData browseData_;
};

class TImportPageTextFormat : public TImportPage {
 public:
  TImportPageTextFormat(TMultiDlg* parent, TImporter* job);

  QPlainTextEdit* Preview() const { return preview_; }
  QCheckBox* NamesBox() const { return names_; }
  QRadioButton* SeparatorRadio(int i) const { return separators_[i]; }
  QRadioButton* AnsiRadio() const { return ansi_; }
  QRadioButton* OemRadio() const { return oem_; }
  QRadioButton* Utf8Radio() const { return utf8_; }

  void TransferData(zem::ui::Dialog::Transfer direction) override;

 private:
  // The preview in the character set the radios choose, shown as Windows
  // text.
  void ShowPreview();
  int CheckedCharset() const;

  QPlainTextEdit* preview_;
  QCheckBox* names_;
  QRadioButton* separators_[3];
  QRadioButton* ansi_;
  QRadioButton* oem_;
  QRadioButton* utf8_;
  QButtonGroup separatorGroup_;
  QButtonGroup charsetGroup_;
};

class TImportPageSQLQuery : public TImportPage {
 public:
  TImportPageSQLQuery(TMultiDlg* parent, TImporter* job);
  QPlainTextEdit* Statement() const { return statement_; }
  void TransferData(zem::ui::Dialog::Transfer direction) override;
  bool CanClose() override;

 private:
  QPlainTextEdit* statement_;
};

class TImportPageFieldAssignment : public TImportPage {
 public:
  TImportPageFieldAssignment(TMultiDlg* parent, TImporter* job);

  zem::ui::ListBox* SourceList() const { return sources_; }
  zem::ui::ListBox* TargetList() const { return targets_; }

  void TransferData(zem::ui::Dialog::Transfer direction) override;
  // Refuses to go on while no target field gets a source field.
  bool CanClose() override;
  bool EvCommand(int id) override;
  // Button 1002 and a double click on a target line.
  void AssignOrRemove();
  void RemoveAll();
  void AssignByName();
  void AssignByOrder();

 private:
  void Assign(int i, const char* name);
  void Unassign(int i);

  zem::ui::ListBox* sources_;
  zem::ui::ListBox* targets_;
};

class TImportPageSelection : public TImportPage {
 public:
  TImportPageSelection(TMultiDlg* parent, TImporter* job);
  QPlainTextEdit* Condition() const { return condition_; }
  void TransferData(zem::ui::Dialog::Transfer direction) override;
  bool CanClose() override;

 private:
  QPlainTextEdit* condition_;
};

class TImportPageImport : public TImportPage {
 public:
  TImportPageImport(TMultiDlg* parent, TImporter* job);
  TProgressBar* Progress() const { return progress_; }
  // Runs the import and tells what it did; true when records came into the
  // table (also when lines of the file were left out or short of fields:
  // the message names them), false after telling why none did; the page
  // then stays with Back to the choices.
  bool Action();

 private:
  TProgressBar* progress_;
};

class TImportBrownie : public TAssistentWnd {
 public:
  explicit TImportBrownie(QWidget* parent);
  ~TImportBrownie() override;

  // The table the records go into (the data window's relation); every page
  // names it ("Import in Tabelle AUFTRAG").
  void SetTargetRelation(int8_t relation);
  TImporter* Job() const { return job_.get(); }
  TImportPageImport* ImportPage() const { return importPage_; }

  // The page after the current one, by the source kind.
  int16_t GetNextPage() override;
  // Runs the import with the window disabled.
  bool CanFinish() override;

 private:
  std::unique_ptr<TImporter> job_;
  TImportPageImport* importPage_;
};

// Runs the wizard modally over the relation; 1 when the import has run (the
// caller then shows the last record), 2 when it was cancelled.
int RunImportWizard(QWidget* parent, int8_t relation);

}  // namespace cvn
