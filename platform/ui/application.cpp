#include "platform/ui/application.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaObject>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "platform/ui/buttonids.h"
#include "platform/ui/eventloop.h"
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
  // Qt's texts that come from locale data (the file dialog's type names,
  // dates and sizes) are German too. Only Qt's default locale changes: the
  // C library's, which numbers in files and expressions must not follow,
  // stays as it is.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // The pictures of tool-bar buttons come from one icon theme that the
  // program names, so they look the same on every desktop. Themes lie in
  // the "icons" folders of the data directories; not every window system
  // names them to Qt.
  QStringList themePaths = QIcon::themeSearchPaths();
  for (const QString& folder :
       QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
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

namespace {
bool gTerminating = false;
bool gGivenUp = false;
}  // namespace

bool TerminationRequested() {
  return gTerminating;
}

void NoteInputGivenUp() {
  gGivenUp = true;
}

bool InputGivenUp() {
  return gGivenUp;
}

int ExitStatus(int result) {
  return result == 0 && gGivenUp ? kExitInputGivenUp : result;
}

void RequestTermination() {
  if (gTerminating || !qApp) return;
  gTerminating = true;
  // A timer of the application: it runs in whatever loop is running, the
  // loops of modal boxes and dialogs too.
  auto* timer = new QTimer(qApp);
  auto* clock = new QElapsedTimer;
  clock->start();
  auto lastClose = std::make_shared<qint64>(-1000);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, lastClose] {
    bool modal = false;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(w);
      if (dialog && dialog->isVisible()) {
        dialog->reject();
        if (dialog->isVisible()) dialog->done(IDCANCEL);  // its Cancel refused
        modal = true;
      }
    }
    if (QWidget* popup = QApplication::activePopupWidget()) {
      popup->close();
      modal = true;
    }
    NestedLoop::QuitAll(IDCANCEL);
    if (clock->elapsed() > 10000) {
      // Something keeps refusing to close: the program ends all the same,
      // and its status says that not everything was kept.
      timer->stop();
      gGivenUp = true;
      QCoreApplication::exit(kExitInputGivenUp);
      return;
    }
    // The main window closes once the waits have unwound: whoever waited
    // finishes its work first (an ADL entry saves its record).
    if (modal || QApplication::activeModalWidget() || NestedLoop::AnyRunning()) return;
    if (clock->elapsed() - *lastClose < 500) return;
    *lastClose = clock->elapsed();
    QWidget* main = Application::Instance() ? Application::Instance()->MainWindow() : nullptr;
    if (main && main->isVisible())
      main->close();
    else if (!main)
      QCoreApplication::exit(0);
  });
  QObject::connect(timer, &QObject::destroyed, [clock] { delete clock; });
  timer->start(50);
}

}  // namespace zem::ui
