// The HTML writer `THTMLContext`: one HTML page per printed page, in flow
// mode or, between BeginLayout and EndLayout, as a table rebuilt from
// positioned boxes (sdoc.h). Its escaping and the markup base are in
// xmlctx.h.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/reports/xmlctx.h"

namespace cvn {

class TStructuredDocument;
class TSDElement;

// The spacer picture that fixes the grid of an HTML layout table, as the
// pages name it (after the image directory).
inline constexpr const char* kHtmlSpacerFile = "SPACER.GIF";

class THTMLContext : public TXMLContext {
 public:
  THTMLContext(const char* name, TkrStream* stream, const char* outputName, int32_t pageNumber);
  ~THTMLContext() override;

  // The head and the opening of body and form.
  void BeginPage() override;
  // The hidden inputs, the end of form, body and page.
  void EndPage() override;
  void SetBackgroundPicture(const char* file) override;
  void SetBackgroundColor(Colorref color) override { BackgroundColor = color; }
  // Layout mode: a box holding the text; flow mode: written at once. The
  // text counts as drawn to its end.
  void DrawWrappedText(const TRect& rect, int32_t bottomLimit, int32_t format, int16_t alignment,
                       Colorref color, TFormattedText* text, int32_t& position) override;
  void SubmitButton(const TRect& rect, int32_t format, const char* caption, bool image,
                    const char* command) override;
  void ResetButton(const TRect& rect, int32_t format, const char* caption) override;
  void CheckBox(const TRect& rect, const char* name, int32_t format, const char* label,
                bool labelAfter, bool checked) override;
  void EditField(const TRect& rect, const char* name, int32_t format, const char* value,
                 int32_t maxLength, bool visible, bool password) override;
  void ListBox(const TRect& rect, const char* name, int32_t format, const char* items, bool numeric,
               int32_t selected, bool multiple, bool dropDown) override;
  void RadioGroup(const TRect& rect, const char* name, int32_t format, const char* items,
                  int32_t selected) override;
  void TextArea(const TRect& rect, const char* name, int32_t format, TFormattedText* text) override;
  void RawTag(const TRect& rect, const char* tag) override;
  void OptionsMenu(const char*, int16_t, const char*) override {}
  void BeginBold() override;
  void EndBold() override;
  void BeginItalic() override;
  void EndItalic() override;
  void BeginListItem(int32_t level) override;
  void ParagraphBreak() override;
  void LineBreak() override;
  void EndLink() override;
  void EndAnchor() override;
  void BeginLayout(TPoint origin) override;
  // Writes the collected boxes as a table; nothing without boxes.
  void EndLayout() override;
  void BeginLayers(int32_t) override;
  void EndLayers() override;
  void NextLayer() override;
  void BeginTable(Colorref color, int32_t border, int32_t padding) override;
  void EndTable() override;
  void BeginRow() override;
  void EndRow() override;
  void BeginCell(int32_t width) override;
  void EndCell() override;
  // Character sizes from the current format's paragraph kind.
  bool GetTextMetrics(zem::ui::TextMetrics& metrics) override;
  bool TextOut(const char* text, int32_t length) override;
  void SelectFormat(int32_t index) override;
  void BeginHeading(int32_t level) override;
  void EndHeading() override;
  void BeginList() override;
  void EndList() override;
  void BeginStandardText() override {}
  void EndStandardText() override {}
  void BeginPreformatted() override;
  void EndPreformatted() override;
  int32_t ScaleToPixels(TPoint* points, int32_t count) override;
  void BeginFont(const char* face, int32_t height, Colorref color) override;
  void EndFont() override;
  // Escaped; CR as a line break (as it is inside a text area), LF dropped.
  void WriteText(const char* text, int32_t length) override;
  void PutImage(int32_t left, int32_t top, int32_t right, int32_t bottom, int16_t mode,
                const char* source, const char* alternative) override;

  std::string EscapeAttribute(const char* text) override { return HtmlEscape(text); }

  // Tenths of a millimetre to pixels (x 0.4, truncated).
  static int32_t ToPixels(int32_t value);

  bool HasCommand = false;
  std::string Command;
  Colorref BackgroundColor = 0xFFFFFF;
  std::string BackgroundPicture;
  TStructuredDocument* Layout = nullptr;
  TPoint LayoutOrigin;
  bool TextAreaMode = false;

 private:
  // In layout mode the node goes into a box at the rectangle; in flow mode
  // it is written at once. Takes the node over.
  void Place(const TRect& rect, int32_t alignment, Colorref background, TSDElement* node);
  // One node as markup, selecting its format where it has one.
  void WriteChild(TSDElement& node, int32_t column, int32_t row);
  void WriteNode(TSDElement& node);
  void OpenPendingLinks();
  void PutString(const std::string& text) { Write(text.data(), int32_t(text.size())); }
  void PutRawString(const std::string& text) { PutRaw(text.data(), int32_t(text.size())); }
  void NewLine();

  bool fontSpanOpen_ = false;
};

}  // namespace cvn
