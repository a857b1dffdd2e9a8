// The form ("Maske"): the document that lays out records. A form is a list of
// pages, each a list of elements, with a table of text formats, 16 custom
// colours and six grid settings. The same model serves the record forms of
// data windows, sub-forms and reports, whose pages are typed sections. Pages
// lay their elements out freely or in one row, paint through a drawing
// context and output themselves page by page with continuation.
//
// Ownership: the form owns its pages and formats, a page its elements;
// nothing in the model owns the data source.
#pragma once

#include <cstdint>

#include "include/zemcore.h"
#include "runtime/forms/maskelem.h"
#include "runtime/krlib/krfont.h"
#include "runtime/krlib/krobject.h"

namespace zem::ui {
class DC;
class Font;
}  // namespace zem::ui

namespace cvn {

class TAccelFilter;
class TMenuFilter;
class TToolbarFilter;
class TZemModule;

// Page types.
enum : int16_t {
  ptStandard = 0,  // the page of a record form; the detail section of a report
  ptGroup = 1,
  ptReportFooter = 2,
  ptReportHeader = 3,
  ptPageHeader = 4,
  ptPageFooter = 5,
  ptUnderlay = 6,
  ptOverlay = 7,
};

// Page layouts.
constexpr int16_t plFree = 0;  // elements keep their own rectangles
constexpr int16_t plRow = 1;   // elements stand left to right in one row

class TMaskPage : public TkrCollection {
 public:
  using ElementFunc = void (*)(TMaskElement* element, void* argument);

  // Type 0, 1000 x 700, colour 0xC0C0C0, spacing 40, free layout.
  explicit TMaskPage(TMask* mask);
  // Before reading: size 0 x 0 and colour 0, the rest as above.
  TMaskPage(TMask* mask, bool forReading);
  // Frees name and condition; the collection deletes the elements.
  ~TMaskPage() override;

  // "Mask page error: Code=%d, Info=%d." as the text exception.
  void Error(int32_t code, int32_t info) override;
  virtual void ForEachElement(ElementFunc function, void* argument);
  // Row layout: every element in order one spacing after the one before;
  // rect (when given) gets the whole page. Free layout: nothing, an empty
  // rect.
  virtual void Arrange(TRect* rect);
  virtual void MakePathsAbsolute(const char* directory);
  virtual void MakePathsRelative(const char* directory);
  // Compiles the condition for the data source's table; empties the prepared
  // condition without a source or condition.
  virtual void PrepareCondition(TDataSource* source);
  // The page record of the form body; answers the stream's status.
  virtual int32_t Read(TkrStream& stream, int16_t version);
  // Column lines of a row page, then (with the fill flag) every element
  // meeting the clip rectangle; corner gets (dx + width, dy + height).
  virtual void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner,
                     const TRect& clip, bool fill, bool plain, bool layout);
  // Outputs the elements from index on at the parameters' position until
  // one does not fit or continues; index then names it (the count when all
  // are done).
  virtual void Output(TSgmlContext& context, int32_t& index, TPrintParams& params);
  virtual void Write(TkrStream& stream);

  TMaskElement* ElementAt(int32_t index) {
    return static_cast<TMaskElement*>(TkrCollection::ItemAt(index));
  }
  // Appends for a negative position or one past the end.
  void InsertElementAt(int32_t position, TMaskElement* element);
  // Removes without deleting; a row closes the gap.
  void RemoveElementAt(int32_t index);
  // Sets the element's rectangle (a row sorts, trims and aligns); union gets
  // the old and new rectangles, or the page in a row.
  void PlaceElement(TMaskElement* element, const TRect& rect, TRect* unionRect);
  // The first element of that name, case-insensitive; null.
  TMaskElement* FindElement(const char* name);
  void SetLayout(int16_t layout);
  void SetPageSize(int16_t width, int16_t height) {
    Width = width;
    Height = height;
  }
  // In a row: the width becomes the spacing plus the last element's right.
  void FitRowWidth();
  // The prepared condition on the data source's current record: 0 when the
  // record fulfils it.
  int16_t EvalCondition();
  // Owned copies; null or empty clears.
  void SetName(const char* text);
  void SetCondition(const char* text);

  int16_t PageType = ptStandard;
  TMask* Mask;
  Colorref Color = 0xC0C0C0;
  char* Name = nullptr;
  int16_t Layout = plFree;
  int16_t Spacing = 40;
  char* Condition = nullptr;
  uint8_t PreparedCondition[256] = {};
  int32_t Width = 1000;
  int32_t Height = 700;
  uint8_t PageFlags = 0;

 protected:
  void DrawColumnLines(TSgmlContext& context, int32_t x0, int32_t y0, int32_t right,
                       int32_t bottom);
};

// A page of type 1: reports group their records by the value of its
// expression.
class TGroupPage : public TMaskPage {
 public:
  explicit TGroupPage(TMask* mask);
  TGroupPage(TMask* mask, bool forReading);
  ~TGroupPage() override;

  // Also compiles the group expression.
  void PrepareCondition(TDataSource* source) override;
  int32_t Read(TkrStream& stream, int16_t version) override;
  void Write(TkrStream& stream) override;

  // The form's Evaluate with 3 decimals; -1 without a form.
  int16_t EvalGroupValue(char* buffer, int16_t length);
  void SetGroupExpression(const char* text);

  char* GroupExpression = nullptr;
  uint8_t PreparedGroupExpression[256] = {};
};

class TMask : public TkrCollection {
 public:
  using PageFunc = void (*)(TMaskPage* page, void* argument);

  // That many ordinary pages and the standard format.
  TMask(int32_t pageCount, TDataSource* source);
  // No pages and no formats (before reading).
  explicit TMask(TDataSource* source);
  // Deletes the formats, then the pages.
  ~TMask() override;

  // "CollectionError TMask, Code=%d, Info=%d." as the text exception.
  void Error(int32_t code, int32_t info) override;

  virtual TZemModule* GetModule() = 0;
  virtual void SetModule(TZemModule* module) = 0;
  // An ordinary page of the size of page 0 (1000 x 700 without pages).
  virtual void AddPage();
  // A page of that type, not inserted; null for a type outside 0..7.
  virtual TMaskPage* CreatePage(int16_t type, bool forReading);
  virtual void GetPageSize(int32_t index, int32_t& width, int32_t& height);
  // Resizes that page and every page coupled with it.
  virtual void ResizePage(int32_t index, int32_t width, int32_t height);
  virtual void GetFormSize(TSize& size) = 0;
  virtual void SetPageSize(int16_t width, int16_t height, int32_t index);
  virtual TMaskElement* CreateFieldElement(const ZemFieldSpec& spec, bool flag) = 0;
  virtual void MakePathsAbsolute(const char* directory);
  virtual void MakePathsRelative(const char* directory);
  virtual void ArrangePages();
  // The caller owns the list.
  virtual TkrStringList* GetFieldNames() = 0;
  // The form file: 0, -1 open failed, -2 read error, -3 wrong magic, -4 newer
  // version.
  virtual int16_t Load(const char* path);
  virtual int16_t Read(TkrStream& stream, int16_t version);
  virtual int16_t Write(TkrStream& stream);
  virtual void WriteBody(TkrStream& stream);
  // The code on the data source's record into text (at most length
  // characters): 0; -1 without a data source; an engine error puts "ERR: "
  // and its message into the text and answers the error.
  virtual int16_t Evaluate(const uint8_t* code, char* text, int16_t length, int16_t decimals);
  virtual void RefreshElements();
  virtual void PreparePages();
  // Not owned. A source prepares the pages and refreshes the elements.
  virtual void SetDataSource(TDataSource* source);
  virtual TMenuFilter* GetMenuFilter() { return nullptr; }
  virtual TToolbarFilter* GetToolbarFilter() { return nullptr; }
  virtual TAccelFilter* GetAccelFilter() { return nullptr; }

  TMaskPage* PageAt(int32_t index) { return static_cast<TMaskPage*>(TkrCollection::ItemAt(index)); }
  // Page -1 (or past the end) is the last page, position -1 the end.
  void InsertElement(int32_t pageIndex, int32_t position, TMaskElement* element);
  // Removes without deleting.
  void DetachElement(int32_t pageIndex, int32_t elementIndex);
  // The first of that name, page by page, case-insensitive; null.
  TMaskElement* FindElement(const char* name);
  // Keeps a name no element carries; otherwise the type name and the first
  // free counter 1, 2, ...; name holds at most length characters.
  void MakeUniqueName(TMaskElement* element, char* name, int16_t length);
  // Before the first format of a greater number; answers the position.
  int32_t InsertFormat(TkrFormat* format);
  void DeleteFormat(int32_t index);
  TkrFormat* GetFormat(int32_t index);
  int32_t GetFormatCount() { return Formats.Collection.Count; }
  void ForEachPage(PageFunc function, void* argument);
  void ForEachElement(TMaskPage::ElementFunc function, void* argument);
  // The height of the format's font in form units as the display measures
  // it, with the external leading when asked.
  int16_t GetFormatLineHeight(int32_t index, bool withLeading);
  // The average character width of the format's font on the display, its
  // font record taken unscaled (pixels); 0 without such a format.
  int16_t GetFormatAverageCharWidth(int32_t index);
  // One font per format, scaled for the context; the caller owns the list
  // and the fonts.
  TkrPtrArray<zem::ui::Font>* CreateFontVector(zem::ui::DC& dc, int16_t xn, int16_t xd, int16_t yn,
                                               int16_t yd);

  // Column services for the field elements; without a data source -1 and
  // the column name as the text.
  int32_t GetColumnText(const char* column, char* buffer, int16_t length);
  int32_t GetColumnPrevText(const char* column, char* buffer, int16_t length);
  int32_t SetColumnText(const char* column, const char* text);
  int32_t GetColumnRealText(const char* column, char* buffer, int16_t length, int16_t decimals);
  int32_t GetAutoNumber();
  // The characters a value of the column takes; -1 for another type or a
  // column the table does not have.
  int32_t GetColumnDisplayLength(const char* column);

  TDataSource* DataSource = nullptr;
  int16_t Grid[6] = {0, 10, 0, 10, 0, 1};
  TkrPtrArray<TkrFormat> Formats{10, 10};
  int16_t Generation = 2;
  Colorref CustomColors[16];
  // Which pages follow a resize of another (ResizePage); reports set 1 to 3.
  int32_t CouplingMode = 1;

 protected:
  bool HeightCoupled(int32_t i, int32_t n);
  bool WidthCoupled(int32_t i, int32_t n);
};

// The pixels per inch of the display on which forms measure their text
// (the primary screen's logical resolution); tests may set their own, 0 for
// the screen's again.
void SetDisplayResolution(int dpiX, int dpiY);
void GetDisplayResolution(int& dpiX, int& dpiY);

// The width of a text (CP1252) in a format of the form on the display, in
// form units (0.1 mm); without a window system an estimate from the font's
// height; 0 for a format the form has not.
int32_t MeasureFormatText(TMask& form, int32_t format, const char* text);

}  // namespace cvn
