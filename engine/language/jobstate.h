// The job source's state: the job header, the page block, the sections of a
// job, its fonts and the run-time state of the dot codes; the statement
// compiler reads it, the job source and the job run fill it.
//
// Job header (17 bytes, stored in compiled job files), followed in memory by
// the 256-byte group value:
// Offset Width Field
//      0     1 report mode: 1 after REPORT, 0 letter mode
//      1     1 HE flag
//      2     1 GP flag
//      3     1 GC flag
//      4     1 line feed pending
//      5     1 page-fresh flag (run time)
//      6     2 number of the group variable (GROUP), 0 without groups
//      8     2 footer height: the line heights of FOOTER's output lines
//     10     2 band counter (run time)
//     12     1 PS flag
//     13     1 output started (run time)
//     14     1 HF flag
//     15     1 FL flag
//     16     1 page geometry fetched from the host (run time)
//
// Page block (533 bytes, layout state stored in compiled files); the fields
// the dot codes set:
// Offset Width Field
//      0     2 page length
//      2     2 page width
//      4     2 left margin
//      6     2 top margin
//      8     2 right margin
//     10     2 lower margin
//     12     2 line distance of ruled lines (DY)
//     14     2 column distance of ruled lines (DX)
//    272     1 FF flag
//    273     1 direction: 1 forwards (DE 0), 0 backwards
//    274   256 selection text (short string)
//    532     1 band count (RW)
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/base/linelist.h"
#include "engine/base/shortstr.h"

namespace zem {

inline constexpr int kJobHeaderSize = 17;
inline constexpr int kGroupValueSize = 256;
inline constexpr int kPageBlockSize = 533;
inline constexpr int kSectionCount = 9;  // 1..8 used
inline constexpr int kMaxJobFonts = 20;

namespace jh {
inline constexpr int kReportMode = 0;
inline constexpr int kDeferredPage = 1;
inline constexpr int kGroupHeader = 2;
inline constexpr int kGroupChecks = 3;
inline constexpr int kLineFeedPending = 4;
inline constexpr int kPageFresh = 5;
inline constexpr int kGroupVariable = 6;
inline constexpr int kFooterHeight = 8;
inline constexpr int kBandCounter = 10;
inline constexpr int kPageSums = 12;
inline constexpr int kOutputStarted = 13;
inline constexpr int kHeaderFlag = 14;
inline constexpr int kFooterFlag = 15;
inline constexpr int kGeometryFetched = 16;
}  // namespace jh

namespace pb {
inline constexpr int kPageLength = 0;
inline constexpr int kPageWidth = 2;
inline constexpr int kLeftMargin = 4;
inline constexpr int kTopMargin = 6;
inline constexpr int kRightMargin = 8;
inline constexpr int kLowerMargin = 10;
inline constexpr int kLineDistance = 12;
inline constexpr int kColumnDistance = 14;
inline constexpr int kFormFeed = 272;
inline constexpr int kForwards = 273;
inline constexpr int kSelectionText = 274;
inline constexpr int kBandCount = 532;
}  // namespace pb

// Sections.
namespace sec {
inline constexpr int kMain = 1;  // the statements before the first section
inline constexpr int kProlog = 2;
inline constexpr int kHeader = 3;
inline constexpr int kFooter = 4;
inline constexpr int kGroup = 5;
inline constexpr int kGroupFooter = 6;
inline constexpr int kData = 7;
inline constexpr int kEpilog = 8;
}  // namespace sec

struct TJobFont {
  ShortStr key;   // at most 40
  ShortStr face;  // at most 40
  int16_t size = 12;
  uint8_t bold = 0;
  uint8_t italic = 0;
  uint8_t underline = 0;
};

// What the job run and its text layout do for the run-time dot codes; each
// may be null (the code then only sets the job state).
struct JobRunProcs {
  void (*pageBreak)() = nullptr;                  // PA
  void (*conditionalPage)(int lines) = nullptr;   // CP
  void (*margin)(int code, int value) = nullptr;  // MT, PO, MR, MB (code index)
  int (*convertLines)(int lines) = nullptr;       // PL: page units
  int (*convertColumns)(int columns) = nullptr;   // PW: page units
  void (*horizontalLine)(int length) = nullptr;   // HL
  void (*endVerticalLines)() = nullptr;           // EV
  void (*verticalMark)(int cells) = nullptr;      // VL
};

struct JobSourceState {
  std::array<uint8_t, kJobHeaderSize> header{};
  std::array<uint8_t, kGroupValueSize> groupValue{};
  std::array<uint8_t, kPageBlockSize> pageBlock{};
  std::array<int32_t, kSectionCount> sections{};
  uint8_t currentSection = 0;
  bool autoLineFeed = true;
  bool tagConversion = false;
  // Run-time state of the dot codes.
  bool stop = false;          // ST
  bool breakCheck = true;     // NB 0
  uint8_t nbSet = 0;          // NB last set with a number other than 0
  uint8_t deSet = 0;          // DE likewise
  bool deletionFlag = true;   // DB
  int16_t mmColumnWidth = 0;  // MM; 0: the current font's cell
  int16_t mmLineHeight = 0;
  // Fonts.
  std::vector<TJobFont> fonts;
  int currentFont = 0;
  int16_t lineHeight = 100;
  int16_t charWidth = 0;  // the current character cell (run time)
  int16_t charHeight = 0;
  // The source of code compiled for running at once: op 10 names its lines.
  const TLineNode* sourceLines = nullptr;
  bool firstGroup = true;
  bool hasPrevious = false;
  JobRunProcs procs;
  std::vector<struct TSavedJobState> saved;
};

// The job state as SaveJobState puts it aside (the run procedures stay).
struct TSavedJobState {
  std::array<uint8_t, kJobHeaderSize> header{};
  std::array<uint8_t, kGroupValueSize> groupValue{};
  std::array<uint8_t, kPageBlockSize> pageBlock{};
  std::array<int32_t, kSectionCount> sections{};
  uint8_t currentSection = 0;
  std::vector<TJobFont> fonts;
  int currentFont = 0;
  int16_t lineHeight = 100;
  const TLineNode* sourceLines = nullptr;
};

}  // namespace zem
