/*
 * Keeps a plain text as a list of lines, breaks it to a width, edits and searches it, and draws it
 * page by page. Text from AppendString and ReadText arrives as raw pieces of height 0, so Wrap has
 * to run before DrawLines, which places lines by their Bottom. Wrap takes lines out of the list
 * and feeds them back through InsertText, which rejoins the paragraph around the insertion and
 * asks BreakLine for the breaks when WordWrap is on. InsertLine and DeleteLine keep the cumulative
 * Bottom values in step, so an edit of the list has to go through them. Clear, Wrap and InsertText
 * leave at least one line behind, an empty one if need be.
 */
#include "runtime/datasource/fmttext.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>

#include "platform/codepage.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/krlib/krassert.h"

namespace cvn {

// Starts with one empty line and opens another at each line end, so "a\r\n" gives two entries, "a"
// and an empty one.
std::vector<std::string> SplitValueLines(std::string_view text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' || text[i] == '\n') {
      // The LF of a CR LF is skipped here, or the pair would open two lines. The reverse order, LF
      // CR, does count as two ends.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
      lines.emplace_back();
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

namespace {

constexpr int32_t kFreshLineHeight = 40;
// Also the buffer size in ReadText and SaveToStream and the smallest budget in Wrap, so a change
// here reaches all of them.
constexpr int32_t kPieceLength = 255;
// Wrapping moves at most this many characters of the text at a time.
constexpr int32_t kWrapBudget = 1023;
constexpr int32_t kMaxDrawnLine = 4095;

// BreakLine lets a line end behind these characters, so a hyphen stays on its line and the rest of
// the word moves on.
bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '-';
}

// A negative count asks for the length up to the terminator. Null has length 0 whatever the count,
// so appending it adds nothing.
int32_t LengthOf(const char* text, int32_t count) {
  if (!text) return 0;
  return count < 0 ? int32_t(std::strlen(text)) : count;
}

}  // namespace

TFormattedText::TFormattedText(int32_t limit, int32_t growth) : lines_(limit, growth) {
  InsertLine(-1, new TFormattedLine({}, kFreshLineHeight));
}

// An expected length below 1 counts as 1, which keeps the division defined. 200 characters at an
// expected 40 per line size the list for 6 lines.
TFormattedText::TFormattedText(const char* text, int32_t expectedLineLength)
    : lines_(LengthOf(text, -1) / std::max<int32_t>(1, expectedLineLength) + 1, 10) {
  // AppendString asserts that a line exists and inserts before the last one, so this empty line
  // has to be there first.
  InsertLine(-1, new TFormattedLine({}, kFreshLineHeight));
  AppendString(text);
}

TFormattedText::TFormattedText(const TFormattedText& other)
    : WordWrap(other.WordWrap),
      TabCount(other.TabCount),
      FirstLine(other.FirstLine),
      lines_(std::max<int32_t>(1, other.GetLineCount()), 10) {
  TabPositions[0] = other.TabPositions[0];
  for (int32_t i = 0; i < other.GetLineCount(); i++) {
    const TFormattedLine* line = other.GetLine(i);
    // Bottom is copied as it stands because it is already cumulative. InsertLine would take it for
    // a height: bottoms 40 and 80 would become 40 and 120.
    lines_.Insert(new TFormattedLine(line->Text, line->Bottom));
  }
}

TFormattedLine* TFormattedText::GetLine(int32_t index) const {
  if (index < 0 || index >= GetLineCount()) return nullptr;
  return static_cast<TFormattedLine*>(lines_.Collection.Items[index]);
}

void TFormattedText::InsertLine(int32_t index, TFormattedLine* line) {
  int32_t count = GetLineCount();
  if (index < 0 || index > count) index = count;
  int32_t height = line->Bottom;
  // On entry Bottom holds the line's own height; from here on it is the distance from the top of
  // the text. A line of height 20 put behind one ending at 40 gets 60.
  line->Bottom = GetLineTop(index) + height;
  try {
    lines_.Collection.InsertAt(index, line);
  } catch (const xmsg&) {
    // The caller has given the line away, so it is freed here. The lines below are shifted only
    // after a successful insertion and keep their Bottom on this path.
    delete line;
    throw XFormattedText();
  }
  for (int32_t i = index + 1; i < GetLineCount(); i++) GetLine(i)->Bottom += height;
}

void TFormattedText::DeleteLine(int32_t index) {
  TFormattedLine* line = GetLine(index);
  if (!line) return;
  // Has to be read before the removal, since the height is the difference to the line above and
  // the line itself is about to go.
  int32_t height = GetLineHeight(index);
  lines_.Collection.RemoveAt(index);
  delete line;
  for (int32_t i = index; i < GetLineCount(); i++) GetLine(i)->Bottom -= height;
}

void TFormattedText::Clear() {
  // Taken before the lines are deleted, so that the new empty line can inherit it.
  int32_t height = GetLineCount() > 0 ? GetLineHeight(0) : kFreshLineHeight;
  while (GetLineCount() > 0) {
    delete GetLine(GetLineCount() - 1);
    lines_.Collection.RemoveAt(GetLineCount() - 1);
  }
  InsertLine(-1, new TFormattedLine({}, height));
}

char TFormattedText::GetCharAt(TTextPos pos) const {
  const TFormattedLine* line = GetLine(pos.Line);
  if (!line || pos.Col < 0 || pos.Col >= line->Length()) return '\0';
  return line->Text[size_t(pos.Col)];
}

int32_t TFormattedText::GetLength() const {
  int32_t total = 0;
  for (int32_t i = 0; i < GetLineCount(); i++) total += GetLine(i)->Length();
  return total;
}

int32_t TFormattedText::GetLineHeight(int32_t index) const {
  const TFormattedLine* line = GetLine(index);
  return line ? line->Bottom - GetLineTop(index) : 0;
}

bool TFormattedText::NextPos(TTextPos& pos) const {
  const TFormattedLine* line = GetLine(pos.Line);
  if (!line) return false;
  // The place behind the last character is a stop of its own: in "ab" the column runs 0, 1, 2
  // before the next line begins.
  if (pos.Col < line->Length()) {
    pos.Col++;
    return true;
  }
  if (pos.Line + 1 >= GetLineCount()) return false;
  pos = {0, pos.Line + 1};
  return true;
}

bool TFormattedText::PrevPos(TTextPos& pos) const {
  if (!GetLine(pos.Line)) return false;
  if (pos.Col > 0) {
    pos.Col--;
    return true;
  }
  if (pos.Line == 0) return false;
  // Going back lands on the last character of the line above, not behind it: from the start of the
  // line after "ab" the column becomes 1. An empty line gives column 0.
  pos = {std::max(0, GetLine(pos.Line - 1)->Length() - 1), pos.Line - 1};
  return true;
}

void TFormattedText::SplitLine(TTextPos pos, const char* text) {
  TFormattedLine* line = GetLine(pos.Line);
  if (!line) return;
  // A column outside the line is clamped, so one before the start moves the whole line down and
  // one behind the end leaves it whole.
  size_t col = size_t(std::clamp(pos.Col, 0, line->Length()));
  std::string tail = (text ? std::string(text) : std::string()) + line->Text.substr(col);
  line->Text.resize(col);
  InsertLine(pos.Line + 1, new TFormattedLine(std::move(tail), 10));
}

void TFormattedText::AppendString(const char* text, int32_t count) {
  KR_ASSERT(GetLineCount() > 0, "fmttext", __LINE__);
  int32_t n = LengthOf(text, count);
  for (int32_t at = 0; at < n; at += kPieceLength) {
    int32_t piece = std::min(kPieceLength, n - at);
    // Inserting at the last index pushes the last line down, so it stays last and successive
    // pieces keep their order. 600 characters become lines of 255, 255 and 90.
    InsertLine(GetLineCount() - 1, new TFormattedLine(std::string(text + at, size_t(piece)), 0));
  }
}

bool TFormattedText::Find(const char* text, TTextPos& pos, bool ignoreCase, bool backwards) const {
  int32_t n = LengthOf(text, -1);
  if (n == 0 || !GetLine(pos.Line)) return false;
  auto same = [&](char a, char b) {
    // The cast matters for characters above 127: tolower is undefined for the negative values a
    // signed char would pass.
    return ignoreCase ? std::tolower(uint8_t(a)) == std::tolower(uint8_t(b)) : a == b;
  };
  auto matchAt = [&](const TFormattedLine& line, int32_t col) {
    if (col < 0 || col + n > line.Length()) return false;
    for (int32_t i = 0; i < n; i++)
      if (!same(line.Text[size_t(col + i)], text[i])) return false;
    return true;
  };
  if (!backwards) {
    // The given column applies to the first line searched, later ones start at 0. A match at the
    // position itself counts, so a caller looking for the next one has to advance first. Matches
    // do not span lines.
    for (int32_t l = pos.Line, col = pos.Col; l < GetLineCount(); l++, col = 0) {
      const TFormattedLine& line = *GetLine(l);
      for (; col + n <= line.Length(); col++)
        if (matchAt(line, col)) {
          pos = {col, l};
          return true;
        }
    }
    return false;
  }
  // A match has to end at or before the position: with column 5 and a text of 2 characters the
  // first column tried is 3. Each line further up is searched from its end.
  for (int32_t l = pos.Line, col = pos.Col - n; l >= 0;) {
    const TFormattedLine& line = *GetLine(l);
    for (col = std::min(col, line.Length() - n); col >= 0; col--)
      if (matchAt(line, col)) {
        pos = {col, l};
        return true;
      }
    if (--l >= 0) col = GetLine(l)->Length() - n;
  }
  return false;
}

int32_t TFormattedText::CopyRange(TTextPos from, TTextPos to, char* buffer,
                                  int32_t capacity) const {
  if (!buffer || capacity <= 0) return 0;
  int32_t copied = 0;
  for (int32_t l = std::max(0, from.Line); l <= to.Line && l < GetLineCount(); l++) {
    const TFormattedLine& line = *GetLine(l);
    int32_t begin = l == from.Line ? std::clamp(from.Col, 0, line.Length()) : 0;
    int32_t end = l == to.Line ? std::clamp(to.Col, 0, line.Length()) : line.Length();
    // One byte of the capacity stays reserved for the terminator. Once the buffer is full, n is 0
    // for the remaining lines.
    int32_t n = std::min(std::max(0, end - begin), capacity - 1 - copied);
    if (n > 0) std::memcpy(buffer + copied, line.Text.data() + begin, size_t(n));
    copied += std::max(0, n);
  }
  buffer[copied] = '\0';
  return copied;
}

void TFormattedText::DeleteRange(TTextPos from, TTextPos to) {
  TFormattedLine* first = GetLine(from.Line);
  TFormattedLine* last = GetLine(to.Line);
  if (!first || !last || to.Line < from.Line) return;
  if (from.Line == to.Line) {
    int32_t a = std::clamp(from.Col, 0, first->Length());
    int32_t b = std::clamp(to.Col, 0, first->Length());
    if (b > a) first->Text.erase(size_t(a), size_t(b - a));
    return;
  }
  // The end line is handled first and the start line last, so the index of each line still to be
  // treated stays valid. With "abc", "def", "ghi", deleting from column 1 of the first to column 2
  // of the third leaves "a" and "i".
  int32_t endCol = std::clamp(to.Col, 0, last->Length());
  if (endCol >= last->Length())
    DeleteLine(to.Line);
  else
    last->Text.erase(0, size_t(endCol));
  for (int32_t l = to.Line - 1; l > from.Line; l--) DeleteLine(l);
  int32_t startCol = std::clamp(from.Col, 0, first->Length());
  if (startCol == 0)
    DeleteLine(from.Line);
  else
    first->Text.resize(size_t(startCol));
  if (GetLineCount() == 0) InsertLine(-1, new TFormattedLine({}, kFreshLineHeight));
}

// A context without text areas takes the text and drops it. It is defined
// with the text, which the context only knows by name.
void TSgmlContext::TextArea(const TRect&, const char*, int32_t, TFormattedText* text) {
  delete text;
}

int32_t TFormattedText::MeasurePrefix(TSgmlContext& context, const char* text,
                                      int32_t count) const {
  return context.GetTabbedTextExtent(text, count, TabCount, TabPositions).cx;
}

// The line holds the longest prefix whose width stays below the width; a
// break then moves back to the start of the word it falls into. Each word is
// measured once, as the prefix from the line start that ends with it, which
// gives the same breaks as measuring every prefix; only a first word that
// does not fit is searched by halving.
int32_t TFormattedText::BreakLine(TSgmlContext& context, const char* text, int32_t length,
                                  int32_t width) const {
  if (length <= 0) return 0;
  const char* cr = static_cast<const char*>(std::memchr(text, '\r', size_t(length)));
  // Only the text before the first CR is broken into words; whole() then adds the CR and an LF
  // behind it, so a line end never starts a line of its own after text that fits.
  int32_t n = cr ? int32_t(cr - text) : length;
  auto whole = [&] {
    int32_t next = n;
    if (next < length && text[next] == '\r') next++;
    if (next < length && text[next] == '\n') next++;
    return next;
  };
  // Strictly below: a prefix exactly as wide as the width does not fit.
  auto fits = [&](int32_t count) { return MeasurePrefix(context, text, count) < width; };
  auto wordEnd = [&](int32_t from) {
    while (from < n && IsSeparator(text[from])) from++;
    while (from < n && !IsSeparator(text[from])) from++;
    return from;
  };

  int32_t end = wordEnd(0);
  // Nothing stands before the CR, so the line consists of the line end alone.
  if (end == 0) return whole();
  if (fits(end)) {
    // The first word fits: go on word by word until one does not.
    while (true) {
      int32_t start = end;
      while (start < n && IsSeparator(text[start])) start++;
      if (start >= n) return whole();
      end = wordEnd(start);
      // The break falls before the word that does not fit, and the separators ahead of it stay on
      // this line. With characters 10 wide and a width of 60, "ab cd ef" breaks at 6: "ab cd"
      // measures 50, the whole 80.
      if (!fits(end)) return start;
    }
  }
  int32_t k = 0;
  // Finds the largest count k that fits, assuming that a longer prefix is never narrower. For a
  // word of 8 characters, 10 wide each, and a width of 55, it tries 4, 6 and 5 and ends with k =
  // 5.
  for (int32_t hi = end - 1; k < hi;) {
    int32_t m = (k + hi) / 2;
    if (fits(m + 1))
      k = m + 1;
    else
      hi = m;
  }
  // The first word does not fit whole.
  int32_t start = 0;
  while (start < n && IsSeparator(text[start])) start++;
  // Separators before an overlong word get a line to themselves, whether they fit or not. Without
  // any, at least one character is taken, so that callers looping over the text come to an end.
  if (k <= start) return start > 0 ? start : 1;
  if (start > 0) return start;
  return std::max(1, k);
}

void TFormattedText::Wrap(TSgmlContext& context, int32_t width, int32_t, bool wholeText) {
  zem::ui::TextMetrics tm;
  context.GetTextMetrics(tm);
  int32_t lineHeight = tm.tmHeight + tm.tmExternalLeading;

  // Lines before FirstLine keep their breaks and heights unless the whole text is asked for.
  int32_t first = wholeText ? 0 : std::clamp(FirstLine, 0, GetLineCount());
  std::deque<std::string> work;
  while (GetLineCount() > first) {
    int32_t last = GetLineCount() - 1;
    // Moving the text out first is fine, as DeleteLine needs only the Bottom values. Going from
    // the end and pushing to the front keeps the order.
    work.push_front(std::move(GetLine(last)->Text));
    DeleteLine(last);
  }
  if (GetLineCount() == 0) InsertLine(-1, new TFormattedLine({}, lineHeight));

  std::string buffer;
  while (!work.empty()) {
    int32_t count = GetLineCount();
    // InsertText joins the last line, and the one before it if the paragraph runs on, with the
    // buffer, so both count against the budget. With 100 and 200 characters there, 723 are left.
    int32_t budget =
        kWrapBudget - GetLine(count - 1)->Length() - (count > 1 ? GetLine(count - 2)->Length() : 0);
    budget = std::max(budget, kPieceLength);
    while (!work.empty() && int32_t(buffer.size() + work.front().size()) <= budget) {
      buffer += work.front();
      work.pop_front();
    }
    if (buffer.empty()) {
      // Only empty lines were left: nothing more to insert.
      if (work.empty()) break;
      // A line longer than the budget goes on in pieces; the paragraph is
      // re-broken across them, as each piece joins the lines before it.
      std::string& line = work.front();
      size_t take = size_t(budget);
      // A CR at the cut takes its LF along; parted, they would be broken as two line ends.
      if (take < line.size() && line[take - 1] == '\r' && line[take] == '\n') take++;
      buffer.assign(line, 0, take);
      line.erase(0, take);
    }
    TFormattedLine* last = GetLine(GetLineCount() - 1);
    TTextPos end{last->Length(), GetLineCount() - 1};
    InsertText(context, end, end, buffer, width);
  }
}

void TFormattedText::InsertText(TSgmlContext& context, TTextPos start, TTextPos end,
                                std::string& buffer, int32_t width) {
  zem::ui::TextMetrics tm;
  context.GetTextMetrics(tm);
  int32_t lineHeight = tm.tmHeight + tm.tmExternalLeading;
  // A width below the widest character, zero and negative ones included, is replaced by room for
  // two such characters.
  if (width < tm.tmMaxCharWidth) width = 2 * tm.tmMaxCharWidth;

  if (GetLineCount() == 0) InsertLine(-1, new TFormattedLine({}, lineHeight));
  start.Line = std::clamp(start.Line, 0, GetLineCount() - 1);
  end.Line = std::clamp(end.Line, start.Line, GetLineCount() - 1);
  TFormattedLine* startLine = GetLine(start.Line);
  std::string text =
      startLine->Text.substr(0, size_t(std::clamp(start.Col, 0, startLine->Length())));
  // The line above was broken because the next word did not fit. An edit can shorten that word, so
  // this line is broken again too.
  if (start.Line > 0 && !GetLine(start.Line - 1)->EndsParagraph()) {
    text.insert(0, GetLine(start.Line - 1)->Text);
    start.Line--;
  }
  text += buffer;
  buffer.clear();
  TFormattedLine* endLine = GetLine(end.Line);
  text += endLine->Text.substr(size_t(std::clamp(end.Col, 0, endLine->Length())));
  for (int32_t l = end.Line; l >= start.Line; l--) DeleteLine(l);
  // When the deletion reached the end of the text, this empty line takes the place of the last
  // line. It remains if the text is empty or ends with LF; otherwise the loop below absorbs it.
  if (start.Line >= GetLineCount()) InsertLine(start.Line, new TFormattedLine({}, lineHeight));

  int32_t at = start.Line;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t rest = text.size() - pos;
    size_t next;
    if (WordWrap) {
      next = pos + size_t(BreakLine(context, text.data() + pos, int32_t(rest), width));
    } else {
      size_t lf = text.find('\n', pos);
      next = lf == std::string::npos ? text.size() : lf + 1;
    }
    // Relies on next being greater than pos, which BreakLine ensures by returning at least 1 for a
    // nonempty rest.
    bool endsWithLf = text[next - 1] == '\n';
    if (endsWithLf || next < text.size() || at >= GetLineCount()) {
      InsertLine(at++, new TFormattedLine(text.substr(pos, next - pos), lineHeight));
      pos = next;
    } else {
      // The paragraph goes on in the following line: break it to its end.
      text.erase(0, pos);
      // Each join removes one line from the list, so this ends at the paragraph's LF or when no
      // lines are left.
      text += GetLine(at)->Text;
      DeleteLine(at);
      pos = 0;
    }
  }
  // Keeps a line behind a final line end, where further text can be appended.
  if (GetLine(GetLineCount() - 1)->EndsParagraph())
    InsertLine(-1, new TFormattedLine({}, lineHeight));
}

void TFormattedText::DrawLines(TSgmlContext& context, TRect& rect, int16_t alignment,
                               int32_t& offset) {
  if (GetLineCount() == 0) {
    offset = -1;
    return;
  }
  int32_t x;
  if (alignment == 1) {
    context.SetTextAlign(zem::ui::TA_CENTER);
    x = (rect.left + rect.right) / 2;
  } else if (alignment == 2) {
    context.SetTextAlign(zem::ui::TA_RIGHT);
    x = rect.right;
  } else {
    context.SetTextAlign(zem::ui::TA_LEFT);
    x = rect.left;
  }

  // The offset counts stored characters and is expected at a line start; one inside a line moves
  // on to the next line.
  int32_t i = 0, skipped = 0;
  while (i < GetLineCount() && skipped < offset) skipped += GetLine(i++)->Length();
  int32_t t = GetLineTop(i);
  int32_t height = rect.bottom - rect.top;
  int32_t drawn = 0;
  int32_t bottom = t;
  // The first line is drawn even when it is higher than the rectangle, so
  // that every page makes progress.
  for (int32_t firstDrawn = i; i < GetLineCount(); i++) {
    const TFormattedLine& line = *GetLine(i);
    if (i > firstDrawn && line.Bottom - t > height) break;
    context.MoveTo(x, rect.top + GetLineTop(i) - t);
    std::string out = line.Text;
    if (line.EndsParagraph()) out.pop_back();
    if (!out.empty() && out.back() == '\r') out.pop_back();
    if (int32_t(out.size()) > kMaxDrawnLine) out.resize(kMaxDrawnLine);
    std::replace(out.begin(), out.end(), '\t', ' ');
    context.TextOut(out.c_str(), int32_t(out.size()));
    if (line.EndsParagraph()) context.LineBreak();
    // Counts the stored line, not the shortened copy in out, so that the offset also passes line
    // ends and characters cut off above.
    drawn += line.Length();
    bottom = line.Bottom;
  }
  rect.bottom = rect.top + bottom - t;
  // Done when the last line was drawn, or only the empty line behind the
  // final line end is left.
  if (skipped + drawn >= GetLength())
    offset = -1;
  else
    offset += drawn;
}

void TFormattedText::ReadText(TkrStream& stream, int32_t n, bool oem) {
  char piece[kPieceLength + 2];
  while (n > 0) {
    int32_t take = std::min(n, kPieceLength);
    stream.Read(piece, take);
    if (stream.Status != 0) return;
    n -= take;
    // The byte after a CR is read along so that an LF stays with it. A line can thus reach 256
    // bytes, which the buffer has room for.
    if (piece[take - 1] == '\r' && n > 0) {
      stream.Read(piece + take, 1);
      if (stream.Status != 0) return;
      take++;
      n--;
    }
    if (oem) zem::platform::OemToAnsiBuffer(piece, size_t(take));
    InsertLine(-1, new TFormattedLine(std::string(piece, size_t(take)), 0));
  }
}

void TFormattedText::LoadFromStream(TkrStream& stream, bool oem) {
  Clear();
  ReadText(stream, stream.GetSize() - stream.GetPos(), oem);
}

void TFormattedText::Read(TkrStream& stream) {
  uint8_t size[4] = {};
  stream.Read(size, 4);
  if (stream.Status != 0) return;
  int32_t n = int32_t(uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16 |
                      uint32_t(size[3]) << 24);
  // A length beyond the stream's end is bounded by what is there.
  int32_t remaining = stream.GetSize() - stream.GetPos();
  // A negative length passes through unchanged and makes ReadText read nothing.
  if (remaining >= 0 && n > remaining) n = remaining;
  ReadText(stream, n, false);
}

void TFormattedText::SaveToStream(TkrStream& stream, bool oem) const {
  char piece[kPieceLength];
  for (int32_t i = 0; i < GetLineCount(); i++) {
    const std::string& text = GetLine(i)->Text;
    for (size_t at = 0; at < text.size(); at += kPieceLength) {
      size_t n = std::min(text.size() - at, size_t(kPieceLength));
      // Converted in a copy, so that saving as OEM leaves the line itself in ANSI.
      std::memcpy(piece, text.data() + at, n);
      if (oem) zem::platform::AnsiToOemBuffer(piece, n);
      stream.Write(piece, int32_t(n));
    }
  }
}

void TFormattedText::Write(TkrStream& stream) const {
  // Has to equal the bytes SaveToStream puts out, as Read relies on it to find the end. A length
  // of 300 is stored as 2C 01 00 00.
  uint32_t n = uint32_t(GetLength());
  uint8_t size[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  stream.Write(size, 4);
  SaveToStream(stream, false);
}

}  // namespace cvn
