#include "runtime/krlib/win/lockwait.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <string>

#include "platform/ui/eventloop.h"
#include "platform/ui/uitext.h"
#include "runtime/krlib/krstring.h"
#include "zemcore.h"

namespace cvn {

namespace {

constexpr int kNetworkCaption = 50071;

// Set by "Abbrechen" until the program is back in its event loop: every wait
// of the work that waited ends then (the work may ask for further locks on
// its way out), and no message is shown for them.
bool stopped = false;

void Stop() {
  if (stopped) return;
  stopped = true;
  // A timer (not a posted call, which a wait's pumping would run) runs only
  // in the event loop, never inside a wait.
  QTimer::singleShot(1, qApp, [] { stopped = false; });
}

class TLockWaitWindow : public QDialog {
 public:
  explicit TLockWaitWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(zem::ui::ToQString(TkrString(kNetworkCaption).c_str()));
    auto* layout = new QVBoxLayout(this);
    text_ = new QLabel(this);
    layout->addWidget(text_);
    auto* stop = new QPushButton(zem::ui::ToQString("&Abbrechen"), this);
    layout->addWidget(stop, 0, Qt::AlignHCenter);
    connect(stop, &QPushButton::clicked, this, [] { Stop(); });
  }
  void SetText(const char* text) {
    QString lines = zem::ui::ToQString(text);
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text_->setText(lines);
  }

 protected:
  // Escape and the close box stop the wait as "Abbrechen" does; the window
  // goes when the wait ends.
  void reject() override { Stop(); }

 private:
  QLabel* text_;
};

QPointer<TLockWaitWindow> window;

bool Showing() {
  return window && window->isVisible();
}

void LockMessage(const char* text) {
  if (!text || !*text || stopped) {
    // The wait ended (or ends, stopped): the window goes at once (the work
    // goes on without returning to the event loop).
    delete window.data();
    return;
  }
  // No child of the main window: that one may be disabled meanwhile (a
  // print's progress box), and the message's "Abbrechen" must stay usable.
  if (!window) window = new TLockWaitWindow(nullptr);
  window->SetText(text);
  if (!window->isVisible()) {
    // Above the middle of the screen, where the boxes of the work that waits
    // (a print's progress) do not cover it.
    window->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      window->move(area.x() + (area.width() - window->width()) / 2, area.y() + area.height() / 6);
    }
    window->show();
    window->raise();
    window->activateWindow();
  }
  zem::ui::PumpWaitingMessages(window);
}

// While the message is shown the windows paint and the message takes its
// input; no other command and no timer runs inside the wait.
void Idle(int32_t) {
  if (Showing()) zem::ui::PumpWaitingMessages(window);
}

uint8_t PollBreak() {
  return stopped ? 1 : 0;
}

}  // namespace

void InstallLockWaitMessage() {
  ZemIdleProcs procs{};
  procs.Idle = Idle;
  procs.PollBreak = PollBreak;
  ZemSetIdleProcs(&procs);
  ZemSetLockMessageProc(LockMessage);
}

void RemoveLockWaitMessage() {
  ZemSetLockMessageProc(nullptr);
  ZemSetIdleProcs(nullptr);
  delete window.data();
}

}  // namespace cvn
