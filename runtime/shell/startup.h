// The program's start and end: the start-up routines that run before the
// application object exists and their exit routines, the one-instance rule
// (a lock on a per-user file named after the program file), the report of
// failures of the window layer, the last line of defence of the message
// loop, and the message-box answers that a test harness may hand a separate
// program through a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zem::ui {
class Application;
}

namespace cvn {

// The texts of the start and of the window layer's failures.
inline constexpr int kTableAccessFailed = 50037;
inline constexpr int kOnlyOneInstance = 50044;
inline constexpr int kResourcesLow = 50045;
inline constexpr int kExceptionCaption = 54006;
inline constexpr const char* kUnhandledErrorCaption = "Unbehandelter Fehler in Zemdra";

// The exit code when another instance runs.
inline constexpr int kAnotherInstance = -106;

// In this order, before the application object exists: the decimal
// separator, the global modem, the automation server, the display names of
// menu items and keys, the engine's output procedures, the clipboard format
// of form elements, the form-element factory, the clipboard formats of
// project objects and tables.
void RunStartupRoutines();
// Deletes the global modem, the automation server and the form-element
// factory.
void RunExitRoutines();
// The numbers of the clipboard formats "WZEMObject" and "WZEMTable" (0 before
// the start-up).
uint32_t ProjectObjectClipboardFormat();
uint32_t TableClipboardFormat();

// The lock name of a program file: its name without directory and
// extension, upper-cased, then "(CVN)" ("/opt/x/cvnrun" and "C:\X\cvnrun.exe"
// give "CVNRUN(CVN)").
std::string InstanceLockName(const std::string& programFile);
// The lock file's directory: $XDG_RUNTIME_DIR, else a directory of the user's
// own below the temporary folder (made when missing; empty when it is not
// the user's or not a directory).
std::string InstanceLockDirectory();
// Takes the lock of the program file for the process's life. False when
// another process holds it; true also when no lock file can be made (the
// run goes on without the rule).
bool AcquireInstanceLock(const std::string& programFile);

// What the start does when it ends the process; tests replace it.
extern std::function<void(int)> ExitProcess;

// The report of a failure of the window layer (a window or resource that
// cannot be created): -107 the table-access text, -106 the one-instance
// text, any other code the resources text with the code. Yes goes on; No
// ends the process with the code.
void ReportPlatformError(int code);

// The message loop's last line of defence: a data-source exception that
// reaches the event dispatch shows its text in the box "Unbehandelter Fehler
// in Zemdra" (OK, Cancel) and ends the loop with the pressed button as its
// result. Other exceptions are left to the window layer.
void InstallDataSourceGuard(zem::ui::Application& app);

// With the environment variable CVN_TEST_MESSAGE_BOXES naming a file, and
// only in a test build: every message box is answered from the file's
// numbers (one a line, in turn; OK once they are used up) and written to
// the file's name with ".log" appended ("caption|text" a line, UTF-8).
void InstallTestMessageBoxResponder();

// With the environment variable CVN_TEST_UI_LOG naming a file, and only in
// a test build: what a harness driving the program with input events needs
// to find its targets is appended to the file (UTF-8, tab-separated, screen
// coordinates): for every popup menu shown "popup", its title, then an
// "item" line per entry (enabled 0/1, sub-menu 0/1, x, y, width, height,
// text without "&" and key, checked 0/1), then "end"; for every window, dialog or
// message box shown "show", its class, title, x, y, width, height, and for
// a top-level one a "control" line per visible button, line edit and combo
// box (class, enabled 0/1, x, y, width, height, text) and "end"; and with
// every popup the MDI windows ("mdi", active 0/1, title, x, y, width,
// height), after the active one the input fields of its form's page and
// its buttons ("field", "edit", "picture" or "button", 1 or enabled 0/1, x,
// y, width, height, the field's column or the button's caption); "status" with the
// text of the status bar's message area whenever it shows another one;
// "command" and the id of each posted command once it was carried out; and
// "sync" with 5 to 14 for a press of the keys XF86Launch5 to XF86LaunchE,
// which the log takes from the program (written once what the events before
// them posted has run: a harness sends one after its input events to learn
// that the program has taken them); "input" for each press of a mouse button
// or turn of the wheel a window of the program took; "clicked" and the
// caption once a form button's click has run its command; "gone" and the
// title of an MDI window once it is deleted. With CVN_TEST_DROP_KEYS naming
// a file that holds a number, that many key presses are dropped as by a
// window a modal dialog blocks (the harness's own test of its waits).
void InstallTestUiLog();

}  // namespace cvn
