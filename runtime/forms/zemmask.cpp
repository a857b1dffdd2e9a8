/*
 * Adds to the base form its tab settings, validity rule, macros and command filters, and ties its
 * fields to the columns of a data source. Read and WriteBody carry these extras behind the base
 * body in one shared order. BuildDefaultLayout goes from table to form, making a field for each
 * usable column through CreateFieldElement and TakeColumnSettings; CheckBinding goes from form to
 * table and stops at the first field that does not fit. The form owns its texts and its module.
 */
#include "runtime/forms/zemmask.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/datasource/datasrc.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/maskfile.h"
#include "runtime/forms/textelem.h"
#include "runtime/forms/textrec.h"
#include "runtime/forms/zemmodule.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

// The range bit of a column description's flags.
constexpr uint8_t kSpecRange = 2;
// Texts handed between the field and the data source.
constexpr int16_t kRuleLength = 255;

std::string SpecName(const ZemFieldSpec& spec) {
  // The length is bounded by the array, so a name that fills it without an ending zero is read
  // correctly.
  return std::string(spec.name, strnlen(spec.name, sizeof spec.name));
}

void Offset(TRect& r, int32_t dx, int32_t dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

// The engine's column types are 0 to 13.
constexpr int16_t kLastColumnType = 13;

// 0 when the field fits the table, else the misfit (-1 .. -6).
int32_t CheckField(TMaskField* field, TDataSource* source) {
  const char* name = field->ColumnName ? field->ColumnName : "";
  ZemFieldSpec spec{};
  // A plain name is looked up in the given source. A name such as "Orders.Date" opens the relation
  // Orders just for this check and looks up Date there. A missing source, a relation that does not
  // open and an unknown column all give -6.
  if (std::strchr(name, '.') == nullptr) {
    if (source == nullptr) return -6;
    int16_t number = source->GetFieldNo(name);
    if (number < 1) return -6;
    if (source->GetFieldSpec(number, &spec) != 0) return -6;
  } else {
    char joined[82];
    CopyStringBounded(joined, name, 81);
    char* column = std::strchr(joined, '.');
    // Tested again because the cut to 81 characters can drop a dot that the full name had.
    if (column == nullptr) return -6;
    *column++ = 0;
    TZemDataSource related(joined, nullptr, nullptr);
    if (!related.IsOpen()) return -6;
    int16_t number = ZemTableGetFieldNo(related.GetTableHandle(), column);
    if (number < 1) return -6;
    if (ZemTableGetFieldSpec(related.GetTableHandle(), number, &spec) != 0) return -6;
  }
  if (spec.type < 0 || spec.type > kLastColumnType) return -2;
  return field->CheckColumnSpec(spec);
}

// The misfit's text with the column name (at most 40 characters) for %s.
std::string MisfitText(int32_t result, const char* column) {
  // Result -1 gives text 53400, -3 gives 53402 and -6 gives 53405; a result outside that range
  // gives 53406.
  int id = result <= -1 && result >= -6 ? 53400 + (-1 - result) : 53406;
  std::string text = TkrString(id).c_str();
  std::string name(column ? column : "");
  if (name.size() > 40) name.resize(40);
  size_t at = text.find("%s");
  // Replaced as plain text and not through a format call, so a percent sign in the column name has
  // no effect.
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

}  // namespace

TZemMask::TZemMask(int32_t pageCount, TDataSource* source) : TMask(pageCount, source) {
  ResetExtras();
}

TZemMask::TZemMask(TDataSource* source) : TMask(source) {
  ResetExtras();
}

TZemMask::~TZemMask() {
  FreeTexts();
  delete Module;
}

void TZemMask::FreeTexts() {
  for (char** text : {&ValidityCondition, &ValidityMessage, &ActivateMacro, &CloseMacro,
                      &EditStartMacro, &BeforeSaveMacro, &AfterSaveMacro}) {
    DeleteStringArray(*text);
    *text = nullptr;
  }
}

// Overwrites the pointers without freeing them. That suits the constructors, where nothing is held
// yet; Read must first call FreeTexts and put Module aside, or both would leak.
void TZemMask::ResetExtras() {
  Module = nullptr;
  PageTabs = 0;
  TabBarFormat = 0;
  AlternatePage = -1;
  ValidityCondition = ValidityMessage = nullptr;
  ActivateMacro = CloseMacro = EditStartMacro = BeforeSaveMacro = AfterSaveMacro = nullptr;
}

// The form takes over the module. Setting the same one again changes nothing, as deleting it first
// would leave Module pointing at freed memory.
void TZemMask::SetModule(TZemModule* module) {
  if (module == Module) return;
  delete Module;
  Module = module;
}

void TZemMask::GetFormSize(TSize& size) {
  TMaskPage* page = PageAt(0);
  size = {page->Width, page->Height};
}

// The caller owns the result, which belongs to no page yet, and must be ready for null when the
// type is outside 0 to 13.
TMaskElement* TZemMask::CreateFieldElement(const ZemFieldSpec& spec, bool flag) {
  // A copy, so that dropping the range bit for flag leaves the caller's description untouched.
  ZemFieldSpec copy = spec;
  if (flag) {
    copy.flags &= uint8_t(~kSpecRange);
    copy.extra[0] = 0;
  }
  // Class, width, height and style by the column type.
  struct Layout {
    int32_t width, height;
    int16_t style;
  };
  static const Layout kLayouts[14] = {{100, 30, 1}, {0, 30, 1},   {100, 30, 1}, {200, 30, 1},
                                      {100, 30, 1}, {100, 30, 5}, {200, 30, 1}, {200, 200, 2},
                                      {200, 30, 5}, {100, 30, 1}, {300, 30, 1}, {200, 200, 2},
                                      {400, 30, 1}, {100, 30, 1}};
  // The engine defines no other column types.
  if (copy.type < 0 || copy.type > 13) return nullptr;
  Layout layout = kLayouts[copy.type];
  // The width of type 1 follows the column size: 10 gives 200, while 40 gives 800 and is cut to
  // 500. The 0 in the table is just a placeholder.
  if (copy.type == 1) layout.width = std::clamp<int32_t>(20 * int32_t(copy.size), 0, 500);
  TRect rect{0, 0, layout.width, layout.height};
  TMaskElement* element = nullptr;
  switch (copy.type) {
    case 5:
      element = new TYesNoField(nullptr, layout.style, rect, copy);
      break;
    case 7:
      element = new TMemoField(nullptr, layout.style, rect, copy);
      element->SetFrameStyle(0);
      break;
    case 8:
      element = new TSelectionField(nullptr, layout.style, rect, copy);
      break;
    case 9:
      element = new TAutoNoField(nullptr, layout.style, rect, copy);
      break;
    case 10:
      element = new TLinkField(nullptr, layout.style, rect, copy);
      break;
    case 11:
      element = new TPictureField(nullptr, layout.style, rect, copy);
      element->SetFrameStyle(0);
      break;
    case 12:
      element = new TRelationField(nullptr, layout.style, rect, copy);
      break;
    default:
      element = new TInputField(nullptr, layout.style, rect, copy);
      break;
  }
  // Character, number, date, time and auto-number columns align right.
  static const bool kAlignRight[14] = {true,  false, true, true,  true,  false, true,
                                       false, false, true, false, false, false, true};
  // The cast is unchecked, so an entry may be true only where the switch makes a TInputField or a
  // class derived from it: types 0, 2, 3, 4, 6 and 13 take the default branch, and 9 makes a
  // TAutoNoField.
  if (kAlignRight[copy.type]) static_cast<TInputField*>(element)->Alignment = 2;
  // Fitted in the form's first page's formats; the element stays without a
  // page.
  element->Page = Count > 0 ? PageAt(0) : nullptr;
  element->AdjustRect(rect);
  element->Page = nullptr;
  element->SetRect(rect.left, rect.top, rect.right, rect.bottom);
  return element;
}

TkrStringList* TZemMask::GetFieldNames() {
  auto* names = new TkrStringList(10, 10);
  for (int32_t p = 0; p < Count; p++) {
    TMaskPage* page = PageAt(p);
    for (int32_t i = 0; i < page->Count; i++) {
      auto* field = dynamic_cast<TMaskField*>(page->ElementAt(i));
      if (field == nullptr || field->TypeTag < 0) continue;
      char* name = NewStringCopy(field->ColumnName);
      // A null copy is replaced by an empty string of its own, so no null pointer enters the list.
      if (name == nullptr) {
        name = new char[1];
        name[0] = 0;
      }
      names->Insert(name);
    }
  }
  return names;
}

int16_t TZemMask::Read(TkrStream& stream, int16_t version) {
  int16_t result = TMask::Read(stream, version);
  // The extras of a new form, the module kept.
  TZemModule* module = Module;
  FreeTexts();
  ResetExtras();
  Module = module;
  // The filters are emptied and switched off before the version tests, so a form too old to store
  // them does not keep those of the form read before.
  MenuFilter.FreeAllItems();
  MenuFilter.Off = 1;
  ToolbarFilter.FreeAllItems();
  ToolbarFilter.Off = 1;
  AccelFilter.FreeAllItems();
  AccelFilter.Off = 1;
  // Behind a failed body there are no extras to be found.
  if (result != 0 || stream.Status != 0) return result;

  if (version >= MaskVersion::kPageLayout) {
    bool tabs = false;
    stream.ReadBool(tabs);
    PageTabs = tabs ? 1 : 0;
  }
  // A form stored before this field existed gets -1, unlike a newly made form, which starts with
  // 0. A failed read leaves -1 as well.
  TabBarFormat = -1;
  if (version >= MaskVersion::kTabBarFormat) ReadInt32Field(stream, TabBarFormat);
  if (version >= MaskVersion::kNames) {
    int32_t page = -1;
    stream.ReadInt16(page);
    AlternatePage = int16_t(page);
  }
  if (version >= MaskVersion::kValidity) {
    ValidityCondition = stream.ReadString();
    ValidityMessage = stream.ReadString();
  }
  if (version >= MaskVersion::kActivateMacros) {
    ActivateMacro = stream.ReadString();
    CloseMacro = stream.ReadString();
  }
  // The stored order is not grouped by version, so each field has its own test: kNames covers the
  // alternate page above and this macro, with other versions' texts between them. Joining the
  // tests would read the strings in the wrong order.
  if (version >= MaskVersion::kNames) EditStartMacro = stream.ReadString();
  if (version >= MaskVersion::kValidity) BeforeSaveMacro = stream.ReadString();
  if (version >= MaskVersion::kAfterSaveMacro) AfterSaveMacro = stream.ReadString();
  if (version >= MaskVersion::kMenuFilter && stream.Status == 0)
    result = MenuFilter.Read(stream, version);
  if (version >= MaskVersion::kToolbarFilter && stream.Status == 0)
    ToolbarFilter.Read(stream, version);
  if (version >= MaskVersion::kAccelFilter && stream.Status == 0) AccelFilter.Read(stream, version);
  return result;
}

void TZemMask::WriteBody(TkrStream& stream) {
  TMask::WriteBody(stream);
  stream.WriteBool(PageTabs != 0);
  WriteInt32Field(stream, TabBarFormat);
  stream.WriteInt16(AlternatePage);
  // A missing text is written too; without its entry Read would take each later string for the one
  // before it.
  for (const char* text : {ValidityCondition, ValidityMessage, ActivateMacro, CloseMacro,
                           EditStartMacro, BeforeSaveMacro, AfterSaveMacro})
    stream.WriteString(text);
  MenuFilter.Write(stream);
  ToolbarFilter.Write(stream);
  AccelFilter.Write(stream);
}

void TZemMask::PreparePages() {
  TMask::PreparePages();
  // Runs after the base has prepared the pages. For a formula element, attaching means preparing
  // its code for the form's table.
  ForEachElement([](TMaskElement* element, void*) { element->AttachDataSource(); }, nullptr);
}

void TZemMask::GetValidityCheck(char* condition, int16_t conditionLength, char* message,
                                int16_t messageLength) {
  if (condition) CopyStringOrEmpty(condition, ValidityCondition, conditionLength);
  if (message) CopyStringOrEmpty(message, ValidityMessage, messageLength);
}

void TZemMask::TakeColumnSettings(TDataSource* source, TMaskElement* element, const char* column) {
  auto* field = dynamic_cast<TInputField*>(element);
  if (field == nullptr || source == nullptr) return;
  char text[kRuleLength + 1] = {};
  // Mode 1 sets the column's formula; mode 0 clears a formula the field may have had.
  if (source->GetFormula(column, text, kRuleLength))
    field->SetFormula(1, text);
  else
    field->SetFormula(0, nullptr);
  // The buffer may still hold the formula. Emptied, it cannot pass that on as the initial value if
  // the call below writes nothing.
  text[0] = 0;
  source->GetInitValue(column, text, kRuleLength);
  field->SetInitValue(text);
  char rule[kRuleLength + 1] = {};
  char message[kRuleLength + 1] = {};
  int32_t kind = source->GetFieldValidation(column, rule, kRuleLength, message, kRuleLength);
  field->SetValidation(kind, rule, message);
}

bool TZemMask::CheckBinding(TDataSource* source, char* message, int16_t length) {
  // length does not count the ending zero, so 0 is allowed and message needs room for length + 1
  // characters. On success it stays empty.
  if (message != nullptr && length >= 0) message[0] = 0;
  for (int32_t p = 0; p < Count; p++) {
    TMaskPage* page = PageAt(p);
    for (int32_t i = 0; i < page->Count; i++) {
      TMaskElement* element = page->ElementAt(i);
      if (element->TypeTag < 0) continue;
      auto* field = dynamic_cast<TMaskField*>(element);
      if (field == nullptr) continue;
      int32_t result = CheckField(field, source);
      if (result >= 0) continue;
      if (message != nullptr && length >= 0)
        CopyStringBounded(message, MisfitText(result, field->ColumnName).c_str(), length);
      return false;
    }
  }
  return true;
}

void TZemMask::BuildDefaultLayout(TDataSource* source, bool noLabels) {
  DataSource = source;
  auto* page = new TMaskPage(this);
  Insert(page);
  // A format must exist before the first field is made, because AdjustRect takes its measures from
  // the formats. Even without a source the form thus has one page and one format.
  if (GetFormatCount() == 0) Formats.Insert(new TkrFormat());
  if (source == nullptr) return;
  page->Width = 1100;
  TRect label{20, 20, 200, 50};
  TRect place{240, 20, 300, 50};
  int16_t count = source->GetNumFields();
  int32_t placed = 0;
  for (int16_t i = 1; i <= count; i++) {
    ZemFieldSpec spec{};
    if (source->GetFieldSpec(i, &spec) != 0) continue;
    TMaskElement* element = CreateFieldElement(spec, false);
    // A column without a field class stays out of the layout.
    if (element == nullptr) continue;
    std::string name = SpecName(spec);
    // Taken over while the field belongs to no page: nothing goes back to the
    // source.
    TakeColumnSettings(source, element, name.c_str());
    // Wide fields are cut to 300 to fit their half of the page: a relation field laid out with 400
    // gets 300, a text field of 200 keeps 200. Both edges are set anew for each field, since
    // AdjustRect has changed place for the one before.
    place.right = place.left + std::min<int32_t>(element->Rect.right - element->Rect.left, 300);
    place.bottom = place.top + 50;
    element->Page = page;
    element->AdjustRect(place);
    element->SetRect(place.left, place.top, place.right, place.bottom);
    page->InsertElementAt(-1, element);
    if (!noLabels) {
      label.right = label.left + 200;
      label.bottom = label.top + 50;
      auto* text =
          new TLabelElement(page, label.left, label.top, label.right, label.bottom, name.c_str());
      text->AdjustRect(label);
      text->SetRect(label.left, label.top, label.right, label.bottom);
      page->InsertElementAt(-1, text);
    }
    // Two columns: odd fields on the left, even ones on the right.
    if (++placed % 2 == 1) {
      // Labels start at 20 and 560, fields at 240 and 780, so a field 300 wide ends at 1080 on the
      // page of 1100. placed counts only fields that were inserted, and a skipped column leaves no
      // gap.
      Offset(label, 540, 0);
      Offset(place, 540, 0);
    } else {
      int32_t down = element->Rect.bottom - element->Rect.top + 20;
      // The label returns to the left margin: from 560 the shift is 20 - 560 = -540.
      Offset(label, 20 - label.left, down);
      Offset(place, 240 - place.left, down);
    }
  }
  // The height comes from label, which is why label is moved along even when noLabels is set.
  page->Height = label.bottom + 20;
}

void TZemMask::GetLinkedRelationName(const char* column, char* buffer, int16_t length) {
  if (buffer == nullptr || length < 0) return;
  // Emptied first, so each early return below leaves an empty name.
  buffer[0] = 0;
  if (DataSource == nullptr || column == nullptr) return;
  int16_t number = DataSource->GetFieldNo(column);
  if (number < 1) return;
  ZemFieldSpec spec{};
  if (DataSource->GetFieldSpec(number, &spec) != 0) return;
  if (spec.type != 10 && spec.type != 12) return;
  // Only types 10 and 12 get here. A leading "@" stands for the relation of the data source
  // itself, whose name is asked from it; otherwise the type text is the name.
  if (spec.typeText[0] == '@') {
    DataSource->GetRltnName(buffer, length, false);
    return;
  }
  std::string name(spec.typeText, strnlen(spec.typeText, sizeof spec.typeText));
  CopyStringBounded(buffer, name.c_str(), length);
}

}  // namespace cvn
