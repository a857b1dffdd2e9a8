/*
 * Hosts a plain-text editor as an MDI child and lays its text out for printing. The window
 * forwards commands, streams, selection and the modified flag to its one edit control, whose
 * signals come back to keep the caret pane current. For printing, SetPrintParams builds a separate
 * copy of the text at the device's resolution and records each page's first character and top;
 * PrintPage only reads those records, so it draws nothing until SetPrintParams has succeeded.
 */
#include "runtime/datawin/mditxted.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/ui/dc.h"
#include "platform/ui/gditypes.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/datawin/editprint.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

constexpr int kTextEditorCaption = 50300;
constexpr int kTabStopCount = 40;
constexpr int kTwipsPerTabUnit = 150;

// The height's magnitude goes straight in as points, so 12 and -12 both give a 12 point font. A
// height of 0 leaves Qt's default size.
QFont FontOf(const zem::ui::LogFont& logFont) {
  QFont font(QString::fromLatin1(logFont.lfFaceName));
  int height = std::abs(logFont.lfHeight);
  if (height > 0) font.setPointSize(height);
  font.setBold(false);
  font.setItalic(false);
  font.setStrikeOut(false);
  font.setUnderline(false);
  return font;
}

// The caption of a named editor: the string's text and the name, at most
// 255 characters.
std::string NamedCaption(int id, const char* name) {
  std::string caption = TkrString(id).c_str();
  caption += name ? name : "";
  if (caption.size() > 255) caption.resize(255);
  return caption;
}

}  // namespace

// TkrRichEditPrintout

struct TkrRichEditPrintout::Layout {
  // A separate copy of the text, so that the device's font, wrapping and tab distance do not
  // disturb the document on screen.
  QTextDocument document;
  // Where each page starts, in the document's pixels.
  std::vector<qreal> pageTops;
};

TkrRichEditPrintout::TkrRichEditPrintout(TkrRichEdit* edit, const char* title) : edit_(edit) {
  (void)title;
}

TkrRichEditPrintout::~TkrRichEditPrintout() {
  // Layout is only declared in the header, so the delete has to stand here, where the type is
  // complete and its destructor is known.
  delete layout_;
}

int TkrRichEditPrintout::SetPrintParams(zem::ui::DC& dc, const QRect& page) {
  delete layout_;
  layout_ = nullptr;
  // A single entry makes PageCount() 0, so after the early return below PrintPage refuses every
  // page.
  PageBreaks.assign(1, 0);
  // Qt counts the final paragraph separator as a character: an empty document has a count of 1 and
  // thus a length of 0.
  TextLength = edit_ ? edit_->document()->characterCount() - 1 : 0;
  if (TextLength <= 0 || !dc.Painter()) return 0;
  layout_ = new Layout;
  QTextDocument& document = layout_->document;
  QPaintDevice* device = dc.Painter()->device();
  // Lines must be measured with the metrics of the device that draws them, or the breaks found
  // here would not fit the printed text.
  document.documentLayout()->setPaintDevice(device);
  document.setDocumentMargin(0);
  // The text keeps its font's size and its tab stops their distance on
  // the page: in pixels of the device's resolution, which a recorded page
  // of the preview has as well as the printer.
  const qreal screenDpiX = edit_->logicalDpiX() > 0 ? edit_->logicalDpiX() : 96;
  const qreal screenDpiY = edit_->logicalDpiY() > 0 ? edit_->logicalDpiY() : 96;
  const int deviceDpiX = dc.GetDeviceCaps(zem::ui::LOGPIXELSX);
  const int deviceDpiY = dc.GetDeviceCaps(zem::ui::LOGPIXELSY);
  QFont font = edit_->document()->defaultFont();
  // A font set in pixels reports no point size; its pixels are then converted at the screen's
  // resolution: 16 pixels at 96 dpi are 12 points.
  const qreal points =
      font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / screenDpiY;
  // 10 points on a 600 dpi device are 10 * 600 / 72 = 83.3, rounded to 83 pixels. The lower bound
  // of 1 keeps a tiny font valid.
  font.setPixelSize(std::max(1, int(std::lround(points * deviceDpiY / 72.0))));
  font.setHintingPreference(QFont::PreferNoHinting);
  document.setDefaultFont(font);
  QTextOption option = edit_->document()->defaultTextOption();
  // The editor on screen does not wrap, but paper cannot scroll: a line too long for the page is
  // wrapped, inside a word if there is no other place.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // A tab distance of 48 pixels at 96 dpi becomes 300 pixels at 600 dpi, half an inch in both
  // cases.
  option.setTabStopDistance(option.tabStopDistance() * deviceDpiX / screenDpiX);
  document.setDefaultTextOption(option);
  document.setPlainText(edit_->toPlainText());
  document.setTextWidth(page.width());
  const qreal height = page.height();

  qreal pageTop = 0;
  layout_->pageTops.push_back(0);
  // True only for the document's first line. Without it, a first line taller than the page would
  // break at position 0 and leave an empty page in front.
  bool pageEmpty = true;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    QTextLayout* lines = block.layout();
    const qreal blockTop = document.documentLayout()->blockBoundingRect(block).top();
    for (int i = 0; i < lines->lineCount(); ++i) {
      QTextLine line = lines->lineAt(i);
      const qreal top = blockTop + line.y();
      const qreal bottom = top + line.height();
      // With a page height of 100 and lines of 30, the fourth line would end at 120, so it starts
      // page two and 90 becomes that page's top.
      if (!pageEmpty && bottom - pageTop > height) {
        // An empty last line does not make a page of its own.
        if (block.position() + line.textStart() >= TextLength) break;
        PageBreaks.push_back(block.position() + line.textStart());
        layout_->pageTops.push_back(top);
        pageTop = top;
      }
      pageEmpty = false;
    }
  }
  // The closing entry is the end of the last page. PageBreaks therefore has one entry more than
  // pageTops, and page n covers the characters from entry n - 1 up to, but not including, entry n.
  PageBreaks.push_back(TextLength);
  return PageCount();
}

void TkrRichEditPrintout::PrintPage(zem::ui::DC& dc, int page, const QRect& rect) {
  if (!layout_ || page < 1 || page > PageCount() || !dc.Painter()) return;
  QPainter* painter = dc.Painter();
  const int from = PageBreaks[size_t(page - 1)], to = PageBreaks[size_t(page)];
  const qreal pageTop = layout_->pageTops[size_t(page - 1)];
  QTextDocument& document = layout_->document;
  painter->save();
  painter->setPen(Qt::black);
  // The first block may have begun on the page before and the last may run on to the next, since
  // breaks fall between lines and not paragraphs.
  for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() < to;
       block = block.next()) {
    QTextLayout* lines = block.layout();
    const qreal blockTop = document.documentLayout()->blockBoundingRect(block).top();
    for (int i = 0; i < lines->lineCount(); ++i) {
      QTextLine line = lines->lineAt(i);
      int start = block.position() + line.textStart();
      // The range is half open, so a line that starts exactly at a break belongs to the later page
      // alone.
      if (start < from || start >= to) continue;
      line.draw(painter, QPointF(rect.left(), rect.top() + blockTop - pageTop));
    }
  }
  painter->restore();
}

// TkrMdiTextEditor

TkrMdiTextEditor::TkrMdiTextEditor(TkrMdiClient* client, const char* name, int16_t typeId)
    : TkrMdiChild(client, nullptr, name, typeId) {
  edit_ = new TkrRichEdit(nullptr, kTextEditorEditId, "", 0, 0, 10, 10);
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit_->TabInsertsTab = true;
  edit_->LimitText(TkrRichEdit::kEditorTextLimit);
  setWidget(edit_);
  SetTitle(TkrString(kTextEditorCaption).c_str());
  edit_->installEventFilter(this);
  QObject::connect(edit_, &QPlainTextEdit::cursorPositionChanged, this,
                   [this] { UpdateCaretPosition(); });
  QObject::connect(edit_, &QPlainTextEdit::selectionChanged, this,
                   [this] { UpdateCaretPosition(); });
}

void TkrMdiTextEditor::SetupWindow() {
  // The temporary string lives until the end of this statement, long enough for SetTitle to read
  // its characters.
  SetTitle(Name() ? NamedCaption(kTextEditorCaption, Name()).c_str() : "");
}

void TkrMdiTextEditor::showEvent(QShowEvent* event) {
  // Show events can come repeatedly, but the caption is set up once. SetupWindow is virtual:
  // called from the constructor, it would not reach a derived class's version.
  if (!setUp_) {
    setUp_ = true;
    SetupWindow();
  }
  TkrMdiChild::showEvent(event);
}

bool TkrMdiTextEditor::eventFilter(QObject* watched, QEvent* event) {
  // The editor's focus makes it the client's active child: menus, tool bar
  // and status panes follow it.
  if (watched == edit_ && event->type() == QEvent::FocusIn) EvMdiActivate();
  return TkrMdiChild::eventFilter(watched, event);
}

void TkrMdiTextEditor::UpdateCaretPosition() {
  int start = 0, end = 0;
  edit_->GetSelection(start, end);
  int line = edit_->LineFromChar(start);
  int first = edit_->LineIndex(line);
  // Two ints of up to 11 characters, the colon and the terminator need 24 bytes at most.
  char text[32];
  std::snprintf(text, sizeof text, "%d:%d", line + 1, start - first + 1);
  SetStatusText(1, text);
}

// The find and replace ids of the text menu are translated into the edit control's own ids; ids
// not listed here reach it unchanged.
bool TkrMdiTextEditor::EvCommand(int id) {
  switch (id) {
    case CM_TEXTFIND:
      return edit_->EvCommand(CM_EDITFIND);
    case CM_TEXTREPLACE:
      return edit_->EvCommand(CM_EDITREPLACE);
    case CM_TEXTFINDNEXT:
      return edit_->EvCommand(CM_EDITFINDNEXT);
    case CM_TEXTDELETELINE:
      if (!edit_->IsReadOnly()) edit_->DeleteLine(-1);
      return true;
    case CM_TEXTSELECTALL:
      edit_->SelectAll();
      return true;
    default:
      return edit_->EvCommand(id);
  }
}

void TkrMdiTextEditor::EvCommandEnable(zem::ui::CommandEnabler& enabler) {
  switch (enabler.Id()) {
    case CM_TEXTDELETELINE:
    case CM_TEXTREPLACE:
      // A text that cannot be changed has nothing to delete or replace.
      enabler.Enable(!edit_->IsReadOnly());
      break;
    default:
      edit_->EvCommandEnable(enabler);
      break;
  }
}

bool TkrMdiTextEditor::IsModified() {
  return edit_->IsModified();
}

void TkrMdiTextEditor::SetModified(bool modified) {
  edit_->SetModified(modified);
}

void TkrMdiTextEditor::Print(int, const char* title) {
  // An empty document still counts one character, so this leaves before any print job is begun.
  if (edit_->document()->characterCount() <= 1) return;
  TkrRichEditPrintout printout(edit_, title);
  // The callbacks refer to the printout and the parameters on this stack frame, so they must not
  // be called after this function has returned.
  PrintThroughClient(
      GetClient(), title,
      [&](zem::ui::DC& dc, const QRect& page) { return printout.SetPrintParams(dc, page); },
      [&](zem::ui::DC& dc, int page, const QRect& rect) { printout.PrintPage(dc, page, rect); },
      [&, position = int32_t(0)](TSgmlContext& context, const TRect& page) mutable {
        // The position lives in the mutable lambda and carries over from page to page; a negative
        // one ends the output.
        context.DrawWrappedText(page, page.bottom, 0, 0, 0,
                                new TFormattedText(edit_->GetText().c_str(), 80), position);
        return position >= 0;
      });
}

int TkrMdiTextEditor::Load(TkrStream& stream, bool clearModified) {
  edit_->LoadFromStream(stream, false);
  if (clearModified) edit_->SetModified(false);
  return 0;
}

void TkrMdiTextEditor::Save(TkrStream& stream, bool clearModified) {
  edit_->SaveToStream(stream);
  if (clearModified) edit_->SetModified(false);
}

void TkrMdiTextEditor::SetTextFont(zem::ui::LogFont font) {
  // The sign has no effect on the size, as FontOf takes the magnitude. The parameter is a copy, so
  // the caller's font stays as it was.
  font.lfHeight = -font.lfHeight;
  // Changing the font is not an edit of the text: the flag is put back after the calls that could
  // set it.
  bool modified = edit_->IsModified();
  edit_->document()->setDefaultFont(FontOf(font));
  edit_->setFont(FontOf(font));
  edit_->HighlightRange(0, -1);
  edit_->SetModified(modified);
}

void TkrMdiTextEditor::SetTabWidth(int n) {
  tabStops_.clear();
  // For n = 4 the stops are 0, 600, 1200 and so on up to 23400 twips. They are only kept for
  // TabStops(); the display uses the single distance below.
  for (int i = 0; i < kTabStopCount; ++i) tabStops_.push_back(i * n * kTwipsPerTabUnit);
  const qreal dpi = edit_->logicalDpiX() > 0 ? edit_->logicalDpiX() : 96;
  // An inch has 1440 twips, so 600 twips at 96 dpi are 40 pixels. A width of 0 or less falls back
  // to 1 pixel.
  const qreal pixels = qreal(n * kTwipsPerTabUnit) * dpi / 1440.0;
  QTextOption option = edit_->document()->defaultTextOption();
  option.setTabStopDistance(pixels > 0 ? pixels : 1);
  bool modified = edit_->IsModified();
  edit_->document()->setDefaultTextOption(option);
  edit_->SetModified(modified);
}

void TkrMdiTextEditor::SetText(const char* text) {
  edit_->SetText(text);
}

bool TkrMdiTextEditor::GetCurrentWord(char* buffer, int length) {
  return edit_->GetCurrentWord(buffer, length);
}

void TkrMdiTextEditor::SetSelection(int start, int end) {
  edit_->SetSelection(start, end);
}

void TkrMdiTextEditor::SelectLine(int line) {
  edit_->SelectLine(line);
}

}  // namespace cvn
