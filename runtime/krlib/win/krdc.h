// Drawing through a pair of device contexts: an output DC that receives the
// drawing and an attribute DC whose mapping, fonts and metrics decide the
// layout, so that forms and reports look the same on the screen, on a printer
// and in the print preview (which records pages as pictures that have no
// fonts or metrics of their own). Every selection, mapping and colour call is
// applied to both; metrics come from the attribute DC.
#pragma once

#include <cstdint>

#include "platform/ui/dc.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krutil.h"

class QWidget;

namespace cvn {

class TkrDC : public TkrObject {
 public:
  TkrDC() = default;
  // Neither DC is owned.
  TkrDC(zem::ui::DC* output, zem::ui::DC* attribute) : OutputDC(output), AttributeDC(attribute) {}
  ~TkrDC() override = default;

  virtual zem::ui::DC* GetAttributeDC() { return AttributeDC; }
  virtual zem::ui::DC* GetOutputDC() { return OutputDC; }
  // A count below 0: the text runs to its terminator.
  virtual int32_t DrawText(const char* text, int count, zem::ui::Rect& rect, uint16_t format);
  virtual Colorref GetTextColor();
  virtual bool TextOut(int32_t x, int32_t y, const char* text, int count);

  // Applied to both DCs; the second call is left out when both wrap the same
  // device context. The results are those of the DC named.
  zem::ui::Point OffsetWindowOrg(int32_t dx, int32_t dy);  // output first; output's
  zem::ui::Point SetWindowOrg(int32_t x, int32_t y);       // attribute first; attribute's
  zem::ui::Size SetWindowExt(int32_t cx, int32_t cy);      // attribute first; attribute's
  zem::ui::Point SetViewportOrg(int32_t x, int32_t y);     // attribute first; attribute's
  zem::ui::Size SetViewportExt(int32_t cx, int32_t cy);    // attribute first; attribute's
  int SetMapMode(int mode);                                // attribute first; attribute's
  void SelectFont(const zem::ui::Font& font);              // attribute first
  void SelectPen(const zem::ui::Pen& pen);                 // attribute first
  void SelectBrush(const zem::ui::Brush& brush);           // attribute first
  void SelectPalette(const zem::ui::Palette& palette, bool forceBackground);
  void RestoreFont();
  void RestorePen();
  void RestoreBrush();
  Colorref SetTextColor(Colorref color);     // attribute first; the attribute's previous colour
  Colorref SetBkColor(Colorref color);       // output first; the attribute's previous colour
  void SetTextAlign(unsigned flags);         // output, then attribute, always both
  int SelectClipRgn(const QRegion* region);  // output only

  zem::ui::DC* OutputDC = nullptr;
  zem::ui::DC* AttributeDC = nullptr;

 protected:
  bool Different() const { return OutputDC->Handle() != AttributeDC->Handle(); }
};

// A window's DC as both output and attribute DC. Drawing on a window happens
// while it paints; measuring works at any time.
class TkrWindowDC : public TkrDC {
 public:
  explicit TkrWindowDC(QWidget* window);
  ~TkrWindowDC() override;
  TkrWindowDC(const TkrWindowDC&) = delete;
  TkrWindowDC& operator=(const TkrWindowDC&) = delete;
};

// Recording a page: the output DC is the page's picture DC (owned), the
// attribute DC the printer's (borrowed), and text is wrapped here, measured
// on the printer.
class TMetaDC : public TkrDC {
 public:
  TMetaDC(zem::ui::DC* metafileDC, zem::ui::DC* referenceDC) : TkrDC(metafileDC, referenceDC) {}
  ~TMetaDC() override;
  TMetaDC(const TMetaDC&) = delete;
  TMetaDC& operator=(const TMetaDC&) = delete;

  // Word wrap: the count is not used, the text runs to its terminator; lines
  // end at CR LF (a lone CR too) and break after a blank or hyphen when the
  // line would be wider than the rectangle; a word wider than the rectangle
  // stands alone on its line. Format bits: 0x1 centred, 0x2 right-aligned,
  // 0x100 no clipping, 0x200 external leading. The line advance is tmHeight +
  // tmInternalLeading (+ tmExternalLeading). Answers 1.
  int32_t DrawText(const char* text, int count, zem::ui::Rect& rect, uint16_t format) override;
};

}  // namespace cvn
