#include "sampleproject.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "kundenliste.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/forms/connfld.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/multimask.h"
#include "runtime/forms/textelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"
#include "runtime/shell/projcfg.h"
#include "runtime/shell/project.h"
#include "runtime/shell/settings.h"
#include "samplecsv.h"
#include "samplepics.h"
#include "zemcore.h"

namespace zem::sample {

namespace {

struct Column {
  const char* name;
  int16_t type;  // 1 string, 2 whole number, 3 number, 6 date, 7 memo, 9 auto number, 11 picture
  int16_t size;  // characters; decimals of a number; the counter's start
  const char* typeText = "";
  bool unique = false;  // an auto number's ID index
};

// The auto number's ID index: a customer's firm (unique), the date of an
// order or a note (their customer has an index of its own, through which
// they are linked to the customer).
const std::vector<Column> kCustomerColumns = {{"Nr", 9, 1, "Firma", true},
                                              {"Firma", 1, 30},
                                              {"Ansprechpartner", 1, 25},
                                              {"Stra\xDF"
                                               "e",
                                               1, 30},
                                              {"PLZ", 1, 5},
                                              {"Ort", 1, 25},
                                              {"Telefon", 1, 20},
                                              {"Umsatz", 3, 2},
                                              {"Bild", 11, 0}};
const std::vector<Column> kOrderColumns = {
    {"Nr", 9, 1, "Datum"}, {"Kunde", 1, 30}, {"Datum", 6, 0}, {"Artikel", 1, 30},
    {"Menge", 2, 0},       {"Betrag", 3, 2}, {"Notiz", 1, 80}};
const std::vector<Column> kNoteColumns = {
    {"Nr", 9, 1, "Datum"}, {"Kunde", 1, 30}, {"Datum", 6, 0}, {"Betreff", 1, 40}, {"Text", 7, 0}};

const std::vector<Column>* gColumns = nullptr;

int16_t FillColumn(int16_t n, ZemFieldSpec* spec, int32_t) {
  const Column& c = (*gColumns)[size_t(n - 1)];
  std::strncpy(spec->name, c.name, 40);
  spec->type = c.type;
  spec->size = c.size;
  std::strncpy(spec->typeText, c.typeText, 255);
  if (c.unique) spec->flags = 8;
  return 0;
}

// The table from the CSV file (the columns its header names), with an
// index: its handle, or the engine's negative answer.
int BuildTable(const std::string& csv, const std::string& path, const std::vector<Column>& columns,
               const char* index, const char* key, std::string& what) {
  std::remove(path.c_str());
  gColumns = &columns;
  int16_t result = ZemRltnCreate(path.c_str(), "", 0, 2, int16_t(columns.size()), FillColumn, 0, 0);
  gColumns = nullptr;
  if (result < 0) {
    what = "Anlegen von " + path;
    return result;
  }
  int relation = ZemRltnOpen(path.c_str(), "", 0, -1);
  if (relation <= 0) {
    what =
        "\xD6"
        "ffnen von " +
        path;
    return relation < 0 ? relation : -1;
  }
  auto rows = ReadCsv(csv);
  if (rows.size() < 2) {
    what = csv + " ohne Daten";
    ZemRltnClose(int8_t(relation));
    return -1;
  }
  int8_t cursor = ZemTableCreate(int8_t(relation));
  what = "Import aus " + csv;
  for (size_t r = 1; r < rows.size() && result >= 0; r++) {
    if ((result = ZemTableAppend(cursor)) < 0) break;
    for (size_t c = 0; c < rows[r].size() && c < rows[0].size(); c++) {
      // A line break in a note becomes a blank; a number loses its
      // thousands' points ("1.470,00").
      // In a memo the '|' is a line break.
      bool number = false, memo = false;
      for (const Column& column : columns)
        if (rows[0][c] == column.name) {
          number = column.type == 3;
          memo = column.type == 7;
        }
      std::string cell;
      for (char ch : rows[r][c])
        if (!(number && ch == '.')) cell += ch != '|' ? std::string(1, ch) : memo ? "\r\n" : " ";
      if (memo) {
        result = ZemTableInitPutMemo(cursor, rows[0][c].c_str());
        if (result >= 0) result = ZemTablePutMemoBlock(cell.c_str(), int16_t(cell.size()));
        int16_t done = ZemTableDonePutMemo(cursor, rows[0][c].c_str());
        if (result >= 0) result = done;
      } else {
        result = ZemTableSetStr(cursor, rows[0][c].c_str(), cell.c_str());
      }
      if (result < 0) {
        what += ", Zeile " + std::to_string(r + 1) + ", " + rows[0][c] + " \"" + cell + "\"";
        break;
      }
    }
    if (result >= 0) result = ZemTableAppendConfirm(cursor);
  }
  ZemTableDelete(cursor);
  if (result >= 0) result = ZemRltnCreateIndex(int8_t(relation), index, key, 0, nullptr);
  if (result < 0) {
    ZemRltnClose(int8_t(relation));
    return result;
  }
  return relation;
}

// The pictures of the customers: the first one's photo embedded, the
// second one's logo linked (its path relative to the table's directory).
int StorePictures(int relation, const std::string& workDir, std::string& what) {
  if (!WriteSamplePictures(workDir, what)) return -1;
  cvn::TZemDataSource source{uint8_t(relation)};
  const std::pair<const char*, bool> pictures[] = {{kSampleJpeg, true}, {kSampleGif, false}};
  for (const auto& [file, embedded] : pictures) {
    int result = StoreSamplePicture(source, "Bild", workDir + "/" + file, embedded);
    if (result != 0) {
      what = std::string("Bild ") + file;
      return result < 0 ? result : -result;
    }
    source.MoveBy(1);
  }
  return 0;
}

// The default layout gives every label 2 cm and a short text field 2 mm a
// character, which cuts "Ansprechpartner" and a five-digit postcode at
// common screen fonts. The sample widens its labels to the longest name and
// its short fields to their column's width in digits, then places the two
// columns again side by side.
void FitDefaultLayout(cvn::TZemMask& form, cvn::TDataSource& source) {
  cvn::TMaskPage* page = form.PageAt(0);
  constexpr int32_t kGap = 20, kMargin = 20, kFieldWidth = 300;
  int32_t labelWidth = 200;
  for (int32_t i = 0; i < page->Count; i++) {
    cvn::TMaskElement* element = page->ElementAt(i);
    if (element->TypeTag != cvn::etLabel) continue;
    char text[64] = {};
    static_cast<cvn::TTextElement*>(element)->GetText(text, sizeof text);
    int32_t needed = cvn::MeasureFormatText(form, element->GetFormatIndex(), text);
    labelWidth = std::max(labelWidth, needed + kGap);
  }
  const int32_t column = labelWidth + kGap + kFieldWidth + 2 * kGap;
  for (int32_t i = 0; i < page->Count; i++) {
    cvn::TMaskElement* element = page->ElementAt(i);
    cvn::TRect r = element->Rect;
    bool right = r.left >= 540;
    int32_t left = kMargin + (right ? column : 0);
    if (element->TypeTag == cvn::etLabel) {
      element->SetRect(left, r.top, left + labelWidth, r.bottom);
      continue;
    }
    int32_t width = r.right - r.left;
    auto* field = dynamic_cast<cvn::TMaskField*>(element);
    int16_t number = field ? source.GetFieldNo(field->ColumnName) : 0;
    ZemFieldSpec spec{};
    if (number > 0 && source.GetFieldSpec(number, &spec) == 0 && spec.type == 1) {
      std::string digits(size_t(std::max<int16_t>(spec.size, 1)), '0');
      int32_t needed = cvn::MeasureFormatText(form, element->GetFormatIndex(), digits.c_str());
      width = std::clamp(needed + 3 * kGap, width, kFieldWidth);
    }
    left += labelWidth + kGap;
    element->SetRect(left, r.top, left + width, r.bottom);
  }
  page->Width = std::max(page->Width, kMargin + 2 * column);
}

// The form over the relation: the default layout on the first page (named
// firstPage), page tabs, and a last page "Liste" whose sub-form over "#"
// shows the table's list, where records are changed as on the first page.
// With a picture directory the first page's picture fields show their
// picture in place, 3 x 2.25 cm, the sample's two logos of that size go
// below the fields, and beside them a picture button over the same field
// opens the picture editor; a record is saved only with a firm.
int WriteForm(int relation, const std::string& file, const char* firstPage, std::string& what,
              const std::string& pictures = "") {
  cvn::TZemDataSource source{uint8_t(relation)};
  cvn::TZemMask form(nullptr);
  form.BuildDefaultLayout(&source, false);
  FitDefaultLayout(form, source);
  form.PageAt(0)->SetName(firstPage);
  if (!pictures.empty()) {
    // A customer is saved only with a firm.
    cvn::ReplaceNewString(&form.ValidityCondition, "$Firma <> \"\"");
    cvn::ReplaceNewString(&form.ValidityMessage, "Bitte geben Sie die Firma ein.");
    cvn::TMaskPage* page = form.PageAt(0);
    int32_t bottom = 0;
    constexpr int32_t kWidth = 300, kHeight = 225;
    for (int32_t i = 0; i < page->Count; i++) {
      cvn::TMaskElement* element = page->ElementAt(i);
      if (element->TypeTag == cvn::etPictureField) {
        const cvn::TRect r = element->Rect;
        element->SetStyle(6);
        element->SetRect(r.left, r.top, r.left + kWidth, r.top + kHeight);
      }
      bottom = std::max(bottom, element->Rect.bottom);
    }
    AddSampleLogos(*page, pictures, 20, bottom + 20, kWidth, kHeight);
    // The button after the logos: 3 x 0.8 cm.
    constexpr int32_t kButtonHeight = 80;
    int32_t left = 20 + 2 * (kWidth + 20);
    auto* button = new cvn::TPictureField(
        page, 2, cvn::TRect{left, bottom + 20, left + kWidth, bottom + 20 + kButtonHeight}, "Bild");
    button->SetCaption("Bild bearbeiten");
    page->InsertElementAt(page->Count, button);
    page->Height = std::max(page->Height, bottom + 20 + kHeight + 20);
    page->Width = std::max(page->Width, left + kWidth + 20);
    form.MakePathsRelative((pictures + "/").c_str());
  }
  form.PageTabs = 1;
  form.AddPage();
  int32_t last = form.Count - 1;
  form.PageAt(last)->SetName("Liste");
  int32_t width = 0, height = 0;
  form.GetPageSize(last, width, height);
  // At least 18 x 10 cm, so that the grid shows a good many rows.
  if (width < 1800) width = 1800;
  if (height < 1000) height = 1000;
  // The list grants new records, editing and deleting: over "#" it then has
  // the rights of the data window, as the first page has.
  auto* table = new cvn::TConnectionField(
      nullptr, 30, 30, width, height,
      cvn::cfHeader | cvn::cfNavigation | cvn::cfNewRecords | cvn::cfEditing | cvn::cfDeleting,
      "#");
  table->SetSubForm(new cvn::TMultiMask(&source));
  form.InsertElement(last, -1, table);
  form.AlternatePage = int16_t(last);
  cvn::TkrFileStream out(file.c_str(), cvn::TkrFileStream::kCreate);
  int16_t result = out.Status == 0 ? form.Write(out) : -1;
  if (result == 0 && out.Status != 0) result = -1;
  if (result != 0) what = "Formular " + file;
  return result < 0 ? result : -result;
}

const char* const kModule =
    "VARDEF h: REAL\r\n"
    "VARDEF notiert: REAL\r\n"
    "PROCEDURE OnOpenProject\r\n"
    "h := TAppend(\"PROTOKOLL.TXT\")\r\n"
    "Writeln(h, \"Projekt ge\xF6"
    "ffnet\")\r\n"
    "Close(h)\r\n"
    "ENDPROC\r\n"
    "PROCEDURE OnCloseProject\r\n"
    "h := TAppend(\"PROTOKOLL.TXT\")\r\n"
    "Writeln(h, \"Projekt geschlossen\")\r\n"
    "Close(h)\r\n"
    "ENDPROC\r\n"
    "PROCEDURE Kunden_notieren\r\n"
    "notiert := notiert + 1\r\n"
    "h := TAppend(\"PROTOKOLL.TXT\")\r\n"
    "Writeln(h, Firma)\r\n"
    "Close(h)\r\n"
    "ENDPROC\r\n";

}  // namespace

int WriteSampleProject(const std::string& examplesDir, const std::string& workDir,
                       std::string& what) {
  std::error_code error;
  std::filesystem::create_directories(workDir, error);
  const std::string privat = workDir + "/privat";
  ::mkdir(privat.c_str(), 0700);
  int customers = BuildTable(examplesDir + "/kunden.csv", workDir + "/KUNDEN.DAT", kCustomerColumns,
                             "ORTE", "Ort", what);
  if (customers < 0) return customers;
  int orders = BuildTable(examplesDir + "/auftraege.csv", workDir + "/AUFTRAG.DAT", kOrderColumns,
                          "KUNDE", "Kunde", what);
  if (orders < 0) {
    ZemRltnClose(int8_t(customers));
    return orders;
  }
  int notes = BuildTable(examplesDir + "/notizen.csv", workDir + "/NOTIZEN.DAT", kNoteColumns,
                         "NKUNDE", "Kunde", what);
  if (notes < 0) {
    ZemRltnClose(int8_t(customers));
    ZemRltnClose(int8_t(orders));
    return notes;
  }
  int result = StorePictures(customers, workDir, what);
  if (result == 0) result = WriteForm(customers, workDir + "/KUNDEN.MSK", "Adresse", what, workDir);
  if (result == 0) result = WriteForm(orders, workDir + "/AUFTRAG.MSK", "Auftrag", what);
  if (result == 0) result = WriteForm(notes, workDir + "/NOTIZEN.MSK", "Notiz", what);
  // The customer report, printed from the customers' data windows.
  if (result == 0) {
    std::unique_ptr<cvn::TkrReport> report = MakeCustomerReport();
    cvn::TkrFileStream out((workDir + "/KUNDEN.RPT").c_str(), cvn::TkrFileStream::kCreate);
    result = out.Status == 0 ? report->Store(out) : -1;
    if (result == 0 && out.Status != 0) result = -1;
    if (result != 0) {
      what = "Bericht KUNDEN.RPT";
      if (result > 0) result = -result;
    }
  }
  // The module's procedures know the customers' fields.
  if (result == 0) {
    {
      std::ofstream module(workDir + "/KUNDEN.MOD", std::ios::binary | std::ios::trunc);
      module << kModule;
      // The procedures append to the protocol.
      std::ofstream protocol(workDir + "/PROTOKOLL.TXT", std::ios::binary | std::ios::trunc);
    }
    result = ZemRltnCompileProgram(int8_t(customers), (workDir + "/KUNDEN.MOD").c_str());
    if (result != 0) {
      what = "Modul KUNDEN.MOD";
      if (result > 0) result = -result;
    }
  }
  ZemRltnClose(int8_t(customers));
  ZemRltnClose(int8_t(orders));
  ZemRltnClose(int8_t(notes));
  if (result != 0) return result;

  cvn::TZemProject project;
  project.Name = cvn::NewStringCopy(kSampleProjectName);
  // Each order is linked to its customer: the order's Kunde is the firm
  // of the customers' ID index.
  project.RelationSet = cvn::NewStringCopy("$AUFTRAG[Kunde]=$KUNDEN[Firma]");
  auto* kunden = new cvn::TZemFamily("Kunden", "KUNDEN.DAT");
  // Shown in a data window, closable; new records, editing and moving; the
  // customers may also be deleted.
  // Each table's form also shows its linked records, with the prompt and
  // the buttons that end the entry.
  const int16_t options = cvn::kFormInDataWindow | cvn::kFormClosable | cvn::kRightsAppend |
                          cvn::kRightsEdit | cvn::kRightsMove | cvn::kFormForAdl |
                          cvn::kFormAdlPanel;
  auto* kundenForm = static_cast<cvn::TFormObject*>(cvn::CreateProjectObject(
      cvn::kObjectForm, "Kundenkarte", "KUNDEN.MSK", options | cvn::kRightsDelete));
  kunden->Insert(kundenForm);
  kunden->Insert(cvn::CreateProjectObject(cvn::kObjectModule, "Modul", "KUNDEN.MOD", 0));
  kunden->Insert(cvn::CreateProjectObject(cvn::kObjectReport, "Kundenliste", "KUNDEN.RPT", 0));
  project.Insert(kunden);
  auto* auftrag = new cvn::TZemFamily("Auftr\xE4ge", "AUFTRAG.DAT");
  auto* auftragForm = static_cast<cvn::TFormObject*>(
      cvn::CreateProjectObject(cvn::kObjectForm, "Auftragsliste", "AUFTRAG.MSK", options));
  auftrag->Insert(auftragForm);
  project.Insert(auftrag);
  auto* notizen = new cvn::TZemFamily("Notizen", "NOTIZEN.DAT");
  notizen->Insert(cvn::CreateProjectObject(cvn::kObjectForm, "Notizblatt", "NOTIZEN.MSK", options));
  project.Insert(notizen);
  {
    cvn::TkrFileStream stream((workDir + "/" + kSampleProjectFile).c_str(),
                              cvn::TkrFileStream::kCreate);
    project.Store(stream);
    if (stream.Status != 0) {
      what = kSampleProjectFile;
      return -1;
    }
  }

  // Side by side, both open at start; the orders in the table view.
  kundenForm->OpenAtStart = 1;
  kundenForm->X = 0;
  kundenForm->Y = 0;
  kundenForm->Width = 530;
  kundenForm->Height = 420;
  kundenForm->View = 1;
  auftragForm->OpenAtStart = 1;
  auftragForm->X = 530;
  auftragForm->Y = 0;
  auftragForm->Width = 470;
  auftragForm->Height = 420;
  auftragForm->View = 2;
  std::string config = privat + "/BEISPIEL.CFG";
  if (cvn::WriteProjectConfiguration(&project, config.c_str()) != 0) {
    what = config;
    return -1;
  }
  return 0;
}

bool BindRuntimeToSample(const std::string& programBasePath, const std::string& workDir) {
  std::string name = programBasePath.substr(programBasePath.find_last_of('/') + 1);
  std::string project = workDir + "/" + kSampleProjectFile;
  if (!cvn::SetBoundProject(programBasePath.c_str(), project.c_str(), "", 0) ||
      !zem::platform::RegSetStringValue("Software\\Pellworth\\" + name, "PrivateDir",
                                        workDir + "/privat"))
    return false;
  // The sample starts straight into its windows: no tips box unless the
  // user's settings already ask for one.
  const std::string settings = workDir + "/privat/" + name + ".INI";
  return zem::platform::GetPrivateProfileInt("Tips", "BeimStart", -1, settings) != -1 ||
         zem::platform::WritePrivateProfileString("Tips", "BeimStart", "0", settings);
}

}  // namespace zem::sample
