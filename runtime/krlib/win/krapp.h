// The class library's application object: the window layer's application plus
// the help bookkeeping (the help context of the moment, and whether help was
// used so that it is closed at the end); and the program-wide message box.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/application.h"

class QWidget;

namespace cvn {

// Help commands.
constexpr int HELP_CONTEXT = 0x0001;
constexpr int HELP_QUIT = 0x0002;
constexpr int HELP_CONTENTS = 0x0003;
constexpr int HELP_COMMAND = 0x0102;

class TkrApplication : public zem::ui::Application {
 public:
  TkrApplication(const char* name, int& argc, char** argv);
  ~TkrApplication() override;

  // The help file is the program's file name with ".html" in place of its
  // extension; it is opened with the desktop's viewer. Sets HelpUsed whether
  // or not that succeeded; false when the file does not exist.
  bool CallWinHelp(int command, uint32_t data);
  // CallWinHelp, and the message "Hilfedatei nicht gefunden." when it fails.
  bool ShowHelp(int command, uint32_t data);
  // The help file at the keyword's topic; false when it cannot be shown.
  bool CallWinHelpKey(const char* keyword);
  // CallWinHelpKey, and the help-file-not-found message when it fails.
  bool ShowHelpKey(const char* keyword);

  // The help file that belongs to a program file ("/opt/x/cvnrun" gives
  // "/opt/x/cvnrun.html", "C:\APP\PROG.EXE" gives "C:\APP\PROG.html").
  static std::string HelpFileForModule(const std::string& modulePath);
  // The program's own file (UTF-8), from /proc/self/exe.
  static std::string ModuleFileName();

  void LocaleChanged() override;

  int32_t HelpContext = 0;
  bool HelpUsed = false;
};

// A message-box text: a string-table id or a text (CP1252).
class MessageText {
 public:
  MessageText(int id) : id_(id) {}
  MessageText(const char* text) : text_(text ? text : ""), isId_(false) {}
  bool IsId() const { return isId_; }
  int Id() const { return id_; }
  const char* Text() const { return text_; }

 private:
  int id_ = 0;
  const char* text_ = "";
  bool isId_ = true;
};

// The program-wide message box. Texts from the string table are cut at 255
// characters, given texts at 511, captions at 40. Application-modal, owned by
// no window; a Help button when a help id is given. Answers the button id
// (1 OK, 2 Cancel, 6 Yes, 7 No, ...).
uint16_t ShowMessageBox(QWidget* window, MessageText text, MessageText caption, uint16_t style,
                        uint16_t helpId = 0);
// Shows the box; the application's HelpContext holds the help id meanwhile.
uint16_t ShowMessageBoxWithHelp(QWidget* window, const char* text, const char* caption,
                                uint16_t style, uint16_t helpId);

// The window at the top of the window's chain of parents.
QWidget* GetTopmostWindowObject(QWidget* window);

}  // namespace cvn
