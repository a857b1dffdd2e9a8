// The HTML writer: one page per context, in flow mode or as positioned boxes
// that EndLayout writes as a table.
#include "runtime/reports/htmlctx.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/ui/clock.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/krstring.h"
#include "runtime/reports/sdoc.h"

namespace cvn {

namespace {

// A null text and a text of length zero count alike, so DrawWrappedText writes a non-breaking
// space for either.
bool IsEmptyText(const TFormattedText* text) {
  return !text || text->GetLength() == 0;
}

}  // namespace

THTMLContext::THTMLContext(const char* name, TkrStream* stream, const char* outputName,
                           int32_t pageNumber)
    : TXMLContext(name, stream, outputName, pageNumber) {}

// Layout is still set here if BeginLayout ran without its EndLayout; after EndLayout it is null
// and the delete does nothing.
THTMLContext::~THTMLContext() {
  delete Layout;
}

// Multiplying before dividing keeps the fraction until the end, and the 64-bit product cannot
// overflow. One inch, 254, gives 508 / 5 = 101; negative values truncate towards zero, so -3 gives
// -1.
int32_t THTMLContext::ToPixels(int32_t value) {
  return int32_t(int64_t(value) * 2 / 5);
}

// Sets the cursor bookkeeping by hand after the raw write. BeginHeading relies on CurrentColumn
// being 0 here to avoid a second line break.
void THTMLContext::NewLine() {
  PutRaw("\r\n", 2);
  CurrentColumn = 0;
  CurrentLine++;
}

// Leaves the body and the form open, so that all inputs written until EndPage belong to one form.
// EndPage closes both.
void THTMLContext::BeginPage() {
  TXMLContext::BeginPage();
  QDateTime now = zem::ui::Now();
  std::string head = "<HTML>\r\n<HEAD>\r\n";
  head += "  <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=iso-8859-1\">\r\n";
  head += std::string("  <META NAME=\"GENERATOR\" CONTENT=\"") + kMarkupGenerator + "\">\r\n";
  head += "  <TITLE>" + HtmlEscape(Name) + "</TITLE>\r\n";
  head += FormatMarkup("  <!--Timestamp: %d/%d/%d %d:%d-->\r\n", now.date().month(),
                       now.date().day(), now.date().year(), now.time().hour(), now.time().minute());
  head += "</HEAD>\r\n";
  head += "<BODY BGCOLOR=\"" + HtmlColor(BackgroundColor) + "\"";
  std::string reference;
  // The attribute is left out when no reference can be made for the picture; the page then has
  // just its colour.
  if (!BackgroundPicture.empty() && MakePictureReference(BackgroundPicture.c_str(), reference))
    head += " BACKGROUND=\"" + HtmlEscape(reference.c_str()) + "\"";
  // A form without an ACTION is submitted to the address of the page itself.
  if (BaseUrl.empty())
    head += "><FORM METHOD=\"POST\">\r\n";
  else
    head += "><FORM METHOD=\"POST\" ACTION=\"" + HtmlEscape(BaseUrl.c_str()) + "\">\r\n";
  PutRawString(head);
}

void THTMLContext::EndPage() {
  // Closes the open font span, heading and lists first, so that the hidden inputs and the end of
  // the form don't land inside them.
  SelectFormat(-1);
  std::string obj = "<INPUT TYPE=HIDDEN NAME=\"obj\" VALUE=\"" + HtmlEscape(Name) + "\">";
  WriteLine(obj.data(), int32_t(obj.size()));
  // Tests the flag and not the text: a submit button with a null command still gives a cmd input,
  // with an empty value.
  if (HasCommand) {
    std::string cmd =
        "<INPUT TYPE=HIDDEN NAME=\"cmd\" VALUE=\"" + HtmlEscape(Command.c_str()) + "\">";
    WriteLine(cmd.data(), int32_t(cmd.size()));
  }
  if (SessionId != 0) {
    std::string sid = FormatMarkup("<INPUT TYPE=HIDDEN NAME=\"sid\" VALUE=\"%d\">", int(SessionId));
    WriteLine(sid.data(), int32_t(sid.size()));
  }
  WriteLine("</FORM></BODY>", -1);
  Write("</HTML>", -1);
}

void THTMLContext::SetBackgroundPicture(const char* file) {
  BackgroundPicture = file ? file : "";
}

// A link or anchor is opened when content for it arrives, not when it is requested. Clearing the
// flags keeps the next piece of text from opening the same tag again.
void THTMLContext::OpenPendingLinks() {
  if (LinkPending) {
    PutString("<A HREF=\"" + LinkReference() + "\">");
    LinkPending = false;
  }
  if (AnchorPending) {
    PutString("<A NAME=\"" + HtmlEscape(AnchorName) + "\">");
    AnchorPending = false;
  }
}

// Takes the text over in both modes: in layout mode the TSDText node deletes it, in flow mode the
// last line here does. The caller must not use it afterwards.
void THTMLContext::DrawWrappedText(const TRect& rect, int32_t, int32_t format, int16_t alignment,
                                   Colorref color, TFormattedText* text, int32_t& position) {
  position = -1;
  if (Layout) {
    // The reference is fetched before the link state is ended and then travels with the node.
    // WriteChild writes the opening and closing tag around the text when the table is built.
    std::string link = LinkPending ? LinkReference() : std::string();
    TSgmlContext::EndLink();
    LinkPending = false;
    Place(rect, alignment, color, new TSDText(format, link.c_str(), text));
    return;
  }
  // The format comes before the pending links, so that the A tag opens inside the new font span
  // and not around the closing tags of the old one.
  SelectFormat(format);
  OpenPendingLinks();
  if (IsEmptyText(text)) {
    Write("&nbsp;", -1);
  } else {
    for (int32_t i = 0; i < text->GetLineCount(); i++) {
      const std::string& line = text->GetLine(i)->Text;
      WriteText(line.data(), int32_t(line.size()));
    }
  }
  delete text;
}

// Common path of text, images and form fields. The rectangle stays in tenths of a millimetre here;
// EndLayout converts it to pixels.
void THTMLContext::Place(const TRect& rect, int32_t alignment, Colorref background,
                         TSDElement* node) {
  if (Layout) {
    auto* box = new TSDBox(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                           alignment, background);
    box->Add(node);
    Layout->Body.Add(box);
    return;
  }
  // In flow mode the node lives just for this call. Column and row are 0 because WriteChild uses
  // them solely in its message for an unknown element.
  std::unique_ptr<TSDElement> owned(node);
  WriteChild(*owned, 0, 0);
}

void THTMLContext::SubmitButton(const TRect& rect, int32_t format, const char* caption, bool image,
                                const char* command) {
  // For an image button, kind 2, the caption is the picture source; WriteNode puts it into SRC
  // instead of VALUE.
  Place(rect, 0, TransparentColor, new TSDButton(format, image ? 2 : 1, caption));
  HasCommand = true;
  // A page holds one command, which EndPage writes as the hidden cmd input. With several submit
  // buttons the last one placed decides its value.
  Command = command ? command : "";
}

void THTMLContext::ResetButton(const TRect& rect, int32_t format, const char* caption) {
  Place(rect, 0, TransparentColor, new TSDButton(format, 3, caption));
}

void THTMLContext::CheckBox(const TRect& rect, const char* name, int32_t format, const char* label,
                            bool labelAfter, bool checked) {
  Place(rect, 0, TransparentColor, new TSDCheckBox(format, name, label, labelAfter, checked));
}

void THTMLContext::EditField(const TRect& rect, const char* name, int32_t format, const char* value,
                             int32_t maxLength, bool visible, bool password) {
  // The width is passed on unconverted, because WriteNode divides it by a character width in the
  // same unit to get the SIZE in characters.
  Place(rect, 0, TransparentColor,
        new TSDEdit(visible, format, name, value, rect.right - rect.left, maxLength, password));
}

void THTMLContext::ListBox(const TRect& rect, const char* name, int32_t format, const char* items,
                           bool numeric, int32_t selected, bool multiple, bool dropDown) {
  // A drop-down wins over multiple selection: with both flags set the mode is 2, and WriteNode
  // then writes no MULTIPLE.
  int32_t mode = dropDown ? 2 : multiple ? 1 : 0;
  Place(rect, 0, TransparentColor, new TSDListBox(format, name, items, numeric, selected, mode));
}

void THTMLContext::RadioGroup(const TRect& rect, const char* name, int32_t format,
                              const char* items, int32_t selected) {
  Place(rect, 0, TransparentColor, new TSDRadioButtonGroup(format, name, items, selected));
}

void THTMLContext::TextArea(const TRect& rect, const char* name, int32_t format,
                            TFormattedText* text) {
  Place(rect, 0, TransparentColor,
        new TSDTextArea(format, name, rect.right - rect.left, rect.bottom - rect.top, text));
}

void THTMLContext::RawTag(const TRect& rect, const char* tag) {
  Place(rect, 0, TransparentColor, new TSDCommand(tag));
}

void THTMLContext::BeginBold() {
  PutRaw("<B>", 3);
}
void THTMLContext::EndBold() {
  Write("</B>", -1);
}
void THTMLContext::BeginItalic() {
  PutRaw("<I>", 3);
}
void THTMLContext::EndItalic() {
  Write("</I>", -1);
}

void THTMLContext::BeginListItem(int32_t level) {
  TXMLContext::BeginListItem(level);
  NewLine();
  Write("<LI>", -1);
}

void THTMLContext::ParagraphBreak() {
  PutRaw("<P>\r\n", 5);
}
void THTMLContext::LineBreak() {
  PutRaw("<BR>\r\n", 6);
}

void THTMLContext::EndLink() {
  // In layout mode no closing tag is due here, since the link was stored with its node and
  // WriteChild writes both of its tags.
  if (!Layout) Write("</A>", -1);
  TXMLContext::EndLink();
}

void THTMLContext::EndAnchor() {
  PutRaw("</A>", 4);
  TXMLContext::EndAnchor();
}

// Layers become a table of one row with a cell for each layer. NextLayer switches cells, and
// EndLayers must follow to close cell, row and table.
void THTMLContext::BeginLayers(int32_t) {
  BeginTable(TransparentColor, 0, 0);
  BeginRow();
  BeginCell(0);
}

void THTMLContext::EndLayers() {
  EndCell();
  EndRow();
  EndTable();
}

void THTMLContext::NextLayer() {
  EndCell();
  BeginCell(0);
}

// Border and padding arrive in tenths of a millimetre, so small values vanish: 2 gives a border of
// 0 pixels, 3 gives 1.
void THTMLContext::BeginTable(Colorref color, int32_t border, int32_t padding) {
  PutString(FormatMarkup("<TABLE BORDER=%d ", int(ToPixels(border))));
  if (color != TransparentColor) PutString("BGCOLOR=\"" + HtmlColor(color) + "\" ");
  std::string rest = FormatMarkup("CELLPADDING=%d>", int(ToPixels(padding)));
  WriteLine(rest.data(), int32_t(rest.size()));
}

void THTMLContext::EndTable() {
  Write("</TABLE>", -1);
  NewLine();
}

void THTMLContext::BeginRow() {
  Write("<TR>", -1);
  NewLine();
}

void THTMLContext::EndRow() {
  Write("</TR>", -1);
  NewLine();
}

// The width is a percentage of the table, not a length, and is therefore not converted.
void THTMLContext::BeginCell(int32_t width) {
  std::string cell = FormatMarkup("<TD WIDTH=\"%d%%\" VALIGN=TOP>", int(width));
  WriteLine(cell.data(), int32_t(cell.size()));
}

void THTMLContext::EndCell() {
  // Formats must not reach across cells: font span, heading and lists are closed before the cell
  // ends.
  SelectFormat(-1);
  Write("</TD>", -1);
  NewLine();
}

// Estimates sizes without a device, in tenths of a millimetre. WriteNode uses them to turn field
// sizes into characters and lines.
bool THTMLContext::GetTextMetrics(zem::ui::TextMetrics& metrics) {
  TkrFormat* format = GetFormat(CurrentFormat);
  int32_t points = 12;
  switch (format ? format->Number : -1) {
    case 1:
      points = 24;
      break;
    case 2:
      points = 18;
      break;
    case 3:
      points = 14;
      break;
    case 5:
      points = 10;
      break;
    case 6:
      points = 8;
      break;
    // Kind 4, kinds above 6, kind 0 and a missing format keep the 12 points set above.
    default:
      break;
  }
  metrics = {};
  // An inch has 72 points or 254 tenths of a millimetre. For 12 points the height is 3048 / 72 =
  // 42, the maximum width 28 and the average width 18.
  metrics.tmHeight = points * 254 / 72;
  metrics.tmMaxCharWidth = 2 * metrics.tmHeight / 3;
  metrics.tmAveCharWidth = metrics.tmMaxCharWidth * 2 / 3;
  return true;
}

bool THTMLContext::TextOut(const char* text, int32_t length) {
  // Null and empty text return before anything is written, so a pending link stays pending for the
  // next real text.
  if (!text) return true;
  if (length < 0) length = int32_t(std::strlen(text));
  if (length == 0) return true;
  int32_t x = Position.x;
  // The comparison with the full mask has to come first: in the Windows definitions TA_CENTER
  // includes the bit of TA_RIGHT, and centred text would otherwise pass as right-aligned.
  if ((TextAlign & zem::ui::TA_CENTER) == zem::ui::TA_CENTER)
    x -= length / 2 * CellWidth;
  else if (TextAlign & zem::ui::TA_RIGHT)
    x -= length * CellWidth;
  SelectFormat(CurrentFormat);
  MoveCursor(x, Position.y);
  OpenPendingLinks();
  WriteText(text, length);
  return true;
}

// Moves from the selected format to another: closes the old font span and paragraph, then opens
// the new ones. An index without a format, as callers intend with -1, just closes. Kind 0 is
// standard text, 1 to 6 are headings, 7 is body text and 8 to 11 are list items of level 1 to 4.
void THTMLContext::SelectFormat(int32_t index) {
  TkrFormat* next = GetFormat(index);
  const int32_t newKind = next ? next->Number : -1;
  // Selecting the same format again normally changes nothing, but for kinds 8 and 9 it goes on, so
  // that a repeated selection starts a new list item.
  if (index == SelectedFormat && newKind != 8 && newKind != 9) return;
  TkrFormat* old = GetFormat(SelectedFormat);
  // Closing mirrors the opening below: italic, bold, font, and then the paragraph. The flag
  // prevents closing tags for a span that was never opened.
  if (old && fontSpanOpen_) {
    if (old->Font.LogFont.lfItalic) EndItalic();
    if (old->Font.LogFont.lfWeight > 500) EndBold();
    EndFont();
  }
  fontSpanOpen_ = false;
  const int32_t oldKind = old ? old->Number : -1;
  if (oldKind == 0) {
    EndStandardText();
  } else if (oldKind >= 1 && oldKind <= 6) {
    EndHeading();
  } else if (oldKind == 7) {
    EndBodyText();
  } else if (oldKind >= 8 && oldKind <= 11) {
    EndListItem();
    // Lists deeper than the new item are closed. Going from kind 10 to kind 8 keeps 1 level; going
    // to kind 7 keeps 0 and closes all. EndList lowers ListLevel, which ends the loop.
    const int32_t keep = newKind >= 8 && newKind <= 11 ? newKind - 7 : 0;
    while (ListLevel > keep) EndList();
  }
  // Until the new paragraph is open, no format counts as selected.
  SelectedFormat = -1;
  if (newKind == 0)
    BeginStandardText();
  else if (newKind >= 1 && newKind <= 6)
    BeginHeading(newKind);
  else if (newKind == 7)
    BeginBodyText();
  else if (newKind >= 8 && newKind <= 11)
    BeginListItem(newKind - 7);
  SelectedFormat = index;
  // Kinds above 11 open no paragraph but still get their font span.
  if (next && newKind >= 0) {
    const zem::ui::LogFont& font = next->Font.LogFont;
    BeginFont(font.lfFaceName, font.lfHeight, next->Font.Color);
    if (font.lfWeight > 500) BeginBold();
    if (font.lfItalic) BeginItalic();
    fontSpanOpen_ = true;
  }
}

void THTMLContext::BeginHeading(int32_t level) {
  TXMLContext::BeginHeading(level);
  if (CurrentColumn > 0) NewLine();
  PutString(FormatMarkup("<H%d>", int(level)));
}

// Takes the level from HeadingLevel, not from a parameter, so that must still hold the level of
// the heading being closed.
void THTMLContext::EndHeading() {
  std::string end = FormatMarkup("</H%d>", int(HeadingLevel));
  WriteLine(end.data(), int32_t(end.size()));
}

// ListLevel has to match the number of open UL tags, because SelectFormat closes lists by counting
// it down.
void THTMLContext::BeginList() {
  ListLevel++;
  NewLine();
  Write("<UL>", -1);
}

void THTMLContext::EndList() {
  ListLevel--;
  NewLine();
  Write("</UL>", -1);
}

void THTMLContext::BeginPreformatted() {
  // The byte count must match the literal: 2 for the line break, 5 for the tag and 2 for the
  // second break make 9.
  PutRaw("\r\n<PRE>\r\n", 9);
}
void THTMLContext::EndPreformatted() {
  PutRaw("\r\n</PRE>\r\n", 10);
}

// Converts in place. A null array is left alone, and the count is returned unchanged either way.
int32_t THTMLContext::ScaleToPixels(TPoint* points, int32_t count) {
  for (int32_t i = 0; points && i < count; i++) {
    points[i].x = ToPixels(points[i].x);
    points[i].y = ToPixels(points[i].y);
  }
  return count;
}

void THTMLContext::BeginFont(const char* face, int32_t height, Colorref color) {
  Write("<FONT FACE=\"", -1);
  WriteText(face, -1);
  // Adds substitute families for three common Windows fonts, for browsers on systems that lack
  // them. A null face is compared as an empty string and matches none.
  if (StringsEqualNoCase(face ? face : "", "Arial"))
    Write(",Helvetica,Helv", -1);
  else if (StringsEqualNoCase(face ? face : "", "Times New Roman"))
    Write(",Times", -1);
  else if (StringsEqualNoCase(face ? face : "", "Courier New"))
    Write(",Courier", -1);
  Write("\"", -1);
  // Font heights are negative tenths of a millimetre, hence the sign change. A height of -42 gives
  // 3024 / 254 = 11 points.
  const int32_t points = -(int32_t(int16_t(height)) * 72 / 254);
  static const int32_t kThresholds[] = {8, 10, 12, 14, 18, 24};
  // The size is the index of the first threshold that is not exceeded; 6 remains for more than 24
  // points. 11 points stop at 12, index 2.
  int32_t size = 6;
  for (int32_t i = 0; i < 6; i++)
    if (points <= kThresholds[i]) {
      size = i;
      break;
    }
  // The forced sign makes the size relative in HTML; without it the number would be absolute.
  // Index 2 gives +0, index 0 gives -2 and index 6 gives +4.
  PutString(FormatMarkup(" SIZE=%+d", int(size - 2)));
  PutString(" COLOR=\"" + HtmlColor(color) + "\"");
  Write(">", -1);
}

void THTMLContext::EndFont() {
  Write("</FONT>", -1);
}

void THTMLContext::WriteText(const char* text, int32_t length) {
  if (!text) return;
  if (length < 0) length = int32_t(std::strlen(text));
  int32_t start = 0;
  // Runs one step past the text, so that the piece after the last line break is written too.
  for (int32_t i = 0; i <= length; i++) {
    const char c = i < length ? text[i] : 0;
    if (i < length && c != '\r' && c != '\n') continue;
    PutString(HtmlEscape(text + start, i - start));
    start = i + 1;
    // Without this exit the terminating 0 would go out as a character in a text area.
    if (i == length) break;
    // Tags don't work inside a TEXTAREA, so the line breaks go out as they are, and the line
    // counters are kept here instead of in NewLine.
    if (TextAreaMode) {
      PutRaw(&c, 1);
      if (c == '\n') {
        CurrentColumn = 0;
        CurrentLine++;
      }
    } else if (c == '\r') {
      Write("<BR>", -1);
      NewLine();
    }
  }
}

void THTMLContext::PutImage(int32_t left, int32_t top, int32_t right, int32_t bottom, int16_t mode,
                            const char* source, const char* alternative) {
  if (Layout) {
    std::string link = LinkPending ? LinkReference() : std::string();
    TSgmlContext::EndLink();
    LinkPending = false;
    Place({left, top, right, bottom}, 0, TransparentColor,
          new TSDImage(source, link.c_str(), right - left, bottom - top, mode != 0));
    return;
  }
  MoveCursor(left, top);
  SelectFormat(CurrentFormat);
  std::string alt = alternative && *alternative ? alternative : "";
  // Without an alternative text the file name from the source stands in. The buffer has one
  // character more than the limit passed, for the terminator.
  if (alt.empty() && source) {
    char name[261] = {};
    SplitPathFileName(name, source, 260);
    alt = name;
  }
  PutString("<IMG ALIGN=TOP SRC=\"" + HtmlEscape(source) + "\" ALT=\"" + HtmlEscape(alt.c_str()) +
            "\">");
}

}  // namespace cvn
