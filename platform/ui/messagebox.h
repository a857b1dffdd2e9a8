// The message-box service: one modal box with the system's style bits and
// button ids. Tests install a responder that records the request and answers
// in place of a person.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/buttonids.h"

namespace zem::ui {

// Style bits (the answers are the ids of buttonids.h).
constexpr uint16_t MB_OK = 0x0000;
constexpr uint16_t MB_OKCANCEL = 0x0001;
constexpr uint16_t MB_ABORTRETRYIGNORE = 0x0002;
constexpr uint16_t MB_YESNOCANCEL = 0x0003;
constexpr uint16_t MB_YESNO = 0x0004;
constexpr uint16_t MB_RETRYCANCEL = 0x0005;
constexpr uint16_t MB_ICONHAND = 0x0010;
constexpr uint16_t MB_ICONQUESTION = 0x0020;
constexpr uint16_t MB_ICONEXCLAMATION = 0x0030;
constexpr uint16_t MB_ICONINFORMATION = 0x0040;
constexpr uint16_t MB_DEFBUTTON2 = 0x0100;
constexpr uint16_t MB_DEFBUTTON3 = 0x0200;
constexpr uint16_t MB_TASKMODAL = 0x2000;
constexpr uint16_t MB_HELP = 0x4000;

struct MessageBoxRequest {
  std::string text;     // CP1252
  std::string caption;  // CP1252
  uint16_t style = 0;
  uint16_t helpId = 0;
  // A button of the program's own beside the style's ones (CP1252, "&"
  // before its key letter; none when empty): it answers IDACTION.
  std::string action;

  uint16_t Buttons() const { return style & 0x000F; }
  uint16_t Icon() const { return style & 0x00F0; }
  bool HasHelpButton() const { return (style & MB_HELP) != 0; }
};

using MessageBoxResponder = std::function<int(const MessageBoxRequest&)>;
// With a responder every box goes to it; an empty one restores the real box.
void SetMessageBoxResponder(MessageBoxResponder responder);

// Shows the box application-modal, owned by no window, and answers the pressed
// button's id. The Help button calls onHelp (with the help id) and leaves the
// box open.
int RunMessageBox(const MessageBoxRequest& request,
                  const std::function<void(uint16_t helpId)>& onHelp = {});

}  // namespace zem::ui
