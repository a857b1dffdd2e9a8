// The HTML writer's page layout: the boxes collected between BeginLayout and
// EndLayout become one table whose columns and rows are the distinct edges
// of all boxes, fixed by spacer pictures; each box is a cell spanning the
// columns and rows it covers. Also the writers of the single nodes, which
// flow mode uses as well.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/datasource/fmttext.h"
#include "runtime/krlib/krstring.h"
#include "runtime/reports/htmlctx.h"
#include "runtime/reports/sdoc.h"

namespace cvn {

namespace {

// Edges of one box in whole pixels. Box points into the document, which EndLayout keeps alive
// while the table is written.
struct TPixelBox {
  int32_t Left, Top, Right, Bottom;
  TSDBox* Box;
};

}  // namespace

// A layout that was begun but not ended is dropped with its boxes. From here on Place collects
// boxes instead of writing.
void THTMLContext::BeginLayout(TPoint origin) {
  delete Layout;
  Layout = new TStructuredDocument;
  LayoutOrigin = origin;
}

void THTMLContext::EndLayout() {
  // Takes the document over, so that it and its boxes are freed on every way out, also on the
  // early return without boxes.
  std::unique_ptr<TStructuredDocument> document(Layout);
  // The nodes below are written as in flow mode.
  Layout = nullptr;
  const TPoint origin = LayoutOrigin;
  LayoutOrigin = {0, 0};
  if (!document || document->Body.Count() == 0) return;

  auto line = [this](const std::string& text) { WriteLine(text.data(), int32_t(text.size())); };
  TkrSortedIntArray xs, ys;
  // The origin counts as an edge too, so boxes that start further right or down keep their
  // distance from it as empty columns and rows.
  xs.Add(ToPixels(origin.x));
  ys.Add(ToPixels(origin.y));
  std::vector<TPixelBox> boxes;
  for (int32_t i = 0; i < document->Body.Count(); i++) {
    TSDElement* child = document->Body.At(i);
    if (child->Kind != sdBox) continue;
    auto* box = static_cast<TSDBox*>(child);
    // Right and bottom are converted as positions, not as converted sizes, so that touching boxes
    // share an edge. A box at 4 with width 4 ends at ToPixels(8) = 3, just where a neighbour at 8
    // begins; 1 + 1 would give 2 and a stray column.
    TPixelBox p{ToPixels(box->X), ToPixels(box->Y), ToPixels(box->X + box->Width),
                ToPixels(box->Y + box->Height), box};
    xs.Add(p.Left);
    xs.Add(p.Right);
    ys.Add(p.Top);
    ys.Add(p.Bottom);
    boxes.push_back(p);
  }
  // Distinct edges enclose one interval fewer than their number: edges 0, 40 and 100 make two
  // columns.
  const int32_t columns = xs.Count() - 1, rows = ys.Count() - 1;

  // The first box (in the order of adding) that covers each grid point, left
  // and top edges inclusive, right and bottom exclusive.
  std::vector<int32_t> owner(size_t(std::max(columns, 0)) * size_t(std::max(rows, 0)), -1);
  for (size_t b = 0; b < boxes.size(); b++) {
    const TPixelBox& p = boxes[b];
    // The box's edges were added to the arrays above, so LowerBound finds their exact index and
    // the loop starts right at the box.
    for (int32_t k = ys.LowerBound(p.Top); k < rows && ys[k] < p.Bottom; k++)
      for (int32_t m = xs.LowerBound(p.Left); m < columns && xs[m] < p.Right; m++) {
        int32_t& cell = owner[size_t(k) * size_t(columns) + size_t(m)];
        // A grid point that already has an owner keeps it, so where boxes overlap the earlier one
        // wins.
        if (cell < 0) cell = int32_t(b);
      }
  }

  const std::string spacer = HtmlEscape(ImageDirectory.c_str()) + kHtmlSpacerFile;
  line("<TABLE WIDTH=1 HEIGHT=1 BORDER=0 CELLPADDING=0 CELLSPACING=0>");
  Indent++;
  line("<TR>");
  Indent++;
  // Starts a row made of spacers that fixes the column widths. This first cell heads an extra
  // column 2 pixels wide, whose cells fix the row heights below; grid column 0 is therefore the
  // second column of the table.
  line("<TD WIDTH=2 HEIGHT=2><IMG WIDTH=2 HEIGHT=2 BORDER=0 SRC=\"" + spacer + "\"></TD>");
  for (int32_t m = 0; m < columns; m++) {
    // The width is the distance between neighbouring edges: 0, 40 and 100 give 40 and 60.
    const int width = int(xs[m + 1] - xs[m]);
    line(FormatMarkup("<TD WIDTH=%d><IMG WIDTH=%d HEIGHT=2 BORDER=0 SRC=\"%s\"></TD>", width, width,
                      spacer.c_str()));
  }
  Indent--;
  line("</TR>");
  for (int32_t k = 0; k < rows; k++) {
    const int height = int(ys[k + 1] - ys[k]);
    line("<TR>");
    Indent++;
    line(FormatMarkup("<TD WIDTH=2 HEIGHT=%d><IMG WIDTH=2 HEIGHT=%d BORDER=0 SRC=\"%s\"></TD>",
                      height, height, spacer.c_str()));
    int32_t empty = 0;
    // Joins neighbouring uncovered grid points into one empty cell. It must run before a box cell
    // is written and at the end of the row, or the cells that follow would shift to the left.
    auto flushEmpty = [&] {
      if (empty > 0) line(FormatMarkup("<TD COLSPAN=%d></TD>", int(empty)));
      empty = 0;
    };
    for (int32_t m = 0; m < columns; m++) {
      const int32_t b = owner[size_t(k) * size_t(columns) + size_t(m)];
      if (b < 0) {
        empty++;
        continue;
      }
      flushEmpty();
      const TPixelBox& p = boxes[size_t(b)];
      // A box is written once, at its top left grid point. Its other points are already taken up
      // by COLSPAN and ROWSPAN, and a cell for them would push the row out of line.
      if (p.Left != xs[m] || p.Top != ys[k]) continue;  // inside the box's span
      // The span is the difference of edge indexes. With rows at 0, 20, 50 and 80, a box from 20
      // to 80 starts at k = 1 and ends at index 3, so it spans 2 rows.
      const int rowSpan = int(ys.LowerBound(p.Bottom) - k);
      const int columnSpan = int(xs.LowerBound(p.Right) - m);
      std::string cell =
          FormatMarkup("<TD WIDTH=%d HEIGHT=%d COLSPAN=%d ROWSPAN=%d ALIGN=%s VALIGN=TOP",
                       int(p.Right - p.Left), int(p.Bottom - p.Top), columnSpan, rowSpan,
                       p.Box->Alignment == 0   ? "LEFT"
                       : p.Box->Alignment == 1 ? "CENTER"
                                               : "RIGHT");
      if (p.Box->Background != TransparentColor)
        cell += " BGCOLOR=\"" + HtmlColor(p.Box->Background) + "\"";
      line(cell + ">");
      // Layout is null by now, so what the nodes write goes straight to the page and not into new
      // boxes.
      for (int32_t i = 0; i < p.Box->Count(); i++) WriteChild(*p.Box->At(i), m, k);
      line("</TD>");
    }
    flushEmpty();
    Indent--;
    line("</TR>");
  }
  Indent--;
  line("</TABLE>");
}

// Puts the format and link around a node and leaves the markup of commands and form fields to
// WriteNode. Place calls it in flow mode, EndLayout for the contents of the boxes.
void THTMLContext::WriteChild(TSDElement& node, int32_t column, int32_t row) {
  switch (node.Kind) {
    case sdCommand:
      WriteNode(node);
      break;
    case sdText: {
      auto& text = static_cast<TSDText&>(node);
      // The link is opened before the format and closed after SelectFormat(-1), so its tags
      // enclose the complete font span.
      if (!text.Link.empty()) PutString("<A HREF=\"" + text.Link + "\">");
      SelectFormat(text.Format);
      if (!text.Text || text.Text->GetLength() == 0) {
        Write("&nbsp;", -1);
      } else {
        for (int32_t i = 0; i < text.Text->GetLineCount(); i++) {
          const std::string& l = text.Text->GetLine(i)->Text;
          WriteText(l.data(), int32_t(l.size()));
        }
      }
      // Going back to no format closes the font and paragraph tags inside this cell; the next node
      // starts afresh.
      SelectFormat(-1);
      if (!text.Link.empty()) WriteLine("</A>", -1);
      break;
    }
    case sdImage: {
      auto& image = static_cast<TSDImage&>(node);
      if (!image.Link.empty()) PutString("<A HREF=\"" + image.Link + "\">");
      const std::string source = HtmlEscape(image.Source.c_str());
      // Width and height are still in tenths of a millimetre and are converted here. An image that
      // isn't sized gets no dimensions, and the browser uses those of the picture.
      if (image.Sized)
        PutString(FormatMarkup("<IMG SRC=\"%s\" WIDTH=%d HEIGHT=%d BORDER=0>", source.c_str(),
                               int(ToPixels(image.Width)), int(ToPixels(image.Height))));
      else
        PutString("<IMG SRC=\"" + source + "\" BORDER=0>");
      WriteLine(image.Link.empty() ? "" : "</A>", -1);
      break;
    }
    case sdButton:
    case sdCheckBox:
    case sdRadioButtonGroup: {
      int32_t format = node.Kind == sdButton     ? static_cast<TSDButton&>(node).Format
                       : node.Kind == sdCheckBox ? static_cast<TSDCheckBox&>(node).Format
                                                 : static_cast<TSDRadioButtonGroup&>(node).Format;
      // These three show a caption or labels on the page, so their format is set around them. List
      // boxes, edit fields and text areas are written without one.
      SelectFormat(format);
      WriteNode(node);
      SelectFormat(-1);
      break;
    }
    case sdListBox:
    case sdEdit:
    case sdTextArea:
      WriteNode(node);
      break;
    // An unexpected kind leaves a visible note with its grid position instead of a silent gap.
    default: {
      std::string unknown = FormatMarkup("Unknown element at (%d,%d)", int(column), int(row));
      WriteLine(unknown.data(), int32_t(unknown.size()));
      break;
    }
  }
}

// Writes the bare markup of a node. It selects no format itself; WriteChild does that where it is
// wanted.
void THTMLContext::WriteNode(TSDElement& node) {
  switch (node.Kind) {
    case sdCommand: {
      std::string tag = "<" + static_cast<TSDCommand&>(node).Tag + ">";
      WriteLine(tag.data(), int32_t(tag.size()));
      break;
    }
    case sdButton: {
      auto& button = static_cast<TSDButton&>(node);
      const std::string caption = HtmlEscape(button.Caption.c_str());
      // Kind 2 uses the caption as picture source, kind 3 gives a reset button, and other kinds
      // submit.
      if (button.ButtonKind == 2)
        PutString("<INPUT TYPE=IMAGE SRC=\"" + caption + "\">");
      else
        PutString(std::string("<INPUT TYPE=") + (button.ButtonKind == 3 ? "RESET" : "SUBMIT") +
                  " VALUE=\"" + caption + "\">");
      break;
    }
    case sdCheckBox: {
      auto& box = static_cast<TSDCheckBox&>(node);
      const std::string input = "<INPUT TYPE=CHECKBOX NAME=\"" + HtmlEscape(box.Name.c_str()) +
                                "\"" + (box.Checked ? " CHECKED>" : ">");
      const std::string label = HtmlEscape(box.Label.c_str());
      PutString(box.LabelAfter ? input + " " + label : label + " " + input);
      break;
    }
    case sdEdit: {
      auto& edit = static_cast<TSDEdit&>(node);
      zem::ui::TextMetrics metrics;
      GetTextMetrics(metrics);
      // Both widths are in tenths of a millimetre: 360 at the default average of 18 gives SIZE 20.
      // The metrics follow CurrentFormat, not the format of the node, and the lower bound of 1
      // prevents a division by zero.
      const int size = int(edit.Width / std::max<int32_t>(1, metrics.tmAveCharWidth));
      // Password is tested before visibility, so a password field is not turned into a hidden one.
      const char* type = edit.Password ? "PASSWORD" : edit.Visible ? "TEXT" : "HIDDEN";
      // A password is never written into the page.
      const std::string value = edit.Password ? std::string() : HtmlEscape(edit.Value.c_str());
      PutString(FormatMarkup("<INPUT TYPE=%s NAME=\"%s\" SIZE=%d MAXLENGTH=%d VALUE=\"", type,
                             HtmlEscape(edit.Name.c_str()).c_str(), size, int(edit.MaxLength)) +
                value + "\">");
      break;
    }
    case sdListBox: {
      auto& list = static_cast<TSDListBox&>(node);
      const int32_t count = CountSeparatedItems(list.Items.c_str(), ',');
      // A drop-down shows one row; other lists are as tall as their number of items, so none needs
      // scrolling.
      const int rows = list.Mode == 2 ? 1 : int(count);
      std::string open = FormatMarkup("<SELECT NAME=\"%s\" SIZE=\"%d\"",
                                      HtmlEscape(list.Name.c_str()).c_str(), rows);
      if (list.Mode == 1) open += " MULTIPLE";
      open += ">";
      WriteLine(open.data(), int32_t(open.size()));
      for (int32_t i = 0; i < count; i++) {
        // Items are cut to 500 characters; the extra byte holds the terminator.
        char item[501] = {};
        GetSeparatedItem(list.Items.c_str(), ',', int(i), item, 500);
        const char* selected = i == list.Selected ? " SELECTED" : "";
        if (list.Numeric)
          PutString(FormatMarkup("<OPTION VALUE=\"%d\"%s>", int(i + 1), selected));
        else
          PutString("<OPTION VALUE=\"" + HtmlEscape(item) + "\"" + selected + ">");
        WriteText(item, -1);
        NewLine();
      }
      WriteLine("</SELECT>", -1);
      break;
    }
    case sdRadioButtonGroup: {
      auto& group = static_cast<TSDRadioButtonGroup&>(node);
      const int32_t count = CountSeparatedItems(group.Items.c_str(), ',');
      for (int32_t i = 0; i < count; i++) {
        char item[40] = {};
        GetSeparatedItem(group.Items.c_str(), ',', int(i), item, 39);
        // The buttons share one name, which makes the browser treat them as a group. Values count
        // from 1 and Selected from 0, as in numeric list boxes.
        PutString(FormatMarkup("<INPUT TYPE=RADIO NAME=\"%s\" VALUE=%d",
                               HtmlEscape(group.Name.c_str()).c_str(), int(i + 1)));
        if (i == group.Selected) WriteText(" CHECKED", -1);
        Write(">", -1);
        WriteText(item, -1);
        NewLine();
      }
      break;
    }
    case sdTextArea: {
      auto& area = static_cast<TSDTextArea&>(node);
      zem::ui::TextMetrics metrics;
      GetTextMetrics(metrics);
      const int cols = int(area.Width / std::max<int32_t>(1, metrics.tmAveCharWidth));
      // With the default height of 42, an area 420 high gets 10 rows.
      const int rows = int(area.Height / std::max<int32_t>(1, metrics.tmHeight));
      PutString(FormatMarkup("<TEXTAREA NAME=\"%s\" COLS=%d ROWS=%d>",
                             HtmlEscape(area.Name.c_str()).c_str(), cols, rows));
      // Makes WriteText pass CR and LF through instead of writing BR tags. It must be off again
      // before other text is written, or that text would lose its line breaks.
      TextAreaMode = true;
      for (int32_t i = 0; area.Text && i < area.Text->GetLineCount(); i++) {
        const std::string& l = area.Text->GetLine(i)->Text;
        WriteText(l.data(), int32_t(l.size()));
      }
      TextAreaMode = false;
      WriteLine("</TEXTAREA>", -1);
      break;
    }
    default:
      break;
  }
}

}  // namespace cvn
