// The markup writers' common base `TXMLContext` (command URLs, pictures
// turned into files next to the output) with the escaping of both writers,
// and `TWMLContext` writing a WML 1.1 deck per page; the HTML writer
// `THTMLContext` is in htmlctx.h.
//
// Both writers escape every text and attribute value they are handed (record
// values end up in pages served to browsers); a password's value is never
// written. Texts are code page 1252: HTML pages declare iso-8859-1, which
// browsers read as 1252; WML decks write every character above 127 as a
// numeric character reference, so that a deck is well-formed XML.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/reports/textctx.h"

namespace cvn {

// The generator named in the pages' META line.
inline constexpr const char* kMarkupGenerator = "cvnrun 4.5";

// '&', '"', '<', '>' and the German letters as HTML entities.
std::string HtmlEscape(const char* text, int32_t length = -1);
// '&', '<', '>', '"' (and in attributes '\'') as entities, '$' doubled, every
// character above 127 as a numeric reference of its Unicode code point.
std::string WmlEscape(const char* text, int32_t length, bool attribute);

// printf into a string of any length.
std::string FormatMarkup(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "#RRGGBB".
std::string HtmlColor(Colorref color);

class TXMLContext : public TTextualContext {
 public:
  // The output name (copied) is the target file: the picture files are
  // made next to it; pageNumber counts from 0.
  TXMLContext(const char* name, TkrStream* stream, const char* outputName, int32_t pageNumber);

  // A link to the URL (escaped where it is written).
  void SetLink(const char* url, const char* second) override;
  // A command URL (markup already) through SetLink.
  void SetCommandLink(const char* command, const char* arguments) override;
  // The picture's file made relative to the output (copied next to it when
  // it lies on a drive that cannot be reached from there), then PutImage.
  void DrawPictureFile(int32_t left, int32_t top, int32_t right, int32_t bottom, int16_t mode,
                       const char* file, const char* alternative) override;
  // The rest of the stream into a new picture file of the kind.
  void DrawPictureStream(int32_t left, int32_t top, int32_t right, int32_t bottom, int16_t mode,
                         int16_t kind, TkrStream& stream, const char* alternative) override;
  // The picture written into a new ".BMP" file.
  void DrawPicture(int32_t left, int32_t top, int32_t right, int32_t bottom, int16_t mode,
                   TkrGraphic* picture, const char* alternative) override;

  // "base?obj=name&amp;cmd=command[&amp;arguments][&amp;sid=n]", at most 255
  // characters and the capacity (with the terminator).
  virtual void MakeCommandUrl(const char* command, const char* arguments, char* destination,
                              int32_t capacity);
  // Writes the picture reference.
  virtual void PutImage(int32_t left, int32_t top, int32_t right, int32_t bottom, int16_t mode,
                        const char* source, const char* alternative) = 0;

  // The next picture file's path: the output's directory, the first three
  // characters of its name, page and counter as two digits each, the
  // extension of the picture kind. False from the 100th picture of a page
  // on (nothing is written then), and when the output goes nowhere.
  bool MakePictureFileName(int16_t kind, char* buffer, int32_t capacity);
  // The reference by which the page names the file: relative to the output,
  // with '/'; a file that cannot be reached from the output's directory is
  // copied next to it. False when no reference can be made.
  bool MakePictureReference(const char* file, std::string& reference);

  // The text as the writer's attribute value.
  virtual std::string EscapeAttribute(const char* text) = 0;
  // The pending link as an attribute value: the URL (with "#" and the
  // second part) escaped, a command URL as it is.
  std::string LinkReference();

  std::string BaseUrl;
  std::string ImageDirectory;
  std::string OutputName;
  int32_t SessionId = 0;
  int32_t PageNumber;
  int32_t PictureCounter = 0;
  // The pending link is a command URL, written as it is.
  bool LinkIsMarkup = false;

 protected:
  // In place of a picture that got no file: its alternative text.
  void PutAlternative(int32_t left, int32_t top, int32_t right, int32_t bottom,
                      const char* alternative);
};

class TWMLContext : public TXMLContext {
 public:
  struct TVariable {
    std::string FieldName;
    std::string Name;
  };

  TWMLContext(const char* name, TkrStream* stream, const char* outputName, int32_t pageNumber);
  ~TWMLContext() override;

  // The prolog and the opening of the deck.
  void BeginPage() override;
  // Closes the open card and the deck.
  void EndPage() override;
  void DrawWrappedText(const TRect& rect, int32_t bottomLimit, int32_t format, int16_t alignment,
                       Colorref color, TFormattedText* text, int32_t& position) override;
  void CheckBox(const TRect& rect, const char* name, int32_t format, const char* label,
                bool labelAfter, bool checked) override;
  void EditField(const TRect& rect, const char* name, int32_t format, const char* value,
                 int32_t maxLength, bool visible, bool password) override;
  void ListBox(const TRect& rect, const char* name, int32_t format, const char* items, bool numeric,
               int32_t selected, bool multiple, bool dropDown) override;
  void RadioGroup(const TRect& rect, const char* name, int32_t format, const char* items,
                  int32_t selected) override;
  // Closes the open card and opens the next; link kind 2 makes the target a
  // command URL.
  void BeginCard(const char* title, const char* identifier, int16_t linkKind,
                 const char* target) override;
  void OptionsMenu(const char* label, int16_t linkKind, const char* target) override;
  // A line break when the position lies below the cursor.
  void MoveCursor(int32_t x, int32_t y) override;
  void SelectFormat(int32_t index) override;
  // Escaped.
  void WriteText(const char* text, int32_t length) override;
  void PutImage(int32_t left, int32_t top, int32_t right, int32_t bottom, int16_t mode,
                const char* source, const char* alternative) override;
  std::string EscapeAttribute(const char* text) override { return WmlEscape(text, -1, true); }

  TkrPtrArray<TVariable> PostVariables{10, 10};
  bool CardOpen = false;
  bool ParagraphOpen = false;
  int32_t ParagraphAlignment = 1;
  std::string CardTarget;
  bool HasCardTarget = false;

 private:
  void StartCard(const char* title, const char* identifier, int16_t linkKind, const char* target);
  void EnsureCard();
  void EnsureParagraph();
  void BeginParagraph(int32_t alignment);
  void EndParagraph();
  void EndCard();
  // The WML variable of the field, which the card's accept action posts.
  std::string MakeVariable(const char* fieldName);
  void WriteSelect(const std::string& variable, const char* items, int32_t selected);
  // Opens the pending link; true when it did.
  bool OpenPendingLink();
  void CloseLink();
  void PutString(const std::string& text) { Write(text.data(), int32_t(text.size())); }
  void PutLine(const std::string& text) { WriteLine(text.data(), int32_t(text.size())); }
};

}  // namespace cvn
