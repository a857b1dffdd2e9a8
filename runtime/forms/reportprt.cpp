// Printing a report: the records of the report data source walk through the
// sections page by page, each page drawn through the context that the
// spooler makes for it.
#include <algorithm>
#include <climits>

#include "include/zemcore.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/datasource/zemrepsrc.h"
#include "runtime/forms/report.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krprintsvc.h"

namespace cvn {

namespace {

// Kept on every way out of a print run: the access order of before, the
// engine's variable section and the source's report bracket.
class TRunGuard {
 public:
  TRunGuard(TkrReport& report, TDataSource* source) : report_(report), source_(source) {}
  // Undoes the steps of Print in reverse order. Print sets each flag only after its step has
  // succeeded, so an early return ends just what was begun.
  ~TRunGuard() {
    if (variables_) ZemEndVarSection();
    if (reporting_) source_->EndReport();
    if (reading_) source_->EndContinousRead();
    if (saved_[0] != '\0') source_->SetAccess(saved_);
    report_.Source = nullptr;
    report_.Compiler = nullptr;
  }
  TRunGuard(const TRunGuard&) = delete;
  TRunGuard& operator=(const TRunGuard&) = delete;

  TkrReport& report_;
  TDataSource* source_;
  // 44 characters, the length Print asks for, and the terminator.
  char saved_[45] = {};
  bool reading_ = false;
  bool reporting_ = false;
  bool variables_ = false;
};

}  // namespace

int32_t TkrReport::ColumnWidth() const {
  int32_t columns = Columns > 0 ? Columns : 1;
  // There is one gap fewer than columns, so one gap is added before dividing and taken off each
  // column. Width 2100, margins of 100 each, gap 50 and two columns give (2100 - 200 + 50) / 2 -
  // 50 = 925, and 925 + 50 + 925 fills the 1900 between the margins.
  return int16_t((PaperWidth - LeftMargin - RightMargin + ColumnGap) / columns - ColumnGap);
}

// Puts the elements in reading order by bands: tops 80 and 83 both give 80 / 42 = 83 / 42 = 1 and
// count as one row, sorted by left; top 84 starts the next. The new order is written back into the
// section. It must stand before the first page, because NextElement resumes a section by element
// index.
void TkrReport::SortElements(TMaskPage* section) {
  auto key = [](TMaskElement* e) { return std::pair(e->Rect.top / 42, e->Rect.left / 25); };
  // Stable: equal keys keep their order.
  std::vector<TMaskElement*> elements;
  for (int32_t i = 0; i < section->Count; i++) elements.push_back(section->ElementAt(i));
  std::stable_sort(elements.begin(), elements.end(),
                   [&](TMaskElement* a, TMaskElement* b) { return key(a) < key(b); });
  for (int32_t i = 0; i < section->Count; i++) section->Items[i] = elements[size_t(i)];
}

void TkrReport::DeclareVariables() {
  // Opened even without variables, since the guard closes it after every call of this method.
  ZemStartVarSection();
  if (!Variables) return;
  for (int32_t i = 0; i < Variables->Count; i++)
    ZemDefineNewVar(Variables->At(i)->Name ? Variables->At(i)->Name : "", Variables->At(i)->Type);
}

// Prepares the source, then lets PrintPage fill one page after another until the position reports
// kDone. The position outlives the pages and carries the place where the next one goes on. Returns
// before StartDoc leave the spooler without a document; the guard restores the source on each way
// out.
int16_t TkrReport::Print(TDataSource* source, TZemCompiler* compiler, TSpooler* spooler) {
  if (!Form || !source || !spooler) return -1;
  if (!InReportOrder(*Form)) return -3;
  TReportLayout layout = GetLayout();
  Source = source;
  Compiler = compiler;
  TRunGuard guard(*this, source);
  if (!IsNullOrEmptyString(SortName)) {
    source->GetAccess(guard.saved_, 44);
    source->SetAccess(SortName);
  }
  for (int32_t i = 0; i < Form->Count; i++) SortElements(Form->PageAt(i));
  source->SetPrimaryTable();
  // A read whose lock gave way prints nothing: no document is begun.
  if (int16_t r = source->StartContinousRead(); r < 0) return r;
  guard.reading_ = true;

  RelationMask = 0;
  // Collects the relations that the elements use, and below those of the selection, so that the
  // source knows them before StartReport does its first read. A selection that cannot be analysed
  // adds none.
  Form->ForEachElement(
      [](TMaskElement* element, void* mask) {
        *static_cast<uint64_t*>(mask) |= element->GetRelationMask();
      },
      &RelationMask);
  if (!IsNullOrEmptyString(Selection)) {
    int64_t relations = 0;
    if (ZemAnalizeExpression(0, Selection, nullptr, &relations) == 0)
      RelationMask |= uint64_t(relations);
  }
  // The low half goes first: relation bit 35 becomes bit 3 of the second argument.
  source->SetReportRange(uint32_t(RelationMask), uint32_t(RelationMask >> 32));
  source->SetSelection(Selection);
  // So does a report bracket whose first read with the report's relations
  // gave way.
  if (int r = source->StartReport(); r < 0) return int16_t(r);
  guard.reporting_ = true;
  DeclareVariables();
  guard.variables_ = true;
  if (compiler) compiler->SetPageNo(1);
  Form->PreparePages();

  TReportDataPos position(layout.Groups);
  // The page header is not part of this walk; PrintPage prints it on its own.
  position.CurrentSection = layout.FirstReportHeader();
  spooler->SetMapping(0);
  const bool started = spooler->StartDoc() >= 0;
  int16_t result = started ? 0 : -1;
  while (result >= 0 && position.State != TReportDataPos::kDone) {
    if (!spooler->StartPage()) {
      result = -1;
      break;
    }
    TSgmlContext* context = spooler->GetContext();
    if (!context) {
      spooler->EndPage(-1);
      result = -1;
      break;
    }
    // These settings belong to the page's context, so they are made again for each page.
    for (int32_t i = 0; i < Form->GetFormatCount(); i++)
      context->AddFormat(new TkrFormat(*Form->GetFormat(i)));
    if (!Background.Embedded && Background.Name.Length() > 0)
      context->SetBackgroundPicture(Background.Name.c_str());
    context->SetBackgroundColor(BackgroundColor);
    context->BeginPage();
    // A page that took nothing would leave the position where it was, and the loop would never
    // end.
    if (!PrintPage(*context, position)) result = -3;
    // Comes after the test above because a failed read is the real cause when the page also stayed
    // empty.
    if (position.ReadError < 0) result = position.ReadError;
    ZemStopSend();
    context->EndPage();
    if (result == -3 || result == kDsLockError) {
      spooler->EndPage(-1);
      // Both branches must continue the sending that was stopped before EndPage.
      ZemContSend();
    } else {
      // The argument is 1 for the last page. The answer -3 is kept as -4 during the run, because
      // -3 here already means a page that took nothing; -4 becomes 0 at the end, the result for a
      // run the user stopped.
      int16_t r = spooler->EndPage(position.State == TReportDataPos::kDone ? 1 : 0);
      if (r >= 0)
        result = 0;
      else if (r == -4 || r == -5)
        result = -1;
      else if (r == -3)
        result = -4;
      else
        result = r;
      ZemContSend();
      if (compiler) compiler->IncPageNo();
    }
  }
  // A run that failed part way (a page that took nothing, a page that could
  // not be started or written, a record read whose lock gave way) ends as a
  // stopped one: what it wrote is dropped, no partial report stays behind.
  // A document that never started wrote nothing to drop.
  if (started && result < 0 && result != -4) spooler->Failed = true;
  int16_t end = spooler->EndDoc();
  // A document that the spooler could not finish (a full disk) is no success.
  if (result >= 0 && end < 0) result = end == -3 ? 0 : -1;
  return result == -4 ? 0 : result;
}

// Stores the value of each group for the current record. With compare it also finds the outermost
// level that differs: with two groups, a change in the inner one alone gives 2, a change in the
// outer one gives 1, and no change leaves INT32_MAX.
void TkrReport::EvaluateGroups(TReportDataPos& position, bool compare) {
  TReportLayout layout = GetLayout();
  if (compare) position.LowestChangedLevel = INT32_MAX;
  for (int32_t j = 0; j < layout.Groups; j++) {
    auto* header = dynamic_cast<TGroupPage*>(Form->PageAt(layout.GroupHeader(j)));
    char value[256] = {};
    if (header) header->EvalGroupValue(value, 255);
    if (compare && position.GroupValues[size_t(j)] != value)
      position.LowestChangedLevel = std::min(position.LowestChangedLevel, j + 1);
    position.GroupValues[size_t(j)] = value;
  }
}

// Opens a table for a row section and closes the one before. Repeated output of one section,
// record after record, stays in the same table because of the early return. LastSection must
// therefore still name the previous section here; callers set it after the output.
void TkrReport::BracketSection(TSgmlContext& context, TMaskPage* section,
                               TReportDataPos& position) {
  int32_t index = Form->IndexOf(section);
  if (index == position.LastSection) return;
  if (position.LastSection >= 0 && Form->PageAt(position.LastSection)->Layout == plRow)
    context.EndTable();
  if (section->Layout == plRow) context.BeginTable(section->Color, 0, 0);
}

// Prints a section that has a fixed place: underlay, page header, page footer or overlay. It has
// one try, with no move to another column or page, so a continuation is dropped. Bottom goes in as
// the limit and comes back as the end of the output, which becomes the new y.
void TkrReport::PrintSectionAt(TSgmlContext& context, int32_t index, TReportDataPos& position,
                               int32_t right, int32_t bottom) {
  TMaskPage* section = Form->PageAt(index);
  TPrintParams params(0, 0, 0, 0, false);
  params.X = position.Pos.x, params.Y = position.Pos.y;
  params.Right = right, params.Bottom = bottom;
  BracketSection(context, section, position);
  bool row = section->Layout == plRow;
  if (!row) context.BeginLayout(position.Pos);
  int32_t element = 0;
  section->Output(context, element, params);
  if (params.ReadError < 0) position.ReadError = params.ReadError;
  params.ClearContinuation();
  if (!row) context.EndLayout();
  position.LastSection = index;
  position.Pos.y = params.Bottom;
}

// Prints a section from where it stopped and looks for a place for it on the page. Returns 2 when
// it is finished or has nothing to print, 1 when the page is full but something went out, and 0
// when nothing moved on. Order 1 goes down a column and then to the next; order 2 goes across and
// then down a row.
int32_t TkrReport::PrintSection(TSgmlContext& context, int32_t index, TReportDataPos& position) {
  TMaskPage* section = Form->PageAt(index);
  if (section->Height <= 0 || section->Count == 0) return 2;
  if (section->Condition && section->EvalCondition() != 0) return 2;
  const TReportLayout layout = GetLayout();
  const int32_t colW = ColumnWidth();
  const int32_t columns = Columns > 0 ? Columns : 1;
  const int32_t L = Content.left, T = Content.top, R = Content.right, B = Content.bottom;
  const bool wide = PrintingOrder == 2 &&
                    (section->PageType == ptReportHeader || section->PageType == ptReportFooter);
  const bool row = section->Layout == plRow;

  int32_t x = position.Pos.x, y = position.Pos.y;
  int32_t right = wide ? R : x + colW, bottom = B;
  // The state at entry, kept to decide at the end whether this call made progress.
  const int32_t startNext = position.NextElement;
  const bool startContinued = position.Continuation != nullptr;
  const int32_t startOffset = startContinued ? position.Continuation->Position : 0;
  int32_t next = position.NextElement;
  int32_t outRight = x, outBottom = y;
  while (next < section->Count) {
    // Past the last column: with width 925, gap 50 and two columns the limit is 1950, and x - L
    // runs 0, 975, 1950.
    if (PrintingOrder != 2 && (colW + ColumnGap) * columns <= x - L) break;
    if (PrintingOrder != 1 && y >= B) break;
    // A section already begun goes on wherever it now stands; the tests for room are only for its
    // start.
    bool output = next > 0 || position.Continuation != nullptr;
    if (!output && PrintingOrder == 1) {
      // A record goes down the column with the lines of its values: what
      // does not fit in the rest of the column starts the next one, unless
      // not even a fresh one would hold it; then its elements break where
      // the column ends.
      output = y == T;
      if (!output && y + section->Height <= B) {
        const int32_t grown = section->Height + SectionGrowth(context, section);
        // With T = 100, B = 2800 and y = 2000, a grown height of 900 ends at 2900 and moves on, as
        // a fresh column holds it. A grown height of 2800 would not fit there either, so it starts
        // here and breaks.
        output = y + grown <= B || T + grown > B;
      }
    } else if (!output) {
      // At the left edge it prints even if it is too wide, since no later row would offer more
      // room.
      output = x + section->Width <= R || x == L;
    }
    if (output) {
      // Counts a record once, when its first detail section begins, and not again where that
      // section goes on.
      if (index == layout.FirstDetail() && next == 0 && !position.Continuation && Compiler)
        Compiler->UpdateStatFuncs();
      BracketSection(context, section, position);
      if (!row) context.BeginLayout(TPoint{x, y});
      TPrintParams params(0, 0, 0, 0, false);
      params.X = x, params.Y = y, params.Right = right, params.Bottom = bottom;
      params.Continuation = position.Continuation;
      section->Output(context, next, params);
      if (params.ReadError < 0) position.ReadError = params.ReadError;
      // The continuation passes from params back to the position, which owns it between calls.
      // Clearing it in params leaves a single owner.
      position.Continuation = params.Continuation;
      params.Continuation = nullptr;
      if (!row) context.EndLayout();
      position.LastSection = index;
      outRight = params.Right;
      outBottom = params.Bottom;
      if (next >= section->Count) break;
      // Across, the rows below stand where its lines went down to the
      // page's end: what goes on goes on at the next page.
      if (PrintingOrder == 2 && position.Continuation) break;
    }
    // No room here: order 1 tries the top of the next column, order 2 the left edge of the next
    // row.
    if (PrintingOrder == 1) {
      x += colW + ColumnGap;
      y = T;
    } else {
      x = L;
      y += section->Height + RowGap;
    }
    right = x + colW;
    bottom = B;
  }

  if (next >= section->Count) {
    position.NextElement = 0;
    delete position.Continuation;
    position.Continuation = nullptr;
    // Where the following section starts: below this one in order 1, to its right in order 2. A
    // report header in order 2 instead lowers the top of the content, so that what follows starts
    // under it.
    if (PrintingOrder == 1) {
      position.Pos = {x, outBottom};
    } else if (section->PageType == ptReportHeader) {
      Content.top = outBottom;
      position.Pos = {L, Content.top};
    } else {
      position.Pos = {outRight, y};
    }
    return 2;
  }
  // Progress is a later element, a new continuation, or an old one whose Position has changed.
  const bool progress =
      next != startNext || (position.Continuation &&
                            (!startContinued || position.Continuation->Position != startOffset));
  position.NextElement = next;
  return progress ? 1 : 0;
}

int32_t TkrReport::SectionGrowth(TSgmlContext& context, TMaskPage* section) {
  int32_t growth = 0;
  for (int32_t i = 0; i < section->Count; i++)
    growth += section->ElementAt(i)->GrowthOnPage(context);
  return growth;
}

// The first two tests must match those of PrintSection, or room would be kept for sections that do
// not print.
int32_t TkrReport::SectionHeightShown(TSgmlContext& context, int32_t index) {
  TMaskPage* section = Form->PageAt(index);
  if (section->Height <= 0 || section->Count == 0) return 0;
  if (section->Condition && section->EvalCondition() != 0) return 0;
  return section->Height + SectionGrowth(context, section);
}

bool TkrReport::KeepHeadersWithRecord(TSgmlContext& context, TReportDataPos& position) {
  if (PrintingOrder == 2 || position.NextElement > 0 || position.Continuation) return true;
  const TReportLayout layout = GetLayout();
  const int32_t T = Content.top, B = Content.bottom, L = Content.left;
  int32_t needed = 0;
  for (int32_t level = position.GroupLevel; level <= layout.Groups; level++)
    needed += SectionHeightShown(context, layout.GroupHeader(level - 1));
  if (needed == 0) return true;
  // The first detail section that shows anything stands for the record.
  int32_t record = 0;
  for (int32_t i = 0; i < layout.Details && record == 0; i++)
    record = SectionHeightShown(context, layout.FirstDetail() + i);
  needed += record;
  // Where even a fresh column cannot take the headings with their record,
  // moving them would not help.
  const int32_t y = position.Pos.y;
  // With T = 100, B = 2800 and y = 2500, headings of 200 and a record of 150 would end at 2850. A
  // fresh column holds them, so they move. At the top of a column they print in any case.
  if (y == T || y + needed <= B || T + needed > B) return true;
  const int32_t colW = ColumnWidth();
  const int32_t columns = Columns > 0 ? Columns : 1;
  const int32_t x = position.Pos.x + colW + ColumnGap;
  if ((colW + ColumnGap) * columns <= x - L) return false;
  position.Pos = {x, T};
  return true;
}

int32_t TkrReport::PrintGroupHeaders(TSgmlContext& context, TReportDataPos& position) {
  const TReportLayout layout = GetLayout();
  // The headings go with the first record of their group: they never end a
  // column or page on their own.
  if (position.GroupLevel <= layout.Groups && !KeepHeadersWithRecord(context, position)) return 0;
  while (position.GroupLevel <= layout.Groups) {
    // The statistics of a level start with its header, not again where a
    // header goes on on the next page.
    if (Compiler && position.NextElement == 0 && !position.Continuation)
      Compiler->ResetStatFuncs(position.GroupLevel);
    int32_t r = PrintSection(context, layout.GroupHeader(position.GroupLevel - 1), position);
    // GroupLevel stays at the unfinished level, so the next page resumes with that header.
    if (r != 2) return r;
    position.GroupLevel++;
  }
  return 2;
}

// Goes from the innermost level out to the lowest changed one. With three groups and a change at
// level 2, footers 3 and 2 print and 1 stays open. INT32_MAX, no change, prints none.
int32_t TkrReport::PrintGroupFooters(TSgmlContext& context, TReportDataPos& position) {
  const TReportLayout layout = GetLayout();
  while (position.GroupLevel >= position.LowestChangedLevel && position.GroupLevel >= 1) {
    int32_t r = PrintSection(context, layout.GroupFooter(position.GroupLevel - 1), position);
    if (r != 2) return r;
    position.GroupLevel--;
  }
  return 2;
}

// Fills one page: first the fixed sections that narrow the content area, then the walk through the
// records, then the page footer and overlays. Returns false when no step got anywhere, which Print
// takes as a failed run.
bool TkrReport::PrintPage(TSgmlContext& context, TReportDataPos& position) {
  const TReportLayout layout = GetLayout();
  const int32_t footerHeight = Form->PageAt(layout.PageFooter())->Height;
  // The footer's height is kept free from the start, so the records cannot run into it.
  Content = {LeftMargin, TopMargin, PaperWidth - RightMargin,
             PaperHeight - BottomMargin - footerHeight};
  for (int32_t i = 0; i < layout.Overlays; i++)
    Content.right -= Form->PageAt(layout.FirstOverlay() + i)->Width;
  int32_t layers = 1 + (layout.Underlays > 0 ? 1 : 0) + (layout.Overlays > 0 ? 1 : 0);
  if (layers > 1) context.BeginLayers(layers);
  position.LastSection = -1;

  position.Pos = {Content.left, Content.top};
  for (int32_t i = 0; i < layout.Underlays; i++) {
    // PrintSectionAt moves y, so the place is remembered to set the next underlay beside this one
    // and not below.
    TPoint at = position.Pos;
    PrintSectionAt(context, i, position, Content.right, Content.bottom);
    int32_t width = Form->PageAt(i)->Width;
    position.Pos = {at.x + width, at.y};
    Content.left += width;
    context.NextLayer();
  }
  // The first page has no page header; kStart serves only to tell it apart.
  if (position.State == TReportDataPos::kStart) {
    position.State = TReportDataPos::kRecords;
  } else {
    // The content starts below the page header, as far as it grew.
    PrintSectionAt(context, layout.PageHeader(), position, Content.right, Content.bottom);
    Content.top = std::max(Content.top + Form->PageAt(layout.PageHeader())->Height, position.Pos.y);
  }

  const int32_t firstGroupHeader = layout.GroupHeader(0);
  const int32_t firstDetail = layout.FirstDetail();
  const int32_t firstGroupFooter = firstDetail + layout.Details;
  const int32_t firstFooter = layout.FirstReportFooter();
  const int32_t afterFooters = firstFooter + layout.ReportFooters;

  // The first record comes after the last report header; the next record
  // after the last detail section.
  auto startRecords = [&]() {
    position.RecordsStarted = true;
    const int16_t first = Source->MoveTo(-1);
    if (first == kDsLockError) {
      position.ReadError = first;
      return;
    }
    // With no records the walk goes straight to the report footers.
    if (first < 0) {
      position.CurrentSection = firstFooter;
      position.State = TReportDataPos::kFooters;
      return;
    }
    Form->RefreshElements();
    // The first record opens all groups, so its values are only stored and not compared.
    position.LowestChangedLevel = layout.Groups > 0 ? 1 : INT32_MAX;
    position.GroupLevel = layout.Groups > 0 ? 1 : 0;
    EvaluateGroups(position, false);
  };
  auto nextRecord = [&]() {
    const int16_t next = Source->MoveBy(1);
    if (next == kDsLockError) {
      position.ReadError = next;
      return;
    }
    if (next < 0)
      position.State = TReportDataPos::kFooters;
    else
      Form->RefreshElements();
    // The end of the records closes all groups. Otherwise the new record is compared now, before
    // the source turns back to the previous one for the footers.
    if (position.State == TReportDataPos::kFooters)
      position.LowestChangedLevel = 1;
    else
      EvaluateGroups(position, true);
    position.GroupLevel = layout.Groups;
    // Footers close the record before: a group's footers and, at the end,
    // the report footers show the last record printed, not the next one. A
    // read again whose lock gave way stops the run: they would show
    // another record.
    if (position.State == TReportDataPos::kFooters ||
        position.LowestChangedLevel <= layout.Groups) {
      const int16_t shown = Source->ShowPreviousRecord();
      if (shown == kDsLockError) {
        position.ReadError = shown;
        return;
      }
      if (shown > 0) {
        position.ShowingPrevious = true;
        Form->RefreshElements();
      }
    }
  };

  bool used = false;
  int32_t step = 2;
  // Goes on while sections finish; 1 or 0 ends the page, and CurrentSection, GroupLevel and
  // NextElement keep the place for the next one.
  while (step == 2 && position.State < TReportDataPos::kDone && position.ReadError == 0) {
    int32_t& current = position.CurrentSection;
    // Reached when there is no report header, so no last one could start the records.
    if (!position.RecordsStarted && current >= firstGroupHeader) {
      startRecords();
    } else if (current < firstGroupHeader) {
      step = PrintSection(context, current, position);
      if (step == 2 && ++current == firstGroupHeader) startRecords();
    } else if (current < firstDetail) {
      step = PrintGroupHeaders(context, position);
      if (step == 2) {
        current = firstDetail;
        // Without detail sections the branch below is not entered, so the next record is fetched
        // here.
        if (layout.Details == 0) nextRecord();
      }
    } else if (current < firstGroupFooter) {
      step = PrintSection(context, current, position);
      if (step == 2 && ++current == firstGroupFooter) nextRecord();
    } else if (current < firstFooter) {
      step = PrintGroupFooters(context, position);
      if (step == 2) {
        current = firstFooter;
        // The headers reopen from the level whose footer was printed last. Without a change this
        // is INT32_MAX, above the number of groups, and no header prints.
        position.GroupLevel = position.LowestChangedLevel;
        // Back to the new record for its headers and details. At the end of the data the last
        // record stays in view for the report footers.
        if (position.ShowingPrevious && position.State != TReportDataPos::kFooters) {
          position.ShowingPrevious = false;
          if (const int16_t back = Source->ShowCurrentRecord(); back == kDsLockError)
            position.ReadError = back;
          else
            Form->RefreshElements();
        }
      }
    } else if (current < afterFooters) {
      if (PrintingOrder == 2) position.Pos.x = Content.left;
      step = PrintSection(context, current, position);
      if (step == 2 && ++current == afterFooters) position.State = TReportDataPos::kDone;
    } else {
      position.State = TReportDataPos::kDone;
    }
    if (step != 0) used = true;
    // More records to come: back to the group headers instead of on to the report footers.
    if (current == firstFooter && position.State != TReportDataPos::kFooters)
      current = firstGroupHeader;
  }

  const int32_t paperRight = PaperWidth - RightMargin;
  const int32_t paperBottom = PaperHeight - BottomMargin;
  // The footer stands at the paper's bottom margin, however little of the page was filled.
  position.Pos = {Content.left, paperBottom - footerHeight};
  PrintSectionAt(context, layout.PageFooter(), position, paperRight, paperBottom);
  for (int32_t i = 0; i < layout.Overlays; i++) {
    context.NextLayer();
    position.Pos = {paperRight - Form->PageAt(layout.FirstOverlay())->Width, TopMargin};
    PrintSectionAt(context, layout.FirstOverlay() + i, position, paperRight, paperBottom);
  }
  // Closes the table of a row section printed last; the next page starts with LastSection at -1
  // and would not know of it.
  if (position.LastSection >= 0 && Form->PageAt(position.LastSection)->Layout == plRow)
    context.EndTable();
  if (layers > 1) context.EndLayers();
  return used;
}

}  // namespace cvn
