// The job text layout: walks the token code of one output line (or of a
// Print argument), turns its values into text, places the text in columns,
// wraps it at the right margin, breaks pages, draws ruled lines and
// pictures, and hands the pieces to the host's print procedures or writes
// them into the job's text output file. It keeps the page geometry and the
// print position; the job run (interp.h) owns the page brackets.
//
// All positions and sizes are page units of the host.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/shortstr.h"

namespace zem {

struct LanguageContext;

inline constexpr int kMaxVerticalMarks = 100;
inline constexpr int kContinuationSlots = 20;

// Layout tokens of an output line (beside the value and format tokens).
namespace lt {
inline constexpr uint8_t kRepeat = '!';
inline constexpr uint8_t kNewLine = '/';
inline constexpr uint8_t kNewLineIfText = '\\';
inline constexpr uint8_t kBar = 134;
inline constexpr uint8_t kNewLineUnlessBlank = 128;
inline constexpr uint8_t kQuestion = 135;
inline constexpr uint8_t kAppend = '+';
inline constexpr uint8_t kAppendComma = ',';
inline constexpr uint8_t kColumn = ':';
inline constexpr uint8_t kLeft = 'Y';
inline constexpr uint8_t kRight = 'Z';
inline constexpr uint8_t kCentre = 'X';
inline constexpr uint8_t kThousands = 'F';
inline constexpr uint8_t kHorizontalLine = 'I';
inline constexpr uint8_t kVerticalMark = 'J';
inline constexpr uint8_t kEndVertical = 'K';
inline constexpr uint8_t kNextColumn = 'L';
inline constexpr uint8_t kSortedList = 'G';
}  // namespace lt

struct TVerticalMark {
  int32_t x = 0;
  int32_t y = 0;
};

// Text of a column that did not fit on its page and continues on the next:
// its output lines not yet printed, and the font they were printed with.
struct TContinuation {
  bool inUse = false;
  uint8_t bold = 0;
  uint8_t italic = 0;
  int font = 0;
  std::vector<std::string> lines;
};

struct LayoutState {
  int32_t pageWidth = 0, pageLength = 0;
  int32_t left = 0, top = 0, right = 0, lower = 0;
  int32_t footerHeight = 0;
  int32_t x = 0, y = 0, xOffset = 0;
  int32_t bandOffset = 0;
  int32_t dx = 20, dy = 10;
  std::vector<TVerticalMark> marks;
  int32_t lastLineY = 0, lastLineY2 = 0, verticalCursor = 0;
  bool lineSinceMarks = false;  // a horizontal line was drawn since the last end
  ShortStr lineText;
  ShortStr repeatText;
  bool repeatEmpty = false;  // the last '!' of the line found the repeat text empty
  bool lineBlank = true;     // nothing visible printed on the current line
  uint8_t bold = 0, italic = 0;
  std::array<TContinuation, kContinuationSlots> slots;
  int slotCursor = 0;       // the next slot a column takes or continues
  bool continuing = false;  // the line started with slots in use
  ShortStr pageHeader;      // the line part in front of a running sub-list
  int32_t pageHeaderLeft = 0;
  bool pageHeaderWaiting = false;
  int subListDepth = 0;
  std::vector<std::string>* collection = nullptr;  // a sub-list collecting its items
  bool footerRunning = false;
  int32_t deferredNewLines = 0;
  int32_t sideBySideY = -1;  // the lowest y of the line's side-by-side columns
  int16_t error = 0;
  // The page break of the job run: the line counter in and out.
  void (*pageBreak)(int32_t& line) = nullptr;
};

void InitJobLayoutUnit(LanguageContext& c);

// Lays out one line code; collect: add the finished line text to the running
// sub-list's collection. Answers 0 or the line's error (also recorded as an
// expression error at the failing token).
int16_t LayoutLine(const ShortStr& code, bool collect);
// Prints a text as it stands (a plain output line of the source).
void LayoutPrintRaw(const ShortStr& text);

// Geometry: margins in cells and lines, the rest in page units.
void LayoutSetGeometry(int32_t width, int32_t length, int32_t topLines, int32_t footerHeight,
                       int32_t rightColumns, int32_t lowerLines, int32_t leftColumns);
// The size of "A" in the current font (a measure of 0 counts as 1).
int32_t LayoutCharWidth();
int32_t LayoutCharHeight();
// One cell and one line (MM, else the size of "A").
int32_t LayoutCellWidth();
int32_t LayoutCellHeight();
// True when n more lines would run past the page's printable end.
bool LayoutOverflow(int n);
// y moves down by one line, x to the line's start.
void LayoutLineFeed();
// y to the top margin (plus the band offset), x to 0.
void LayoutTopOfPage();
// Pending vertical lines closed, y at the footer, no page break while it runs.
void LayoutFooterPosition();
void LayoutFooterDone();
// True while columns of the last record continue on the next page.
bool LayoutHasContinuation();
// Drops the text of columns still waiting to continue.
void LayoutDropContinuation();
// Frees the continuation slots and the page header at the end of a run.
void LayoutFreeTables();
// The band offset of a page in bands (RW).
void LayoutSetBandOffset(int32_t offset);
int32_t LayoutBandOffset();
// The macro language's position: GotoXY and the current column and line.
void LayoutGotoXY(int column, int line);
int LayoutColumn();
int LayoutCurrentLine();

// Ruled lines and the run-time dot codes.
void LayoutHorizontalLine(int32_t length);
void LayoutVerticalMark();
void LayoutEndVerticalLines();
void LayoutVerticalLineCursor(int cells);

}  // namespace zem
