// The application: Qt's application object with the program's rules around
// it. No exception leaves Qt's event dispatch: `notify` and every callback
// trampoline (`Guarded`, `PostCall`) catch and hand it to `HandleException`.
// The locale-change event reaches `LocaleChanged`.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace zem::ui {

// The freedesktop icon theme of the program's pictures (set as Qt's theme by
// the application object).
extern const char* const kIconTheme;

class Application : public QApplication {
 public:
  // name: the application's name (CP1252).
  Application(const char* name, int& argc, char** argv);
  ~Application() override;

  static Application* Instance();

  const std::string& Name() const { return name_; }
  QWidget* MainWindow() const { return mainWindow_; }
  void SetMainWindow(QWidget* window) { mainWindow_ = window; }

  bool notify(QObject* receiver, QEvent* event) override;

  // An exception caught at the edge of the event dispatch; the default writes
  // it to standard error.
  virtual void HandleException(const char* what);
  // Asked first, inside the catch, about the exception in flight (it may
  // rethrow it to look at its type): true when it dealt with it.
  using ExceptionFilter = std::function<bool()>;
  void SetExceptionFilter(ExceptionFilter filter) { filter_ = std::move(filter); }
  // The exception in flight at the edge of the event dispatch: the filter,
  // else HandleException with its text.
  void HandleCurrentException();
  // The user's locale settings changed.
  virtual void LocaleChanged() {}

 protected:
  bool event(QEvent* event) override;

 private:
  std::string name_;
  QWidget* mainWindow_ = nullptr;
  ExceptionFilter filter_;
};

// Runs f; an exception it throws goes to the application's HandleException.
void Guarded(const std::function<void()>& f);

// Queues f to run on the window thread after the current event (a posted
// message); it is dropped when receiver is destroyed first.
void PostCall(QObject* receiver, std::function<void()> f);

// A termination request (SIGTERM, SIGINT: the session ends) is carried out:
// every open dialog and message box is answered Cancel (and later ones at
// once, without being shown), nested waits end, and the main window is
// closed once no modal window and no nested wait is left. Windows that ask
// before closing may check TerminationRequested to give up unsaved input
// instead of asking; they say so with NoteInputGivenUp. The program ends
// with status 0 when nothing was given up, else with kExitInputGivenUp
// (also when a window kept refusing to close).
void RequestTermination();
bool TerminationRequested();
inline constexpr int kExitInputGivenUp = 3;
void NoteInputGivenUp();
bool InputGivenUp();
// The exit status of a run that ended with result (the event loop's).
int ExitStatus(int result);

// Enables or disables a window for input; brings one to the front.
void EnableWindow(QWidget* window, bool enable);
void BringToFront(QWidget* window);

}  // namespace zem::ui
