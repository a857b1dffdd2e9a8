// The runtime's window-template resources: the menus, accelerator tables and
// tool bars of window types 0, 2, 8, 9 and 101, and the base window's two
// dialogs. Texts are written here in UTF-8 and kept as CP1252.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <map>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/ui/resources.h"
#include "runtime/krlib/win/krtoolbar.h"
#include "runtime/shell/zembasew.h"

namespace cvn {

namespace {

using zem::ui::AccEntry;
using zem::ui::AccTemplate;
using zem::ui::MenuItem;
using zem::ui::MenuTemplate;
using Kind = zem::ui::DialogItem::Kind;

// The text goes from UTF-8 to CP1252, so an umlaut such as "ä" shrinks from two bytes to one. "&"
// marks the letter to underline, and what follows "\t" is only the key's label: the key itself
// works through a row in an accelerator table further down. Changing a key therefore means
// changing both the label and the row.
MenuItem C(const char* text, int id) {
  return MenuItem::Command(zem::platform::Utf8ToCp1252(text), id);
}
MenuItem S() {
  return MenuItem::Separator();
}
// Only the title is converted here, since the items went through C already and a second conversion
// would spoil their umlauts. A popup is itself a MenuItem, so P may stand among the items of
// another P, as "&Gehe zu" does inside "&Suchen".
MenuItem P(const char* title, std::vector<MenuItem> items) {
  return MenuItem::Popup(zem::platform::Utf8ToCp1252(title), std::move(items));
}

// The modifier is what separates rows with the same key. In the data window's table F7 gives 10541
// alone, 10520 with Umschalt and 12000 with Alt, so a row without a modifier has to say kNone.
constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kAlt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;

// Shared by the picture editor, the memo editor and the preview. The other two menus spell out
// their help popup because they also offer 10 more specific entries such as "Hilfe &verwenden".
// The label Umschalt+F1 agrees with the row for 12013 in the accelerator tables of all three
// windows.
std::vector<MenuItem> HelpPopupShort() {
  return {C("&Inhalt\tUmschalt+F1", 12013), S(), C("In&fo...", 12011)};
}

// The navigation of the field editors. In the memo editor Strg+Pos1 and
// Strg+Ende belong to its text: the first and last entries name no key.
std::vector<MenuItem> GotoRecordItems(bool textKeys = false) {
  // textKeys changes labels only; 11100 and 11103 stay the ids of the first and last entries
  // either way. The tables follow the same split: PictureEditorAccelerators binds Strg+Pos1 and
  // Strg+Ende to these ids, MemoEditorAccelerators has no row for them. A row added there would
  // take the two keys from the text.
  return {C(textKeys ? "&Anfang der Tabelle" : "&Anfang der Tabelle\tStrg+Pos1", 11100),
          C("&Vorheriger Datensatz\tStrg+Bild oben", 11101),
          C("&Nächster Datensatz\tStrg+Bild unten", 11102),
          C(textKeys ? "&Ende der Tabelle" : "&Ende der Tabelle\tStrg+Ende", 11103),
          S(),
          C("Vor&herige Markierung\tUmschalt+F5", 11105),
          C("N&ächste &Markierung\tF5", 11106)};
}

// The menu shown while no child window is active. RegisterWindowTemplates pairs it with
// accelerator table 25009, the same one the data window uses, so a row changed in that table
// affects both states.
MenuTemplate NoChildMenu() {
  return {
      P("&Tabelle", {C("<Tabellenliste>", 10504), S(), C("&Drucker einrichten...", 12008), S(),
                     C("&Beenden\tAlt+F4", 12002)}),
      P("&Hilfe", {C("&Inhalt", 12013), C("Hilfe &verwenden", 12010), S(), C("In&fo...", 12011)})};
}

// RegisterWindowTemplates gives this menu to two window types, the data window and the window of
// an ADL prompt, so an entry added here appears in both.
MenuTemplate DataWindowMenu() {
  // In "Suchen && &Ersetzen..." the doubled "&&" shows one literal ampersand, while the single "&"
  // underlines the E.
  return {
      P("&Tabelle", {C("<Tabellenliste>", 10504), S(), C("Datensätze i&mportieren...", 10502),
                     C("Datensätze e&xportieren...", 10503), S(),
                     C("&Drucker einrichten...", 12008), C("Netz&werk einrichten", 12009),
                     C("Anwender-Einste&llungen...", 12001), S(), C("&Beenden\tAlt+F4", 12002)}),
      P("&Bearbeiten",
        {C("&Rückgängig\tStrg+Z", 24321), C("Rückgängig: Datensatz\tEsc", 10570), S(),
         C("&Ausschneiden\tStrg+X", 24322), C("&Kopieren\tStrg+C", 24323),
         C("&Einfügen\tStrg+V", 24324), C("&Löschen\tEntf", 24326),
         C("&Feldinhalte kopieren...", 10515), S(), C("&Neue Datensätze eingeben", 10510),
         C("Datensatz &duplizieren\tStrg+D", 10513), C("Datensätze &ändern\tStrg+Ä", 10511),
         C("Datensatz l&öschen", 10512), C("&Markierte Datensätze löschen", 10514), S(),
         C("Ko&pplung\tF4", 10555), C("Neue verknüpfte Datensätze ein&geben...", 10557)}),
      P("&Suchen",
        {C("<Indexliste>", 10561), S(), C("Mit &Bedingung...\tStrg+F3", 10522),
         C("&Volltext...", 10533), C("Suchen && &Ersetzen...", 10532),
         C("&Weitersuchen\tF3", 10523),
         P("&Gehe zu",
           {C("&Anfang der Tabelle\tStrg+Pos1", 10524),
            C("&Vorheriger Datensatz\tStrg+Bild oben", 10525),
            C("&Nächster Datensatz\tStrg+Bild unten", 10526),
            C("&Ende der Tabelle\tStrg+Ende", 10527), C("Sa&tznummer...", 10528), S(),
            C("Vor&herige Markierung\tUmschalt+F5", 10530), C("Nächste &Markierung\tF5", 10529)}),
         C("&Doppelte Einträge markieren", 10531), S(),
         C("&Markierung setzen bzw. entfernen\tF8", 10516),
         C("Alle Markierungen ent&fernen...", 10517),
         C("Markierte Datensätze &sortieren...", 10518)}),
      P("A&nsicht",
        {C("F&ormularsicht\tF7", 10541), C("&Sortierung...\tUmschalt+F7", 10520),
         C("Nur &markierte Datensätze", 10540), C("A&lle Datensätze", 10549),
         C("&Verknüpfte Datensätze...", 10556),
         P("S&eite",
           {C("An den Anfang blättern", 10545), C("&Zurückblättern\tUmschalt + F11", 10547),
            C("&Weiterblättern\tF11", 10546), C("An das Ende blättern", 10581)})}),
      P("&Drucken", {C("&Schriftart für Reports...", 12015), S(), C("<Berichtliste>", 10558)}),
      P("&Ausführen", {C("&Wählen...\tStrg+W", 10554), S(), C("<Makroliste>", 10505)}),
      P("&Fenster", {C("&Nebeneinander", 24362), C("&Überlappend", 24361),
                     C("&Symbole anordnen", 24364), C("&Alle schließen", 24365), S(),
                     C("Stat&istik", 10551), C("&Tabellenstruktur\tAlt+F7", 12000),
                     C("&Verknüpfungen", 12006), C("Netz-&Monitor...", 10553)}),
      P("&Hilfe", {C("&Inhalt", 12013), C("Hilfe &verwenden", 12010), S(), C("In&fo...", 12011),
                   C("Info über &Calveron...", 12012)})};
}

// Several ids here come back in the memo editor under other labels: 24332 reads in a picture or
// sound here and a memo there. Such an id has to keep its number in both menus.
MenuTemplate PictureEditorMenu() {
  return {P("&Datei",
            {C("&Neues Projekt...", 12004), C("Projekt &öffnen...", 12005),
             C("Pro&jekt schließen", 12007), S(), C("Bild/Klang ein&lesen...", 24332),
             C("Bild/Klang speichern &unter...", 24334), S(), C("&Drucker einrichten...", 12008),
             C("Netz&werk einrichten...", 12009), S(), C("Dru&cken...", 10416), S(),
             C("Zurück zum Datenfenster", 11107), C("&Beenden\tAlt+F4", 12002)}),
          P("&Bearbeiten",
            {C("&Ausschneiden\tStrg+X", 24322), C("&Kopieren\tStrg+C", 24323),
             C("&Einfügen\tStrg+V", 24324), C("&Löschen\tEntf", 24326), S(), C("&Spielen", 10801)}),
          P("&Gehe zu", GotoRecordItems()),
          P("&Optionen", {C("&Anzeige", 10800), C("&Information...", 10802)}),
          P("&Fenster", {C("&Nebeneinander", 24362), C("&Überlappend", 24361),
                         C("&Symbole anordnen", 24364), C("&Alle schließen", 24365), S(),
                         C("&Tabellenstruktur\tAlt+F7", 12000), C("&Verknüpfungen", 12006)}),
          P("&Hilfe", HelpPopupShort())};
}

// Deleting has two ids here: 24325 is the plain "&Löschen", 24326 is "Alles l&öschen". In the data
// window and the picture editor 24326 carries the plain "&Löschen", so entries can't be copied
// between these menus without checking the id.
MenuTemplate MemoEditorMenu() {
  return {
      P("&Datei", {C("&Neues Projekt...", 12004), C("Projekt &öffnen...", 12005),
                   C("Pro&jekt schließen", 12007), S(), C("Memo ein&lesen...", 24332),
                   C("Memo &speichern unter...", 24334), S(), C("&Drucker einrichten...", 12008),
                   C("Netz&werk einrichten...", 12009), S(), C("Dru&cken...", 10416), S(),
                   C("&Beenden", 12002)}),
      P("&Bearbeiten", {C("&Rückgängig\tStrg+Z", 24321), C("Wieder&holen\tUmschalt+Strg+Z", 10308),
                        S(), C("&Ausschneiden\tStrg+X", 24322), C("&Kopieren\tStrg+C", 24323),
                        C("&Einfügen\tStrg+V", 24324), C("&Löschen\tEntf", 24325),
                        C("&Zeile löschen\tStrg+Y", 10312), C("Alles &markieren", 10307),
                        C("Alles l&öschen", 24326), S(), C("&Suchen nach...", 10304),
                        C("Erse&tzen...", 10305), C("&Weitersuchen\tF3", 10306)}),
      P("&Gehe zu", GotoRecordItems(true)),
      P("&Optionen", {C("Schr&iftart...", 11108), C("&Tabulator...", 11109)}),
      P("&Fenster", {C("&Nebeneinander", 24362), C("&Überlappend", 24361),
                     C("&Alle schließen", 24365), C("&Symbole anordnen", 24364), S(),
                     C("&Tabellenstruktur\tAlt+F7", 12000), C("&Verknüpfungen", 12006)}),
      P("&Hilfe", HelpPopupShort())};
}

MenuTemplate PreviewMenu() {
  return {
      P("&Seite", {C("&Erste Seite\tStrg+Pos1", 12100), C("&Vorherige Seite\tStrg+Bild auf", 12101),
                   C("&Nächste Seite\tStrg+Bild ab", 12102), C("&Letzte Seite\tStrg+Ende", 12103),
                   S(), C("&Schließen\tStrg+F4", 12104)}),
      P("&Ansicht", {C("&Viertel Originalgröße\tStrg+4", 12111),
                     C("&Halbe Originalgröße\tStrg+2", 12110), C("Originalgröße\tStrg+1", 12109),
                     S(), C("Ver&größern\tStrg+G", 12108), C("Ver&kleinern\tStrg+K", 12107), S(),
                     C("Fenster&breite", 12105), C("Fensterh&öhe", 12106)}),
      P("&Hilfe", HelpPopupShort())};
}

AccTemplate DataWindowAccelerators() {
  // Several keys may lead to one command: Alt+Ü and Alt+O both give 10535, and Bild unten and F11
  // both give 10546. The menu label names just one of them, here F11. The paging keys also depend
  // on the modifier: Bild unten alone pages on, while with Strg it gives 10526, the next record.
  return {{Qt::Key_F10, kAlt, 10590},         {Qt::Key_Udiaeresis, kAlt, 10535},
          {Qt::Key_O, kAlt, 10535},           {Qt::Key_C, kAlt, 10534},
          {Qt::Key_K, kCtrl, 10706},          {Qt::Key_F1, kNone, 12014},
          {Qt::Key_F3, kNone, 10523},         {Qt::Key_F3, kCtrl, 10522},
          {Qt::Key_F5, kNone, 10529},         {Qt::Key_F5, kShift, 10530},
          {Qt::Key_F7, kNone, 10541},         {Qt::Key_F7, kShift, 10520},
          {Qt::Key_F7, kAlt, 12000},          {Qt::Key_F8, kNone, 10516},
          {Qt::Key_Home, kCtrl, 10524},       {Qt::Key_PageUp, kCtrl, 10525},
          {Qt::Key_PageDown, kCtrl, 10526},   {Qt::Key_End, kCtrl, 10527},
          {Qt::Key_Adiaeresis, kCtrl, 10511}, {Qt::Key_N, kCtrl, 10510},
          {Qt::Key_PageDown, kNone, 10546},   {Qt::Key_PageUp, kNone, 10547},
          {Qt::Key_F11, kNone, 10546},        {Qt::Key_F11, kShift, 10547},
          {Qt::Key_Escape, kNone, 10570},     {Qt::Key_D, kCtrl, 10513},
          {Qt::Key_F1, kShift, 12013}};
}

AccTemplate PictureEditorAccelerators() {
  // Cut, copy, paste and delete have rows of their own here, with Strg+Einfg and Umschalt+Einfg as
  // second keys for 24323 and 24324. F7 gives 10416, the id of "Dru&cken...", whereas in the data
  // window F7 gives 10541.
  return {{Qt::Key_Home, kCtrl, 11100},   {Qt::Key_End, kCtrl, 11103},
          {Qt::Key_PageUp, kCtrl, 11101}, {Qt::Key_PageDown, kCtrl, 11102},
          {Qt::Key_X, kCtrl, 24322},      {Qt::Key_Insert, kCtrl, 24323},
          {Qt::Key_C, kCtrl, 24323},      {Qt::Key_Insert, kShift, 24324},
          {Qt::Key_V, kCtrl, 24324},      {Qt::Key_Delete, kNone, 24326},
          {Qt::Key_F3, kNone, 10523},     {Qt::Key_F5, kShift, 11105},
          {Qt::Key_F5, kNone, 11106},     {Qt::Key_F7, kNone, 10416},
          {Qt::Key_F7, kAlt, 12000},      {Qt::Key_O, kCtrl, 10441},
          {Qt::Key_F1, kNone, 12014},     {Qt::Key_F1, kShift, 12013}};
}

AccTemplate MemoEditorAccelerators() {
  return {
      {Qt::Key_Z, kCtrl, 24321},      {Qt::Key_F3, kNone, 10523},       {Qt::Key_F5, kShift, 11105},
      {Qt::Key_PageUp, kCtrl, 11101}, {Qt::Key_PageDown, kCtrl, 11102}, {Qt::Key_F5, kNone, 11106},
      {Qt::Key_F7, kNone, 10416},     {Qt::Key_F7, kAlt, 12000},        {Qt::Key_O, kCtrl, 10441},
      {Qt::Key_F1, kNone, 12014},     {Qt::Key_F1, kShift, 12013}};
}

AccTemplate PreviewAccelerators() {
  // Esc and Strg+F4 both close the preview, and the Enter key turns to the next page just as
  // Strg+Bild ab does. The menu labels name only the Strg keys.
  return {{Qt::Key_Escape, kNone, 12104}, {Qt::Key_F4, kCtrl, 12104},
          {Qt::Key_Return, kNone, 12102}, {Qt::Key_Home, kCtrl, 12100},
          {Qt::Key_PageUp, kCtrl, 12101}, {Qt::Key_PageDown, kCtrl, 12102},
          {Qt::Key_End, kCtrl, 12103},    {Qt::Key_4, kCtrl, 12111},
          {Qt::Key_2, kCtrl, 12110},      {Qt::Key_1, kCtrl, 12109},
          {Qt::Key_K, kCtrl, 12107},      {Qt::Key_G, kCtrl, 12108},
          {Qt::Key_F1, kNone, 12014},     {Qt::Key_F1, kShift, 12013}};
}

// The buttons of the tool bars: command ids, 0 for a separator.
const std::map<int, std::vector<int>>& ToolbarCommands() {
  // Each key is the bar's resource id, which has to match the tool-bar id given to TWndTemplate in
  // RegisterWindowTemplates: 22014 without a child, 24016 for data windows, 24014 for pictures,
  // 24009 for memos, 22006 for the preview. The order in a list is the order of the buttons. The
  // map is built on the first call and lives until the program ends, so callers may hold the
  // reference.
  static const std::map<int, std::vector<int>> bars = {
      {22014, {12002, 0, 12013}},
      {24016, {12002, 0,     24322, 24323, 24324, 10510, 10511, 10512, 0,
               10522, 10532, 10523, 10524, 10525, 10526, 10527, 10530, 10529,
               10516, 10517, 0,     10547, 10546, 10541, 10520, 0,     12013}},
      {24014, {12002, 11107, 0, 10801, 0, 11100, 11101, 11102, 11103, 0, 10800, 10802, 0, 12013}},
      {24009,
       {11107, 12002, 0, 10304, 10305, 10306, 0, 11100, 11101, 11102, 11103, 0, 11108, 11109, 0,
        12013}},
      {22006, {12108, 12107, 0, 12105, 12106, 0, 12100, 12101, 12102, 12103, 0, 12104, 0, 12013}},
  };
  return bars;
}

// Glyph bitmaps of the tool-bar buttons lie at this id plus a running number.
constexpr int kFirstGlyph = 33000;

// The pictures of the tool-bar commands: names of the icon theme's
// pictures. A command that means the same in several bars (first record,
// cut, help) has the same picture there; within one bar every command has a
// picture of its own.
const std::map<int, const char*>& ToolbarIcons() {
  // A command on a bar needs no row here to work: Glyph then draws a tile for it. Commands that
  // share a picture name still get separate bitmaps, because AddBaseWindowResources numbers
  // bitmaps by command and not by name.
  static const std::map<int, const char*> icons = {
      {12002, "application-exit"},
      {12013, "help-contents"},
      {24322, "edit-cut"},
      {24323, "edit-copy"},
      {24324, "edit-paste"},
      {10510, "document-new"},
      {10511, "document-edit"},
      {10512, "edit-delete"},
      {10522, "view-filter"},
      {10532, "edit-find-replace"},
      {10523, "edit-find"},
      {10524, "go-first"},
      {10525, "go-previous"},
      {10526, "go-next"},
      {10527, "go-last"},
      {10530, "go-previous-skip"},
      {10529, "go-next-skip"},
      {10516, "flag"},
      {10517, "edit-select-none"},
      {10547, "go-up"},
      {10546, "go-down"},
      {10541, "view-form"},
      {10520, "view-sort-ascending"},
      {11107, "view-form"},
      {10801, "media-playback-start"},
      {11100, "go-first"},
      {11101, "go-previous"},
      {11102, "go-next"},
      {11103, "go-last"},
      {10800, "view-preview"},
      {10802, "documentinfo"},
      {10304, "edit-find"},
      {10305, "edit-find-replace"},
      {10306, "go-down-search"},
      {11108, "font"},
      {11109, "format-indent-more"},
      {12108, "zoom-in"},
      {12107, "zoom-out"},
      {12105, "zoom-fit-width"},
      {12106, "zoom-fit-height"},
      {12100, "go-first"},
      {12101, "go-previous"},
      {12102, "go-next"},
      {12103, "go-last"},
      {12104, "window-close"},
  };
  return icons;
}

// Sets the size of theme pictures and of the tile's canvas. The tile's shapes are drawn at fixed
// coordinates, so they don't grow with this value.
constexpr int kGlyphSize = 16;

// A command's glyph: its picture from the icon theme; where the theme lacks
// it, a coloured tile with a mark, told apart by the command.
QImage Glyph(int command) {
  auto named = ToolbarIcons().find(command);
  if (named != ToolbarIcons().end()) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(named->second));
    // The theme may lack the name, or there may be no theme at all; the code then goes on to the
    // tile below.
    if (!icon.isNull()) {
      // The pixmap may be smaller than asked for, or larger on a screen with a higher pixel ratio.
      // ARGB32 keeps the picture's transparency.
      QImage image = icon.pixmap(QSize(kGlyphSize, kGlyphSize))
                         .toImage()
                         .convertToFormat(QImage::Format_ARGB32);
      // With a ratio of 2 the image holds 32 pixels for a size of 16. Setting the ratio to 1 makes
      // size and pixels agree, so that the scaling below ends at 16 real pixels.
      image.setDevicePixelRatio(1);
      // An icon that isn't null can still yield an empty pixmap, and this too falls through to the
      // tile. With the aspect ratio kept, a picture that isn't square ends up shorter than 16 in
      // one direction.
      if (!image.isNull())
        return image.scaled(kGlyphSize, kGlyphSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
  }
  // The tile is 16 by 15 and has no alpha channel, so its grey ground is opaque.
  QImage image(kGlyphSize, kGlyphSize - 1, QImage::Format_RGB32);
  image.fill(QColor(192, 192, 192));
  QPainter painter(&image);
  // Neighbouring ids land 37 degrees apart on the colour wheel: 12107 gets hue 119 and 12108 gets
  // 156. As 37 and 360 share no factor, a hue repeats only for ids that differ by a multiple of
  // 360.
  QColor colour = QColor::fromHsv((command * 37) % 360, 160, 150);
  painter.setPen(colour.darker(150));
  painter.setBrush(colour);
  painter.drawRoundedRect(2, 2, 11, 10, 2, 2);
  painter.setPen(Qt::white);
  // The remainders vary the slant of the mark. For 12108 the line runs from (7,5) to (11,9), for
  // 12107 from (6,5) to (9,9). The start stays within 4 to 8 and the end within 9 to 11, so the
  // line always leans to the right and stays inside the rectangle.
  painter.drawLine(4 + command % 5, 5, 11 - command % 3, 9);
  return image;
}

zem::ui::DialogTemplate WaitTemplate() {
  zem::ui::DialogTemplate t;
  t.caption = "";
  t.cx = 180;
  t.cy = 40;
  // 200 is the id TWaitDlg::SetText writes to, so the text starts empty and the two numbers must
  // agree. The field is 160 wide and starts at 10, leaving 10 units free on either side of the
  // 180.
  t.items = {zem::ui::MakeDialogItem(Kind::Static, 200, 10, 12, 160, 18, "", false, true)};
  return t;
}

zem::ui::DialogTemplate MemoTabsTemplate() {
  zem::ui::DialogTemplate t;
  t.caption = "Tabulator";
  t.cx = 150;
  t.cy = 50;
  // The number field isn't in the template: TMemoTabsDlg creates it as control 201 at x 80, y 7.
  // The label ends at 7 + 70 = 77, just left of it, so moving or widening the label means moving
  // the field in that constructor too.
  t.items = {zem::ui::MakeDialogItem(Kind::Static, -1, 7, 9, 70, 10,
                                     zem::platform::Utf8ToCp1252("&Tabulatorweite:").c_str()),
             zem::ui::MakeDialogItem(Kind::DefButton, 1, 36, 30, 50, 14, "&Ok"),
             zem::ui::MakeDialogItem(Kind::Button, 2, 93, 30, 50, 14, "&Abbrechen")};
  return t;
}

}  // namespace

// Runs more than once on the same module: RegisterWindowTemplates calls it before it inserts the
// templates, and CmMemoTabs calls it again before opening its dialog. Each run has to produce the
// same ids, which it does because the numbering starts afresh from constant tables.
void AddBaseWindowResources(zem::ui::ResourceModule& module) {
  // The numbers of the menus and accelerator tables are the ones RegisterWindowTemplates passes to
  // TWndTemplate; a change here has to be made there as well.
  module.AddMenu(21016, NoChildMenu());
  module.AddMenu(21018, DataWindowMenu());
  module.AddMenu(21010, PictureEditorMenu());
  module.AddMenu(21015, MemoEditorMenu());
  module.AddMenu(21006, PreviewMenu());
  module.AddAccelerators(25009, DataWindowAccelerators());
  module.AddAccelerators(25005, PictureEditorAccelerators());
  module.AddAccelerators(25004, MemoEditorAccelerators());
  module.AddAccelerators(25008, PreviewAccelerators());

  // Maps a command to its bitmap id across all bars, so that a command found in several of them,
  // such as 12013, is drawn and stored once.
  std::map<int, int> glyphs;
  // The map is walked by ascending bar id, not in the order written, and this fixes the numbering.
  // Bar 22006 comes first, so 12108 gets 33000 and 12013 gets 33009; bar 22014 then gives 12002
  // the id 33010 and reuses 33009 for the help button.
  for (const auto& [bar, commands] : ToolbarCommands()) {
    std::vector<ToolbarEntry> entries;
    for (int command : commands) {
      // A separator must leave before the lookup, or 0 would be taken for a command and given a
      // glyph.
      if (command == 0) {
        entries.push_back({0, 0, 0});
        continue;
      }
      auto found = glyphs.find(command);
      if (found == glyphs.end()) {
        // The size is read before the insertion, so it is the next free running number, without
        // gaps.
        int id = kFirstGlyph + int(glyphs.size());
        // Pointing found at the new element lets the line that adds the entry serve both new and
        // known commands.
        found = glyphs.emplace(command, id).first;
        module.AddBitmap(id, Glyph(command));
      }
      // The bitmap ids start at 33000, above the range of a signed 16-bit number, so the entry
      // holds them unsigned; 65535 is the upper limit for both ids.
      entries.push_back({uint16_t(found->second), uint16_t(command), 0});
    }
    module.AddResource(kToolbarResourceType, bar, MakeToolbarResource(entries));
  }

  // TWaitDlg and TMemoTabsDlg name these two ids in their constructors, so the templates have to
  // be in the module before either dialog is created.
  module.AddDialog(kWaitDialog, WaitTemplate());
  module.AddDialog(kMemoTabsDialog, MemoTabsTemplate());
  AddProductPictures(module);
}

}  // namespace cvn
