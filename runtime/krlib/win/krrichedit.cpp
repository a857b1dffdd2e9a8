/*
 * A plain-text editor control that sets keywords in bold, searches and replaces, and reads and
 * writes text files. Text is held with single line breaks inside, and GetText hands it out with CR
 * LF. Loaded, pasted and inserted text has its breaks unified on the way in. The modeless search
 * dialog stores its fields in the control's search data and calls EvFindMsg, which records the
 * action and runs DoSearch. Menu commands arrive at EvCommand, while keys pass through event and
 * keyPressEvent, which enforce the read-only state, the Tab rule and the text limit.
 */
#include "runtime/krlib/win/krrichedit.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <vector>

#include "platform/codepage.h"
#include "platform/ui/application.h"
#include "platform/ui/commondialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krwnds20.h"

namespace cvn {

namespace {

constexpr int kOpenFileTitle = 50303;
constexpr int kWindowsCharsetQuestion = 50304;
constexpr int kCannotReadFile = 50305;
constexpr int kSaveTextTitle = 50306;
constexpr const char* kTextFileFilter = "Text-Dateien (*.TXT)|*.TXT|";
constexpr const char* kSearchEnded = "Das Durchsuchen des Dokuments ist beendet.";
constexpr const char* kSearchCaption = "Suchen";
// Lines are examined in their first 255 characters; a word of 255 or more
// is never a keyword.
constexpr int kMaxExaminedLength = 255;

// Letters such as umlauts count, but an underscore or hyphen ends a word: "foo_bar" is examined as
// "foo" and "bar".
bool IsAlphaNumeric(QChar c) {
  return c.isLetterOrNumber();
}

// Sets the keywords of a line in bold; the rest keeps the default format.
class TKeywordHighlighter : public QSyntaxHighlighter {
 public:
  TKeywordHighlighter(QTextDocument* document, TkrRichEdit* edit)
      : QSyntaxHighlighter(document), edit_(edit) {}

 protected:
  // Takes each run of letters and digits and looks it up in the control's list. In "Die Katze"
  // with the keyword "katze", the second run starts at 4 and is 5 long, so characters 4 to 8
  // become bold.
  void highlightBlock(const QString& text) override {
    if (edit_->KeywordList.Count == 0) return;
    // A word that crosses this limit is looked up by the part before it: ten letters from position
    // 250 are examined as five.
    const int n = std::min<int>(int(text.size()), kMaxExaminedLength);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    int i = 0;
    while (i < n) {
      if (!IsAlphaNumeric(text[i])) {
        ++i;
        continue;
      }
      int start = i;
      while (i < n && IsAlphaNumeric(text[i])) ++i;
      // As n stops the scan at 255, this holds only for a run that starts the line and fills the
      // whole examined part.
      if (i - start >= kMaxExaminedLength) continue;
      // AddKeyword stores its words in lower case, so the lookup must use lower case too; that
      // makes keywords match in either case.
      std::string word = zem::ui::FromQString(text.mid(start, i - start).toLower());
      if (edit_->IsKeyword(word.c_str())) setFormat(start, i - start, bold);
    }
  }

 private:
  // A plain pointer, valid because the control's destructor deletes the highlighter while the
  // control's members still exist.
  TkrRichEdit* edit_;
};

// The modeless find and replace dialog: its buttons update the search data
// and hand the action to the control.
class TFindReplaceDlg : public QDialog {
 public:
  TFindReplaceDlg(TkrRichEdit* edit, bool replace) : QDialog(edit), edit_(edit) {
    // Closing destroys the dialog. Its texts and options live on in the control's search data,
    // from which the next dialog is filled.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(zem::ui::ToQString(replace ? "Ersetzen" : "Suchen"));
    TFindReplaceData& data = edit->SearchData();
    auto* grid = new QGridLayout(this);
    auto* findLabel = new QLabel(zem::ui::ToQString("Suchen &nach:"));
    grid->addWidget(findLabel, 0, 0);
    find_ = new QLineEdit(zem::ui::ToQString(data.FindWhat));
    findLabel->setBuddy(find_);
    grid->addWidget(find_, 0, 1);
    // First free row below the text fields: 1 for finding, 2 when the replacement field is there
    // as well.
    int row = 1;
    if (replace) {
      auto* replaceLabel = new QLabel(zem::ui::ToQString("Ersetzen &durch:"));
      grid->addWidget(replaceLabel, 1, 0);
      replace_ = new QLineEdit(zem::ui::ToQString(data.ReplaceWith));
      replaceLabel->setBuddy(replace_);
      grid->addWidget(replace_, 1, 1);
      row = 2;
    }
    word_ = new QCheckBox(zem::ui::ToQString("Nur ganzes &Wort suchen"));
    word_->setChecked(data.Flags & FR_WHOLEWORD);
    grid->addWidget(word_, row, 0, 1, 2);
    case_ = new QCheckBox(zem::ui::ToQString("&Gro\xDF-/Kleinschreibung beachten"));
    case_->setChecked(data.Flags & FR_MATCHCASE);
    grid->addWidget(case_, row + 1, 0, 1, 2);
    auto* buttons = new QVBoxLayout;
    AddButton(buttons, "&Weitersuchen", FR_FINDNEXT)->setDefault(true);
    if (replace) {
      AddButton(buttons, "&Ersetzen", FR_REPLACE);
      AddButton(buttons, "&Alle ersetzen", FR_REPLACEALL);
    }
    auto* cancel = new QPushButton(zem::ui::ToQString("Abbrechen"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(cancel);
    buttons->addStretch();
    // The button column spans all rows of the left side: 3 for finding, 4 for replacing.
    grid->addLayout(buttons, 0, 2, row + 2, 1);
  }

  // Stores the fields before passing on the action, so that the control works with what the dialog
  // shows now. The find dialog has no replacement field and leaves the stored replacement as it
  // was.
  void Press(uint32_t action) {
    TFindReplaceData& data = edit_->SearchData();
    data.FindWhat = zem::ui::FromQString(find_->text());
    if (replace_) data.ReplaceWith = zem::ui::FromQString(replace_->text());
    // Both options are cleared first; otherwise unchecking a box would have no effect.
    data.Flags &= ~(FR_WHOLEWORD | FR_MATCHCASE);
    if (word_->isChecked()) data.Flags |= FR_WHOLEWORD;
    if (case_->isChecked()) data.Flags |= FR_MATCHCASE;
    edit_->EvFindMsg(action);
  }

 protected:
  // Closing counts as an action, so the fields are stored once more. EvFindMsg sees FR_DIALOGTERM
  // and starts no search.
  void closeEvent(QCloseEvent* event) override {
    if (edit_) zem::ui::Guarded([this] { Press(FR_DIALOGTERM); });
    QDialog::closeEvent(event);
  }

 private:
  QPushButton* AddButton(QVBoxLayout* column, const char* text, uint32_t action) {
    auto* button = new QPushButton(zem::ui::ToQString(text));
    // The action is captured by value because the click comes long after AddButton has returned.
    connect(button, &QPushButton::clicked, this,
            [this, action] { zem::ui::Guarded([&] { Press(action); }); });
    column->addWidget(button);
    return button;
  }

  QPointer<TkrRichEdit> edit_;
  QLineEdit* find_ = nullptr;
  // Stays null in the find dialog; Press tests it before use.
  QLineEdit* replace_ = nullptr;
  QCheckBox* word_ = nullptr;
  QCheckBox* case_ = nullptr;
};

// CR LF, a lone CR and a lone LF are each one line break.
QString NormalizeBreaks(QString text) {
  // The pair has to go first, or CR LF would turn into two breaks. "a\r\nb\rc" becomes "a\nb\nc".
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  return text;
}

}  // namespace

TkrRichEdit::TkrRichEdit(QWidget* parent, int id, const char* text, int x, int y, int w, int h)
    : QPlainTextEdit(parent), id_(id) {
  setGeometry(x, y, w, h);
  search_.Flags |= FR_HIDEUPDOWN;
  highlighter_ = new TKeywordHighlighter(document(), this);
  KeywordList.Duplicates = true;
  if (text && *text) SetText(text);
  // The text given at creation counts as the unmodified state.
  document()->setModified(false);
}

TkrRichEdit::~TkrRichEdit() {
  // The highlighter asks the keyword list, which goes before the document.
  delete highlighter_;
  // As a child the dialog would otherwise be deleted only by the base class destructor, when this
  // control's own members are already gone.
  if (dialog_) delete dialog_.data();
}

// Text

QString TkrRichEdit::ReadText(TkrStream& stream, bool oem) {
  // Reads from the stream's current position to its end in pieces of up to 4096 bytes: 10000 bytes
  // come as 4096, 4096 and 1808.
  std::string bytes;
  char buffer[4096];
  for (;;) {
    int32_t before = stream.GetPos();
    int32_t left = stream.GetSize() - before;
    if (left <= 0) break;
    uint16_t want = uint16_t(std::min<int32_t>(left, int32_t(sizeof buffer)));
    stream.Read16(buffer, want);
    // The bytes read are measured by how far the position moved. No movement ends the loop, so a
    // stream that stalls cannot keep it running.
    int32_t got = stream.GetPos() - before;
    if (got <= 0) break;
    got = std::min<int32_t>(got, want);
    // The conversion works in place and keeps the length, so it can be done piece by piece.
    if (oem) zem::platform::OemToAnsiBuffer(buffer, size_t(got));
    bytes.append(buffer, size_t(got));
    // Tested after appending, so the bytes that arrived before an error are kept.
    if (stream.Status != 0) break;
  }
  // Breaks are unified only once the pieces are joined: a CR at the end of one piece and the LF at
  // the start of the next still make one break.
  return NormalizeBreaks(zem::ui::ToQString(bytes));
}

void TkrRichEdit::LoadFromStream(TkrStream& stream, bool oem) {
  QString text = ReadText(stream, oem);
  // The limit is applied after the breaks are unified, so a CR LF of the file counts as one
  // character.
  if (textLimit_ > 0 && text.size() > textLimit_) text.truncate(textLimit_);
  setPlainText(text);
  HighlightRange(0, -1);
}

void TkrRichEdit::InsertFromStream(TkrStream& stream, bool oem) {
  // The text goes in at the caret and replaces a selection, within the text limit.
  InsertPlain(ReadText(stream, oem));
  HighlightRange(0, -1);
}

// Returns the length of the text, not a count of bytes the stream took. A caller learns of a
// failure from stream.Status, as SaveTextFile does.
int TkrRichEdit::SaveToStream(TkrStream& stream) {
  std::string text = GetText();
  size_t done = 0;
  while (done < text.size()) {
    // Write16 gets a 16-bit count, so longer texts are split: 100000 bytes go out as 65535 and
    // 34465.
    uint16_t piece = uint16_t(std::min<size_t>(text.size() - done, 0xFFFF));
    stream.Write16(text.data() + done, piece);
    done += piece;
  }
  return int(text.size());
}

// Each break becomes two characters here, so document positions, such as those from GetSelection,
// do not index this string: "a" and "b" on two lines are 3 characters in the document and 4 here.
std::string TkrRichEdit::GetText() const {
  QString text = toPlainText();
  text.replace(QChar('\n'), QStringLiteral("\r\n"));
  return zem::ui::FromQString(text);
}

void TkrRichEdit::SetText(const char* cp1252) {
  // Null is taken as an empty text. The text limit is not applied here.
  setPlainText(NormalizeBreaks(zem::ui::ToQString(cp1252 ? cp1252 : "")));
}

void TkrRichEdit::InsertPlain(const QString& given) {
  QString text = given;
  if (textLimit_ > 0) {
    QTextCursor cursor = textCursor();
    int length = document()->characterCount() - 1;
    // The selection is about to be replaced, so its length counts as free. With a limit of 100, a
    // length of 98 and 5 characters selected, room is 7.
    int room = textLimit_ - (length - (cursor.selectionEnd() - cursor.selectionStart()));
    // Room is negative when the text is already beyond the limit, which a lowered limit or SetText
    // can bring about; nothing is inserted then.
    if (room < text.size()) text.truncate(std::max(room, 0));
  }
  insertPlainText(text);
}

bool TkrRichEdit::IsModified() const {
  return document()->isModified();
}

void TkrRichEdit::SetModified(bool modified) {
  document()->setModified(modified);
}

// Zero or less means no limit. Text already present is not cut.
void TkrRichEdit::LimitText(int limit) {
  textLimit_ = limit;
}

// Counts characters without the line breaks, as a block's length includes its break: "ab" and "cd"
// on two lines give 4. A text of empty lines gives 0.
int TkrRichEdit::GetTotalLength() const {
  int total = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
    total += block.length() - 1;
  return total;
}

// Lines count from 0. A negative position gives the first line, one beyond the text the last.
int TkrRichEdit::LineFromChar(int position) const {
  QTextBlock block = document()->findBlock(std::max(position, 0));
  if (!block.isValid()) block = document()->lastBlock();
  return block.blockNumber();
}

int TkrRichEdit::LineIndex(int line) const {
  QTextBlock block = document()->findBlockByNumber(line);
  return block.isValid() ? block.position() : -1;
}

void TkrRichEdit::SetSelection(int start, int end) {
  // The document counts a closing separator after the text, so the last caret position is one
  // less.
  const int last = document()->characterCount() - 1;
  // A negative end stands for the end of the text: 0 and -1 select everything.
  if (end < 0 || end > last) end = last;
  start = std::clamp(start, 0, last);
  QTextCursor cursor = textCursor();
  // This sets the anchor and the next call moves only the caret; the order decides which end later
  // Shift movements extend.
  cursor.setPosition(start);
  cursor.setPosition(end, QTextCursor::KeepAnchor);
  setTextCursor(cursor);
}

// Start is never greater than end, whichever way the selection was made.
void TkrRichEdit::GetSelection(int& start, int& end) const {
  QTextCursor cursor = textCursor();
  start = cursor.selectionStart();
  end = cursor.selectionEnd();
}

void TkrRichEdit::SelectLine(int line) {
  QTextBlock block = document()->findBlockByNumber(line);
  if (!block.isValid()) return;
  // The line's break is left out of the selection.
  SetSelection(block.position(), block.position() + block.length() - 1);
}

void TkrRichEdit::DeleteLine(int line) {
  QTextBlock block = line < 0 ? textCursor().block() : document()->findBlockByNumber(line);
  if (!block.isValid()) return;
  QTextCursor cursor(block);
  if (block.next().isValid()) {
    cursor.setPosition(block.next().position(), QTextCursor::KeepAnchor);
  } else {
    // The last line goes with the break before it.
    if (block.previous().isValid()) cursor.setPosition(block.position() - 1);
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
  }
  cursor.removeSelectedText();
}

// Copies the word at the caret, or at the start of the selection, and an empty string when no
// letter or digit stands there. The result is true in every case, so callers must look at the
// buffer.
bool TkrRichEdit::GetCurrentWord(char* buffer, int maximum) {
  if (!buffer) return true;
  buffer[0] = 0;
  QTextCursor cursor = textCursor();
  // This works on a copy of the cursor; the user's caret and selection stay as they are.
  cursor.setPosition(cursor.selectionStart());
  cursor.movePosition(QTextCursor::StartOfWord);
  QString line = cursor.block().text();
  int i = cursor.positionInBlock();
  QString word;
  while (i < line.size() && word.size() < maximum && IsAlphaNumeric(line[i])) word += line[i++];
  CopyStringBounded(buffer, zem::ui::FromQString(word).c_str(), maximum);
  return true;
}

// Keywords

void TkrRichEdit::AddKeyword(const char* word) {
  if (!word) return;
  // Lowered through QString exactly as highlightBlock does it, so that both sides also agree on
  // umlauts.
  std::string lower = zem::ui::FromQString(zem::ui::ToQString(word).toLower());
  // The list gets a copy because lower ends with this call.
  KeywordList.Insert(NewStringCopy(lower.c_str()));
  HighlightRange(0, -1);
}

// The word must already be in lower case; it is not converted here.
bool TkrRichEdit::IsKeyword(const char* word) {
  if (!word || KeywordList.Count == 0) return false;
  int32_t index = 0;
  return KeywordList.Search(const_cast<char*>(word), index);
}

// Redoes the blocks that start at or after first and before end; -1 means up to the last. With
// lines starting at 0, 10 and 20, the range 5 to 20 redoes only the one at 10.
void TkrRichEdit::HighlightRange(int first, int end) {
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    unsigned position = unsigned(block.position());
    if (position < unsigned(first)) continue;
    if (end != -1 && position >= unsigned(end)) break;
    highlighter_->rehighlightBlock(block);
  }
}

// Files

void TkrRichEdit::InsertTextFile() {
  zem::ui::FileDialogRequest request;
  request.title = TkrString(kOpenFileTitle).c_str();
  request.filter = kTextFileFilter;
  request.defaultExtension = "txt";
  std::string path;
  if (!zem::ui::ShowOpenFileDialog(this, request, path)) return;
  // The answer "No" means the OEM character set, and ReadText then converts the bytes.
  bool oem = ShowMessageBox(this, kWindowsCharsetQuestion, kOpenFileTitle,
                            zem::ui::MB_YESNO | zem::ui::MB_ICONQUESTION) == zem::ui::IDNO;
  // Only read: a file the user may not write can still be inserted.
  TkrFileStream stream(path.c_str(), TkrFileStream::kRead);
  if (stream.Status != 0) {
    ShowMessageBox(this, kCannotReadFile, kOpenFileTitle, zem::ui::MB_ICONEXCLAMATION);
    return;
  }
  InsertFromStream(stream, oem);
}

void TkrRichEdit::SaveTextFile() {
  zem::ui::FileDialogRequest request;
  request.title = TkrString(kSaveTextTitle).c_str();
  request.filter = kTextFileFilter;
  request.defaultExtension = "txt";
  std::string path;
  if (!zem::ui::ShowSaveFileDialog(this, request, path)) return;
  TkrFileStream stream(path.c_str(), TkrFileStream::kCreate);
  if (stream.Status == 0) SaveToStream(stream);
  // Tested again because the status may come from opening the file or from writing it; either way
  // one message is shown.
  if (stream.Status != 0) {
    char text[256];
    FormatStreamErrorText(stream.Status, text, 255);
    ShowMessageBox(this, text, kSaveTextTitle, zem::ui::MB_ICONEXCLAMATION);
  }
}

// Find and replace

void TkrRichEdit::OpenSearchDialog(bool replace) {
  // At most one dialog is open. One of the wanted kind is brought to the front, one of the other
  // kind is replaced.
  if (dialog_) {
    // The kind is recognised by the window title, so this text must match the one set in the
    // dialog's constructor.
    bool isReplace = dialog_->windowTitle() == QStringLiteral("Ersetzen");
    if (isReplace == replace) {
      dialog_->raise();
      dialog_->activateWindow();
      return;
    }
    // Deleting does not pass through closeEvent, so the new dialog shows the search data as last
    // stored by a button.
    delete dialog_.data();
  }
  dialog_ = new TFindReplaceDlg(this, replace);
  dialog_->show();
}

// Swaps the action bits for those of this call and keeps the options, such as whole word and match
// case, for later searches.
void TkrRichEdit::EvFindMsg(uint32_t action) {
  search_.Flags = (search_.Flags & ~(FR_FINDNEXT | FR_REPLACE | FR_REPLACEALL | FR_DIALOGTERM)) |
                  (action & (FR_FINDNEXT | FR_REPLACE | FR_REPLACEALL | FR_DIALOGTERM));
  if (search_.Flags & FR_DIALOGTERM) {
    search_.Flags &= ~FR_DIALOGTERM;
    return;
  }
  DoSearch();
}

// Replaces the selection if it is a match, then looks for the next one from the caret.
void TkrRichEdit::DoSearch() {
  const uint32_t flags = search_.Flags;
  if (search_.FindWhat.empty()) return;
  // A replace dialog left open while the text became read-only replaces
  // nothing: the reason is told as for typing.
  if (isReadOnly() && (flags & (FR_REPLACE | FR_REPLACEALL))) {
    RefuseTyping();
    return;
  }
  const QString what = zem::ui::ToQString(search_.FindWhat);
  const QString with = zem::ui::ToQString(search_.ReplaceWith);
  const bool down = flags & FR_DOWN;
  const bool all = flags & FR_REPLACEALL;
  QTextDocument::FindFlags findFlags;
  if (flags & FR_MATCHCASE) findFlags |= QTextDocument::FindCaseSensitively;
  if (flags & FR_WHOLEWORD) findFlags |= QTextDocument::FindWholeWords;
  if (!down) findFlags |= QTextDocument::FindBackward;
  const Qt::CaseSensitivity sensitivity =
      (flags & FR_MATCHCASE) ? Qt::CaseSensitive : Qt::CaseInsensitive;

  // A replacement leaves the caret beyond it in the search direction, so
  // that a replacement holding the search text is never found again.
  auto replace = [&](QTextCursor& cursor) {
    cursor.insertText(with);
    // The cursor stands behind the inserted text. Searching upwards it goes back to its start:
    // three characters inserted at 10 leave it at 13, and it returns to 10.
    if (!down) cursor.setPosition(cursor.position() - int(with.size()));
    setTextCursor(cursor);
  };

  QTextCursor cursor = textCursor();
  // A replacement happens only when the selection is the search text. The first press of the
  // replace button may therefore just select a match, and the second one replaces it and moves on.
  if ((flags & (FR_REPLACE | FR_REPLACEALL)) && cursor.hasSelection() &&
      cursor.selectedText().compare(what, sensitivity) == 0)
    replace(cursor);
  // One round for find and replace. Replace all goes on from the caret that each replacement
  // leaves, until nothing more is found; the search does not wrap round to the other end.
  do {
    QTextCursor found = document()->find(what, textCursor(), findFlags);
    if (found.isNull()) {
      // Replace all always ends here, so it ends without the message.
      if (flags & (FR_FINDNEXT | FR_REPLACE))
        ShowMessageBox(this, kSearchEnded, kSearchCaption, zem::ui::MB_ICONINFORMATION);
      return;
    }
    if (all)
      replace(found);
    else
      setTextCursor(found);
  } while (all);
}

// Commands

bool TkrRichEdit::EvCommand(int id) {
  switch (id) {
    case CM_INSERTTEXTFILE:
      InsertTextFile();
      return true;
    case CM_SAVETEXTFILE:
      SaveTextFile();
      return true;
    case CM_RICHEDIT_PASTE:
      EvPaste();
      return true;
    case CM_RICHEDIT_CUT:
      cut();
      return true;
    case CM_RICHEDIT_COPY:
      copy();
      return true;
    case CM_RICHEDIT_DELETE:
      // Editing through a cursor bypasses the widget's read-only state, so it has to be tested
      // here.
      if (!isReadOnly()) textCursor().removeSelectedText();
      return true;
    case CM_EDITFIND:
      OpenSearchDialog(false);
      return true;
    case CM_EDITREPLACE:
      OpenSearchDialog(true);
      return true;
    case CM_EDITFINDNEXT:
      // With nothing to search for yet, the user is asked for a text first.
      if (search_.FindWhat.empty())
        OpenSearchDialog(false);
      else
        EvFindMsg(FR_FINDNEXT);
      return true;
    default:
      return false;
  }
}

void TkrRichEdit::EvCommandEnable(zem::ui::CommandEnabler& enabler) {
  const bool selection = textCursor().hasSelection();
  switch (enabler.Id()) {
    case CM_INSERTTEXTFILE:
      enabler.Enable(!isReadOnly());
      break;
    case CM_SAVETEXTFILE:
      // GetTotalLength leaves out breaks, so a text of empty lines cannot be saved from the menu.
      enabler.Enable(GetTotalLength() > 0 && SaveEnabled);
      break;
    case CM_RICHEDIT_CUT:
    case CM_RICHEDIT_DELETE:
      enabler.Enable(selection && !isReadOnly());
      break;
    case CM_RICHEDIT_COPY:
      enabler.Enable(selection);
      break;
    case CM_RICHEDIT_PASTE:
      enabler.Enable(!isReadOnly() && canPaste());
      break;
    default:
      break;
  }
}

void TkrRichEdit::EvPaste() {
  if (isReadOnly()) return;
  int start0 = 0, end0 = 0;
  GetSelection(start0, end0);
  paste();
  int start1 = 0, end1 = 0;
  GetSelection(start1, end1);
  // Without a selection and with the caret unmoved nothing was pasted, and the pass is skipped.
  // Otherwise the range runs from the old start to the caret behind the new text.
  if (start0 != end0 || end1 != end0) HighlightRange(start0, end1);
}

// Pasted and dropped text both arrive here, so the text limit holds for both.
void TkrRichEdit::insertFromMimeData(const QMimeData* source) {
  // Only the plain text of what comes: formats never enter the control.
  if (source && source->hasText()) InsertPlain(NormalizeBreaks(source->text()));
}

const zem::ui::MenuTemplate& TkrRichEdit::ContextMenuItems() {
  using zem::ui::MenuItem;
  static const zem::ui::MenuTemplate items = {
      MenuItem::Command("&Ausschneiden", CM_RICHEDIT_CUT),
      MenuItem::Command("&Kopieren", CM_RICHEDIT_COPY),
      MenuItem::Command("&Einf\xFCgen", CM_RICHEDIT_PASTE),
      MenuItem::Command("&L\xF6schen", CM_RICHEDIT_DELETE),
      MenuItem::Separator(),
      MenuItem::Command("&Text einlesen", CM_INSERTTEXTFILE),
      MenuItem::Command("Text &speichern unter", CM_SAVETEXTFILE)};
  return items;
}

// Takes a point in the control's own coordinates, which is why contextMenuEvent converts its
// global position first.
void TkrRichEdit::ShowContextMenu(const QPoint& point) {
  QMenu menu(this);
  zem::ui::AppendPopupItems(menu, ContextMenuItems(), *this);
  zem::ui::Guarded([&] { zem::ui::TrackPopupItems(menu, mapToGlobal(point), *this); });
}

void TkrRichEdit::contextMenuEvent(QContextMenuEvent* event) {
  ShowContextMenu(mapFromGlobal(event->globalPos()));
  event->accept();
}

bool TkrRichEdit::event(QEvent* e) {
  // Tab goes to keyPressEvent also while the control is read-only.
  if (e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      keyPressEvent(key);
      return true;
    }
  }
  return QPlainTextEdit::event(e);
}

void TkrRichEdit::SetReadOnly(bool readOnly, const char* reason) {
  // Stored before the early return, so a call with an unchanged state can still give a new reason.
  readOnlyReason_ = reason ? reason : "";
  if (readOnly == isReadOnly()) return;
  setReadOnly(readOnly);
  zem::ui::ShowReadOnlyFace(this, readOnly);
}

void TkrRichEdit::RefuseTyping() {
  zem::ui::MessageBeep(-1);
  ShowStatusHint(this, readOnlyReason_.empty() ? kTextReadOnlyHint : readOnlyReason_.c_str());
}

void TkrRichEdit::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  const bool ctrl = modifiers & Qt::ControlModifier;
  const int key = event->key();
  // Tab is left out because it can move on to the next control even when the text may not be
  // changed.
  if (isReadOnly() && key != Qt::Key_Tab && key != Qt::Key_Backtab &&
      zem::ui::ChangesText(*event)) {
    zem::ui::Guarded([this] { RefuseTyping(); });
    event->accept();
    return;
  }
  // Caught before the base class sees them, so that pasting by key takes the same path as the menu
  // command.
  if ((ctrl && key == Qt::Key_V) || ((modifiers & Qt::ShiftModifier) && key == Qt::Key_Insert)) {
    zem::ui::Guarded([this] { EvPaste(); });
    event->accept();
    return;
  }
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
    // Ctrl+Tab inserts a tab even when TabInsertsTab is off. The event queue owns the posted event
    // and deletes it.
    if (!ctrl && !TabInsertsTab) {
      // The parent moves on, as in a dialog.
      if (QWidget* parent = parentWidget())
        QCoreApplication::postEvent(parent, new QKeyEvent(QEvent::KeyPress, key, modifiers));
      event->accept();
      return;
    }
    if (!isReadOnly()) InsertPlain(QStringLiteral("\t"));
    event->accept();
    return;
  }
  // At the limit a printable character is dropped, unless a selection would make room for it. Keys
  // without printable text, such as Backspace, still reach the base class.
  if (!event->text().isEmpty() && event->text()[0].isPrint() && textLimit_ > 0 &&
      !textCursor().hasSelection() && document()->characterCount() - 1 >= textLimit_) {
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

}  // namespace cvn
