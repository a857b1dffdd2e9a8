// Dialogs built from the program's dialog templates: the controls of the
// template are made when the dialog is, and are addressed by their ids. A
// dialog moves texts between its controls and a transfer buffer that its
// owner lays out: one block of n + 1 bytes for each control connected with
// a length n, in the order of connection. A modal run ends with the button
// that ended it (1 OK, 2 Cancel); OK asks `CanClose` first and then takes
// the controls' texts into the buffer. The help request (F1, or what a Help
// button sends) reaches `EvHelp` and goes on to the parent windows.
#pragma once

#include <QDialog>
#include <QPoint>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/commands.h"
#include "platform/ui/resources.h"

namespace zem::ui {

// Button ids.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdHelp = 9;

constexpr int HELPINFO_WINDOW = 1;

// The help request record.
struct HelpInfo {
  uint32_t cbSize = 28;
  int32_t iContextType = HELPINFO_WINDOW;
  int32_t iCtrlId = 0;
  QWidget* hItemHandle = nullptr;
  uint32_t dwContextId = 0;
  QPoint MousePos;
};

// The primary screen's size in pixels.
QSize ScreenSize();
// Moves the window to the middle of the primary screen, keeping its size:
// ((screen width - width) / 2, (screen height - height) / 2).
void CenterOnScreen(QWidget* window);

// Labels of the window's own controls that carry a mnemonic ("&Name:") show
// it underlined: each is linked to the control its key leads to (the nearest
// on its row to the right, else below it).
void LinkMnemonics(QWidget* window);
// Controls of the window whose text is wider than their box (labels of one
// line, buttons, check boxes) grow to the right as far as the window and the
// controls beside them allow; push buttons also to the left.
void FitControlTexts(QWidget* window);
// A control that draws a picture in place of its text carries this property
// (true): its width is left as it is.
inline constexpr const char* kDrawsPicture = "zemDrawsPicture";
// The text a control shows (mnemonics taken out where they are shown
// underlined); the width it needs to show it whole (0: no text that could be
// cut), and how many pixels its box is too narrow for it (0: it fits).
QString ShownControlText(const QWidget* control);
int NeededTextWidth(QWidget* control);
int TextWidthShortfall(QWidget* control);

class Dialog : public QDialog, public CommandTarget {
 public:
  enum class Transfer { GetData, SetData };

  // The template comes from the module (the program's resources when null).
  Dialog(QWidget* parent, ResourceId templateId, const ResourceModule* module = nullptr);
  ~Dialog() override;

  // Null when the template was not found.
  const DialogTemplate* Template() const { return template_ ? &*template_ : nullptr; }
  // The control with that id; null when the template has none.
  QWidget* Control(int id) const;
  // A rectangle of the template in pixels.
  QRect MapDialogRect(int x, int y, int cx, int cy) const;

  // Runs the dialog modally: the id of the button that ended it; -1 when the
  // template does not exist.
  int Execute();
  // Shows the dialog modeless; false when the template does not exist.
  bool Create();
  // Ends a modal run with the result (a modeless dialog hides).
  void CloseWindow(int result);

  void SetCaption(const char* cp1252);
  void SetDlgItemText(int id, const char* cp1252);
  std::string GetDlgItemText(int id) const;
  void EnableDlgItem(int id, bool enable);

  // Connects control id for transfer with room for length characters (its
  // text limit too when it is an edit). The buffer is not owned.
  void AddTransfer(int id, int length);
  void SetTransferBuffer(void* buffer) { transferBuffer_ = static_cast<char*>(buffer); }
  void* TransferBuffer() const { return transferBuffer_; }
  // Bytes of the connected controls' blocks.
  size_t TransferSize() const;

  // Runs once, when the dialog is first shown; the default fills the
  // controls from the transfer buffer.
  virtual void SetupWindow();
  virtual bool CanClose() { return true; }
  virtual void TransferData(Transfer direction);
  // A control was used (a button pressed): 1 is OK, 2 Cancel, other ids go to
  // EvCommand.
  virtual void EvControl(int id);
  // EvControl as a button's click runs it: inside the command dispatch.
  void RunControl(int id);
  virtual void CmOk();
  virtual void CmCancel();
  // A help request; the default passes it to the parent windows: the nearest
  // dialog, or the MDI frame with the request's context id.
  virtual void EvHelp(HelpInfo& info);

  // Dialog units of the template font.
  int BaseUnitX() const { return baseX_; }
  int BaseUnitY() const { return baseY_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  struct Link {
    int id;
    int length;
  };
  void Build();

  std::optional<DialogTemplate> template_;
  std::map<int, QWidget*> controls_;
  std::vector<Link> links_;
  char* transferBuffer_ = nullptr;
  int baseX_ = 6, baseY_ = 13;
  bool setUp_ = false;
};

}  // namespace zem::ui
