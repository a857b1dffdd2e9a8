/*
 * Runs a multi-page dialog and, built on it, a wizard. The frame keeps a list of pages and lets
 * one at a time fill its client area; a page catches keys before its controls do and passes OK,
 * cancel and help up to the frame. The first show runs the setup, which prepares and measures the
 * pages and then selects the first, so pages are added before that. The wizard adds a button row,
 * a picture and a history for going back; it reads a page's data when the page is left and writes
 * the data to the pages when one is selected.
 */
#include "runtime/krlib/win/krwizard.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/commands.h"
#include "platform/ui/dc.h"
#include "platform/ui/gadgets.h"
#include "platform/ui/uitext.h"
#include "platform/ui/window.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krbmpbtn.h"

namespace cvn {

namespace {

constexpr int kPictureWidth = 100;
constexpr int kPictureHeight = 200;
constexpr int kMarginX = 15;
constexpr int kMarginY = 15;
// Room for the picture with a margin on both sides: 2 * 15 + 100 = 130.
constexpr int kPageShift = 2 * kMarginX + kPictureWidth;
// Added to a page's help number to form the help context: 12 becomes 10012.
constexpr int kHelpContextOffset = 10000;
constexpr int kTitleLength = 255;
// The title of a page without a caption: the text, its number, the text, the count.
constexpr int kStepText = 27000;
constexpr int kStepOfText = 27001;

int HorizontalDialogBaseUnit() {
  return QFontMetrics(QApplication::font()).averageCharWidth();
}

int VerticalDialogBaseUnit() {
  return QFontMetrics(QApplication::font()).height();
}

QColor FaceColor() {
  return zem::ui::GetSysColor(zem::ui::SysColor::ButtonFace);
}

// A control that takes Enter itself (a multi-line edit).
bool WantsAllKeys(QWidget* widget) {
  if (auto* edit = qobject_cast<QTextEdit*>(widget)) return !edit->isReadOnly();
  if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) return !edit->isReadOnly();
  return false;
}

}  // namespace

int WizardButtonWidth() {
  return int16_t(10 * HorizontalDialogBaseUnit());
}

int WizardButtonHeight() {
  return int16_t(VerticalDialogBaseUnit() * 3 / 2);
}

bool MoveRight(QWidget* child, long offset) {
  if (child) child->move(child->x() + int16_t(offset), child->y());
  return true;
}

// ---- TPageDlg ----

TPageDlg::TPageDlg(TMultiDlg* parent, zem::ui::ResourceId templateId, const char* caption,
                   uint16_t helpNumber, const zem::ui::ResourceModule* module)
    : zem::ui::Dialog(parent, templateId, module),
      frame_(parent),
      caption_(NewStringCopy(caption)),
      helpNumber_(helpNumber) {
  // A child window of the frame, not a window of its own.
  setWindowFlags(Qt::Widget);
  setVisible(false);
  // The filter sits on the application because a key press goes to the focused control, not to the
  // page; Qt drops it when the page is destroyed.
  qApp->installEventFilter(this);
}

TPageDlg::~TPageDlg() {
  DeleteStringArray(caption_);
}

void TPageDlg::ReplaceCaption(const char* caption) {
  // Changes only the stored copy. SetupWindow hands it to the dialog once, while
  // TAssistentWnd::SelectPage reads it anew at each selection.
  ReplaceNewString(&caption_, caption);
}

void TPageDlg::SetupWindow() {
  zem::ui::Dialog::SetupWindow();
  if (caption_) SetCaption(caption_);
}

void TPageDlg::RunSetup() {
  if (setUp_) return;
  // Set before the call, so a show event during SetupWindow does not run it a second time.
  setUp_ = true;
  zem::ui::Guarded([this] { SetupWindow(); });
}

void TPageDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  RunSetup();
}

void TPageDlg::CmOk() {
  // OK asks the page and collects the data first; Cancel goes straight to Destroy and does
  // neither.
  if (frame_) frame_->CloseWindow(zem::ui::kIdOk);
}

void TPageDlg::CmCancel() {
  if (frame_) frame_->Destroy(zem::ui::kIdCancel);
}

void TPageDlg::EvHelp(zem::ui::HelpInfo& info) {
  if (frame_)
    frame_->EvHelp(info);
  else
    zem::ui::Dialog::EvHelp(info);
}

bool TPageDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !isVisible() || !isEnabled()) return false;
  auto* receiver = qobject_cast<QWidget*>(watched);
  // The filter sees the keys of the whole program; isAncestorOf also fails for a separate window
  // opened from the page, so its keys pass untouched.
  if (!receiver || (receiver != this && !isAncestorOf(receiver))) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  bool used = false;
  zem::ui::Guarded([&] { used = PreProcessKey(receiver, key->key(), key->modifiers()); });
  return used;
}

bool TPageDlg::PreProcessKey(QWidget* receiver, int key, Qt::KeyboardModifiers modifiers) {
  if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && (modifiers & Qt::ControlModifier)) {
    bool back = key == Qt::Key_Backtab || (modifiers & Qt::ShiftModifier);
    if (frame_) zem::ui::DispatchCommand(*frame_, back ? kCmPreviousPage : kCmNextPage);
    return true;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    QWidget* focus = QApplication::focusWidget();
    if (WantsAllKeys(focus ? focus : receiver)) return false;
    EvControl(zem::ui::kIdOk);
    return true;
  }
  if (key == Qt::Key_Escape) {
    EvControl(zem::ui::kIdCancel);
    return true;
  }
  return false;
}

// ---- TMultiDlg ----

TMultiDlg::TMultiDlg(QWidget* parent, const char* title, const zem::ui::ResourceModule* module)
    : QDialog(parent), module_(module) {
  SetCaption(title);
  dialogFont_ = QFont(QStringLiteral("Arial"));
  dialogFont_.setPixelSize(std::max(1, VerticalDialogBaseUnit() * 7 / 8));
  dialogFont_.setWeight(QFont::Normal);
  resize(100, 100);
  move(0, 0);
}

TMultiDlg::~TMultiDlg() = default;

std::string TMultiDlg::GetCaption() const {
  return zem::ui::FromQString(windowTitle());
}

void TMultiDlg::SetCaption(const char* cp1252) {
  setWindowTitle(zem::ui::ToQString(cp1252 ? cp1252 : ""));
}

void TMultiDlg::AddPage(TPageDlg* page, const char* caption) {
  if (!page) return;
  pages_.push_back(page);
  QPalette palette = page->palette();
  palette.setColor(QPalette::Window, FaceColor());
  page->setPalette(palette);
  page->setAutoFillBackground(true);
  if (caption) page->ReplaceCaption(caption);
}

TPageDlg* TMultiDlg::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[size_t(index)] : nullptr;
}

bool TMultiDlg::CanClose() {
  TPageDlg* page = GetPage(current_);
  return !page || page->CanClose();
}

bool TMultiDlg::CloseWindow(int retVal) {
  // Stays open and answers false when the current page refuses; otherwise all pages are read, not
  // just the current one, before the window ends.
  if (!CanClose()) return false;
  TransferData(zem::ui::Dialog::Transfer::GetData);
  return Destroy(retVal);
}

bool TMultiDlg::Destroy(int retVal) {
  // A modal window ends its exec loop with retVal; a modeless one is only hidden and retVal is
  // dropped.
  if (modal_) {
    modal_ = false;
    done(retVal);
  } else {
    hide();
  }
  return true;
}

int TMultiDlg::Execute() {
  modal_ = true;
  int result = exec();
  modal_ = false;
  return result;
}

void TMultiDlg::NextPage() {
  if (!CanClose()) return;
  // Wraps around: after page 2 of three pages (0 to 2) comes page 0, and PreviousPage goes from 0
  // to 2.
  int next = current_ + 1 < GetPageCount() ? current_ + 1 : 0;
  SelectPage(int16_t(next));
}

void TMultiDlg::PreviousPage() {
  if (!CanClose()) return;
  int previous = current_ > 0 ? current_ - 1 : GetPageCount() - 1;
  SelectPage(int16_t(previous));
}

void TMultiDlg::TransferData(zem::ui::Dialog::Transfer direction) {
  for (TPageDlg* page : pages_) page->TransferData(direction);
}

void TMultiDlg::SelectPage(int16_t index) {
  if (index < 0 || index == current_ || index >= GetPageCount()) return;
  TPageDlg* previous = GetPage(current_);
  TPageDlg* page = pages_[size_t(index)];
  // The page becomes the client window, laid over the whole client area.
  page->setMinimumSize(0, 0);
  page->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  page->setGeometry(rect());
  page->setEnabled(true);
  page->show();
  page->raise();
  page->setFocus();
  if (QWidget* first = page->nextInFocusChain(); first && page->isAncestorOf(first))
    first->setFocus();
  current_ = index;
  // The old page goes only after the new one is up, so the client area is not bare in between.
  // Disabled, it is also passed over by its own key filter.
  if (previous && previous != page) {
    previous->hide();
    previous->setEnabled(false);
  }
}

void TMultiDlg::AdjustSizeToPage(TPageDlg* page) {
  if (!page) return;
  // The window manager puts the frame and the caption outside the client
  // area: the client needs just the page's size.
  int16_t needW = int16_t(page->width());
  int16_t needH = int16_t(page->height());
  // Only grows: pages of 300 x 200 and 250 x 260 leave a window of 300 x 260 that holds both.
  resize(std::max<int>(width(), needW), std::max<int>(height(), needH));
}

void TMultiDlg::SetupWindow() {
  for (TPageDlg* page : pages_) {
    page->setEnabled(false);
    page->RunSetup();
  }
  for (TPageDlg* page : pages_) {
    page->hide();
    page->setEnabled(false);
    AdjustSizeToPage(page);
  }
  zem::ui::CenterOnScreen(this);
  for (QWidget* child : findChildren<QWidget*>()) child->setFont(dialogFont_);
  // Comes last, when the pages are measured and the fonts set. In a wizard it runs before
  // TAssistentWnd::SetupWindow widens the window; resizeEvent then stretches the page.
  SelectPage(0);
}

void TMultiDlg::EvHelp(zem::ui::HelpInfo& info) {
  // Context 0 means that the caller named none. A page without a help number leaves it at 0, and
  // the request still goes up to the nearest dialog or MDI frame; without either it is dropped.
  if (info.dwContextId == 0) {
    TPageDlg* page = GetPage(current_);
    if (page && page->GetHelpNumber() != 0)
      info.dwContextId = uint32_t(page->GetHelpNumber() + kHelpContextOffset);
  }
  // On to the owner windows.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* dialog = dynamic_cast<zem::ui::Dialog*>(w)) {
      dialog->EvHelp(info);
      return;
    }
    if (auto* frame = dynamic_cast<zem::ui::MdiFrame*>(w)) {
      frame->EvHelp(false, int(info.dwContextId));
      return;
    }
  }
}

bool TMultiDlg::EvCommand(int id) {
  switch (id) {
    case kCmNextPage:
      NextPage();
      return true;
    case kCmPreviousPage:
      PreviousPage();
      return true;
    case zem::ui::kIdHelp: {
      zem::ui::HelpInfo info;
      info.iCtrlId = 0;
      info.hItemHandle = this;
      info.dwContextId = 0;
      EvHelp(info);
      return true;
    }
    default:
      return false;
  }
}

void TMultiDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!setUp_) {
    setUp_ = true;
    zem::ui::Guarded([this] { SetupWindow(); });
  }
}

void TMultiDlg::keyPressEvent(QKeyEvent* event) {
  int key = event->key();
  if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) &&
      (event->modifiers() & Qt::ControlModifier)) {
    bool back = key == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
    zem::ui::Guarded([&] { back ? PreviousPage() : NextPage(); });
    return;
  }
  QDialog::keyPressEvent(event);
}

void TMultiDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (TPageDlg* page = GetPage(current_)) page->setGeometry(rect());
}

void TMultiDlg::reject() {
  // Qt calls reject for Escape and for the close button; this gives the window's own cancel result
  // and asks no page.
  zem::ui::Guarded([this] { Destroy(zem::ui::kIdCancel); });
}

// ---- TAssistentWnd ----

TAssistentWnd::TAssistentWnd(QWidget* parent, const char* title,
                             const zem::ui::ResourceModule* module)
    : TMultiDlg(parent, title, module) {}

void TAssistentWnd::ShowHelpButtons(bool show) {
  for (int i = 0; i < GetPageCount(); ++i)
    if (auto* page = dynamic_cast<TAssistentDlg*>(GetPage(i))) page->SetShowHelp(show);
}

void TAssistentWnd::NextPage() {
  TPageDlg* page = GetPage(GetCurrentPage());
  if (!page) return;
  if (!page->CanClose()) return;
  // The data is read and LeavePage run before GetNextPage, so the choice of the next page can rest
  // on what was just entered.
  page->TransferData(zem::ui::Dialog::Transfer::GetData);
  if (auto* wizardPage = dynamic_cast<TAssistentDlg*>(page)) wizardPage->LeavePage();
  int16_t next = GetNextPage();
  if (next >= 0 && next < GetPageCount()) {
    // A full history gives up its oldest entry.
    if (historyTop_ == kWizardHistoryDepth - 1) {
      // Moves the entries down one place over the oldest; with the top lowered by one, the push
      // below refills the last slot and stays within the array.
      std::memmove(history_, history_ + 1, sizeof(history_[0]) * (kWizardHistoryDepth - 1));
      --historyTop_;
    }
    // Keeps the page being left, so Back follows the way taken: after going from page 0 straight
    // to 2, it returns to 0, not 1.
    history_[++historyTop_] = GetCurrentPage();
    SelectPage(next);
  } else if (CanFinish()) {
    // An index outside the pages ends the wizard when CanFinish agrees; otherwise the page simply
    // stays.
    Destroy(zem::ui::kIdOk);
  }
}

void TAssistentWnd::PreviousPage() {
  if (historyTop_ < 0) return;
  // No CanClose here: a half-filled page may be left backwards. Its input is read first because
  // SelectPage writes the data to all pages again and would overwrite it.
  TransferData(zem::ui::Dialog::Transfer::GetData);
  int16_t index = history_[historyTop_];
  SelectPage(index);
  --historyTop_;
}

void TAssistentWnd::SelectPage(int16_t index) {
  TMultiDlg::SelectPage(index);
  int16_t current = GetCurrentPage();
  if (auto* page = dynamic_cast<TAssistentDlg*>(GetPage(current)))
    page->BackButton()->setEnabled(current != 0);
  TransferData(zem::ui::Dialog::Transfer::SetData);
  PageSelected(current);

  std::string title = GetCaption();
  if (title.size() > size_t(kTitleLength)) title.resize(kTitleLength);
  // Drops the previous page's part: "Export: Auswahl" is cut to "Export" before ": " and the new
  // caption follow. The cut is at the last colon.
  if (size_t colon = title.rfind(':'); colon != std::string::npos) title.resize(colon);
  char buffer[kTitleLength + 1];
  std::memcpy(buffer, title.data(), title.size());
  buffer[title.size()] = '\0';
  AppendStringBounded(buffer, ": ", kTitleLength);
  std::string caption;
  if (TPageDlg* page = GetPage(current); page && page->GetCaption()) {
    caption = page->GetCaption();
  } else {
    // A page without a caption is named by its place: "Schritt n von m".
    caption = TkrString(kStepText).c_str() + std::to_string(current + 1) +
              TkrString(kStepOfText).c_str() + std::to_string(GetPageCount());
  }
  if (caption.size() > size_t(kTitleLength - 1)) caption.resize(kTitleLength - 1);
  AppendStringBounded(buffer, caption.c_str(), kTitleLength);
  SetCaption(buffer);
}

void TAssistentWnd::SetupWindow() {
  TMultiDlg::SetupWindow();
  const int h = WizardButtonHeight();
  // Adds the picture's 130 pixels in width, and in height the button row with two margins: 54 for
  // buttons 24 high. The window is centred again because it grew.
  resize(width() + kPageShift, height() + h + 2 * kMarginY);
  zem::ui::CenterOnScreen(this);
  ShowHelpButtons(false);
}

bool TAssistentWnd::EvCommand(int id) {
  switch (id) {
    case kIdWizardBack:
      PreviousPage();
      return true;
    case kIdWizardNext:
      NextPage();
      return true;
    case kIdWizardCancel:
      Destroy(zem::ui::kIdCancel);
      return true;
    default:
      return TMultiDlg::EvCommand(id);
  }
}

// ---- TAssistentDlg ----

TAssistentDlg::TAssistentDlg(TMultiDlg* parent, zem::ui::ResourceId templateId,
                             zem::ui::ResourceId picture, uint16_t helpNumber,
                             const zem::ui::ResourceModule* module)
    : TPageDlg(parent, templateId, nullptr, helpNumber, module) {
  back_ = new TBitmapButton(this, kIdWizardBack, "< &Zurueck", 0, 0, 5, 5, 8001, false, module);
  next_ = new TBitmapButton(this, kIdWizardNext, "&Weiter >", 0, 0, 5, 5, 8000, true, module);
  cancel_ = new TWinButton(this, kIdWizardCancel, "&Abbrechen");
  cancel_->setGeometry(0, 0, 5, 5);
  help_ = new TWinButton(this, zem::ui::kIdHelp, "&Hilfe");
  help_->setGeometry(0, 0, 5, 5);
  const zem::ui::ResourceModule& resources = module ? *module : zem::ui::ProgramResources();
  const QImage* bitmap = resources.FindBitmap(picture);
  picture_ = new TBitmapCtl(this, kIdWizardPicture, 0, 0, kPictureWidth, kPictureWidth,
                            bitmap && !bitmap->isNull() ? new QImage(*bitmap) : nullptr);
}

bool TAssistentDlg::SetShowHelp(bool show) {
  bool previous = showHelp_;
  // Only stores the flag. SetupWindow reads it once to hide the button, so it takes effect when
  // set before the page's setup.
  showHelp_ = show;
  return previous;
}

void TAssistentDlg::SetupWindow() {
  TPageDlg::SetupWindow();
  // Back and Next picture their texts, in the page's font.
  for (TBitmapButton* button : {back_, next_})
    button->SetBitmap(TextBitmap(button->text(), font()));
  // Shifts the template's controls clear of the picture. The buttons shift too, but resizeEvent
  // places them; the picture is placed right below, at top 50 in a page 300 high.
  for (QWidget* child : findChildren<QWidget*>()) MoveRight(child, kPageShift);
  picture_->setGeometry(kMarginX, (height() - kPictureHeight) / 2, kPictureWidth, kPictureHeight);
  if (!showHelp_) help_->hide();
}

void TAssistentDlg::EvControl(int id) {
  TMultiDlg* frame = Frame();
  switch (id) {
    // OK acts as Next on a wizard page, so the last page also finishes through it.
    case zem::ui::kIdOk:
      if (frame) zem::ui::DispatchCommand(*frame, kIdWizardNext);
      return;
    case kIdWizardBack:
    case kIdWizardNext:
    case kIdWizardCancel:
      if (frame) zem::ui::DispatchCommand(*frame, id);
      return;
    case zem::ui::kIdHelp: {
      zem::ui::HelpInfo info;
      info.iCtrlId = 0;
      info.hItemHandle = this;
      info.dwContextId = uint32_t(GetHelpNumber() + kHelpContextOffset);
      EvHelp(info);
      return;
    }
    default:
      TPageDlg::EvControl(id);
  }
}

bool TAssistentDlg::EvChildNotify(int id, int code, QWidget* control) {
  // Code 0 counts as the control being used and is handled like its command; other codes stay with
  // the base.
  if (code != 0) return TPageDlg::EvChildNotify(id, code, control);
  EvControl(id);
  return true;
}

void TAssistentDlg::resizeEvent(QResizeEvent* event) {
  TPageDlg::resizeEvent(event);
  // As wide as the widest text needs, at least ten characters.
  const int w = std::max(
      {WizardButtonWidth(), zem::ui::NeededTextWidth(cancel_), zem::ui::NeededTextWidth(help_)});
  const int h = WizardButtonHeight(), g = w / 10;
  const int right = width();
  const int y = height() - h - kMarginY / 2;
  help_->setGeometry(kMarginX, y, w, h);
  // With w 80, g 8 and a width of 500, Back starts at 236, Next at 324 and Cancel at 412, which
  // leaves a gap of 8 at the right edge.
  back_->setGeometry(right - 3 * (w + g), y, w, h);
  next_->setGeometry(right - 2 * (w + g), y, w, h);
  cancel_->setGeometry(right - (w + g), y, w, h);
  update();
}

void TAssistentDlg::paintEvent(QPaintEvent* event) {
  TPageDlg::paintEvent(event);
  zem::ui::DC dc(this);
  // With buttons 24 high in a page of 300, the groove lies at 252, above the button row that
  // starts at 269. Grey over white makes it look sunken.
  const int y = height() - 2 * WizardButtonHeight();
  dc.SelectPen(zem::ui::Pen{zem::ui::PS_SOLID, 0, 0x808080});
  dc.MoveTo(0, y);
  dc.LineTo(width(), y);
  dc.SelectPen(zem::ui::Pen{zem::ui::PS_SOLID, 0, 0xFFFFFF});
  dc.MoveTo(0, y + 1);
  dc.LineTo(width(), y + 1);
}

}  // namespace cvn
