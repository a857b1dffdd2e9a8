/*
 * Shows a small tip window whose texts come from the program's string table. ShowStartTips
 * registers the dialog's layout on first use and creates the window, which picks its first tip by
 * the date and steps through the rest on request. On closing, the check box's state goes back into
 * the caller's settings, and the caller's save function runs if that changed them.
 */
#include "runtime/shell/tipsdlg.h"

#include <QCheckBox>
#include <QDate>
#include <QPointer>
#include <string>
#include <utility>

#include "platform/ui/resources.h"
#include "platform/ui/uitext.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/shell/settings.h"

namespace cvn {

namespace {

constexpr int kTipsDialog = 12080;
constexpr int kTipsCaption = 12080;
// The tips: the string-table texts from kFirstTip on, up to the first one
// that is missing.
constexpr int kFirstTip = 12081;
constexpr int kMostTips = 19;
constexpr int kTipText = 201;
constexpr int kNextTip = 203;

using zem::ui::DialogItem;
using Kind = zem::ui::DialogItem::Kind;

DialogItem Item(Kind kind, int id, int x, int y, int cx, int cy, const char* text) {
  return zem::ui::MakeDialogItem(kind, id, x, y, cx, cy, text, false, false);
}

// The texts are CP1252. The literals are split after \xDF and \xE4 because a hex escape would
// otherwise swallow the following "e" or "c" as another digit.
zem::ui::DialogTemplate TipsTemplate() {
  zem::ui::DialogTemplate t;
  t.cx = 250;
  t.cy = 122;
  t.items = {Item(Kind::Static, -1, 10, 8, 230, 10, "Wussten Sie schon ...?"),
             Item(Kind::Frame, -1, 7, 21, 236, 64, ""),
             Item(Kind::Static, kTipText, 13, 26, 224, 54, ""),
             Item(Kind::DefButton, 1, 137, 100, 50, 14,
                  "&Schlie\xDF"
                  "en"),
             Item(Kind::Button, kNextTip, 191, 100, 52, 14,
                  "&N\xE4"
                  "chster Tipp")};
  return t;
}

// Counts from 12081 up to the first empty text and stops at 12099 at the latest, so a gap in the
// numbering hides every tip behind it.
int TipCount() {
  int n = 0;
  while (n < kMostTips && TkrString(kFirstTip + n).Length() > 0) ++n;
  return n;
}

class TTipsDlg : public TCenteredDlg {
 public:
  TTipsDlg(QWidget* parent, TControllerSettings& settings, std::function<void()> saveSettings)
      : TCenteredDlg(parent, kTipsDialog, TkrString(kTipsCaption).c_str(), kTipsDialog),
        settings_(settings),
        saveSettings_(std::move(saveSettings)),
        count_(TipCount()) {
    setAttribute(Qt::WA_DeleteOnClose);
    atStart_ = new QCheckBox(zem::ui::ToQString("&Tipps beim Programmstart anzeigen"), this);
    atStart_->setGeometry(MapDialogRect(7, 101, 126, 12));
    atStart_->setChecked(true);
    // A tip a day: the day of the year picks it.
    tip_ = count_ > 0 ? QDate::currentDate().dayOfYear() % count_ : 0;
  }

  void SetupWindow() override {
    TCenteredDlg::SetupWindow();
    ShowTip();
  }

  bool EvCommand(int id) override {
    if (id != kNextTip) return TCenteredDlg::EvCommand(id);
    // Wraps from the last tip to the first.
    if (count_ > 0) tip_ = (tip_ + 1) % count_;
    ShowTip();
    return true;
  }

  void done(int result) override {
    const uint8_t wanted = atStart_->isChecked() ? 1 : 0;
    if (wanted != settings_.TipsAtStart) {
      settings_.TipsAtStart = wanted;
      if (saveSettings_) saveSettings_();
    }
    TCenteredDlg::done(result);
  }

 private:
  void ShowTip() { SetDlgItemText(kTipText, TkrString(kFirstTip + tip_).c_str()); }

  // Held by reference: the settings must outlive the window, which deletes itself when closed.
  TControllerSettings& settings_;
  std::function<void()> saveSettings_;
  QCheckBox* atStart_ = nullptr;
  int count_;
  int tip_ = 0;
};

}  // namespace

void ShowStartTips(QWidget* owner, TControllerSettings& settings,
                   std::function<void()> saveSettings) {
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  if (!module.FindDialog(kTipsDialog)) module.AddDialog(kTipsDialog, TipsTemplate());
  auto* dialog = new TTipsDlg(owner, settings, std::move(saveSettings));
  dialog->Create();
}

}  // namespace cvn
