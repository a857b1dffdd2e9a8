// The MDI framework of the program. Every MDI child has a window-type id and
// a name; for each window type the client holds a template (menu,
// accelerators, tool-bar layout, status-bar layout), and whenever another
// child becomes active the client swaps the frame's menu, accelerators, tool
// bar and status panes to that type's template (type 0: no child). Children
// tell the client when they are activated, destroyed or asked to close. The
// client also holds the printer, the current spooler and the help file.
#pragma once

#include <QPointer>
#include <cstdint>
#include <memory>

#include "platform/ui/window.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/win/krprintsvc.h"
#include "runtime/krlib/win/krstatus.h"
#include "runtime/krlib/win/krtoolbar.h"

namespace zem::ui {
class AccTable;
class Menu;
}  // namespace zem::ui

namespace cvn {

class TkrDib;
class TkrMdiClient;
class TkrStream;

// Window-type ids fixed by the framework.
inline constexpr int kNoChildWindowType = 0;
inline constexpr int kPrintPreviewWindowType = 101;

class TWndTemplate : public TkrObject {
 public:
  TWndTemplate(int16_t typeId, int16_t menuId, int16_t windowMenuPos, int16_t accId,
               int16_t toolbarId, const char* statusLayout);
  ~TWndTemplate() override;
  TWndTemplate(const TWndTemplate&) = delete;
  TWndTemplate& operator=(const TWndTemplate&) = delete;

  int16_t TypeId;
  int16_t MenuId;
  // Position of the popup that lists the open windows (-1: none).
  int16_t WindowMenuPos;
  int16_t AccId;
  // 0: the tool bar keeps its gadgets.
  int16_t ToolbarId;
  // Owned; one "|"-terminated segment per pane.
  char* StatusLayout;
};

// What a read-only edit says when it refuses typing, unless its owner
// gives a reason of its own.
inline constexpr const char* kTextReadOnlyHint = "Der Text kann hier nicht ge\xE4ndert werden.";

// The text into the message area of the frame's status bar, for a window
// inside an MDI child.
void ShowStatusHint(QWidget* window, const char* text);

class TkrMdiChild : public zem::ui::MdiChild {
 public:
  // content: the window shown in the child (may be null); shrinkToClient
  // sizes the child to it. The name is copied (null or empty gives null).
  TkrMdiChild(TkrMdiClient* client, const char* title, const char* name, int16_t typeId,
              QWidget* content = nullptr, bool shrinkToClient = false);
  ~TkrMdiChild() override;

  int16_t GetTypeId() const { return typeId_; }
  const char* Name() const { return name_; }
  // Copies the name ("" when null), at most n characters.
  void GetName(char* buffer, int n) const;
  TkrMdiClient* GetClient() const { return client_; }
  TkrStatusBar* GetStatusBar() const { return statusBar_; }
  int16_t DisableCount() const { return disableCount_; }

  // Into a pane of the frame's status bar; nothing while not the active child.
  void SetStatusText(int pane, const char* text);
  // Disables and enables come in pairs: the window is disabled from the first
  // disable until the matching enable.
  void EnableNested(bool enable);

  // Called when the child becomes active, after its template's decorations
  // were loaded.
  virtual void AdjustDecorations(zem::ui::Menu* menu, zem::ui::AccTable* accelerators,
                                 TToolbar* toolbar, TkrStatusBar* statusBar) {}
  // Commands 55000-59999 that the frame routes to the child.
  virtual void HandleUserCommand(int id) {}
  // A command for the child's view.
  virtual void ForwardCommand(int id) {}
  virtual int32_t GetHelpContext() { return 0; }
  // A request for the child's view.
  virtual int ForwardRequest(int a, int b) { return 0; }
  virtual bool IsModified() { return true; }
  virtual void SetModified(bool) {}
  virtual bool QueryHook() { return true; }
  // The default says that the window's contents cannot be printed.
  virtual void Print(int argument, const char* caption);
  virtual int Load(TkrStream& stream, bool flag) { return 0; }
  virtual void Save(TkrStream& stream, bool clearModified) {}
  virtual void SetName(const char* name);
  // pane -1: all panes.
  virtual void UpdateStatusBar(int pane) {}
  virtual void Notify() {}
  // The window's own test, then the client's (which may veto).
  bool CanClose() override;

  void EvMdiActivate() override;

 private:
  friend class TkrMdiClient;
  QPointer<TkrMdiClient> client_;
  int16_t typeId_;
  char* name_ = nullptr;
  TkrStatusBar* statusBar_ = nullptr;
  int16_t disableCount_ = 0;
};

class TkrMdiClient : public zem::ui::MdiClient {
 public:
  TkrMdiClient();
  ~TkrMdiClient() override;

  // UM_MDICHILD_ACTIVATED: window null means the client itself (type 0).
  virtual int EvChildActivated(int typeId, QWidget* window);
  // UM_MDICHILD_DESTROYED.
  virtual int EvChildDestroyed(int typeId, TkrMdiChild* child);
  // UM_MDICHILD_QUERYCLOSE: non-zero vetoes the close.
  virtual int EvChildQueryClose(int typeId, TkrMdiChild* child) { return 0; }
  // UM_REFRESH_MDI_MENU: the list of the open windows in the menu's window
  // popup, and the frame laid out again.
  virtual int EvRefreshMdiMenu();
  // UM_REGISTER_CHILD (2035): a child that a form made (an editor window)
  // is created in the client; 1 when created, 0 refused.
  virtual int EvRegisterChild(TkrMdiChild* child);

  virtual void EnableChildren(bool enable);
  // Whether a modal window (an entry, the print preview) keeps the other
  // children disabled.
  bool ChildrenDisabled() const;
  // The about box (dialog 11302) with the texts of GetVersionInfo and the
  // picture of GetAboutBitmap, through the installed about services
  // (kraboutsvc.h; nothing without them).
  virtual void ShowAbout();
  void SetupWindow() override;
  // A new picture from the bitmap resource "INFO"; null when there is none
  // (or no about services are installed).
  virtual TkrDib* GetAboutBitmap();
  virtual void GetVersionInfo(char* name, char* line2, char* line3, char* line4, char* description,
                              int& version, int& revision);
  virtual void RegisterWindowTemplates() {}
  virtual void AdjustChildMenu(TkrMdiChild* child, zem::ui::Menu* menu,
                               zem::ui::AccTable* accelerators, TToolbar* toolbar) {}
  virtual TSpooler* StartSpooler(int16_t destination, const char* title, const char* fileName,
                                 int16_t format);
  virtual void EndSpooler();

  TkrMdiChild* GetActiveChild() const;
  // The first child of that type whose name equals the given one ignoring
  // case; a child without a name matches only a null name.
  TkrMdiChild* FindChild(int16_t typeId, const char* name) const;
  // Creates the child in the client, maximised when the active child is.
  void CreateMdiChild(TkrMdiChild* window, bool maximized = false);
  // The child being created; asserts that one is prepared.
  TkrMdiChild* InitChild();
  void SetStatusText(int pane, const char* text);
  // Command 1: the contents, then the topic `data` when it is above 0; other
  // commands go to the help viewer as they are. Says so when help was never
  // found; answers whether help was used.
  bool CallHelp(int command, uint32_t data);
  bool ExecutePrintDialog(const char* title, const char* caption);

  // Path and name of the help file without extension (null until set).
  void SetHelpBase(const char* base);
  const char* HelpBase() const { return helpBase_; }

  TWndTemplate* FindTemplate(int typeId) const;
  TkrCollection& Templates() { return templates_; }
  TToolbar* GetToolbar() const { return toolbar_; }
  TkrStatusBar* GetStatusBar() const { return statusBar_; }
  TkrPrinter* GetPrinter() const { return printer_; }
  TPrintDestination& PrintDestination() { return printDestination_; }
  TSpooler* CurrentSpooler() const { return spooler_; }
  TkrMdiChild* PreviewWindow() const { return preview_; }
  bool HelpUsed() const { return helpUsed_; }

 private:
  TkrPrinter* printer_ = nullptr;
  TkrCollection templates_{10, 5};
  char* helpBase_ = nullptr;
  QPointer<TToolbar> toolbar_;
  QPointer<TkrStatusBar> statusBar_;
  TPrintDestination printDestination_;
  bool helpUsed_ = false;
  TkrMdiChild* newChild_ = nullptr;
  // The client itself stands for "no child".
  QPointer<QWidget> lastActivated_;
  int activeTypeId_ = -1;
  QMetaObject::Connection refreshConnection_;
  TSpooler* spooler_ = nullptr;
  QPointer<TkrMdiChild> preview_;
  bool previewWasMaximized_ = false;
  // The window that printed into the preview: it is active again afterwards.
  QPointer<TkrMdiChild> printedFrom_;
};

class TkrMdiFrame : public zem::ui::MdiFrame, public TToolbarHost {
 public:
  // With templates in the client already, the frame takes the menu and the
  // accelerators of the first one; else the menu of menuId (0: none).
  TkrMdiFrame(const char* title, int menuId, TkrMdiClient* client);

  // The application's help context, else the frame's, else the active
  // child's.
  virtual int32_t GetHelpContext();
  // No accelerator translation here.
  bool PreProcessKey(const QKeyEvent& event) override { return false; }
  // The help of a menu item or of the window.
  void EvHelp(bool fromMenu, int id) override;
  // The hint of a command into buffer (at most length - 1 characters): kind
  // 1 the status-bar text, 2 the tool tip; the string of the command's id,
  // whose part after a line break is the tool tip. The hint's length + 1,
  // 0 when there is none.
  int GetHintText(int id, char* buffer, int length, int kind) override;
  // The status-bar hint of a command into the status bar's message area;
  // id 0 (a popup, the pointer gone) clears it.
  void ShowHint(int id) override;
  // A menu entry was hovered or selected with the keys (0: a popup).
  void MenuSelect(int id) override { ShowHint(id); }

  TkrMdiClient* GetClient() const;

  int32_t HelpContext = 0;
};

}  // namespace cvn
