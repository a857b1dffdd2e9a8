// The base of every form element: its rectangle, format, name, frame and
// colour, the 31 operations through which the form, the views, the reports
// and the form file handle any element, and the painting of the background
// and frame that every class starts with. Also the position of a paginated
// output (`TPrintParams`) and its continuation (`TDataPos` and the positions
// built on it).
//
// All coordinates are form units, tenths of a millimetre.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krutil.h"

namespace cvn {

class TDataSource;
class TFormattedText;
class TkrAction;
class TMask;
class TMaskPage;
class TPropertySet;
class TSgmlContext;

// Type tags of the element classes.
enum : int16_t {
  etCard = -14,
  etTimer = -13,
  etHtmlCommand = -12,
  etFormattedText = -11,
  etReference = -10,
  etLine = -9,
  etPageBreak = -8,
  etButton = -6,
  etLogo = -5,
  etFormula = -4,
  etLabel = -3,
  etFrame = -2,
  etConnection = -1,
  etInputField = 1,
  etPictureField = 2,
  etYesNoField = 3,
  etChoiceList = 4,
  etChoiceField = 5,
  etLinkField = 6,
  etAutoNoField = 8,
  etMemoField = 9,
  etRelationField = 10,
};

// Element flags.
constexpr int16_t efFollowRight = 1;   // the right edge follows the view's client area
constexpr int16_t efFollowBottom = 2;  // the bottom edge follows it
constexpr int16_t efButtonFlag = 4;    // read by the button controls

// Frame styles -1 ("Unsichtbar": the element is invisible) to 11.
constexpr int16_t fsInvisible = -1;
constexpr int16_t fsNone = 0;
constexpr int16_t fsLast = 11;
// The name of a frame style as the designer lists it; null outside -1..11.
const char* GetFrameStyleName(int16_t style);

// Light red: the background of an element that belongs to no page.
constexpr Colorref NoPageColor = 0x8080FF;

// The position of an element's output that goes on on the next page.
class TDataPos : public TkrObject {
 public:
  int32_t Position = 0;
};

// The continuation of a field element.
class TFieldDataPos : public TDataPos {};

// The position inside a memo or a multi-line text.
class TMemoPos : public TFieldDataPos {};

// Where a paginated output stands.
class TPrintParams : public TkrObject {
 public:
  TPrintParams(int16_t x, int16_t y, int16_t right, int16_t bottom, bool plain)
      : X(x), Y(y), Right(right), Bottom(bottom), Plain(plain) {}
  // Leaves the continuation alone: whoever made it deletes it
  // (ClearContinuation).
  ~TPrintParams() override = default;
  TPrintParams(const TPrintParams&) = delete;
  TPrintParams& operator=(const TPrintParams&) = delete;

  void ClearContinuation() {
    delete Continuation;
    Continuation = nullptr;
  }

  // The origin of the page being output.
  int32_t X;
  int32_t Y;
  // In: the limits of the output area; out: the corner the last element
  // reached.
  int32_t Right;
  int32_t Bottom;
  // Frames in black lines.
  bool Plain;
  // Set by an element that did not fit and goes on on the next page.
  TDataPos* Continuation = nullptr;
  // Set by an element whose read gave way (kDsLockError): it printed less
  // than its value.
  int16_t ReadError = 0;
};

class TMaskElement : public TkrObject {
 public:
  // Format index 0, no texts, frame style 0, flags 0, transparent, tag 0.
  TMaskElement(TMaskPage* page, int16_t style, int32_t left, int32_t top, int32_t right,
               int32_t bottom);
  // Copies page, texts, rectangle and every member; the events-off flag is
  // cleared.
  TMaskElement(const TMaskElement& other);
  // Reads the base record of the form body of that version; a failed read
  // leaves the stream's Status set.
  TMaskElement(TkrStream& stream, int16_t version);
  TMaskElement& operator=(const TMaskElement&) = delete;
  ~TMaskElement() override;

  virtual TMaskElement* Clone() const;
  // At most length characters.
  virtual void GetTypeName(char* buffer, int16_t length) const;
  virtual int32_t GetOutputKind() const { return 0; }
  // The caller owns the set; null when the element has none of that kind.
  virtual TPropertySet* GetPropertySet(int32_t kind);
  virtual void SetColor(Colorref color) { Color = color; }
  virtual void GetCaption(char* buffer, int16_t length) const;
  virtual void SetCaption(const char* text) {}
  virtual void GetRect(TRect& rect) const { rect = Rect; }
  virtual void SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // The rectangle, inset by 5 on every side when there is a frame.
  virtual void GetInnerRect(TRect& rect) const;
  virtual int16_t GetFormatIndex() const { return FormatIndex; }
  virtual void SetFormatIndex(int16_t index) { FormatIndex = index; }
  virtual int32_t Reserved() { return 0; }
  virtual bool IsCalculated() const { return false; }
  virtual void MakePathsAbsolute(const char* directory) {}
  virtual void MakePathsRelative(const char* directory) {}
  virtual void SetStyle(int16_t style) { Style = style; }
  virtual void SetTypeTag(int16_t tag) { TypeTag = tag; }
  // Writes the element record without the type tag.
  virtual void Store(TkrStream& stream);
  // Lets a class fit the rectangle to its content.
  virtual void AdjustRect(TRect& rect) {}
  // Background and frame at the rectangle offset by (dx, dy); corner gets
  // the offset rectangle's bottom-right corner.
  virtual void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill,
                     bool plain, bool layout);
  // Paint at the output position; the corner reached into Right and Bottom
  // (below the rectangle where a value of several lines made it grow).
  virtual void Output(TSgmlContext& context, TPrintParams& params);
  // Whether a read of the last Paint gave way (its lock could not be had):
  // the element then drew less than its value, and the engine's error is
  // pending for whoever drew it to show. Asking clears it.
  virtual bool TakeReadFailure() { return false; }
  // How far the element grows on a page for the lines of its whole value
  // (0 for one that never grows): what the report measures before it puts a
  // record on a page.
  virtual int32_t GrowthOnPage(TSgmlContext& context) { return 0; }
  virtual int16_t GetDataType() const { return TypeTag; }
  // Bit n: the element's value reads relation n.
  virtual uint64_t GetRelationMask() { return 0; }
  // The engine cursor of the form's data source; 0 without one.
  virtual int8_t GetTableHandle();
  virtual bool IsEditable(int32_t accessMode) { return false; }
  virtual void AttachDataSource() {}
  // Drops what the element holds of the current record.
  virtual void RefreshData() {}
  // At most length characters.
  virtual int32_t GetValueText(char* buffer, int16_t length);
  virtual bool IsBackground() const { return false; }

  // The colour, or the page's when transparent, or light red without a page.
  Colorref GetBackColor() const;
  // The colour of the element's format; 0 when the form has no such format.
  Colorref GetTextColor() const;
  TDataSource* GetDataSource() const;
  TMask* GetMask() const;
  // The frame style (or, with the layout flag and no frame, an outline) in
  // transparent background mode.
  void PaintFrame(TSgmlContext& context, const TRect& rect, bool plain, bool layout);
  // A copy of the text wrapped into the rectangle down to its bottom, from
  // the offset in position; position becomes the offset to go on from, -1
  // when done.
  void DrawTextInFormat(TSgmlContext& context, const TFormattedText& text, const TRect& rect,
                        int16_t alignment, int32_t& position);
  void DrawLineInFormat(TSgmlContext& context, const char* text, int32_t left, int32_t top,
                        int32_t right, int32_t bottom, int16_t alignment);
  // A bitmap resource into the inner rectangle (left and top in by 4, right
  // and bottom by 8).
  void DrawSymbol(TSgmlContext& context, int32_t bitmapId);
  // True when the action's text is empty or checks on the element's table;
  // otherwise false with the error described in message (at most length
  // characters).
  bool CheckAction(const TkrAction* action, char* message, int16_t length);
  // Then AdjustRect on the element's own rectangle.
  void SetFrameStyle(int16_t style);
  void SetAppearance(int16_t frameStyle, Colorref color, int16_t formatIndex);

  // Owned copies; null or empty clears.
  void SetName(const char* text);
  void SetText(const char* text);

  TMaskPage* Page = nullptr;
  int16_t FormatIndex = 0;
  TRect Rect;
  char* Name = nullptr;
  char* Text = nullptr;
  uint8_t EventsOff = 0;
  int16_t FrameStyle = 0;
  int16_t Flags = 0;
  Colorref Color = TransparentColor;
  int16_t Style = 0;
  int16_t TypeTag = 0;

 protected:
  // How far a box of one line grows for the lines of its value (ends CR LF,
  // LF or CR) while the element is output on a page, and the lines that
  // page shows into text (joined by CR LF where not all of them go): there the value takes as many
  // lines as it has and every element after it moves down by the growth,
  // as after a memo that grows. Lines below the output's bottom go on on
  // the next page: the output's continuation holds the first of them, and
  // the element goes on there from it. At least one line is shown, so that
  // every page takes some. 0, text unchanged, in a form, where the value
  // stays inside its box.
  int32_t LinesOnPage(TSgmlContext& context, std::string& text);
  // The growth for all the lines of the value, wherever the page ends.
  int32_t GrowthForLines(TSgmlContext& context, const char* text);

 private:
  // Set while Output paints the element.
  TPrintParams* output_ = nullptr;
};

}  // namespace cvn
