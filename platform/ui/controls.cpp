/*
 * Windows-style dialog controls built on Qt widgets, with the lookup, closing check and
 * notifications that dialogs need. Each control is both a Qt widget and a Control, so code holding
 * a plain QWidget reaches the other half with dynamic_cast. Clicks, double clicks and scroll
 * actions arrive as Qt signals and become virtual calls run inside Guarded; a plain button passes
 * its click to the command target found from its parent. Text crosses the interface as CP1252.
 * ScrollBar remembers the Windows range itself, because the range it gives Qt is shorter.
 */
#include "platform/ui/controls.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cstring>

#include "platform/ui/application.h"
#include "platform/ui/commands.h"
#include "platform/ui/dc.h"
#include "platform/ui/uitext.h"

namespace zem::ui {

namespace {

// A local static is made at the first call, so the hook can be set or read during the start-up of
// other static objects.
std::function<void(int)>& BeepHook() {
  static std::function<void(int)> hook;
  return hook;
}

// The scroll code of a slider action.
int ScrollCode(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      return SB_LINEUP;
    case QAbstractSlider::SliderSingleStepAdd:
      return SB_LINEDOWN;
    case QAbstractSlider::SliderPageStepSub:
      return SB_PAGEUP;
    case QAbstractSlider::SliderPageStepAdd:
      return SB_PAGEDOWN;
    case QAbstractSlider::SliderToMinimum:
      return SB_TOP;
    case QAbstractSlider::SliderToMaximum:
      return SB_BOTTOM;
    case QAbstractSlider::SliderMove:
      return SB_THUMBTRACK;
    default:
      // Callers test for a negative code and send nothing.
      return -1;
  }
}

// The search starts at the parent, so a bar is not asked whether it is its own owner.
ScrollBarOwner* OwnerOf(QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto* owner = dynamic_cast<ScrollBarOwner*>(p)) return owner;
  return nullptr;
}

// Draws the pieces of a tabbed text at the list box's tab stops.
class TabbedItemDelegate : public QStyledItemDelegate {
 public:
  explicit TabbedItemDelegate(ListBox* box) : QStyledItemDelegate(box), box_(box) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    // The style draws background, selection and focus with an empty text; the pieces are then
    // painted on top. Leaving the text in would draw it twice.
    QString text = item.text;
    item.text.clear();
    QStyle* style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
    std::string bytes = FromQString(text);
    std::vector<int> positions = box_->TabbedPositions(bytes);
    QStringList pieces = text.split(QLatin1Char('\t'));
    QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
    painter->save();
    painter->setFont(item.font);
    painter->setPen(item.palette.color(
        (item.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    // Both lists are split at the same tabs, but with tab stops off TabbedPositions answers a
    // single position, so both lengths bound the loop.
    for (qsizetype i = 0; i < pieces.size() && i < qsizetype(positions.size()); i++)
      painter->drawText(area.adjusted(positions[size_t(i)], 0, 0, 0),
                        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, pieces[i]);
    painter->restore();
  }

 private:
  ListBox* box_;
};

}  // namespace

Control::Control(QWidget* self, int id) : self_(self), id_(id) {}

Control* GetDlgItem(QWidget* parent, int id) {
  if (!parent) return nullptr;
  for (QWidget* child : parent->findChildren<QWidget*>())
    if (auto* control = dynamic_cast<Control*>(child); control && control->Id() == id)
      return control;
  return nullptr;
}

QWidget* GetDlgItemWindow(QWidget* parent, int id) {
  Control* control = GetDlgItem(parent, id);
  return control ? control->Widget() : nullptr;
}

bool ControlsCanClose(QWidget* parent) {
  if (!parent) return true;
  for (QWidget* child : parent->findChildren<QWidget*>())
    if (auto* control = dynamic_cast<Control*>(child))
      if (!control->CanClose()) return false;
  return true;
}

// Without a command target above the control the notification is dropped.
void NotifyParent(QWidget* control, int id, int code) {
  if (!control) return;
  if (CommandTarget* target = FindCommandTarget(control->parentWidget()))
    target->EvChildNotify(id, code, control);
}

// An installed hook replaces the audible beep; the type reaches only the hook.
void MessageBeep(int type) {
  if (BeepHook())
    BeepHook()(type);
  else
    QApplication::beep();
}

bool ChangesText(const QKeyEvent& event) {
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  const bool ctrl = modifiers & Qt::ControlModifier;
  const bool shift = modifiers & Qt::ShiftModifier;
  switch (event.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return true;
    // Shift+Insert pastes; Insert alone or with Ctrl leaves the text as it is.
    case Qt::Key_Insert:
      return shift;
    case Qt::Key_V:
    case Qt::Key_X:
    case Qt::Key_Z:
    case Qt::Key_Y:
      if (ctrl) return true;
      break;
    default:
      break;
  }
  // Ctrl with Alt is how AltGr can arrive, and AltGr types characters such as "@", so that pair
  // goes on to the text check while Ctrl+C ends here.
  if (ctrl && !(modifiers & Qt::AltModifier)) return false;
  const QString text = event.text();
  return !text.isEmpty() && text[0].isPrint();
}

void ShowReadOnlyFace(QWidget* edit, bool readOnly) {
  if (!edit) return;
  QPalette palette = edit->palette();
  // Both colours come from the application's palette for this widget, not from its present one;
  // otherwise the normal colour would be lost after the first switch to read-only.
  const QPalette normal = QApplication::palette(edit);
  palette.setColor(QPalette::Base,
                   readOnly ? normal.color(QPalette::Button) : normal.color(QPalette::Base));
  edit->setPalette(palette);
}

void SetBeepHook(std::function<void(int type)> hook) {
  BeepHook() = std::move(hook);
}

int SystemScrollArrowWidth() {
  return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

int SystemScrollBarHeight() {
  return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

Edit::Edit(QWidget* parent, int id, int textLimit) : QLineEdit(parent), Control(this, id) {
  // A limit of 0 or 1 still leaves room for one character.
  setMaxLength(std::max(1, textLimit - 1));
}

int Edit::GetText(char* buffer, int n) const {
  std::string text = Text();
  // Longer text is cut: "ABCDE" with n = 3 gives "ABC" and 3. A negative n counts as 0, and the
  // terminator is still written to buffer[0].
  int k = std::clamp(int(text.size()), 0, std::max(0, n));
  std::memcpy(buffer, text.data(), size_t(k));
  buffer[k] = 0;
  return k;
}

std::string Edit::Text() const {
  return FromQString(text());
}

void Edit::SetText(const char* cp1252) {
  setText(ToQString(cp1252 ? cp1252 : ""));
}

void Edit::SetSpinBar(bool on) {
  if (on == (spin_ != nullptr)) return;
  if (!on) {
    delete spin_;
    spin_ = nullptr;
    setTextMargins(0, 0, 0, 0);
    return;
  }
  spin_ = new QScrollBar(Qt::Vertical, this);
  // The middle of three positions leaves the bar a step to offer in both directions.
  spin_->setRange(0, 2);
  spin_->setValue(1);
  spin_->setCursor(Qt::ArrowCursor);
  connect(spin_, &QAbstractSlider::actionTriggered, this, [this](int action) {
    // Qt sends actionTriggered after moving the slider position but before taking it over as the
    // value, so putting the position back here cancels the move.
    int code = ScrollCode(action);
    // The edit decides what an arrow does; the bar itself never moves.
    spin_->setSliderPosition(spin_->value());
    if (code >= 0) Guarded([&] { EvVScroll(code); });
  });
  setTextMargins(0, 0, SystemScrollArrowWidth(), 0);
  // Places the new bar at once; with a null event only the geometry part of resizeEvent runs.
  resizeEvent(nullptr);
  // A child made after its parent became visible stays hidden until it is shown.
  spin_->show();
}

void Edit::keyPressEvent(QKeyEvent* event) {
  QString text = event->text();
  if (text.size() == 1 && text[0].isPrint() &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    std::string c = FromQString(text);
    bool taken = false;
    // EvChar sees the character before the line edit does; if it answers true the base class never
    // gets the key. Keys with Ctrl or Alt skip this step.
    Guarded([&] { taken = EvChar(c[0]); });
    if (taken) {
      event->accept();
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

void Edit::resizeEvent(QResizeEvent* event) {
  if (event) QLineEdit::resizeEvent(event);
  if (spin_) {
    int w = SystemScrollArrowWidth();
    spin_->setGeometry(width() - w, 0, w, height());
  }
}

Button::Button(QWidget* parent, int id, const char* cp1252Caption)
    : QPushButton(ToQString(cp1252Caption ? cp1252Caption : ""), parent), Control(this, id) {
  // A click is a command of the window the button is in.
  connect(this, &QPushButton::clicked, this, [this] {
    CommandDispatch dispatch;
    Guarded([this] { BNClicked(); });
  });
}

void Button::BNClicked() {
  NotifyParent(this, Id(), 0);
}

ListBox::ListBox(QWidget* parent, int id) : QListWidget(parent), Control(this, id) {
  // The dialog's font, not the one a desktop sets for item views.
  if (parent) setFont(parent->font());
  connect(this, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem*) { Guarded([this] { EvDblClk(); }); });
}

int ListBox::AddString(const char* cp1252) {
  addItem(ToQString(cp1252 ? cp1252 : ""));
  // The last row is the new one only while the list is unsorted.
  return count() - 1;
}

std::string ListBox::GetString(int index) const {
  QListWidgetItem* it = item(index);
  return it ? FromQString(it->text()) : std::string();
}

void ListBox::SetUseTabStops(bool on) {
  if (on == useTabStops_) return;
  useTabStops_ = on;
  // The stops stay stored while tabs are off and apply again when they are switched on.
  if (on)
    setItemDelegate(new TabbedItemDelegate(this));
  else
    setItemDelegate(new QStyledItemDelegate(this));
  viewport()->update();
}

bool ListBox::SetTabStops(const std::vector<int32_t>& stops) {
  if (!useTabStops_) return false;
  tabStops_ = stops;
  viewport()->update();
  return true;
}

// Walks the text piece by piece, x being the pixel where the current piece ends. With an average
// width of 8 and no stops, tabs fall every 32 * 8 / 4 = 64 pixels: "ab" 14 pixels wide, then a
// tab, gives {0, 64}.
std::vector<int> ListBox::TabbedPositions(const std::string& cp1252) const {
  QFontMetrics metrics(font());
  int quarter = metrics.averageCharWidth();  // four dialog units
  auto toPixels = [quarter](int32_t units) { return int(int64_t(units) * quarter / 4); };
  std::vector<int> positions{0};
  if (!useTabStops_) return positions;
  int x = 0;
  size_t start = 0;
  while (true) {
    size_t tab = cp1252.find('\t', start);
    std::string piece = cp1252.substr(start, tab == std::string::npos ? tab : tab - start);
    x += metrics.horizontalAdvance(ToQString(piece));
    if (tab == std::string::npos) break;
    int next = -1;
    if (tabStops_.size() <= 1) {
      int every = toPixels(tabStops_.empty() ? 32 : tabStops_[0]);
      // A piece that ends exactly on a stop moves to the next one: x = 64 goes to 128. A single
      // stop of zero leaves next at -1, so the tab becomes a blank.
      if (every > 0) next = (x / every + 1) * every;
    } else {
      // Takes the first listed stop beyond x, so the stops must be in ascending order.
      for (int32_t stop : tabStops_)
        if (toPixels(stop) > x) {
          next = toPixels(stop);
          break;
        }
    }
    x = next >= 0 ? next : x + metrics.horizontalAdvance(QLatin1Char(' '));
    positions.push_back(x);
    start = tab + 1;
  }
  return positions;
}

Static::Static(QWidget* parent, int id, int textLimit)
    : QFrame(parent), Control(this, id), textLimit_(textLimit) {}

void Static::SetText(const char* cp1252) {
  text_ = cp1252 ? cp1252 : "";
  // The limit counts bytes and the terminator: 7 keeps six characters, 0 means no limit.
  if (textLimit_ > 0 && int(text_.size()) > textLimit_ - 1) text_.resize(size_t(textLimit_ - 1));
  update();
}

void Static::Paint(DC& dc, const QRect& client) {
  // QRect's right and bottom are the last pixels inside, while Rect's edges lie just outside,
  // hence the + 1.
  Rect r{client.left(), client.top(), client.right() + 1, client.bottom() + 1};
  dc.SetBkMode(TRANSPARENT);
  dc.DrawText(text_, r, DT_LEFT);
}

void Static::paintEvent(QPaintEvent*) {
  // The painter begins with the first drawing call and ends when the last copy of this DC goes,
  // which must happen before paintEvent returns.
  DC dc(this);
  Guarded([&] { Paint(dc, rect()); });
}

ScrollBar::ScrollBar(QWidget* parent, int id, Qt::Orientation direction)
    : QScrollBar(direction, parent), Control(this, id) {
  SetScrollInfo(0, 100, 0);
  connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
    int code = ScrollCode(action);
    // Read before the position is put back, or the owner would get the old value.
    int thumb = sliderPosition();
    // The owner sets the position; only dragging moves the thumb by itself.
    if (action != QAbstractSlider::SliderMove) setSliderPosition(value());
    ScrollBarOwner* owner = OwnerOf(this);
    if (code < 0 || !owner) return;
    Guarded([&] {
      if (orientation() == Qt::Horizontal)
        owner->EvHScroll(code, thumb, this);
      else
        owner->EvVScroll(code, thumb, this);
    });
  });
  connect(this, &QAbstractSlider::sliderReleased, this, [this] {
    ScrollBarOwner* owner = OwnerOf(this);
    if (!owner) return;
    int thumb = sliderPosition();
    Guarded([&] {
      // Releasing the thumb sends the final position first and then the end of scrolling, both
      // with the position read before the first handler could move the bar.
      for (int code : {SB_THUMBPOSITION, SB_ENDSCROLL}) {
        if (orientation() == Qt::Horizontal)
          owner->EvHScroll(code, thumb, this);
        else
          owner->EvVScroll(code, thumb, this);
      }
    });
  });
}

ScrollBar::Info ScrollBar::GetScrollInfo() const {
  // Minimum, maximum and page come from the stored record, as Qt knows only the shortened range.
  Info info = info_;
  info.pos = value();
  return info;
}

void ScrollBar::SetScrollInfo(int min, int max, int page) {
  info_.min = min;
  info_.max = max;
  info_.page = std::max(0, page);
  // For 0 to 100 with a page of 10 the thumb stops at 91, where the last page is in view; with
  // page 0 it reaches 100. A page longer than the range leaves only the minimum.
  int last = std::max(min, max - std::max(0, info_.page - 1));
  setRange(min, last);
  setPageStep(std::max(1, info_.page));
}

void ScrollBar::SetScrollPos(int pos) {
  // Qt clamps the value to the current range, so set a new range before a position that needs it.
  setValue(pos);
}

}  // namespace zem::ui
