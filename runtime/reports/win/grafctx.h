// The drawing context on a device: the screen (form views and the browsing
// grid), a recorded preview page (measured on the printer) and the printer.
// It draws through a pair of device contexts: text is measured on the
// attribute DC and drawn on the output DC, so a page looks the same in the
// preview and on paper. Its fonts are realized per page, one for each format.
#pragma once

#include <cstdint>

#include "platform/ui/dc.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/krlib/win/krdc.h"

namespace cvn {

class TGraphicalContext : public TSgmlContext {
 public:
  // Takes the wrapper over.
  TGraphicalContext(const char* name, TkrDC* dc);
  // Its own wrapper with the one DC (not owned) for output and measuring.
  TGraphicalContext(const char* name, zem::ui::DC& dc);
  ~TGraphicalContext() override;

  // Realizes the fonts 1:1.
  void BeginPage() override;
  // Puts back the font the DCs had and drops the fonts.
  void EndPage() override;
  void DrawWrappedText(const TRect& rect, int32_t bottomLimit, int32_t format, int16_t alignment,
                       Colorref color, TFormattedText* text, int32_t& position) override;
  void DrawAlignedText(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t format,
                       int16_t alignment, Colorref color, const char* text) override;
  void DrawPictureFile(int32_t left, int32_t top, int32_t right, int32_t bottom, int16_t mode,
                       const char* fileName, const char* alternative) override;
  void DrawPictureStream(int32_t left, int32_t top, int32_t right, int32_t bottom, int16_t mode,
                         int16_t kind, TkrStream& stream, const char* alternative) override;
  void DrawPicture(int32_t left, int32_t top, int32_t right, int32_t bottom, int16_t mode,
                   TkrGraphic* graphic, const char* alternative) override;
  // Height plus internal and external leading of the current format.
  int32_t GetLineHeight() override;
  TSize GetTextExtent(const char* text, int32_t length) override;
  // An empty text is as high as a blank.
  TSize GetTabbedTextExtent(const char* text, int32_t length, int32_t tabCount,
                            const int32_t* tabPositions) override;
  // Clipping to (0, 0)-(30000, 30000) in device units.
  void ResetClip() override;
  int IntersectClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  TkrDC* GetDC() override { return Dc; }
  zem::ui::DC* GetAttributeDC() override { return Dc->AttributeDC; }
  zem::ui::DC* GetOutputDC() override { return Dc->OutputDC; }
  bool DPtoLP(TPoint* points, int32_t count) override;
  int DrawText(const char* text, int32_t length, TRect& rect, unsigned format) override;
  int GetDeviceCaps(int index) override;
  Colorref GetTextColor() override { return Dc->GetTextColor(); }
  bool LineTo(int32_t x, int32_t y) override;
  bool LPtoDP(TPoint* points, int32_t count) override;
  void MoveTo(int32_t x, int32_t y) override;
  bool Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  bool RestoreDC(int level) override;
  int SaveDC() override;
  int SelectClipRgn(const QRegion* region) override { return Dc->SelectClipRgn(region); }
  void SelectBrush(const zem::ui::Brush& brush) override { Dc->SelectBrush(brush); }
  void SelectPen(const zem::ui::Pen& pen) override { Dc->SelectPen(pen); }
  void SelectFont(const zem::ui::Font& font) override { Dc->SelectFont(font); }
  void SelectPalette(const zem::ui::Palette& palette, bool force) override {
    Dc->SelectPalette(palette, force);
  }
  void SelectStockObject(int object) override;
  void RestoreBrush() override { Dc->RestoreBrush(); }
  void RestoreFont() override { Dc->RestoreFont(); }
  void RestorePen() override { Dc->RestorePen(); }
  Colorref SetBkColor(Colorref color) override { return Dc->SetBkColor(color); }
  int SetBkMode(int mode) override;
  void SetTextAlign(unsigned flags) override { Dc->SetTextAlign(flags); }
  Colorref SetTextColor(Colorref color) override { return Dc->SetTextColor(color); }
  bool GetTextMetrics(zem::ui::TextMetrics& metrics) override;
  int SetMapMode(int mode) override { return Dc->SetMapMode(mode); }
  int SetWindowExt(int32_t x, int32_t y) override;
  int SetWindowOrg(int32_t x, int32_t y) override;
  int OffsetWindowOrg(int32_t dx, int32_t dy) override;
  int SetViewportExt(int32_t x, int32_t y) override;
  int SetViewportOrg(int32_t x, int32_t y) override;
  // Nothing for an empty text.
  bool TextOut(const char* text, int32_t length) override;
  // One font per format, scaled for the attribute DC.
  void RealizeFonts(int16_t xn, int16_t xd, int16_t yn, int16_t yd) override;
  // Selects the format's font and, on a device with more than two colours,
  // its colour; -1 puts back the font the DCs had.
  void SelectFormat(int32_t index) override;

  TkrDC* Dc;
  TkrPtrArray<zem::ui::Font> Fonts{10, 10};

 private:
  // The format's colour as text colour, unless the device is monochrome.
  void ApplyFormatColor(int32_t index);
  void FreeFonts();
  void DrawGraphic(TkrGraphic* graphic, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   int16_t mode);
};

}  // namespace cvn
