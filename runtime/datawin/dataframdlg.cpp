/*
 * Builds the data window's small dialogs in code and fills the statistics dialog. Functions in the
 * anonymous namespace return finished templates, and AddDataWindowDialogs registers them under
 * their ids in a resource module. A TStatisticsDlg without a module of its own triggers that
 * registration while its base-class arguments are evaluated, so its template exists before the
 * base constructor runs. Once the dialog is up, SetupWindow reads the engine's figures for the
 * cursor and writes them into the controls by id, so the ids in the template and in SetupWindow
 * must agree.
 */
#include "runtime/datawin/dataframdlg.h"

#include <string>

#include "platform/ui/resources.h"
#include "zemcore.h"

namespace cvn {

namespace {

zem::ui::DialogTemplate StatisticsTemplate() {
  using Kind = zem::ui::DialogItem::Kind;
  auto item = zem::ui::MakeDialogItem;
  zem::ui::DialogTemplate t;
  t.caption = "Statistik";
  t.cx = 230;
  t.cy = 214;
  // Labels and group boxes share id -1 because no code addresses them; the empty statics 200 to
  // 206 and 210 to 215 receive the values. Umlauts are single-byte escapes. A literal is split
  // after \xDF where an "e" follows, since "e" is a hex digit and would otherwise be read as part
  // of the escape.
  t.items = {item(Kind::GroupBox, -1, 5, 4, 220, 100, "Tabelle", false, false),
             item(Kind::Static, -1, 10, 16, 85, 10, "Datei:", false, false),
             item(Kind::Static, 200, 95, 16, 125, 10, "", false, false),
             item(Kind::Static, -1, 10, 28, 85, 10, "Spalten:", false, false),
             item(Kind::Static, 201, 95, 28, 125, 10, "", false, false),
             item(Kind::Static, -1, 10, 40, 85, 10, "Datens\xE4tze:", false, false),
             item(Kind::Static, 202, 95, 40, 125, 10, "", false, false),
             item(Kind::Static, -1, 10, 52, 85, 10, "Markierungen:", false, false),
             item(Kind::Static, 203, 95, 52, 125, 10, "", false, false),
             item(Kind::Static, -1, 10, 64, 85, 10,
                  "Satzgr\xF6\xDF"
                  "e (Bytes):",
                  false, false),
             item(Kind::Static, 204, 95, 64, 125, 10, "", false, false),
             item(Kind::Static, -1, 10, 76, 85, 10,
                  "Dateigr\xF6\xDF"
                  "e (KByte):",
                  false, false),
             item(Kind::Static, 205, 95, 76, 125, 10, "", false, false),
             item(Kind::Static, -1, 10, 88, 85, 10,
                  "Gesamtgr\xF6\xDF"
                  "e (KByte):",
                  false, false),
             item(Kind::Static, 206, 95, 88, 125, 10, "", false, false),
             item(Kind::GroupBox, -1, 5, 108, 220, 84, "Sortierung", false, false),
             item(Kind::Static, -1, 10, 120, 85, 10, "Name:", false, false),
             item(Kind::Static, 210, 95, 120, 125, 10, "", false, false),
             item(Kind::Static, -1, 10, 130, 85, 10, "Ordnung:", false, false),
             item(Kind::Static, 211, 95, 130, 125, 10, "", false, false),
             item(Kind::Static, -1, 10, 140, 85, 10, "Pfadl\xE4nge:", false, false),
             item(Kind::Static, 212, 95, 140, 125, 10, "", false, false),
             item(Kind::Static, -1, 10, 150, 85, 10,
                  "Schl\xFCsselgr\xF6\xDF"
                  "e (Bytes):",
                  false, false),
             item(Kind::Static, 213, 95, 150, 125, 10, "", false, false),
             item(Kind::Static, -1, 10, 160, 85, 10,
                  "Seitengr\xF6\xDF"
                  "e (Bytes):",
                  false, false),
             item(Kind::Static, 215, 95, 160, 125, 10, "", false, false),
             item(Kind::Static, -1, 10, 170, 85, 10, "Kapazit\xE4t:", false, false),
             item(Kind::Static, 214, 95, 170, 125, 10, "", false, false),
             item(Kind::DefButton, 1, 60, 196, 50, 14,
                  "&Schlie\xDF"
                  "en",
                  false, false),
             item(Kind::Button, 9, 120, 196, 50, 14, "&Hilfe", false, false)};
  return t;
}

zem::ui::DialogTemplate GotoNumberTemplate() {
  using Kind = zem::ui::DialogItem::Kind;
  zem::ui::DialogTemplate t;
  t.caption = "Satznummer suchen";
  t.cx = 160;
  t.cy = 60;
  t.items = {zem::ui::MakeDialogItem(Kind::Static, -1, 7, 9, 60, 10, "&Satznummer:"),
             zem::ui::MakeDialogItem(Kind::Edit, 200, 70, 7, 80, 12, ""),
             zem::ui::MakeDialogItem(Kind::DefButton, 1, 46, 38, 50, 14, "&Ok"),
             zem::ui::MakeDialogItem(Kind::Button, 2, 100, 38, 50, 14, "&Abbrechen")};
  return t;
}

// Holds just the two buttons, at y 118 of 140, and leaves the area above them free. The caption is
// a parameter because two dialogs share this layout.
zem::ui::DialogTemplate ListTemplate(const char* caption) {
  using Kind = zem::ui::DialogItem::Kind;
  zem::ui::DialogTemplate t;
  t.caption = caption;
  t.cx = 180;
  t.cy = 140;
  t.items = {zem::ui::MakeDialogItem(Kind::DefButton, 1, 66, 118, 50, 14, "&Ok"),
             zem::ui::MakeDialogItem(Kind::Button, 2, 122, 118, 50, 14, "&Abbrechen")};
  return t;
}

zem::ui::DialogTemplate DeleteMarkedTemplate() {
  using Kind = zem::ui::DialogItem::Kind;
  zem::ui::DialogTemplate t;
  t.caption = "Markierte Datens\xE4tze l\xF6schen";
  t.cx = 200;
  t.cy = 80;
  t.items = {zem::ui::MakeDialogItem(Kind::Static, 200, 7, 7, 186, 24, ""),
             zem::ui::MakeDialogItem(Kind::DefButton, 1, 86, 58, 50, 14, "&Ok"),
             zem::ui::MakeDialogItem(Kind::Button, 2, 142, 58, 50, 14, "&Abbrechen")};
  return t;
}

// Passes the id through unchanged; the call exists for its side effect inside a constructor's
// initializer list. With a module given nothing is registered, so that module has to bring the
// dialog itself.
int WithDialogs(const zem::ui::ResourceModule* module, int id) {
  if (!module) AddDataWindowDialogs(zem::ui::ProgramResources());
  return id;
}

std::string Number(long value) {
  return std::to_string(value);
}

}  // namespace

// ---- TStatisticsDlg ----

TStatisticsDlg::TStatisticsDlg(QWidget* parent, int8_t cursor,
                               const zem::ui::ResourceModule* module)
    : TCenteredDlg(parent, WithDialogs(module, kStatisticsDialog), nullptr, kStatisticsDialog,
                   module),
      Cursor(cursor) {}

void TStatisticsDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
  // Marks and sort order belong to the cursor, while sizes, counts and index data are asked of the
  // relation behind it, so both handles are needed.
  int8_t relation = int8_t(ZemTableGetRltnHdl(Cursor));
  ZemRltnInfo info{};
  ZemRltnGetInfo(relation, &info);
  // One byte more than the limit of 44 passed below, which leaves room for the terminating zero.
  char access[45] = "";
  ZemTableGetAccess(Cursor, access, 44);
  // Zeroed first, so any figure the engine does not fill in shows as 0 instead of stack garbage.
  ZemIndexInfo index{};
  ZemIndexGetInfo(relation, access, &index);
  // Joined without a separator, so the path reads correctly only when the directory text ends in
  // one.
  std::string file = std::string(info.directory) + info.fileName;
  if (file.size() > 255) file.resize(255);
  SetDlgItemText(200, file.c_str());
  // The detour through uint16_t keeps large 16-bit counts from showing as negative: a stored -1
  // would appear as 65535.
  SetDlgItemText(201, Number(long(uint16_t(info.fieldCount))).c_str());
  SetDlgItemText(202, Number(long(info.recordCount)).c_str());
  SetDlgItemText(203, Number(long(ZemTableGetNumMarks(Cursor))).c_str());
  SetDlgItemText(204, Number(long(uint16_t(info.recordLength))).c_str());
  SetDlgItemText(205, Number(long(info.dataSizeKb)).c_str());
  SetDlgItemText(206, Number(long(info.totalSizeKb)).c_str());
  SetDlgItemText(210, access);
  SetDlgItemText(211, Number(long(index.order)).c_str());
  SetDlgItemText(212, Number(long(index.depth)).c_str());
  SetDlgItemText(213, Number(long(index.keySize)).c_str());
  SetDlgItemText(215, Number(long(index.pageSize)).c_str());
  SetDlgItemText(214, Number(long(index.capacity)).c_str());
}

// Can be called repeatedly: an id the module already knows keeps its existing dialog, so a
// template supplied earlier takes precedence over the one built here.
void AddDataWindowDialogs(zem::ui::ResourceModule& module) {
  // The template is taken by value and moved into the module. It is built before the lookup, so a
  // repeated call still constructs all the templates and then drops them.
  auto add = [&module](int id, zem::ui::DialogTemplate t) {
    if (!module.FindDialog(id)) module.AddDialog(id, std::move(t));
  };
  add(kStatisticsDialog, StatisticsTemplate());
  add(10503, GotoNumberTemplate());
  add(10506, ListTemplate("Verkn\xFCpfte Tabelle ausw\xE4hlen"));
  add(10510, ListTemplate("Feldinhalte kopieren"));
  add(10589, DeleteMarkedTemplate());
}

}  // namespace cvn
