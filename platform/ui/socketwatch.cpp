/*
 * Reports socket readiness to one handler through a pair of Qt notifiers per descriptor. Watch
 * creates the pair on first use, afterwards only switches its halves on or off, and drops it when
 * neither direction is wanted.
 */
#include "platform/ui/socketwatch.h"

#include <QSocketNotifier>

namespace zem::ui {

struct SocketWatch::Notifiers {
  std::unique_ptr<QSocketNotifier> read;
  std::unique_ptr<QSocketNotifier> write;
};

SocketWatch::SocketWatch(Handler handler) : handler_(std::move(handler)) {}

SocketWatch::~SocketWatch() = default;

void SocketWatch::Watch(int fd, bool read, bool write) {
  if (!read && !write) {
    auto found = notifiers_.find(fd);
    if (found == notifiers_.end()) return;
    // A notifier may be the one whose signal runs now: it goes later.
    for (auto* n : {found->second->read.release(), found->second->write.release()})
      if (n) {
        // Deletion waits for the event loop, so disabling stops further signals until then.
        n->setEnabled(false);
        n->deleteLater();
      }
    notifiers_.erase(found);
    return;
  }
  std::unique_ptr<Notifiers>& entry = notifiers_[fd];
  if (!entry) entry = std::make_unique<Notifiers>();
  auto make = [this, fd](QSocketNotifier::Type type, bool writable) {
    auto* notifier = new QSocketNotifier(fd, type);
    // The notifier is its own connection context, so the connection ends with it; the lambda uses
    // this object's handler.
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [this, fd, writable] { handler_(fd, writable); });
    return std::unique_ptr<QSocketNotifier>(notifier);
  };
  if (!entry->read) entry->read = make(QSocketNotifier::Read, false);
  if (!entry->write) entry->write = make(QSocketNotifier::Write, true);
  entry->read->setEnabled(read);
  entry->write->setEnabled(write);
}

}  // namespace zem::ui
