/*
 * Connects the application object with the help viewer and the message boxes. Help requests derive
 * the help file from the running program's own path and report a file that cannot be shown in a
 * message box. Message boxes take their texts directly or from the default string module, so that
 * module must be set before ids are used. While a box is open the application's help context is
 * replaced, and its help button leads back into the application's help call.
 */
#include "runtime/krlib/win/krapp.h"

#include <unistd.h>

#include <QWidget>
#include <cstring>

#include "platform/ui/help.h"
#include "platform/ui/messagebox.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/krlib/win/krprocess.h"

namespace cvn {

namespace {
constexpr int kHelpFileNotFound = 51300;
constexpr int kHelpCaption = 51301;
}  // namespace

TkrApplication::TkrApplication(const char* name, int& argc, char** argv)
    : zem::ui::Application(name, argc, argv) {}

TkrApplication::~TkrApplication() {
  // Runs only after some help call has set HelpUsed.
  if (HelpUsed) CallWinHelp(HELP_QUIT, 0);
}

std::string TkrApplication::ModuleFileName() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) return std::string();
  // readlink writes no closing zero, so the length has to come from its result.
  return std::string(path, size_t(n));
}

std::string TkrApplication::HelpFileForModule(const std::string& modulePath) {
  std::string path = modulePath.substr(0, 259);
  size_t name = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  // The dot counts only behind the last separator: "/opt/prog.exe" becomes "/opt/prog.html", while
  // "/opt/a.b/prog" keeps its directory and becomes "/opt/a.b/prog.html".
  if (dot != std::string::npos && (name == std::string::npos || dot > name)) path.resize(dot);
  return path + ".html";
}

bool TkrApplication::CallWinHelp(int command, uint32_t data) {
  HelpUsed = true;
  std::string file = HelpFileForModule(ModuleFileName());
  if (command == HELP_QUIT) return true;  // the desktop's viewer is not ours to close
  // Only a context call with a nonzero id names a topic, 42 becoming "42"; other commands pass an
  // empty one.
  std::string topic = command == HELP_CONTEXT && data ? std::to_string(data) : std::string();
  return zem::ui::ShowHelpFile(file, topic);
}

bool TkrApplication::ShowHelp(int command, uint32_t data) {
  if (CallWinHelp(command, data)) return true;
  // Help id 0 leaves out the help button, so this box cannot ask for the same help again.
  ShowMessageBox(nullptr, kHelpFileNotFound, kHelpCaption, zem::ui::MB_ICONEXCLAMATION, 0);
  return false;
}

bool TkrApplication::CallWinHelpKey(const char* keyword) {
  HelpUsed = true;
  return zem::ui::ShowHelpFile(HelpFileForModule(ModuleFileName()), keyword ? keyword : "");
}

bool TkrApplication::ShowHelpKey(const char* keyword) {
  if (CallWinHelpKey(keyword)) return true;
  ShowMessageBox(nullptr, kHelpFileNotFound, kHelpCaption, zem::ui::MB_ICONEXCLAMATION, 0);
  return false;
}

void TkrApplication::LocaleChanged() {
  ReadDecimalSeparator();
}

uint16_t ShowMessageBox(QWidget* window, MessageText text, MessageText caption, uint16_t style,
                        uint16_t helpId) {
  // There is one string table; the window would only select whose it is.
  const StringTable* module = DefaultStringModule();
  // Both buffers have room for the closing zero on top of the limits below, 255 or 511 for the
  // text and 40 for the caption.
  char textBuffer[512];
  char captionBuffer[41];
  if (text.IsId())
    LoadTableString(module, uint32_t(text.Id()), textBuffer, 255);
  else
    CopyStringBounded(textBuffer, text.Text(), 511);
  if (caption.IsId())
    LoadTableString(module, uint32_t(caption.Id()), captionBuffer, 40);
  else
    CopyStringBounded(captionBuffer, caption.Text(), 40);
  return ShowMessageBoxWithHelp(window, textBuffer, captionBuffer, style, helpId);
}

uint16_t ShowMessageBoxWithHelp(QWidget* window, const char* text, const char* caption,
                                uint16_t style, uint16_t helpId) {
  // Null when no application exists or it is of another class; the box then still runs, but
  // without switching the context or answering help.
  auto* app = dynamic_cast<TkrApplication*>(zem::ui::Application::Instance());
  struct HelpContextScope {
    TkrApplication* app;
    int32_t saved;
    HelpContextScope(TkrApplication* a, uint16_t id) : app(a), saved(a ? a->HelpContext : 0) {
      if (app) app->HelpContext = id;
    }
    // Restoring in a destructor covers every way out, and nested boxes unwind to the context each
    // one found.
    ~HelpContextScope() {
      if (app) app->HelpContext = saved;
    }
  } scope(app, helpId);

  zem::ui::MessageBoxRequest request;
  request.text = text ? text : "";
  request.caption = caption ? caption : "";
  request.style = uint16_t(style | zem::ui::MB_TASKMODAL | (helpId ? zem::ui::MB_HELP : 0));
  request.helpId = helpId;
  return uint16_t(zem::ui::RunMessageBox(request, [app](uint16_t id) {
    if (app) app->ShowHelp(HELP_CONTEXT, id);
  }));
}

QWidget* GetTopmostWindowObject(QWidget* window) {
  while (window && window->parentWidget()) window = window->parentWidget();
  return window;
}

}  // namespace cvn
