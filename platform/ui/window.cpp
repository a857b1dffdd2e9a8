#include "platform/ui/window.h"

#include <QCloseEvent>
#include <QShowEvent>

#include "platform/ui/application.h"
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

void Window::SetTitle(const char* cp1252) {
  setWindowTitle(ToQString(cp1252 ? cp1252 : ""));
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
  connect(this, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
    Guarded([&] { ChildActivated(dynamic_cast<MdiChild*>(w)); });
  });
}

MdiChild* MdiClient::ActiveChild() const {
  return dynamic_cast<MdiChild*>(activeSubWindow());
}

void MdiClient::AddChild(MdiChild* child) {
  addSubWindow(child);
  child->show();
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
  if (event->isAccepted()) QMdiSubWindow::closeEvent(event);
}

MdiFrame::MdiFrame(const char* title, MdiClient* client)
    : client_(client ? client : new MdiClient) {
  setCentralWidget(client_);
  SetTitle(title);
}

void MdiFrame::SetTitle(const char* cp1252) {
  setWindowTitle(ToQString(cp1252 ? cp1252 : ""));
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
