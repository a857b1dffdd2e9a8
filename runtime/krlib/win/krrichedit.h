// The class library's multi-line text control: a plain-text editor with a
// keyword list whose words it sets in bold, loading and saving of plain text
// through streams (optionally from the OEM character set), the commands that
// insert a text file and save the text as one, find and replace through a
// modeless dialog of its own, Tab handling, paste routing and a context menu.
//
// Texts cross the control as CP1252; a line break in a stream is CR LF (a
// lone CR or LF reads as one too). Nothing in the program fills the keyword
// list, so highlighting shows only when a caller adds keywords.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <cstdint>
#include <string>

#include "platform/ui/commands.h"
#include "platform/ui/resources.h"
#include "runtime/krlib/krobject.h"
class QSyntaxHighlighter;

namespace cvn {

class TkrStream;

// Commands of the control.
inline constexpr int CM_RICHEDIT_CUT = 24322;
inline constexpr int CM_RICHEDIT_COPY = 24323;
inline constexpr int CM_RICHEDIT_PASTE = 24324;
inline constexpr int CM_RICHEDIT_DELETE = 24325;
inline constexpr int CM_INSERTTEXTFILE = 24332;
inline constexpr int CM_SAVETEXTFILE = 24334;
inline constexpr int CM_EDITFIND = 24351;
inline constexpr int CM_EDITREPLACE = 24352;
inline constexpr int CM_EDITFINDNEXT = 24353;

// Flags of the search data (the find dialog's).
inline constexpr uint32_t FR_DOWN = 0x0001;
inline constexpr uint32_t FR_WHOLEWORD = 0x0002;
inline constexpr uint32_t FR_MATCHCASE = 0x0004;
inline constexpr uint32_t FR_FINDNEXT = 0x0008;
inline constexpr uint32_t FR_REPLACE = 0x0010;
inline constexpr uint32_t FR_REPLACEALL = 0x0020;
inline constexpr uint32_t FR_DIALOGTERM = 0x0040;
inline constexpr uint32_t FR_HIDEUPDOWN = 0x4000;

// The texts the find and replace dialogs work on (CP1252). The action bits
// (find next, replace, replace all, closing) say what the last button asked.
struct TFindReplaceData {
  uint32_t Flags = FR_DOWN;
  std::string FindWhat;
  std::string ReplaceWith;
};

class TkrRichEdit : public QPlainTextEdit, public zem::ui::CommandTarget {
 public:
  // The text limit of the editors.
  static constexpr int kEditorTextLimit = 65534;

  TkrRichEdit(QWidget* parent, int id, const char* text, int x, int y, int w, int h);
  ~TkrRichEdit() override;

  int Id() const { return id_; }

  // Replaces the whole text by the stream's plain text (oem: the bytes are
  // in the OEM character set) and highlights it.
  void LoadFromStream(TkrStream& stream, bool oem);
  // Inserts the stream's plain text in place of the selection.
  void InsertFromStream(TkrStream& stream, bool oem);
  // The whole text (CR LF line breaks, CP1252); answers the bytes written.
  int SaveToStream(TkrStream& stream);
  // The commands 24332 and 24334 with their dialogs.
  void InsertTextFile();
  void SaveTextFile();
  // Reapplies the keyword formats to the lines that start in first .. end
  // (end -1: to the end of the text).
  void HighlightRange(int first, int end);
  // The word from the word break left of the caret: at most `maximum`
  // characters, cut at the first that is not alphanumeric. buffer holds
  // maximum + 1 bytes.
  bool GetCurrentWord(char* buffer, int maximum);
  void SelectAll() { SetSelection(0, -1); }
  // Line n (from 0) from its first character over its length.
  void SelectLine(int line);
  // end -1: the end of the text.
  void SetSelection(int start, int end);
  void GetSelection(int& start, int& end) const;
  // The lengths of all lines added up, without line breaks.
  int GetTotalLength() const;
  // Deletes line n (-1: the caret's) with its line break.
  void DeleteLine(int line);
  // The text (CP1252, CR LF between lines) and setting it.
  std::string GetText() const;
  void SetText(const char* cp1252);
  bool IsModified() const;
  void SetModified(bool modified);
  bool IsReadOnly() const { return isReadOnly(); }
  // A read-only edit shows the button face behind its text (set when the
  // state changes). The reason is what the status bar says when typing is
  // refused (null: a general text).
  void SetReadOnly(bool readOnly, const char* reason = nullptr);
  // Typing that the read-only edit refused: a beep, and the reason in the
  // frame's status bar.
  void RefuseTyping();
  // 0: no limit of its own.
  void LimitText(int limit);
  int TextLimit() const { return textLimit_; }
  // The line (from 0) that holds the character and that line's first
  // character.
  int LineFromChar(int position) const;
  int LineIndex(int line) const;

  // Lower-case copies go into the list.
  void AddKeyword(const char* word);
  bool IsKeyword(const char* word);

  // The search data and the dialog's buttons: runs the search for the
  // flags, which tell the action (FR_FINDNEXT, FR_REPLACE, FR_REPLACEALL,
  // FR_DIALOGTERM).
  TFindReplaceData& SearchData() { return search_; }
  void EvFindMsg(uint32_t action);
  void DoSearch();
  // The open find or replace dialog; null when none.
  QDialog* FindDialog() const { return dialog_; }

  bool EvCommand(int id) override;
  void EvCommandEnable(zem::ui::CommandEnabler& enabler) override;
  // The default processing of a paste, and the highlighting of what came.
  void EvPaste();
  void ShowContextMenu(const QPoint& point);
  // The entries of the right-button menu.
  static const zem::ui::MenuTemplate& ContextMenuItems();

  // The keywords, each an owned lower-case text.
  TkrStrCollection KeywordList{50, 50};
  // Tab inserts a tab; else Tab goes to the parent window and Ctrl+Tab
  // inserts one.
  bool TabInsertsTab = false;
  bool SaveEnabled = true;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  bool event(QEvent* event) override;

 private:
  std::string readOnlyReason_;
  // Inserts plain text at the selection within the text limit.
  void InsertPlain(const QString& text);
  void OpenSearchDialog(bool replace);
  QString ReadText(TkrStream& stream, bool oem);

  int id_;
  int textLimit_ = 0;
  TFindReplaceData search_;
  QPointer<QDialog> dialog_;
  QSyntaxHighlighter* highlighter_ = nullptr;
};

// The rich edit of the form's memo editors; it adds nothing.
class TZemMemoEditor : public TkrRichEdit {
 public:
  using TkrRichEdit::TkrRichEdit;
};

}  // namespace cvn
