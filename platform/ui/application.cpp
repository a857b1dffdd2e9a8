#include "platform/ui/application.h"

#include <QEvent>
#include <QIcon>
#include <QLibraryInfo>
#include <QMetaObject>
#include <QStandardPaths>
#include <QTranslator>
#include <QWidget>
#include <cstdio>

#include "platform/ui/uitext.h"

namespace zem::ui {

namespace {
Application* gInstance = nullptr;

// The program speaks German: Qt's own texts (the buttons of message boxes,
// the file and print dialogs, context menus) come from Qt's German
// translation, whatever the desktop's language. Without the translation
// installed they stay as Qt has them.
void InstallGermanTranslation(QApplication& app) {
  auto* translator = new QTranslator(&app);
  if (translator->load(QStringLiteral("qtbase_de"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    app.installTranslator(translator);
  else
    delete translator;
}

}  // namespace

const char* const kIconTheme = "breeze";

Application::Application(const char* name, int& argc, char** argv)
    : QApplication(argc, argv), name_(name ? name : "") {
  gInstance = this;
  setApplicationName(ToQString(name_));
  InstallGermanTranslation(*this);
  // The pictures of tool-bar buttons come from one icon theme that the
  // program names, so they look the same on every desktop. Themes lie in
  // the "icons" folders of the data directories; not every window system
  // names them to Qt.
  QStringList themePaths = QIcon::themeSearchPaths();
  for (const QString& folder : QStandardPaths::locateAll(
           QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
           QStandardPaths::LocateDirectory))
    if (!themePaths.contains(folder)) themePaths << folder;
  QIcon::setThemeSearchPaths(themePaths);
  QIcon::setThemeName(QString::fromLatin1(kIconTheme));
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
