// The two requests that record views and form controls send to the main
// window: run a macro text for a view (UM_RUN_MACRO) and run an ADL entry
// (UM_RUN_ADL_ENTRY). The main window answers them through this interface;
// a program without one (tests without a main window) runs nothing.
#pragma once

#include <cstdint>

class QWidget;

namespace cvn {

class TAdlEntry;

// Mode bits of UM_RUN_MACRO.
inline constexpr int kMacroLoadProgram = 0x01;  // load the view's program file first
inline constexpr int kMacroFreeText = 0x02;     // the receiver frees the text (delete[])

// The second parameter of UM_RUN_MACRO.
struct TRunMacroRecord {
  QWidget* Sender = nullptr;  // the record view; null: the active one
  char* Text = nullptr;
  // A request of another program (DDE execute): a failure is only answered,
  // nothing is shown, so that no dialog waits on a screen nobody watches.
  bool Quiet = false;
};

class TViewRequestHandler {
 public:
  virtual ~TViewRequestHandler() = default;
  // 0 when the macro ran, else the engine's code. With kMacroFreeText the
  // handler owns the text.
  virtual int32_t EvRunMacro(int mode, TRunMacroRecord& record) = 0;
  // The ADL entry stays with the sender.
  virtual int32_t EvRunAdlEntry(TAdlEntry* entry) { return -1; }
};

// The handler in use: the one installed, else the application's main window
// when it is one; null when there is none.
TViewRequestHandler* GetViewRequestHandler();
// Installs a handler (not owned; null: the main window again).
void SetViewRequestHandler(TViewRequestHandler* handler);

// Sends UM_RUN_MACRO. Without a handler nothing runs, and a text that the
// receiver was to free is freed here; answers 0 then.
int32_t SendRunMacro(int mode, QWidget* sender, char* text, bool quiet = false);
// Sends UM_RUN_ADL_ENTRY; -1 without a handler.
int32_t SendRunAdlEntry(TAdlEntry* entry);

}  // namespace cvn
