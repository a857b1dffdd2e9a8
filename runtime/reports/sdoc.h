// The structured document of the HTML writer's page layout: while a layout
// is open, every element that the writer would draw becomes a positioned
// box holding one node (text, picture, form control or tag); closing the
// layout writes the boxes as one table (htmlctx.h). Nodes are owned by
// their parent; sizes and positions are tenths of a millimetre.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krutil.h"

namespace cvn {

class TFormattedText;

// The node kinds.
enum : int32_t {
  sdCommand = 0,
  sdText = 1,
  sdImage = 2,
  sdBody = 3,
  sdButton = 4,
  sdCheckBox = 5,
  sdListBox = 6,
  sdRadioButtonGroup = 7,
  sdEdit = 8,
  sdTextArea = 9,
  sdBox = 10,
};

class TSDElement {
 public:
  explicit TSDElement(int32_t kind) : Kind(kind) {}
  virtual ~TSDElement() = default;
  TSDElement(const TSDElement&) = delete;
  TSDElement& operator=(const TSDElement&) = delete;

  int32_t Kind;
};

// A tag written as it is, without its angle brackets.
class TSDCommand : public TSDElement {
 public:
  explicit TSDCommand(const char* tag) : TSDElement(sdCommand), Tag(tag ? tag : "") {}
  std::string Tag;
};

class TSDText : public TSDElement {
 public:
  // Takes the text over.
  TSDText(int32_t format, const char* link, TFormattedText* text);
  ~TSDText() override;
  int32_t Format;
  std::string Link;
  TFormattedText* Text;
};

class TSDImage : public TSDElement {
 public:
  TSDImage(const char* source, const char* link, int32_t width, int32_t height, bool sized)
      : TSDElement(sdImage),
        Source(source ? source : ""),
        Link(link ? link : ""),
        Width(width),
        Height(height),
        Sized(sized) {}
  std::string Source;
  std::string Link;
  int32_t Width;
  int32_t Height;
  bool Sized;
};

class TSDCompoundElement : public TSDElement {
 public:
  explicit TSDCompoundElement(int32_t kind) : TSDElement(kind) {}
  // Takes the child over.
  void Add(TSDElement* child) { Children.Insert(child); }
  int32_t Count() const { return Children.Collection.Count; }
  TSDElement* At(int32_t index) const {
    return static_cast<TSDElement*>(Children.Collection.Items[index]);
  }

  TkrPtrArray<TSDElement> Children{10, 10};
  std::string Link;
  Colorref Background = TransparentColor;
};

class TSDBody : public TSDCompoundElement {
 public:
  TSDBody() : TSDCompoundElement(sdBody) {}
};

// A positioned cell: alignment 0 left, 1 centre, any other right.
class TSDBox : public TSDCompoundElement {
 public:
  TSDBox(int32_t x, int32_t y, int32_t width, int32_t height, int32_t alignment,
         Colorref background)
      : TSDCompoundElement(sdBox), Alignment(alignment), X(x), Y(y), Width(width), Height(height) {
    Background = background;
  }
  int32_t Alignment;
  int32_t X, Y, Width, Height;
};

// Kinds 1 submit, 2 image (the caption names the image file), 3 reset.
class TSDButton : public TSDElement {
 public:
  TSDButton(int32_t format, int32_t buttonKind, const char* caption)
      : TSDElement(sdButton),
        Format(format),
        ButtonKind(buttonKind),
        Caption(caption ? caption : "") {}
  int32_t Format;
  int32_t ButtonKind;
  std::string Caption;
};

class TSDCheckBox : public TSDElement {
 public:
  TSDCheckBox(int32_t format, const char* name, const char* label, bool labelAfter, bool checked)
      : TSDElement(sdCheckBox),
        Format(format),
        Name(name ? name : ""),
        Label(label ? label : ""),
        LabelAfter(labelAfter),
        Checked(checked) {}
  int32_t Format;
  std::string Name;
  std::string Label;
  bool LabelAfter;
  bool Checked;
};

// Modes 0 list, 1 multiple choice, 2 drop-down.
class TSDListBox : public TSDElement {
 public:
  TSDListBox(int32_t format, const char* name, const char* items, bool numeric, int32_t selected,
             int32_t mode)
      : TSDElement(sdListBox),
        Format(format),
        Name(name ? name : ""),
        Items(items ? items : ""),
        Numeric(numeric),
        Selected(selected),
        Mode(mode) {}
  int32_t Format;
  std::string Name;
  std::string Items;  // comma-separated
  bool Numeric;
  int32_t Selected;  // 0-based
  int32_t Mode;
};

class TSDRadioButtonGroup : public TSDElement {
 public:
  TSDRadioButtonGroup(int32_t format, const char* name, const char* items, int32_t selected)
      : TSDElement(sdRadioButtonGroup),
        Format(format),
        Name(name ? name : ""),
        Items(items ? items : ""),
        Selected(selected) {}
  int32_t Format;
  std::string Name;
  std::string Items;
  int32_t Selected;
};

class TSDEdit : public TSDElement {
 public:
  TSDEdit(bool visible, int32_t format, const char* name, const char* value, int32_t width,
          int32_t maxLength, bool password)
      : TSDElement(sdEdit),
        Visible(visible),
        Format(format),
        Name(name ? name : ""),
        Value(value ? value : ""),
        Width(width),
        MaxLength(maxLength),
        Password(password) {}
  bool Visible;
  int32_t Format;
  std::string Name;
  std::string Value;
  int32_t Width;
  int32_t MaxLength;
  bool Password;
};

class TSDTextArea : public TSDElement {
 public:
  // Takes the text over.
  TSDTextArea(int32_t format, const char* name, int32_t width, int32_t height,
              TFormattedText* text);
  ~TSDTextArea() override;
  int32_t Format;
  std::string Name;
  int32_t Width;
  int32_t Height;
  TFormattedText* Text;
};

class TStructuredDocument {
 public:
  TSDBody Body;
};

// A sorted list of distinct whole numbers.
class TkrSortedIntArray {
 public:
  // Inserts the value unless it is present.
  void Add(int32_t value);
  int32_t Count() const { return int32_t(values_.size()); }
  int32_t operator[](int32_t index) const { return values_[size_t(index)]; }
  // The index of the first value not below the given one.
  int32_t LowerBound(int32_t value) const;

 private:
  std::vector<int32_t> values_;
};

}  // namespace cvn
