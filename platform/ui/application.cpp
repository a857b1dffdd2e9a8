#include "platform/ui/application.h"

#include <QEvent>
#include <QMetaObject>
#include <QWidget>
#include <cstdio>

#include "platform/ui/uitext.h"

namespace zem::ui {

namespace {
Application* gInstance = nullptr;
}

Application::Application(const char* name, int& argc, char** argv)
    : QApplication(argc, argv), name_(name ? name : "") {
  gInstance = this;
  setApplicationName(ToQString(name_));
}

Application::~Application() {
  if (gInstance == this) gInstance = nullptr;
}

Application* Application::Instance() {
  return gInstance;
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleCurrentException();
  }
  return false;
}

void Application::HandleCurrentException() {
  try {
    if (filter_ && filter_()) return;
  } catch (...) {
  }
  try {
    throw;
  } catch (const std::exception& e) {
    HandleException(e.what());
  } catch (...) {
    HandleException("unknown exception");
  }
}

void Application::HandleException(const char* what) {
  std::fprintf(stderr, "%s: %s\n", name_.c_str(), what);
}

bool Application::event(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) Guarded([this] { LocaleChanged(); });
  return QApplication::event(event);
}

void Guarded(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    if (Application* app = Application::Instance()) app->HandleCurrentException();
  }
}

void PostCall(QObject* receiver, std::function<void()> f) {
  QMetaObject::invokeMethod(
      receiver, [f = std::move(f)] { Guarded(f); }, Qt::QueuedConnection);
}

void EnableWindow(QWidget* window, bool enable) {
  if (window) window->setEnabled(enable);
}

void BringToFront(QWidget* window) {
  if (!window) return;
  window->raise();
  window->activateWindow();
}

}  // namespace zem::ui
