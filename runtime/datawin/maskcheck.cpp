/*
 * Shows yes/no fields as Qt check boxes and selection fields as sets of Qt radio buttons, held by
 * a group that has no widget of its own. Loading reads the field's text and sets the checks;
 * storing writes a text back to the field. SetMode does not disable the widgets but keeps an
 * Editable flag, which the key and mouse handlers ask before Qt may toggle anything. The radio
 * buttons leave exclusivity to the group's CheckOnly. Applying the group's element deletes and
 * rebuilds its buttons, so no pointer to one may be kept across that.
 */
#include "runtime/datawin/maskcheck.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cassert>

#include "platform/ui/controls.h"
#include "platform/ui/uitext.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/validmsg.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

constexpr int16_t kValueLength = 10;
constexpr int16_t kChoiceLength = 255;
constexpr int16_t kCaptionLength = 40;
constexpr uint32_t kWsGroupTabStop = 0x00030000;

TMaskCtl* CreateCheckBox(TDataDlg* view, TMaskElement* element) {
  auto* field = dynamic_cast<TYesNoField*>(element);
  return field ? new TMaskCheckBox(view, field) : nullptr;
}

TMaskCtl* CreateRadioGroup(TDataDlg* view, TMaskElement* element) {
  auto* field = dynamic_cast<TSelectionField*>(element);
  return field ? new TMaskRadioGroup(view, field) : nullptr;
}

// The dialog base units of the system font.
void DialogBaseUnits(int& x, int& y) {
  QFontMetrics metrics(QApplication::font());
  static const QString letters =
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // Half of the width of a letter pair, rounded up: 52 letters measuring 338 give 338 / 26 = 13,
  // and (13 + 1) / 2 = 7 for an average of 6.5. Both units are at least 1.
  x = std::max(1, (metrics.horizontalAdvance(letters) / 26 + 1) / 2);
  y = std::max(1, metrics.height());
}

// Space on a control that is not editable beeps and goes no further; true
// when the key is used up here.
bool RefusedSpace(QKeyEvent* event, bool editable) {
  if (event->key() != Qt::Key_Space || editable) return false;
  // The release and the key's repeats are used up as well, but only the first press beeps.
  if (event->type() == QEvent::KeyPress && !event->isAutoRepeat()) zem::ui::MessageBeep(-1);
  return true;
}

// Whether a left click goes on to toggle the control: a click the view
// refuses (another field keeps the focus) is dropped, and a control that is
// not editable beeps.
bool ClickGoesOn(TMaskCtl& control, bool editable) {
  // Becoming current comes before the editable test, so a click on a locked control still moves to
  // it and then beeps.
  if (!control.MakeCurrentOnClick()) return false;
  if (!editable) {
    zem::ui::MessageBeep(-1);
    return false;
  }
  return true;
}

}  // namespace

// ---- TMaskCheckBox ----

TMaskCheckBox::TMaskCheckBox(TDataDlg* view, TYesNoField* field)
    : QCheckBox(view), TMaskCtl(view, this, field), Field(field) {
  Style = 0x50010003;  // child, visible, tab stop, auto check box
  setFocusPolicy(Qt::StrongFocus);
  ApplyElement();
}

void TMaskCheckBox::ApplyElement() {
  TMaskCtl::ApplyElement();
  if (!Field) return;
  char caption[kCaptionLength + 1] = "";
  Field->GetCaption(caption, kCaptionLength);
  setText(zem::ui::ToQString(caption));
  // In a right-to-left layout Qt puts the box to the right of its caption, so alignment 0 means
  // caption first.
  setLayoutDirection(Field->GetAlignment() == 0 ? Qt::RightToLeft : Qt::LeftToRight);
}

bool TMaskCheckBox::Leave(bool leaving) {
  // Without really leaving, the value is only stored, and the result tells whether the field took
  // it.
  if (!leaving) return Transfer(kTransferStore);
  return TMaskCtl::Leave(true);
}

void TMaskCheckBox::SetMode(int32_t accessMode) {
  Editable = IsEditable(accessMode) ? 1 : 0;
}

// The getter is a parameter so that Transfer can show the current value and RestorePrevious the
// previous one by the same rule.
void TMaskCheckBox::Load(int32_t (TYesNoField::*get)(char*, int16_t)) {
  if (!Field) return;
  char text[kValueLength + 1] = "";
  // A negative result leaves the check as it is. Otherwise only a text starting with a capital N
  // clears it: "Nein" unchecks, "Ja" checks, and so does an empty text.
  if ((Field->*get)(text, kValueLength) >= 0) setChecked(text[0] != 'N');
}

bool TMaskCheckBox::Transfer(int direction) {
  if (direction == kTransferLoad) {
    Load(&TYesNoField::GetValueText);
  } else if (direction == kTransferStore && Field) {
    int32_t r = Field->SetValueText(isChecked() ? "Ja" : "Nein");
    // A refused value is reported and ends the transfer before the base class takes part; the box
    // keeps what the user set.
    if (r < 0) {
      ReportInvalid(r);
      return false;
    }
  }
  return TMaskCtl::Transfer(direction);
}

void TMaskCheckBox::ShowValidationError(int32_t code) {
  ShowValidationMessage(View, this, Field, int16_t(code));
}

void TMaskCheckBox::RestorePrevious() {
  Load(&TYesNoField::GetPrevValueText);
}

void TMaskCheckBox::keyPressEvent(QKeyEvent* event) {
  if (RefusedSpace(event, Editable)) return;
  // Space goes straight to Qt, which toggles the box with it. Other keys are offered to EvKeyDown
  // first and reach Qt only if it declines them.
  if (event->key() == Qt::Key_Space || !EvKeyDown(event->key(), event->modifiers()))
    QCheckBox::keyPressEvent(event);
}

void TMaskCheckBox::keyReleaseEvent(QKeyEvent* event) {
  if (!RefusedSpace(event, Editable)) QCheckBox::keyReleaseEvent(event);
}

void TMaskCheckBox::mousePressEvent(QMouseEvent* event) {
  // pressed_ records whether Qt was given the left press. The release is passed on only then, so
  // Qt never sees a release whose press was dropped.
  pressed_ = false;
  if (event->button() != Qt::LeftButton) return QCheckBox::mousePressEvent(event);
  if (!ClickGoesOn(*this, Editable)) return;
  pressed_ = true;
  QCheckBox::mousePressEvent(event);
}

void TMaskCheckBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && !pressed_) return;
  pressed_ = false;
  QCheckBox::mouseReleaseEvent(event);
}

// ---- TMaskRadioButton ----

TMaskRadioButton::TMaskRadioButton(TDataDlg* view, const char* text, TMaskRadioGroup* group)
    : QRadioButton(view),
      TMaskCtl(view, this, group ? group->GetElement() : nullptr),
      Group(group) {
  Style = 0x50000009;  // child, visible, auto radio button
  // Qt's automatic exclusion works among siblings, and the buttons of all groups are children of
  // the same view, so separate groups would clear each other. It would also keep the checked
  // button from being unchecked, which CheckOnly(nullptr) needs.
  setAutoExclusive(false);
  setFocusPolicy(Qt::StrongFocus);
  setText(zem::ui::ToQString(text ? text : ""));
}

void TMaskRadioButton::SetMode(int32_t accessMode) {
  Editable = IsEditable(accessMode) ? 1 : 0;
}

bool TMaskRadioButton::event(QEvent* event) {
  // Tab moves through the view's fields, not the window layer's chain.
  if (event->type() == QEvent::KeyPress) {
    // QWidget::event moves the focus on Tab before keyPressEvent is called, so the key has to be
    // caught here. If EvKeyDown declines it, Qt's handling follows.
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
        EvKeyDown(key->key(), key->modifiers()))
      return true;
  }
  return QRadioButton::event(event);
}

void TMaskRadioButton::keyPressEvent(QKeyEvent* event) {
  int key = event->key();
  if (RefusedSpace(event, Editable)) return;
  if (key == Qt::Key_Space) return QRadioButton::keyPressEvent(event);
  // Up and Down move the focus and the check together inside the group. With three buttons, Down
  // on the second checks the third; Down on the third finds no next one and falls through to
  // EvKeyDown, as do the arrows when the button is not editable.
  if ((key == Qt::Key_Up || key == Qt::Key_Down) && Editable && Group) {
    const auto& buttons = Group->Buttons();
    auto at = std::find(buttons.begin(), buttons.end(), this);
    TMaskRadioButton* next = nullptr;
    if (at != buttons.end()) {
      if (key == Qt::Key_Up && at != buttons.begin()) next = *(at - 1);
      if (key == Qt::Key_Down && at + 1 != buttons.end()) next = *(at + 1);
    }
    if (next) {
      next->setFocus(Qt::OtherFocusReason);
      Group->CheckOnly(next);
      return;
    }
  }
  if (!EvKeyDown(key, event->modifiers())) QRadioButton::keyPressEvent(event);
}

void TMaskRadioButton::keyReleaseEvent(QKeyEvent* event) {
  if (!RefusedSpace(event, Editable)) QRadioButton::keyReleaseEvent(event);
}

void TMaskRadioButton::mousePressEvent(QMouseEvent* event) {
  pressed_ = false;
  if (event->button() != Qt::LeftButton) return QRadioButton::mousePressEvent(event);
  if (!ClickGoesOn(*this, Editable)) return;
  pressed_ = true;
  QRadioButton::mousePressEvent(event);
}

void TMaskRadioButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && !pressed_) return;
  pressed_ = false;
  QRadioButton::mouseReleaseEvent(event);
}

// Qt calls this when a click is to change the state. Going through the group clears the other
// buttons, and clicking a checked button leaves it checked.
void TMaskRadioButton::nextCheckState() {
  if (Group)
    Group->CheckOnly(this);
  else
    setChecked(true);
}

// ---- TMaskRadioGroup ----

TMaskRadioGroup::TMaskRadioGroup(TDataDlg* view, TSelectionField* field)
    : TMaskCtl(view, nullptr, field), Field(field) {
  CreateButtons();
}

TMaskRadioGroup::~TMaskRadioGroup() {
  DeleteButtons();
}

// The view is the buttons' Qt parent, but the group deletes them itself; a deleted child takes
// itself off its parent's list. IdCount returns to 1, the group's own id.
void TMaskRadioGroup::DeleteButtons() {
  for (TMaskRadioButton* button : Buttons_) delete button;
  Buttons_.clear();
  IdCount = 1;
}

void TMaskRadioGroup::CreateButtons() {
  int32_t count = Field ? Field->GetChoiceCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    char text[kChoiceLength + 1] = "";
    Field->GetChoiceItem(i, text, kChoiceLength);
    auto* button = new TMaskRadioButton(View, text, this);
    // Only the first button carries the group and tab stop bits.
    if (i == 0) button->Style |= kWsGroupTabStop;
    // Buttons built while the group is hidden must not start with the visible bit.
    if (!IsVisible()) button->Style &= ~0x10000000u;
    Buttons_.push_back(button);
    // Three choices give an IdCount of 4: the group's id and one for each button.
    ++IdCount;
  }
  TRect bounds;
  GetBounds(bounds);
  // The bounds are unchanged; setting them again lays out the new buttons.
  SetBounds(bounds);
}

void TMaskRadioGroup::CreateButtonWindows() {
  for (size_t i = 0; i < Buttons_.size(); ++i) {
    TMaskRadioButton* button = Buttons_[i];
    // The ids follow the group's, so Id must be set by now: a group with id 200 and three choices
    // numbers its buttons 201 to 203.
    button->SetId(Id + int(i) + 1);
    button->CreateHandle();
  }
}

bool TMaskRadioGroup::CreateHandle() {
  // The buttons exist since the constructor; this gives them ids and windows, and a repeated call
  // does nothing.
  if (Created) return true;
  Created = true;
  CreateButtonWindows();
  return true;
}

void TMaskRadioGroup::Dispose() {
  DeleteButtons();
  TMaskCtl::Dispose();
}

void TMaskRadioGroup::Close() {
  DeleteButtons();
  TMaskCtl::Close();
}

void TMaskRadioGroup::Show(bool visible, bool redraw) {
  TMaskCtl::Show(visible, redraw);
  for (TMaskRadioButton* button : Buttons_) button->Show(visible, redraw);
}

void TMaskRadioGroup::SetBounds(const TRect& rect) {
  TMaskCtl::SetBounds(rect);
  int32_t n = int32_t(Buttons_.size());
  // Without buttons there is nothing to place, and rows would be 0 in the division below.
  if (n == 0) return;
  int32_t columns = Field ? Field->GetColumnCount() : 1;
  if (columns < 1) columns = 1;
  // Rounded up: 5 choices in 2 columns need (5 + 2 - 1) / 2 = 3 rows.
  int32_t rows = (n + columns - 1) / columns;
  int bx = 1, by = 1;
  DialogBaseUnits(bx, by);
  TRect inner{rect.left + bx, rect.top + by / 4, rect.right - bx, rect.bottom - by / 4};
  int32_t cellWidth = (inner.right - inner.left) / columns;
  int32_t cellHeight = (inner.bottom - inner.top) / rows;
  // Fills row by row. With base units 7 and 16, a rectangle 0..214 by 0..68 leaves 7..207 by 4..64
  // inside, so cells are 100 by 20, and button 3 of 5 in 2 columns lands in column 1, row 1, at
  // (107, 24).
  for (int32_t i = 0; i < n; ++i) {
    int32_t column = i % columns;
    int32_t row = i / columns;
    TRect r;
    r.left = inner.left + column * cellWidth;
    r.top = inner.top + row * cellHeight;
    r.bottom = r.top + cellHeight;
    // The last column takes the pixels lost in the division, and the last button also spans the
    // empty cells beside it: button 4 above reaches from 7 to 207.
    r.right = (i == n - 1 || column == columns - 1) ? inner.right : r.left + cellWidth;
    Buttons_[size_t(i)]->SetBounds(r);
  }
}

void TMaskRadioGroup::SetMode(int32_t accessMode) {
  for (TMaskRadioButton* button : Buttons_) button->SetMode(accessMode);
}

// The focus goes to the checked button, or to the first when none is checked; an empty group does
// nothing.
void TMaskRadioGroup::SetFocus() {
  TMaskRadioButton* target = nullptr;
  for (TMaskRadioButton* button : Buttons_)
    if (button->isChecked()) {
      target = button;
      break;
    }
  if (!target && !Buttons_.empty()) target = Buttons_.front();
  if (target) target->SetFocus();
}

bool TMaskRadioGroup::HasFocus() const {
  for (TMaskRadioButton* button : Buttons_)
    if (button->HasFocus()) return true;
  return false;
}

bool TMaskRadioGroup::OwnsWindow(const QWidget* window) const {
  for (TMaskRadioButton* button : Buttons_)
    if (button == window) return true;
  return false;
}

// Null unchecks every button, which is how a value outside the choices is shown.
void TMaskRadioGroup::CheckOnly(TMaskRadioButton* chosen) {
  for (TMaskRadioButton* button : Buttons_) button->setChecked(button == chosen);
}

void TMaskRadioGroup::Load() {
  if (!Field) return;
  char text[kChoiceLength + 1] = "";
  Field->GetValueText(text, kChoiceLength);
  int32_t index = -1;
  for (int32_t i = 0; i < Field->GetChoiceCount(); ++i) {
    char item[kChoiceLength + 1] = "";
    Field->GetChoiceItem(i, item, kChoiceLength);
    // Case is ignored, and of equal choices the first is checked.
    if (StringsEqualNoCase(item, text)) {
      index = i;
      break;
    }
  }
  // The choices are counted anew from the field, while the buttons date from the last
  // CreateButtons, so the index is checked against the buttons too.
  CheckOnly(index >= 0 && size_t(index) < Buttons_.size() ? Buttons_[size_t(index)] : nullptr);
}

bool TMaskRadioGroup::Transfer(int direction) {
  assert(direction == kTransferLoad || direction == kTransferStore);
  if (direction == kTransferLoad) {
    Load();
  } else if (direction == kTransferStore && Field) {
    // With no button checked nothing is written and the field keeps its value.
    for (TMaskRadioButton* button : Buttons_)
      if (button->isChecked()) {
        // The field's answer does not stop the group; a lock that gave way
        // is said all the same.
        if (Field->SetValueText(zem::ui::FromQString(button->text()).c_str()) == kDsLockError)
          ReportInvalid(kDsLockError);
        break;
      }
  }
  TMaskCtl::Transfer(direction);
  return true;
}

void TMaskRadioGroup::ShowValidationError(int32_t code) {
  // The group has no window of its own, so the message is tied to its first button.
  ShowValidationMessage(View, Buttons_.empty() ? nullptr : Buttons_.front(), Field, int16_t(code));
}

void TMaskRadioGroup::RestorePrevious() {
  Load();
}

void TMaskRadioGroup::ApplyFont() {
  for (TMaskRadioButton* button : Buttons_) button->ApplyFont();
}

void TMaskRadioGroup::ApplyElement() {
  DeleteButtons();
  CreateButtons();
  // Before CreateHandle the new buttons wait for it to number them; afterwards that is done here,
  // along with their fonts. They start unchecked until the next load.
  if (Created) {
    CreateButtonWindows();
    for (TMaskRadioButton* button : Buttons_) button->ApplyFont();
  }
}

void RegisterCheckControls(TMaskCtl2Factory& factory) {
  factory.SetCreator(TControlClass::MaskCheckBox, CreateCheckBox);
  factory.SetCreator(TControlClass::MaskRadioGroup, CreateRadioGroup);
}

}  // namespace cvn
