#include "platform/ui/dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/ui/application.h"
#include "platform/ui/uitext.h"
#include "platform/ui/window.h"

namespace zem::ui {

namespace {

// The old raster faces of dialog templates stand for the sans-serif face.
QString TemplateFace(const std::string& face) {
  QString family = ToQString(face);
  if (family.compare(QStringLiteral("Helv"), Qt::CaseInsensitive) == 0 ||
      family.compare(QStringLiteral("MS Sans Serif"), Qt::CaseInsensitive) == 0)
    return QStringLiteral("Arial");
  return family;
}

int MulDiv(int value, int numerator, int denominator) {
  return int((int64_t(value) * numerator) / denominator);
}

// A control that the key of a label's mnemonic can lead to.
bool TakesFocus(const QWidget* w) {
  return !qobject_cast<const QLabel*>(w) && !qobject_cast<const QGroupBox*>(w) &&
         (w->focusPolicy() & Qt::TabFocus) && !w->isHidden();
}

// The vertical distance between two rectangles, 0 when their rows overlap.
int RowGap(const QRect& a, const QRect& b) {
  if (b.top() > a.bottom()) return b.top() - a.bottom();
  if (a.top() > b.bottom()) return a.top() - b.bottom();
  return 0;
}

// The control a label's mnemonic leads to: the nearest one on the label's
// row to its right, else the nearest one below it; the label itself when
// there is none (its mnemonic is shown all the same).
QWidget* BuddyOf(QLabel* label, const QList<QWidget*>& siblings) {
  QRect at = label->geometry();
  QWidget* best = nullptr;
  long bestScore = 0;
  for (QWidget* w : siblings) {
    if (w == label || !TakesFocus(w)) continue;
    QRect r = w->geometry();
    long score;
    if (RowGap(at, r) == 0 && r.left() >= at.left() + at.width() / 2)
      score = r.left() - at.right();
    else if (r.top() >= at.top() + at.height() / 2)
      score = 100000L + long(r.top() - at.bottom()) * 100 + std::abs(r.left() - at.left());
    else
      continue;
    if (!best || score < bestScore) {
      best = w;
      bestScore = score;
    }
  }
  return best ? best : label;
}

// The text as shown: mnemonics taken out, "&&" as "&".
QString ShownText(const QString& text) {
  QString shown;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

// The width a control needs to show its text whole on one line; 0 when it
// has no text that could be cut.
int NeededWidth(QWidget* w) {
  if (w->property(kDrawsPicture).toBool()) return 0;
  QFontMetrics metrics(w->font());
  if (auto* label = qobject_cast<QLabel*>(w)) {
    QString text = label->buddy() ? ShownText(label->text()) : label->text();
    if (text.isEmpty() || text.contains(QLatin1Char('\n'))) return 0;
    // A label of two lines or more may wrap.
    if (label->wordWrap() && label->height() >= 2 * metrics.lineSpacing()) return 0;
    return metrics.horizontalAdvance(text) + 2 * label->margin() + 2;
  }
  if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
    auto* button = static_cast<QAbstractButton*>(w);
    if (button->text().isEmpty()) return 0;
    return button->sizeHint().width();
  }
  if (auto* button = qobject_cast<QPushButton*>(w)) {
    if (button->text().isEmpty()) return 0;
    int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    return metrics.horizontalAdvance(ShownText(button->text())) + 2 * margin;
  }
  return 0;
}

// A group box as dialog templates place it: its frame line runs through
// the middle of its title, so that the controls laid out below the title
// lie inside the frame (the styles' own group boxes draw the frame a whole
// title lower, across the first control).
class TemplateGroupBox : public QGroupBox {
 public:
  TemplateGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFontMetrics metrics(font());
    QRect frame = rect().adjusted(0, metrics.height() / 2, -2, -2);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame);
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(frame.translated(1, 1));
    const QString text = title();
    if (text.isEmpty()) return;
    QRect label(metrics.averageCharWidth() + 2, 0,
                metrics.size(Qt::TextShowMnemonic, text).width() + 4, metrics.height());
    p.fillRect(label, palette().color(QPalette::Window));
    style()->drawItemText(&p, label, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                          text, QPalette::WindowText);
  }
};

}  // namespace

QString ShownControlText(const QWidget* control) {
  if (auto* label = qobject_cast<const QLabel*>(control))
    return label->buddy() ? ShownText(label->text()) : label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(control))
    return ShownText(button->text());
  if (auto* group = qobject_cast<const QGroupBox*>(control)) return ShownText(group->title());
  return QString();
}

int NeededTextWidth(QWidget* control) {
  return control ? NeededWidth(control) : 0;
}

int TextWidthShortfall(QWidget* control) {
  int needed = NeededWidth(control);
  return needed > control->width() ? needed - control->width() : 0;
}

void LinkMnemonics(QWidget* dialog) {
  QList<QWidget*> siblings = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* w : siblings) {
    auto* label = qobject_cast<QLabel*>(w);
    if (!label || !label->text().contains(QLatin1Char('&'))) continue;
    // A buddy that the program chose stays; one chosen here is chosen
    // again, among the controls made since.
    static const char* const kChosen = "zemChosenBuddy";
    if (label->buddy() && !label->property(kChosen).toBool()) continue;
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(BuddyOf(label, siblings));
    label->setProperty(kChosen, true);
  }
}

void FitControlTexts(QWidget* dialog) {
  QList<QWidget*> siblings = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  const int right = dialog->width() - 2;
  for (QWidget* w : siblings) {
    int shortfall = TextWidthShortfall(w);
    if (shortfall == 0 || w->isHidden()) continue;
    QRect r = w->geometry();
    // Room to the right: up to the dialog's edge and the next control on
    // the same row (a group box around the control does not count).
    int limit = right;
    for (QWidget* other : siblings) {
      if (other == w || other->isHidden()) continue;
      QRect o = other->geometry();
      if (o.contains(r)) continue;
      if (RowGap(r, o) == 0 && o.left() > r.left() + r.width() / 2)
        limit = std::min(limit, o.left() - 2);
    }
    int grow = std::min(shortfall, std::max(0, limit - r.right()));
    r.setWidth(r.width() + grow);
    shortfall -= grow;
    // Buttons may also grow to the left, into free room.
    if (shortfall > 0 && qobject_cast<QPushButton*>(w)) {
      int left = 2;
      for (QWidget* other : siblings) {
        if (other == w || other->isHidden()) continue;
        QRect o = other->geometry();
        if (o.contains(r)) continue;
        if (RowGap(r, o) == 0 && o.right() < r.left() + r.width() / 2)
          left = std::max(left, o.right() + 2);
      }
      int take = std::min(shortfall, std::max(0, r.left() - left));
      r.setLeft(r.left() - take);
    }
    w->setGeometry(r);
  }
}

QSize ScreenSize() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().size() : QSize(0, 0);
}

void CenterOnScreen(QWidget* window) {
  if (!window) return;
  QSize screen = ScreenSize();
  QSize size = window->frameGeometry().size();
  // Integer halving truncates toward zero, also for windows larger than the
  // screen.
  window->move((screen.width() - size.width()) / 2, (screen.height() - size.height()) / 2);
}

Dialog::Dialog(QWidget* parent, ResourceId templateId, const ResourceModule* module)
    : QDialog(parent) {
  const ResourceModule& resources = module ? *module : ProgramResources();
  if (const DialogTemplate* found = resources.FindDialog(templateId)) template_ = *found;
  Build();
}

Dialog::~Dialog() = default;

void Dialog::Build() {
  if (!template_) return;
  QFont font(TemplateFace(template_->faceName), template_->pointSize);
  setFont(font);
  QFontMetrics metrics(font);
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  baseX_ = std::max(1, (metrics.horizontalAdvance(kLetters) / 26 + 1) / 2);
  baseY_ = std::max(1, metrics.height());
  setWindowTitle(ToQString(template_->caption));
  setFixedSize(MapDialogRect(0, 0, template_->cx, template_->cy).size());

  for (const DialogItem& item : template_->items) {
    QWidget* control = nullptr;
    QString text = ToQString(item.text);
    switch (item.kind) {
      case DialogItem::Kind::Static: {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment((item.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        control = label;
        break;
      }
      case DialogItem::Kind::Edit: {
        auto* edit = new QLineEdit(text, this);
        control = edit;
        break;
      }
      case DialogItem::Kind::Button:
      case DialogItem::Kind::DefButton: {
        auto* button = new QPushButton(text, this);
        bool isDefault = item.kind == DialogItem::Kind::DefButton;
        button->setAutoDefault(isDefault);
        button->setDefault(isDefault);
        int id = item.id;
        connect(button, &QPushButton::clicked, this, [this, id] { RunControl(id); });
        control = button;
        break;
      }
      case DialogItem::Kind::Frame: {
        auto* frame = new QFrame(this);
        frame->setFrameShape(QFrame::Box);
        control = frame;
        break;
      }
      case DialogItem::Kind::GroupBox:
        control = new TemplateGroupBox(text, this);
        break;
    }
    control->setGeometry(MapDialogRect(item.x, item.y, item.cx, item.cy));
    control->setEnabled(!item.disabled);
    if (item.id != -1) controls_[item.id] = control;
  }
  LinkMnemonics(this);
  FitControlTexts(this);
}

QWidget* Dialog::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

QRect Dialog::MapDialogRect(int x, int y, int cx, int cy) const {
  return QRect(MulDiv(x, baseX_, 4), MulDiv(y, baseY_, 8), MulDiv(cx, baseX_, 4),
               MulDiv(cy, baseY_, 8));
}

int Dialog::Execute() {
  if (!template_) return -1;
  if (TerminationRequested()) return kIdCancel;  // the program is ending
  return exec();
}

bool Dialog::Create() {
  if (!template_) return false;
  show();
  return true;
}

void Dialog::CloseWindow(int result) {
  done(result);
}

void Dialog::SetCaption(const char* cp1252) {
  setWindowTitle(ToQString(cp1252 ? cp1252 : ""));
}

void Dialog::SetDlgItemText(int id, const char* cp1252) {
  QString text = ToQString(cp1252 ? cp1252 : "");
  QWidget* control = Control(id);
  if (auto* label = qobject_cast<QLabel*>(control))
    label->setText(text);
  else if (auto* edit = qobject_cast<QLineEdit*>(control))
    edit->setText(text);
  else if (auto* button = qobject_cast<QPushButton*>(control))
    button->setText(text);
  else if (auto* group = qobject_cast<QGroupBox*>(control))
    group->setTitle(text);
}

std::string Dialog::GetDlgItemText(int id) const {
  QWidget* control = Control(id);
  if (auto* label = qobject_cast<QLabel*>(control)) return FromQString(label->text());
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return FromQString(edit->text());
  if (auto* button = qobject_cast<QPushButton*>(control)) return FromQString(button->text());
  if (auto* group = qobject_cast<QGroupBox*>(control)) return FromQString(group->title());
  return std::string();
}

void Dialog::EnableDlgItem(int id, bool enable) {
  if (QWidget* control = Control(id)) control->setEnabled(enable);
}

void Dialog::AddTransfer(int id, int length) {
  length = std::max(length, 0);
  links_.push_back({id, length});
  if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) edit->setMaxLength(length);
}

size_t Dialog::TransferSize() const {
  size_t size = 0;
  for (const Link& link : links_) size += size_t(link.length) + 1;
  return size;
}

void Dialog::TransferData(Transfer direction) {
  if (!transferBuffer_) return;
  char* block = transferBuffer_;
  for (const Link& link : links_) {
    size_t room = size_t(link.length) + 1;
    if (direction == Transfer::SetData) {
      // A block without its terminator is read to its end only.
      SetDlgItemText(link.id, std::string(block, strnlen(block, room - 1)).c_str());
    } else {
      std::string text = GetDlgItemText(link.id);
      size_t n = std::min(text.size(), room - 1);
      std::memcpy(block, text.data(), n);
      block[n] = '\0';
    }
    block += room;
  }
}

void Dialog::SetupWindow() {
  TransferData(Transfer::SetData);
}

void Dialog::EvControl(int id) {
  if (id == kIdOk)
    CmOk();
  else if (id == kIdCancel)
    CmCancel();
  else
    DispatchCommand(*this, id);
}

void Dialog::CmOk() {
  if (!CanClose()) return;
  TransferData(Transfer::GetData);
  CloseWindow(kIdOk);
}

void Dialog::CmCancel() {
  CloseWindow(kIdCancel);
}

void Dialog::EvHelp(HelpInfo& info) {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* dialog = dynamic_cast<Dialog*>(w)) {
      dialog->EvHelp(info);
      return;
    }
    if (auto* frame = dynamic_cast<MdiFrame*>(w)) {
      frame->EvHelp(false, int(info.dwContextId));
      return;
    }
  }
}

void Dialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!setUp_) {
    setUp_ = true;
    Guarded([this] { SetupWindow(); });
    // The controls that set-up added are placed by now.
    LinkMnemonics(this);
    FitControlTexts(this);
  }
}

void Dialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // A dialog laid into a larger window (a wizard's page) gives its controls
  // more room.
  if (setUp_) FitControlTexts(this);
}

void Dialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    HelpInfo info;
    info.hItemHandle = focusWidget() ? focusWidget() : this;
    for (const auto& [id, control] : controls_)
      if (control == info.hItemHandle) info.iCtrlId = id;
    Guarded([&] { EvHelp(info); });
    return;
  }
  QDialog::keyPressEvent(event);
}

void Dialog::reject() {
  // Escape and the window's close box act as the Cancel button.
  RunControl(kIdCancel);
}

void Dialog::RunControl(int id) {
  // The button's command: a box or dialog it opens runs its own event loop,
  // in which this dialog's window must not be deleted.
  CommandDispatch dispatch;
  Guarded([&] { EvControl(id); });
}

}  // namespace zem::ui
