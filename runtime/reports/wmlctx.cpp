// The WML writer: one deck per page, its drawing in cards and paragraphs,
// form controls as select and input elements bound to variables, and an
// accept action that posts a card's variables to its target.
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/datasource/fmttext.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/krstring.h"
#include "runtime/reports/xmlctx.h"

namespace cvn {

TWMLContext::TWMLContext(const char* name, TkrStream* stream, const char* outputName,
                         int32_t pageNumber)
    : TXMLContext(name, stream, outputName, pageNumber) {}

TWMLContext::~TWMLContext() = default;

// Indent goes up by one here and comes down in EndPage, so the two must be called in pairs. The
// cursor is zeroed after the prolog, because MoveCursor compares each new y with CursorY.
void TWMLContext::BeginPage() {
  TXMLContext::BeginPage();
  WriteLine("<?xml version=\"1.0\"?>", -1);
  WriteLine(
      "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
      "\"http://www.wapforum.org/DTD/wml_1.1.xml\">",
      -1);
  WriteLine("<wml>", -1);
  Indent++;
  CurrentLine = 0;
  CurrentColumn = 0;
  CursorX = 0;
  CursorY = 0;
}

// The card has to close before the deck, since EndCard still writes the paragraph end and the
// accept action into it.
void TWMLContext::EndPage() {
  if (CardOpen) EndCard();
  Indent--;
  WriteLine("</wml>", -1);
}

// The result tells the caller whether it must call CloseLink after its content. LinkReference
// returns finished markup, so escaping it again here would spoil the address.
bool TWMLContext::OpenPendingLink() {
  if (!LinkPending) return false;
  PutString("<a href=\"" + LinkReference() + "\">");
  return true;
}

void TWMLContext::CloseLink() {
  Write("</a>", -1);
  TSgmlContext::EndLink();
  LinkPending = false;
}

// Takes ownership of text, which is deleted on return. A paragraph has one alignment, so text with
// another one closes the open paragraph and starts its own.
void TWMLContext::DrawWrappedText(const TRect& rect, int32_t, int32_t format, int16_t alignment,
                                  Colorref, TFormattedText* text, int32_t& position) {
  std::unique_ptr<TFormattedText> owned(text);
  EnsureCard();
  if (ParagraphOpen && ParagraphAlignment != alignment) EndParagraph();
  if (!ParagraphOpen) BeginParagraph(alignment);
  MoveCursor(rect.left, rect.top);
  // The format tags are opened before the anchor because they stay open after it. Opened inside,
  // they would be crossed by the closing anchor tag and the deck would not be well-formed.
  SelectFormat(format);
  const bool link = OpenPendingLink();
  if (!text || text->GetLength() == 0) {
    // Goes through Write, as WriteText would escape the ampersand and show the entity as text.
    Write("&nbsp;", -1);
  } else {
    for (int32_t i = 0; i < text->GetLineCount(); i++) {
      const std::string& line = text->GetLine(i)->Text;
      WriteText(line.data(), int32_t(line.size()));
    }
  }
  if (link) CloseLink();
  position = -1;
}

// A list of one option; a checked box starts with that option chosen.
void TWMLContext::CheckBox(const TRect& rect, const char* name, int32_t format, const char* label,
                           bool, bool checked) {
  EnsureParagraph();
  MoveCursor(rect.left, rect.top);
  SelectFormat(format);
  // MakeVariable also registers the field for the card's accept action, so it is called once per
  // control.
  const std::string variable = MakeVariable(name);
  // With iname the variable receives the index of the chosen option, counted from 1, so "1"
  // preselects the single option. multiple="true" lets the user clear the box again.
  PutLine("<select iname=\"" + WmlEscape(variable.c_str(), -1, true) + "\" ivalue=\"" +
          (checked ? "1" : "") + "\" multiple=\"true\">");
  Indent++;
  Write("<option value=\"Checked\">", -1);
  WriteText(label && *label ? label : name, -1);
  WriteLine("</option>", -1);
  Indent--;
  WriteLine("</select>", -1);
}

void TWMLContext::EditField(const TRect& rect, const char* name, int32_t format, const char*,
                            int32_t maxLength, bool, bool password) {
  EnsureParagraph();
  MoveCursor(rect.left, rect.top);
  SelectFormat(format);
  // MakeVariable yields letters, digits and '_', which WmlEscape passes through unchanged.
  const std::string variable = WmlEscape(MakeVariable(name).c_str(), -1, true);
  PutString(FormatMarkup("<input name=\"%s\" type=\"%s\" maxlength=\"%d\"/>", variable.c_str(),
                         password ? "password" : "text", int(maxLength)));
}

// Shared by list boxes and radio groups. selected counts from 0 and ivalue from 1: selected 2
// gives ivalue 3, and -1 gives 0, which in WML means no choice.
void TWMLContext::WriteSelect(const std::string& variable, const char* items, int32_t selected) {
  PutLine(FormatMarkup("<select iname=\"%s\" ivalue=\"%d\">",
                       WmlEscape(variable.c_str(), -1, true).c_str(), int(selected + 1)));
  Indent++;
  const int32_t count = CountSeparatedItems(items ? items : "", ',');
  for (int32_t i = 0; i < count; i++) {
    // One byte more than the limit of 40 passed below, which leaves room for the terminator.
    char item[41] = {};
    GetSeparatedItem(items, ',', int(i), item, 40);
    PutString(FormatMarkup("<option value=\"%d\">", int(i + 1)));
    WriteText(item, -1);
    WriteLine("</option>", -1);
  }
  Indent--;
  WriteLine("</select>", -1);
}

// The flags for numeric, multiple and drop-down are ignored; the list is written as a single
// choice, with the same markup as a radio group.
void TWMLContext::ListBox(const TRect& rect, const char* name, int32_t format, const char* items,
                          bool, int32_t selected, bool, bool) {
  EnsureParagraph();
  MoveCursor(rect.left, rect.top);
  SelectFormat(format);
  WriteSelect(MakeVariable(name), items, selected);
}

void TWMLContext::RadioGroup(const TRect& rect, const char* name, int32_t format, const char* items,
                             int32_t selected) {
  EnsureParagraph();
  MoveCursor(rect.left, rect.top);
  SelectFormat(format);
  WriteSelect(MakeVariable(name), items, selected);
}

void TWMLContext::BeginCard(const char* title, const char* identifier, int16_t linkKind,
                            const char* target) {
  if (CardOpen) EndCard();
  StartCard(title, identifier, linkKind, target);
}

// Link kind 2 is a command whose URL comes back from MakeCommandUrl already escaped. Another
// target is cut to 255 characters before it is escaped, so the cut cannot split an entity.
void TWMLContext::OptionsMenu(const char* label, int16_t linkKind, const char* target) {
  PutLine("<do type=\"options\" label=\"" + WmlEscape(label, -1, true) + "\">");
  Indent++;
  std::string address;
  if (linkKind == 2) {
    char url[256];
    MakeCommandUrl(target, "", url, sizeof url);
    address = url;
  } else {
    address = WmlEscape(std::string(target ? target : "").substr(0, 255).c_str(), -1, true);
  }
  PutLine("<go href=\"" + address + "\"/>");
  Indent--;
  WriteLine("</do>", -1);
}

// The distance does not matter: going from y 100 to y 300 writes one break, and an equal or
// smaller y writes none. x is recorded without producing markup.
void TWMLContext::MoveCursor(int32_t x, int32_t y) {
  if (y > CursorY) WriteLine("<br/>", -1);
  CursorX = x;
  CursorY = y;
}

namespace {

// The tags of a format in the order they are opened.
std::vector<const char*> FormatTags(TkrFormat* format) {
  std::vector<const char*> tags;
  // A null format has no tags, so a change to it closes whatever is open.
  if (!format) return tags;
  const zem::ui::LogFont& font = format->Font.LogFont;
  // Works on negative heights: -50 gives 14 and so "big", -42 gives 11 and no size tag, -30 gives
  // 8 and so "small". The division drops the fraction.
  const int32_t points = -(int32_t(int16_t(font.lfHeight)) * 72 / 254);
  if (points > 13)
    tags.push_back("big");
  else if (points < 9)
    tags.push_back("small");
  if (font.lfItalic) tags.push_back("i");
  if (font.lfUnderline) tags.push_back("u");
  if (font.lfWeight > 500) tags.push_back("b");
  return tags;
}

}  // namespace

// Keeps the leading tags both formats share and changes the rest. From big, i, b to big, b the
// shared part is big: b and i are closed, in reverse order to keep the nesting, and b is opened
// again. This relies on FormatTags listing tags in a fixed order.
void TWMLContext::SelectFormat(int32_t index) {
  if (index == SelectedFormat) return;
  const std::vector<const char*> from = FormatTags(GetFormat(SelectedFormat));
  const std::vector<const char*> to = FormatTags(GetFormat(index));
  size_t common = 0;
  while (common < from.size() && common < to.size() && std::strcmp(from[common], to[common]) == 0)
    common++;
  for (size_t i = from.size(); i > common; i--) PutString(std::string("</") + from[i - 1] + ">");
  for (size_t i = common; i < to.size(); i++) PutString(std::string("<") + to[i] + ">");
  SelectedFormat = index;
}

void TWMLContext::WriteText(const char* text, int32_t length) {
  if (!text) return;
  // The length is settled here because CursorX needs it as well as the escaping.
  if (length < 0) length = int32_t(std::strlen(text));
  PutString(WmlEscape(text, length, false));
  // Counts source characters, not markup: an '&' moves the cursor one cell although five
  // characters are written.
  CursorX += length * CellWidth;
}

// Expects an unescaped source. Without alternative text the file name stands in, cut to 40
// characters.
void TWMLContext::PutImage(int32_t left, int32_t top, int32_t, int32_t, int16_t, const char* source,
                           const char* alternative) {
  EnsureParagraph();
  MoveCursor(left, top);
  const bool link = OpenPendingLink();
  std::string alt = alternative ? alternative : "";
  if (alt.empty() && source) {
    char name[261] = {};
    SplitPathFileName(name, source, 260);
    alt = std::string(name).substr(0, 40);
  }
  PutString("<img src=\"" + WmlEscape(source, -1, true) + "\" alt=\"" +
            WmlEscape(alt.c_str(), -1, true) + "\"/>");
  if (link) CloseLink();
}

// Does not check for an open card; BeginCard and EnsureCard do that before calling.
void TWMLContext::StartCard(const char* title, const char* identifier, int16_t linkKind,
                            const char* target) {
  PutLine("<card id=\"" + WmlEscape(identifier, -1, true) + "\" title=\"" +
          WmlEscape(title, -1, true) + "\">");
  Indent++;
  HasCardTarget = linkKind > 0;
  CardTarget.clear();
  if (linkKind == 2) {
    char url[256];
    MakeCommandUrl(target, "", url, sizeof url);
    CardTarget = url;
  } else if (linkKind > 0) {
    CardTarget = WmlEscape(std::string(target ? target : "").substr(0, 255).c_str(), -1, true);
  }
  // The collection holds plain pointers, so the previous card's variables are deleted before the
  // count is reset. They survive until here because EndCard reads them.
  PostVariables.Collection.ForEach([](void* item, void*) { delete static_cast<TVariable*>(item); },
                                   nullptr);
  PostVariables.Collection.Count = 0;
  CardOpen = true;
}

void TWMLContext::EnsureCard() {
  // An implicit card has link kind 0 and thus no target, so EndCard writes no accept action for
  // its fields.
  if (!CardOpen) StartCard("", "init", 0, nullptr);
}

// Controls call this before MakeVariable: opening a card empties PostVariables, and a variable
// registered earlier would be lost.
void TWMLContext::EnsureParagraph() {
  EnsureCard();
  if (!ParagraphOpen) BeginParagraph(1);
}

void TWMLContext::BeginParagraph(int32_t alignment) {
  // Alignments outside 0..2 stand for the left.
  if (alignment == 1)
    WriteLine("<p align=\"center\">", -1);
  else if (alignment == 2)
    WriteLine("<p align=\"right\">", -1);
  else
    WriteLine("<p>", -1);
  Indent++;
  ParagraphOpen = true;
  // Kept as passed: 0 and 5 both write a plain paragraph, yet DrawWrappedText treats them as
  // different and starts a new one.
  ParagraphAlignment = alignment;
}

void TWMLContext::EndParagraph() {
  // Inline tags must be closed before the paragraph that contains them.
  SelectFormat(-1);
  Indent--;
  WriteLine("", 0);
  WriteLine("</p>", -1);
  CursorX = 0;
  // No y is greater than this, so the first MoveCursor in the next paragraph writes no break.
  CursorY = INT_MAX;
  ParagraphOpen = false;
}

void TWMLContext::EndCard() {
  CardOpen = false;
  SelectFormat(-1);
  if (ParagraphOpen) EndParagraph();
  // The action needs both a target and at least one field; otherwise the card ends without it.
  if (PostVariables.Collection.Count > 0 && HasCardTarget) {
    WriteLine("<do type=\"accept\" label=\"Submit\">", -1);
    Indent++;
    PutLine("<go method=\"post\" href=\"" + CardTarget + "\">");
    Indent++;
    for (int32_t i = 0; i < PostVariables.Collection.Count; i++) {
      // The field is posted under its original name with the variable's content as value. The '$'
      // of the reference must stay single, so the reference does not go through WmlEscape, which
      // would double it.
      auto* variable = static_cast<TVariable*>(PostVariables.Collection.Items[i]);
      PutLine("<postfield name=\"" + WmlEscape(variable->FieldName.c_str(), -1, true) +
              "\" value=\"$(" + variable->Name + ")\"/>");
    }
    Indent--;
    WriteLine("</go>", -1);
    Indent--;
    WriteLine("</do>", -1);
  }
  Indent--;
  WriteLine("</card>", -1);
  HasCardTarget = false;
  CardTarget.clear();
}

// Turns a field name into a valid variable name and registers the pair: "2nd name" becomes
// "2nd_name" and then "_2nd_name". The cut to 40 comes first, so the added '_' can make it 41.
std::string TWMLContext::MakeVariable(const char* fieldName) {
  std::string name = std::string(fieldName ? fieldName : "").substr(0, 40);
  // Variable names hold letters, digits and '_' only, and start with no digit.
  for (char& c : name) {
    // The range test keeps out accented letters, which isalnum may accept in some locales. The
    // cast is needed because isalnum is undefined for negative values.
    const unsigned char u = static_cast<unsigned char>(c);
    if (!(u < 0x80 && (std::isalnum(u) || c == '_'))) c = '_';
  }
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) name.insert(0, "_");
  PostVariables.Insert(new TVariable{fieldName ? fieldName : "", name});
  return name;
}

}  // namespace cvn
