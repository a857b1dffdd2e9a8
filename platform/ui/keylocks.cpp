// The keyboard's lock states for the status bar's mode indicators. Qt does
// not tell them; on X11 the keyboard extension does, through the display
// connection Qt already holds. On other platforms the indicators stay dim.
#include <QtGui/qguiapplication_platform.h>

#include <QGuiApplication>
#include <chrono>

#include "platform/ui/gadgets.h"

#if __has_include(<X11/XKBlib.h>)
#include <X11/XKBlib.h>
#define ZEM_HAVE_XKB 1
#endif

namespace zem::ui {

namespace {

#ifdef ZEM_HAVE_XKB
// The indicator state of the core keyboard, read at most every 100 ms (the
// status bar asks for each indicator whenever the program goes idle).
// -1 when there is no X11 display.
int LockBits() {
  using Clock = std::chrono::steady_clock;
  static Clock::time_point readAt;
  static int bits = -1;
  static bool read = false;
  Clock::time_point now = Clock::now();
  if (read && now - readAt < std::chrono::milliseconds(100)) return bits;
  read = true;
  readAt = now;
  bits = -1;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return bits;
  // Indicators by name: their bit numbers differ between keyboard maps.
  int result = 0;
  const struct {
    const char* name;
    int bit;
  } names[] = {{"Caps Lock", ModeIndicator::CapsLock},
               {"Num Lock", ModeIndicator::NumLock},
               {"Scroll Lock", ModeIndicator::ScrollLock}};
  for (const auto& n : names) {
    Atom atom = XInternAtom(display, n.name, True);
    int on = 0;
    if (atom != 0 && XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr) && on)
      result |= n.bit;
  }
  bits = result;
  return bits;
}
#else
int LockBits() {
  return -1;
}
#endif

}  // namespace

bool KeyboardLockOn(ModeIndicator::Mode mode) {
  int bits = LockBits();
  return bits > 0 && (bits & mode) != 0;
}

}  // namespace zem::ui
