// The small dialogs every part of the program shares, on one base: the
// centred dialog, which opens in the middle of the screen and turns its help
// number into the help context 10000 + number. On it: the one-line text
// input, the progress dialog of long engine operations, the printing dialog
// with the print-abort flag, the folder browser, and the relay that feeds a
// dialog's tool tip with the mouse messages of its controls.
#pragma once

#include <QFont>
#include <QPoint>
#include <cstdint>

#include "platform/ui/dialog.h"
#include "runtime/krlib/krstring.h"

class QObject;

namespace cvn {

class TkrPrinter;
class TProgressBar;
class TSpooler;

// Dialog templates of the class library.
inline constexpr int kInputStringDialog = 11702;
inline constexpr int kProgressDialog = 11703;
inline constexpr const char* kAbortDialog = "ABORT_DLG";

// Puts the class library's dialog templates into the module unless it holds
// them already.
void AddLibraryDialogs(zem::ui::ResourceModule& module);

class TCenteredDlg : public zem::ui::Dialog {
 public:
  // caption null: the template's caption stays. module null: the program's
  // resources.
  TCenteredDlg(QWidget* parent, zem::ui::ResourceId templateId, const char* caption, int32_t helpId,
               const zem::ui::ResourceModule* module = nullptr);
  ~TCenteredDlg() override;

  void SetupWindow() override;
  // A request without a context gets 10000 + HelpId.
  void EvHelp(zem::ui::HelpInfo& info) override;
  // 9, the Help button: a help request for the dialog itself.
  bool EvCommand(int id) override;

  // "Arial" at the height of the system's vertical dialog base unit.
  QFont DialogFont;
  int32_t HelpId;
};

class TInputStringDlg : public TCenteredDlg {
 public:
  // The buffer (maxLength + 1 bytes) is the transfer buffer: the edit starts
  // with its text and OK puts the entered text back. mode 1: password.
  TInputStringDlg(QWidget* parent, const char* caption, const char* prompt, char* buffer,
                  int32_t maxLength, int32_t mode);
  ~TInputStringDlg() override;

  void SetupWindow() override;

  char* Prompt;
  int32_t Mode;
};

// Shown modeless during a long engine operation; the user cannot close it,
// its owner destroys it.
class TProgressDlg : public TCenteredDlg {
 public:
  TProgressDlg(QWidget* parent, const char* caption, bool allowCancel);
  ~TProgressDlg() override;

  void SetupWindow() override;
  bool CanClose() override { return false; }
  // Cancel asks the operation to stop (when allowed); the dialog stays.
  void CmCancel() override;

  TProgressBar* Bar() const { return bar_; }
  bool AllowCancel;

 private:
  TProgressBar* bar_;
};

// Set by the printing dialog's Cancel button; the printer and text spoolers
// clear it when a document starts and stop printing while it is set.
extern bool PrintAbortFlag;

class TAbortDlg : public zem::ui::Dialog {
 public:
  // outputFile "" or null: printing to the printer. target: the output's
  // destination when the printer does not write it (the format of a text or
  // HTML file); null or "": the printer's device name.
  TAbortDlg(QWidget* parent, const char* documentName, const char* outputFile, TkrPrinter* printer,
            const char* target = nullptr);
  ~TAbortDlg() override;

  void SetupWindow() override;
  // Sets PrintAbortFlag and says so; the printing code closes the dialog.
  void CmCancel() override;
  // Shows the number of each page the spooler starts ("Seite n") and lets
  // the user's events to the dialog through meanwhile (its "Abbrechen");
  // null lets go of the spooler followed before, which must still exist.
  void Follow(TSpooler* spooler);
  // "Seite n" under the output's target.
  void ShowPage(int32_t page);

  TkrString DocumentName;
  TkrString OutputFile;
  TkrPrinter* Printer;
  TkrString Target;

 private:
  TSpooler* spooler_ = nullptr;
};

// The folder browser: true with the chosen folder (at most n characters) in
// destination; false when cancelled, destination untouched.
bool BrowseForFolder(QWidget* owner, const char* title, char* destination, int n);

// Tool-tip relay. What the tool tip receives: the control, the mouse message
// (0x200 move, 0x201/0x202 left button down/up, 0x204/0x205 right button
// down/up) and the position in the control.
struct TRelayedMessage {
  QWidget* Window = nullptr;
  uint32_t Message = 0;
  QPoint Position;
};

class TToolTipWindow {
 public:
  virtual ~TToolTipWindow() = default;
  virtual void RelayEvent(const TRelayedMessage& message) = 0;
};

// One relay at a time: installing a second one stops the program, as does
// removing it with another dialog. False when the hook cannot be installed.
bool InstallToolTipRelay(QWidget* dialog, TToolTipWindow* toolTip);
void RemoveToolTipRelay(QWidget* dialog);

extern QWidget* g_hwndDlg;
extern TToolTipWindow* g_hwndTT;
extern QObject* g_hHook;

}  // namespace cvn
