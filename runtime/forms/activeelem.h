// The active elements of forms: elements that carry an action rather than a
// value. The button runs a command or macro text, the logo shows a picture
// that can be clicked, the timer is an invisible element whose action a
// record view runs at a fixed interval (interval x 100 ms, the interval in
// tenths of a second, 0..604800), the card is a WML card with its options
// menu.
//
// Stored tails (after the element base record; strings are a u16 length and
// the bytes, 0: none; an action record is an int32 kind and a string; v is
// the version of the form body):
//   button: 2 kind, string caption, string action text (a text action);
//           v >= 20: string second text; v > 18: 2 glyph flag, when nonzero
//           a BMP file
//   logo:   2 drawing mode, 2 picture kind (0 none, 1 linked: string file
//           name, 2 embedded: a BMP file); v > 31: action record (older
//           bodies: an empty expression)
//   timer:  4 interval, action record
//   card:   string title, string identifier, action record, 4 option count,
//           each option: string label, action record
// The writers write the newest layout.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/forms/maskelem.h"
#include "runtime/imaging/krpicture.h"
#include "runtime/krlib/kraction.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

// An element that runs an action when the user clicks it in a form view (the
// logo).
class TClickableElement {
 public:
  virtual ~TClickableElement() = default;
  // Null when it has none.
  virtual const TkrAction* GetClickAction() const = 0;
};

// Button kinds: the command identifier the push-button control gets; the
// macro kind keeps the one the control factory assigns.
enum : int16_t {
  bkNone = 0,
  bkSubmit = 1,
  bkReset = 2,
  bkNext = 3,
  bkBack = 4,
  bkMacro = 255,
};

// Versions from which the tails gain a field.
constexpr int32_t kButtonSecondTextVersion = 20;
constexpr int32_t kButtonGlyphVersion = 19;
constexpr int32_t kLogoActionVersion = 32;

// The largest timer interval, a week in tenths of a second.
constexpr int32_t kMaxTimerInterval = 604800;

class TMacroField : public TMaskElement {
 public:
  TMacroField(TMaskPage* page, const TRect& rect, int16_t kind, const char* caption,
              const char* action);
  // The copy has no glyph.
  TMacroField(const TMacroField& other);
  TMacroField(TkrStream& stream, int16_t version);
  ~TMacroField() override;

  TMaskElement* Clone() const override { return new TMacroField(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  TPropertySet* GetPropertySet(int32_t kind) override;
  int32_t GetOutputKind() const override { return 3; }
  void GetCaption(char* buffer, int16_t length) const override;
  void SetCaption(const char* text) override { Caption.Assign(text); }
  void Store(TkrStream& stream) override;
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;
  void Output(TSgmlContext& context, TPrintParams& params) override;

  TkrAction Action{TkrAction::Text, nullptr};
  int16_t ButtonKind = bkNone;
  TkrString Caption;
  // Kept with the form; the runtime shows neither.
  TkrDib* Glyph = nullptr;
  TkrString SecondText;
};

class TLogoField : public TMaskElement, public TClickableElement {
 public:
  TLogoField(TMaskPage* page, const TRect& rect);
  TLogoField(const TLogoField& other);
  // A picture kind outside 0..2 marks the record bad (BadRecord): nothing
  // tells how long it is.
  TLogoField(TkrStream& stream, int16_t version);

  TMaskElement* Clone() const override { return new TLogoField(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  TPropertySet* GetPropertySet(int32_t kind) override;
  void MakePathsAbsolute(const char* directory) override { Picture.MakePathAbsolute(directory); }
  void MakePathsRelative(const char* directory) override { Picture.MakePathRelative(directory); }
  void Store(TkrStream& stream) override;
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;
  void Output(TSgmlContext& context, TPrintParams& params) override;
  bool IsBackground() const override { return true; }
  const TkrAction* GetClickAction() const override {
    return ClickAction.ActionText.Length() == 0 ? nullptr : &ClickAction;
  }

  // Drops the embedded graphic; the file becomes the linked picture, loaded
  // now.
  virtual void SetPictureFile(const char* path);

  TkrAction ClickAction{TkrAction::Expression, nullptr};
  int16_t DrawMode = 0;  // 0 natural size, 1 fit, 2 stretch
  TkrPicture Picture;
  bool BadRecord = false;
};

class TTimerElement : public TMaskElement {
 public:
  TTimerElement(TMaskPage* page, int32_t left, int32_t top, int32_t interval,
                const TkrAction& action);
  TTimerElement(const TTimerElement&) = default;
  TTimerElement(TkrStream& stream, int16_t version);

  TMaskElement* Clone() const override { return new TTimerElement(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  TPropertySet* GetPropertySet(int32_t kind) override;
  void Store(TkrStream& stream) override;
  void AdjustRect(TRect& rect) override;
  // Only in the layout view: a frame with a clock; output draws nothing.
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;
  void Output(TSgmlContext&, TPrintParams&) override {}

  // The period of the record view's window timer (the interval taken
  // within 0..604800).
  int32_t PeriodMs() const;

  int32_t Interval = 0;
  TkrAction TimerAction{TkrAction::Text, nullptr};
};

class TCardElement : public TMaskElement {
 public:
  TCardElement(TMaskPage* page, const TRect& rect);
  // Title, identifier and card action; the options start empty.
  TCardElement(const TCardElement& other);
  TCardElement(TkrStream& stream, int16_t version);

  TMaskElement* Clone() const override { return new TCardElement(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  TPropertySet* GetPropertySet(int32_t kind) override;
  void Store(TkrStream& stream) override;
  void AdjustRect(TRect& rect) override;
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;

  void AddOption(const char* label, const TkrAction& action);

  TkrString Title;
  TkrString Identifier;
  std::vector<TkrString> OptionLabels;
  std::vector<TkrAction> OptionActions;
  TkrAction CardAction{TkrAction::Text, nullptr};
  bool BadRecord = false;
};

}  // namespace cvn
