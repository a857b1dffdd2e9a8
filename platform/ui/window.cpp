#include "platform/ui/window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/menus.h"
#include "platform/ui/uitext.h"

namespace zem::ui {

namespace {

// Asks the window whether it may close; an exception keeps it open.
void AskToClose(QCloseEvent* event, const std::function<bool()>& canClose) {
  bool ok = false;
  Guarded([&] { ok = canClose(); });
  if (ok)
    event->accept();
  else
    event->ignore();
}

}  // namespace

Window::Window(QWidget* parent) : QWidget(parent) {}

Window::~Window() {
  delete scroller_;
}

void Window::Create() {
  if (setUp_) return;
  setUp_ = true;
  Guarded([this] { SetupWindow(); });
}

void Window::SetTitle(const char* cp1252) {
  setWindowTitle(ToQString(cp1252 ? cp1252 : ""));
}

std::string Window::Title() const {
  return FromQString(windowTitle());
}

void Window::EvHScroll(int code, int thumb, ScrollBar* bar) {
  if (scroller_ && bar == hBar_) scroller_->HScroll(code, thumb);
}

void Window::EvVScroll(int code, int thumb, ScrollBar* bar) {
  if (scroller_ && bar == vBar_) scroller_->VScroll(code, thumb);
}

void Window::SetScrollBars(bool horizontal, bool vertical) {
  auto set = [this](ScrollBar*& bar, bool on, Qt::Orientation orientation) {
    if (on && !bar) {
      bar = new ScrollBar(this, 0, orientation);
      bar->show();
    } else if (!on && bar) {
      delete bar;
      bar = nullptr;
    }
  };
  set(hBar_, horizontal, Qt::Horizontal);
  set(vBar_, vertical, Qt::Vertical);
  PlaceScrollBars();
}

void Window::ShowScrollBars(bool horizontal, bool vertical) {
  bool changed = false;
  for (auto [bar, on] : {std::pair{hBar_, horizontal}, std::pair{vBar_, vertical}})
    if (bar && bar->isHidden() == on) {
      bar->setVisible(on);
      changed = true;
    }
  if (changed) {
    PlaceScrollBars();
    update();
  }
}

QRect Window::ClientRect() const {
  QRect r = rect();
  if (vBar_ && !vBar_->isHidden()) r.setRight(r.right() - SystemScrollArrowWidth());
  if (hBar_ && !hBar_->isHidden()) r.setBottom(r.bottom() - SystemScrollBarHeight());
  return r;
}

void Window::SetScroller(WindowScroller* scroller) {
  if (scroller_ == scroller) return;
  delete scroller_;
  scroller_ = scroller;
}

void Window::ScrollWindow(int dx, int dy, const QRect& rect) {
  scroll(dx, dy, rect);
}

void Window::PlaceScrollBars() {
  QRect client = ClientRect();
  if (hBar_) hBar_->setGeometry(0, client.bottom() + 1, client.width(), SystemScrollBarHeight());
  if (vBar_) vBar_->setGeometry(client.right() + 1, 0, SystemScrollArrowWidth(), client.height());
}

void Window::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceScrollBars();
  if (scroller_)
    Guarded([this] {
      scroller_->SetPageSize();
      scroller_->SetSBarRange();
    });
}

void Window::closeEvent(QCloseEvent* event) {
  AskToClose(event, [this] { return CanClose(); });
}

void Window::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!setUp_) {
    setUp_ = true;
    Guarded([this] { SetupWindow(); });
  }
}

MdiClient::MdiClient(QWidget* parent) : QMdiArea(parent) {
  // The windows form a stack: a window that closes or hides gives the keys
  // to the one that was active before it, not to the next one made.
  setActivationOrder(QMdiArea::ActivationHistoryOrder);
  // A window that lies partly outside the area stays reachable.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connect(this, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
    auto* child = dynamic_cast<MdiChild*>(w);
    Guarded([&] {
      if (child) child->EvMdiActivate();
      ChildActivated(child);
    });
  });
}

MdiChild* MdiClient::ActiveChild() const {
  return dynamic_cast<MdiChild*>(activeSubWindow());
}

void MdiClient::AddChild(MdiChild* child, bool maximized) {
  const bool sized = child->testAttribute(Qt::WA_Resized);
  const bool moved = child->testAttribute(Qt::WA_Moved);
  addSubWindow(child);
  if (!sized || !moved) PlaceNewChild(child, !sized, !moved);
  if (maximized)
    child->showMaximized();
  else
    child->show();
}

void MdiClient::PlaceNewChild(MdiChild* child, bool size, bool move) {
  QSize area = viewport()->size();
  if (area.width() < 50 || area.height() < 50) area = QSize(800, 560);  // not laid out yet
  if (size) {
    // The content's wish with the window's frame and title, else two thirds
    // of the client area; never more than the area, never less than the
    // content's minimum.
    QWidget* content = child->widget();
    QSize wish = content ? content->sizeHint() : QSize();
    QSize frame = child->sizeHint() - (content ? content->sizeHint() : QSize(0, 0));
    if (wish.isValid() && !wish.isEmpty() && frame.isValid())
      wish += frame;
    else
      wish = QSize(area.width() * 2 / 3, area.height() * 2 / 3);
    QSize minimum = child->minimumSizeHint().expandedTo(child->minimumSize());
    if (content)
      minimum = minimum.expandedTo(content->minimumSizeHint().expandedTo(content->minimumSize()));
    child->resize(wish.boundedTo(area).expandedTo(minimum));
  }
  if (move) {
    // Cascaded: each further window a title bar's height lower and to the
    // right, starting again at the corner where the next one would leave
    // the area.
    int step = std::max(16, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, child));
    int others = 0;
    for (QMdiSubWindow* w : subWindowList())
      if (w != child && w->isVisible()) ++others;
    int room = std::min(area.width() - child->width(), area.height() - child->height());
    int n = others % (std::max(0, room) / step + 1);
    child->move(n * step, n * step);
  }
}

void MdiClient::CascadeChildren() {
  QSize area = viewport()->size();
  QMdiSubWindow* active = activeSubWindow();
  std::vector<QMdiSubWindow*> windows;
  for (QMdiSubWindow* w : subWindowList(QMdiArea::CreationOrder))
    if (w->isVisible() && !w->isMinimized() && w != active) windows.push_back(w);
  if (active && active->isVisible() && !active->isMinimized()) windows.push_back(active);
  if (windows.empty()) return;
  int step = std::max(16, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, windows[0]));
  int n = 0;
  for (QMdiSubWindow* w : windows) {
    if (w->isMaximized()) w->showNormal();
    QSize size = w->size();
    int at = n * step;
    // Once the offset would leave a window less than half the area, the
    // cascade begins again at the corner.
    if (n > 0 && (2 * at > area.width() || 2 * at > area.height())) {
      n = 0;
      at = 0;
    }
    QSize minimum = w->minimumSizeHint().expandedTo(w->minimumSize());
    size = size.boundedTo(QSize(area.width() - at, area.height() - at)).expandedTo(minimum);
    w->setGeometry(at, at, size.width(), size.height());
    w->raise();
    ++n;
  }
  if (active) setActiveSubWindow(active);
}

void MdiClient::showEvent(QShowEvent* event) {
  QMdiArea::showEvent(event);
  if (!setUp_) {
    setUp_ = true;
    Guarded([this] { SetupWindow(); });
  }
}

MdiChild::MdiChild(const char* title) {
  setAttribute(Qt::WA_DeleteOnClose);
  SetTitle(title);
}

void MdiChild::SetTitle(const char* cp1252) {
  setWindowTitle(ToQString(cp1252 ? cp1252 : ""));
}

MdiClient* MdiChild::Client() const {
  return dynamic_cast<MdiClient*>(mdiArea());
}

void MdiChild::closeEvent(QCloseEvent* event) {
  AskToClose(event, [this] { return CanClose(); });
  if (!event->isAccepted()) return;
  QMdiSubWindow::closeEvent(event);
  // The window leaves the client's list now; while a command runs (maybe
  // one of this window, waiting in a box) it is deleted only after it.
  if (event->isAccepted() && testAttribute(Qt::WA_DeleteOnClose) && CommandDispatch::Depth() > 0) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    DeleteAfterCommands(this);
  }
}

MdiFrame::MdiFrame(const char* title, MdiClient* client)
    : client_(client ? client : new MdiClient) {
  auto* centre = new QWidget;
  auto* column = new QVBoxLayout(centre);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  top_ = new QVBoxLayout;
  bottom_ = new QVBoxLayout;
  for (QVBoxLayout* area : {top_, bottom_}) {
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
  }
  column->addLayout(top_);
  column->addWidget(client_, 1);
  column->addLayout(bottom_);
  setCentralWidget(centre);
  SetTitle(title);
  qApp->installEventFilter(this);
  connect(client_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
    if (w) lastActive_ = w;
  });
}

MdiFrame::~MdiFrame() {
  qApp->removeEventFilter(this);
  // The client's windows go after this frame's members: an activation they
  // report then must not reach lastActive_.
  disconnect(client_, nullptr, this, nullptr);
}

void MdiFrame::SetTitle(const char* cp1252) {
  setWindowTitle(ToQString(cp1252 ? cp1252 : ""));
}

bool MdiFrame::EvCommand(int id) {
  if (MdiChild* child = client_->ActiveChild())
    if (child->EvCommand(id)) return true;
  return client_->EvCommand(id);
}

void MdiFrame::EvCommandEnable(CommandEnabler& enabler) {
  if (MdiChild* child = client_->ActiveChild()) {
    child->EvCommandEnable(enabler);
    if (enabler.Handled()) return;
  }
  client_->EvCommandEnable(enabler);
}

void MdiFrame::Insert(QWidget* decoration, Location location) {
  if (!decoration) return;
  QVBoxLayout* area = location == Location::Top ? top_ : bottom_;
  if (area->indexOf(decoration) < 0) {
    if (QWidget* parent = decoration->parentWidget())
      if (parent->layout()) parent->layout()->removeWidget(decoration);
    (location == Location::Top ? bottom_ : top_)->removeWidget(decoration);
    area->addWidget(decoration);
  }
  decoration->show();
}

bool MdiFrame::SetMenu(std::unique_ptr<Menu> menu) {
  if (!menu || !menu->Bar()) return false;
  QMenuBar* bar = menu->Bar();
  connect(bar, &QMenuBar::triggered, this, [this](QAction* action) {
    int id = Menu::CommandOf(action);
    if (!id) return;
    Guarded([&] { DispatchCommand(*this, id); });
  });
  auto select = [this](QAction* action) {
    int id = action ? Menu::CommandOf(action) : 0;
    Guarded([&] { MenuSelect(id); });
  };
  connect(bar, &QMenuBar::hovered, this, select);
  for (QMenu* popup : bar->findChildren<QMenu*>()) {
    connect(popup, &QMenu::hovered, this, select);
    // The menu closes: a submenu closing leaves its parent's entry in charge.
    connect(popup, &QMenu::aboutToHide, this, [this, popup] {
      auto* parent = qobject_cast<QMenu*>(popup->parentWidget());
      if (!parent || !parent->isVisible()) Guarded([&] { MenuSelect(0); });
    });
  }
  // Asks the windows which items of a popup are enabled before it opens.
  for (QMenu* popup : bar->findChildren<QMenu*>()) {
    connect(popup, &QMenu::aboutToShow, this, [this, popup] {
      for (QAction* action : popup->actions()) {
        int id = Menu::CommandOf(action);
        if (!id) continue;
        CommandEnabler enabler(id);
        Guarded([&] { EvCommandEnable(enabler); });
        if (enabler.Handled()) action->setEnabled(enabler.Enabled());
        if (enabler.Check() >= 0) {
          action->setCheckable(true);
          action->setChecked(enabler.Check() == 1);
        }
      }
    });
  }
  // The previous bar is only hidden here; the old Menu releases it once the
  // event being handled and every command being carried out are done:
  // SetMenu runs inside the commands of that very bar, and an event loop
  // such a command runs (a box, the print preview) must not delete it.
  if (QMenuBar* previous = qobject_cast<QMenuBar*>(menuWidget()); previous && previous != bar) {
    previous->hide();
    previous->setParent(nullptr);
  }
  setMenuBar(bar);
  menu_ = std::move(menu);
  return true;
}

void MdiFrame::SetAccelerators(std::unique_ptr<AccTable> table) {
  accelerators_ = std::move(table);
}

void MdiFrame::Layout() {
  if (centralWidget() && centralWidget()->layout()) centralWidget()->layout()->activate();
  menuBar()->update();
}

bool MdiFrame::PreProcessKey(const QKeyEvent& event) {
  if (!accelerators_) return false;
  int id = accelerators_->Translate(event);
  if (!id) return false;
  // A key whose command is disabled does nothing (as its menu entry).
  CommandEnabler enabler(id);
  Guarded([&] { EvCommandEnable(enabler); });
  if (enabler.Handled() && !enabler.Enabled()) return true;
  Guarded([&] { DispatchCommand(*this, id); });
  return true;
}

bool MdiFrame::OwnsWidget(QObject* object) const {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return false;
  // Popups of the frame's menu are windows of their own; dialogs (the
  // program's and the standard ones: font, file, message boxes) and other
  // windows of their own take their own keys.
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (w == this) return true;
    if (qobject_cast<QDialog*>(w)) return false;
    if (w->isWindow() && !qobject_cast<QMenu*>(w)) return false;
  }
  return false;
}

bool MdiFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !OwnsWidget(watched))
    return QMainWindow::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
    auto* popup = qobject_cast<QMenu*>(watched);
    int id = popup ? Menu::CommandOf(popup->activeAction()) : 0;
    Guarded([&] { EvHelp(popup != nullptr && id != 0, id); });
    return true;
  }
  // A popup, and the menu bar while one of its entries is selected with the
  // keys, take their keys themselves: Escape leaves the bar instead of
  // reaching the window as its accelerator.
  if (qobject_cast<QMenu*>(watched)) return false;
  if (auto* bar = qobject_cast<QMenuBar*>(watched); bar && bar->activeAction()) return false;
  for (auto* w = qobject_cast<QWidget*>(watched); w && w != this; w = w->parentWidget())
    if (auto* window = dynamic_cast<Window*>(w); window && window->WantsKey(*key)) return false;
  bool used = false;
  Guarded([&] { used = PreProcessKey(*key); });
  return used;
}

bool MdiFrame::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && lastActive_ && lastActive_->isVisible() &&
      lastActive_->isEnabled() && !lastActive_->isMinimized() &&
      client_->subWindowList().contains(lastActive_.data())) {
    // The focus the window had may have gone meanwhile (a control that was
    // rebuilt, a window that was disabled): it would move to the first
    // child. It goes to a widget of the child that was active instead.
    QWidget* focus = focusWidget();
    if (!focus || !lastActive_->isAncestorOf(focus)) {
      QWidget* target = lastActive_->widget() ? lastActive_->widget()->focusWidget() : nullptr;
      if (!target || !target->isVisible() || !target->isEnabled() ||
          !lastActive_->isAncestorOf(target)) {
        target = nullptr;
        for (QWidget* w = lastActive_->nextInFocusChain(); w && w != lastActive_.data();
             w = w->nextInFocusChain())
          if (lastActive_->isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
              w->focusPolicy() != Qt::NoFocus) {
            target = w;
            break;
          }
      }
      if (client_->activeSubWindow() != lastActive_) client_->setActiveSubWindow(lastActive_);
      if (target)
        target->setFocus(Qt::ActiveWindowFocusReason);
      else
        lastActive_->setFocus(Qt::ActiveWindowFocusReason);
    }
    lastActive_->update();
    if (lastActive_->widget()) lastActive_->widget()->update();
  }
  return QMainWindow::event(event);
}

void MdiFrame::closeEvent(QCloseEvent* event) {
  AskToClose(event, [this] { return CanClose(); });
}

void MdiFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!setUp_) {
    setUp_ = true;
    Guarded([this] { SetupWindow(); });
  }
}

}  // namespace zem::ui
