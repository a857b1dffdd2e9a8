// The one device-independent output interface through which everything that
// draws a page goes: form views and the browsing grid paint the screen
// through it, forms and reports print through it, and the spoolers hand one
// context per page to whoever renders the page. Three families of
// operations: page and format management (a table of text formats, the
// current and the selected format), document-level operations that only the
// markup writers fill in, and the device-context operations that only the
// graphical context fills in. Every operation has a harmless default, so a
// caller drives any context with the same sequence.
//
// Coordinates are logical units of the page, tenths of a millimetre;
// rectangles are left, top, right, bottom; alignment 0 left, 1 centre,
// 2 right; colours 0x00BBGGRR.
//
// Calling order: construct; AddFormat for each format of the document;
// BeginPage; drawing, each after SetFormat or with a format index; EndPage;
// destroy. A context serves one paint or one printed page.
#pragma once

#include <cstdint>

#include "platform/ui/gditypes.h"
#include "runtime/krlib/krfont.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krutil.h"

class QRegion;

namespace zem::ui {
class DC;
}

namespace cvn {

class TFormattedText;
class TkrDC;
class TkrGraphic;

class TSgmlContext : public TkrObject {
 public:
  // The name (copied) is the document's or the object's.
  explicit TSgmlContext(const char* name);
  // Deletes the formats.
  ~TSgmlContext() override;
  TSgmlContext(const TSgmlContext&) = delete;
  TSgmlContext& operator=(const TSgmlContext&) = delete;

  // Page and formats. The context owns the formats it is given.
  virtual void AddFormat(TkrFormat* format);
  virtual void BeginPage() {}
  // Deselects the selected format.
  virtual void EndPage();
  virtual void SetFormat(int32_t index) { CurrentFormat = index; }
  virtual void ClearFormat() { CurrentFormat = -1; }
  virtual void SetBackgroundPicture(const char*) {}
  virtual void SetBackgroundColor(Colorref) {}
  // Wraps the text (taken over and deleted) into the rectangle down to the
  // bottom limit, drawing from the character offset in position; position
  // becomes the offset to go on from, -1 when the text is done.
  virtual void DrawWrappedText(const TRect& rect, int32_t bottomLimit, int32_t format,
                               int16_t alignment, Colorref color, TFormattedText* text,
                               int32_t& position) = 0;
  virtual void DrawAlignedText(int32_t left, int32_t top, int32_t right, int32_t bottom,
                               int32_t format, int16_t alignment, Colorref color,
                               const char* text) = 0;
  // Drawing modes of pictures: 0 natural size, 1 fit, 2 stretch.
  virtual void DrawPictureFile(int32_t, int32_t, int32_t, int32_t, int16_t, const char*,
                               const char*) {}
  virtual void DrawPictureStream(int32_t, int32_t, int32_t, int32_t, int16_t, int16_t, TkrStream&,
                                 const char*) {}
  virtual void DrawPicture(int32_t, int32_t, int32_t, int32_t, int16_t, TkrGraphic*, const char*) {}

  // Document level: form controls, cards, text structure, links, layout and
  // tables.
  virtual void SubmitButton(const TRect&, int32_t, const char*, bool, const char*) {}
  virtual void ResetButton(const TRect&, int32_t, const char*) {}
  virtual void CheckBox(const TRect&, const char*, int32_t, const char*, bool, bool) {}
  virtual void EditField(const TRect&, const char*, int32_t, const char*, int32_t, bool, bool) {}
  virtual void ListBox(const TRect&, const char*, int32_t, const char*, bool, int32_t, bool, bool) {
  }
  virtual void RadioGroup(const TRect&, const char*, int32_t, const char*, int32_t) {}
  // Takes the text over.
  virtual void TextArea(const TRect& rect, const char* fieldName, int32_t format,
                        TFormattedText* text);
  virtual void RawTag(const TRect&, const char*) {}
  virtual void BeginCard(const char*, const char*, int16_t, const char*) {}
  virtual void OptionsMenu(const char*, int16_t, const char*) {}
  virtual void BeginBold() {}
  virtual void EndBold() {}
  virtual void BeginItalic() {}
  virtual void EndItalic() {}
  virtual void BeginBodyText() {}
  virtual void EndBodyText() { CurrentFormat = 0; }
  // Opens lists until the nesting reaches the level (1..4).
  virtual void BeginListItem(int32_t level);
  virtual void EndListItem() {}
  virtual void ParagraphBreak() {}
  virtual void LineBreak() {}
  // The second part may be null.
  virtual void SetLink(const char* url, const char* second);
  virtual void SetCommandLink(const char*, const char*) {}
  virtual void EndLink();
  virtual void SetAnchor(const char* name);
  virtual void EndAnchor();
  virtual void BeginLayout(TPoint) {}
  virtual void EndLayout() {}
  virtual void BeginLayers(int32_t) {}
  virtual void EndLayers() {}
  virtual void NextLayer() {}
  virtual void BeginTable(Colorref, int32_t, int32_t) {}
  virtual void EndTable() {}
  virtual void BeginRow() {}
  virtual void EndRow() {}
  // Width in percent, 0 unspecified.
  virtual void BeginCell(int32_t) {}
  virtual void EndCell() {}

  // Measuring and the device-context operations. A length of -1 runs to
  // the terminator.
  virtual int32_t GetLineHeight() { return 20; }
  virtual TSize GetTextExtent(const char* text, int32_t length) = 0;
  virtual TSize GetTabbedTextExtent(const char* text, int32_t length, int32_t tabCount,
                                    const int32_t* tabPositions) = 0;
  virtual void ResetClip() {}
  virtual int IntersectClipRect(int32_t, int32_t, int32_t, int32_t) { return 0; }
  virtual TkrDC* GetDC() = 0;
  virtual zem::ui::DC* GetAttributeDC() { return nullptr; }
  virtual zem::ui::DC* GetOutputDC() { return nullptr; }
  virtual bool DPtoLP(TPoint*, int32_t) { return false; }
  virtual int DrawText(const char*, int32_t, TRect&, unsigned) { return 0; }
  virtual int GetDeviceCaps(int) { return 0; }
  virtual Colorref GetTextColor() { return 0; }
  virtual bool LineTo(int32_t, int32_t) { return false; }
  virtual bool LPtoDP(TPoint*, int32_t) { return false; }
  virtual void MoveTo(int32_t x, int32_t y) { Position = {x, y}; }
  virtual bool Rectangle(int32_t, int32_t, int32_t, int32_t) { return false; }
  virtual bool RestoreDC(int) { return false; }
  virtual int SaveDC() { return 0; }
  virtual int SelectClipRgn(const QRegion*) { return 0; }
  virtual void SelectBrush(const zem::ui::Brush&) {}
  virtual void SelectPen(const zem::ui::Pen&) {}
  virtual void SelectFont(const zem::ui::Font&) {}
  virtual void SelectPalette(const zem::ui::Palette&, bool) {}
  virtual void SelectStockObject(int) {}
  virtual void RestoreBrush() {}
  virtual void RestoreFont() {}
  virtual void RestorePen() {}
  // Answers the previous colour; the base has none (0x01000000).
  virtual Colorref SetBkColor(Colorref) { return 0x01000000; }
  virtual int SetBkMode(int) { return 0; }
  // 0 left, 2 right, 6 centre.
  virtual void SetTextAlign(unsigned) {}
  virtual Colorref SetTextColor(Colorref) { return 0; }
  virtual bool GetTextMetrics(zem::ui::TextMetrics&) { return false; }
  virtual int SetMapMode(int) { return 0; }
  virtual int SetWindowExt(int32_t, int32_t) { return 0; }
  virtual int SetWindowOrg(int32_t, int32_t) { return 0; }
  virtual int OffsetWindowOrg(int32_t, int32_t) { return 0; }
  virtual int SetViewportExt(int32_t, int32_t) { return 0; }
  virtual int SetViewportOrg(int32_t, int32_t) { return 0; }
  // At the current position in the current format.
  virtual bool TextOut(const char*, int32_t) { return false; }
  virtual void RealizeFonts(int16_t, int16_t, int16_t, int16_t) {}
  virtual void MoveCursor(int32_t, int32_t) {}
  // -1 deselects.
  virtual void SelectFormat(int32_t) {}
  virtual void BeginHeading(int32_t level) { HeadingLevel = level; }
  virtual void EndHeading() {}
  virtual void BeginList() { ListLevel++; }
  virtual void EndList() { ListLevel--; }
  virtual void BeginStandardText() {}
  virtual void EndStandardText() {}
  virtual void BeginPreformatted() {}
  virtual void EndPreformatted() {}
  virtual int32_t ScaleToPixels(TPoint*, int32_t count) { return count; }
  virtual void BeginFont(const char*, int32_t, Colorref) {}
  virtual void EndFont() {}

  // The format of the index, null outside the table.
  TkrFormat* GetFormat(int32_t index);
  int32_t GetFormatCount() { return Formats.Collection.Count; }

  char* Name = nullptr;
  TkrPtrArray<TkrFormat> Formats{10, 5};
  int32_t CurrentFormat = -1;
  int32_t SelectedFormat = -1;
  int32_t HeadingLevel = 0;
  int32_t ListLevel = 0;
  TPoint Position;
  bool LinkPending = false;
  char* LinkUrl = nullptr;
  char* LinkSecond = nullptr;
  bool AnchorPending = false;
  char* AnchorName = nullptr;
};

// The frame of a form element in one of the frame styles: 0 (and below) a
// dotted outline, 1 to 4 sunken and raised, single and double, 5 and 6 a
// solid line in the element's colour, single and double, 7 and 8 one and two
// bottom lines, 9 to 11 the 3-D frames with an inner frame. With the plain
// flag the styles above 0 draw in black. The caller sets transparent
// background mode around it.
void DrawElementBorder(TSgmlContext& context, const TRect& rect, int16_t style, Colorref color,
                       bool plain);

}  // namespace cvn
