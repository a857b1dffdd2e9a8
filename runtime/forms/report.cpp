// The report model and the report file.
#include "runtime/forms/report.h"

#include <cstring>

#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/zemrepsrc.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/maskfile.h"
#include "runtime/forms/textrec.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/krstring.h"

namespace {
// The longest path in characters; the buffers below are one larger, for the terminator.
constexpr int kMaxPath = 259;
}

namespace cvn {

namespace {

// The fallback seeds the value handed to the read. The stream's status is not looked at here: Load
// runs through a block of reads and tests it afterwards.
int16_t ReadShort(TkrStream& stream, int16_t fallback) {
  int32_t value = fallback;
  stream.ReadInt16(value);
  return int16_t(value);
}

// An int32 from version 39 on, an int16 before.
int32_t ReadMeasure(TkrStream& stream, int32_t version, int32_t fallback) {
  int32_t value = fallback;
  if (version >= 39)
    ReadInt32Field(stream, value);
  else
    stream.ReadInt16(value);
  return value;
}

// ForEachElement takes a plain function and one untyped argument, so the action travels as that
// argument and is cast back inside. Elements that are no TMaskField are passed over.
void ForEachField(TMask& form, void (*action)(TMaskField&)) {
  form.ForEachElement(
      [](TMaskElement* element, void* argument) {
        if (auto* field = dynamic_cast<TMaskField*>(element))
          reinterpret_cast<void (*)(TMaskField&)>(argument)(*field);
      },
      reinterpret_cast<void*>(action));
}

// The page is taken out first, so "to" is the index it has in the end: moving 5 to 2 pushes the
// former 2, 3 and 4 up by one.
void MovePage(TMask& form, int32_t from, int32_t to) {
  void* page = form.ItemAt(from);
  form.RemoveAt(from);
  form.InsertAt(to, page);
}

}  // namespace

// The type that every section must have for the layout of a report: the
// sequence 6* 4 3* 1^g 0* 1^g 2* 5 7*.
bool InReportOrder(TMask& form) {
  const int32_t n = form.Count;
  int32_t counts[8] = {};
  for (int32_t i = 0; i < n; i++) counts[form.PageAt(i)->PageType]++;
  if (counts[ptPageHeader] != 1 || counts[ptPageFooter] != 1 || counts[ptGroup] % 2 != 0)
    return false;
  const int16_t order[] = {ptUnderlay, ptPageHeader,   ptReportHeader, ptGroup,  ptStandard,
                           ptGroup,    ptReportFooter, ptPageFooter,   ptOverlay};
  // The run lengths come from the counts and add up to n, so the walk below ends with the last
  // section. Half of the group sections must stand before the details and half after them.
  int32_t wanted[9] = {counts[ptUnderlay],     1,
                       counts[ptReportHeader], counts[ptGroup] / 2,
                       counts[ptStandard],     counts[ptGroup] / 2,
                       counts[ptReportFooter], 1,
                       counts[ptOverlay]};
  int32_t i = 0;
  for (int k = 0; k < 9; k++)
    for (int32_t m = 0; m < wanted[k]; m++, i++)
      if (form.PageAt(i)->PageType != order[k]) return false;
  return true;
}

// Keeps its own copy of the name, which is why Load can free the string it has just read.
TReportVariable::TReportVariable(const char* name, char type)
    : Name(NewStringCopy(name)), Type(type) {}

TReportVariable::~TReportVariable() {
  DeleteStringArray(Name);
}

TReportDataPos::TReportDataPos(int32_t groups) : GroupValues(size_t(groups > 0 ? groups : 0)) {}

// A run that stops in the middle of an element leaves its continuation here; PrintSection deletes
// it only when the section is finished.
TReportDataPos::~TReportDataPos() {
  delete Continuation;
}

TkrReport::TkrReport(bool) {}

// The form, the variable list and the three strings belong to the report. Source and Compiler are
// borrowed for a run and are not freed.
TkrReport::~TkrReport() {
  delete Variables;
  delete Form;
  DeleteStringArray(Description);
  DeleteStringArray(SortName);
  DeleteStringArray(Selection);
}

TReportLayout TkrReport::GetLayout() const {
  TReportLayout layout;
  if (!Form) return layout;
  int32_t counts[8] = {};
  layout.Sections = Form->Count;
  for (int32_t i = 0; i < layout.Sections; i++) {
    int16_t type = Form->PageAt(i)->PageType;
    if (type >= 0 && type < 8) counts[type]++;
  }
  layout.Underlays = counts[ptUnderlay];
  layout.ReportHeaders = counts[ptReportHeader];
  layout.Groups = counts[ptGroup] / 2;
  layout.ReportFooters = counts[ptReportFooter];
  layout.Overlays = counts[ptOverlay];
  // What remains after the other kinds and the one page header and one page footer (the 2) is
  // detail. A new report has 5 - 0 - 1 - 1 - 0 - 0 - 2 = 1. This holds only for a form that passes
  // InReportOrder.
  layout.Details = layout.Sections - 2 * layout.Groups - layout.ReportHeaders -
                   layout.ReportFooters - layout.Underlays - layout.Overlays - 2;
  return layout;
}

void TkrReport::UpdateCoupling() {
  if (!Form) return;
  // One column gives 3 whatever the order; with more columns, order 1 gives 2 and order 2 gives 1.
  Form->CouplingMode = Columns == 1 ? 3 : PrintingOrder == 1 ? 2 : 1;
}

void TkrReport::New(bool forLoading) {
  delete Form;
  if (forLoading) {
    Form = new TZemMask(nullptr);
  } else {
    Form = new TZemMask(0, nullptr);
    // Type and height of each section, in the order that InReportOrder demands.
    const int16_t sections[5][2] = {{ptPageHeader, 0},
                                    {ptReportHeader, 200},
                                    {ptStandard, 400},
                                    {ptReportFooter, 200},
                                    {ptPageFooter, 0}};
    for (const auto& s : sections) {
      TMaskPage* page = Form->CreatePage(s[0], false);
      page->SetPageSize(1700, s[1]);
      page->Mask = Form;
      Form->Insert(page);
    }
  }
  UpdateCoupling();
}

int16_t TkrReport::Load(TkrStream& stream) {
  char magic[6] = {};
  stream.Read(magic, 6);
  if (stream.Status != 0) return kReportReadError;
  // The magic has no terminator, so it is compared by length and not as a string.
  if (std::memcmp(magic, kReportFileMagic, 6) != 0) return kReportBadMagic;
  uint8_t versionBytes[2] = {};
  stream.Read(versionBytes, 2);
  if (stream.Status != 0) return kReportReadError;
  // Low byte first: the bytes 43, 0 give 43.
  const int32_t version = versionBytes[0] | (versionBytes[1] << 8);
  if (version < kOldestReportFileVersion || version > kReportFileVersion) return kReportBadVersion;

  DeleteStringArray(Description);
  Description = version > 28 ? stream.ReadString() : nullptr;
  if (version >= 21) {
    PaperCode = ReadShort(stream, 9);
    PaperWidth = ReadMeasure(stream, version, 2100);
    PaperHeight = ReadMeasure(stream, version, 2970);
    Orientation = ReadShort(stream, 1);
  } else {
    PaperCode = 9, PaperWidth = 2100, PaperHeight = 2970, Orientation = 1;
  }
  LeftMargin = ReadMeasure(stream, version, 0);
  TopMargin = ReadMeasure(stream, version, 0);
  RightMargin = ReadMeasure(stream, version, 0);
  BottomMargin = ReadMeasure(stream, version, 0);
  Columns = ReadShort(stream, 1);
  ColumnGap = ReadMeasure(stream, version, 0);
  RowGap = ReadMeasure(stream, version, 0);
  PrintingOrder = version >= 40 ? ReadShort(stream, 1) : 1;
  DeleteStringArray(SortName);
  SortName = stream.ReadString();
  DeleteStringArray(Selection);
  Selection = stream.ReadString();
  // Reset before the version tests, so that a report loaded a second time does not keep the
  // picture or colour of the file before.
  Background = PictureRecord();
  if (version > 29) ReadPictureRecord(stream, Background);
  BackgroundColor = 0xFFFFFF;
  if (version > 40) {
    int32_t color = 0xFFFFFF;
    ReadInt32Field(stream, color);
    BackgroundColor = Colorref(color);
  }
  delete Variables;
  Variables = new TReportVariables;
  if (version > 20) {
    int32_t count = 0;
    stream.ReadInt16(count);
    for (int32_t i = 0; i < count && stream.Status == 0; i++) {
      char* name = stream.ReadString();
      uint8_t type = 0;
      stream.Read(&type, 1);
      // An entry cut off by a read error is not added. The name is freed either way.
      if (stream.Status == 0) Variables->Insert(new TReportVariable(name, char(type)));
      DeleteStringArray(name);
    }
  }
  // Settings no report can print with are those of a new report.
  if (Columns < 1) Columns = 1;
  if (PrintingOrder != 1 && PrintingOrder != 2) PrintingOrder = 1;

  // The old form goes even when the settings failed to read: after that error the report has an
  // empty form, not the previous one.
  New(true);
  if (stream.Status != 0) return kReportReadError;
  int16_t result = Form->Read(stream, int16_t(version));
  // New has set the coupling already; it is set again so that it follows the columns and order,
  // whatever reading the body left there.
  UpdateCoupling();
  if (result != 0) return result;
  if (stream.Status != 0) return kReportReadError;
  // Four sections cannot hold a report; the upgrades below need five.
  if (Form->Count <= 4) return kReportReadError;
  return UpgradeSections(version);
}

// Brings older files to the current layout. The steps run from the oldest version to the newest
// and build on each other: naming sections by position needs the sequence made by the first move,
// and moving the page header needs the types named before it.
int16_t TkrReport::UpgradeSections(int32_t version) {
  TZemMask& form = *Form;
  const int32_t n = form.Count;
  if (version < 21)
    for (int32_t i = 0; i < n; i++) form.PageAt(i)->Color = 0xFFFFFF;
  if (version < 24) {
    // Pages from index 5 on go in front of pages 2 to 4, then the former page 2 goes to the
    // middle. With n = 7, the sequence 0 1 2 3 4 5 6 becomes 0 1 5 6 2 3 4 and then 0 1 5 2 6 3 4.
    // With n = 5 nothing changes.
    for (int32_t i = 5; i < n; i++) MovePage(form, i, i - 3);
    MovePage(form, n - 3, (n - 1) / 2);
    form.ForEachElement(
        [](TMaskElement* element, void*) {
          if (element->TypeTag == etPictureField) element->SetStyle(6);
        },
        nullptr);
  }
  if (version <= 30) ForEachField(form, [](TMaskField& field) { field.PlainOutput = 1; });
  if (version < 38) {
    int32_t groupSections = 0;
    for (int32_t i = 0; i < n; i++)
      if (form.PageAt(i)->PageType == ptGroup) groupSections++;
    const int32_t g = groupSections / 2;
    for (int32_t i = 0; i < n; i++) {
      TMaskPage* page = form.PageAt(i);
      // Groups must fill the places next to the two outer sections at each end. With n = 7 and g =
      // 1 these are 2 and 4, with the detail at 3. An odd number of group sections leaves one out
      // of place and is refused.
      bool group = (i >= 2 && i <= g + 1) || (i >= n - g - 2 && i <= n - 3);
      if (group != (page->PageType == ptGroup)) return kReportReadError;
      if (!group && i >= 2 && i <= n - 3 && page->PageType != ptStandard) return kReportReadError;
      if (i == 0) page->PageType = ptReportHeader;
      if (i == 1) page->PageType = ptPageHeader;
      if (i == n - 2) page->PageType = ptPageFooter;
      if (i == n - 1) page->PageType = ptReportFooter;
    }
  }
  if (version < 40) {
    for (int32_t i = 0; i < n; i++)
      if (form.PageAt(i)->PageType == ptPageHeader) {
        // The step above puts the report header first; the page header has to precede it, and the
        // page footer below has to follow the report footer. Each loop ends after its move,
        // because the indexes have shifted.
        MovePage(form, i, 0);
        break;
      }
    for (int32_t i = n - 1; i >= 0; i--)
      if (form.PageAt(i)->PageType == ptPageFooter) {
        MovePage(form, i, n - 1);
        break;
      }
  }
  if (version < 41)
    for (int32_t i = 0; i < n; i++)
      if (form.PageAt(i)->Height > 0) {
        // The first section with a height, in the final order, gives the background. If none has
        // one, the white set by Load stays.
        BackgroundColor = form.PageAt(i)->Color;
        break;
      }
  return InReportOrder(form) ? 0 : kReportReadError;
}

// Writes the fields in the order in which Load reads them for the current version. A change here
// needs a new version number and a matching branch in Load.
int16_t TkrReport::Store(TkrStream& stream) {
  stream.Write(kReportFileMagic, 6);
  const uint8_t version[2] = {uint8_t(kReportFileVersion), 0};
  stream.Write(version, 2);
  stream.WriteString(Description);
  stream.WriteInt16(PaperCode);
  WriteInt32Field(stream, PaperWidth);
  WriteInt32Field(stream, PaperHeight);
  stream.WriteInt16(Orientation);
  for (int32_t value : {LeftMargin, TopMargin, RightMargin, BottomMargin})
    WriteInt32Field(stream, value);
  stream.WriteInt16(Columns);
  WriteInt32Field(stream, ColumnGap);
  WriteInt32Field(stream, RowGap);
  stream.WriteInt16(PrintingOrder);
  stream.WriteString(SortName);
  stream.WriteString(Selection);
  const GraphicData& g = Background.Graphic;
  WritePictureRecord(stream, Background.Embedded, Background.Name.c_str(), g.Dib.get(),
                     g.Meta.get(), g.Sound.get());
  WriteInt32Field(stream, int32_t(BackgroundColor));
  // A missing list is written as 0 entries and comes back as an empty list.
  const int32_t count = Variables ? Variables->Count : 0;
  stream.WriteInt16(count);
  for (int32_t i = 0; i < count; i++) {
    stream.WriteString(Variables->At(i)->Name);
    const uint8_t type = uint8_t(Variables->At(i)->Type);
    stream.Write(&type, 1);
  }
  // Tested before the body, so that the caller can tell a header failure from a body failure.
  if (stream.Status != 0) return kReportHeaderWriteError;
  if (Form) Form->WriteBody(stream);
  stream.Flush();
  return stream.Status != 0 ? kReportBodyWriteError : 0;
}

void TkrReport::MakePathsAbsolute(const char* directory) {
  if (!Background.Embedded && Background.Name.Length() > 0) {
    char path[kMaxPath + 1] = {};
    // On -1 the name stays as it was. An embedded picture has no file to point to.
    if (MakeAbsolutePath(path, Background.Name.c_str(), directory, kMaxPath) != -1)
      Background.Name.Assign(path);
  }
  if (Form) Form->MakePathsAbsolute(directory);
}

void TkrReport::MakePathsRelative(const char* directory) {
  // Without a directory the background name stays, but the form is still called.
  if (!Background.Embedded && Background.Name.Length() > 0 && directory) {
    char path[kMaxPath + 1] = {};
    MakeRelativePath(path, Background.Name.c_str(), directory, kMaxPath);
    Background.Name.Assign(path);
  }
  if (Form) Form->MakePathsRelative(directory);
}

TDataSource* TkrReport::SetDataSource(TDataSource* source) {
  if (!Form) return nullptr;
  TDataSource* previous = Form->DataSource;
  Form->SetDataSource(source);
  return previous;
}

bool TkrReport::CheckSelection(TDataSource* source, TZemCompiler* compiler) {
  if (IsNullOrEmptyString(Selection)) return true;
  if (!source || !compiler) return false;
  // Moves the source to its first record; the record it stood on before is not restored.
  source->MoveTo(-1);
  return compiler->CheckSelection(source, Selection);
}

}  // namespace cvn
