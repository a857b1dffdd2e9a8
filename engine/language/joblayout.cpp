/*
 * Lays out coded output lines and prints them at a page position kept in page units, as text
 * through the host's print procedures or as plain characters in the job's output file.
 * LayoutLineAt walks a line's code: ReadValue evaluates a value, ReadFormat reads its column, and
 * the text gathers in lineText until FlushLineText, PlaceColumn or PlaceMultiLine prints it.
 * NewLine moves down and starts a new page when the next line has no room, and SubList calls
 * LayoutLineAt again for the records of a nested list. These functions share the LayoutState of
 * the context, so a function that lays out another line inside a running one saves and restores
 * what it changes. LayoutSetGeometry has to run before lines are laid out, because it sets the
 * page size, the margins and the character size.
 */
#include "engine/language/joblayout.h"

#include <algorithm>
#include <cstring>

#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/uppercas.h"
#include "engine/language/hostprocs.h"
#include "engine/language/jobsource.h"
#include "engine/language/language_context.h"
#include "engine/language/selection.h"
#include "engine/language/tokens.h"
#include "engine/language/tokentext.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"
#include "engine/storage/fields.h"
#include "engine/storage/linktree.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/zem01.h"

namespace zem {

namespace {

LayoutState& L() {
  return LanguageCtx().layout;
}
JobSourceState& J() {
  return LanguageCtx().jobSource;
}
bool Active() {
  return LanguageCtx().interp.jobNesting > 0;
}
// While an output file is set, text goes there instead of to PrintXY, and ruled lines and pictures
// are not drawn.
std::FILE* File() {
  return LanguageCtx().interp.outputFile;
}
// A number outside 0 to 63 gives the empty mask, because shifting a 64-bit value by its width or
// more is undefined.
TRelationMask Bit(int h) {
  return h >= 0 && h < 64 ? TRelationMask(1) << h : 0;
}

// A positive distance in the page block goes before the layout's own value, so a job can change it
// between lines. Dy works the same way.
int32_t Dx() {
  int16_t v = LoadI16(J().pageBlock.data() + pb::kColumnDistance);
  return v > 0 ? v : L().dx;
}
int32_t Dy() {
  int16_t v = LoadI16(J().pageBlock.data() + pb::kLineDistance);
  return v > 0 ? v : L().dy;
}

// Control characters 1 to 20 take no room when text is measured.
std::string Visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t ch = uint8_t(text[i]);
    // The font number may be any byte, even a printable one, so it has to be skipped with its 26
    // or it would be measured as a character.
    if (ch == 26) {
      ++i;  // the font number
      continue;
    }
    if (ch >= 1 && ch <= 20) continue;
    out += char(ch);
  }
  return out;
}

int32_t Measure(std::string_view text) {
  std::string visible = Visible(text);
  if (visible.empty()) return 0;
  int16_t w = 0, h = 0;
  // Without a host procedure the width stays 0, so a text then fits any limit that is not
  // negative.
  ZemGetTextSizeProc size = LanguageCtx().hostProcs.print.GetTextSize;
  if (size) size(visible.c_str(), &w, &h);
  return w < 0 ? 0 : w;
}

// The longest prefix of text that is at most limit wide: cut by halving,
// which gives the same piece as cutting one character at a time for widths
// that grow with the text.
size_t FittingPrefix(std::string_view text, int32_t limit) {
  if (Measure(text) <= limit) return text.size();
  size_t lo = 0, hi = text.size();  // lo fits, hi does not
  // With ten characters of 10 units each and a limit of 45, hi goes 10, 5 and lo then goes 2, 3,
  // 4, so 4 characters fit. The answer is 0 when not even one character fits, and callers that
  // loop must still make progress then.
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (Measure(text.substr(0, mid)) <= limit)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

bool IsBlank(std::string_view text) {
  for (char ch : Visible(text))
    if (ch != ' ') return false;
  return true;
}

void WriteFile(std::string_view text) {
  if (File() && Active()) std::fwrite(text.data(), 1, text.size(), File());
}

// Prints a text at the current position: into the output file, or piece by
// piece through PrintXY with the control characters switching the face.
void PrintText(std::string_view text) {
  if (!Active() || text.empty()) return;
  LanguageContext& c = LanguageCtx();
  LayoutState& l = c.layout;
  // An x of 0 means that nothing stands on the line yet, so the left margin is applied here. In a
  // file it becomes blanks: a margin of 80 units at a character width of 10 gives 8.
  if (l.x == 0) {
    if (File()) WriteFile(std::string(size_t(std::max(0, l.left / LayoutCharWidth())), ' '));
    l.x = l.left;
  }
  // lineBlank stays true for blanks and pure font changes; the conditional new lines in
  // LayoutLineAt rely on it.
  if (!IsBlank(text)) l.lineBlank = false;
  // The file gets no control characters, but x still advances by the measured width, so that
  // wrapping and columns go on from the right place.
  if (File()) {
    std::string printable;
    for (char ch : text)
      if (uint8_t(ch) >= 32) printable += ch;
    WriteFile(printable);
    l.x += Measure(text);
    return;
  }
  const HostProcState& host = c.hostProcs;
  size_t i = 0;
  while (i < text.size()) {
    uint8_t ch = uint8_t(text[i]);
    if (ch < 32) {
      switch (ch) {
        case 6:
        case 7:
          l.bold = ch == 6;
          if (host.font.SetBoldFace) host.font.SetBoldFace(l.bold);
          break;
        case 11:
        case 12:
          l.italic = ch == 11;
          if (host.font.SetItalic) host.font.SetItalic(l.italic);
          break;
        case 26:
          // A 26 at the very end of the text has no number behind it and is passed over.
          if (i + 1 < text.size()) SelectFont(true, uint8_t(text[++i]));
          break;
        default:
          break;
      }
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && uint8_t(text[end]) >= 32) ++end;
    std::string piece(text.substr(i, end - i));
    i = end;
    // What does not fit before the right margin is cut off here, not wrapped; PrintWrapped has to
    // split the text beforehand. When nothing of a piece fits, the loop goes on, so later control
    // characters still take effect.
    int32_t room = l.pageWidth - l.right - l.x;
    piece.resize(FittingPrefix(piece, room));
    if (piece.empty()) continue;
    int32_t width = Measure(piece);
    // '^' is a blank at which no line is broken: SplitText looks for ' ' alone, and the sign is
    // exchanged only now, after measuring.
    std::replace(piece.begin(), piece.end(), '^', ' ');
    if (host.print.PrintXY)
      host.print.PrintXY(int16_t(l.x + l.xOffset), int16_t(l.y), piece.c_str());
    l.x += width;
  }
}

void NewLine(bool soft);

// Splits text at the room left: first is printed now, rest goes on.
void SplitText(std::string_view text, int32_t limit, bool wrapping, std::string& first,
               std::string& rest) {
  size_t lf = text.find('\n');
  if (lf == std::string_view::npos && Measure(text) <= limit) {
    first = text;
    rest.clear();
    return;
  }
  // The break is sought in a fixed order: a line feed inside the fitting part, a blank, moving the
  // whole word to the next line, a hyphen, and last a cut inside the word. The line feed or blank
  // at the break is dropped, while a hyphen stays on the first line.
  size_t fit = FittingPrefix(text, limit);
  if (lf != std::string_view::npos && lf <= fit) {
    first = text.substr(0, lf);
    rest = text.substr(lf + 1);
    return;
  }
  std::string_view head = text.substr(0, fit);
  // A blank right behind the fitting part counts too, so a word that just fits is kept. "alpha
  // beta gamma" with room for 10 characters gives "alpha beta" and "gamma", although the first 10
  // characters alone would suggest a break after "alpha". A blank at the very start is no break,
  // as it would leave the first part empty.
  size_t blank = fit < text.size() && text[fit] == ' ' ? fit : head.rfind(' ');
  if (blank != std::string_view::npos && blank > 0) {
    first = text.substr(0, blank);
    rest = text.substr(blank + 1);
    return;
  }
  // The word does not fit behind what is already on the line, so it goes to the next one uncut.
  // There x is 0 again and this branch is not taken a second time, which keeps the caller's loop
  // moving.
  if (wrapping && L().x > L().left) {
    first.clear();
    rest = text;
    return;
  }
  size_t dash = head.rfind('-');
  if (dash != std::string_view::npos) {
    first = text.substr(0, dash + 1);
    rest = text.substr(dash + 1);
    return;
  }
  // At least one character is taken even when none fits, otherwise the callers would get the same
  // rest again and again.
  size_t cut = std::max<size_t>(fit, 1);
  first = text.substr(0, cut);
  rest = text.substr(cut);
}

// Prints a text from the current x and wraps it at the right margin, with a hard new line between
// the pieces, so a long text can run over a page break. A line feed at the very end of the text
// gives no extra line, because the rest is then empty.
void PrintWrapped(std::string_view text) {
  LayoutState& l = L();
  // A lone font or face change is printed without splitting: SplitText would take font number 10
  // for a line feed and tear the pair apart.
  if ((text.size() == 2 && uint8_t(text[0]) == 26) ||
      (text.size() == 1 && (text[0] == 6 || text[0] == 7 || text[0] == 11 || text[0] == 12))) {
    PrintText(text);
    return;
  }
  std::string rest(text);
  int guard = 0;
  while (!rest.empty() && ++guard < 10000) {
    int32_t from = l.x == 0 ? l.left : l.x;
    int32_t room = l.pageWidth - l.right - from;
    std::string first, next;
    SplitText(rest, room, true, first, next);
    PrintText(first);
    if (next.empty()) break;
    NewLine(false);
    rest = next;
  }
}

// The line text so far, printed (or kept for a collecting sub-list).
void FlushLineText(bool collect) {
  LayoutState& l = L();
  if (collect || l.lineText.empty()) return;
  // The buffer is emptied before printing, since a wrap can reach NewLine, which may lay out the
  // page header with the same lineText.
  ShortStr text = l.lineText;
  l.lineText.clear();
  PrintWrapped(text.view());
}

int16_t LayoutLineAt(const ShortStr& code, bool collect);

// Ends the print line and, where needed, the page. A soft new line is one that ends a whole line
// or separates list items: it leaves the page break alone unless a sub-list with a waiting header
// is running. A hard one breaks as soon as the next line has no room.
void NewLine(bool soft) {
  LanguageContext& c = LanguageCtx();
  LayoutState& l = c.layout;
  l.x = 0;
  // Only x is reset here; y and the line counter stay as they are when a soft new line at the
  // outer level meets a full page with a header waiting.
  if (soft && LayoutOverflow(1) && l.pageHeaderWaiting && l.subListDepth == 0) return;
  WriteFile("\r\n");
  l.y += LayoutCharHeight();
  int32_t& line = c.interp.line;
  // The counter of the interpreter and system variable 4 move together; the variable is one ahead
  // of the counter.
  ++line;
  SetSystemVariableNumber(4, line + 1);
  bool started = !l.lineBlank;
  l.lineBlank = true;
  bool breakHere = !soft || (l.subListDepth > 0 && l.pageHeaderWaiting);
  if (LayoutOverflow(1) && breakHere && l.pageBreak) {
    // The continuation slots are put aside during the page break. LayoutLineAt takes any slot in
    // use as a sign that its line is being continued, so lines laid out by the callback would
    // otherwise consume the waiting column texts.
    auto slots = l.slots;
    for (TContinuation& s : l.slots) s = TContinuation{};
    l.pageBreak(line);
    l.slots = slots;
    l.x = 0;
    // Inside a sub-list the part of the line in front of the list is laid out again on the new
    // page, at the margin it had at first. The header's values are evaluated anew, and the list
    // then goes on behind it.
    if ((started || l.subListDepth > 0) && l.pageHeaderWaiting && !l.pageHeader.empty()) {
      int32_t left = l.left;
      l.left = l.pageHeaderLeft;
      ShortStr header = l.pageHeader;
      bool waiting = l.pageHeaderWaiting;
      // Switched off while the header is printed, so that a new line inside the header does not
      // start the header again.
      l.pageHeaderWaiting = false;
      ShortStr text = l.lineText;
      l.lineText.clear();
      LayoutLineAt(header, false);
      FlushLineText(false);
      l.lineText = text;
      l.pageHeaderWaiting = waiting;
      l.left = left;
    }
  }
}

// Formats -------------------------------------------------------------------------

struct TFormat {
  uint8_t kind = 0;  // 0 none, ':', 'Y', 'Z' or 'X'
  // In cells; -2 stands for the room left up to the right margin (see LayoutLineAt).
  int32_t width = 0;
  // A number not given stays -1. They are filled in order, so an indent cannot stand without a
  // lines number before it. Of the third only whether it is 0 or more matters. For a memo the
  // second one narrows the column instead of indenting it.
  int32_t numbers[3] = {-1, -1, -1};  // lines (decimals), indent, side by side
  uint8_t fill = 0;
  bool thousands = false;
  bool repeat = false;  // a '!' right after the format
};

// A number of the format: a constant, a negative constant or a number
// variable. Answers false when none stands at pos.
bool FormatNumber(const ShortStr& code, int& pos, int32_t& value, int16_t& error) {
  // The value is read through a local position, and pos moves only on success, so a caller can try
  // for a number and go on at the same place. False with error still 0 means that no number stands
  // here; error 44 means that the variable failed or holds no number.
  bool negative = false;
  int at = pos;
  if (CodeByte(code, at) == '-') {
    negative = true;
    ++at;
  }
  uint8_t t = CodeByte(code, at);
  if (t == tok::kByte) {
    value = CodeByte(code, at + 1);
    at += 2;
  } else if (t == tok::kWord) {
    value = uint16_t(Get16(code, at + 1));
    at += 3;
  } else if (t == tok::kReal) {
    value = RoundToInt32(GetReal(code, at + 1));
    at += 9;
  } else if (t == tok::kVariable && !negative) {
    TVarValue v;
    int16_t e = ReadVariableValue(uint16_t(Get16(code, at + 1)), kRunMode, v);
    if (e > 0 || v.kind != kValueNumber) {
      error = 44;
      return false;
    }
    value = RoundToInt32(v.number);
    at += 3;
  } else {
    return false;
  }
  if (negative) value = -value;
  pos = at;
  return true;
}

// Without a format at pos this is a success with kind 0 and pos unchanged. A format needs its
// width, else error 41. A ':' with 20, then ':' with 3 and ':' with 5 gives width 20 and numbers
// 3, 5 and -1. The fill character and the thousands mark may stand between the numbers, each once.
bool ReadFormat(const ShortStr& code, int& pos, TFormat& f, int16_t& error) {
  uint8_t t = CodeByte(code, pos);
  if (t != lt::kColumn && t != lt::kLeft && t != lt::kRight && t != lt::kCentre) return true;
  f.kind = t;
  ++pos;
  if (!FormatNumber(code, pos, f.width, error)) {
    if (error == 0) error = 41;
    return false;
  }
  int count = 0;
  for (;;) {
    uint8_t n = CodeByte(code, pos);
    if (n == lt::kColumn && count < 3) {
      int at = pos + 1;
      int32_t v = 0;
      if (!FormatNumber(code, at, v, error)) {
        if (error) return false;
        // A ':' without a number behind it is not part of the format; pos stays in front of it.
        break;
      }
      f.numbers[count++] = v;
      pos = at;
    } else if ((n == '.' || n == '_') && !f.fill) {
      f.fill = n;
      ++pos;
    } else if (n == lt::kThousands && !f.thousands) {
      f.thousands = true;
      ++pos;
    } else {
      break;
    }
  }
  if (CodeByte(code, pos) == lt::kRepeat) {
    f.repeat = true;
    ++pos;
  }
  return true;
}

// Repeat suppression: a line text equal to the last one becomes blanks.
void SuppressRepeat() {
  LayoutState& l = L();
  if (l.lineText.view() == l.repeatText.view()) {
    // As many blanks as the text had visible characters keep the width in the line: a second
    // "Berlin" in a row becomes six blanks. repeatText itself is kept, so a third one is blanked
    // as well.
    size_t visible = Visible(l.lineText.view()).size();
    l.lineText.assign(std::string(visible, ' '));
  } else {
    l.repeatText = l.lineText;
  }
  l.repeatEmpty = l.repeatText.empty();
}

// Places the line text in a column of width w (page units).
void PlaceColumn(int32_t w, uint8_t align, uint8_t fill, bool collect, bool repeat) {
  // The text is taken out of lineText in every case, so a width of 0 or less drops it.
  LayoutState& l = L();
  std::string text = l.lineText.str();
  l.lineText.clear();
  if (w <= 0) return;
  int32_t cw = LayoutCharWidth();
  // File and collected text is padded by counting characters: 100 units at a character width of 10
  // make 10 characters. A centred text of 5 then gets 2 blanks in front and 3 behind. Longer text
  // is not cut here.
  if (File() || collect) {
    size_t chars = size_t(w / cw);
    size_t visible = Visible(text).size();
    if (visible < chars) {
      size_t pad = chars - visible;
      if (align == 'Z')
        text.insert(0, pad, ' ');
      else if (align == 'X')
        text = std::string(pad / 2, ' ') + text + std::string(pad - pad / 2, ' ');
      else
        text.append(pad, ' ');
    }
    if (collect)
      l.lineText.assign(text);
    else
      PrintWrapped(text);
    return;
  }
  if (l.x == 0) l.x = l.left;
  int32_t start = l.x;
  text.resize(FittingPrefix(text, w));
  // Fill characters are added one at a time and measured with the text, as widths need not be
  // equal in a font. For a centred text they go to the front and the back in turn. A column with
  // repeat suppression gets none.
  if ((fill == '.' || fill == '_') && !repeat) {
    std::string before, after;
    for (int guard = 0; guard < 1000; ++guard) {
      std::string trial;
      if (align == 'Z')
        trial = std::string(before.size() + 1, char(fill)) + text;
      else if (align == 'X')
        trial = (before.size() <= after.size() ? before + char(fill) : before) + text +
                (before.size() <= after.size() ? after : after + char(fill));
      else
        trial = text + after + char(fill);
      if (Measure(trial) > w) break;
      if (align == 'Z')
        before += char(fill);
      else if (align == 'X')
        (before.size() <= after.size() ? before : after) += char(fill);
      else
        after += char(fill);
    }
    text = before + text + after;
  }
  // With a column of 100 units and a text of 30, a right-aligned text starts 70 units in and a
  // centred one 35.
  int32_t width = Measure(text);
  if (align == 'Z')
    l.x = start + (w - width);
  else if (align == 'X')
    l.x = start + (w - width) / 2;
  PrintText(text);
  // The next column starts at the full width whatever the text took, so columns stay in line from
  // one print line to the next.
  l.x = start + w;
}

// The font a continued column was printed with.
void ContinueFont(const TContinuation& slot) {
  LanguageContext& c = LanguageCtx();
  LayoutState& l = c.layout;
  SelectFont(true, slot.font);
  // The new page may have left another face set, so the saved one is compared with the current
  // state and the host is called only for a difference.
  if (slot.bold != l.bold && c.hostProcs.font.SetBoldFace) c.hostProcs.font.SetBoldFace(slot.bold);
  if (slot.italic != l.italic && c.hostProcs.font.SetItalic)
    c.hostProcs.font.SetItalic(slot.italic);
  l.bold = slot.bold;
  l.italic = slot.italic;
}

// A text (or memo) wrapped into a column over lines lines (-1: as many as it
// needs) at the column's x or at an indent.
// Side by side, the column's lines that find no room for two more lines on
// the page go into its continuation slot (when it has one).
void PlaceMultiLine(const std::vector<std::string>& paragraphs, int32_t w, int32_t lines,
                    int32_t indent, bool collect, const ShortStr& code, int pos,
                    bool sideBySide = false, TContinuation* slot = nullptr) {
  LayoutState& l = L();
  if (l.x == 0) l.x = l.left;
  int32_t startY = l.y;
  int32_t& line = LanguageCtx().interp.line;
  int32_t startLine = line;
  // The indent counts cells from the page's left edge, starting at 1: indent 5 with cells of 10
  // units gives x 40. The first line is printed at the current x, the others at columnX.
  int32_t columnX = indent >= 1 ? (indent - 1) * LayoutCellWidth() : l.x;
  if (w < 0) w = l.pageWidth - l.right - columnX;
  std::vector<std::string> parts;
  for (const std::string& p : paragraphs) {
    std::string rest = p;
    // An empty paragraph keeps a line of its own; the loop below would lose it.
    if (rest.empty()) parts.push_back("");
    int guard = 0;
    while (!rest.empty() && ++guard < 10000) {
      std::string first, next;
      SplitText(rest, w, false, first, next);
      parts.push_back(first);
      rest = next;
    }
  }
  if (lines >= 0 && int32_t(parts.size()) > lines) parts.resize(size_t(lines));
  l.lineText.clear();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      // This is the very condition on which NewLine would break the page. Breaking here would tear
      // the columns beside this one apart, so the remaining lines are stored, already wrapped,
      // with the font and face they need on the next page.
      if (sideBySide && slot && !collect && LayoutOverflow(2)) {
        slot->inUse = true;
        slot->bold = l.bold;
        slot->italic = l.italic;
        slot->font = J().currentFont;
        slot->lines.assign(parts.begin() + ptrdiff_t(i), parts.end());
        break;
      }
      NewLine(false);
      l.x = columnX;
    }
    if (collect)
      l.lineText += std::string_view(parts[i]);
    else
      PrintText(parts[i]);
  }
  if (sideBySide) {
    // The next column starts beside this one; the line ends below the
    // lowest of them.
    l.sideBySideY = std::max(l.sideBySideY, l.y);
    // y and the line counter go back to the first line for the next column. LayoutLineAt moves
    // down to sideBySideY once the columns are done.
    l.y = startY;
    line = startLine;
    l.x = columnX + std::max<int32_t>(w, 0);
    return;
  }
  if (lines > 0) {
    // The column takes its full number of lines even for a short text: 5 lines with 2 used leave 3
    // to add. When a conditional new line follows, they are put off to the end of the line, so
    // that text standing behind the column does not slip down.
    int32_t missing = lines - std::max<int32_t>(1, int32_t(parts.size()));
    if (CodeByte(code, pos) == lt::kNewLineIfText) {
      l.deferredNewLines += missing;
    } else {
      for (int32_t i = 0; i < missing; ++i) NewLine(false);
    }
  }
}

// Values ------------------------------------------------------------------------------

bool IsValueToken(uint8_t t) {
  return t == tok::kText || t == 164 || (t >= 178 && t <= 181) || (t >= 200 && t <= 211) ||
         (t >= 213 && t <= 217) || (t >= 219 && t <= 246) || t == 251 || t == 255 ||
         t == tok::kField || t == tok::kPath;
}

// The kind tells which members count: text, number with decimals, memo, or relation and field for
// a picture.
struct TValue {
  int32_t kind = kValueText;
  ShortStr text;
  double number = 0;
  int decimals = -1;  // a float field's decimals
  std::vector<std::string> memo;
  int relation = 0, field = 0;  // a picture field
};

// The memo's paragraphs; 110 when its region cannot be had (the memo is not
// printed as an empty one), else 0.
int16_t ReadMemoParagraphs(int h, int32_t block, std::vector<std::string>& out) {
  // A field without a memo block has no paragraphs, which is not an error.
  if (!Relation(h) || block <= 0) return 0;
  TLineNode* lines = nullptr;
  if (!ReadMemo(h, block, lines) && MemoStatus() == kNetLockingError) {
    FreeLineList(lines);
    return kNetLockingError;
  }
  std::string paragraph;
  bool open = false;
  for (TLineNode* n = lines; n; n = n->next) {
    // Memo lines are joined with a blank until one has a hard end, so "one" with a soft end and
    // "two" with a hard end make the paragraph "one two". The list belongs to this function and is
    // freed on both ways out.
    if (open) paragraph += ' ';
    paragraph += LineNodeText(n);
    open = n->endKind != kLineEndHard;
    if (!open) {
      out.push_back(paragraph);
      paragraph.clear();
    }
  }
  if (open || !paragraph.empty()) out.push_back(paragraph);
  FreeLineList(lines);
  return 0;
}

// Evaluates the value at pos; pos ends behind it.
int16_t ReadValue(const ShortStr& code, int& pos, TValue& v) {
  uint8_t t = CodeByte(code, pos);
  // A font change becomes a text of two bytes, 26 and the font number, and so travels with the
  // line text until PrintText acts on it.
  if (t == tok::kFont) {
    v.kind = kValueText;
    v.text.clear();
    v.text += char(26);
    v.text += char(uint8_t(Get16(code, pos + 1)));
    pos += 3;
    return 0;
  }
  int h = 0, n = 0;
  if (t == tok::kField) {
    h = CodeByte(code, pos + 1);
    n = Get16(code, pos + 2);
    // Checked before evaluation, since the relation and field number are used again below to look
    // up the decimals.
    if (!Relation(h) || n < 1 || n > Relation(h)->fieldCount) return 58;
  }
  uint16_t at = uint16_t(pos);
  int16_t status = 0;
  int32_t kind = 0;
  uint8_t buffer[kValueBufferSize] = {};
  int16_t e = EvaluateExpressionCode(code, at, kRunMode, status, kind, buffer);
  pos = at;
  if (e > 0) return e;
  v.kind = kind;
  if (kind == kValueText) {
    v.text = ValueText(buffer);
  } else if (kind == kValueMemo) {
    // For a memo that comes from an expression and not straight from a field, the relation is the
    // one noted in lastBlockRelation.
    int memoRelation = h ? h : LanguageCtx().records.lastBlockRelation;
    if (int16_t status =
            ReadMemoParagraphs(memoRelation, RoundToInt32(ValueNumber(buffer)), v.memo))
      return status;
  } else if (kind == kValueBlob) {
    v.relation = h;
    v.field = n;
  } else {
    v.kind = kValueNumber;
    v.number = ValueNumber(buffer);
    if (h && Relation(h)->Field(n).TypeCode() == kFieldFloat)
      v.decimals = Relation(h)->Field(n).displayByte & 0x0F;
  }
  return 0;
}

void DrawPicture(const TValue& v, const TFormat& f) {
  LayoutState& l = L();
  if (f.width <= 0) return;
  // The position moves on even when nothing is drawn, as with an output file, so the rest of the
  // line is placed the same way.
  if (l.x == 0) l.x = l.left;
  int32_t width = f.width * LayoutCellWidth();
  // Without a lines number the width in cells counts as the lines.
  int32_t lines = f.numbers[0] >= 0 ? f.numbers[0] : f.width;
  int32_t height = lines * LayoutCellHeight();
  if (!File() && v.relation && Relation(v.relation)) {
    const CursorServices& cursors = LanguageCtx().eval.procs.cursors;
    int cursor = cursors.createCursorWithRelationState
                     ? cursors.createCursorWithRelationState(v.relation)
                     : 0;
    if (cursor > 0) {
      std::string name = Relation(v.relation)->Field(v.field).Name().str().substr(0, 40);
      while (!name.empty() && name.back() == '_') name.pop_back();
      ZemDrawBlobXYProc draw = LanguageCtx().hostProcs.output.DrawBlobXY;
      if (draw)
        draw(int8_t(cursor), name.c_str(), int16_t(l.x + l.xOffset), int16_t(l.y), int16_t(width),
             int16_t(height));
      cursors.deleteCursor(cursor);
    }
  }
  // With a second number the line goes on to the right of the picture, that many cells down;
  // without one it goes on below the picture.
  if (f.numbers[1] >= 0) {
    l.x += width;
    l.y += f.numbers[1] * LayoutCellHeight();
  } else {
    l.y += height;
  }
}

// Sub-lists -----------------------------------------------------------------------------

// A Sel token (216, relation mask, condition code) at pos: whether its
// condition holds for the current records; pos ends behind it.
bool SelHolds(const ShortStr& code, int& pos) {
  ShortStr condition = GetStr(code, pos + 9);
  // One token byte, eight mask bytes and one length byte stand before and with the condition, so a
  // token at 5 with a condition of 12 bytes ends before position 27.
  pos += 10 + condition.len();
  uint8_t state = 0;
  bool flag = false;
  int16_t e = EvaluateSelectionCode(condition, kSelRunMode, state, flag);
  // A condition that fails to evaluate counts as not fulfilled.
  return e <= 0 && flag;
}

// Runs the nested line code once for each combination of linked records that meets the condition.
// Items are printed at once, or collected first when the list is sorted or has a separator. The
// record positions, margin, repeat text and header are put back afterwards, so the rest of the
// outer line sees its own records.
void SubList(const ShortStr& code, int& pos, int lineStart, bool collect) {
  LanguageContext& c = LanguageCtx();
  LayoutState& l = c.layout;
  TRelationMask mask = Get64(code, pos + 1);
  ShortStr nested = GetStr(code, pos + 9);
  pos += 10 + nested.len();
  bool sorted = CodeByte(code, pos) == lt::kSortedList;
  if (sorted) ++pos;
  ShortStr savedHeader = l.pageHeader;
  int32_t savedHeaderLeft = l.pageHeaderLeft;
  bool savedWaiting = l.pageHeaderWaiting;
  // The code in front of this list is added to the header of the lists around it, so after a page
  // break NewLine can rebuild the line at every depth.
  l.pageHeader += std::string_view(code.view().substr(0, size_t(lineStart - 1)));
  l.pageHeaderLeft = l.left;
  l.pageHeaderWaiting = true;
  int32_t savedLeft = l.left;
  // Further lines of the list start below its first item, not at the page margin.
  if (l.x > 0) l.left = l.x;
  ShortStr savedRepeat = l.repeatText;
  // Each list starts with no last text, so its first value is not blanked because of an earlier
  // list.
  l.repeatText.clear();
  ++l.subListDepth;
  PushAllRelationStates();
  // A leading condition and a leading separator.
  ShortStr condition;
  int at = 1;
  if (CodeByte(nested, at) == tok::kSel) {
    int size = TokenSize(nested, at, 0);
    condition = ShortStr(nested.view().substr(0, size_t(size)));
    at += size;
  }
  uint8_t separator = 0;
  if (CodeByte(nested, at) == '/' || CodeByte(nested, at) == ',')
    separator = CodeByte(nested, at++);
  ShortStr item(nested.view().substr(size_t(at - 1)));
  // The nested code may start with a condition, then '/' for one item per line or ',' for a
  // running list. Either separator needs the items collected, because it must not stand behind the
  // last one.
  bool collecting = sorted || separator != 0;
  std::vector<std::string> items;
  std::vector<std::string>* savedCollection = l.collection;
  ResetStatistics(0, false, mask);
  int primary = c.tables.primary;
  {
    // The linked records are read and stepped under the read locks of the
    // relations and their parents: a set or a linked read that gives way is
    // the line's lock error, and nothing is stepped.
    NetReadLocksInSet locks(CloseOverParents(mask));
    int16_t read = locks.Held() ? ReadLinkedRecords(primary, false, mask) : kNetLockingError;
    // A relation that has no match and is not optional leaves the list empty; this is no error.
    TRelationMask missing = c.linkedReads.noMatch & ~c.linkedReads.optional;
    if (read != 0) {
      l.error = read;
    } else if (!(missing & mask)) {
      do {
        NetKeepAliveSometimes();
        int cp = 1;
        // In a do loop, continue goes to the test at the end, so a record that does not fit is
        // passed over and the next combination is read.
        if (!condition.empty() && !SelHolds(condition, cp)) continue;
        UpdateStatistics(mask);
        // While an item is laid out, the first linked relation takes the place of the primary one,
        // so a list nested in the item starts from there. It is set back before the next
        // combination is read.
        int first = FirstLinkedRelationInSet(mask & ~Bit(primary));
        if (first) c.tables.primary = first;
        if (separator == '/' && !l.lineBlank && !collecting) NewLine(false);
        // Set again for each item, so that LayoutLineAt puts a finished text into this list's
        // vector, or into that of the list around it when this one does not collect.
        l.collection = collecting ? &items : savedCollection;
        int16_t saved = l.error;
        // An item's lock that gave way ends the line too.
        int16_t itemError = LayoutLineAt(item, collecting || collect);
        l.error = itemError == kNetLockingError ? itemError : saved;
        c.tables.primary = primary;
      } while (l.error == 0 && !BreakRequested() &&
               ReadNextLinkedCombination(LinkedReadPosition(0)));
    }
    l.collection = savedCollection;
  }
  UpdateStatistics(mask);
  PopAllRelationStates();
  l.repeatText = savedRepeat;
  --l.subListDepth;
  // Items collected before a lock gave way are not printed.
  if (collecting && l.error == 0) {
    // Items that compare as equal stay in the order in which they were read. "Bonn" and "Aachen"
    // in a sorted list with ',' come out as "Aachen, Bonn".
    if (sorted)
      std::stable_sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
        return CompareStrGerman(ShortStr(a), ShortStr(b)) < 0;
      });
    for (size_t i = 0; i < items.size(); ++i) {
      std::string text = items[i];
      if (separator == ',' && i + 1 < items.size()) text += ", ";
      if (collect) {
        l.lineText += std::string_view(text);
      } else {
        PrintWrapped(text);
        if (separator == '/' && i + 1 < items.size()) NewLine(true);
      }
    }
  }
  l.left = savedLeft;
  l.pageHeader = savedHeader;
  l.pageHeaderLeft = savedHeaderLeft;
  l.pageHeaderWaiting = savedWaiting;
}

// The line ---------------------------------------------------------------------------------

int16_t LayoutLineAt(const ShortStr& code, bool collect) {
  LanguageContext& c = LanguageCtx();
  LayoutState& l = c.layout;
  if (!Active()) return 0;
  int32_t pageRoom = l.pageLength - l.top - l.lower - l.footerHeight;
  if (pageRoom < 2 * LayoutCharHeight() || l.pageWidth - l.left - l.right < 2 * LayoutCharWidth())
    return 79;
  ShortStr savedText = l.lineText;
  l.lineText.clear();
  int16_t savedError = l.error;
  l.error = 0;
  int32_t savedLeft = l.left;
  int32_t savedDeferred = l.deferredNewLines;
  l.deferredNewLines = 0;
  l.repeatEmpty = false;
  int32_t savedSideBySide = l.sideBySideY;
  l.sideBySideY = -1;
  bool savedContinuing = l.continuing;
  int savedSlotCursor = l.slotCursor;
  // Slots in use on entry mean that this run only supplies the remaining lines of side-by-side
  // columns. The cursor starts at 0 so that the columns meet the slots in the same order as in the
  // first run.
  l.continuing = LayoutHasContinuation();
  l.slotCursor = 0;
  int pos = 1;
  int tokenStart = 1;
  // This is l.error itself and not a copy, so an error set inside SubList ends the loop as well.
  int16_t& error = l.error;
  while (pos <= code.len() && error == 0) {
    tokenStart = pos;
    uint8_t t = code.at(pos);
    switch (t) {
      case lt::kRepeat:
        ++pos;
        SuppressRepeat();
        continue;
      case lt::kNewLine:
      case lt::kNewLineIfText:
      case lt::kBar: {
        ++pos;
        FlushLineText(collect);
        // After the flush lineText is empty unless text is being collected, so both the printed
        // part and the pending part of the line are looked at.
        bool blank = l.lineBlank && IsBlank(l.lineText.view());
        // A plain new line is made in any case, softly when it ends the code and nothing is put
        // off. The two others need text on the line. On a blank line the bar does nothing, while
        // the other puts its new line off to the end, so that the height of the whole stays the
        // same.
        if (t == lt::kNewLine)
          NewLine(pos > code.len() && l.deferredNewLines == 0);
        else if (!blank)
          NewLine(false);
        else if (t == lt::kNewLineIfText)
          ++l.deferredNewLines;
        continue;
      }
      case lt::kNewLineUnlessBlank:
        ++pos;
        FlushLineText(collect);
        if (!(l.lineBlank && IsBlank(l.lineText.view())) && !l.repeatEmpty) NewLine(false);
        continue;
      case lt::kQuestion:
        ++pos;
        // When the condition does not hold, only the text not yet printed is dropped; marking the
        // line blank makes the conditional new lines behind it treat it as empty.
        if (CodeByte(code, pos) == tok::kSel && !SelHolds(code, pos)) {
          l.lineText.clear();
          l.lineBlank = true;
        }
        continue;
      case '(':
      case ')':
      case 212:
        ++pos;
        continue;
      case tok::kRelation:
        pos += 2;
        continue;
      case lt::kHorizontalLine: {
        ++pos;
        // Without a number the rule runs to the vertical cursor or the right edge; a length of 0
        // has its own meaning in LayoutHorizontalLine.
        int32_t length = -1;
        if (CodeByte(code, pos) == lt::kColumn) {
          int at = pos + 1;
          int32_t n = 0;
          if (FormatNumber(code, at, n, error)) {
            pos = at;
            length = n * LayoutCellWidth();
          }
        }
        FlushLineText(collect);
        LayoutHorizontalLine(length);
        continue;
      }
      case lt::kVerticalMark:
        ++pos;
        FlushLineText(collect);
        LayoutVerticalMark();
        continue;
      case lt::kEndVertical:
        ++pos;
        FlushLineText(collect);
        LayoutEndVerticalLines();
        continue;
      case lt::kNextColumn:
        ++pos;
        FlushLineText(collect);
        if (l.x == 0) l.x = l.left;
        l.x += Dx();
        continue;
      default:
        break;
    }
    // A value, perhaps with '+' or ',' in front.
    bool append = false, comma = false;
    if (t == lt::kAppend || t == lt::kAppendComma) {
      append = true;
      comma = t == lt::kAppendComma;
      t = CodeByte(code, ++pos);
    }
    if (t == tok::kSub) {
      // Without a '+' in front, pending text is printed first, so x and with it the list's margin
      // lie behind that text.
      if (!append) FlushLineText(collect);
      SubList(code, pos, tokenStart, collect);
      continue;
    }
    if (!IsValueToken(t) && t != tok::kFont) {
      error = 45;
      break;
    }
    TValue v;
    int16_t e = ReadValue(code, pos, v);
    if (e > 0) {
      error = e;
      break;
    }
    TFormat f;
    if (!ReadFormat(code, pos, f, error)) break;
    // Flushed only after the value and its format were read without error; a failing value
    // therefore leaves the text before it unprinted.
    if (!append) FlushLineText(collect);
    if (comma) l.lineText += std::string_view(", ");
    // Worked out after the flush, because -2 depends on the x that the flushed text has reached. A
    // width of 0 or any other negative one is passed on as it is.
    int32_t w = f.width == -2 ? l.pageWidth - l.right - (l.x == 0 ? l.left : l.x)
                : f.width > 0 ? f.width * LayoutCellWidth()
                              : f.width;
    // A side-by-side column of several lines (text or memo) has a
    // continuation slot, taken in the order of the line's columns. When the
    // line runs again for the slots in use, a slot supplies its column's
    // remaining lines; a column whose text was finished stays empty.
    TContinuation* slot = nullptr;
    bool sideBySideColumn =
        f.numbers[2] >= 0 &&
        ((v.kind == kValueText && f.kind == lt::kColumn && f.numbers[0] >= 0) ||
         (v.kind == kValueMemo && f.kind && f.width != 0 && CodeByte(code, pos) != lt::kAppend));
    if (sideBySideColumn && l.slotCursor < kContinuationSlots)
      slot = &l.slots[size_t(l.slotCursor++)];
    if (sideBySideColumn && l.continuing) {
      std::vector<std::string> rest;
      if (slot && slot->inUse) {
        rest = std::move(slot->lines);
        ContinueFont(*slot);
        *slot = TContinuation{};
      }
      l.lineText.clear();
      // The column had no more text, but its width is still stepped over, so the columns to its
      // right continue below their own beginnings.
      if (rest.empty()) {
        l.x = (l.x == 0 ? l.left : l.x) + std::max<int32_t>(w, 0);
        continue;
      }
      if (v.kind == kValueMemo && f.numbers[1] > 0) w -= f.numbers[1] * LayoutCellWidth();
      // The lines were already limited in the first run, hence -1 here. The slot is handed on, so
      // a text that does not fit this page either is stored again for the next one.
      PlaceMultiLine(rest, w, -1, v.kind == kValueMemo ? -1 : f.numbers[1], collect, code, pos,
                     true, slot);
      continue;
    }
    switch (v.kind) {
      case kValueNumber: {
        // The format's number goes first, then the decimals of a float field, then 0. A format
        // with 2 on a float field shown with 3 decimals gives 2.
        int decimals = f.kind && f.numbers[0] >= 0 ? f.numbers[0]
                       : v.decimals >= 0           ? v.decimals
                                                   : 0;
        l.lineText += FormatNumberText(1, decimals, f.thousands ? '.' : 0, v.number, ' ', ',');
        break;
      }
      case kValueMemo:
        if (f.kind && f.width != 0 && CodeByte(code, pos) != lt::kAppend) {
          if (f.numbers[1] > 0) w -= f.numbers[1] * LayoutCellWidth();
          PlaceMultiLine(v.memo, w, f.numbers[0], -1, collect, code, pos, f.numbers[2] >= 0, slot);
          continue;
        }
        // Without a column, or with a '+' behind it, the memo joins the line text as one running
        // text with blanks between its paragraphs.
        for (size_t i = 0; i < v.memo.size(); ++i) {
          if (i) l.lineText += ' ';
          l.lineText += std::string_view(v.memo[i]);
        }
        break;
      case kValueBlob:
        // A picture was already drawn in the first run, so a continuing run leaves it out.
        if (!collect && !l.continuing) DrawPicture(v, f);
        continue;
      default:
        l.lineText += v.text;
        break;
    }
    // Done before the text is placed, so a repeated value still takes up its column as blanks.
    if (f.repeat) SuppressRepeat();
    // Without a format the text stays in lineText; the next value without '+' or the end of the
    // line prints it.
    if (!f.kind) continue;
    uint8_t align = f.kind;
    if (align == lt::kColumn) {
      if (v.kind == kValueText && f.numbers[0] >= 0) {
        std::string text = l.lineText.str();
        l.lineText.clear();
        PlaceMultiLine({text}, w, f.numbers[0], f.numbers[1], collect, code, pos, f.numbers[2] >= 0,
                       slot);
        continue;
      }
      // A plain column puts numbers to the right and everything else to the left.
      align = v.kind == kValueNumber ? lt::kRight : lt::kLeft;
    }
    PlaceColumn(w, align, f.fill, collect, f.repeat);
  }
  if (error == 0) {
    if (collect && l.collection && !l.lineText.empty()) {
      l.collection->push_back(l.lineText.str());
      l.lineText.clear();
    } else if (!collect) {
      FlushLineText(false);
    }
    // The side-by-side columns left y at their first line. With y at 100, the lowest line at 130
    // and a character height of 10, the line counter grows by 3.
    if (l.sideBySideY > l.y) {
      c.interp.line += (l.sideBySideY - l.y) / LayoutCharHeight();
      l.y = l.sideBySideY;
    }
    for (int32_t i = 0; i < l.deferredNewLines; ++i) NewLine(false);
  }
  // Copied out before the line around it gets its own error back, since error and l.error are the
  // same variable.
  int16_t result = error;
  l.lineText = savedText;
  l.left = savedLeft;
  l.deferredNewLines = savedDeferred;
  l.sideBySideY = savedSideBySide;
  l.continuing = savedContinuing;
  l.slotCursor = savedSlotCursor;
  l.error = savedError;
  if (result != 0) {
    ReportJobExpressionError(result, code, 1, tokenStart);
    if (result == 3 && c.vars.lenientMode) c.common.breakFlag = 0;
  }
  return result;
}

}  // namespace

void InitJobLayoutUnit(LanguageContext& c) {
  c.layout = LayoutState{};
  c.eval.procs.printCode = [](const ShortStr& code) { return LayoutLine(code, false); };
  JobRunProcs& p = c.jobSource.procs;
  // Margins come in cells and are kept in page units, so a later change of the cell size does not
  // move them. A new top margin also moves y at once; the others take effect as the next texts are
  // placed.
  p.margin = [](int code, int value) {
    LayoutState& l = L();
    // The dot codes' order: MT 2, PO 3, MR 22, MB 23.
    if (code == 2) {
      l.top = value * LayoutCellHeight();
      l.y = l.top + l.bandOffset;
    } else if (code == 3) {
      l.left = value * LayoutCellWidth();
    } else if (code == 22) {
      l.right = value * LayoutCellWidth();
    } else if (code == 23) {
      l.lower = value * LayoutCellHeight();
    }
  };
  p.convertLines = [](int lines) {
    L().pageLength = lines * LayoutCellHeight();
    return int(L().pageLength);
  };
  p.convertColumns = [](int columns) {
    L().pageWidth = columns * LayoutCellWidth();
    return int(L().pageWidth);
  };
  p.horizontalLine = [](int length) { LayoutHorizontalLine(length); };
  p.endVerticalLines = [] { LayoutEndVerticalLines(); };
  p.verticalMark = [](int cells) { LayoutVerticalLineCursor(cells); };
}

int16_t LayoutLine(const ShortStr& code, bool collect) {
  return LayoutLineAt(code, collect);
}

// Prints a ready text without evaluating code; it wraps and breaks pages like line text.
void LayoutPrintRaw(const ShortStr& text) {
  PrintWrapped(text.view());
}

// At least 1, because the width and the height are used as divisors.
int32_t LayoutCharWidth() {
  int16_t w = J().charWidth;
  return w > 0 ? w : 1;
}

int32_t LayoutCharHeight() {
  int16_t h = J().charHeight;
  return h > 0 ? h : 1;
}

// A cell is the unit of margins, columns and indents: the millimetre width when one is set, else
// one character.
int32_t LayoutCellWidth() {
  return J().mmColumnWidth > 0 ? J().mmColumnWidth : LayoutCharWidth();
}

int32_t LayoutCellHeight() {
  return J().mmLineHeight > 0 ? J().mmLineHeight : LayoutCharHeight();
}

// The page size and footer height come in page units, the margins in lines and columns. The
// character size is measured before the margins are worked out, since a cell falls back to it: 3
// top lines at a cell height of 40 give 120.
void LayoutSetGeometry(int32_t width, int32_t length, int32_t topLines, int32_t footerHeight,
                       int32_t rightColumns, int32_t lowerLines, int32_t leftColumns) {
  LanguageContext& c = LanguageCtx();
  LayoutState& l = c.layout;
  l.pageWidth = width;
  l.pageLength = length;
  int16_t w = 0, h = 0;
  if (c.hostProcs.print.GetTextSize) c.hostProcs.print.GetTextSize("A", &w, &h);
  c.jobSource.charWidth = w;
  c.jobSource.charHeight = h;
  l.top = topLines * LayoutCellHeight();
  l.footerHeight = footerHeight;
  l.right = rightColumns * LayoutCellWidth();
  l.lower = lowerLines * LayoutCellHeight();
  l.left = leftColumns * LayoutCellWidth();
  l.dx = 20;
  l.dy = 10;
  StoreU16(c.jobSource.pageBlock.data() + pb::kColumnDistance, 20);
  StoreU16(c.jobSource.pageBlock.data() + pb::kLineDistance, 10);
  l.xOffset = 0;
  l.marks.clear();
  l.lastLineY = l.lastLineY2 = l.verticalCursor = 0;
  l.lineSinceMarks = false;
  // y starts at 0 and not at the top margin; LayoutTopOfPage moves it there.
  l.x = l.y = 0;
}

bool LayoutOverflow(int n) {
  const LayoutState& l = L();
  if (l.footerRunning) return false;
  // Asks whether n lines from y on would run into the lower margin or footer. With a length of
  // 1000, a footer of 100, a lower margin of 50 and lines of 40, one line still fits at y 810 but
  // not at 811. The footer itself stands in the reserved part, so it causes no overflow.
  return l.pageLength - l.footerHeight - l.lower < n * LayoutCharHeight() + l.y;
}

// Moves the position only; unlike NewLine it neither counts the line, writes to the file nor
// breaks the page.
void LayoutLineFeed() {
  LayoutState& l = L();
  l.y += LayoutCharHeight();
  l.x = 0;
  l.lineBlank = true;
}

void LayoutTopOfPage() {
  LayoutState& l = L();
  l.y = l.top + l.bandOffset;
  l.x = 0;
  l.lineBlank = true;
  // Forgotten so that a rule near the top does not join the height of one on the page before.
  l.lastLineY = l.lastLineY2 = 0;
}

void LayoutFooterPosition() {
  LayoutState& l = L();
  // Open vertical lines have to be closed while y still stands below the text. The horizontal line
  // comes first, because the vertical ones end at the last rule drawn. LayoutFooterDone must
  // follow the footer, or page overflow stays switched off.
  if (!l.marks.empty()) {
    LayoutHorizontalLine(-1);
    LayoutEndVerticalLines();
  }
  l.x = 0;
  l.y = l.pageLength - l.lower - l.footerHeight;
  l.footerRunning = true;
}

void LayoutFooterDone() {
  L().footerRunning = false;
}

bool LayoutHasContinuation() {
  for (const TContinuation& s : L().slots)
    if (s.inUse) return true;
  return false;
}

void LayoutDropContinuation() {
  for (TContinuation& s : L().slots) s = TContinuation{};
}

void LayoutFreeTables() {
  LayoutState& l = L();
  LayoutDropContinuation();
  l.pageHeader.clear();
  l.pageHeaderWaiting = false;
  // The pointer leads to a vector local to SubList, so it must not outlive the run.
  l.collection = nullptr;
}

void LayoutSetBandOffset(int32_t offset) {
  L().bandOffset = offset;
}

int32_t LayoutBandOffset() {
  return L().bandOffset;
}

// Column 0 gives x 0, which counts as a line not yet begun, so the next text starts at the left
// margin.
void LayoutGotoXY(int column, int line) {
  L().x = column * LayoutCellWidth();
  L().y = line * LayoutCellHeight();
}

int LayoutColumn() {
  int32_t w = LayoutCellWidth();
  return w > 0 ? L().x / w : 0;
}

int LayoutCurrentLine() {
  int32_t h = LayoutCellHeight();
  return h > 0 ? L().y / h : 0;
}

// Ruled lines ---------------------------------------------------------------------------------

namespace {

void MoveTo(int32_t x, int32_t y) {
  if (File() || !Active()) return;
  ZemMoveToProc move = LanguageCtx().hostProcs.print.MoveTo;
  // The horizontal offset is added here and in LineTo, so callers work with plain layout
  // positions.
  if (move) move(int16_t(x + L().xOffset), int16_t(y));
}

void LineTo(int32_t x, int32_t y) {
  if (File() || !Active()) return;
  ZemLineToProc line = LanguageCtx().hostProcs.print.LineTo;
  if (line) line(int16_t(x + L().xOffset), int16_t(y));
}

// The start of a horizontal line; newY: the line takes a y of its own.
void LineStart(int32_t& x0, int32_t& y0, bool& newY) {
  LayoutState& l = L();
  int32_t dx = Dx(), dy = Dy();
  // A rule close to the last one takes over its height, so pieces drawn by separate codes form one
  // line. With dy 10, a rule at y 100 is drawn at 105 and moves y to 110; the next one at 110 is 5
  // away, within 6, and is drawn at 105 again.
  if (l.y != 0 && l.lastLineY != 0 && std::abs(l.lastLineY - l.y) <= dy / 2 + 1) {
    y0 = l.lastLineY;
    newY = false;
  } else {
    y0 = l.y + dy / 2;
    newY = true;
  }
  x0 = l.x ? l.x : dx / 2 + l.left;
  for (const TVerticalMark& m : l.marks)
    if (std::abs(m.x - x0) < dx) {
      x0 = m.x;
      break;
    }
}

}  // namespace

void LayoutHorizontalLine(int32_t length) {
  LayoutState& l = L();
  int32_t dx = Dx(), dy = Dy();
  int32_t x0 = 0, y0 = 0;
  bool newY = false;
  LineStart(x0, y0, newY);
  MoveTo(x0, y0);
  int32_t rightEdge = l.pageWidth + dx / 2 - l.right;
  // Length 0 runs to the next vertical mark or the right edge and sets x behind it; a positive
  // length ends at a mark that is nearer than dx. With dx 20, marks at 110 and 210 and x at 120,
  // length 0 draws from 110 to 210 and leaves x at 220. A negative length ends at the vertical
  // cursor if one is set.
  if (length == 0) {
    int32_t target = rightEdge;
    for (const TVerticalMark& m : l.marks)
      if (m.x > x0 && m.x < target) target = m.x;
    LineTo(target, y0);
    l.x = target + dx / 2;
  } else if (length > 0) {
    int32_t target = x0 + length;
    for (const TVerticalMark& m : l.marks)
      if (std::abs(m.x - target) < dx) {
        target = m.x;
        break;
      }
    LineTo(target, y0);
  } else {
    LineTo(l.verticalCursor ? l.verticalCursor - dx / 2 : rightEdge, y0);
  }
  l.lastLineY = y0;
  l.lineSinceMarks = true;
  // y moves down only for a rule of its own height, else a rule made of several pieces would move
  // it once for each piece.
  if (newY) l.y += dy;
  if (length == -2) l.verticalCursor = l.x;
}

void LayoutVerticalMark() {
  LayoutState& l = L();
  int32_t dx = Dx(), dy = Dy();
  int32_t base = l.x ? l.x : l.left;
  int32_t markX = base + dx / 2;
  bool exists = std::any_of(l.marks.begin(), l.marks.end(),
                            [&](const TVerticalMark& m) { return m.x == markX; });
  // A mark only notes where a vertical line begins; LayoutEndVerticalLines draws it. It starts at
  // the last rule when that lies less than dy above y, so that the two touch. x moves on by dx
  // even when the mark exists already or the table is full.
  if (!exists && int(l.marks.size()) < kMaxVerticalMarks) {
    int32_t markY = l.lastLineY && l.y - l.lastLineY < dy ? l.lastLineY : l.y;
    l.marks.push_back({markX, markY});
  }
  l.x = base + dx;
}

void LayoutEndVerticalLines() {
  LayoutState& l = L();
  // If a rule was drawn since the last closing, the vertical lines end at it and not at y, which
  // already lies below it.
  int32_t endY = l.lineSinceMarks ? l.lastLineY : l.y;
  for (const TVerticalMark& m : l.marks) {
    MoveTo(m.x, m.y);
    LineTo(m.x, endY + 2);
  }
  l.marks.clear();
  l.verticalCursor = 0;
  l.lineSinceMarks = false;
}

void LayoutVerticalLineCursor(int cells) {
  LayoutState& l = L();
  // A cursor of 0 means that no row of marks is begun; the first one then starts at the left
  // margin. With a left margin of 50, dx 20 and 10 cells of 10 units, the mark stands at 60 and
  // the cursor moves to 170, so the next call marks 180.
  if (l.verticalCursor == 0) {
    int32_t x0 = 0, y0 = 0;
    bool newY = false;
    LineStart(x0, y0, newY);
    MoveTo(x0, y0);
    l.lastLineY = y0;
    if (newY) l.y += Dy();
  }
  int32_t savedX = l.x;
  // LayoutVerticalMark works at x, so x is lent to the cursor and put back; the text position does
  // not change.
  l.x = l.verticalCursor;
  LayoutVerticalMark();
  l.x += cells * LayoutCellWidth();
  l.verticalCursor = l.x;
  l.x = savedX;
}

}  // namespace zem
