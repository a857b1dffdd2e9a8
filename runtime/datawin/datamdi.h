// The MDI child of window type 2 that shows a data window.
#pragma once

#include <cstdint>

#include "runtime/datawin/datafram.h"
#include "runtime/krlib/win/krwnds20.h"

namespace cvn {

class TDataMdiFrame : public TkrMdiChild, public TDataFrameHolder {
 public:
  // typeId 2 (10 for an ADL prompt); the child shows the data window and
  // destroys it with itself.
  TDataMdiFrame(TkrMdiClient* client, const char* title, const char* name, int16_t typeId,
                TDataFrame* frame);
  ~TDataMdiFrame() override;

  TDataFrame* GetDataFrame() const { return frame_; }

  // The form's filters, then the index-search items of every submenu.
  void AdjustDecorations(zem::ui::Menu* menu, zem::ui::AccTable* accelerators, TToolbar* toolbar,
                         TkrStatusBar* statusBar) override;
  void HandleUserCommand(int id) override;
  int32_t GetHelpContext() override;
  int ForwardRequest(int a, int b) override;
  void UpdateStatusBar(int pane) override;
  void EvMdiActivate() override;
  bool EvCommand(int id) override;
  void EvCommandEnable(zem::ui::CommandEnabler& enabler) override;

  // UM_MODAL_EXECUTION: on, every other child is disabled; off, enabled again.
  void EvModalExecution(bool on) override;
  // UM_STATUS_TEXT: into the pane of the status bar.
  void EvStatusText(int pane, const char* text) override;
  // Whether the system menu's close item works (option flag 0x40).
  bool CloseEnabled() const;
  // Whether an ADL entry or a modal execution runs in the data window; its
  // close box then accepts the entry.
  bool EntryRunning() const;
  // Closes the child on the program's behalf (also without flag 0x40), with
  // the windows' consent; true when it closed.
  bool CloseWindow() override;
  // Closes the child without asking.
  void ShutDown() override;
  // The data window agrees first (it saves the record being edited), then
  // the client.
  bool CanClose() override;
  // The close button and the system menu's close item follow option flag
  // 0x40 of the data window; the opener calls it after changing the flags.
  void ApplyOptionFlags();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  TDataFrame* frame_;
  bool programClose_ = false;
  bool shuttingDown_ = false;
};

}  // namespace cvn
