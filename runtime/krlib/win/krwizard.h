// Multi-page dialogs and wizards. A multi-page frame is a modal window whose
// client area shows one page (a child dialog of a template) at a time; the
// wizard adds Back and Next with a history of the pages left, an overridable
// next-page rule and finish test. A wizard page carries a picture on its left
// and the row Help, Back, Next, Cancel along its lower edge.
//
// Commands: 18 and 19 (Ctrl+Tab, Ctrl+Shift+Tab on a page) move to the next
// or previous page; the wizard's buttons send 61 Back, 62 Next, 63 Cancel and
// 9 Help. A help request of the frame without a context gets the current
// page's help number + 10000.
#pragma once

#include <QDialog>
#include <QFont>
#include <cstdint>
#include <vector>

#include "platform/ui/commands.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"

namespace cvn {

class TBitmapButton;
class TBitmapCtl;
class TMultiDlg;
class TWinButton;

inline constexpr int kCmNextPage = 18;
inline constexpr int kCmPreviousPage = 19;
inline constexpr int kIdWizardPicture = 60;
inline constexpr int kIdWizardBack = 61;
inline constexpr int kIdWizardNext = 62;
inline constexpr int kIdWizardCancel = 63;
inline constexpr int kWizardHistoryDepth = 20;

// Moves the window right by the offset (a 16-bit signed value) within its
// parent; answers true so that a walk over child windows goes on.
bool MoveRight(QWidget* child, long offset);

// A page of a multi-page frame. Enter sends the page OK (which closes the
// frame with 1) unless the focused control wants all keys, Esc sends Cancel
// (the frame ends with 2), Ctrl+Tab and Ctrl+Shift+Tab ask the frame for the
// next or previous page.
class TPageDlg : public zem::ui::Dialog {
 public:
  TPageDlg(TMultiDlg* parent, zem::ui::ResourceId templateId, const char* caption,
           uint16_t helpNumber, const zem::ui::ResourceModule* module = nullptr);
  ~TPageDlg() override;

  // Null when none or an empty one was given.
  const char* GetCaption() const { return caption_; }
  void ReplaceCaption(const char* caption);
  uint16_t GetHelpNumber() const { return helpNumber_; }
  TMultiDlg* Frame() const { return frame_; }

  // The dialog's set-up, then the caption as window text. Runs once.
  void SetupWindow() override;
  void RunSetup();
  void CmOk() override;
  void CmCancel() override;
  void EvHelp(zem::ui::HelpInfo& info) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The keys of the page; true when the key was used.
  virtual bool PreProcessKey(QWidget* receiver, int key, Qt::KeyboardModifiers modifiers);

 private:
  TMultiDlg* frame_;
  char* caption_ = nullptr;
  uint16_t helpNumber_;
  bool setUp_ = false;
};

// A modal frame that shows one of its pages at a time. It does not own the
// pages: they are its child windows.
class TMultiDlg : public QDialog, public zem::ui::CommandTarget {
 public:
  TMultiDlg(QWidget* parent, const char* title, const zem::ui::ResourceModule* module = nullptr);
  ~TMultiDlg() override;

  // Appends a page made with this frame as parent; a caption replaces the
  // page's own.
  void AddPage(TPageDlg* page, const char* caption);
  TPageDlg* GetPage(int index) const;
  int GetPageCount() const { return int(pages_.size()); }
  int16_t GetCurrentPage() const { return current_; }
  const QFont& GetDialogFont() const { return dialogFont_; }
  const zem::ui::ResourceModule* Module() const { return module_; }
  // The title (CP1252).
  std::string GetCaption() const;
  void SetCaption(const char* cp1252);

  // The current page's answer.
  virtual bool CanClose();
  // When the pages may close: their data, then Destroy.
  virtual bool CloseWindow(int retVal);
  // Ends the modal run with the value.
  virtual bool Destroy(int retVal);
  // Shows the frame and runs it modally: 1 finished or OK, 2 cancelled.
  virtual int Execute();
  virtual void NextPage();
  virtual void PreviousPage();
  // Every page's transfer, in page order.
  virtual void TransferData(zem::ui::Dialog::Transfer direction);
  virtual void SelectPage(int16_t index);
  // Grows the frame to hold the page.
  virtual void AdjustSizeToPage(TPageDlg* page);
  virtual void SetupWindow();
  virtual void EvHelp(zem::ui::HelpInfo& info);
  bool EvCommand(int id) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void reject() override;

 private:
  const zem::ui::ResourceModule* module_;
  std::vector<TPageDlg*> pages_;
  QFont dialogFont_;
  int16_t current_ = -1;
  bool modal_ = false;
  bool setUp_ = false;
};

// A wizard: Next goes where GetNextPage says and remembers the page it left;
// Back returns along that history.
class TAssistentWnd : public TMultiDlg {
 public:
  TAssistentWnd(QWidget* parent, const char* title,
                const zem::ui::ResourceModule* module = nullptr);

  // Sets the show-help flag of every wizard page.
  void ShowHelpButtons(bool show);
  // Next: checks and takes the page, then the next page or the finish.
  void NextPage() override;
  // Back: the page on top of the history.
  void PreviousPage() override;
  void SelectPage(int16_t index) override;
  void SetupWindow() override;
  bool EvCommand(int id) override;

  virtual void PageSelected(int16_t index) {}
  virtual int16_t GetNextPage() { return int16_t(GetCurrentPage() + 1); }
  virtual bool CanFinish() { return true; }

  int16_t GetHistoryTop() const { return historyTop_; }
  int16_t GetHistory(int i) const { return history_[i]; }

 private:
  int16_t history_[kWizardHistoryDepth] = {};
  int16_t historyTop_ = -1;
};

// A wizard page: the template's controls moved right of the picture, and the
// button row.
class TAssistentDlg : public TPageDlg {
 public:
  TAssistentDlg(TMultiDlg* parent, zem::ui::ResourceId templateId, zem::ui::ResourceId picture,
                uint16_t helpNumber, const zem::ui::ResourceModule* module = nullptr);

  // Answers the previous value.
  bool SetShowHelp(bool show);
  bool GetShowHelp() const { return showHelp_; }
  TBitmapButton* BackButton() const { return back_; }
  TBitmapButton* NextButton() const { return next_; }
  TWinButton* CancelButton() const { return cancel_; }
  TWinButton* HelpButton() const { return help_; }
  TBitmapCtl* Picture() const { return picture_; }

  // Called when Next leaves the page.
  virtual void LeavePage() {}
  void SetupWindow() override;
  void EvControl(int id) override;
  bool EvChildNotify(int id, int code, QWidget* control) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  TBitmapButton* back_;
  TBitmapButton* next_;
  TWinButton* cancel_;
  TWinButton* help_;
  TBitmapCtl* picture_;
  bool showHelp_ = false;
};

// Button metrics of the wizard pages: width, height and gap.
int WizardButtonWidth();
int WizardButtonHeight();

}  // namespace cvn
