// The program's printer over Qt's printing: CUPS printers, or PDF.
#include "runtime/krlib/win/krprinter.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>
#include <cstring>

#include "platform/ui/commondialogs.h"
#include "platform/ui/uitext.h"
#include "runtime/krlib/krassert.h"

namespace cvn {

namespace {

// Indexed by paper code - 1: code 9 is entry 8, 210 x 297 mm. Several codes share a size, so a
// search by size finds the lowest of them.
constexpr int16_t kPaperTable[41][2] = {
    {2159, 2794}, {2159, 2794}, {2794, 4318}, {4318, 2794}, {2159, 3556}, {1357, 2159},
    {1842, 2667}, {2970, 4200}, {2100, 2970}, {2100, 2970}, {1280, 2100}, {2500, 3540},
    {1820, 2570}, {2159, 3302}, {2150, 2750}, {2540, 3556}, {2794, 4318}, {2159, 2794},
    {984, 2254},  {1048, 2413}, {1143, 2635}, {1016, 2794}, {1270, 2921}, {1000, 1000},
    {1000, 1000}, {1000, 1000}, {1100, 2200}, {1620, 2290}, {3240, 4580}, {2290, 3240},
    {1140, 1620}, {1140, 2290}, {2500, 3530}, {1760, 2500}, {1760, 1250}, {1100, 2300},
    {984, 1905},  {921, 1651},  {3778, 2794}, {2159, 3048}, {2159, 3302}};

// One source shared by all printers, created on first use.
std::function<QStringList()>& NameSource() {
  static std::function<QStringList()> source;
  return source;
}

QStringList PrinterNames() {
  // An installed source replaces the system's list entirely; an empty function brings the system's
  // list back.
  if (NameSource()) return NameSource()();
  return QPrinterInfo::availablePrinterNames();
}

// The usual page margin of a printer (0.1 mm) where its device names none.
constexpr int32_t kUsualMargin = 100;

// The field holds 32 bytes, so a longer name is cut to 31 and stays terminated; deviceName_ keeps
// the full name.
void CopyDeviceName(TDevMode& mode, const std::string& name) {
  std::memset(mode.DeviceName, 0, sizeof mode.DeviceName);
  std::strncpy(mode.DeviceName, name.c_str(), sizeof mode.DeviceName - 1);
}

}  // namespace

// Leaves width and height untouched for an unknown code, so callers must supply their own
// fallback.
bool GetPaperTableEntry(int32_t code, int16_t& width, int16_t& height) {
  if (code < 1 || code > 41) return false;
  width = kPaperTable[code - 1][0];
  height = kPaperTable[code - 1][1];
  return true;
}

void TkrPrinter::SetPrinterNameSource(std::function<QStringList()> source) {
  NameSource() = std::move(source);
}

// pdf_ starts as true in the class, so only the branch with a default printer has to change it.
TkrPrinter::TkrPrinter() {
  devMode_.emplace();
  QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (!info.isNull()) {
    pdf_ = false;
    deviceName_ = zem::ui::FromQString(info.printerName());
    outputPort_ = "CUPS";
  } else {
    deviceName_ = "PDF";
    outputPort_ = "PDF";
  }
  CopyDeviceName(*devMode_, deviceName_);
}

TkrPrinter::~TkrPrinter() = default;

void TkrPrinter::PushDevMode() {
  KR_ASSERT(!saved_, "krprinter", 70);
  saved_ = std::make_unique<TDevMode>();
  // Without a device mode the copy holds defaults, but it still exists, so the matching pop finds
  // its push.
  if (devMode_) *saved_ = *devMode_;
}

void TkrPrinter::PopDevMode() {
  KR_ASSERT(saved_ != nullptr, "krprinter", 76);
  if (devMode_) *devMode_ = *saved_;
  saved_.reset();
}

void TkrPrinter::GetPaperSize(int16_t& code, int16_t& width, int16_t& height) {
  code = devMode_ ? devMode_->PaperSize : 8;
  // A user size is returned as stored, without an exchange for landscape.
  if (devMode_ && code >= kUserPaperCode) {
    width = devMode_->PaperWidth;
    height = devMode_->PaperLength;
    return;
  }
  // An unknown code gets the size of code 9, but the code itself is returned unchanged.
  if (!GetPaperTableEntry(code, width, height)) GetPaperTableEntry(9, width, height);
  if (devMode_ && devMode_->Orientation == 2) std::swap(width, height);
}

// Takes the difference between the paper and the device's printable area and splits it evenly.
// With a paper width of 2100 and a printable width of 1999, left is 50 and right 51, so the odd
// tenth goes to the right. Without a device mode all four are 0.
void TkrPrinter::GetMargins(TRect& margins) {
  int16_t code = 0, w = 0, h = 0;
  GetPaperSize(code, w, h);
  int32_t p = w, q = h;
  if (devMode_) {
    std::unique_ptr<QPrinter> device = CreateDevice(nullptr);
    QRectF area = device->pageLayout().paintRect(QPageLayout::Millimeter);
    p = int32_t(area.width() * 10 + 0.5);
    q = int32_t(area.height() * 10 + 0.5);
  }
  margins.left = (w - p) / 2;
  margins.top = (h - q) / 2;
  margins.right = w - p - margins.left;
  margins.bottom = h - q - margins.top;
}

void TkrPrinter::GetPageMargins(TRect& margins) {
  TRect unprintable;
  GetMargins(unprintable);
  // The larger value wins on each side: a usual margin of 100 gives way to an unprintable 120.
  margins =
      pageMargins_ ? *pageMargins_ : TRect{kUsualMargin, kUsualMargin, kUsualMargin, kUsualMargin};
  margins.left = std::max(margins.left, unprintable.left);
  margins.top = std::max(margins.top, unprintable.top);
  margins.right = std::max(margins.right, unprintable.right);
  margins.bottom = std::max(margins.bottom, unprintable.bottom);
}

// Takes over the spelling of the list, not the caller's. When nothing matches, the previous
// selection stays.
int TkrPrinter::SelectPrinter(const char* name) {
  if (!name) return -1;
  for (const QString& candidate : PrinterNames()) {
    std::string text = zem::ui::FromQString(candidate);
    if (strcasecmp(text.c_str(), name) != 0) continue;
    deviceName_ = text;
    pdf_ = false;
    outputPort_ = "CUPS";
    if (devMode_) CopyDeviceName(*devMode_, text);
    return 0;
  }
  return -1;
}

void TkrPrinter::SetOrientation(int16_t orientation) {
  if (!devMode_ || orientation <= 0) return;
  // Any positive value other than 1 counts as landscape; zero and negative values were ignored
  // above.
  devMode_->Orientation = orientation == 1 ? 1 : 2;
}

void TkrPrinter::SetPaperSize(int16_t width, int16_t height) {
  if (!devMode_) return;
  // The lowest matching code wins, and upright is tried before exchanged. 2970 x 2100 becomes code
  // 9 in landscape; 4318 x 2794 becomes code 3 in landscape, before the search reaches code 4.
  for (int16_t code = 1; code <= 41; code++) {
    const int16_t* entry = kPaperTable[code - 1];
    int16_t orientation = 0;
    if (width == entry[0] && height == entry[1])
      orientation = 1;
    else if (width == entry[1] && height == entry[0])
      orientation = 2;
    if (orientation == 0) continue;
    devMode_->PaperSize = code;
    devMode_->Orientation = orientation;
    devMode_->Fields &= ~(kDevModePaperLength | kDevModePaperWidth);
    return;
  }
  devMode_->PaperSize = kUserPaperCode;
  devMode_->PaperWidth = width;
  devMode_->PaperLength = height;
  devMode_->Fields |= kDevModePaperLength | kDevModePaperWidth;
  devMode_->Orientation = 1;
}

std::unique_ptr<QPrinter> TkrPrinter::CreateDevice(const char* outputFile) const {
  auto device = std::make_unique<QPrinter>(QPrinter::HighResolution);
  // A named output file gives a PDF even when a real printer is selected.
  if (!pdf_ && (outputFile == nullptr || *outputFile == '\0')) {
    device->setPrinterName(zem::ui::ToQString(deviceName_));
  } else {
    device->setOutputFormat(QPrinter::PdfFormat);
    if (outputFile && *outputFile) device->setOutputFileName(zem::ui::ToQString(outputFile));
  }
  int16_t code = devMode_ ? devMode_->PaperSize : 8;
  int16_t w = 0, h = 0;
  // The size goes to Qt unexchanged and the orientation separately, unlike GetPaperSize, which
  // swaps the two numbers itself.
  if (devMode_ && code >= kUserPaperCode) {
    w = devMode_->PaperWidth, h = devMode_->PaperLength;
  } else if (!GetPaperTableEntry(code, w, h)) {
    GetPaperTableEntry(9, w, h);
  }
  device->setPageSize(QPageSize(QSizeF(w / 10.0, h / 10.0), QPageSize::Millimeter));
  bool landscape = devMode_ && devMode_->Orientation == 2 && code < kUserPaperCode;
  device->setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  if (devMode_) device->setCopyCount(devMode_->Copies > 0 ? devMode_->Copies : 1);
  // GetMargins measures the printable area that results from these margins.
  device->setPageMargins(DeviceMargins ? *DeviceMargins : QMarginsF(0, 0, 0, 0),
                         QPageLayout::Millimeter);
  return device;
}

bool TkrPrinter::Setup(QWidget* parent) {
  std::unique_ptr<QPrinter> device = CreateDevice(nullptr);
  zem::ui::PrinterSetupChoice choice;
  choice.printers = PrinterNames();
  // The PDF printer is always there.
  if (!choice.printers.contains(QStringLiteral("PDF"))) choice.printers << QStringLiteral("PDF");
  choice.printer = zem::ui::ToQString(deviceName_);
  TRect margins;
  GetPageMargins(margins);
  choice.margins = QMarginsF(margins.left / 10.0, margins.top / 10.0, margins.right / 10.0,
                             margins.bottom / 10.0);
  // Nothing in the printer has changed up to here, so a cancel needs no undoing.
  if (!zem::ui::ShowPrinterSetupDialog(parent, *device, choice)) return false;
  const std::string chosen = zem::ui::FromQString(choice.printer);
  // A listed printer called PDF takes precedence over the built-in one. A name that is neither
  // leaves the old selection.
  if (SelectPrinter(chosen.c_str()) != 0 && chosen == "PDF") {
    pdf_ = true;
    deviceName_ = outputPort_ = "PDF";
    if (devMode_) CopyDeviceName(*devMode_, deviceName_);
  }
  auto tenths = [](qreal mm) { return int32_t(mm * 10 + 0.5); };
  // Stored as chosen; GetPageMargins raises them to the unprintable margins when they are read.
  pageMargins_ = TRect{tenths(choice.margins.left()), tenths(choice.margins.top()),
                       tenths(choice.margins.right()), tenths(choice.margins.bottom())};
  if (!devMode_) return true;
  QPageLayout layout = device->pageLayout();
  QSizeF size = layout.pageSize().size(QPageSize::Millimeter);
  SetPaperSize(int16_t(size.width() * 10 + 0.5), int16_t(size.height() * 10 + 0.5));
  // Must follow SetPaperSize, which sets an orientation of its own. Qt's page size does not turn
  // with the layout, so a landscape A4 arrives as 2100 x 2970 and is first stored as portrait.
  SetOrientation(layout.orientation() == QPageLayout::Landscape ? 2 : 1);
  return true;
}

}  // namespace cvn
