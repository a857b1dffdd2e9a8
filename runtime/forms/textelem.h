// The form elements that show text or decoration without being bound to a
// column: label, frame, multi-line text, formula, reference (a formula that
// is also a link), line, page break and HTML command. Each reads and writes
// its tail of the element record (textrec.h), paints itself on a drawing
// context and takes part in paginated output through the base Output; the
// multi-line text has an Output of its own that fills in "$" references and
// goes on on the next page.
//
// Class tree:
//   TMaskElement -> TTextElement -> TLabelElement -> TFrameElement
//                   TTextElement -> TFormattedTextElement
//                   TTextElement -> TExpressionElement -> TReferenceElement
//   TMaskElement -> TLineElement, TFormatElement, THTMLCommand
//
// Expression errors never stop painting: a formula shows "ERR: " and the
// engine's message, an HTML command "Error in Expression", a "$" reference
// "ERROR IN EXPRESSION".
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/forms/maskelem.h"
#include "runtime/forms/textrec.h"
#include "runtime/krlib/kraction.h"

namespace cvn {

class TFormattedText;

class TTextElement : public TMaskElement {
 public:
  TTextElement(TMaskPage* page, int16_t style, int32_t left, int32_t top, int32_t right,
               int32_t bottom)
      : TMaskElement(page, style, left, top, right, bottom) {}
  // The base record, then alignment and line count.
  TTextElement(TkrStream& stream, int16_t version);
  TTextElement(const TTextElement&) = default;

  TMaskElement* Clone() const override { return new TTextElement(*this); }
  void Store(TkrStream& stream) override;
  // The height of the lines in the element's format (plus 10 with a frame).
  void AdjustRect(TRect& rect) override;
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;
  int32_t GetValueText(char* buffer, int16_t length) override;
  // A box of one line grows for the lines of its text.
  int32_t GrowthOnPage(TSgmlContext& context) override;

  virtual int16_t GetLineCount() const { return Attrs.LineCount; }
  // The text shown, at most capacity - 1 characters; the text element has
  // none (-1).
  virtual int32_t GetText(char* buffer, int32_t capacity);
  virtual int32_t GetTextLength() { return 0; }
  virtual void SetLineCount(uint8_t count) { Attrs.LineCount = count; }

  TTextAttrs Attrs;

 protected:
  // The text paint: background and frame, then the text unless the element
  // is invisible outside the layout view.
  void PaintText(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill,
                 bool plain, bool layout);
};

class TLabelElement : public TTextElement {
 public:
  // Style -1, one line, left aligned.
  TLabelElement(TMaskPage* page, int32_t left, int32_t top, int32_t right, int32_t bottom,
                const char* text);
  TLabelElement(TkrStream& stream, int16_t version);
  TLabelElement(const TLabelElement& other);
  ~TLabelElement() override;

  TMaskElement* Clone() const override { return new TLabelElement(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  void Store(TkrStream& stream) override;
  int32_t GetText(char* buffer, int32_t capacity) override;
  int32_t GetTextLength() override;
  // Replaces the text: 0, or -1000 for an empty or null text (then none).
  int32_t SetText(const char* text);

  // new[]; null for none.
  char* LabelText = nullptr;
};

// A frame whose label text is its caption, standing above the frame line.
class TFrameElement : public TLabelElement {
 public:
  TFrameElement(TMaskPage* page, int32_t left, int32_t top, int32_t right, int32_t bottom,
                const char* caption);
  TFrameElement(TkrStream& stream, int16_t version);
  TFrameElement(const TFrameElement&) = default;

  TMaskElement* Clone() const override { return new TFrameElement(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  void AdjustRect(TRect&) override {}
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;
  int32_t GrowthOnPage(TSgmlContext&) override { return 0; }
  bool IsBackground() const override { return true; }
};

class TFormattedTextElement : public TTextElement {
 public:
  TFormattedTextElement(TMaskPage* page, int32_t left, int32_t top, int32_t right, int32_t bottom);
  TFormattedTextElement(TkrStream& stream, int16_t version);
  TFormattedTextElement(const TFormattedTextElement& other);
  ~TFormattedTextElement() override;

  TMaskElement* Clone() const override { return new TFormattedTextElement(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  void Store(TkrStream& stream) override;
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;
  // Fills in the "$" references and draws from the continuation's offset
  // down to the parameters' bottom; what does not fit goes on on the next
  // page.
  void Output(TSgmlContext& context, TPrintParams& params) override;
  // It goes on on the next page rather than grow.
  int32_t GrowthOnPage(TSgmlContext&) override { return 0; }
  int32_t GetText(char* buffer, int32_t capacity) override;
  int32_t GetTextLength() override;
  void SetText(const char* text);

  TFormattedText* Content;
};

class TExpressionElement : public TTextElement {
 public:
  // Style -1, kind 6, two decimals, mode 1 with the formula.
  TExpressionElement(TMaskPage* page, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     const char* formula);
  TExpressionElement(TkrStream& stream, int16_t version);
  // Takes kind, decimals, alignment, mode and text, and prepares its own
  // code.
  TExpressionElement(const TExpressionElement& other);

  TMaskElement* Clone() const override { return new TExpressionElement(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  bool IsCalculated() const override { return true; }
  void Store(TkrStream& stream) override;
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;
  // The relations the formula reads; 0 when it does not analyse.
  uint64_t GetRelationMask() override;
  // Prepares the formula for the form's table.
  void AttachDataSource() override { Prepare(); }
  int16_t GetLineCount() const override;
  // With a data source the formula's value (0, or the engine's error after
  // "ERR: "); without one the formula itself or "<Keine Formel>".
  int32_t GetText(char* buffer, int32_t capacity) override;
  int32_t GetTextLength() override { return 255; }
  // Kind 1 (lines) above 1, else kind 6 (a value with that many decimals).
  void SetLineCount(uint8_t count) override;
  // Mode 0 no formula, 1 the text; a mode of 2 or more is an assertion.
  void SetExpression(int16_t ASort, const char* text);
  // 0, or the error of the text on the element's table (mode 1 only).
  int32_t CheckExpression(int16_t mode, const char* text);

  TFormulaTail Formula;
  uint8_t Code[256] = {};

 protected:
  // Tokenizes the formula into Code (emptied without one).
  void Prepare();
  // The formula paint of Paint.
  void PaintFormula(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill,
                    bool plain, bool layout);
};

class TReferenceElement : public TExpressionElement {
 public:
  TReferenceElement(TkrStream& stream, int16_t version);
  TReferenceElement(const TReferenceElement&) = default;

  TMaskElement* Clone() const override { return new TReferenceElement(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  TPropertySet* GetPropertySet(int32_t kind) override;
  void Store(TkrStream& stream) override;
  // The formula inside a link: a command with the record's id (kind 1) or
  // the value of the link expression (kind 2).
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;

  TkrAction Link{TkrAction::Expression, nullptr};
};

class TLineElement : public TMaskElement {
 public:
  TLineElement(TkrStream& stream, int16_t version);
  TLineElement(const TLineElement&) = default;

  TMaskElement* Clone() const override { return new TLineElement(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  void Store(TkrStream& stream) override;
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;

  TLineTail Line;
};

// A page break: drawn only in the layout view.
class TFormatElement : public TMaskElement {
 public:
  TFormatElement(TkrStream& stream, int16_t version);
  TFormatElement(const TFormatElement&) = default;

  TMaskElement* Clone() const override { return new TFormatElement(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  // 60 x 60.
  void AdjustRect(TRect& rect) override;
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;
};

// An expression whose value the markup contexts write as a tag.
class THTMLCommand : public TMaskElement {
 public:
  THTMLCommand(TkrStream& stream, int16_t version);
  THTMLCommand(const THTMLCommand& other);
  ~THTMLCommand() override;

  TMaskElement* Clone() const override { return new THTMLCommand(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  TPropertySet* GetPropertySet(int32_t kind) override;
  int32_t GetOutputKind() const override { return 1; }
  void Store(TkrStream& stream) override;
  // One line.
  void AdjustRect(TRect& rect) override;
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;

  // new[]; null for none.
  char* Command = nullptr;
};

}  // namespace cvn
