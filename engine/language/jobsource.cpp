/*
 * Compiles the statements and output lines that belong to database jobs into op codes, and applies
 * dot codes, fonts and sections to the job state. InitJobSourceUnit hands these functions to the
 * tokenizer, the evaluator and the statement compiler, which call back through procedure
 * variables. The state lives in the language context: header, page block, section offsets and
 * fonts in JobSourceState, and the open sub levels with their records in the current compile
 * frame. ResetJobState starts a compilation, section statements then come in rising order, and
 * CompleteJob closes what is still open. A sub level's record is emitted early with incomplete
 * fields and overwritten in place once the level ends.
 */
#include "engine/language/jobsource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/base/bytes.h"
#include "engine/base/dynstr.h"
#include "engine/base/uppercas.h"
#include "engine/language/compiler.h"
#include "engine/language/hostprocs.h"
#include "engine/language/language_context.h"
#include "engine/language/tokenizer.h"
#include "engine/language/tokentext.h"
#include "engine/language/zemvars.h"
#include "engine/storage/zem00.h"

namespace zem {

namespace {

JobSourceState& Job() {
  return LanguageCtx().jobSource;
}
TCompileFrame& Fr() {
  return *LanguageCtx().compiler.frame;
}

// An entry takes three characters, so code i starts at 3 * i: MT, index 2, starts at offset 6. The
// order must match DotCode below, because DotCodeIndex returns the position found here as an enum
// value.
constexpr char kDotCodes[] =
    "PA|EC|MT|PO|PL|PW|PN|FF|CP|NL|ST|GP|HE|AK|NB|DE|RW|GC|HL|AB|PS|DF|MR|MB|MM|HF|FL|EV|DY|DX|VL|"
    "HT|DB|";
// kUnknown comes out as 33, the number of codes, and serves as the search bound in DotCodeIndex as
// well as its answer for no match. A new code therefore goes before it, and at the same place in
// kDotCodes.
enum DotCode {
  kPA,
  kEC,
  kMT,
  kPO,
  kPL,
  kPW,
  kPN,
  kFF,
  kCP,
  kNL,
  kST,
  kGP,
  kHE,
  kAK,
  kNB,
  kDE,
  kRW,
  kGC,
  kHL,
  kAB,
  kPS,
  kDF,
  kMR,
  kMB,
  kMM,
  kHF,
  kFL,
  kEV,
  kDY,
  kDX,
  kVL,
  kHT,
  kDB,
  kUnknown
};

// The value is cut to 16 bits and read back signed by Page16: 40000 returns as -25536, while small
// negative values survive.
void SetPage16(int offset, int value) {
  StoreU16(Job().pageBlock.data() + offset, uint16_t(int16_t(value)));
}
int16_t Page16(int offset) {
  return LoadI16(Job().pageBlock.data() + offset);
}
void SetHeader16(int offset, int value) {
  StoreU16(Job().header.data() + offset, uint16_t(int16_t(value)));
}
int16_t Header16(int offset) {
  return LoadI16(Job().header.data() + offset);
}

// A size set by the MM dot code wins over the measured character width. Zero counts as not set,
// and a result of zero or less gives the default, so callers can multiply and divide by it.
int16_t CellWidth() {
  int16_t w = Job().mmColumnWidth ? Job().mmColumnWidth : Job().charWidth;
  return w > 0 ? w : kDefaultCharWidth;
}
int16_t CellHeight() {
  int16_t h = Job().mmLineHeight ? Job().mmLineHeight : Job().charHeight;
  return h > 0 ? h : kDefaultCharHeight;
}

// Sub-level records ----------------------------------------------------------

uint8_t* Record(int level) {
  return Fr().subs[size_t(level)].record.data();
}
// The low 32 bits come first. Relation masks in the records are kept this way, and Store64 must
// stay its mirror.
uint64_t Load64(const uint8_t* p) {
  return uint64_t(LoadU32(p)) | (uint64_t(LoadU32(p + 4)) << 32);
}
void Store64(uint8_t* p, uint64_t v) {
  StoreU32(p, uint32_t(v));
  StoreU32(p + 4, uint32_t(v >> 32));
}

// Zeroes the level's record, fills it and emits op 7 with it. computed: the
// condition is the given token code; otherwise the argument is tokenized as
// a condition.
void StartSubLevel(int level, bool computed, const ShortStr& computedCode) {
  CompilerState& s = LanguageCtx().compiler;
  TSubLevel& sub = Fr().subs[size_t(level)];
  sub.record.fill(0);
  sub.line = Fr().line;
  sub.scanPosition = s.scanPosition;
  sub.columnOffset = s.columnOffset;
  uint8_t* r = sub.record.data();
  r[kSubRecordComputed] = computed ? 1 : 0;
  uint8_t section = Job().currentSection;
  // Level 0 is a top level, and so is a SUB placed directly in a module, PROLOG or EPILOG. In the
  // other sections a level-1 SUB is not marked.
  r[kSubRecordTop] =
      (level == 0 ||
       (level == 1 && (s.programMode || section == sec::kProlog || section == sec::kEpilog)))
          ? 1
          : 0;
  ShortStr condition;
  if (computed) {
    condition = computedCode;
  } else if (!s.argument.empty()) {
    TRelationMask mask = 0;
    // Leaving here emits nothing and keeps the zero at r + 4, which WriteSubRecord reads as "no
    // copy in the code".
    if (TokenizeCondition(s.argument, condition, mask) != 0) return;
    Store64(r + kSubRecordConditionMask, mask);
  }
  // The condition is stored with its length byte in front, hence the extra 1 here and in the
  // EmitBytes count below.
  std::memcpy(r + kSubRecordCondition, condition.pascal(), size_t(condition.len()) + 1);
  EmitOp(op::kSubLevel);
  // Taken after EmitOp, so it is the offset just behind the op byte, where the record's copy
  // begins. WriteSubRecord patches the code at this offset.
  StoreI32(r + 4, CodeLength());
  EmitBytes(r + kSubRecordCodeStart, kSubRecordFixedBytes + 1 + condition.len());
}

// Writes the fixed bytes of the level's record over its copy in the code.
void WriteSubRecord(int level) {
  uint8_t* r = Record(level);
  // The key length is derived from the key description, so it is refreshed just before the record
  // goes out.
  if (r[kSubRecordSorted])
    StoreU16(r + kSubRecordKeyLength, uint16_t(IndexKeyLength(r + kSubRecordKey)));
  int32_t at = LoadI32(r + 4);
  if (at < 1) return;
  std::memcpy(CodeAt(at), r + kSubRecordCodeStart, kSubRecordFixedBytes);
  // CodeAt may have grown the buffer for the first four bytes only.
  CodeAt(at + kSubRecordFixedBytes);
  std::memcpy(CodeAt(at), r + kSubRecordCodeStart, kSubRecordFixedBytes);
}

int Primary() {
  return LanguageCtx().tables.primary;
}

// Parses a sort description into the level's key description.
bool ParseSortKey(int level, int h, const ShortStr& text) {
  // The description is parsed into a larger scratch buffer and its first kSubRecordKeySize bytes
  // are copied on success, so a failed parse leaves the level's key as it was.
  if (h < 1 || !Relation(h)) return false;
  uint8_t desc[kSubRecordKeySize + 256] = {};
  if (!ParseIndexDescription(h, text, desc)) return false;
  std::memcpy(Record(level) + kSubRecordKey, desc, kSubRecordKeySize);
  return true;
}

void Fail(int16_t code) {
  // The first error stands: a positive status is not replaced by a later one.
  if (CompileStatus() <= 0) SetCompileStatus(code);
}

bool FirstLine() {
  return Fr().line == Fr().first;
}

// Opens the next level. Outside program mode a section must have been started, else error 86; the
// deepest level is kMaxSubLevels, else 99. In the underscore form the argument is tokenized as an
// expression and becomes the computed condition; otherwise StartSubLevel tokenizes it as a
// condition. Level 0 is not used here, since it belongs to the job's main record loop.
void CompileSub() {
  CompilerState& s = LanguageCtx().compiler;
  if (!s.programMode && Job().currentSection == 0) {
    Fail(86);
    return;
  }
  ShortStr code;
  if (s.underscore) {
    TRelationMask mask = 0;
    if (TokenizeArgument(s.argument, code, mask) != 0) return;
  }
  if (Fr().subLevel >= kMaxSubLevels) {
    Fail(99);
    return;
  }
  ++Fr().subLevel;
  StartSubLevel(Fr().subLevel, s.underscore, code);
}

// Closes the innermost level: emits its end, works out which relation it runs over, takes an
// optional sort key from the argument and patches the finished record into the code. Without an
// open level it reports 82.
void CompileEndSub() {
  TCompileFrame& f = Fr();
  if (f.subLevel <= 0) {
    Fail(82);
    return;
  }
  int level = f.subLevel;
  uint8_t* r = Record(level);
  EmitOp(op::kEnd);
  StoreI32(r + kSubRecordEnd, CodeLength());
  // Level 0 gets the job's current mask first, because a level-1 SUB subtracts its parent's mask
  // in the next step.
  Store64(Record(0) + kSubRecordMask, f.jobMask);
  // What remains are the relations that this level adds to its parent. With bits 1 and 3 set here
  // (10) and bit 1 in the parent (2), the result is 8 and the relation is 3. An empty remainder
  // yields the primary relation, and several bits yield 0.
  uint64_t mask = Load64(r + kSubRecordMask) & ~Load64(Record(level - 1) + kSubRecordMask);
  Store64(r + kSubRecordMask, mask);
  r[kSubRecordRelation] = uint8_t(SingleRelationOf(mask));
  const ShortStr& arg = LanguageCtx().compiler.argument;
  if (!arg.empty()) {
    r[kSubRecordSorted] = 1;
    // Sorting needs one definite relation. In lenient mode an ambiguous mask is settled in favour
    // of the primary relation if the level uses it; otherwise the statement ends with 98.
    if (LanguageCtx().vars.lenientMode && r[kSubRecordRelation] == 0 && Primary() > 0 &&
        (mask & (TRelationMask(1) << Primary())))
      r[kSubRecordRelation] = uint8_t(Primary());
    if (r[kSubRecordRelation] == 0 || !ParseSortKey(level, r[kSubRecordRelation], arg)) {
      Fail(98);
      return;
    }
  }
  WriteSubRecord(level);
  // The slot is blanked after the record has been written, so that the next SUB at this depth
  // inherits nothing.
  f.subs[size_t(level)] = TSubLevel{};
  --f.subLevel;
}

// Chooses between reading through an index and sorting. pendingSort holds the description, and if
// it is still set when CompleteDataLevel runs, the level-0 record is marked as sorted. It is
// cleared here once an index for the key has been found or created.
void CompileSortBy() {
  CompilerState& s = LanguageCtx().compiler;
  if (!AllowedHere()) return;
  s.pendingSort = s.argument;
  // A leading "!" skips the index search. The description stays pending without the mark, and its
  // syntax is not checked until CompleteDataLevel parses it.
  if (s.pendingSort.len() >= 1 && s.pendingSort.at(1) == '!') {
    s.pendingSort = ShortStr(s.pendingSort.view().substr(1));
    return;
  }
  if (!ParseSortKey(0, Primary(), s.pendingSort)) {
    Fail(98);
    return;
  }
  if (Fr().accessByMarks) return;
  // Without a usable slot the function returns with pendingSort still set, which falls back to
  // sorting.
  int slot = FindOrCreateIndexForKey(Primary(), Record(0) + kSubRecordKey, true, false);
  TIndexSlot* index = slot > 0 ? IndexSlot(Primary(), slot) : nullptr;
  if (!index) return;
  // The index's file name replaces the statement's argument and is emitted as the operand of the
  // access op.
  s.argument = index->fileName;
  EmitOp(op::kArgument);
  EmitText(s.argument);
  EmitOp(op::kSetAccess);
  s.pendingSort.clear();
}

// Compiles the group expression as the definition of a variable named G_Neu and stores that
// variable's number in the job header. The section must start without error first.
void CompileGroup() {
  StartSection(sec::kGroup);
  if (!NoErrorYet()) return;
  ShortStr text("G_Neu=");
  text += LanguageCtx().compiler.argument.view();
  TRelationMask mask = 0;
  int16_t error = 0;
  int errorPos = 0;
  ClearExpressionError();
  int number = DefineExpressionVariable(text, mask, error, &errorPos);
  Fr().jobMask |= mask;
  if (error) {
    Fail(error);
    // The text handed over begins with the six characters "G_Neu=", so they are taken off again:
    // position 9 becomes 3 of the user's argument. Positions inside the prefix are reported as 1.
    LanguageCtx().compiler.errorPosition = int16_t(errorPos > 6 ? errorPos - 6 : 1);
    return;
  }
  SetHeader16(jh::kGroupVariable, number);
}

// Tags -------------------------------------------------------------------------

ShortStr CurrentFontKey() {
  // With no font selected the key is "n1", which DefineDefaultFonts provides.
  ShortStr key = FontKey(Job().currentFont);
  return key.empty() ? ShortStr("n1") : key;
}

}  // namespace

void InitJobSourceUnit(LanguageContext& c) {
  c.jobSource = JobSourceState{};
  c.tokenizer.procs.findFont = &FindFont;
  c.tokenizer.procs.fontKey = &FontKey;
  // The evaluator always applies dot codes in the run pass. It has no source lines to give, so
  // both line pointers are null.
  c.eval.procs.applyDotLine = [](const ShortStr& line) {
    return ApplyDotLine(nullptr, nullptr, line, false);
  };
  c.eval.procs.dotCodeValue = &DotCodeValue;
  c.eval.procs.defineFont = &DefineFont;
  TStatementProcs& st = c.compiler.statements;
  st.applyDotLine = &ApplyDotLine;
  st.convertTags = &ConvertTags;
  st.compileOutputLine = &CompileOutputLine;
  st.compileInlineLine = &CompileInlineLine;
  st.compileBlankOutput = &CompileBlankOutput;
  st.compileJobStatement = &CompileJobStatement;
  st.resetJobState = &ResetJobState;
  st.completeJob = &CompleteJob;
  c.jobSource.header[jh::kGroupChecks] = 1;
  c.jobSource.header[jh::kLineFeedPending] = 1;
  c.jobSource.header[jh::kHeaderFlag] = 1;
  c.jobSource.header[jh::kFooterFlag] = 1;
  c.jobSource.pageBlock[pb::kForwards] = 1;
}

// Fonts, the current font, the MM sizes and the stack of saved states are not touched, so fonts
// defined beforehand survive the start of a compilation. The header and page flags set to 1 here
// are set in InitJobSourceUnit too; keep both in step.
void ResetJobState() {
  JobSourceState& j = Job();
  j.header.fill(0);
  j.groupValue.fill(0);
  j.sections.fill(0);
  j.pageBlock.fill(0);
  j.pageBlock[pb::kForwards] = 1;
  j.currentSection = 0;
  j.tagConversion = false;
  j.stop = false;
  j.autoLineFeed = true;
  j.lineHeight = 100;
  j.header[jh::kGroupChecks] = 1;
  j.header[jh::kLineFeedPending] = 1;
  j.header[jh::kHeaderFlag] = 1;
  j.header[jh::kFooterFlag] = 1;
  j.firstGroup = true;
  j.hasPrevious = false;
  j.sourceLines = nullptr;
  // This is the system variable that the PN dot code sets.
  SetSystemVariableNumber(5, 0);
}

void SaveJobState() {
  JobSourceState& j = Job();
  // The values are listed in the member order of TSavedJobState. Flags such as tagConversion, stop
  // and autoLineFeed are not part of an entry and carry over a save and restore unchanged by it.
  j.saved.push_back({j.header, j.groupValue, j.pageBlock, j.sections, j.currentSection, j.fonts,
                     j.currentFont, j.lineHeight, j.sourceLines});
}

void RestoreJobState() {
  JobSourceState& j = Job();
  // A restore without a matching save does nothing.
  if (j.saved.empty()) return;
  TSavedJobState& s = j.saved.back();
  j.header = s.header;
  j.groupValue = s.groupValue;
  j.pageBlock = s.pageBlock;
  j.sections = s.sections;
  j.currentSection = s.currentSection;
  j.fonts = std::move(s.fonts);
  j.currentFont = s.currentFont;
  j.lineHeight = s.lineHeight;
  j.sourceLines = s.sourceLines;
  j.saved.pop_back();
}

// Dot codes ---------------------------------------------------------------------

const char* DotCodeList() {
  return kDotCodes;
}

// Letters are compared exactly, so a lower-case pair counts as unknown.
int DotCodeIndex(const ShortStr& pair) {
  if (pair.len() != 2) return kUnknown;
  for (int i = 0; i < kUnknown; ++i)
    if (kDotCodes[3 * i] == char(pair.at(1)) && kDotCodes[3 * i + 1] == char(pair.at(2))) return i;
  return kUnknown;
}

namespace {

// Applies one code with its number for the pass.
void ApplyDotCode(int index, int n, bool compile) {
  // Both passes come through here. Codes that the compiler itself depends on take effect in either
  // pass, those that move the output wait for the run pass, and AB acts in the compile pass alone.
  // Host procedures may be unset and are tested before each call.
  JobSourceState& j = Job();
  const JobRunProcs& p = j.procs;
  uint8_t flag = n != 0 ? 1 : 0;
  bool run = !compile;
  switch (index) {
    case kPA:
      if (run) {
        j.header[jh::kPageFresh] = 0;
        // The counter is reloaded from the value set by RW before the host breaks the page.
        SetHeader16(jh::kBandCounter, j.pageBlock[pb::kBandCount]);
        if (p.pageBreak) p.pageBreak();
      }
      break;
    case kEC:
      LanguageCtx().vars.lenientMode = flag;
      break;
    case kMT:
    case kPO:
    case kMR:
    case kMB: {
      // The four margins differ only in their place in the page block; the host receives the
      // code's index to tell them apart.
      int offset = index == kMT   ? pb::kTopMargin
                   : index == kPO ? pb::kLeftMargin
                   : index == kMR ? pb::kRightMargin
                                  : pb::kLowerMargin;
      SetPage16(offset, n);
      if (run && p.margin) p.margin(index, n);
      break;
    }
    case kPL:
      // The length is stored in output units, not lines: with a cell height of 16 and no
      // converter, PL 66 stores 1056.
      if (run) SetPage16(pb::kPageLength, p.convertLines ? p.convertLines(n) : n * CellHeight());
      break;
    case kPW:
      if (run) SetPage16(pb::kPageWidth, p.convertColumns ? p.convertColumns(n) : n * CellWidth());
      break;
    case kPN:
      SetSystemVariableNumber(5, n);
      break;
    case kFF:
      j.pageBlock[pb::kFormFeed] = flag;
      break;
    case kCP:
      if (run && p.conditionalPage) p.conditionalPage(n);
      break;
    case kNL:
      if (run) j.header[jh::kLineFeedPending] = 0;
      break;
    case kST:
      if (run) j.stop = true;
      break;
    case kGP:
      j.header[jh::kGroupHeader] = flag;
      break;
    case kHE:
      j.header[jh::kDeferredPage] = flag;
      break;
    case kAK:
      LanguageCtx().tables.abbreviations = flag != 0;
      break;
    case kNB:
      if (run) {
        // Stored inverted, because NB switches the check off. nbSet keeps the value as given for
        // DotCodeValue, and DE does the same with deSet.
        j.breakCheck = !flag;
        j.nbSet = flag;
      }
      break;
    case kDE:
      j.pageBlock[pb::kForwards] = n == 0 ? 1 : 0;
      j.deSet = flag;
      break;
    case kRW:
      // One byte is kept, so 300 would become 44.
      j.pageBlock[pb::kBandCount] = uint8_t(n);
      break;
    case kGC:
      if (run) j.header[jh::kGroupChecks] = flag;
      break;
    case kHL:
      if (run && p.horizontalLine) p.horizontalLine(n);
      break;
    case kAB:
      if (compile) {
        bool on = !flag;
        // AB 0 turns line feeds back on. The flag has to be set before EmitLineFeed, which emits
        // nothing while it is off; the line feed then ends the text that has been flowing.
        if (on && !j.autoLineFeed) {
          j.autoLineFeed = true;
          EmitLineFeed(true);
        }
        j.autoLineFeed = on;
      }
      break;
    case kPS:
      if (run) j.header[jh::kPageSums] = flag;
      break;
    case kMM:
      // One number serves as both cell width and cell height. MM 0 goes back to the font's
      // measured size.
      j.mmColumnWidth = int16_t(n);
      j.mmLineHeight = int16_t(n);
      break;
    case kHF:
      if (run) j.header[jh::kHeaderFlag] = flag;
      break;
    case kFL:
      if (run) j.header[jh::kFooterFlag] = flag;
      break;
    case kEV:
      if (run && p.endVerticalLines) p.endVerticalLines();
      break;
    case kDY:
      if (run) SetPage16(pb::kLineDistance, n);
      break;
    case kDX:
      if (run) SetPage16(pb::kColumnDistance, n);
      break;
    case kVL:
      if (run && p.verticalMark) p.verticalMark(n);
      break;
    case kHT:
      j.tagConversion = flag != 0;
      break;
    case kDB:
      if (run) j.deletionFlag = flag != 0;
      break;
    default:  // DF
      break;
  }
}

}  // namespace

// Works through the codes after the first dot, applying each one before the next is read, so codes
// ahead of an error have already taken effect. For ".MT 5, PL 60" it applies MT with 5, then PL
// with 60. A text without a dot, or one ending after a comma, stops without an error.
int16_t ApplyDotLine(const TLineNode* first, const TLineNode* line, const ShortStr& text,
                     bool compile) {
  CompilerState& s = LanguageCtx().compiler;
  int pos = 1;
  while (pos <= text.len() && text.at(pos) != '.') ++pos;
  ++pos;
  SkipBlanks(text, pos);
  s.runStatus = 0;
  auto fail = [&](int16_t code, int at) {
    if (compile) {
      SetCompileStatus(code);
      // The place in this text is turned into a column of the source line: at is 1-based, so with
      // columnOffset 0 and scanPosition 10, place 4 is reported as 13.
      RecordCompileError(first, line, code, at + s.columnOffset + s.scanPosition - 1);
    } else {
      s.runStatus = code;
      ReportEngineErrorArg(code, LanguageCtx().common.errorArgument);
    }
  };
  while (s.runStatus == 0 && pos <= text.len()) {
    int start = pos;
    ShortStr pair(text.view().substr(size_t(pos - 1), 2));
    pos += pair.len();
    int index = DotCodeIndex(pair);
    if (index == kUnknown) {
      fail(82, start);
      break;
    }
    SkipBlanks(text, pos);
    uint16_t n = 0;
    ScanSmallNumber(text, pos, n);
    ApplyDotCode(index, n, compile);
    SkipBlanks(text, pos);
    if (pos <= text.len()) {
      if (text.at(pos) != ',') {
        SetErrorArgument(",");
        fail(56, pos);
        break;
      }
      ++pos;
      SkipBlanks(text, pos);
    }
  }
  return s.runStatus;
}

// Codes without a case, such as PN, HT or DY, answer 0 just like an unknown pair.
int32_t DotCodeValue(const ShortStr& code) {
  JobSourceState& j = Job();
  ShortStr pair = code;
  if (pair.len() >= 1 && pair.at(1) == '.') pair = ShortStr(pair.view().substr(1));
  switch (DotCodeIndex(pair)) {
    case kEC:
      return LanguageCtx().vars.lenientMode ? 1 : 0;
    case kFF:
      return j.pageBlock[pb::kFormFeed];
    case kGP:
      return j.header[jh::kGroupHeader];
    case kHE:
      return j.header[jh::kDeferredPage];
    case kAK:
      return LanguageCtx().tables.abbreviations ? 1 : 0;
    case kGC:
      return j.header[jh::kGroupChecks];
    case kPS:
      return j.header[jh::kPageSums];
    case kHF:
      return j.header[jh::kHeaderFlag];
    case kFL:
      return j.header[jh::kFooterFlag];
    case kNB:
      // The kept copies are returned for NB and DE, since the working flags hold the opposite
      // sense.
      return j.nbSet;
    case kDE:
      return j.deSet;
    case kMT:
      return Page16(pb::kTopMargin);
    case kPO:
      return Page16(pb::kLeftMargin);
    case kMR:
      return Page16(pb::kRightMargin);
    case kMB:
      return Page16(pb::kLowerMargin);
    case kRW:
      return j.pageBlock[pb::kBandCount];
    case kPL:
      // Undoes the multiplication made when PL was applied: 1056 at height 16 gives 66 again. The
      // current cell height is used, so the answer shifts if the font or MM has changed in
      // between.
      return Page16(pb::kPageLength) / std::max<int>(1, CellHeight());
    case kPW:
      return Page16(pb::kPageWidth) / std::max<int>(1, CellWidth());
    case kMM:
      // Answers the effective width, so after MM 0 it gives the character width or the default,
      // not 0.
      return CellWidth();
    default:
      return 0;
  }
}

// Fonts --------------------------------------------------------------------------

int DefineFont(const ShortStr& text) {
  std::string_view t = text.view();
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return 2;
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  TJobFont font;
  font.key.assign(trim(t.substr(0, eq)).substr(0, 40));
  std::string_view rest = t.substr(eq + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  size_t comma = rest.find(',');
  std::string_view face = rest.substr(0, comma);
  while (!face.empty() && face.back() == ' ') face.remove_suffix(1);
  font.face.assign(face.substr(0, 40));
  font.size = 12;
  if (comma != std::string_view::npos) {
    rest = rest.substr(comma + 1);
    size_t next = rest.find(',');
    if (next != std::string_view::npos) {
      std::string number(trim(rest.substr(0, next)));
      font.size = int16_t(std::atoi(number.c_str()));
      std::string style(rest.substr(next + 1));
      for (char& c : style) c = char(UpperCharGerman(uint8_t(c)));
      font.bold = style.find_first_of("BF") != std::string::npos;
      font.italic = style.find_first_of("IK") != std::string::npos;
      font.underline = style.find('U') != std::string::npos;
    }
  }
  auto& fonts = Job().fonts;
  // A known key is overwritten in place, even when the table is full. Its number must not change,
  // because SETFONT emits numbers and not keys.
  for (TJobFont& f : fonts)
    if (f.key.view() == font.key.view()) {
      f = font;
      return 0;
    }
  if (int(fonts.size()) >= kMaxJobFonts) return 1;
  fonts.push_back(font);
  return 0;
}

// Numbers count from 1, leaving 0 for "not found". FontKey and SelectFont use the same numbering.
int FindFont(const ShortStr& key) {
  const auto& fonts = Job().fonts;
  for (size_t i = 0; i < fonts.size(); ++i)
    if (fonts[i].key.view() == key.view()) return int(i) + 1;
  return 0;
}

ShortStr FontKey(int number) {
  const auto& fonts = Job().fonts;
  if (number < 1 || number > int(fonts.size())) return ShortStr();
  return fonts[size_t(number - 1)].key;
}

// While compiling, this records the font and its line height. At run time, once output has
// started, it also sets the font in the host and measures it. An unknown number leaves everything
// as it was.
void SelectFont(bool atRunTime, int number) {
  JobSourceState& j = Job();
  if (number < 1 || number > int(j.fonts.size())) return;
  const TJobFont& f = j.fonts[size_t(number - 1)];
  if (atRunTime && j.header[jh::kOutputStarted]) {
    const HostProcState& h = LanguageCtx().hostProcs;
    std::string face = f.face.str();
    if (h.font.SetFont) h.font.SetFont(face.c_str(), f.size, f.italic, f.bold, f.underline);
    int16_t w = 0, hgt = 0;
    // Measured after SetFont, so that the size belongs to the new font. Without a measuring
    // procedure both sizes stay 0 and the cell functions use MM or their defaults.
    if (h.print.GetTextSize) h.print.GetTextSize("A", &w, &hgt);
    j.charWidth = w;
    j.charHeight = hgt;
  }
  j.currentFont = number;
  // Size 12 gives 68.4, stored as 68, and size 24 gives 136.8, stored as 137. AddFooterHeight sums
  // these values.
  j.lineHeight = int16_t(std::lround(f.size * 5.7));
}

void FreeFonts() {
  Job().fonts.clear();
  Job().currentFont = 0;
}

void DefineDefaultFonts() {
  FreeFonts();
  for (const char* f : {"h1=Times New Roman,24,b", "h2=Arial,16,b", "n1=Times New Roman,12,n",
                        "n2=Arial,12,n", "f1=Courier New,12,n", "f2=FixedSys,9,b"})
    DefineFont(ShortStr(f));
}

// Output lines --------------------------------------------------------------------

void ConvertTags(ShortStr& line) {
  std::string out;
  // Read once for the whole line: a closing tag such as "</h1>" returns to the font selected
  // before the line, not to an enclosing tag. With n1 current, "<h1>Hi</h1>" becomes
  // "$(@h1)Hi$(@n1)".
  ShortStr fallback = CurrentFontKey();
  int pos = 1;
  while (pos <= line.len()) {
    uint8_t c = line.at(pos);
    if (c != '<') {
      out += char(c);
      ++pos;
      continue;
    }
    int close = pos + 1;
    while (close <= line.len() && line.at(close) != '>') ++close;
    // A "<" with no ">" after it is ordinary text, and the rest of the line is copied as it
    // stands.
    if (close > line.len()) {
      out.append(line.view().substr(size_t(pos - 1)));
      break;
    }
    std::string name(
        line.view().substr(size_t(pos), std::min<size_t>(size_t(close - pos - 1), 20)));
    pos = close + 1;
    // "<>" vanishes from the output.
    if (name.empty()) continue;
    if (name == "b")
      out += "$(bold(1))";
    else if (name == "/b")
      out += "$(bold(0))";
    else if (name == "i")
      out += "$(italic(1))";
    else if (name == "/i")
      out += "$(italic(0))";
    else if (name[0] == '/')
      out += "$(@" + fallback.str() + ")";
    else
      out += "$(@" + name + ")";
  }
  line.assign(out);
}

void EmitLineFeed(bool lineFeed) {
  if (lineFeed && Job().autoLineFeed) EmitOp(op::kLineFeed);
}

namespace {

// Lines compiled in the footer section add up to the footer's height in the job header.
void AddFooterHeight() {
  if (Job().currentSection == sec::kFooter)
    SetHeader16(jh::kFooterHeight, Header16(jh::kFooterHeight) + Job().lineHeight);
}

// Appends a literal segment; false when the output text is full.
bool AppendTextSegment(std::string& out, std::string_view text) {
  if (text.empty()) return true;
  // A segment is the letter A, a length byte and the text, so it costs two bytes more than its
  // text. 253 characters just fit into an empty output; the total must stay within a 255-byte
  // short string.
  if (out.size() + 2 + text.size() > 255) return false;
  out += 'A';
  out += char(text.size());
  out.append(text);
  return true;
}

void EmitOutputText(const std::string& text, bool lineFeed) {
  EmitOp(op::kArgument);
  EmitText(ShortStr(text));
  EmitOp(op::kOutput);
  EmitLineFeed(lineFeed);
  AddFooterHeight();
}

}  // namespace

void CompileOutputLine(const ShortStr& line, bool lineFeed, bool intact) {
  TCompileFrame& f = Fr();
  // The line is named by its number only if it is intact, line feeds are on and none of the
  // pending, nested or to-file states applies. In the other cases its text is copied into the
  // code.
  if (f.questionPending || f.nested || f.toFile || !Job().autoLineFeed || !intact) {
    std::string text("A");
    // Two bytes go to the segment letter and the length, so a copied line is cut after 253
    // characters.
    int n = std::min(line.len(), 253);
    text += char(n);
    text.append(line.view().substr(0, size_t(n)));
    EmitOp(op::kArgument);
    EmitText(ShortStr(text));
    EmitOp(op::kOutput);
  } else {
    EmitOp(op::kSourceLine);
    EmitInt32(f.lineNumber);
  }
  EmitLineFeed(lineFeed);
  AddFooterHeight();
}

// Splits the line into literal segments and tokenized expressions, joined into one argument. pos
// scans, while pending marks the first character not yet put out. For "Sum $(a+b)!" the parts are
// the literal "Sum ", the code of a+b and the literal "!". Any error leaves before an op is
// emitted.
void CompileInlineLine(ShortStr line, bool lineFeed) {
  CompilerState& s = LanguageCtx().compiler;
  std::string out;
  int pending = 1;
  int pos = 1;
  while (pos <= line.len()) {
    if (line.at(pos) != '$') {
      ++pos;
      continue;
    }
    if (pos == line.len()) {
      s.errorPosition = int16_t(pos);
      Fail(41);
      return;
    }
    // "$$" stands for one dollar sign. One of the two is erased and pos steps past the other;
    // pending stays put, so the sign goes out with the surrounding literal.
    if (line.at(pos + 1) == '$') {
      std::string t = line.str();
      t.erase(size_t(pos), 1);
      line.assign(t);
      ++pos;
      continue;
    }
    if (!AppendTextSegment(out, line.view().substr(size_t(pending - 1), size_t(pos - pending)))) {
      s.errorPosition = int16_t(pos);
      Fail(60);
      return;
    }
    ShortStr expression;
    int exprStart;
    if (line.at(pos + 1) == '(') {
      int p = pos + 1;
      if (SkipBracketedTerm(line, p) != 0) {
        s.errorPosition = int16_t(p);
        Fail(56);
        return;
      }
      exprStart = pos + 2;
      // p now stands behind the closing bracket, so the length leaves that bracket out: in "Sum
      // $(a+b)!" exprStart is 7 and p is 11, giving 3 characters.
      expression.assign(
          line.view().substr(size_t(exprStart - 1), size_t(std::max(0, p - 1 - exprStart))));
      pos = p;
    } else {
      int p = pos + 1;
      ShortStr name;
      ScanNameOrQuoted(line, p, name);
      exprStart = pos;
      expression = ShortStr("$");
      expression += name.view();
      // A closing quote belongs to the name and must not show up in the following literal.
      if (p <= line.len() && (line.at(p) == '"' || line.at(p) == '\'')) ++p;
      // Moves on by at least one character, so the loop ends even if no name was scanned.
      pos = std::max(p, pos + 1);
    }
    ShortStr code;
    TRelationMask mask = 0;
    if (TokenizeArgument(expression, code, mask) != 0) {
      // The tokenizer counts within the expression; this shifts its position to the line. Position
      // 2 of an expression starting at 7 becomes 8.
      s.errorPosition = int16_t(s.errorPosition + exprStart - 1);
      return;
    }
    MergeRelationMask(mask);
    if (out.size() + size_t(code.len()) > 255) {
      s.errorPosition = int16_t(exprStart);
      Fail(60);
      return;
    }
    out.append(code.view());
    pending = pos;
  }
  if (!AppendTextSegment(out, line.view().substr(size_t(pending - 1)))) {
    s.errorPosition = int16_t(pending);
    Fail(60);
    return;
  }
  EmitOutputText(out, lineFeed);
}

void CompileBlankOutput() {
  EmitOp(op::kArgument);
  // The length 3 is given explicitly: segment letter, count 1 and the blank. No line feed follows,
  // since this output joins lines.
  EmitText(ShortStr(std::string_view("A\x01 ", 3)));
  EmitOp(op::kOutput);
}

// Sections and sub levels -------------------------------------------------------------

void StartSection(int index) {
  CompilerState& s = LanguageCtx().compiler;
  TCompileFrame& f = Fr();
  bool closed = BlocksClosed();
  if (!closed || s.programMode || index <= Job().currentSection || f.nested) {
    SetCompileStatus(86);
    return;
  }
  // The end op closes the preceding section. It has to be emitted before the offset is taken, so
  // that the new section starts behind it.
  EmitOp(op::kEnd);
  Job().sections[size_t(index)] = CodeLength();
  Job().currentSection = uint8_t(index);
}

// Fills in what was unknown when DATA opened level 0: the relations used by the job, the end of
// the loop and a pending sort. Reached from EPILOG, or from CompleteJob if the job ends within
// DATA.
void CompleteDataLevel() {
  CompilerState& s = LanguageCtx().compiler;
  uint8_t* r = Record(0);
  r[kSubRecordRelation] = uint8_t(Primary());
  Store64(r + kSubRecordMask, Fr().jobMask);
  r[kSubRecordComputed] = 1;
  r[kSubRecordMain] = 1;
  // When EPILOG calls this, StartSection has just emitted the one-byte end op, and this is its
  // offset.
  StoreI32(r + kSubRecordEnd, CodeLength() - 1);
  if (!s.pendingSort.empty()) {
    if (!ParseSortKey(0, Primary(), s.pendingSort)) {
      Fail(98);
      return;
    }
    r[kSubRecordSorted] = 1;
  }
  WriteSubRecord(0);
  Fr().dataOpen = false;
}

void CompileJobStatement(uint8_t keyword) {
  CompilerState& s = LanguageCtx().compiler;
  switch (keyword) {
    // REPORT, LETTER and MODULE fix the kind of job and are accepted on the first line alone.
    case kw::kReport:
      if (!FirstLine()) return Fail(86);
      Job().header[jh::kReportMode] = 1;
      // Set directly and not through StartSection, so no end op is emitted and no section offset
      // is stored.
      Job().currentSection = sec::kMain;
      return;
    case kw::kLetter:
      if (!FirstLine()) return Fail(86);
      Job().header[jh::kReportMode] = 0;
      return;
    case kw::kModule:
      if (!FirstLine()) return Fail(86);
      s.programMode = 1;
      Fr().minLineLength = 1;
      return;
    case kw::kProlog:
      return StartSection(sec::kProlog);
    case kw::kHeader:
      return StartSection(sec::kHeader);
    case kw::kFooter:
      return StartSection(sec::kFooter);
    case kw::kGroupFooter:
      return StartSection(sec::kGroupFooter);
    case kw::kGroup:
    case kw::kGroupHeader:
      return CompileGroup();
    case kw::kData:
      StartSection(sec::kData);
      if (!NoErrorYet()) return;
      // An empty computed condition for now; the record is completed when the data section ends.
      StartSubLevel(0, true, ShortStr());
      Fr().dataOpen = true;
      return;
    case kw::kEpilog:
      // The section is started first, because its end op must already be in the code when
      // CompleteDataLevel works out the loop's end.
      StartSection(sec::kEpilog);
      if (Fr().dataOpen && NoErrorYet()) CompleteDataLevel();
      return;
    case kw::kSub:
      return CompileSub();
    case kw::kEndSub:
      return CompileEndSub();
    case kw::kSortBy:
      return CompileSortBy();
    case kw::kFont:
      // Defined now so that a later SETFONT can find the key, and emitted so that the definition
      // is carried out at run time too.
      DefineFont(s.argument);
      EmitOp(op::kFontDefinition);
      EmitText(s.argument);
      return;
    case kw::kSetFont: {
      int n = FindFont(s.argument);
      if (n == 0) {
        SetErrorArgument(s.argument.view());
        return Fail(44);
      }
      // The compiler follows the selection as well, since ConvertTags and the footer height depend
      // on the current font.
      SelectFont(false, n);
      EmitOp(op::kSetFont);
      EmitInt16(int16_t(n));
      return;
    }
    default:
      return Fail(82);
  }
}

// Bit h stands for relation h, counted from 1. Mask 4 gives 2, mask 6 gives 0 because two
// relations are involved, and an empty mask gives the primary one. Zero is also the answer when no
// relation is open. The bound of 64 keeps the shift within the mask's width.
int SingleRelationOf(TRelationMask mask) {
  int count = OpenRelationCount();
  if (count == 0) return 0;
  if (mask == 0) return Primary();
  int found = 0;
  for (int h = 1; h <= count && h < 64; ++h)
    if (mask & (TRelationMask(1) << h)) {
      if (found) return 0;
      found = h;
    }
  return found;
}

void CompleteJob() {
  CompilerState& s = LanguageCtx().compiler;
  JobSourceState& j = Job();
  TCompileFrame& f = Fr();
  if (s.status > 0 || s.programMode) return;
  if (j.currentSection == 0) {
    // A job that has no sections and uses no relation needs no record loop: its whole code becomes
    // the PROLOG.
    if (f.jobMask == 0) {
      j.sections[sec::kProlog] = f.codeStart;
      j.sections[sec::kMain] = 0;
      return;
    }
    j.sections[sec::kMain] = 0;
    // With relations in use, the code becomes the body of a DATA loop. A sub-level op and its
    // record are inserted in front of code that has already been emitted.
    j.sections[sec::kData] = f.codeStart;
    uint8_t* r = Record(0);
    std::memset(r, 0, kSubRecordSize);
    r[kSubRecordTop] = 1;
    r[kSubRecordComputed] = 1;
    r[kSubRecordMain] = 1;
    Store64(r + kSubRecordMask, f.jobMask);
    r[kSubRecordRelation] = uint8_t(Primary());
    // Room for the op byte, the fixed record bytes and the zero length byte of an empty condition.
    constexpr int kShift = 1 + kSubRecordFixedBytes + 1;  // 79
    int32_t end = CodeLength();
    int32_t count = end - f.codeStart;
    SetCodeLength(end + kShift);
    uint8_t* base = CodeAt(f.codeStart);
    base = CodeAt(end + kShift);  // grows before the pointers below are taken
    base = CodeAt(f.codeStart);
    // Source and target overlap, which calls for memmove. With codeStart 0 and 100 bytes of code,
    // the body moves to offsets 79 to 178 and the record's end becomes 178.
    std::memmove(base + kShift, base, size_t(count));
    StoreI32(r + kSubRecordEnd, CodeLength() - 1);
    base[0] = op::kSubLevel;
    std::memcpy(base + 1, r + kSubRecordCodeStart, kSubRecordFixedBytes);
    base[kShift - 1] = 0;
    return;
  }
  // A DATA section with no EPILOG after it still has its record open, so it is completed here.
  if (j.currentSection == sec::kData && f.dataOpen) CompleteDataLevel();
}

}  // namespace zem
