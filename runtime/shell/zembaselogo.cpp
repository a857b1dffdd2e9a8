// The base window's modem settings, its start logo, the pictures of the
// about box and of the product information, and the pictures a project
// brings along in its own directory.
#include <QImage>
#include <QPainter>
#include <string>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "runtime/datawin/dialer.h"
#include "runtime/imaging/win/krdibimage.h"
#include "runtime/imaging/win/krlogo.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/krstring.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/zembasew.h"

namespace cvn {

namespace {

constexpr int32_t kStartLogoTime = 3000;
constexpr int kPathLength = 259;

// A plain card with the program's initials: the product's pictures until
// real art replaces them.
QImage ProductPicture(int width, int height, const char* title) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(0, 64, 128));
  QPainter painter(&image);
  painter.setPen(QPen(QColor(255, 200, 0), 4));
  painter.drawRect(image.rect().adjusted(6, 6, -7, -7));
  QFont font("Liberation Sans");
  font.setPixelSize(height / 4);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(image.rect(), Qt::AlignCenter, QString::fromLatin1(title));
  painter.end();
  return image;
}

}  // namespace

void AddProductPictures(zem::ui::ResourceModule& module) {
  if (!module.FindBitmap("INFO")) module.AddBitmap("INFO", ProductPicture(120, 120, "CVN"));
  if (!module.FindBitmap("CVNINFO"))
    module.AddBitmap("CVNINFO", ProductPicture(400, 240, "Calveron"));
}

TkrDib* TZemBaseWindow::LoadProjectBitmap(const char* fileName) const {
  if (IsNullOrEmptyString(boundPath_)) return nullptr;
  char path[kPathLength + 1];
  SplitPathDirectory(path, boundPath_, kPathLength);
  AppendStringBounded(path, fileName, kPathLength);
  std::string file = zem::platform::ResolveExistingPath(
      zem::platform::NormalizeStoredPath(zem::platform::Cp1252ToUtf8(path)));
  QImage image;
  if (file.empty() || !image.load(QString::fromStdString(file))) return nullptr;
  return ImageToDib(image).release();
}

void TZemBaseWindow::ApplyModemSettings() {
  if (!controller_) return;
  const TControllerSettings& settings = controller_->Settings;
  char file[kSettingsPathLength + 1];
  BuildSettingsFilePath(settings, file, kSettingsPathLength, programPath_);
  LoadPortDevices(file);
  Modem().SetPort(settings.ModemPort, settings.ToneDialling != 0);
}

void TZemBaseWindow::ShowStartLogo() {
  TkrDib* dib = LoadProjectBitmap("LOGO.BMP");
  if (!dib) return;
  auto* logo = new TStartLogo(Frame(), dib, kStartLogoTime);
  logo->Create();
  logo->repaint();
}

}  // namespace cvn
