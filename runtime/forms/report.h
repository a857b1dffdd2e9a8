// The report: a bound form whose pages are typed sections, with page
// settings, an access order to print in, a selection condition, a background
// and report variables. TkrReport reads and writes the report file, lays out
// a new report and prints itself page by page through a spooler
// (reportprt.cpp).
//
// Report file (little-endian; strings are a u16 length and the bytes, 0 for
// none; v = the file's version, 10 to 43):
//   6     magic "WZEMRP"
//   2     version
//         v > 28: string description
//   2     v >= 21: paper code (before: 9, 2100 x 2970, portrait)
//   8/4   paper width, height: v >= 39 int32 each, 21..38 int16 each
//   2     v >= 21: orientation
//   16/8  margins left, top, right, bottom: v >= 39 int32 each, else int16
//   2     columns
//   8/4   column gap, row gap: v >= 39 int32 each, else int16
//   2     v >= 40: printing order (before: 1)
//         string sort name (an index name), string selection
//         v > 29: background picture (imaging/krpicstore.h)
//   4     v > 40: background colour
//   2     v > 20: variable count n, then n times string name, 1 byte type
//         the section form: a bound form's body with its extras
//         (forms/maskfile.h, forms/zemmask.h), read with the file's version
// The writer writes version 43.
//
// Sections stand in the form in this order: underlays, the page header,
// report headers, group headers (outermost first), detail sections, group
// footers (innermost first), report footers, the page footer, overlays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/forms/zemmask.h"
#include "runtime/imaging/krpicstore.h"
#include "runtime/krlib/krobject.h"

namespace cvn {

class TSgmlContext;
class TSpooler;
class TZemCompiler;

// Results of Load and Store.
constexpr int16_t kReportReadError = -2;  // also a body of 4 sections or fewer
constexpr int16_t kReportBadMagic = -3;
constexpr int16_t kReportBadVersion = -4;
constexpr int16_t kReportHeaderWriteError = -2;
constexpr int16_t kReportBodyWriteError = -3;

inline constexpr char kReportFileMagic[6] = {'W', 'Z', 'E', 'M', 'R', 'P'};
constexpr int32_t kReportFileVersion = 43;
constexpr int32_t kOldestReportFileVersion = 10;

// A variable that the report declares to the engine before printing.
class TReportVariable : public TkrObject {
 public:
  TReportVariable(const char* name, char type);
  ~TReportVariable() override;
  TReportVariable(const TReportVariable&) = delete;
  TReportVariable& operator=(const TReportVariable&) = delete;

  char* Name = nullptr;
  char Type = 'R';  // the engine's type letter: 'R' number, 'S' string
};

class TReportVariables : public TkrCollection {
 public:
  TReportVariables() : TkrCollection(10, 10) {}
  ~TReportVariables() override { FreeAllItems(); }
  void DeleteItem(void* item) override { delete static_cast<TReportVariable*>(item); }
  TReportVariable* At(int32_t i) { return static_cast<TReportVariable*>(ItemAt(i)); }
};

// Where a print run stands; made by Print and handed to every PrintPage.
class TReportDataPos : public TDataPos {
 public:
  explicit TReportDataPos(int32_t groups);
  ~TReportDataPos() override;

  enum : int32_t { kStart = 0, kRecords = 1, kFooters = 2, kDone = 3 };
  int32_t State = kStart;
  bool RecordsStarted = false;  // the first record was asked for
  // The footers of a group see its last record: the source shows the record
  // before the current one until they are printed.
  bool ShowingPrevious = false;
  int32_t LastSection = -1;
  int32_t CurrentSection = 0;
  int32_t GroupLevel = 0;  // 1-based
  int32_t LowestChangedLevel = INT32_MAX;
  // The last value of each group; empty before the first record (a null
  // value differs from any non-empty one only).
  std::vector<std::string> GroupValues;
  int32_t NextElement = 0;
  // A record read's answer that stops the run (kDsLockError: its read lock
  // gave way); 0 while the records read.
  int16_t ReadError = 0;
  TDataPos* Continuation = nullptr;  // the element's own; owned here
  TPoint Pos;                        // the print position on the page
};

// Section counts of a report's form.
struct TReportLayout {
  int32_t Sections = 0;
  int32_t Underlays = 0;
  int32_t ReportHeaders = 0;
  int32_t Groups = 0;  // group pairs
  int32_t Details = 0;
  int32_t ReportFooters = 0;
  int32_t Overlays = 0;

  int32_t PageHeader() const { return Underlays; }
  int32_t FirstReportHeader() const { return Underlays + 1; }
  int32_t GroupHeader(int32_t j) const { return Underlays + 1 + ReportHeaders + j; }
  int32_t FirstDetail() const { return Underlays + 1 + ReportHeaders + Groups; }
  int32_t GroupFooter(int32_t j) const { return Sections - Overlays - ReportFooters - 2 - j; }
  int32_t FirstReportFooter() const { return Sections - Overlays - ReportFooters - 1; }
  int32_t PageFooter() const { return Sections - Overlays - 1; }
  int32_t FirstOverlay() const { return Sections - Overlays; }
};

// True when the form's sections stand in the order of a report, with one
// page header and one page footer and as many group headers as footers.
bool InReportOrder(TMask& form);

class TkrReport : public TkrObject {
 public:
  // The defaults: A4 portrait, no margins, one column, printing order 1,
  // white background; no section form and no variable list (Load and New
  // make them).
  explicit TkrReport(bool flag = false);
  ~TkrReport() override;
  TkrReport(const TkrReport&) = delete;
  TkrReport& operator=(const TkrReport&) = delete;

  // 0; -2 a read error or a body of 4 sections or fewer (also sections that
  // do not stand in the order of a report); -3 not the magic; -4 a version
  // outside 10..43; another negative value the form body's. On -3 and -4
  // nothing was read.
  virtual int16_t Load(TkrStream& stream);
  // 0; -2 the stream failed after the version; -3 at the end.
  virtual int16_t Store(TkrStream& stream);
  // Prints every page through the spooler: 0 done or stopped by the user;
  // -1 a page could not be started, or out of disk or memory; -3 a page
  // took nothing (also sections that do not stand in a report's order);
  // kDsLockError when the continuous read or a record read gave way (the
  // engine's error is pending); else the spooler's negative answer. On
  // every failure after the document began, the spooler drops what was
  // written, as for a run the user stopped.
  virtual int16_t Print(TDataSource* source, TZemCompiler* compiler, TSpooler* spooler);
  // One page; true when anything was output.
  virtual bool PrintPage(TSgmlContext& context, TReportDataPos& position);
  virtual void MakePathsAbsolute(const char* directory);
  virtual void MakePathsRelative(const char* directory);
  // A new section form: empty for Load to fill, else the five sections of
  // a new report (page header, report header, detail, report footer, page
  // footer).
  virtual void New(bool forLoading);

  // Hands the source to the section form; answers the one it held (null
  // without a form).
  TDataSource* SetDataSource(TDataSource* source);
  // True without a selection, or when it compiles and evaluates on the
  // source's first record.
  bool CheckSelection(TDataSource* source, TZemCompiler* compiler);
  // The section counts; all 0 without a form.
  TReportLayout GetLayout() const;
  // The stored page coupling of the section form for the columns and order.
  void UpdateCoupling();

  TZemMask* Form = nullptr;
  char* Description = nullptr;
  int16_t PaperCode = 9;
  int32_t PaperWidth = 2100;
  int32_t PaperHeight = 2970;
  int16_t Orientation = 1;
  int32_t LeftMargin = 0;
  int32_t TopMargin = 0;
  int32_t RightMargin = 0;
  int32_t BottomMargin = 0;
  int32_t ColumnGap = 0;
  int32_t RowGap = 0;
  char* SortName = nullptr;
  char* Selection = nullptr;
  int16_t Columns = 1;
  int16_t PrintingOrder = 1;
  Colorref BackgroundColor = 0xFFFFFF;
  PictureRecord Background;
  TReportVariables* Variables = nullptr;

  // Run state of Print.
  uint64_t RelationMask = 0;
  TDataSource* Source = nullptr;
  TZemCompiler* Compiler = nullptr;
  TRect Content;

 private:
  int16_t UpgradeSections(int32_t version);
  void SortElements(TMaskPage* section);
  void DeclareVariables();
  int32_t ColumnWidth() const;
  int32_t PrintSection(TSgmlContext& context, int32_t index, TReportDataPos& position);
  void PrintSectionAt(TSgmlContext& context, int32_t index, TReportDataPos& position, int32_t right,
                      int32_t bottom);
  int32_t PrintGroupHeaders(TSgmlContext& context, TReportDataPos& position);
  // How far the section grows on the page for the lines of its values.
  int32_t SectionGrowth(TSgmlContext& context, TMaskPage* section);
  // The height a section takes when printed now, with the lines of its
  // values (0 when it prints nothing).
  int32_t SectionHeightShown(TSgmlContext& context, int32_t index);
  // False when the group headers still to print and the first record's
  // detail do not fit in the rest of the page (they go to the next page);
  // moves the position to the next column when that takes them.
  bool KeepHeadersWithRecord(TSgmlContext& context, TReportDataPos& position);
  int32_t PrintGroupFooters(TSgmlContext& context, TReportDataPos& position);
  void BracketSection(TSgmlContext& context, TMaskPage* section, TReportDataPos& position);
  void EvaluateGroups(TReportDataPos& position, bool compare);
};

}  // namespace cvn
