/*
 * An MDI child that wraps a data window and hands menus, commands, help, status updates and
 * requests on to it, with neutral answers where it holds none. What it decides itself is closing:
 * a close by the user depends on the data window's option flag and on a running entry, while
 * CloseWindow passes both checks by way of a member flag that closeEvent reads. During a modal
 * execution it also switches its sibling windows off and on.
 */
#include "runtime/datawin/datamdi.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>

#include "platform/ui/application.h"
#include "platform/ui/menus.h"
#include "runtime/datawin/datafram.h"

namespace cvn {

// ---- TDataMdiFrame ----

TDataMdiFrame::TDataMdiFrame(TkrMdiClient* client, const char* title, const char* name,
                             int16_t typeId, TDataFrame* frame)
    : TkrMdiChild(client, title, name, typeId, frame), frame_(frame) {
  ApplyOptionFlags();
}

TDataMdiFrame::~TDataMdiFrame() = default;

bool TDataMdiFrame::CloseEnabled() const {
  return frame_ && (frame_->OptionFlags & dfMayClose) != 0;
}

bool TDataMdiFrame::EntryRunning() const {
  return frame_ && frame_->AdlKind != 0;
}

// Changing a window flag makes Qt hide the widget, so the visibility is noted first and a visible
// child is shown again. The comparison before it spares an unchanged window that hiding.
void TDataMdiFrame::ApplyOptionFlags() {
  bool closable = CloseEnabled();
  if (bool(windowFlags() & Qt::WindowCloseButtonHint) != closable) {
    bool visible = isVisible();
    setWindowFlag(Qt::WindowCloseButtonHint, closable);
    if (visible) show();
  }
  if (QMenu* menu = systemMenu())
    for (QAction* action : menu->actions())
      if (action->shortcut() == QKeySequence(QKeySequence::Close) ||
          action->text().contains(QStringLiteral("Close"), Qt::CaseInsensitive))
        action->setEnabled(closable);
}

void TDataMdiFrame::AdjustDecorations(zem::ui::Menu* menu, zem::ui::AccTable* accelerators,
                                      TToolbar* toolbar, TkrStatusBar*) {
  if (frame_) frame_->AdjustDecorations(menu, accelerators, toolbar);
}

// Reached from EvCommand for ids from kFirstUserCommand to kLastUserCommand, both included; such
// an id counts as handled whatever the data window does with it.
void TDataMdiFrame::HandleUserCommand(int id) {
  if (frame_) frame_->RunUserCommand(id);
}

int32_t TDataMdiFrame::GetHelpContext() {
  return frame_ ? frame_->GetHelpContext() : 0;
}

int TDataMdiFrame::ForwardRequest(int a, int b) {
  return frame_ ? frame_->ForwardRequest(a, b) : 0;
}

void TDataMdiFrame::UpdateStatusBar(int pane) {
  if (frame_) frame_->UpdateStatus(pane);
}

void TDataMdiFrame::EvMdiActivate() {
  TkrMdiChild::EvMdiActivate();
  if (frame_) frame_->EvMdiActivated();
}

bool TDataMdiFrame::EvCommand(int id) {
  if (!frame_) return false;
  if (id >= kFirstUserCommand && id <= kLastUserCommand) {
    HandleUserCommand(id);
    return true;
  }
  return frame_->EvCommand(id);
}

void TDataMdiFrame::EvCommandEnable(zem::ui::CommandEnabler& enabler) {
  if (frame_) frame_->EvCommandEnable(enabler);
}

// The order matters: all children are disabled first, and then this one is enabled again, since it
// holds the view that has to take the input. Switching off goes backwards.
void TDataMdiFrame::EvModalExecution(bool on) {
  TkrMdiClient* client = GetClient();
  if (on) {
    if (client) client->EnableChildren(false);
    EnableNested(true);
  } else {
    EnableNested(false);
    if (client) client->EnableChildren(true);
  }
  if (client) client->EvRefreshMdiMenu();
}

void TDataMdiFrame::EvStatusText(int pane, const char* text) {
  SetStatusText(pane, text);
}

// close() delivers the close event before it returns, so the flag is set just for that call and a
// later click on the close box is judged as the user's again.
bool TDataMdiFrame::CloseWindow() {
  programClose_ = true;
  bool closed = close();
  programClose_ = false;
  return closed;
}

bool TDataMdiFrame::CanClose() {
  if (frame_ && !frame_->CanClose()) return false;
  return TkrMdiChild::CanClose();
}

// Neither step sends a close event, so closeEvent and CanClose are not run. The deletion waits for
// the event loop, which lets a caller still inside one of this object's methods return first.
void TDataMdiFrame::ShutDown() {
  hide();
  deleteLater();
}

void TDataMdiFrame::closeEvent(QCloseEvent* event) {
  // While an entry runs, the close box (and Strg+F4) accepts it as its Ok
  // does; the window goes when the entry's caller is done with it.
  if (EntryRunning() && !programClose_) {
    event->ignore();
    zem::ui::Guarded([this] { frame_->EndAdlEntry(true); });
    return;
  }
  // Without flag 0x40 only the program closes the window.
  if (!CloseEnabled() && !programClose_) {
    event->ignore();
    return;
  }
  // Tells the data window, for the length of the base class's handling, that the close comes from
  // its MDI child.
  if (frame_) frame_->mdiClosing_ = true;
  TkrMdiChild::closeEvent(event);
  if (frame_) frame_->mdiClosing_ = false;
}

void TDataMdiFrame::showEvent(QShowEvent* event) {
  TkrMdiChild::showEvent(event);
  if (QMenu* menu = systemMenu())
    for (QAction* action : menu->actions())
      if (action->text().contains(QStringLiteral("Close"), Qt::CaseInsensitive))
        action->setEnabled(CloseEnabled());
}

}  // namespace cvn
