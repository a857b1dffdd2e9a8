/*
 * Opens a help file, once stat shows it is a regular file, through the installed opener or else as
 * a local URL on the desktop, with the topic as its fragment.
 */
#include "platform/ui/help.h"

#include <sys/stat.h>

#include <QDesktopServices>
#include <QUrl>

namespace zem::ui {

namespace {
// The local static is built on the first call, so even code running during static initialization
// can use it.
std::function<bool(const std::string&)>& Opener() {
  static std::function<bool(const std::string&)> opener;
  return opener;
}
}  // namespace

void SetHelpOpener(std::function<bool(const std::string& path)> opener) {
  Opener() = std::move(opener);
}

bool ShowHelpFile(const std::string& path, const std::string& topic) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (Opener()) return Opener()(path);
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
  if (!topic.empty()) url.setFragment(QString::fromStdString(topic));
  return QDesktopServices::openUrl(url);
}

}  // namespace zem::ui
