// Report files: the version rules of the header fields, the upgrades of old
// section layouts, damaged files, and writing back every field.
#include "runtime/forms/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picbytes.h"
#include "reportbytes.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/maskfile.h"

namespace cvn {
namespace {

using test::Bytes;
using test::MemStream;
using test::PageSpec;
using test::ReportSpec;

// Answers what Load returns: 0 for a report that was read, a negative code for a refused one. The
// stream is gone when the function returns, so the tests look only at what the report itself
// keeps.
int16_t LoadBytes(TkrReport& report, const Bytes& bytes) {
  MemStream in(bytes);
  return report.Load(in);
}

// Type and first label text of every section, "type:text".
std::vector<std::string> Sections(TkrReport& report) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < report.Form->Count; i++) {
    TMaskPage* page = report.Form->PageAt(i);
    // The initializer zeroes the whole buffer. With the limit of 63 the last byte stays zero, and
    // a section without elements comes out as its type and a bare colon.
    char text[64] = "";
    if (page->Count > 0) page->ElementAt(0)->GetValueText(text, 63);
    out.push_back(std::to_string(page->PageType) + ":" + text);
  }
  return out;
}

// Every field of the report's own part as text.
std::string Fields(TkrReport& r) {
  std::string out;
  auto add = [&](const auto& value) { out += std::to_string(value) + ";"; };
  // A null pointer is written as "(null)" and an empty string as nothing before its semicolon, so
  // a comparison of two reports tells them apart.
  auto text = [&](const char* value) { out += std::string(value ? value : "(null)") + ";"; };
  text(r.Description), add(r.PaperCode), add(r.PaperWidth), add(r.PaperHeight);
  add(r.Orientation), add(r.LeftMargin), add(r.TopMargin), add(r.RightMargin);
  add(r.BottomMargin), add(r.ColumnGap), add(r.RowGap), text(r.SortName), text(r.Selection);
  add(r.Columns), add(r.PrintingOrder), add(r.BackgroundColor), add(int(r.Background.Embedded));
  text(r.Background.Name.c_str());
  // The type character goes out as its number, so 'R' reads 82 and 'S' reads 83.
  for (int32_t i = 0; i < r.Variables->Count; i++)
    text(r.Variables->At(i)->Name), add(int(r.Variables->At(i)->Type));
  return out;
}

// The section order each accepted version must end up with. Files before 38 store type 0 for all
// sections but the groups, so there a "4:ph" can only come from the section's position. The two
// group sections share type 1 and differ only in their text.
const std::vector<std::string> kUpgraded = {"4:ph", "3:rh", "1:gh", "0:d", "1:gf", "2:rf", "5:pf"};

// Before version 24 the group sections stood at the end: report header,
// page header, detail, page footer, report footer, group header, group
// footer.
std::vector<PageSpec> SectionsBefore24() {
  // ReportSections(23) gives rh, ph, gh, d, gf, pf, rf. Picking 0, 1, 3, 5, 6, 2, 4 turns that
  // into rh, ph, d, pf, rf, gh, gf.
  std::vector<PageSpec> p = test::ReportSections(23);
  return {p[0], p[1], p[3], p[5], p[6], p[2], p[4]};
}

TEST(ReportFileTest, Version10ReadsShortFieldsAndTypesByPosition) {
  ReportSpec spec;
  spec.version = 10;
  // Set by hand because MakeReportFile fills an empty list with the groups in the middle, whatever
  // the version.
  spec.form.pages = SectionsBefore24();
  // This is the page header, which comes first after the upgrade. Its colour must not show up in
  // the loaded report.
  spec.form.pages[1].color = 0x123456;
  TkrReport report;
  ASSERT_EQ(LoadBytes(report, test::MakeReportFile(spec)), 0);
  EXPECT_EQ(report.Description, nullptr);
  // Version 10 stores no paper fields (they start at 21), so these four values come from the
  // loading side and match the spec only because it uses the same numbers.
  EXPECT_EQ(report.PaperCode, 9);
  EXPECT_EQ(report.PaperWidth, 2100);
  EXPECT_EQ(report.PaperHeight, 2970);
  EXPECT_EQ(report.Orientation, 1);
  EXPECT_EQ(report.LeftMargin, 100);
  EXPECT_EQ(report.BottomMargin, 250);
  EXPECT_EQ(report.Columns, 2);
  EXPECT_EQ(report.ColumnGap, 30);
  EXPECT_EQ(report.RowGap, 40);
  EXPECT_EQ(report.PrintingOrder, 1);
  EXPECT_STREQ(report.SortName, "NAME");
  EXPECT_STREQ(report.Selection, "Ort = \"Husum\"");
  // The spec has two variables, but the file holds them only from version 21 on.
  EXPECT_EQ(report.Variables->Count, 0);
  EXPECT_TRUE(report.Background.Name.Length() == 0 && report.Background.Graphic.Type == 0);
  EXPECT_EQ(Sections(report), kUpgraded);
  // Old sections are white, and so is the background taken from them.
  EXPECT_EQ(report.Form->PageAt(0)->Color, 0xFFFFFFu);
  EXPECT_EQ(report.BackgroundColor, 0xFFFFFFu);
  EXPECT_EQ(report.Form->CouplingMode, 2);
}

TEST(ReportFileTest, UpgradesByVersion) {
  struct Case {
    int32_t version;
    uint32_t background;  // expected
  };
  // Version 40 takes the colour of the first section with a height (the
  // report header, after the page header of height 0); 41 reads its own.
  for (const Case& c : {Case{24, 0x0000AA}, Case{30, 0x0000AA}, Case{38, 0x0000AA},
                        Case{40, 0x0000AA}, Case{41, 0xEEDDCC}}) {
    SCOPED_TRACE(c.version);
    ReportSpec spec;
    spec.version = c.version;
    spec.form.pages = test::ReportSections(c.version);
    // The page header is the only section of height 0. Its different colour would show up as the
    // background if the height were not looked at.
    for (PageSpec& p : spec.form.pages) p.color = p.height > 0 ? 0x0000AA : 0x00BB00;
    TkrReport report;
    ASSERT_EQ(LoadBytes(report, test::MakeReportFile(spec)), 0);
    EXPECT_EQ(Sections(report), kUpgraded);
    EXPECT_EQ(report.BackgroundColor, c.background);
    EXPECT_EQ(report.PrintingOrder, 1);
    // The description is stored from version 29 on, so of these versions only 24 leaves the
    // pointer null.
    EXPECT_STREQ(report.Description, c.version > 28 ? "Kundenliste" : nullptr);
    EXPECT_EQ(report.Variables->Count, 2);
    if (c.version >= 39) EXPECT_EQ(report.PaperHeight, 2970);
  }
}

TEST(ReportFileTest, DamagedFiles) {
  ReportSpec spec;
  Bytes good = test::MakeReportFile(spec);
  struct Case {
    const char* what;
    Bytes bytes;
    int16_t result;
  };
  Bytes badMagic = good;
  badMagic[5] = 'S';
  Bytes v9 = good, v44 = good;
  // Byte 6 is the low byte of the version, right after the six magic letters. 9 and 44 lie just
  // outside the range, whose ends 10 and 43 load in other tests.
  v9[6] = 9, v44[6] = 44;
  ReportSpec four = spec;
  four.form.pages = test::ReportSections(43);
  // Leaves page header, report header, group header and detail, with no footer at all.
  four.form.pages.resize(4);
  ReportSpec two = spec;
  two.version = 23;
  two.form.pages = test::ReportSections(23);
  two.form.pages.resize(2);
  // A group section where the positional layout wants a detail section.
  ReportSpec contradicting = spec;
  contradicting.version = 30;
  contradicting.form.pages = test::ReportSections(30);
  contradicting.form.pages[3].type = 1;
  contradicting.form.pages[3].group = "x";
  // Sections out of a report's order.
  ReportSpec unordered = spec;
  unordered.form.pages = test::ReportSections(43);
  // Gives ph, d, gh, rh, gf, rf, pf: each section is valid by itself, only the report header
  // stands behind the detail.
  std::swap(unordered.form.pages[1], unordered.form.pages[3]);
  for (const Case& c :
       {Case{"empty", {}, -2}, Case{"short magic", {'W', 'Z'}, -2}, Case{"magic", badMagic, -3},
        Case{"version 9", v9, -4}, Case{"version 44", v44, -4},
        Case{"cut header", Bytes(good.begin(), good.begin() + 20), -2},
        Case{"cut body", Bytes(good.begin(), good.end() - 40), -2},
        Case{"four sections", test::MakeReportFile(four), -2},
        Case{"two sections at 23", test::MakeReportFile(two), -2},
        Case{"contradicting types", test::MakeReportFile(contradicting), -2},
        Case{"unordered", test::MakeReportFile(unordered), -2}}) {
    SCOPED_TRACE(c.what);
    TkrReport report;
    EXPECT_EQ(LoadBytes(report, c.bytes), c.result);
  }
}

TEST(ReportFileTest, StoreThenLoadGivesEveryFieldBack) {
  ReportSpec spec;
  // Differs from 1, the value files without this field end up with, so a lost order would be
  // noticed.
  spec.order = 2;
  spec.form.extras.texts[0] = "Ort <> \"\"";
  spec.form.extras.alternatePage = 2;
  test::BmpSpec bmp;
  bmp.pixels = Bytes(8, 1);
  bmp.colors = Bytes(1024, 7);
  // An embedded picture starts with 1, followed by a 32-bit number and the bitmap, where the
  // spec's linked one starts with 0 and carries a name.
  Bytes picture = {1};
  test::Put32(picture, 1);
  test::Append(picture, test::MakeBmp(bmp));
  spec.picture = picture;
  TkrReport report;
  ASSERT_EQ(LoadBytes(report, test::MakeReportFile(spec)), 0);
  ASSERT_EQ(report.Background.Graphic.Type, 1);
  // 15654348 is the spec's colour 0xEEDDCC. The "1;;" after it is the embedded flag and the empty
  // picture name.
  EXPECT_EQ(Fields(report),
            "Kundenliste;9;2100;2970;1;100;150;200;250;30;40;NAME;Ort = \"Husum\";2;2;15654348;1;;"
            "Summe;82;Text;83;");
  EXPECT_EQ(report.Form->CouplingMode, 1);

  MemStream out;
  ASSERT_EQ(report.Store(out), 0);
  Bytes stored = out.Contents();
  EXPECT_EQ(stored[6], 43);
  TkrReport again;
  ASSERT_EQ(LoadBytes(again, stored), 0);
  EXPECT_EQ(Sections(again), kUpgraded);
  EXPECT_EQ(Fields(again), Fields(report));
  EXPECT_EQ(again.Background.Graphic.Type, 1);
  // Stops the test here if the picture was lost, as the next line goes through the pointer.
  ASSERT_TRUE(again.Background.Graphic.Dib);
  EXPECT_EQ(again.Background.Graphic.Dib->Width(), 2);
  EXPECT_STREQ(again.Form->ValidityCondition, "Ort <> \"\"");
  EXPECT_EQ(again.Form->AlternatePage, 2);
  MemStream twice;
  ASSERT_EQ(again.Store(twice), 0);
  // Comparing the bytes also covers what Fields and Sections leave out, such as section sizes and
  // colours.
  EXPECT_EQ(twice.Contents(), stored);
}

TEST(ReportFileTest, NewReportHasFiveSections) {
  TkrReport report;
  report.New(false);
  EXPECT_EQ(report.Form->Count, 5);
  std::vector<std::pair<int16_t, int32_t>> got;
  for (int32_t i = 0; i < 5; i++)
    got.push_back({report.Form->PageAt(i)->PageType, report.Form->PageAt(i)->Height});
  EXPECT_EQ(got, (std::vector<std::pair<int16_t, int32_t>>{{ptPageHeader, 0},
                                                           {ptReportHeader, 200},
                                                           {ptStandard, 400},
                                                           {ptReportFooter, 200},
                                                           {ptPageFooter, 0}}));
  EXPECT_EQ(report.Form->PageAt(2)->Width, 1700);
  EXPECT_EQ(report.Form->CouplingMode, 3);
  TReportLayout layout = report.GetLayout();
  EXPECT_EQ(layout.Details, 1);
  // Indexes into the form: without groups the detail follows page header 0 and report header 1,
  // and the page footer comes last.
  EXPECT_EQ(layout.FirstDetail(), 2);
  EXPECT_EQ(layout.PageFooter(), 4);
}

}  // namespace
}  // namespace cvn
