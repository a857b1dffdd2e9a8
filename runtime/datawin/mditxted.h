// The MDI text editor: an MDI child whose client area is one rich edit, with
// find, replace, find next, delete line and select all, the caret's line
// and column in the status bar, loading and saving through streams, the
// font and tab width a caller sets, and printing page by page.
#pragma once

#include <QRect>
#include <cstdint>
#include <vector>

#include "platform/ui/logfont.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/win/krrichedit.h"
#include "runtime/krlib/win/krwnds20.h"

namespace zem::ui {
class DC;
}

namespace cvn {

// Commands of the editor's menus.
inline constexpr int CM_TEXTFIND = 10304;
inline constexpr int CM_TEXTREPLACE = 10305;
inline constexpr int CM_TEXTFINDNEXT = 10306;
inline constexpr int CM_TEXTSELECTALL = 10307;
inline constexpr int CM_TEXTDELETELINE = 10312;

// The rich edit's child id in the editor.
inline constexpr int kTextEditorEditId = 201;

// The rich edit's text laid out for a device: the page-break character
// positions (entry 0 = 0, entry n = the first character after page n).
class TkrRichEditPrintout {
 public:
  TkrRichEditPrintout(TkrRichEdit* edit, const char* title);
  ~TkrRichEditPrintout();
  TkrRichEditPrintout(const TkrRichEditPrintout&) = delete;
  TkrRichEditPrintout& operator=(const TkrRichEditPrintout&) = delete;

  // Lays the text out for the device's resolution in the page; answers the
  // page count (0 for an empty text). Every page takes at least one line,
  // so that a page smaller than a line still moves on.
  int SetPrintParams(zem::ui::DC& dc, const QRect& page);
  void PrintPage(zem::ui::DC& dc, int page, const QRect& rect);
  int PageCount() const { return int(PageBreaks.size()) - 1; }

  std::vector<int> PageBreaks;
  int TextLength = 0;

 private:
  struct Layout;
  TkrRichEdit* edit_;
  Layout* layout_ = nullptr;
};

class TkrMdiTextEditor : public TkrMdiChild {
 public:
  TkrMdiTextEditor(TkrMdiClient* client, const char* name, int16_t typeId);

  TkrRichEdit* GetEdit() const { return edit_; }

  bool EvCommand(int id) override;
  void EvCommandEnable(zem::ui::CommandEnabler& enabler) override;
  bool IsModified() override;
  void SetModified(bool modified) override;
  void Print(int argument, const char* title) override;
  // Plain text, no OEM conversion; with the flag the modified flag is
  // cleared.
  int Load(TkrStream& stream, bool clearModified) override;
  void Save(TkrStream& stream, bool clearModified) override;
  // The caption: "Texteditor - " and the name, empty without a name.
  virtual void SetupWindow();

  // The whole text in the font (bold, italic, strike-out and underline
  // off); its height holds points.
  virtual void SetTextFont(zem::ui::LogFont font);
  // 40 tab stops n x 150 twips apart from 0.
  virtual void SetTabWidth(int n);
  virtual void SetText(const char* text);
  virtual bool GetCurrentWord(char* buffer, int length);
  virtual void SetSelection(int start, int end);
  virtual void SelectLine(int line);
  virtual const char* GetClassName() const { return "ZemTextEditor"; }

  // Status pane 1: the caret's line and column from 1.
  void UpdateCaretPosition();
  // The tab stops last set, in twips.
  const std::vector<int>& TabStops() const { return tabStops_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  TkrRichEdit* edit_;

 private:
  bool setUp_ = false;
  std::vector<int> tabStops_;
};

}  // namespace cvn
