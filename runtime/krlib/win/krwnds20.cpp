/*
 * Runs an MDI main window whose menu, accelerators, toolbar and status panes follow the active
 * child. Children report activation, close queries and destruction to the client with their type
 * number; the client finds the template for that number, loads its resources and hands them to the
 * frame. With no child left, the client itself counts as the active window, under
 * kNoChildWindowType. StartSpooler opens one print run at a time for printer, file or preview
 * window; EndSpooler must follow, since it deletes the spooler and, after a preview, enables the
 * other children again. Printing and the about box work through program-wide service objects.
 */
#include "runtime/krlib/win/krwnds20.h"

#include <QAction>
#include <QIcon>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/commands.h"
#include "platform/ui/help.h"
#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "runtime/krlib/krassert.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/krlib/win/kraboutsvc.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krstatus.h"
#include "runtime/krlib/win/krtoolbar.h"

namespace cvn {

namespace {

constexpr int kCannotPrint = 52800;
constexpr int kHelpFileNotFound = 51300;
constexpr int kHelpCaption = 51301;
constexpr int kHelpContents = 1;
// Marks the entries of the window list in the window popup.
constexpr const char* kWindowListProperty = "cvnWindowList";

// Neither pointer is owned here: the setters store the address and nothing in this code deletes
// it, so a services object must live as long as it is set.
TkrPrintServices* gPrintServices = nullptr;
TkrAboutServices* gAboutServices = nullptr;

// The search starts at the parent, so a window is not found as its own frame. The answer is null
// while the client is not inside a frame, and callers then go without bars or menu.
zem::ui::MdiFrame* FrameOf(const QWidget* window) {
  for (QWidget* w = window ? window->parentWidget() : nullptr; w; w = w->parentWidget())
    if (auto* frame = dynamic_cast<zem::ui::MdiFrame*>(w)) return frame;
  return nullptr;
}

// The picture of a child window's kind from the program's icon theme: data
// windows, the print preview, the picture and the text editors; where the
// theme lacks it, a plain sheet.
QIcon ChildWindowIcon(int16_t typeId) {
  const char* name = typeId == 2                         ? "table"
                     : typeId == kPrintPreviewWindowType ? "document-print-preview"
                     : typeId == 8                       ? "image-x-generic"
                     : typeId == 9                       ? "accessories-text-editor"
                                                         : "text-x-generic";
  QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
  if (!icon.isNull()) return icon;
  QPixmap sheet(16, 16);
  sheet.fill(Qt::transparent);
  QPainter painter(&sheet);
  painter.setPen(Qt::darkGray);
  painter.setBrush(Qt::white);
  painter.drawRect(2, 1, 11, 13);
  // Draws the text lines of the sheet at y = 4, 7 and 10, inside the rectangle that starts at y =
  // 1.
  for (int y = 4; y <= 11; y += 3) painter.drawLine(4, y, 11, y);
  return QIcon(sheet);
}

}  // namespace

void SetPrintServices(TkrPrintServices* services) {
  gPrintServices = services;
}

// Falls back to a default object, made on the first call, so callers need no null check. A client
// takes its printer from here when it is made and gives it back here when it goes, so the services
// must not be exchanged in between.
TkrPrintServices& PrintServices() {
  static TkrPrintServices defaults;
  return gPrintServices ? *gPrintServices : defaults;
}

void SetAboutServices(TkrAboutServices* services) {
  gAboutServices = services;
}

// Unlike PrintServices there is no default: null means that no about box is available, and callers
// must test for it.
TkrAboutServices* AboutServices() {
  return gAboutServices;
}

// TWndTemplate

TWndTemplate::TWndTemplate(int16_t typeId, int16_t menuId, int16_t windowMenuPos, int16_t accId,
                           int16_t toolbarId, const char* statusLayout)
    : TypeId(typeId),
      MenuId(menuId),
      WindowMenuPos(windowMenuPos),
      AccId(accId),
      ToolbarId(toolbarId),
      StatusLayout(NewStringCopy(statusLayout)) {}

// StatusLayout is the template's own copy, made in the constructor, so the caller's string may go
// away after construction.
TWndTemplate::~TWndTemplate() {
  DeleteStringArray(StatusLayout);
}

// TkrMdiChild

TkrMdiChild::TkrMdiChild(TkrMdiClient* client, const char* title, const char* name, int16_t typeId,
                         QWidget* content, bool shrinkToClient)
    : zem::ui::MdiChild(title), client_(client), typeId_(typeId), name_(NewStringCopy(name)) {
  setWindowIcon(ChildWindowIcon(typeId));
  // Without content the window keeps its size whatever shrinkToClient says.
  if (content) {
    setWidget(content);
    if (shrinkToClient) adjustSize();
  }
}

// Reports to the client while this object is still a TkrMdiChild, so the client can compare it
// with its active window. client_ is null when the client is destroyed first.
TkrMdiChild::~TkrMdiChild() {
  if (client_) client_->EvChildDestroyed(typeId_, this);
  DeleteStringArray(name_);
}

void TkrMdiChild::GetName(char* buffer, int n) const {
  CopyStringOrEmpty(buffer, name_, n);
}

void TkrMdiChild::SetName(const char* name) {
  ReplaceNewString(&name_, name);
}

// Has an effect while this window is the active one: EvChildActivated gives the status bar to the
// activated child and takes it from the one before.
void TkrMdiChild::SetStatusText(int pane, const char* text) {
  if (statusBar_) statusBar_->SetText(pane, text);
}

// Walks up from the window itself to the nearest child window and writes to its client's bar. The
// walk ends at that child even when there is no client or bar.
void ShowStatusHint(QWidget* window, const char* text) {
  for (QWidget* w = window; w; w = w->parentWidget())
    if (auto* child = dynamic_cast<TkrMdiChild*>(w)) {
      TkrMdiClient* client = child->GetClient();
      if (TkrStatusBar* bar = client ? client->GetStatusBar() : nullptr) bar->SetHintText(text);
      return;
    }
}

// Counts the disabling calls so that nested users do not enable the window too early: after two
// calls with false, the first true only lowers the count to 1 and the second enables the window. A
// true at count 0 is ignored.
void TkrMdiChild::EnableNested(bool enable) {
  if (!enable) {
    if (disableCount_++ == 0) zem::ui::EnableWindow(this, false);
  } else if (disableCount_ > 0) {
    if (disableCount_-- == 1) zem::ui::EnableWindow(this, true);
  }
}

// Prints nothing: it tells the user that this window cannot be printed.
void TkrMdiChild::Print(int, const char* caption) {
  ShowMessageBox(this, kCannotPrint, caption, zem::ui::MB_ICONEXCLAMATION);
}

// The window's own check comes first, and the client is asked only if that agrees. The client's
// answer is reversed: 0 lets the window close, another value keeps it open.
bool TkrMdiChild::CanClose() {
  if (!zem::ui::MdiChild::CanClose()) return false;
  return !client_ || client_->EvChildQueryClose(typeId_, this) == 0;
}

void TkrMdiChild::EvMdiActivate() {
  if (client_) client_->EvChildActivated(typeId_, this);
}

// TkrMdiClient

TkrMdiClient::TkrMdiClient() : printer_(PrintServices().NewPrinter()) {
  // Another active window changes the check mark of the window list.
  refreshConnection_ = connect(this, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow*) {
    // While the active type has no template, there is no menu position to put the window list at.
    if (FindTemplate(activeTypeId_)) EvRefreshMdiMenu();
  });
}

TkrMdiClient::~TkrMdiClient() {
  // Must come first: the activation signal would otherwise still run EvRefreshMdiMenu while the
  // children and the members are being taken down.
  disconnect(refreshConnection_);
  // The children go with the client's window (closed ones too, while their
  // deletion is pending): they may no longer call it.
  for (QMdiSubWindow* window : findChildren<QMdiSubWindow*>())
    if (auto* child = dynamic_cast<TkrMdiChild*>(window)) child->client_ = nullptr;
  // The spooler was made with printer_, so it goes before the printer does.
  delete spooler_;
  DeleteStringArray(helpBase_);
  PrintServices().DeletePrinter(printer_);
}

// Searches in list order, so of two templates with the same type number the earlier one is used.
// Null for an unknown type, on which EvChildActivated changes nothing.
TWndTemplate* TkrMdiClient::FindTemplate(int typeId) const {
  for (int32_t i = 0; i < templates_.Count; ++i) {
    auto* wndTemplate = static_cast<TWndTemplate*>(templates_.Items[i]);
    if (wndTemplate->TypeId == typeId) return wndTemplate;
  }
  return nullptr;
}

void TkrMdiClient::SetHelpBase(const char* base) {
  ReplaceNewString(&helpBase_, base);
}

void TkrMdiClient::SetupWindow() {
  // The templates must be there before the activation at the end, which looks one up. The bars are
  // made in between so that this first activation can already fill them.
  RegisterWindowTemplates();
  zem::ui::MdiFrame* frame = FrameOf(this);
  if (frame) {
    // This layout is a placeholder: the activation below replaces it with the StatusLayout of the
    // template for the state without children.
    statusBar_ = new TkrStatusBar(frame, "Test|Test|");
    frame->Insert(statusBar_, zem::ui::MdiFrame::Location::Bottom);
    toolbar_ = new TToolbar(frame);
    toolbar_->setFixedHeight(0);
    frame->Insert(toolbar_, zem::ui::MdiFrame::Location::Top);
  }
  EvChildActivated(kNoChildWindowType, nullptr);
}

// A null window stands for the client itself, the state without children. Answers 1 in every case,
// also when nothing was changed.
int TkrMdiClient::EvChildActivated(int typeId, QWidget* window) {
  TWndTemplate* wndTemplate = FindTemplate(typeId);
  if (!wndTemplate) return 1;
  if (!window) window = this;
  // A repeated report for the same window ends here; otherwise the resources would be loaded again
  // and the panes the window has written would be wiped.
  if (window == lastActivated_) return 1;

  // Takes the bar from the window before, so that its later SetStatusText calls do not write over
  // the panes of the new one.
  if (auto* previous = dynamic_cast<TkrMdiChild*>(lastActivated_.data()))
    previous->statusBar_ = nullptr;

  const zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  std::unique_ptr<zem::ui::Menu> menu = zem::ui::LoadMenu(module, wndTemplate->MenuId);
  std::unique_ptr<zem::ui::AccTable> accelerators =
      zem::ui::LoadAccelerators(module, wndTemplate->AccId);
  // A template with toolbar 0 leaves the toolbar with the resource it had.
  if (toolbar_ && wndTemplate->ToolbarId != 0) toolbar_->SetResource(wndTemplate->ToolbarId);
  if (statusBar_) {
    statusBar_->SetLayout(wndTemplate->StatusLayout);
    // The panes spoke of the window that was active: the new one writes its
    // own, or they stay empty.
    for (int pane = 1; pane <= statusBar_->PaneCount(); ++pane) statusBar_->SetText(pane, "");
  }

  auto* child = dynamic_cast<TkrMdiChild*>(window);
  // The child may change the menu and accelerators here, while they are still owned by this
  // method. Its status update follows the clearing of the panes, or its texts would be lost.
  if (child) {
    child->statusBar_ = statusBar_;
    child->AdjustDecorations(menu.get(), accelerators.get(), toolbar_, statusBar_);
    child->UpdateStatusBar(-1);
  }
  // Runs for the state without children too, and then gets a null child.
  AdjustChildMenu(child, menu.get(), accelerators.get(), toolbar_);

  if (zem::ui::MdiFrame* frame = FrameOf(this)) {
    if (toolbar_) frame->Insert(toolbar_, zem::ui::MdiFrame::Location::Top);
    frame->SetMenu(std::move(menu));  // a missing menu keeps the previous one
    frame->Layout();
    frame->SetAccelerators(std::move(accelerators));
  }
  // Both are set before the refresh, because EvRefreshMdiMenu finds the window popup through the
  // template of activeTypeId_.
  lastActivated_ = window;
  activeTypeId_ = typeId;
  EvRefreshMdiMenu();
  return 1;
}

int TkrMdiClient::EvChildDestroyed(int, TkrMdiChild* child) {
  // The panes of the active window go with it.
  if (statusBar_ && child && static_cast<QWidget*>(child) == lastActivated_.data())
    for (int pane = 1; pane <= statusBar_->PaneCount(); ++pane) statusBar_->SetText(pane, "");
  // Only tests whether another window is left; the dying one may still be in the list and is
  // skipped. If one is left, its own activation brings its menu, and just the window list is
  // renewed.
  for (QMdiSubWindow* window : subWindowList())
    if (window != child) {
      // The list drops the window once it is gone.
      zem::ui::PostCall(this, [this] { EvRefreshMdiMenu(); });
      return 1;
    }
  // The last child is going: the client's own template takes over menu, toolbar and panes.
  EvChildActivated(kNoChildWindowType, nullptr);
  return 1;
}

int TkrMdiClient::EvRefreshMdiMenu() {
  zem::ui::MdiFrame* frame = FrameOf(this);
  if (!frame) return 0;
  // The window list: below the popup at the template's window-menu position,
  // after a separator, "&1 " and the title of each open child; the active
  // one checked. Choosing an entry activates its window.
  zem::ui::Menu* menu = frame->GetMenu();
  TWndTemplate* wndTemplate = FindTemplate(activeTypeId_);
  QMenu* popup = nullptr;
  // A negative WindowMenuPos means that the template has no window list. Otherwise it is the
  // zero-based index in the menu bar, and one past the end is ignored.
  if (menu && menu->Bar() && wndTemplate && wndTemplate->WindowMenuPos >= 0) {
    QList<QAction*> entries = menu->Bar()->actions();
    if (wndTemplate->WindowMenuPos < entries.size())
      popup = entries[wndTemplate->WindowMenuPos]->menu();
  }
  if (popup) {
    // Removes the entries of the last refresh by their mark, separator included, so the popup's
    // own commands stay and the list does not grow with each call.
    for (QAction* action : popup->actions())
      if (action->property(kWindowListProperty).toBool()) {
        // Released later: the list is refreshed while one of its entries
        // is being chosen.
        popup->removeAction(action);
        zem::ui::DeleteAfterCommands(action);
      }
    int n = 0;
    QMdiSubWindow* active = activeSubWindow();
    for (QMdiSubWindow* window : subWindowList()) {
      // Hidden windows get no number: with the second of three windows hidden, the third is listed
      // as 2. The separator is added with the first visible window, so an empty list shows none.
      if (window->isHidden()) continue;
      if (n == 0) {
        QAction* separator = popup->addSeparator();
        separator->setProperty(kWindowListProperty, true);
      }
      ++n;
      QString text = QStringLiteral("&%1 %2").arg(n).arg(window->windowTitle());
      QAction* entry = popup->addAction(text);
      entry->setProperty(kWindowListProperty, true);
      entry->setCheckable(true);
      entry->setChecked(window == active);
      // A window disabled while a modal entry runs cannot be activated.
      entry->setEnabled(window->isEnabled());
      // The window can be destroyed before the posted refresh removes its entry; the guarded
      // pointer is then null and choosing the entry does nothing.
      QPointer<QMdiSubWindow> target = window;
      QObject::connect(entry, &QAction::triggered, this, [this, target] {
        if (target) setActiveSubWindow(target);
      });
    }
  }
  frame->Layout();
  return 0;
}

TkrMdiChild* TkrMdiClient::GetActiveChild() const {
  return dynamic_cast<TkrMdiChild*>(activeSubWindow());
}

// The type must match, and the name regardless of case. A null name finds just a child without a
// name, not any child of the type.
TkrMdiChild* TkrMdiClient::FindChild(int16_t typeId, const char* name) const {
  for (QMdiSubWindow* window : subWindowList()) {
    auto* child = dynamic_cast<TkrMdiChild*>(window);
    if (!child || child->typeId_ != typeId) continue;
    if (!child->name_ ? name == nullptr : name && StringsEqualNoCase(child->name_, name))
      return child;
  }
  return nullptr;
}

// A new window opens maximized when asked for, or when the active child is maximized.
void TkrMdiClient::CreateMdiChild(TkrMdiChild* window, bool maximized) {
  if (TkrMdiChild* active = GetActiveChild())
    if (active->isMaximized()) maximized = true;
  // InitChild has no parameter, so the window reaches it through newChild_. The member is set for
  // this one call; InitChild called at another time meets the assertion.
  newChild_ = window;
  TkrMdiChild* child = InitChild();
  newChild_ = nullptr;
  AddChild(child, maximized);
}

int TkrMdiClient::EvRegisterChild(TkrMdiChild* child) {
  if (!child) return 0;
  CreateMdiChild(child);
  return 1;
}

TkrMdiChild* TkrMdiClient::InitChild() {
  TkrMdiChild* NewChild = newChild_;
  KR_ASSERT(NewChild, "krwnds20", 480);
  return NewChild;
}

// Calls with false and true must come in pairs, since each child counts them. A child added after
// the disabling has a count of 0, so the matching true leaves it as it is.
void TkrMdiClient::EnableChildren(bool enable) {
  for (QMdiSubWindow* window : subWindowList())
    if (auto* child = dynamic_cast<TkrMdiChild*>(window)) child->EnableNested(enable);
}

bool TkrMdiClient::ChildrenDisabled() const {
  for (QMdiSubWindow* window : subWindowList())
    if (auto* child = dynamic_cast<TkrMdiChild*>(window); child && child->DisableCount() > 0)
      return true;
  return false;
}

void TkrMdiClient::SetStatusText(int pane, const char* text) {
  if (statusBar_) statusBar_->SetText(pane, text);
}

bool TkrMdiClient::CallHelp(int command, uint32_t data) {
  char file[261];
  // Until the owner names one, the help file is the program's own: its file
  // name with ".html", beside it (as the application's help is).
  std::string programHelp;
  if (!helpBase_) programHelp = TkrApplication::HelpFileForModule(TkrApplication::ModuleFileName());
  if (helpBase_) {
    CopyStringOrEmpty(file, helpBase_, 260);
    AppendStringBounded(file, ".html", 260);
  } else {
    CopyStringBounded(file, programHelp.c_str(), 260);
  }
  // Opens the file first and, with a number above 0, once more at that topic: data 12 shows the
  // file and then topic "12". The topic is tried only if the file could be opened.
  if (command == kHelpContents) {
    if (zem::ui::ShowHelpFile(file)) {
      helpUsed_ = true;
      if (data > 0) zem::ui::ShowHelpFile(file, std::to_string(data));
    }
  } else if (command != HELP_QUIT) {
    std::string topic = command == HELP_CONTEXT && data ? std::to_string(data) : std::string();
    if (zem::ui::ShowHelpFile(file, topic)) helpUsed_ = true;
  }
  if (!helpUsed_)
    ShowMessageBox(nullptr, kHelpFileNotFound, kHelpCaption, zem::ui::MB_ICONEXCLAMATION);
  return helpUsed_;
}

void TkrMdiClient::ShowAbout() {
  TkrAboutServices* about = AboutServices();
  if (!about) return;
  TInfoTransfer data = {};
  int version = 0, revision = 0;
  GetVersionInfo(data.Name, data.Line2, data.Line3, data.Edition, data.Description, version,
                 revision);
  // The version is kept in hundredths: 215 gives "Version 2.15", and the default 100 with revision
  // 1 gives "Version 1.00   Revision 1".
  std::snprintf(data.VersionLine, sizeof data.VersionLine, "Version %d.%02d   Revision %d",
                version / 100, version % 100, revision);
  about->ExecuteAboutBox(this, data, GetAboutBitmap());
}

// Null when the program has no INFO bitmap or no about services are set.
TkrDib* TkrMdiClient::GetAboutBitmap() {
  const QImage* bitmap = zem::ui::ProgramResources().FindBitmap("INFO");
  TkrAboutServices* about = AboutServices();
  return bitmap && about ? about->NewPicture(*bitmap) : nullptr;
}

// Sets empty texts and a default version. No buffer sizes are passed, so whoever fills in texts
// must keep them within the arrays of TInfoTransfer that ShowAbout hands over.
void TkrMdiClient::GetVersionInfo(char* name, char* line2, char* line3, char* line4,
                                  char* description, int& version, int& revision) {
  for (char* text : {name, line2, line3, line4, description})
    if (text) *text = '\0';
  version = 100;
  revision = 1;
}

bool TkrMdiClient::ExecutePrintDialog(const char* title, const char* caption) {
  return PrintServices().ExecutePrintDialog(this, printer_, printDestination_, title, caption);
}

// Destination 1 is the printer, 2 the preview window and 3 a file; for another value no spooler is
// made. Answers null when none could be made or the one made is not usable.
TSpooler* TkrMdiClient::StartSpooler(int16_t destination, const char* title, const char* fileName,
                                     int16_t format) {
  TkrPrintServices& services = PrintServices();
  if (destination == 3) {
    // An unknown format becomes 3, which also keeps the index into kStreamKinds within its six
    // entries. A file print without a file name turns into a preview.
    if (format < 1 || format > 5) format = 3;
    if (IsNullOrEmptyString(fileName)) destination = 2;
  }
  // A spooler left over from an earlier print ends before the next begins.
  if (spooler_) EndSpooler();
  TSpooler* spooler = nullptr;
  if (destination == 1) {
    spooler = services.NewPrinterSpooler(title, "", printer_);
  } else if (destination == 2) {
    TkrMdiChild* active = GetActiveChild();
    // Noted before the preview opens, because the preview then becomes the active child.
    // EndSpooler needs both to restore the window that printed.
    previewWasMaximized_ = active && active->isMaximized();
    printedFrom_ = active;
    TkrMdiChild* preview = services.NewPreviewWindow(this, title, kPrintPreviewWindowType);
    if (preview) {
      spooler = services.NewWindowSpooler(title, preview, printer_);
      // The children are disabled before the preview joins them, so the preview itself stays
      // usable.
      EnableChildren(false);
      preview_ = preview;
      CreateMdiChild(preview, true);
    }
  } else if (destination == 3) {
    static const int kStreamKinds[] = {0, 0, 1, 0, 2, 3};  // by format 2..5
    // Format 1 goes through the printer spooler with a file name; the others are streams: format
    // 4, for example, uses kind 2.
    if (format == 1)
      spooler = services.NewPrinterSpooler(title, fileName, printer_);
    else
      spooler = services.NewStreamSpooler(title, fileName, kStreamKinds[format], printer_);
  }
  if (spooler && !spooler->IsUsable()) {
    delete spooler;
    spooler = nullptr;
  }
  spooler_ = spooler;
  // A preview without a spooler has nothing to show.
  if (!spooler_ && preview_) {
    // Undoes the preview branch above: the children's counts go down again and the preview window
    // is removed.
    EnableChildren(true);
    delete preview_.data();
    preview_ = nullptr;
  }
  return spooler_;
}

// Needs a running spooler, as StartSpooler left it; without one the assertion fails.
void TkrMdiClient::EndSpooler() {
  TSpooler* Spooler = spooler_;
  KR_ASSERT(Spooler != NULL, "krwnds20", 314);
  if (preview_) {
    EnableChildren(true);
    TkrMdiChild* preview = preview_;
    // Cleared before the window is hidden and removed, so calls arriving meanwhile no longer find
    // a preview.
    preview_ = nullptr;
    preview->hide();
    removeSubWindow(preview);
    // The preview's own command (Seite > Schließen) may be what ended the
    // run; it goes once every command is done.
    zem::ui::DeleteAfterCommands(preview);
    // The window that printed gets the keys back, drawn anew.
    TkrMdiChild* back = printedFrom_.data();
    printedFrom_ = nullptr;
    // The window that printed may have been closed during the preview, so it is activated only if
    // it is still in the list. Otherwise, when nothing is active, the last window of the list is
    // taken.
    if (back && subWindowList().contains(back))
      setActiveSubWindow(back);
    else if (!activeSubWindow() && !subWindowList().isEmpty())
      setActiveSubWindow(subWindowList().constLast());
    if (TkrMdiChild* active = GetActiveChild()) {
      // The preview was opened maximized; if the window that printed was not, the active window
      // goes back to its normal size.
      if (!previewWasMaximized_) active->showNormal();
      active->update();
      if (active->widget()) active->widget()->update();
    }
  }
  delete spooler_;
  spooler_ = nullptr;
}

// TkrMdiFrame

TkrMdiFrame::TkrMdiFrame(const char* title, int menuId, TkrMdiClient* client)
    : zem::ui::MdiFrame(title, client) {
  const zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  // The first template decides the starting menu and accelerators, and menuId counts only while no
  // template is registered. With neither, the frame starts without a menu.
  if (client && client->Templates().Count > 0) {
    auto* first = static_cast<TWndTemplate*>(client->Templates().Items[0]);
    SetMenu(zem::ui::LoadMenu(module, first->MenuId));
    SetAccelerators(zem::ui::LoadAccelerators(module, first->AccId));
  } else if (menuId) {
    SetMenu(zem::ui::LoadMenu(module, menuId));
  }
}

TkrMdiClient* TkrMdiFrame::GetClient() const {
  return dynamic_cast<TkrMdiClient*>(Client());
}

// The first nonzero context wins, in the order application, frame, active child; 0 when none has
// one.
int32_t TkrMdiFrame::GetHelpContext() {
  if (auto* app = dynamic_cast<TkrApplication*>(zem::ui::Application::Instance()))
    if (app->HelpContext) return app->HelpContext;
  if (HelpContext) return HelpContext;
  TkrMdiClient* client = GetClient();
  TkrMdiChild* child = client ? client->GetActiveChild() : nullptr;
  return child ? child->GetHelpContext() : 0;
}

void TkrMdiFrame::EvHelp(bool, int id) {
  if (TkrMdiClient* client = GetClient()) client->CallHelp(kHelpContents, uint32_t(id));
}

// A table string can hold two texts parted by a newline. From "Open file\nOpen", kind 2 gives
// "Open" and answers 5, another kind gives "Open file" and answers 10: the length with the
// terminating zero. Answers 0 with an empty buffer when the string or the wanted part is missing.
int TkrMdiFrame::GetHintText(int id, char* buffer, int length, int kind) {
  if (!buffer || length <= 0) return 0;
  buffer[0] = 0;
  char text[256];
  if (LoadTableString(DefaultStringModule(), uint32_t(id), text, 255) <= 0) return 0;
  const char* part = text;
  char* newline = std::strchr(text, '\n');
  if (kind == 2) {
    if (!newline) return 0;
    part = newline + 1;
  } else if (newline) {
    *newline = 0;
  }
  if (!*part) return 0;
  CopyStringOrEmpty(buffer, part, length - 1);
  return int(std::strlen(buffer)) + 1;
}

void TkrMdiFrame::ShowHint(int id) {
  TkrMdiClient* client = GetClient();
  TkrStatusBar* bar = client ? client->GetStatusBar() : nullptr;
  if (!bar) return;
  char hint[256] = {};
  // An id of 0 or below, or one without a text, leaves the hint empty, which clears the one shown
  // before.
  if (id > 0) GetHintText(id, hint, int(sizeof hint), 1);
  bar->SetHintText(hint);
}

}  // namespace cvn
