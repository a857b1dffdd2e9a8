#include "platform/ui/messagebox.h"

#include <QApplication>
#include <QGridLayout>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <utility>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/uitext.h"

namespace zem::ui {

namespace {

// Room the title bar takes besides the caption: the window's icon and its
// buttons.
constexpr int kTitleBarExtra = 140;

MessageBoxResponder& Responder() {
  static MessageBoxResponder responder;
  return responder;
}

struct ButtonSpec {
  QMessageBox::StandardButton button;
  int id;
};

std::vector<ButtonSpec> ButtonsOf(uint16_t buttons) {
  switch (buttons) {
    case MB_OKCANCEL:
      return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{QMessageBox::Abort, IDABORT},
              {QMessageBox::Retry, IDRETRY},
              {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
      return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
      return {{QMessageBox::Ok, IDOK}};
  }
}

QMessageBox::Icon IconOf(uint16_t icon) {
  switch (icon) {
    case MB_ICONHAND:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

void SetMessageBoxResponder(MessageBoxResponder responder) {
  Responder() = std::move(responder);
}

int RunMessageBox(const MessageBoxRequest& request,
                  const std::function<void(uint16_t helpId)>& onHelp) {
  if (Responder()) return Responder()(request);
  if (TerminationRequested()) {
    // The program is ending: the box is answered as by Escape, unseen.
    switch (request.Buttons()) {
      case MB_OK:
        return IDOK;
      case MB_YESNO:
        return IDNO;
      case MB_ABORTRETRYIGNORE:
        return IDABORT;
      default:
        return IDCANCEL;
    }
  }

  // A dialog of the program's window (for the window manager: no minimise
  // or maximise buttons, the focus back to that window afterwards), modal
  // for every window of the program.
  QWidget* owner = QApplication::activeWindow();
  if (!owner && Application::Instance()) owner = Application::Instance()->MainWindow();
  if (owner) owner = owner->window();
  QMessageBox box(IconOf(request.Icon()), ToQString(request.caption), ToQString(request.text),
                  QMessageBox::NoButton, owner);
  box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                     Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  if (box.layout()) box.layout()->setSizeConstraint(QLayout::SetFixedSize);
  box.setWindowModality(Qt::ApplicationModal);
  std::vector<ButtonSpec> specs = ButtonsOf(request.Buttons());
  std::vector<std::pair<QAbstractButton*, int>> ids;
  for (const ButtonSpec& s : specs) ids.emplace_back(box.addButton(s.button), s.id);
  size_t def = (request.style & MB_DEFBUTTON3) ? 2 : (request.style & MB_DEFBUTTON2) ? 1 : 0;
  if (def < ids.size()) box.setDefaultButton(static_cast<QPushButton*>(ids[def].first));
  // Escape answers Cancel where there is one, and OK for a lone OK.
  for (auto& [button, id] : ids)
    if (id == IDCANCEL || (ids.size() == 1 && id == IDOK)) box.setEscapeButton(button);
  const size_t own = ids.size();
  if (!request.action.empty())
    ids.emplace_back(box.addButton(ToQString(request.action), QMessageBox::ActionRole), IDACTION);
  QAbstractButton* help = request.HasHelpButton() ? box.addButton(QMessageBox::Help) : nullptr;
  // A box at least as wide as its caption needs beside the title bar's
  // buttons, so that a short text does not cut the caption.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + kTitleBarExtra;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }

  for (;;) {
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (help && clicked == help) {
      if (onHelp) Guarded([&] { onHelp(request.helpId); });
      continue;
    }
    for (auto& [button, id] : ids)
      if (button == clicked) return id;
    // Closed without a button (only possible with an escape button).
    return own == 1 ? ids[0].second : IDCANCEL;
  }
}

}  // namespace zem::ui
