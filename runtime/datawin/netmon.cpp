/*
 * Shows who is using a table and, in waiting mode, keeps trying a save that other stations block.
 * Refresh asks the engine for three counts and one text block, which NetMonitorLines cuts into
 * list rows. RetryConfirm is meant to be called repeatedly from outside: a record still locked
 * leads back to Refresh, while another answer becomes the dialog's result.
 */
#include "runtime/datawin/netmon.h"

#include <QLineEdit>
#include <string>

#include "platform/ui/controls.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstring.h"
#include "zemcore.h"

namespace cvn {

namespace {

using Kind = zem::ui::DialogItem::Kind;
using zem::ui::MakeDialogItem;

constexpr int kHeading = 200;
constexpr int kSecondLine = 210;
constexpr int kUsers = 201;
constexpr int kWaiting = 202;
constexpr int kLocks = 203;
constexpr int kStations = 204;
constexpr int kInformationHeading = 53628;

constexpr int kInfoTextLength = 2000;
constexpr size_t kStationLineLength = 100;
constexpr int kFileNameLength = 44;

zem::ui::DialogTemplate NetMonitorTemplate() {
  zem::ui::DialogTemplate t;
  t.caption = "Netz Monitor";
  t.cx = 250;
  t.cy = 186;
  // The umlauts are written as hex escapes, which swallow every hex digit that follows. A letter
  // from a to f or a digit after one needs a split literal.
  t.items = {
      MakeDialogItem(Kind::Static, kHeading, 7, 6, 236, 26,
                     "Die gew\xFCnschten \xC4nderungen k\xF6nnen zur Zeit nicht durchgef\xFChrt "
                     "werden, weil andere Anwender die Tabelle bearbeiten. Sie haben nun zwei "
                     "M\xF6glichkeiten:"),
      MakeDialogItem(Kind::Static, kSecondLine, 7, 34, 236, 18,
                     "1. Warten Sie auf Freigabe der Tabelle durch die anderen Anwender.\n"
                     "2. W\xE4hlen Sie Abbruch, um es sp\xE4ter noch einmal zu versuchen."),
      MakeDialogItem(Kind::Static, -1, 7, 58, 120, 10, "Anzahl Anwender"),
      MakeDialogItem(Kind::Edit, kUsers, 130, 56, 40, 12, "", true),
      MakeDialogItem(Kind::Static, -1, 7, 72, 120, 10, "Anzahl wartender Anwender"),
      MakeDialogItem(Kind::Edit, kWaiting, 130, 70, 40, 12, "", true),
      MakeDialogItem(Kind::Static, -1, 7, 86, 120, 10, "Anzahl Sperren"),
      MakeDialogItem(Kind::Edit, kLocks, 130, 84, 40, 12, "", true),
      MakeDialogItem(Kind::Static, -1, 7, 102, 50, 8, "Stationsnummer"),
      MakeDialogItem(Kind::Static, -1, 67, 102, 50, 8, "Stationsname"),
      MakeDialogItem(Kind::Static, -1, 127, 102, 50, 8, "Status"),
      MakeDialogItem(Kind::Button, zem::ui::kIdCancel, 70, 166, 50, 14, "&Abbrechen"),
      MakeDialogItem(Kind::Button, zem::ui::kIdHelp, 130, 166, 50, 14, "&Hilfe")};
  return t;
}

// Called while the base class's arguments are evaluated, so the template is registered before the
// dialog is built from it. Later dialogs find it already there.
zem::ui::ResourceId WithTemplate() {
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  if (!module.FindDialog(kNetMonitorDialog))
    module.AddDialog(kNetMonitorDialog, NetMonitorTemplate());
  return kNetMonitorDialog;
}

}  // namespace

std::vector<std::string> NetMonitorLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // The last line may lack its CR LF. For "a\r\nb" the ends are 1 and 4; start then becomes 6,
    // past the size, and the loop stops. A closing CR LF adds no empty line, but an empty line in
    // between is kept.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, std::min(end - start, kStationLineLength)));
    start = end + 2;
  }
  return lines;
}

TNetMonitor::TNetMonitor(QWidget* parent, TDataSource* source, bool waiting)
    : TCenteredDlg(parent, WithTemplate(), nullptr, 0), DataSource(source), IsWaiting(waiting) {
  // The template holds no list box; it is created here and placed in dialog units below the column
  // headings.
  stations_ = new zem::ui::ListBox(this, kStations);
  stations_->setGeometry(MapDialogRect(7, 112, 236, 48));
  for (int id : {kUsers, kWaiting, kLocks})
    if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) {
      // Enabled but read-only, the counts can be selected and copied but not typed over.
      edit->setEnabled(true);
      edit->setReadOnly(true);
    }
}

TNetMonitor::~TNetMonitor() = default;

void TNetMonitor::SetupWindow() {
  TCenteredDlg::SetupWindow();
  // The template's texts suit the waiting mode. Otherwise a general heading and the table's name
  // replace them, the name staying empty without a data source.
  if (!IsWaiting) {
    SetDlgItemText(kHeading, TkrString(kInformationHeading).c_str());
    char name[kFileNameLength + 1] = "";
    if (DataSource) DataSource->GetRltnName(name, kFileNameLength, true);
    SetDlgItemText(kSecondLine, name);
  }
  stations_->SetUseTabStops(true);
  stations_->SetTabStops({80, 160});
  Refresh();
}

void TNetMonitor::Refresh() {
  int16_t users = 0, waiting = 0, locks = 0;
  // One character more than the length passed on, and filled with zeros, so that a terminator
  // remains after the longest text.
  std::string text(kInfoTextLength + 1, '\0');
  int8_t cursor = DataSource ? DataSource->GetTableHandle() : 0;
  if (ZemGetNetMonitorInfo(cursor, &users, &waiting, &locks, text.data(), kInfoTextLength) < 0) {
    // The engine may have written some of the values before it failed, so they are all reset.
    users = waiting = locks = 0;
    text[0] = 0;
  }
  // Cuts the buffer at the terminator; otherwise the zeros behind it would reach the list as
  // further lines.
  text.resize(std::char_traits<char>::length(text.c_str()));

  stations_->clear();
  SetDlgItemText(kUsers, std::to_string(users).c_str());
  SetDlgItemText(kWaiting, std::to_string(waiting).c_str());
  SetDlgItemText(kLocks, std::to_string(locks).c_str());
  for (const std::string& line : NetMonitorLines(text)) stations_->AddString(line.c_str());
}

void TNetMonitor::RetryConfirm() {
  if (!IsWaiting) {
    Refresh();
    return;
  }
  int result;
  try {
    result = DataSource ? DataSource->Confirm() : kDsWriteFailed;
  } catch (const xmsg&) {
    // An exception counts as a failed write, so the dialog closes with that code and nothing of
    // this type escapes to the caller.
    result = kDsWriteFailed;
  }
  // Only a lock keeps the dialog open. Success closes it just as failure does, and the caller
  // tells them apart by the result.
  if (result == kDsLocked)
    Refresh();
  else
    CloseWindow(result);
}

}  // namespace cvn
