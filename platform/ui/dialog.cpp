#include "platform/ui/dialog.h"

#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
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

}  // namespace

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
        connect(button, &QPushButton::clicked, this,
                [this, id] { Guarded([&] { EvControl(id); }); });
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
        control = new QGroupBox(text, this);
        break;
    }
    control->setGeometry(MapDialogRect(item.x, item.y, item.cx, item.cy));
    control->setEnabled(!item.disabled);
    if (item.id != -1) controls_[item.id] = control;
  }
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
    EvCommand(id);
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
  }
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
  Guarded([this] { EvControl(kIdCancel); });
}

}  // namespace zem::ui
