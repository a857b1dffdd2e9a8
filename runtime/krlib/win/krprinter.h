// The program's printer: the printer that is selected, its device mode
// (paper, orientation, copies, device name), a saved copy of the device mode
// around a print run that sets its own paper, paper size and margins in
// tenths of a millimetre, selection by name, the set-up dialog, and the
// paint devices that print on it. A system without a printer gets a PDF
// printer, so that text is always measured on a printer device.
#pragma once

#include <QMarginsF>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/krlib/krstream.h"

class QPrinter;
class QWidget;

namespace cvn {

// The device mode's field bits of a user paper size.
constexpr uint32_t kDevModePaperLength = 4;
constexpr uint32_t kDevModePaperWidth = 8;
// The paper code of a user size.
constexpr int16_t kUserPaperCode = 256;

struct TDevMode {
  int16_t PaperSize = 9;  // paper code 1..41, or 256 a user size
  int16_t PaperWidth = 2100;
  int16_t PaperLength = 2970;
  int16_t Orientation = 1;  // 1 portrait, 2 landscape
  int16_t Copies = 1;
  char DeviceName[32] = {};
  uint32_t Fields = 0;
};

// The paper table: width and height (portrait, 0.1 mm) of codes 1..41;
// false for another code.
bool GetPaperTableEntry(int32_t code, int16_t& width, int16_t& height);

class TkrPrinter {
 public:
  // The system's default printer, else the PDF printer.
  TkrPrinter();
  ~TkrPrinter();
  TkrPrinter(const TkrPrinter&) = delete;
  TkrPrinter& operator=(const TkrPrinter&) = delete;

  // Saves the device mode; a second push before the pop is a fault.
  void PushDevMode();
  void PopDevMode();
  // Code, width and height (0.1 mm, landscape exchanged); code 8 and its
  // size without a device mode.
  void GetPaperSize(int16_t& code, int16_t& width, int16_t& height);
  // The unprintable margins of the paper (0.1 mm); negative where the
  // printable area is larger than the paper.
  void GetMargins(TRect& margins);
  // 0 when a printer of that name (case-insensitive) exists and is now
  // selected; -1 otherwise.
  int SelectPrinter(const char* name);
  void SetOrientation(int16_t orientation);
  // The table's code for that size (landscape for an exchanged one), else a
  // user size; nothing without a device mode.
  void SetPaperSize(int16_t width, int16_t height);
  // The margins (0.1 mm) of a printout that brings none of its own (the
  // editors' texts and pictures): the printer's usual ones, which the set-up
  // changes; never less than the unprintable margins.
  void GetPageMargins(TRect& margins);
  void SetPageMargins(const TRect& margins) { pageMargins_ = margins; }
  // The printer set-up dialog: printer, paper, orientation and page
  // margins; true when the user accepted it.
  bool Setup(QWidget* parent);

  TDevMode* GetDevMode() { return devMode_ ? &*devMode_ : nullptr; }
  const std::string& GetDeviceName() const { return deviceName_; }
  // "PDF" for the PDF printer, else "CUPS".
  const std::string& GetOutputPort() const { return outputPort_; }
  bool IsPdfPrinter() const { return pdf_; }
  // A paint device for the device mode: printing into the file (PDF) when
  // one is named, else to the printer.
  std::unique_ptr<QPrinter> CreateDevice(const char* outputFile) const;

  // Test seams: the names of the system's printers, the printable area
  // of the devices (margins in mm), and a printer that cannot be set up.
  static void SetPrinterNameSource(std::function<QStringList()> source);
  std::optional<QMarginsF> DeviceMargins;
  void DropDevMode() { devMode_.reset(); }

 private:
  std::optional<TDevMode> devMode_;
  std::unique_ptr<TDevMode> saved_;
  std::string deviceName_;
  std::string outputPort_;
  bool pdf_ = true;
  // The page margins chosen in the set-up; unset: the usual ones.
  std::optional<TRect> pageMargins_;
};

}  // namespace cvn
