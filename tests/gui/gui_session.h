// The real program on a virtual screen, driven with input events: a virtual
// X server (Xvfb) of its own with a small window manager (openbox), the
// build's cvnrun on the generated sample (its standard error kept in a
// file), and xdotool for keys, mouse moves, clicks and the wheel. The
// sanitizer build's program reports its memory faults itself; with
// ZEM_GUI_MEMCHECK set (the release build's tests) the program runs under
// valgrind's memcheck, every wait given more time. The
// program's test hook writes a log of the popups, windows and dialogs it
// shows with their places on the screen (CVN_TEST_UI_LOG); the driver finds
// menu entries there and clicks them.
//
// The driver waits for what it looks for, never a fixed time: keys go out
// only once the program takes keys, and every action's input events are
// between two keys the program's log answers ("sync"), so that an action
// returns once the program has taken its events and shown that it took them
// (see Synced); an action whose events were dropped is sent again whole. A
// menu whose key was not taken is opened again, and a look through a menu
// that did not open is no answer (Look, WaitForWindowsTitled).
//
// GuiSession is the fixture of every gui test: a virtual screen per test,
// programs started on it one after another (Started), their clean end
// (EndCleanly, ExpectEnd), and the sample's tables read back through the
// engine afterwards (RecordCount, FieldOf, Records, FirstMemo).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/cvnrun_process.h"
#include "zemcore.h"

namespace zem::gui {

using Clock = std::chrono::steady_clock;

inline void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Whether the program runs under valgrind's memcheck.
inline bool UnderMemcheck() {
  return std::getenv("ZEM_GUI_MEMCHECK") != nullptr;
}

// A wait's time-out for the program as it runs: memcheck makes it many times
// slower.
inline int Patience(int ms) {
  return UnderMemcheck() ? ms * 8 : ms;
}

// Whether the condition came true within the time-out (asked again and
// again; the time grows under memcheck).
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  auto deadline = Clock::now() + std::chrono::milliseconds(Patience(timeoutMs));
  for (;;) {
    if (condition()) return true;
    if (Clock::now() > deadline) return false;
    Sleep(50);
  }
}

// Whether the program is found in PATH.
inline bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A rectangle on the screen.
struct Place {
  int x = 0, y = 0, width = 0, height = 0;
  int CentreX() const { return x + width / 2; }
  int CentreY() const { return y + height / 2; }
};

// One entry of a shown popup.
struct MenuEntry {
  bool enabled = false;
  bool submenu = false;
  Place place;
  std::string text;
};

// An MDI window as listed with a popup.
struct MdiWindow {
  bool active = false;
  std::string title;
  Place place;
};

// An input field ("edit", text: its column) or button ("button", text: its
// caption) of the active MDI window's form.
struct Field {
  std::string kind;
  bool enabled = false;
  Place place;
  std::string text;
};

// A shown popup: its title, entries, the MDI windows at that moment and the
// active one's input lines.
struct Popup {
  std::string title;
  std::vector<MenuEntry> entries;
  std::vector<MdiWindow> windows;
  std::vector<Field> fields;

  const MenuEntry* Find(const std::string& text) const {
    for (const MenuEntry& e : entries)
      if (e.text == text) return &e;
    for (const MenuEntry& e : entries)
      if (e.text.rfind(text, 0) == 0) return &e;
    for (const MenuEntry& e : entries)
      if (e.text.find(text) != std::string::npos) return &e;
    return nullptr;
  }
  const MdiWindow* Active() const {
    for (const MdiWindow& w : windows)
      if (w.active) return &w;
    return nullptr;
  }
};

// A control of a shown dialog.
struct Control {
  std::string kind;
  bool enabled = false;
  Place place;
  std::string text;
};

// A window or dialog the program showed (with its buttons, line edits and
// combo boxes when it is a top-level one).
struct Shown {
  std::string kind, title;
  Place place;
  std::vector<Control> controls;

  // The control of that kind (class name) whose text starts with text; the
  // index-th of that kind when text is empty.
  const Control* Find(const std::string& kind, const std::string& text, size_t index = 0) const {
    for (const Control& c : controls) {
      if (c.kind != kind) continue;
      if (text.empty() ? index-- == 0 : c.text.rfind(text, 0) == 0) return &c;
    }
    return nullptr;
  }
};

// The pixels of the screen (0xRRGGBB a pixel, row by row) as xwd takes
// them; no pixels when it could not.
struct ScreenImage {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;

  // How many pixels of the place have the colour (each channel within the
  // tolerance).
  size_t Count(const Place& place, uint32_t rgb, int tolerance) const {
    size_t n = 0;
    for (int y = std::max(place.y, 0); y < std::min(place.y + place.height, height); ++y)
      for (int x = std::max(place.x, 0); x < std::min(place.x + place.width, width); ++x) {
        const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
        bool near = true;
        for (int shift : {16, 8, 0})
          near =
              near && std::abs(int((p >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) <= tolerance;
        if (near) ++n;
      }
    return n;
  }

  // Reads xwd's dump of 24 or 32 bits a pixel.
  static ScreenImage FromXwd(const std::string& dump) {
    ScreenImage image;
    auto card = [&](size_t i) -> uint32_t {
      if (dump.size() < (i + 1) * 4) return 0;
      const auto* b = reinterpret_cast<const unsigned char*>(dump.data()) + i * 4;
      return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    };
    const uint32_t headerSize = card(0), width = card(4), height = card(5), order = card(7),
                   bits = card(11), line = card(12), ncolors = card(19);
    const uint32_t masks[3] = {card(14), card(15), card(16)};
    const size_t start = size_t(headerSize) + size_t(ncolors) * 12;
    if ((bits != 32 && bits != 24) || width == 0 || start + size_t(line) * height > dump.size())
      return image;
    image.width = int(width);
    image.height = int(height);
    image.pixels.resize(size_t(width) * height);
    const auto* data = reinterpret_cast<const unsigned char*>(dump.data()) + start;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const unsigned char* b = data + size_t(y) * line + size_t(x) * (bits / 8);
        uint32_t v = 0;
        for (uint32_t k = 0; k < bits / 8; ++k)
          v |= order == 0 ? uint32_t(b[k]) << (8 * k) : uint32_t(b[k]) << (8 * (bits / 8 - 1 - k));
        uint32_t rgb = 0;
        for (int c = 0; c < 3; ++c) {
          uint32_t mask = masks[c], value = v & mask;
          while (mask && !(mask & 1)) {
            mask >>= 1;
            value >>= 1;
          }
          rgb = rgb << 8 | (value & 0xFF);
        }
        image.pixels[size_t(y) * width + x] = rgb;
      }
    return image;
  }
};

// A virtual X server of its own (a free display number chosen by the
// server) with the window manager on it.
class XSession {
 public:
  XSession() = default;
  ~XSession() { Stop(); }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // Whether the tools this needs are installed.
  static bool Available() {
    return HaveProgram("Xvfb") && HaveProgram("xdotool") && HaveProgram("openbox");
  }

  bool Start(std::string& error) {
    int fds[2];
    if (pipe(fds) != 0) return Fail(error, "pipe");
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb",        "-displayfd", fd,    "-screen", "0",
                                     "1024x768x24", "-nolisten",  "tcp", "-noreset"};
    server_ = SpawnWith(args, {}, "/dev/null");
    close(fds[1]);
    if (server_ < 0) {
      close(fds[0]);
      return Fail(error, "Xvfb could not be started");
    }
    std::string number;
    char c;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return Fail(error, "Xvfb named no display");
    display_ = ":" + number;
    manager_ = SpawnWith({"openbox", "--sm-disable"}, {{"DISPLAY", display_}}, "/dev/null");
    if (manager_ < 0) return Fail(error, "the window manager could not be started");
    // The manager has taken the screen once it names its window on the
    // root window.
    if (!HaveProgram("xprop")) {
      Sleep(500);
      return true;
    }
    deadline = Clock::now() + std::chrono::seconds(20);
    while (Tool("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") ==
           std::string::npos) {
      if (Clock::now() > deadline) return Fail(error, "the window manager did not take the screen");
      Sleep(50);
    }
    return true;
  }

  void Stop() {
    for (pid_t* pid : {&manager_, &server_}) {
      if (*pid <= 0) continue;
      kill(*pid, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(*pid, &status, WNOHANG) == 0; ++i) Sleep(20);
      if (waitpid(*pid, &status, WNOHANG) == 0) {
        kill(*pid, SIGKILL);
        waitpid(*pid, &status, 0);
      }
      *pid = -1;
    }
  }

  const std::string& Display() const { return display_; }

  // The screen as it is now.
  ScreenImage Shot() const { return ScreenImage::FromXwd(Tool("xwd -root -silent 2>/dev/null")); }

  // Runs a shell command line on this display; its standard output.
  std::string Tool(const std::string& command) const {
    std::string line = "DISPLAY=" + display_ + " " + command;
    std::string out;
    if (FILE* p = popen(line.c_str(), "r")) {
      char buffer[512];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
      pclose(p);
    }
    return out;
  }

  // Starts a program with further environment variables, its standard
  // output and error going to a file.
  static pid_t SpawnWith(const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env,
                         const std::string& output) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const auto& [key, value] : env)
        if (entry.rfind(key + "=", 0) == 0) replaced = true;
      if (!replaced) entries.push_back(entry);
    }
    for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
    std::vector<char*> envp, argv;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

 private:
  static bool Fail(std::string& error, const std::string& why) {
    error = why;
    return false;
  }

  pid_t server_ = -1, manager_ = -1;
  std::string display_;
};

// The program on the session's display, with the driver's actions.
class GuiProgram {
 public:
  GuiProgram(XSession& x, std::string program, std::string examples)
      : x_(x), process_(std::move(program), std::move(examples)) {}

  testing::CvnrunProcess& Process() { return process_; }
  std::string UiLogFile() const { return process_.WorkDir() + "/../ui.log"; }
  std::string ErrorFile() const { return process_.WorkDir() + "/../stderr.txt"; }
  // What the program wrote to its standard error.
  std::string Errors() const { return ReadFile(ErrorFile()); }

  // Whether its standard error shows a sanitizer's or memcheck's report of
  // a memory error (memcheck's summary counts the errors it did not
  // suppress).
  bool SanitizerReported() const {
    std::string e = Errors();
    if (e.find("ERROR: AddressSanitizer") != std::string::npos ||
        e.find("ERROR: LeakSanitizer") != std::string::npos ||
        e.find("runtime error:") != std::string::npos)
      return true;
    for (size_t at = e.find("ERROR SUMMARY: "); at != std::string::npos;
         at = e.find("ERROR SUMMARY: ", at + 1))
      if (std::atoi(e.c_str() + at + 15) != 0) return true;
    return false;
  }

  // The sample written and bound (its files may be changed before Launch).
  bool Prepare() { return process_.Prepare(); }

  // Starts the program on the display (boxes shown when showBoxes, else
  // answered OK) and waits until the customers' form is on the screen and
  // the main frame has the focus.
  bool Launch(bool showBoxes = false, const std::string& topic = "Kunden.Kundenkarte") {
    process_.SetEnvironment("QT_QPA_PLATFORM", "xcb");
    process_.SetEnvironment("DISPLAY", x_.Display());
    process_.SetEnvironment("CVN_TEST_UI_LOG", UiLogFile());
#ifdef ZEM_GUI_LSAN_SUPPRESSIONS
    process_.SetEnvironment(
        "LSAN_OPTIONS",
        std::string("suppressions=") + ZEM_GUI_LSAN_SUPPRESSIONS + ":print_suppressions=0");
#endif
    if (showBoxes) process_.SetEnvironment("CVN_TEST_MESSAGE_BOXES", "");
    process_.SetErrorFile(ErrorFile());
#ifdef ZEM_GUI_VALGRIND_SUPPRESSIONS
    // Leaks are the sanitizer build's to find; memcheck looks for reads and
    // writes of freed or undefined memory. Its exit status 99 says it found
    // one, a signal that the program crashed.
    if (UnderMemcheck())
      process_.SetLauncher({"valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=no",
                            "--num-callers=40",
                            std::string("--suppressions=") + ZEM_GUI_VALGRIND_SUPPRESSIONS});
#endif
    if (!process_.Launch({}, Patience(60000))) return false;
    if (!topic.empty() && !process_.WaitForTopic(topic, Patience(60000))) return false;
    return WaitForFrame();
  }

  bool Start(bool showBoxes = false) {
    return Prepare() && Launch(showBoxes);
  }

  // The X window of the main frame (the one titled with the project's
  // name), made the active one; waits until the program takes keys.
  bool WaitForFrame(int timeoutMs = 30000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience(timeoutMs));
    while (Clock::now() < deadline && process_.Running()) {
      std::string id = x_.Tool("xdotool search --onlyvisible --pid " +
                               std::to_string(process_.Pid()) + " --name Beispiel 2>/dev/null");
      if (!id.empty()) {
        frame_ = id.substr(0, id.find('\n'));
        Activate(frame_);
        return TakesKeys(timeoutMs);
      }
      Sleep(100);
    }
    return false;
  }

  const std::string& FrameWindow() const {
    return frame_;
  }

  // The X window that has the focus.
  std::string ActiveWindow() const {
    std::string id = x_.Tool("xdotool getactivewindow 2>/dev/null");
    return id.substr(0, id.find('\n'));
  }
  std::string ActiveWindowName() const {
    std::string name = x_.Tool("xdotool getactivewindow getwindowname 2>/dev/null");
    return name.substr(0, name.find('\n'));
  }

  // The X window that has the keyboard (the input focus).
  std::string FocusWindow() const {
    std::string id = x_.Tool("xdotool getwindowfocus 2>/dev/null");
    return id.substr(0, id.find('\n'));
  }
  // Whether the keyboard is with one of the program's windows.
  bool HasKeyboard() const {
    std::string pid = x_.Tool("xdotool getwindowfocus getwindowpid 2>/dev/null");
    return process_.Pid() > 0 && std::atoi(pid.c_str()) == process_.Pid();
  }

  // Runs an xdotool command line ("" for none) between two sync keys, and
  // waits until the program's log answers the second: the program has then
  // taken the command's events and run what they posted. The proof that the
  // events were taken: for keys the answer to the first sync key (they went
  // where it went: a window that drops keys, one a modal dialog blocks,
  // drops them all), for a click or the wheel an "input" line. While the
  // answer does not come, a program without the keyboard gets it (its frame
  // is activated, which hands it on to a modal dialog of its own), one whose
  // window has the keyboard but is blocked by a dialog that has not got it
  // yet gets its last window activated, and a further sync key is pressed:
  // its answer without the first one's shows that the command's keys were
  // dropped, and the command is sent again whole (at most twice more). A
  // click is never sent again. False when the time is up, the program ended
  // or the events never got through.
  bool Synced(const std::string& command, int timeoutMs = 10000) {
    const bool mouse = command.find(" click ") != std::string::npos;
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience(timeoutMs));
    for (int sent = 0; sent < 3; ++sent) {
      const std::string first = NextSyncKey(), last = NextSyncKey();
      const size_t mark = LogMark();
      if (command.empty())
        x_.Tool("xdotool key " + last);
      else if (command.rfind("xdotool type ", 0) == 0) {  // type takes every further word
        x_.Tool(command);
        x_.Tool("xdotool key " + last);
      } else
        x_.Tool("xdotool key " + first + command.substr(7) + " key " + last);
      // Nothing to prove without a command, for a mouse move alone and for
      // typed text (a sync key just before it can change the keyboard
      // mapping under its first characters).
      bool taken = command.empty() || (!mouse && command.find(" key ") == std::string::npos);
      std::string probe;
      auto again = Clock::now() + std::chrono::milliseconds(Patience(1000));
      bool dropped = false;
      for (int silent = 0; !dropped;) {
        const std::string log = "\n" + LogSince(mark);
        if (!taken)
          taken = mouse ? log.find("\ninput\n") != std::string::npos : Answered(log, first);
        const bool answered = Answered(log, last) || (!probe.empty() && Answered(log, probe));
        if (answered && taken) return true;
        // An answer after the first key's place without the proof: the
        // command's events are lost.
        if (answered && !mouse) dropped = true;
        // Every event before the answer has been handled: a click without
        // its "input" line reached no window of the program. It is not sent
        // again (one taken but unlogged would be clicked twice): the wait
        // fails.
        if (answered && mouse) return log.find("\ninput\n") != std::string::npos;
        if (dropped) break;
        if (!Running() || Clock::now() > deadline) return false;
        if (Clock::now() > again) {
          if (!HasKeyboard()) {
            Activate(frame_);
          } else if (++silent >= 2) {
            std::vector<std::string> others = OtherWindows();
            if (!others.empty() && FocusWindow() != others.back()) Activate(others.back());
          }
          probe = NextSyncKey(first, last);
          x_.Tool("xdotool key " + probe);
          again = Clock::now() + std::chrono::milliseconds(Patience(1000));
        }
        Sleep(20);
      }
    }
    return false;
  }

  // Waits until the program takes keys (a sync key answered).
  bool TakesKeys(int timeoutMs = 20000) {
    return Synced("", timeoutMs);
  }

  // Input events, each sent once the program takes keys (keys, text) and
  // waited for until the program has taken them; false when it did not in
  // time (or ended).
  bool Key(const std::string& keys) {
    TakesKeys();
    return Synced("xdotool key --delay 40 " + keys);
  }
  bool Type(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    TakesKeys();
    return Synced("xdotool type --delay 30 " + quoted + "'");
  }
  bool Click(int x, int y, int button = 1) {
    return Synced("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                  " click " + std::to_string(button));
  }
  bool MoveTo(int x, int y) {
    return Synced("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
  }
  // Wheel steps at a point (down when steps > 0).
  bool Wheel(int x, int y, int steps) {
    MoveTo(x, y);
    return Synced("xdotool click --repeat " + std::to_string(std::abs(steps)) + " --delay 60 " +
                  (steps > 0 ? "5" : "4"));
  }

  // The next of the sync keys XF86Launch5 to XF86Launch9 but the ones
  // named (they take turns, so that a late answer is not taken for the next
  // one's). They are in the virtual screen's key map: a key that is not gets
  // a spare key code for the moment of its press, and a key press read with
  // the map of the moment before or after is another key.
  std::string NextSyncKey(const std::string& not1 = "", const std::string& not2 = "") {
    for (;;) {
      const unsigned n = 5 + syncs_++ % 5;
      std::string key = "XF86Launch" + std::string(1, "0123456789ABCDEF"[n]);
      if (key != not1 && key != not2) return key;
    }
  }
  // Whether the log (a text that begins with a line end) answers the key.
  static bool Answered(const std::string& log, const std::string& key) {
    const int n = std::stoi(key.substr(10), nullptr, 16);
    return log.find("\nsync\t" + std::to_string(n) + "\n") != std::string::npos;
  }

  // The log's length now: what comes after it is new.
  size_t LogMark() const {
    std::error_code error;
    auto size = std::filesystem::file_size(UiLogFile(), error);
    return error ? 0 : size_t(size);
  }
  // What the log holds after the mark.
  std::string LogSince(size_t mark) const {
    std::ifstream in(UiLogFile(), std::ios::binary);
    if (!in || !in.seekg(std::streamoff(mark))) return "";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Whether the program carried out the posted command (a menu command sent
  // past the menu) after the mark (waits for it).
  bool WaitForCommand(size_t mark, int id, int timeoutMs = 10000) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience(timeoutMs));
    do {
      if (("\n" + LogSince(mark)).find("\ncommand\t" + std::to_string(id) + "\n") !=
          std::string::npos)
        return true;
      Sleep(50);
    } while (Clock::now() < deadline);
    return false;
  }

  // The first popup shown after the mark (waits for it); nullopt when none
  // came in time.
  std::optional<Popup> WaitForPopup(size_t mark, int timeoutMs = 5000) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience(timeoutMs));
    do {
      std::string log = ReadFile(UiLogFile());
      if (log.size() > mark) {
        std::istringstream in(log.substr(mark));
        std::optional<Popup> popup;
        for (std::string line; std::getline(in, line);) {
          std::vector<std::string> f = Split(line);
          if (f[0] == "popup") {
            popup = Popup{f.size() > 1 ? f[1] : "", {}, {}, {}};
          } else if (popup && f[0] == "item" && f.size() >= 8) {
            popup->entries.push_back({f[1] == "1", f[2] == "1", ToPlace(f, 3), f[7]});
          } else if (popup && f[0] == "mdi" && f.size() >= 7) {
            popup->windows.push_back({f[1] == "1", f[2], ToPlace(f, 3)});
          } else if (popup && f[0] == "field" && f.size() >= 7) {
            popup->fields.push_back({f[1], f[2] == "1", ToPlace(f, 3), f.size() > 7 ? f[7] : ""});
          } else if (popup && f[0] == "end") {
            return popup;
          }
        }
      }
      Sleep(50);
    } while (Clock::now() < deadline);
    return std::nullopt;
  }

  // Windows and dialogs shown after the mark.
  std::vector<Shown> ShownSince(size_t mark) const {
    std::vector<Shown> shown;
    std::string log = ReadFile(UiLogFile());
    if (log.size() <= mark) return shown;
    std::istringstream in(log.substr(mark));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f = Split(line);
      if (f[0] == "show" && f.size() >= 7) shown.push_back({f[1], f[2], ToPlace(f, 3), {}});
      if (f[0] == "control" && f.size() >= 7 && !shown.empty())
        shown.back().controls.push_back(
            {f[1], f[2] == "1", ToPlace(f, 3), f.size() > 7 ? f[7] : ""});
    }
    return shown;
  }

  // The texts the status bar's message area showed after the mark.
  std::vector<std::string> StatusSince(size_t mark) const {
    std::vector<std::string> texts;
    std::string log = ReadFile(UiLogFile());
    if (log.size() <= mark) return texts;
    std::istringstream in(log.substr(mark));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f = Split(line);
      if (f[0] == "status") texts.push_back(f.size() > 1 ? f[1] : "");
    }
    return texts;
  }

  // Whether the status bar showed a text containing part after the mark
  // (waits for it).
  bool WaitForStatus(size_t mark, const std::string& part, int timeoutMs = 5000) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience(timeoutMs));
    do {
      for (const std::string& text : StatusSince(mark))
        if (text.find(part) != std::string::npos) return true;
      Sleep(50);
    } while (Clock::now() < deadline);
    return false;
  }

  // Whether pane n (from 1) of the status bar showed exactly the text after
  // the mark (waits for it).
  bool WaitForPane(size_t mark, int pane, const std::string& text, int timeoutMs = 5000) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience(timeoutMs));
    do {
      std::string log = ReadFile(UiLogFile());
      std::istringstream in(log.size() > mark ? log.substr(mark) : std::string());
      for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f = Split(line);
        if (f.size() >= 3 && f[0] == "pane" && f[1] == std::to_string(pane) && f[2] == text)
          return true;
      }
      Sleep(50);
    } while (Clock::now() < deadline);
    return false;
  }

  // The first window shown after the mark whose title contains the text
  // (waits for it, and for its controls).
  std::optional<Shown> WaitForWindow(size_t mark, const std::string& title, int timeoutMs = 8000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience(timeoutMs));
    do {
      std::string log = ReadFile(UiLogFile());
      for (const Shown& w : ShownSince(mark))
        if (w.title.find(title) != std::string::npos &&
            log.find("\nend\n", log.find(w.title, mark)) != std::string::npos)
          return w;
      Sleep(50);
    } while (Clock::now() < deadline);
    return std::nullopt;
  }

  void Click(const Control& control) {
    Click(control.place.CentreX(), control.place.CentreY());
  }

  // Opens a menu of the bar with its key (e.g. "alt+t"); the popup shown.
  // A key the program took shows its popup before the sync key's answer; one
  // it did not take (the frame had not got the keyboard yet) is sent again,
  // the frame made the active window first when nothing else of the
  // program is open.
  std::optional<Popup> OpenMenu(const std::string& keys) {
    for (int attempt = 0; attempt < 3 && Running(); ++attempt) {
      if (attempt > 0 && FocusWindow() != frame_ && OtherWindows().empty()) Activate(frame_);
      size_t mark = LogMark();
      bool taken = Key(keys);
      if (std::optional<Popup> popup = WaitForPopup(mark, taken ? 2000 : 1000)) return popup;
    }
    return std::nullopt;
  }

  // Closes a menu opened with its key and the sub-menus opened in it
  // (depth). Escape closes a popup at a time; the last one leaves the menu
  // bar selected, with the keys (an arrow opens a menu again): one more
  // Escape gives them back to the window that had them.
  void CloseMenu(int depth = 1) {
    std::string keys = "Escape";
    for (int i = 0; i < depth; ++i) keys += " Escape";
    Key(keys);
  }

  // Opens the bar's menu and chooses the entry (through the sub-menus of
  // path's leading names) with the mouse. Answers "" when it was chosen,
  // else why not ("disabled", "missing: ...", "no popup").
  std::string Command(const std::string& menuKeys, const std::vector<std::string>& path) {
    std::optional<Popup> popup = OpenMenu(menuKeys);
    if (!popup) return "no popup";
    for (size_t i = 0; i < path.size(); ++i) {
      const MenuEntry* entry = popup->Find(path[i]);
      if (!entry) {
        CloseMenu(int(i) + 1);
        return "missing: " + path[i];
      }
      if (!entry->enabled) {
        CloseMenu(int(i) + 1);
        return "disabled";
      }
      size_t mark = LogMark();
      Click(entry->place.CentreX(), entry->place.CentreY());
      if (i + 1 < path.size()) {
        popup = WaitForPopup(mark);
        if (!popup) return "no popup";
      }
    }
    return "";
  }

  // A popup of a menu opened with its keys and closed again; nullopt when
  // the menu did not open: no look was taken, which tells nothing.
  std::optional<Popup> Look(const std::string& menuKeys) {
    std::optional<Popup> popup = OpenMenu(menuKeys);
    if (popup) CloseMenu();
    return popup;
  }
  // The same, where a look is needed: a menu that did not open fails the
  // test.
  std::optional<Popup> NeededLook(const std::string& menuKeys) {
    std::optional<Popup> popup = Look(menuKeys);
    if (!popup) ADD_FAILURE() << "the menu of " << menuKeys << " did not open: no look taken";
    return popup;
  }

  // The MDI windows as the next popup lists them (a menu opened with its
  // keys and closed again; a menu that did not open fails the test).
  std::vector<MdiWindow> Windows(const std::string& menuKeys = "alt+f") {
    std::optional<Popup> popup = NeededLook(menuKeys);
    return popup ? popup->windows : std::vector<MdiWindow>();
  }

  // Makes the MDI window whose title contains the text the active one,
  // through the window list of the "Fenster" menu; "" when it is.
  std::string ActivateWindow(const std::string& title) {
    std::optional<Popup> popup = OpenMenu("alt+f");
    if (!popup) return "no popup";
    if (const MdiWindow* active = popup->Active();
        active && active->title.find(title) != std::string::npos) {
      CloseMenu();
      return "";
    }
    CloseMenu();
    return Command("alt+f", {title});
  }

  // The active MDI window's form fields and buttons (read through a menu opened with
  // its keys and closed again).
  std::vector<Field> Fields(const std::string& menuKeys = "alt+f") {
    std::optional<Popup> popup = NeededLook(menuKeys);
    return popup ? popup->fields : std::vector<Field>();
  }

  // Whether an entry of the bar's menu is enabled (the menu is closed again).
  std::optional<bool> Enabled(const std::string& menuKeys, const std::string& text) {
    std::optional<Popup> popup = Look(menuKeys);
    if (!popup) return std::nullopt;
    const MenuEntry* entry = popup->Find(text);
    if (!entry) return std::nullopt;
    return entry->enabled;
  }

  // Closes whatever dialog or box has the focus (Escape, at most a few
  // times) until the main frame has it again.
  // A dialog that comes late (the sanitizer build is slow) is waited for:
  // the frame must keep the focus for a moment.
  // A dialog that did not get the focus is given it first.
  bool BackToFrame(int tries = 6) {
    for (int i = 0; i < tries; ++i) {
      std::vector<std::string> others = OtherWindows();
      if (others.empty()) {
        // Once more through the program's event loop: a dialog on its way
        // shows up meanwhile.
        if (ActiveWindow() != frame_) Activate(frame_);
        if (TakesKeys() && OtherWindows().empty() && ActiveWindow() == frame_) return true;
        continue;
      }
      if (FocusWindow() != others.back()) Activate(others.back());
      Key("Escape");
      WaitForGone(others.back(), 2000);
    }
    return OtherWindows().empty() && ActiveWindow() == frame_;
  }

  // Waits until the program's X window is no longer shown.
  bool WaitForGone(const std::string& window, int timeoutMs = 5000) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience(timeoutMs));
    do {
      std::vector<std::string> others = OtherWindows();
      if (window != frame_ && std::find(others.begin(), others.end(), window) == others.end())
        return true;
      Sleep(50);
    } while (Clock::now() < deadline);
    return false;
  }

  // The program's shown top-level windows besides the main frame.
  std::vector<std::string> OtherWindows() const {
    std::istringstream ids(x_.Tool("xdotool search --onlyvisible --pid " +
                                   std::to_string(process_.Pid()) + " 2>/dev/null"));
    std::vector<std::string> others;
    for (std::string id; std::getline(ids, id);)
      if (!id.empty() && id != frame_) others.push_back(id);
    return others;
  }

  // The title of the active MDI window ("" when none is).
  std::string ActiveTitle(const std::string& menuKeys = "alt+h") {
    std::optional<Popup> popup = NeededLook(menuKeys);
    const MdiWindow* active = popup ? popup->Active() : nullptr;
    return active ? active->title : "";
  }

  // The active MDI window (nullopt when none is).
  std::optional<MdiWindow> ActiveMdiWindow(const std::string& menuKeys = "alt+h") {
    for (const MdiWindow& w : Windows(menuKeys))
      if (w.active) return w;
    return std::nullopt;
  }

  // The MDI windows whose title contains the text.
  std::vector<MdiWindow> WindowsTitled(const std::string& part,
                                       const std::string& menuKeys = "alt+h") {
    std::vector<MdiWindow> found;
    for (const MdiWindow& w : Windows(menuKeys))
      if (w.title.find(part) != std::string::npos) found.push_back(w);
    return found;
  }

  // How many MDI windows' titles contain the text once there are count of
  // them, or when the time is up (the number of the last look then;
  // kNoLook when no look could be taken: a menu that did not open is asked
  // again, never taken for an answer).
  static constexpr size_t kNoLook = size_t(-1);
  size_t WaitForWindowsTitled(const std::string& part, size_t count, int timeoutMs = 10000,
                              const std::string& menuKeys = "alt+h") {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience(timeoutMs));
    size_t seen = kNoLook;
    for (;;) {
      if (std::optional<Popup> popup = Look(menuKeys)) {
        seen = 0;
        for (const MdiWindow& w : popup->windows)
          if (w.title.find(part) != std::string::npos) ++seen;
      }
      if (seen == count || Clock::now() > deadline || !Running()) return seen;
      Sleep(300);
    }
  }

  // The active window's field of that kind ("edit": an input field of that
  // column, "cell": a grid cell of the current row, "button": a button of
  // that caption).
  std::optional<Field> FieldOfKind(const std::string& kind, const std::string& text,
                                   const std::string& menuKeys = "alt+f") {
    for (const Field& f : Fields(menuKeys))
      if (f.kind == kind && f.text == text) return f;
    return std::nullopt;
  }
  std::optional<Place> FieldPlace(const std::string& column, const std::string& kind = "edit") {
    std::optional<Field> field = FieldOfKind(kind, column);
    return field ? std::optional<Place>(field->place) : std::nullopt;
  }

  // Clicks the button of that caption on the active window's form; false
  // when it has none.
  bool PressButton(const std::string& caption) {
    std::optional<Field> button = FieldOfKind("button", caption);
    if (!button) return false;
    Click(button->place.CentreX(), button->place.CentreY());
    return true;
  }
  // The same, on the form of the MDI window whose title contains window
  // (made the active one first).
  bool PressButton(const std::string& window, const std::string& caption) {
    EXPECT_EQ(ActivateWindow(window), "");
    return PressButton(caption);
  }

  // Whether an MDI window whose title begins with the text was shown after
  // the mark (waits for it).
  bool WaitForChild(size_t mark, const std::string& title, int timeoutMs = 8000) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience(timeoutMs));
    do {
      for (const Shown& w : ShownSince(mark))
        if (w.kind == "QMdiSubWindow" && w.title.rfind(title, 0) == 0) return true;
      Sleep(50);
    } while (Clock::now() < deadline);
    return false;
  }

  // The first message box shown after the mark (waits for it).
  std::optional<Shown> WaitForBox(size_t mark, int timeoutMs = 10000) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience(timeoutMs));
    do {
      for (const Shown& w : ShownSince(mark))
        if (w.kind == "QMessageBox" && !w.controls.empty()) return w;
      Sleep(100);
    } while (Clock::now() < deadline);
    return std::nullopt;
  }

  // Whether the status bar showed a text containing part after the mark
  // (without waiting).
  bool ShowedStatus(size_t mark, const std::string& part) const {
    for (const std::string& text : StatusSince(mark))
      if (text.find(part) != std::string::npos) return true;
    return false;
  }

  // A property of an X window as xprop prints it.
  std::string Property(const std::string& window, const std::string& name) const {
    return x_.Tool("xprop -id " + window + " " + name + " 2>&1");
  }

  // The path of a file in the program's table directory.
  std::string Path(const std::string& file) const {
    return process_.WorkDir() + "/" + file;
  }

  // A field of a data window's current record through the program's DDE
  // service (CP1252, without the terminator); nullopt when it does not
  // answer.
  std::optional<std::string> Value(const std::string& topic, const std::string& item) {
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", process_.RuntimeDir());
    zem::dde::Client client;
    if (!client.Connect("CVN", topic, 5000)) return std::nullopt;
    std::optional<std::string> value = client.Request(item);
    while (value && !value->empty() && (value->back() == '\0' || value->back() == ' '))
      value->pop_back();
    return value;
  }

  // Waits for the program to end; its exit code (see CvnrunProcess::Stop).
  int WaitForExit(int timeoutMs = 30000) {
    return process_.WaitForExit(Patience(timeoutMs));
  }
  bool Running() {
    return process_.Running();
  }

 private:
  static std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    if (fields.empty()) fields.push_back("");
    return fields;
  }
  static Place ToPlace(const std::vector<std::string>& f, size_t at) {
    return {std::atoi(f[at].c_str()), std::atoi(f[at + 1].c_str()), std::atoi(f[at + 2].c_str()),
            std::atoi(f[at + 3].c_str())};
  }

  // Asks the window manager to make the window the active one (it then gets
  // the keyboard); no wait.
  void Activate(const std::string& window) const {
    if (!window.empty()) x_.Tool("xdotool windowactivate " + window + " 2>/dev/null");
  }

  XSession& x_;
  testing::CvnrunProcess process_;
  std::string frame_;
  // Sync keys pressed so far (they take turns, so that a late answer is not
  // taken for the next one's).
  unsigned syncs_ = 0;
};

// The number of records of a table of the sample, read through the engine
// (below -1000 when it cannot be opened).
inline int32_t RecordCount(const GuiProgram& program, const std::string& file) {
  int8_t relation = ZemRltnOpen(program.Path(file).c_str(), "", 0, -1);
  if (relation < 0) return -1000 + relation;
  int32_t count = ZemRltnRecordCount(relation);
  ZemRltnClose(relation);
  return count;
}

// A field of a record of a table of the sample, read through the engine
// (CP1252, trailing blanks cut); "<not opened>" when it cannot be read.
inline std::string FieldOf(const GuiProgram& program, const std::string& file, int32_t record,
                           const char* field) {
  int8_t relation = ZemRltnOpen(program.Path(file).c_str(), "", 0, -1);
  if (relation < 0) return "<not opened>";
  int8_t cursor = ZemTableCreate(relation);
  char value[256] = {};
  if (ZemTableSetRecNo(cursor, record) >= 0) ZemTableGetStr(cursor, field, value, 255);
  ZemTableDelete(cursor);
  ZemRltnClose(relation);
  std::string text = value;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The records of a table in record order, the named fields of each joined
// by "|" (CP1252, trailing blanks cut).
inline std::vector<std::string> Records(const GuiProgram& program, const std::string& file,
                                        const std::vector<const char*>& fields) {
  std::vector<std::string> rows;
  int8_t relation = ZemRltnOpen(program.Path(file).c_str(), "", 0, -1);
  if (relation < 0) return rows;
  int8_t cursor = ZemTableCreate(relation);
  for (int32_t r = ZemTableFirst(cursor); r >= 0; r = ZemTableMoveBy(cursor, 1)) {
    std::string row;
    for (const char* field : fields) {
      char value[256] = {};
      ZemTableGetStr(cursor, field, value, 255);
      std::string text = value;
      text.erase(text.find_last_not_of(' ') + 1);
      row += (row.empty() ? "" : "|") + text;
    }
    rows.push_back(row);
  }
  ZemTableDelete(cursor);
  ZemRltnClose(relation);
  return rows;
}

// The memo of a field of a table's first record, read through the engine
// (CP1252; empty when the table cannot be read).
inline std::string FirstMemo(const GuiProgram& program, const std::string& file,
                             const char* field) {
  int8_t relation = ZemRltnOpen(program.Path(file).c_str(), "", 0, -1);
  if (relation < 0) return "";
  int8_t cursor = ZemTableCreate(relation);
  std::string text;
  if (ZemTableFirst(cursor) >= 0 && ZemTableInitGetMemo(cursor, field) >= 0) {
    char block[256];
    for (int16_t n; (n = ZemTableGetMemoBlock(block, sizeof block)) > 0;) text.append(block, n);
    ZemTableDoneGetMemo();
  }
  ZemTableDelete(cursor);
  ZemRltnClose(relation);
  return text;
}

// The fixture of the gui tests: one virtual screen per test (skipped when
// Xvfb or a further tool the test names is missing), programs started on
// it one after another.
class GuiSession : public ::testing::Test {
 protected:
  // tools: programs besides the virtual screen's the tests need.
  explicit GuiSession(std::vector<std::string> tools = {}) : tools_(std::move(tools)) {}

  void SetUp() override {
    if (!HaveProgram("Xvfb")) GTEST_SKIP() << "no virtual X server (Xvfb) installed";
    for (const std::string& tool : tools_)
      if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is missing";
    ASSERT_TRUE(XSession::Available()) << "xdotool and openbox are needed (scripts/setup)";
    std::string error;
    ASSERT_TRUE(x_.Start(error)) << error;
  }

  // A new program on the sample, started and showing its windows (boxes
  // shown when showBoxes, else answered OK); before runs on the sample
  // before the program starts (its tables are the test's then). Null (the
  // test failed) when it did not start.
  std::unique_ptr<GuiProgram> Started(bool showBoxes = false,
                                      const std::function<void(GuiProgram&)>& before = nullptr) {
    auto program = std::make_unique<GuiProgram>(x_, ZEM_CVNRUN_PATH, ZEM_EXAMPLES_DIR);
    bool prepared = program->Prepare();
    EXPECT_TRUE(prepared) << program->Process().Error();
    if (!prepared) return nullptr;
    if (before) before(*program);
    bool started = program->Launch(showBoxes);
    EXPECT_TRUE(started) << program->Process().Error() << "\n" << program->Errors();
    if (!started) return nullptr;
    return program;
  }

  // The program ended with that status and no sanitizer report.
  static void ExpectEnd(GuiProgram& program, int code, const std::string& how, int expected = 0) {
    EXPECT_EQ(code, expected) << how << "\n" << program.Errors();
    EXPECT_FALSE(program.SanitizerReported()) << how << "\n" << program.Errors();
  }

  // "Beenden" of the menu (of the active window's menu bar, opened with
  // its keys), then a clean end.
  static void EndCleanly(GuiProgram& program, const std::string& how = "Beenden",
                         const std::string& menuKeys = "alt+t") {
    EXPECT_EQ(program.Command(menuKeys, {"Beenden"}), "") << how;
    ExpectEnd(program, program.WaitForExit(30000), how);
  }

  XSession x_;

 private:
  std::vector<std::string> tools_;
};

}  // namespace zem::gui
