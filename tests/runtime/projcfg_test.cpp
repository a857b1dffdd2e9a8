// The project configuration file, written and read back and made by hand in
// its older versions; and the forms the controller loads for data windows:
// the binding check and the conversion of first-generation forms.
#include "runtime/shell/projcfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "formbytes.h"
#include "runtime/datasource/browsfmt.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/forms/connfld.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/multimask.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/project.h"
#include "uitest.h"
#include "zemcore.h"

namespace cvn {
namespace {

using test::Bytes;

// Kunden (form, report) and Orte (form).
std::unique_ptr<TZemProject> MakeProject() {
  // The tests address objects by position, so the order of these inserts matters: family 0 is
  // Kunden with form 0 and report 1, family 1 is Orte with form 0.
  auto p = std::make_unique<TZemProject>();
  auto* kunden = new TZemFamily("Kunden", "KUNDEN.DAT");
  kunden->Insert(CreateProjectObject(kObjectForm, "Eingabe", "EINGABE.MSK", 0));
  kunden->Insert(CreateProjectObject(kObjectReport, "Liste", "LISTE.RPT", 0));
  p->Insert(kunden);
  auto* orte = new TZemFamily("Orte", "ORTE.DAT");
  orte->Insert(CreateProjectObject(kObjectForm, "Karte", "KARTE.MSK", 0));
  p->Insert(orte);
  return p;
}

// The cast is unchecked, so f and o must point at a form. In MakeProject that holds for (0, 0) and
// (1, 0); the report at (0, 1) has to be reached through ObjectAt.
TFormObject* Form(TZemProject& p, int f, int o) {
  return static_cast<TFormObject*>(p.FamilyAt(f)->ObjectAt(o));
}

// Builds the 21 bytes before section 1: seven of magic with its zero, the version, a 32-bit 7 that
// is read back as WindowValue, and 1 to 4, read back as WindowRect, so WindowRect[3] is 4.
Bytes Header(uint16_t version) {
  Bytes b = {'W', 'Z', 'E', 'M', 'C', 'F', 0};
  test::Put16(b, version);
  test::Put32(b, 7);
  for (int i = 0; i < 4; ++i) test::Put16(b, uint32_t(i + 1));
  return b;
}

// Appends one record of section 1. The name is family and object joined by a dot, by which the
// reader finds its target; x is the value the tests look for afterwards in the form's X. A 16-bit
// zero in place of the next name ends the section.
void PutWindow(Bytes& b, const char* name, int16_t x) {
  test::PutString(b, name);
  b.push_back(1);
  test::Put32(b, 0x01000000);
  for (int16_t v : {x, int16_t(2), int16_t(300), int16_t(200)}) test::Put16(b, uint32_t(v));
}

// Lets the layout write itself to a memory stream, so the record keeps step with
// TBrowserFormat::Write. A null column gives a layout without columns. The copy stops at s.Size,
// the bytes written, and not at the end of the block.
Bytes LayoutRecord(const char* column) {
  TBrowserFormat layout;
  layout.Font.lfHeight = -12;
  if (column) layout.Insert(new TBrowserColumn(column, 15, 2, "Titel"));
  TMemStream s(0, 64);
  layout.Write(s);
  return Bytes(s.Block->Data, s.Block->Data + s.Size);
}

// Appends one record of section 3: name, browse layout, view and sort order, in this order. The
// layout sits in the middle, so a reader that drops the record still has to read through it to
// find the next one.
void PutFormSettings(Bytes& b, const char* name, const char* column, int16_t view,
                     const char* sort) {
  test::PutString(b, name);
  test::Append(b, LayoutRecord(column));
  test::Put16(b, uint32_t(view));
  test::PutString(b, sort);
}

class ConfigurationTest : public ::testing::Test {
 protected:
  // Reads into the current project without resetting it, so values from an earlier call in the
  // same test remain. A test that needs a clean start assigns a new MakeProject() first.
  int16_t Read(const Bytes& bytes) {
    test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return ReadProjectConfiguration(project.get(), path.c_str());
  }
  // Must stay above path, whose initializer calls dir.File; members are initialized in the order
  // of declaration.
  test::TempDir dir;
  std::string path = dir.File("VERW.CFG");
  std::unique_ptr<TZemProject> project = MakeProject();
};

TEST_F(ConfigurationTest, WrittenAndReadBack) {
  project->WindowValue = 99;
  // A negative value shows that the sign survives the file.
  project->WindowRect[2] = -4;
  TFormObject* eingabe = Form(*project, 0, 0);
  eingabe->X = 11;
  eingabe->Style = kStyleMaximized;
  eingabe->OpenAtStart = 1;
  eingabe->View = 2;
  eingabe->SetSortOrder("NAMEN.IND");
  auto* layout = new TBrowserFormat();
  layout->Insert(new TBrowserColumn("Name", 20, -1, "Kunde"));
  eingabe->SetBrowseLayout(layout);
  project->FamilyAt(0)->ObjectAt(1)->Height = 77;
  // Just the second family gets a form list, so both cases pass through the file: Kunden has to
  // come back with a null FormList and Orte with a list of two entries.
  project->FamilyAt(1)->SetFormList(new TMultiMask());
  ASSERT_EQ(WriteProjectConfiguration(project.get(), path.c_str()), 0);
  std::string bytes = test::ReadFile(path);
  // The length 9 is needed because the literal contains zero bytes; without it the string would
  // end after WZEMCF. The version, 14, is stored low byte first as 0E 00.
  EXPECT_EQ(bytes.substr(0, 9), std::string("WZEMCF\0\x0E\0", 9));

  // The reader fills objects that exist already and finds them by name, so the second project
  // needs the same families and objects as the first.
  auto again = MakeProject();
  ASSERT_EQ(ReadProjectConfiguration(again.get(), path.c_str()), 0);
  EXPECT_EQ(again->WindowValue, 99);
  EXPECT_EQ(again->WindowRect[2], -4);
  TFormObject* read = Form(*again, 0, 0);
  EXPECT_EQ(read->X, 11);
  EXPECT_EQ(read->Style, kStyleMaximized);
  EXPECT_EQ(read->OpenAtStart, 1);
  EXPECT_EQ(read->View, 2);
  EXPECT_STREQ(read->SortOrder, "NAMEN.IND");
  ASSERT_EQ(read->BrowseLayout->Count, 1);
  EXPECT_STREQ(read->BrowseLayout->ColumnAt(0)->Name, "Name");
  EXPECT_EQ(again->FamilyAt(0)->ObjectAt(1)->Height, 77);
  EXPECT_EQ(again->FamilyAt(0)->FormList, nullptr);
  ASSERT_NE(again->FamilyAt(1)->FormList, nullptr);
  EXPECT_EQ(again->FamilyAt(1)->FormList->Count, 2);
  // Written again: the same bytes.
  ASSERT_EQ(WriteProjectConfiguration(again.get(), path.c_str()), 0);
  // Comparing the whole file also covers stored fields that have no expectation of their own
  // above.
  EXPECT_EQ(test::ReadFile(path), bytes);
  // The folder nicht does not exist, so the file cannot be created.
  EXPECT_EQ(WriteProjectConfiguration(project.get(), dir.File("nicht/da.cfg").c_str()), -1);
}

TEST_F(ConfigurationTest, OlderVersionsAndSkippedRecords) {
  // Version 12: section 3 follows section 1 at once; unknown names and a
  // report in section 3 are read and dropped.
  Bytes v12 = Header(12);
  PutWindow(v12, "Kunden.Eingabe", 5);
  // No object has this name. That Orte.Karte behind it still gets its 8 shows that the unknown
  // record was read to its end.
  PutWindow(v12, "Kunden.Fehlt", 6);
  PutWindow(v12, "Orte.Karte", 8);
  test::Put16(v12, 0);
  PutFormSettings(v12, "Kunden.Liste", "Name", 3, "X.IND");
  PutFormSettings(v12, "Orte.Karte", "Ort", 1, "");
  test::Put16(v12, 0);
  ASSERT_EQ(Read(v12), 0);
  EXPECT_EQ(project->WindowValue, 7);
  EXPECT_EQ(project->WindowRect[3], 4);
  EXPECT_EQ(Form(*project, 0, 0)->X, 5);
  EXPECT_EQ(Form(*project, 1, 0)->X, 8);
  EXPECT_EQ(Form(*project, 1, 0)->View, 1);
  // An empty sort order in the file becomes a null pointer, not an empty string.
  EXPECT_EQ(Form(*project, 1, 0)->SortOrder, nullptr);
  EXPECT_EQ(Form(*project, 1, 0)->BrowseLayout->Count, 1);
  // Kunden.Eingabe has no record in section 3 here; its layout exists all the same, with no
  // columns.
  EXPECT_EQ(Form(*project, 0, 0)->BrowseLayout->Count, 0);

  // Version 13: a form list of version 0 leaves the family without one.
  project = MakeProject();
  Bytes v13 = Header(13);
  // This zero ends an empty section 1. Kunden followed by a zero is then an entry of section 2
  // with form list version 0, and the next zero ends section 2.
  test::Put16(v13, 0);
  test::PutString(v13, "Kunden");
  test::Put16(v13, 0);
  test::Put16(v13, 0);
  PutFormSettings(v13, "Kunden.Eingabe", nullptr, 4, "A.IND");
  test::Put16(v13, 0);
  ASSERT_EQ(Read(v13), 0);
  EXPECT_EQ(project->FamilyAt(0)->FormList, nullptr);
  EXPECT_EQ(Form(*project, 0, 0)->View, 4);
}

TEST_F(ConfigurationTest, Failures) {
  EXPECT_EQ(ReadProjectConfiguration(project.get(), dir.File("FEHLT.CFG").c_str()), -1);
  Bytes magic = Header(14);
  // Changes the last letter of the magic, the F, and leaves the rest of the header valid.
  magic[5] = 'X';
  EXPECT_EQ(Read(magic), -4);
  // The nearest versions on either side of 12 to 14, which the tests read with success. They give
  // the same code as a wrong magic.
  for (uint16_t version : {11, 15}) {
    SCOPED_TRACE(version);
    EXPECT_EQ(Read(Header(version)), -4);
  }

  // A form list of version 44: -4; what was read before stays.
  Bytes bad = Header(14);
  PutWindow(bad, "Kunden.Eingabe", 9);
  test::Put16(bad, 0);
  test::PutString(bad, "Kunden");
  test::Put16(bad, 44);
  EXPECT_EQ(Read(bad), -4);
  // A failed read does not undo what it has already stored, so the window record before the bad
  // form list has taken effect.
  EXPECT_EQ(Form(*project, 0, 0)->X, 9);

  // Cut inside each section: -2.
  Bytes whole = Header(14);
  PutWindow(whole, "Kunden.Eingabe", 1);
  test::Put16(whole, 0);
  test::Put16(whole, 0);
  PutFormSettings(whole, "Kunden.Eingabe", "Name", 1, "S");
  test::Put16(whole, 0);
  // Reading the uncut file first shows that the failures below come from the cut alone.
  ASSERT_EQ(Read(whole), 0);
  // The header has 21 bytes, so 20 cuts its last number and 40 falls inside the window record. The
  // last two bytes are the end mark: size - 5 also takes three bytes of the settings record, size
  // - 1 halves the mark.
  for (size_t cut : {size_t(20), size_t(40), whole.size() - 5, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Read(Bytes(whole.begin(), whole.begin() + long(cut))), -2);
  }
}

// ---- Forms for data windows ----

int16_t FillTable(int16_t n, ZemFieldSpec* spec, int32_t userData) {
  // Called back by ZemRltnCreate for the table's one column. userData 1 names it Name, other
  // values Ort; the differing names are what makes a form for one table unfit for the other.
  std::strcpy(spec->name, userData == 1 ? "Name" : "Ort");
  spec->type = 1;
  spec->size = 20;
  return 0;
}

class FormForWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the resolution so that font heights convert to the same numbers on every machine;
    // TearDown sets it back to 0, 0.
    SetDisplayResolution(96, 96);
    ASSERT_EQ(ZemRltnCreate(dir.File("KUNDEN.DAT").c_str(), "", 0, 2, 1, FillTable, 1, 0), 0);
    ASSERT_EQ(ZemRltnCreate(dir.File("ORTE.DAT").c_str(), "", 0, 2, 1, FillTable, 2, 0), 0);
    kunden = ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1);
    orte = ZemRltnOpen(dir.File("ORTE.DAT").c_str(), "", 0, -1);
    ASSERT_GT(orte, 0);
    kundenSource = std::make_unique<TZemDataSource>(uint8_t(kunden));
    orteSource = std::make_unique<TZemDataSource>(uint8_t(orte));
    family = std::make_unique<TZemFamily>("Kunden", dir.File("KUNDEN.DAT").c_str());
  }
  void TearDown() override {
    // The data sources were built on the table handles, so they go before the engine closes the
    // tables.
    kundenSource.reset();
    orteSource.reset();
    ZemRltnCloseAll();
    SetDisplayResolution(0, 0);
    ZemGetLastError(nullptr, 0);
  }
  // Inserts the form and returns the same pointer, which is usable while the family lives. The
  // file need not exist yet, which the test of read errors relies on.
  TFormObject* AddForm(const char* name, const std::string& file) {
    auto* form = static_cast<TFormObject*>(CreateProjectObject(kObjectForm, name, file.c_str(), 0));
    family->Insert(form);
    return form;
  }

  test::TempDir dir;
  int8_t kunden = 0, orte = 0;
  std::unique_ptr<TZemDataSource> kundenSource, orteSource;
  std::unique_ptr<TZemFamily> family;
  TZemProjectController controller;
};

TEST_F(FormForWindowTest, BindingCheckAndReadErrors) {
  TZemMask layout(nullptr);
  layout.BuildDefaultLayout(kundenSource.get(), false);
  {
    // The inner block closes the stream before the controller reads the file.
    TkrFileStream out(dir.File("EINGABE.MSK").c_str(), TkrFileStream::kCreate);
    ASSERT_EQ(layout.Write(out), 0);
  }
  TFormObject* eingabe = AddForm("Eingabe", dir.File("EINGABE.MSK"));
  std::unique_ptr<TZemMask> form(
      controller.LoadFormForWindow(family.get(), eingabe, kundenSource.get(), true));
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->DataSource, kundenSource.get());
  EXPECT_EQ(eingabe->LoadResult, 0);

  // The form was laid out from Kunden, whose column is Name, while Orte has just Ort, so the check
  // refuses the pair with null and a message.
  EXPECT_EQ(controller.LoadFormForWindow(family.get(), eingabe, orteSource.get(), true), nullptr);
  std::string message = controller.Message.c_str();
  EXPECT_EQ(message.rfind("Formular pa\xDFt nicht zur Tabelle:\n", 0), 0u);
  // What follows the heading is not compared word for word, but there has to be something.
  EXPECT_GT(message.size(), std::strlen("Formular pa\xDFt nicht zur Tabelle:\n"));
  // Without the check the form binds anyway.
  form.reset(controller.LoadFormForWindow(family.get(), eingabe, orteSource.get(), false));
  EXPECT_NE(form, nullptr);

  TFormObject* missing = AddForm("Fehlt", dir.File("FEHLT.MSK"));
  EXPECT_EQ(controller.LoadFormForWindow(family.get(), missing, kundenSource.get(), true), nullptr);
  EXPECT_EQ(std::string(controller.Message.c_str()),
            "Unable to read file " + dir.File("FEHLT.MSK") + " for project element Kunden.Fehlt.");
  EXPECT_EQ(missing->LoadForm(nullptr), -10);
}

TEST_F(FormForWindowTest, FirstGenerationFormsGetATableView) {
  test::FormSpec spec;
  spec.version = 18;
  test::PageSpec page;
  page.width = 900;
  page.height = 600;
  // Labels and frames alternate here, and right serves as a mark: 110 for the first pair, 111 for
  // the second. The conversion turns -3, -2, -3, -2 into -2, -2, -3, -3 and keeps 110 before 111
  // within each tag.
  page.elements.push_back({.tag = -3, .right = 110, .tail = test::LabelTail("Kunde")});
  page.elements.push_back({.tag = -2, .right = 110, .tail = test::LabelTail("")});
  page.elements.push_back({.tag = -3, .right = 111, .tail = test::LabelTail("Ort")});
  page.elements.push_back({.tag = -2, .right = 111, .tail = test::LabelTail("")});
  spec.pages = {page};
  Bytes bytes = test::MakeFormFile(spec);
  test::WriteFile(dir.File("ALT.MSK"), std::string(bytes.begin(), bytes.end()));

  // Converts the same file twice, first for an object without columns of its own and then for one
  // with a browse layout, whose font has to reach the new table view.
  for (bool columns : {false, true}) {
    SCOPED_TRACE(columns);
    TFormObject* alt = AddForm(columns ? "Alt2" : "Alt", dir.File("ALT.MSK"));
    if (columns) {
      auto* layout = new TBrowserFormat();
      layout->Font.lfHeight = -16;
      std::strcpy(layout->Font.lfFaceName, "Courier New");
      layout->Insert(new TBrowserColumn("Name", 12, -1, "Kunde"));
      alt->SetBrowseLayout(layout);
    }
    std::unique_ptr<TZemMask> form(
        controller.LoadFormForWindow(family.get(), alt, kundenSource.get(), true));
    ASSERT_NE(form, nullptr) << controller.Message.c_str();
    EXPECT_EQ(form->Generation, 2);
    // The file had one page. The second is the added table view, and AlternatePage holds its
    // index, 1.
    ASSERT_EQ(form->Count, 2);
    EXPECT_EQ(form->AlternatePage, 1);
    TMaskPage* first = form->PageAt(0);
    ASSERT_EQ(first->Count, 4);
    // Frames first, each group in its order (the frames' sizes tell them apart).
    const int16_t tags[] = {-2, -2, -3, -3};
    const int32_t rights[] = {110, 111, 110, 111};
    for (int i = 0; i < 4; ++i) {
      auto* element = static_cast<TMaskElement*>(first->ItemAt(i));
      EXPECT_EQ(element->TypeTag, tags[i]);
      EXPECT_EQ(element->Rect.right, rights[i]);
    }
    TMaskPage* table = form->PageAt(1);
    ASSERT_EQ(table->Count, 1);
    auto* field = dynamic_cast<TConnectionField*>(static_cast<TMaskElement*>(table->ItemAt(0)));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->Rect.left, 30);
    EXPECT_EQ(field->Rect.top, 30);
    // The field starts at 30, 30 and ends at the width and height of the old page, 900 and 600.
    EXPECT_EQ(field->Rect.right, 900);
    EXPECT_EQ(field->Rect.bottom, 600);
    EXPECT_EQ(field->Flags & 3, 3);
    ASSERT_NE(field->GetSubForm(), nullptr);
    if (!columns) continue;
    TkrFormat* format = form->GetFormat(field->GetFormatIndex());
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->Number, 8);
    // Integer arithmetic with the 96 from SetUp: -4064 / 96 is cut toward zero and gives -42.
    EXPECT_EQ(format->Font.LogFont.lfHeight, -16 * 254 / 96);
    EXPECT_STREQ(format->Font.LogFont.lfFaceName, "Courier New");
  }
}

}  // namespace
}  // namespace cvn
