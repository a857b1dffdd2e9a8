// Memo and picture fields: the columns whose values are a long text or a
// picture or sound rather than a line of text.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/datasource/zemstream.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/mask.h"
#include "runtime/krlib/krstring.h"
#include "zemcore.h"

namespace cvn {

namespace {

constexpr int kIdMemoName = 10978;
constexpr int kIdPictureName = 10979;

constexpr Colorref kLightGrey = 0xC0C0C0;
constexpr int16_t kStyleGrey = 2;
constexpr int16_t kStylePicture = 6;

// The name comes from the string table by number, and the copy is bounded by the caller's length.
void CopyTypeName(int id, char* buffer, int16_t length) {
  CopyStringBounded(buffer, TkrString(id).c_str(), length);
}

TRect Moved(const TRect& r, int32_t dx, int32_t dy) {
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// ReadString hands over an array that has to be freed here, or null for a stored length of 0. Null
// becomes an empty caption, which Store turns back into null, so a field without a caption
// survives a round trip.
std::string ReadCaption(TkrStream& stream) {
  char* text = stream.ReadString();
  std::string caption = text ? text : "";
  DeleteStringArray(text);
  return caption;
}

// Stands in for contents that cannot be drawn: column "Betrag" gives "<Betrag>", a null column
// "<>".
std::string Placeholder(const char* column) {
  return std::string("<") + (column ? column : "") + ">";
}

// The memo of the field's column in the current record; null without a
// data source or column.
TFormattedText* MemoText(TMaskField& field) {
  // The caller owns the text that comes back and has to delete it or pass it on, and must expect
  // null.
  TDataSource* source = field.GetDataSource();
  if (!source || IsNullOrEmptyString(field.ColumnName)) return nullptr;
  return source->GetMemoText(field.ColumnName);
}

}  // namespace

// ---- Memo field ----

TMemoField::TMemoField(TMaskPage* page, const TRect& rect, const char* column, int16_t style)
    : TMaskField(page, style, rect, column), Caption(column ? column : "") {
  TypeTag = etMemoField;
  // Only style 2 starts with a background colour of its own; every other style starts out
  // transparent.
  Color = style == kStyleGrey ? kLightGrey : TransparentColor;
}

// The caption is read from ColumnName and not from the spec: the base class is initialised before
// the members, so the field already has its column name here.
TMemoField::TMemoField(TMaskPage* page, int16_t style, const TRect& rect, const ZemFieldSpec& spec)
    : TMaskField(page, style, rect, spec), Caption(ColumnName ? ColumnName : "") {
  TypeTag = etMemoField;
  Color = style == kStyleGrey ? kLightGrey : TransparentColor;
}

// Held is left out on purpose: each destructor deletes its own, so two fields sharing one pointer
// would delete it twice.
TMemoField::TMemoField(const TMemoField& other)
    : TMaskField(other),
      TDataSourceMemoView(),
      Caption(other.Caption),
      SaveToFile(other.SaveToFile) {}

// Reads in exactly the order in which Store writes: base record, caption, then the flag. Bodies
// older than kSaveToFileVersion do not hold the flag byte; reading it anyway would shift
// everything that follows in the stream, so SaveToFile keeps its initial value there.
TMemoField::TMemoField(TkrStream& stream, int16_t version) : TMaskField(stream, version) {
  TypeTag = etMemoField;
  Caption = ReadCaption(stream);
  if (version >= kSaveToFileVersion) stream.Read(&SaveToFile, 1);
}

TMemoField::~TMemoField() {
  delete Held;
}

void TMemoField::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdMemoName, buffer, length);
}

void TMemoField::GetCaption(char* buffer, int16_t length) const {
  CopyStringBounded(buffer, Caption.c_str(), length);
}

// Writes the current version only, hence no version test around the flag. A new stored value goes
// at the end, and the stream constructor needs a version threshold for it.
void TMemoField::Store(TkrStream& stream) {
  TMaskField::Store(stream);
  stream.WriteString(Caption.empty() ? nullptr : Caption.c_str());
  stream.Write(&SaveToFile, 1);
}

// The base class paints the element itself; contents are added only when both fill and layout are
// set. A memo that is missing, has no lines or consists of one empty line shows the column
// placeholder instead, so the field stays recognisable in the layout.
void TMemoField::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill,
                       bool plain, bool layout) {
  TMaskElement::Paint(context, dx, dy, corner, fill, plain, layout);
  if (!fill || !layout) return;
  TRect inner;
  GetInnerRect(inner);
  inner = Moved(inner, dx, dy);
  std::unique_ptr<TFormattedText> text(MemoText(*this));
  if (text && text->GetLineCount() > 0 &&
      !(text->GetLineCount() == 1 && text->GetLine(0)->Text.empty())) {
    int32_t position = 0;
    // DrawWrappedText takes over the text, hence release(); keeping it in the unique_ptr would
    // delete it a second time. The position it reports back is not needed, as nothing is continued
    // here.
    context.DrawWrappedText(inner, inner.bottom, FormatIndex, 0, Color, text.release(), position);
  } else {
    context.DrawAlignedText(inner.left, inner.top, inner.right, inner.bottom, FormatIndex, 0, Color,
                            Placeholder(ColumnName).c_str());
  }
}

// Has two ways out. Without PlainOutput the field becomes a text area of fixed size, and Right and
// Bottom report its moved rectangle. With it the memo is drawn as wrapped text that may need
// several calls: params.Bottom comes in as the lower limit, and params.Continuation carries the
// place to resume at from one call to the next.
void TMemoField::Output(TSgmlContext& context, TPrintParams& params) {
  if (!PlainOutput) {
    TRect rect = Moved(Rect, params.X, params.Y);
    context.TextArea(rect, GetOutputName().c_str(), FormatIndex, MemoText(*this));
    params.Right = rect.right;
    params.Bottom = rect.bottom;
    return;
  }
  TRect inner;
  GetInnerRect(inner);
  // Space between the text and the field's lower edge, taken off the limit before drawing and
  // added again at the end. With Rect.bottom 100 and inner.bottom 96 it is 4, so a limit of 800
  // lets the text run down to 796. It has to be computed before inner is moved, while both
  // rectangles share one origin.
  int32_t bottomInset = Rect.bottom - inner.bottom;
  inner = Moved(inner, params.X, params.Y);
  params.Right = inner.right;
  std::unique_ptr<TFormattedText> text(MemoText(*this));
  if (text) {
    // The format has to be in force while Wrap works out the line breaks for the inner width, and
    // is cleared again before drawing, which gets FormatIndex itself.
    context.SetFormat(FormatIndex);
    text->Wrap(context, inner.right - inner.left, 0, true);
    context.ClearFormat();
    // Each call fetches and wraps the memo anew, so the saved offset is all that links a continued
    // part to the one before. Without a continuation the text starts at 0.
    int32_t offset = params.Continuation ? params.Continuation->Position : 0;
    context.DrawWrappedText(inner, params.Bottom - bottomInset, FormatIndex, 0, Color,
                            text.release(), offset);
    // An offset of -1 means that the text is finished. Any other value is kept for the next call,
    // and the early return leaves params.Bottom at the limit, since the field has used up the
    // space.
    if (offset != -1) {
      if (params.Continuation == nullptr) params.Continuation = new TMemoPos;
      params.Continuation->Position = offset;
      return;
    }
  }
  // Reached when the text is finished or there was none. The old continuation must go, or a later
  // call would start in the middle of the text.
  params.ClearContinuation();
  params.Bottom = inner.bottom + bottomInset;
}

void TMemoField::RefreshData() {
  delete Held;
  Held = nullptr;
}

// Writes nothing at all while no memo is held, for instance right after RefreshData.
void TMemoField::WriteMemo(TkrStream& stream) {
  if (Held) Held->SaveToStream(stream, false);
}

// ---- Picture field ----

TPictureField::TPictureField(TMaskPage* page, int16_t style, const TRect& rect, const char* column)
    : TMaskField(page, style, rect, column), Caption(column ? column : "") {
  TypeTag = etPictureField;
  Color = style == kStyleGrey ? kLightGrey : TransparentColor;
}

TPictureField::TPictureField(TMaskPage* page, int16_t style, const TRect& rect,
                             const ZemFieldSpec& spec)
    : TMaskField(page, style, rect, spec), Caption(ColumnName ? ColumnName : "") {
  TypeTag = etPictureField;
  Color = style == kStyleGrey ? kLightGrey : TransparentColor;
}

TPictureField::TPictureField(const TPictureField& other)
    : TMaskField(other),
      Caption(other.Caption),
      DrawMode(other.DrawMode),
      SaveToFile(other.SaveToFile) {}

TPictureField::TPictureField(TkrStream& stream, int16_t version) : TMaskField(stream, version) {
  TypeTag = etPictureField;
  Caption = ReadCaption(stream);
  // ReadInt16 fills a 32-bit variable, so the 16-bit DrawMode cannot be passed to it directly.
  int32_t mode = DrawMode;
  stream.ReadInt16(mode);
  DrawMode = int16_t(mode);
  if (version >= kSaveToFileVersion) stream.Read(&SaveToFile, 1);
}

TPictureField::~TPictureField() {
  delete Held;
}

void TPictureField::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdPictureName, buffer, length);
}

void TPictureField::GetCaption(char* buffer, int16_t length) const {
  CopyStringBounded(buffer, Caption.c_str(), length);
}

void TPictureField::Store(TkrStream& stream) {
  TMaskField::Store(stream);
  stream.WriteString(Caption.empty() ? nullptr : Caption.c_str());
  stream.WriteInt16(DrawMode);
  stream.Write(&SaveToFile, 1);
}

void TPictureField::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill,
                          bool plain, bool layout) {
  TMaskElement::Paint(context, dx, dy, corner, fill, plain, layout);
  // Contents appear only in style 6, and a field without a frame (negative FrameStyle) shows its
  // picture in the layout only.
  if (!fill || Style != kStylePicture || (FrameStyle < 0 && !layout)) return;
  TRect r;
  GetInnerRect(r);
  r = Moved(r, dx, dy);
  bool drawn = DrawColumnPicture(context, r);
  // The placeholder is for the layout alone and sits 10 units inside the frame on each side: 100
  // to 500 becomes 110 to 490.
  if (!drawn && layout)
    context.DrawAlignedText(r.left + 10, r.top + 10, r.right - 10, r.bottom - 10, FormatIndex, 0,
                            Color, Placeholder(ColumnName).c_str());
}

// Reads the value straight from the table's column on every call; Held plays no part. The result
// is false when the stream cannot be opened or the value is empty, which lets Paint fall back to
// the placeholder. True means that a value was there and a drawing call was made for it.
bool TPictureField::DrawColumnPicture(TSgmlContext& context, const TRect& r) {
  int8_t table = GetTableHandle();
  TZemBlobStream stream(table, ColumnName ? ColumnName : "", TZemStream::kModeRead, 0);
  if (stream.Status != 0 || stream.GetSize() < 1) return false;
  int32_t header = 0;
  stream.ReadInt16(header);
  // The first int16 tells both kinds of value apart. An even one means that the picture itself
  // follows, with half the number passed on: 6 gives 3. An odd one, such as 7, means that the path
  // of a linked file follows. The stream now stands just behind this number, where both branches
  // go on reading.
  if (header % 2 == 0) {
    context.DrawPictureStream(r.left, r.top, r.right, r.bottom, DrawMode, int16_t(header / 2),
                              stream, nullptr);
    return true;
  }
  char* stored = stream.ReadString();
  char directory[260] = {};
  // If the directory cannot be determined, the buffer is emptied, so no partial result gets into
  // the path.
  if (ZemRltnGetDir(int8_t(ZemTableGetRltnHdl(table)), directory, 259) != 0) directory[0] = 0;
  std::string path = MakeLinkedPathAbsolute(directory, stored);
  DeleteStringArray(stored);
  context.DrawPictureFile(r.left, r.top, r.right, r.bottom, DrawMode, path.c_str(), "");
  return true;
}

void TPictureField::RefreshData() {
  delete Held;
  Held = nullptr;
}

}  // namespace cvn
