// The print dialog: where a report, a form or a table goes when printed,
// the printer, the preview or a file in one of four formats. It edits the
// print destination that the MDI client keeps, so the last choice is offered
// again. A destination set by a macro with a format the dialog offers no
// button for (5, WML) is kept until the user chooses another format.
#pragma once

#include <QRadioButton>
#include <cstdint>
#include <map>

#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/krlib/win/krprintsvc.h"

namespace cvn {

class TkrPrinter;

inline constexpr int kPrintDialog = 11300;

// The controls of the dialog.
enum : int {
  kPrintDocumentName = 100,
  kPrintBrowse = 200,
  kPrintPrinterName = 201,
  kPrintPort = 202,
  kPrintFileName = 203,
  kPrintFormatData = 210,  // .. 213: formats 1 to 4
  kPrintToPrinter = 220,   // .. 222: destinations 1 to 3
  kPrintToPreview = 221,
  kPrintToFile = 222,
  kPrintSetup = 230,
};

class TPrintPreviewDlg : public TCenteredDlg {
 public:
  // The destination is edited in place on OK; printer and destination are
  // not owned.
  TPrintPreviewDlg(QWidget* parent, TkrPrinter* printer, TPrintDestination* destination,
                   const char* documentName, const char* caption);

  void SetupWindow() override;
  bool EvCommand(int id) override;
  // With "D&atei": a file name is required, and one without extension gets
  // ".PRD", ".HTM" or ".TXT" by the format.
  bool CanClose() override;
  void TransferData(Transfer direction) override;

  QRadioButton* Radio(int id) const;
  bool IsChecked(int id) const;

 private:
  void Check(int id, bool checked);
  void ClickDestination(int id);
  void ClickFormat(int id);
  void Browse();
  void Setup();
  void ShowPrinter();
  void EnableFileName();

  TkrPrinter* printer_;
  TPrintDestination* destination_;
  TkrString documentName_;
  std::map<int, QRadioButton*> radios_;
};

// Runs the dialog; true when closed with OK.
bool ExecutePrintDialog(QWidget* parent, TkrPrinter* printer, TPrintDestination& destination,
                        const char* documentName, const char* caption);

}  // namespace cvn
